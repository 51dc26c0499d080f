/*
 * Runs a device connection on a session thread and cuts the reply into frames. Socket messages
 * drive it: a connect sends the request, a receive reads bytes, a close disconnects. ReadData
 * moves them by state from the header check through the hunt for a start code to the frame body;
 * bytes that cannot be used yet wait in the saved-bytes buffer and go in front of the next read.
 * Derived sessions supply the request, the start code, the frame size and the delivery in OnData.
 * Init comes before Resume, and InitInstance makes the buffers before data can be read.
 */
#include "programs/com/ComPexaClientSessionWin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"
#include "platform/WinsockError.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaNodeName.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

constexpr int kLockCode = 0;
constexpr int kPacketBytes = 1400;
constexpr int kLogCode = 0;
constexpr int kLivePoint = 1;
constexpr const char* kNotConnect = "Not Connect";
constexpr const char* kNotFound = "Not Found";
constexpr const char* kNotEncoded = "456 Header Field Not Valid for Resource";

// Searches by length, not up to a zero byte, so binary data behind the header does no harm.
bool Contains(const uint8_t* bytes, int length, std::string_view what) {
    return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)).find(what) !=
           std::string_view::npos;
}

// Compared as ASCII ranges, so the locale has no influence and bytes from 0x80 up are escaped.
bool IsUnreserved(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

// A device's byte as it may enter messages and logs.
char CleanByte(uint8_t c) { return c == '"' || c == 0xFF || IsControl(c) ? '?' : static_cast<char>(c); }

// Writes three characters and no terminator; the count returned advances the caller's position.
// 0x2F becomes "%2F".
int WriteEscaped(char* destination, uint8_t c) {
    static const char kHex[] = "0123456789ABCDEF";
    destination[0] = '%';
    destination[1] = kHex[c >> 4];
    destination[2] = kHex[c & 15];
    return 3;
}

}  // namespace

// The extra byte takes the zero that ReadData writes behind a full read. The allocation may fail
// and leave null, which the reading methods test for.
ComPexaClientSessionWin::ComPexaClientSessionWin()
    : m_pRecvBuffer(new (std::nothrow) uint8_t[kRecvBufferSize + 1]()) {}

ComPexaClientSessionWin::~ComPexaClientSessionWin() {
    FreeBuffers();
    m_pSocketWnd.reset();
}

// Works in stages, and a bad value ends it with the earlier ones stored: a port outside 1 to 65535
// leaves the address set but no new port, unit id or node name.
void ComPexaClientSessionWin::Init(ComPexaUnitInfo* unitInfo, const std::string& address, int port, int unitId,
                                   int channel, const std::string& serviceName) {
    m_log.SetName("ComPexaClientSessionWin");
    if (unitInfo == nullptr) return;
    m_pUnitInfo = unitInfo;
    m_address = address;
    if (port < 1 || port > 65535) return;
    // Stored before the unit id is tested: the model search passes -1 and still needs its port.
    m_port = port;
    if (unitId < 0) return;
    m_unitId = unitId;
    m_channel = channel;
    m_nodeName = serviceName;
    m_channelNode = ChannelNodeName(m_nodeName, m_unitId, m_channel);
    TarqServiceObjectCommon common = TarqServiceObjectManager().GetServiceObjectCommon();
    UtilValues tree = common.GetActivePropertyInstance(serviceName.c_str());
    // Without the property tree or its lock the error texts keep the values they had.
    if (tree.IsNull() || !tree.Lock(kLockCode)) return;
    m_textNotConnect = tree.GetText("/errorMessage/notConnect");
    m_textNotFoundCamera = tree.GetText("/errorMessage/notFoundCamera");
    if (m_notEncodedKnown) m_textNotEncoded = tree.GetText("/errorMessage/notEncoded");
    tree.Unlock(kLockCode);
}

// Binds the handlers before the thread starts, so that no message finds its handler missing.
// MessageMap is called here rather than in the constructor, where a derived class's override would
// not be reached.
bool ComPexaClientSessionWin::Resume() {
    MessageMap();
    return m_thread.Start([this] { InitInstance(); }, [this] { ExitInstance(); });
}

