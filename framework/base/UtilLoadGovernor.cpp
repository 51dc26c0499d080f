/*
 * Puts one mutex in front of a processor-load meter and three frame-rate budgets. Calls for load
 * figures and rates open a trace scope and pass their work to Locked, which runs it under the
 * mutex or returns a failure value. The first request for a load figure starts the timer;
 * ThreadCall samples the load, runs the control step and writes the two reports when due. Init
 * supplies settings and budgets first, and Exit ends the timer.
 */
#include "framework/base/UtilLoadGovernor.h"

#include <cstdio>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "platform/Clock.h"

namespace {

constexpr int kTimerPeriodMs = 200;
constexpr uint32_t kReportPeriodMs = 10000;
constexpr int kDebug = 6;

}  // namespace

// The mutex comes from the caller. The eight blocks stand in rising size, the order in which
// MemoryReport prints them. The two loggers made here get their names, and the timer its owner, in
// Init.
UtilLoadGovernor::UtilLoadGovernor(BaseObject* owner, const BaseMutexRef& mutex, BaseLog& log)
    : m_owner(owner),
      m_mutex(mutex),
      m_log(log),
      m_dumpMemoryLog(0, 0, kHandleNewValue),
      m_frameRateLog(0, 0, kHandleNewValue),
      m_blocks{BaseMemoryBlock(256, 0, kHandleNewValue),     BaseMemoryBlock(2048, 0, kHandleNewValue),
               BaseMemoryBlock(8192, 0, kHandleNewValue),    BaseMemoryBlock(16000, 0, kHandleNewValue),
               BaseMemoryBlock(64000, 0, kHandleNewValue),   BaseMemoryBlock(256000, 0, kHandleNewValue),
               BaseMemoryBlock(1000000, 0, kHandleNewValue), BaseMemoryBlock(4000000, 0, kHandleNewValue)},
      m_timer(0, 0, kHandleNewValue) {}

void UtilLoadGovernor::Init(UtilSystemInfo& info) {
    m_timer.SetOwner(m_owner, "UtilSystemInfo.m_timer");
    m_dumpMemoryLog.SetName("dumpMemory");
    m_frameRateLog.SetName("frameRate");
    UtilProcessorLoad::Settings settings;
    settings.controlPeriod = info.GetConfValue("UtilSystemInfo.controlPeriod", 2000, 1000, 10000);
    settings.maxLoad = info.GetConfValue("UtilSystemInfo.maxLoad", 80, 10, 100);
    // maxLoad is read first because it is the upper bound for minLoad: a configured maxLoad of 60
    // leaves minLoad the range 0 to 60.
    settings.minLoad = info.GetConfValue("UtilSystemInfo.minLoad", 70, 0, settings.maxLoad);
    settings.controlRate = info.GetConfValue("UtilSystemInfo.controlRate", 50, 0, 100);
    settings.controlRateLow = info.GetConfValue("UtilSystemInfo.m_controlRateLow", 30, 0, 100);
    // The new object replaces whatever m_load had gathered, so Init belongs before the first
    // StartMonitor, which stores a start time in it.
    m_load = UtilProcessorLoad(settings);
    m_client.SetBudget(info.GetConfValue("MaxRateClient", 1000, 20, 2000));
    m_server.SetBudget(info.GetConfValue("MaxRateServer", 1000, 20, 2000));
    m_priority.SetBudget(info.GetConfValue("MaxRateServerPriority", 1000, 20, 2000));
}

void UtilLoadGovernor::Exit() {
    // The timer is ended before the footprint is read. The value tells how far the last ThreadCall
    // came: 5 is the end, 2 means the control step was entered but not finished, and 0 that the
    // pass had not got the mutex.
    m_timer.Exit();
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::destruct(),m_threadFootPrint = %d", m_threadFootPrint.load());
}

