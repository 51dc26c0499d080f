// tarq.com.kq-r7's audio objects as raw stream clients see them, the device played by a
// tarq-devsim child: the audio from the device (channel 10) with its request, blocks, stamps and
// times and its silence watch; the audio to the device (channel 11) with its one talker, and what
// it sends as the loopback (channel 12) gives it, with times that follow the stamps.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kFromDevice = "node=\"tarq.com.kq-r7[0]/unit[3]/ch[10]\"";
constexpr const char* kToDevice = "node=\"tarq.com.kq-r7[0]/unit[3]/ch[11]\"";
constexpr const char* kLoopback = "node=\"tarq.com.kq-r7[0]/unit[3]/ch[12]\"";
constexpr const char* kOut = "stream.audio.g711.out";
constexpr const char* kIn = "stream.audio.g711.in";

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

// Milliseconds since 1970 of a 17-digit time text (the calendar arithmetic of days from civil).
long long TimeMs(const std::string& text) {
    if (text.size() != 17) return -1;
    auto field = [&](size_t at, size_t length) { return std::stoll(text.substr(at, length)); };
    long long year = field(0, 4);
    const long long month = field(4, 2);
    const long long day = field(6, 2);
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long days = era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
    return ((days * 24 + field(8, 2)) * 60 + field(10, 2)) * 60000 + field(12, 2) * 1000 + field(14, 3);
}

class ComR7AudioTest : public ::testing::Test {
protected:
    // Unit 3 on the device's ports with the audio channels 10, 11 and 12, the unit's extra
    // elements given.
    void Configure(const std::string& unitExtra = "") {
        m_machine.AddService(kService);
        m_machine.WriteConfig("tarq_config.xml", "");
        auto port = [&](const char* element, const char* name) {
            return std::string("<") + element + " type=\"long\" value=\"" + std::to_string(m_device.Port(name)) + "\"/>";
        };
        m_machine.WriteConfig(
            std::string(kService) + "_config.xml",
            "<unitList><unit3 type=\"long\" value=\"0\"><id type=\"long\" value=\"3\"/><ip value=\"127.0.0.1\"/>" +
                port("httpPort", "http") + port("g711Port", "g711") + port("g711InPort", "g711in") +
                "<userName value=\"admin\"/><password value=\"tb-m6\"/>" + unitExtra +
                "<g711ChList><ch10><id type=\"long\" value=\"10\"/><assured type=\"long\" value=\"1\"/>"
                "<lowdelay type=\"long\" value=\"0\"/></ch10><ch11><id type=\"long\" value=\"11\"/></ch11>"
                "<ch12><id type=\"long\" value=\"12\"/></ch12></g711ChList></unit3></unitList>");
    }
    // A stream client on the node and interface: the reply to its START.
    std::optional<Packet> Start(Peer& peer, int& session, const char* node, const char* interfaceName) {
        session = peer.OpenSession(m_machine.Port(kService));
        if (session < 0) return std::nullopt;
        return peer.AskPastFrames(Request(session, "START", interfaceName, {node}));
    }
    int Count(const std::string& port, const std::string& what) {
        int count = 0;
        for (const device_kit::Event& event : device_kit::Events(m_device.Transcript(port))) count += event.what == what;
        return count;
    }
    std::vector<std::string> Notices(const std::string& name) const {
        return m_machine.LogLinesWith(kService, "/string/service/com/" + name);
    }

    devsim_child::Device m_device;
    ServiceMachine m_machine;
    ServiceChild m_child{COM_KQ_R7_PATH, m_machine.Root().string()};
};

