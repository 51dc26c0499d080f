/*
 * Tests the server session manager at three depths: over fake sessions and transports that log
 * their calls, over the real listening socket with plain loopback clients, and over recording
 * transports with a clock the test sets. The fixtures put their factory entries in place before
 * they build the manager, so bodies are created from the test's own types. The test thread calls
 * the manager directly, while ended sessions and transports are let go later on another thread.
 * For that reason the call log is guarded by a mutex, and expectations on late events poll with a
 * bound instead of checking once.
 */
#include "framework/server/TarqServerSessionManagerImp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "framework/transport/TarqServerSocketTcpSspWin.h"
#include "framework/transport/TarqTransportSocketTcpSspWin.h"
#include "framework/transport/testing/FakeSessionManagers.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "platform/Clock.h"
#include "platform/ProgramName.h"
#include "platform/Registry.h"
#include "platform/ThreadId.h"

namespace {

// What the fake sessions and transports were asked, in order.
struct Calls {
    // Hands out the shared list without locking. Code that walks it directly has to hold Mutex()
    // meanwhile, because the manager's thread may be adding a line.
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(Mutex());
        Lines().push_back(line);
    }
    // Empties the log while handing out its lines, so the next expectation sees just the calls
    // made after this one. Tests also call it for that effect alone, to drop the lines of their
    // setup.
    static std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(Mutex());
        return std::exchange(Lines(), {});
    }
};

// A transport body with a settable remote address that records Start and Exit with the thread.
class FakeTransport : public TarqTransportSocketBody {
public:
    explicit FakeTransport(int) {}
    TarqTransportSocket* NewInstance(int argument) override { return new FakeTransport(argument); }
    bool Start() override {
        Calls::Add("transport Start");
        return true;
    }
    bool Exit() override {
        // The thread and the tick are stored before the line is logged, so a test that has seen
        // "transport Exit" in the log can read both at once.
        exitThread = platform::CurrentThreadId();
        uint32_t none = 0;
        // Stores the tick if the field still holds 0 and otherwise leaves it alone: with exits at
        // ticks 5100 and 5200 it stays 5100. A failed exchange overwrites its first argument,
        // hence the local variable.
        firstExitTick.compare_exchange_strong(none, platform::TickCount());
        Calls::Add("transport Exit");
        return true;
    }
    bool ReInit(int) override { return true; }
    bool SetSocket(platform::Socket) override { return true; }
    // A peer of 0 plays a connection whose remote address cannot be found out: the call fails and
    // leaves the address as it was. The port is the same for all fakes, so tests differ by host
    // alone.
    bool GetPeerAddress(platform::SocketAddress& address) const override {
        if (peer == 0) return false;
        address = {peer, 1};
        return true;
    }
    uint32_t peer = 0;
    // The thread of the last Exit of any fake transport.
    static inline std::atomic<uint32_t> exitThread{0};
    // The tick of the first Exit since it was last reset to 0.
    static inline std::atomic<uint32_t> firstExitTick{0};
};

// A session body that records the transport it is bound to and its Exit.
class FakeSession : public TarqServerSession {
public:
    explicit FakeSession(int) : TarqServerSession(BaseBodyTag{}) {}
    TarqServerSession* NewInstance(int argument) override { return new FakeSession(argument); }
    using TarqServerSession::Recv;
    // Logs the number and the peer in decimal, for example "SetSocket 500 2130706433" for kHostA.
    // The cast is unchecked and relies on the fixture registering FakeTransport as the transport
    // body.
    bool SetSocket(int number, const TarqTransportSocket& transport) override {
        const auto* body = static_cast<const FakeTransport*>(TarqTransportSocketBody::Of(transport));
        Calls::Add("SetSocket " + std::to_string(number) + " " + std::to_string(body ? body->peer : 0));
        return true;
    }
    bool Exit() override {
        Calls::Add("session Exit");
        return true;
    }
};

