// A real tarq.database.lm300 child reached over loopback by plain sockets that write and read the
// text packets themselves; its database file read with the sqlite3 program.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ProcessResources.h"
#include "programs/database/testing/AlarmFileTools.h"
#include "tests/system/testing/DatabaseChild.h"

namespace {

namespace fs = std::filesystem;
using alarm_file_tools::ParsePayload;
using alarm_file_tools::Sqlite;
using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;
using Clock = std::chrono::steady_clock;

constexpr const char* kNode = DatabaseChild::kNode;
constexpr const char* kInterface = DatabaseChild::kInterface;
constexpr const char* kSchema =
    "CREATE TABLE alarm(id INTEGER, AlarmNode, LiveNode, UTCTime, LocalTime, CameraName, PoitionName, "
    "AlarmString, Pan, Tilt, Zoom, PreAlarmRecTime, PostAlarmRecTime, PRIMARY KEY(id));\n"
    "CREATE INDEX idx_alm_utc ON alarm(UTCTime);\n";

// An EXECUTE request of the session with the request word and further params.
std::string Execute(int session, const std::string& word, std::vector<std::string> params = {}) {
    params.insert(params.begin(), {kNode, "command=\"" + word + "\""});
    return Request(session, "EXECUTE", kInterface, params);
}

// Reads one packet's raw bytes, up to and with its first "\r\n\r\n".
std::string RawPacket(Peer& peer) {
    std::string bytes;
    char byte = 0;
    while (bytes.size() < 4 || bytes.compare(bytes.size() - 4, 4, "\r\n\r\n") != 0) {
        if (!raw_peer::WaitReadable(peer.Socket(), 10000) || peer.Socket().Recv(&byte, 1) != 1) return bytes;
        bytes += byte;
    }
    return bytes;
}

TEST(DatabaseProcessTest, TheDefaultFileGetsExactlyTheTableAndTheIndex) {
    DatabaseChild database;
    ASSERT_TRUE(database.Start());
    const fs::path file = database.Machine().Root() / "drive_c/ProgramData/Korrin/Tarq/db/KQ-LM300_alarm.db";
    EXPECT_EQ(Sqlite(file, ".schema"), kSchema);
    EXPECT_TRUE(database.WaitForLog("dbFileOpen", 10000));
    EXPECT_EQ(database.Stop(), 0);
    EXPECT_EQ(database.Logged("dbFileClose"), 1);
}

TEST(DatabaseProcessTest, AZeroByteFileGetsThemAtStart) {
    DatabaseChild database;
    database.UseFolder();
    fs::create_directories(database.Folder());
    std::ofstream(database.Folder() / "alarm.db").close();
    ASSERT_TRUE(database.Start());
    EXPECT_EQ(Sqlite(database.Folder() / "alarm.db", ".schema"), kSchema);
    EXPECT_EQ(database.Stop(), 0);
}

class DatabaseSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_database.UseFolder();
        ASSERT_TRUE(m_database.Start());
    }
    void TearDown() override { EXPECT_EQ(m_database.Stop(), 0); }
    fs::path File() const { return m_database.Folder() / "alarm.db"; }

    DatabaseChild m_database;
};

TEST_F(DatabaseSessionTest, StartIsAnsweredAtOnceAndASelectRightAfterItLater) {
    Peer peer;
    ASSERT_TRUE(peer.Connect(m_database.Port()));
    ASSERT_TRUE(
        peer.Send(Request(-1, "START", kInterface, {kNode}) + Execute(-1, "select", {"strQueryID=\"q1\""})));
    const std::string started = RawPacket(peer);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(started, match,
                                 std::regex("SSP/1\\.0/([0-9]+) OK\\.START control\\.database\r\n\r\n")))
        << started;
    const std::optional<Packet> selected = peer.Read();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->command, "OK.EXECUTE");
    EXPECT_EQ(selected->session, std::stoi(match[1]));
    EXPECT_EQ(selected->Param("command"), "select");
    EXPECT_EQ(selected->Param("QueryID"), "q1");
    EXPECT_EQ(selected->Param("NumOfResult"), "0");
    EXPECT_EQ(ParsePayload(m_database.Machine().Root(), selected->payload),
              "QueryID,NumOfResult\nQueryID=q1 NumOfResult=0\n");
}

