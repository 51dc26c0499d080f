// tarq.play as a client sees it over raw sockets: the sequencer's numbers and their lookups, the
// objects given back at "STOP" and when the control connection ends, the play clock and the
// "SET" table, the reports, and a start refused for its port.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ProcessResources.h"
#include "tests/system/testing/PlayServiceChild.h"
#include "tests/system/testing/PlayTimeText.h"

namespace {

using Clock = std::chrono::steady_clock;
using Session = PlayServiceChild::Session;

int64_t MsSince(Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

// Polls until the check holds or the limit passes.
template <class Check>
bool Eventually(Check check, int limitMs = 20000) {
    const Clock::time_point start = Clock::now();
    while (!check()) {
        if (MsSince(start) > limitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class PlayProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_play.Launch(), "running"); }

    PlayServiceChild m_play;
};

TEST_F(PlayProcessTest, TheSequencerNumbersObjectsAndStreamsFindThemByNumberUntilGivenBack) {
    std::vector<Session> controls;
    for (int expected = 1; expected <= 3; ++expected) {
        controls.push_back(m_play.Control());
        EXPECT_EQ(controls.back().id, expected);
    }
    for (const char* node : {"tarq.play[0]/Sequencer", "tarq.play[0]/sequencer/x", "tarq.play"})
        EXPECT_EQ(m_play.Control(node).id, -1) << node;
    // Refused nodes take no number.
    EXPECT_EQ(m_play.Control().id, 4);

    const struct {
        int id;
        const char* reply;
    } binds[] = {{2, "OK.START"}, {7, "ERROR.START"}};
    for (const auto& b : binds) {
        Session stream;
        EXPECT_EQ(m_play.StartStream(stream, "stream.video.jpeg", b.id), b.reply) << b.id;
    }

    // Object 2 given back at "STOP", object 3 when its control connection ends without one.
    const std::optional<ssp_peer::Packet> stopped = controls[1].Ask("STOP", "control.play");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->command, "OK.STOP");
    controls[2].peer.reset();
    for (int id : {2, 3}) {
        EXPECT_TRUE(Eventually([&] {
            Session stream;
            return m_play.StartStream(stream, "stream.video.jpeg", id) == "ERROR.START";
        })) << id;
    }
    Session still;
    EXPECT_EQ(m_play.StartStream(still, "stream.audio.g711.out", 1), "OK.START");
    EXPECT_EQ(m_play.Control().id, 5);  // never reused
}

TEST_F(PlayProcessTest, ConnectAndDropCyclesLeaveNoThreadsBehind) {
    // The baseline after one cycle, which starts the connection threads that stay.
    { Session warm = m_play.Control(); }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::optional<platform::ProcessResources> base = platform::ReadProcessResources(m_play.Pid());
    ASSERT_TRUE(base);
    for (int cycle = 0; cycle < 200; ++cycle) {
        Session control = m_play.Control();
        ASSERT_GT(control.id, 0) << cycle;
    }
    int threads = 0;
    EXPECT_TRUE(Eventually([&] {
        const std::optional<platform::ProcessResources> now = platform::ReadProcessResources(m_play.Pid());
        threads = now ? now->threads : -1;
        return now && now->threads <= base->threads;
    }, 60000)) << threads << " threads, " << base->threads << " before";
}

TEST_F(PlayProcessTest, GetAnswersTheIdleObjectAndRefusesOtherNames) {
    Session control = m_play.Control();
    ASSERT_EQ(control.id, 1);
    EXPECT_EQ(control.Get("time"), "00000000000000000");
    EXPECT_EQ(control.Get("status"), "idle");
    EXPECT_EQ(control.Get("speed"), "<none>");
}

// The position after three seconds of play from 2024-01-01 12:00:00.000, against the bounds that
// the request times give: the clock started between the SET's send and its reply, and was read
// between the GET's send and its reply.
TEST_F(PlayProcessTest, ThePlayClockRunsBySpeedAndDirection) {
    const std::string base = "20240101120000000";
    const struct {
        int speed;
        const char* direction;
        const char* afterThreeSeconds;
    } cases[] = {{2, "forward", "20240101120006000"},
                 {-4, "forward", "20240101120000750"},
                 {2, "backward", "20240101115954000"},
                 {0, "forward", "20240101120003000"}};
    struct Run {
        Session control;
        Clock::time_point setSent, setAnswered;
    };
    std::vector<Run> runs;
    for (const auto& c : cases) {
        Run run{m_play.Control(), {}, {}};
        run.setSent = Clock::now();
        EXPECT_EQ(run.control.Set({"command=\"play\"", "time=\"" + base + "\"", "speed=" + std::to_string(c.speed),
                                   "direction=\"" + std::string(c.direction) + "\""}),
                  "OK.SET");
        run.setAnswered = Clock::now();
        runs.push_back(std::move(run));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        const Clock::time_point getSent = Clock::now();
        const std::string value = runs[i].control.Get("time");
        const Clock::time_point getAnswered = Clock::now();
        auto scaled = [&](Clock::time_point from, Clock::time_point to) {
            int64_t e = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
            e = c.speed > 0 ? e * c.speed : c.speed < 0 ? e / -c.speed : e;
            return std::string(c.direction) == "forward" ? e : -e;
        };
        const int64_t a = scaled(runs[i].setAnswered, getSent);
        const int64_t b = scaled(runs[i].setSent, getAnswered);
        const int64_t low = play_time::Ms(base) + std::min(a, b) - 20;
        const int64_t high = play_time::Ms(base) + std::max(a, b) + 20;
        ASSERT_EQ(value.size(), 17u) << value;
        const int64_t got = play_time::Ms(value);
        EXPECT_TRUE(got >= low && got <= high)
            << "speed " << c.speed << " " << c.direction << ": " << value << " not in " << play_time::Text(low)
            << ".." << play_time::Text(high) << " (about " << c.afterThreeSeconds << ")";
    }
}

// Refusals and no-ops of "SET", one object walked through them in order: each row's reply, then the
// state and the position it leaves.
TEST_F(PlayProcessTest, SetRefusesWhatTheStateDoesNotTakeAndChangesNothingThen) {
    Session control = m_play.Control();
    const struct {
        std::vector<std::string> params;
        const char* reply;
        const char* status;
        const char* time;  // "" when the clock runs
    } rows[] = {
        {{"command=\"play\""}, "ERROR.SET", "idle", "00000000000000000"},
        {{"command=\"play\"", "direction=\"sideways\"", "time=\"20240101120000000\""}, "ERROR.SET", "idle",
         "00000000000000000"},
        {{"command=\"play\"", "speed=9", "time=\"20240101120000000\""}, "ERROR.SET", "idle", "00000000000000000"},
        {{"command=\"play\"", "speed=-9", "time=\"20240101120000000\""}, "ERROR.SET", "idle", "00000000000000000"},
        {{"command=\"play\"", "blankSkip=\"maybe\"", "time=\"20240101120000000\""}, "ERROR.SET", "idle",
         "00000000000000000"},
        {{"command=\"snapshot\"", "time=\"20240101120000000\""}, "ERROR.SET", "idle", "00000000000000000"},
        {{"command=\"pause\""}, "ERROR.SET", "idle", "00000000000000000"},
        {{}, "ERROR.SET", "idle", "00000000000000000"},
        // Positions the 17-digit text does not carry.
        {{"command=\"play\"", "time=\"00000000000000000\""}, "ERROR.SET", "idle", "00000000000000000"},
        {{"command=\"seek\"", "time=\"99999999999999999\""}, "ERROR.SET", "idle", "00000000000000000"},
        {{"command=\"play\"", "speed=1", "time=\"20240101120000000\""}, "OK.SET", "play", ""},
        {{"command=\"skip\""}, "ERROR.SET", "play", ""},
        {{"command=\"skip\"", "period=-2000000000"}, "ERROR.SET", "play", ""},
        // Only "play" and "seek" read "/param/time": another command passes over what it holds.
        {{"command=\"pause\"", "time=\"00000000000000000\""}, "OK.SET", "pause", ""},
        {{"command=\"pause\""}, "OK.SET", "pause", ""},
        {{"command=\"snapshot\""}, "ERROR.SET", "pause", ""},
        {{"command=\"skip\""}, "ERROR.SET", "pause", ""},
        {{"command=\"skip\"", "period=-2000000000"}, "ERROR.SET", "pause", ""},
        // A 16-digit time leaves the base: the picture is looked for from the play's start, and
        // with none there the object pauses 2500 ms after it.
        {{"command=\"seek\"", "time=\"2024010112000000\""}, "OK.SET", "pause", "20240101120002500"},
        {{"command=\"seek\"", "time=\"20240101130000000\""}, "OK.SET", "pause", "20240101130002500"},
        {{"command=\"step\""}, "OK.SET", "pause", "20240101130005001"},
        {{"command=\"step\"", "time=\"abcdefghijklmnopq\""}, "OK.SET", "pause", "20240101130007502"},
    };
    std::string paused;
    for (const auto& row : rows) {
        std::string label;
        for (const std::string& p : row.params) label += p + " ";
        EXPECT_EQ(control.Set(row.params), row.reply) << label;
        EXPECT_TRUE(Eventually([&] { return control.Get("status") == row.status; }, 5000)) << label;
        if (*row.time != '\0') {
            std::string time;
            EXPECT_TRUE(Eventually([&] { return (time = control.Get("time")) == row.time; }, 5000))
                << label << ": " << time;
        }
        if (std::string(row.status) == "pause" && *row.time == '\0') {
            // A refusal while paused keeps the position.
            const std::string now = control.Get("time");
            if (!paused.empty() && std::string(row.reply) == "ERROR.SET") {
                EXPECT_EQ(now, paused) << label;
            }
            paused = now;
        }
    }
}

TEST_F(PlayProcessTest, ObservedStatusAndTimeAreReported) {
    Session control = m_play.Control();
    EXPECT_EQ(control.Get("status", true), "idle");
    EXPECT_EQ(control.Get("time", true), "00000000000000000");
    ASSERT_TRUE(control.peer->Send(ssp_peer::Request(
        control.number, "SET", "control.play", {"command=\"play\"", "time=\"20240101120000000\""})));
    bool answered = false;
    std::vector<std::string> statuses;
    std::vector<int64_t> times;
    const Clock::time_point start = Clock::now();
    while (MsSince(start) < 3500) {
        const std::optional<ssp_peer::Packet> packet = control.peer->Read(5000);
        ASSERT_TRUE(packet);
        if (packet->command == "OK.SET") answered = true;
        if (packet->command != "REPORT") continue;
        EXPECT_EQ(packet->interfaceName, "control.play");
        if (packet->Param("name") == "status") statuses.push_back(packet->Param("value"));
        if (packet->Param("name") == "time") times.push_back(play_time::Ms(packet->Param("value")));
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(statuses, std::vector<std::string>{"play"});
    ASSERT_GE(times.size(), 2u);
    // At speed 1 the positions of two reports lie as far apart as the reports.
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1000) << i;
    // A GET without observe ends the reports of the item.
    EXPECT_EQ(control.Get("time").size(), 17u);
    const Clock::time_point quiet = Clock::now();
    while (MsSince(quiet) < 2500) {
        const std::optional<ssp_peer::Packet> packet = control.peer->Read(500);
        if (packet) {
            EXPECT_NE(packet->command, "REPORT") << packet->Param("name");
        }
    }
}

TEST(PlayStartTest, APortOf1023FailsTheStart) {
    PlayServiceChild play(1023);
    EXPECT_EQ(play.Launch(), "stopped");
    play.Stop();
    const std::vector<std::string> lines = play.Logged("settingPort error\t1023");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[FATAL]"), std::string::npos) << lines[0];
}

}  // namespace
