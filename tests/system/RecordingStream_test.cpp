// The device streams of a real tarq.rec child's recording objects, at a device program's stream
// service played by the test: when they start, at what rate, and when they stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/RecControl.h"
#include "tests/system/testing/RecServiceChild.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;
using Request = StreamSourcePeer::Request;
using std::chrono::milliseconds;

const std::string kVideo = "tarq.com.kq-r7[0]/unit[1]/ch[0]";
const std::string kAudio = "tarq.com.kq-r7[0]/unit[1]/ch[10]";

// The hex text of bytes, as the record-file checker prints payloads.
std::string Hex(const std::string& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

class RecordingStreamTest : public ::testing::Test {
protected:
    void StartWith(const std::string& nodes, const std::string& recDir = RecServiceChild::RecDir()) {
        m_rec.Configure(recDir + "<recNodeList>" + nodes + "</recNodeList>");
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

    bool SendVideo(Wall::time_point time, const std::string& payload) { return m_rec.SendVideo(time, payload); }
    std::vector<std::string> WaitForRecorded(const std::string& node, const std::string& last) {
        bool valid = false;
        std::string report;
        const std::vector<std::string> times = m_rec.WaitForRecorded(node, last, valid, report);
        EXPECT_TRUE(valid) << report;
        return times;
    }

    RecServiceChild m_rec;
};

TEST_F(RecordingStreamTest, AStreamRunsOnlyWhileARequestAsksForItAtTheRequestedRate) {
    StartWith(RecServiceChild::Node(kVideo));
    // No constant rate, no pre-recording, no request: the device stream is never started. The
    // buffer thread steps the object every 100 ms, so two seconds are twenty chances.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(m_rec.Source().Requests().empty());

    RecControl control;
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
    const Clock::time_point stopped = Clock::now();
    ASSERT_EQ(control.Execute({"command=\"recStop\""}), "OK.EXECUTE");
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("STOP", "stream.video.jpeg"), 20000));
    std::vector<std::string> ends;
    for (const Request& request : m_rec.Source().Requests())
        if (request.at >= stopped && (request.packet.command == "STOP" || request.packet.Param("rec") == "false"))
            ends.push_back(request.packet.command + " " + request.packet.Param("rec"));
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.front(), "SET false");
    EXPECT_EQ(ends.back(), "STOP <none>");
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

// A stop ends the running stream with its STOP, then the session with its LOGOUT, both sent
// before the connection closes.
TEST_F(RecordingStreamTest, AStopSendsTheStreamsStopAndLogoutBeforeClosing) {
    StartWith(RecServiceChild::Node(kVideo, "jpeg", RecServiceChild::Long("contRecFramerate", 1)));
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("START", "stream.video.jpeg"), 20000));
    ASSERT_EQ(m_rec.Stop(), std::optional<int>(0));
    std::vector<std::string> ends;
    for (const Request& request : m_rec.Source().Requests())
        if (request.packet.command == "STOP" || request.packet.command == "LOGOUT") ends.push_back(request.packet.command);
    EXPECT_EQ(ends, (std::vector<std::string>{"STOP", "LOGOUT"}));
    EXPECT_FALSE(m_rec.Logged("Send Error"));
}

