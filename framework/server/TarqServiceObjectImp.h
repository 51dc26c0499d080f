#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObjetMapLock.h"
#include "framework/base/BaseThread.h"
#include "framework/server/TarqNoticeThrottle.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/values/UtilValues.h"

class BaseLock;

// The body every service object of every program derives from: its logger, its mutex, its
// worker thread, the map of bound server sessions by session number, the service name and the
// configuration node it was made for, the two-call Init, the fan-out of a message to the bound
// sessions and the default forms of the management operations. A class changes what it needs by
// overriding (Init/SetUp, ThreadCall, Message, Recv, Start, Stop, GetValue, SetValue, ...).
//
// Construction records the node id only (the first Init); the manager names the object
// ("serviceName") and calls Start, whose Init with the same id runs the class's SetUp. A
// prototype made with node id 0 reads nothing and runs no thread.
//
// Locks: every operation of the skeleton holds m_mutex (code 0) for its run and takes it before
// any other lock; the session map's own lock is taken only around single map accesses. A bound
// session is never called, nor its last reference dropped, under m_mutex: the fan-out copies the
// bound handles (one reference each, never the message) and sends after letting go, so a session
// that binds or unbinds under its own lock cannot meet a fan-out that waits for that lock.
// A lock not taken within its wait is logged ("mutex timeout", LogLockTimeout) and the operation
// gives up: false, 0 or a false value.
class TarqServiceObjectImp : public TarqServiceObject {
public:
    using TarqServiceObject::AddSession;
    using TarqServiceObject::Message;

    // Ends m_thread, then drops each bound session's reference once. The last release ends the
    // threads earlier (EndBeforeDelete), while the derived parts the threads call still exist.
    ~TarqServiceObjectImp() override;
    void EndBeforeDelete() override { EndThreads(); }
    TarqServiceObjectImp(const TarqServiceObjectImp&) = delete;
    TarqServiceObjectImp& operator=(const TarqServiceObjectImp&) = delete;

    // The plain fan-out: a message of type 2 goes to every bound session, any other type is
    // ignored; 1, or 0 when m_mutex is not taken.
    int Message(TarqMessage& message, int argument) override;
    // Init with the stored node id; true whatever Init answers.
    bool Start() override;
    // Nothing; true.
    bool Stop() override;
    // Binds the session under its number (a number already bound keeps its entry); true, false
    // when m_mutex or the map's lock is not taken. The interface name is not used.
    bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) override;
    // Unbinds the number: true when it was bound.
    bool DeleteSession(int sessionNumber) override;
    // A true bool value; a false one when m_mutex is not taken. The name is not used.
    UtilValue GetValue(const char* name) override;
    // Probe: true; false when m_mutex is not taken.
    bool ReservedServiceObjectOperation(intptr_t argument) override;
    // "serviceName" stores the value's text; other names are accepted and ignored. false only
    // when m_mutex is not taken.
    bool SetValue(const char* name, const UtilValue& value) override;
    // true; false when m_mutex is not taken.
    bool SetConfig(intptr_t argument) override;
    // Stop, then Init with the node id: what Init answers.
    virtual bool ReInit(int nodeId);

    int NodeId() const { return m_nodeId; }
    int UnitId() const { return m_unitId; }
    int ChannelId() const { return m_channelId; }
    const std::string& ServiceName() const { return m_serviceName; }

    // Replaces the request's values, but for its "/header", by the reply's. A reply without
    // "/command" would go out with its interface in the command's place; it gets "ERROR." + the
    // request's command word.
    static void SetReply(TarqMessage& request, const UtilValues& reply, const std::string& requestCommand);

protected:
    // className names the logger and the origins of its entries; a lock time-out is logged at
    // timeoutLevel with className + separator + the operation (kLogDebug and "." for control objects,
    // kLogError and "::" for stream objects). The node id is recorded as the first Init does.
    TarqServiceObjectImp(const char* className, int nodeId, int timeoutLevel = kLogDebug,
                         const char* separator = ".");

    // Node id 0: false. An id other than the stored one: stored, true. The stored id: false
    // while no service name is set, else SetUp and true.
    virtual bool Init(int nodeId);
    // The class's own set-up, run by the second Init. Nothing by default.
    virtual void SetUp() {}
    // The set-up of a class with a thread and a configuration node: starts m_thread (named
    // after the class, below normal, kind 0, every periodMs from one period after now), then
    // calls ReadNode under the lock of the active tree of the service name (when m_nodeId is
    // above 0). A missing tree is logged at level 1 ("GetActivePropertyInstance") and the thread
    // runs; with kRefuseThread it is logged at level 2, code 1 ("GetActivePropertyInstance",
    // "error") and no thread is started.
    enum class MissingTree { kLogAndRun, kRefuseThread };
    void SetUpThreadAndNode(int periodMs, MissingTree missing = MissingTree::kLogAndRun);
    // The second half of SetUpThreadAndNode: ReadNode under the active tree's lock.
    void ReadActiveNode();
    // Reads the class's values relative to m_nodeId; the tree is locked. Nothing by default.
    virtual void ReadNode(UtilValues& active) { (void)active; }
    // m_channelId = "id" of the node, m_unitId = "id" of the node's grandparent.
    void ReadUnitAndChannel(const UtilValues& active);
    // Stops m_thread and waits for a call in progress; harmless when it never ran.
    void EndThread();
    // Ends every thread of the object; a class with threads of its own ends them too.
    virtual void EndThreads() { EndThread(); }

    // Takes m_mutex (code 0) into lock; logs the time-out (operation, value: -1 for none).
    bool TakeLock(BaseLock& lock, const char* operation, int value = -1);
    // Writes the time-out entry of an operation; a class with other wording overrides it.
    virtual void LogLockTimeout(const char* operation, int value, int holderCode);
    // Handles sharing every bound session; the caller holds m_mutex. Sending to them is the
    // caller's, after letting go of m_mutex.
    std::vector<TarqServerSession> BoundSessions();
    static void SendTo(std::vector<TarqServerSession>& sessions, TarqMessage& message);

    // An event-log notice: "/string/service/com/" + name and the word, code the unit id, value
    // the channel id, the node name as the point (type 1); each name through a throttle of its
    // own at "errorNotifyInterval" (TarqNoticeThrottle). The caller holds m_mutex.
    bool Notice(int level, const std::string& name, const char* word, const std::string& nodeName);

    const std::string& ClassName() const { return m_className; }

    BaseLog m_log{0, 0, kHandleNewValue};
    BaseMutexRef m_mutex;
    BaseThread m_thread{0, 0, kHandleNewValue};
    BaseObjetMapLock<int, TarqServerSession*> m_sessionMap;
    std::string m_serviceName;
    int m_nodeId = 0;
    int m_unitId = 0;
    int m_channelId = 0;

private:
    std::string m_className;
    int m_timeoutLevel;
    std::string m_separator;
    std::map<std::string, TarqNoticeThrottle> m_notices;
};
