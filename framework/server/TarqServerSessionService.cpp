/*
 * Answers the housekeeping commands of a connection: a logout gets a final reply after an optional
 * wait, a keep-alive gets none, and other commands get an error. Each operation first takes the
 * session's mutex, since they share the transport and the session number. SetSocket supplies the
 * transport that Send uses, and Exit or a closed event lets go of it again. The wait time is read
 * when the session is initialised, not per request.
 */
#include "framework/server/TarqServerSessionService.h"

#include <string>

#include "framework/base/BaseLock.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqReplyCommand.h"
#include "platform/Clock.h"

namespace {

constexpr int kExitCode = 5;
constexpr int kMessageCode = 6;
constexpr int kSetSocketCode = 7;
constexpr int kRecvCode = 8;
constexpr int kSendCode = 9;

// A new message tree holding only the reply's command and the interface.
UtilValues Reply(const std::string& command) {
    // Starting from an empty tree keeps the request's parameters out of the reply.
    UtilValues reply(0, 1, kHandleReference);
    reply.PutValue("/command", UtilValue(command.c_str()));
    reply.PutValue("/interface", UtilValue("service"));
    return reply;
}

}  // namespace

TarqServerSessionService::TarqServerSessionService(int argument) : TarqServerSession(BaseBodyTag{}) {
    init(argument);
}

TarqServerSessionService::~TarqServerSessionService() { end(); }

// The last two arguments bound the wait to 0 to 4000 ms. A changed setting reaches an existing
// session only through ReInit.
bool TarqServerSessionService::init(int) {
    m_log.SetName("TarqServerSessionService");
    m_logoutWaitTime =
        UtilSystemInfo().GetConfValue("TarqServerSessionService.logoutWaitTime", 0, 0, kMaxLogoutWaitMs);
    return true;
}

bool TarqServerSessionService::end() { return true; }

bool TarqServerSessionService::ReInit(int argument) { return end() && init(argument); }

bool TarqServerSessionService::ThreadCall(int) { return false; }

TarqServerSession* TarqServerSessionService::NewInstance(int argument) {
    // Gives null instead of throwing when memory runs out, so the caller must check the pointer.
    return new (std::nothrow) TarqServerSessionService(argument);
}

TarqServerSession* TarqServerSessionService::CloneInstance() {
    // The clone is a fresh session: it takes over neither the transport nor the session number and
    // needs its own SetSocket.
    return new (std::nothrow) TarqServerSessionService(0);
}

bool TarqServerSessionService::Exit() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kExitCode, m_log, "TarqServerSessionService::Exit")) return false;
    m_transport.Release();
    return true;
}

bool TarqServerSessionService::Send(TarqMessage& message) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSendCode, m_log, "TarqServerSessionService::Send")) return false;
    return m_transport.Send(message);
}

int TarqServerSessionService::Message(TarqMessage&) {
    BaseLock lock(m_mutex);
    // The result is ignored because the answer is -1 with or without the lock.
    lock.Lock(kMessageCode, m_log, "TarqServerSessionService::Message");
    return -1;
}

bool TarqServerSessionService::SetSocket(int sessionNumber, const TarqTransportSocket& transport) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kSetSocketCode, m_log, "TarqServerSessionService::SetSocket")) return false;
    m_sessionNum = sessionNumber;
    m_transport.Set(transport);
    return true;
}

int TarqServerSessionService::Recv(TarqMessage& message) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kRecvCode, m_log, "TarqServerSessionService::Recv")) return TarqMessage::RET_ERROR;
    if (message.GetType() == TarqMessage::TYPE_EVENT) {
        // Events carry no command and are never answered; only the closed event has an effect.
        if (message.GetCode() == TarqTransportSocket::EVENT_CLOSED) m_transport.Release();
        return TarqMessage::RET_NO_REPLY;
    }
    // Copied into a string because the replies below replace the tree it came from, and the error
    // reply still needs the command.
    const std::string command = message.GetValues().GetText("/command");
    ThreadTraceScope scope(m_log, "TarqServerSessionService::Recv(%s)", command.c_str());
    if (command == "LOGOUT") {
        if (m_logoutWaitTime > 0) platform::SleepMilliseconds(m_logoutWaitTime);
        message.SetValues(Reply("OK.LOGOUT"));
        // Marks the reply as the last one, which makes the transport end the connection.
        message.SetType(TarqMessage::TYPE_LAST_REPLY);
        return TarqMessage::RET_OK;
    }
    if (command == "KEEP") return TarqMessage::RET_NO_REPLY;
    message.SetValues(Reply(ErrorCommand(command)));
    return TarqMessage::RET_ERROR;
}
