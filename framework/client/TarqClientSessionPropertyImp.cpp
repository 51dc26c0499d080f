/*
 * Keeps the state of a property session and turns each tree operation into a call on the local
 * tree or a command to the peer. Such an operation takes the connection's mutex, checks the local
 * mode, and otherwise hands a request to Remote, which places it in m_pending and waits by ticket.
 * SendPending moves it to m_inFlight and sends it; OnReceive pairs the answer with the oldest
 * entry there and ends the wait. Local mode needs SetTargetNode and then StartProperty, which
 * loads m_tree; reads and edits then work on that tree until SaveProperty writes it out.
 */
#include "framework/client/TarqClientSessionPropertyImp.h"

#include <cstdlib>
#include <new>
#include <string>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/client/TarqServiceRestart.h"
#include "framework/values/UtilValuesIO.h"

namespace {

// StartProperty puts this text into the START command, and OnReceive expects it in the /interface
// of a request's reply. A reply that names another interface is not matched to a request and goes
// to the owner.
constexpr const char* kInterface = "property";
// These numbers label an operation for TakeLock, WaitReply and the log. Request::code is a
// separate numbering, read by CommandWord, RequestMessage and ReplyValue, and the two overlap: 12
// is kRecvCode here but a SET by id there, and 20 is kStartCode here but the lastTime query there.
constexpr int kReservedCode = 0;
constexpr int kRecvCode = 12;
constexpr int kSetTargetCode = 14;
constexpr int kStartCode = 20;
constexpr int kStopCode = 21;
constexpr int kSaveCode = 59;
constexpr int kAllCode = 60;
constexpr int kLastTimeCode = 61;
// Wake kinds: a start or request asked, a stop asked.
constexpr int kWakeRequest = 2;
// These kinds share one numbering with the wake values in kTraits, because both are passed to
// Wake, so a new kind needs a number that neither place uses.
constexpr int kWakeStop = 3;

// The values reach their fields by position, so a field added or moved in the struct needs the
// same change here. OnReceive reads wakeStarted and wakeStopped back from this table.
const TarqClientConnectionTraits kTraits{
    TarqClientSessionKind::kProperty,
    "TarqClientSessionProperty",
    "TarqClientSessionProperty.m_thread",
    43,  // states 0 to 6: 43 to 49
    13,  // SetClient
    14,  // SetTargetNode; SetTargetAddress 15 ... Exit 19
    7,   // connection open
    8,   // connection closed
    9,   // "OK.START"
    10,  // "OK.STOP"
    4000,
    6,
    "logout command Send Error",
    true,
    true,
    true,
};

// The common failure exit of TypedGet. The flag is optional, so a null pointer is skipped, and the
// fallback passes through unchanged.
template <class R>
R Failed(bool* ok, R result) {
    if (ok) *ok = false;
    return result;
}

// The number at the path as a long value; -1 when it is missing or not a number.
UtilValue LongAt(const UtilValues& values, const char* path) {
    // The flag only separates a number from a failed read inside this function. Afterwards a
    // missing number and a transmitted -1 look alike, and both equal the -1 that TypedGet answers
    // for a failed id query.
    bool ok = true;
    const int number = values.GetLong(path, &ok);
    return UtilValue(static_cast<long>(ok ? number : -1));
}

UtilValue TextAt(const UtilValues& values, const char* path) { return UtilValue(values.GetText(path)); }

}  // namespace

TarqClientSessionPropertyImp::TarqClientSessionPropertyImp(int argument)
    : TarqClientSessionProperty(BaseBodyTag{}), m_argument(argument), m_connection(kTraits, *this) {}

// Ending the connection in the destructor's body means that m_pending, m_inFlight and the other
// members used by its callbacks still exist while it ends.
TarqClientSessionPropertyImp::~TarqClientSessionPropertyImp() { end(); }

TarqClientSessionProperty* TarqClientSessionPropertyImp::NewInstance(int argument) {
    // Failure has two forms with one answer: the nothrow new gives null when memory runs out, and
    // a body whose init fails is deleted again. A caller therefore gets a body whose init
    // succeeded, or null.
    auto* body = new (std::nothrow) TarqClientSessionPropertyImp(argument);
    if (body && !body->init(argument)) {
        delete body;
        return nullptr;
    }
    return body;
}

// Builds a second body with its own connection from the same argument, then copies the local mode,
// the requested service name and node, and the tree. The start request, the queued request, the
// unanswered requests and the armed ticket are not carried over.
TarqClientSessionProperty* TarqClientSessionPropertyImp::CloneInstance() {
    auto* copy = static_cast<TarqClientSessionPropertyImp*>(NewInstance(m_argument));
    if (!copy) return nullptr;
    // Taken only after the copy exists, so the copy's init, with its folder reading, does not run
    // under this session's mutex. The lock keeps the flags, names and tree consistent with each
    // other while they are read.
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kReservedCode)) {
        delete copy;
        return nullptr;
    }
    copy->m_localSetting = m_localSetting;
    copy->m_localDirect = m_localDirect;
    copy->m_connection.m_reqServiceName = m_connection.m_reqServiceName;
    copy->m_connection.m_reqNode = m_connection.m_reqNode;
    copy->m_tree = m_tree;
    return copy;
}

bool TarqClientSessionPropertyImp::init(int argument) {
    m_argument = argument;
    const bool made = m_connection.Init(argument);
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::init(%d)", argument);
    m_local.ReadFolders();
    return made;
}

void TarqClientSessionPropertyImp::end() { m_connection.End(); }

// Restarts the connection with a new argument. The local flags, the tree and the queued request
// are not reset here, so a session in local mode is still in local mode afterwards.
bool TarqClientSessionPropertyImp::ReInit(int argument) {
    end();
    return init(argument);
}

// Reads the two flags without locking, so the callers in this class hold the mutex while they ask.
// SetTargetNode sets at most one flag, and the order of the tests matters only if both were set.
TarqClientSessionPropertyLocal::Mode TarqClientSessionPropertyImp::LocalMode() const {
    if (m_localSetting) return TarqClientSessionPropertyLocal::Mode::kSetting;
    if (m_localDirect) return TarqClientSessionPropertyLocal::Mode::kDirect;
    return TarqClientSessionPropertyLocal::Mode::kNone;
}

