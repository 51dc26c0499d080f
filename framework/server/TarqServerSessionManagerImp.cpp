/*
 * Keeps accepted transports and numbered sessions, and disposes of both in two steps: a deletion
 * request moves the entry to a waiting list, and a delayed pass on m_thread calls Exit on it. A
 * transport counts as silent from AddTransportSocket until NewSession or GetSession ties it to a
 * session; the periodic sweep ends those silent for too long and probes one session per step.
 * Where both are needed, the manager lock is taken before the lock of the session table or of a
 * list. Stop and the destructor end sessions before transports.
 */
#include "framework/server/TarqServerSessionManagerImp.h"

#include <optional>
#include <utility>

#include "framework/base/ThreadTraceScope.h"
#include "framework/server/TarqServerSessionCommon.h"
#include "platform/Clock.h"
#include "platform/Random.h"

namespace {

constexpr int kPassCode = 5;
constexpr int kMessageCode = 6;
constexpr int kAddTransportCode = 7;
constexpr int kDeleteTransportCode = 8;
constexpr int kGetSessionCode = 9;
constexpr int kNewSessionCode = 10;
constexpr int kDeleteSessionCode = 11;
constexpr int kStopCode = 12;

// Inner lock codes.
constexpr int kTableCode = 0;
constexpr int kAppendCode = 9;
constexpr int kRemoveTransportCode = 11;
constexpr int kListSizeCode = 12;
constexpr int kStopRemoveCode = 10;

constexpr int kDeletionDelayMs = 10;
constexpr int kRetryMs = 10;
constexpr int kTransportGraceMs = 100;

constexpr int kSweepKind = 1;

// The body a handle refers to, for matching entries.
const void* BodyOf(const TarqTransportSocket& transport) { return TarqTransportSocketBody::Of(transport); }

// Removes and answers the first element of a list (a handle without body when empty).
template <class H>
H TakeFirst(BaseObjetArrayLock<H>& list, int code) {
    // A lock time-out and an empty list give the same handle without body, so a caller's loop ends
    // on either.
    base_container::ScopedLock guard(list.GetContainerMutex(), code);
    if (!guard.Locked() || list.Elements().empty()) return H(0, 0, kHandleNull);
    const H* stored = list.Elements().front();
    // A handle of its own is taken before RemoveAt, because stored points at an element of the
    // list.
    H first = stored ? H(*stored, kHandleReference) : H(0, 0, kHandleNull);
    list.RemoveAt(0);
    return first;
}

template <class H>
bool Append(BaseObjetArrayLock<H>& list, const H& handle, int code) {
    base_container::ScopedLock guard(list.GetContainerMutex(), code);
    if (!guard.Locked()) return false;
    list.Elements().push_back(base_container::NewShared(handle));
    return true;
}

}  // namespace

TarqServerSessionManagerImp::TarqServerSessionManagerImp(int argument)
    : TarqServerSessionManagerImp(argument, kSmallestSessionNumber, kLargestSessionNumber) {}

TarqServerSessionManagerImp::TarqServerSessionManagerImp(int, uint32_t smallestNumber, uint32_t largestNumber)
    : TarqServerSessionManager(BaseBodyTag{}),
      m_smallestNumber(smallestNumber),
      m_largestNumber(largestNumber),
      m_log(0, 0, kHandleNewValue),
      m_mutex(2000),
      m_thread(0, 0, kHandleNewValue),
      m_sessionTimeoutThread(0, 0, kHandleNewValue) {
    m_log.SetName("TarqServerSessionManager");
    m_thread.SetOwner(this, "TarqServerSessionManager.m_thread");
    m_sessionTimeoutThread.SetOwner(this, "TarqServerSessionManager.m_sessionTimeoutThread");
}

void TarqServerSessionManagerImp::EndThreads() {
    m_sessionTimeoutThread.Exit();
    m_thread.Exit();
}

TarqServerSessionManagerImp::~TarqServerSessionManagerImp() {
    // Both threads must have ended first: the steps below touch the lists and maps without the
    // manager lock.
    EndThreads();
    for (;;) {
        TarqServerSession session = TakeFirst(m_deleteSessionList, kStopRemoveCode);
        if (session.IsNull()) break;
        session.Exit();
    }
    while (m_sessionMap.First()) {
        TarqServerSession session = m_sessionMap.GetSecond();
        m_sessionMap.DeleteCurrent();
        session.Exit();
    }
    m_silent.clear();
    // The exchange empties the queue before the first Exit runs, and grace periods still left are
    // not waited for.
    for (PendingTransport& pending : std::exchange(m_deleteTransports, {})) pending.transport.Exit();
    for (;;) {
        TarqTransportSocket transport = TakeFirst(m_transportList, kStopRemoveCode);
        if (transport.IsNull()) break;
        transport.Exit();
    }
}

