#pragma once

#include <cstdint>

#include "programs/com/ComPexaServiceObjectReplyWatch.h"

// "control.search" at "search[0]", one per program: asks the device at an address which model it
// is. "SET" "status" with "/param/ipAddress" (a dotted IPv4 address), "/param/userName",
// "/param/password", "/param/timeout" (seconds: 5 when absent, at most 30) and "/param/httpPort"
// (absent: the configured search port) hands "param?system.model" to the model-query session and
// answers nothing now; the session's answer ("REPORT" "status" with "/param/model", or
// "ERROR.SET") reaches every bound session, or, after the time limit, "ERROR.SET" "status" does
// and the query is withdrawn. One query at a time for the program: a "SET" while one is
// outstanding, an address that is not dotted IPv4 and any other name are answered "ERROR.SET" at
// once. The password goes to the session only; it is neither logged nor kept here. The object
// reads no settings and ignores "serviceName".
//
// Requests come on the connections' parser threads, answers on the session's thread, the time
// limit on the object's own thread (every 100 ms while a query runs); all serialise on the
// object's lock. Without a connection owner Recv sends no reply.
class ComPexaServiceObjectSearchCtrl : public ComPexaServiceObjectReplyWatch {
public:
    static constexpr const char* kInterface = "control.search";
    static constexpr uint32_t kDefaultTimeoutMs = 5000;
    static constexpr uint32_t kMaxTimeoutMs = 30000;

    explicit ComPexaServiceObjectSearchCtrl(int nodeId);
    ~ComPexaServiceObjectSearchCtrl() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    // Nothing to start; true.
    bool Start() override;
    // Takes and releases the lock: true, false when it is not taken. Every name is ignored.
    bool SetValue(const char* name, const UtilValue& value) override;
    // 1 with the reply written into the request; 2 when a query was posted; 0 (nothing sent)
    // without a connection owner or when the lock is not taken.
    int Recv(TarqMessage& message, int argument) override;

protected:
    // Stores the node id (0 too) and names the thread; reads and starts nothing.
    bool Init(int nodeId) override;
    // Any answer ends the query's wait.
    bool EndsWait(const TarqMessage& answer) override;
    // Withdraws the query; "ERROR.SET" "status", also with a time limit of 0.
    bool TimedOut(TarqMessage& error) override;
};
