#pragma once

#include "framework/server/TarqServiceObjectImp.h"

// "control.event" for one alarm input of one device unit, at the node service name +
// "[0]/unit[<unit id>]/ch[<input id>]". START and STOP are answered "OK." + the command; any other
// command (GET among them) gets "/interface" alone, which goes out as "ERROR." + the command. Each
// alarm report that the unit's alarm-port session hands to Message (type 2) reaches every bound
// session unchanged. The set-up gives the input's "trigger" ("motion" read as "on") and
// "minInterval" to the connection owner, and every 10000 ms the object has the alarm-port session
// ask the device again.
//
// Requests come on the connections' parser threads, reports on the alarm-port session's thread,
// the periodic request on the object's own thread; all serialise on the object's lock. Without a
// connection owner Recv sends no reply and the periodic request does nothing.
class ComPexaServiceObjectAlarmCtrl : public TarqServiceObjectImp {
public:
    static constexpr const char* kInterface = "control.event";
    static constexpr int kPeriodMs = 10000;

    explicit ComPexaServiceObjectAlarmCtrl(int nodeId);
    ~ComPexaServiceObjectAlarmCtrl() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    bool ThreadCall(int kind) override;
    // 1 with the reply written into the request; 0 (nothing sent) without a connection owner or
    // when the lock is not taken.
    int Recv(TarqMessage& message, int argument) override;

protected:
    void SetUp() override;
    void ReadNode(UtilValues& active) override;
};