// Two different loopback hosts, so a return from the same remote address can be told from one that
// comes from elsewhere.
constexpr uint32_t kHostA = 0x7f000001;
constexpr uint32_t kHostB = 0x7f000002;

// Runs the manager over the fake bodies, so a test can compare the exact sequence of calls that
// the manager makes on its sessions and transports.
class ServerSessionManagerTest : public ::testing::Test {
protected:
    // The log is static and outlives a test. The members are already built when this body runs, so
    // lines left by an earlier test or by the setup are dropped here.
    ServerSessionManagerTest() { Calls::Take(); }

    // The type picks the body registered by m_transportEntry, which makes the cast to
    // FakeTransport valid. The peer is set in the body and not in the handle that is returned.
    TarqTransportSocket Transport(uint32_t peer) {
        TarqTransportSocket transport(0, TarqTransportSocket::TYPE_TCP, kHandleReference);
        static_cast<FakeTransport*>(TarqTransportSocketBody::Of(transport))->peer = peer;
        return transport;
    }
    static bool Logged(const std::string& text) {
        for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
            if (entry.text2.find(text) != std::string::npos) return true;
        return false;
    }
    static bool WaitForCall(const std::string& line) {
        // Polls for about three seconds at most (300 times 10 ms). The guard sits in an inner
        // block so that it is released before the sleep; held across it, it would keep the
        // manager's thread from adding the awaited line.
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> guard(Calls::Mutex());
                for (const std::string& call : Calls::Lines())
                    if (call == line) return true;
            }
            platform::SleepMilliseconds(10);
        }
        return false;
    }

    // Declaration order matters here. Members are built from top to bottom and destroyed in
    // reverse, so the tables and entries exist before the manager can create anything and are
    // still there while it is torn down.
    TransportTestTables m_tables;
    BaseFactoryEntry<FakeTransport> m_transportEntry{false, 0, TarqTransportSocket::TYPE_TCP, 0};
    TarqServerSessionFactory m_sessionTable{8};
    BaseFactoryEntry<FakeSession> m_sessionEntry{false, 0, 0, 0};
    TarqServerSessionManagerImp m_manager{0};
};

TEST_F(ServerSessionManagerTest, NewSessionNumbersAreRandomDistinctAndInTheFormulasRange) {
    TarqTransportSocket transport = Transport(kHostA);
    std::set<int> numbers;
    for (int i = 0; i < 300; ++i) {
        int number = -1;
        TarqServerSession session = m_manager.NewSession(transport, &number);
        ASSERT_TRUE(session.IsValid());
        // The bounds come from (t + 23) * (t + 17) with t from 0 to 4095: the smallest value is 23
        // * 17 = 391, the largest 4118 * 4112 = 16933216.
        ASSERT_GE(number, 391);
        ASSERT_LE(number, 4118 * 4112);
        numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), 300u);
    // Drawn over the whole range, not stepped along the tick-count formula.
    auto formulaValue = [](int n) {
        for (int t = 0; t < 4096; ++t)
            if ((t + 23) * (t + 17) == n) return true;
        return false;
    };
    int off = 0;
    for (int n : numbers) off += formulaValue(n) ? 0 : 1;
    // The formula yields at most 4096 of nearly 17 million numbers, so 300 even draws hit one of
    // them 0.07 times on average. The check tolerates nine hits, while numbers stepped along the
    // formula would give 0 here.
    EXPECT_GT(off, 290);
    // Asks the draws to span about half of the range. 300 even draws practically cannot miss this,
    // but numbers bunched in one region would.
    EXPECT_GT(*numbers.rbegin() - *numbers.begin(), 8000000);
}

