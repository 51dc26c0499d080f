#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/values/TarqMessage.h"
#include "programs/rec/RecServiceRequestStatus.h"

// The record requests of one recording object: one RecServiceRequestStatus per bound
// "control.rec" session, by session number, and the "control.rec" vocabulary over them (GET,
// SET, EXECUTE) with what the channel records as a result.
//
// A channel records while its constant frame rate is not 0 or some session's request is on; it
// records at the numerically largest non-zero rate among the constant rate and the rates of
// the requests that are on (a positive rate beats any negative one, -5 beats -10), 0 when none.
//
// Locks: the map's own mutex (code 0, 2000 ms) for each whole operation, then a status's own
// mutex per status operation; the caller (the recording object) holds its object mutex first.
// Callable from any thread; each operation costs one pass over the bound sessions at most.
class RecServiceRequestMap {
public:
    RecServiceRequestMap();
    RecServiceRequestMap(const RecServiceRequestMap&) = delete;
    RecServiceRequestMap& operator=(const RecServiceRequestMap&) = delete;

    // A fresh request (mode off, rate 1, period 10 s) for a session number that has none;
    // false when the lock times out.
    bool Add(int sessionNumber);
    // Removes and deletes the session's request; false when the lock times out.
    bool Remove(int sessionNumber);
    // Deletes every request.
    void Clear();

    // The "GET", "SET" or "EXECUTE" request of the session named by its "/header/session",
    // answered in the message: RET_OK or RET_ERROR (an "ERROR." reply). constantRate is the
    // object's configured "contRecFramerate". A status operation that times out fails the
    // request.
    int Answer(TarqMessage& request, const std::string& command, int constantRate);

    bool IsChannelRecording(int constantRate);
    int GetChannelFrameRate(int constantRate);
    // Whether some request holds a pending pre-record start; ClearPreRecordStarts clears them.
    bool IsPreRecordStartPending();
    void ClearPreRecordStarts();

    // Frame rates a request may ask for: -60 to -1 and 1 to 30. Periods: 10 to 3600 s.
    static bool IsRequestRate(int rate);
    static bool IsRequestPeriod(int seconds);

private:
    // The status of the number, or null; the caller holds m_mutex.
    RecServiceRequestStatus* Find(int sessionNumber);
    int AnswerGet(TarqMessage& request, RecServiceRequestStatus& status, int constantRate);
    // SET and EXECUTE: the parameters in their order; the first refusal fails the request with
    // what came before it applied.
    int AnswerChange(TarqMessage& request, const std::string& command, RecServiceRequestStatus& status);

    BaseLog m_log{0, 0, kHandleNewValue};
    BaseMutexRef m_mutex;
    std::map<int, std::unique_ptr<RecServiceRequestStatus>> m_statuses;
};
