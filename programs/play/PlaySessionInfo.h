#pragma once

#include <cstdint>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseTime.h"

// The play state of one stream session bound to a playback object: its kind, record node, camera
// name, rate (as a frame interval and a blank time-out), the times of the last send and the last
// frame sent, and the send filter.
//
// The filter (CheckSend) holds back a frame whose time equals the one it examined before, and thins
// video to the rate with a credit of time: a new frame passes when the credit plus the time since
// the last check is zero or more; each frame let through costs one interval, and the credit saved
// during a pause is capped at three intervals (so a short burst passes after it). Credit and times
// are kept in 64 bits, so no idle span overflows them.
//
// Every operation but IsCameraKnown, SetKind and GetKind takes the info's mutex (code 0, default
// wait); one whose lock is not taken changes nothing and answers as noted (-1, or true for the two
// questions). It is the innermost lock of the playback program. Each call costs a few time
// operations.
class PlaySessionInfo {
public:
    static constexpr int kVideo = 1;
    static constexpr int kAudio = 2;

    PlaySessionInfo();
    virtual ~PlaySessionInfo();
    PlaySessionInfo(const PlaySessionInfo&) = delete;
    PlaySessionInfo& operator=(const PlaySessionInfo&) = delete;

    int GetNode(BaseString& out);
    int SetNode(const BaseString& node);
    int GetCamera(BaseString& out);
    // Also "" makes the camera known.
    int SetCamera(const BaseString& camera);
    bool IsCameraKnown() const { return m_cameraKnown; }
    int SetLastSend(const BaseTime& t);
    int GetLastFrame(BaseTime& out);
    int SetLastFrame(const BaseTime& t);
    // Frames per second 1 to 30 (interval 1000 / rate ms), 0 (one a minute) or seconds per frame
    // -1 to -60; the blank time-out is three intervals, at least 10000 ms. -1 for any other rate,
    // nothing changed.
    int SetRate(int rate);
    // Whether more than the blank time-out has passed since the last send.
    bool IsBlankDue(const BaseTime& now);
    // Whether the frame of this time is sent now (see above); audio is never thinned.
    bool CheckSend(const BaseTime& now, const BaseTime& frameTime);
    void SetKind(int kind) { m_kind = kind; }
    int GetKind() const { return m_kind; }

    int GetInterval() const { return m_interval; }
    int GetBlankTimeout() const { return m_blankTimeout; }

private:
    // Runs the step under the mutex: kDone, or kFailed (the step not run) when it is not had.
    template <class Step>
    int Guarded(Step step);

    BaseMutexRef m_mutex;
    BaseLog m_log{0, 0, kHandleNewValue};
    BaseString m_node{""};
    BaseString m_camera;
    BaseTime m_lastSend;
    BaseTime m_lastFrame;
    int m_kind = kVideo;
    bool m_cameraKnown = false;
    int m_blankTimeout = 10000;
    int m_rate = 0;
    int m_interval = 0;
    int64_t m_credit = 0;
    BaseTime m_lastCheck;
    BaseTime m_lastCheckedFrame;
};
