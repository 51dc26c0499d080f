#include "framework/base/UtilSystemInfo.h"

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
const char* UtilSystemInfo::GetProductCode() { return Instance() ? Instance()->GetProductCode() : ""; }
