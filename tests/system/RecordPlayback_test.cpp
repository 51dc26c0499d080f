// The whole chain: a tarq-devsim device -> tarq.com.kq-r7 -> tarq.rec -> record files ->
// tarq.play -> a raw stream client. What comes out is checked against what the device served (its
// own transcript of the frames it sent, and its fixture pictures read here) and against the
// record files as the independent checker reads them; and the chain across a recorder killed
// with SIGKILL and restarted.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/AlarmDatagrams.h"
#include "tests/system/testing/DatabaseChild.h"
#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/PlayTimeText.h"
#include "tests/system/testing/RecControl.h"
#include "tests/system/testing/RecordChain.h"

namespace {

using Wall = std::chrono::system_clock;
using Frame = PlayServiceChild::Frame;
using std::chrono::seconds;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using alarm_datagrams::Hex;

std::string Now(seconds later = seconds(0)) { return RecServiceChild::TimeText(Wall::now() + later); }

class RecordPlaybackTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure() && m_chain) std::cerr << m_chain->Logs();
    }

    // The chain through the device program, its unit and configuration with the further elements.
    RecordChain& Chain(const char* service, const char* path, const std::string& unitElements = "",
                       const std::string& programElements = "") {
        m_chain = std::make_unique<RecordChain>(service, path, m_device.Port("http"), m_device.Port("video"),
                                                unitElements, programElements);
        return *m_chain;
    }

    // The names (size and hash) of the frames the device sent, in the order it sent them.
    std::vector<std::string> SentFrames() {
        return device_kit::Texts(device_kit::Events(m_device.Transcript("video")), "frame");
    }

    // Waits for the seconds of recording, then plays them from the first recorded frame at speed 1
    // for the time: every frame is a JPEG the device sent, byte for byte, in the order it sent
    // them and in time order, with the channel's camera name; each is the datum the record files
    // hold at its time, and hardly any recorded one is passed over.
    void ExpectPlaybackAsServed(seconds recording, int playMs);

    devsim_child::Device m_device;
    std::unique_ptr<RecordChain> m_chain;
};

// What the device is known to serve: fixture picture (counter mod 2) with a 122-byte comment
// segment behind its 20-byte JFIF head, the counter as "#%07u" at the comment's start. True when
// the payload is that picture with that segment, byte for byte apart from the comment's text.
bool IsServedPicture(const std::string& payload, const std::string pictures[2]) {
    constexpr size_t kHead = 20, kSegment = 124;
    if (payload.size() < kHead + kSegment || payload.compare(kHead, 4, "\xFF\xFE\x00\x7A", 4) != 0 ||
        payload[kHead + 4] != '#')
        return false;
    const unsigned long counter = std::stoul(payload.substr(kHead + 5, 7));
    return payload.substr(0, kHead) + payload.substr(kHead + kSegment) == pictures[counter % 2];
}

