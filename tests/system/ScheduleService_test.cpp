// tarq.schedule as a child process on a wall clock of the test's own: the child runs under
// libfaketime, whose timestamp file holds an offset that the test moves (the monotonic clock
// stays real, so the child's periods and time-outs are real ones). A control.rec peer and an
// event-log peer, written here with plain sockets, are found through the service list on
// 127.0.0.1 and record what reaches them, stamped with the child's wall-clock time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/FakeClock.h"
#include "tests/system/testing/ScheduleItems.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::system_clock;

constexpr const char* kRecNode = "tarq.rec[0]/unit[1]/ch[";

// One packet that reached a peer (command "<closed>" for the end of a connection), with the
// number of its connection and the child's time when it came.
struct Seen {
    int connection;
    ssp_peer::Packet packet;
    int64_t at;
};

// A server end of the SSP text protocol: accepts any number of connections and answers each
// request with the reply line its answer function gives ("" for none).
class PeerServer {
public:
    using Answer = std::function<std::string(const ssp_peer::Packet&)>;

    PeerServer(const FakeClock& clock, Answer answer) : m_clock(clock), m_answer(std::move(answer)) {
        m_listener = raw_peer::Listen(m_address);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~PeerServer() {
        m_stop = true;
        m_acceptor.join();
        for (std::thread& connection : m_connections) connection.join();
    }

    uint16_t Port() const { return m_address.port; }

    std::vector<Seen> Packets() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seen;
    }
    // The packets of this command (and EXECUTE "command" parameter, when given).
    std::vector<Seen> Packets(const std::string& command, const std::string& executeCommand = "") {
        std::vector<Seen> found;
        for (const Seen& seen : Packets())
            if (seen.packet.command == command &&
                (executeCommand.empty() || seen.packet.Param("command") == executeCommand))
                found.push_back(seen);
        return found;
    }
    // Waits until at least count such packets came; false after the limit.
    bool WaitFor(size_t count, const std::string& command, const std::string& executeCommand = "",
                 int limitMs = 60000) {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, milliseconds(limitMs), [&] {
            size_t n = 0;
            for (const Seen& seen : m_seen)
                if (seen.packet.command == command &&
                    (executeCommand.empty() || seen.packet.Param("command") == executeCommand))
                    ++n;
            return n >= count;
        });
    }

private:
    void AcceptLoop() {
        int number = 0;
        while (!m_stop) {
            if (!raw_peer::WaitReadable(m_listener, 100)) continue;
            platform::Socket accepted = m_listener.Accept(false);
            if (!accepted.IsValid()) continue;
            auto peer = std::make_shared<ssp_peer::Peer>();
            peer->Socket() = std::move(accepted);
            m_connections.emplace_back([this, peer, connection = number++] { Serve(*peer, connection); });
        }
    }
    void Serve(ssp_peer::Peer& peer, int connection) {
        while (!m_stop) {
            std::optional<ssp_peer::Packet> packet = peer.Read(100);
            if (!packet) {
                if (peer.Closed(0)) break;
                continue;
            }
            Record(connection, *packet);
            const std::string reply = m_answer(*packet);
            if (!reply.empty())
                peer.Send("SSP/1.0/" + std::to_string(packet->session < 0 ? 77 : packet->session) + " " + reply +
                          "\r\n\r\n");
            // A server ends the connection after its answer to LOGOUT.
            if (packet->command == "LOGOUT") {
                peer.Socket().Close();
                break;
            }
        }
        ssp_peer::Packet closed;
        closed.command = "<closed>";
        Record(connection, closed);
    }
    void Record(int connection, const ssp_peer::Packet& packet) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back({connection, packet, m_clock.Now()});
        m_changed.notify_all();
    }

    const FakeClock& m_clock;
    Answer m_answer;
    platform::SocketAddress m_address;
    platform::Socket m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

// "OK." + the command for every request but KEEP; EXECUTE is refused while refuseExecute holds
// and answered executeDelayMs late.
PeerServer::Answer Answering(const std::atomic<bool>& refuseExecute, const std::atomic<int>& executeDelayMs) {
    return [&refuseExecute, &executeDelayMs](const ssp_peer::Packet& packet) -> std::string {
        if (packet.command == "KEEP") return "";
        if (packet.command == "EXECUTE") std::this_thread::sleep_for(milliseconds(executeDelayMs.load()));
        if (packet.command == "EXECUTE" && refuseExecute) return "ERROR.EXECUTE " + packet.interfaceName;
        return "OK." + packet.command + " " + packet.interfaceName;
    };
}

