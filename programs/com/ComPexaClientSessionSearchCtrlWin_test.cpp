// The model search session, driven through its owner against tarq-devsim children: the query as
// the device's transcript records it, the answer at a recording stub "control.search" object.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaUnitInfo.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/DeviceOwnerKit.h"

namespace {

using device_kit::Events;
using device_kit::Texts;
using device_kit::WaitFor;

constexpr const char* kQuery = "param?system.model";

class SearchCtrlSessionTest : public ::testing::Test {
protected:
    SearchCtrlSessionTest() : m_search(session_kit::TestManager::Get().Register("control.search", "search[0]")) {
        m_owner->SetSearchHttpPort(m_device.Port("http"));
        EXPECT_EQ(m_owner->StartSearchCtrl(), 0);
    }
    // Posts the query; waits for one more answer and hands it back.
    UtilValues Ask(int port, const std::string& password = "tb-m6") {
        const size_t before = m_search.Notices().size();
        EXPECT_EQ(m_owner->SendSearchHttp(kQuery, "127.0.0.1", "admin", password, 3, port), 0);
        EXPECT_TRUE(WaitFor([&] { return m_search.Notices().size() > before; }));
        if (m_search.Notices().size() <= before) return UtilValues(0, 0, kHandleNewValue);
        TarqMessage last = m_search.Notices().back();
        EXPECT_EQ(last.GetType(), 2);
        return last.GetValues();
    }
    void Control(devsim_child::Device& device, const std::string& line) {
        ASSERT_EQ(device.Control(line), "OK\n") << line;
    }