// ---- the connection ----

bool TarqClientSessionPropertyImp::ThreadCall(int kind) { return m_connection.ThreadCall(kind); }
bool TarqClientSessionPropertyImp::Exit() { return m_connection.Exit(); }
int TarqClientSessionPropertyImp::Message(TarqMessage& message, int argument) {
    return m_connection.Message(message, argument);
}
int TarqClientSessionPropertyImp::Recv(TarqMessage& message, int argument) { return m_connection.Recv(message, argument); }
bool TarqClientSessionPropertyImp::Send(TarqMessage&) { return false; }
bool TarqClientSessionPropertyImp::SetClient(BaseObject* owner, int value) { return m_connection.SetClient(owner, value); }
bool TarqClientSessionPropertyImp::SetClient(const TarqServiceObject& owner, int value) {
    return m_connection.SetClient(owner, value);
}

bool TarqClientSessionPropertyImp::SetTargetNode(const char* target, const char* text1, const char* text2, int timeout,
                                                 int sessionNumber) {
    // Takes the single text apart. For "svc[2]/localDirect", "[" is at 3 and "]" at 5, so the name
    // is "svc" and the group 2; the text after the first "/" is "localDirect", which becomes the
    // node. For "svc[2]/a/b" the rest is no local word, so the node passed on is the whole text
    // "svc[2]/a/b".
    const std::string text = TextOrEmpty(target);
    const size_t open = text.find('[');
    const std::string name = text.substr(0, open);
    // The group stays 0 when there is no "[". With "[" but no "]", the text up to the end goes to
    // atoi, which stops at the first character that is no digit, so "svc[2/a" still gives 2;
    // brackets without a number give 0.
    int group = 0;
    if (open != std::string::npos) {
        const size_t close = text.find(']', open + 1);
        group = std::atoi(text.substr(open + 1, close == std::string::npos ? close : close - open - 1).c_str());
    }
    const size_t slash = text.find('/');
    const std::string rest = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    const std::string node = rest == "localSetting" || rest == "localDirect" ? rest : text;
    return SetTargetNode(name.c_str(), group, node.c_str(), text1, text2, timeout, sessionNumber);
}

bool TarqClientSessionPropertyImp::SetTargetNode(const char* serviceName, int group, const char* node,
                                                 const char* text1, const char* text2, int timeout,
                                                 int sessionNumber) {
    // Decides between local mode and a peer. The two local words must match the whole node text
    // exactly; a null node counts as empty and therefore as a peer's node.
    const std::string nodeText = TextOrEmpty(node);
    const bool local = nodeText == "localSetting" || nodeText == "localDirect";
    {
        // Covers only the inner block, so that the connection's own SetTargetNode at the end is
        // called without the mutex held.
        BaseLock lock(m_connection.GetMutex());
        if (!m_connection.TakeLock(lock, kSetTargetCode)) return false;
        // Both flags are assigned on each call, so choosing a peer also leaves an earlier local
        // mode, and changing from one local mode to the other clears the first.
        m_localSetting = nodeText == "localSetting";
        m_localDirect = nodeText == "localDirect";
        if (local) {
            // Local mode keeps just the service name, which StartProperty and SaveProperty use
            // later; the group, the texts, the timeout and the session number play no part. No
            // file is read here: m_tree keeps its earlier content until StartProperty loads it.
            m_connection.m_reqServiceName = BaseString(TextOrEmpty(serviceName));
            m_connection.m_reqNode = BaseString(nodeText);
            // A peer used before is no longer wanted; the machine stops and closes it.
            m_connection.m_targetSet = false;
            return true;
        }
    }
    return m_connection.SetTargetNode(serviceName, group, node, text1, text2, timeout, sessionNumber);
}

bool TarqClientSessionPropertyImp::SetTargetAddress(const char* address, int port, const char* node,
                                                    const char* text1, const char* text2, int timeout,
                                                    int sessionNumber) {
    {
        // An address always means a peer, so both local flags are cleared, even if the node text
        // is one of the local words. The block releases the mutex before the connection's own
        // SetTargetAddress is called.
        BaseLock lock(m_connection.GetMutex());
        if (!m_connection.TakeLock(lock, kSetTargetCode + 1)) return false;
        m_localSetting = m_localDirect = false;
    }
    return m_connection.SetTargetAddress(address, port, node, text1, text2, timeout, sessionNumber);
}

int TarqClientSessionPropertyImp::GetSessionNum() { return m_connection.GetSessionNum(); }
bool TarqClientSessionPropertyImp::SetTimeout(int ms) { return m_connection.SetTimeout(ms); }
bool TarqClientSessionPropertyImp::ExitTarget(int timeoutMs) { return m_connection.ExitTarget(timeoutMs); }

bool TarqClientSessionPropertyImp::ReservedPropertyOperation1(int, int, int, int) {
    // Passes through the session's lock and answers false in any case, which is why the result of
    // TakeLock is not looked at. The other two reserved operations come here too.
    BaseLock lock(m_connection.GetMutex());
    m_connection.TakeLock(lock, kReservedCode);
    return false;
}

bool TarqClientSessionPropertyImp::ReservedPropertyOperation2(int, int, int) {
    return ReservedPropertyOperation1(0, 0, 0, 0);
}

bool TarqClientSessionPropertyImp::ReservedPropertyOperation3(int, int, int) {
    return ReservedPropertyOperation1(0, 0, 0, 0);
}

bool TarqClientSessionPropertyImp::RebootService(const char* serviceName, bool flag, int waitMs) {
    // Depends neither on the target nor on a started session: it passes the configuration path of
    // m_local and the service name given by the caller. The mutex is not taken here, so the wait
    // of up to waitMs does not hold up the session's other operations.
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::RebootService(%s,%d,%d)",
                           TextOrEmpty(serviceName), flag, waitMs);
    return TarqServiceRestart::Run(m_local.GetConfPath(), serviceName, flag, waitMs, m_connection.GetLog());
}

// ---- start and stop ----