// One "/scheduleList" entry of the value, recording channel ch of the peer's node.
std::string Item(int value, int ch, const std::string& start, const std::string& end, bool withRate = true) {
    return ScheduleItems::Item(value, kRecNode + std::to_string(ch) + "]", start, end, withRate);
}

class ScheduleServiceTest : public ::testing::Test {
protected:
    // The event-log peer is listed unless the test runs without one, as the system itself does.
    explicit ScheduleServiceTest(bool listEventLog = true) {
        m_machine.AddService("tarq.rec", m_rec.Port());
        if (listEventLog) m_machine.AddService("tarq.eventlog.local", m_events.Port());
        m_machine.AddService("tarq.schedule");
        m_machine.WriteConfig("tarq_config.xml", "");
        ScheduleItems::Configure(m_machine);
    }

    // Writes the items and starts the child with its clock at the time of the day: true when it
    // reported running. The clock stands still until then (what the peers get meanwhile is
    // stamped from that time on) and runs from that time after, so that however long a busy
    // machine takes to launch the child, the schedule's times lie ahead of it as they were set.
    bool StartAt(int64_t timeOfDayMs, const std::string& items) {
        ScheduleItems::Write(m_machine, items);
        m_clock.Set(timeOfDayMs);
        m_clock.Freeze(timeOfDayMs);
        m_clock.Apply(m_child);
        const bool running = m_child.Start();
        m_clock.Set(timeOfDayMs);
        return running;
    }

    // The n-th tab-separated field of a log line (date, time, ms, level, serial, code, ...).
    static std::string Field(const std::string& line, int n) {
        size_t start = 0;
        for (int i = 0; i < n && start != std::string::npos; ++i) start = line.find('\t', start) + 1;
        return line.substr(start, line.find('\t', start) - start);
    }
    // Waits up to 20 s for count lines holding the text (the log is written on a cadence).
    bool WaitLog(const std::string& text, size_t count) {
        for (int i = 0; i < 200 && LogCount(text) < count; ++i) std::this_thread::sleep_for(milliseconds(100));
        return LogCount(text) >= count;
    }
    size_t LogCount(const std::string& text) {
        const std::vector<std::string> lines = m_machine.LogLines("tarq.schedule");
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

    // A failed test shows the child's log and what reached the peers.
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : m_machine.LogLines("tarq.schedule")) std::fprintf(stderr, "%s\n", line.c_str());
            for (PeerServer* peer : {&m_rec, &m_events})
                for (const Seen& seen : peer->Packets())
                    std::fprintf(stderr, "%s %d %lld %s %s %s\n", peer == &m_rec ? "rec" : "event", seen.connection,
                                 static_cast<long long>(seen.at), seen.packet.command.c_str(),
                                 seen.packet.Param("node").c_str(), seen.packet.Param("command").c_str());
        }
    }
    void SetUp() override {
        if (!FakeClock::Installed()) GTEST_SKIP() << "libfaketime is not installed";
    }

    ServiceMachine m_machine;
    FakeClock m_clock{m_machine.Root() / "faketime.rc"};
    std::atomic<bool> m_refuseExecute{false};
    std::atomic<int> m_executeDelayMs{0};
    PeerServer m_rec{m_clock, Answering(m_refuseExecute, m_executeDelayMs)};
    PeerServer m_events{m_clock, Answering(m_refuseExecute, m_executeDelayMs)};
    ServiceChild m_child{SCHEDULE_PATH, m_machine.Root().string()};
};