// Result is deduced from the failure argument, so passing false makes a bool call and 0 an int
// call. The lock object lives until body has returned, so the value is worked out under the mutex.
// A failed lock skips body.
template <class Result, class Body>
Result UtilLoadGovernor::Locked(int code, const char* where, Result failure, Body body) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(code, m_log, where)) return failure;
    return body();
}

bool UtilLoadGovernor::ThreadCall(int kind) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::ThreadCall(%d)", kind);
    // Set before the mutex is taken, so a pass still waiting shows 0 rather than the 5 of the pass
    // before.
    m_threadFootPrint = 0;
    return Locked(5, "UtilSystemInfoWin::ThreadCall()", false, [this] {
        m_threadFootPrint = 1;
        m_load.Record(m_load.Sample());
        m_threadFootPrint = 2;
        const uint32_t now = platform::TickCount();
        m_load.Control(now);
        m_threadFootPrint = 3;
        // With passes exactly 200 ms apart, the one at 10000 ms is still too early and the one at
        // 10200 reports.
        if (now - m_lastMemoryReport > kReportPeriodMs) {
            MemoryReport();
            // Moved on even if MemoryReport returned early for its log level, so a level raised
            // later waits for the next due time.
            m_lastMemoryReport = now;
        }
        m_threadFootPrint = 4;
        if (now - m_lastFrameRateReport > kReportPeriodMs) {
            FrameRateReport();
            m_lastFrameRateReport = now;
        }
        m_threadFootPrint = 5;
        return true;
    });
}

int UtilLoadGovernor::GetCpuTime() {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::GetCpuTime()");
    return Locked(6, "UtilSystemInfoWin::GetCpuTime()", 0, [this] {
        StartMonitor();
        return m_load.GetLoad();
    });
}

int UtilLoadGovernor::GetWorkRatio(bool priority) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::GetWorkRatio()");
    return Locked(7, "UtilSystemInfoWin::GetWorkRatio()", 0, [this, priority] {
        StartMonitor();
        return priority ? m_load.GetPriorityWorkRatio() : m_load.GetWorkRatio();
    });
}

bool UtilLoadGovernor::SetRateAmountClientMax(int fps) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::SetRateAmountClientMax(%d)", fps);
    return Locked(9, "UtilSystemInfoWin::SetRateAmountClientMax()", false, [this, fps] {
        m_client.SetBudget(fps);
        return true;
    });
}

bool UtilLoadGovernor::AddClient(unsigned key) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::AddClient()");
    return Locked(10, "UtilSystemInfoWin::AddClient()", false, [this, key] {
        m_client.Add(key);
        return true;
    });
}

bool UtilLoadGovernor::DeleteClient(unsigned key) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::DeleteClient()");
    return Locked(11, "UtilSystemInfoWin::DeleteClient()", false, [this, key] {
        m_client.Delete(key);
        return true;
    });
}

// Answers 0 when the mutex is not obtained, as Grant does for a key never added. The last argument
// has no effect.
int UtilLoadGovernor::SetRateAndGetRatioClient(unsigned key, int rate, int) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::SetRateAndGetRatioClient(%d)", rate);
    return Locked(12, "UtilSystemInfoWin::SetRateAndGetRatioClient()", 0,
                  [this, key, rate] { return m_client.Grant(key, rate, m_frameRateLog); });
}

bool UtilLoadGovernor::FrameCountClient(int) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::FrameCountClient()");
    return Locked(13, "UtilSystemInfoWin::FrameCountClient()", false, [] { return true; });
}

// Changes the limit of one class and leaves the other alone. Shares already granted are not cut
// when the new limit is lower; it counts from the next Grant.
bool UtilLoadGovernor::SetRateAmountServerMax(int fps, bool priority) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::SetRateAmountServerMax(%d)", fps);
    return Locked(14, "UtilSystemInfoWin::SetRateAmountServerMax()", false, [this, fps, priority] {
        (priority ? m_priority : m_server).SetBudget(fps);
        return true;
    });
}