TEST_F(DatabaseSessionTest, EachCommandIsAnsweredAsItsBeginningSays) {
    Peer peer;
    const int number = m_database.Open(peer);
    ASSERT_GT(number, 0);
    // A command that begins with START or STOP is answered like it.
    for (const auto& [command, reply] :
         std::map<std::string, std::string>{{"STARTX", "OK.START"}, {"STOPPED", "OK.STOP"}}) {
        const std::optional<Packet> answer = peer.Ask(Request(number, command, kInterface, {kNode}));
        ASSERT_TRUE(answer) << command;
        EXPECT_EQ(answer->command, reply);
    }
    // An EXECUTE of another request word comes back unchanged from the request thread, and a GET
    // sent behind it comes back unchanged from the connection's thread. Which comes first depends
    // on how soon the request thread takes the EXECUTE, so they are matched by command.
    ASSERT_TRUE(peer.Send(Execute(number, "vacuum", {"mark=\"e1\""}) +
                          Request(number, "GET", kInterface, {kNode, "mark=\"g1\""})));
    std::map<std::string, Packet> answers;
    for (int i = 0; i < 2; ++i) {
        const std::optional<Packet> answer = peer.Read();
        ASSERT_TRUE(answer) << i;
        answers.emplace(answer->command, *answer);
    }
    ASSERT_EQ(answers.count("GET"), 1u);
    ASSERT_EQ(answers.count("EXECUTE"), 1u);
    EXPECT_EQ(answers.at("GET").Param("mark"), "g1");
    EXPECT_EQ(answers.at("EXECUTE").Param("command"), "vacuum");
    EXPECT_EQ(answers.at("EXECUTE").Param("mark"), "e1");
    EXPECT_EQ(answers.at("EXECUTE").session, number);
}

TEST_F(DatabaseSessionTest, TwoRequestsSentTogetherAreAnsweredInOrderTheSecondNeverEarly) {
    Peer peer;
    const int number = m_database.Open(peer);
    ASSERT_GT(number, 0);
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(peer.Send(Execute(number, "insert", {"AlarmNode=\"a/1\"", "UTCTime=\"20090101000000000\""}) +
                          Execute(number, "select", {"strQueryID=\"after\""})));
    const std::optional<Packet> inserted = peer.Read();
    const std::optional<Packet> selected = peer.Read();
    const Clock::time_point received = Clock::now();
    ASSERT_TRUE(inserted && selected);
    EXPECT_EQ(inserted->command, "OK.EXECUTE");
    EXPECT_EQ(inserted->Param("command"), "insert");
    EXPECT_EQ(selected->command, "OK.EXECUTE");
    EXPECT_EQ(selected->Param("NumOfResult"), "1");
    EXPECT_GE(received - sent, std::chrono::milliseconds(50));
}

TEST_F(DatabaseSessionTest, AnInsertWithoutSomeKeysStoresEmptyTextAndMinusOneAllAsText) {
    Peer peer;
    const int number = m_database.Open(peer);
    ASSERT_GT(number, 0);
    const std::optional<Packet> inserted =
        peer.Ask(Execute(number, "insert",
                         {"AlarmNode=\"a/1\"", "LiveNode=\"l/1\"", "UTCTime=\"20090101000000000\"", "Tilt=5",
                          "PositionName=\"gate\""}));
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->command, "OK.EXECUTE");
    EXPECT_EQ(Sqlite(File(), "SELECT typeof(Pan),Pan,CameraName FROM alarm"), "text|-1|\n");
    EXPECT_EQ(Sqlite(File(), "SELECT typeof(id),id,typeof(Tilt),Tilt,PoitionName FROM alarm"),
              "integer|1|text|5|gate\n");
    EXPECT_EQ(
        Sqlite(File(),
               "SELECT typeof(AlarmNode)||typeof(LiveNode)||typeof(UTCTime)||typeof(LocalTime)||"
               "typeof(CameraName)||typeof(PoitionName)||typeof(AlarmString)||typeof(Pan)||typeof(Tilt)||"
               "typeof(Zoom)||typeof(PreAlarmRecTime)||typeof(PostAlarmRecTime) FROM alarm"),
        "texttexttexttexttexttexttexttexttexttexttexttext\n");
}

