// tarq.com.kq-r7's multicast "stream.video.jpeg" as raw stream clients see it, the device played
// by a sender in the test that cuts JPEG pictures into RTP datagrams to the channel's group. Each
// test runs again in a network namespace of its own (multicast_kit); it is skipped where no
// namespace can be made.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/MulticastGroupKit.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kNode = "node=\"tarq.com.kq-r7[0]/unit[3]/ch[0]\"";
constexpr const char* kGroup = "239.7.1.17";
constexpr uint16_t kGroupPort = 41017;

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

// Whether the loopback interface is a member of the channel's group.
bool Joined() { return multicast_kit::Joined(kGroup); }

std::string Fixture(const char* name) {
    std::ifstream in(std::string(DEVSIM_FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ComR7MulticastTest : public ::testing::Test {
protected:
    // Unit 3 with multicast video channel 0 on the group; its HTTP port has no device behind it.
    void Start() {
        m_machine.AddService(kService);
        m_machine.WriteConfig("tarq_config.xml", "");
        m_machine.WriteConfig(
            std::string(kService) + "_config.xml",
            "<unitList><unit3 type=\"long\" value=\"0\"><id type=\"long\" value=\"3\"/><ip value=\"127.0.0.1\"/>"
            "<httpPort type=\"long\" value=\"" + std::to_string(ServiceMachine::FreePort()) +
                "\"/><userName value=\"admin\"/><password value=\"tb-m6\"/><jpegChList><ch0><id type=\"long\" "
                "value=\"0\"/><name value=\"yard\"/><transmissionMode value=\"Multicast\"/><multicastIp value=\"" +
                kGroup + "\"/><multicastPort type=\"long\" value=\"" + std::to_string(kGroupPort) +
                "\"/></ch0></jpegChList></unit3></unitList>");
        ASSERT_TRUE(m_child.Start());
    }
    std::optional<Packet> Ask(Peer& peer, const std::string& command, const std::string& rate = "") {
        if (m_sessions.count(&peer) == 0) m_sessions[&peer] = peer.OpenSession(m_machine.Port(kService));
        std::vector<std::string> params{kNode};
        if (!rate.empty()) params.push_back("rate=" + rate);
        return peer.AskPastFrames(Request(m_sessions[&peer], command, "stream.video.jpeg", params));
    }
    // How often the object joined the group ("InitMulticast ok", logged at level 6).
    size_t Joins() const { return m_machine.LogLinesWith(kService, "InitMulticast ok").size(); }

    ServiceMachine m_machine;
    ServiceChild m_child{COM_KQ_R7_PATH, m_machine.Root().string()};
    std::map<Peer*, int> m_sessions;
};

// Frames in order and out of order, one of 79 packets (more than a data list may carry), one
// whose size text is wrong: the client gets every sound frame byte for byte, the wrong one never.
TEST_F(ComR7MulticastTest, AClientReceivesEachFrameByteForByte) {
    bool inside = false;
    multicast_kit::EnterNamespace(inside);
    if (!inside) return;
    Start();
    Peer client;
    const std::optional<Packet> started = Ask(client, "START", "10");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->command, "OK.START");
    EXPECT_EQ(started->Param("rate"), "10");
    ASSERT_TRUE(device_kit::WaitFor(Joined));

    // 79 packets of 200 bytes, the last one short; the size comment adds 21 bytes.
    const std::string large = multicast_kit::Sized(std::string("\xFF\xD8\xFF\xE0", 4) +
                                                   std::string(79 * 200 - 1 - 21 - 6, 'L') + "\xFF\xD9");
    const std::string frames[] = {multicast_kit::Sized(Fixture("picture0.jpg")),
                                  multicast_kit::Sized(Fixture("picture1.jpg")),
                                  multicast_kit::Sized(Fixture("picture0.jpg"), 10), large,
                                  multicast_kit::Sized(Fixture("picture1.jpg"))};
    multicast_kit::Sender sender(kGroup, kGroupPort);
    const auto check = [&](int expected) {
        const std::optional<Packet> frame = multicast_kit::NextData(client, 10000);
        ASSERT_TRUE(frame) << "frame " << expected;
        EXPECT_FALSE(frame->Has("blank"));
        EXPECT_EQ(frame->Param("camera"), "yard");
        EXPECT_EQ(frame->payload.size(), frames[expected].size()) << "frame " << expected;
        EXPECT_TRUE(frame->payload == frames[expected]) << "frame " << expected;
    };
    sender.Send(frames[0], 500);
    check(0);
    // The first frame's "Found" notice holds the object's thread while the event log, absent
    // here, does not answer; what came meanwhile would find the queue full.
    ASSERT_TRUE(device_kit::WaitFor([&] { return !m_machine.LogLinesWith(kService, "StartControl").empty(); }));
    sender.Send(frames[1], 500, true);
    sender.Send(frames[2], 500);
    sender.Send(frames[3], 200);
    sender.Send(frames[4], 700);
    ASSERT_EQ((frames[3].size() + 199) / 200, 79u);
    for (const int expected : {1, 3, 4}) check(expected);
    EXPECT_TRUE(device_kit::WaitFor([&] { return !m_machine.LogLinesWith(kService, "jpeg size error").empty(); }));
    EXPECT_EQ(m_machine.LogLinesWith(kService, "/string/service/com/found").size(), 1u);
    EXPECT_EQ(m_child.Stop(), 0);
}

// Eighty first packets numbered 32000 ahead of the stream, from the unit's own address, cost the
// stream behind them no frame; a whole frame in sequence from another address never reaches the
// client, and its refusal is logged.
TEST_F(ComR7MulticastTest, StrayDatagramsNeitherBlindTheChannelNorReachTheClient) {
    bool inside = false;
    multicast_kit::EnterNamespace(inside);
    if (!inside) return;
    Start();
    Peer client;
    ASSERT_TRUE(Ask(client, "START", "10"));
    ASSERT_TRUE(device_kit::WaitFor(Joined));
    const std::string frames[] = {multicast_kit::Sized(Fixture("picture0.jpg")),
                                  multicast_kit::Sized(Fixture("picture1.jpg"))};
    multicast_kit::Sender sender(kGroup, kGroupPort);
    const auto expectNext = [&](int expected, const char* when) {
        const std::optional<Packet> frame = multicast_kit::NextData(client, 10000);
        ASSERT_TRUE(frame) << when;
        EXPECT_FALSE(frame->Has("blank")) << when;
        EXPECT_TRUE(frame->payload == frames[expected]) << when;
    };
    sender.Send(frames[0], 500);
    expectNext(0, "the first frame");
    // The first frame's "Found" notice holds the object's thread while the event log is absent.
    ASSERT_TRUE(device_kit::WaitFor([&] { return !m_machine.LogLinesWith(kService, "StartControl").empty(); }));

    multicast_kit::Sender ahead(kGroup, kGroupPort);
    ahead.SetSeq(static_cast<uint16_t>(sender.Seq() + 32000));
    ahead.SendFirsts(80);
    sender.Send(frames[1], 500);
    expectNext(1, "behind 80 first packets far ahead");

    multicast_kit::Sender other(kGroup, kGroupPort, *platform::ParseIPv4("127.0.0.9"));
    other.SetSeq(sender.Seq());
    other.Send(frames[0], 500);
    sender.Send(frames[1], 500);
    expectNext(1, "the unit's frame, not the other sender's");
    EXPECT_FALSE(m_machine.LogLinesWith(kService, "datagram of another sender refused: 127.0.0.9").empty());
    EXPECT_EQ(m_child.Stop(), 0);
}

// Silence: after 10 s each client gets one blank "Not found" frame, the event log one notice,
// and the group is left and joined again; a client at "rate=5000" is served like any other; the
// last "STOP" leaves the group.
TEST_F(ComR7MulticastTest, SilenceIsReportedAndTheLastStopLeavesTheGroup) {
    bool inside = false;
    multicast_kit::EnterNamespace(inside);
    if (!inside) return;
    ASSERT_TRUE(ServiceMachine::SetDword("SOFTWARE\\Korrin\\TARQ\\tarq.com.kq-r7\\log", "TarqTransportSocketUdpWin", 6));
    Start();
    Peer slow;
    Peer fast;
    ASSERT_TRUE(Ask(slow, "START", "10"));
    const std::optional<Packet> fastStarted = Ask(fast, "START", "5000");
    ASSERT_TRUE(fastStarted);
    EXPECT_EQ(fastStarted->command, "OK.START");
    ASSERT_TRUE(device_kit::WaitFor(Joined));
    const auto joined = std::chrono::steady_clock::now();

    for (Peer* peer : {&slow, &fast}) {
        const std::optional<Packet> blank = multicast_kit::NextData(*peer, 30000);
        ASSERT_TRUE(blank);
        EXPECT_EQ(blank->Param("blank"), "true");
        EXPECT_EQ(blank->Param("error"), "Not found");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - joined, std::chrono::seconds(9));
    // Left and joined again.
    EXPECT_TRUE(device_kit::WaitFor([&] { return Joins() == 2; })) << Joins();
    // A second silence: a blank frame again, no second notice.
    for (Peer* peer : {&slow, &fast}) {
        const std::optional<Packet> again = multicast_kit::NextData(*peer, 30000);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->Param("blank"), "true");
    }
    EXPECT_EQ(m_machine.LogLinesWith(kService, "/string/service/com/notFound").size(), 1u);

    // Frames again; one client stops, the other keeps the membership; the last stop ends it.
    ASSERT_TRUE(device_kit::WaitFor(Joined));
    multicast_kit::Sender sender(kGroup, kGroupPort);
    sender.Send(multicast_kit::Sized(Fixture("picture0.jpg")), 500);
    for (Peer* peer : {&slow, &fast}) {
        const std::optional<Packet> frame = multicast_kit::NextData(*peer, 10000);
        ASSERT_TRUE(frame);
        EXPECT_FALSE(frame->Has("blank"));
    }
    const std::optional<Packet> firstStop = Ask(slow, "STOP");
    ASSERT_TRUE(firstStop);
    EXPECT_EQ(firstStop->command, "OK.STOP");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Joined());
    const std::optional<Packet> lastStop = Ask(fast, "STOP");
    ASSERT_TRUE(lastStop);
    EXPECT_EQ(lastStop->command, "OK.STOP");
    EXPECT_TRUE(device_kit::WaitFor([] { return !Joined(); }, 3000));
    EXPECT_EQ(m_child.Stop(), 0);
}

}  // namespace