// Two clients: the first START asks the device once, both get every block as the device sent it
// (512 bytes of its tone, stamps +512, times 64 ms apart), SET is refused, the first STOP keeps
// the device's stream and the last one ends it.
TEST_F(ComR7AudioTest, TheFirstStartAsksTheDeviceAndEveryClientGetsItsBlocksUntilTheLastStop) {
    std::ifstream in(std::string(DEVSIM_FIXTURES) + "/tone440.ulaw", std::ios::binary);
    const std::string tone((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(tone.size(), 512u);
    Configure();
    ASSERT_TRUE(m_child.Start());
    Peer peers[2];
    int sessions[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const std::optional<Packet> started = Start(peers[i], sessions[i], kFromDevice, kOut);
        ASSERT_TRUE(started) << i;
        EXPECT_EQ(started->command, "OK.START") << i;
        EXPECT_EQ(started->interfaceName, kOut);
    }
    const std::string request = device_kit::Escaped("GET /api/audio?assured=1&lowdelay=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(device_kit::WaitFor([&] { return Count("g711", "request " + request) == 1; }))
        << m_device.Transcript("g711");

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::vector<long long> times;
        std::optional<uint32_t> previous;
        for (int block = 0; block < 24; ++block) {
            const std::optional<Packet> data = peers[i].Read(5000);
            ASSERT_TRUE(data);
            ASSERT_EQ(data->command, "DATA");
            EXPECT_EQ(data->interfaceName, kOut);
            ASSERT_EQ(data->payload.size(), 512u);
            const uint32_t stamp = static_cast<uint32_t>(std::stoul(data->Param("stamp")));
            std::string expected;
            for (size_t at = 0; at < 512; ++at) expected += tone[(stamp + at) % tone.size()];
            EXPECT_TRUE(data->payload == expected) << "block " << stamp << " is not the device's";
            if (previous) {
                EXPECT_EQ(stamp, *previous + 512) << "a block lost or out of order";
            }
            previous = stamp;
            times.push_back(TimeMs(data->Param("time")));
        }
        // A block read late still gets its stamp's time; only a first block read later than one
        // after it moves a time by the 10 ms step, so most gaps are the block's 64 ms.
        int regular = 0;
        for (size_t at = 1; at < times.size(); ++at) regular += times[at] - times[at - 1] == 64;
        EXPECT_GE(regular * 4, static_cast<int>(times.size() - 1) * 3) << regular;
    }
    const std::optional<Packet> set = peers[0].AskPastFrames(Request(sessions[0], "SET", kOut, {"rate=5"}));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->command, "ERROR.SET");

    const std::optional<Packet> first = peers[0].AskPastFrames(Request(sessions[0], "STOP", kOut));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->command, "OK.STOP");
    ASSERT_TRUE(peers[1].Read(5000)) << "the other client's blocks go on";
    const std::optional<Packet> last = peers[1].AskPastFrames(Request(sessions[1], "STOP", kOut));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->command, "OK.STOP");
    EXPECT_TRUE(device_kit::WaitFor([&] { return Count("g711", "peer gone") + Count("g711", "peer RST") == 1; }))
        << m_device.Transcript("g711");
    EXPECT_EQ(Count("g711", "open"), 1);
    EXPECT_EQ(m_child.Stop(), 0);
}

// "notConnectTimeout" 5000 and a device that stays silent: one "notFound" notice about 6 s after
// the START (never earlier) with a new connection, and after the next 6 s another new connection
// but no second notice.
TEST_F(ComR7AudioTest, SilenceIsNoticedOnceAndReconnectedEveryTimeout) {
    Configure("<notConnectTimeout type=\"long\" value=\"5000\"/>");
    ASSERT_EQ(m_device.Control("silent g711 on"), "OK\n");
    ASSERT_TRUE(m_child.Start());
    Peer peer;
    int session = -1;
    const auto base = std::chrono::steady_clock::now();
    const std::optional<Packet> started = Start(peer, session, kFromDevice, kOut);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->command, "OK.START");
    ASSERT_TRUE(device_kit::WaitFor([&] { return Count("g711", "open") >= 1; }));
    ASSERT_TRUE(device_kit::WaitFor([&] { return !Notices("notFound").empty(); }, 30000));
    const auto noticed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - base);
    EXPECT_GE(noticed.count(), 5800) << "90 watch ticks of 66 ms";
    EXPECT_TRUE(device_kit::WaitFor([&] { return Count("g711", "open") >= 2; }, 10000)) << m_device.Transcript("g711");
    EXPECT_TRUE(device_kit::WaitFor([&] { return Count("g711", "open") >= 3; }, 30000)) << m_device.Transcript("g711");
    EXPECT_EQ(m_child.Stop(), 0);
    EXPECT_EQ(Notices("notFound").size(), 1u);
    EXPECT_TRUE(Notices("disconnect").empty());
}

// A block from a client to channel 11: a DATA packet with its stamp and `size` bytes that follow
// from the stamp.
std::string Block(int session, uint32_t stamp, size_t size = 512) {
    std::string payload;
    for (size_t at = 0; at < size; ++at) payload += static_cast<char>((stamp + at * 7) & 0xFF);
    return "SSP/1.0/" + std::to_string(session) + " DATA " + kIn + " stamp=" + std::to_string(stamp) +
           "\r\n length=" + std::to_string(size) + "\r\n" + payload + "\r\n\r\n";
}

