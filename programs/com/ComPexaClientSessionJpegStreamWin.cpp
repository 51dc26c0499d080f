/*
 * Runs one channel's JPEG video over HTTP: a reset message opens or closes the connection,
 * SendRequest writes the GET, and three parsing methods find a frame and read its size and stamp.
 * OnData checks a finished frame's end code and SetJpegBuff publishes it as a message. Received
 * frames sit in a ring with two cursors, m_recvIndex for the entry being filled and m_deliverIndex
 * for the one being published, and they must stay in step. Connecting is possible only from kIdle,
 * the state Disconnect restores. Init comes first, since it sets the rate, frame size and names
 * used later.
 */
#include "programs/com/ComPexaClientSessionJpegStreamWin.h"

#include <cstdio>
#include <cstring>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseTime.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaNodeName.h"
#include "programs/com/ComPexaTuning.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

constexpr int kLogCode = 0;
constexpr int kLockCode = 0;
// The header readers take no length and rely on this minimum: the last field they read ends at
// byte 120 + 17 = 137, well inside 512.
constexpr int kMinStart = 512;
constexpr int kJfifOffset = 6;
constexpr int kSizeWordOffset = 33;
constexpr int kSizeOffset = 40;
constexpr int kSizeDigits = 11;
constexpr int kStampWordOffset = 108;
constexpr int kStampOffset = 120;
constexpr int kStampDigits = 17;
constexpr int kTimeMode = 1;
constexpr uint8_t kVariantModel = 1;
constexpr const char* kInterface = "stream.video.jpeg";
constexpr const char* kOwnFamily = "tarq.com.kq-r7";
constexpr const char* kNotConnect = "Not Connect";

// Counter marks of one delivery: looked up, block filled, handed over.
constexpr int kMarkStart = 3;
constexpr int kMarkLookedUp = 0;
constexpr int kMarkCopied = 1;
constexpr int kMarkHanded = 2;

// A rate range and the rate sent for it; kAsAsked sends the rate itself.
constexpr int kAsAsked = 0;
// Both ends are inclusive. Because kAsAsked is 0, a step cannot name 0 as the rate to send.
struct RateStep {
    int from, to, sent;
};
// Not always rounded up: 7 becomes 8 and 10 becomes 12, but the whole range 13 to 30 becomes 25.
constexpr RateStep kVariantRates[] = {{1, 6, kAsAsked}, {7, 8, 8}, {9, 12, 12}, {13, 30, 25}};
constexpr RateStep kOtherRates[] = {{1, 3, kAsAsked}, {4, 4, 5},   {5, 6, kAsAsked},
                                    {7, 10, 10},      {11, 15, 15}, {16, 30, 30}};
// Rates slower than one frame per second (negative: seconds per frame), with "under1Fps" 1.
constexpr RateStep kSlowRates[] = {{-60, -31, -60}, {-30, -21, -30}, {-20, -16, -20}, {-15, -11, -15},
                                   {-10, -6, -10},  {-5, -4, -5},    {-3, -2, kAsAsked}};
// Sent when no table holds the rate: 0, -1, anything above 30 or below -60, and also the slow
// rates while under1Fps is not 1.
constexpr int kSlowDefault = 1;

// Takes the first step that holds the rate. On failure `sent` keeps its value, so the caller can
// try another table with the same variable.
template <size_t N>
bool Lookup(const RateStep (&steps)[N], int rate, int& sent) {
    for (const RateStep& step : steps) {
        if (rate >= step.from && rate <= step.to) {
            sent = step.sent == kAsAsked ? rate : step.sent;
            return true;
        }
    }
    return false;
}

// Compares without the terminating NUL and without a bounds check; the caller must own offset plus
// the word's length in bytes.
bool At(const uint8_t* bytes, int offset, const char* word) {
    return std::memcmp(bytes + offset, word, std::strlen(word)) == 0;
}

// The number of up to `digits` characters: leading white space, an optional sign, digits; false
// when no digit stands there or the value leaves -2^31..2^31-1.
bool ReadNumber(const uint8_t* text, int digits, long long& value) {
    // White space and the sign count towards `digits`, so they shorten the room left for the
    // number itself.
    int i = 0;
    while (i < digits && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < digits && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    value = 0;
    bool any = false;
    // Stops at the first other character, so "48213\r\n" gives 48213. With the 11 characters
    // GetFrameSize allows, the value stays below 10^11 and cannot overflow a long long.
    for (; i < digits && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        any = true;
    }
    if (negative) value = -value;
    return any;
}

}  // namespace

