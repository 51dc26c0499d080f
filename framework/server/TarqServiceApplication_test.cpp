/*
 * Builds a small application with tagged prototypes and a recording manager, then checks which
 * prototype holds which index, what Start and Stop answer, and what remains after destruction. The
 * prototypes are told apart by the tag that GetValue answers, and the manager's calls are
 * collected in g_calls.
 */
#include "framework/server/TarqServiceApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/transport/testing/TransportTestTables.h"

namespace {

// Global because the application makes the manager itself, which leaves the test no instance to
// ask. The fixture clears it before each test.
std::vector<std::string> g_calls;

template <int Tag>
class TaggedObject : public TarqServiceObject {
public:
    explicit TaggedObject(int) : TarqServiceObject(BaseBodyTag{}) {}
    TarqServiceObject* NewInstance(int argument) override { return new TaggedObject(argument); }
    // Answers the tag whatever path is asked for, so TagAt can pass any text.
    UtilValue GetValue(const char*) override { return UtilValue(Tag); }
};

// A manager whose Start answers true only for port 1024 and up.
class PortManager : public TarqServiceObjectManager {
public:
    explicit PortManager(int) : TarqServiceObjectManager(BaseBodyTag{}) {}
    bool Start(const char* name, int port) override {
        g_calls.push_back("Start " + std::string(name) + " " + std::to_string(port));
        return port >= 1024;
    }
    bool Stop() override {
        g_calls.push_back("Stop");
        // Answers false on purpose, so that the true from the application's Stop cannot come from
        // here.
        return false;
    }
};

class KitApplication : public TarqServiceApplication {
public:
    // Index 2 is taken by the test beforehand, and index 16 lies just past the object table of 16
    // entries, 0 to 15. The manager's index 0 belongs to another table and does not clash with the
    // object at 0.
    KitApplication()
        : TarqServiceApplication("tarq.kit", "KitApplication",
                                 {Prototype<TaggedObject<1>>(0), Prototype<TaggedObject<2>>(2),
                                  Prototype<TaggedObject<3>>(16), Prototype<PortManager>(0)}) {}
};

class TarqServiceApplicationTest : public ::testing::Test {
protected:
    TarqServiceApplicationTest() { g_calls.clear(); }

    // The tag of the prototype at the index, 0 when none.
    static int TagAt(int index) {
        TarqServiceObject object(0, index, kHandleReference);
        return object.IsNull() ? 0 : object.GetValue("").GetLong();
    }

    TransportTestTables m_tables;
    TarqServiceObjectFactory m_objectTable{16};
    TarqServiceObjectManagerFactory m_managerTable{1};
};

TEST_F(TarqServiceApplicationTest, RegistersAtFixedIndexesWithoutReplacingAndStartsTheProgramWithTheProductCode) {
    // Occupies index 2 before the application exists, so the application's tag 2 must not appear
    // there and 9 must stay.
    BaseFactoryEntry<TaggedObject<9>> earlier(false, 0, 2, 0);
    {
        // The inner block ends the application's life while the tables still exist, so its
        // clean-up can be checked afterwards.
        KitApplication application;
        const std::vector<std::pair<int, int>> tags = {{0, 1}, {1, 0}, {2, 9}, {15, 0}};
        for (const auto& [index, tag] : tags) EXPECT_EQ(TagAt(index), tag) << index;
        EXPECT_STREQ(UtilSystemInfo(0, 0).GetProductCode(), "mw5pb");

        // The ports 1023 and 1024 lie on either side of the manager's limit and show that its
        // answer is passed through unchanged.
        const struct {
            int port;
            bool answer;
        } starts[] = {{1023, false}, {1024, true}, {0, false}};
        for (const auto& s : starts) EXPECT_EQ(application.Start(s.port), s.answer) << s.port;
        EXPECT_TRUE(application.Stop());  // whatever the manager answers
        EXPECT_TRUE(application.Pause());
        EXPECT_TRUE(application.Continue());
        EXPECT_EQ(g_calls, (std::vector<std::string>{"Start tarq.kit 1023", "Start tarq.kit 1024", "Start tarq.kit 0",
                                                     "Stop"}));
        // Emptied so that the Stop made by the destructor is seen alone.
        g_calls.clear();
    }
    EXPECT_EQ(g_calls, std::vector<std::string>{"Stop"});  // stopped once more, then unregistered
    EXPECT_EQ(TagAt(0), 0);
    EXPECT_EQ(TagAt(2), 9);  // the earlier prototype is not the application's to remove
    EXPECT_TRUE(TarqServiceObjectManager().GetServiceObjectCommon().IsNull());
}

}  // namespace
