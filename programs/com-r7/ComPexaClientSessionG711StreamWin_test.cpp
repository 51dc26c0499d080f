/*
 * Runs the audio session end to end against a simulated device that takes its faults as text
 * commands. The fixture starts a session on channel 10 and registers one object that collects
 * frames and one that collects error reports. Each test starts the stream through m_owner, waits
 * for messages, since they arrive asynchronously, and then checks what was collected and what the
 * device wrote in its transcript.
 */
#include "programs/com-r7/ComPexaClientSessionG711StreamWin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "programs/com-r7/testing/ComR7DeviceFixture.h"

namespace {

using session_kit::TestServiceObject;

class G711StreamTest : public ComR7DeviceFixture {
protected:
    // The collecting objects are registered before the session starts, so no message can be
    // missed. No audio is asked for yet; that takes a ResetG711Stream call with the start flag
    // set.
    void SetUp() override {
        Configure("tarq.com.kq-r7");
        m_audio = &Register("stream.audio.g711.out", "/ch[10]");
        m_errors = &Register("control.5xx", "");
        ASSERT_EQ(m_owner->StartG711Stream(0, kUnit, 10, 1, 0, m_service), 10);
    }
    // Returns a vector by value, so a test can walk through it while more frames arrive.
    std::vector<TarqMessage> Frames() { return m_audio->Notices(); }

    TestServiceObject* m_audio = nullptr;
    TestServiceObject* m_errors = nullptr;
};

TEST_F(G711StreamTest, PayloadsAreTheDevicesAudioThroughGarbageCutStartCodesAndOtherLengths) {
    std::ifstream in(std::string(DEVSIM_FIXTURES) + "/tone440.ulaw", std::ios::binary);
    const std::string tone((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fixture file that fails to open reads as an empty string, and the loop that builds the
    // expected bytes would then never end.
    ASSERT_GT(tone.size(), 512u);
    EXPECT_EQ(m_owner->ResetG711Stream(kUnit, 0, 1, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return Frames().size() >= 3; }));
    // Each fault goes before one frame; the frames around it must all arrive.
    for (const char* fault : {"g711insert junk 37", "g711insert cut", "g711insert len500", "g711insert junk 520",
                              "g711insert junk 600", "stampjump 1000"}) {
        SCOPED_TRACE(fault);
        const size_t before = Frames().size();
        ASSERT_EQ(m_device.Control(fault), "OK\n");
        ASSERT_TRUE(WaitFor([&] { return Frames().size() >= before + 3; }));
    }
    EXPECT_EQ(m_owner->ResetG711Stream(kUnit, 0, 0, 0), 0);
    // Either way of ending the connection is accepted. Waiting for it before taking the frames
    // means the device has seen the stop.
    ASSERT_TRUE(WaitFor([&] { return Count(m_device.Transcript("g711"), "peer gone") + Count(m_device.Transcript("g711"), "peer RST") == 1; }));
    std::vector<TarqMessage> frames = Frames();
    std::string payloads;
    std::vector<uint32_t> steps;
    uint32_t previous = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        TarqMessage frame(frames[i], kHandleReference);
        UtilValues values = frame.GetValues();
        EXPECT_EQ(session_kit::Command(frame), "DATA");
        EXPECT_STREQ(values.GetText("/interface"), "stream.audio.g711.out");
        EXPECT_EQ(values.GetLong("/data/length"), 512);
        EXPECT_EQ(std::string(values.GetText("/param/time")).size(), 17u);
        EXPECT_EQ(frame.GetType(), TarqMessage::TYPE_DEVICE);
        BaseMemoryBlock data = frame.GetData();
        ASSERT_EQ(data.GetSize(), 512);
        payloads.append(reinterpret_cast<const char*>(data.GetData()), 512);
        const uint32_t stamp = static_cast<uint32_t>(std::stoul(values.GetText("/param/stamp")));
        // Unsigned subtraction gives the right step even across a wrap: from 0xFFFFFF00 to
        // 0x00000100 is still 512.
        if (i > 0) steps.push_back(stamp - previous);
        previous = stamp;
    }
    std::string expected;
    while (expected.size() < payloads.size()) expected += tone;
    // The payloads are compared as one run from the start of the tone, so a single lost frame
    // would shift all that follows and fail the test.
    EXPECT_TRUE(payloads == expected.substr(0, payloads.size())) << "frames lost or damaged";
    // Every step 512 samples but the one jump.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 512u), static_cast<long>(steps.size()) - 1);
    // The stamp jump of 1000 adds to the normal step: 512 + 1000 = 1512. A dropped frame would
    // show up as a step of 1024 instead.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 1512u), 1);
    // The one request, byte for byte in its length.
    const std::string request = "GET /api/audio?assured=1&lowdelay=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(Count(m_device.Transcript("g711"), "in " + std::to_string(request.size())), 1);
}

TEST_F(G711StreamTest, AStartWhileConnectedChangesNothingAndAStopWithReportNotifies) {
    EXPECT_EQ(m_owner->ResetG711Stream(kUnit, 0, 1, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return !Frames().empty(); }));
    EXPECT_EQ(m_owner->ResetG711Stream(kUnit, 0, 1, 0), 0);
    EXPECT_EQ(m_owner->ResetG711Stream(kUnit, 0, 0, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return !m_errors->Notices().empty(); }));
    TarqMessage notice(m_errors->Notices().front(), kHandleReference);
    EXPECT_EQ(session_kit::Command(notice), "REPORT");
    EXPECT_STREQ(notice.GetValues().GetText("/param/error"), "Not Found");  // no frames of the unit's video yet
    EXPECT_EQ(notice.GetValues().GetLong("/param/ch"), 10);
    // Gives a wrongly opened second connection time to appear in the transcript before the opens
    // are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string transcript = m_device.Transcript("g711");
    EXPECT_EQ(Count(transcript, "open"), 1);
    // A unit that has no session is refused.
    EXPECT_EQ(m_owner->ResetG711Stream(kUnit + 1, 0, 1, 0), -1);
}

}  // namespace
