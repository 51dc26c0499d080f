/*
 * Takes alarm datagrams off a UDP socket and turns their keywords into event messages to service
 * objects. The socket's receive message runs ReceiveDatagram, which fills m_buffer, m_length and
 * m_senderAddress; OnReceive parses the bytes, FindSender matches the address to a unit, and
 * Report sends one message for each input that is due. After construction only the session thread
 * uses these members, so they carry no lock. Init must come before Resume, because the port is
 * opened as the thread starts.
 */
#include "programs/com-d51/ComPexaClientSessionUdpCtrlWin.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "framework/base/BaseString.h"
#include "framework/base/BaseTime.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"
#include "platform/Clock.h"
#include "programs/com-d51/ComPexaClientWndWin.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaNodeName.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace kq_d51 {

namespace {

constexpr int kLogCode = 0;
constexpr int kTreeCode = 0;
constexpr int kTimeMode = 1;
constexpr const char* kLogName = "ComPexaClientSessionUdpCtrlWin";
constexpr const char* kInterface = "control.event";
// The names whose units may send, in the order they are searched.
constexpr const char* kServiceNames[] = {"tarq.com.kq-d51", "tarq.com.kq-d429"};

}  // namespace

// The buffer may be null when memory is short; the session can still be started, but
// ReceiveDatagram then returns -1 without reading.
ComPexaClientSessionUdpCtrlWin::ComPexaClientSessionUdpCtrlWin(ComPexaClientWndWin& owner)
    : m_owner(owner), m_buffer(new (std::nothrow) uint8_t[kBufferSize]) {}

ComPexaClientSessionUdpCtrlWin::~ComPexaClientSessionUdpCtrlWin() = default;

void ComPexaClientSessionUdpCtrlWin::Init(int port) {
    m_log.SetName(kLogName);
    if (port >= 1 && port <= 65535) m_port = port;
}

// The receive handler is bound before the thread starts, so the first readable notice already
// finds it.
bool ComPexaClientSessionUdpCtrlWin::Resume() {
    m_thread.Bind(ComPexaMessages::Get().recv, [this](uintptr_t, intptr_t) { ReceiveDatagram(); });
    return m_thread.Start([this] { InitInstance(); }, [this] { ExitInstance(); });
}

bool ComPexaClientSessionUdpCtrlWin::InitInstance() {
    // The thread runs its loop also when the port could not be opened.
    Create(ComPexaMessages::Get().recv);
    return true;
}

void ComPexaClientSessionUdpCtrlWin::ExitInstance() { Close(); }