bool ComPexaClientSessionWin::PostThreadMessage(platform::MessageId id, uintptr_t wParam, intptr_t lParam) {
    return m_thread.PostThreadMessage(id, wParam, lParam);
}

// An override calls this first and then adds its own messages. Connect must be given these same
// ids, or the socket's reports reach no handler.
void ComPexaClientSessionWin::MessageMap() {
    const ComPexaMessages& ids = ComPexaMessages::Get();
    BindMessage(ids.connect, &ComPexaClientSessionWin::OnClientSocketConnect);
    BindMessage(ids.recv, &ComPexaClientSessionWin::OnClientSocketRecv);
    BindMessage(ids.close, &ComPexaClientSessionWin::OnClientSocketClose);
}

void ComPexaClientSessionWin::BindMessage(platform::MessageId id,
                                          int (ComPexaClientSessionWin::*handler)(uintptr_t, intptr_t)) {
    // The call goes through a member pointer, so a virtual handler overridden in a derived session
    // is the one that runs. Its return value is dropped.
    m_thread.Bind(id, [this, handler](uintptr_t w, intptr_t l) { (this->*handler)(w, l); });
}

// Makes only what is not there yet and returns true even when an allocation fails; the pointer
// then stays null.
bool ComPexaClientSessionWin::InitInstance() {
    if (!m_recvRing) m_recvRing.reset(new (std::nothrow) ComPexaRequestEntry[kRingSize]);
    if (!m_pBackData) {
        std::unique_ptr<ComPexaRequestEntry> back(new (std::nothrow) ComPexaRequestEntry);
        if (back) {
            back->bFirst = 0;
            // m_recvSize must be final by now. With 10000 the buffer gets 20001 bytes and a
            // capacity of 20000; the capacity is set only together with a buffer.
            if (back->Allocate(2 * m_recvSize + 1)) {
                m_backCapacity = 2 * m_recvSize;
                m_pBackData = std::move(back);
            }
        }
    }
    return true;
}

int ComPexaClientSessionWin::ExitInstance() {
    FreeBuffers();
    m_pSocketWnd.reset();
    return 0;
}

// The capacity and the flag go with the buffer, so that nothing counts on saved bytes that are
// gone.
void ComPexaClientSessionWin::FreeBuffers() {
    m_recvRing.reset();
    m_pBackData.reset();
    m_backCapacity = 0;
    m_backDataSet = 0;
}

// Must run while m_state still holds the old state: it tells the pacing whether the attempt ended
// before a connection was made.
void ComPexaClientSessionWin::NoteDisconnect() {
    if (m_pacing) m_pacing->Ended(m_state == kConnecting);
}

// Notes the end first, then drops the socket and the state. Saved bytes are not touched here; the
// next Connect discards them.
void ComPexaClientSessionWin::Disconnect() {
    NoteDisconnect();
    m_pSocketWnd.reset();
    m_state = kIdle;
}

// Neutral defaults for derived sessions: with no start code ever found, the hunt never takes a
// frame.
int ComPexaClientSessionWin::SendRequest() { return -1; }
void ComPexaClientSessionWin::GetTimeStamp(const uint8_t*, std::string&) {}
int ComPexaClientSessionWin::GetFrameSize(const uint8_t*) { return 0; }
int ComPexaClientSessionWin::FindStartCode(const uint8_t*, int) { return -1; }
void ComPexaClientSessionWin::OnData() {}

