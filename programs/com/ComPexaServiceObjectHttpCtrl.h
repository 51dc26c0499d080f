#pragma once

#include <string>

#include "programs/com/ComPexaServiceObjectReplyWatch.h"

class ComPexaClientWndWin;

// "control.5xx" for one device unit, made on a unit node of "/unitList" (its "id" and "timeout")
// and published at the node service name + "[0]/unit[<id>]": "GET" and "SET" requests become the
// unit's own HTTP requests (status, settings, model, camera titles, keys, logs, its recordings'
// search and copies, its output pin), handed to the unit's HTTP control session.
//  - "GET" "model", "revision", "setting": "OK.GET" as soon as the request is posted;
//  - "GET" "status" and the "SET"s but "find": nothing now; the device's answer (to Message)
//    reaches every bound session, or after the unit's "timeout" (0: none, else 5000 to 30000 ms)
//    "ERROR." + the command with the name does, and the request is withdrawn;
//  - "SET" "find": nothing now and no time limit;
//  - a unit busy with another request, or without session: "ERROR." + the command at once.
// A value that would add to the device's query ("&", "#", a control byte), a "log" name of other
// bytes than letters, digits and "._()-", and a request text longer than its kind's buffer are
// refused with "ERROR.SET", never passed on or cut.
//
// Requests come on the connections' parser threads, answers on the session's thread, the time
// limit on the object's own thread (every 100 ms while a request waits, 500 ms for a pseudo
// copy, counted as 100 ms); all serialise on the object's lock. Without a connection owner Recv
// sends no reply.
class ComPexaServiceObjectHttpCtrl : public ComPexaServiceObjectReplyWatch {
public:
    static constexpr const char* kInterface = "control.5xx";
    static constexpr int kPseudoCopyPeriodMs = 500;

    explicit ComPexaServiceObjectHttpCtrl(int nodeId);
    ~ComPexaServiceObjectHttpCtrl() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    // 1 with the reply written into the request; 2 when the answer comes later (or, for "find",
    // from the device only); 0 (nothing sent) without a connection owner or when the lock is not
    // taken.
    int Recv(TarqMessage& message, int argument) override;

protected:
    void SetUp() override;
    void ReadNode(UtilValues& active) override;
    // An answer named as the waiting request (for a request whose name holds "log", also one
    // named "log") ends the wait.
    bool EndsWait(const TarqMessage& answer) override;
    // Withdraws the unit's request; "ERROR." + the command with the name, none for a time-out of 0.
    bool TimedOut(TarqMessage& error) override;

private:
    // What a "SET" asks of the device; false when refused.
    struct Post {
        std::string text;
        int code = 0;
        std::string resultName;
        bool wait = true;
        int periodMs = kWatchPeriodMs;
    };
    static bool SetRequest(const UtilValues& request, const std::string& name, Post& post);
    void Wait(const std::string& command, const std::string& name, int periodMs);

    std::string m_pendingCommand;
    std::string m_pendingName;
};
