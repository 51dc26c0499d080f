/*
 * Holds the identity and folders of the running program and serves them, with tuning values, tick
 * time and temporary files, to the accessors. Construction runs init, which derives the settings
 * key from the program name, the folders from that key's "path" value, and then lets the governor
 * read its tuning values through this object. Load and frame-rate calls go straight to the
 * governor, whose thread comes back in through ThreadCall.
 */
#include "framework/base/UtilSystemInfoWin.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <optional>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseRegistryValue.h"
#include "framework/base/ThreadTraceScope.h"
#include "platform/Clock.h"
#include "platform/HostPath.h"
#include "platform/ProgramName.h"
#include "platform/Registry.h"
#include "platform/TempFile.h"

namespace {

constexpr const char* kProgramFiles = "C:\\Program Files";
constexpr const char* kCommonAppData = "C:\\ProgramData";
constexpr const char* kDefaultFolderWord = "Korrin\\Tarq";
// The "path" value is read into 20 bytes, its last one forced to zero.
constexpr size_t kFolderWordBuffer = 20;
constexpr int kTmpAttempts = 9;

// Whether the folder word has a ".." component, which would lead out of the folders it names.
bool LeavesItsFolder(std::string_view word) {
    // Both slashes separate components, and only a component that is exactly ".." counts:
    // "a\\..\\b" is caught at its second component, "a..b" is not. The <= lets the loop look at an
    // empty last component too.
    for (size_t start = 0; start <= word.size();) {
        const size_t end = std::min(word.find_first_of("\\/", start), word.size());
        if (word.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// The folder word: the settings key's "path" when its data fit in 20 bytes and it stays below
// the folders it is put under (else ERROR "path refused" and the default).
std::string FolderWord(const std::string& settingsKey, BaseLog& log) {
    std::optional<platform::RegistryKey> key = platform::RegistryKey::Open(settingsKey);
    if (!key) return kDefaultFolderWord;
    std::optional<platform::RegValue> value = key->Read("path");
    // Longer data is refused as a whole, not cut.
    if (!value || value->data.size() > kFolderWordBuffer) return kDefaultFolderWord;
    // Zero-filled, so data stored without a terminator still ends properly. With exactly 20 bytes
    // the last is overwritten and at most 19 characters remain.
    char buffer[kFolderWordBuffer] = {};
    std::memcpy(buffer, value->data.data(), value->data.size());
    buffer[kFolderWordBuffer - 1] = '\0';
    // Tests the text as it stands after the cut, which is the one put into the paths.
    if (LeavesItsFolder(buffer)) {
        log.Error(0, "UtilSystemInfoWin::init", "path refused");
        return kDefaultFolderWord;
    }
    return buffer;
}

}  // namespace

// The tag selects the base constructor for the singleton itself; the public one would fetch a
// singleton at once.
UtilSystemInfoWin::UtilSystemInfoWin(int argument) : UtilSystemInfo(BaseBodyTag{}) { init(argument); }

// The thread calls ThreadCall on this object, so it has to end here, while the object and its
// members are still whole.
UtilSystemInfoWin::~UtilSystemInfoWin() { m_governor.Exit(); }

void UtilSystemInfoWin::init(int argument) {
    // Comes first so that the trace scope and the "path refused" error are logged under this name.
    m_log.SetName("UtilSystemInfo");
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::init(%d)", argument);

    m_modulePath = platform::ExecutablePath();
    m_programName = BaseProgramName();
    // Needed by FolderWord and, through GetConfValue, by the governor's Init below; it must be set
    // before both.
    m_settingsKey = "SOFTWARE\\Korrin\\Tarq\\" + m_programName + "\\conf";
    const std::string folderWord = FolderWord(m_settingsKey, m_log);
    m_confPath = std::string(kProgramFiles) + "\\" + folderWord + "\\conf\\";
    m_dataPath = std::string(kCommonAppData) + "\\" + folderWord + "\\";
    platform::CreateFolderPath(m_dataPath + "conf\\");
    // CreateTmpFileName puts its files here and does not make the folder itself.
    platform::CreateFolderPath(m_dataPath + "log\\");
    m_logPath = m_dataPath + "log\\";
    m_governor.Init(*this);

    // Unsigned arithmetic, so wrapping is well defined. With a tick count of 5000 now, GetTickTime
    // gives -120001; at 6000 it gives -119001. Before this line its values have no such base.
    m_tickBase = static_cast<uint32_t>(-120001) - platform::TickCount();
}

int UtilSystemInfoWin::GetConfValue(const char* name, int defaultValue, int minimum, int maximum) {
    int value = defaultValue;
    // A null name skips the registry and gives the default, clamped like any other value.
    if (name) {
        if (std::optional<int32_t> read = BaseReadRegistryInt32(m_settingsKey, name)) value = *read;
    }
    if (value > maximum) return maximum;
    if (value < minimum) return minimum;
    return value;
}

int UtilSystemInfoWin::GetTickTime() { return static_cast<int32_t>(platform::TickCount() + m_tickBase); }

BaseString UtilSystemInfoWin::CreateTmpFileName() {
    BaseLock lock(GetMutex());
    // A lock time-out gives the same empty text as nine failed attempts; only the log tells them
    // apart.
    if (!lock.Lock(8, m_log, "UtilSystemInfoWin::CreateTmpFileName()")) return BaseString("");
    for (int attempt = 0; attempt < kTmpAttempts; ++attempt) {
        // The low 32 bits of the clock, read as signed, so a name can begin with a minus:
        // 3000000000 ns gives -1294967296. They repeat about every 4.3 s, so the number alone does
        // not make a name unique.
        const int32_t counter = static_cast<int32_t>(static_cast<uint32_t>(platform::MonotonicNanoseconds()));
        const std::string name = m_logPath + std::to_string(counter) + "-tarq.tmp";
        // Exclusive creation decides: a name already taken fails here, and the next attempt reads
        // the clock afresh.
        if (platform::CreateExclusiveFile(name)) return BaseString(name);
    }
    return BaseString("");
}

BaseString UtilSystemInfoWin::GetConfPath() { return BaseString(m_confPath); }

BaseString UtilSystemInfoWin::GetDataPath() { return BaseString(m_dataPath); }

BaseString UtilSystemInfoWin::GetProgramName(bool full) {
    return BaseString(full ? m_modulePath : m_programName);
}

void UtilSystemInfoWin::SetProductCode(const char* code) {
    if (code) m_productCode = code;
}

// Points into the member's own buffer, so it is good only until SetProductCode replaces the text.
const char* UtilSystemInfoWin::GetProductCode() { return m_productCode.c_str(); }

// Entry point of the monitor thread, which knows only its owner; the governor's samples and
// reports all start here.
bool UtilSystemInfoWin::ThreadCall(int kind) { return m_governor.ThreadCall(kind); }
int UtilSystemInfoWin::GetCpuTime() { return m_governor.GetCpuTime(); }
int UtilSystemInfoWin::GetWorkRatio(bool priority) { return m_governor.GetWorkRatio(priority); }
bool UtilSystemInfoWin::SetRateAmountClientMax(int fps) { return m_governor.SetRateAmountClientMax(fps); }
bool UtilSystemInfoWin::AddClient(unsigned key) { return m_governor.AddClient(key); }
bool UtilSystemInfoWin::DeleteClient(unsigned key) { return m_governor.DeleteClient(key); }
int UtilSystemInfoWin::SetRateAndGetRatioClient(unsigned key, int rate, int ignored) {
    return m_governor.SetRateAndGetRatioClient(key, rate, ignored);
}
bool UtilSystemInfoWin::FrameCountClient(int ignored) { return m_governor.FrameCountClient(ignored); }
bool UtilSystemInfoWin::SetRateAmountServerMax(int fps, bool priority) {
    return m_governor.SetRateAmountServerMax(fps, priority);
}
bool UtilSystemInfoWin::AddServer(unsigned key) { return m_governor.AddServer(key); }
bool UtilSystemInfoWin::DeleteServer(unsigned key) { return m_governor.DeleteServer(key); }
int UtilSystemInfoWin::SetRateAndGetRatioServer(unsigned key, int rate, bool priority) {
    return m_governor.SetRateAndGetRatioServer(key, rate, priority);
}
bool UtilSystemInfoWin::FrameCountServer(int ignored) { return m_governor.FrameCountServer(ignored); }
