/*
 * Hands the process to the service entry and returns its result.
 */
#include "framework/base/TarqServiceEntry.h"
#include "programs/rec/RecService.h"

int main(int argc, char* argv[]) {
    return TarqServiceEntry::Main(argc, argv, "tarq.rec", "Korrin Tarq Rec", &RecService::Create);
}