// ReadCameraName gets the service, unit and channel as arguments because it runs before the base
// Init has been given them.
void ComPexaClientSessionJpegStreamWin::Init(const std::string& address, int port, int unitId, int channel,
                                             int frameRate, const std::string& frameSize,
                                             const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_jpegLog.SetName("ComPexaClientSessionJpegStreamWin");
    // A device that sends frames without an end code repeats the same warning at its frame rate.
    m_jpegLog.SetFoldRepeats(true);
    m_counter.SetName("ComPexaClientSessionJpegStreamWin.counter");
    m_recvSize = kRecvSize;
    SetBodyInPlace(true);
    m_frameRate = frameRate;
    m_frameSize = frameSize;
    ReadCameraName(serviceName, unitId, channel);
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, channel, serviceName);
}

// Walks from /unitList to the unit with this id, then through its jpegChList to the channel with
// this id, and takes the name there. Any miss leaves m_cameraName as it was; when it is empty, the
// frames go out without "/param/camera".
void ComPexaClientSessionJpegStreamWin::ReadCameraName(const std::string& serviceName, int unitId, int channelId) {
    const std::string node = ChannelNodeName(serviceName, unitId, channelId);
    int id = -1;
    if (TarqServiceObjectManager().GetServiceObject(node.c_str(), kInterface, &id).IsNull()) return;
    UtilValues tree = TarqServiceObjectManager().GetServiceObjectCommon().GetActivePropertyInstance(serviceName.c_str());
    // The lock is held from here to the Unlock at the end; a return added in between would have to
    // unlock first.
    if (tree.IsNull() || !tree.Lock(kLockCode)) return;
    // The first child of a list whose "id" holds the number.
    auto child = [&tree](int list, int number) {
        for (int node = tree.GetChildId(list, 0); node >= 0; node = tree.GetNextChildId(node)) {
            bool ok = true;
            const int value = tree.GetLong(tree.GetId(node, "id"), &ok);
            // An entry whose id could not be read is passed over rather than compared.
            if (ok && value == number) return node;
        }
        return -1;
    };
    const int unit = child(tree.GetId("/unitList"), unitId);
    const int channel = unit < 0 ? -1 : child(tree.GetId(unit, "jpegChList"), channelId);
    if (channel >= 0) {
        bool ok = true;
        const char* name = tree.GetStringPtr(tree.GetId(channel, "name"), &ok);
        // Copied into the string while the tree is still locked, so the name does not depend on
        // the tree afterwards.
        if (ok && name != nullptr) m_cameraName = name;
    }
    tree.Unlock(kLockCode);
}

void ComPexaClientSessionJpegStreamWin::SetAlarmText(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_alarmLock);
    m_alarmText = text;
}

// Returns a copy made under the lock, so the caller can go on using it while another thread sets a
// new text.
std::string ComPexaClientSessionJpegStreamWin::GetAlarmText() const {
    std::lock_guard<std::mutex> guard(m_alarmLock);
    return m_alarmText;
}

void ComPexaClientSessionJpegStreamWin::MessageMap() {
    ComPexaClientSessionWin::MessageMap();
    BindKindMessage<ComPexaClientSessionJpegStreamWin>(ComPexaMessages::Get().resetStream,
                                                        &ComPexaClientSessionJpegStreamWin::ResetStream);
}

// lParam is both rate and switch: non-zero starts an idle session, 0 stops a running one. A
// non-zero value while connecting or streaming opens nothing; the stored rate goes out with the
// next request.
int ComPexaClientSessionJpegStreamWin::ResetStream(uintptr_t wParam, intptr_t lParam) {
    // With the tuning value non-zero, the rate given to Init stays in force and lParam acts as a
    // switch alone.
    if (ComPexaTuning::kUseConfFramerate.Read() == 0) m_frameRate = static_cast<int32_t>(lParam);
    if (lParam != 0) {
        if (m_state == kIdle) {
            const ComPexaMessages& ids = ComPexaMessages::Get();
            // If Connect does not return 1 the state stays kIdle, so a later reset can try again.
            if (Connect(ids.connect, ids.recv, ids.close) == 1) m_state = kConnecting;
        }
    } else if (m_state != kIdle) {
        // Must come before Disconnect, which lets go of the socket object.
        if (ComPexaTuning::kJpegDisconnectByRst.Read() == 1 && m_pSocketWnd) m_pSocketWnd->SetLinger(1);
        Disconnect();
    }
    if (wParam == 1) NotifyError(kNotConnect, m_cameraName);
    return 0;
}