bool TarqClientSessionPropertyImp::StartProperty(bool active, bool readOnly, int timeoutMs) {
    // In local mode this loads the service's files into m_tree and answers at once, without using
    // active, readOnly or the timeout. For a peer it records what is wanted, wakes the connection,
    // and may wait for the reply to START.
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::StartProperty(%d,%d,%d)", active, readOnly,
                           timeoutMs);
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kStartCode)) return false;
    if (LocalMode() != TarqClientSessionPropertyLocal::Mode::kNone)
        return m_local.Load(LocalMode(), m_connection.m_reqServiceName, m_tree, m_connection.GetLog());
    // The wish is stored before the state is tested, and StartCommand reads the m_req values when
    // it builds the command. If the session is already started, the answer is true and no new
    // START is asked for here, so changed active or readOnly values take effect with the next
    // StartCommand.
    m_connection.m_startRequested = true;
    m_reqInterface = BaseString(kInterface);
    m_reqActive = active;
    m_reqReadOnly = readOnly;
    // A negative timeout means the session's commandTimeout, and 0 means no wait. With a
    // commandTimeout of 3000, an argument of -1 waits up to 3000 ms, 500 waits up to 500 ms, and 0
    // returns true at once, which then says only that the start was asked for.
    const int wait = timeoutMs < 0 ? m_connection.commandTimeout : timeoutMs;
    if (m_connection.m_state == TarqClientConnectionMachine::kStarted) return true;
    if (wait == 0) {
        m_connection.Wake(kWakeRequest);
        return true;
    }
    return WaitCommand(lock, "START", kWakeRequest, wait, kStartCode, true);
}

bool TarqClientSessionPropertyImp::StopProperty(int timeoutMs) {
    // The counterpart of StartProperty, with the same meaning of the timeout. Local mode has no
    // peer to stop, so it answers true and leaves m_tree loaded and unsaved edits in place.
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::StopProperty(%d)", timeoutMs);
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kStopCode)) return false;
    if (LocalMode() != TarqClientSessionPropertyLocal::Mode::kNone) return true;
    // Stopping twice, or without a start, counts as success. Both flags are needed:
    // m_startRequested is the caller's wish, m_started is what the peer last confirmed, and either
    // alone may be set while a start or stop is under way.
    if (!m_connection.m_startRequested && !m_connection.m_started) return true;
    // The wish is withdrawn before the wake and before any early return, so it stays withdrawn
    // even if the wait for the STOP reply times out.
    m_connection.m_startRequested = false;
    const int wait = timeoutMs < 0 ? m_connection.commandTimeout : timeoutMs;
    if (m_connection.m_state == TarqClientConnectionMachine::kConnected) return true;
    if (wait == 0) {
        m_connection.Wake(kWakeStop);
        return true;
    }
    return WaitCommand(lock, "STOP", kWakeStop, wait, kStopCode, false);
}

bool TarqClientSessionPropertyImp::WaitCommand(BaseLock& lock, const char* word, int wake, int timeoutMs, int code,
                                               bool start) {
    // The order matters here. The reply is armed before the wake, so it cannot arrive while nobody
    // expects it, and the mutex is released before the wait, because OnReceive must take that
    // mutex to complete the reply. The lock comes in held and goes back released.
    const uint64_t ticket = m_connection.ArmReply(BaseString(word), BaseString(kInterface));
    // One ticket is remembered at a time. Arming START or STOP therefore replaces the ticket of an
    // earlier request, and a late reply to that request is passed to the owner instead of ending a
    // wait.
    m_armedTicket = ticket;
    m_connection.Wake(wake);
    lock.Unlock();
    // Outcomes other than kOk and kTimeout, an error reply among them, give false without a log
    // entry here; only the timeout is logged, with a different text for start and stop.
    switch (m_connection.WaitReply(ticket, timeoutMs, code, nullptr)) {
        case TarqClientConnectionMachine::ReplyOutcome::kOk:
            return true;
        case TarqClientConnectionMachine::ReplyOutcome::kTimeout:
            if (start)
                m_connection.GetLog().Log(kLogError, code, "StartProperty", "timeout Error");
            else
                m_connection.GetLog().Log(kLogError, code, "", "wait timeout Error");
            return false;
        default:
            return false;
    }
}

// ---- requests ----

const char* TarqClientSessionPropertyImp::CommandWord(int code) {
    // Maps a Request::code to the word on the wire. OnReceive uses the same table backwards, to
    // test whether a reply fits the oldest request, so sending and matching stay in step. Many
    // codes share "GET" (1 to 6, 8 to 11 and 20); the word alone cannot tell them apart, only
    // their order can.
    switch (code) {
        case 7:
            return "FIND";
        case 12:
        case 13:
            return "SET";
        case 14:
            return "ADD";
        case 15:
            return "DELETE";
        case 16:
            return "CHANGE";
        case 17:
            return "SAVE";
        case 18:
            return "GETALL";
        case 19:
            return "GETTREE";
        default:
            return "GET";
    }
}

BaseString TarqClientSessionPropertyImp::TypeWord(const UtilValue& value) {
    // A SET carries this word beside the value, and ReplyValue decodes a read by the same four
    // words. Types other than long, bool and float go out as "string", so a new type needs an
    // entry in both functions.
    switch (value.GetType()) {
        case UtilValue::kTypeLong:
            return BaseString("long");
        case UtilValue::kTypeBool:
            return BaseString("bool");
        case UtilValue::kTypeFloat:
            return BaseString("float");
        default:
            return BaseString("string");
    }
}

