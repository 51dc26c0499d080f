// "control.search" in process: its one query at a time through the connection owner's double,
// its answers and its reply watch stepped tick by tick.
#include "programs/com/ComPexaServiceObjectSearchCtrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/com/testing/ComPexaObjectFixture.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char* kClass = "ComPexaServiceObjectSearchCtrl";
constexpr const char* kQuery = "SendSearchHttp(param?system.model,192.168.0.20,admin,pw-7,3,8080)";
constexpr const char* kWithdrawal = "SendSearchHttp(,,,,0,0)";

class SearchCtrlObjectTest : public ComPexaObjectFixture<ComPexaServiceObjectSearchCtrl> {
protected:
    SearchCtrlObjectTest() : ComPexaObjectFixture(-1) {}
    void SetUp() override {
        Make("tarq.com.kq-r7", "", "");
        Bind(0, kInterface);
        Bind(1, kInterface);
    }
    Answer Query(const char* timeout = nullptr, const char* address = "192.168.0.20") {
        std::vector<std::pair<std::string, UtilValue>> params = {
            {"name", UtilValue("status")},     {"ipAddress", UtilValue(address)},
            {"userName", UtilValue("admin")},  {"password", UtilValue("pw-7")},
            {"httpPort", UtilValue(8080L)}};
        if (timeout != nullptr) params.emplace_back("timeout", UtilValue(timeout));
        return Ask(0, "SET", params);
    }
    // Steps the reply watch `ticks` times.
    void Tick(int ticks) {
        for (int i = 0; i < ticks; ++i) ASSERT_TRUE(m_object.ThreadCall(0));
    }
    static constexpr const char* kInterface = ComPexaServiceObjectSearchCtrl::kInterface;
};

// The time limit is the request's seconds, 5 when absent, at most 30 (a negative number counts as
// above), 0 and text that is no number give 0; the error "ERROR.SET" "status" reaches every bound
// session at the first tick past the limit, and the query is withdrawn.
TEST_F(SearchCtrlObjectTest, TheWatchAnswersTheTimeOutErrorAtTheFirstTickPastTheLimit) {
    const struct {
        const char* timeout;
        int ticksWithin;
    } cases[] = {{nullptr, 50}, {"3", 30}, {"60", 300}, {"-1", 300}, {"0", 0}, {"x", 0}, {"30", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout ? c.timeout : "absent");
        ASSERT_EQ(Query(c.timeout).reply, "later");
        EXPECT_EQ(m_owner->Take(), Strings{kQuery});
        EXPECT_TRUE(Thread(kClass, 0).running);
        EXPECT_EQ(Thread(kClass, 0).period, 100);
        Tick(c.ticksWithin);
        EXPECT_TRUE(Pushed(0).empty());
        EXPECT_TRUE(m_owner->Take().empty());
        Tick(1);
        EXPECT_EQ(m_owner->Take(), Strings{kWithdrawal});
        for (int i : {0, 1}) EXPECT_EQ(Pushed(i), Strings{"ERROR.SET status"});
        EXPECT_FALSE(Thread(kClass, 0).running);
    }
}

// Any type-2 message ends the wait and reaches every bound session; later ticks send nothing.
TEST_F(SearchCtrlObjectTest, TheDevicesAnswerEndsTheWaitAndReachesEveryBoundSession) {
    ASSERT_EQ(Query("1").reply, "later");
    m_owner->Take();
    Tick(5);
    EXPECT_EQ(FromDevice("REPORT", {{"name", UtilValue("status")}, {"model", UtilValue("KQ-R7")}}), 1);
    for (int i : {0, 1}) EXPECT_EQ(Pushed(i), Strings{"REPORT status"});
    EXPECT_FALSE(Thread(kClass, 0).running);
    EXPECT_EQ(FromDevice("REPORT", {{"name", UtilValue("status")}}, TarqMessage::TYPE_FRAME_DATA), 1);
    EXPECT_TRUE(Pushed(0).empty()) << "other types are ignored";
}

// A session busy with a query or missing, an address that is not plain dotted IPv4 and any other
// name are answered "ERROR.SET" at once with the request's name, and no watch runs; START and
// STOP are answered, any other command gets no command of its own.
TEST_F(SearchCtrlObjectTest, RefusalsAreAnsweredAtOnce) {
    for (const int busy : {1, -1}) {
        m_owner->Answer("SendSearchHttp", busy);
        EXPECT_EQ(Query().reply, "ERROR.SET status") << busy;
        EXPECT_EQ(m_owner->Take(), Strings{kQuery});
        EXPECT_FALSE(Thread(kClass, 0).running);
    }
    for (const char* address : {"192.168.0.20/x", "192.168.0.20\r\nHost: y", "host.example", ""}) {
        EXPECT_EQ(Query("5", address).reply, "ERROR.SET status") << address;
        EXPECT_TRUE(m_owner->Take().empty()) << address;
    }
    EXPECT_EQ(Ask(0, "SET", {{"name", UtilValue("model")}}).reply, "ERROR.SET model");
    EXPECT_EQ(Ask(0, "START").reply, "OK.START");
    EXPECT_EQ(Ask(0, "STOP").reply, "OK.STOP");
    EXPECT_EQ(Ask(0, "GET").reply, "ERROR.GET");
    EXPECT_TRUE(m_owner->Take().empty());
}

}  // namespace
