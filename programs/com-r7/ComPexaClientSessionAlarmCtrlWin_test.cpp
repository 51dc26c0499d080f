#include "programs/com-r7/ComPexaClientSessionAlarmCtrlWin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs/com-r7/testing/ComR7DeviceFixture.h"
#include "tests/system/testing/DeviceOwnerKit.h"

namespace {

using session_kit::TestServiceObject;

// The device's texts for input pins ("P1=on") and motion detectors ("M2=on") as the device's
// alarm command takes them: lines at ";", and ";" alone for an empty line between two blocks.
std::string Block(const std::string& items) {
    std::string text;
    std::istringstream in(items);
    std::string item;
    while (in >> item) {
        if (item == ";") {
            text += ";";
            continue;
        }
        if (!text.empty()) text += ";";
        const std::string number = item.substr(1, 1);
        const std::string value = item.substr(3);
        text += item[0] == 'P' ? "peripheral.input_pin.pin(" + number + ").status=" + value
                               : "video.input(" + number + ").detection(motion).status=" + value;
    }
    return text;
}

class AlarmSessionTest : public ComR7DeviceFixture {
protected:
    // The configuration and a recording "control.event" object per channel.
    void Prepare(const std::string& service, int channels) {
        Configure(service);
        for (int channel = 0; channel < channels; ++channel) {
            m_objects.push_back(&Register("control.event", "/ch[" + std::to_string(channel) + "]"));
        }
    }
    void Start(int alarmPort) {
        SetUnit(alarmPort);
        ASSERT_EQ(m_owner->StartAlarmCtrl(0, kUnit, m_service), 0);
    }
    void StartOnDevice() {
        Start(m_device.Port("alarm"));
        // Connected once the device's own first block went out.
        ASSERT_TRUE(WaitFor([&] { return Count(m_device.Transcript("alarm"), "out 27") >= 1; }));
    }
    void Script(const std::string& items) { ASSERT_EQ(m_device.Control("alarm " + Block(items)), "OK\n"); }
    // REPORT "event" messages per channel so far.
    std::vector<int> Reports() {
        std::vector<int> reports;
        for (TestServiceObject* object : m_objects) {
            int count = 0;
            for (TarqMessage& notice : object->Notices()) {
                UtilValues values = notice.GetValues();
                const bool event = session_kit::Command(notice) == "REPORT" &&
                                   std::string(values.GetText("/param/name")) == "event" &&
                                   std::string(values.GetText("/interface")) == "control.event" &&
                                   std::string(values.GetText("/param/time")).size() == 17 &&
                                   notice.GetType() == TarqMessage::TYPE_DEVICE;
                count += event ? 1 : 100;  // anything else spoils the count
            }
            reports.push_back(count);
        }
        return reports;
    }
    // The items as two blocks, the second with motion detector 4 (channel 7) changed to "on",
    // and the reports once that change has arrived: everything scripted before has been parsed.
    std::vector<int> Settle(const std::string& items) {
        const int before = Reports().back();
        Script(items + " M4=off");
        Script(items + " M4=on");
        EXPECT_TRUE(WaitFor([&] { return Reports().back() > before; }));
        return Reports();
    }

