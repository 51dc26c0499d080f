#pragma once

#include <cstdint>
#include <string>

#include "framework/base/BaseObjetMapLock.h"
#include "framework/server/TarqServiceObjectImp.h"

// "stream.audio.g711.out" for the audio a device unit sends (channel 10). Bound stream sessions
// START and STOP it; the unit's audio session is kept connected while at least one bound session
// has started (rate 15) and disconnected when none has, and every block it delivers (a type-2
// DATA message) goes to every bound session. A watch every 66 ms while running reconnects the
// audio session when no block has come for the unit's "notConnectTimeout" (0, or 5 to 30 s) plus
// one second, with one "/string/service/com/disconnect" (".../notFound" while the unit never
// delivered video) notice per silence.
//
// Threads: Recv, AddSession and DeleteSession on the connections' parser threads, Message on the
// audio session's thread, ThreadCall on m_thread; all hold the object's lock (code 0), and the
// rate map's own lock is taken only inside it, never while a session or the owner is called.
class ComPexaServiceObjectG711Stream : public TarqServiceObjectImp {
public:
    static constexpr const char* kInterface = "stream.audio.g711.out";
    static constexpr int kStartedRate = 15;
    static constexpr int kWatchKind = 0;

    explicit ComPexaServiceObjectG711Stream(int nodeId);
    ~ComPexaServiceObjectG711Stream() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    // Binds the session and gives it the rate 0 (bound, not started).
    bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) override;
    // Unbinds the session; true when it was bound and had a rate, which then goes (resetStream).
    bool DeleteSession(int sessionNumber) override;
    // A type-2 message goes to every bound session and counts as audio; 1, 0 without the lock.
    int Message(TarqMessage& message, int argument) override;
    // START (rate 15) / STOP (rate 0) answer "OK.START" / "OK.STOP", SET "ERROR.SET"; 1 with the
    // reply, -1 for a session without a rate (nothing written), 0 without the lock.
    int Recv(TarqMessage& message, int argument) override;
    bool ThreadCall(int kind) override;

    // Tells the audio session to run with the highest rate of the bound sessions (or to stay
    // off, reporting "Not Connect", while the unit's reset flag is set) and runs the watch at
    // that rate; the caller holds the object's lock.
    virtual bool resetStream();

protected:
    // For a class that shares the sessions' rates but not the device session.
    ComPexaServiceObjectG711Stream(const char* className, int nodeId);
    void SetUp() override;
    void ReadNode(UtilValues& active) override;
    // The highest rate of the bound sessions; 0 for none.
    int WantedRate();

private:
    void Watch();
    std::string NodeName() const;

    BaseObjetMapLock<int, int> m_rateMap;
    int m_rate = 0;
    uint32_t m_notConnectTimeout = 0;
    uint8_t m_frameCount = 0;
    uint8_t m_lastFrameCount = 0;
    uint32_t m_silentTicks = 0;
    bool m_reported = false;
};
