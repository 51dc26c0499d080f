/*
 * Shared base behaviour for service objects that own a thread, belong to a node of the active tree
 * and serve a set of numbered sessions. Init leads to SetUp once the node id is settled and a
 * service name is set; SetUpThreadAndNode then starts the thread and reads the node under the
 * tree's lock. Sessions are bound and released under m_mutex, with the map's own mutex taken
 * inside it, and device messages go out to them after m_mutex is released. Replies and throttled
 * log notices are built here as well.
 */
#include "framework/server/TarqServiceObjectImp.h"

#include <memory>
#include <utility>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqReplyCommand.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "platform/Clock.h"

namespace {

// Besides being the code passed to Lock, this is the code of the timeout and missing-tree log
// entries, so changing it alters both.
constexpr int kLockCode = 0;
constexpr int kMapCode = 0;
constexpr int kTreeCode = 0;
// The entry of a missing active tree that starts no thread.
constexpr int kRefusedTreeLevel = kLogError;
constexpr int kRefusedTreeCode = 1;
constexpr int kBelowNormal = -1;
constexpr int kLivePoint = 1;

}  // namespace

TarqServiceObjectImp::TarqServiceObjectImp(const char* className, int nodeId, int timeoutLevel,
                                           const char* separator)
    : TarqServiceObject(BaseBodyTag{}),
      m_nodeId(nodeId),
      m_className(className),
      m_timeoutLevel(timeoutLevel),
      m_separator(separator) {
    m_log.SetName(className);
}

// The thread was given this object as its owner, so it is told to exit while the members here
// still exist. Members of a derived class are already gone by now; one whose thread work uses them
// has to call EndThread in its own destructor.
TarqServiceObjectImp::~TarqServiceObjectImp() { EndThread(); }

void TarqServiceObjectImp::EndThread() { m_thread.Exit(); }

// The lock object stays with the caller, so the mutex is still held after a true return. Callers
// have to leave on false, which has already been logged.
bool TarqServiceObjectImp::TakeLock(BaseLock& lock, const char* operation, int value) {
    if (lock.Lock(kLockCode)) return true;
    LogLockTimeout(operation, value, lock.GetHolderCode());
    return false;
}

void TarqServiceObjectImp::LogLockTimeout(const char* operation, int value, int) {
    const std::string origin = m_className + m_separator + operation;
    // A negative value means there is none to report; session number 0 is still logged with its
    // value.
    if (value < 0)
        m_log.Log(m_timeoutLevel, kLockCode, origin.c_str(), "mutex timeout");
    else
        m_log.LogValue(m_timeoutLevel, kLockCode, origin.c_str(), "mutex timeout", value);
}

// Works in two steps: a new id is only stored, and SetUp runs when the same id comes again. Built
// with node 5, Init(7) stores 7 and returns true; a second Init(7) calls SetUp, or returns false
// while the service name is empty. The name therefore has to be set through SetValue first.
bool TarqServiceObjectImp::Init(int nodeId) {
    if (nodeId == 0) return false;
    if (nodeId != m_nodeId) {
        m_nodeId = nodeId;
        return true;
    }
    if (m_serviceName.empty()) return false;
    SetUp();
    return true;
}

// Passing the stored id takes Init straight to its SetUp step. The result is dropped, so true here
// does not tell whether SetUp ran.
bool TarqServiceObjectImp::Start() {
    Init(m_nodeId);
    return true;
}

bool TarqServiceObjectImp::Stop() { return true; }

bool TarqServiceObjectImp::ReInit(int nodeId) {
    Stop();
    return Init(nodeId);
}

// With kRefuseThread, an invalid active config means no thread and no node read. Any other mode
// starts the thread regardless, and a missing tree is then reported by ReadActiveNode.
void TarqServiceObjectImp::SetUpThreadAndNode(int periodMs, MissingTree missing) {
    if (missing == MissingTree::kRefuseThread && !TarqServiceObjectManager().GetActiveConfig().IsValid()) {
        m_log.Log(kRefusedTreeLevel, kRefusedTreeCode, "GetActivePropertyInstance", "error");
        return;
    }
    m_thread.SetOwner(this, m_className.c_str());
    m_thread.SetPriority(kBelowNormal);
    m_thread.Start(0, true, periodMs, periodMs);
    ReadActiveNode();
}

void TarqServiceObjectImp::ReadActiveNode() {
    UtilValues active(0, 0, kHandleNull);
    active.Assign(TarqServiceObjectManager().GetServiceObjectCommon().GetActivePropertyInstance(m_serviceName.c_str()));
    if (!active.IsValid()) {
        m_log.Fatal(kLockCode, m_className.c_str(), "GetActivePropertyInstance");
        return;
    }
    if (!active.Lock(kTreeCode)) return;
    // ReadNode runs with the tree already locked. An id of zero or below names no node to read, so
    // the ids held so far stay as they are.
    if (m_nodeId > 0) ReadNode(active);
    active.Unlock(kTreeCode);
}

// Takes no lock itself, so the caller has to hold the tree's. The unit is two levels above the
// node: for node 12 under 8 under 3, the channel id is read below 12 and the unit id below 3.
void TarqServiceObjectImp::ReadUnitAndChannel(const UtilValues& active) {
    m_channelId = active.GetLong(active.GetId(m_nodeId, "id"), nullptr);
    const int unit = active.GetParentId(active.GetParentId(m_nodeId));
    m_unitId = active.GetLong(active.GetId(unit, "id"), nullptr);
}

