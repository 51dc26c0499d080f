#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/BaseStopWatch.h"
#include "framework/base/BaseTime.h"
#include "framework/server/TarqServiceObjectImp.h"
#include "framework/transport/TarqServerSession.h"
#include "programs/play/PlayFileLoader.h"
#include "programs/play/PlaySessionInfo.h"

// One on-demand playback ("control.play"), made by the manager with its sequence number as id.
// Its control session drives a play clock with "SET" and reads it with "GET"; its stream
// sessions ("stream.video.jpeg", "stream.audio.g711.out", bound by that id) each name a record
// node with "START", whose frames the loader brings in around the play position and the
// object's thread sends when they are due.
//
// The clock: position = base + (now - start clock) scaled by the speed (1 to 8 that many times
// faster, -1 to -8 slower by that divisor, 0 real time) and negated backward; paused, the held
// position. States: idle (0), play (1), pause (2), snapshot (3: the next step shows the single
// picture nearest the target within 2500 ms over all streams, then pauses). A position that a
// "SET" would move outside what the 17-digit text carries (years 1970 to 9999) is refused
// ("ERROR.SET", no state changed).
//
// The thread step (on a 10 ms period): in play, per stream session, the frame farthest in the
// play direction within a window from 15 ms behind to 100 ms ahead of the position goes out when
// the session's send filter lets it (type 7 for video, so the session paces it again); a video
// session without frames for its blank time-out gets a "NO DATA" notice. Then the reports the
// client observes: the state on each change, the position at most once a second. A step that can
// tell when the next one may send something lets the thread sleep until then: in play until the
// next frame enters a window, a video window empties or a position report falls due (at most
// 50 ms, and a step at least every period while a video window is empty); paused or idle 1 s.
// Every request wakes a sleeping thread for a step within the period, so what a request changes
// is served as on the period. A step costs a wake-up; at 30 frames a second a stream needs about
// 30 of them a second instead of 100.
//
// A record node leaves the loader's node set when the last started stream naming it stops or
// unbinds. Stop (the manager's release) suspends the thread and the loader at the position.
//
// Locks: every entry point holds m_mutex (code 0) for its whole run; the loader and the session
// infos take their own locks inside. Sessions are never called under m_mutex: what a step sends
// is collected and sent after it lets go, and an unbound session's reference goes after it too.
// "SET" with a position loads up to two record files before it answers, under m_mutex.
class PlayServiceObject : public TarqServiceObjectImp {
public:
    using TarqServiceObjectImp::AddSession;

    static constexpr int kIdle = 0;
    static constexpr int kPlay = 1;
    static constexpr int kPause = 2;
    static constexpr int kSnapshot = 3;
    static constexpr int kSnapshotSpanMs = 2500;

    explicit PlayServiceObject(int id);
    ~PlayServiceObject() override;
    TarqServiceObject* NewInstance(int id) override;
    TarqServiceObject* CloneInstance() override;

    bool ThreadCall(int kind) override;
    // Nothing; 1.
    int Message(TarqMessage& message, int argument) override;
    // "control.play" and the two stream interfaces; anything else "ERROR." + the command (-1).
    int Recv(TarqMessage& message, int argument) override;
    // Suspends the thread, holds the loader at the current position and stops it; true.
    bool Stop() override;
    // "control.play" binds the control session (a second replaces the first) and starts the
    // loader; the stream interfaces bind a stream session with its own send filter; false for
    // another interface or a number already bound.
    bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) override;
    bool DeleteSession(int sessionNumber) override;

protected:
    void SetUp() override;
    void ReadNode(UtilValues& active) override;

private:
    struct Stream {
        TarqServerSession session{0, 0, kHandleNull};
        std::unique_ptr<PlaySessionInfo> info;
        // The node this stream put into the loader's node set ("" when none).
        std::string wanted;
        bool started = false;
    };
    using Outgoing = std::vector<std::pair<TarqServerSession, TarqMessage>>;

    // The play position at the clock reading `now`.
    BaseTime GetPlayTime(const BaseTime& now = BaseTime());
    int OnStartStop(TarqMessage& message);
    int OnGet(TarqMessage& message);
    int OnSet(TarqMessage& message);
    int RecvStream(TarqMessage& message);
    void SetState(int state);
    const char* StateName() const;
    void ReportStatus(Outgoing& out);
    // Both answer how long the thread may sleep before the next step that can send something.
    int ReportTime(Outgoing& out);
    void SendSnapshot(Outgoing& out);
    int SendStream(Outgoing& out);
    // The thread sleeps sleepMs before its next step when that is longer than its period (then
    // m_sleeping is set); a request wakes it, as it may change what a step does: for a step at
    // once, or one period after the last step when that is later.
    void SleepAfterStep(int sleepMs);
    void WakeForRequest();
    // Play time the position moves in wall-clock time, and the wall-clock time it takes to move
    // by a play time (rounded up), at the current speed.
    int64_t PlayMsIn(int64_t wallMs) const;
    int64_t WallMsFor(int64_t playMs) const;
    // The wall-clock time until the node's next frame enters the search window, at most
    // kLongestPlaySleepMs.
    int MsUntilNextFrame(const BaseString& node);
    // The wall-clock time until the window's trailing edge has passed the frame, at most
    // kLongestPlaySleepMs.
    int MsUntilLeft(const BaseTime& frame);
    bool SetDirection(const std::string& text);
    bool TakeDirectionChanged();
    // The speed the loader is given while playing: speed 0 plays at real time, which the loader
    // knows as 1 (its 0 stands still).
    int PlayingLoaderSpeed() const;
    // Plays from the position, the record files there loaded first when load is set.
    void PlayFrom(const BaseTime& position, bool load);
    void PauseAt(const BaseTime& position);
    // The single picture at the target: the loader given the speed and the files around it.
    void ShowFrom(const BaseTime& target, int loaderSpeed);
    // A report message on the control session.
    void Report(Outgoing& out, const char* name, const std::string& value);
    // The node out of the loader's set for this stream, when it put one there.
    void Unwant(Stream& stream);

    TarqServerSession m_controlSession{0, 0, kHandleNull};
    int m_controlSessionNumber = -1;
    std::map<int, Stream> m_streams;
    int m_state = kIdle;
    BaseTime m_playStartClock;
    BaseTime m_playBase;
    BaseTime m_pausePosition;
    BaseTime m_snapshotTarget;
    int m_speed = 1;
    bool m_direction = true;
    bool m_blankSkip = false;
    bool m_observeTime = false;
    BaseTime m_lastTimeReport;
    BaseTime m_lastReportedTime;
    bool m_observeStatus = false;
    bool m_statusChanged = false;
    BaseTime m_lastFramePosition;
    // The play step's search window and the frame time it found, reused from step to step.
    BaseTime m_windowFrom;
    BaseTime m_windowTo;
    BaseTime m_foundTime;
    // The span beyond the window's leading edge searched for the next frame, and that frame's time.
    BaseTime m_lookFrom;
    BaseTime m_lookTo;
    BaseTime m_nextTime;
    bool m_sleeping = false;
    // The tick count of the last step.
    uint32_t m_lastStepTick = 0;
    bool m_directionChanged = false;
    bool m_sendG711ByStep = false;
    BaseStopWatch threadCallCount;
    BaseStopWatch m_noDataCount;
    BaseStopWatch dontSendCount;
    BaseStopWatch sendCount;
    BaseStopWatch m_spanCheck1;
    BaseStopWatch m_spanCheck2;
    PlayFileLoader m_loader;
};
