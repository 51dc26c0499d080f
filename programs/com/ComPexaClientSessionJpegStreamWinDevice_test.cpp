// The JPEG video session, started and reset through its owner, against a tarq-devsim child; the
// frames reach a recording stub "stream.video.jpeg" object and are checked against the frames
// the device names in its transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/DeviceOwnerKit.h"

namespace {

using device_kit::Events;
using device_kit::Texts;
using device_kit::WaitFor;

// Unit 3 and channel 1 recur as literals below: in the configuration tree, the "/unit[3]" report
// node, "input=2" and the "(3:1)" of the warning. Change them together.
constexpr int kUnitId = 3;
constexpr int kChannel = 1;
constexpr const char* kP62 = "tarq.com.kq-p62";
constexpr const char* kR7 = "tarq.com.kq-r7";

// For the default channel of kP62 this gives "tarq.com.kq-p62[0]/unit[3]/ch[1]". The stub is
// registered under it, so it has to equal the node name the session looks up.
std::string ChannelNode(const std::string& service, int channel = kChannel) {
    return service + "[0]/unit[" + std::to_string(kUnitId) + "]/ch[" + std::to_string(channel) + "]";
}

// Holds a configuration, a simulated device, two recording stubs and the owner under test. A test
// sets the device's behaviour with Control, calls Start and then Reset, and compares the stubs'
// notices with the device's transcript.
class JpegStreamSessionTest : public ::testing::Test {
protected:
    // Unit 2 and channel 0 (\"Yard\") stand first in their lists on purpose: code that took the
    // first entry instead of matching the id would not arrive at "Gate".
    JpegStreamSessionTest()
        : m_frames(session_kit::TestManager::Get().Register("stream.video.jpeg", ChannelNode(kP62))),
          m_report(session_kit::TestManager::Get().Register("control.5xx", std::string(kP62) + "[0]/unit[3]")) {
        // Channel 1 of unit 3 is named in the service's configuration.
        const TarqServiceObjectCommon common = m_tables.LoadActive(
            kP62, "<unitList><unit><id type=\"long\" value=\"2\"/></unit><unit><id type=\"long\" value=\"3\"/>"
                  "<jpegChList><ch><id type=\"long\" value=\"0\"/><name value=\"Yard\"/></ch>"
                  "<ch><id type=\"long\" value=\"1\"/><name value=\"Gate\"/></ch></jpegChList></unit></unitList>\r\n");
        EXPECT_FALSE(common.IsNull());
    }

    // Unit 3 at position 0 on the device's video port, channel 1 of the service started.
    void Start(const std::string& service = kP62, const std::string& frameSize = "vga") {
        // The port comes from the current m_device, so a test that replaces the device has to do
        // it before Start.
        m_owner->SetUnit(0, kUnitId, "127.0.0.1", 1, 1, m_device->Port("video"), 1, 1, 1, 1, "admin", "tb-m6");
        ASSERT_EQ(m_owner->StartJpegStream(0, kUnitId, kChannel, 5, frameSize, service), kChannel);
    }
    // Rate 0 stops the stream; report 1 also asks for the error notice. The owner answers with the
    // channel number on success.
    void Reset(int rate, int report = 0) { ASSERT_EQ(m_owner->ResetJpegStream(kUnitId, kChannel, rate, report), kChannel); }
    std::vector<device_kit::Event> Video() { return Events(m_device->Transcript("video")); }
    // The frames the stub got, named as the device names them.
    std::vector<std::string> Delivered() {
        // Covers all notices the stub holds, including those of earlier cases in the same test.
        std::vector<std::string> names;
        for (TarqMessage& message : m_frames.Notices()) {
            BaseMemoryBlock block = message.GetData();
            names.push_back(device_kit::FrameName(block.GetData(), static_cast<size_t>(block.GetSize())));
        }
        return names;
    }
    int Logged(const std::regex& pattern) {
        int count = 0;
        // A match adds 1, as the bool converts to int.
        for (const auto& entry : session_kit::Tables::Logged()) count += std::regex_search(entry.text, pattern);
        return count;
    }
    // Checking the reply makes a mistyped command fail at once, instead of leaving the device in
    // its normal behaviour and the test without its fault.
    void Control(const std::string& line) { ASSERT_EQ(m_device->Control(line), "OK\n") << line; }

