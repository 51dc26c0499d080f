// The stream sessions of a tarq.play child read with raw sockets: frames out of record files
// written by the independent archive generator (JPEG payloads made with cjpeg), their order and
// their lead over the play position, play again after a pause, the single pictures of two
// cameras, the "NO DATA" notice, two streams of one node, real-time play at speed 0, the audio
// rules, and play close behind a real tarq.rec that records meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/PlayServiceChild.h"
#include "tests/system/testing/PlayTimeText.h"
#include "tests/system/testing/RecServiceChild.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Session = PlayServiceChild::Session;

constexpr const char* kVideo = "stream.video.jpeg";
constexpr const char* kAudio = "stream.audio.g711.out";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using Frame = PlayServiceChild::Frame;

class PlayStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A small picture made by cjpeg from a PPM written here.
        fs::create_directories(m_folder);
        const fs::path ppm = m_folder / "picture.ppm";
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n16 8\n255\n";
        for (int i = 0; i < 16 * 8; ++i) out << static_cast<char>(i * 2) << static_cast<char>(255 - i) << '\x40';
        out.close();
        ASSERT_TRUE(PlayServiceChild::RunTool({"/usr/bin/cjpeg", "-outfile", Jpeg().string(), ppm.string()}));
        m_jpeg = ReadFile(Jpeg());
        ASSERT_GT(m_jpeg.size(), 100u);
    }
    fs::path Jpeg() const { return m_folder / "picture.jpg"; }

    // Record files from the generator: each spec a JSON object without "start" and "jpeg".
    void Archive(const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::string> argv{PYTHON3_PATH, RECORD_ARCHIVE, m_play.RecordFolder().string()};
        for (const auto& [start, more] : files)
            argv.push_back("{\"start\": \"" + start + "\", \"jpeg\": \"" + Jpeg().string() + "\"" + more + "}");
        ASSERT_TRUE(PlayServiceChild::RunTool(argv));
    }
    // Five-second files from the start for the seconds given, node "cam" every 200 ms.
    void Camera(const std::string& start, int seconds) {
        std::vector<std::pair<std::string, std::string>> files;
        for (int s = 0; s < seconds; s += 5)
            files.emplace_back(play_time::Text(play_time::Ms(start) + s * 1000), ", \"nodes\": [\"cam\"], \"frames\": 25");
        Archive(files);
    }

    void Launch() { ASSERT_EQ(m_play.Launch(), "running"); }

    // A stream of the object on the record node ("/param/node" "tarq.play[0]/<node>").
    Session Stream(const Session& control, const char* interfaceName, const std::string& node,
                   std::vector<std::string> params = {}) {
        Session stream;
        params.push_back("node=\"tarq.play[0]/" + node + "\"");
        EXPECT_EQ(m_play.StartStream(stream, interfaceName, control.id, params), "OK.START");
        return stream;
    }


    // "SET" "play" with the time, speed and direction: the times around the clock's start.
    std::pair<Clock::time_point, Clock::time_point> Play(Session& control, const std::string& time, int speed,
                                                         const char* direction = "forward") {
        const Clock::time_point sent = Clock::now();
        EXPECT_EQ(control.Set({"command=\"play\"", "time=\"" + time + "\"", "speed=" + std::to_string(speed),
                               "direction=\"" + std::string(direction) + "\""}),
                  "OK.SET");
        return {sent, Clock::now()};
    }

    PlayServiceChild m_play;
    // Below the machine root, which goes with the test.
    fs::path m_folder = m_play.RecordFolder().parent_path() / "pictures";
    std::string m_jpeg;
};