    session_kit::Tables m_tables;
    devsim_child::Device m_device;
    session_kit::TestServiceObject& m_search;
    std::unique_ptr<ComPexaClientWndWin> m_owner = std::make_unique<ComPexaClientWndWin>();
};

TEST_F(SearchCtrlSessionTest, TheQueryGoesOutWithoutAcceptAndEachAnswerEndsItsConnection) {
    const struct {
        const char* model;
        const char* command;
        const char* reported;  // null: no "/param/model"
    } cases[] = {
        {"KQ-R7", "REPORT", "KQ-R7"},
        {"KQ-R7(E)", "REPORT", "KQ-R7(E)"},
        {"KQ-R5", "ERROR.SET", nullptr},
        {"KQ-R7\"x\x7f", "REPORT", "KQ-R7?x?"},
    };
    int connection = 0;
    for (const auto& c : cases) {
        Control(m_device, std::string("model ") + c.model);
        UtilValues answer = Ask(0);
        ++connection;
        EXPECT_STREQ(answer.GetStringPtr("/command"), c.command) << c.model;
        EXPECT_STREQ(answer.GetStringPtr("/interface"), "control.search") << c.model;
        EXPECT_STREQ(answer.GetStringPtr("/param/name"), "status") << c.model;
        EXPECT_STREQ(answer.GetStringPtr("/param/model"), c.reported) << c.model;
        EXPECT_TRUE(WaitFor([&] { return device_kit::Has(Events(m_device.Transcript("http")), connection, "peer FIN"); }))
            << c.model;
    }
    const std::vector<std::string> requests = Texts(Events(m_device.Transcript("http")), "request");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], device_kit::Escaped("GET /api/param?system.model HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                               "Authorization: Basic YWRtaW46dGItbTY=\r\n\r\n"));
    EXPECT_EQ(m_owner->SearchInfo()->m_requestKind, 0);
    EXPECT_EQ(m_owner->SearchInfo()->GetPassword(), "") << "held only while its query runs";
}

TEST_F(SearchCtrlSessionTest, AGivenPortServesItsQueryAndZeroTheConfiguredOne) {
    devsim_child::Device other;
    Control(other, "model KQ-R7(E)");
    EXPECT_STREQ(Ask(other.Port("http")).GetStringPtr("/param/model"), "KQ-R7(E)");
    EXPECT_STREQ(Ask(0).GetStringPtr("/param/model"), "KQ-R7");
    EXPECT_EQ(Texts(Events(other.Transcript("http")), "request").size(), 1u);
    EXPECT_EQ(Texts(Events(m_device.Transcript("http")), "request").size(), 1u);
}

// A peer that asks again on hearing an answer has its query taken and answered by the device: the
// unit is free before the answer goes out.
TEST_F(SearchCtrlSessionTest, AQuerySentOnHearingTheLastAnswerIsTakenAndAnswered) {
    std::atomic<int> second{-2};
    m_search.WatchMessages([&] {
        int expected = -2;
        if (second.compare_exchange_strong(expected, -3))
            second = m_owner->SendSearchHttp(kQuery, "127.0.0.1", "admin", "tb-m6", 3, 0);
    });
    ASSERT_EQ(m_owner->SendSearchHttp(kQuery, "127.0.0.1", "admin", "tb-m6", 3, 0), 0);
    EXPECT_TRUE(WaitFor([&] { return m_search.Notices().size() >= 2; }));
    m_search.WatchMessages(nullptr);
    EXPECT_EQ(second, 0) << "the second query was taken, not refused as busy";
    const std::vector<TarqMessage> answers = m_search.Notices();
    ASSERT_EQ(answers.size(), 2u) << "the second query was answered";
    for (const TarqMessage& answer : answers) EXPECT_STREQ(answer.GetValues().GetStringPtr("/command"), "REPORT");
    EXPECT_EQ(Texts(Events(m_device.Transcript("http")), "request").size(), 2u);
}

// A query's withdrawal and the next query each set the search record and post once; when the
// next query's record is in place before the session hears of the withdrawal, both posts find
// the next query while the earlier one's connection is still up. The next query goes on a
// connection of its own to its own device and port, not behind the earlier request (whose
// answer would be read as its own).
TEST_F(SearchCtrlSessionTest, AQueryThatOvertookTheWithdrawalOfTheLastGetsAConnectionOfItsOwn) {
    devsim_child::Device other;
    Control(other, "model KQ-R7(E)");
    Control(m_device, "delay http 20000");
    ASSERT_EQ(m_owner->SendSearchHttp(kQuery, "127.0.0.1", "admin", "tb-m6", 3, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return Texts(Events(m_device.Transcript("http")), "request").size() == 1; }));
    // The withdrawal's record change, then the next query's, then both posts as the owner makes them.
    ComPexaUnitInfo& search = *m_owner->SearchInfo();
    search.SetRequest("", 0, "");
    search.SetAddress("127.0.0.1");
    search.SetCredentials("admin", "tb-m6");
    search.SetRequest(kQuery, 3, search.GetReplyName());
    const size_t before = m_search.Notices().size();
    const platform::MessageId sendHttp = ComPexaMessages::Get().sendHttp;
    search.m_pSearchCtrl.load()->PostThreadMessage(sendHttp, ComPexaMessages::kWithdrawal, 0);
    search.m_pSearchCtrl.load()->PostThreadMessage(sendHttp, 0, other.Port("http"));
    ASSERT_TRUE(WaitFor([&] { return m_search.Notices().size() > before; }));
    EXPECT_STREQ(m_search.Notices().back().GetValues().GetStringPtr("/param/model"), "KQ-R7(E)");
    EXPECT_EQ(Texts(Events(other.Transcript("http")), "request").size(), 1u);
    EXPECT_TRUE(WaitFor([&] { return device_kit::Has(Events(m_device.Transcript("http")), 1, "peer FIN"); }))
        << "the earlier connection is closed";
    EXPECT_EQ(Texts(Events(m_device.Transcript("http")), "request").size(), 1u);
}

TEST_F(SearchCtrlSessionTest, APortOutsideTheRangeReachesNoDeviceAndTheQueryStaysUntilCancelled) {
    ASSERT_EQ(m_owner->SendSearchHttp(kQuery, "127.0.0.1", "admin", "tb-m6", 3, 70000), 0);
    EXPECT_EQ(m_owner->SendSearchHttp(kQuery, "127.0.0.1", "admin", "tb-m6", 3, 0), 1);  // still pending
    ASSERT_EQ(m_owner->SendSearchHttp("", "127.0.0.1", "admin", "tb-m6", 0, 0), 0);      // the cancel
    ASSERT_TRUE(WaitFor([&] { return m_owner->SearchInfo()->m_requestKind == 0; }));
    EXPECT_STREQ(Ask(0).GetStringPtr("/command"), "REPORT");
    const auto events = Events(m_device.Transcript("http"));
    EXPECT_EQ(Texts(events, "request").size(), 1u);
    EXPECT_FALSE(device_kit::Has(events, 2, "open"));
    EXPECT_EQ(m_search.Notices().size(), 1u);
}

TEST_F(SearchCtrlSessionTest, AReplyWithoutBodyClearsTheQueryUnanswered) {
    Control(m_device, "nolength http on");
    ASSERT_EQ(m_owner->SendSearchHttp(kQuery, "127.0.0.1", "admin", "tb-m6", 3, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return m_owner->SearchInfo()->m_requestKind == 0; }));
    EXPECT_TRUE(m_search.Notices().empty());
}

}  // namespace