void RecordPlaybackTest::ExpectPlaybackAsServed(seconds recording, int playMs) {
    bool valid = false;
    std::string report;
    const std::vector<RecServiceChild::Datum> recorded =
        m_chain->WaitForRecorded(Now(recording), false, valid, report);
    ASSERT_TRUE(valid) << report;
    ASSERT_GE(recorded.size(), static_cast<size_t>(recording.count() * RecordChain::kRecordRate / 2));
    std::map<std::string, std::string> recordedAt;
    for (const RecServiceChild::Datum& datum : recorded) recordedAt[datum.time] = datum.payloadHex;

    RecordChain::Playback playback = m_chain->PlayFrom(recorded.front().time);
    ASSERT_EQ(playback.streamStarted, "OK.START");
    ASSERT_EQ(playback.playSet, "OK.SET");
    const std::vector<Frame> frames = playback.stream.Collect(playMs);
    ASSERT_GE(frames.size(), 10u);

    const std::string pictures[2] = {ReadFile(DEVSIM_FIXTURES "/picture0.jpg"),
                                     ReadFile(DEVSIM_FIXTURES "/picture1.jpg")};
    const std::vector<std::string> sent = SentFrames();
    ptrdiff_t lastSent = -1;
    size_t passedOver = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        ASSERT_FALSE(frame.blank) << frame.time << " " << frame.error;
        EXPECT_EQ(frame.camera, RecordChain::kCamera) << frame.time;
        EXPECT_TRUE(IsServedPicture(frame.payload, pictures)) << frame.time;
        const auto found = recordedAt.find(frame.time);
        ASSERT_NE(found, recordedAt.end()) << frame.time << " was not recorded";
        EXPECT_EQ(Hex(frame.payload), found->second) << frame.time;
        const std::string name = device_kit::FrameName(reinterpret_cast<const uint8_t*>(frame.payload.data()),
                                                       frame.payload.size());
        const ptrdiff_t at = std::find(sent.begin(), sent.end(), name) - sent.begin();
        ASSERT_LT(at, static_cast<ptrdiff_t>(sent.size()))
            << frame.time << ": the device sent no frame " << name;
        EXPECT_GT(at, lastSent) << frame.time << ": out of the device's order";
        lastSent = at;
        if (i > 0) {
            ASSERT_GT(frame.time, frames[i - 1].time);
            // Recorded frames between two played ones: a step a busy machine holds up may pass one.
            passedOver += static_cast<size_t>(std::distance(recordedAt.upper_bound(frames[i - 1].time),
                                                            recordedAt.lower_bound(frame.time)));
        }
    }
    EXPECT_LE(passedOver * 5, frames.size()) << passedOver << " recorded frames passed over";
    std::printf("played %zu frames from %s to %s, %zu passed over, of %zu recorded\n", frames.size(),
                frames.front().time.c_str(), frames.back().time.c_str(), passedOver, recorded.size());
}

TEST_F(RecordPlaybackTest, PlayedFramesAreTheDevicesJpegsInOrderWithTheirCamera) {
    ASSERT_TRUE(Chain("tarq.com.kq-r7", COM_KQ_R7_PATH).StartAll());
    ExpectPlaybackAsServed(seconds(8), 5000);
}

// A channel that pre-records at 1 frame a second, asked to record at 5: the device program's stream
// is started again at 5, and the files hold about 5 frames a second (the device serves 10).
TEST_F(RecordPlaybackTest, APreRecordingChannelAskedForAHigherRateRecordsAtThatRate) {
    m_chain = std::make_unique<RecordChain>(
        "tarq.com.kq-r7", COM_KQ_R7_PATH, m_device.Port("http"), m_device.Port("video"), "", "",
        RecServiceChild::Long("preRecPeriod", 2) + RecServiceChild::Long("preRecFramerate", 1));
    ASSERT_TRUE(m_chain->StartAll());
    RecControl control;
    ASSERT_TRUE(control.Open(m_chain->RecPort(), m_chain->Target()));
    ASSERT_EQ(control.Execute({"command=\"recStart\"", "frameRate=5", "period=600"}), "OK.EXECUTE");
    // The new stream's first frames come after its START went through both programs.
    const std::string from = Now(seconds(4));
    const std::string to = Now(seconds(10));
    bool valid = false;
    std::string report;
    const std::vector<RecServiceChild::Datum> recorded = m_chain->WaitForRecorded(to, false, valid, report);
    ASSERT_TRUE(valid) << report;
    const auto count = std::count_if(recorded.begin(), recorded.end(), [&](const RecServiceChild::Datum& datum) {
        return datum.time >= from && datum.time < to;
    });
    // Six seconds at 5 frames a second; at the pre-record rate they would be 6. The device program
    // paces a 10-frame stream to 5 by the clock, and a busy machine may make it pass over a few.
    EXPECT_GE(count, 18) << count << " frames from " << from << " to " << to;
    EXPECT_LE(count, 31) << count << " frames from " << from << " to " << to;
    std::printf("%ld frames from %s to %s\n", static_cast<long>(count), from.c_str(), to.c_str());
}