// Returns 1 when an attempt was started, 0 when none was made; the outcome arrives later as
// connectMsg. The caller sets kConnecting on 1, without which OnClientSocketConnect would send no
// request.
int ComPexaClientSessionWin::Connect(platform::MessageId connectMsg, platform::MessageId recvMsg,
                                     platform::MessageId closeMsg) {
    if (m_address.empty() || m_address == "0.0.0.0" || m_pUnitInfo == nullptr) return 0;
    // The pacing learns the target before it is asked for leave, and counts an attempt only once
    // leave was given.
    if (m_pacing) m_pacing->Aim(m_address, m_port);
    if (m_pacing && !m_pacing->MayConnect(m_unitId, m_channel)) return 0;
    if (!m_pSocketWnd) m_pSocketWnd = std::make_unique<ComPexaAsyncSocketWnd>(m_thread, 0, 0);
    m_pSocketWnd->SetConnectMessage(connectMsg);
    m_pSocketWnd->SetReceiveMessage(recvMsg);
    m_pSocketWnd->SetCloseMessage(closeMsg);
    m_pSocketWnd->Create(0, platform::SocketType::kStream);
    // Set before connecting, because TCP settles its window scale in the handshake.
    m_pSocketWnd->SetSockOpt(ComPexaAsyncSocketWnd::Option::kReceiveBuffer, kSocketReceiveBuffer);
    if (m_pacing) m_pacing->Attempt();
    m_pSocketWnd->Connect(m_address, m_port);
    // Bytes saved from an earlier connection must not be put in front of the new reply.
    m_backDataSet = 0;
    return 1;
}

std::string ComPexaClientSessionWin::UnitNode() const { return UnitNodeName(m_nodeName, m_unitId); }

// Returns the tree's handle of the child, not the id looked for, or -1 when none matches. An entry
// whose id cannot be read clears ok and is passed over, whatever number came back.
int ComPexaClientSessionWin::FindChildById(const UtilValues& tree, int parent, int id) {
    for (int child = tree.GetChildId(parent, 0); child != -1; child = tree.GetNextChildId(child)) {
        bool ok = true;
        const int entryId = tree.GetLong(tree.GetId(child, "id"), &ok);
        if (ok && entryId == id) return child;
    }
    return -1;
}

// A non-zero lParam is the socket's error code. A success counts only in kConnecting; in another
// state it is logged and no request goes out.
int ComPexaClientSessionWin::OnClientSocketConnect(uintptr_t, intptr_t lParam) {
    const std::string node = ChannelNode();
    if (lParam != 0) {
        Disconnect();
        // Large enough: three ints of at most 11 characters, 6 of punctuation and the terminator
        // make 40.
        char tail[64];
        if (m_pUnitInfo != nullptr) {
            std::snprintf(tail, sizeof tail, ")(%d:%d)[%d]", m_pUnitInfo->m_id.load(), m_channel,
                          static_cast<int>(lParam));
        } else {
            std::snprintf(tail, sizeof tail, ")(x:%d)[%d]", m_channel, static_cast<int>(lParam));
        }
        m_log.Info(kLogCode, ("Connect Error(" + node + tail).c_str(), "");
    } else {
        m_log.Debug(kLogCode, ("Connect(" + node + ")").c_str(), "");
        if (m_state == kConnecting) {
            SendRequest();
            m_state = kWaitHeader;
        }
    }
    return 0;
}

// Asks for no more than the current frame lacks, so that bytes of the next frame stay in the
// socket. With m_recvSize 10000 and a frame of 30000, 25000 received leave 5000 to ask for, while
// 5000 received give 10000. A complete or empty entry gives the full receive size.
int ComPexaClientSessionWin::ReadSize() const {
    int size = m_recvSize;
    if (m_recvRing) {
        const ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
        const int missing = entry.nSize - entry.nRecv;
        if (missing < 0) {
            size = std::min(kRecvBufferSize, m_recvSize);
        } else if (missing > 0) {
            size = std::min(missing, m_recvSize);
        }
    }
    // Whatever m_recvSize was set to, the read must fit the receive buffer.
    return std::clamp(size, 0, kRecvBufferSize);
}

// Returns the current entry when the rest of its body can be received straight into its buffer,
// sparing a copy, else null. Since nRecv is below nSize, the read that follows never asks for zero
// bytes, whose result would look like the peer's end.
ComPexaRequestEntry* ComPexaClientSessionWin::FrameBodyToRead() {
    if (!m_bodyInPlace || m_state != kInFrame || !m_recvRing || !m_pBackData || m_pUnitInfo == nullptr)
        return nullptr;
    ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
    return entry.HasBuffer() && entry.nRecv >= 0 && entry.nRecv < entry.nSize ? &entry : nullptr;
}

