// tarq.com.kq-r7's "stream.video.jpeg" as raw stream clients see it, the device played by a
// tarq-devsim child: the rate asked of the device, each client's pacing, the device's bytes, the
// limits of a START's rate, the lost-stream notices and the "rec" mark.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/R7UnitConfig.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kNode = "node=\"tarq.com.kq-r7[0]/unit[3]/ch[0]\"";
constexpr const char* kTuning = "SOFTWARE\\Korrin\\Tarq\\tarq.com.kq-r7\\conf";

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

class ComR7JpegTest : public ::testing::Test {
protected:
    // Unit 3 on the device's ports with video channel 0, the unit's extra elements given.
    void Configure(const devsim_child::Device& device, const std::string& unitExtra = "") {
        m_machine.AddService(kService);
        m_machine.WriteConfig("tarq_config.xml", "");
        m_machine.WriteConfig(
            std::string(kService) + "_config.xml",
            R7UnitConfig(device, unitExtra,
                         "<errorMessage><notFoundCamera value=\"camera-lost-7\"/></errorMessage>"));
    }
    // A stream client started at the rate: the reply.
    std::optional<Packet> Start(Peer& peer, int& session, const std::string& rate) {
        session = peer.OpenSession(m_machine.Port(kService));
        if (session < 0) return std::nullopt;
        return peer.AskPastFrames(Request(session, "START", "stream.video.jpeg", {kNode, "rate=" + rate}));
    }
    // The program started on the device's unit with one client streaming at 10 a second.
    void StartStreaming(const devsim_child::Device& device, Peer& peer) {
        Configure(device);
        ASSERT_TRUE(m_child.Start());
        int session = -1;
        ASSERT_TRUE(Start(peer, session, "10"));
    }
    // The frame rates the device was asked for, in order.
    static std::vector<std::string> AskedRates(devsim_child::Device& device) {
        std::vector<std::string> rates;
        for (const std::string& request : device_kit::Texts(device_kit::Events(device.Transcript("video")), "request")) {
            const size_t at = request.find("framerate=");
            if (at != std::string::npos) rates.push_back(request.substr(at + 10, request.find('&', at) - at - 10));
        }
        return rates;
    }
    // The names of the frames the device sent.
    static std::set<std::string> SentFrames(devsim_child::Device& device) {
        std::set<std::string> names;
        for (const std::string& frame : device_kit::Texts(device_kit::Events(device.Transcript("video")), "frame"))
            names.insert(frame);
        return names;
    }

    ServiceMachine m_machine;
    ServiceChild m_child{COM_KQ_R7_PATH, m_machine.Root().string()};
};

