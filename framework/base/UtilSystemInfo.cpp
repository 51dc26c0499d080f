/*
 * Forwards each operation of the accessor to the singleton, or answers a neutral value when there
 * is none. The calls are virtual, so on the singleton they reach the overrides of
 * UtilSystemInfoWin, which do the work. Callers therefore need no check of their own, but cannot
 * tell a missing singleton from a genuine 0, false or empty text.
 */
#include "framework/base/UtilSystemInfo.h"

int UtilSystemInfo::GetCpuTime() { return Instance() ? Instance()->GetCpuTime() : 0; }
int UtilSystemInfo::GetWorkRatio(bool priority) { return Instance() ? Instance()->GetWorkRatio(priority) : 0; }
// The && turns a missing singleton into false without making the call, the same answer as a lock
// time-out.
bool UtilSystemInfo::SetRateAmountClientMax(int fps) { return Instance() && Instance()->SetRateAmountClientMax(fps); }
bool UtilSystemInfo::AddClient(unsigned key) { return Instance() && Instance()->AddClient(key); }
bool UtilSystemInfo::DeleteClient(unsigned key) { return Instance() && Instance()->DeleteClient(key); }
int UtilSystemInfo::SetRateAndGetRatioClient(unsigned key, int rate, int ignored) {
    return Instance() ? Instance()->SetRateAndGetRatioClient(key, rate, ignored) : 0;
}
bool UtilSystemInfo::FrameCountClient(int ignored) { return Instance() && Instance()->FrameCountClient(ignored); }
bool UtilSystemInfo::SetRateAmountServerMax(int fps, bool priority) {
    return Instance() && Instance()->SetRateAmountServerMax(fps, priority);
}
bool UtilSystemInfo::AddServer(unsigned key) { return Instance() && Instance()->AddServer(key); }
bool UtilSystemInfo::DeleteServer(unsigned key) { return Instance() && Instance()->DeleteServer(key); }
int UtilSystemInfo::SetRateAndGetRatioServer(unsigned key, int rate, bool priority) {
    return Instance() ? Instance()->SetRateAndGetRatioServer(key, rate, priority) : 0;
}
bool UtilSystemInfo::FrameCountServer(int ignored) { return Instance() && Instance()->FrameCountServer(ignored); }

// Without singleton the answer is 0, not the default, even where 0 lies outside minimum..maximum.
int UtilSystemInfo::GetConfValue(const char* name, int defaultValue, int minimum, int maximum) {
    return Instance() ? Instance()->GetConfValue(name, defaultValue, minimum, maximum) : 0;
}
int UtilSystemInfo::GetTickTime() { return Instance() ? Instance()->GetTickTime() : 0; }
BaseString UtilSystemInfo::CreateTmpFileName() {
    return Instance() ? Instance()->CreateTmpFileName() : BaseString("");
}
BaseString UtilSystemInfo::GetConfPath() { return Instance() ? Instance()->GetConfPath() : BaseString(""); }
BaseString UtilSystemInfo::GetDataPath() { return Instance() ? Instance()->GetDataPath() : BaseString(""); }
BaseString UtilSystemInfo::GetProgramName(bool full) {
    return Instance() ? Instance()->GetProgramName(full) : BaseString("");
}
void UtilSystemInfo::SetProductCode(const char* code) {
    if (Instance()) Instance()->SetProductCode(code);
}
// Never null without singleton: the empty literal lives as long as the program. With one, the
// pointer leads into the singleton's own text, so it should be copied if kept beyond the next
// SetProductCode.
const char* UtilSystemInfo::GetProductCode() { return Instance() ? Instance()->GetProductCode() : ""; }
