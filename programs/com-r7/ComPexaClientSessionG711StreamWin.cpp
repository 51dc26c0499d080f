/*
 * Turns the device's audio byte stream into DATA messages for the service object. ResetStream
 * opens and closes the connection, SendRequest writes the one GET, and the header helpers are
 * overrides that describe the frame layout to the base class. OnData then decides whether the
 * current ring entry holds a whole frame, and DeliverFrame copies its payload out. These steps
 * share m_state and two ring positions: m_recvIndex for the entry being filled and m_deliverIndex
 * for the one to hand on, which move forward one entry per delivered frame.
 */
#include "programs/com-r7/ComPexaClientSessionG711StreamWin.h"

#include <cstdlib>
#include <cstring>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"
#include "programs/com/ComPexaMessages.h"

namespace {

constexpr int kLogCode = 0;
constexpr int kTimeMode = 1;
constexpr const char* kInterface = "stream.audio.g711.out";
constexpr const char* kNotConnect = "Not Connect";
constexpr uint8_t kStartCode[] = {0x00, 0x00, 0x00, 0x80};

// The casts come before the shifts because a uint8_t promotes to signed int, where a top byte of
// 0x80 or more shifted by 24 would not fit. Example: 00 00 02 00 gives 2 << 8 = 512.
uint32_t BigEndian(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

}  // namespace

ComPexaClientSessionG711StreamWin::ComPexaClientSessionG711StreamWin() = default;

// Inside the class this name finds the member exit(), not the C library function. After
// ExitInstance has run, the state is kIdle and the call does nothing.
ComPexaClientSessionG711StreamWin::~ComPexaClientSessionG711StreamWin() { exit(); }

void ComPexaClientSessionG711StreamWin::Init(const std::string& address, int port, int unitId, int channel,
                                             int assured, int lowDelay, const std::string& serviceName,
                                             ComPexaUnitInfo* unitInfo) {
    m_g711Log.SetName("ComPexaClientSessionG711StreamWin");
    m_recvSize = kRecvSize;
    m_assured = assured;
    m_lowDelay = lowDelay;
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, channel, serviceName);
}

void ComPexaClientSessionG711StreamWin::MessageMap() {
    ComPexaClientSessionWin::MessageMap();
    BindKindMessage(ComPexaMessages::Get().resetStream, &ComPexaClientSessionG711StreamWin::ResetStream);
}

int ComPexaClientSessionG711StreamWin::ExitInstance() {
    exit();
    return ComPexaClientSessionWin::ExitInstance();
}

void ComPexaClientSessionG711StreamWin::exit() {
    if (m_pUnitInfo != nullptr && m_state != kIdle) Disconnect();
}

// A half-filled ring entry is left as it is here; SendRequest clears it before the next stream
// begins.
void ComPexaClientSessionG711StreamWin::Disconnect() {
    m_pSocketWnd.reset();
    m_state = kIdle;
    m_g711Log.Debug(kLogCode, "ComPexaClientSessionWin", ("Disconnect(" + ChannelNode() + ")").c_str());
}

int ComPexaClientSessionG711StreamWin::ResetStream(uintptr_t report, intptr_t start) {
    if (start != 0) {
        const ComPexaMessages& ids = ComPexaMessages::Get();
        // A start counts only when idle, so a repeated one leaves the running stream alone. If
        // Connect does not return 1 the state stays kIdle, and a later start can try again.
        if (m_state == kIdle && Connect(ids.connect, ids.recv, ids.close) == 1) m_state = kConnecting;
    } else if (m_state != kIdle) {
        Disconnect();
    }
    if (report == 1) NotifyError(kNotConnect, "");
    return 0;
}

