// tarq.schedule and a real tarq.rec on one machine: the schedule child runs on a wall clock of
// the test's own, the recording child on the real one beside a device stream played by the test.
// Inside the window the channel records and its frames are filed; once the window has ended
// ("recStop" and the request's lapse) nothing more is filed. A window that opens later records
// nothing before it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/FakeClock.h"
#include "tests/system/testing/RecServiceChild.h"
#include "tests/system/testing/ScheduleItems.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kTarget = "tarq.com.kq-r7[0]/unit[1]/ch[0]";
const std::string kNode = "tarq.rec[0]/" + kTarget;

class ScheduleRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FakeClock::Installed()) GTEST_SKIP() << "libfaketime is not installed";
        m_rec.Configure(RecServiceChild::RecDir() + "<recNodeList>" + RecServiceChild::Node(kTarget) +
                        "</recNodeList>");
        m_rec.Machine().AddService("tarq.schedule");
        ScheduleItems::Configure(m_rec.Machine());
        ASSERT_EQ(m_rec.Launch(), "running");
    }
    void TearDown() override {
        m_pumping = false;
        if (m_pump.joinable()) m_pump.join();
        if (HasFailure())
            for (const char* program : {"tarq.schedule", "tarq.rec"})
                for (const std::string& line : m_rec.Machine().LogLines(program)) std::cerr << line << "\n";
    }

    // One video frame every 200 ms, stamped with its sending time, while the stream runs.
    void Pump() {
        m_pump = std::thread([this] {
            for (int k = 0; m_pumping; ++k) {
                m_rec.SendVideo(Wall::now(), "frame " + std::to_string(k));
                std::this_thread::sleep_for(milliseconds(200));
            }
        });
    }

    // A control session of the test on the channel: its number, -1 when refused.
    int Bind(ssp_peer::Peer& control) {
        if (!control.Connect(m_rec.Port())) return -1;
        const std::optional<ssp_peer::Packet> bound =
            control.Ask(ssp_peer::Request(-1, "START", "control.rec", {"node=\"" + kNode + "\""}));
        return bound && bound->command == "OK.START" ? bound->session : -1;
    }
    // The channel's mode as a control session of the test reads it ("" when unanswered).
    std::string ChannelMode(ssp_peer::Peer& control, int session) {
        const std::optional<ssp_peer::Packet> reply =
            control.Ask(ssp_peer::Request(session, "GET", "control.rec", {"name=\"channelMode\""}));
        return reply && reply->command == "OK.GET" ? reply->Param("value") : "";
    }
    // Asks until the channel's mode is this one, up to a limit only a hang reaches.
    bool WaitForChannelMode(ssp_peer::Peer& control, int session, const std::string& mode) {
        for (const Clock::time_point until = Clock::now() + seconds(60); Clock::now() < until;) {
            if (ChannelMode(control, session) == mode) return true;
            std::this_thread::sleep_for(milliseconds(100));
        }
        return false;
    }
    static auto Command(const std::string& command) {
        return [=](const StreamSourcePeer::Request& request) {
            return request.packet.command == command && request.packet.interfaceName == "stream.video.jpeg";
        };
    }

    RecServiceChild m_rec;
    FakeClock m_clock{m_rec.Machine().Root() / "faketime.rc"};
    ServiceChild m_schedule{SCHEDULE_PATH, m_rec.Machine().Root().string()};
    std::atomic<bool> m_pumping{true};
    std::thread m_pump;
};

