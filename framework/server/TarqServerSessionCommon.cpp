/*
 * Routes a connection's requests to typed sessions and watches its idle time. SetSocket supplies
 * the number and transport; Recv then stamps the time, rewrites the node in the message's own
 * values and passes the message on, so the typed session sees the rewritten node. Message compares
 * that stamp without the lock, which is why it is atomic. A close event drops the transport and
 * reaches the typed sessions, but their Exit waits for this session's Exit.
 */
#include "framework/server/TarqServerSessionCommon.h"

#include <cstring>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"

namespace {

constexpr int kExitCode = 9;
constexpr int kSetSocketCode = 11;
constexpr int kRecvCode = 12;

constexpr int kServiceIndex = 1;
constexpr int kPropertyIndex = 2;
constexpr int kControlIndex = 3;
constexpr int kStreamIndex = 4;

// A prefix test: "service.x" counts as "service", while a text shorter than the prefix fails at
// its terminating null.
bool BeginsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

TarqServerSessionCommon::TarqServerSessionCommon(int argument)
    : TarqServerSession(BaseBodyTag{}),
      m_serviceSession(0, kServiceIndex, kHandleNewValue),
      m_propertySession(0, kPropertyIndex, kHandleNewValue),
      m_streamSession(0, kStreamIndex, kHandleNewValue),
      m_controlSession(0, kControlIndex, kHandleNewValue) {
    m_log.SetName("TarqServerSessionCommon");
    init(argument);
}

TarqServerSessionCommon::~TarqServerSessionCommon() { end(); }

bool TarqServerSessionCommon::init(int argument) {
    m_argument = argument;
    // The idle time starts at construction, so a session that never receives anything can time out
    // too. This reads the system tick directly, so an override of TickTime has no say until the
    // first Recv.
    m_lastRecvTime = UtilSystemInfo().GetTickTime();
    return true;
}

bool TarqServerSessionCommon::end() {
    m_log.Trace(0, "TarqServerSessionCommon", "end");
    return true;
}

bool TarqServerSessionCommon::ReInit(int argument) { return end() && init(argument); }

int TarqServerSessionCommon::TickTime() { return UtilSystemInfo().GetTickTime(); }

bool TarqServerSessionCommon::ThreadCall(int) { return false; }

TarqServerSession* TarqServerSessionCommon::NewInstance(int) {
    return new (std::nothrow) TarqServerSessionCommon(m_argument);
}

TarqServerSession* TarqServerSessionCommon::CloneInstance() {
    return new (std::nothrow) TarqServerSessionCommon(0);
}

bool TarqServerSessionCommon::Exit() {
    ThreadTraceScope scope(m_log, "TarqServerSessionCommon::Exit()");
    BaseLock lock(m_mutex);
    if (!lock.Lock(kExitCode, m_log, "TarqServerSessionCommon::Exit")) return false;
    m_serviceSession.Exit();
    m_propertySession.Exit();
    m_streamSession.Exit();
    m_controlSession.Exit();
    m_transport.Release();
    return true;
}

bool TarqServerSessionCommon::Send(TarqMessage& message) { return m_transport.Send(message); }

int TarqServerSessionCommon::Message(TarqMessage& message) {
    if (message.GetType() != TarqMessage::TYPE_TIMEOUT_CHECK) return 1;
    // The unsigned difference stays right when the signed tick wraps: last -10 and now 59990 give
    // 60000, which is still within the limit.
    const unsigned idle = static_cast<unsigned>(TickTime()) - static_cast<unsigned>(m_lastRecvTime.load());
    if (idle <= static_cast<unsigned>(m_sessionTimeout)) return 1;
    TarqMessage closing(0, 0, kHandleReference);
    closing.SetType(TarqMessage::TYPE_EVENT);
    closing.SetCode(TarqTransportSocket::EVENT_CLOSED);
    m_transport.Get().Message(closing, 0);
    return -1;
}

bool TarqServerSessionCommon::SetSocket(int sessionNumber, const TarqTransportSocket& transport) {
    ThreadTraceScope scope(m_log, "TarqServerSessionCommon::SetSocket(%d)", sessionNumber);
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode, m_log, "TarqServerSessionCommon::SetSocket")) return false;
    m_sessionNum = sessionNumber;
    m_transport.Set(transport);
    m_serviceSession.SetSocket(sessionNumber, transport);
    m_propertySession.SetSocket(sessionNumber, transport);
    m_streamSession.SetSocket(sessionNumber, transport);
    m_controlSession.SetSocket(sessionNumber, transport);
    return true;
}

