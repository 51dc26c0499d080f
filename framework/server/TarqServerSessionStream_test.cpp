/*
 * Drives a stream session from both sides: requests go into its Recv as from a client, and a test
 * service object pushes frames into its Send. What comes out is read from the recorder behind the
 * transport and from the object's list of calls, where 391 is the number of the kit's session.
 * Time stands still unless a test moves ClockedStream::Now, so the pacing patterns are exact.
 */
#include "framework/server/TarqServerSessionStream.h"

#include <gtest/gtest.h>

#include "framework/server/testing/ServerSessionTestKit.h"

namespace {

using namespace session_kit;
using Calls = std::vector<std::string>;

constexpr const char* kVideo = "stream.video.jpeg";
constexpr const char* kNode = "tarq.com.kq-r7[0]/unit[1]/ch[0]";

class TarqServerSessionStreamTest : public ::testing::Test {
protected:
    // The object has to be registered before a START can find it by node. The clock is static and
    // would carry over from an earlier test; it starts above 0 because Send treats a tick count of
    // 0 as unpaced.
    void SetUp() override {
        m_object = &TestManager::Get().Register(kVideo, kNode);
        ClockedStream::Now() = 1000;
    }

    int Send(TarqMessage& request) { return m_bound.session.Recv(request); }
    // Adds the node to the given parameters. The request is local, so a test that reads the reply
    // builds its own.
    int Start(std::vector<std::pair<std::string, UtilValue>> params) {
        params.emplace_back("node", UtilValue(kNode));
        TarqMessage start = Request(kVideo, "START", params);
        return Send(start);
    }

    // "s" for each frame that reached the transport, "-" for each the session held back; frames
    // pushed every interval ms on the session's clock.
    std::string Frames(int count, uint32_t interval) {
        std::string pattern;
        for (int i = 0; i < count; ++i) {
            // Compares the recorder's count before and after the push, so a frame that the
            // transport refuses still shows as "s".
            const size_t before = m_bound.Recorder().Sent().size();
            TarqMessage frame(0, 0, kHandleReference);
            frame.SetType(TarqMessage::TYPE_FRAME_DATA);
            m_object->Push(frame);
            pattern += m_bound.Recorder().Sent().size() > before ? 's' : '-';
            // The clock moves after the push: the first frame comes at the current time, and a
            // following call goes on one interval after the last frame.
            ClockedStream::Now() += interval;
        }
        return pattern;
    }