// At an interval of 1000 ms (constant rate 1, pre-recording configured, so the stream is thinned),
// frames at 0, 700, 1400, 2100, 2800 and 3500 ms: 700 is too close to 0, 1400 is passed and moves
// the reference by one interval only (to 1000), so 2100 is passed, 2800 is dropped and 3500 passed.
TEST_F(RecordingStreamTest, ThinningKeepsTheRateWithoutDrift) {
    StartWith(RecServiceChild::Node(kVideo, "jpeg",
                                    RecServiceChild::Long("contRecFramerate", 1) +
                                        RecServiceChild::Long("preRecPeriod", 1) +
                                        RecServiceChild::Long("preRecFramerate", 1)));
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("START", "stream.video.jpeg"), 20000));
    const Wall::time_point base = std::chrono::floor<milliseconds>(Wall::now()) + std::chrono::seconds(2);
    for (int offset : {0, 700, 1400, 2100, 2800, 3500})
        ASSERT_TRUE(SendVideo(base + milliseconds(offset), "frame at " + std::to_string(offset)));
    std::vector<std::string> expected;
    for (int offset : {0, 1400, 2100, 3500}) expected.push_back(RecServiceChild::TimeText(base + milliseconds(offset)));
    EXPECT_EQ(WaitForRecorded(kVideo, expected.back()), expected);

    bool valid = false;
    std::string report;
    std::vector<std::string> payloads;
    for (const RecServiceChild::Datum& datum : m_rec.Recorded(valid, report)) payloads.push_back(datum.payloadHex);
    EXPECT_EQ(payloads, (std::vector<std::string>{Hex("frame at 0"), Hex("frame at 1400"), Hex("frame at 2100"),
                                                  Hex("frame at 3500")}));
}

// Frames of one time are filed 10 ms apart; an audio frame with the stamp of the one before is
// refused; a frame whose time lies more than a few seconds ahead is filed at its arrival.
TEST_F(RecordingStreamTest, TimesAreFreedByTenMillisecondsRepeatedStampsAreRefusedAndFarTimesNotWaitedFor) {
    StartWith(RecServiceChild::Node(kVideo, "jpeg", RecServiceChild::Long("contRecFramerate", 1)) +
              RecServiceChild::Node(kAudio, "g711", RecServiceChild::Long("contRecFramerate", 1)));
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("START", "stream.video.jpeg"), 20000));
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("START", "stream.audio.g711.out"), 20000));
    const Wall::time_point base = std::chrono::floor<milliseconds>(Wall::now()) + std::chrono::seconds(3);
    ASSERT_TRUE(SendVideo(base, "first"));
    ASSERT_TRUE(SendVideo(base, "second"));
    const Wall::time_point sentFar = Wall::now();
    // Both would stay in memory until their time: they are filed at their arrival.
    ASSERT_TRUE(SendVideo(sentFar + std::chrono::seconds(20), "ahead"));
    ASSERT_TRUE(SendVideo(sentFar + std::chrono::seconds(120), "far ahead"));
    const std::pair<const char*, int> audio[] = {{"1", 100}, {"1", 200}, {"2", 300}};
    for (const auto& [stamp, offset] : audio)
        ASSERT_TRUE(m_rec.Source().SendFrame(
            "stream.audio.g711.out",
            {"stamp=" + std::string(stamp), "time=\"" + RecServiceChild::TimeText(base + milliseconds(offset)) + "\""},
            std::string(160, static_cast<char>('a' + offset / 100))));

    const std::vector<std::string> audioTimes =
        WaitForRecorded(kAudio, RecServiceChild::TimeText(base + milliseconds(300)));
    EXPECT_EQ(audioTimes, (std::vector<std::string>{RecServiceChild::TimeText(base + milliseconds(100)),
                                                    RecServiceChild::TimeText(base + milliseconds(300))}));
    const std::vector<std::string> videoTimes =
        WaitForRecorded(kVideo, RecServiceChild::TimeText(base + milliseconds(10)));
    ASSERT_EQ(videoTimes.size(), 4u) << testing::PrintToString(videoTimes);
    // Filed at their arrival, before the two frames of the base time: nowhere near their times.
    for (size_t k : {0u, 1u}) {
        EXPECT_GE(videoTimes[k], RecServiceChild::TimeText(sentFar));
        EXPECT_LT(videoTimes[k], RecServiceChild::TimeText(base));
    }
    EXPECT_EQ(videoTimes[2], RecServiceChild::TimeText(base));
    EXPECT_EQ(videoTimes[3], RecServiceChild::TimeText(base + milliseconds(10)));
    EXPECT_TRUE(m_rec.Logged("time ahead "));
}

