#include "framework/client/CameraServiceObjectEventControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseTime.h"
#include "framework/client/TarqClientSessionControlImp.h"
#include "framework/client/testing/ClientSessionTestTables.h"
#include "framework/transport/TarqClientSessionManager.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/MachineRoot.h"

namespace {

// A packet as the service saw it on the wire.
struct Packet {
    std::string command;
    std::string interfaceName;
    std::map<std::string, std::string> params;
};

// "SSP/1.0[/n] COMMAND INTERFACE name=value name="text" ...", read by hand.
Packet ParseLine(const std::string& line) {
    Packet packet;
    size_t at = line.find(' ');
    auto word = [&]() {
        const size_t start = at + 1;
        at = line.find(' ', start);
        return line.substr(start, at == std::string::npos ? std::string::npos : at - start);
    };
    packet.command = word();
    packet.interfaceName = word();
    while (at != std::string::npos && at + 1 < line.size()) {
        const size_t start = at + 1;
        const size_t equals = line.find('=', start);
        if (equals == std::string::npos) break;
        const std::string name = line.substr(start, equals - start);
        std::string value;
        if (line[equals + 1] == '"') {
            const size_t close = line.find('"', equals + 2);
            value = line.substr(equals + 2, close - equals - 2);
            at = line.find(' ', close);
        } else {
            at = line.find(' ', equals);
            value = line.substr(equals + 1, at == std::string::npos ? std::string::npos : at - equals - 1);
        }
        packet.params[name] = value;
    }
    return packet;
}

// The outside event-log service, played by plain sockets on a thread of its own: it accepts
// every connection, answers START (unless silent), STOP and LOGOUT, and keeps every packet.
class FakeEventLogService {
public:
    explicit FakeEventLogService(bool answerStart)
        : m_answerStart(answerStart), m_listener(raw_peer::Listen(m_address)) {
        m_loop.Add(m_listener.Descriptor(), platform::kIoRead, [this](unsigned) { accept(); });
        m_thread = std::thread([this] { m_loop.Run(); });
    }
    ~FakeEventLogService() {
        m_loop.Stop();
        m_thread.join();
    }

    int Port() const { return m_address.port; }
    int Connections() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_connectionCount;
    }
    std::vector<Packet> Packets(const std::string& command) {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<Packet> found;
        for (const Packet& packet : m_packets)
            if (packet.command == command) found.push_back(packet);
        return found;
    }
    // The packets of the command once there are at least `count` of them, or after ten seconds.
    std::vector<Packet> WaitFor(const std::string& command, size_t count) {
        for (int waited = 0; waited < 10000 && Packets(command).size() < count; waited += 10)
            platform::SleepMilliseconds(10);
        return Packets(command);
    }

private:
    struct Connection {
        platform::Socket socket;
        std::string received;
    };

    void accept() {
        auto connection = std::make_shared<Connection>();
        connection->socket = m_listener.Accept(false);
        if (!connection->socket.IsValid()) return;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_connectionCount;
        }
        const int fd = connection->socket.Descriptor();
        m_connections[fd] = connection;
        m_loop.Add(fd, platform::kIoRead, [this, fd](unsigned) { receive(fd); });
    }
    void receive(int fd) {
        Connection& connection = *m_connections[fd];
        char buffer[4096];
        const int64_t n = connection.socket.Recv(buffer, sizeof buffer);
        if (n <= 0) {
            close(fd);
            return;
        }
        connection.received.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = connection.received.find("\r\n\r\n")) != std::string::npos) {
            Packet packet = ParseLine(connection.received.substr(0, end));
            connection.received.erase(0, end + 4);
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_packets.push_back(packet);
            }
            if (packet.command == "START" && m_answerStart)
                reply(connection, "OK.START " + packet.interfaceName);
            if (packet.command == "STOP") reply(connection, "OK.STOP " + packet.interfaceName);
            if (packet.command == "LOGOUT") {
                reply(connection, "OK.LOGOUT service");
                close(fd);
                return;
            }
        }
    }
    static void reply(Connection& connection, const std::string& line) {
        raw_peer::SendAll(connection.socket, "SSP/1.0/77 " + line + "\r\n\r\n");
    }
    void close(int fd) {
        m_loop.Remove(fd);
        m_connections.erase(fd);
    }

    const bool m_answerStart;
    platform::SocketAddress m_address;
    platform::Socket m_listener;
    // Touched by the service's thread only.
    std::map<int, std::shared_ptr<Connection>> m_connections;
    std::mutex m_mutex;
    int m_connectionCount = 0;
    std::vector<Packet> m_packets;
    platform::EventLoop m_loop;
    std::thread m_thread;
};

