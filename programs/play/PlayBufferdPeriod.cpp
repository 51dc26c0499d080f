/*
 * Keeps one half-open span of time that tells the loader which periods need no further look. The
 * operations lock through Take and work on the shared start and end. An empty span has its end set
 * before its start, so neither Check nor expand needs a flag for it.
 */
#include "programs/play/PlayBufferdPeriod.h"

#include "framework/base/BaseLock.h"

namespace {

constexpr int kCheckCode = 0;
constexpr int kExpandCode = 1;
constexpr int kReduceCode = 2;
constexpr int kSetSpanCode = 3;
constexpr const char* kTimeout = "mutex time out";
constexpr const char* kEmptyEnd = "20000101000000000";

}  // namespace

PlayBufferdPeriod::PlayBufferdPeriod() {
    m_log.SetName("PlayBufferdPeriod");
    m_end.SetString(kEmptyEnd, 1);
}

PlayBufferdPeriod::~PlayBufferdPeriod() = default;

bool PlayBufferdPeriod::Take(BaseLock& lock, int code) {
    if (lock.Lock(0)) return true;
    m_log.Error(code, kTimeout, "");
    return false;
}

// Check then fails for any time, and expand takes the next file's start and end whole.
void PlayBufferdPeriod::Empty() {
    m_end.SetString(kEmptyEnd, 1);
    m_start.SetCurrentTime();
    m_start.AddDay(1);
}

void PlayBufferdPeriod::LogSpan(int code, const char* text) {
    if (m_log.GetLevel() < kLogDebug) return;
    BaseString span("start:");
    span.Append(m_start.GetString(1)).Append("  end:").Append(m_end.GetString(1));
    m_log.Log(kLogDebug, code, BaseString(text), span);
}

int PlayBufferdPeriod::Check(const BaseTime& t) {
    BaseLock lock(m_mutex);
    if (!Take(lock, kCheckCode)) return kLockTimeout;
    return m_start.IsLessEqual(t) && m_end.IsGreater(t) ? kInside : kOutside;
}

int PlayBufferdPeriod::expand(const BaseTime& fileStart, const BaseTime& fileEnd) {
    BaseLock lock(m_mutex);
    if (!Take(lock, kExpandCode)) return kLockTimeout;
    // A file that ends before the span begins leaves a gap that was never loaded: the span
    // becomes the file's own, as after a jump forward.
    const bool apartBefore = m_start.IsGreater(fileEnd);
    // An end equal to fileStart still joins: [12:00:05, 12:00:10) keeps its start when a file from
    // 12:00:10 follows. The gap test comes first because this line may move m_start.
    if (m_start.IsGreater(fileStart) || m_end.IsLess(fileStart)) m_start = fileStart;
    if (m_end.IsLess(fileEnd) || apartBefore) m_end = fileEnd;
    LogSpan(kExpandCode, "PlayBufferdPeriod expand ");
    return kDone;
}

int PlayBufferdPeriod::reduce(const BaseTime& p) {
    BaseLock lock(m_mutex);
    if (!Take(lock, kReduceCode)) return kLockTimeout;
    // Compares the position only, so a limit changed by SetSpan waits for the next different
    // position.
    if (m_lastReduce.IsEqual(p)) return kDone;
    m_lastReduce = p;
    BaseTime upper(p, kHandleClone);
    // With a limit of 9000 and the span [12:00:00, 12:00:15), position 12:00:20 leaves the end
    // alone (upper 12:00:29) and moves the start to 12:00:11.
    upper.AddMilliSecond(m_spanLimit);
    if (upper.IsLess(m_start))
        Empty();
    else if (upper.IsLess(m_end))
        m_end = upper;
    BaseTime lower(p, kHandleClone);
    lower.AddMilliSecond(-m_spanLimit);
    if (m_end.IsLess(lower))
        Empty();
    else if (m_start.IsLess(lower))
        m_start = lower;
    LogSpan(kReduceCode, "PlayBufferdPeriod reduce ");
    return kDone;
}

int PlayBufferdPeriod::SetSpan(int ms) {
    BaseLock lock(m_mutex);
    if (!Take(lock, kSetSpanCode)) return kLockTimeout;
    m_spanLimit = ms;
    return kDone;
}
