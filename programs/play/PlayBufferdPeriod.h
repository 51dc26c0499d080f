#pragma once

#include "framework/base/BaseLock.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseTime.h"

// The span of recording time [start, end) whose record files the loader has dealt with (loaded, or
// found missing for good), so that the loader looks for a five-second file only when its look
// point lies outside it. expand widens the span by a file, reduce narrows it around the load
// position. An empty span has its end in the year 2000 and its start a day after now, so no time of
// a recording lies in it; a new object is empty.
//
// Every operation takes the object's own mutex (code 0) for its whole run and answers kLockTimeout,
// after "mutex time out" at ERROR with the operation's code, when it cannot have it within the
// default wait (2000 ms). Called by the loader with the loader's mutex held (loader mutex first).
// Each operation costs a few time comparisons.
class PlayBufferdPeriod {
public:
    static constexpr int kInside = 2;
    static constexpr int kOutside = 3;
    static constexpr int kDone = 1;
    static constexpr int kLockTimeout = -2;

    PlayBufferdPeriod();
    virtual ~PlayBufferdPeriod();
    PlayBufferdPeriod(const PlayBufferdPeriod&) = delete;
    PlayBufferdPeriod& operator=(const PlayBufferdPeriod&) = delete;

    // kInside when start <= t < end, kOutside otherwise.
    int Check(const BaseTime& t);
    // Adds the file [fileStart, fileEnd): a file that meets the span or overlaps it joins it; a file
    // apart from it (after it, or before it with a gap between) or an empty span makes the span the
    // file's own. kDone.
    int expand(const BaseTime& fileStart, const BaseTime& fileEnd);
    // Cuts the span to [p - limit, p + limit], emptying it when the two do not meet. A second call
    // with the same position does nothing (and logs nothing). kDone.
    int reduce(const BaseTime& p);
    // The half width that reduce keeps, in milliseconds. kDone.
    int SetSpan(int ms);

private:
    // Takes the mutex (code 0); logs the time-out with the operation's code.
    bool Take(BaseLock& lock, int code);
    void Empty();
    void LogSpan(int code, const char* text);

    BaseMutexRef m_mutex;
    BaseLog m_log;
    BaseTime m_start;
    BaseTime m_end;
    int m_spanLimit = 0;
    BaseTime m_lastReduce;
};