int TarqServerSessionCommon::Recv(TarqMessage& message) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kRecvCode, m_log, "TarqServerSessionCommon::Recv")) return TarqMessage::RET_ERROR;
    // Stamped before the type is looked at, so events and requests that are later refused also
    // keep the session alive.
    m_lastRecvTime = TickTime();
    if (message.GetType() == TarqMessage::TYPE_EVENT) {
        if (message.GetCode() == TarqTransportSocket::EVENT_CLOSED) {
            // The transport goes first, so a Send through this session no longer has the
            // connection while the typed sessions handle the close.
            m_transport.Release();
            m_serviceSession.Recv(message);
            m_propertySession.Recv(message);
            m_streamSession.Recv(message);
            m_controlSession.Recv(message);
        }
        return TarqMessage::RET_NO_REPLY;
    }
    UtilValues values = message.GetValues();
    if (values.IsNull()) return TarqMessage::RET_ERROR;
    if (m_argument == 0) {
        bool found = true;
        const char* node = values.GetStringPtr("/param/node", &found);
        if (found && node) {
            const std::string rewritten = RewriteNode(node);
            // Written back only when the text changed, and only for a node that was found, so a
            // request without a node does not gain one.
            if (rewritten != node) values.SetValue("/param/node", UtilValue(rewritten.c_str()));
        }
    }
    const char* interfaceName = values.GetStringPtr("/interface");
    if (interfaceName) {
        // Compared whole, unlike the three prefixes below: "propertyX" falls through to the
        // unknown-interface answer.
        if (std::strcmp(interfaceName, "property") == 0) return m_propertySession.Recv(message);
        if (BeginsWith(interfaceName, "service")) return m_serviceSession.Recv(message);
        if (BeginsWith(interfaceName, "stream")) return m_streamSession.Recv(message);
        if (BeginsWith(interfaceName, "control")) return m_controlSession.Recv(message);
    }
    m_log.Error(kRecvCode, "Recv", "TarqServerSessionCommon");
    // The answer is written into the request's own values, so parameters such as the rewritten
    // node go back with it.
    values.PutValue("/command", UtilValue("ERROR"));
    values.PutValue("/param/error", UtilValue("unknown interface"));
    return TarqMessage::RET_ERROR;
}

std::string TarqServerSessionCommon::RewriteNode(const std::string& node) {
    // Without "[" the find gives npos and substr takes the whole text, so "tarq.rec" becomes
    // "tarq.rec[0]". An unclosed "tarq.rec[5" has no "]", leaves rest empty and gives
    // "tarq.rec[0]" as well.
    const size_t open = node.find('[');
    const std::string service = node.substr(0, open);
    if (service.empty()) return node;
    const size_t close = node.find(']');
    const std::string rest = close == std::string::npos ? std::string() : node.substr(close + 1);
    // True only when rest begins with "/tarq.". For "tarq.play[1]/tarq.rec[2]/unit[0]" rest is
    // "/tarq.rec[2]/unit[0]" and after is "/unit[0]", which gives
    // "tarq.play[0]/tarq.rec[0]/unit[0]".
    if (rest.rfind("/tarq.", 0) == 0) {
        const size_t restOpen = rest.find('[');
        const size_t restClose = rest.find(']');
        const std::string after = restClose == std::string::npos ? std::string() : rest.substr(restClose + 1);
        return service + "[0]" + rest.substr(0, restOpen) + "[0]" + after;
    }
    return service + "[0]" + rest;
}
