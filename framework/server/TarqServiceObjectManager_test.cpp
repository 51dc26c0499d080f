/*
 * Checks that a manager handle passes its calls on to the one manager the program registered, and
 * answers fixed defaults when it has none. The registered manager writes each call with its
 * arguments into a shared log and answers values that differ from the defaults, so result and log
 * together tell who answered. What a handle reaches depends on whether it was made before, during
 * or after the registration, so the order of declarations in the tests matters. The plain classes
 * serve only to give returned handles a body.
 */
#include "framework/server/TarqServiceObjectManager.h"

#include <gtest/gtest.h>

#include "framework/values/testing/ForwardingCheck.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

using forwarding::CallLog;
using forwarding::Text;

// Turns a pointer into text, so that a log line can show which address was passed on.
std::string At(const void* address) { return "@" + std::to_string(reinterpret_cast<uintptr_t>(address)); }

// Adds no behaviour. Its entry in the object table is what gives the handles from GetServiceObject
// a body, which tells them from the default answer.
class PlainServiceObject : public TarqServiceObject {
public:
    explicit PlainServiceObject(int) : TarqServiceObject(BaseBodyTag{}) {}
    TarqServiceObject* NewInstance(int argument) override { return new PlainServiceObject(argument); }
};

// Does the same for the handle from GetServiceObjectCommon.
class PlainCommon : public TarqServiceObjectCommon {
public:
    explicit PlainCommon(int) : TarqServiceObjectCommon(BaseBodyTag{}) {}
    TarqServiceObjectCommon* NewInstance(int argument) override { return new PlainCommon(argument); }
};

// The program's manager singleton, recording every call.
class RecordingManager : public TarqServiceObjectManager {
public:
    explicit RecordingManager(int) : TarqServiceObjectManager(BaseBodyTag{}) {}

    bool ThreadCall(int kind) override { return Record("ThreadCall(" + Text(kind) + ")"); }
    bool Exit() override { return Record("Exit()"); }
    // The cases expect 2 from a handle even with this manager registered. Should a handle forward
    // Message or Recv, the 5 or 6 and the log entry would both show it.
    int Message(TarqMessage&, int) override { return Record("Message") ? 5 : 0; }
    int Recv(TarqMessage&, int) override { return Record("Recv") ? 6 : 0; }
    bool Send(TarqMessage&) override { return Record("Send"); }
    bool Start(const char* name, int argument) override {
        return Record("Start(" + Text(name) + "," + Text(argument) + ")");
    }
    bool Stop() override { return Record("Stop()"); }
    TarqServiceObject GetServiceObject(int id) override {
        Record("GetServiceObject(" + Text(id) + ")");
        return TarqServiceObject(0, 0, kHandleReference);
    }
    // Logs the address of the out argument instead of its value, which proves that the caller's
    // own pointer arrives, and leaves the target unwritten.
    TarqServiceObject GetServiceObject(const char* node, const char* interfaceName, int* id) override {
        Record("GetServiceObject(" + Text(node) + "," + Text(interfaceName) + "," + At(id) + ")");
        return TarqServiceObject(0, 0, kHandleReference);
    }
    bool ReleaseServiceObject(int id) override { return Record("ReleaseServiceObject(" + Text(id) + ")"); }
    UtilValues GetConfig() override {
        Record("GetConfig()");
        return UtilValues(0, 0, kHandleReference);
    }
    UtilValues GetActiveConfig() override {
        Record("GetActiveConfig()");
        return UtilValues(0, 0, kHandleReference);
    }
    TarqServiceObjectCommon GetServiceObjectCommon() override {
        Record("GetServiceObjectCommon()");
        return TarqServiceObjectCommon(0, 0, kHandleReference);
    }
    // The cases pass only small numbers to the reserved operations, so narrowing them to int for
    // the log text loses nothing.
    UtilValue ReservedManagerValue(intptr_t argument) override {
        Record("ReservedValue(" + Text(static_cast<int>(argument)) + ")");
        return UtilValue("r");
    }
    bool ReservedManagerOperation1(intptr_t argument) override {
        return Record("Reserved1(" + Text(static_cast<int>(argument)) + ")");
    }
    bool ReservedManagerOperation2(intptr_t argument1, intptr_t argument2) override {
        return Record("Reserved2(" + Text(static_cast<int>(argument1)) + "," +
                      Text(static_cast<int>(argument2)) + ")");
    }
    bool ReservedManagerOperation3(intptr_t argument) override {
        return Record("Reserved3(" + Text(static_cast<int>(argument)) + ")");
    }

private:
    // Answers true in every case, the opposite of the handle's default false, so an operation can
    // return it directly as the sign that the call arrived here.
    static bool Record(std::string call) {
        CallLog::Add(std::move(call));
        return true;
    }
};

// The manager table starts without an entry. Each test registers the manager in its own body,
// which lets it make handles before, during and after the registration.
class TarqServiceObjectManagerTest : public ::testing::Test {
protected:
    UtilValuesTestTables m_tables;
    TarqServiceObjectFactory m_objectTable{16};
    BaseFactoryEntry<PlainServiceObject> m_object{false, 0, 0, 0};
    TarqServiceObjectCommonFactory m_commonTable{1};
    BaseFactoryEntry<PlainCommon> m_common{false, 0, 0, 0};
    TarqServiceObjectManagerFactory m_managerTable{1};
};

