/*
 * Starts the playback service, handing PlayService::Create to the common service entry.
 */
#include "framework/base/TarqServiceEntry.h"
#include "programs/play/PlayService.h"

int main(int argc, char* argv[]) {
    return TarqServiceEntry::Main(argc, argv, "tarq.play", "Korrin Tarq Play", &PlayService::Create);
}
