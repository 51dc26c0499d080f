// The server sessions of a real tarq.testsvc child, reached over loopback by plain sockets that
// write and read the text packets themselves.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "tests/system/testing/SspPacketPeer.h"
#include "tests/system/testing/TestServiceChild.h"

namespace {

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;
using Clock = std::chrono::steady_clock;

// Runs a real tarq.testsvc process and talks to it over loopback TCP in its own text packets,
// checking session numbers, the control object, a paced video stream and the property commands.
// The fixture configures and starts the child before a test body and demands a clean exit after
// it. A test connects a peer, sends a first request with session number -1, takes the number from
// the reply and puts it in its later requests. For the control, stream and property interfaces a
// START comes before the commands that are to be answered. Parameters are written as they go on
// the wire, quotes included, as in this node.
constexpr const char* kNode = "node=\"tarq.testsvc[0]\"";

class TestServiceSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // gtest builds a new fixture for each test, so a value one test sets is not seen by the
        // next. The property test relies on exactly these two entries in this order: it expects a
        // child count of 2 and greeting ahead of count.
        m_service.Configure("<greeting value=\"hello\"/><count type=\"long\" value=\"7\"/>");
        ASSERT_TRUE(m_service.Start(TESTSVC_PATH));
    }
    // Peers are locals of the test body and so are gone before this runs. It also runs after a
    // failed SetUp.
    void TearDown() override { EXPECT_EQ(m_service.Stop(), 0); }

    // A peer that has sent one request and so holds a session: its number.
    int Open(Peer& peer, uint32_t fromIp = platform::kLoopbackAddress) {
        // A failed connection and a missing reply both give -1, which fails the callers' checks
        // against 391.
        if (!peer.Connect(m_service.Port(), fromIp)) return -1;
        // Number -1 asks for a new session. The reply's command is not checked, since GET on this
        // interface is refused with ERROR.GET and the reply still carries the new number.
        const std::optional<Packet> reply = peer.Ask(Request(-1, "GET", "service"));
        return reply ? reply->session : -1;
    }

    TestServiceChild m_service;
};

TEST_F(TestServiceSessionsTest, TheFirstReplyCarriesAFreshNumberAndTheServiceInterfaceRefusesGet) {
    Peer first;
    ASSERT_TRUE(first.Connect(m_service.Port()));
    const std::optional<Packet> reply = first.Ask(Request(-1, "GET", "service"));
    ASSERT_TRUE(reply);
    EXPECT_GE(reply->session, 391);
    EXPECT_EQ(reply->command, "ERROR.GET");
    EXPECT_EQ(reply->interfaceName, "service");
    EXPECT_TRUE(reply->params.empty());

    Peer second;
    const int other = Open(second);
    EXPECT_GE(other, 391);
    // The first peer is still connected, so both sessions are alive when their numbers are
    // compared.
    EXPECT_NE(other, reply->session);
}