TEST_F(DatabaseSessionTest, AClientGoneBeforeItsReplyHarmsNoOne) {
    {
        Peer gone;
        const int number = m_database.Open(gone);
        ASSERT_GT(number, 0);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(gone.Send(Execute(number, "select")));
    }
    Peer peer;
    const int number = m_database.Open(peer);
    ASSERT_GT(number, 0);
    // Queued behind the gone client's requests: answered once they have been run.
    const std::optional<Packet> selected = peer.Ask(Execute(number, "select", {"strQueryID=\"still\""}));
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->Param("QueryID"), "still");
    EXPECT_TRUE(m_database.Running());
}

TEST(DatabaseFailureTest, ADatabaseNameThatIsAFolderFailsEveryInsertAndSelect) {
    DatabaseChild database;
    database.UseFolder("folder.db");
    fs::create_directories(database.Folder() / "folder.db");
    ASSERT_TRUE(database.Start());
    EXPECT_TRUE(database.WaitForLog("dbFileOpenError", 10000));
    Peer peer;
    const int number = database.Open(peer);
    ASSERT_GT(number, 0);
    for (const char* word : {"insert", "select"}) {
        const std::optional<Packet> reply = peer.Ask(Execute(number, word, {"strQueryID=\"q\""}));
        ASSERT_TRUE(reply) << word;
        EXPECT_EQ(reply->command, "ERROR.EXECUTE") << word;
        EXPECT_EQ(reply->Param("command"), word);
        EXPECT_TRUE(reply->payload.empty());
    }
    EXPECT_TRUE(fs::is_directory(database.Folder() / "folder.db"));
    EXPECT_EQ(database.Stop(), 0);
}

TEST(DatabaseFailureTest, WithoutItsSetUpEveryExecuteIsRefusedAtOnce) {
    DatabaseChild database;
    // The folder cannot be made: a file stands where its parent would be.
    std::ofstream(database.Machine().Root() / "taken").close();
    database.Settings("<DBFolderPath value=\"" + (database.Machine().Root() / "taken" / "db").string() +
                      "/\"/>");
    ASSERT_TRUE(database.Start());
    Peer peer;
    const int number = database.Open(peer);
    ASSERT_GT(number, 0);
    for (const char* word : {"insert", "select", "other"}) {
        const Clock::time_point sent = Clock::now();
        const std::optional<Packet> reply = peer.Ask(Execute(number, word));
        ASSERT_TRUE(reply) << word;
        EXPECT_EQ(reply->command, "ERROR.EXECUTE") << word;
        EXPECT_EQ(reply->Param("command"), word);
        // Never from the request thread's 10-second round: there is none.
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(9)) << word;
    }
    EXPECT_EQ(database.Stop(), 0);
}

TEST(DatabaseFailureTest, APortOf1023FailsTheStart) {
    DatabaseChild database(1023);
    database.UseFolder();
    EXPECT_EQ(database.Launch()["STATUS"], "stopped");
    EXPECT_EQ(database.Stop(), 0);
    EXPECT_EQ(database.Logged("settingPort error\t1023"), 1);
}