class ComR7AudioInTest : public ComR7AudioTest {
protected:
    // The stamps of the blocks the device received whole (524 bytes: 128, 512, the stamp), in order.
    std::vector<std::string> DeviceBlocks() {
        return device_kit::Texts(device_kit::Events(m_device.Transcript("g711in")), "block");
    }
    // Sends probe blocks (stamps 1, 2, ...) until the device receives one: the connection is up.
    bool Talking(Peer& talker, int session) {
        uint32_t probe = 0;
        return device_kit::WaitFor([&] {
            talker.Send(Block(session, ++probe));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return !DeviceBlocks().empty();
        }, 20000);
    }
};

// The talker's START reserves the device's audio input with the program's address, the device's
// grant connects to its audio-in port, and each of the talker's 512-byte blocks reaches it once,
// in order, as 524 bytes; a 511-byte block never. A second client is refused while the talker
// talks, and its blocks and STOP change nothing; the device's bytes back reach no client; the
// talker's STOP ends the connection, then the second client may talk; with every client gone the
// connection ends.
TEST_F(ComR7AudioInTest, OneTalkerReachesTheDeviceInOrderAndOthersChangeNothing) {
    Configure();
    ASSERT_TRUE(m_child.Start());
    Peer talker;
    int talking = -1;
    const std::optional<Packet> started = Start(talker, talking, kToDevice, kIn);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->command, "OK.START");
    EXPECT_EQ(started->interfaceName, kIn);
    const std::string reservation =
        "GET /api/receive?from=network&from.ip=127.0.0.1&from.protocol=tcp_passive&from.session_id=*"
        "&from.ip_translate=on&to=audio HTTP/1.1";
    EXPECT_TRUE(device_kit::WaitFor([&] { return m_device.Transcript("http").find(reservation) != std::string::npos; },
                                    5000))
        << m_device.Transcript("http");
    ASSERT_TRUE(Talking(talker, talking)) << m_device.Transcript("g711in");
    const size_t probes = DeviceBlocks().size();

    Peer other;
    int second = -1;
    const std::optional<Packet> refused = Start(other, second, kToDevice, kIn);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->command, "ERROR.START");
    ASSERT_TRUE(other.Send(Block(second, 90000)));
    const std::optional<Packet> otherStop = other.Ask(Request(second, "STOP", kIn));
    ASSERT_TRUE(otherStop);
    EXPECT_EQ(otherStop->command, "OK.STOP");
    for (const uint32_t stamp : {1000u, 1512u, 2024u}) ASSERT_TRUE(talker.Send(Block(talking, stamp)));
    ASSERT_TRUE(talker.Send(Block(talking, 7777, 511)));
    // The device answers a block with bytes of its own: nothing of it reaches the clients.
    ASSERT_EQ(m_device.Control("echo g711in 5"), "OK\n");
    ASSERT_TRUE(talker.Send(Block(talking, 2536)));
    const std::vector<std::string> expected = {"ok 1000", "ok 1512", "ok 2024", "ok 2536"};
    std::vector<std::string> blocks;
    EXPECT_TRUE(device_kit::WaitFor([&] {
        blocks = DeviceBlocks();
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<long>(probes));
        return blocks.size() >= expected.size();
    })) << m_device.Transcript("g711in");
    EXPECT_EQ(blocks, expected);
    ASSERT_TRUE(device_kit::WaitFor([&] { return Count("g711in", "out 5") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a packet it would make

    const std::optional<Packet> stopped = talker.Ask(Request(talking, "STOP", kIn));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->command, "OK.STOP");
    EXPECT_TRUE(device_kit::WaitFor([&] { return Count("g711in", "peer FIN") == 1; })) << m_device.Transcript("g711in");
    // The input is idle again: the other client now talks, on a new connection.
    EXPECT_TRUE(device_kit::WaitFor([&] {
        const std::optional<Packet> again = other.Ask(Request(second, "START", kIn, {kToDevice}));
        return again && again->command == "OK.START";
    }, 5000));
    EXPECT_TRUE(device_kit::WaitFor([&] { return Count("g711in", "open") == 2; }, 20000)) << m_device.Transcript("g711in");
    talker.Socket().Close();
    other.Socket().Close();
    EXPECT_TRUE(device_kit::WaitFor([&] { return Count("g711in", "peer FIN") == 2; })) << m_device.Transcript("g711in");
    EXPECT_EQ(m_child.Stop(), 0);
}

// The talker's STOP and a START right behind it, while the connection is being released: the
// release ends (the device sees the close) and the START gets the input again, so the talker's
// blocks reach the device on a new connection.
TEST_F(ComR7AudioInTest, AStartWhileTheInputIsReleasedTalksAgainOnANewConnection) {
    Configure();
    ASSERT_TRUE(m_child.Start());
    Peer talker;
    int talking = -1;
    ASSERT_TRUE(Start(talker, talking, kToDevice, kIn));
    ASSERT_TRUE(Talking(talker, talking)) << m_device.Transcript("g711in");
    // One write: the START is read before the device session has handled the release.
    ASSERT_TRUE(talker.Send(Request(talking, "STOP", kIn) + Request(talking, "START", kIn, {kToDevice})));
    for (const char* command : {"OK.STOP", "OK.START"}) {
        const std::optional<Packet> reply = talker.Read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->command, command);
    }
    EXPECT_TRUE(device_kit::WaitFor([&] { return Count("g711in", "peer FIN") == 1; })) << m_device.Transcript("g711in");
    const size_t before = DeviceBlocks().size();
    uint32_t stamp = 5000;
    EXPECT_TRUE(device_kit::WaitFor([&] {
        talker.Send(Block(talking, stamp += 512));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return DeviceBlocks().size() > before;
    }, 20000)) << m_device.Transcript("g711in");
    EXPECT_EQ(Count("g711in", "open"), 2);
    EXPECT_EQ(m_child.Stop(), 0);
}