TEST_F(ServerSessionManagerTest, NewSessionGivesUpAfterABoundedNumberOfDraws) {
    // The range 500 to 502 has room for three sessions, so the fourth request has to run out of
    // draws.
    TarqServerSessionManagerImp small(0, 500, 502);
    TarqTransportSocket transport = Transport(kHostA);
    std::set<int> numbers;
    for (int i = 0; i < 3; ++i) {
        int number = -1;
        // The returned handle is dropped at once, yet the number must stay taken, because the
        // session lives on in the manager's table.
        ASSERT_TRUE(small.NewSession(transport, &number).IsValid());
        numbers.insert(number);
    }
    EXPECT_EQ(numbers, (std::set<int>{500, 501, 502}));
    // A value no draw can give, which shows that a failed call leaves the caller's number
    // untouched.
    int number = -7;
    EXPECT_TRUE(small.NewSession(transport, &number).IsNull());  // returns: every number is taken
    EXPECT_EQ(number, -7);
    EXPECT_TRUE(Logged("session number error"));
}

TEST_F(ServerSessionManagerTest, ANumberReattachesItsSessionOnlyFromTheSameRemoteAddress) {
    TarqTransportSocket first = Transport(kHostA);
    int number = -1;
    TarqServerSession created = m_manager.NewSession(first, &number);
    ASSERT_TRUE(created.IsValid());

    TarqTransportSocket elsewhere = Transport(kHostB);
    EXPECT_TRUE(m_manager.GetSession(number, elsewhere).IsNull());
    EXPECT_TRUE(Logged("session address error"));
    // An address that cannot be read counts as a mismatch: the number alone is not enough to get
    // the session back.
    TarqTransportSocket unknownPeer = Transport(0);
    EXPECT_TRUE(m_manager.GetSession(number, unknownPeer).IsNull());

    // Drops the SetSocket line from the session's creation, so that the comparison below sees the
    // rebinding alone.
    Calls::Take();
    TarqTransportSocket again = Transport(kHostA);
    TarqServerSession found = m_manager.GetSession(number, again);
    ASSERT_TRUE(found.IsValid());
    // Exactly one call is expected: reattaching binds the existing session to the new transport
    // under its old number.
    EXPECT_EQ(Calls::Take(), (std::vector<std::string>{"SetSocket " + std::to_string(number) + " " + std::to_string(kHostA)}));

    EXPECT_TRUE(m_manager.GetSession(-5, again).IsNull());
}

// Deletion has two steps. The number leaves the table within the call, so GetSession is checked
// first and without waiting; the session's Exit follows later and has to be polled for.
TEST_F(ServerSessionManagerTest, ADeletedSessionIsGoneAtOnceAndEndsLaterOnTheManagersThread) {
    TarqTransportSocket transport = Transport(kHostA);
    int number = -1;
    ASSERT_TRUE(m_manager.NewSession(transport, &number).IsValid());
    Calls::Take();
    ASSERT_TRUE(m_manager.DeleteSession(number));
    EXPECT_TRUE(m_manager.GetSession(number, transport).IsNull());
    EXPECT_TRUE(WaitForCall("session Exit"));
    EXPECT_FALSE(m_manager.DeleteSession(number));
    EXPECT_TRUE(Logged("sessionNum not found"));
}

TEST_F(ServerSessionManagerTest, AddedTransportsAreStartedAndDeletedOnesReleasedOnTheManagersThread) {
    TarqTransportSocket transport = Transport(kHostA);
    ASSERT_TRUE(m_manager.AddTransportSocket(transport));
    EXPECT_EQ(Calls::Take(), (std::vector<std::string>{"transport Start"}));
    // Taken while the test and the manager both hold the transport, as the baseline for the
    // release checked at the end.
    const int liveBefore = transport.GetObjectCount(false);

    ASSERT_TRUE(m_manager.DeleteTransportSocket(transport));
    transport.Release();  // the manager's handles are the last ones now
    ASSERT_TRUE(WaitForCall("transport Exit"));
    EXPECT_NE(FakeTransport::exitThread.load(), platform::CurrentThreadId());
    // Exit is logged while the body still exists, so its destruction may come a little after the
    // line was seen. The count is asked through a fresh handle because the test's own was released
    // above.
    for (int i = 0; i < 100 && TarqTransportSocket().GetObjectCount(false) >= liveBefore; ++i)
        platform::SleepMilliseconds(10);
    EXPECT_EQ(TarqTransportSocket().GetObjectCount(false), liveBefore - 1);
}