// tarq.rec killed with SIGKILL while it records and launched again 15 s later: every record file
// is valid (a ".tmp" the killed writer left passed over), recording resumes, nothing is recorded
// while it was gone, and playing across the gap gives frames before it, a "NO DATA" notice with
// the last frame's time inside it, and frames after it.
TEST_F(RecordPlaybackTest, ARecorderKilledAndRestartedLeavesValidFilesAndAPlayableGap) {
    RecordChain& chain = Chain("tarq.com.kq-r7", COM_KQ_R7_PATH);
    ASSERT_TRUE(chain.StartAll());
    bool valid = false;
    std::string report;
    ASSERT_FALSE(chain.WaitForRecorded(Now(seconds(6)), false, valid, report).empty());
    ASSERT_TRUE(valid) << report;
    ASSERT_TRUE(chain.Rec().Signal(platform::ProcessSignal::Kill));
    ASSERT_EQ(chain.Rec().Wait(20000), std::optional<int>(128 + 9));
    const std::string killed = Now();
    std::this_thread::sleep_for(seconds(15));
    while (!chain.Rec().NextReport(0).empty()) {
    }
    const std::string relaunched = Now();
    ASSERT_TRUE(RecordChain::Launch(chain.Rec()));

    const std::vector<RecServiceChild::Datum> recorded =
        chain.WaitForRecorded(Now(seconds(6)), true, valid, report);
    ASSERT_TRUE(valid) << report;
    ASSERT_FALSE(recorded.empty());
    const auto after = std::find_if(recorded.begin(), recorded.end(),
                                    [&](const RecServiceChild::Datum& d) { return d.time > killed; });
    ASSERT_NE(after, recorded.begin()) << "nothing recorded before the kill";
    ASSERT_NE(after, recorded.end()) << "recording did not resume";
    const std::string lastBefore = std::prev(after)->time;
    const std::string firstAfter = after->time;
    EXPECT_GT(firstAfter, relaunched) << "recorded while the recorder was gone";
    std::printf("recorded up to %s, killed at %s, relaunched at %s, recorded again from %s\n",
                lastBefore.c_str(), killed.c_str(), relaunched.c_str(), firstAfter.c_str());

    const int64_t from = play_time::Ms(lastBefore) - 2000;
    RecordChain::Playback playback = chain.PlayFrom(play_time::Text(from));
    ASSERT_EQ(playback.streamStarted, "OK.START");
    ASSERT_EQ(playback.playSet, "OK.SET");
    const int64_t span = play_time::Ms(firstAfter) - from;
    const std::vector<Frame> frames = playback.stream.Collect(static_cast<int>(span) + 5000);
    // The arrivals (indexes) of the last frame before the gap and the first after it; each
    // notice came between them, while the position stood inside the gap.
    const auto arrival = [&](const std::string& time) {
        return std::find_if(frames.begin(), frames.end(),
                            [&](const Frame& f) { return !f.blank && f.time == time; }) -
               frames.begin();
    };
    const ptrdiff_t before = arrival(lastBefore), resumed = arrival(firstAfter);
    ASSERT_LT(before, static_cast<ptrdiff_t>(frames.size()))
        << "the last frame before the gap was not played";
    ASSERT_LT(resumed, static_cast<ptrdiff_t>(frames.size()))
        << "the first frame after the gap was not played";
    size_t notices = 0;
    for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(frames.size()); ++i) {
        const Frame& frame = frames[static_cast<size_t>(i)];
        if (!frame.blank) {
            EXPECT_TRUE(frame.time <= lastBefore || frame.time >= firstAfter)
                << frame.time << " inside the gap";
            continue;
        }
        ++notices;
        EXPECT_EQ(frame.error, "NO DATA");
        EXPECT_EQ(frame.time, lastBefore);
        EXPECT_EQ(frame.camera, RecordChain::kCamera);
        EXPECT_TRUE(frame.payload.empty());
        EXPECT_TRUE(before < i && i < resumed) << "notice " << i << " outside the gap";
    }
    EXPECT_GE(notices, 1u) << "no notice inside a gap of " << span / 1000 << " s";
    EXPECT_EQ(chain.Rec().Stop(), std::optional<int>(0));
}

