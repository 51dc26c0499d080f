/*
 * Runs ComPexaService under the service framework, whose result becomes the process's exit code.
 */
#include "framework/base/TarqServiceEntry.h"
#include "programs/com-r7/ComPexaService.h"

int main(int argc, char* argv[]) {
    return TarqServiceEntry::Main(argc, argv, "tarq.com.kq-r7", "Korrin Tarq KQ-R7 communication",
                                  &ComPexaService::Create);
}
