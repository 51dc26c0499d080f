// The device streams of a real tarq.rec child's recording objects, at a device program's stream
// service played by the test: when they start, at what rate, and when they stop.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/RecServiceChild.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Request = StreamSourcePeer::Request;

const std::string kVideo = "tarq.com.kq-r7[0]/unit[1]/ch[0]";
const std::string kAudio = "tarq.com.kq-r7[0]/unit[1]/ch[10]";

// A control session of plain sockets on one recording object.
class Control {
public:
    bool Open(uint16_t port, const std::string& target) {
        if (!m_peer.Connect(port)) return false;
        const std::optional<ssp_peer::Packet> start = m_peer.Ask(
            ssp_peer::Request(-1, "START", "control.rec", {"node=\"tarq.rec[0]/" + target + "\""}));
        if (!start || start->command != "OK.START") return false;
        m_session = start->session;
        return true;
    }
    // The reply's command word to an EXECUTE with these parameters.
    std::string Execute(const std::vector<std::string>& params) {
        const std::optional<ssp_peer::Packet> reply =
            m_peer.Ask(ssp_peer::Request(m_session, "EXECUTE", "control.rec", params));
        return reply ? reply->command : "<none>";
    }

private:
    ssp_peer::Peer m_peer;
    int m_session = -1;
};

class RecordingStreamTest : public ::testing::Test {
protected:
    void StartWith(const std::string& nodes) {
        m_rec.Configure(m_rec.RecDir() + "<recNodeList>" + nodes + "</recNodeList>");
        ASSERT_EQ(m_rec.Launch(), "running");
    }
    void TearDown() override {
        EXPECT_EQ(m_rec.Stop(), std::optional<int>(0));
        if (HasFailure())
            for (const std::string& line : m_rec.Machine().LogLines("tarq.rec")) std::cerr << line << "\n";
    }
    static auto Command(const std::string& command, const std::string& interfaceName) {
        return [=](const Request& request) {
            return request.packet.command == command && request.packet.interfaceName == interfaceName;
        };
    }

    RecServiceChild m_rec;
};

TEST_F(RecordingStreamTest, AStreamRunsOnlyWhileARequestAsksForItAtTheRequestedRate) {
    StartWith(RecServiceChild::Node(kVideo));
    // No constant rate, no pre-recording, no request: the device stream is never started. The
    // buffer thread steps the object every 100 ms, so two seconds are twenty chances.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(m_rec.Source().Requests().empty());

    Control control;
    ASSERT_TRUE(control.Open(m_rec.Port(), kVideo));
    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(control.Execute({"command=\"recStart\"", "frameRate=5", "period=600"}), "OK.EXECUTE");
    const std::optional<Request> start = m_rec.Source().WaitFor(Command("START", "stream.video.jpeg"), 20000);
    ASSERT_TRUE(start);
    std::cout << "START came " << std::chrono::duration_cast<std::chrono::milliseconds>(start->at - asked).count()
              << " ms after recStart\n";
    EXPECT_EQ(start->packet.Param("rate"), "5");
    EXPECT_EQ(start->packet.Param("node"), kVideo);
    EXPECT_EQ(start->packet.Param("realTime"), "false");

    // recStop: the device is told the channel no longer records, then the stream stops.
    ASSERT_EQ(control.Execute({"command=\"recStop\""}), "OK.EXECUTE");
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("STOP", "stream.video.jpeg"), 20000));
    std::vector<std::string> ends;
    for (const Request& request : m_rec.Source().Requests())
        if (request.packet.command == "STOP" || request.packet.Param("rec") == "false")
            ends.push_back(request.packet.command + " " + request.packet.Param("rec"));
    EXPECT_EQ(ends, (std::vector<std::string>{"SET false", "STOP <none>"}));
}

TEST_F(RecordingStreamTest, AConstantRateStreamsFromTheStartAndAudioAsksForItsSampleRate) {
    StartWith(RecServiceChild::Node(kVideo, "jpeg", RecServiceChild::Long("contRecFramerate", -2)) +
              RecServiceChild::Node(kAudio, "g711", RecServiceChild::Long("contRecFramerate", 1)));
    const std::optional<Request> video = m_rec.Source().WaitFor(Command("START", "stream.video.jpeg"), 20000);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->packet.Param("rate"), "-2");
    const std::optional<Request> audio = m_rec.Source().WaitFor(Command("START", "stream.audio.g711.out"), 20000);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->packet.Param("node"), kAudio);
    EXPECT_EQ(audio->packet.Param("sampleRate"), "8000");
    EXPECT_NE(audio->connection, video->connection);
}

}  // namespace