// On failure the log also gets the last step DeletionPass recorded (0 between passes), which tells
// where it stood while the lock could not be had. That read happens without the lock, so
// m_threadStep has to be atomic.
bool TarqServerSessionManagerImp::LockManager(BaseLock& lock, int code) {
    if (lock.Lock(code, m_log, "")) return true;
    m_log.LogValue(kLogError, code, "", "last code", m_threadStep.load());
    return false;
}

// One pass of the deletion thread 10 ms from now; one pass empties both lists.
void TarqServerSessionManagerImp::ScheduleDeletion() { m_thread.Start(0, false, 0, kDeletionDelayMs); }

bool TarqServerSessionManagerImp::PeerOf(const TarqTransportSocket& transport, uint32_t& ip) {
    const TarqTransportSocketBody* body = TarqTransportSocketBody::Of(transport);
    platform::SocketAddress address;
    if (!body || !body->GetPeerAddress(address)) return false;
    ip = address.ip;
    return true;
}

bool TarqServerSessionManagerImp::AddTransportSocket(const TarqTransportSocket& transport) {
    ThreadTraceScope scope(m_log, "TarqServerSessionManagerImp::AddTransportSocket()");
    {
        BaseLock lock(m_mutex);
        if (!LockManager(lock, kAddTransportCode)) return false;
        if (!Append(m_transportList, transport, kAppendCode)) {
            m_log.Error(kAddTransportCode, "", "AddList error");
            return false;
        }
        // insert_or_assign restarts the silence clock if the same body is still listed; a plain
        // insert would keep the old tick.
        m_silent.insert_or_assign(
            BodyOf(transport), SilentTransport{TarqTransportSocket(transport, kHandleReference), TickTime()});
        StartSweep();
    }
    TarqTransportSocket started(transport, kHandleReference);
    // Started after the lock is released but with the transport already listed, so a deletion
    // coming from its own thread finds the entry.
    started.Start();
    return true;
}

bool TarqServerSessionManagerImp::DeleteTransportSocket(const TarqTransportSocket& transport) {
    ThreadTraceScope scope(m_log, "TarqServerSessionManagerImp::DeleteTransportSocket()");
    BaseLock lock(m_mutex);
    if (!LockManager(lock, kDeleteTransportCode)) return false;
    {
        base_container::ScopedLock guard(m_transportList.GetContainerMutex(), kRemoveTransportCode);
        if (guard.Locked()) {
            std::vector<TarqTransportSocket*>& elements = m_transportList.Elements();
            for (size_t i = 0; i < elements.size(); ++i) {
                // Handles are compared by body, since the caller's handle and the stored one are
                // separate objects. A transport that is not in the list still goes on to the queue
                // below.
                if (elements[i] && BodyOf(*elements[i]) == BodyOf(transport)) {
                    m_transportList.RemoveAt(static_cast<int>(i));
                    break;
                }
            }
        }
    }
    ForgetSilent(transport);
    // The queued handle keeps the body alive through the grace period. Appending with a constant
    // delay under the manager lock keeps the queue sorted by due tick, which TakeDueTransports
    // relies on.
    m_deleteTransports.push_back(PendingTransport{TarqTransportSocket(transport, kHandleReference),
                                                  platform::TickCount() + kTransportGraceMs});
    ScheduleDeletion();
    return true;
}

