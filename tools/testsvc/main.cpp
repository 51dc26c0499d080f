/*
 * Passes the arguments, service names and object factory to TarqServiceEntry::Main.
 */
#include "framework/base/TarqServiceEntry.h"
#include "tools/testsvc/TestService.h"

int main(int argc, char* argv[]) {
    return TarqServiceEntry::Main(argc, argv, "tarq.testsvc", "Korrin Tarq Test", &TestService::Create);
}
