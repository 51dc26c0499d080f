/*
 * Runs the database service through the common entry point; its result is the exit code.
 */
#include "framework/base/TarqServiceEntry.h"
#include "programs/database/TarqServiceDatabase.h"

int main(int argc, char* argv[]) {
    return TarqServiceEntry::Main(argc, argv, "tarq.database.lm300", "Korrin Tarq LM300 Database",
                                  &TarqServiceDatabase::Create);
}