TarqServerSession TarqServerSessionManagerImp::GetSession(int sessionNumber, const TarqTransportSocket& transport) {
    ThreadTraceScope scope(m_log, "TarqServerSessionManagerImp::GetSession(%d)", sessionNumber);
    TarqServerSession session(0, 0, kHandleNull);
    {
        BaseLock lock(m_mutex);
        if (!LockManager(lock, kGetSessionCode)) return session;
        {
            // Find positions the map on the entry that GetSecond then reads, so both belong under
            // one hold of the table lock.
            base_container::ScopedLock table(m_sessionMap.GetContainerMutex(), kTableCode);
            if (table.Locked() && m_sessionMap.Find(sessionNumber)) session.Assign(m_sessionMap.GetSecond());
        }
        if (session.IsNull()) {
            m_log.LogValue(kLogDebug, kGetSessionCode, "", "no session", sessionNumber);
            return session;
        }
        // Only the remote address of the session's last connection may take it over.
        uint32_t ip = 0;
        auto known = m_sessionPeer.find(sessionNumber);
        // A session without a recorded address is refused to every connection, as is a transport
        // whose own address cannot be read. The session itself is not touched by a refusal.
        if (!PeerOf(transport, ip) || known == m_sessionPeer.end() || known->second != ip) {
            m_log.LogValue(kLogWarn, kGetSessionCode, "", "session address error", sessionNumber);
            return TarqServerSession(0, 0, kHandleNull);
        }
        // Reached only on success: a refused connection goes on counting as silent and is ended by
        // the sweep unless it gets a session in time.
        ForgetSilent(transport);
    }
    // The local handle keeps the session's body alive if another thread deletes it from the table
    // in between.
    session.SetSocket(sessionNumber, transport);
    return session;
}

TarqServerSession TarqServerSessionManagerImp::NewSession(const TarqTransportSocket& transport, int* sessionNumber) {
    ThreadTraceScope scope(m_log, "TarqServerSessionManagerImp::NewSession()");
    BaseLock lock(m_mutex);
    if (!LockManager(lock, kNewSessionCode)) return TarqServerSession(0, 0, kHandleNull);

    // Drawn and entered under one hold of the table lock, so that the number is known to be free
    // and the session is in the table whenever it is handed out.
    TarqServerSession session(0, 0, kHandleReference);
    std::optional<int> number;
    {
        base_container::ScopedLock table(m_sessionMap.GetContainerMutex(), kTableCode);
        if (!table.Locked()) {
            m_log.Error(kNewSessionCode, "", "mutex timeout", kTableCode);
            return TarqServerSession(0, 0, kHandleNull);
        }
        // The limit keeps a crowded range from looping forever. With the range 1..1 and session 1
        // live, all 64 draws give 1 and number stays empty, which ends in the error below.
        for (int draw = 0; draw < kMaxDraws && !number; ++draw) {
            const std::optional<uint32_t> drawn = platform::RandomInRange(m_smallestNumber, m_largestNumber);
            if (!drawn) break;
            const int candidate = static_cast<int>(*drawn);
            if (!m_sessionMap.Find(candidate)) number = candidate;
        }
        if (number && !m_sessionMap.Add(*number, session)) number.reset();
    }
    if (!number) {
        m_log.Error(kNewSessionCode, "", "session number error");
        return TarqServerSession(0, 0, kHandleNull);
    }
    // The table lock is released by now but the manager lock is still held, so GetSession cannot
    // hand out the session before it has its transport and address.
    session.SetSocket(*number, transport);
    uint32_t ip = 0;
    // With no readable address the entry is removed, and GetSession will then refuse this number
    // to every connection.
    if (PeerOf(transport, ip))
        m_sessionPeer[*number] = ip;
    else
        m_sessionPeer.erase(*number);
    ForgetSilent(transport);
    StartSweep();
    if (sessionNumber) *sessionNumber = *number;
    return session;
}

bool TarqServerSessionManagerImp::DeleteSession(int sessionNumber) {
    ThreadTraceScope scope(m_log, "TarqServerSessionManagerImp::DeleteSession(%d)", sessionNumber);
    BaseLock lock(m_mutex);
    if (!LockManager(lock, kDeleteSessionCode)) return false;
    base_container::ScopedLock table(m_sessionMap.GetContainerMutex(), kTableCode);
    if (!table.Locked() || !m_sessionMap.Find(sessionNumber)) {
        m_log.LogValue(kLogError, kDeleteSessionCode, "", "sessionNum not found", sessionNumber);
        return false;
    }
    TarqServerSession session = m_sessionMap.GetSecond();
    if (session.IsNull()) {
        m_log.LogValue(kLogError, kDeleteSessionCode, "", "session is blank", sessionNumber);
        return false;
    }
    Append(m_deleteSessionList, session, kAppendCode);
    // From here the number can be drawn again, even though the session has yet to get its Exit.
    m_sessionMap.DeleteCurrent();
    m_sessionPeer.erase(sessionNumber);
    ScheduleDeletion();
    return true;
}

bool TarqServerSessionManagerImp::GetPeerAddress(int sessionNumber, uint32_t& ip) {
    BaseLock lock(m_mutex);
    if (!LockManager(lock, kGetSessionCode)) return false;
    const auto known = m_sessionPeer.find(sessionNumber);
    if (known == m_sessionPeer.end()) return false;
    ip = known->second;
    return true;
}

