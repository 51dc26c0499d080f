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
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/PlayTimeText.h"
#include "tests/system/testing/RecordChain.h"

namespace {

using Wall = std::chrono::system_clock;
using Frame = PlayServiceChild::Frame;
using std::chrono::seconds;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<uint8_t>(c) >> 4];
        hex += digits[static_cast<uint8_t>(c) & 15];
    }
    return hex;
}

std::string Now(seconds later = seconds(0)) { return RecServiceChild::TimeText(Wall::now() + later); }

class RecordPlaybackTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << m_chain.Logs();
    }

    // The names (size and hash) of the frames the device sent, in the order it sent them.
    std::vector<std::string> SentFrames() {
        return device_kit::Texts(device_kit::Events(m_device.Transcript("video")), "frame");
    }

    devsim_child::Device m_device;
    RecordChain m_chain{"tarq.com.kq-r7", COM_KQ_R7_PATH, m_device.Port("http"), m_device.Port("video")};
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

// Seconds of recording played back at speed 1: every frame is a JPEG the device sent, byte for
// byte, in the order it sent them and in time order, with the channel's camera name; each is the
// datum the record files hold at its time, and hardly any recorded one is passed over.
TEST_F(RecordPlaybackTest, PlayedFramesAreTheDevicesJpegsInOrderWithTheirCamera) {
    ASSERT_TRUE(m_chain.StartAll());
    bool valid = false;
    std::string report;
    const std::vector<RecServiceChild::Datum> recorded = m_chain.WaitForRecorded(Now(seconds(8)), false, valid, report);
    ASSERT_TRUE(valid) << report;
    ASSERT_GE(recorded.size(), 20u);
    std::map<std::string, std::string> recordedAt;
    for (const RecServiceChild::Datum& datum : recorded) recordedAt[datum.time] = datum.payloadHex;

    RecordChain::Playback playback = m_chain.PlayFrom(recorded.front().time);
    ASSERT_EQ(playback.streamStarted, "OK.START");
    ASSERT_EQ(playback.playSet, "OK.SET");
    const std::vector<Frame> frames = playback.stream.Collect(5000);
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
        ASSERT_LT(at, static_cast<ptrdiff_t>(sent.size())) << frame.time << ": the device sent no frame " << name;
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

// tarq.rec killed with SIGKILL while it records and launched again 15 s later: every record file
// is valid (a ".tmp" the killed writer left passed over), recording resumes, nothing is recorded
// while it was gone, and playing across the gap gives frames before it, a "NO DATA" notice with
// the last frame's time inside it, and frames after it.
TEST_F(RecordPlaybackTest, ARecorderKilledAndRestartedLeavesValidFilesAndAPlayableGap) {
    ASSERT_TRUE(m_chain.StartAll());
    bool valid = false;
    std::string report;
    ASSERT_FALSE(m_chain.WaitForRecorded(Now(seconds(6)), false, valid, report).empty());
    ASSERT_TRUE(valid) << report;
    ASSERT_TRUE(m_chain.Rec().Signal(platform::ProcessSignal::Kill));
    ASSERT_EQ(m_chain.Rec().Wait(20000), std::optional<int>(128 + 9));
    const std::string killed = Now();
    std::this_thread::sleep_for(seconds(15));
    while (!m_chain.Rec().NextReport(0).empty()) {
    }
    const std::string relaunched = Now();
    ASSERT_TRUE(RecordChain::Launch(m_chain.Rec()));

    const std::vector<RecServiceChild::Datum> recorded =
        m_chain.WaitForRecorded(Now(seconds(6)), true, valid, report);
    ASSERT_TRUE(valid) << report;
    ASSERT_FALSE(recorded.empty());
    const auto after = std::find_if(recorded.begin(), recorded.end(),
                                    [&](const RecServiceChild::Datum& d) { return d.time > killed; });
    ASSERT_NE(after, recorded.begin()) << "nothing recorded before the kill";
    ASSERT_NE(after, recorded.end()) << "recording did not resume";
    const std::string lastBefore = std::prev(after)->time;
    const std::string firstAfter = after->time;
    EXPECT_GT(firstAfter, relaunched) << "recorded while the recorder was gone";
    std::printf("recorded up to %s, killed at %s, relaunched at %s, recorded again from %s\n", lastBefore.c_str(),
                killed.c_str(), relaunched.c_str(), firstAfter.c_str());

    const int64_t from = play_time::Ms(lastBefore) - 2000;
    RecordChain::Playback playback = m_chain.PlayFrom(play_time::Text(from));
    ASSERT_EQ(playback.streamStarted, "OK.START");
    ASSERT_EQ(playback.playSet, "OK.SET");
    const int64_t span = play_time::Ms(firstAfter) - from;
    const std::vector<Frame> frames = playback.stream.Collect(static_cast<int>(span) + 5000);
    // The arrivals (indexes) of the last frame before the gap and the first after it; each
    // notice came between them, while the position stood inside the gap.
    const auto arrival = [&](const std::string& time) {
        return std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return !f.blank && f.time == time; }) -
               frames.begin();
    };
    const ptrdiff_t before = arrival(lastBefore), resumed = arrival(firstAfter);
    ASSERT_LT(before, static_cast<ptrdiff_t>(frames.size())) << "the last frame before the gap was not played";
    ASSERT_LT(resumed, static_cast<ptrdiff_t>(frames.size())) << "the first frame after the gap was not played";
    size_t notices = 0;
    for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(frames.size()); ++i) {
        const Frame& frame = frames[static_cast<size_t>(i)];
        if (!frame.blank) {
            EXPECT_TRUE(frame.time <= lastBefore || frame.time >= firstAfter) << frame.time << " inside the gap";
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
    EXPECT_EQ(m_chain.Rec().Stop(), std::optional<int>(0));
}

}  // namespace