int64_t Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Forward and backward at speed 1: each frame once, in order, the same bytes as recorded and a
// picture djpeg decodes, never more than the window's 100 ms (and a step) ahead of the position.
TEST_F(PlayStreamsTest, FramesComeOnceInOrderAheadOfThePosition) {
    Camera("20240101120000000", 15);
    Launch();
    const struct {
        const char* direction;
        const char* from;
        int step;
    } cases[] = {{"forward", "20240101120000850", 200}, {"backward", "20240101120009150", -200}};
    std::string received;
    for (const auto& c : cases) {
        Session control = m_play.Control();
        Session stream = Stream(control, kVideo, "cam", {"rate=30"});
        const auto [sent, answered] = Play(control, c.from, 1, c.direction);
        const std::vector<Frame> frames = stream.Collect(3000);
        ASSERT_GE(frames.size(), 10u) << c.direction;
        std::vector<int64_t> leads;
        int skipped = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const int64_t frame = play_time::Ms(frames[i].time);
            // In order, each once; a step that a busy machine holds up past a frame's 200 ms in
            // the window may pass it over, as at high speed.
            if (i > 0) {
                const int64_t gap = frame - play_time::Ms(frames[i - 1].time);
                EXPECT_TRUE(gap * c.step > 0 && gap % c.step == 0) << c.direction << " " << i << ": " << gap;
                skipped += static_cast<int>(gap / c.step) - 1;
            }
            EXPECT_EQ(frames[i].payload, m_jpeg) << i;
            // The position when the frame came lies between these two readings of the clock.
            const int64_t earliest = Ms(frames[i].at - answered);
            const int64_t latest = Ms(frames[i].at - sent);
            const int64_t distance = (frame - play_time::Ms(c.from)) * (c.step > 0 ? 1 : -1);
            EXPECT_LE(distance - latest, 125) << c.direction << " frame " << frames[i].time << " came early";
            EXPECT_GE(distance - earliest, -2000) << c.direction << " frame " << frames[i].time << " came late";
            leads.push_back(distance - (earliest + latest) / 2);
        }
        EXPECT_LE(skipped * 5, static_cast<int>(frames.size())) << c.direction << ": " << skipped << " passed over";
        received = frames.front().payload;
        std::sort(leads.begin(), leads.end());
        std::printf("%s: %zu frames, %d passed over, lead over the position min %lld median %lld max %lld ms\n",
                    c.direction, frames.size(), skipped, static_cast<long long>(leads.front()),
                    static_cast<long long>(leads[leads.size() / 2]), static_cast<long long>(leads.back()));
    }
    const fs::path file = m_folder / "received.jpg";
    std::ofstream(file, std::ios::binary) << received;
    EXPECT_TRUE(
        PlayServiceChild::RunTool({"/usr/bin/djpeg", "-outfile", (m_folder / "decoded.ppm").string(), file.string()}));
}

// Played again after a pause long enough for the object to rest between steps, the stream goes on
// from the pause position: the play is served within a step, so the frames that follow the
// position are not passed over (a step held up by the whole rest would pass over four of them).
TEST_F(PlayStreamsTest, PlayAfterAPauseGoesOnFromThePausePosition) {
    Camera("20240101120000000", 10);
    Launch();
    Session control = m_play.Control();
    Session stream = Stream(control, kVideo, "cam", {"rate=30"});
    Play(control, "20240101120000850", 1);
    ASSERT_GE(stream.Collect(1000).size(), 3u);
    ASSERT_EQ(control.Set({"command=\"pause\""}), "OK.SET");
    const int64_t paused = play_time::Ms(control.Get("time"));
    stream.Collect(1100);
    ASSERT_EQ(control.Set({"command=\"play\""}), "OK.SET");
    const std::vector<Frame> frames = stream.Collect(2000);
    ASSERT_GE(frames.size(), 3u);
    // Frames lie every 200 ms; the one due next may already have gone before the pause.
    const int64_t first = play_time::Ms(frames.front().time);
    EXPECT_GT(first, paused - 200);
    EXPECT_LE(first, paused + 2 * 200 + 100) << "frames after the pause position passed over";
}

