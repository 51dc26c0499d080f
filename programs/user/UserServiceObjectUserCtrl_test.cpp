#include "programs/user/UserServiceObjectUserCtrl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "framework/server/testing/ServerSessionTestKit.h"
#include "platform/Registry.h"
#include "platform/testing/TestClock.h"

namespace {

// A slot of the service-object table that the kit's test object does not take.
constexpr int kUserIndex = 5;
constexpr const char* kAuthError = "/string/service/user/authError";

// The object of "tarq.user[0]/user" over a user list of one entry, in process; its request has no
// session, so every request comes from one unknown address (0.0.0.0).
class UserServiceObjectUserCtrlTest : public ::testing::Test {
protected:
    void Make() {
        TarqServiceObjectCommon common = m_tables.LoadActive(
            nullptr,
            "<userList><u1><name value=\"bob\"/><password value=\"pw-Right-7431\"/></u1></userList>");
        ASSERT_FALSE(common.IsNull());
        m_object.Assign(TarqServiceObject(1, kUserIndex, kHandleReference));
        ASSERT_FALSE(m_object.IsNull());
        // As the manager starts it: Start runs Init, which reads the tuning values.
        ASSERT_TRUE(m_object.Start());
    }
    void TearDown() override { m_object.Release(); }

    // The delay's tuning values, read when the object is made.
    static void Tune(uint32_t failuresBeforeDelay, uint32_t delayMs, uint32_t delayMaxMs) {
        platform::RegistryKey key =
            platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf");
        key.WriteDword("UserServiceObjectUserCtrl.failuresBeforeDelay", failuresBeforeDelay);
        key.WriteDword("UserServiceObjectUserCtrl.failureDelay", delayMs);
        key.WriteDword("UserServiceObjectUserCtrl.failureDelayMax", delayMaxMs);
    }

    struct Answer {
        std::string interfaceName;
        std::string command;
        std::string name;
    };
    Answer Ask(const std::string& command,
               const std::vector<std::pair<std::string, UtilValue>>& params = {}) {
        TarqMessage request = session_kit::Request(UserServiceObjectUserCtrl::kInterface, command, params);
        EXPECT_EQ(m_object.Recv(request, 0), TarqMessage::RET_OK);
        const UtilValues reply = request.GetValues();
        return {reply.GetText("/interface"), reply.GetText("/command"), reply.GetText("/param/name")};
    }
    Answer Authorize(const std::string& name, const std::string& password) {
        return Ask("EXECUTE", {{"command", UtilValue("authorization")},
                               {"name", UtilValue(name.c_str())},
                               {"password", UtilValue(password.c_str())}});
    }
    // The refusal entries logged since the last call: their texts, a tab and their values (the
    // summary's count, 0 for a refusal on its own).
    std::vector<std::string> Refusals() {
        std::vector<std::string> texts;
        const std::vector<RecordingLogWriter::Entry> entries = session_kit::Tables::Logged();
        for (size_t i = m_seen; i < entries.size(); ++i)
            if (entries[i].text == kAuthError) texts.push_back(entries[i].text2);
        m_seen = entries.size();
        return texts;
    }