// 1500 requests at once over 15 connections (100 each, so that no connection's reply queue can
// overflow), each connection read by a thread of its own: the queue takes 1000, and no more than
// the request thread took out meanwhile; they come back in order; the others are refused at once.
TEST(DatabaseQueueTest, AFullQueueRefusesAtOnce) {
    constexpr int kConnections = 15;
    constexpr int kEach = 100;
    DatabaseChild database;
    database.UseFolder();
    ASSERT_TRUE(database.Start());
    std::vector<Peer> peers(kConnections);
    std::vector<int> numbers;
    for (Peer& peer : peers) {
        numbers.push_back(database.Open(peer));
        ASSERT_GT(numbers.back(), 0);
    }
    struct Reply {
        int seq;
        bool refused;
        Clock::time_point at;
    };
    std::vector<std::vector<Reply>> replies(kConnections);
    std::vector<std::thread> readers;
    const Clock::time_point sent = Clock::now();
    for (int c = 0; c < kConnections; ++c) {
        std::string burst;
        for (int i = 0; i < kEach; ++i)
            burst += Execute(numbers[c], "nop", {"seq=" + std::to_string(c * kEach + i)});
        ASSERT_TRUE(peers[c].Send(burst));
        readers.emplace_back([&, c] {
            for (int i = 0; i < kEach; ++i) {
                const std::optional<Packet> reply = peers[c].Read(120000);
                if (!reply) return;
                replies[c].push_back(
                    {std::stoi(reply->Param("seq")), reply->command == "ERROR.EXECUTE", Clock::now()});
            }
        });
    }
    // Sessions served in turn wait for their last replies longer than the server's 60 s idle
    // limit under a sanitizer: a KEEP (which gets no reply) every 5 s keeps each one.
    std::atomic<bool> read{false};
    std::thread keeper([&] {
        for (int tick = 1; !read; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (tick % 50 != 0) continue;
            for (int c = 0; c < kConnections; ++c) peers[c].Send(Request(numbers[c], "KEEP", kInterface));
        }
    });
    for (std::thread& reader : readers) reader.join();
    read = true;
    keeper.join();

    int accepted = 0;
    Clock::time_point lastRefusal = sent;
    for (int c = 0; c < kConnections; ++c) {
        ASSERT_EQ(replies[c].size(), static_cast<size_t>(kEach)) << c;
        int lastAccepted = -1;
        for (const Reply& reply : replies[c]) {
            if (reply.refused) {
                // At once: ahead of every later request of its connection that the queue took.
                EXPECT_LT(lastAccepted, reply.seq) << c;
                lastRefusal = std::max(lastRefusal, reply.at);
                continue;
            }
            ++accepted;
            EXPECT_LT(lastAccepted, reply.seq) << c;  // in order
            lastAccepted = reply.seq;
        }
    }
    // Each request the thread took out before the last refusal made room for one more (one per
    // 50 ms pause, and the first at once); a session with nothing queued gets one in beyond.
    const auto takenOut =
        std::chrono::duration_cast<std::chrono::milliseconds>(lastRefusal - sent).count() / 50 + 1;
    EXPECT_GE(accepted, 1000);
    EXPECT_LE(accepted, 1000 + takenOut + kConnections);
    EXPECT_LT(accepted, kConnections * kEach);
    EXPECT_TRUE(database.Running());
    EXPECT_EQ(database.Stop(), 0);
}