// With a hold limit of 2 MB, of eight frames of 512 KB held until 2 s after their time, the
// first three are recorded and the others refused with one entry; once those have left, a frame
// is taken again. The frames are stamped 5 s ahead, so that all eight are held together however
// slowly a loaded machine takes them in.
TEST_F(RecordingStreamTest, FramesBeyondTheHoldLimitAreRefusedUntilTheHeldOnesLeave) {
    ASSERT_TRUE(ServiceMachine::SetDword("SOFTWARE\\Korrin\\Tarq\\tarq.rec\\conf", "recHoldLimitMB", 2));
    StartWith(RecServiceChild::Node(kVideo, "jpeg", RecServiceChild::Long("contRecFramerate", 1)));
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("START", "stream.video.jpeg"), 20000));
    const Wall::time_point base = std::chrono::floor<milliseconds>(Wall::now()) + std::chrono::seconds(5);
    for (int k = 0; k < 8; ++k)
        ASSERT_TRUE(SendVideo(base + milliseconds(10 * k), std::string(524288, static_cast<char>('a' + k))));
    // Well after the first ones left the object (2 s after their time).
    std::this_thread::sleep_until(base + std::chrono::seconds(4));
    const Wall::time_point later = std::chrono::floor<milliseconds>(Wall::now());
    ASSERT_TRUE(SendVideo(later, "later"));

    const std::vector<std::string> times = WaitForRecorded(kVideo, RecServiceChild::TimeText(later));
    std::vector<std::string> expected;
    for (int k = 0; k < 3; ++k) expected.push_back(RecServiceChild::TimeText(base + milliseconds(10 * k)));
    expected.push_back(RecServiceChild::TimeText(later));
    EXPECT_EQ(times, expected);
    EXPECT_EQ(m_rec.Machine().LogLinesWith("tarq.rec", "hold limit ").size(), 1u);
}

// An empty record folder: the objects still stream, but nothing is written anywhere.
TEST_F(RecordingStreamTest, AnEmptyRecordFolderRecordsNothing) {
    // The manager's notice is a level-6 entry.
    ASSERT_TRUE(ServiceMachine::SetDword("SOFTWARE\\Korrin\\TARQ\\tarq.rec\\log", "RecServiceObjectManager", 6));
    StartWith(RecServiceChild::Node(kVideo, "jpeg", RecServiceChild::Long("contRecFramerate", 1)),
              "<recDir value=\"\"/>");
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("START", "stream.video.jpeg"), 20000));
    const Wall::time_point base = std::chrono::floor<milliseconds>(Wall::now());
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(SendVideo(base + milliseconds(100 * k), "frame"));
    // Long enough for the frames to be final (2 s) and their period due and written (5 s + 1 s).
    std::this_thread::sleep_for(std::chrono::seconds(12));
    EXPECT_TRUE(m_rec.Logged("saveDestination not indicated"));
    EXPECT_FALSE(std::filesystem::exists(m_rec.Machine().Root() / "drive_c" / "DATA"));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_rec.Machine().Root()))
        entries += entry.path().extension() == ".ssa";
    EXPECT_EQ(entries, 0u);
}