TEST_F(ServerSessionManagerTest, TransportsDeletedTogetherEachKeepTheirGracePeriodButWaitItOutTogether) {
    // Waited out one after the other, the periods would add up to 50 * 100 = 5000 ms; waited out
    // together they take little more than 100 ms.
    constexpr int kCount = 50;
    constexpr uint32_t kGraceMs = 100;
    // The field is static and keeps the tick of an earlier test's exit. It has to be 0 before the
    // first deletion, or the new tick would not be stored.
    FakeTransport::firstExitTick = 0;
    // Read before the first deletion, so the measured wait cannot come out shorter than the real
    // one. The unsigned subtraction below also survives a wrap of the tick count: from 0xFFFFFFF0
    // to 0x60 it gives 112.
    const uint32_t start = platform::TickCount();
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(m_manager.DeleteTransportSocket(Transport(kHostA)));
    size_t exits = 0;
    // Allows some 30 seconds, far more than the 5000 ms of a one-by-one wait, so such a manager
    // fails on the elapsed time below and not on a missing exit.
    for (int i = 0; i < 3000 && exits < kCount; ++i) {
        platform::SleepMilliseconds(10);
        std::lock_guard<std::mutex> guard(Calls::Mutex());
        exits = std::count(Calls::Lines().begin(), Calls::Lines().end(), "transport Exit");
    }
    const uint32_t elapsed = platform::TickCount() - start;
    ASSERT_EQ(exits, kCount);
    EXPECT_GE(FakeTransport::firstExitTick.load() - start, kGraceMs);  // never before its grace period
    EXPECT_LT(elapsed, kCount * kGraceMs);  // one grace period after the other would take this long
}

TEST_F(ServerSessionManagerTest, StopEndsTheSessionsBeforeTheConnections) {
    TarqTransportSocket transport = Transport(kHostA);
    ASSERT_TRUE(m_manager.AddTransportSocket(transport));
    int number = -1;
    ASSERT_TRUE(m_manager.NewSession(transport, &number).IsValid());
    Calls::Take();
    ASSERT_TRUE(m_manager.Stop());
    // Compared without polling, so Stop has to finish both exits before it returns, and in this
    // order: a session may still use its connection while it ends.
    EXPECT_EQ(Calls::Take(), (std::vector<std::string>{"session Exit", "transport Exit"}));
    EXPECT_TRUE(m_manager.GetSession(number, transport).IsNull());
}

}  // namespace

// The whole accepted side over loopback: the listening socket, fused transports and this manager,
// with plain sockets as the peers.
class ServerSessionManagerSocketTest : public ::testing::Test {
protected:
    ServerSessionManagerSocketTest() {
        fake_sessions::Script::Get().Clear();
        fake_sessions::Script::Get().SetHandler([](TarqMessage& message, int) {
            message.GetValues().SetString("/command", "OK.LOGIN");
            return TarqMessage::RET_OK;
        });
    }
    ~ServerSessionManagerSocketTest() override {
        // The listening socket stops first, so no new connection reaches a manager that is
        // shutting down. The script is cleared last because sessions that are still running may
        // call its handler.
        m_server.Stop();
        TarqServerSessionManager().Stop();
        fake_sessions::Script::Get().Clear();
    }