// A client of channel 12 hears the talker's blocks, each stamped with a time: blocks whose stamps
// follow each other 100 ms apart are exactly 64 ms apart; sent faster than that, a time may run
// ahead of the clock by 10 ms a block while less than 64 ms ahead and is set back to the clock
// then. Another client's block is not heard.
TEST_F(ComR7AudioInTest, TheLoopbackHearsTheTalkerWithTimesThatFollowTheStamps) {
    Configure();
    ASSERT_TRUE(m_child.Start());
    Peer listener;
    int listening = -1;
    const std::optional<Packet> heard = Start(listener, listening, kLoopback, kOut);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->command, "OK.START");
    Peer talker;
    int talking = -1;
    ASSERT_TRUE(Start(talker, talking, kToDevice, kIn));
    ASSERT_TRUE(Talking(talker, talking));
    Peer other;
    int second = -1;
    ASSERT_TRUE(Start(other, second, kToDevice, kIn));
    ASSERT_TRUE(other.Send(Block(second, 55555)));

    // A jump, then three blocks 100 ms apart; then three rounds of a jump, a block at once and
    // blocks 20 ms apart and at once.
    std::vector<uint32_t> sent;
    auto send = [&](uint32_t stamp, int waitMs) {
        if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        ASSERT_TRUE(talker.Send(Block(talking, stamp)));
        sent.push_back(stamp);
    };
    for (int i = 0; i < 4; ++i) send(100000 + 512 * i, i == 0 ? 0 : 100);
    for (int round = 0; round < 3; ++round) {
        const uint32_t first = 200000 + 100000 * round;
        const int waits[] = {0, 0, 20, 20, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i) send(first + 512 * i, waits[i]);
    }
    std::vector<uint32_t> stamps;
    std::vector<long long> times;
    while (stamps.size() < sent.size()) {
        const std::optional<Packet> data = listener.Read(10000);
        ASSERT_TRUE(data) << stamps.size() << " blocks heard";
        ASSERT_EQ(data->command, "DATA");
        EXPECT_EQ(data->interfaceName, kOut);
        const uint32_t stamp = static_cast<uint32_t>(std::stoul(data->Param("stamp")));
        EXPECT_NE(stamp, 55555u) << "another client's block";
        if (stamp < 100000) continue;  // the probes
        EXPECT_TRUE(data->payload == Block(0, stamp).substr(Block(0, stamp).size() - 516, 512)) << stamp;
        stamps.push_back(stamp);
        times.push_back(TimeMs(data->Param("time")));
    }
    ASSERT_EQ(stamps, sent);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(times[i] - times[0], 64 * i) << "blocks 100 ms apart";
    int aheadSteps = 0;
    for (size_t i = 5; i < times.size(); ++i) {
        if (stamps[i] != stamps[i - 1] + 512) continue;  // a jump takes the clock
        const long long gap = times[i] - times[i - 1];
        EXPECT_TRUE(gap == 64 || gap == 10 || gap <= -64) << "block " << stamps[i] << ": " << gap;
        aheadSteps += gap == 10;
    }
    EXPECT_GT(aheadSteps, 0) << "blocks 20 ms apart run ahead of the clock";
    EXPECT_EQ(m_child.Stop(), 0);
}

}  // namespace
