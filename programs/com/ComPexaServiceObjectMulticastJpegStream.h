#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObjetMapLock.h"
#include "framework/server/TarqServiceObjectImp.h"
#include "framework/transport/TarqTransportSocket.h"
#include "programs/com/ComPexaMulticastFrameAssembler.h"
#include "programs/com/ComPexaMulticastRecvBuffer.h"

// "stream.video.jpeg" for a video channel whose device sends its JPEG frames to a multicast group
// ("multicastIp", "multicastPort" of the channel). While a bound session wants frames (the
// smallest frame interval of the sessions' rates) the object is a member of the group through a
// UDP transport; each datagram from the unit's own address ("ip" of the unit, a dotted address
// or a name looked up at set-up) is queued by the transport's thread (those of any other sender
// are refused, the first and every 1000th refusal logged) and the object's thread,
// woken 2 ms later, puts the frames together (ComPexaMulticastFrameAssembler), checks each
// frame's size against the "size = " its first packet gives and sends it as one "DATA" message to
// every bound session. After the rate's lost-stream time without datagrams every session gets a
// blank "DATA" ("Not found", or "Disconnect" once frames came), the event log one notice, and the
// group is left and joined again a second later.
//
// Sessions bind through the AddSession form with a kind only. The services of the second device
// family's "tarq.com.kq-d917", "-d946", "-d418" and "-d33" read the frame-index header form.
//
// Threads: requests and binding on the connections' parser threads, datagrams on the transport's
// thread (they take only the queue's lock), ThreadCall on m_thread only (joining and leaving the
// group too, run at once when the wanted rate turns from or to 0); the window and the frame
// members are m_thread's. Sessions are sent to after m_mutex is let go.
class ComPexaServiceObjectMulticastJpegStream : public TarqServiceObjectImp {
public:
    static constexpr const char* kInterface = "stream.video.jpeg";
    static constexpr int kDatagramArgument = 1;
    static constexpr int kSuperviseKind = 0;
    static constexpr int kJoinKind = 4;
    static constexpr int kLeaveKind = 5;
    static constexpr int kDatagramKind = 10;
    static constexpr int kReceiveBlockSize = 65536;
    static constexpr int kNoRateIntervalMs = 100000;
    // The largest frame: one memory block of the largest class.
    static constexpr int kMaxFrameSize = BaseMemoryBlock::kLargestClass;

    explicit ComPexaServiceObjectMulticastJpegStream(int nodeId);
    ~ComPexaServiceObjectMulticastJpegStream() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    // Always false: sessions bind with their kind.
    bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) override;
    bool AddSession(int sessionNumber, const TarqServerSession& session, int kind) override;
    bool DeleteSession(int sessionNumber) override;
    // 1; the transport's connection events come here and are ignored.
    int Message(TarqMessage& message, int argument) override;
    // Argument 1: a datagram of the transport (2). Otherwise a request of a bound session: 1 with
    // the reply, -1 with "ERROR." + the command for a session not bound or a lock not taken.
    int Recv(TarqMessage& message, int argument) override;
    bool ThreadCall(int kind) override;
    // True, without a lock.
    UtilValue GetValue(const char* name) override;
    // "serviceName" (also choosing the header form) and "position".
    bool SetValue(const char* name, const UtilValue& value) override;

    // The rate served for the sessions' rates: the smallest frame interval (1000 / r ms for r of 1
    // and more, at least 1 ms; -1000 r ms below 0; none for 0) as a rate, negative for intervals
    // above a second; 0 when no session wants frames.
    template <class Rates>
    static int ServedRate(const Rates& rates);
    // The time without datagrams (ms) after which a stream at the rate counts as lost.
    static int TimeoutMs(int rate) { return rate < 0 ? 10000 + 1000 * -rate : 10000; }

protected:
    void SetUp() override;
    void ReadNode(UtilValues& active) override;

private:
    // `sender`: the transport's header block, the sender's Winsock address.
    void Receive(const BaseMemoryBlock& datagram, BaseMemoryBlock sender);
    int Request(TarqMessage& message);
    // Under m_mutex: the rate from m_rateMap; a change from or to 0 has m_thread join or leave
    // the group at once.
    void resetStream();
    void startStream(int rate);
    void stopStream();
    bool startMulticast(const std::string& ip, int port);
    bool stopMulticast();
    void processPackets();
    void assembleFrames();
    void sendData(ComPexaMulticastFrameAssembler::Frame& frame);
    // One supervision step: true when the stream counts as lost (the blank frame and notice sent).
    bool checkTimeout(int timeoutMs);
    static void ErrorReply(TarqMessage& message, const std::string& command);

    BaseLog m_lostPacketLog{0, 0, kHandleNewValue};
    int m_headerMode = ComPexaMulticastFrameAssembler::kHeaderRtp;
    std::string m_cameraName;
    std::string m_multicastIp;
    int m_multicastPort = 0;
    // The unit's address, read by the transport's thread; -1 (none): every datagram is refused.
    std::atomic<int64_t> m_unitAddress{-1};
    std::atomic<uint32_t> m_strayCount{0};
    BaseObjetMapLock<int, int> m_rateMap;
    int m_rate = 0;
    int m_timeoutMs = 0;
    int m_recSession = -1;
    bool m_recMark = false;
    std::string m_alarmText;
    std::string m_positionText;
    std::string m_nodeName;
    std::string m_noticeNode;  // m_nodeName as m_thread last read it
    ComPexaMulticastRecvBuffer m_recvBuffer{m_log};
    std::atomic<bool> m_wakePending{false};
    ComPexaMulticastFrameAssembler m_assembler;
    uint16_t m_lastFrameSeq = 0;
    int m_noDataSeconds = 0;
    bool m_foundOnce = false;
    bool m_disconnectReported = false;
    bool m_threadStarted = false;
    bool m_wanted = false;
    bool m_joined = false;
    TarqTransportSocket m_transport;
};

template <class Rates>
int ComPexaServiceObjectMulticastJpegStream::ServedRate(const Rates& rates) {
    int64_t smallest = kNoRateIntervalMs;
    for (const auto& [session, rate] : rates) {
        const int64_t interval = rate >= 1 ? std::max<int64_t>(1, 1000 / rate)
                                 : rate < 0 ? -1000 * static_cast<int64_t>(rate)
                                            : kNoRateIntervalMs;
        if (interval < smallest) smallest = interval;
    }
    if (smallest == kNoRateIntervalMs) return 0;
    return smallest > 1000 ? -static_cast<int>(smallest / 1000) : static_cast<int>(1000 / smallest);
}
