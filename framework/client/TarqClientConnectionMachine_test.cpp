#include "framework/client/TarqClientConnectionMachine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/client/testing/ClientSessionTestTables.h"

namespace {

// A kind that never sends: the tests drive the reply wait by hand, in the orders that the
// machine's thread (MarkSent) and the transport's parser (MatchesReply, CompleteReply) can
// reach it in.
class SilentKind : public TarqClientConnectionKind {
public:
    bool StartCommand() override { return false; }
    int SendPending(BaseLock&, int) override { return 0; }
    bool StopCommand() override { return false; }
    int OnReceive(TarqMessage&, int) override { return 2; }
};

const TarqClientConnectionTraits kTraits{
    TarqClientSessionKind::kControl,
    "ReplyWaitTest",
    "ReplyWaitTest.m_thread",
    /*stateCode=*/27,
    /*setClientCode=*/13,
    /*setTargetCode=*/14,
    /*wakeConnected=*/7,
    /*wakeClosed=*/8,
    /*wakeStarted=*/9,
    /*wakeStopped=*/10,
    /*stopTimeoutMs=*/4000,
    /*logoutTimeoutLevel=*/6,
    "logout command Send Error",
    /*stateZeroReleasesExit=*/true,
    /*exitClearsStart=*/true,
    /*sendUsesSessionNumber=*/true,
};

constexpr const char* kInterface = "control.test";

// One machine's reply wait, driven by hand.
class ReplyWait {
public:
    // The reply "OK.<word>" as the parser hands it over: true when it ended the armed wait.
    bool Reply(const char* word) {
        TarqMessage reply = TarqClientConnectionMachine::NewCommand(("OK." + std::string(word)).c_str(),
                                                                    BaseString(kInterface));
        if (!m_machine.MatchesReply(reply)) return false;
        m_machine.CompleteReply(true, UtilValue(0, 0, kHandleNull));
        return true;
    }
    uint64_t Arm(const char* word) { return m_machine.ArmReply(BaseString(word), BaseString(kInterface)); }
    void Mark(const char* word, uint64_t ticket) { m_machine.MarkSent(BaseString(word), ticket); }
    TarqClientConnectionMachine::ReplyOutcome Wait(uint64_t ticket) {
        return m_machine.WaitReply(ticket, 50, 1, nullptr);
    }

private:
    SilentKind m_kind;
    TarqClientConnectionMachine m_machine{kTraits, m_kind};
};

class ReplyWaitTest : public ::testing::Test {
protected:
    ClientSessionTestTables m_tables;
};

using Outcome = TarqClientConnectionMachine::ReplyOutcome;

// The peer may answer a request before the machine's thread has marked it sent (it runs on
// after the send). That request is answered: its mark must not leave a late reply expected,
// which would swallow the answer of the next request of the same word.
TEST_F(ReplyWaitTest, AnAnswerBeforeTheMarkLeavesNoLateReplyBehind) {
    const struct {
        const char* word;
        bool anyTicket;       // START and STOP are marked for whichever wait of the word is armed
        bool nextArmedFirst;  // the caller asks again before the first command is marked
    } cases[] = {
        {"SET", false, false},
        {"SET", false, true},
        {"START", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word + std::string(c.nextArmedFirst ? ", asked again before the mark" : ""));
        ReplyWait wait;
        const auto mark = [&](uint64_t ticket) {
            wait.Mark(c.word, c.anyTicket ? TarqClientConnectionMachine::kAnyTicket : ticket);
        };
        const uint64_t first = wait.Arm(c.word);
        ASSERT_TRUE(wait.Reply(c.word));
        EXPECT_EQ(wait.Wait(first), Outcome::kOk);
        uint64_t second = 0;
        if (c.nextArmedFirst) {
            second = wait.Arm(c.word);
            mark(first);
        } else {
            mark(first);
            second = wait.Arm(c.word);
        }
        mark(second);
        EXPECT_TRUE(wait.Reply(c.word)) << "the second request's answer";
        EXPECT_EQ(wait.Wait(second), Outcome::kOk);
    }
}

// What the early answer must not change: a request whose wait timed out after it went out
// still leaves its reply expected, and that reply does not end the next wait.
TEST_F(ReplyWaitTest, TheReplyOfATimedOutRequestDoesNotEndTheNextWait) {
    ReplyWait wait;
    const uint64_t first = wait.Arm("SET");
    wait.Mark("SET", first);
    EXPECT_EQ(wait.Wait(first), Outcome::kTimeout);
    const uint64_t second = wait.Arm("SET");
    wait.Mark("SET", second);
    EXPECT_FALSE(wait.Reply("SET")) << "the late reply of the first request";
    EXPECT_TRUE(wait.Reply("SET"));
    EXPECT_EQ(wait.Wait(second), Outcome::kOk);
}

}  // namespace
