#pragma once

#include <atomic>
#include <cstdint>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseThread.h"
#include "framework/base/UtilFrameRateBudget.h"
#include "framework/base/UtilProcessorLoad.h"

class UtilSystemInfo;

// The processor-load monitor and the frame-rate governance of the system-information singleton,
// which owns one of these and hands it its own lock, logger and thread calls: the work ratios that
// media streams scale their work by, the frame-rate budgets of clients, servers and priority
// servers, and the periodic memory and frame-rate reports.
//
// Every operation takes the singleton's lock with its own lock-site code (ThreadCall 5,
// GetCpuTime 6, GetWorkRatio 7, SetRateAmountClientMax 9, AddClient 10, DeleteClient 11,
// SetRateAndGetRatioClient 12, FrameCountClient 13, SetRateAmountServerMax 14, AddServer 15,
// DeleteServer 16, SetRateAndGetRatioServer 17, FrameCountServer 18); a lock time-out logs
// "mutex timeout" to the singleton's logger and answers false (0 for the four that answer a
// number), changing nothing. Callers read cached values in constant time; only the thread
// "UtilSystemInfo.m_timer" samples, every 200 ms once the first GetCpuTime or GetWorkRatio has
// started it.
class UtilLoadGovernor {
public:
    // `owner` is the singleton, whose ThreadCall must call this one's; `mutex` and `log` are its
    // lock and its logger "UtilSystemInfo". Makes the thread (not started) and the eight memory
    // blocks whose size classes the memory report counts.
    UtilLoadGovernor(BaseObject* owner, const BaseMutexRef& mutex, BaseLog& log);
    UtilLoadGovernor(const UtilLoadGovernor&) = delete;
    UtilLoadGovernor& operator=(const UtilLoadGovernor&) = delete;

    // The singleton's initialisation step, once its registry key exists: names the thread and
    // the loggers "dumpMemory" and "frameRate" and reads the tuning values
    // "UtilSystemInfo.controlPeriod", ".maxLoad", ".minLoad", ".controlRate", ".m_controlRateLow",
    // "MaxRateClient", "MaxRateServer" and "MaxRateServerPriority" through `info`.
    void Init(UtilSystemInfo& info);
    // The singleton's destruction, before anything else: ends the thread and traces the progress
    // mark of its last call ("UtilSystemInfoWin::destruct(),m_threadFootPrint = %d").
    void Exit();

    // One sample into the ring, the trimmed mean as the load, a control step when its period
    // passed, and the memory and frame-rate reports every 10 s when their loggers are at DEBUG.
    bool ThreadCall(int kind);
    // The load in percent; starts the thread on the first call.
    int GetCpuTime();
    // The priority work ratio when priority, else the work ratio; starts the thread on the first call.
    int GetWorkRatio(bool priority);
    bool SetRateAmountClientMax(int fps);
    bool AddClient(unsigned key);
    bool DeleteClient(unsigned key);
    // The rate granted (UtilFrameRateBudget::Grant) against the client budget.
    int SetRateAndGetRatioClient(unsigned key, int rate, int ignored);
    bool FrameCountClient(int ignored);
    bool SetRateAmountServerMax(int fps, bool priority);
    bool AddServer(unsigned key);
    bool DeleteServer(unsigned key);
    // The rate granted against the priority budget when priority, else the server budget.
    int SetRateAndGetRatioServer(unsigned key, int rate, bool priority);
    bool FrameCountServer(int ignored);

private:
    // Runs body() under the lock with the site's code; on a time-out logs "mutex timeout" with
    // `where` and answers `failure`.
    template <class Result, class Body>
    Result Locked(int code, const char* where, Result failure, Body body);
    // With the lock held: starts the thread on the first call.
    void StartMonitor();
    void MemoryReport();
    void FrameRateReport();

    BaseObject* const m_owner;
    const BaseMutexRef& m_mutex;
    BaseLog& m_log;
    BaseLog m_dumpMemoryLog;
    BaseLog m_frameRateLog;
    std::atomic<int> m_threadFootPrint{0};
    UtilProcessorLoad m_load{UtilProcessorLoad::Settings{}};
    bool m_timerStarted = false;
    uint32_t m_lastMemoryReport = 0;
    BaseMemoryBlock m_blocks[BaseMemoryBlock::kClassCount];
    uint32_t m_lastFrameRateReport = 0;
    UtilFrameRateBudget m_client{"frameRate limit "};
    UtilFrameRateBudget m_server{"frameRate limit"};
    UtilFrameRateBudget m_priority{"frameRate limit (priority)"};
    BaseThread m_timer;
};