TarqMessage TarqClientSessionPropertyImp::RequestMessage(const Request& request) const {
    // Uses m_interface, the one StartCommand fixed for the running session, not the requested one.
    // SendPending calls this while it holds the mutex.
    TarqMessage message = TarqClientConnectionMachine::NewCommand(CommandWord(request.code), m_interface);
    // The parameters are put in through this handle and only the message is returned, so the code
    // relies on GetValues giving access to the message's own values and not to a copy.
    UtilValues values = message.GetValues();
    auto name = [&](const char* text) { values.PutValue("/param/name", UtilValue(text)); };
    // The path is an argument because the same request.id travels under different names: pid, cid,
    // bid, sid or id, depending on the command. GetChildId(12, 0), for example, becomes a GET with
    // name "childId", /param/pid 12 and /param/index 0.
    auto id = [&](const char* path) { values.PutValue(path, UtilValue(static_cast<long>(request.id))); };
    auto index = [&](const char* path, int number) { values.PutValue(path, UtilValue(static_cast<long>(number))); };
    auto path = [&](const char* at) { values.PutValue(at, UtilValue(request.path)); };
    switch (request.code) {
        case 1:
            name("id");
            path("/param/path");
            break;
        case 2:
            name("id");
            id("/param/pid");
            path("/param/rpath");
            break;
        case 3:
            name("parentId");
            id("/param/cid");
            break;
        case 4:
            name("childId");
            id("/param/pid");
            index("/param/index", request.index1);
            break;
        case 5:
            name("nextChildId");
            id("/param/bid");
            break;
        case 6:
            name("sizeOfChildlen");
            id("/param/id");
            break;
        case 7:
            id("/param/sid");
            path("/param/rpath");
            values.PutValue("/param/value", request.value);
            break;
        case 8:
            name("nodeName");
            id("/param/id");
            break;
        case 9:
            name("fullPathName");
            id("/param/id");
            break;
        case 10:
            name("value");
            id("/param/id");
            break;
        case 11:
            name("value");
            path("/param/path");
            break;
        case 12:
        case 13:
            name("value");
            if (request.code == 12)
                id("/param/id");
            else
                path("/param/path");
            values.PutValue("/param/value", request.value);
            values.PutValue("/param/type", UtilValue(request.type));
            break;
        case 14:
            name("list");
            id("/param/id");
            index("/param/index", request.index1);
            break;
        case 15:
            name("node");
            id("/param/id");
            break;
        case 16:
            name("child");
            id("/param/id");
            index("/param/index1", request.index1);
            index("/param/index2", request.index2);
            break;
        case 19:
            id("/param/id");
            break;
        case 20:
            name("lastTime");
            break;
        default:  // 17 SAVE, 18 GETALL: no parameters
            break;
    }
    return message;
}

UtilValue TarqClientSessionPropertyImp::ReplyValue(int code, const UtilValues& reply) {
    // Reads the result from the place that belongs to the request's code, since the reply itself
    // is only an "OK." with the command word. Codes 12 to 17 carry no result, and the trees of 18
    // and 19 travel in the message's data, which OnReceive stores separately; all of these give a
    // value without body.
    switch (code) {
        case 1:
        case 2:
        case 7:
            return LongAt(reply, "/param/id");
        case 3:
            return LongAt(reply, "/param/parentId");
        case 4:
            return LongAt(reply, "/param/childId");
        case 5:
            return LongAt(reply, "/param/nextChildId");
        case 6:
            return LongAt(reply, "/param/size");
        case 8:
            return TextAt(reply, "/param/nodeName");
        case 9:
            return TextAt(reply, "/param/fullPathName");
        case 20:
            return TextAt(reply, "/param/lastTime");
        case 10:
        case 11: {
            // The peer's type word decides how the value is read. An unknown or missing word gives
            // a value without body, although the reply itself still counts as successful.
            const std::string type = reply.GetText("/param/type");
            if (type == "long") return UtilValue(static_cast<long>(reply.GetLong("/param/value")));
            if (type == "string") return UtilValue(reply.GetValue("/param/value"), kHandleClone);
            if (type == "bool") return UtilValue(reply.GetBool("/param/value"));
            if (type == "float") return UtilValue(reply.GetFloat("/param/value", nullptr));
            return UtilValue(0, 0, kHandleNull);
        }
        default:
            return UtilValue(0, 0, kHandleNull);
    }
}

TarqClientSessionPropertyImp::Reply TarqClientSessionPropertyImp::Remote(BaseLock& lock, Request request, int code,
                                                                         const char* name, bool wantData) {
    // Queues one request and, if the session has a command timeout, waits for its reply. The lock
    // comes in held and is released before the wait; it is taken again only when the reply
    // succeeded and the caller wants its data.
    Reply reply;
    // With a commandTimeout of 0 or less the request is still queued, but nobody waits: the
    // returned Reply has neither waited nor ok set. Getters then answer their failure value and
    // edits answer false, although the command may go out, and its reply goes to the owner.
    const int timeout = m_connection.commandTimeout;
    if (timeout > 0) {
        // Armed before the request can leave: no signal of an earlier request can end it.
        request.ticket = m_connection.ArmReply(BaseString(CommandWord(request.code)), BaseString(kInterface));
        m_armedTicket = request.ticket;
    }
    // m_pending has room for one request, so a newer one replaces a request that SendPending has
    // not yet taken. It is filled before the wake, so the woken side finds it.
    m_pending = request;
    m_connection.Wake(kWakeRequest);
    lock.Unlock();
    if (timeout <= 0) return reply;
    reply.waited = true;
    UtilValue value(0, 0, kHandleNull);
    // The value arrives through this local variable, not through a member, so it belongs to this
    // ticket alone. Tree data is too large a matter for that path and is collected below from
    // m_replyData.
    switch (m_connection.WaitReply(request.ticket, timeout, code, &value)) {
        case TarqClientConnectionMachine::ReplyOutcome::kOk:
            reply.ok = true;
            reply.value = value;
            break;
        case TarqClientConnectionMachine::ReplyOutcome::kTimeout:
            m_connection.GetLog().Log(kLogError, code, name, "timeout Error");
            break;
        default:
            break;
    }
    if (reply.ok && wantData) {
        // The mutex was free during the wait, so a newer tree reply may have replaced m_replyData.
        // The ticket shows whose data it is; if it differs, reply.data stays unset and TreeOf
        // answers a tree without body.
        if (!m_connection.TakeLock(lock, code)) {
            reply.ok = false;
        } else if (m_replyDataTicket == request.ticket) {
            reply.data = m_replyData;
        }
    }
    return reply;
}

void TarqClientSessionPropertyImp::OnConnect() {
    // Replies of an earlier connection never come.
    m_inFlight.clear();
}

bool TarqClientSessionPropertyImp::StartCommand() {
    // Fixes the requested settings as those of the session now being started. StartProperty may
    // change the m_req values later, while RequestMessage and StopCommand keep using the interface
    // that this START named.
    m_interface = m_reqInterface;
    m_active = m_reqActive;
    m_readOnly = m_reqReadOnly;
    TarqMessage message = TarqClientConnectionMachine::NewCommand("START", m_interface);
    UtilValues values = message.GetValues();
    values.PutValue("/param/node", UtilValue(m_connection.m_node));
    // The two options are sent only when true; a missing entry stands for false.
    if (m_active) values.PutValue("/param/active", UtilValue(true));
    if (m_readOnly) values.PutValue("/param/readOnly", UtilValue(true));
    // True means only that START has left. The session counts as started when OnReceive sees
    // "OK.START" and sets m_started.
    if (m_connection.Transport().Send(message)) return true;
    m_connection.GetLog().Log(kLogError, 54, "", "startCommand Send Error");
    return false;
}

