/*
 * Hands the process to the service framework, with ScheduleService::Create as the factory.
 */
#include "framework/base/TarqServiceEntry.h"
#include "programs/schedule/ScheduleService.h"

int main(int argc, char* argv[]) {
    return TarqServiceEntry::Main(argc, argv, "tarq.schedule", "Korrin Tarq Schedule", &ScheduleService::Create);
}