bool TarqServiceObjectImp::AddSession(int sessionNumber, const TarqServerSession& session, const char*) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "AddSession", sessionNumber)) return false;
    const TarqServerSession shared(session, kHandleReference);
    base_container::ScopedLock map(m_sessionMap.GetContainerMutex(), kMapCode);
    // A binding not made is never claimed: the session then answers "ERROR.START".
    if (!map.Locked()) return false;
    // The first binding of a number wins. Adding session 7 twice returns true both times but keeps
    // the first one; replacing it needs DeleteSession(7) before.
    if (!m_sessionMap.Entries().count(sessionNumber)) m_sessionMap.Add(sessionNumber, shared);
    return true;
}

bool TarqServiceObjectImp::DeleteSession(int sessionNumber) {
    std::unique_ptr<TarqServerSession> released;  // the reference goes after m_mutex
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "DeleteSession", sessionNumber)) return false;
    base_container::ScopedLock map(m_sessionMap.GetContainerMutex(), kMapCode);
    if (!map.Locked()) return false;
    auto& entries = m_sessionMap.Entries();
    const auto found = entries.find(sessionNumber);
    if (found == entries.end()) return false;
    // The map holds plain pointers, so erasing alone would leak the session. The pointer has to be
    // taken before erase makes the iterator invalid.
    released.reset(found->second);
    entries.erase(found);
    m_sessionMap.First();  // the cursor may have stood on the erased entry
    return true;
}

// Walks the map with its shared cursor, so the caller has to hold m_mutex. First already stands on
// an entry, hence the do-while; an empty map gives an empty vector.
std::vector<TarqServerSession> TarqServiceObjectImp::BoundSessions() {
    std::vector<TarqServerSession> sessions;
    if (!m_sessionMap.First()) return sessions;
    do {
        TarqServerSession session = m_sessionMap.GetSecond();
        if (!session.IsNull()) sessions.push_back(std::move(session));
    } while (m_sessionMap.Next());
    return sessions;
}

void TarqServiceObjectImp::SendTo(std::vector<TarqServerSession>& sessions, TarqMessage& message) {
    for (TarqServerSession& session : sessions) session.Send(message);
}

// Returns 0 only when the lock times out; other message types and an empty session map both give
// 1. Sessions are collected under m_mutex and sent to outside it, so a slow Send does not block
// AddSession or DeleteSession.
int TarqServiceObjectImp::Message(TarqMessage& message, int) {
    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "Message")) return 0;
        if (message.GetType() != TarqMessage::TYPE_DEVICE) return 1;
        sessions = BoundSessions();
    }
    SendTo(sessions, message);
    return 1;
}

UtilValue TarqServiceObjectImp::GetValue(const char*) {
    BaseLock lock(m_mutex);
    return UtilValue(lock.Lock(kLockCode));
}

bool TarqServiceObjectImp::ReservedServiceObjectOperation(intptr_t) {
    BaseLock lock(m_mutex);
    return lock.Lock(kLockCode);
}

// Only "serviceName" is stored. Other names, and null, change nothing yet return true; the null
// test has to come before the std::string is built.
bool TarqServiceObjectImp::SetValue(const char* name, const UtilValue& value) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kLockCode)) return false;
    if (name && std::string(name) == "serviceName") {
        m_serviceName = value.GetString().ToStdString();
    }
    return true;
}

bool TarqServiceObjectImp::SetConfig(intptr_t) {
    BaseLock lock(m_mutex);
    return lock.Lock(kLockCode);
}

void TarqServiceObjectImp::SetReply(TarqMessage& request, const UtilValues& reply, const std::string& requestCommand) {
    // The packet header's values stay: the transport answers with them.
    static const char* const kHeader[] = {"/header/vertion",      "/header/session",  "/header/udp/sequence",
                                          "/header/udp/num",      "/header/udp/div",  "/header/sequence",
                                          "/header/num",          "/header/div"};
    UtilValues values = request.GetValues();
    std::vector<std::pair<const char*, UtilValue>> kept;
    // Has to run before the tree is cleared. Absent paths are skipped so that the reply gains no
    // header nodes the request lacked.
    for (const char* path : kHeader)
        if (values.GetId(path) >= 0) kept.emplace_back(path, values.GetValue(path));
    values.DeleteNode(0);
    for (auto& [path, value] : kept) values.PutValue(path, value);
    for (int leaf = reply.GetNextLeafId(0); leaf >= 0; leaf = reply.GetNextLeafId(leaf))
        values.PutValue(reply.GetFullPathName(leaf).ToStdString().c_str(), reply.GetValue(leaf));
    // The request's own command went with the clearing, so a reply that brings none, such as an
    // empty one, is answered with the error command for requestCommand.
    if (values.GetId("/command") < 0)
        values.PutValue("/command", UtilValue(ErrorCommand(requestCommand).c_str()));
}

// Throttling is kept per name: a notice held back under one name does not delay another, but
// different words or nodes under the same name share one interval. False can mean throttled;
// otherwise the logger's result is returned.
bool TarqServiceObjectImp::Notice(int level, const std::string& name, const char* word, const std::string& nodeName) {
    if (!m_notices[name].Pass(platform::TickCount(), TarqNoticeThrottle::ErrorNotifyIntervalMs()))
        return false;
    return m_log.LogValue2(level, m_unitId, ("/string/service/com/" + name).c_str(), word, m_channelId,
                           nodeName.c_str(), kLivePoint);
}