TEST_F(TestServiceSessionsTest, AnUnknownInterfaceIsAnsweredWithTheErrorAndTheNodeRewritten) {
    Peer peer;
    ASSERT_TRUE(peer.Connect(m_service.Port()));
    // The index sent is 3, so a node merely echoed back would fail: the reply must say
    // tarq.testsvc[0] and keep /unit[1] as sent.
    const std::optional<Packet> reply =
        peer.Ask(Request(-1, "GET", "camera.test", {"node=\"tarq.testsvc[3]/unit[1]\""}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, "ERROR");
    EXPECT_EQ(reply->Param("error"), "unknown interface");
    EXPECT_EQ(reply->Param("node"), "tarq.testsvc[0]/unit[1]");
}

TEST_F(TestServiceSessionsTest, LogoutIsAnsweredAndEndsTheConnection) {
    Peer peer;
    const int number = Open(peer);
    const std::optional<Packet> reply = peer.Ask(Request(number, "LOGOUT", "service"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, "OK.LOGOUT");
    EXPECT_EQ(reply->session, number);
    // The test does not close its own side, so the end of the connection has to come from the
    // service.
    EXPECT_TRUE(peer.Closed(5000));
}

TEST_F(TestServiceSessionsTest, ALiveNumberIsTakenOverOnlyFromItsOwnAddress) {
    Peer owner;
    const int number = Open(owner);
    ASSERT_GE(number, 391);

    Peer elsewhere;
    ASSERT_TRUE(elsewhere.Connect(m_service.Port(), 0x7f000002));
    const std::optional<Packet> foreign = elsewhere.Ask(Request(number, "GET", "service"));
    ASSERT_TRUE(foreign);
    EXPECT_GE(foreign->session, 391);
    EXPECT_NE(foreign->session, number);

    Peer again;
    ASSERT_TRUE(again.Connect(m_service.Port()));
    // The owner's connection is still open here, so the number is taken over while in use.
    const std::optional<Packet> same = again.Ask(Request(number, "GET", "service"));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->session, number);
}

TEST_F(TestServiceSessionsTest, TheControlObjectAnswersOnlyAfterStart) {
    Peer peer;
    const int number = Open(peer);
    ASSERT_TRUE(peer.Send(Request(number, "GET", "control.test", {kNode, "name=\"greeting\""})));
    // No reply to the GET: the next packet is the START's.
    const std::optional<Packet> started = peer.Ask(Request(number, "START", "control.test", {kNode}));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->command, "OK.START");

    // The rows run in order on one session and build on each other: greeting reads "hello" until
    // the SET row makes it "bye", and "added" exists only once its SET has created it. STOP must
    // stay last, because the object answers only while started.
    const struct {
        std::vector<std::string> params;
        const char* command;
        const char* reply;
        const char* value;  // "/param/value" of the reply, when it has one
    } cases[] = {
        {{"name=\"greeting\""}, "GET", "OK.GET", "hello"},
        {{"name=\"count\""}, "GET", "OK.GET", "7"},
        {{"name=\"greeting\"", "value=\"bye\""}, "SET", "OK.SET", "bye"},
        {{"name=\"greeting\""}, "GET", "OK.GET", "bye"},
        {{"name=\"added\"", "value=\"new\""}, "SET", "OK.SET", "new"},
        {{"name=\"added\""}, "GET", "OK.GET", "new"},
        {{"name=\"missing\""}, "GET", "ERROR.GET", nullptr},
        {{"name=\"greeting/x\""}, "GET", "ERROR.GET", nullptr},
        {{"name=\"greeting\""}, "SET", "ERROR.SET", nullptr},  // no value
        {{}, "EXECUTE", "ERROR.EXECUTE", nullptr},
        {{}, "STOP", "OK.STOP", nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> params{kNode};
        params.insert(params.end(), c.params.begin(), c.params.end());
        const std::optional<Packet> reply = peer.Ask(Request(number, c.command, "control.test", params));
        ASSERT_TRUE(reply) << c.command;
        EXPECT_EQ(reply->command, c.reply) << c.command << " " << (c.params.empty() ? "" : c.params[0]);
        if (c.value) {
            // Reads params[0] unchecked, so a row that expects a value must have at least one
            // parameter.
            EXPECT_EQ(reply->Param("value"), c.value) << c.command << " " << c.params[0];
        }
    }
}

TEST_F(TestServiceSessionsTest, AStreamPacedToTenFramesASecondStopsAtStop) {
    Peer peer;
    const int number = Open(peer);
    const std::optional<Packet> started =
        peer.Ask(Request(number, "START", "stream.video.test", {kNode, "rate=10"}));
    ASSERT_TRUE(started);
    ASSERT_EQ(started->command, "OK.START");

    int frames = 0;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    // Ten seconds at 10 frames a second should give about 100 frames, hence the bounds of 90 and
    // 110; an unpaced stream would give about 300. A gap of two seconds without a packet fails the
    // read.
    while (Clock::now() < until) {
        const std::optional<Packet> frame = peer.Read(2000);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->command, "DATA");
        EXPECT_EQ(frame->payload.size(), 30000u);
        EXPECT_TRUE(std::regex_match(frame->Param("time"), std::regex("[0-9]{17}"))) << frame->Param("time");
        ++frames;
    }
    EXPECT_GE(frames, 90);   // the object makes 30 a second; the session passes one in three
    EXPECT_LE(frames, 110);

    ASSERT_TRUE(peer.Send(Request(number, "STOP", "stream.video.test", {kNode})));
    Clock::time_point stopped{};
    // Frames sent before the service handled the STOP may still come first, so DATA is skipped;
    // the first other packet has to be the reply.
    for (;;) {
        const std::optional<Packet> packet = peer.Read(2000);
        ASSERT_TRUE(packet);
        if (packet->command != "DATA") {
            EXPECT_EQ(packet->command, "OK.STOP");
            stopped = Clock::now();
            break;
        }
    }
    // Frames already on their way may follow the reply; a stream that goes on fails here.
    while (const std::optional<Packet> late = peer.Read(1000)) {
        EXPECT_EQ(late->command, "DATA");
        // One second without a packet ends the loop. A stream still running at 10 a second sends
        // one about every 100 ms, so the read would never time out and this limit ends the test.
        ASSERT_LE(Clock::now() - stopped, std::chrono::seconds(3)) << "frames still come after the stop";
    }
}