bool TarqClientSessionPropertyImp::StopCommand() {
    // Names the interface of the running session, as StartCommand left it, so the STOP refers to
    // the same one as its START.
    TarqMessage message = TarqClientConnectionMachine::NewCommand("STOP", m_interface);
    if (m_connection.Transport().Send(message)) return true;
    m_connection.GetLog().Log(kLogWarn, 55, "", "stopCommand Send Error");
    return false;
}

int TarqClientSessionPropertyImp::SendPending(BaseLock& lock, int code) {
    // Code 0 marks an empty slot. The answer is 0 when nothing was queued, 1 when a request was
    // taken, even if sending it failed, and -1 when the lock could not be taken again after
    // sending.
    if (m_pending.code == 0) return 0;
    const Request request = m_pending;
    // Emptied before the mutex is released, so a request queued during the sending is kept for the
    // next call and this one is not sent twice.
    m_pending = Request{};
    // The serial identifies this entry after the unlocked send. The ticket would not do, because
    // requests nobody waits for can share ticket 0.
    const uint64_t serial = m_nextSerial++;
    // Recorded before it leaves, so that its reply always finds it.
    m_inFlight.push_back({request.code, request.ticket, serial});
    // Built while the mutex is still held, because it reads m_interface; only the sending itself
    // runs without the lock, so a slow transport does not block the other operations.
    TarqMessage message = RequestMessage(request);
    lock.Unlock();
    const bool sent = m_connection.Transport().Send(message);
    if (!sent) m_connection.GetLog().Log(kLogError, 56, "", "getCommand Send Error");
    if (!m_connection.TakeLock(lock, code)) return -1;
    // A request that never left gets no answer, and its entry would shift the pairing of replies
    // that follow. With serials 7 and 8 in the list and 8 failed, only 8 is removed and 7 keeps
    // its turn. The search is needed because the list may have changed during the send.
    if (!sent) {
        for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it) {
            if (it->serial == serial) {
                m_inFlight.erase(it);
                break;
            }
        }
    }
    return 1;
}

int TarqClientSessionPropertyImp::OnReceive(TarqMessage& message, int) {
    // Sorts a reply into one of three ways: it ends the wait for START or STOP, it ends the wait
    // for the oldest request, or it goes to the owner. The mutex guards the flags, m_inFlight and
    // the stored reply against the calling threads.
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kRecvCode)) return 0;
    UtilValues values = message.GetValues();
    const std::string command = values.GetText("/command");
    bool ok = false;
    std::string word;
    // Splits the command into outcome and word: "OK.GET" gives ok and "GET", "ERROR.SET" gives not
    // ok and "SET". A command with neither prefix is no reply and is dropped without reaching the
    // owner.
    if (command.rfind("OK.", 0) == 0) {
        ok = true;
        word = command.substr(3);
    } else if (command.rfind("ERROR.", 0) == 0) {
        word = command.substr(6);
    } else {
        return TarqMessage::RET_NO_REPLY;
    }

    if (word == "START" || word == "STOP") {
        // Only a success changes m_started; after "ERROR.STOP" the session still counts as
        // started. The state is updated and the connection woken whether or not a caller is
        // waiting, so a start without wait takes effect too.
        if (ok) {
            m_connection.m_started = word == "START";
            m_connection.Wake(word == "START" ? kTraits.wakeStarted : kTraits.wakeStopped);
        }
        // A START or STOP reply that matches no armed wait, as after StartProperty with timeout 0,
        // falls through to the owner.
        if (m_connection.MatchesReply(message)) {
            m_connection.CompleteReply(ok, UtilValue(0, 0, kHandleNull));
            return TarqMessage::RET_NO_REPLY;
        }
    } else if (!m_inFlight.empty() && word == CommandWord(m_inFlight.front().code) &&
               std::string(values.GetText("/interface")) == kInterface) {
        // The peer answers in order: this is the reply of the oldest request unanswered.
        const InFlight answered = m_inFlight.front();
        // Removed even if nobody waits any more, so the next reply meets the next request. Take a
        // GET with ticket 5 followed by a SET with ticket 6, which is now armed: "OK.GET" removes
        // the first entry and goes to the owner, as 5 is not 6; "OK.SET" then meets ticket 6 and
        // can end its wait.
        m_inFlight.pop_front();
        if (answered.ticket != 0 && answered.ticket == m_armedTicket && m_connection.MatchesReply(message)) {
            UtilValue value = ok ? ReplyValue(answered.code, values) : UtilValue(0, 0, kHandleNull);
            if (ok && (answered.code == 10 || answered.code == 11))
                m_replyValue = UtilValue(value, kHandleClone);
            if (ok && (answered.code == 18 || answered.code == 19)) {
                // The value and the data are stored before CompleteReply, since the waiting caller
                // may run as soon as the wait ends and then reads them. The ticket is stored with
                // the data so that Remote can tell whether they belong to its own request.
                m_replyData = message.GetData();
                m_replyDataTicket = answered.ticket;
            }
            m_connection.CompleteReply(ok, value);
            return TarqMessage::RET_NO_REPLY;
        }
    }
    // Nobody waits for this reply: it goes to the owner.
    if (ok) lock.Unlock();
    m_connection.DeliverToOwner(message);
    return TarqMessage::RET_NO_REPLY;
}

// ---- the tree operations ----

template <class R, class Read, class Convert>
R TarqClientSessionPropertyImp::TypedGet(int code, const char* name, Request request, bool* ok, R failure, Read local,
                                         Convert convert) {
    // The common path of the reading operations: local runs on m_tree or m_local under the mutex,
    // and convert turns the peer's value into the result after a successful reply. On the remote
    // path *ok is only ever cleared, never set to true, so a caller sets it to true beforehand, as
    // CheckPassword does. In local mode the flag is left to the local call.
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, code)) return Failed(ok, failure);
    if (LocalMode() != TarqClientSessionPropertyLocal::Mode::kNone) return local();
    const Reply reply = Remote(lock, request, code, name, false);
    if (!reply.ok) return Failed(ok, failure);
    return convert(reply.value);
}