// Single pictures of A at .400 and B at .300 and .500: a seek gives B's, each step the next
// picture over both.
TEST_F(PlayStreamsTest, SeekAndStepWalkThePictureTimesOfAllStreams) {
    Archive({{"20240101100000000", ", \"nodes\": [\"A\", \"B\"], \"times\": {\"A\": [400], \"B\": [300, 500]}"}});
    Launch();
    Session control = m_play.Control();
    Session a = Stream(control, kVideo, "A");
    Session b = Stream(control, kVideo, "B");
    Play(control, "20240101090000000", 1);
    EXPECT_EQ(control.Set({"command=\"pause\""}), "OK.SET");
    const struct {
        std::vector<std::string> params;
        const char* picture;
        bool toA;
        const char* pausedAt;
    } steps[] = {
        {{"command=\"seek\"", "time=\"20240101100000000\""}, "20240101100000300", false, "20240101100000300"},
        {{"command=\"step\""}, "20240101100000400", true, "20240101100000400"},
        {{"command=\"step\""}, "20240101100000500", false, "20240101100000500"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(control.Set(s.params), "OK.SET");
        Session& shown = s.toA ? a : b;
        const std::optional<ssp_peer::Packet> picture = shown.peer->Read(10000);
        ASSERT_TRUE(picture) << s.picture;
        EXPECT_EQ(picture->command, "DATA");
        EXPECT_EQ(picture->Param("time"), s.picture);
        EXPECT_EQ(picture->payload, m_jpeg);
        std::string time;
        for (int i = 0; i < 100 && (time = control.Get("time")) != s.pausedAt; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(time, s.pausedAt);
    }
    // Neither got anything besides: A's first packet was .400, B's were .300 and .500.
    EXPECT_TRUE(a.Collect(500).empty());
    EXPECT_TRUE(b.Collect(500).empty());
}

// A record file of 1 GiB (sparse, its head and index those of a real period) is refused unread:
// the seek into its period is answered and shows no picture of it, a seek into the period before
// shows that one's first picture, and the program stops on SIGTERM as ever.
TEST_F(PlayStreamsTest, AHugeRecordFileIsRefusedUnreadAndTheOthersStillPlay) {
    Camera("20240101100000000", 10);
    const fs::path huge = m_play.RecordFolder() / "20240101" / "10" / "20240101100005000.ssa";
    ASSERT_TRUE(fs::exists(huge));
    fs::resize_file(huge, std::uintmax_t{1} << 30);
    Launch();
    Session control = m_play.Control();
    Session cam = Stream(control, kVideo, "cam");
    Play(control, "20240101090000000", 1);
    EXPECT_EQ(control.Set({"command=\"pause\""}), "OK.SET");
    EXPECT_EQ(control.Set({"command=\"seek\"", "time=\"20240101100005000\""}), "OK.SET");
    EXPECT_EQ(m_play.Logged("record file refused").size(), 1u);
    EXPECT_EQ(control.Set({"command=\"seek\"", "time=\"20240101100000000\""}), "OK.SET");
    const std::optional<ssp_peer::Packet> picture = cam.peer->Read(10000);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Param("time"), "20240101100000000");
    EXPECT_EQ(picture->payload, m_jpeg);
    EXPECT_EQ(m_play.Stop(), std::optional<int>(0));
}

// With nothing recorded after 12:00:04.800, the first notice comes a blank time-out (10 s) after
// the last frame and the next one 10 s later, each with the last frame's time.
TEST_F(PlayStreamsTest, AStreamWithoutFramesGetsANoDataNoticeEveryTenSeconds) {
    Camera("20240101120000000", 5);
    Launch();
    Session control = m_play.Control();
    Session stream = Stream(control, kVideo, "cam", {"rate=5"});
    Play(control, "20240101120004000", 1);
    const std::vector<Frame> got = stream.Collect(23000);
    std::vector<Frame> frames, notices;
    for (const Frame& f : got) (f.blank ? notices : frames).push_back(f);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().time, "20240101120004800");
    ASSERT_GE(notices.size(), 2u);
    EXPECT_GE(Ms(notices[0].at - frames.back().at), 9900);
    EXPECT_GE(Ms(notices[1].at - notices[0].at), 9900);
    for (const Frame& n : notices) {
        EXPECT_EQ(n.error, "NO DATA");
        EXPECT_EQ(n.time, "20240101120004800");
        EXPECT_TRUE(n.payload.empty());
    }
}