TEST_F(TestServiceSessionsTest, PropertyCommandsWorkOnTheServicesConfiguration) {
    Peer peer;
    const int number = Open(peer);
    // gtest's ASSERT macros need a function returning void, so a missing reply is recorded with
    // EXPECT and an empty packet returned, whose command then fails the caller's comparison.
    auto ask = [&](const char* command, const std::vector<std::string>& params) {
        std::optional<Packet> reply = peer.Ask(Request(number, command, "property", params));
        EXPECT_TRUE(reply) << command;
        return reply.value_or(Packet{});
    };
    // Only START names a node; the later property requests carry none.
    ASSERT_EQ(ask("START", {"node=\"tarq.testsvc[2]/unit[0]\""}).command, "OK.START");
    const std::string testId = ask("GET", {"name=\"id\"", "path=\"/test\""}).Param("id");
    const std::string greetingId = ask("GET", {"name=\"id\"", "path=\"/test/greeting\""}).Param("id");
    // An unknown path is answered with OK.GET and id -1, so a positive id is what shows that the
    // entry was found.
    ASSERT_GT(std::stoi(testId), 0);
    ASSERT_GT(std::stoi(greetingId), 0);

    // Some expected values point into testId and greetingId, which must outlive the table and stay
    // unchanged. Row order matters: count is set to 12 before it is read back, and CHANGE swaps
    // children 0 and 1, so greeting moves from index 0 to 1 and the childId row finds it there.
    const struct {
        const char* command;
        std::vector<std::string> params;
        const char* reply;
        const char* name;  // a result parameter, and its value
        const char* value;
    } cases[] = {
        {"GET", {"name=\"value\"", "path=\"/test/greeting\""}, "OK.GET", "value", "hello"},
        {"GET", {"name=\"value\"", "path=\"/test/count\""}, "OK.GET", "type", "long"},
        {"GET", {"name=\"id\"", "path=\"/test/none\""}, "OK.GET", "id", "-1"},
        {"GET", {"name=\"nodeName\"", "id=" + greetingId}, "OK.GET", "nodeName", "greeting"},
        {"GET", {"name=\"fullPathName\"", "id=" + greetingId}, "OK.GET", "fullPathName", "/test/greeting"},
        {"GET", {"name=\"parentId\"", "cid=" + greetingId}, "OK.GET", "parentId", testId.c_str()},
        {"GET", {"name=\"sizeOfChildlen\"", "id=" + testId}, "OK.GET", "size", "2"},
        {"GET", {"name=\"unknown\""}, "ERROR.GET", nullptr, nullptr},
        {"GET", {}, "ERROR.GET", nullptr, nullptr},
        {"SET", {"path=\"/test/count\"", "value=\"12\"", "type=\"long\""}, "OK.SET", nullptr, nullptr},
        {"GET", {"name=\"value\"", "path=\"/test/count\""}, "OK.GET", "value", "12"},
        {"SET", {"path=\"/test/none\"", "value=\"x\""}, "ERROR.SET", nullptr, nullptr},
        {"SET", {"path=\"/test/count\""}, "ERROR.SET", nullptr, nullptr},
        {"FIND", {"sid=" + greetingId, "rpath=\"\"", "value=\"hello\""}, "OK.FIND", "id", greetingId.c_str()},
        {"FIND", {"sid=" + greetingId, "rpath=\"\"", "value=\"nothing\""}, "OK.FIND", "id", "-1"},
        {"ADD", {"id=" + testId, "index=0"}, "ERROR.ADD", nullptr, nullptr},  // not a list
        {"CHANGE", {"id=" + testId, "index1=0", "index2=1"}, "OK.CHANGE", nullptr, nullptr},
        {"GET", {"name=\"childId\"", "pid=" + testId, "index=1"}, "OK.GET", "childId", greetingId.c_str()},
        {"DELETE", {"id=999999"}, "ERROR.DELETE", nullptr, nullptr},
        {"NOSUCH", {}, "NOSUCH", nullptr, nullptr},  // comes back unchanged
        {"SAVE", {}, "OK.SAVE", nullptr, nullptr},
        {"STOP", {}, "OK.STOP", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const Packet reply = ask(c.command, c.params);
        const std::string label = std::string(c.command) + (c.params.empty() ? "" : " " + c.params[0]);
        EXPECT_EQ(reply.command, c.reply) << label;
        if (c.name) {
            EXPECT_EQ(reply.Param(c.name), c.value) << label;
        }
    }
    // Looked for only after the SAVE row was answered; its presence is checked, not its content.
    const std::filesystem::path settings =
        m_service.Root() / "drive_c/ProgramData/Korrin/Tarq/conf/tarq.testsvc_setting.cfg";
    EXPECT_TRUE(std::filesystem::exists(settings));

    // Sent after the table's STOP row, yet an OK reply is expected.
    const Packet all = ask("GETALL", {});
    ASSERT_EQ(all.command, "OK.GETALL");
    EXPECT_NE(all.payload.find("<greeting"), std::string::npos);
    const std::filesystem::path text = m_service.Root() / "getall.xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(text, std::ios::binary) << all.payload;
    platform::ChildProcess lint;
    platform::ChildProcess::Options options;
    options.captureOutput = true;
    options.captureError = true;
    ASSERT_TRUE(lint.Start({"/usr/bin/xmllint", "--noout", text.string()}, options));
    // xmllint exits with 0 only if the payload parses as well-formed XML.
    EXPECT_EQ(lint.Wait(30000), 0) << lint.Output();

    const Packet tree = ask("GETTREE", {"id=" + greetingId});
    EXPECT_EQ(tree.command, "OK.GETTREE");
    EXPECT_NE(tree.payload.find("hello"), std::string::npos);
}

// Uses no fixture, because SetUp there requires the start to succeed.
TEST(TestServicePortTest, AConfiguredPortOf1023FailsTheStart) {
    TestServiceChild service;
    service.Configure("", 1023);
    EXPECT_FALSE(service.Start(TESTSVC_PATH));
    // A refused start still ends the process with exit code 0; the failure shows in Start's result
    // and in the log.
    EXPECT_EQ(service.Stop(), 0);
    std::string log;
    // Read after Stop, when the process has ended and writes no more. All files in the folder are
    // joined, so the test needs no log file name.
    for (const auto& entry :
         std::filesystem::directory_iterator(service.Root() / "drive_c/ProgramData/Korrin/Tarq/log")) {
        std::ifstream in(entry.path(), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The log puts a tab between the message and its value.
    EXPECT_NE(log.find("settingPort error\t1023"), std::string::npos) << log;
}

}  // namespace
