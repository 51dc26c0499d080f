#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseString.h"
#include "platform/MessageThread.h"
#include "programs/com/ComPexaAsyncSocketWnd.h"
#include "programs/com/ComPexaConnectPacing.h"
#include "programs/com/ComPexaNodeName.h"
#include "programs/com/ComPexaRequestEntry.h"

class ComPexaUnitInfo;
class UtilValues;

// The common base of the device session kinds: one message thread per device connection, with
// its socket window, the unit record it serves, the node name of its service objects, the
// receive buffer and limits, a ring of ten receive entries for media frames, the connection
// state, the HTTP helpers and the two notices sent when something goes wrong (an error REPORT to
// the unit's "control.5xx" object, a blank frame to the channel's "stream.video.jpeg" object).
//
// The owner makes the object (the thread is not running: "suspended"), calls the kind's Init,
// then Resume; from then on everything runs on the session thread, one message at a time: socket
// events and posted control messages never overlap. The owner ends the thread with Quit and Join
// and deletes the object only once the thread has ended.
class ComPexaClientSessionWin {
public:
    static constexpr int kRingSize = 10;
    static constexpr int kRecvBufferSize = 10000;
    static constexpr int kSocketReceiveBuffer = 65534;
    static constexpr int kFirstLineMax = 99;
    static constexpr int32_t kQuitCode = 999;

    enum State : uint8_t { kIdle = 0, kConnecting = 1, kConnected = 2, kWaitHeader = 3, kHunting = 4, kInFrame = 5 };

    ComPexaClientSessionWin();
    virtual ~ComPexaClientSessionWin();
    ComPexaClientSessionWin(const ComPexaClientSessionWin&) = delete;
    ComPexaClientSessionWin& operator=(const ComPexaClientSessionWin&) = delete;

    // Stores what the session serves; stops at the first bad value (no unit record; a port
    // outside 1 to 65535, then unstored; a negative unit id), leaving the later members as they
    // were. Reads the blank-frame texts from the service's active tree. Owner's thread, before
    // Resume.
    void Init(ComPexaUnitInfo* unitInfo, const std::string& address, int port, int unitId, int channel,
              const std::string& serviceName);

    // Thread control, from the owner's thread.
    bool Resume();
    bool PostThreadMessage(platform::MessageId id, uintptr_t wParam, intptr_t lParam);
    bool Quit(int exitCode) { return m_thread.Quit(exitCode); }
    bool Join(int timeoutMs) { return m_thread.Join(timeoutMs); }
    int ExitCode() const { return m_thread.ExitCode(); }

    // Session thread.
    virtual bool InitInstance();
    virtual int ExitInstance();
    virtual void Disconnect();
    virtual int SendRequest();
    virtual void GetTimeStamp(const uint8_t* header, std::string& text);
    virtual int GetFrameSize(const uint8_t* header);
    virtual int FindStartCode(const uint8_t* bytes, int length);
    virtual void OnData();
    virtual int OnClientSocketConnect(uintptr_t wParam, intptr_t lParam);
    virtual int OnClientSocketRecv(uintptr_t wParam, intptr_t lParam);
    virtual int OnClientSocketClose(uintptr_t wParam, intptr_t lParam);
    virtual void ReadData();

    // 1 when a connect was started (the outcome arrives as connectMsg), 0 when the address is
    // "0.0.0.0" or empty, no unit record is set or the session's pacing holds the attempt back.
    int Connect(platform::MessageId connectMsg, platform::MessageId recvMsg, platform::MessageId closeMsg);
    void ClearRequest(ComPexaRequestEntry& entry);
    static uint16_t NextRequestIndex(uint16_t index) { return index + 1 > kRingSize - 1 ? 0 : index + 1; }
    // Takes what the current frame still needs; the bytes behind it are saved (the newest that
    // fit the saved-bytes buffer) for the frames that follow.
    void AppendData(const uint8_t* bytes, int length);
    // After a read: while the session hunts and saved bytes hold a complete frame, takes and
    // hands it on, so that frames that arrived together all come out of the read that brought
    // them.
    void TakeSavedFrames();
    // The reply header in the bytes: its length, or -1 while incomplete (the bytes are saved for
    // the next read, as are bytes without "HTTP" while the reply is awaited). In state 3 a status
    // other than "200 OK" / "206 Partial Content" is reported and the session disconnects, as is
    // a header longer than the saved-bytes buffer (twice the receive size; then -1).
    int CheckStatus(const uint8_t* bytes, int length);
    void GetFirstData(const uint8_t* bytes, int length);
    // From "HTTP" to "\r\n\r\n" included; 0 without "HTTP", -1 without the end. Looks no further
    // than `length` bytes.
    static int GetHeaderLength(const char* text, int length);
    // The unit's address, and the Base64 text of "user:password" for a Basic authorisation.
    void MakeAuthorization(std::string& address, std::string& authorization) const;
    static int EncodeBase64(const uint8_t* bytes, int length, std::string& text);
    // Escapes every value (after the first "=" of an "&"-separated item): letters, digits, space,
    // "*", "-", ".", "_" stay, any other byte becomes "%XX"; control bytes are escaped wherever
    // they stand. Returns the bytes written; `destination` needs 3 * length bytes.
    static int EncodeUrl(char* destination, const char* source, int length);
    void NotifyError(const std::string& text, const std::string& cameraName);
    // The text of a device's status line as it may enter messages and logs.
    static std::string CleanLine(const uint8_t* bytes, int length);
    // A device's text as it may enter a string value: '"', 0xFF and control bytes become "?".
    static std::string CleanText(std::string_view text);
    // "GET /api/" + target + " HTTP/1.1" with the Host line (the unit's address) and the Basic
    // authorisation of the unit's credentials, after an "Accept: text/plain" line when asked;
    // the text is built whole, never cut. Never logged: it carries the credentials.
    std::string ApiRequest(const std::string& target, bool acceptText) const;
    // The request text with its values escaped (EncodeUrl).
    static std::string EscapedUrl(const std::string& text);
    // The pacing of the session's connection attempts (none: connect whenever asked). Owner's
    // thread, before Resume.
    void SetConnectPacing(std::unique_ptr<ComPexaConnectPacing> pacing) { m_pacing = std::move(pacing); }