// The common path of the editing operations. True from a peer means that an "OK." reply came
// within the command timeout; false after a timeout does not prove that the peer made no change.
// In local mode the edit is made in m_tree only, and the files change with SaveProperty.
template <class Local>
bool TarqClientSessionPropertyImp::Change(int code, const char* name, Request request, Local local) {
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, code)) return false;
    if (LocalMode() != TarqClientSessionPropertyLocal::Mode::kNone) return local();
    return Remote(lock, request, code, name, false).ok;
}

namespace {

int AsLong(const UtilValue& value) { return value.GetLong(); }
// Copies the text into a string of its own, so the result does not depend on the reply value,
// which ends with the call.
BaseString AsText(const UtilValue& value) { return BaseString(value.GetText()); }

}  // namespace

int TarqClientSessionPropertyImp::GetId(int parentId, const char* relativePath) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetId(%d,%s)", parentId,
                           TextOrEmpty(relativePath));
    // Pattern of the operations below: the request holds what a peer needs, the lambda does the
    // same on the local tree, and the shared helper chooses one. A null path is sent to the peer
    // as an empty text, while the local tree receives the pointer as it came. Both forms of GetId
    // use operation code 22 but different request codes, 2 with a parent and 1 without.
    Request request;
    request.code = 2;
    request.id = parentId;
    request.path = BaseString(TextOrEmpty(relativePath));
    return TypedGet(22, "GetId", request, nullptr, -1, [&] { return m_tree.GetId(parentId, relativePath); }, AsLong);
}

int TarqClientSessionPropertyImp::GetId(const char* path) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetId(%s)", TextOrEmpty(path));
    Request request;
    request.code = 1;
    request.path = BaseString(TextOrEmpty(path));
    return TypedGet(22, "GetId", request, nullptr, -1, [&] { return m_tree.GetId(path); }, AsLong);
}

int TarqClientSessionPropertyImp::GetId(const BaseString& path) { return GetId(path.GetStringPtr()); }

int TarqClientSessionPropertyImp::GetParentId(int id) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetParentId(%d)", id);
    Request request;
    request.code = 3;
    request.id = id;
    return TypedGet(23, "GetParentId", request, nullptr, -1, [&] { return m_tree.GetParentId(id); }, AsLong);
}

int TarqClientSessionPropertyImp::GetChildId(int id, int index) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetChildId(%d,%d)", id, index);
    Request request;
    request.code = 4;
    request.id = id;
    request.index1 = index;
    return TypedGet(24, "GetChildId", request, nullptr, -1, [&] { return m_tree.GetChildId(id, index); }, AsLong);
}

int TarqClientSessionPropertyImp::GetNextChildId(int id) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetNextChildId(%d)", id);
    Request request;
    // Here the id is that of a child, sent as /param/bid, and the peer answers with
    // /param/nextChildId. A loop over children ends at -1 only if failures may end it as well,
    // since a timeout also gives -1.
    request.code = 5;
    request.id = id;
    return TypedGet(25, "GetNextChildId", request, nullptr, -1, [&] { return m_tree.GetNextChildId(id); }, AsLong);
}

int TarqClientSessionPropertyImp::GetSizeOfChildlen(int id) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetSizeOfChildlen(%d)", id);
    Request request;
    request.code = 6;
    request.id = id;
    return TypedGet(26, "GetSizeOfChildlen", request, nullptr, -1, [&] { return m_tree.GetSizeOfChildlen(id); },
                    AsLong);
}

int TarqClientSessionPropertyImp::Find(int startId, const char* relativePath, const UtilValue& value) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::Find(%d,%s)", startId,
                           TextOrEmpty(relativePath));
    Request request;
    request.code = 7;
    request.id = startId;
    request.path = BaseString(TextOrEmpty(relativePath));
    // Cloned because the request can outlive this call: without a timeout, or after one, it may
    // still sit in m_pending when the caller's value is gone.
    request.value = UtilValue(value, kHandleClone);
    return TypedGet(27, "Find", request, nullptr, -1, [&] { return m_tree.Find(startId, relativePath, value); },
                    AsLong);
}

BaseString TarqClientSessionPropertyImp::GetNodeName(int id) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetNodeName(%d)", id);
    Request request;
    request.code = 8;
    request.id = id;
    // An empty text stands for failure, so the answer alone does not separate a failed request
    // from a node whose name is empty.
    return TypedGet(28, "GetNodeName", request, nullptr, BaseString(""), [&] { return m_tree.GetNodeName(id); },
                    AsText);
}

BaseString TarqClientSessionPropertyImp::GetFullPathName(int id) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetFullPathName(%d)", id);
    Request request;
    request.code = 9;
    request.id = id;
    return TypedGet(29, "GetFullPathName", request, nullptr, BaseString(""),
                    [&] { return m_tree.GetFullPathName(id); }, AsText);
}

namespace {

// Gives the caller a clone of its own, as the reply value ends with TypedGet.
UtilValue AsValue(const UtilValue& value) { return UtilValue(value, kHandleClone); }

}  // namespace

UtilValue TarqClientSessionPropertyImp::GetValue(const char* path) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetValue(%s)",
                           TextOrEmpty(path));
    Request request;
    request.code = 11;
    request.path = BaseString(TextOrEmpty(path));
    return TypedGet(
        30, "GetValue", request, nullptr, UtilValue(0, 0, kHandleNull), [&] { return m_tree.GetValue(path); },
        AsValue);
}

UtilValue TarqClientSessionPropertyImp::GetValue(int id) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetValue(%d)", id);
    Request request;
    request.code = 10;
    request.id = id;
    return TypedGet(
        30, "GetValue", request, nullptr, UtilValue(0, 0, kHandleNull), [&] { return m_tree.GetValue(id); },
        AsValue);
}