// Returns 0 after a read or at the peer's end, -1 on an error. Both kinds of read leave their
// result in m_recvLength, which the end of the method judges.
int ComPexaClientSessionWin::OnClientSocketRecv(uintptr_t, intptr_t) {
    if (!m_pSocketWnd || !m_pRecvBuffer) return -1;
    if (ComPexaRequestEntry* body = FrameBodyToRead()) {
        if (ReadBody(*body) > 0) return 0;
    } else {
        m_recvLength = m_pSocketWnd->Recv(m_pRecvBuffer.get(), ReadSize());
        if (m_recvLength > 0) {
            ReadData();
            // The read that found a frame's start leaves the body to a read of its own: made now,
            // it takes what has come without another readiness report. Nothing there yet (or the
            // end) is left to the next report.
            if (ComPexaRequestEntry* started = FrameBodyToRead()) ReadBody(*started);
            return 0;
        }
    }
    // Zero is the peer's orderly end; the state is left for the close handler, which still needs
    // it to decide whether to report.
    if (m_recvLength == 0) return 0;
    const int error = platform::WSAGetLastError();
    // Only errors that mean a lost connection make the session idle. Others, such as a read that
    // would block, leave the state alone so that the next report goes on. The comparison relies on
    // the order of the state values.
    if ((error == platform::WSAECONNABORTED || error == platform::WSAECONNRESET || error == platform::WSAENOTCONN) &&
        m_state > kConnecting) {
        m_state = kIdle;
    }
    return -1;
}

// Receives directly behind what the frame already holds: with 6000 of 30000 there, up to 24000
// bytes go in at offset 6000. It cannot run into the next frame, so there is no surplus to save.
int ComPexaClientSessionWin::ReadBody(ComPexaRequestEntry& body) {
    if (!m_pSocketWnd) return -1;
    m_recvLength = m_pSocketWnd->Recv(body.Data() + body.nRecv, body.nSize - body.nRecv);
    if (m_recvLength > 0) {
        // Counted before OnData, which tells a complete frame from a partial one by nRecv and
        // nSize.
        body.nRecv += m_recvLength;
        OnData();
        TakeSavedFrames();
    }
    return m_recvLength;
}

int ComPexaClientSessionWin::OnClientSocketClose(uintptr_t, intptr_t) {
    // A close before a reply header was accepted is reported as an error; one during the hunt or
    // inside a frame only disconnects.
    if (m_state == kConnected || m_state == kWaitHeader) NotifyError(kNotConnect, m_cameraName);
    Disconnect();
    return 0;
}

// Takes one read through the states. The tests follow each other without a return between them
// because CheckStatus may move on to kHunting, and the same bytes can then already hold the first
// frame.
void ComPexaClientSessionWin::ReadData() {
    if (!m_pRecvBuffer || !m_pBackData || m_pUnitInfo == nullptr) return;
    const int n = std::min({m_recvLength, m_recvSize, kRecvBufferSize});
    if (n < 0) return;
    m_pRecvBuffer[n] = 0;
    const uint8_t* fresh = m_pRecvBuffer.get();
    // The saved bytes followed by the new ones, zero-terminated.
    auto combined = [&]() -> std::unique_ptr<uint8_t[]> {
        const int saved = m_pBackData->nSize;
        std::unique_ptr<uint8_t[]> joined(new (std::nothrow) uint8_t[static_cast<size_t>(saved + n) + 1]);
        if (!joined) return joined;
        std::memcpy(joined.get(), m_pBackData->Data(), static_cast<size_t>(saved));
        std::memcpy(joined.get() + saved, fresh, static_cast<size_t>(n));
        joined[static_cast<size_t>(saved + n)] = 0;
        return joined;
    };
    if (m_state == kWaitHeader) {
        // The read is all header only when the header fills every byte checked: with saved bytes
        // in front, a header as long as the new bytes alone still leaves some of them after it.
        int headerLength = 0;
        int checked = n;
        if (m_backDataSet == 1 && m_pBackData->nSize > 0) {
            const int total = m_pBackData->nSize + n;
            std::unique_ptr<uint8_t[]> joined = combined();
            if (joined) checked = total;
            headerLength = joined ? CheckStatus(joined.get(), total) : CheckStatus(fresh, n);
        } else {
            headerLength = CheckStatus(fresh, n);
        }
        // With 40 bytes saved and 100 new, a header of 140 ends the work here; one of 100 leaves
        // the last 40 bytes to be hunted.
        if (headerLength == checked) return;
    }
    if (m_state == kHunting) {
        if (m_backDataSet == 1) {
            if (m_pBackData->nSize > 0) {
                // Hunted together with the saved bytes, so that a start code cut in two by the
                // reads is still found.
                const int total = m_pBackData->nSize + n;
                std::unique_ptr<uint8_t[]> joined = combined();
                if (joined) GetFirstData(joined.get(), total);
            }
        } else {
            // Also the way taken right after a header was accepted: CheckStatus has dropped the
            // saved bytes, and the search passes over the end of the header that is still in
            // these.
            GetFirstData(fresh, n);
        }
        // Called even when the hunt took no frame, so an override has to look at the entry's
        // counts.
        OnData();
    } else if (m_state == kInFrame) {
        AppendData(fresh, n);
        OnData();
    }
    TakeSavedFrames();
}