    // Connects from the given local address, sends a LOGIN with the number (none for -1) and
    // answers the number of the reply's packet line.
    int Login(platform::Socket& client, uint32_t fromIp, int number) {
        EXPECT_TRUE(client.Create(platform::SocketType::kStream, false));
        // Port 0 lets the system pick a free port. What matters is the host, since the server sees
        // it as the remote address it compares with the session's.
        EXPECT_TRUE(client.Bind(platform::SocketAddress{fromIp, 0}));
        EXPECT_TRUE(client.Connect(platform::SocketAddress{platform::kLoopbackAddress, m_port}));
        // With number 500 the line reads "SSP/1.0/500 LOGIN service.x"; without a number it reads
        // "SSP/1.0 LOGIN service.x". The empty line after it ends the header.
        const std::string line =
            "SSP/1.0" + (number < 0 ? std::string() : "/" + std::to_string(number)) + " LOGIN service.x\r\n\r\n";
        EXPECT_TRUE(raw_peer::SendAll(client, line));
        std::string reply;
        // Reads byte by byte up to the empty line, so nothing behind the header is consumed. The
        // size is tested first because size() - 4 would wrap around for a shorter reply.
        while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0) {
            const std::string byte = raw_peer::RecvExactly(client, 1);
            if (byte.empty()) return -1;
            reply += byte;
        }
        EXPECT_EQ(reply.substr(0, 8), "SSP/1.0/");
        // The number starts behind the 8 characters of "SSP/1.0/", and atoi stops at the first
        // character that is not a digit.
        return std::atoi(reply.c_str() + 8);
    }

    // Accepted connections get the fused socket; read when the listening socket is made.
    static bool UseFusedSockets() {
        return platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + platform::ProgramName() + "\\conf")
            .WriteDword("TarqServerSocket.transportSocketType", 6);
    }

    TransportTestTables m_tables;
    // Initialised for its side effect. The registry value has to be written before the listening
    // socket reads it, so this member must stay above m_server.
    bool m_fusedChosen = UseFusedSockets();
    BaseFactoryEntry<TarqTransportSocketTcpSspWin> m_fused{false, 0, TarqTransportSocket::TYPE_TCP_SSP, 0};
    TarqServerSessionFactory m_sessionTable{8};
    BaseFactoryEntry<fake_sessions::Session> m_sessionEntry{false, 0, 0, 0};
    TarqServerSessionManagerFactory m_managerTable{1};
    BaseFactoryEntry<TarqServerSessionManagerImp> m_managerEntry{false, 0, 0, 0};
    uint16_t m_port = 0;
    TarqServerSocketTcpSspWin m_server{0};
};

TEST_F(ServerSessionManagerSocketTest, APresentedNumberReattachesOnlyFromTheSessionsOwnAddress) {
    platform::SocketAddress free;
    { platform::Socket probe = raw_peer::Listen(free); }
    // The probe socket is gone at the end of its block, which frees the port it was given for the
    // server to listen on.
    m_port = free.port;
    ASSERT_TRUE(m_server.Start(m_port));

    platform::Socket first;
    const int number = Login(first, 0x7f000001, -1);
    ASSERT_GE(number, 391);
    // The connection ends but its session does not: the next login presents the number on a new
    // socket and expects the same session back.
    first.Close();

    platform::Socket sameHost;
    EXPECT_EQ(Login(sameHost, 0x7f000001, number), number);

    platform::Socket otherHost;
    // A number presented from a foreign address does not make the login fail. The peer gets a
    // session of its own under another number.
    const int other = Login(otherHost, 0x7f000002, number);
    EXPECT_GE(other, 391);
    EXPECT_NE(other, number);
}