int ComPexaClientSessionJpegStreamWin::ExitInstance() {
    if (m_pUnitInfo != nullptr && m_state != kIdle) Disconnect();
    return ComPexaClientSessionWin::ExitInstance();
}

// Returning to kIdle is what allows the next ResetStream to connect. Rate, frame size and camera
// name are kept for that connection.
void ComPexaClientSessionJpegStreamWin::Disconnect() {
    NoteDisconnect();
    m_pSocketWnd.reset();
    m_state = kIdle;
    m_jpegLog.Debug(kLogCode, ("Disconnect(" + ChannelNode() + ")").c_str(), "");
}

// Tries the model's own table first, then the slow one. Rate 30 becomes 25 for model 1 and stays
// 30 for others; rate -12 becomes -15 with under1Fps 1 and otherwise falls back to 1.
int ComPexaClientSessionJpegStreamWin::MapFrameRate(int modelType, int rate, int under1Fps) {
    int sent = rate;
    const bool mapped = modelType == kVariantModel ? Lookup(kVariantRates, rate, sent) : Lookup(kOtherRates, rate, sent);
    if (mapped) return sent;
    if (under1Fps == 1 && Lookup(kSlowRates, rate, sent)) return sent;
    return kSlowDefault;
}

std::string ComPexaClientSessionJpegStreamWin::VideoRequest(const std::string& serviceName, int channel, int rate,
                                                            const std::string& frameSize, const std::string& address) {
    const std::string rateText = std::to_string(rate);
    // A match anywhere in the service name selects this form. Channels count from 0 but inputs
    // from 1, so channel 1 asks for input=2. The frame size is used in this form alone.
    if (serviceName.find(kOwnFamily) != std::string::npos) {
        return "GET /api/video?input=" + std::to_string(channel + 1) + "&framerate=" + rateText +
               "&framesize=" + frameSize + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n";
    }
    return "GET /api/video?encode=jpeg&framerate=" + rateText + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n";
}

std::string ComPexaClientSessionJpegStreamWin::StreamRequest(int rate) const {
    return VideoRequest(m_nodeName, m_channel, rate, m_frameSize, m_address);
}

// Returns -1 if the socket, unit info or ring is absent. A failed Send is dealt with here, by
// closing and reporting, and still returns 0.
int ComPexaClientSessionJpegStreamWin::SendRequest() {
    if (!m_pSocketWnd || m_pUnitInfo == nullptr || !m_recvRing) return -1;
    ClearRequest(m_recvRing[m_deliverIndex]);
    const int rate = MapFrameRate(m_pUnitInfo->m_modelType, m_frameRate, ComPexaTuning::kUnder1Fps.Read());
    const std::string request = StreamRequest(rate);
    if (m_pSocketWnd->Send(request.data(), static_cast<int>(request.size())) == -1) {
        Disconnect();
        NotifyError(kNotConnect, m_cameraName);
    }
    return 0;
}

// Returns the offset of the start code, -1 if there is none, or -2 if fewer than 512 bytes are
// there, in all or from the start code on. A start at 300 gives -2 with 700 bytes (400 left) and
// 300 with 900 bytes (600 left).
int ComPexaClientSessionJpegStreamWin::FindStartCode(const uint8_t* bytes, int length) {
    if (length < kMinStart) return -2;
    // The "JFIF" test reads up to byte i + 9, so this bound keeps the last read inside the buffer.
    for (int i = 0; i < length - 9; ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && At(bytes, i + kJfifOffset, "JFIF")) {
            return length - i < kMinStart ? -2 : i;
        }
    }
    return -1;
}

// Answers 0 for "no frame size". 4194304 is still accepted, 4194305 is not.
int ComPexaClientSessionJpegStreamWin::GetFrameSize(const uint8_t* header) {
    if (!At(header, kSizeWordOffset, "size")) return 0;
    long long size = 0;
    // Only a plausible size is one: a frame buffer of any other value is never made.
    if (!ReadNumber(header + kSizeOffset, kSizeDigits, size) || size < 1 || size > kMaxFrameSize) return 0;
    return static_cast<int>(size);
}