namespace {

// A request for the value by id (code 10) or by path (code 11).
template <class Request>
Request ValueRequest(int id, const char* path) {
    Request request;
    // A null path selects the query by id. The path forms of the getters therefore pass
    // TextOrEmpty(path): a null from their caller becomes an empty path with code 11, and not a
    // query for the id -1.
    request.code = path ? 11 : 10;
    request.id = id;
    request.path = BaseString(TextOrEmpty(path));
    return request;
}

}  // namespace

int TarqClientSessionPropertyImp::GetLong(int id, bool* ok) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetLong(%d)", id);
    // The typed getters send the same "value" query as GetValue and convert on this side, so they
    // differ on the wire in nothing but the id or path. Each successful one also replaces
    // m_replyValue.
    return TypedGet(31, "GetLong", ValueRequest<Request>(id, nullptr), ok, -1, [&] { return m_tree.GetLong(id, ok); },
                    AsLong);
}

int TarqClientSessionPropertyImp::GetLong(const char* path, bool* ok) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetLong(%s)",
                           TextOrEmpty(path));
    return TypedGet(
        31, "GetLong", ValueRequest<Request>(-1, TextOrEmpty(path)), ok, -1,
        [&] { return m_tree.GetLong(path, ok); }, AsLong);
}

const char* TarqClientSessionPropertyImp::GetStringPtr(int id, bool* ok) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetStringPtr(%d)", id);
    // The text stays in m_replyValue, where the reply put it.
    return TypedGet(
        32, "GetStringPtr", ValueRequest<Request>(id, nullptr), ok, "",
        [&] { return m_tree.GetStringPtr(id, ok); },
        [&](const UtilValue&) { return m_replyValue.GetText(); });
}

const char* TarqClientSessionPropertyImp::GetStringPtr(const char* path, bool* ok) {
    // With a peer the returned pointer leads into m_replyValue, which the next successful value
    // read of this session replaces, GetLong or GetBool included. The caller has to copy the text
    // before reading another value.
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetStringPtr(%s)",
                           TextOrEmpty(path));
    return TypedGet(
        32, "GetStringPtr", ValueRequest<Request>(-1, TextOrEmpty(path)), ok, "",
        [&] { return m_tree.GetStringPtr(path, ok); },
        [&](const UtilValue&) { return m_replyValue.GetText(); });
}

bool TarqClientSessionPropertyImp::GetBool(int id, bool* ok) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetBool(%d)", id);
    return TypedGet(33, "GetBool", ValueRequest<Request>(id, nullptr), ok, false,
                    [&] { return m_tree.GetBool(id, ok); }, [](const UtilValue& v) { return v.GetBool(); });
}

bool TarqClientSessionPropertyImp::GetBool(const char* path, bool* ok) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetBool(%s)",
                           TextOrEmpty(path));
    // The failure value false is also a possible setting, so a caller who must tell them apart
    // passes the flag, set to true before the call.
    return TypedGet(
        33, "GetBool", ValueRequest<Request>(-1, TextOrEmpty(path)), ok, false,
        [&] { return m_tree.GetBool(path, ok); }, [](const UtilValue& v) { return v.GetBool(); });
}

float TarqClientSessionPropertyImp::GetFloat(int id, bool* ok) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetFloat(%d)", id);
    return TypedGet(34, "GetFloat", ValueRequest<Request>(id, nullptr), ok, 0.0f,
                    [&] { return m_tree.GetFloat(id, ok); }, [](const UtilValue& v) { return v.GetFloat(); });
}

float TarqClientSessionPropertyImp::GetFloat(const char* path, bool* ok) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetFloat(%s)",
                           TextOrEmpty(path));
    return TypedGet(
        34, "GetFloat", ValueRequest<Request>(-1, TextOrEmpty(path)), ok, 0.0f,
        [&] { return m_tree.GetFloat(path, ok); }, [](const UtilValue& v) { return v.GetFloat(); });
}

namespace {

// A SET of the value with its type word, by id (code 12) or by path (code 13).
template <class Request>
Request SetRequest(int id, const char* path, const UtilValue& value, const BaseString& type) {
    Request request;
    // As in ValueRequest, a null path selects the id form, so the path forms pass an empty text
    // for a null path. The value is cloned for the same reason as in Find.
    request.code = path ? 13 : 12;
    request.id = id;
    request.path = BaseString(TextOrEmpty(path));
    request.value = UtilValue(value, kHandleClone);
    request.type = type;
    return request;
}

}  // namespace

bool TarqClientSessionPropertyImp::SetValue(const char* path, const UtilValue& value) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetValue(%s)",
                           TextOrEmpty(path));
    // The type word follows from the value's own type, while SetLong, SetString, SetBool and
    // SetFloat below state theirs as a fixed word.
    return Change(35, "SetValue", SetRequest<Request>(-1, TextOrEmpty(path), value, TypeWord(value)),
                  [&] { return m_tree.SetValue(path, value); });
}

bool TarqClientSessionPropertyImp::SetValue(int id, const UtilValue& value) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetValue(%d)", id);
    return Change(35, "SetValue", SetRequest<Request>(id, nullptr, value, TypeWord(value)),
                  [&] { return m_tree.SetValue(id, value); });
}

bool TarqClientSessionPropertyImp::SetLong(const char* path, int value) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetLong(%s,%d)",
                           TextOrEmpty(path), value);
    return Change(
        36, "SetLong",
        SetRequest<Request>(-1, TextOrEmpty(path), UtilValue(static_cast<long>(value)), BaseString("long")),
        [&] { return m_tree.SetLong(path, value); });
}

bool TarqClientSessionPropertyImp::SetLong(int id, int value) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetLong(%d,%d)", id, value);
    return Change(36, "SetLong",
                  SetRequest<Request>(id, nullptr, UtilValue(static_cast<long>(value)), BaseString("long")),
                  [&] { return m_tree.SetLong(id, value); });
}

bool TarqClientSessionPropertyImp::SetString(const char* path, const char* text) {
    // The trace names the path but not the text; SetPassword also comes through here. A null text
    // is sent to the peer as an empty one.
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetString(%s)",
                           TextOrEmpty(path));
    return Change(
        37, "SetString",
        SetRequest<Request>(-1, TextOrEmpty(path), UtilValue(TextOrEmpty(text)), BaseString("string")),
        [&] { return m_tree.SetString(path, text); });
}