// On failure the socket object is dropped again: a null m_socketWnd is how Close and
// ReceiveDatagram know that no port is open.
bool ComPexaClientSessionUdpCtrlWin::Create(platform::MessageId readMessage) {
    m_socketWnd = std::make_unique<ComPexaAsyncSocketWnd>(m_thread, 0, 1);
    m_socketWnd->SetReceiveMessage(readMessage);
    if (!m_socketWnd->Create(static_cast<uint16_t>(m_port), platform::SocketType::kDatagram)) {
        m_owner.SetAlarmUdpStatus(0);
        m_socketWnd.reset();
        return false;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Alarm Receive Port(%d) Open", m_port);
    m_log.Info(kLogCode, "ComPexaClientSessionUdpCtrlWin.Create", text);
    m_owner.SetAlarmUdpStatus(1);
    m_socketWnd->SetSockOpt(ComPexaAsyncSocketWnd::Option::kReceiveBuffer, kSocketReceiveBuffer);
    return true;
}

void ComPexaClientSessionUdpCtrlWin::Close() {
    if (!m_socketWnd) return;
    m_socketWnd.reset();
    char text[64];
    std::snprintf(text, sizeof text, "Alarm Receive Port(%d) Close", m_port);
    m_log.Info(kLogCode, "ComPexaClientSessionUdpCtrlWin.Close", text);
}

int ComPexaClientSessionUdpCtrlWin::ReceiveDatagram() {
    if (!m_socketWnd || !m_buffer) return -1;
    int sourcePort = 0;
    m_length = m_socketWnd->RecvFrom(m_buffer.get(), kBufferSize, m_senderAddress, sourcePort);
    // A failed receive, also of a datagram longer than the buffer (consumed, never cut).
    if (m_length < 0) return -1;
    if (m_length > 0) OnReceive();
    return 0;
}

void ComPexaClientSessionUdpCtrlWin::OnReceive() {
    if (!m_buffer || m_length <= 0) return;
    const size_t length = std::min(static_cast<size_t>(m_length), static_cast<size_t>(kBufferSize));
    const ComPexaAlarmDatagram::Inputs inputs = ComPexaAlarmDatagram::Parse(m_buffer.get(), length);
    // Tested before the sender is looked up, so a datagram without a keyword costs no search
    // through the locked property trees.
    if (std::none_of(inputs.begin(), inputs.end(), [](bool set) { return set; })) return;
    int unitId = -1;
    std::string serviceName;
    if (FindSender(unitId, serviceName) < 0) return;
    // FindSender's result is a position in the property tree's list, not a record index, so only
    // its sign is used. The record is found by name and id: the second unit of a list may well be
    // record 5.
    const int index = m_owner.FindUnitOf(serviceName, unitId);
    if (index < 0 || index >= kUnits) return;
    Report(index, unitId, serviceName, inputs);
}

void ComPexaClientSessionUdpCtrlWin::Report(int index, int unitId, const std::string& serviceName,
                                            const ComPexaAlarmDatagram::Inputs& inputs) {
    const ComPexaUnitInfo* unit = m_owner.UnitAt(index);
    if (unit == nullptr) return;
    for (int input = 0; input < ComPexaAlarmDatagram::kInputs; ++input) {
        // Read anew for each datagram, so the interval in force is the one the record holds now. A
        // negative interval counts as 0, which never holds a report back.
        m_minInterval[static_cast<size_t>(input)] = static_cast<uint32_t>(std::max(0, unit->GetAlarmMinInterval(input)));
    }
    const uint32_t now = platform::TickCount();
    std::array<uint32_t, ComPexaAlarmDatagram::kInputs>& last = m_lastReport[static_cast<size_t>(index)];
    for (int input = 0; input < ComPexaAlarmDatagram::kInputs; ++input) {
        const size_t at = static_cast<size_t>(input);
        // The unsigned difference stays right when the tick count wraps: with last 4294967246 and
        // now 50 it is 100, so an interval of 1500 still holds the report back.
        if (!inputs[at] || now - last[at] < m_minInterval[at]) continue;
        char text[32];
        std::snprintf(text, sizeof text, "Alarm[%d]!!", input);
        m_log.Debug(kLogCode, kLogName, text);
        // The input number serves as the channel number, so "Motion", input 2, goes to the node of
        // channel 2.
        const std::string node = ChannelNodeName(serviceName, unitId, input);
        int id = -1;
        TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(node.c_str(), kInterface, &id);
        if (object.IsNull()) {
            m_log.Fatal(kLogCode, kLogName, "GetServiceObject");
            continue;
        }
        TarqMessage message(0, 0, kHandleReference);
        message.SetType(TarqMessage::TYPE_DEVICE);
        UtilValues values = message.GetValues();
        values.PutValue("/command", UtilValue("REPORT"));
        values.PutValue("/param/name", UtilValue("event"));
        values.PutValue("/interface", UtilValue(kInterface));
        values.PutValue("/param/time", UtilValue(TextOrEmpty(BaseTime().GetString(kTimeMode).GetStringPtr())));
        object.Message(message, 0);
        // Set only after the message went to an object, so a missing object does not start the
        // interval and the next datagram tries again.
        last[at] = now;
    }
}

// On -1, unitId is unchanged and serviceName holds the last name tried, so the result must be
// tested before either is used.
int ComPexaClientSessionUdpCtrlWin::FindSender(int& unitId, std::string& serviceName) {
    for (const char* name : kServiceNames) {
        serviceName = name;
        UtilValues tree = TarqServiceObjectManager().GetServiceObjectCommon().GetActivePropertyInstance(name);
        if (tree.IsNull() || !tree.IsValid()) {
            m_log.Fatal(kLogCode, kLogName, "GetActivePropertyInstance");
            continue;
        }
        if (!tree.Lock(kTreeCode)) continue;
        int found = -1;
        const int list = tree.GetId("/unitList");
        int position = 0;
        // A missing list gives -1 and skips the loop; at most 64 entries are looked at, however
        // long the list is.
        for (int unit = list < 0 ? -1 : tree.GetChildId(list, 0); unit >= 0 && position < kUnits;
             unit = tree.GetNextChildId(unit), ++position) {
            // The addresses are compared as text, so an "ip" written with leading zeros does not
            // match.
            if (tree.GetText(tree.GetId(unit, "ip")) != m_senderAddress) continue;
            unitId = tree.GetLong(tree.GetId(unit, "id"), nullptr);
            found = position;
            break;
        }
        // A match leaves the loop by break rather than return, so that the tree is unlocked on
        // that path too.
        tree.Unlock(kTreeCode);
        if (found >= 0) return found;
    }
    return -1;
}

}  // namespace kq_d51