// Works through frames that came whole behind an earlier one, without waiting for another read.
// With 900 bytes saved and a frame of 300 in front, 600 are saved again; once OnData has set the
// state back to kHunting, the next turn hunts those. Each further turn needs fewer saved bytes
// than the last, which ends the loop.
void ComPexaClientSessionWin::TakeSavedFrames() {
    while (m_state == kHunting && m_backDataSet == 1 && m_pBackData && m_pBackData->nSize > 0) {
        const int saved = m_pBackData->nSize;
        // Hunted from a copy: the hunt saves what it leaves over into the saved-bytes buffer.
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(saved) + 1]);
        if (!bytes) return;
        std::memcpy(bytes.get(), m_pBackData->Data(), static_cast<size_t>(saved));
        bytes[static_cast<size_t>(saved)] = 0;
        GetFirstData(bytes.get(), saved);
        OnData();
        // Nothing taken: what is left waits for the next read.
        if (m_state == kHunting && m_backDataSet == 1 && m_pBackData->nSize >= saved) return;
    }
}

// Returns 0 without "HTTP", -1 when the header has begun but its blank line has not come, else the
// length from "HTTP" through the blank line: "HTTP/1.1 200 OK" and two line ends give 15 + 4 = 19.
int ComPexaClientSessionWin::GetHeaderLength(const char* text, int length) {
    if (text == nullptr || length <= 0) return 0;
    // Stops at the first zero byte, so a blank line behind one does not count.
    const std::string_view bytes(text, strnlen(text, static_cast<size_t>(length)));
    const size_t start = bytes.find("HTTP");
    if (start == std::string_view::npos) return 0;
    const size_t end = bytes.find("\r\n\r\n", start);
    if (end == std::string_view::npos) return -1;
    return static_cast<int>(end + 4 - start);
}

// Takes the first line for an error text: up to CR LF, a zero byte or kFirstLineMax characters. A
// CR or LF standing alone does not end it but becomes '?'.
std::string ComPexaClientSessionWin::CleanLine(const uint8_t* bytes, int length) {
    std::string line;
    for (int i = 0; i < length && bytes[i] != 0; ++i) {
        if (bytes[i] == '\r' && i + 1 < length && bytes[i + 1] == '\n') break;
        if (static_cast<int>(line.size()) == kFirstLineMax) break;
        line.push_back(CleanByte(bytes[i]));
    }
    return line;
}

// Keeps the length: a quote, a control byte or 0xFF becomes '?', and every other byte stays.
std::string ComPexaClientSessionWin::CleanText(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) clean.push_back(CleanByte(static_cast<uint8_t>(c)));
    return clean;
}

// The target goes in as given, so the caller escapes it first. Without a unit, host and
// authorisation stay empty.
std::string ComPexaClientSessionWin::ApiRequest(const std::string& target, bool acceptText) const {
    std::string host;
    std::string authorization;
    MakeAuthorization(host, authorization);
    return "GET /api/" + target + " HTTP/1.1\r\n" + (acceptText ? "Accept: text/plain\r\n" : "") + "Host: " + host +
           "\r\nAuthorization: Basic " + authorization + "\r\n\r\n";
}