bool TarqServerSessionManagerImp::ThreadCall(int kind) {
    if (kind == kSweepKind)
        SweepStep();
    else
        DeletionPass();
    return true;
}

int TarqServerSessionManagerImp::Message(TarqMessage&, int) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kMessageCode, m_log, "")) return 0;
    return -1;
}

// The cast turns ticks above 2147483647 negative; EndSilentConnections goes back to unsigned
// before subtracting, so ages stay right across the wrap. The start ticks in m_silent come from
// this method too, and both ends must use the same clock.
int TarqServerSessionManagerImp::TickTime() { return static_cast<int>(platform::TickCount()); }

void TarqServerSessionManagerImp::StartSweep() {
    // The flag takes Start's result, so a start that fails is tried again at the next new
    // transport or session.
    if (!m_timeoutThreadStarted)
        m_timeoutThreadStarted = m_sessionTimeoutThread.Start(kSweepKind, true, kSweepPeriodMs, -1);
}

void TarqServerSessionManagerImp::ForgetSilent(const TarqTransportSocket& transport) {
    m_silent.erase(BodyOf(transport));
}

void TarqServerSessionManagerImp::EndSilentConnections() {
    const unsigned now = static_cast<unsigned>(TickTime());
    for (auto entry = m_silent.begin(); entry != m_silent.end();) {
        // An age equal to the limit still passes: with a limit of 60000 ms, 60000 stays and 60001
        // ends. As steps are 5000 ms apart, the end can come about that much later.
        if (now - static_cast<unsigned>(entry->second.since) <=
            static_cast<unsigned>(TarqServerSessionCommon::kSessionTimeoutMs)) {
            ++entry;
            continue;
        }
        // The same end as an idle session's: the transport tears the connection down.
        TarqMessage closing(0, 0, kHandleReference);
        closing.SetType(TarqMessage::TYPE_EVENT);
        closing.SetCode(TarqTransportSocket::EVENT_CLOSED);
        entry->second.transport.Message(closing, 0);
        m_log.LogValue(kLogInfo, kPassCode, "", "Connection timeout. Close connection.", 0);
        entry = m_silent.erase(entry);
    }
}

int TarqServerSessionManagerImp::NextSessionToProbe() {
    base_container::ScopedLock table(m_sessionMap.GetContainerMutex(), kTableCode);
    if (!table.Locked()) return -1;
    // With sessions 400, 500 and 600 and 500 probed last, this gives 600; after 600 there is no
    // next, so First leads back to 400. If 500 has been deleted meanwhile, the round starts again
    // at 400.
    if (m_checkSessionNum != -1) {
        if (!m_sessionMap.Find(m_checkSessionNum))
            m_checkSessionNum = -1;
        else
            m_checkSessionNum = m_sessionMap.Next() ? m_sessionMap.GetFirst() : -1;
    }
    if (m_checkSessionNum == -1 && m_sessionMap.First()) m_checkSessionNum = m_sessionMap.GetFirst();
    return m_checkSessionNum;
}

void TarqServerSessionManagerImp::SweepStep() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kPassCode, m_log, "", "mutex timeout 2")) return;
    // Comes before the empty-table check, because silent connections can exist with no session at
    // all.
    EndSilentConnections();
    if (m_sessionMap.GetSize() == 0) return;
    const int number = NextSessionToProbe();
    TarqServerSession session(0, 0, kHandleNull);
    {
        base_container::ScopedLock table(m_sessionMap.GetContainerMutex(), kTableCode);
        if (number != -1 && table.Locked() && m_sessionMap.Find(number)) session.Assign(m_sessionMap.GetSecond());
    }
    if (number == -1) {
        m_log.Error(kPassCode, "", "Session check error");
        return;
    }
    TarqMessage probe(0, 0, kHandleReference);
    probe.SetType(TarqMessage::TYPE_TIMEOUT_CHECK);
    // Here -1 is the session's answer that it has timed out. Nothing is removed at this point; the
    // entry leaves the table through DeleteSession.
    if (session.Message(probe) == -1)
        m_log.LogValue(kLogInfo, kPassCode, "", "Session timeout. Delete Session.", number);
}