    // Read by tests and the owner; written on the session thread.
    uint8_t GetState() const { return m_state; }
    int GetUnitId() const { return m_unitId; }
    const std::string& GetAddress() const { return m_address; }
    const std::string& GetNodeName() const { return m_nodeName; }
    platform::MessageThread& Thread() { return m_thread; }

protected:
    // Binds the thread's messages: the base binds connect, receive and close; a kind adds its own
    // after calling this (a binding made later replaces an earlier one, so a kind's handler wins).
    virtual void MessageMap();
    void BindMessage(platform::MessageId id, int (ComPexaClientSessionWin::*handler)(uintptr_t, intptr_t));
    template <typename Kind>
    void BindKindMessage(platform::MessageId id, int (Kind::*handler)(uintptr_t, intptr_t)) {
        Kind* self = static_cast<Kind*>(this);
        m_thread.Bind(id, [self, handler](uintptr_t w, intptr_t l) { (self->*handler)(w, l); });
    }
    // The size of the next read: what the current frame still needs, capped by the receive size.
    int ReadSize() const;
    // A kind whose frames the base's ReadData fills may have their bodies read in place: while a
    // frame is in state 5, a read takes what it still needs (whatever its size) straight into the
    // frame buffer, in place of reads of at most the receive size through the receive buffer and
    // a copy each; the read that finds a frame's start is followed at once by the body's read.
    // Hunting and reply headers keep the receive size. Before Resume.
    void SetBodyInPlace(bool inPlace) { m_bodyInPlace = inPlace; }
    std::string UnitNode() const;  // UnitNodeName of the service name and the unit id
    // ChannelNodeName of the service name, the unit id and the channel, made once by Init: the
    // stream sessions look their object up by it for every frame.
    const std::string& ChannelNode() const { return m_channelNode; }
    // The first child of `parent` whose "id" holds `id`; -1 when none. The caller holds the lock.
    static int FindChildById(const UtilValues& tree, int parent, int id);
    void ReportError(const std::string& errorWord);
    void SendBlankFrame(const std::string& text, const std::string& cameraName);
    // Keeps the newest bytes that fit the saved-bytes buffer.
    void SaveBack(const uint8_t* bytes, int length);
    void FreeBuffers();
    // The entry whose body the next read fills in place; null when the read goes to the receive
    // buffer.
    ComPexaRequestEntry* FrameBodyToRead();
    // One read of what the body still needs straight into it, and the frame's end when it is
    // complete; the read's result (also in m_recvLength).
    int ReadBody(ComPexaRequestEntry& body);
    // Every Disconnect calls this before it lets the socket go: the pacing hears of the end.
    void NoteDisconnect();
    // A family without the not-encoded reply treats "456 Header Field Not Valid for Resource"
    // like any other status: reported as it stands, no notice. Before Init.
    void SetNotEncodedKnown(bool known) { m_notEncodedKnown = known; }

    platform::MessageThread m_thread;
    std::unique_ptr<ComPexaAsyncSocketWnd> m_pSocketWnd;
    ComPexaUnitInfo* m_pUnitInfo = nullptr;
    std::string m_nodeName;
    int32_t m_unitId = -1;
    int32_t m_channel = -1;
    std::string m_channelNode = ChannelNodeName("", -1, -1);
    std::string m_cameraName;
    std::atomic<uint8_t> m_state{kIdle};  // read by other threads (the owner, tests)
    int32_t m_recvSize = 0;
    std::unique_ptr<ComPexaRequestEntry[]> m_recvRing;
    uint16_t m_recvIndex = 0;
    uint16_t m_deliverIndex = 0;
    std::string m_address = "0.0.0.0";
    int32_t m_port = 0;
    std::unique_ptr<uint8_t[]> m_pRecvBuffer;
    int32_t m_recvLength = 0;
    int32_t m_backDataSet = 0;
    std::unique_ptr<ComPexaRequestEntry> m_pBackData;
    int32_t m_backCapacity = 0;
    BaseLog m_log;
    uint8_t m_notEncodedReported = 0;
    std::string m_textNotConnect;
    std::string m_textNotFoundCamera;
    std::string m_textNotEncoded;
    std::string m_errorWord;
    std::string m_errorText;
    std::unique_ptr<ComPexaConnectPacing> m_pacing;
    bool m_notEncodedKnown = true;
    bool m_bodyInPlace = false;
};