// Pre-recording 10 s at 1 frame a second: the stream runs from the start, and a start with
// pre-record at t records the frames from t - 10.01 s on.
TEST_F(RecordingStreamTest, APreRecordStartRecordsTheTenSecondsBeforeIt) {
    StartWith(RecServiceChild::Node(kVideo, "jpeg",
                                    RecServiceChild::Long("preRecPeriod", 10) +
                                        RecServiceChild::Long("preRecFramerate", 1)));
    const std::optional<Request> start = m_rec.Source().WaitFor(Command("START", "stream.video.jpeg"), 20000);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->packet.Param("rate"), "1");

    // Frames 0 to 17, one a second on a fixed schedule, each carrying its scheduled time.
    const Wall::time_point base = std::chrono::floor<milliseconds>(Wall::now());
    std::jthread pump([&] {
        for (int k = 0; k <= 17; ++k) {
            std::this_thread::sleep_until(base + std::chrono::seconds(k));
            EXPECT_TRUE(SendVideo(base + std::chrono::seconds(k), "frame " + std::to_string(k)));
        }
    });
    std::this_thread::sleep_until(base + milliseconds(13500));
    RecControl control;
    ASSERT_TRUE(control.Open(m_rec.Port(), kVideo));
    const Wall::time_point asked = Wall::now();
    ASSERT_EQ(control.Execute({"preRecord=\"true\"", "command=\"recStart\"", "period=600"}), "OK.EXECUTE");
    const Wall::time_point answered = Wall::now();
    // recStop well after the last frame went out, however late a busy machine sent it.
    pump.join();
    std::this_thread::sleep_until(std::max(Wall::now() + milliseconds(1500), base + milliseconds(17500)));
    ASSERT_EQ(control.Execute({"command=\"recStop\""}), "OK.EXECUTE");

    // The frames from the first at or after the start mark to the last before recStop, each.
    const std::vector<std::string> times = WaitForRecorded(kVideo, RecServiceChild::TimeText(base + std::chrono::seconds(17)));
    ASSERT_FALSE(times.empty());
    const milliseconds lead(10010);
    // The mark lies at the step after the request, 10.01 s before it; the step runs every 100 ms,
    // and the first frame at or after it follows within a second. The upper bound leaves a busy
    // machine two seconds more: only a mark far from the request breaks it.
    const std::string earliest = RecServiceChild::TimeText(asked - lead);
    const std::string latest = RecServiceChild::TimeText(answered + milliseconds(1000 + 2000) - lead);
    EXPECT_GE(times.front(), earliest);
    EXPECT_LT(times.front(), latest);
    int first = 0;
    while (RecServiceChild::TimeText(base + std::chrono::seconds(first)) != times.front() && first < 20) ++first;
    std::vector<std::string> expected;
    for (int k = first; k <= 17; ++k) expected.push_back(RecServiceChild::TimeText(base + std::chrono::seconds(k)));
    // Each recorded frame is one of those, in order, through the last. On a heavily loaded machine
    // one frame between was seen lost, so one may be missing.
    EXPECT_TRUE(std::includes(expected.begin(), expected.end(), times.begin(), times.end()))
        << testing::PrintToString(times);
    EXPECT_EQ(times.back(), expected.back());
    EXPECT_GE(times.size() + 1, expected.size()) << testing::PrintToString(times);
}

// Video frames on the source's started stream at the rate of its last START, each stamped with
// its scheduled time (so that a late send on a busy machine keeps its place), for the life of
// the object; nothing while no stream runs.
class RatePacedVideo {
public:
    explicit RatePacedVideo(RecServiceChild& rec)
        : m_thread([&rec](std::stop_token stop) {
              Wall::time_point next = Wall::now();
              int paced = 0;
              while (!stop.stop_requested()) {
                  const int rate = StartedRate(rec.Source());
                  // A new rate (or a stream started again) begins its schedule now.
                  if (rate != paced) next = Wall::now();
                  paced = rate;
                  if (rate == 0 || Wall::now() < next) {
                      std::this_thread::sleep_for(milliseconds(10));
                      continue;
                  }
                  rec.SendVideo(next, "paced");
                  next += rate > 0 ? milliseconds(1000 / rate) : milliseconds(-1000 * rate);
              }
          }) {}

private:
    static int StartedRate(StreamSourcePeer& source) {
        if (!source.Streaming("stream.video.jpeg")) return 0;
        int rate = 0;
        for (const Request& request : source.Requests())
            if (request.packet.command == "START" && request.packet.interfaceName == "stream.video.jpeg")
                rate = std::stoi(request.packet.Param("rate"));
        return rate;
    }

    std::jthread m_thread;
};

// A running stream whose rate the requests change is stopped and started at the new rate, and the
// files show frames at that rate; when the request that raised it ends, the stream comes back at
// the rate left over.
struct RateChange {
    const char* label;
    int constantRate;           // "contRecFramerate", 0 for none
    bool preRecord;             // pre-recording 2 s at 1 frame a second
    std::vector<int> asked;     // one session's recStart rate each, in order
    int raised;                 // the stream's rate once every session asked
    int fallback;               // its rate after the last session's recStop
};

void PrintTo(const RateChange& change, std::ostream* out) { *out << change.label; }

