/*
 * Gives the interface harmless failing bodies, so a class that overrides nothing never reports a
 * lock as taken.
 */
#include "framework/base/BaseMutex.h"

bool BaseMutex::Lock(int) { return false; }
bool BaseMutex::Unlock(int) { return false; }
bool BaseMutex::ThreadCall(int) { return false; }
bool BaseMutex::Exit() { return false; }
BaseMutex* BaseMutex::NewInstance(int) { return nullptr; }
int BaseMutex::GetLastCode() { return -1; }
bool BaseMutex::LockUnbounded(int) { return false; }
