#pragma once

#include <string>

#include "framework/base/BaseTime.h"
#include "framework/client/TarqClientSessionControl.h"
#include "framework/server/TarqServiceObjectImp.h"
#include "framework/values/UtilValues.h"

// One schedule item of "/scheduleList" and the object that carries it out under
// "control.schedule". The item (its recording node, daily window, term of the year and days of
// the week) is parsed from the item's node of the active settings tree when the manager starts
// the object; an incomplete item is logged once at FATAL (code 107) and never acts. A complete
// item's thread compares, every 100 ms around a transition and every 5000 ms otherwise, the
// state it is in with the state that now and now + 10 s ask for, and walks the cycle
// IDLE (1) -> ACTIVE_STAND_BY (4) -> ACTIVE (3) -> IDLE_STAND_BY (2) -> IDLE one step per
// check: it connects a control client to the item's node on "control.rec" and asks one for the
// event-log service (waiting for neither its start nor its replies) before the window opens, sends "recStart" (frame rate, period 600) when it
// opens and again every 300 s while it stays open (at every resting check after a start that
// failed), sends "recStop" when it closes, reports each
// start and stop to the event log and disconnects both. Every request on "control.schedule" is
// refused with "ERROR." + its command.
//
// Locks: every operation holds the object's mutex (its site code below) for its whole run; a
// step waits for the recording client's replies under it, up to the client's command time-out:
// the tuning value "TarqClientSessionControl.commandTimeout", whose default is 10000 here. A lock
// not taken is logged "mutex timeout " at ERROR with the site's code and the holder's code
// ("mutexTimeout", code 116, in Recv).
class ScheduleServiceObject : public TarqServiceObjectImp {
public:
    // State codes of the cycle; the names are those of the log texts.
    enum State {
        SCESVC_STATE_IDLE = 1,
        SCESVC_STATE_IDLE_STAND_BY = 2,
        SCESVC_STATE_ACTIVE = 3,
        SCESVC_STATE_ACTIVE_STAND_BY = 4,
    };
    // Codes of "actionType".
    enum ActionType { kActionUnset = -1, kActionRec = 1, kActionAlarmStop = 2 };

    explicit ScheduleServiceObject(int nodeId);
    ~ScheduleServiceObject() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    // Parses the item (through Init), then starts the thread: kind 0, every 100 ms, first
    // call after 5 ms; an item whose parse failed has no thread owner and so never runs. true.
    bool Start() override;
    // Suspends the thread; true. Nothing is sent: a running recording keeps its last period.
    bool Stop() override;
    // One check of the cycle; 1, or 0 when the lock was not taken.
    bool ThreadCall(int kind) override;
    // Nothing; 1.
    int Message(TarqMessage& message, int argument) override;
    // "/command" = "ERROR." + the request's command; -1 so that it goes back at once.
    int Recv(TarqMessage& message, int argument) override;
    // Binds only a "control.schedule" session.
    bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) override;
    // "targetNodeName": the item's recording node as text; any other name the number 0; the
    // bool false when the lock is not taken.
    UtilValue GetValue(const char* name) override;

    // The state that the schedule asks for now (from Now() and Now() + 10 s).
    int GetDesiredState();
    // Whether t lies inside the item's term, weekdays and daily window, tested in that order.
    bool InSchedule(BaseTime& t);
    bool InTerm(BaseTime& t);
    bool InWeekday(BaseTime& t);
    bool InTimeWindow(BaseTime& t);
    // -1 when t is earlier than the item time x, 1 when later, 0 when equal: by month and day,
    // or by hour (of t: the local time with daylight saving) and minute.
    int CompareDate(BaseTime& x, BaseTime& t);
    int CompareTime(BaseTime& x, BaseTime& t);

protected:
    // The item parse, run by the second Init: reads the item node of the active tree.
    void SetUp() override;
    // The parse over a tree (locked by the caller); true when the item is complete, and only
    // then the thread has this object as owner.
    bool ParseItem(UtilValues& active);
    // The clock of the schedule; a test gives its own.
    virtual BaseTime Now();
    void LogLockTimeout(const char* operation, int value, int holderCode) override;

    // The item (kept as the configuration gave it).
    std::string m_targetNode;
    int m_actionType = kActionUnset;
    int m_frameRate = 1;
    BaseTime m_startTime{0, 0, kHandleNewValue};
    BaseTime m_endTime{0, 0, kHandleNewValue};
    BaseTime m_termStart{0, 0, kHandleNewValue};
    BaseTime m_termEnd{0, 0, kHandleNewValue};
    int m_repeat = 0;
    int m_state = SCESVC_STATE_IDLE;

private:
    // The step to the next state of the cycle, with its commands; m_mutex is held.
    void Step();
    // "recStart" (start) or "recStop" on the recording client; whether it was accepted.
    bool SendRecCommand(bool start);
    // The keep-alive "recStart" of state 3, once 300000 ms have passed since the last accepted
    // start, or at once after a start that failed.
    bool SendKeepCommand();
    // The event record of a start or a stop, its result not checked; waits for no reply.
    void WriteEvent(bool start);
    // Whether the event-log client is connected and started.
    bool EventClientStarted() const;
    // Fatal parse entry (code 107).
    void ParseError(const char* text);

    TarqClientSessionControl m_recClient{0, 0, kHandleReference};
    TarqClientSessionControl m_eventClient{0, 0, kHandleReference};
    BaseTime m_lastRecStart{0, 0, kHandleNewValue};
    // The last "recStart" failed: the keep-alive retries at its next check.
    bool m_startDue = false;
};