std::string ComPexaClientSessionWin::EscapedUrl(const std::string& text) {
    // Room for the worst case, in which each byte becomes three characters; the string is then cut
    // to what was written.
    std::string escaped(3 * text.size(), '\0');
    escaped.resize(static_cast<size_t>(EncodeUrl(escaped.data(), text.data(), static_cast<int>(text.size()))));
    return escaped;
}

// Returns the header's length once it is complete, also when its status was refused; -1 when more
// bytes are needed or the reply was too long; 0 for bytes without a header outside kWaitHeader.
int ComPexaClientSessionWin::CheckStatus(const uint8_t* bytes, int length) {
    const int headerLength = GetHeaderLength(reinterpret_cast<const char*>(bytes), length);
    // Bytes without "HTTP" while the reply is awaited may hold its first letters ("H", "HT"):
    // kept like an incomplete header, so that a reply read a byte at a time is still found.
    const bool incomplete = headerLength == -1 || (headerLength == 0 && m_state == kWaitHeader);
    // A header longer than the saved-bytes buffer is a bad reply, also when the read that ends it
    // brings it past the buffer's size.
    if ((incomplete && length > m_backCapacity) || headerLength > m_backCapacity) {
        m_backDataSet = 0;
        m_pBackData->nSize = 0;
        NotifyError(CleanLine(bytes, length), m_cameraName);
        Disconnect();
        return -1;
    }
    if (incomplete) {
        SaveBack(bytes, length);
        return -1;
    }
    if (headerLength == 0) return 0;
    m_backDataSet = 0;
    m_pBackData->nSize = 0;
    if (m_state == kWaitHeader) {
        if (Contains(bytes, length, "200 OK") || Contains(bytes, length, "206 Partial Content")) {
            m_state = kHunting;
            m_errorWord.clear();
            m_errorText.clear();
            // A reply was accepted, so the next "not encoded" refusal is logged again.
            m_notEncodedReported = 0;
        } else {
            // The reply's first line becomes the error text. After the disconnect the state is
            // idle, so ReadData does nothing with the remaining bytes.
            NotifyError(CleanLine(bytes, length), m_cameraName);
            Disconnect();
        }
    }
    return headerLength;
}

// Replaces the saved bytes instead of adding to them, so callers pass old and new bytes joined.
// When they exceed the capacity the oldest go: of 20500 bytes with room for 20000, the first 500
// are lost.
void ComPexaClientSessionWin::SaveBack(const uint8_t* bytes, int length) {
    const int keep = std::clamp(length, 0, m_backCapacity);
    std::memmove(m_pBackData->Data(), bytes + (length - keep), static_cast<size_t>(keep));
    m_pBackData->nSize = keep;
    m_backDataSet = 1;
}

