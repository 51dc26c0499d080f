/*
 * Resolves service names to addresses and deals work out to a fixed pool of worker threads.
 * Construction names the threads, sets their priorities and makes a first attempt to load the
 * service list. After that getIpAndPort reads the list and GetThreadNum advances the rotation
 * cursors, both under the mutex that loadConfig also takes. A lookup that finds nothing starts the
 * reload thread, whose ThreadCall runs loadConfig again; the failed caller gets no second answer
 * and has to ask again. A number from GetThreadNum serves as the index for AddThreadClient, and
 * DeleteThreadClient needs that same number.
 */
#include "framework/client/TarqClientSessionManagerImp.h"

#include <array>
#include <filesystem>
#include <string>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqServiceList.h"
#include "framework/values/UtilValuesIO.h"
#include "platform/HostPath.h"
#include "platform/ProcessPriority.h"

namespace {

constexpr int kGetIpAndPortCode = 6;
constexpr int kGetThreadNumCode = 7;
constexpr int kLoadConfigCode = 8;
constexpr int kSharedThreadIndex = 1;

struct PrioritySetting {
    const char* name;
    int defaultValue;
};

// The setting of each shared thread by its number.
constexpr PrioritySetting kClientRecv{"clientRecvShareThreadPriority", 5};
constexpr PrioritySetting kClientSend{"clientSendShareThreadPriority", 4};
constexpr PrioritySetting kServerRecv{"serverRecvShareThreadPriority", 5};
constexpr PrioritySetting kServerSend{"serverSendShareThreadPriority", 4};
constexpr PrioritySetting kOption1{"option1ShareThreadPriority", 5};
constexpr PrioritySetting kOption2{"option2ShareThreadPriority", 1};
// The position is the thread number, so entries 6 to 8 and 9 to 11 have to agree with
// kClientRecvThreads and kServerSendThreads below. Raising kShareThreads without adding entries
// would still compile and leave null names at the end.
constexpr std::array<PrioritySetting, TarqClientSessionManagerImp::kShareThreads> kThreadSettings{
    kClientRecv, kClientSend, kServerRecv, kServerSend, kOption1, kOption2,
    kClientRecv, kClientRecv, kClientRecv, kServerSend, kServerSend, kServerSend};

constexpr int kClientRecvThreads[] = {0, 6, 7, 8};
constexpr int kServerSendThreads[] = {3, 9, 10, 11};

// Compares whole masks and does not count bits: 5, two processors with a gap between them, gives
// 1. The result is never 0, which leaves 0 free to mean "not measured yet" in m_processors.
int ProcessorsOf(uint64_t mask) {
    switch (mask) {
        case 3:
            return 2;
        case 7:
            return 3;
        case 15:
            return 4;
        default:
            return 1;
    }
}

}  // namespace

TarqClientSessionManagerImp::TarqClientSessionManagerImp(int argument)
    : TarqClientSessionManager(BaseBodyTag{}), m_mutex(2000), m_log(0, 0, kHandleNewValue) {
    // Room for all threads is taken up front, so no thread object is moved while the rest are
    // added.
    m_threads.reserve(kShareThreads);
    for (int i = 0; i < kShareThreads; ++i) m_threads.emplace_back(0, kSharedThreadIndex, kHandleNewValue);
    init(argument);
}

TarqClientSessionManagerImp::~TarqClientSessionManagerImp() {
    // The threads are stopped here in the body, while the mutex, the log and the service list that
    // a running reload uses still exist.
    for (BaseThread& thread : m_threads) thread.Exit();
    m_reloadThread.Exit();
}

void TarqClientSessionManagerImp::init(int mode) {
    m_log.SetName("TarqClientSessionManager");
    ThreadTraceScope scope(m_log, "TarqClientSessionManagerImp::init(%d)", mode);
    m_reloadThread.SetOwner(this, "TarqClientSessionManager.m_thread");
    UtilSystemInfo info;
    for (int i = 0; i < kShareThreads; ++i) {
        m_threads[static_cast<size_t>(i)].SetOwner(this, ("TarqClientSessionManager.Thread" + std::to_string(i)).c_str());
        const PrioritySetting& setting = kThreadSettings[static_cast<size_t>(i)];
        // The default 5 becomes priority 2, 4 becomes 1 and 1 becomes -2. The ends of the range
        // become -3 and 3, which the next test leaves out.
        const int priority = info.GetConfValue(setting.name, setting.defaultValue, 0, 6) - 3;
        if (priority >= -2 && priority <= 2) m_threads[static_cast<size_t>(i)].SetPriority(priority);
    }
    const int processPriority = info.GetConfValue("processPriority", 7, 0, 7);
    if (processPriority < 7) {
        const platform::PriorityClass priorityClass = processPriority <= 1   ? platform::PriorityClass::kIdle
                                                      : processPriority <= 3 ? platform::PriorityClass::kNormal
                                                      : processPriority <= 5 ? platform::PriorityClass::kHigh
                                                                             : platform::PriorityClass::kRealtime;
        if (!platform::SetProcessPriorityClass(priorityClass))
            m_log.LogValue(kLogWarn, 0, "", "SetPriorityClass error", processPriority);
    }
    // The result is dropped: a manager without a readable service list is still constructed, and
    // the first failed lookup triggers another attempt.
    loadConfig();
}