// A loopback port on which nothing listens.
int ClosedPort() {
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    return address.port;
}

std::string Now() { return BaseTime(0, 0, kHandleNewValue).GetString(1).ToStdString(); }

const std::set<std::string> kRecordFields{"name",      "level",     "time",      "timeType", "serviceName",
                                          "pointName", "pointType", "errorPath", "debugInfo"};

class EventLogClientTest : public ::testing::Test {
protected:
    // Lists "tarq.eventlog.local" in group 0 at the port and waits until the client-session
    // manager has read it (it re-reads the list after a failed lookup).
    void ListService(int port) {
        const std::filesystem::path file =
            platform::MachineRoot() / "drive_c/Program Files/Korrin/Tarq/conf/tarq.discovery_config.xml";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<values><serviceList><_service>"
               "<name value=\"tarq.eventlog.local\"/><group type=\"long\" value=\"0\"/><ip "
               "value=\"127.0.0.1\"/>"
               "<port type=\"long\" value=\""
            << port << "\"/></_service></serviceList></values>\r\n";
        int found = -1;
        for (int tries = 0; tries < 500 && found != port; ++tries) {
            TarqClientSessionManager().getIpAndPort("tarq.eventlog.local", 0, "", &found);
            if (found != port) platform::SleepMilliseconds(20);
        }
        ASSERT_EQ(found, port);
    }
    void MakeClient() {
        m_entry = std::make_unique<BaseFactoryEntry<CameraServiceObjectEventControl>>(false, 0, 2, 0);
        ASSERT_EQ(m_entry->GetTypeIndex(), 2);
        m_client = BaseLogWriterFactory::Instance()->GetPrototype(2);
        ASSERT_TRUE(m_client->SetPath("tarq.test", 0, 0, 0));
    }
    // Writes an entry until the client, which starts its session on a thread of its own, takes
    // one; then waits for its SET, the service's first.
    void StartSession(FakeEventLogService& service) {
        bool handed = false;
        for (int tries = 0; tries < 1000 && !handed; ++tries) {
            handed = m_client->Write(3, 0, 1, "/string/service/com/first", "node");
            if (!handed) platform::SleepMilliseconds(10);
        }
        ASSERT_TRUE(handed);
        ASSERT_EQ(service.WaitFor("SET", 1).size(), 1u);
    }
    // Entries of the control session's log that tell of a start whose "OK.START" did not come.
    static size_t FailedStarts() {
        size_t count = 0;
        for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
            if (entry.text == "StartControl" && entry.text2 == "timeout Error") ++count;
        return count;
    }

    // Entries of the control session's log that tell of a SET the session's thread had not
    // taken up when the entry's polls ended.
    static size_t SendTimeouts() {
        size_t count = 0;
        for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
            if (entry.text2 == "SetControl send timeout") ++count;
        return count;
    }

    // The service; it outlives the client, which logs out at its end.
    FakeEventLogService& StartService(bool answerStart) {
        m_service = std::make_unique<FakeEventLogService>(answerStart);
        return *m_service;
    }

    ClientSessionTestTables m_tables;
    TarqClientSessionControlFactory m_controlTable{4};
    BaseFactoryEntry<TarqClientSessionControlImp> m_control{false, 0, 0, 0};
    std::unique_ptr<FakeEventLogService> m_service;
    std::unique_ptr<BaseFactoryEntry<CameraServiceObjectEventControl>> m_entry;
    BaseLogWriter* m_client = nullptr;
};