// The sqlite3 program's answer, asked again while the running program holds the file locked.
std::optional<std::string> SqliteWhenFree(const fs::path& file, const std::string& statement) {
    for (int tries = 0; tries < 100; ++tries) {
        if (std::optional<std::string> answer = Sqlite(file, statement)) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// Sessions each sending a burst of inserts that is read back by a thread of its own.
class Flood {
public:
    Flood(const DatabaseChild& database, int sessions, int each, const std::string& alarmString)
        : m_peers(static_cast<size_t>(sessions)) {
        for (Peer& peer : m_peers) {
            const int number = database.Open(peer);
            m_opened = m_opened && number > 0;
            std::string burst;
            for (int i = 0; i < each; ++i)
                burst += Execute(number, "insert",
                                 {"AlarmNode=\"flood\"", "UTCTime=\"20090101000000000\"",
                                  "AlarmString=\"" + alarmString + "\""});
            m_opened = m_opened && peer.Send(burst);
            m_readers.emplace_back([&peer, each] {
                for (int i = 0; i < each && peer.Read(120000); ++i) {
                }
            });
        }
    }
    ~Flood() {
        for (Peer& peer : m_peers) peer.Socket().Shutdown(platform::ShutdownHow::kBoth);
        for (std::thread& reader : m_readers) reader.join();
    }
    bool Opened() const { return m_opened; }

private:
    std::vector<Peer> m_peers;
    std::vector<std::thread> m_readers;
    bool m_opened = true;
};

// Ten sessions keep the queue full (a hundred inserts each, about 50 s of work); another client's
// inserts, one at a time, are each taken in and served in turn, and all stored.
TEST_F(DatabaseSessionTest, AnotherClientsInsertsAreStoredWhileOthersKeepTheQueueFull) {
    constexpr int kOwn = 20;
    Flood flood(m_database, 10, 100, "flood");
    ASSERT_TRUE(flood.Opened());
    Peer peer;
    const int number = m_database.Open(peer);
    ASSERT_GT(number, 0);
    for (int i = 0; i < kOwn; ++i) {
        const std::optional<Packet> inserted =
            peer.Ask(Execute(number, "insert",
                             {"AlarmNode=\"own\"", "UTCTime=\"20090101000000000\"", "seq=" + std::to_string(i)}),
                     30000);
        ASSERT_TRUE(inserted) << i;
        EXPECT_EQ(inserted->command, "OK.EXECUTE") << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(SqliteWhenFree(File(), "SELECT count(*) FROM alarm WHERE AlarmNode='own'"),
              std::to_string(kOwn) + "\n");
    EXPECT_GT(std::stoi(SqliteWhenFree(File(), "SELECT count(*) FROM alarm WHERE AlarmNode='flood'").value_or("0")), 0);
}

// A stop while hundreds of inserts wait: the request thread ends after the one in hand, without
// its exit's time-out, and runs none of the others.
TEST(DatabaseStopTest, AStopWithRequestsQueuedEndsTheRequestThreadAtOnce) {
    DatabaseChild database;
    database.UseFolder();
    ASSERT_TRUE(database.Start());
    const fs::path file = database.Folder() / "alarm.db";
    {
        Flood flood(database, 3, 100, "queued");
        ASSERT_TRUE(flood.Opened());
        // Some are stored, the rest wait.
        for (int i = 0; i < 100 && SqliteWhenFree(file, "SELECT count(*) FROM alarm") == "0\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(database.Stop(), 0);
    }
    EXPECT_EQ(database.Logged("Exit timeout"), 0);
    const int stored = std::stoi(Sqlite(file, "SELECT count(*) FROM alarm").value_or("-1"));
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 100);
}

// A select without a limit over far more rows than a reply can carry: refused with the number of
// rows, which are let go once they reach the reply's bound and only counted on.
TEST(DatabaseSelectTest, ASelectBeyondTheReplyBoundKeepsNoRowsBeyondTheBound) {
    constexpr int kRows = 60000;
    DatabaseChild database;
    database.UseFolder();
    fs::create_directories(database.Folder());
    const fs::path file = database.Folder() / "alarm.db";
    // Rows of about 300 bytes each: 18 MB of texts.
    ASSERT_TRUE(Sqlite(file, std::string(kSchema) +
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                 std::to_string(kRows) +
                                 ") INSERT INTO alarm(AlarmNode, UTCTime, AlarmString) SELECT 'node/' || i, "
                                 "'20090101000000000', printf('%.300c', 'x') FROM n;"));
    ASSERT_TRUE(database.Start());
    const std::optional<platform::ProcessResources> before = platform::ReadProcessResources(database.Pid());
    ASSERT_TRUE(before);
    Peer peer;
    const int number = database.Open(peer);
    ASSERT_GT(number, 0);
    const std::optional<Packet> selected = peer.Ask(Execute(number, "select", {"strQueryID=\"all\""}), 120000);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->command, "ERROR.EXECUTE");
    EXPECT_EQ(selected->Param("QueryID"), "all");
    EXPECT_EQ(selected->Param("NumOfResult"), std::to_string(kRows));
    const std::optional<platform::ProcessResources> after = platform::ReadProcessResources(database.Pid());
    ASSERT_TRUE(after);
    // The whole table as rows and tree took gigabytes; rows up to the bound take a few dozen MB.
    EXPECT_LT(after->residentKb - before->residentKb, 200 * 1024) << after->residentKb << " KB";
    EXPECT_EQ(database.Stop(), 0);
}

}  // namespace