// Looks for a frame's start and opens the current ring entry for it. FindStartCode gives its
// position, -1 for none, or another negative value when a start is there but needs more bytes to
// be judged.
void ComPexaClientSessionWin::GetFirstData(const uint8_t* bytes, int length) {
    m_log.Debug(kLogCode, "ComPexaClientSessionWin::GetFirstData()", "nSize", length);
    const int start = FindStartCode(bytes, length);
    m_log.Debug(kLogCode, "ComPexaClientSessionWin::GetFirstData()", "nStartCodePos", start);
    if (start == -1) {
        m_state = kHunting;
        // The newest bytes: a start code may begin among them.
        const int keep = std::min(length, m_recvLength);
        // With 300 bytes saved and 100 read now, only the last 100 stay.
        SaveBack(bytes + (length - keep), keep);
        m_log.Debug(kLogCode, "ComPexaClientSessionWin::GetFirstData()", "SET1 m_pBackData", keep);
        return;
    }
    if (start < 0) {
        m_state = kHunting;
        // Everything is kept, since the start that is still incomplete may lie anywhere in these
        // bytes.
        SaveBack(bytes, length);
        m_log.Debug(kLogCode, "ComPexaClientSessionWin::GetFirstData()", "SET2 m_pBackData", length);
        return;
    }
    // Cleared before AppendData, which may save a surplus of its own; clearing afterwards would
    // lose the next frame's beginning.
    m_backDataSet = 0;
    m_pBackData->nSize = 0;
    ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
    if (entry.HasBuffer()) ClearRequest(entry);
    entry.nSize = GetFrameSize(bytes + start);
    m_log.Debug(kLogCode, "ComPexaClientSessionWin::GetFirstData()", "GetSize", entry.nSize);
    if (entry.nSize <= 0 || !entry.Allocate(entry.nSize)) {
        // No frame starts here: the hunt goes on behind this start code with the next read.
        entry.nSize = 0;
        m_state = kHunting;
        // Skips the two bytes of the code, or the next hunt would find the same one again. A start
        // at 100 in 700 bytes leaves 598, and TakeSavedFrames sees this as progress.
        SaveBack(bytes + start + 2, length - start - 2);
        return;
    }
    GetTimeStamp(bytes + start, entry.strTime);
    entry.nRecv = 0;
    if (entry.bFirst == 1) {
        entry.bFirst = 0;
        // An upper bound: 3000 bytes give 2 + 1 = 3, and so do 2800, which would fill just two.
        entry.nPacket = entry.nSize / kPacketBytes + 1;
    }
    // May already complete a small frame; the callers run OnData next in either case.
    AppendData(bytes + start, length - start);
    m_state = kInFrame;
}

// Gives the frame only what it lacks and saves the rest for the next hunt. A frame of 3000 with
// 2500 received takes 500 of 1200 new bytes, and 700 are saved.
void ComPexaClientSessionWin::AppendData(const uint8_t* bytes, int length) {
    if (!m_recvRing || length <= 0) return;
    ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
    uint8_t* const data = entry.Data();
    if (!data) return;
    const int taken = std::clamp(std::min(length, entry.nSize - entry.nRecv), 0, length);
    std::memcpy(data + entry.nRecv, bytes, static_cast<size_t>(taken));
    entry.nRecv += taken;
    const int surplus = length - taken;
    if (surplus > 0 && m_pBackData) SaveBack(bytes + taken, surplus);
}

// Gives the buffer back and resets the counts with it, so that no size outlives its data. An entry
// without a buffer is left as it is.
void ComPexaClientSessionWin::ClearRequest(ComPexaRequestEntry& entry) {
    if (!entry.HasBuffer()) return;
    entry.buffer.Release();
    entry.nSize = entry.nRecv = entry.nPacket = entry.bFirst = 0;
}

// Reads the unit for each request, so changed credentials count from the next one. Without a unit
// both strings stay as the caller passed them.
void ComPexaClientSessionWin::MakeAuthorization(std::string& address, std::string& authorization) const {
    if (m_pUnitInfo == nullptr) return;
    address = m_pUnitInfo->GetAddress();
    const std::string credentials = m_pUnitInfo->GetUserName() + ":" + m_pUnitInfo->GetPassword();
    EncodeBase64(reinterpret_cast<const uint8_t*>(credentials.data()), static_cast<int>(credentials.size()),
                 authorization);
}

// Packs three bytes into 24 bits and writes them as four characters of 6 bits each. A short last
// group is filled with zero bits and '=': the single byte "M" (0x4D) gives the indexes 19 and 16,
// hence "TQ==". Empty input gives empty text.
int ComPexaClientSessionWin::EncodeBase64(const uint8_t* bytes, int length, std::string& text) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    text.clear();
    for (int i = 0; i < length; i += 3) {
        const int left = std::min(3, length - i);
        const uint32_t group = (static_cast<uint32_t>(bytes[i]) << 16) |
                               (left > 1 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<uint32_t>(bytes[i + 2]) : 0);
        text.push_back(kAlphabet[(group >> 18) & 63]);
        text.push_back(kAlphabet[(group >> 12) & 63]);
        text.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
        text.push_back(left > 2 ? kAlphabet[group & 63] : '=');
    }
    return 0;
}