// Entries reach the client through real loggers; each one with a point of a type other than 0
// becomes one SET carrying exactly the nine fields, in the order logged.
TEST_F(EventLogClientTest, EachPointedEntryBecomesOneRecordOfNineFields) {
    FakeEventLogService& service = StartService(true);
    ASSERT_NO_FATAL_FAILURE(ListService(service.Port()));
    ASSERT_NO_FATAL_FAILURE(MakeClient());
    ASSERT_NO_FATAL_FAILURE(StartSession(service));

    BaseLog plain;
    plain.SetName("Plain");
    BaseLog standing;
    standing.SetName("Standing");
    standing.SetEventLog("tarq.com.kq-r7[0]/unit[3]", 2);
    struct Case {
        BaseLog* log;
        int level;
        const char* text;
        const char* pointName;
        int pointType;  // -1: logged without a point
        bool arrives;
        const char* wantLevel;
        const char* pointWord;
        const char* wantPoint;
        int debugInfo;
    };
    const Case cases[] = {
        {&plain, 3, "/string/service/com/serialUnauthorized", "tarq.com.kq-r7[0]/unit[1]/ch[0]", 1, true,
         "WARN", "LiveNodeName", "tarq.com.kq-r7[0]/unit[1]/ch[0]", 1},
        {&plain, 2, "/string/service/rec/recStopByDiskFreeSpace", "node a", 2, true, "ERROR", "AlarmNodeName",
         "node a", 2},
        {&plain, 1, "/string/service/user/authError", "law", 3, true, "FATAL", "LawName", "law", 3},
        {&plain, 4, "/string/service/play/x", "p4", 4, true, "EVENT", "", "p4", 4},
        {&plain, 5, "/string/service/play/none", "p0", -1, false, "", "", "", 0},
        {&standing, 5, "/string/service/schedule/y", "ignored", 0, false, "", "", "", 0},
        {&standing, 4, "/string/service/com/standing", "", -1, true, "EVENT", "AlarmNodeName",
         "tarq.com.kq-r7[0]/unit[3]", 2},
        {&standing, 3, "/string/service/com/own", "own point", 1, true, "WARN", "LiveNodeName", "own point",
         1},
    };
    std::vector<const Case*> expected;
    std::vector<std::pair<std::string, std::string>> windows;
    for (const Case& c : cases) {
        const std::string before = Now();
        if (c.pointType < 0)
            c.log->Log(c.level, 7, c.text, "second");
        else
            c.log->LogValue2(c.level, 7, c.text, "second", 99, c.pointName, c.pointType);
        if (c.arrives) {
            expected.push_back(&c);
            windows.emplace_back(before, Now());
        }
        if (&c == &cases[0]) m_client->SetPath("changed.later", 0, 0, 0);
    }
    // A direct entry: null texts and a level outside 1 to 7.
    EXPECT_TRUE(m_client->Write(9, 0, 1, nullptr, nullptr));

    const std::vector<Packet> sets = service.WaitFor("SET", expected.size() + 2);
    ASSERT_EQ(sets.size(), expected.size() + 2);
    for (size_t i = 0; i < expected.size(); ++i) {
        const Case& c = *expected[i];
        SCOPED_TRACE(c.text);
        const Packet& set = sets[i + 1];
        EXPECT_EQ(set.interfaceName, "control.eventlog");
        std::set<std::string> names;
        for (const auto& [name, value] : set.params) names.insert(name);
        EXPECT_EQ(names, kRecordFields);
        std::map<std::string, std::string> params = set.params;
        EXPECT_EQ(params["name"], "error");
        EXPECT_EQ(params["level"], c.wantLevel);
        EXPECT_EQ(params["timeType"], "local");
        EXPECT_EQ(params["serviceName"], "tarq.test");
        EXPECT_EQ(params["pointName"], c.wantPoint);
        EXPECT_EQ(params["pointType"], c.pointWord);
        EXPECT_EQ(params["errorPath"], c.text);
        EXPECT_EQ(params["debugInfo"], std::to_string(c.debugInfo));
        EXPECT_EQ(params["time"].size(), 17u);
        EXPECT_LE(windows[i].first, params["time"]);
        EXPECT_GE(windows[i].second, params["time"]);
    }
    std::map<std::string, std::string> last = sets.back().params;
    EXPECT_EQ(last["level"], "");
    EXPECT_EQ(last["errorPath"], "");
    EXPECT_EQ(last["pointName"], "");

    const std::vector<Packet> starts = service.Packets("START");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].interfaceName, "control.eventlog");
    EXPECT_EQ(starts[0].params, (std::map<std::string, std::string>{{"node", "tarq.eventlog.local[0]"}}));

    // At exit a started client stops and logs out.
    m_entry.reset();
    EXPECT_EQ(service.Packets("STOP").size(), 1u);
    EXPECT_EQ(service.Packets("LOGOUT").size(), 1u);
}