TEST_F(TarqServiceObjectManagerTest, EveryOperationForwardsToTheSingletonOrAnswersItsDefault) {
    // Made before the application object registers its manager: it keeps answering defaults.
    TarqServiceObjectManager early(0, 0);
    BaseFactoryEntry<RecordingManager> registration(false, 0, 0, 0);
    // Made while the registration stands, so it finds the singleton; swapping it with the line
    // above would leave it with the defaults.
    TarqServiceObjectManager accessor(0, 0);
    TarqMessage message(0, 0, kHandleNull);
    int id = 0;
    using H = TarqServiceObjectManager;
    // Each case gives a name, the call, the answer expected from the early handle, the answer
    // expected from the accessor, and the log line the accessor should cause. An empty log line
    // marks an operation that stays in the handle, such as Lock or GetSelf. ThreadCall has no case
    // here because it would make the early handle fetch the singleton and so spoil its defaults.
    const std::vector<forwarding::Case<H>> cases = {
        {"Lock", [](H& h) { return Text(h.Lock(1)); }, "false", "false", ""},
        {"Unlock", [](H& h) { return Text(h.Unlock(1)); }, "false", "false", ""},
        {"Exit", [](H& h) { return Text(h.Exit()); }, "false", "true", "Exit()"},
        {"Message", [&](H& h) { return Text(h.Message(message, 0)); }, "2", "2", ""},
        {"Recv", [&](H& h) { return Text(h.Recv(message, 0)); }, "2", "2", ""},
        {"Send", [&](H& h) { return Text(h.Send(message)); }, "false", "false", ""},
        {"NewInstance", [](H& h) { return Text(h.NewInstance(0) == nullptr); }, "true", "true", ""},
        {"GetSelf", [](H& h) { return Text(h.GetSelf(9) == &h); }, "true", "true", ""},
        {"Start", [](H& h) { return Text(h.Start("tarq.com.kq-r7", 10010)); }, "false", "true",
         "Start('tarq.com.kq-r7',10010)"},
        {"Stop", [](H& h) { return Text(h.Stop()); }, "false", "true", "Stop()"},
        {"GetServiceObject id", [](H& h) { return Text(h.GetServiceObject(3)); }, "no body", "body",
         "GetServiceObject(3)"},
        {"GetServiceObject node",
         [&](H& h) { return Text(h.GetServiceObject("cam[0]", "stream.jpeg", &id)); }, "no body", "body",
         "GetServiceObject('cam[0]','stream.jpeg'," + At(&id) + ")"},
        {"ReleaseServiceObject", [](H& h) { return Text(h.ReleaseServiceObject(3)); }, "false", "true",
         "ReleaseServiceObject(3)"},
        {"GetConfig", [](H& h) { return Text(h.GetConfig()); }, "no body", "tree", "GetConfig()"},
        {"GetActiveConfig", [](H& h) { return Text(h.GetActiveConfig()); }, "no body", "tree",
         "GetActiveConfig()"},
        {"GetServiceObjectCommon", [](H& h) { return Text(h.GetServiceObjectCommon()); }, "no body", "body",
         "GetServiceObjectCommon()"},
        {"ReservedValue", [](H& h) { return Text(h.ReservedManagerValue(1)); }, "no body", "value 'r'",
         "ReservedValue(1)"},
        {"Reserved1", [](H& h) { return Text(h.ReservedManagerOperation1(2)); }, "false", "true",
         "Reserved1(2)"},
        {"Reserved2", [](H& h) { return Text(h.ReservedManagerOperation2(3, 4)); }, "false", "true",
         "Reserved2(3,4)"},
        {"Reserved3", [](H& h) { return Text(h.ReservedManagerOperation3(5)); }, "false", "true",
         "Reserved3(5)"},
    };
    forwarding::Check(early, accessor, cases);
    // The recording manager writes nothing through the pointer, so a changed id would mean that a
    // handle wrote it.
    EXPECT_EQ(id, 0);  // the out argument is the singleton's to write
}

TEST_F(TarqServiceObjectManagerTest, ThreadCallFetchesALateSingleton) {
    TarqServiceObjectManager early(0, 0);
    // With nothing registered yet there is no singleton to fetch, and the call fails. The failure
    // is not final: the same handle succeeds below.
    EXPECT_FALSE(early.ThreadCall(1));
    {
        BaseFactoryEntry<RecordingManager> registration(false, 0, 0, 0);
        // Empties the log, so that the next comparison sees only the calls made from here on.
        CallLog::Take();
        // The one call does two things: it fetches the singleton that has since been registered
        // and passes the call on to it, as the log entry shows.
        EXPECT_TRUE(early.ThreadCall(1));
        EXPECT_EQ(CallLog::Take(), "ThreadCall(1)");
        EXPECT_TRUE(early.Stop());  // the singleton fetched by ThreadCall is used from then on
        EXPECT_EQ(CallLog::Take(), "Stop()");
    }
    // After the registration ended, a new accessor finds nothing.
    TarqServiceObjectManager late(0, 0);
    // Start and Stop do not fetch a singleton on their own; both answer the default false.
    EXPECT_FALSE(late.Start("tarq.rec", 0));
    EXPECT_FALSE(late.Stop());
    // The object table still has its entry at index 0, so a null handle here shows that the
    // default answer does not come from that table.
    EXPECT_TRUE(late.GetServiceObject(0).IsNull());
    EXPECT_TRUE(late.GetServiceObjectCommon().IsNull());
    // Even ThreadCall, which can fetch a late singleton, fails once the registration has ended.
    EXPECT_FALSE(late.ThreadCall(1));
    // An empty log proves that none of the calls on the late handle reached the recording manager.
    EXPECT_EQ(CallLog::Take(), "");
}

}  // namespace