    session_kit::Tables m_tables;
    BaseFactoryEntry<UserServiceObjectUserCtrl> m_prototype{false, 0, kUserIndex, 0};
    TarqServiceObject m_object{0, 0, kHandleNull};
    size_t m_seen = 0;
};

TEST_F(UserServiceObjectUserCtrlTest, EachRequestGetsItsAnswerFromTheTable) {
    Make();
    struct Case {
        const char* command;
        const char* requested;
        const char* name;
        const char* password;
        const char* answer;
    };
    const Case cases[] = {
        {"START", nullptr, nullptr, nullptr, "OK.START"},
        {"STOP", nullptr, nullptr, nullptr, "OK.STOP"},
        {"EXECUTE", "authorization", "bob", "pw-Right-7431", "OK.EXECUTE"},
        {"EXECUTE", "authorization", "bob", "pw-wrong", "ERROR.EXECUTE"},
        {"EXECUTE", "authorization", "Bob", "pw-Right-7431", "ERROR.EXECUTE"},
        // Only "authorization" is a request of the object, whatever the pair.
        {"EXECUTE", "insert", "bob", "pw-Right-7431", "ERROR.EXECUTE"},
        {"GET", nullptr, nullptr, nullptr, "ERROR.GET"},
        {"SET", nullptr, nullptr, nullptr, "ERROR.SET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + (c.requested ? c.requested : "") + " " +
                     (c.name ? c.name : ""));
        std::vector<std::pair<std::string, UtilValue>> params;
        if (c.requested) params.emplace_back("command", UtilValue(c.requested));
        if (c.name) params.emplace_back("name", UtilValue(c.name));
        if (c.password) params.emplace_back("password", UtilValue(c.password));
        const Answer answer = Ask(c.command, params);
        EXPECT_EQ(answer.interfaceName, UserServiceObjectUserCtrl::kInterface);
        EXPECT_EQ(answer.command, c.answer);
        // An EXECUTE answer names the request it answers, never the user.
        EXPECT_EQ(answer.name, c.requested && std::string(c.command) == "EXECUTE" ? c.requested : "");
    }
}

// After the first refusal every answer to the address waits (5, 10, then 20 ms at most); delayed
// refusals are logged as one summary at most every 20 ms of the clock, and the address's refusals
// are forgotten once it has been quiet for more than 10 x 20 ms. The tick runs across its wrap.
TEST_F(UserServiceObjectUserCtrlTest, DelayedRefusalsAreSummedPerIntervalAndForgottenAfterTenQuietIntervals) {
    platform::TestClock clock((uint64_t{1} << 32) - 30, 0);
    Tune(1, 5, 20);
    Make();
    ASSERT_EQ(Authorize("eve1", "x").command, "ERROR.EXECUTE");
    EXPECT_EQ(Refusals(), std::vector<std::string>{"AuthorizationError(eve1)\t0"});

    ASSERT_EQ(Authorize("eve2", "x").command, "ERROR.EXECUTE");
    EXPECT_EQ(Refusals(),
              std::vector<std::string>{"AuthorizationErrors delayed(1, last eve2 from 0.0.0.0, 5 ms)\t1"});
    clock.Advance(19);
    ASSERT_EQ(Authorize("eve3", "x").command, "ERROR.EXECUTE");
    EXPECT_EQ(Refusals(), std::vector<std::string>{}) << "within the summary's interval";
    clock.Advance(1);
    ASSERT_EQ(Authorize("eve4", "x").command, "ERROR.EXECUTE");
    EXPECT_EQ(Refusals(),
              std::vector<std::string>{"AuthorizationErrors delayed(2, last eve4 from 0.0.0.0, 20 ms)\t2"});

    // Quiet for exactly ten intervals: still remembered.
    clock.Advance(200);
    ASSERT_EQ(Authorize("eve5", "x").command, "ERROR.EXECUTE");
    EXPECT_EQ(Refusals(),
              std::vector<std::string>{"AuthorizationErrors delayed(1, last eve5 from 0.0.0.0, 20 ms)\t1"});
    // Quiet for longer: the next refusal is answered at once and logged on its own.
    clock.Advance(201);
    ASSERT_EQ(Authorize("eve6", "x").command, "ERROR.EXECUTE");
    EXPECT_EQ(Refusals(), std::vector<std::string>{"AuthorizationError(eve6)\t0"});
    // The right pair is let in, and its success forgets nothing of the address.
    EXPECT_EQ(Authorize("bob", "pw-Right-7431").command, "OK.EXECUTE");
    ASSERT_EQ(Authorize("eve7", "x").command, "ERROR.EXECUTE");
    EXPECT_EQ(Refusals(),
              std::vector<std::string>{"AuthorizationErrors delayed(1, last eve7 from 0.0.0.0, 5 ms)\t1"});
}

}  // namespace
