/*
 * Points both log sinks at names derived from the program, then announces the start. The paths are
 * set before the first log line so that it is written under the right prefix.
 */
#include "framework/base/TarqStartProgram.h"

#include <atomic>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseLogWriterRef.h"
#include "framework/base/TarqGetVersion.h"
#include "framework/base/UtilSystemInfo.h"

namespace {

constexpr int kFileSink = 1;
constexpr int kEventLogSink = 2;

std::atomic<int> g_startCount{0};

}  // namespace

bool TarqStartProgram(const char* name, const char* productCode) {
    UtilSystemInfo info(0, 0);
    const std::string programName = info.GetProgramName(false).ToStdString();
    std::string prefix = info.GetDataPath().ToStdString() + "log\\" + programName + "-";
    if (name != nullptr) prefix += std::string(name) + "-";
    BaseLogWriterRef(kFileSink).SetPath(prefix.c_str(), 0, 0, 0);
    BaseLogWriterRef(kEventLogSink).SetPath(programName.c_str(), 0, 0, 0);
    if (productCode != nullptr) info.SetProductCode(productCode);
    // fetch_add returns the count before the addition, so exactly one caller sees 0, even when
    // several threads start together.
    if (g_startCount.fetch_add(1) == 0) {
        BaseLog log(0, 0, kHandleNewValue);
        log.Info(0, "Start Program Tarq Lib ", TarqGetVersion());
    }
    return true;
}
