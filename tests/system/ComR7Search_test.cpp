// tarq.com.kq-r7's "control.search" at "search[0]" as raw control clients see it, the device at
// the searched address played by a tarq-devsim child: the model reported to every bound client,
// the Basic text the device saw, the time limit of a silent device and the requests refused at
// once.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/SearchCtrlFixture.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr const char* kService = "tarq.com.kq-r7";

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class ComR7SearchTest : public SearchCtrlFixture {
protected:
    ComR7SearchTest() : SearchCtrlFixture(kService, COM_KQ_R7_PATH) {}
};

// The device's model reaches both bound clients as "REPORT" "status"; the device saw the given
// user's Basic text on the configured port; the wrong user's answer (401) and a model of another
// family are "ERROR.SET" "status". No log line holds the password or its Basic text.
TEST_F(ComR7SearchTest, TheModelReachesEveryBoundClientAndTheDeviceSawTheGivenUser) {
    Peer peers[2];
    int sessions[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) Bind(peers[i], sessions[i]);
    const struct {
        const char* model;
        const char* user;
        const char* command;
        const char* reported;
    } cases[] = {
        {"KQ-R7", "viewer", "REPORT", "KQ-R7"},
        {"KQ-R7", "admin", "ERROR.SET", "<none>"},
        {"KQ-D51", "viewer", "ERROR.SET", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.user);
        Control(std::string("model ") + c.model);
        ASSERT_TRUE(peers[0].Send(Set(sessions[0], Status("127.0.0.1", c.user))));
        for (Peer& peer : peers) ExpectStatusAnswer(peer, c.command, c.reported);
    }
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], device_kit::Escaped("GET /api/param?system.model HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                               "Authorization: Basic dmlld2VyOnB3LTkxMzc=\r\n\r\n"));
    EXPECT_NE(requests[1].find("Basic YWRtaW46cHctOTEzNw=="), std::string::npos) << requests[1];
    EXPECT_EQ(m_child.Stop(), 0);
    for (const char* secret : {kPassword, "dmlld2VyOnB3LTkxMzc=", "YWRtaW46cHctOTEzNw=="})
        EXPECT_TRUE(m_machine.LogLinesWith(kService, secret).empty()) << secret;
}

// A silent device: "ERROR.SET" "status" no earlier than the 3 s asked, and the query withdrawn:
// the next one is posted again and waits its own 3 s (a query refused as busy is answered at once).
TEST_F(ComR7SearchTest, ASilentDeviceGetsTheErrorAfterTheTimeLimitAndTheQueryIsWithdrawn) {
    Peer peer;
    int session = -1;
    Bind(peer, session);
    Control("delay http 20000");
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(peer.Send(Set(session, Status("127.0.0.1", "viewer", {"timeout=\"3\""}))));
    const std::optional<Packet> error = peer.Read(15000);
    const long long elapsed = MsSince(start);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->command, "ERROR.SET");
    EXPECT_EQ(error->Param("name"), "status");
    EXPECT_GE(elapsed, 3000) << "never before the time limit";
    EXPECT_LT(elapsed, 10000);

    // A longer limit this time: on a busy machine the session may take seconds to reach the
    // device, and a query that times out before it withdraws without a connection (the first
    // one's 3 s may so pass without any): the second query makes a connection of its own. The
    // device notes a connection when its accepting thread takes it, which a loaded machine may
    // delay past the first query's end, so the count is at least one more than before.
    const int connectionsBefore = Connections();
    const Clock::time_point again = Clock::now();
    ASSERT_TRUE(peer.Send(Set(session, Status("127.0.0.1", "viewer", {"timeout=\"8\""}))));
    const std::optional<Packet> second = peer.Read(20000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->command, "ERROR.SET");
    EXPECT_GE(MsSince(again), 8000) << "posted again, then timed out";
    EXPECT_TRUE(device_kit::WaitFor([&] { return Connections() > connectionsBefore; }))
        << m_device.Transcript("http");
}

// Answered "ERROR.SET" at once: a second query while one is outstanding (which goes on and is
// answered), another name, and addresses that are not plain dotted IPv4, which reach no device.
TEST_F(ComR7SearchTest, RequestsThatCannotBePostedAreRefusedAtOnce) {
    Peer peer;
    int session = -1;
    Bind(peer, session);
    Control("delay http 1500");
    ASSERT_TRUE(peer.Send(Set(session, Status("127.0.0.1", "viewer"))));
    const struct {
        std::string request;
        const char* name;
    } cases[] = {
        {Status("127.0.0.1", "viewer"), "status"},
        {Request(-1, "SET", "control.search", {kNode, "name=\"model\"", "ipAddress=\"127.0.0.1\""}), "model"},
    };
    for (const auto& c : cases) {
        const std::optional<Packet> reply = peer.Ask(Set(session, c.request), 1000);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->command, "ERROR.SET") << c.name;
        EXPECT_EQ(reply->Param("name"), c.name);
    }
    const std::optional<Packet> answer = peer.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, "REPORT") << "the first query went on";
    EXPECT_EQ(answer->Param("model"), "KQ-R7");

    Control("delay http 0");
    for (const char* address : {"127.0.0.1\r\nX: y", "127.1", "127.0.0.1 ", "localhost", ""}) {
        const std::optional<Packet> reply = peer.Ask(Set(session, Status(address, "viewer")), 2000);
        ASSERT_TRUE(reply) << device_kit::Escaped(address);
        EXPECT_EQ(reply->command, "ERROR.SET") << device_kit::Escaped(address);
        EXPECT_EQ(reply->Param("name"), "status");
    }
    EXPECT_EQ(Connections(), 1) << "only the first query reached the device";
}

}  // namespace