// The second family: tarq.com.kq-d51's video of the device is recorded and plays back as the
// device served it; an alarm datagram of the unit's address reaches a "control.event" client as a
// REPORT; an alarm record with that REPORT's time, inserted into tarq.database.lm300, is selected
// back by its time and node with the same values.
TEST_F(RecordPlaybackTest, TheSecondFamilysVideoPlaysBackAndItsAlarmIsLoggedWithItsTime) {
    const uint16_t udpPort = alarm_datagrams::FreeUdpPort();
    RecordChain& chain =
        Chain("tarq.com.kq-d51", COM_KQ_D51_PATH,
              "<alarmChList><ch0>" + RecServiceChild::Long("id", 0) + "<trigger value=\"on\"/>" +
                  RecServiceChild::Long("minInterval", 0) + "</ch0></alarmChList>",
              "<comServiceInfo>" + RecServiceChild::Long("alarmUdpPort", udpPort) + "</comServiceInfo>");
    ASSERT_TRUE(chain.StartAll());
    ExpectPlaybackAsServed(seconds(6), 3000);

    const std::string alarmNode = chain.Target();
    ssp_peer::Peer event;
    const int session = event.OpenSession(chain.Machine().Port("tarq.com.kq-d51"));
    const std::optional<ssp_peer::Packet> bound =
        event.Ask(ssp_peer::Request(session, "START", "control.event", {"node=\"" + alarmNode + "\""}));
    ASSERT_TRUE(bound);
    ASSERT_EQ(bound->command, "OK.START");
    const std::string sent = Now();
    alarm_datagrams::SendDatagrams(udpPort, {{"127.0.0.1", "Alarm1"}});
    const std::optional<ssp_peer::Packet> report = event.Read(20000);
    const std::string received = Now();
    ASSERT_TRUE(report) << "no REPORT";
    EXPECT_EQ(report->command, "REPORT");
    EXPECT_EQ(report->interfaceName, "control.event");
    EXPECT_EQ(report->Param("name"), "event");
    const std::string time = report->Param("time");
    ASSERT_EQ(time.size(), 17u) << time;
    // Stamped between the send and the receipt: one base, the wall clock of this machine, in UTC.
    EXPECT_LE(sent.substr(0, 14), time.substr(0, 14));
    EXPECT_LE(time, received);

    DatabaseChild database;
    database.UseFolder();
    ASSERT_TRUE(database.Start());
    ssp_peer::Peer client;
    const int number = database.Open(client);
    ASSERT_GT(number, 0);
    const std::vector<std::pair<std::string, std::string>> values = {{"AlarmNode", alarmNode},
                                                                     {"LiveNode", chain.Target()},
                                                                     {"UTCTime", time},
                                                                     {"LocalTime", time},
                                                                     {"CameraName", RecordChain::kCamera},
                                                                     {"PositionName", "gate post"},
                                                                     {"AlarmString", "Alarm1"},
                                                                     {"Pan", "12"},
                                                                     {"Tilt", "-3"},
                                                                     {"Zoom", "4"},
                                                                     {"PreAlarmRecTime", "5"},
                                                                     {"PostAlarmRecTime", "10"}};
    std::vector<std::string> insert{DatabaseChild::kNode, "command=\"insert\""};
    for (const auto& [name, value] : values) insert.push_back(name + "=\"" + value + "\"");
    const std::optional<ssp_peer::Packet> inserted =
        client.Ask(ssp_peer::Request(number, "EXECUTE", DatabaseChild::kInterface, insert));
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->command, "OK.EXECUTE");
    const std::optional<ssp_peer::Packet> selected = client.Ask(ssp_peer::Request(
        number, "EXECUTE", DatabaseChild::kInterface,
        {DatabaseChild::kNode, "command=\"select\"", "strQueryID=\"alarm\"", "strStartTime=\"" + time + "\"",
         "strEndTime=\"" + time + "\"", "strAlarmNode=\"" + alarmNode + "\""}));
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->command, "OK.EXECUTE");
    ASSERT_EQ(selected->Param("NumOfResult"), "1");
    // The row of the reply's values-XML holds each value under its column (the table spells
    // "PoitionName").
    for (const auto& [name, value] : values) {
        const std::string column = name == "PositionName" ? "PoitionName" : name;
        EXPECT_NE(selected->payload.find("<" + column + " value=\"" + value + "\"/>"), std::string::npos)
            << column << " " << value << "\n"
            << selected->payload;
    }
    EXPECT_EQ(database.Stop(), std::optional<int>(0));
}

}  // namespace