TEST_F(ScheduleServiceTest, AWindowIsConnectedAheadStartedRenewedStoppedAndLeftOnTheClock) {
    ASSERT_TRUE(StartAt(DayTime(9, 59, 40), Item(0, 0, "10:00", "11:00")));

    ASSERT_TRUE(m_rec.WaitFor(1, "START"));
    const Seen start = m_rec.Packets("START").front();
    EXPECT_EQ(start.packet.interfaceName, "control.rec");
    EXPECT_EQ(start.packet.Param("node"), std::string(kRecNode) + "0]");
    EXPECT_GE(start.at, DayTime(9, 59, 50));
    EXPECT_LT(start.at, DayTime(9, 59, 55));

    ASSERT_TRUE(m_rec.WaitFor(1, "EXECUTE", "recStart"));
    const Seen first = m_rec.Packets("EXECUTE", "recStart").front();
    EXPECT_EQ(first.packet.interfaceName, "control.rec");
    EXPECT_EQ(first.packet.Param("frameRate"), "5");
    EXPECT_EQ(first.packet.Param("period"), "600");
    EXPECT_GE(first.at, DayTime(10, 0, 0));
    EXPECT_LT(first.at, DayTime(10, 0, 3));
    EXPECT_EQ(first.connection, start.connection);

    // The keep-alive: the first check 300 s or more after the accepted start (the clock moves
    // once the step is over, which the start's event record closes).
    ASSERT_TRUE(m_events.WaitFor(1, "SET"));
    m_clock.Set(DayTime(10, 5, 30));
    ASSERT_TRUE(m_rec.WaitFor(2, "EXECUTE", "recStart", 15000));
    EXPECT_GE(m_rec.Packets("EXECUTE", "recStart")[1].at, DayTime(10, 5, 30));
    EXPECT_TRUE(m_rec.Packets("EXECUTE", "recStop").empty());

    m_clock.Set(DayTime(10, 59, 45));
    ASSERT_TRUE(m_rec.WaitFor(1, "EXECUTE", "recStop"));
    const Seen stop = m_rec.Packets("EXECUTE", "recStop").front();
    EXPECT_GE(stop.at, DayTime(11, 0, 0));
    EXPECT_LT(stop.at, DayTime(11, 0, 3));
    EXPECT_EQ(stop.connection, start.connection);
    ASSERT_TRUE(m_rec.WaitFor(1, "<closed>"));
    // After "recStop": STOP, then the connection's end.
    std::vector<std::string> after;
    for (const Seen& seen : m_rec.Packets())
        if (seen.connection == start.connection && seen.at >= stop.at && seen.packet.command != "KEEP")
            after.push_back(seen.packet.command);
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[1], "STOP");
    EXPECT_EQ(after.back(), "<closed>");

    // The event records of the start and the stop: both time fields alike, 17 digits.
    ASSERT_TRUE(m_events.WaitFor(2, "SET"));
    std::vector<Seen> records;
    for (const Seen& seen : m_events.Packets("SET"))
        if (seen.packet.Has("targetNode")) records.push_back(seen);
    ASSERT_EQ(records.size(), 2u);
    const char* names[] = {"scheduleRecStart", "scheduleRecStop"};
    for (size_t i = 0; i < 2; ++i) {
        const ssp_peer::Packet& record = records[i].packet;
        EXPECT_EQ(record.interfaceName, "control.eventlog");
        EXPECT_EQ(record.Param("name"), names[i]);
        EXPECT_EQ(record.Param("targetNode"), std::string(kRecNode) + "0]");
        EXPECT_EQ(record.Param("UTCTime").size(), 17u) << record.Param("UTCTime");
        EXPECT_EQ(record.Param("UTCTime"), record.Param("LocalTime"));
    }
    EXPECT_EQ(records[0].packet.Param("UTCTime").substr(8, 4), "1000");
    EXPECT_EQ(records[1].packet.Param("UTCTime").substr(8, 4), "1100");
    EXPECT_TRUE(WaitLog("\tschedule stop", 1));
    EXPECT_EQ(LogCount("\tschedule start"), 1u);
    EXPECT_EQ(LogCount("\tschedule stop"), 1u);
    EXPECT_EQ(LogCount("Error"), 0u);
    EXPECT_EQ(m_child.Stop(), 0);
}

TEST_F(ScheduleServiceTest, ARefusedStartIsLoggedOnceAndTheKeepAliveRetriesEveryFiveSeconds) {
    m_refuseExecute = true;
    // Running since well before the window: the keep-alive is due from the first check on.
    ASSERT_TRUE(StartAt(DayTime(9, 54, 0), Item(0, 0, "10:00", "11:00")));
    m_clock.Set(DayTime(9, 59, 48));
    // The refused start, the keep-alive's retry at the check 10 ms after the step, then one
    // retry per resting period.
    ASSERT_TRUE(m_rec.WaitFor(4, "EXECUTE", "recStart"));
    const std::vector<Seen> starts = m_rec.Packets("EXECUTE", "recStart");
    EXPECT_GE(starts[0].at, DayTime(10, 0, 0));
    for (size_t i = 2; i < starts.size(); ++i) EXPECT_GE(starts[i].at - starts[i - 1].at, 4000) << i;
    EXPECT_TRUE(WaitLog("\tSendKeepCommand \tError", 3));
    EXPECT_EQ(LogCount("\t/string/service/schedule/startScheduleError\tstop Error\t0"), 1u);
    for (const std::string& line : m_machine.LogLines("tarq.schedule")) {
        if (line.find("\tSendKeepCommand \tError") == std::string::npos) continue;
        EXPECT_EQ(Field(line, 5), "114") << line;
    }
    // The failed start also reaches the event log, with the item's node as its point.
    bool reported = false;
    for (const Seen& seen : m_events.Packets("SET"))
        reported |= seen.packet.Param("errorPath") == "/string/service/schedule/startScheduleError" &&
                    seen.packet.Param("pointName") == std::string(kRecNode) + "0]";
    EXPECT_TRUE(reported);
    EXPECT_EQ(m_child.Stop(), 0);
}