namespace {

// The manager's own view of its session table's lock, for holding it from another thread.
class ExposedManager : public TarqServerSessionManagerImp {
public:
    using TarqServerSessionManagerImp::TarqServerSessionManagerImp;
    using TarqServerSessionManagerImp::SessionTableMutex;
};

TEST_F(ServerSessionManagerTest, ANewSessionThatCannotEnterTheTableFailsAndIsLetGo) {
    ExposedManager manager(0);
    TarqTransportSocket transport = Transport(kHostA);
    const int liveBefore = TarqServerSession(0, 0, kHandleNull).GetObjectCount(false);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // Holds the table lock from a second thread. The test waits for held before it goes on, since
    // NewSession could otherwise win the lock and succeed.
    std::thread holder([&] {
        base_container::ScopedLock table(manager.SessionTableMutex(), 0);
        held = true;
        while (!release) platform::SleepMilliseconds(5);
    });
    while (!held) platform::SleepMilliseconds(5);
    int number = -7;
    TarqServerSession refused = manager.NewSession(transport, &number);  // waits out the table lock
    release = true;
    // Joined before the next NewSession, so the table lock is certainly free again by then.
    holder.join();
    EXPECT_TRUE(refused.IsNull());
    EXPECT_EQ(number, -7);
    // The session made for the refused request must be destroyed, not just left out of the table,
    // so the count is back at its starting value.
    EXPECT_EQ(TarqServerSession(0, 0, kHandleNull).GetObjectCount(false), liveBefore);
    EXPECT_TRUE(Calls::Take().empty());  // never bound to the transport

    // The same manager serves the next request normally, which shows that the failed one left
    // neither a lock nor a half-made entry behind.
    TarqServerSession accepted = manager.NewSession(transport, &number);
    ASSERT_TRUE(accepted.IsValid());
    EXPECT_TRUE(manager.GetSession(number, transport).IsValid());
}

// The idle sweep over real common sessions whose idle time runs on the test's tick.
class ServerSessionSweepTest : public ::testing::Test {
protected:
    struct Connection {
        TarqTransportSocket transport{0, session_kit::Tables::kRecordingTransport, kHandleReference};
        TarqServerSession session{0, 0, kHandleNull};
        int number = -1;
        // Counts all events recorded by the transport. The tests here cause none but close events,
        // and the sweep test checks the kind of the first one.
        size_t Closes() { return session_kit::RecordingTransport::Of(transport).Events().size(); }
    };

    // Three sessions, each with a request at tick 100000, in ascending number order.
    void Open() {
        session_kit::ClockedCommon::Now() = 100000;
        for (Connection& connection : m_connections) {
            connection.session.Assign(m_manager.NewSession(connection.transport, &connection.number));
            ASSERT_TRUE(connection.session.IsValid());
            TarqMessage keep = session_kit::Request("service", "KEEP");
            connection.session.Recv(keep);
        }
        // Numbers are drawn at random while the sweep goes through them in ascending order, so
        // indexes are sorted by number. With the numbers 900, 400 and 700 the order becomes 1, 2,
        // 0.
        m_order = {0, 1, 2};
        std::sort(m_order.begin(), m_order.end(),
                  [this](size_t a, size_t b) { return m_connections[a].number < m_connections[b].number; });
    }
    // The rank-th session in ascending number order.
    Connection& Ranked(size_t rank) { return m_connections[m_order[rank]]; }
    // Close events of each session, in ascending number order.
    std::vector<size_t> Closes() {
        std::vector<size_t> closes;
        for (size_t rank = 0; rank < m_order.size(); ++rank) closes.push_back(Ranked(rank).Closes());
        return closes;
    }