TEST_F(EventLogClientTest, EntriesFromSeveralThreadsArriveWholeAndInTheirOrder) {
    FakeEventLogService& service = StartService(true);
    ASSERT_NO_FATAL_FAILURE(ListService(service.Port()));
    ASSERT_NO_FATAL_FAILURE(MakeClient());
    // The session is started first, so no entry of the threads is dropped for the start.
    ASSERT_NO_FATAL_FAILURE(StartSession(service));
    constexpr int kThreads = 4;
    constexpr int kEntries = 5;
    // Per thread, the entries the client took; on a starved machine an entry may wait out the
    // lock's 1000 ms and be dropped: that is told by Write's false.
    std::vector<std::vector<std::string>> handed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEntries; ++i) {
                const std::string text = std::to_string(t) + "/" + std::to_string(i);
                if (m_client->Write(3, 0, 1 + t % 3, text.c_str(), ("node" + std::to_string(t)).c_str()))
                    handed[static_cast<size_t>(t)].push_back(text);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    size_t handedCount = 0;
    for (const std::vector<std::string>& texts : handed) handedCount += texts.size();
    EXPECT_GT(handedCount, 0u);

    // The session keeps one unsent SET: an entry whose SET the session's thread had not taken
    // up when the client's eight polls ended (logged) may be replaced by the next one. Only such an entry may
    // be missing; every other one arrives whole, each thread's in their order.
    const size_t unsent = SendTimeouts();
    const std::vector<Packet> all = service.WaitFor("SET", 1 + handedCount - std::min(unsent, handedCount));
    ASSERT_GE(all.size(), 1u);
    const std::vector<Packet> sets(all.begin() + 1, all.end());
    ASSERT_LE(sets.size(), handedCount);
    ASSERT_GE(sets.size() + unsent, handedCount) << unsent << " unsent";
    std::vector<size_t> next(kThreads, 0);
    for (const Packet& set : sets) {
        std::map<std::string, std::string> params = set.params;
        const int t = std::stoi(params["errorPath"]);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        const std::vector<std::string>& texts = handed[static_cast<size_t>(t)];
        size_t& at = next[static_cast<size_t>(t)];
        while (at < texts.size() && texts[at] != params["errorPath"]) ++at;
        ASSERT_LT(at, texts.size()) << params["errorPath"] << " not handed, or out of its order";
        ++at;
        EXPECT_EQ(params["pointName"], "node" + std::to_string(t));
        EXPECT_EQ(params["pointType"], CameraServiceObjectEventControl::PointTypeWord(1 + t % 3));
        EXPECT_EQ(params["debugInfo"], std::to_string(1 + t % 3));
    }
}

// While the service cannot be had, entries are dropped and counted (those queued behind the
// start attempt once it has failed), and none waits for the attempt, not even the first, which
// asks for it; no second attempt comes before the retry interval has passed.
enum class Absence { kNotListed, kNothingListens, kNeverAnswersStart };

std::string AbsenceName(const ::testing::TestParamInfo<Absence>& info) {
    static const char* const kNames[] = {"NotListed", "NothingListens", "NeverAnswersStart"};
    return kNames[static_cast<int>(info.param)];
}

class EventLogClientAbsentTest : public EventLogClientTest, public ::testing::WithParamInterface<Absence> {};