// Clients at 5 and 15: the device is asked for 15 and each client gets its own rate over 10 s,
// every payload a frame the device sent.
TEST_F(ComR7JpegTest, TheDeviceIsAskedForTheHighestRateAndEachClientGetsItsOwn) {
    devsim_child::Device device;
    Configure(device);
    ASSERT_TRUE(m_child.Start());
    Peer slow;
    Peer fast;
    int sessions[2] = {-1, -1};
    const std::optional<Packet> five = Start(slow, sessions[0], "5");
    const std::optional<Packet> fifteen = Start(fast, sessions[1], "15");
    ASSERT_TRUE(five && fifteen);
    EXPECT_EQ(five->command, "OK.START");
    EXPECT_EQ(five->Param("rate"), "5");
    EXPECT_EQ(fifteen->Param("rate"), "15");
    ASSERT_TRUE(device_kit::WaitFor([&] {
        const std::vector<std::string> rates = AskedRates(device);
        return !rates.empty() && rates.back() == "15";
    }));

    std::vector<std::string> payloads[2];
    int counts[2] = {0, 0};
    const auto begin = std::chrono::steady_clock::now();
    std::thread readers[2];
    Peer* peers[2] = {&slow, &fast};
    for (int i = 0; i < 2; ++i) {
        readers[i] = std::thread([&, i] {
            while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(10)) {
                const std::optional<Packet> packet = peers[i]->Read(2000);
                if (!packet) break;
                if (packet->command != "DATA") continue;
                ++counts[i];
                // A blank frame (the device's stream late on a busy machine) is no device frame.
                if (payloads[i].size() < 10 && !packet->Has("blank"))
                    payloads[i].push_back(device_kit::FrameName(reinterpret_cast<const uint8_t*>(packet->payload.data()),
                                                                packet->payload.size()));
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    // 5 and 15 a second over 10 s, one either way; a busy machine may deliver fewer, never more.
    EXPECT_GE(counts[0], 30) << counts[0];
    EXPECT_LE(counts[0], 60) << counts[0];
    EXPECT_GE(counts[1], 100) << counts[1];
    EXPECT_LE(counts[1], 160) << counts[1];
    EXPECT_GT(counts[1], 2 * counts[0]) << counts[0] << " and " << counts[1];
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(payloads[i].empty());
    // A long transcript read on a busy machine may come short: read it again until it holds them.
    EXPECT_TRUE(device_kit::WaitFor([&] {
        const std::set<std::string> sent = SentFrames(device);
        for (const std::vector<std::string>& names : payloads)
            for (const std::string& name : names)
                if (sent.count(name) == 0) return false;
        return true;
    })) << "every payload is a frame the device sent";
    EXPECT_EQ(m_child.Stop(), 0);
}

// After the model query found "KQ-R7(E)", the same rate of 15 is asked as 25.
TEST_F(ComR7JpegTest, TheVariantModelIsAskedForItsOwnRate) {
    devsim_child::Device variant(1, TARQ_DEVSIM_PATH, {"--model", "KQ-R7(E)"});
    Configure(variant);
    ASSERT_TRUE(m_child.Start());
    Peer again;
    int session = -1;
    ASSERT_TRUE(device_kit::WaitFor([&] { return variant.Transcript("http").find("system.model") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the answer read
    ASSERT_TRUE(Start(again, session, "15"));
    EXPECT_TRUE(device_kit::WaitFor([&] {
        const std::vector<std::string> rates = AskedRates(variant);
        return !rates.empty() && rates.back() == "25";
    })) << ::testing::PrintToString(AskedRates(variant)) << variant.Transcript("http");
}

// A START's rate is answered as it is served: above 30 as 30, 0 as 1, and with "under1Fps" 1 a
// slow rate below -60 as -60.
TEST_F(ComR7JpegTest, AStartsRateIsLimited) {
    devsim_child::Device device;
    Configure(device);
    ASSERT_TRUE(m_child.Start());
    const struct {
        int under1Fps;
        const char* asked;
        const char* answered;
    } cases[] = {{0, "45", "30"}, {0, "0", "1"}, {0, "-5", "1"}, {1, "-90", "-60"}, {1, "-10", "-10"}, {1, "0", "0"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "under1Fps", static_cast<uint32_t>(c.under1Fps)));
        Peer peer;
        int session = -1;
        const std::optional<Packet> reply = Start(peer, session, c.asked);
        ASSERT_TRUE(reply) << c.asked;
        EXPECT_EQ(reply->command, "OK.START") << c.asked;
        EXPECT_EQ(reply->Param("rate"), c.answered) << c.asked << " under1Fps " << c.under1Fps;
    }
}

// A device that refuses its video for longer than "notConnectTimeout" (3000: 5 s): one
// "notFound" notice and blank frames with the configured text; when frames come back, one
// "found".
TEST_F(ComR7JpegTest, ALostStreamIsNoticedOnceAndItsReturnOnce) {
    devsim_child::Device device;
    Configure(device, "<notConnectTimeout type=\"long\" value=\"3000\"/>");
    ASSERT_EQ(device.Control("refuse video on"), "OK\n");
    ASSERT_TRUE(m_child.Start());
    Peer peer;
    int session = -1;
    ASSERT_TRUE(Start(peer, session, "10"));
    bool blank = false;
    for (int i = 0; i < 200 && !blank; ++i) {
        const std::optional<Packet> packet = peer.Read(10000);
        if (!packet) break;
        blank = packet->command == "DATA" && packet->Param("blank") == "true";
        if (blank) {
            EXPECT_EQ(packet->Param("error"), "camera-lost-7");
        }
    }
    EXPECT_TRUE(blank);
    ASSERT_TRUE(device_kit::WaitFor([&] { return !m_machine.LogLinesWith(kService, "/string/service/com/notFound").empty(); },
                                    30000));
    ASSERT_EQ(device.Control("refuse video off"), "OK\n");
    ASSERT_TRUE(device_kit::WaitFor([&] { return !m_machine.LogLinesWith(kService, "/string/service/com/found").empty(); },
                                    30000));
    EXPECT_EQ(m_child.Stop(), 0);
    EXPECT_EQ(m_machine.LogLinesWith(kService, "/string/service/com/notFound").size(), 1u);
    EXPECT_EQ(m_machine.LogLinesWith(kService, "/string/service/com/found").size(), 1u);
    EXPECT_TRUE(m_machine.LogLinesWith(kService, "/string/service/com/disconnect").empty());
}

// No event-log service is listed, as in the system: the first "found" notice of the stream, an
// entry for the event log, holds up no frame: within the first seconds, which hold the notice,
// no two frames come a second apart.
TEST_F(ComR7JpegTest, TheFirstFoundNoticeHoldsUpNoFrame) {
    devsim_child::Device device;
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(StartStreaming(device, peer));
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    while (arrivals.empty() || arrivals.back() - arrivals.front() < std::chrono::seconds(4)) {
        const std::optional<Packet> packet = peer.Read(5000);
        ASSERT_TRUE(packet);
        if (packet->command == "DATA") arrivals.push_back(std::chrono::steady_clock::now());
    }
    EXPECT_FALSE(m_machine.LogLinesWith(kService, "/string/service/com/found").empty());
    std::chrono::steady_clock::duration largest{0};
    for (size_t i = 1; i < arrivals.size(); ++i) largest = std::max(largest, arrivals[i] - arrivals[i - 1]);
    // At 10 frames a second a gap is about 100 ms; the entry that waited for the absent service
    // made one of its start wait (1000 ms) and more.
    EXPECT_LT(largest, std::chrono::milliseconds(900))
        << std::chrono::duration_cast<std::chrono::milliseconds>(largest).count() << " ms";
    EXPECT_EQ(m_child.Stop(), 0);
}

// "SET rec=true" of one client marks the channel's frames for every client until that client
// goes.
TEST_F(ComR7JpegTest, TheRecMarkLastsWhileItsClientStaysBound) {
    devsim_child::Device device;
    Peer watcher;
    ASSERT_NO_FATAL_FAILURE(StartStreaming(device, watcher));
    auto marked = [&](bool wanted) {
        for (int i = 0; i < 100; ++i) {
            const std::optional<Packet> packet = watcher.Read(5000);
            if (!packet) return false;
            if (packet->command == "DATA" && packet->Has("rec") == wanted) return true;
        }
        return false;
    };
    EXPECT_TRUE(marked(false));
    {
        Peer recorder;
        int recording = -1;
        ASSERT_TRUE(Start(recorder, recording, "10"));
        const std::optional<Packet> set =
            recorder.AskPastFrames(Request(recording, "SET", "stream.video.jpeg", {kNode, "rec=true"}));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->command, "OK.SET");
        EXPECT_TRUE(marked(true));
    }
    EXPECT_TRUE(marked(false)) << "the mark goes with its client";
    EXPECT_EQ(m_child.Stop(), 0);
}

// A device whose every frame lacks its end code, for a client at 30 frames a second: each frame
// is dropped with a warning, yet the warning has a line per frame size (the device's two pictures)
// in the daily log, and at the stop one more with the count of its repeats.
TEST_F(ComR7JpegTest, FramesWithoutEndCodeWriteTheirWarningOncePerSizeWithItsCount) {
    constexpr const char* kWarning = "JPEG End Code is NOT found(3:0)";
    devsim_child::Device device;
    ASSERT_EQ(device.Control("endcode bad"), "OK\n");
    Configure(device);
    ASSERT_TRUE(m_child.Start());
    Peer client;
    int session = -1;
    ASSERT_TRUE(Start(client, session, "30"));
    auto sent = [&] { return device_kit::Texts(device_kit::Events(device.Transcript("video")), "frame").size(); };
    ASSERT_TRUE(device_kit::WaitFor([&] { return sent() >= 40 && !m_machine.LogLinesWith(kService, kWarning).empty(); },
                                    30000));
    // Two sizes, one line each (a run broken by a stall of a second on a busy machine writes its
    // count and starts again).
    EXPECT_LE(m_machine.LogLinesWith(kService, kWarning).size(), 6u);
    EXPECT_EQ(m_child.Stop(), 0);
    const size_t frames = sent();
    const std::vector<std::string> lines = m_machine.LogLinesWith(kService, kWarning);
    EXPECT_LE(lines.size(), 8u);
    std::set<std::string> warnings;  // the text of each, with the empty second text after it
    for (const std::string& line : lines) {
        const size_t at = line.find(kWarning);
        warnings.insert(line.substr(at, line.find('\t', at) - at) + "\t");
    }
    int warned = 0;
    for (const std::string& warning : warnings) warned += m_machine.LogOccurrences(kService, warning);
    EXPECT_GE(warned, 30);
    EXPECT_LE(static_cast<size_t>(warned), frames);
}

}  // namespace
