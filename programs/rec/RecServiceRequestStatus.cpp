/*
 * Keeps one session's record request and guards each access with its mutex through Guarded. No
 * timer ends a request: SetModeOn stores the start time, and GetMode compares it with the current
 * period and switches the mode off when it finds that the time has passed.
 */
#include "programs/rec/RecServiceRequestStatus.h"

#include <string>

#include "framework/base/BaseLock.h"

namespace {

// Lock-site codes of the operations.
constexpr int kGetModeCode = 15;
constexpr int kSetModeOnCode = 16;
constexpr int kSetModeOffCode = 17;
constexpr int kGetPeriodCode = 19;
constexpr int kSetPeriodCode = 20;
constexpr int kGetPreRecordCode = 21;
constexpr int kSetPreRecordCode = 22;
constexpr int kGetPreRecordStartCode = 23;
constexpr int kClearPreRecordStartCode = 24;
constexpr int kGetFrameRateCode = 25;
constexpr int kSetFrameRateCode = 26;
constexpr int kDone = 1;
constexpr int kTimedOut = -1;
constexpr int kStartEntryLevel = kLogInfo;

}  // namespace

RecServiceRequestStatus::RecServiceRequestStatus() { m_log.SetName("RecServiceRequestStatus"); }

// Runs the step before returning, which lets the callers' lambdas capture their out parameters by
// reference.
template <class Step>
int RecServiceRequestStatus::Guarded(int code, Step&& step) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(code, m_log, "RecServiceRequestStatus", "mutex timeout ")) return kTimedOut;
    step();
    return kDone;
}

int RecServiceRequestStatus::GetMode(bool& on) {
    return Guarded(kGetModeCode, [&] {
        if (m_mode) {
            // Works on a copy so that the start time survives, and takes the period as it is now:
            // raising it from 10 to 60 before the lapse extends a running request, while one
            // already switched off stays off.
            BaseTime lapse(m_requestTime);
            lapse.AddSecond(m_period);
            BaseTime now;
            if (lapse.IsLess(now)) m_mode = false;
        }
        on = m_mode;
    });
}

int RecServiceRequestStatus::SetModeOn() {
    return Guarded(kSetModeOnCode, [&] {
        // A start while the mode is already on renews the time, so the period counts from the
        // latest start.
        m_requestTime.SetCurrentTime();
        m_mode = true;
        if (m_preRecord) m_preRecordStart = true;
        if (m_log.GetLevel() >= kLogInfo) {
            const std::string text = "time: " + m_requestTime.GetString(1).ToStdString() +
                                     ",preRec: " + (m_preRecord ? "true" : "false");
            m_log.Log(kStartEntryLevel, kSetModeOnCode, "RecStartRequest ", text.c_str());
        }
    });
}

int RecServiceRequestStatus::SetModeOff() {
    // Leaves a pending pre-record start as it is; ClearPreRecordStart is what ends it.
    return Guarded(kSetModeOffCode, [&] { m_mode = false; });
}

int RecServiceRequestStatus::GetPeriod(int& seconds) {
    return Guarded(kGetPeriodCode, [&] { seconds = m_period; });
}

int RecServiceRequestStatus::SetPeriod(int seconds) {
    // Stored without a range check; AnswerChange tests the range before it calls this.
    return Guarded(kSetPeriodCode, [&] { m_period = seconds; });
}

int RecServiceRequestStatus::GetPreRecord(bool& preRecord) {
    return Guarded(kGetPreRecordCode, [&] { preRecord = m_preRecord; });
}

int RecServiceRequestStatus::SetPreRecord(bool preRecord) {
    return Guarded(kSetPreRecordCode, [&] { m_preRecord = preRecord; });
}

int RecServiceRequestStatus::GetPreRecordStart(bool& pending) {
    return Guarded(kGetPreRecordStartCode, [&] { pending = m_preRecordStart; });
}

int RecServiceRequestStatus::ClearPreRecordStart() {
    return Guarded(kClearPreRecordStartCode, [&] { m_preRecordStart = false; });
}

int RecServiceRequestStatus::GetFrameRate(int& rate) {
    return Guarded(kGetFrameRateCode, [&] { rate = m_frameRate; });
}

int RecServiceRequestStatus::SetFrameRate(int rate) {
    return Guarded(kSetFrameRateCode, [&] { m_frameRate = rate; });
}
