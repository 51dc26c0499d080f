// The control and property client sessions of this process against a real tarq.testsvc child,
// found through the service list.

#include <gtest/gtest.h>

#include <string>

#include "framework/client/TarqClientSessionControlImp.h"
#include "framework/client/TarqClientSessionPropertyImp.h"
#include "framework/client/testing/ClientSessionTestTables.h"
#include "platform/MachineRoot.h"
#include "tests/system/testing/TestServiceChild.h"

namespace {

// The session's first connection follows its thread's first period (5 s). Both waits are bounds only
// a hang breaks: a sanitizer build on a small busy machine can take seconds over a reply.
constexpr int kStartWaitMs = 20000;
constexpr int kReplyWaitMs = 10000;

class ClientSessionsTest : public ::testing::Test {
protected:
    ClientSessionsTest() { m_service.Configure("<greeting value=\"hello\"/><count type=\"long\" value=\"7\"/>"); }

    void SetUp() override {
        ASSERT_TRUE(m_service.Start(TESTSVC_PATH));
        TestServiceChild::WriteConfiguration(platform::MachineRoot(), "", m_service.Port());
    }

    TestServiceChild m_service;
    // This process's tables and machine root (made after the child, gone before it).
    struct Tables {
        ClientSessionTestTables client;
        TarqClientSessionControlFactory controlTable{4};
        BaseFactoryEntry<TarqClientSessionControlImp> control{false, 0, 0, 0};
        TarqClientSessionPropertyFactory propertyTable{1};
        BaseFactoryEntry<TarqClientSessionPropertyImp> property{false, 0, 0, 0};
    } m_tables;
};

std::string Text(const UtilValue& value) { return value.GetStringPtr() ? value.GetStringPtr() : "(none)"; }

TEST_F(ClientSessionsTest, AControlClientStartsGetsSetsAndStopsInOrder) {
    TarqClientSessionControl session(0, 0, kHandleReference);
    ASSERT_TRUE(session.SetTarget("tarq.testsvc[0]", nullptr, nullptr, 300, -1));
    ASSERT_TRUE(session.StartControl("control.test", false, kStartWaitMs));
    EXPECT_EQ(Text(session.GetControl("greeting", false, kReplyWaitMs)), "hello");
    EXPECT_TRUE(session.SetControl("greeting", UtilValue("bye"), kReplyWaitMs));
    EXPECT_EQ(Text(session.GetControl("greeting", false, kReplyWaitMs)), "bye");
    EXPECT_EQ(Text(session.GetControl("count", false, kReplyWaitMs)), "7");
    EXPECT_FALSE(session.SetControl("no/such", UtilValue("x"), kReplyWaitMs)) << "the object refuses it";
    EXPECT_TRUE(session.StopControl(kReplyWaitMs));
    EXPECT_TRUE(session.ExitTarget(kReplyWaitMs));
}

TEST_F(ClientSessionsTest, APropertyClientReadsAndSetsValuesAndTheWholeTree) {
    TarqClientSessionProperty session(0, 0, kHandleReference);
    ASSERT_TRUE(session.SetTargetNode("tarq.testsvc[0]", nullptr, nullptr, 300, -1));
    ASSERT_TRUE(session.StartProperty(true, false, kStartWaitMs));
    // The getters clear the flag on failure and leave it as it was on success.
    bool ok = true;
    ASSERT_STREQ(session.GetStringPtr("/test/greeting", &ok), "hello");
    EXPECT_EQ(session.GetLong("/test/count", &ok), 7);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(session.SetString("/test/greeting", "changed"));
    EXPECT_STREQ(session.GetStringPtr("/test/greeting", &ok), "changed");

    UtilValues tree = session.GetAllProperty();
    ASSERT_FALSE(tree.IsNull());
    EXPECT_STREQ(tree.GetStringPtr("/test/greeting"), "changed");
    EXPECT_EQ(tree.GetLong("/test/count"), 7);

    EXPECT_TRUE(session.StopProperty(kReplyWaitMs));
    EXPECT_TRUE(session.ExitTarget(kReplyWaitMs));
}

}  // namespace
