#pragma once

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseTime.h"

// The record request of one bound "control.rec" session: whether it asks for recording (its
// mode), at what frame rate (n > 0: n frames a second; -n: one frame every n seconds), for how
// long after its last start (its period, seconds) and whether a start also records the
// pre-record span (with the start still pending for the recording object).
//
// Every operation takes the status's own mutex (2000 ms) with its lock-site code and answers 1,
// or -1 after a level-2 entry "mutex timeout " (code, holder's code) when the mutex was not
// taken; out values are then left unchanged. Callable from any thread; each costs one lock.
class RecServiceRequestStatus {
public:
    static constexpr int kDefaultPeriodS = 10;
    static constexpr int kDefaultFrameRate = 1;

    RecServiceRequestStatus();
    RecServiceRequestStatus(const RecServiceRequestStatus&) = delete;
    RecServiceRequestStatus& operator=(const RecServiceRequestStatus&) = delete;

    // Whether the session asks for recording; a request read later than its period after its
    // last start lapses here (mode goes off).
    int GetMode(bool& on);
    // Request time = now; mode on; with pre-record set, a pre-record start becomes pending.
    int SetModeOn();
    int SetModeOff();
    int GetPeriod(int& seconds);
    int SetPeriod(int seconds);
    int GetPreRecord(bool& preRecord);
    int SetPreRecord(bool preRecord);
    int GetPreRecordStart(bool& pending);
    int ClearPreRecordStart();
    int GetFrameRate(int& rate);
    int SetFrameRate(int rate);

private:
    // Runs the step under the mutex: 1, or -1 (logged) when the mutex was not taken.
    template <class Step>
    int Guarded(int code, Step&& step);

    BaseLog m_log{0, 0, kHandleNewValue};
    BaseMutexRef m_mutex;
    bool m_mode = false;
    int m_period = kDefaultPeriodS;
    int m_frameRate = kDefaultFrameRate;
    bool m_preRecord = false;
    bool m_preRecordStart = false;
    BaseTime m_requestTime;
};