    session_kit::Tables m_tables;
    std::unique_ptr<devsim_child::Device> m_device = std::make_unique<devsim_child::Device>();
    session_kit::TestServiceObject& m_frames;
    session_kit::TestServiceObject& m_report;
    // Declared last and so destroyed first: the sessions end while the device and the tables still
    // exist.
    std::unique_ptr<ComPexaClientWndWin> m_owner = std::make_unique<ComPexaClientWndWin>();
};

// Rate 5 is sent as 5 by both rate tables, so the expected text does not depend on the unit's
// model. Channel 1 shows up as input=2, and the frame size appears only in the kq-r7 form.
TEST_F(JpegStreamSessionTest, TheRequestOfEachFamilyGoesOutByteForByte) {
    const struct {
        const char* service;
        const char* request;
    } cases[] = {
        {kP62, "GET /api/video?encode=jpeg&framerate=5 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {kR7, "GET /api/video?input=2&framerate=5&framesize=1280x960 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // The owner is replaced before the device, so the old session goes while its device is
        // still running. The new device starts with a transcript of its own.
        m_owner = std::make_unique<ComPexaClientWndWin>();
        m_device = std::make_unique<devsim_child::Device>();
        Start(c.service, "1280x960");
        Reset(5);
        ASSERT_TRUE(WaitFor([&] { return !Texts(Video(), "request").empty(); })) << c.service;
        // Comparing with a list of one also shows that the request was not sent twice up to this
        // point.
        EXPECT_EQ(Texts(Video(), "request"), std::vector<std::string>{device_kit::Escaped(c.request)}) << c.service;
    }
}

// The device sends a fixed number of frames and then stays connected and silent: every frame it
// sent, however many came in one write, reaches the object in order, none held back.
TEST_F(JpegStreamSessionTest, EachPayloadIsTheDeviceFrameHoweverTheBytesArrive) {
    // More than one burst: with eight frames in a write, four remain for the last one, and they
    // must be delivered although no further bytes follow to push them through.
    constexpr size_t kFrames = 12;
    const struct {
        const char* name;
        std::vector<std::string> faults;
    } cases[] = {
        {"raw", {}},
        {"multipart", {"multipart on"}},
        {"one byte a write", {"pieces video 1"}},
        {"two frames a write", {"pair video on"}},
        {"eight frames in one write", {"burst video 8"}},
        {"eight frames in one write, multipart", {"burst video 8", "multipart on"}},
        {"header and first frame in one write, multipart", {"join video on", "multipart on"}},
    };
    for (const auto& c : cases) {
        m_owner = std::make_unique<ComPexaClientWndWin>();
        m_device = std::make_unique<devsim_child::Device>();
        // The stub outlives the cases of this loop, so its count is taken before the stream starts
        // and the older notices are cut off below.
        const size_t before = m_frames.Notices().size();
        Control("frames video " + std::to_string(kFrames));
        for (const std::string& fault : c.faults) Control(fault);
        Start();
        // Recording flag and position text are set before Reset, so that they are in place when
        // the first frame arrives.
        m_owner->SetJpegSessionObject(kUnitId, kChannel, 1);
        m_owner->SetChannelText(kUnitId, kChannel, "pos 7");
        Reset(30);
        ASSERT_TRUE(WaitFor([&] { return Texts(Video(), "frame").size() == kFrames; })) << c.name;
        // A second wait is needed because the device notes a frame as sent before the session has
        // delivered it.
        EXPECT_TRUE(WaitFor([&] { return m_frames.Notices().size() >= before + kFrames; })) << c.name;
        Reset(0);
        ASSERT_TRUE(WaitFor([&] { return device_kit::Has(Video(), 1, "peer FIN"); })) << c.name;
        std::vector<std::string> delivered = Delivered();
        delivered.erase(delivered.begin(), delivered.begin() + static_cast<long>(before));
        // Comparing the whole lists checks content, order and number together: a lost, doubled or
        // swapped frame fails.
        EXPECT_EQ(delivered, Texts(Video(), "frame")) << c.name;
        const std::vector<TarqMessage> notices = m_frames.Notices();
        TarqMessage last = notices.back();
        UtilValues values = last.GetValues();
        EXPECT_EQ(last.GetType(), 7);
        EXPECT_STREQ(values.GetStringPtr("/command"), "DATA");
        EXPECT_STREQ(values.GetStringPtr("/interface"), "stream.video.jpeg");
        EXPECT_EQ(values.GetLong("/data/length"), last.GetData().GetSize());
        EXPECT_TRUE(std::regex_match(std::string(values.GetStringPtr("/param/time")), std::regex("[0-9]{17}")));
        EXPECT_STREQ(values.GetStringPtr("/param/position"), "pos 7");
        EXPECT_TRUE(values.GetBool("/param/rec"));
        // No alarm text was set, so the parameter has to be absent, not empty.
        EXPECT_EQ(values.GetStringPtr("/param/alarm"), nullptr);
        EXPECT_STREQ(values.GetStringPtr("/param/camera"), "Gate");
    }
}

// The fault is switched on before the connection and off while it runs, so the same session must
// recover without a new request.
TEST_F(JpegStreamSessionTest, AFrameWithoutEndCodeIsDroppedWithAWarningAndTheNextArrives) {
    Control("endcode bad");
    Start();
    Reset(30);
    // The \1 demands that the received count equal the size, as in [48213/48213]: the frame was
    // complete and failed on its end code alone.
    const std::regex warning("^JPEG End Code is NOT found\\(3:1\\)\\[([0-9]+)/\\1\\]$");
    // A second warning shows that the session went on hunting after the first dropped frame.
    ASSERT_TRUE(WaitFor([&] { return Logged(warning) >= 2; }));
    EXPECT_TRUE(m_frames.Notices().empty());
    Control("endcode good");
    ASSERT_TRUE(WaitFor([&] { return m_frames.Notices().size() >= 2; }));
    const std::vector<std::string> delivered = Delivered();
    const std::vector<std::string> sent = Texts(Video(), "frame");
    // Checks membership only, since which frame is the first good one depends on when the command
    // takes effect.
    for (const std::string& name : delivered) EXPECT_NE(std::find(sent.begin(), sent.end(), name), sent.end());
}

TEST_F(JpegStreamSessionTest, ASizeFieldOutsideOneTo4MiBIsNoFrame) {
    // The device stays the same for both sizes, so its connections count up and the transcript has
    // to be read for the current one.
    int connection = 0;
    // One above the upper limit of 4194304 and one below the lower limit of 1.
    for (const char* size : {"4194305", "0"}) {
        Control(std::string("size ") + size);
        m_owner = std::make_unique<ComPexaClientWndWin>();
        Start();
        Reset(30);
        ++connection;
        // Waits for four sent frames, so that the empty stub below means they were refused and not
        // merely still to come.
        ASSERT_TRUE(WaitFor([&] { return Texts(Video(), "frame", connection).size() >= 4; }));
        EXPECT_TRUE(m_frames.Notices().empty()) << size;
    }
    // The counter-check: with the fault off the same device's frames arrive, so the silence before
    // came from the size field.
    Control("size off");
    m_owner = std::make_unique<ComPexaClientWndWin>();
    Start();
    Reset(30);
    EXPECT_TRUE(WaitFor([&] { return m_frames.Notices().size() >= 2; }));
}

TEST_F(JpegStreamSessionTest, RateZeroClosesGracefullyOrByResetAndARunningStreamIsNotAskedAgain) {
    Start();
    Reset(30);
    ASSERT_TRUE(WaitFor([&] { return m_frames.Notices().size() >= 2; }));
    Reset(8);  // a new rate while streaming waits for the next connect
    const size_t seen = m_frames.Notices().size();
    // Three more frames after the new rate show that the running stream was not interrupted.
    ASSERT_TRUE(WaitFor([&] { return m_frames.Notices().size() >= seen + 3; }));
    Reset(0);
    ASSERT_TRUE(WaitFor([&] { return device_kit::Has(Video(), 1, "peer FIN"); }));
    EXPECT_EQ(Texts(Video(), "request").size(), 1u);
    EXPECT_EQ(Texts(Video(), "in").size(), 1u);  // nothing but the one request came in

    // Set while the session is idle; ResetStream reads it when the stream is stopped, so it
    // decides how the second connection closes.
    device_kit::SetTuning("jpegDisconnectByRst", 1);
    Reset(8);
    ASSERT_TRUE(WaitFor([&] { return Texts(Video(), "request").size() == 2; }));
    EXPECT_NE(Texts(Video(), "request")[1].find("framerate=10 "), std::string::npos);  // 8 maps to 10
    // Waits until the second connection really streams, so that the stop below closes a working
    // connection.
    ASSERT_TRUE(WaitFor([&] { return !Texts(Video(), "frame", 2).empty(); }));
    Reset(0, 1);
    ASSERT_TRUE(WaitFor([&] { return device_kit::Has(Video(), 2, "peer RST"); }));
    // The report flag: "Not Connect" of a unit never found is "Not Found".
    ASSERT_TRUE(WaitFor([&] { return !m_report.Notices().empty(); }));
    EXPECT_STREQ(m_report.Notices()[0].GetValues().GetStringPtr("/param/error"), "Not Found");
}

}  // namespace