    std::vector<TestServiceObject*> m_objects;
};

TEST_F(AlarmSessionTest, ScriptedBlocksGiveExactlyTheExpectedReports) {
    Prepare("tarq.com.kq-r7", 8);
    for (int channel = 0; channel < 8; ++channel) m_owner->SetAlarmChannel(kUnit, channel, "on", 0);
    m_owner->SetAlarmChannel(kUnit, 0, "on", 60000);  // one report a minute at most
    m_owner->SetAlarmChannel(kUnit, 2, "closed", 0);
    StartOnDevice();
    EXPECT_EQ(ComPexaClientSessionAlarmCtrlWin::GetParamValue("a=1\r\nb=2", "b=", "\r\n"), "2");
    const struct {
        const char* items;
        std::vector<int> reports;  // per channel 0..6, after the step
    } steps[] = {
        // From the empty first texts nothing fires.
        {"P1=on P2=on P3=closed P4=on M1=on M2=on M3=on", {0, 0, 0, 0, 0, 0, 0}},
        {"P1=off P2=off P3=open P4=off M1=off M2=off M3=off", {0, 0, 0, 0, 0, 0, 0}},
        {"P1=on P2=on P3=closed P4=off M1=off M2=on M3=off", {1, 1, 1, 0, 0, 1, 0}},
        // Unchanged texts equal to the trigger do not fire again.
        {"P1=on P2=on P3=closed P4=off M1=off M2=on M3=off", {1, 1, 1, 0, 0, 1, 0}},
        // Channel 0 within its minimum interval: not reported, and not remembered.
        {"P1=off P2=off P3=open P4=off M1=off M2=off M3=off", {1, 1, 1, 0, 0, 1, 0}},
        {"P1=on P2=on P3=on P4=off M1=off M2=off M3=off", {1, 2, 1, 0, 0, 1, 0}},
        // A missing key empties its text: its next trigger cannot fire.
        {"P1=off P3=open P4=off M1=off M2=off M3=off", {1, 2, 1, 0, 0, 1, 0}},
        {"P1=off P2=on P3=open P4=off M1=on M2=off M3=off", {1, 2, 1, 0, 1, 1, 0}},
    };
    int marker = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.items);
        std::vector<int> reports = Settle(step.items);
        EXPECT_EQ(reports.back(), ++marker);
        reports.pop_back();
        EXPECT_EQ(reports, step.reports);
    }
    EXPECT_EQ(Count(m_device.Transcript("alarm"), "open"), 1);
}

TEST_F(AlarmSessionTest, TheSecondLayoutReadsTwoPinsAndOneMotionDetector) {
    Prepare("tarq.com.kq-p62", 3);
    for (int channel = 0; channel < 8; ++channel) m_owner->SetAlarmChannel(kUnit, channel, "on", 0);
    StartOnDevice();
    Script("P1=off P2=off P3=off M1=off");
    Script("P1=off P2=off P3=on M1=off");  // pin 3 is not read
    Script("P1=on P2=off P3=on M1=on");
    // Channel 0's report comes before channel 2's from the same block.
    ASSERT_TRUE(WaitFor([&] { return Reports()[0] == 1 && Reports()[2] >= 1; }));
    EXPECT_EQ(Reports(), (std::vector<int>{1, 0, 1}));
}

TEST_F(AlarmSessionTest, SplitAndJoinedBlocksAreParsedUpToEachEmptyLine) {
    Prepare("tarq.com.kq-r7", 8);
    for (int channel = 0; channel < 8; ++channel) m_owner->SetAlarmChannel(kUnit, channel, "on", 0);
    StartOnDevice();
    Settle("P1=off P2=off P3=off P4=off");
    // Two blocks in one write.
    Script("P1=on P2=off P3=off P4=off ; P1=off P2=on P3=off P4=off");
    // A block cut inside a key, then the rest of it, its empty line and the start of the next
    // block in one read.
    std::string text = Block("P1=off P2=off P3=off P4=off") + ";;";
    const size_t second = text.size();
    text += Block("P1=off P2=off P3=off P4=on");
    text.insert(second + 10, "|");
    text.insert(20, "|");
    ASSERT_EQ(m_device.Control("alarm " + text), "OK\n");
    const std::vector<int> reports = Settle("P1=off P2=off P3=off P4=on");
    EXPECT_EQ(reports, (std::vector<int>{1, 1, 0, 1, 0, 0, 0, 2}));
}

TEST_F(AlarmSessionTest, TextWithoutAnEmptyLineIsDiscardedAtTheLimitAndAlarmsGoOn) {
    Prepare("tarq.com.kq-r7", 8);
    for (int channel = 0; channel < 8; ++channel) m_owner->SetAlarmChannel(kUnit, channel, "on", 0);
    StartOnDevice();
    Settle("P1=off");
    ASSERT_EQ(m_device.Control("alarmflood 2100000"), "OK\n");
    Script("P1=on");
    const std::vector<int> reports = Settle("P1=on");
    EXPECT_EQ(reports[0], 1);
    // Both discards: a second one that came within a second of the first is in the count line the
    // session's logger writes as it goes.
    m_owner.reset();
    EXPECT_EQ(Occurrences("status text without an empty line discarded\t1000000"), 2);
}

