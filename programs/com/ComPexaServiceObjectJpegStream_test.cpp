// "stream.video.jpeg" in process: the rate asked of the device through the connection owner's
// double, the supervision of a stream without frames stepped second by second, its notices and
// retries on the test clock.
#include "programs/com/ComPexaServiceObjectJpegStream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "programs/com/testing/ComPexaObjectFixture.h"

namespace {

using Strings = std::vector<std::string>;
using Object = ComPexaServiceObjectJpegStream;

constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kClass = "ComPexaServiceObjectJpegStream";
constexpr const char* kNotEncoded = "not encoded";
constexpr int kUnit = 3;

std::string Reset(int rate, int report) {
    return "ResetJpegStream(3,0," + std::to_string(rate) + "," + std::to_string(report) + "," + kService + ")";
}

class JpegStreamObjectTest : public ComPexaObjectFixture<Object> {
protected:
    JpegStreamObjectTest() : ComPexaObjectFixture(kUnit) {}
    void Make(long long notConnectTimeout = 3000) {
        ComPexaObjectFixture::Make(
            kService,
            std::string("<errorMessage><notEncoded value=\"") + kNotEncoded +
                "\"/></errorMessage><unitList><unit><id type=\"long\" value=\"3\"/><notConnectTimeout "
                "type=\"long\" value=\"" +
                std::to_string(notConnectTimeout) +
                "\"/><jpegChList><ch><id type=\"long\" value=\"0\"/></ch></jpegChList></unit></unitList>",
            "/unitList/unit/jpegChList/ch");
        Bind(0, Object::kInterface);
        Bind(1, Object::kInterface);
    }
    // START of session i with the rate (none: absent); the rate answered, or the reply's command.
    std::string Start(int i, std::optional<long> rate) {
        std::vector<std::pair<std::string, UtilValue>> params;
        if (rate) params.emplace_back("rate", UtilValue(*rate));
        TarqMessage request = session_kit::Request(m_interface, "START", params);
        request.GetValues().PutValue("/header/session", UtilValue(static_cast<long>(Number(i))));
        m_object.Recv(request, 0);
        const UtilValues reply = request.GetValues();
        if (std::string(reply.GetText("/command")) != "OK.START") return reply.GetText("/command");
        return std::to_string(reply.GetLong("/param/rate"));
    }
    // One step of the rate thread, then what the device session was asked.
    Strings RateStep() {
        EXPECT_TRUE(m_object.ThreadCall(Object::kRateKind));
        return m_owner->Take();
    }
    // `seconds` supervision steps without a frame.
    void Silence(int seconds) {
        for (int i = 0; i < seconds; ++i) ASSERT_TRUE(m_object.ThreadCall(Object::kSuperviseKind));
    }
    void Frame() { EXPECT_EQ(FromDevice("DATA", {}, TarqMessage::TYPE_FRAME_DATA), 1); }
    // A stream started by the second session at `rate`, the device asked for it. (A slow rate
    // counts only when no session of a higher number is bound at 0.)
    void Run(long rate) {
        ASSERT_EQ(Start(1, rate), std::to_string(rate));
        ASSERT_EQ(RateStep(), Strings{Reset(static_cast<int>(rate), 0)});
        ASSERT_TRUE(Thread(kClass, Object::kSuperviseKind).running);
    }
};

// A START's rate as answered: 1 to 30, 0 or less (or none) as 1; with "under1Fps" 1 down to -60,
// 0 and -1 kept.
TEST_F(JpegStreamObjectTest, AStartsRateIsAnsweredWithinItsLimits) {
    Make();
    const struct {
        int under1Fps;
        std::optional<long> rate;
        const char* answered;
    } cases[] = {{0, 45, "30"}, {0, 30, "30"}, {0, 1, "1"},     {0, 0, "1"},      {0, -5, "1"},  {0, {}, "1"},
                 {1, 45, "30"}, {1, 0, "0"},   {1, -1, "-1"},   {1, -60, "-60"},  {1, -61, "-60"}};
    for (const auto& c : cases) {
        Tune("under1Fps", c.under1Fps);
        EXPECT_EQ(Start(0, c.rate), c.answered) << c.under1Fps << " " << (c.rate ? *c.rate : 999);
    }
    EXPECT_EQ(Start(2, 5), "ERROR.START") << "a session not bound";
}

// The device is asked for the highest rate of the bound sessions (with "under1Fps" a slow rate
// when none is above 0; with "useConfFramerate" 1 for any rate); a START that raises it asks at
// once, a change of rate stops the stream first, and with no rate left the supervision stops.
TEST_F(JpegStreamObjectTest, TheDeviceIsAskedForTheHighestRateOfTheBoundSessions) {
    Make();
    const int asked = Thread(kClass, Object::kRateKind).restartsNow;
    ASSERT_EQ(Start(0, 5), "5");
    ASSERT_EQ(Start(1, 15), "15");
    EXPECT_EQ(Thread(kClass, Object::kRateKind).restartsNow, asked + 2) << "each START raised the rate";
    EXPECT_EQ(RateStep(), Strings{Reset(15, 0)});
    EXPECT_TRUE(RateStep().empty()) << "unchanged";
    EXPECT_EQ(Thread(kClass, Object::kRateKind).period, 1000);
    EXPECT_EQ(Ask(1, "STOP").reply, "OK.STOP");
    EXPECT_EQ(RateStep(), (Strings{Reset(0, 0), Reset(5, 0)}));
    EXPECT_TRUE(Thread(kClass, Object::kSuperviseKind).running);
    EXPECT_EQ(Ask(0, "STOP").reply, "OK.STOP");
    EXPECT_EQ(RateStep(), Strings{Reset(0, 0)});
    EXPECT_FALSE(Thread(kClass, Object::kSuperviseKind).running);

    Tune("under1Fps", 1);
    ASSERT_EQ(Start(0, 0), "0");
    ASSERT_EQ(Start(1, -10), "-10");
    EXPECT_EQ(RateStep(), Strings{Reset(-10, 0)});
    Tune("useConfFramerate", 1);
    ASSERT_EQ(Start(0, 10), "10");
    EXPECT_EQ(RateStep(), (Strings{Reset(0, 0), Reset(1, 0)}));
}

// "notConnectTimeout" in whole seconds: 0 stays 0, 1 to 4 are 5, above 30 is 30; a slow rate
// ("under1Fps") below -1 adds its frame interval by bands. A stream counts as lost at the first
// step past it: one notice ("NotFound" while the unit never delivered), the stream stopped with
// the report flag and asked again; each further loss asks again, without a notice.
TEST_F(JpegStreamObjectTest, AStreamWithoutFramesPastTheTimeOutIsNoticedOnceAndAskedAgain) {
    const struct {
        long long timeout;
        long rate;
        int allowed;
    } cases[] = {{3000, 15, 5},  {0, 15, 0},     {1000, 15, 5},   {12999, 15, 12}, {45000, 15, 30},
                 {5000, -10, 15}, {5000, -11, 20}, {0, -45, 60},  {0, -2, 2},      {0, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + " " + std::to_string(c.rate));
        Tune("under1Fps", c.rate < 0 ? 1 : 0);
        Make(c.timeout);
        Run(c.rate);
        Notices();
        Silence(c.allowed);
        EXPECT_TRUE(m_owner->Take().empty()) << "within the time-out, and no retry before 500 ms";
        Silence(1);
        EXPECT_EQ(Notices(), Strings{"NotFound"});
        const Strings again = {Reset(0, 1), Reset(static_cast<int>(c.rate), 0)};
        EXPECT_EQ(m_owner->Take(), again);
        Silence(c.allowed + 1);
        EXPECT_TRUE(Notices().empty());
        EXPECT_EQ(m_owner->Take(), again);
    }
}

// The first frame after a loss gives "Found" and marks the unit found, so the next loss gives
// "Disconnect"; each kind at most once per "errorNotifyInterval". A "not encoded" report keeps
// the loss unnoticed, and the next frame is found again.
TEST_F(JpegStreamObjectTest, FramesAfterALossAreFoundAndANotEncodedReportSilencesTheLoss) {
    Make(0);
    Run(15);
    Silence(1);
    Frame();
    Silence(1);
    EXPECT_EQ(Notices(), (Strings{"NotFound", "Found"}));
    EXPECT_EQ(m_owner->GetFoundState(kUnit), 1);
    Silence(2);
    EXPECT_EQ(Notices(), Strings{"Disconnect"});
    Frame();
    Silence(1);
    EXPECT_TRUE(Notices().empty()) << "a second Found within the interval";
    m_clock.Advance(60001);  // more than one interval after the last notice of the kind
    Silence(1);
    EXPECT_EQ(Notices(), Strings{"Disconnect"});

    EXPECT_EQ(FromDevice("DATA", {{"error", UtilValue(kNotEncoded)}}), 1);
    for (int i : {0, 1}) EXPECT_FALSE(Pushed(i).empty()) << "the report reaches the sessions";
    m_owner->Take();
    Frame();
    Silence(1);
    EXPECT_EQ(Notices(), Strings{"Found"});
    EXPECT_EQ(FromDevice("DATA", {{"error", UtilValue(kNotEncoded)}}), 1);
    Silence(1);
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(m_owner->Take(), (Strings{Reset(0, 1), Reset(15, 0)})) << "asked again all the same";
}

// Within the time-out a stream of more than one frame a second is asked again once more than
// 500 ms have passed since it was asked with its rate; one of one frame a second after two
// seconds without a frame.
TEST_F(JpegStreamObjectTest, AQuietStreamIsRetriedBeforeItCountsAsLost) {
    Make(10000);
    Run(15);
    m_clock.Advance(500);
    Silence(1);
    EXPECT_TRUE(m_owner->Take().empty()) << "500 ms is not more than 500 ms";
    m_clock.Advance(1);
    Silence(1);
    EXPECT_EQ(m_owner->Take(), (Strings{Reset(0, 0), Reset(15, 0)}));

    Make(10000);
    Run(1);
    Silence(1);
    EXPECT_TRUE(m_owner->Take().empty());
    Silence(1);
    EXPECT_EQ(m_owner->Take(), (Strings{Reset(0, 0), Reset(1, 0)}));
}

// Every frame and type-2 message reaches every bound session; "SET rec" marks the channel for as
// long as its session stays bound, "SET alarm" gives it a text; STOP before any frame counts
// towards the unit's reset flag, under which the device is asked for nothing and told to report.
TEST_F(JpegStreamObjectTest, FramesReachEverySessionMarksFollowTheirSessionAndTheResetFlagAsksForNothing) {
    Make();
    Frame();
    for (int i : {0, 1}) EXPECT_EQ(Pushed(i), Strings{"DATA"});
    EXPECT_EQ(Ask(1, "SET", {{"rec", UtilValue(true)}}).reply, "OK.SET");
    EXPECT_EQ(Ask(1, "SET", {{"alarm", UtilValue("door")}}).reply, "OK.SET");
    EXPECT_EQ(m_owner->Take(), (Strings{std::string("SetJpegSessionObject(3,0,1,") + kService + ")",
                                        std::string("SetJpegSessionText(3,0,door,") + kService + ")"}));
    ASSERT_TRUE(m_object.DeleteSession(Number(1)));
    EXPECT_EQ(m_owner->Take(), Strings{std::string("SetJpegSessionObject(3,0,0,") + kService + ")"});

    // The flag holds once STOP has come before a first frame more often than the unit allows.
    for (int stops = 0; (m_owner->GetResetState(kUnit, kService) & 0xff) != 1; ++stops) {
        ASSERT_LT(stops, 100);
        ASSERT_EQ(Start(0, 5), "5");
        ASSERT_EQ(Ask(0, "STOP").reply, "OK.STOP");
    }
    m_owner->Take();
    ASSERT_EQ(Start(0, 5), "5");
    EXPECT_EQ(RateStep(), Strings{Reset(0, 1)});
}

}  // namespace
