/*
 * Sends queued G.711 blocks to the device and moves the unit's reservation status along with the
 * socket. A connect request is taken up only at kReserved and leads through kConnecting to kInUse
 * or kConnectFailed. Blocks are written only at kInUse, and a requested release goes from
 * kReleaseInUse to kReleased. That status lives in the unit record, where the session's owner sees
 * it too, while m_state follows the session's own connection. Bytes from the device go from
 * ReadData through a request entry to OnData, which reports that something came but not the bytes.
 */
#include "programs/com-r7/ComPexaClientSessionG711InStreamWin.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessage.h"
#include "platform/WinsockError.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

constexpr const char* kInterface = "stream.audio.g711.in";

}  // namespace

// After ExitInstance has released a connection, the status is no longer kInUse and this second
// exit() returns at once.
ComPexaClientSessionG711InStreamWin::~ComPexaClientSessionG711InStreamWin() { exit(); }

void ComPexaClientSessionG711InStreamWin::Init(const std::string& address, int port, int unitId, int channel, int,
                                               int, const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_recvSize = kRecvSize;
    m_channel = channel;
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, channel, serviceName);
}

void ComPexaClientSessionG711InStreamWin::MessageMap() {
    ComPexaClientSessionWin::MessageMap();
    const ComPexaMessages& ids = ComPexaMessages::Get();
    BindKindMessage(ids.connectG711In, &ComPexaClientSessionG711InStreamWin::OnConnectG711In);
    BindKindMessage(ids.disconnectG711In, &ComPexaClientSessionG711InStreamWin::OnDisconnectG711In);
    BindKindMessage(ids.sendG711In, &ComPexaClientSessionG711InStreamWin::OnSendG711In);
}

int ComPexaClientSessionG711InStreamWin::ExitInstance() {
    exit();
    return ComPexaClientSessionWin::ExitInstance();
}

int ComPexaClientSessionG711InStreamWin::OnConnectG711In(uintptr_t, intptr_t) {
    if (m_pUnitInfo == nullptr || m_pUnitInfo->m_g711InStatus != ComPexaReservation::kReserved) return -1;
    connect();
    return 0;
}

void ComPexaClientSessionG711InStreamWin::connect() {
    const ComPexaMessages& ids = ComPexaMessages::Get();
    // The idle check keeps a repeated request from starting a second connect. Unless Connect
    // returns 1, neither m_state nor the status moves, so the reservation stays at kReserved.
    if (m_state != kIdle || Connect(ids.connect, ids.recv, ids.close) != 1) return;
    m_state = kConnecting;
    m_pUnitInfo->m_g711InStatus = ComPexaReservation::kConnecting;
}

int ComPexaClientSessionG711InStreamWin::OnClientSocketConnect(uintptr_t, intptr_t lParam) {
    if (lParam != 0) {
        m_pSocketWnd.reset();  // the failed socket goes; a new connect makes a new one
        m_state = kIdle;
        if (m_pUnitInfo != nullptr) m_pUnitInfo->m_g711InStatus = ComPexaReservation::kConnectFailed;
    } else if (m_state == kConnecting) {
        m_state = kConnected;
        m_pUnitInfo->m_g711InStatus = ComPexaReservation::kInUse;
    }
    return 0;
}

int ComPexaClientSessionG711InStreamWin::OnDisconnectG711In(uintptr_t, intptr_t) {
    if (m_pUnitInfo == nullptr || m_pUnitInfo->m_g711InStatus != ComPexaReservation::kReleaseInUse) return -1;
    Disconnect();
    m_pUnitInfo->m_g711InStatus = ComPexaReservation::kReleased;
    return 0;
}

int ComPexaClientSessionG711InStreamWin::OnClientSocketClose(uintptr_t, intptr_t) {
    Disconnect();
    // The old status tells a lost connection from a wanted end: a close at kInUse becomes
    // kConnectFailed, one at kReleaseInUse becomes kReleased.
    if (m_pUnitInfo != nullptr)
        m_pUnitInfo->m_g711InStatus = m_pUnitInfo->m_g711InStatus == ComPexaReservation::kInUse
                                          ? ComPexaReservation::kConnectFailed
                                          : ComPexaReservation::kReleased;
    return 0;
}

void ComPexaClientSessionG711InStreamWin::exit() {
    if (m_pUnitInfo == nullptr || m_state == kIdle ||
        m_pUnitInfo->m_g711InStatus != ComPexaReservation::kInUse)
        return;
    Disconnect();
    m_pUnitInfo->m_g711InStatus = ComPexaReservation::kReleased;
}

int ComPexaClientSessionG711InStreamWin::OnSendG711In(uintptr_t, intptr_t) {
    if (m_pUnitInfo == nullptr || !m_pSocketWnd || m_pUnitInfo->m_g711InStatus != ComPexaReservation::kInUse)
        return -1;
    ComPexaUnitInfo::G711Block block;
    // The limit returns the thread to its other messages when the queue is long. With three blocks
    // queued, three are written, the fourth take fails and the result is -1, so -1 does not mean
    // that nothing was sent.
    for (int sent = 0; sent < kBlocksPerMessage; ++sent) {
        if (!m_pUnitInfo->TakeG711Block(block)) return -1;
        const int size = static_cast<int>(block.size());
        if (m_pSocketWnd->Send(block.data(), size) < size) {
            // The block is lost: it has left the ring.
            if (platform::WSAGetLastError() == platform::WSAENOTCONN) {
                // The order matters: exit() acts only while the status is still kInUse and leaves
                // kReleased, which the next line then turns into kConnectFailed.
                exit();
                m_pUnitInfo->m_g711InStatus = ComPexaReservation::kConnectFailed;
            }
            return -1;
        }
    }
    return 0;
}

void ComPexaClientSessionG711InStreamWin::ReadData() {
    if (!m_pRecvBuffer || !m_recvRing) return;
    const int n = std::min({m_recvLength, m_recvSize, kRecvBufferSize});
    if (n <= 0) return;
    ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
    ClearRequest(entry);
    if (entry.Allocate(n)) std::memcpy(entry.Data(), m_pRecvBuffer.get(), static_cast<size_t>(n));
    // The counts are set even when Allocate fails, because OnData decides by nRecv alone and never
    // reads the bytes.
    entry.nSize = n;
    entry.nRecv += n;
    OnData();
}

void ComPexaClientSessionG711InStreamWin::OnData() {
    if (!m_recvRing) return;
    ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
    if (entry.nRecv <= 0) return;
    int id = -1;
    TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(ChannelNode().c_str(), kInterface, &id);
    if (!object.IsNull()) {
        TarqMessage message(0, 0, kHandleReference);
        message.SetType(TarqMessage::TYPE_DEVICE);
        object.Message(message, 0);
    }
    // The entry is emptied and the index moves on even when no object was found, so unreported
    // reads do not pile up.
    ClearRequest(entry);
    entry.nSize = entry.nRecv = 0;
    m_recvIndex = NextRequestIndex(m_recvIndex);
}
