#pragma once

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/TarqMessage.h"

// The connection of a server session: a shared handle on its transport under a lock of its own
// (2000 ms, code 0), held only to copy or replace the handle, never across a call into the
// transport. So a session's Send from a service object's thread, or the idle probe, never waits
// behind the session's own lock while a request is served, and never races with a rebinding.
class TarqServerSessionTransport {
public:
    // `log` is the session's logger, for lock time-outs.
    explicit TarqServerSessionTransport(BaseLog& log) : m_log(log) {}
    TarqServerSessionTransport(const TarqServerSessionTransport&) = delete;
    TarqServerSessionTransport& operator=(const TarqServerSessionTransport&) = delete;

    // Shares the transport's body (a handle without body lets go of it).
    void Set(const TarqTransportSocket& transport);
    void Release() { Set(TarqTransportSocket()); }
    // A handle sharing the transport; without body when there is none or the lock timed out.
    TarqTransportSocket Get();
    // The transport's Send; false without transport.
    bool Send(TarqMessage& message) { return Get().Send(message); }

private:
    BaseLog& m_log;
    BaseMutexRef m_mutex{2000};
    TarqTransportSocket m_transport;
};