// Started inside the window while the recording program still refuses: the keep-alive tries the
// start again at its next check, not 300 s after the object was made.
TEST_F(ScheduleServiceTest, AStartRefusedRightAfterTheProgramStartIsRetriedAtTheNextCheck) {
    m_refuseExecute = true;
    ASSERT_TRUE(StartAt(DayTime(10, 30, 0), Item(0, 0, "10:00", "11:00")));
    // Refused once the program has logged it (the peer records a request before it answers).
    ASSERT_TRUE(WaitLog("\t/string/service/schedule/startScheduleError", 1));
    m_refuseExecute = false;
    ASSERT_TRUE(m_rec.WaitFor(2, "EXECUTE", "recStart", 20000));
    const std::vector<Seen> starts = m_rec.Packets("EXECUTE", "recStart");
    EXPECT_LT(starts[1].at - starts[0].at, 20000);
    EXPECT_EQ(m_child.Stop(), 0);
}

// The recording client waits as long as its tuning value says: a start answered after 6 s
// fails under a command time-out of 2000 ms.
TEST_F(ScheduleServiceTest, TheRecordingClientsWaitIsItsCommandTimeout) {
    ASSERT_TRUE(ServiceMachine::SetDword("SOFTWARE\\Korrin\\Tarq\\tarq.schedule\\conf",
                                         "TarqClientSessionControl.commandTimeout", 2000));
    m_executeDelayMs = 6000;
    ASSERT_TRUE(StartAt(DayTime(10, 30, 0), Item(0, 0, "10:00", "11:00")));
    EXPECT_TRUE(WaitLog("\t/string/service/schedule/startScheduleError", 1));
    EXPECT_EQ(m_child.Stop(), 0);
}

TEST_F(ScheduleServiceTest, AStartAnsweredSixSecondsLateCountsAndIsNotSentAgain) {
    m_executeDelayMs = 6000;
    ASSERT_TRUE(StartAt(DayTime(10, 30, 0), Item(0, 0, "10:00", "11:00")));
    // The start's event record follows the answer.
    ASSERT_TRUE(m_events.WaitFor(1, "SET"));
    EXPECT_TRUE(WaitLog("\tschedule start", 1));
    // Had the wait run out, the keep-alive would have sent a second "recStart" 10 ms later.
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_EQ(m_rec.Packets("EXECUTE", "recStart").size(), 1u);
    EXPECT_EQ(LogCount("startScheduleError"), 0u);
    EXPECT_EQ(LogCount("timeout Error"), 0u);
    EXPECT_EQ(m_child.Stop(), 0);
}

TEST_F(ScheduleServiceTest, AStopWhileAKeepAliveWaitsForItsAnswerEndsTheProgramAndTheScheduleSendsNoMore) {
    // No answer comes within the commands' wait: the start fails, and the keep-alive's retry
    // holds the object's lock for the whole wait, far beyond the object stop's wait for it.
    m_executeDelayMs = 12000;
    // Running since well before the window: the keep-alive is due from the first check on.
    ASSERT_TRUE(StartAt(DayTime(9, 54, 0), Item(0, 0, "10:00", "11:00")));
    m_clock.Set(DayTime(9, 59, 48));
    ASSERT_TRUE(m_rec.WaitFor(2, "EXECUTE", "recStart", 30000));
    const size_t sent = m_rec.Packets("EXECUTE").size();
    EXPECT_EQ(m_child.Stop(), 0);
    EXPECT_EQ(m_rec.Packets("EXECUTE").size(), sent);
}