// Rate -10 on frames every 200 ms: one frame per 10 s on average. The send filter's credit runs
// from the stream's start, so frame i never comes earlier than i x 10 s after frame 0, less the
// time from the start to frame 0 (and a few ms of rounding); 35 s give four, a band only a fault
// leaves.
TEST_F(PlayStreamsTest, RateMinusTenGivesOneFramePerTenSeconds) {
    Camera("20240101120000000", 45);
    Launch();
    Session control = m_play.Control();
    const Clock::time_point started = Clock::now();
    Session stream = Stream(control, kVideo, "cam", {"rate=-10"});
    Play(control, "20240101120000850", 1);
    const std::vector<Frame> frames = stream.Collect(35000);
    ASSERT_FALSE(frames.empty());
    for (const Frame& f : frames) EXPECT_FALSE(f.blank) << f.time;
    EXPECT_GE(frames.size(), 3u);
    EXPECT_LE(frames.size(), 5u);
    const int64_t head = Ms(frames.front().at - started) + 20;
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(Ms(frames[i].at - frames.front().at), static_cast<int64_t>(i) * 10000 - head)
            << "frame " << i << " " << frames[i].time << " came early";
    std::printf("rate -10: %zu frames in 35 s, first %s last %s\n", frames.size(), frames.front().time.c_str(),
                frames.back().time.c_str());
}

// Two streams name one node; one stops: the other keeps getting frames across the files the
// loader brings in after. And at speed 0 the object plays at real time across file boundaries.
TEST_F(PlayStreamsTest, FramesKeepComingAcrossFilesAfterAStopOfTheSameNodeAndAtSpeedZero) {
    Camera("20240101120000000", 30);
    Launch();
    const struct {
        int speed;
        bool stopTwin;
    } cases[] = {{1, true}, {0, false}};
    for (const auto& c : cases) {
        Session control = m_play.Control();
        Session stream = Stream(control, kVideo, "cam", {"rate=30"});
        Session twin = Stream(control, kVideo, "cam", {"rate=30"});
        Play(control, "20240101120000850", c.speed);
        if (c.stopTwin) {
            const std::optional<ssp_peer::Packet> stopped = twin.peer->AskPastFrames(
                ssp_peer::Request(twin.number, "STOP", kVideo));
            ASSERT_TRUE(stopped);
            EXPECT_EQ(stopped->command, "OK.STOP");
        }
        const std::vector<Frame> frames = stream.Collect(20000);
        ASSERT_FALSE(frames.empty()) << c.speed;
        // About 100 frames in 20 s of real time; the last near 12:00:20.
        EXPECT_GE(play_time::Ms(frames.back().time), play_time::Ms("20240101120018000"))
            << "speed " << c.speed << ": last frame " << frames.back().time;
        for (const Frame& f : frames) EXPECT_FALSE(f.blank) << "speed " << c.speed << " " << f.time;
    }
}

