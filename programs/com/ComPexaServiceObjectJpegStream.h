#pragma once

#include <cstdint>
#include <string>

#include "framework/base/BaseObjetMapLock.h"
#include "framework/base/BaseThread.h"
#include "framework/server/TarqServiceObjectImp.h"

// "stream.video.jpeg" for one video channel of one device unit. Bound stream sessions START it
// with the rate they want; the device's JPEG session is asked for the highest of them (rates
// 1 to 30 frames a second; with the tuning value "under1Fps" 1 down to -60, one frame every n
// seconds) and every frame it delivers (type 7) goes to every bound session, each pacing its own
// sending; type-2 messages (blank frames) go to them too. "SET rec=" marks the channel's frames
// for as long as the session that set it stays bound; "SET alarm=" gives them an alarm text.
//
// Supervision: once a second while a rate is asked, a stream without frames for the unit's
// "notConnectTimeout" (5 to 30 s, 0 = at once) gives one "/string/service/com/disconnect" (or
// ".../notFound" while the unit never delivered) notice and a new request of the stream; the
// first frame after it one ".../found". A "not encoded" report of the device session suppresses
// the loss notice. A second thread compares the wanted rate with the one asked of the device
// every second and asks again when they differ (at once for a START that raises it).
//
// Threads: Recv, AddSession and DeleteSession on the connections' parser threads, Message on the
// JPEG session's thread, ThreadCall on the two threads; all serialise on the object's lock (code
// 0); the rate map is taken only inside it. Frames are sent after the lock is let go.
class ComPexaServiceObjectJpegStream : public TarqServiceObjectImp {
public:
    static constexpr const char* kInterface = "stream.video.jpeg";
    static constexpr int kSuperviseKind = 0;
    static constexpr int kRateKind = 1;
    static constexpr int kPeriodMs = 1000;
    static constexpr int kMaxRate = 30;
    static constexpr int kMinSlowRate = -60;

    explicit ComPexaServiceObjectJpegStream(int nodeId);
    ~ComPexaServiceObjectJpegStream() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) override;
    bool DeleteSession(int sessionNumber) override;
    int Message(TarqMessage& message, int argument) override;
    // 1 with the reply; -1 with "ERROR." + the command for a session not bound, without a
    // connection owner or when the lock is not taken.
    int Recv(TarqMessage& message, int argument) override;
    bool ThreadCall(int kind) override;

    // Asks the device session for the wanted rate and moves the supervision with it; the caller
    // holds the object's lock.
    bool resetStream(int flag);

    // A START's rate as the object answers it (under1Fps: the tuning value).
    static int LimitedRate(int rate, bool under1Fps);
    // The seconds the supervision allows a stream without frames beyond notConnectTimeout.
    static int SlowRateAllowance(int rate);

protected:
    // `notEncodedState` false: a family without the not-encoded reply; its notices are passed on
    // like any other and never put the object into the not-encoded state.
    ComPexaServiceObjectJpegStream(int nodeId, bool notEncodedState);
    // Ends the rate thread and the skeleton's.
    void EndThreads() override;
    void SetUp() override;
    void ReadNode(UtilValues& active) override;

private:
    // The highest rate of the bound sessions (with under1Fps a slow rate when none is above 0),
    // then 1 for any non-zero rate with "useConfFramerate" 1.
    int WantedRate();
    void Supervise();
    std::string NodeName() const;
    static void ErrorReply(TarqMessage& message, const std::string& command);

    BaseThread m_rateThread{0, 0, kHandleNewValue};
    BaseObjetMapLock<int, int> m_rateMap;
    int m_recSession = 0;
    int m_rate = 0;
    int m_appliedRate = 0;
    int m_notConnectTimeout = 0;
    std::string m_notEncodedText;
    bool m_notEncodedState = true;
    uint8_t m_frameCount = 0;
    uint8_t m_lastFrameCount = 0;
    int m_secondsWithoutFrames = 0;
    bool m_foundReported = false;
    bool m_disconnectReported = false;
    uint32_t m_lastResetTime = 0;
    bool m_awaitingFirstFrame = false;
};
