// "control.rec" of a real tarq.rec child, spoken by plain sockets that write the requests and
// compare the replies byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/RecServiceChild.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

using ssp_peer::Peer;
using ssp_peer::Request;
using Clock = std::chrono::steady_clock;

// The target's path as the configuration's node list names it; a client addresses it with
// "tarq.rec[0]/" in front, which kNode adds.
const std::string kTarget = "tarq.com.kq-r7[0]/unit[1]/ch[0]";
// The whole parameter, quotes included, so one text serves both as the request's parameter and as
// the echo expected in the START reply.
const std::string kNode = "node=\"tarq.rec[0]/" + kTarget + "\"";

// A control client of one session: requests written as text, replies read as raw bytes.
class ControlClient {
public:
    // Connects and opens a session; false when either fails.
    bool Open(uint16_t port) {
        // The first request goes out under session -1, as no number is assigned yet. The reply's
        // header brings the number that later requests and expected replies carry, so Open must
        // succeed before Ask or Reply is of use.
        if (!m_peer.Connect(port)) return false;
        const std::optional<ssp_peer::Packet> reply = m_peer.Ask(Request(-1, "GET", "service"));
        if (!reply) return false;
        m_session = reply->session;
        // A reply that carries zero or a negative number counts as a failed open.
        return m_session > 0;
    }
    // Sends the request and reads the reply's bytes up to its closing "\r\n\r\n" (a control reply
    // carries no data).
    std::string Ask(const std::string& command, const std::vector<std::string>& params,
                    const std::string& interfaceName = "control.rec") {
        // A failed send comes back as text that matches no expected reply, so the comparison fails
        // and its message shows the cause.
        if (!m_peer.Send(Request(m_session, command, interfaceName, params))) return "<send failed>";
        std::string reply;
        // Reading byte by byte stops exactly at the closing blank line and leaves whatever follows
        // in the socket for the next Ask. The size test comes first because size() - 4 would wrap
        // around on a shorter reply.
        while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0) {
            const std::string byte = raw_peer::RecvExactly(m_peer.Socket(), 1);
            // No byte means nothing more is coming: the partial text is returned and shows up in
            // the failure message.
            if (byte.empty()) break;
            reply += byte;
        }
        return reply;
    }
    // The reply text "SSP/1.0/<session> <rest>\r\n\r\n".
    std::string Reply(const std::string& rest) const {
        return "SSP/1.0/" + std::to_string(m_session) + " " + rest + "\r\n\r\n";
    }
    // Drops the connection without a STOP request, leaving the server to find out by itself that
    // the session is over.
    void Close() { m_peer.Socket().Close(); }

private:
    Peer m_peer;
    int m_session = -1;
};