int TarqServerSessionManagerImp::TakeDueTransports(std::vector<TarqTransportSocket>& due) {
    const uint32_t now = platform::TickCount();
    while (!m_deleteTransports.empty()) {
        // Read as signed, the difference survives a wrap of the tick count: due 50 and now
        // 4294967290 give 56 ms left, while due 100 and now 150 give -50, which is overdue. The
        // queue is sorted, so the first transport not yet due ends the search.
        const int left = static_cast<int32_t>(m_deleteTransports.front().due - now);
        if (left > 0) return left;
        due.push_back(std::move(m_deleteTransports.front().transport));
        m_deleteTransports.pop_front();
    }
    return -1;
}

// Transports deleted at 0 and 40 ms, for example, fall due at 100 and 140. A pass starting at 10
// sleeps 90, ends the first, sleeps the remaining 40, ends the second, then finds nothing and
// leaves. Sessions are looked at again in each round, so one deleted during a sleep waits for that
// sleep to end.
void TarqServerSessionManagerImp::DeletionPass() {
    std::vector<TarqTransportSocket> due;
    for (;;) {
        // Sessions first: each leaves the list under the manager lock and ends outside it.
        for (;;) {
            // A missed lock is retried until it is obtained, since returning early would leave
            // queued entries waiting until another deletion starts the thread.
            BaseLock lock(m_mutex);
            while (!lock.Lock(kPassCode, m_log, "", "mutex timeout 1")) platform::SleepMilliseconds(kRetryMs);
            if (m_deleteSessionList.GetSize() == 0) break;
            m_threadStep = 1;
            TarqServerSession session = TakeFirst(m_deleteSessionList, kListSizeCode);
            m_threadStep = 2;
            lock.Unlock();
            m_threadStep = 3;
            session.Exit();
        }
        // Transports: each has had its grace period, counted from its own deletion, to finish
        // what its threads were doing; all that are due end together.
        int wait = -1;
        {
            BaseLock lock(m_mutex);
            while (!lock.Lock(kPassCode, m_log, "", "mutex timeout 2")) platform::SleepMilliseconds(kRetryMs);
            m_threadStep = 4;
            wait = TakeDueTransports(due);
        }
        m_threadStep = 6;
        for (TarqTransportSocket& transport : due) transport.Exit();
        // The pass ends only on a round that found nothing due and nothing waiting. After ending
        // transports it looks again without sleeping, as deletions may have arrived meanwhile.
        if (due.empty() && wait < 0) break;
        if (due.empty()) platform::SleepMilliseconds(wait);
        due.clear();
    }
    m_threadStep = 0;
}

bool TarqServerSessionManagerImp::Stop() {
    ThreadTraceScope scope(m_log, "TarqServerSessionManagerImp::Stop()");
    // Every step retries until it has the lock. Each loop takes one entry under it and calls Exit
    // after letting go, so a deletion pass running at the same time cannot take the same entry.
    auto lockForStep = [this](BaseLock& lock, const char* text) {
        while (!lock.Lock(kStopCode, m_log, "", text)) platform::SleepMilliseconds(kRetryMs);
    };
    for (;;) {
        BaseLock lock(m_mutex);
        lockForStep(lock, "mutex timeout 1");
        TarqServerSession session = TakeFirst(m_deleteSessionList, kStopRemoveCode);
        lock.Unlock();
        if (session.IsNull()) break;
        session.Exit();
    }
    for (;;) {
        BaseLock lock(m_mutex);
        lockForStep(lock, "mutex timeout 2");
        TarqServerSession session(0, 0, kHandleNull);
        if (m_sessionMap.First()) {
            m_sessionPeer.erase(m_sessionMap.GetFirst());
            session.Assign(m_sessionMap.GetSecond());
            m_sessionMap.DeleteCurrent();
        } else {
            break;
        }
        lock.Unlock();
        session.Exit();
    }
    for (;;) {
        BaseLock lock(m_mutex);
        lockForStep(lock, "mutex timeout 3");
        m_silent.clear();
        if (m_deleteTransports.empty()) break;
        // Taken from the front whatever its due tick: Stop does not wait for grace periods.
        TarqTransportSocket transport = std::move(m_deleteTransports.front().transport);
        m_deleteTransports.pop_front();
        lock.Unlock();
        transport.Exit();
    }
    for (;;) {
        BaseLock lock(m_mutex);
        lockForStep(lock, "mutex timeout 3");
        TarqTransportSocket transport = TakeFirst(m_transportList, kStopRemoveCode);
        lock.Unlock();
        if (transport.IsNull()) break;
        transport.Exit();
    }
    return true;
}