TEST_F(ScheduleRecordingTest, TheWindowRecordsTheChannelAndItsEndFilesNothingMore) {
    ScheduleItems::Write(m_rec.Machine(), ScheduleItems::Item(0, kNode, "10:00", "11:00"));
    m_clock.Set(DayTime(10, 30, 0));
    m_clock.Apply(m_schedule);
    ASSERT_TRUE(m_schedule.Start());

    // Inside the window: the schedule's "recStart" turns the channel on and its stream starts.
    ssp_peer::Peer control;
    const int session = Bind(control);
    ASSERT_GE(session, 0);
    EXPECT_TRUE(WaitForChannelMode(control, session, "on"));
    const std::optional<StreamSourcePeer::Request> started = m_rec.Source().WaitFor(Command("START"), 60000);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->packet.Param("rate"), "5");
    Pump();

    // Record files appear, valid, with the frames of the window.
    const Wall::time_point pumped = Wall::now();
    bool valid = false;
    std::string report;
    const std::vector<std::string> inside =
        m_rec.WaitForRecorded(kTarget, RecServiceChild::TimeText(pumped + seconds(1)), valid, report);
    EXPECT_TRUE(valid) << report;
    ASSERT_FALSE(inside.empty());
    EXPECT_GE(inside.back(), RecServiceChild::TimeText(pumped + seconds(1)));
    EXPECT_EQ(ChannelMode(control, session), "on");

    // The window ends: "recStop" at 11:00, the stream stops; frames keep being offered.
    m_clock.Set(DayTime(10, 59, 50));
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("STOP"), 60000));
    const Wall::time_point stopped = Wall::now();
    EXPECT_TRUE(WaitForChannelMode(control, session, "off"));
    // Past the request's 10 s lapse, and long enough for frames to be final and written.
    std::this_thread::sleep_until(stopped + seconds(20));
    EXPECT_FALSE(m_rec.Source().Streaming("stream.video.jpeg"));
    EXPECT_EQ(ChannelMode(control, session), "off");
    const std::vector<std::string> after = m_rec.RecordedTimes(kTarget, valid, report);
    EXPECT_TRUE(valid) << report;
    ASSERT_FALSE(after.empty());
    // Every frame filed was sent before the stream stopped; none came after the window.
    EXPECT_LE(after.back(), RecServiceChild::TimeText(stopped));
    for (const StreamSourcePeer::Request& request : m_rec.Source().Requests())
        EXPECT_FALSE(request.packet.command == "START" && request.at > started->at) << "stream restarted";
    std::this_thread::sleep_for(seconds(5));
    EXPECT_EQ(m_rec.RecordedTimes(kTarget, valid, report), after);

    EXPECT_EQ(m_schedule.Stop(), std::optional<int>(0));
    EXPECT_EQ(m_rec.Stop(), std::optional<int>(0));
}

// A window that opens a minute into the test: the channel is "off" until then and "on" inside
// it; the files hold the channel's frames only from the window's start (the schedule asks for no
// pre-record span) until its "recStop".
TEST_F(ScheduleRecordingTest, TheChannelRecordsOnlyFromTheWindowsStartUntilItsStop) {
    ScheduleItems::Write(m_rec.Machine(), ScheduleItems::Item(0, kNode, "10:00", "11:00"));
    m_clock.Set(DayTime(9, 59, 0));
    m_clock.Apply(m_schedule);
    ASSERT_TRUE(m_schedule.Start());
    // The real time at which the schedule's clock reads the time of the day.
    const auto realAt = [&](int64_t timeOfDayMs) { return Wall::now() + milliseconds(timeOfDayMs - m_clock.Now()); };
    const Wall::time_point opens = realAt(DayTime(10, 0, 0));

    ssp_peer::Peer control;
    const int session = Bind(control);
    ASSERT_GE(session, 0);
    EXPECT_EQ(ChannelMode(control, session), "off");
    std::this_thread::sleep_until(opens - seconds(5));
    EXPECT_EQ(ChannelMode(control, session), "off") << "on before the window";
    EXPECT_FALSE(m_rec.Source().Streaming("stream.video.jpeg"));

    EXPECT_TRUE(WaitForChannelMode(control, session, "on"));
    EXPECT_GE(Wall::now(), opens);
    const std::optional<StreamSourcePeer::Request> started = m_rec.Source().WaitFor(Command("START"), 60000);
    ASSERT_TRUE(started);
    Pump();
    bool valid = false;
    std::string report;
    ASSERT_FALSE(m_rec.WaitForRecorded(kTarget, RecServiceChild::TimeText(Wall::now() + seconds(3)), valid, report)
                     .empty());
    EXPECT_TRUE(valid) << report;

    // Ten seconds before the window's end: its "recStop" stops the stream.
    m_clock.Set(DayTime(10, 59, 50));
    ASSERT_TRUE(m_rec.Source().WaitFor(Command("STOP"), 60000));
    const Wall::time_point stopped = Wall::now();
    EXPECT_TRUE(WaitForChannelMode(control, session, "off"));
    std::this_thread::sleep_until(stopped + seconds(5));
    const std::vector<std::string> times = m_rec.RecordedTimes(kTarget, valid, report);
    EXPECT_TRUE(valid) << report;
    ASSERT_FALSE(times.empty());
    EXPECT_GE(times.front(), RecServiceChild::TimeText(opens)) << "recorded before the window";
    EXPECT_LE(times.back(), RecServiceChild::TimeText(stopped)) << "recorded after its stop";
    std::printf("window opened %s, %zu frames recorded from %s to %s, stream stopped %s\n",
                RecServiceChild::TimeText(opens).c_str(), times.size(), times.front().c_str(), times.back().c_str(),
                RecServiceChild::TimeText(stopped).c_str());
    EXPECT_EQ(m_schedule.Stop(), std::optional<int>(0));
    EXPECT_EQ(m_rec.Stop(), std::optional<int>(0));
}

}  // namespace