TEST_F(ScheduleServiceTest, AnItemStartedInsideItsWindowStartsAtOnceRefusesRequestsAndAStopSendsNoStop) {
    ASSERT_TRUE(StartAt(DayTime(10, 30, 0), Item(3, 0, "10:00", "11:00", false)));
    ASSERT_TRUE(m_rec.WaitFor(1, "EXECUTE", "recStart"));
    const Seen start = m_rec.Packets("START").front();
    const Seen recStart = m_rec.Packets("EXECUTE", "recStart").front();
    // The step to 3 follows 10 ms after the step to 4, not a resting period later.
    EXPECT_LT(recStart.at - start.at, 3000);
    EXPECT_EQ(recStart.packet.Param("frameRate"), "1");

    ssp_peer::Peer client;
    ASSERT_TRUE(client.Connect(m_machine.Port("tarq.schedule")));
    const std::optional<ssp_peer::Packet> first = client.Ask(ssp_peer::Request(-1, "GET", "service"));
    ASSERT_TRUE(first);
    const std::string node = "node=\"tarq.schedule[0]/schedule[3]\"";
    const struct {
        const char* command;
        const char* reply;
    } cases[] = {{"START", "ERROR.START"}, {"GET", "ERROR.GET"}, {"EXECUTE", "ERROR.EXECUTE"}};
    for (const auto& c : cases) {
        const std::optional<ssp_peer::Packet> reply =
            client.Ask(ssp_peer::Request(first->session, c.command, "control.schedule", {node}));
        ASSERT_TRUE(reply) << c.command;
        EXPECT_EQ(reply->command, c.reply);
    }

    EXPECT_EQ(m_child.Stop(), 0);
    EXPECT_TRUE(m_rec.Packets("EXECUTE", "recStop").empty());
    EXPECT_TRUE(m_events.WaitFor(1, "SET"));
}

class ScheduleWithoutEventLogTest : public ScheduleServiceTest {
protected:
    ScheduleWithoutEventLogTest() : ScheduleServiceTest(false) {}
};

// No event-log service is listed: the steps wait for none, so the window's start and its end
// reach the recording peer on time.
TEST_F(ScheduleWithoutEventLogTest, TheWindowIsStartedAndStoppedOnTime) {
    ASSERT_TRUE(StartAt(DayTime(9, 59, 55), Item(0, 0, "10:00", "10:01")));
    ASSERT_TRUE(m_rec.WaitFor(1, "EXECUTE", "recStart", 30000));
    const Seen start = m_rec.Packets("EXECUTE", "recStart").front();
    EXPECT_GE(start.at, DayTime(10, 0, 0));
    EXPECT_LT(start.at, DayTime(10, 0, 3));
    m_clock.Set(DayTime(10, 0, 45));
    ASSERT_TRUE(m_rec.WaitFor(1, "EXECUTE", "recStop", 30000));
    const Seen stop = m_rec.Packets("EXECUTE", "recStop").front();
    EXPECT_GE(stop.at, DayTime(10, 1, 0));
    EXPECT_LT(stop.at, DayTime(10, 1, 3));
    EXPECT_EQ(m_child.Stop(), 0);
}

TEST_F(ScheduleServiceTest, EachValueOfTheListIsOneItemAndTheFirstOfAValueStays) {
    const std::string items = Item(0, 0, "10:00", "11:00") + Item(1, 1, "10:00", "11:00") +
                              Item(2, 2, "10:00", "11:00") + Item(7, 3, "10:00", "11:00") +
                              Item(7, 4, "10:00", "11:00");
    ASSERT_TRUE(StartAt(DayTime(10, 30, 0), items));
    ASSERT_TRUE(m_rec.WaitFor(4, "EXECUTE", "recStart"));
    std::this_thread::sleep_for(milliseconds(1000));
    std::vector<std::string> nodes;
    std::vector<int> connections;
    for (const Seen& seen : m_rec.Packets("START")) {
        nodes.push_back(seen.packet.Param("node"));
        connections.push_back(seen.connection);
    }
    std::sort(nodes.begin(), nodes.end());
    const std::string n = kRecNode;
    EXPECT_EQ(nodes, (std::vector<std::string>{n + "0]", n + "1]", n + "2]", n + "3]"}));
    std::sort(connections.begin(), connections.end());
    EXPECT_EQ(std::unique(connections.begin(), connections.end()) - connections.begin(), 4);
    EXPECT_EQ(m_child.Stop(), 0);
}

}  // namespace