bool UtilLoadGovernor::AddServer(unsigned key) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::AddServer()");
    return Locked(15, "UtilSystemInfoWin::AddServer()", false, [this, key] {
        // Entered in both budgets, because SetRateAndGetRatioServer chooses the class per call and
        // Grant answers 0 for a key its table lacks.
        m_server.Add(key);
        m_priority.Add(key);
        return true;
    });
}

bool UtilLoadGovernor::DeleteServer(unsigned key) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::DeleteServer()");
    return Locked(16, "UtilSystemInfoWin::DeleteServer()", false, [this, key] {
        // Both entries must go, or a share left in one would go on counting against that budget.
        m_server.Delete(key);
        m_priority.Delete(key);
        return true;
    });
}

int UtilLoadGovernor::SetRateAndGetRatioServer(unsigned key, int rate, bool priority) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::SetRateAndGetRatioServer()");
    return Locked(17, "UtilSystemInfoWin::SetRateAndGetRatioServer()", 0, [this, key, rate, priority] {
        return (priority ? m_priority : m_server).Grant(key, rate, m_frameRateLog);
    });
}

bool UtilLoadGovernor::FrameCountServer(int) {
    ThreadTraceScope scope(m_log, "UtilSystemInfoWin::FrameCountServer()");
    return Locked(18, "UtilSystemInfoWin::FrameCountServer()", false, [] { return true; });
}

// Must run under the mutex: two first callers could otherwise both find the flag unset and start
// the timer twice.
void UtilLoadGovernor::StartMonitor() {
    if (m_timerStarted) return;
    m_load.SetLastControlTime(platform::TickCount());
    m_timer.Start(0, true, kTimerPeriodMs, -1);
    m_timerStarted = true;
}

void UtilLoadGovernor::MemoryReport() {
    if (m_dumpMemoryLog.GetLevel() < kDebug) return;
    int counts[2 * BaseMemoryBlock::kClassCount];
    for (int i = 0; i < BaseMemoryBlock::kClassCount; ++i) {
        // Each block fills a pair: block 3 puts the count for true in counts[6] and the one for
        // false in counts[7].
        counts[2 * i] = m_blocks[i].GetObjectCount(true);
        counts[2 * i + 1] = m_blocks[i].GetObjectCount(false);
    }
    const int bytes = 256 * counts[0] + 2048 * counts[2] + 8192 * counts[4] + 16384 * counts[6];
    char text[256];
    std::snprintf(text, sizeof text, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d", counts[0],
                  counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7], counts[8], counts[9],
                  counts[10], counts[11], counts[12], counts[13], counts[14], counts[15], bytes);
    m_dumpMemoryLog.Debug(0, "memory report", text);
}

void UtilLoadGovernor::FrameRateReport() {
    if (m_frameRateLog.GetLevel() < kDebug) return;
    // One changed sum is enough for a line; a new budget or a new load alone does not cause one.
    if (!m_client.SumsChanged() && !m_server.SumsChanged() && !m_priority.SumsChanged()) return;
    // Remembered after the test, or the same line would be repeated each period.
    m_client.RememberSums();
    m_server.RememberSums();
    m_priority.RememberSums();
    // Cut to whole frames: 333 thousandths show as 0 and 1999 as 1. The cast matches %lld wherever
    // int64_t is another type.
    const auto fps = [](int64_t thousandths) { return static_cast<long long>(thousandths / 1000); };
    char text[256];
    std::snprintf(text, sizeof text, "%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%d\t%d\t%d",
                  fps(m_client.GetBudget()), fps(m_client.GetRequestedSum()), fps(m_client.GetGrantedSum()),
                  fps(m_server.GetBudget()), fps(m_server.GetRequestedSum()), fps(m_server.GetGrantedSum()),
                  fps(m_priority.GetBudget()), fps(m_priority.GetRequestedSum()), fps(m_priority.GetGrantedSum()),
                  m_load.GetLoad(), m_load.GetWorkRatio(), m_load.GetPriorityWorkRatio());
    m_frameRateLog.Debug(0, "frameRate report", text);
}