int ComPexaClientSessionG711StreamWin::SendRequest() {
    if (!m_pSocketWnd || m_pUnitInfo == nullptr || !m_recvRing) return -1;
    ClearRequest(m_recvRing[m_recvIndex]);
    const std::string request = "GET /api/audio?assured=" + std::to_string(m_assured) +
                                "&lowdelay=" + std::to_string(m_lowDelay) + " HTTP/1.1\r\nHost: " + m_address +
                                "\r\n\r\n";
    // A short write counts as a failure, since the device would hold only part of the request. The
    // listener is told through NotifyError; -1 is kept for a missing socket, unit or ring.
    if (m_pSocketWnd->Send(request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
        Disconnect();
        NotifyError(kNotConnect, "");
    }
    return 0;
}

int ComPexaClientSessionG711StreamWin::FindStartCode(const uint8_t* bytes, int length) {
    // The casts keep the comparison signed. Fewer than 4 bytes give no pass through the loop and
    // the result -1.
    for (int i = 0; i + static_cast<int>(sizeof kStartCode) <= length; ++i) {
        if (std::memcmp(bytes + i, kStartCode, sizeof kStartCode) != 0) continue;
        // The 12 bytes are counted from the first byte of the start code: found at 5 in 16 bytes,
        // it leaves 11 and gives -2. No later position could hold a whole header either, so the
        // search can stop.
        if (length - i < kHeaderSize) return -2;
        if (BigEndian(bytes + i + 4) == static_cast<uint32_t>(kSamples)) return i;
    }
    return -1;
}

// For a header accepted by FindStartCode this is 512 + 12 = 524, exactly kRecvSize. The length is
// not checked here, so other headers can give other sizes.
int ComPexaClientSessionG711StreamWin::GetFrameSize(const uint8_t* header) {
    return static_cast<int>(BigEndian(header + 4)) + kHeaderSize;
}

uint32_t ComPexaClientSessionG711StreamWin::GetStamp(const uint8_t* header) { return BigEndian(header + 8); }

void ComPexaClientSessionG711StreamWin::GetTimeStamp(const uint8_t* header, std::string& text) {
    text = std::to_string(GetStamp(header));
}

void ComPexaClientSessionG711StreamWin::OnData() {
    if (!m_recvRing) return;
    const ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
    // Delivery comes before the index moves on, while the finished entry is still the current one.
    // Hunting then resumes, because the next frame needs its own start code.
    if (entry.nRecv == kRecvSize && entry.nSize <= kRecvSize) {
        DeliverFrame();
        m_recvIndex = NextRequestIndex(m_recvIndex);
        m_state = kHunting;
    } else if (entry.HasBuffer()) {
        m_state = kInFrame;
    }
    // Without a frame begun (no start code yet) the session keeps hunting: filling nothing
    // would stall the stream.
}

void ComPexaClientSessionG711StreamWin::DeliverFrame() {
    if (m_pUnitInfo == nullptr) return;
    ComPexaRequestEntry& entry = m_recvRing[m_deliverIndex];
    int id = -1;
    TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(ChannelNode().c_str(), kInterface, &id);
    if (!object.IsNull() && entry.HasBuffer()) {
        // G.711 uses one byte per sample, so the byte count is also the sample count: 524 - 12 =
        // 512.
        const int samples = entry.nSize - kHeaderSize;
        BaseMemoryBlock block(samples, 0, kHandleReference);
        if (block.GetTop() != nullptr) {
            std::memcpy(block.GetTop(), entry.Data() + kHeaderSize, static_cast<size_t>(samples));
            block.SetData(nullptr, samples);
            TarqMessage message(0, 0, kHandleReference);
            UtilValues values = message.GetValues();
            values.PutValue("/command", UtilValue("DATA"));
            values.PutValue("/interface", UtilValue(kInterface));
            values.PutValue("/data/length", UtilValue(static_cast<long>(block.GetSize())));
            values.PutValue("/param/stamp", UtilValue(entry.strTime.c_str()));
            // The stamp was stored as decimal text by GetTimeStamp; the full 32-bit range survives
            // the way there and back.
            const uint32_t stamp = static_cast<uint32_t>(std::strtoul(entry.strTime.c_str(), nullptr, 10));
            values.PutValue("/param/time", UtilValue(m_clock.Next(stamp, BaseTime()).GetString(kTimeMode)));
            message.SetData(block);
            message.SetType(TarqMessage::TYPE_DEVICE);
            object.Message(message, 0);
        }
    }
    // This runs even when no service object was found or the block could not be allocated. The
    // frame is then dropped, but the entry is freed and both ring positions stay in step.
    ClearRequest(entry);
    m_deliverIndex = NextRequestIndex(m_deliverIndex);
}
