/*
 * Starts the tarq.user process; the result of the service entry becomes its exit code.
 */
#include "framework/base/TarqServiceEntry.h"
#include "programs/user/UserService.h"

int main(int argc, char* argv[]) {
    return TarqServiceEntry::Main(argc, argv, "tarq.user", "Korrin Tarq User", &UserService::Create);
}
