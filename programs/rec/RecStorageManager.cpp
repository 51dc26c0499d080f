/*
 * Passes each call to the object that Instance() returns and hands its answer back unchanged, or
 * answers kNoManager (-3) when there is none.
 */
#include "programs/rec/RecStorageManager.h"

int RecStorageManager::Start() { return Instance() ? Instance()->Start() : kNoManager; }
int RecStorageManager::Stop() { return Instance() ? Instance()->Stop() : kNoManager; }
int RecStorageManager::SetRecDir(const BaseString& folder) {
    return Instance() ? Instance()->SetRecDir(folder) : kNoManager;
}
// Without an instance the folder argument is not touched, so callers have to check the answer
// before using it; the other getters behave alike.
int RecStorageManager::GetRecDir(BaseString& folder) {
    return Instance() ? Instance()->GetRecDir(folder) : kNoManager;
}
int RecStorageManager::SetSavePeriod(int days) {
    return Instance() ? Instance()->SetSavePeriod(days) : kNoManager;
}
int RecStorageManager::GetSavePeriod(int& days) {
    return Instance() ? Instance()->GetSavePeriod(days) : kNoManager;
}
int RecStorageManager::SetDeleteStartFreeSpace(int gib) {
    return Instance() ? Instance()->SetDeleteStartFreeSpace(gib) : kNoManager;
}
int RecStorageManager::GetDeleteStartFreeSpace(int& gib) {
    return Instance() ? Instance()->GetDeleteStartFreeSpace(gib) : kNoManager;
}
