// tarq.com.kq-r7's multicast "stream.video.jpeg" as raw stream clients see it, the device played
// by a sender in the test that cuts JPEG pictures into RTP datagrams to the channel's group. Each
// test runs again in a network namespace of its own (unshare -n) with only the loopback
// interface, up and routing 224.0.0.0/4; it is skipped where no namespace can be made.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Socket.h"
#include "tests/system/testing/DeviceOwnerKit.h"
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

// Runs a program found in the usual folders: its exit code, -1 when it cannot run.
int RunProgram(std::vector<std::string> argv, platform::ChildProcess::Options options = {}, std::string* output = nullptr) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        if (!std::filesystem::exists(folder + argv[0])) continue;
        argv[0] = folder + argv[0];
        options.captureOutput = output != nullptr;
        platform::ChildProcess child;
        if (!child.Start(argv, options)) return -1;
        const int code = child.Wait(60000).value_or(-1);
        if (output) *output = child.Output();
        return code;
    }
    return -1;
}

// Whether the loopback interface is a member of the group.
bool Joined() {
    std::string groups;
    return RunProgram({"ip", "maddr", "show", "dev", "lo"}, {}, &groups) == 0 && groups.find(kGroup) != std::string::npos;
}

std::string Fixture(const char* name) {
    std::ifstream in(std::string(DEVSIM_FIXTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The picture with a comment segment behind its first one giving "size = " and the size, ten
// digits, plus `sizeError`.
std::string Sized(const std::string& picture, int sizeError = 0) {
    constexpr size_t kSegmentEnd = 20;  // FF D8, then APP0 of 16 bytes with its marker
    const std::string text = "size = 0000000000";
    std::string comment = std::string("\xFF\xFE") + '\0' + static_cast<char>(text.size() + 2) + text;
    std::string sized = picture.substr(0, kSegmentEnd) + comment + picture.substr(kSegmentEnd);
    char digits[11];
    std::snprintf(digits, sizeof(digits), "%010d", static_cast<int>(sized.size()) + sizeError);
    sized.replace(kSegmentEnd + 4 + 7, 10, digits);
    return sized;
}

// Sends frames to the group as RTP datagrams: the marker on each frame's last packet, the
// sequence numbers going on from frame to frame (across the 16-bit wrap).
class Sender {
public:
    Sender() {
        m_socket.Create(platform::SocketType::kDatagram, false);
        m_socket.SetMulticastInterface(platform::kLoopbackAddress);
        m_socket.SetMulticastTtl(1);
        m_socket.SetMulticastLoop(true);
    }
    // The frame in packets of `cut` payload bytes, sent in order, or last packet first.
    void Send(const std::string& frame, size_t cut, bool reversed = false) {
        std::vector<std::string> packets;
        for (size_t at = 0; at < frame.size(); at += cut) {
            const bool last = at + cut >= frame.size();
            std::string header = {'\x80', static_cast<char>(last ? 0x9A : 0x1A), static_cast<char>(m_seq >> 8),
                                  static_cast<char>(m_seq & 0xFF)};
            header.append(8, '\0');
            packets.push_back(header + frame.substr(at, cut));
            ++m_seq;
        }
        if (reversed) std::reverse(packets.begin(), packets.end());
        const platform::SocketAddress group{*platform::ParseIPv4(kGroup), kGroupPort};
        for (const std::string& packet : packets) {
            m_socket.SendTo(packet.data(), packet.size(), group);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The client's pacing at 10 frames a second lets no frame through that comes too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }

private:
    platform::Socket m_socket;
    uint16_t m_seq = 65530;
};

class ComR7MulticastTest : public ::testing::Test {
protected:
    // Inside the namespace: sets `inside`. Outside: runs the test again in a namespace child (or
    // skips it where none can be made) and leaves `inside` false.
    void EnterNamespace(bool& inside) {
        inside = std::getenv("TARQ_TEST_NETNS") != nullptr;
        if (inside) {
            ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
            ASSERT_EQ(RunProgram({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);
            return;
        }
        if (RunProgram({"unshare", "-n", "true"}) != 0) GTEST_SKIP() << "no network namespace with 'unshare -n' here";
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        platform::ChildProcess::Options inNamespace;
        inNamespace.environment.emplace_back("TARQ_TEST_NETNS", "1");
        EXPECT_EQ(RunProgram({"unshare", "-n", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
                       std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                      inNamespace),
                  0);
    }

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
    // The next "DATA" packet within the wait.
    static std::optional<Packet> NextData(Peer& peer, int limitMs) {
        for (std::optional<Packet> packet = peer.Read(limitMs); packet; packet = peer.Read(limitMs))
            if (packet->command == "DATA") return packet;
        return std::nullopt;
    }

    ServiceMachine m_machine;
    ServiceChild m_child{COM_KQ_R7_PATH, m_machine.Root().string()};
    std::map<Peer*, int> m_sessions;
};

// Frames in order and out of order, one of 79 packets (more than a data list may carry), one
// whose size text is wrong: the client gets every sound frame byte for byte, the wrong one never.
TEST_F(ComR7MulticastTest, AClientReceivesEachFrameByteForByte) {
    bool inside = false;
    EnterNamespace(inside);
    if (!inside) return;
    Start();
    Peer client;
    const std::optional<Packet> started = Ask(client, "START", "10");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->command, "OK.START");
    EXPECT_EQ(started->Param("rate"), "10");
    ASSERT_TRUE(device_kit::WaitFor(Joined));

    // 79 packets of 200 bytes, the last one short; the size comment adds 21 bytes.
    const std::string large =
        Sized(std::string("\xFF\xD8\xFF\xE0", 4) + std::string(79 * 200 - 1 - 21 - 6, 'L') + "\xFF\xD9");
    const std::string frames[] = {Sized(Fixture("picture0.jpg")), Sized(Fixture("picture1.jpg")),
                                  Sized(Fixture("picture0.jpg"), 10), large, Sized(Fixture("picture1.jpg"))};
    Sender sender;
    const auto check = [&](int expected) {
        const std::optional<Packet> frame = NextData(client, 10000);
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

// Silence: after 10 s each client gets one blank "Not found" frame, the event log one notice,
// and the group is left and joined again; a client at "rate=5000" is served like any other; the
// last "STOP" leaves the group.
TEST_F(ComR7MulticastTest, SilenceIsReportedAndTheLastStopLeavesTheGroup) {
    bool inside = false;
    EnterNamespace(inside);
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
        const std::optional<Packet> blank = NextData(*peer, 30000);
        ASSERT_TRUE(blank);
        EXPECT_EQ(blank->Param("blank"), "true");
        EXPECT_EQ(blank->Param("error"), "Not found");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - joined, std::chrono::seconds(9));
    // Left and joined again.
    EXPECT_TRUE(device_kit::WaitFor([&] { return Joins() == 2; })) << Joins();
    // A second silence: a blank frame again, no second notice.
    for (Peer* peer : {&slow, &fast}) {
        const std::optional<Packet> again = NextData(*peer, 30000);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->Param("blank"), "true");
    }
    EXPECT_EQ(m_machine.LogLinesWith(kService, "/string/service/com/notFound").size(), 1u);

    // Frames again; one client stops, the other keeps the membership; the last stop ends it.
    ASSERT_TRUE(device_kit::WaitFor(Joined));
    Sender sender;
    sender.Send(Sized(Fixture("picture0.jpg")), 500);
    for (Peer* peer : {&slow, &fast}) {
        const std::optional<Packet> frame = NextData(*peer, 10000);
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