TEST_P(EventLogClientAbsentTest, EntriesAreDroppedWithoutWaiting) {
    FakeEventLogService* silent = nullptr;
    if (GetParam() == Absence::kNothingListens) {
        ASSERT_NO_FATAL_FAILURE(ListService(ClosedPort()));
    } else if (GetParam() == Absence::kNeverAnswersStart) {
        silent = &StartService(false);
        ASSERT_NO_FATAL_FAILURE(ListService(silent->Port()));
    }
    ASSERT_NO_FATAL_FAILURE(MakeClient());

    constexpr int kThreads = 4;
    constexpr int kEntries = 25;
    // Entries that took half the start's wait or more.
    std::atomic<int> slow{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEntries; ++i) {
                const uint32_t start = platform::TickCount();
                m_client->Write(3, 0, 1, "/string/service/com/x", "node");
                const int took = static_cast<int>(platform::TickCount() - start);
                if (took >= CameraServiceObjectEventControl::kStartWaitMs / 2) ++slow;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(slow.load(), 0);
    // The attempt the first entry asked for fails on the client's own thread.
    const auto* client = dynamic_cast<CameraServiceObjectEventControl*>(m_client);
    ASSERT_NE(client, nullptr);
    constexpr uint64_t kAll = kThreads * kEntries;
    for (int waited = 0; waited < 10000 && client->DroppedCount() < kAll; waited += 10)
        platform::SleepMilliseconds(10);
    EXPECT_EQ(client->DroppedCount(), kAll);
    const size_t failedStarts = FailedStarts();
    EXPECT_GE(failedStarts, 1u);
    EXPECT_LE(failedStarts, 2u);
    if (silent) {
        EXPECT_LE(silent->Connections(), 2);
        EXPECT_LE(silent->Packets("START").size(), 2u);
        EXPECT_TRUE(silent->Packets("SET").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Absences, EventLogClientAbsentTest,
                         ::testing::Values(Absence::kNotListed, Absence::kNothingListens,
                                           Absence::kNeverAnswersStart),
                         AbsenceName);

// A started session whose service goes away drops entries at once until it is started again.
TEST_F(EventLogClientTest, EntriesAreDroppedWithoutWaitingWhileAStartedSessionIsDown) {
    FakeEventLogService& service = StartService(true);
    ASSERT_NO_FATAL_FAILURE(ListService(service.Port()));
    ASSERT_NO_FATAL_FAILURE(MakeClient());
    ASSERT_NO_FATAL_FAILURE(StartSession(service));
    m_service.reset();  // its connections close with it
    bool dropped = false;
    for (int tries = 0; tries < 50 && !dropped; ++tries) {
        dropped = !m_client->Write(3, 0, 1, "/string/service/com/while-closing", "node");
        if (!dropped) platform::SleepMilliseconds(10);
    }
    ASSERT_TRUE(dropped) << "the session never saw its peer go";

    constexpr int kThreads = 4;
    constexpr int kEntries = 25;
    std::atomic<int> handed{0};
    // Entries that took half the lock's wait or more: none may, nothing is sent.
    std::atomic<int> slow{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEntries; ++i) {
                const uint32_t start = platform::TickCount();
                if (m_client->Write(3, 0, 1, "/string/service/com/x", "node")) ++handed;
                if (static_cast<int>(platform::TickCount() - start) >= CameraServiceObjectEventControl::kWaitMs / 2)
                    ++slow;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(handed.load(), 0);
    EXPECT_EQ(slow.load(), 0);
}

// A service that comes up later is reached by the first entry after the retry interval; the
// entry queued behind the failed attempt is dropped.
TEST_F(EventLogClientTest, AServiceThatComesUpIsReachedAfterTheRetryInterval) {
    ASSERT_NO_FATAL_FAILURE(MakeClient());
    const auto* client = dynamic_cast<CameraServiceObjectEventControl*>(m_client);
    ASSERT_NE(client, nullptr);
    m_client->Write(3, 0, 1, "/string/service/com/early", "node");
    for (int waited = 0; waited < 10000 && client->DroppedCount() == 0; waited += 10) platform::SleepMilliseconds(10);
    ASSERT_EQ(client->DroppedCount(), 1u);
    FakeEventLogService& service = StartService(true);
    ASSERT_NO_FATAL_FAILURE(ListService(service.Port()));
    for (int tries = 0; tries < 1000 && service.Packets("SET").empty(); ++tries) {
        m_client->Write(3, 0, 1, "/string/service/com/late", "node");
        platform::SleepMilliseconds(10);
    }
    const std::vector<Packet> sets = service.Packets("SET");
    ASSERT_FALSE(sets.empty());
    std::map<std::string, std::string> params = sets[0].params;
    EXPECT_EQ(params["errorPath"], "/string/service/com/late");
    EXPECT_LE(FailedStarts(), 2u);
}

}  // namespace