bool TarqClientSessionManagerImp::ThreadCall(int) {
    loadConfig();
    return true;
}

bool TarqClientSessionManagerImp::loadConfig() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kLoadConfigCode, m_log, "")) return false;
    UtilSystemInfo info;
    const std::string data = info.GetDataPath().ToStdString();
    const std::string conf = info.GetConfPath().ToStdString();
    const std::string candidates[] = {data + "conf\\tarq.discovery_cache.xml", conf + "tarq.discovery_config.xml",
                                      conf + "tarq_config.xml"};
    for (const std::string& file : candidates) {
        std::error_code error;
        // The error_code overload does not throw, so a path that cannot be examined counts as
        // absent and the next candidate is tried.
        if (!std::filesystem::exists(platform::ResolveForReading(file), error)) continue;
        // Without this the entries of the new file would join the old ones. From here on the old
        // list is gone, and a failed import ends the search without trying the later candidates.
        m_serviceList.DeleteChildNodes(0);
        if (!UtilValuesIO().Import(m_serviceList, BaseString(file))) {
            m_log.Log(kLogError, kLoadConfigCode, file.c_str(), "conf file error");
            return false;
        }
        return true;
    }
    m_log.Log(kLogError, kLoadConfigCode, "", "service list file not found");
    return false;
}

BaseString TarqClientSessionManagerImp::getIpAndPort(const char* serviceName, int group, const char* text,
                                                     int* port) {
    ThreadTraceScope scope(m_log, "TarqClientSessionManagerImp::getIpAndPort(%s,%d,%s)",
                           TextOrEmpty(serviceName), group, TextOrEmpty(text));
    BaseLock lock(m_mutex);
    if (!lock.Lock(kGetIpAndPortCode, m_log, "")) return BaseString("");
    const TarqServiceList list(m_serviceList);
    bool hasUnitGroup = false;
    const int unitGroup = list.GetUnitGroupNum(&hasUnitGroup);
    // The group looked for can change during the walk, while group keeps the caller's value for
    // the error message.
    int wanted = group;
    int start = list.GetFirstEntry();
    while (start >= 0) {
        const int found = list.FindEntry(start, serviceName);
        if (found < 0) break;
        const TarqServiceListEntry entry = list.GetEntry(found);
        // Moved on before the tests below, so each continue goes to a later entry. The walk never
        // turns back, which is why a redirect target has to stand after the entry that names it.
        start = list.GetNextEntry(found);
        if (!entry.hasGroup || entry.group != wanted) continue;
        // With unit group 3, an entry of group 0 with redirect 3 is used itself, with redirect 4
        // it sends the walk on to group 4. An entry of group 1 with redirect 3 is passed over in
        // favour of group 3.
        if (entry.hasRedirect && entry.redirect != 0 && entry.redirect != entry.group && hasUnitGroup &&
            unitGroup != 0 && (entry.group != 0 || entry.redirect != unitGroup)) {
            wanted = entry.redirect;
            continue;
        }
        if (!entry.hasPort) continue;
        if (port) *port = entry.port;
        if (entry.hasIp) return entry.ip;
    }
    m_log.LogValue(kLogError, kGetIpAndPortCode, serviceName ? serviceName : "", "getIpAndPort error", group);
    // Started while the lock is still held, so the reload can replace the list only after this
    // method has returned.
    m_reloadThread.Start(0, false, 0, 0);
    return BaseString("");
}

bool TarqClientSessionManagerImp::AddThreadClient(int kind, BaseObject* owner, int threadNumber) {
    if (threadNumber < 0 || threadNumber >= kShareThreads) return false;
    return m_threads[static_cast<size_t>(threadNumber)].AddClient(kind, owner);
}

bool TarqClientSessionManagerImp::DeleteThreadClient(BaseObject* owner, int threadNumber) {
    if (threadNumber < 0 || threadNumber >= kShareThreads) return false;
    return m_threads[static_cast<size_t>(threadNumber)].DeleteClient(owner);
}

int TarqClientSessionManagerImp::GetThreadNum(int kind) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kGetThreadNumCode, m_log, "")) return kind;
    // Measured once and kept, so a later change of the process affinity does not alter the
    // rotation.
    if (m_processors == 0) {
        const uint64_t mask = platform::ProcessAffinityMask();
        m_log.LogValue(kLogDebug, kGetThreadNumCode, "", "systemAffinityMask", static_cast<int>(mask));
        m_processors = ProcessorsOf(mask);
    }
    const int spread = m_processors >= 4 ? 4 : m_processors >= 2 ? 2 : 1;
    auto next = [spread](int& cursor, const int (&threads)[4]) {
        // The cursor runs 0, 1, 2, 3 whatever the spread; this works because 4 is a multiple of 1,
        // 2 and 4. With spread 2 the indexes are 0, 1, 0, 1, so receive work alternates between
        // threads 0 and 6.
        const int thread = threads[cursor % spread];
        cursor = (cursor + 1) % 4;
        return thread;
    };
    if (kind == 0) return next(m_clientRecvCursor, kClientRecvThreads);
    if (kind == 3) return next(m_serverSendCursor, kServerSendThreads);
    return kind;
}