// Five connections the device closes right after its first block: each is dialled again 500 ms
// after its close, never at once, only the first close reaches the event log within the notice
// interval; all six connects are logged, lines or counts.
TEST_F(AlarmSessionTest, RepeatedDeviceClosesAreNoticedOnceAndRedialledAfterTheRetryWait) {
    Prepare("tarq.com.kq-r7", 8);
    ASSERT_EQ(m_device.Control("close alarm 5"), "OK\n");
    Start(m_device.Port("alarm"));
    ASSERT_TRUE(WaitFor([&] { return Count(m_device.Transcript("alarm"), "open") == 6; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string transcript = m_device.Transcript("alarm");
    EXPECT_EQ(Count(transcript, "open"), 6);
    EXPECT_EQ(Count(transcript, "FIN"), 5);
    std::vector<long long> opens;
    for (const device_kit::Event& event : device_kit::Events(transcript))
        if (event.what == "open") opens.push_back(event.ms);
    for (size_t i = 1; i < opens.size(); ++i) EXPECT_GE(opens[i] - opens[i - 1], 500) << "connection " << i;
    EXPECT_EQ(Logged("/string/service/com/alarmDisconnect"), 1);
    EXPECT_EQ(Logged("Alarm Disconnect(3)[0]\t0"), 1);
    // Connects less than a second apart fold into the count lines the logger writes as it goes.
    m_owner.reset();
    EXPECT_EQ(Occurrences("Alarm Connect(3)"), 6);
}

TEST_F(AlarmSessionTest, RefusedConnectsAreRetriedButNoticedOnlyOncePerInterval) {
    Prepare("tarq.com.kq-r7", 8);
    // Nothing listens there yet; the test binds it later.
    const uint16_t port = raw_peer::FreePort();
    Start(port);
    // The notice interval (a minute at least) has not passed since the session was made.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Logged("/string/service/com/alarmDisconnect"), 0);
    // The attempts go on: a listener opened now is reached.
    platform::Socket listener;
    ASSERT_TRUE(listener.Create(platform::SocketType::kStream, false));
    listener.SetReuseAddress(true);
    ASSERT_TRUE(listener.Bind(platform::SocketAddress{platform::kLoopbackAddress, port}));
    ASSERT_TRUE(listener.Listen(4));
    EXPECT_TRUE(raw_peer::WaitReadable(listener, 10000));
    EXPECT_EQ(Logged("/string/service/com/alarmDisconnect"), 0);
}

TEST_F(AlarmSessionTest, KeepAliveLinesAreAtLeastEightSecondsApart) {
    Prepare("tarq.com.kq-r7", 8);
    StartOnDevice();
    // Asked again and again, the session still writes its keep-alive only when it is due; a busy
    // machine may make it late, never early. The spacing runs from the session's making, which
    // the device does not see: the first line comes 8 s after it, less than that after the
    // connection's "open" by the time the connect took (far less than 4 s unless it hangs). The
    // device stamps each line when its reader takes it, and a reader that a loaded machine holds
    // up for a moment stamps one line later than the other, so two stamps may undercount the
    // spacing by that.
    constexpr long kFirstAfterOpenMs = 4000;
    constexpr long kStampSlackMs = 100;
    const auto started = std::chrono::steady_clock::now();
    std::string transcript;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        EXPECT_EQ(m_owner->SendAlarmHttp(kUnit), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        transcript = m_device.Transcript("alarm");
        if (Count(transcript, "in 2") >= 2) break;
    }
    ASSERT_GE(Count(transcript, "in 2"), 2) << transcript;
    std::istringstream in(transcript);
    long openMs = -1, previousMs = -1, ms = 0, connection = 0;
    std::string what;
    while (in >> ms >> connection && std::getline(in >> std::ws, what)) {
        if (what == "open" && openMs < 0) openMs = ms;
        if (what != "in 2") continue;
        if (previousMs < 0) {
            ASSERT_GE(openMs, 0) << transcript;
            EXPECT_GE(ms - openMs, kFirstAfterOpenMs) << transcript;
        } else {
            EXPECT_GE(ms - previousMs, 8000 - kStampSlackMs) << transcript;
        }
        previousMs = ms;
    }
    EXPECT_EQ(m_owner->SendAlarmHttp(kUnit + 1), -1);
}

}  // namespace
