/*
 * Runs the service through TarqServiceEntry, which gets ComPexaService::Create to make the service
 * object.
 */
#include "framework/base/TarqServiceEntry.h"
#include "programs/com-d51/ComPexaService.h"

int main(int argc, char* argv[]) {
    return TarqServiceEntry::Main(argc, argv, "tarq.com.kq-d51", "Korrin Tarq KQ-D51 communication",
                                  &kq_d51::ComPexaService::Create);
}
