// Hostile request packets sent to a real tarq.testsvc child over loopback: each is answered or
// refused (with the reader's log line) in reasonable time, the same connection then answers a
// good request, and a well-behaved client on another connection is answered meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/system/testing/SspPacketPeer.h"
#include "tests/system/testing/TestServiceChild.h"

namespace {

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

constexpr const char* kNode = "node=\"tarq.testsvc[0]\"";
// Only a hang exceeds this; it stays below the 60 s idle limit, so that a connection the idle
// sweep closes does not pass for one closed by a refusal.
constexpr int kGenerousMs = 30000;

std::string DeepName(int levels) {
    std::string name = "\"a";
    for (int i = 1; i < levels; ++i) name += "/a";
    return name + "\"=1";
}

std::string FrontInserted(int count) {
    std::string params;
    for (int k = 0; k < count; ++k) params += " z" + std::to_string(k) + "[0]=1";
    return params;
}

std::string LongQuotedName(size_t bytes) { return "\"" + std::string(bytes, 'q') + "\"=1"; }

std::string LogText(const std::filesystem::path& root) {
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(root / "drive_c/ProgramData/Korrin/Tarq/log")) {
        std::ifstream in(entry.path(), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return log;
}

TEST(HostilePacketsTest, EachShapeIsAnsweredOrRefusedAndTheServiceGoesOnServing) {
    TestServiceChild service;
    service.Configure("<greeting value=\"hello\"/>");
    ASSERT_TRUE(service.Start(TESTSVC_PATH));

    const struct {
        const char* shape;
        const char* interfaceName;
        std::string params;
        const char* reply;    // the reply to the packet itself; null for a refusal
        const char* logLine;  // the reader's log line of a refusal
    } cases[] = {
        {"16000 path levels", "control.test", DeepName(16000), "OK.GET", nullptr},
        {"20000 front insertions", "service", FrontInserted(20000), "ERROR.GET", nullptr},
        {"1 MB quoted name", "control.test", LongQuotedName(1 << 20), nullptr, "GetToken loop error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        Peer hostile;
        ASSERT_TRUE(hostile.Connect(service.Port()));
        const std::optional<Packet> opened = hostile.Ask(Request(-1, "START", "control.test", {kNode}));
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->command, "OK.START");
        const int number = opened->session;

        Peer good;
        ASSERT_TRUE(good.Connect(service.Port()));
        const std::optional<Packet> started = good.Ask(Request(-1, "START", "control.test", {kNode}));
        ASSERT_TRUE(started);

        std::string packet = Request(number, "GET", c.interfaceName, {kNode, "name=\"greeting\""});
        packet.insert(packet.size() - 4, " " + c.params);
        std::jthread sender([&] { hostile.Send(packet + Request(number, "GET", "control.test",
                                                                  {kNode, "name=\"greeting\""})); });
        const std::optional<Packet> alongside =
            good.Ask(Request(started->session, "GET", "control.test", {kNode, "name=\"greeting\""}), kGenerousMs);
        ASSERT_TRUE(alongside);
        EXPECT_EQ(alongside->Param("value"), "hello");

        std::optional<Packet> reply = hostile.Read(kGenerousMs);
        if (c.reply) {
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->command, c.reply);
            reply = hostile.Read(kGenerousMs);
        }
        // The good request behind it is answered: the parse started over at the next packet.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->command, "OK.GET");
        EXPECT_EQ(reply->Param("value"), "hello");
        if (c.logLine) {
            EXPECT_NE(LogText(service.Root()).find(c.logLine), std::string::npos);
        }
    }
    EXPECT_EQ(service.Stop(), 0);
}

// Bytes of a peer that the reader logs go into a tab-separated line of the daily log: a TAB
// among them is written escaped, as a line break is, and adds no field.
TEST(HostilePacketsTest, TabsOfAPeerInALoggedTokenAddNoFieldToTheLogLine) {
    TestServiceChild service;
    service.Configure("<greeting value=\"hello\"/>");
    ASSERT_TRUE(service.Start(TESTSVC_PATH));
    Peer peer;
    ASSERT_TRUE(peer.Connect(service.Port()));
    const std::optional<Packet> opened = peer.Ask(Request(-1, "START", "control.test", {kNode}));
    ASSERT_TRUE(opened);
    // A payload of 2 bytes followed by a quoted text of four TABs where CR LF CR LF belongs.
    const std::string hostile = "SSP/1.0/" + std::to_string(opened->session) + " DATA control.test " + kNode +
                                "\r\n length=2\r\nab\"\t\t\t\t\" \r\n\r\n";
    peer.Send(hostile);
    // The log is written on a cadence.
    std::string log;
    for (int waited = 0; waited < kGenerousMs && log.find("data end error1 token=") == std::string::npos; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = LogText(service.Root());
    }
    EXPECT_EQ(service.Stop(), 0);
    const size_t at = log.find("data end error1 token=");
    ASSERT_NE(at, std::string::npos);
    const size_t begin = log.rfind('\n', at) + 1;
    const std::string line = log.substr(begin, log.find('\n', at) - begin);
    // Date, time, ms, level, serial, code, thread, the two texts.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8) << line;
    EXPECT_NE(line.find("\\t\\t\\t\\t"), std::string::npos) << line;
}

}  // namespace
