/*
 * Ties a session to the service object that START names by node, and forwards commands to it.
 * START goes through Bind, STOP also gives back an object that came with an id above 0, and other
 * commands go to the object held at that moment. The object, its id and its node change under the
 * lock, which is freed while START and the other forwarded commands run but kept during STOP. Exit
 * undoes the binding through Unbind.
 */
#include "framework/server/TarqServerSessionControl.h"

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/server/TarqServiceObjectManager.h"

namespace {

constexpr int kExitCode = 9;
constexpr int kMessageCode = 10;
constexpr int kSetSocketCode = 11;
constexpr int kRecvCode = 12;

}  // namespace

TarqServerSessionControl::TarqServerSessionControl(int argument) : TarqServerSession(BaseBodyTag{}) {
    init(argument);
}

TarqServerSessionControl::~TarqServerSessionControl() { end(); }

bool TarqServerSessionControl::init(int) {
    m_log.SetName("TarqServerSessionControl");
    return true;
}

bool TarqServerSessionControl::end() { return true; }

bool TarqServerSessionControl::ReInit(int argument) { return end() && init(argument); }

bool TarqServerSessionControl::ThreadCall(int) { return false; }

TarqServerSession* TarqServerSessionControl::NewInstance(int argument) {
    return new (std::nothrow) TarqServerSessionControl(argument);
}

TarqServerSession* TarqServerSessionControl::CloneInstance() {
    return new (std::nothrow) TarqServerSessionControl(0);
}

bool TarqServerSessionControl::Exit() {
    ThreadTraceScope scope(m_log, "TarqServerSessionControl::Exit()");
    BaseLock lock(m_mutex);
    if (!lock.Lock(kExitCode, m_log, "TarqServerSessionControl::Exit")) return false;
    m_transport.Release();
    Unbind();
    return true;
}

void TarqServerSessionControl::GiveBackOwnObject() {
    // An id above 0 means the object belongs to this session and must be given back. Setting -1
    // afterwards keeps a second call from releasing it twice.
    if (m_serviceObjectId <= 0) return;
    TarqServiceObjectManager().ReleaseServiceObject(m_serviceObjectId);
    m_serviceObjectId = -1;
}

void TarqServerSessionControl::Unbind() {
    if (!m_serviceObject.IsNull()) {
        // The session is taken off the object while the handle still refers to it; after Release
        // there would be nothing to call.
        m_serviceObject.DeleteSession(m_sessionNum);
        m_serviceObject.Release();
    }
    // An object that came with an id is this session's alone: it goes back as at "STOP", so a
    // peer that leaves without "STOP" leaves nothing running behind it.
    GiveBackOwnObject();
    m_node.clear();
}

bool TarqServerSessionControl::Send(TarqMessage& message) { return m_transport.Send(message); }

int TarqServerSessionControl::Message(TarqMessage&) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMessageCode, m_log, "TarqServerSessionControl::Message")) return -1;
    return TarqMessage::RET_NO_REPLY;
}

bool TarqServerSessionControl::SetSocket(int sessionNumber, const TarqTransportSocket& transport) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode, m_log, "TarqServerSessionControl::SetSocket")) return false;
    m_sessionNum = sessionNumber;
    m_transport.Set(transport);
    return true;
}

bool TarqServerSessionControl::Bind(UtilValues& values) {
    bool found = true;
    const char* node = values.GetStringPtr("/param/node", &found);
    if (!found || !node) return false;
    // A repeated START for the node already bound keeps the object and its id, with no new lookup
    // or AddSession.
    if (!m_node.empty() && m_node == node) return true;
    const char* interfaceName = values.GetStringPtr("/interface");
    int id = -1;
    TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(node, interfaceName, &id);
    // The lookup comes before Unbind, so a node that isn't found leaves the earlier binding as it
    // was.
    if (object.IsNull()) return false;
    // The object held before, and its id, go back before the new one is kept.
    Unbind();
    m_serviceObject.Assign(object);
    m_serviceObjectId = id;
    TarqServerSession self = GetHandle();
    // The request's own interface name, such as "control.camera", is tried first and the general
    // kind only when the object refuses that.
    if (!m_serviceObject.AddSession(m_sessionNum, self, interfaceName) &&
        !m_serviceObject.AddSession(m_sessionNum, self, kKind)) {
        // No DeleteSession here, since neither AddSession succeeded. m_node is still empty from
        // Unbind, so the next START looks the object up again.
        m_serviceObject.Release();
        GiveBackOwnObject();
        return false;
    }
    // Set last, so a non-empty node stands for a binding that was completed.
    m_node = node;
    return true;
}

int TarqServerSessionControl::Recv(TarqMessage& message) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kRecvCode, m_log, "TarqServerSessionControl::Recv")) return TarqMessage::RET_ERROR;
    if (message.GetType() == TarqMessage::TYPE_EVENT) {
        // A close drops only the transport; the object stays bound until Exit.
        if (message.GetCode() == TarqTransportSocket::EVENT_CLOSED) m_transport.Release();
        return TarqMessage::RET_NO_REPLY;
    }
    UtilValues values = message.GetValues();
    const std::string command = values.GetText("/command");
    ThreadTraceScope scope(m_log, "TarqServerSessionControl::Recv(%s)", command.c_str());
    if (command == "KEEP") return TarqMessage::RET_NO_REPLY;
    if (command == "STOP") {
        const int result = m_serviceObject.Recv(message, 0);
        // An owned object goes back and its node is forgotten, so the next START looks up a new
        // one. A shared object keeps its node, and a START for the same node reuses the binding.
        if (m_serviceObjectId > 0) {
            TarqServiceObjectManager().ReleaseServiceObject(m_serviceObjectId);
            m_node.clear();
            m_serviceObjectId = -1;
        }
        return result;
    }
    if (command != "START") {
        // The local handle is what gets called, because once the lock is free another thread may
        // unbind or replace m_serviceObject.
        TarqServiceObject object(m_serviceObject, kHandleReference);
        lock.Unlock();
        return object.Recv(message, 0);
    }
    if (!Bind(values)) {
        values.PutValue("/command", UtilValue("ERROR.START"));
        return TarqMessage::RET_ERROR;
    }
    TarqServiceObject object(m_serviceObject, kHandleReference);
    // Copied under the lock, to tell later whether the same object is still the one bound.
    const int objectId = m_serviceObjectId;
    lock.Unlock();
    const int result = object.Recv(message, 0);
    // An object made for this session that refuses the START is given back at once; a shared
    // object stays bound.
    const char* reply = values.GetStringPtr("/command");
    // Ends here for a shared object or a reply other than "ERROR.START". A missing reply counts as
    // a refusal, as "ERROR.START" does.
    if (objectId <= 0 || (reply && std::string(reply) != "ERROR.START")) return result;
    if (!lock.Lock(kRecvCode, m_log, "TarqServerSessionControl::Recv")) return result;
    // While the lock was free, another call may have given this object back or bound a new one.
    // With a different id there is nothing of this START left to undo.
    if (m_serviceObjectId == objectId) Unbind();
    return result;
}