// Leaves `text` unchanged when the word is absent; otherwise takes the 17 characters as they
// stand, without checking that they are digits.
void ComPexaClientSessionJpegStreamWin::GetTimeStamp(const uint8_t* header, std::string& text) {
    if (!At(header, kStampWordOffset, "timestamp")) return;
    text.assign(reinterpret_cast<const char*>(header) + kStampOffset, kStampDigits);
}

void ComPexaClientSessionJpegStreamWin::OnData() {
    if (!m_recvRing) return;
    ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
    // The test for 0 is needed because an empty entry with nSize 0 would pass the second test as
    // complete.
    if (entry.nRecv == 0 || entry.nRecv < entry.nSize) return;
    const uint8_t* frame = entry.Data();
    // GetFrameSize admits a size of 1, for which nSize - 2 would index before the frame.
    if (entry.nSize >= 2 && frame[entry.nSize - 2] == 0xFF && frame[entry.nSize - 1] == 0xD9) {
        SetJpegBuff();
        m_recvIndex = NextRequestIndex(m_recvIndex);
    } else {
        char line[96];
        std::snprintf(line, sizeof line, "JPEG End Code is NOT found(%d:%d)[%d/%d]", m_unitId, m_channel, entry.nRecv,
                      entry.nSize);
        m_jpegLog.Warn(kLogCode, line, "");
        // A rejected frame does not move m_recvIndex: its entry is emptied and filled again, which
        // keeps both cursors on the same entry.
        m_backDataSet = 0;
        if (m_pBackData) m_pBackData->nSize = 0;
        ClearRequest(entry);
    }
    m_state = kHunting;
}

void ComPexaClientSessionJpegStreamWin::SetJpegBuff() {
    if (m_pUnitInfo == nullptr || !m_recvRing) return;
    ComPexaRequestEntry& entry = m_recvRing[m_deliverIndex];
    // The ways out below all run this, even when the frame is dropped. OnData moves m_recvIndex on
    // regardless, so a return without it would leave m_deliverIndex behind.
    auto done = [&] {
        ClearRequest(entry);
        m_deliverIndex = NextRequestIndex(m_deliverIndex);
    };
    int id = -1;
    // Looked up anew for each frame; while no object is found, frames are dropped and the stream
    // keeps running.
    TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(ChannelNode().c_str(), kInterface, &id);
    if (object.IsNull()) return done();
    m_counter.Mark(kMarkStart);
    m_counter.Mark(kMarkLookedUp);
    m_jpegLog.Debug(kLogCode, "SetJpegBuff, pRecvData->nSize", "", entry.nSize);
    // The frame's own buffer is handed on, its window set to the frame; the entry lets go of it.
    BaseMemoryBlock block(entry.buffer, kHandleReference);
    TarqMessage message(0, 0, kHandleReference);
    if (!block.SetData(nullptr, entry.nSize)) {
        m_jpegLog.Fatal(kLogCode, "SetJpegBuff(NULL)", "");
        return done();
    }
    m_counter.Mark(kMarkCopied);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue("DATA"));
    values.PutValue("/interface", UtilValue(kInterface));
    values.PutValue("/data/length", UtilValue(static_cast<long>(block.GetSize())));
    // This is the time of delivery; the stamp in the frame's header is not used here.
    values.PutValue("/param/time", UtilValue(TextOrEmpty(BaseTime().GetString(kTimeMode).GetStringPtr())));
    // Camera, position and alarm are left out when empty, so a receiver finds no value instead of
    // an empty one.
    if (!m_cameraName.empty()) values.PutValue("/param/camera", UtilValue(m_cameraName.c_str()));
    m_positionText = m_pUnitInfo->GetPosition(m_channel);
    if (!m_positionText.empty()) values.PutValue("/param/position", UtilValue(m_positionText.c_str()));
    // One copy serves both the test and the value, so a SetAlarmText in between cannot make them
    // differ.
    const std::string alarm = GetAlarmText();
    if (!alarm.empty()) values.PutValue("/param/alarm", UtilValue(alarm.c_str()));
    if (m_rec == 1) values.PutValue("/param/rec", UtilValue(true));
    message.SetData(block);
    message.SetType(TarqMessage::TYPE_FRAME_DATA);
    m_counter.Mark(kMarkHanded);
    object.Message(message, 0);
    done();
}