bool TarqClientSessionPropertyImp::SetString(int id, const char* text) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetString(%d)", id);
    return Change(37, "SetString",
                  SetRequest<Request>(id, nullptr, UtilValue(TextOrEmpty(text)), BaseString("string")),
                  [&] { return m_tree.SetString(id, text); });
}

bool TarqClientSessionPropertyImp::SetBool(const char* path, bool value) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetBool(%s,%d)",
                           TextOrEmpty(path), value);
    return Change(38, "SetBool",
                  SetRequest<Request>(-1, TextOrEmpty(path), UtilValue(value), BaseString("bool")),
                  [&] { return m_tree.SetBool(path, value); });
}

bool TarqClientSessionPropertyImp::SetBool(int id, bool value) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetBool(%d,%d)", id, value);
    return Change(38, "SetBool", SetRequest<Request>(id, nullptr, UtilValue(value), BaseString("bool")),
                  [&] { return m_tree.SetBool(id, value); });
}

bool TarqClientSessionPropertyImp::SetFloat(const char* path, float value) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetFloat(%s)",
                           TextOrEmpty(path));
    return Change(39, "SetFloat",
                  SetRequest<Request>(-1, TextOrEmpty(path), UtilValue(value), BaseString("float")),
                  [&] { return m_tree.SetFloat(path, value); });
}

bool TarqClientSessionPropertyImp::SetFloat(int id, float value) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SetFloat(%d)", id);
    return Change(39, "SetFloat", SetRequest<Request>(id, nullptr, UtilValue(value), BaseString("float")),
                  [&] { return m_tree.SetFloat(id, value); });
}

bool TarqClientSessionPropertyImp::SetPassword(const char* path, const char* text) { return SetString(path, text); }

bool TarqClientSessionPropertyImp::CheckPassword(const char* path, const char* text) {
    // Starts as true because a remote read only clears it on failure. The test of ok comes first
    // for a reason: a failed read answers "" and would otherwise equal an empty or null text.
    // False thus means a different text or a failed read.
    bool ok = true;
    const char* stored = GetStringPtr(path, &ok);
    return ok && stored && std::string(stored) == TextOrEmpty(text);
}

bool TarqClientSessionPropertyImp::NewChildNode(int id, int index) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::NewChildNode(%d,%d)", id, index);
    Request request;
    request.code = 14;
    request.id = id;
    request.index1 = index;
    // The peer gets an ADD with name "list", the node's id and the index; its reply carries no id,
    // so the caller looks the new child up, for instance with GetChildId.
    return Change(40, "NewChildNode", request, [&] { return m_tree.NewChildNode(id, index); });
}

bool TarqClientSessionPropertyImp::DeleteNode(int id) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::DeleteNode(%d)", id);
    Request request;
    request.code = 15;
    request.id = id;
    return Change(41, "DeleteNode", request, [&] { return m_tree.DeleteNode(id); });
}

bool TarqClientSessionPropertyImp::ChangeChildNode(int id, int index1, int index2) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::ChangeChildNode(%d,%d,%d)", id, index1,
                           index2);
    Request request;
    request.code = 16;
    request.id = id;
    request.index1 = index1;
    request.index2 = index2;
    // The peer gets both positions in one CHANGE command, as /param/index1 and /param/index2, so a
    // single reply decides over the whole step.
    return Change(42, "ChangeChildNode", request, [&] { return m_tree.ChangeChildNode(id, index1, index2); });
}

bool TarqClientSessionPropertyImp::SaveProperty() {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::SaveProperty()");
    Request request;
    request.code = 17;
    // A peer gets a SAVE without parameters and writes its own tree. In local mode m_tree is
    // written for the service name stored by SetTargetNode; the lambda runs inside Change with the
    // mutex held, so mode, name and tree belong together.
    return Change(kSaveCode, "SaveProperty", request,
                  [&] { return m_local.Save(LocalMode(), m_connection.m_reqServiceName, m_tree, m_connection.GetLog()); });
}

template <class Local>
UtilValues TarqClientSessionPropertyImp::TreeOf(const char* name, Request request, Local local) {
    BaseLock lock(m_connection.GetMutex());
    if (!m_connection.TakeLock(lock, kAllCode)) return UtilValues(0, 0, kHandleReference);
    if (LocalMode() != TarqClientSessionPropertyLocal::Mode::kNone) return local();
    // Asks for the data as well, so after a successful reply Remote takes the mutex again and
    // collects what OnReceive stored for this ticket.
    Reply reply = Remote(lock, request, kAllCode, name, true);
    if (!reply.waited) return UtilValues(0, 0, kHandleReference);
    UtilValues tree(0, 0, kHandleReference);
    // The checks run in this order so that the import sees only data that arrived. A refused
    // request, a timeout, data replaced by a newer reply and a failed import all end in the same
    // tree without body.
    if (!reply.ok || reply.data.IsNull() || !UtilValuesIO().ImportMemory(tree, reply.data))
        return UtilValues(0, 0, kHandleNull);
    return tree;
}

UtilValues TarqClientSessionPropertyImp::GetAllProperty() {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetAllProperty()");
    Request request;
    request.code = 18;
    // In local mode the result is a reference handle on m_tree, made under the mutex; from a peer
    // it is a separate tree read from the reply's data.
    return TreeOf("GetAllProperty", request, [&] { return UtilValues(m_tree, kHandleReference); });
}

UtilValues TarqClientSessionPropertyImp::CopyTree(int id) {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::CopyTree(%d)", id);
    Request request;
    request.code = 19;
    request.id = id;
    // Unlike GetAllProperty, the request names a node, sent as /param/id with GETTREE.
    return TreeOf("CopyTree", request, [&] { return m_tree.CopyTree(id); });
}

BaseString TarqClientSessionPropertyImp::GetLastWriteTime() {
    ThreadTraceScope scope(m_connection.GetLog(), "TarqClientSessionProperty::GetLastWriteTime()");
    Request request;
    // The 20 is the request code of the "lastTime" query and has nothing to do with kStartCode;
    // the lock and the log get kLastTimeCode. In local mode the time comes from m_local, not from
    // the tree.
    request.code = 20;
    return TypedGet(kLastTimeCode, "GetLastWriteTime", request, nullptr, BaseString(""),
                    [&] { return m_local.GetLastWriteTime(); }, AsText);
}
