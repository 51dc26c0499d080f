#pragma once

#include <cstdint>
#include <string>

#include "framework/base/BaseThread.h"
#include "framework/server/TarqNoticeThrottle.h"
#include "framework/server/TarqServiceObjectImp.h"
#include "programs/com-r7/ComPexaG711FrameClock.h"
#include "programs/com/ComPexaReservation.h"

class ComPexaClientWndWin;

// "stream.audio.g711.in" of a unit (channel 11): one bound client at a time talks through the
// unit's device. While sessions are bound, a supervision every second moves the unit's audio
// input along (the reservation by the HTTP control session, then the audio-to-device session's
// connection); with none bound it ends the connection and holds the input released.
//
// The talker is the first session answered "OK.START" since the input was last idle (released
// or absent); another session's START while it is set, and any START while the connection is up,
// answer "ERROR.START". Only the talker's DATA (512-byte blocks, once the connection is up) goes
// to the device and, stamped with a time that follows the stamps (ComPexaG711FrameClock), to
// the unit's loopback object (channel 12); only its STOP ends the connection. The talker ends with
// its STOP, its unbinding or the input going idle; a connection left without a talker is ended
// by the next supervision step. A START while the input is being released (13) is answered
// "OK.START" and asks for the input again once the release is done.
// Messages of the device session without a command (it reads bytes back from the device) are
// dropped; others go to every bound session.
//
// Threads: Recv, AddSession, DeleteSession on the connections' parser threads, Message on the
// audio-to-device session's thread, ThreadCall on m_reserveThread; all hold the object's lock
// (code 0). The loopback object is given a block after that lock is let go.
class ComPexaServiceObjectG711InStream : public TarqServiceObjectImp {
public:
    static constexpr const char* kInterface = "stream.audio.g711.in";
    static constexpr int kReserveKind = 1;
    static constexpr int kReservePeriodMs = 1000;
    static constexpr int kBlockSize = 512;
    static constexpr int kLoopbackChannel = 12;

    explicit ComPexaServiceObjectG711InStream(int nodeId);
    ~ComPexaServiceObjectG711InStream() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    bool DeleteSession(int sessionNumber) override;
    // 1 for a type-2 message with a command (sent to every bound session) and for any other
    // (dropped); 0 without the lock.
    int Message(TarqMessage& message, int argument) override;
    // 1 with the reply; 2 for DATA (never a reply); 0 without the connection owner or the lock.
    int Recv(TarqMessage& message, int argument) override;
    // Kind 1: the supervision step.
    bool ThreadCall(int kind) override;

protected:
    void SetUp() override;
    void ReadNode(UtilValues& active) override;
    // Ends the reservation and skeleton threads.
    void EndThreads() override;

private:
    // The talker's block: to the device and, stamped, into `loopback` (empty when the unit has
    // none); the caller holds the lock and gives `loopback` the message after letting go.
    void Forward(TarqMessage& message, TarqServiceObject& loopback);
    // The connection is asked to end (state 13).
    void ReleaseInput(ComPexaClientWndWin& owner);
    void Supervise();
    // A reservation notice, at most once per interval of its kind, the first one interval after
    // the object was made.
    void ReservationNotice(TarqNoticeThrottle& notice, const char* name, const char* word);
    std::string ChannelNode(int channel) const;

    BaseThread m_reserveThread{0, 0, kHandleNewValue};
    uint32_t m_noticeIntervalMs = 0;
    TarqNoticeThrottle m_reserveErrorNotice;
    TarqNoticeThrottle m_unauthorizedNotice;
    ComPexaG711FrameClock m_loopbackClock;
    int m_talker = 0;
    // A START came while the input was being released: the input is wanted again once released.
    bool m_startAfterRelease = false;
};