// Near live: tarq.rec records a device stream into the record folder while the object plays 20 s
// behind the wall clock. The frames come in order with the bytes the device sent at their times,
// with no "NO DATA" and no gap a whole file long, up to frames the device sent after "play", which
// only files written meanwhile hold.
TEST_F(PlayStreamsTest, PlayingTwentySecondsBehindARecordingCrossesTheFilesItWritesMeanwhile) {
    using Wall = std::chrono::system_clock;
    const std::string node = "tarq.com.kq-r7[0]/unit[1]/ch[0]";
    fs::create_directories(m_play.RecordFolder());
    RecServiceChild rec;
    rec.Configure("<recDir value=\"" + m_play.RecordFolder().string() + "\"/><recNodeList>" +
                  RecServiceChild::Node(node, "jpeg", RecServiceChild::Long("contRecFramerate", 5)) +
                  "</recNodeList>");
    ASSERT_EQ(rec.Launch(), "running");
    ASSERT_TRUE(rec.Source().WaitFor(
        [](const StreamSourcePeer::Request& r) { return r.packet.command == "START"; }, 20000));
    Launch();
    // Five frames a second, each with the time it is sent and a payload naming that time.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (Clock::time_point next = Clock::now(); feeding; next += std::chrono::milliseconds(200)) {
            const Wall::time_point now = std::chrono::floor<std::chrono::milliseconds>(Wall::now());
            rec.SendVideo(now, "near live " + RecServiceChild::TimeText(now));
            std::this_thread::sleep_until(next + std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(21));
    Session control = m_play.Control();
    Session stream = Stream(control, kVideo, node, {"rate=30"});
    const Wall::time_point played = Wall::now();
    Play(control, RecServiceChild::TimeText(played - std::chrono::seconds(20)), 1);
    const std::vector<Frame> frames = stream.Collect(22000);
    feeding = false;
    feeder.join();
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].blank) << frames[i].time << " " << frames[i].error;
        EXPECT_EQ(frames[i].payload, "near live " + frames[i].time);
        if (i == 0) continue;
        const int64_t gap = play_time::Ms(frames[i].time) - play_time::Ms(frames[i - 1].time);
        EXPECT_GT(gap, 0) << frames[i].time;
        EXPECT_LE(gap, 2500) << "nothing between " << frames[i - 1].time << " and " << frames[i].time;
    }
    EXPECT_LE(play_time::Ms(frames.front().time) - play_time::Ms(RecServiceChild::TimeText(played)), -18000)
        << frames.front().time;
    EXPECT_GT(frames.back().time, RecServiceChild::TimeText(played)) << "no frame sent after play";
    std::printf("near live: %zu frames from %s to %s, play at %s\n", frames.size(), frames.front().time.c_str(),
                frames.back().time.c_str(), RecServiceChild::TimeText(played).c_str());
}

// Audio goes only at speed 1 forward, and into a single picture only when the command asks.
TEST_F(PlayStreamsTest, AudioPlaysOnlyAtSpeedOneForward) {
    Archive({{"20240101120000000", ", \"nodes\": [\"mic\"], \"frames\": 25, \"interfaces\": {\"mic\": \"" +
                                       std::string(kAudio) + "\"}"}});
    Launch();
    const struct {
        int speed;
        const char* direction;
        bool heard;
    } cases[] = {{1, "forward", true}, {2, "forward", false}, {-2, "forward", false}, {1, "backward", false}};
    for (const auto& c : cases) {
        Session control = m_play.Control();
        Session audio = Stream(control, kAudio, "mic");
        Play(control, c.direction == std::string("forward") ? "20240101120001000" : "20240101120004000", c.speed,
             c.direction);
        EXPECT_EQ(!audio.Collect(1500).empty(), c.heard) << c.speed << " " << c.direction;
    }
    const struct {
        const char* byStep;
        bool heard;
    } pictures[] = {{"false", false}, {"true", true}};
    for (const auto& p : pictures) {
        Session control = m_play.Control();
        Session audio = Stream(control, kAudio, "mic");
        Play(control, "20240101110000000", 1);
        EXPECT_EQ(control.Set({"command=\"pause\""}), "OK.SET");
        EXPECT_EQ(control.Set({"command=\"seek\"", "time=\"20240101120001000\"",
                               "sendG711ByStep=\"" + std::string(p.byStep) + "\""}),
                  "OK.SET");
        EXPECT_EQ(!audio.Collect(1500).empty(), p.heard) << p.byStep;
    }
}

}  // namespace