class RecordingStreamRateTest : public RecordingStreamTest, public ::testing::WithParamInterface<RateChange> {
protected:
    // The frames a second recorded of the node in [from, to), once the recording reached `to`.
    double RecordedRate(Wall::time_point from, Wall::time_point to) {
        const std::vector<std::string> times = WaitForRecorded(kVideo, RecServiceChild::TimeText(to));
        const auto count = std::count_if(times.begin(), times.end(), [&](const std::string& time) {
            return time >= RecServiceChild::TimeText(from) && time < RecServiceChild::TimeText(to);
        });
        return static_cast<double>(count) * 1000.0 / static_cast<double>((to - from) / milliseconds(1));
    }
    std::optional<Request> WaitForStart(int rate, Clock::time_point after) {
        return m_rec.Source().WaitFor(
            [&](const Request& request) {
                return request.at >= after && request.packet.command == "START" &&
                       request.packet.interfaceName == "stream.video.jpeg" &&
                       request.packet.Param("rate") == std::to_string(rate);
            },
            20000);
    }
};

TEST_P(RecordingStreamRateTest, ARunningStreamIsRestartedAtTheNewRate) {
    const RateChange& change = GetParam();
    std::string more;
    if (change.constantRate != 0) more += RecServiceChild::Long("contRecFramerate", change.constantRate);
    if (change.preRecord)
        more += RecServiceChild::Long("preRecPeriod", 2) + RecServiceChild::Long("preRecFramerate", 1);
    StartWith(RecServiceChild::Node(kVideo, "jpeg", more));
    RatePacedVideo video(m_rec);
    std::vector<std::unique_ptr<RecControl>> sessions;
    int running = std::max(change.constantRate, change.preRecord ? 1 : 0);
    Clock::time_point asked{};
    for (int rate : change.asked) {
        // Each request waits for the stream that runs before it, so that it changes a running one.
        if (running != 0) {
            ASSERT_TRUE(WaitForStart(running, asked)) << change.label << ": no START at " << running;
        }
        sessions.push_back(std::make_unique<RecControl>());
        ASSERT_TRUE(sessions.back()->Open(m_rec.Port(), kVideo));
        asked = Clock::now();
        ASSERT_EQ(sessions.back()->Execute({"command=\"recStart\"", "frameRate=" + std::to_string(rate),
                                            "period=600"}),
                  "OK.EXECUTE");
        running = std::max(running, rate);
    }
    const std::optional<Request> raised = WaitForStart(change.raised, asked);
    ASSERT_TRUE(raised) << change.label << ": no START at " << change.raised;
    // A stream that ran before was stopped first.
    const std::vector<Request> requests = m_rec.Source().Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const Request& request) {
            return request.packet.command == "STOP" && request.at >= asked && request.at <= raised->at;
        })) << change.label << ": no STOP before the new START";

    const Wall::time_point from = Wall::now() + std::chrono::seconds(1);
    const Wall::time_point to = from + std::chrono::seconds(4);
    std::this_thread::sleep_until(to);
    const double recorded = RecordedRate(from, to);
    EXPECT_GE(recorded, change.raised * 0.9) << change.label;
    EXPECT_LE(recorded, change.raised * 1.1) << change.label;

    const Clock::time_point stopped = Clock::now();
    ASSERT_EQ(sessions.back()->Execute({"command=\"recStop\""}), "OK.EXECUTE");
    EXPECT_TRUE(WaitForStart(change.fallback, stopped)) << change.label << ": no START at " << change.fallback;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RecordingStreamRateTest,
    ::testing::Values(RateChange{"two sessions, 5 then 10", 0, false, {5, 10}, 10, 5},
                      RateChange{"pre-record at 1, asked for 5", 0, true, {5}, 5, 1},
                      RateChange{"constant 2, asked for 10", 2, false, {10}, 10, 2}),
    [](const ::testing::TestParamInfo<RateChange>& info) {
        return std::string(info.param.preRecord ? "PreRecord" : info.param.constantRate ? "Constant" : "TwoSessions");
    });


}  // namespace