    // Declared before the session, so the tables are built first and outlive it.
    Tables m_tables;
    BoundSession m_bound;
    TestServiceObject* m_object = nullptr;
};

TEST_F(TarqServerSessionStreamTest, RateTenOfAThirtyFramesSourcePassesEveryThirdFrame) {
    ASSERT_EQ(Start({{"rate", UtilValue(10L)}}), TarqMessage::RET_OK);
    EXPECT_EQ(m_object->TakeCalls(), (Calls{"AddSession(391,stream.video.jpeg)", "Recv(START)"}));
    // Frames 0, 1, 3, 6, 9 and 12 pass, at 0, 33, 99, 198, 297 and 396 ms. After the start that is
    // one frame every 99 ms, close to the 100 ms of rate 10.
    EXPECT_EQ(Frames(13, 33), "ss-s--s--s--s");
}

TEST_F(TarqServerSessionStreamTest, StopRepliesAsTypeElevenAndHoldsBackFramesUntilKeep) {
    ASSERT_EQ(Start({}), TarqMessage::RET_OK);  // no rate: unpaced
    EXPECT_EQ(Frames(5, 1), "sssss");

    TarqMessage stop = Request(kVideo, "STOP");
    EXPECT_EQ(Send(stop), TarqMessage::RET_OK);
    EXPECT_EQ(Command(stop), "OK.STOP");
    EXPECT_EQ(stop.GetType(), TarqMessage::TYPE_STREAM_STOP);
    TarqMessage frame(0, 0, kHandleReference);
    frame.SetType(TarqMessage::TYPE_FRAME_DATA);
    // Push answers with one value for each bound session, here a single true although nothing was
    // sent.
    EXPECT_EQ(m_object->Push(frame), std::vector<bool>{true});  // dropped as if sent
    EXPECT_EQ(Frames(3, 1), "---");

    TarqMessage keep = Request(kVideo, "KEEP");
    EXPECT_EQ(Send(keep), TarqMessage::RET_NO_REPLY);
    EXPECT_EQ(Frames(2, 1), "ss");
    const std::vector<TarqMessage> notices = m_object->Notices();
    // The START and STOP requests went through the object's Recv, so the notice caused by "KEEP"
    // is the one entry here.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(Command(notices[0]), "START");
    EXPECT_EQ(notices[0].GetValues().GetLong("/header/session"), 391);
    // The stream was started without a rate, and the notice reports the unpaced state as -1.
    EXPECT_EQ(notices[0].GetValues().GetLong("/param/rate"), -1);
    EXPECT_EQ(m_object->TakeCalls(),
              (Calls{"AddSession(391,stream.video.jpeg)", "Recv(START)", "Recv(STOP)", "Message(START)"}));
}

TEST_F(TarqServerSessionStreamTest, SetOfTheRatioRepacesWithoutReplyAndSetOfTheRateIsPassedOn) {
    ASSERT_EQ(Start({{"rate", UtilValue(10L)}}), TarqMessage::RET_OK);
    // Clears the calls made by the START, so that the checks below see just what the SET requests
    // cause.
    m_object->TakeCalls();
    TarqMessage ratio = Request(kVideo, "SET", {{"ratio", UtilValue(200L)}});
    EXPECT_EQ(Send(ratio), TarqMessage::RET_NO_REPLY);
    EXPECT_TRUE(m_object->Calls().empty());
    // Period 49 against frames every 33 ms: the integral falls by 16 a frame.
    EXPECT_EQ(Frames(7, 33), "ssss-ss");

    TarqMessage rate = Request(kVideo, "SET", {{"rate", UtilValue(30L)}});
    EXPECT_EQ(Send(rate), TarqMessage::RET_OK);
    EXPECT_EQ(Command(rate), "OK.SET");
    // The granted rate equals the requested 30, so the parameter is unchanged.
    EXPECT_EQ(rate.GetValues().GetLong("/param/rate"), 30);
    EXPECT_EQ(m_object->TakeCalls(), Calls{"Recv(SET)"});

    // A ratio that would make the period negative idles the stream: one frame per 10 s.
    TarqMessage negative = Request(kVideo, "SET", {{"ratio", UtilValue(-100L)}});
    EXPECT_EQ(Send(negative), TarqMessage::RET_NO_REPLY);
    // The four frames span 9 s. The first two pass, and the frames at 6 s and 9 s are held back.
    EXPECT_EQ(Frames(4, 3000), "ss--");
}

TEST_F(TarqServerSessionStreamTest, InRealTimeTheFrameAfterARefusedOneIsSkipped) {
    ASSERT_EQ(Start({{"rate", UtilValue(30L)}}), TarqMessage::RET_OK);
    // The first send succeeds and the second is refused; sends after the scripted answers succeed
    // again, as the fourth frame shows.
    m_bound.Recorder().AnswerSends({true, false});
    TarqMessage frame(0, 0, kHandleReference);
    frame.SetType(TarqMessage::TYPE_FRAME_DATA);
    std::vector<bool> answers;
    // Frames 40 ms apart are slower than rate 30, about 33 ms, so the pacing itself has no reason
    // to drop one. The third is dropped and answered false because of the refusal before it, and
    // the fourth is sent again.
    for (int i = 0; i < 4; ++i, ClockedStream::Now() += 40) answers.push_back(m_object->Push(frame)[0]);
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(m_bound.Recorder().Sent().size(), 3u);  // the third never reached the transport
}

TEST_F(TarqServerSessionStreamTest, BindingByIdOrNodeAndItsFailures) {
    TestServiceObject& byId = TestManager::Get().Register("stream.audio.g711.out", "tarq.x[0]", 5);
    TarqMessage unknownId = Request(kVideo, "START", {{"id", UtilValue(6L)}, {"node", UtilValue(kNode)}});
    EXPECT_EQ(Send(unknownId), TarqMessage::RET_ERROR);  // the node is not tried
    EXPECT_EQ(Command(unknownId), "ERROR.START");
    EXPECT_TRUE(m_object->Calls().empty());

    TarqMessage start = Request("stream.audio.g711.out", "START", {{"id", UtilValue(5L)}});
    EXPECT_EQ(Send(start), TarqMessage::RET_OK);
    // The id is already bound, so the list below holds one AddSession but two Recv calls.
    TarqMessage again = Request("stream.audio.g711.out", "START", {{"id", UtilValue(5L)}});
    EXPECT_EQ(Send(again), TarqMessage::RET_OK);
    EXPECT_EQ(byId.TakeCalls(),
              (Calls{"AddSession(391,stream.audio.g711.out)", "Recv(START)", "Recv(START)"}));

    // The object now refuses the interface name and accepts the kind, which forces the second form
    // of AddSession.
    m_object->Accept(false, true);
    ASSERT_EQ(Start({}), TarqMessage::RET_OK);
    // Rebinding from the id to the node takes the session away from the old object first.
    EXPECT_EQ(byId.TakeCalls(), Calls{"DeleteSession(391)"});
    EXPECT_EQ(m_object->TakeCalls(),
              (Calls{"AddSession(391,stream.video.jpeg)", "AddSession(391,kind 4)", "Recv(START)"}));

    // With neither id nor node there is nothing to look up, so START fails although the session is
    // still bound from before.
    TarqMessage noNode = Request(kVideo, "START");
    EXPECT_EQ(Send(noNode), TarqMessage::RET_ERROR);
    EXPECT_EQ(Command(noNode), "ERROR.START");
}

TEST_F(TarqServerSessionStreamTest, AClosedConnectionStopsAtOnceAndExitUnbinds) {
    ASSERT_EQ(Start({}), TarqMessage::RET_OK);
    m_object->TakeCalls();
    TarqMessage closed(0, 0, kHandleReference);
    closed.SetType(TarqMessage::TYPE_EVENT);
    closed.SetCode(TarqTransportSocket::EVENT_CLOSED);
    EXPECT_EQ(Send(closed), TarqMessage::RET_NO_REPLY);
    // A closed connection gives a "STOP" notice but no DeleteSession; the object stays bound until
    // Exit below.
    EXPECT_EQ(m_object->TakeCalls(), Calls{"Message(STOP)"});
    EXPECT_EQ(Frames(2, 1), "--");
    m_bound.session.Exit();
    EXPECT_EQ(m_object->TakeCalls(), Calls{"DeleteSession(391)"});
    EXPECT_EQ(m_object->BoundSessions(), 0u);
}

TEST_F(TarqServerSessionStreamTest, CommandsBeforeAnyBindingGetNoReply) {
    // "DATA" has no branch of its own in Recv, "SET" carries no parameters and "STOP" just stops,
    // so all three reach the call on the empty object handle, which answers 0.
    for (const char* command : {"DATA", "SET", "STOP"}) {
        TarqMessage request = Request(kVideo, command);
        EXPECT_EQ(Send(request), 0) << command;
    }
    TarqMessage unbound = Request(kVideo, "START", {{"id", UtilValue(-1L)}});
    EXPECT_EQ(Send(unbound), 0);  // id -1 counts as bound to nothing
}

}  // namespace
