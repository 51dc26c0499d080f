/*
 * Replaces and hands out the shared transport handle under its own lock; when the lock times out,
 * Set changes nothing and Get answers an empty handle.
 */
#include "framework/server/TarqServerSessionTransport.h"

#include "framework/base/BaseLock.h"

namespace {
constexpr int kCode = 0;
}

void TarqServerSessionTransport::Set(const TarqTransportSocket& transport) {
    // Being declared before the lock, it is destroyed after it, so giving up the old transport
    // does not hold up other threads.
    TarqTransportSocket previous;  // let go of after the lock
    BaseLock lock(m_mutex);
    if (!lock.Lock(kCode, m_log, "TarqServerSessionTransport::Set")) return;
    previous.Assign(m_transport);
    if (transport.IsNull())
        m_transport.Release();
    else
        m_transport.Assign(transport);
}

TarqTransportSocket TarqServerSessionTransport::Get() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kCode, m_log, "TarqServerSessionTransport::Get")) return TarqTransportSocket();
    return TarqTransportSocket(m_transport, kHandleReference);
}