// Whether the request is answered with exactly "SSP/1.0/<session> " + rest + "\r\n\r\n".
::testing::AssertionResult Answers(ControlClient& client, const std::string& command,
                                   const std::vector<std::string>& params, const std::string& rest,
                                   const std::string& interfaceName = "control.rec") {
    // A mismatch is returned, not recorded: EXPECT_TRUE turns it into a failure with the raw
    // reply, while a polling loop can use the result as a plain bool and try again.
    const std::string reply = client.Ask(command, params, interfaceName);
    if (reply == client.Reply(rest)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << (params.empty() ? "" : " " + params[0]) << ": " << reply;
}

// Each test gets its own child: StartWith configures and launches it, Bind then opens sessions on
// its port, and TearDown demands an exit code of 0.
class RecordRequestsTest : public ::testing::Test {
protected:
    void StartWith(const std::string& nodes) {
        m_rec.Configure("<recNodeList>" + nodes + "</recNodeList>");
        ASSERT_EQ(m_rec.Launch(), "running");
    }
    void TearDown() override {
        // Stopping comes before the HasFailure check so that a bad exit code also prints the
        // child's log.
        EXPECT_EQ(m_rec.Stop(), std::optional<int>(0));
        if (HasFailure())
            for (const std::string& line : m_rec.Machine().LogLines("tarq.rec")) std::cerr << line << "\n";
    }

    // A client bound to the recording object of kTarget.
    void Bind(ControlClient& client) {
        ASSERT_TRUE(client.Open(m_rec.Port()));
        // The START ties the session to the recording object; the GET, SET and EXECUTE requests
        // that follow name no node and rely on it.
        ASSERT_TRUE(Answers(client, "START", {kNode}, "OK.START control.rec " + kNode));
    }

    RecServiceChild m_rec;
};

TEST_F(RecordRequestsTest, TheVocabularyAnswersByteForByte) {
    // The node has no constant rate, which is why the channel is off at rate 0 until the session
    // asks for recording.
    StartWith(RecServiceChild::Node(kTarget));
    ControlClient client;
    Bind(client);
    // The cases run in order on one session and build on each other. For example, recStart takes
    // the default rate 1, the SET raises the channel to 5, and the refused -61 later leaves 5 in
    // place while the preRecord="true" sent before it is kept. The refused values sit just outside
    // the limits: 0 and 31 for the rate, -61 beside the accepted -60, 9 and 3601 for the period.
    // Moving or removing a case can change the replies expected further down.
    const struct {
        const char* command;
        std::vector<std::string> params;
        std::string reply;  // after "SSP/1.0/<n> "
    } cases[] = {
        {"GET", {"name=\"mode\""}, "OK.GET control.rec name=\"mode\" value=\"off\""},
        {"GET", {"name=\"frameRate\""}, "OK.GET control.rec name=\"frameRate\" value=1"},
        {"GET", {"name=\"period\""}, "OK.GET control.rec name=\"period\" value=10"},
        {"GET", {"name=\"preRecord\""}, "OK.GET control.rec name=\"preRecord\" value=\"false\""},
        {"GET", {"name=\"stopForce\""}, "OK.GET control.rec name=\"stopForce\" value=\"false\""},
        {"GET", {"name=\"channelMode\""}, "OK.GET control.rec name=\"channelMode\" value=\"off\""},
        {"GET", {"name=\"channelFrameRate\""}, "OK.GET control.rec name=\"channelFrameRate\" value=0"},
        {"GET", {"name=\"constRecFrameRate\""}, "OK.GET control.rec name=\"constRecFrameRate\" value=0"},
        {"GET", {"name=\"foo\""}, "ERROR.GET control.rec"},
        {"GET", {}, "ERROR.GET control.rec"},
        {"EXECUTE", {"command=\"recStart\""}, "OK.EXECUTE control.rec"},
        {"GET", {"name=\"mode\""}, "OK.GET control.rec name=\"mode\" value=\"on\""},
        {"GET", {"name=\"channelMode\""}, "OK.GET control.rec name=\"channelMode\" value=\"on\""},
        {"GET", {"name=\"channelFrameRate\""}, "OK.GET control.rec name=\"channelFrameRate\" value=1"},
        {"SET", {"frameRate=5", "period=600"}, "OK.SET control.rec"},
        {"GET", {"name=\"channelFrameRate\""}, "OK.GET control.rec name=\"channelFrameRate\" value=5"},
        {"GET", {"name=\"period\""}, "OK.GET control.rec name=\"period\" value=600"},
        // Refusals: what came before the refused parameter stays applied.
        {"EXECUTE", {"frameRate=0"}, "ERROR.EXECUTE control.rec frameRate=\"0\""},
        {"EXECUTE", {"frameRate=31"}, "ERROR.EXECUTE control.rec frameRate=\"31\""},
        {"EXECUTE", {"frameRate=-61"}, "ERROR.EXECUTE control.rec frameRate=\"-61\""},
        {"SET", {"frameRate=0"}, "ERROR.SET control.rec frameRate=\"0\""},
        {"EXECUTE", {"period=9"}, "ERROR.EXECUTE control.rec period=\"9\""},
        {"EXECUTE", {"period=3601"}, "ERROR.EXECUTE control.rec period=\"3601\""},
        {"SET", {"period=\"foo\""}, "ERROR.SET control.rec period=\"foo\""},
        {"SET", {"preRecord=\"yes\""}, "ERROR.SET control.rec preRecord=\"yes\""},
        {"SET", {"mode=\"maybe\""}, "ERROR.SET control.rec mode=\"maybe\""},
        {"EXECUTE", {"command=\"recPause\""}, "ERROR.EXECUTE control.rec command=\"recPause\""},
        {"EXECUTE", {"preRecord=\"true\"", "frameRate=-61"},
         "ERROR.EXECUTE control.rec preRecord=\"true\" frameRate=\"-61\""},
        {"GET", {"name=\"preRecord\""}, "OK.GET control.rec name=\"preRecord\" value=\"true\""},
        {"GET", {"name=\"frameRate\""}, "OK.GET control.rec name=\"frameRate\" value=5"},
        {"SET", {"frameRate=-60", "mode=\"off\""}, "OK.SET control.rec"},
        {"GET", {"name=\"frameRate\""}, "OK.GET control.rec name=\"frameRate\" value=-60"},
        {"GET", {"name=\"mode\""}, "OK.GET control.rec name=\"mode\" value=\"off\""},
        {"SET", {"mode=\"on\""}, "OK.SET control.rec"},
        {"EXECUTE", {"command=\"recStop\""}, "OK.EXECUTE control.rec"},
        {"GET", {"name=\"channelMode\""}, "OK.GET control.rec name=\"channelMode\" value=\"off\""},
        {"FOO", {"name=\"mode\""}, "ERROR.FOO control.rec"},
        {"STOP", {}, "OK.STOP control.rec"},
    };
    // Parameters echoed by a refusal go out as the texts the request's bare words were read as.
    for (const auto& c : cases) {
        // A mismatch does not end the loop, so one wrong state may fail later cases too; the first
        // failure reported is the one to look at.
        EXPECT_TRUE(Answers(client, c.command, c.params, c.reply))
            << c.command << " " << (c.params.empty() ? "" : c.params[0]);
    }
}

TEST_F(RecordRequestsTest, TheHighestRateOfTheSessionsThatRecordHoldsAndGoesWithItsSession) {
    StartWith(RecServiceChild::Node(kTarget));
    // The first two clients cover two positive rates and a lost session, the other two a negative
    // rate against a positive one.
    ControlClient fast, slow, seldom, twice;
    Bind(fast);
    Bind(slow);
    // The period of 600 s keeps both requests alive through the wait of up to 20 s below; the
    // default of 10 s could let the slow one lapse and spoil the fallback to 5.
    EXPECT_TRUE(Answers(slow, "EXECUTE", {"command=\"recStart\"", "frameRate=5", "period=600"}, "OK.EXECUTE control.rec"));
    EXPECT_TRUE(Answers(fast, "EXECUTE", {"command=\"recStart\"", "frameRate=10", "period=600"}, "OK.EXECUTE control.rec"));
    const std::string ten = "OK.GET control.rec name=\"channelFrameRate\" value=10";
    // Asked through the slow session, whose own rate is 5: the answer 10 shows that
    // channelFrameRate is the channel's rate, not the session's.
    EXPECT_TRUE(Answers(slow, "GET", {"name=\"channelFrameRate\""}, ten));

    // The fast session goes: its request goes with it once the server has ended the session.
    fast.Close();
    const std::string five = "OK.GET control.rec name=\"channelFrameRate\" value=5";
    bool fellBack = false;
    // The server notices the closed socket in its own time, so the rate is polled every 50 ms.
    // Mismatches on the way are expected and only the final outcome is checked.
    for (const Clock::time_point until = Clock::now() + std::chrono::seconds(20); !fellBack && Clock::now() < until;) {
        fellBack = Answers(slow, "GET", {"name=\"channelFrameRate\""}, five);
        if (!fellBack) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fellBack);
    // Without this stop the rate of 5 would still be the highest and hide both -5 and 2 in the
    // next part.
    EXPECT_TRUE(Answers(slow, "EXECUTE", {"command=\"recStop\""}, "OK.EXECUTE control.rec"));

    // One frame every 5 s against 2 frames a second: 2.
    Bind(seldom);
    Bind(twice);
    EXPECT_TRUE(Answers(seldom, "EXECUTE", {"command=\"recStart\"", "frameRate=-5"}, "OK.EXECUTE control.rec"));
    const std::string minusFive = "OK.GET control.rec name=\"channelFrameRate\" value=-5";
    // This session has not asked to record yet, so its own default rate of 1 must not count
    // against the other's -5.
    EXPECT_TRUE(Answers(twice, "GET", {"name=\"channelFrameRate\""}, minusFive));
    EXPECT_TRUE(Answers(twice, "EXECUTE", {"command=\"recStart\"", "frameRate=2"}, "OK.EXECUTE control.rec"));
    const std::string two = "OK.GET control.rec name=\"channelFrameRate\" value=2";
    EXPECT_TRUE(Answers(seldom, "GET", {"name=\"channelFrameRate\""}, two));
}

TEST_F(RecordRequestsTest, ARequestLapsesWhenNotRenewedWithinItsPeriod) {
    StartWith(RecServiceChild::Node(kTarget));
    ControlClient client;
    Bind(client);
    // The server's start time lies between `sent` and `answered`, so each check measures from the
    // end that keeps it valid however slow the exchange was.
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(Answers(client, "EXECUTE", {"command=\"recStart\""}, "OK.EXECUTE control.rec"));
    const Clock::time_point answered = Clock::now();
    const std::string on = "OK.GET control.rec name=\"mode\" value=\"on\"";
    const std::string off = "OK.GET control.rec name=\"mode\" value=\"off\"";
    // Never early: the server set its start after `sent`.
    std::this_thread::sleep_until(sent + std::chrono::seconds(9));
    // At most 9 s of the default 10 s period have passed. This GET must not renew the request
    // either, or the check for "off" about a second later would fail.
    EXPECT_TRUE(Answers(client, "GET", {"name=\"mode\""}, on));
    // The server set its start before `answered`: 10 s after that the request has lapsed.
    std::this_thread::sleep_until(answered + std::chrono::milliseconds(10200));
    EXPECT_TRUE(Answers(client, "GET", {"name=\"mode\""}, off));
    // No other session records and the node has no constant rate, so the channel goes off together
    // with the request.
    const std::string channel = "OK.GET control.rec name=\"channelMode\" value=\"off\"";
    EXPECT_TRUE(Answers(client, "GET", {"name=\"channelMode\""}, channel));
}

TEST_F(RecordRequestsTest, OnlyControlRecSessionsOfConfiguredCarriableTargetsBind) {
    // This name and the next are in the configured list, so their refusal comes from the comma or
    // the blank in them, not from a missing entry.
    const std::string comma = "tarq.com.kq-r7[0]/unit[2],x/ch[0]";
    const std::string blank = "tarq.com.kq-r7[0]/unit[3] x/ch[0]";
    // The second entry repeats kTarget with another format, and unit 4 is listed with "mpeg", so
    // that its START is refused although the node is configured.
    StartWith(RecServiceChild::Node(kTarget) + RecServiceChild::Node(kTarget, "g711") +
              RecServiceChild::Node(comma) + RecServiceChild::Node(blank) +
              RecServiceChild::Node("tarq.com.kq-r7[0]/unit[4]/ch[0]", "mpeg"));
    // One reason for refusal per row: the wrong interface on a good node, a comma, a blank, the
    // "mpeg" entry, and unit 9, which is not in the list.
    const struct {
        std::string node;
        const char* interfaceName;
        std::string reply;
    } cases[] = {
        {kTarget, "control.event", "ERROR.START control.event node=\"tarq.rec[0]/" + kTarget + "\""},
        {comma, "control.rec", "ERROR.START control.rec node=\"tarq.rec[0]/" + comma + "\""},
        {blank, "control.rec", "ERROR.START control.rec node=\"tarq.rec[0]/" + blank + "\""},
        {"tarq.com.kq-r7[0]/unit[4]/ch[0]", "control.rec",
         "ERROR.START control.rec node=\"tarq.rec[0]/tarq.com.kq-r7[0]/unit[4]/ch[0]\""},
        {"tarq.com.kq-r7[0]/unit[9]/ch[0]", "control.rec",
         "ERROR.START control.rec node=\"tarq.rec[0]/tarq.com.kq-r7[0]/unit[9]/ch[0]\""},
    };
    // A new client per row makes each START the first of its session, so no earlier refusal can
    // influence it.
    for (const auto& c : cases) {
        ControlClient client;
        ASSERT_TRUE(client.Open(m_rec.Port()));
        const std::string param = "node=\"tarq.rec[0]/" + c.node + "\"";
        EXPECT_TRUE(Answers(client, "START", {param}, c.reply, c.interfaceName)) << c.node;
    }
    // The first entry of the repeated node made its object; the repeat is logged.
    ControlClient bound;
    // Binding the plain target on the same server shows that the refusals above came from their
    // nodes or interface and not from a server that refuses everything.
    Bind(bound);
    const std::string constant = "OK.GET control.rec name=\"constRecFrameRate\" value=0";
    EXPECT_TRUE(Answers(bound, "GET", {"name=\"constRecFrameRate\""}, constant));
    EXPECT_TRUE(m_rec.Logged("repeated target node skipped: " + kTarget));
}

TEST_F(RecordRequestsTest, TheListIsReadTo65Objects) {
    std::string nodes;
    // Units count from 1, so a unit's number is also its place in the list, and 70 entries go five
    // past the limit.
    for (int unit = 1; unit <= 70; ++unit) nodes += RecServiceChild::Node("tarq.com.kq-r7[0]/unit[" + std::to_string(unit) + "]/ch[0]");
    StartWith(nodes);
    // Units 65 and 66 stand on either side of the limit, 1 and 70 at the ends. The first element
    // spells out std::pair so that the type of the list can be deduced.
    for (const auto& [unit, reply] : {std::pair{1, "OK.START"}, {65, "OK.START"}, {66, "ERROR.START"}, {70, "ERROR.START"}}) {
        ControlClient client;
        ASSERT_TRUE(client.Open(m_rec.Port()));
        const std::string param = "node=\"tarq.rec[0]/tarq.com.kq-r7[0]/unit[" + std::to_string(unit) + "]/ch[0]\"";
        EXPECT_TRUE(Answers(client, "START", {param}, std::string(reply) + " control.rec " + param));
    }
}

// This test stands outside the fixture, whose StartWith expects "running" and whose TearDown
// expects exit code 0.
TEST(RecordStartTest, ARefusedPortFailsTheStartAndStopsTheRecordingObjects) {
    RecServiceChild rec;
    // The constant rate of 1 makes the object record without any client asking, so there is
    // recording to stop when the start fails.
    rec.Configure("<recNodeList>" +
                      RecServiceChild::Node(kTarget, "jpeg", RecServiceChild::Long("contRecFramerate", 1)) +
                      "</recNodeList>",
                  1023);
    EXPECT_EQ(rec.Launch(), "stopped");
    // Only the fact that the process ends within 20 s is checked, not its exit code; a recording
    // object that kept running could hold it up.
    EXPECT_TRUE(rec.Wait(20000).has_value());
    EXPECT_TRUE(rec.Logged("settingPort error"));
}

}  // namespace