// Escapes only values, the text between '=' and '&': "a=b/c&d/e" becomes "a=b%2Fc&d/e". A '%' in a
// value is escaped too, so the source must not be escaped already. The destination needs three
// times the length; no terminator is written.
int ComPexaClientSessionWin::EncodeUrl(char* destination, const char* source, int length) {
    bool inValue = false;
    uint8_t previous = ' ';
    int written = 0;
    for (int i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(source[i]);
        if (previous == '=') inValue = true;
        if (IsControl(c)) {
            // Never copied: a CR or LF would end the request line or add a header line.
            written += WriteEscaped(destination + written, c);
        } else if (c == '&') {
            destination[written++] = '&';
            inValue = false;
            // Must replace the '=' remembered from this value, or the next name would be taken for
            // a value.
            previous = c;
        } else if (!inValue) {
            destination[written++] = static_cast<char>(c);
            previous = c;
        } else if (IsUnreserved(c)) {
            destination[written++] = static_cast<char>(c);
        } else {
            written += WriteEscaped(destination + written, c);
        }
    }
    return written;
}

// Picks two texts: the error word for the unit's control object and the text shown in the video.
// "Not Connect" turns into "Not Found" unless the unit is marked as found; other replies serve as
// both.
void ComPexaClientSessionWin::NotifyError(const std::string& text, const std::string& cameraName) {
    std::string errorWord;
    std::string shown;
    if (text.find(kNotConnect) != std::string::npos) {
        if (m_pUnitInfo != nullptr && m_pUnitInfo->m_found == 1) {
            errorWord = kNotConnect;
            shown = m_textNotConnect;
        } else {
            errorWord = kNotFound;
            shown = m_textNotFoundCamera;
        }
    } else if (m_notEncodedKnown && text.find(kNotEncoded) != std::string::npos) {
        errorWord = text;
        shown = m_textNotEncoded;
        // Logged once until a reply is accepted again, while the report and the blank frame below
        // go out each time.
        if (m_notEncodedReported == 0) {
            m_log.Warn(kLogCode, "/string/service/com/notEncoded", "NotEncoded", 0, ChannelNode().c_str(), kLivePoint);
            m_notEncodedReported = 1;
        }
    } else {
        errorWord = text;
        shown = text;
    }
    m_errorWord = errorWord;
    m_errorText = shown;
    ReportError(errorWord);
    // Without a text there is nothing to show, so only the report goes out.
    if (!shown.empty()) SendBlankFrame(shown, cameraName);
}

// Addressed to the unit's object, with the channel as a parameter. Nothing is sent when no such
// object is registered.
void ComPexaClientSessionWin::ReportError(const std::string& errorWord) {
    int id = -1;
    TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(UnitNode().c_str(), "control.5xx", &id);
    if (object.IsNull()) return;
    TarqMessage message(0, 0, kHandleReference);
    message.SetType(TarqMessage::TYPE_DEVICE);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue("REPORT"));
    values.PutValue("/param/name", UtilValue("error"));
    values.PutValue("/interface", UtilValue("control.5xx"));
    values.PutValue("/param/ch", UtilValue(static_cast<long>(m_channel)));
    values.PutValue("/param/error", UtilValue(errorWord.c_str()));
    object.Message(message, 0);
}

// Goes to the channel's stream object like a frame, with "/param/blank" set and the error text in
// place of a picture.
void ComPexaClientSessionWin::SendBlankFrame(const std::string& text, const std::string& cameraName) {
    int id = -1;
    TarqServiceObject object =
        TarqServiceObjectManager().GetServiceObject(ChannelNode().c_str(), "stream.video.jpeg", &id);
    if (object.IsNull()) return;
    TarqMessage message(0, 0, kHandleReference);
    message.SetType(TarqMessage::TYPE_DEVICE);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue("DATA"));
    values.PutValue("/interface", UtilValue("stream.video.jpeg"));
    values.PutValue("/param/blank", UtilValue(true));
    values.PutValue("/param/error", UtilValue(text.c_str()));
    values.PutValue("/param/camera", UtilValue(cameraName.c_str()));
    object.Message(message, 0);
}