    session_kit::Tables m_tables;
    std::vector<Connection> m_connections = std::vector<Connection>(3);
    std::vector<size_t> m_order;
    TarqServerSessionManagerImp m_manager{0};
};

TEST_F(ServerSessionSweepTest, EachStepProbesTheNextSessionAndEndsItOnlyPastTheIdleLimit) {
    EXPECT_TRUE(m_manager.ThreadCall(1));  // empty table: nothing to probe
    Open();

    // The last request was at tick 100000, so the sessions have been idle for 60000, the limit
    // itself. At 160001 they are one past it.
    session_kit::ClockedCommon::Now() = 160000;  // exactly the limit: kept
    for (int step = 0; step < 3; ++step) m_manager.ThreadCall(1);
    EXPECT_EQ(Closes(), (std::vector<size_t>{0, 0, 0}));

    session_kit::ClockedCommon::Now() = 160001;  // one past it: one session per step, ascending
    // An ended session stays in the table until it is deleted, so the fourth step wraps around to
    // the smallest number and closes that one a second time.
    const std::vector<std::vector<size_t>> afterStep = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 1}};
    for (const std::vector<size_t>& expected : afterStep) {
        m_manager.ThreadCall(1);
        EXPECT_EQ(Closes(), expected);
    }
    EXPECT_EQ(session_kit::RecordingTransport::Of(Ranked(0).transport).Events().front(),
              (std::pair<int, int>{TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CLOSED}));

    // The session probed last disappears: the next step starts again from the smallest number.
    m_manager.ThreadCall(1);  // probes the middle one
    ASSERT_EQ(Closes(), (std::vector<size_t>{2, 2, 1}));
    ASSERT_TRUE(m_manager.DeleteSession(Ranked(1).number));
    // The sweep remembers its place by a number that no longer exists. It must start over at the
    // smallest, giving 3, 2, 1, and not go on to the largest, which would give 2, 2, 2.
    m_manager.ThreadCall(1);
    EXPECT_EQ(Closes(), (std::vector<size_t>{3, 2, 1}));

    TarqMessage unused(0, 0, kHandleReference);
    EXPECT_EQ(m_manager.Message(unused, 0), -1);
}

// A manager whose clock for silent connections is the test's.
class ClockedManager : public TarqServerSessionManagerImp {
public:
    ClockedManager() : TarqServerSessionManagerImp(0) {}
    // The threads have to end while this class is still whole. Once its destructor is through, a
    // running thread would call the base version of TickTime instead of the test clock.
    ~ClockedManager() override { EndThreads(); }
    // Atomic because the test sets it while the manager's thread may be reading it through
    // TickTime.
    static std::atomic<int>& Now() {
        static std::atomic<int> now{0};
        return now;
    }

protected:
    int TickTime() override { return Now().load(); }
};

TEST(ServerSessionSilenceTest, AConnectionThatNeverMadeASessionIsEndedPastTheIdleLimitOnly) {
    session_kit::Tables tables;
    ClockedManager manager;
    const auto closes = [](TarqTransportSocket& transport) {
        return session_kit::RecordingTransport::Of(transport).Events().size();
    };
    ClockedManager::Now() = 100000;
    TarqTransportSocket silent(0, session_kit::Tables::kRecordingTransport, kHandleReference);
    TarqTransportSocket speaking(0, session_kit::Tables::kRecordingTransport, kHandleReference);
    TarqTransportSocket gone(0, session_kit::Tables::kRecordingTransport, kHandleReference);
    for (TarqTransportSocket* transport : {&silent, &speaking, &gone}) ASSERT_TRUE(manager.AddTransportSocket(*transport));
    int number = -1;
    session_kit::ClockedCommon::Now() = 100000;  // the session's own clock stands still
    TarqServerSession session = manager.NewSession(speaking, &number);
    ASSERT_TRUE(session.IsValid());
    TarqMessage keep = session_kit::Request("service", "KEEP");
    session.Recv(keep);
    // Deleted while the clock still stands at 100000, so the sweep at 160001 must no longer know
    // this connection.
    ASSERT_TRUE(manager.DeleteTransportSocket(gone));

    ClockedManager::Now() = 160000;  // exactly the limit: kept
    manager.ThreadCall(1);
    EXPECT_EQ(closes(silent), 0u);
    ClockedManager::Now() = 160001;  // one past it: ended once, as an idle session would end it
    manager.ThreadCall(1);
    // The second call shows that a silent connection is ended once. An idle session, in contrast,
    // gets another close event each time it is probed.
    manager.ThreadCall(1);
    ASSERT_EQ(closes(silent), 1u);
    EXPECT_EQ(session_kit::RecordingTransport::Of(silent).Events().front(),
              (std::pair<int, int>{TarqMessage::TYPE_EVENT, TarqTransportSocket::EVENT_CLOSED}));
    EXPECT_EQ(closes(gone), 0u);
    EXPECT_EQ(closes(speaking), 0u);  // left to its session's idle limit
}

}  // namespace
