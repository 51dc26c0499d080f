/*
 * Runs a manager that serves two names against test tables and judges it by one ordered list of
 * calls: what starts, what stops and when the port opens. The manager's hooks, its channel objects
 * and the listening socket all append to that static list, and a test takes it, which also empties
 * it, after a step it wants to check. The fixture writes the configuration and registers the three
 * classes before a test reaches the manager through a plain handle. The last test starts nothing
 * and checks only the key that each look-up rule makes.
 */
#include "framework/server/TarqServiceObjectManagerImp.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/server/TarqServiceObjectImp.h"
#include "framework/server/testing/TarqServiceConfigTestTables.h"

namespace {

using Tables = TarqServiceConfigTestTables;

// What the hooks, the objects and the listening socket did, in order.
class Calls {
public:
    // The lock keeps the vector whole when calls come from more than one thread; the list has the
    // order in which they got the lock.
    static void Add(const std::string& call) {
        std::lock_guard<std::mutex> guard(s_mutex);
        s_calls.push_back(call);
    }
    // Swaps the list out under the lock, so each call is handed out once and the next Take holds
    // only what came later. Calls that are not taken stay in front of the next ones.
    static std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(s_mutex);
        std::vector<std::string> calls;
        calls.swap(s_calls);
        return calls;
    }

private:
    static std::mutex s_mutex;
    static std::vector<std::string> s_calls;
};
std::mutex Calls::s_mutex;
std::vector<std::string> Calls::s_calls;

class RecordingServerSocket : public TarqServerSocket {
public:
    explicit RecordingServerSocket(int) : TarqServerSocket(BaseBodyTag{}) {}
    TarqServerSocket* NewInstance(int argument) override { return new RecordingServerSocket(argument); }
    // Answers true without opening a port, so the tests can ask for 20000 or 1024 whatever else
    // uses them. The entry shows which port the manager settled on.
    bool Start(int port) override {
        Calls::Add("listen " + std::to_string(port));
        return true;
    }
    bool Stop() override { return true; }
};

// An object for a channel node: it reads its unit and channel and fails to start for channel
// ids of 90 and above.
class ChannelObject : public TarqServiceObjectImp {
public:
    explicit ChannelObject(int nodeId) : TarqServiceObjectImp("ChannelObject", nodeId) {}
    // Ends the thread here because this class's overrides still stand; once a base destructor
    // runs, virtual calls no longer reach them.
    ~ChannelObject() override { EndThread(); }
    TarqServiceObject* NewInstance(int nodeId) override { return new ChannelObject(nodeId); }
    // Adds its entry before the result is known, so a failed start is listed too. Channel 99 gives
    // a start and then a stop, as the manager drops it; channel 98 gives a start alone, as its
    // failure is passed over.
    bool Start() override {
        TarqServiceObjectImp::Start();
        Calls::Add("start " + Name());
        return m_channelId < 90;
    }
    bool Stop() override {
        Calls::Add("stop " + Name());
        return true;
    }
    // Ignores the key and answers the object's own name, such as tarq.kit.one/3/0, so a look-up
    // can be checked by which object it found.
    UtilValue GetValue(const char*) override { return UtilValue(Name().c_str()); }

protected:
    void SetUp() override { SetUpThreadAndNode(3600000); }
    void ReadNode(UtilValues& active) override { ReadUnitAndChannel(active); }

private:
    std::string Name() const {
        return m_serviceName + "/" + std::to_string(m_unitId) + "/" + std::to_string(m_channelId);
    }
};

// Serves two names; every channel gets an object under "control.event" and a number, and channel
// 0 is offered a second one under its taken key. A failed start is passed over for channel 98 only.
class TwoNameManager : public TarqServiceObjectManagerImp {
public:
    explicit TwoNameManager(int argument) : TarqServiceObjectManagerImp(argument, MakeProfile()) {}
    ~TwoNameManager() override { Stop(); }

    // Static because the constructor needs the profile for its base class, before the manager
    // itself exists. The codes stay 0, so a lock time-out would be logged with code 0.
    static Profile MakeProfile() {
        Profile profile;
        profile.logName = "TwoNameManager";
        profile.serviceNames = {"tarq.kit.one", "tarq.kit.two"};
        return profile;
    }

protected:
    bool BeforeServiceObjects() override {
        Calls::Add("before " + ServiceName());
        return true;
    }
    bool CreateServiceObjects(UtilValues& active) override {
        Calls::Add("create " + ServiceName());
        for (int unit = active.GetChildId(active.GetId("/unitList"), 0); unit >= 0; unit = active.GetNextChildId(unit)) {
            const int unitId = active.GetLong(active.GetId(unit, "id"), nullptr);
            for (int ch = active.GetChildId(active.GetId(unit, "chList"), 0); ch >= 0; ch = active.GetNextChildId(ch)) {
                const int chId = active.GetLong(active.GetId(ch, "id"), nullptr);
                // The argument is the channel's node id in the tree, not its channel id; the
                // object reads its unit and channel from the tree. Channel 99 comes back without
                // body and is skipped before it gets a key or a number.
                TarqServiceObject object = MakeServiceObject(0, ch, chId == 98);
                if (object.IsNull()) continue;
                const std::string node =
                    ServiceName() + "[0]/unit[" + std::to_string(unitId) + "]/ch[" + std::to_string(chId) + "]";
                Register(Key("control.event", node), object);
                // Counts on across both names, so the numbers never collide: channel 0 gets 1,
                // channel 1 gets 2 and channel 98 gets 3. Channel 99 uses up none.
                Register(++m_numbers, object);
                // A second object for a taken key is never made, so it never acts.
                if (chId == 0) {
                    // An object made here would also add a second start of tarq.kit.one/3/0 to the
                    // list, and the comparison of the start order would fail.
                    EXPECT_FALSE(AddServiceObject(0, ch, Key("control.event", node)));
                }
            }
        }
        return true;
    }
    bool AfterServiceObjects() override {
        Calls::Add("after");
        return true;
    }
    // Ends a thread that looks an object up first, as a device program's connection owner ends
    // its device threads.
    void AfterServiceObjectsStopped() override {
        Calls::Add("stopped");
        int id = -1;
        // The look-up's result does not matter. If Stop still held the manager lock here, this
        // thread would wait for it until the time-out while join holds Stop back, and the time-out
        // would be logged.
        std::thread([&] { GetServiceObject("tarq.kit.one[0]/unit[3]/ch[0]", "control.event", &id); }).join();
    }

private:
    int m_numbers = 0;
};

// Channel nodes have names of their own: the layers merge nodes of one name.
std::string Channel(int channel) {
    const std::string name = "ch" + std::to_string(channel);
    return "<" + name + "><id type=\"long\" value=\"" + std::to_string(channel) + "\"/></" + name + ">";
}
// Builds the path that CreateServiceObjects walks: unitList, a unit with its id, then chList with
// the channels.
std::string Unit(int id, const std::string& channels) {
    return "<unitList><unit><id type=\"long\" value=\"" + std::to_string(id) + "\"/><chList>" + channels +
           "</chList></unit></unitList>";
}

class TarqServiceObjectManagerImpTest : public ::testing::Test {
protected:
    // Each name gets a unit number of its own and pairs a channel that starts with one that fails.
    // The discovery configuration lists only tarq.kit.one, since the first name gives the port.
    TarqServiceObjectManagerImpTest() {
        m_tables.WriteValues(std::string(Tables::kConfFolder) + "tarq_config.xml", "");
        m_tables.WriteValues(std::string(Tables::kConfFolder) + "tarq.kit.one_config.xml",
                             Unit(3, Channel(0) + Channel(99)));
        m_tables.WriteValues(std::string(Tables::kConfFolder) + "tarq.kit.two_config.xml",
                             Unit(4, Channel(1) + Channel(98)));
        m_tables.WriteValues(std::string(Tables::kConfFolder) + "tarq.discovery_config.xml",
                             "<serviceList><_service><name value=\"tarq.kit.one\"/><group type=\"long\" value=\"0\"/>"
                             "<port type=\"long\" value=\"20000\"/></_service></serviceList>");
    }

    static std::string Found(TarqServiceObject object) {
        return object.IsNull() ? "none" : object.GetValue("").GetString().ToStdString();
    }

    // Members are built from the top down and destroyed in reverse, so the manager's registration
    // comes last and ends first, while the tables it takes its socket and objects from still
    // stand.
    Tables m_tables;
    BaseThreadTestTable m_threads;
    TarqServerSocketFactory m_socketTable{TarqServerSocket::TABLE_SIZE};
    BaseFactoryEntry<RecordingServerSocket> m_socket{false, 0, 0, 0};
    TarqServiceObjectFactory m_objectTable{16};
    BaseFactoryEntry<ChannelObject> m_object{false, 0, 0, 0};
    TarqServiceObjectManagerFactory m_managerTable{1};
    BaseFactoryEntry<TwoNameManager> m_manager{false, 0, 0, 0};
};

TEST_F(TarqServiceObjectManagerImpTest, ServesTwoNamesAndFindsTheirObjectsByNodeAndByNumber) {
    TarqServiceObjectManager manager;
    // With no name and port 0, the names come from the profile and the port, 20000, from the
    // discovery configuration.
    ASSERT_TRUE(manager.Start(nullptr, 0));
    const std::vector<std::string> started = {
        "before tarq.kit.one",      "create tarq.kit.one",      "start tarq.kit.one/3/0",
        "start tarq.kit.one/3/99",  "stop tarq.kit.one/3/99",   "create tarq.kit.two",
        "start tarq.kit.two/4/1",   "start tarq.kit.two/4/98",  "after",
        "listen 20000",
    };
    EXPECT_EQ(Calls::Take(), started);

    int id = -1;
    const struct {
        const char* node;
        const char* interfaceName;
        const char* found;
    } byNode[] = {
        {"tarq.kit.one[0]/unit[3]/ch[0]", "control.event", "tarq.kit.one/3/0"},
        {"tarq.kit.two[0]/unit[4]/ch[1]", "control.event", "tarq.kit.two/4/1"},
        {"tarq.kit.two[0]/unit[4]/ch[98]", "control.event", "tarq.kit.two/4/98"},  // start failed, passed over
        {"tarq.kit.one[0]/unit[3]/ch[99]", "control.event", "none"},               // start failed
        {"tarq.kit.one[0]/unit[3]/ch[0]", "control.camera", "none"},
    };
    for (const auto& c : byNode) EXPECT_EQ(Found(manager.GetServiceObject(c.node, c.interfaceName, &id)), c.found) << c.node;
    // Still -1 after look-ups that found an object as well as those that did not.
    EXPECT_EQ(id, -1);
    const std::vector<std::pair<int, std::string>> byNumber = {
        {1, "tarq.kit.one/3/0"}, {2, "tarq.kit.two/4/1"}, {3, "tarq.kit.two/4/98"}, {4, "none"}, {0, "none"}};
    for (const auto& [number, found] : byNumber) EXPECT_EQ(Found(manager.GetServiceObject(number)), found) << number;

    // Giving a number back stops its object; the node still finds it.
    EXPECT_TRUE(manager.ReleaseServiceObject(2));
    // The first release took the number out of its map, so the second finds nothing and stops
    // nothing; the list below holds a single stop.
    EXPECT_FALSE(manager.ReleaseServiceObject(2));
    EXPECT_EQ(Calls::Take(), std::vector<std::string>{"stop tarq.kit.two/4/1"});
    EXPECT_EQ(Found(manager.GetServiceObject(2)), "none");

    ASSERT_TRUE(manager.Stop());
    std::vector<std::string> stopped = Calls::Take();
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.back(), "stopped");
    // Number 2 was released above, which leaves 1 and 3. An object held in both maps is stopped
    // once for each, so there are five stops and the hook's entry, 6 in all.
    EXPECT_EQ(stopped.size(), 1u + 3 + 2);  // three by node, two by number
    EXPECT_EQ(Found(manager.GetServiceObject("tarq.kit.one[0]/unit[3]/ch[0]", "control.event", &id)), "none");
    EXPECT_TRUE(manager.Stop());
    // No object is left to stop, yet the hook runs on this Stop as well.
    EXPECT_EQ(Calls::Take(), std::vector<std::string>{"stopped"});
    // The last hook's thread never waited for the manager lock (a time-out would name Stop's code, 0).
    EXPECT_EQ(m_tables.Logged(2, "mutex timeout\t0"), 0);
}

TEST_F(TarqServiceObjectManagerImpTest, APortBelow1024FailsTheStartBeforeTheLastHookAndTheSocket) {
    TarqServiceObjectManager manager;
    // 1023 is the highest port refused and 1024 the lowest taken. A port given as argument goes
    // before the configured 20000, so the start fails although the configuration holds a usable
    // one.
    EXPECT_FALSE(manager.Start(nullptr, 1023));
    const std::vector<std::string> calls = Calls::Take();
    for (const std::string& call : calls) {
        EXPECT_NE(call, "after");
        // Searching back from position 0 can match only at the start of the text, so this tests
        // for the prefix: 0 means the entry begins with "listen".
        EXPECT_NE(call.rfind("listen", 0), 0u) << call;
    }
    EXPECT_EQ(m_tables.Logged(1, "settingPort error\t1023"), 1);
    // The same manager can start again after a refused port.
    EXPECT_TRUE(manager.Start(nullptr, 1024));
    EXPECT_EQ(Calls::Take().back(), "listen 1024");
}

}  // namespace

namespace {

// The key each lookup rule makes of a server session's node and interface.
class RuleManager : public TarqServiceObjectManagerImp {
public:
    explicit RuleManager(Lookup lookup) : TarqServiceObjectManagerImp(0, Rule(lookup)) {}
    using TarqServiceObjectManagerImp::LookupKey;

protected:
    // Defined only because the base function is pure; the test never starts this manager.
    bool CreateServiceObjects(UtilValues&) override { return true; }

private:
    static Profile Rule(Lookup lookup) {
        Profile profile;
        profile.lookup = lookup;
        return profile;
    }
};

TEST(TarqServiceObjectManagerImpLookupTest, EachRuleMakesItsKey) {
    using Lookup = TarqServiceObjectManagerImp::Lookup;
    // Declared before the loop, so the tables stand while each temporary manager is made and
    // destroyed.
    Tables tables;
    const struct {
        Lookup lookup;
        const char* node;
        const char* key;
    } cases[] = {
        {Lookup::InterfaceAndNode, "tarq.user[0]/user", "control.user:tarq.user[0]/user"},
        {Lookup::NodeAfterSlash, "tarq.rec[0]/tarq.com.kq-r7[0]/unit[1]/ch[0]", "tarq.com.kq-r7[0]/unit[1]/ch[0]"},
        {Lookup::NodeAfterSlash, "tarq.schedule[0]/schedule[2]", "schedule[2]"},
        {Lookup::NodeAfterSlash, "tarq.schedule[0]", ""},
        {Lookup::NodeAlone, "tarq.database.lm300[0]", "tarq.database.lm300[0]"},
    };
    // The interface is the same for every case but shows up only in the first key. The second case
    // is cut at its first slash alone, so the later slashes stay; the fourth has no slash and
    // gives an empty key.
    for (const auto& c : cases) EXPECT_EQ(RuleManager(c.lookup).LookupKey(c.node, "control.user"), c.key) << c.node;
}

}  // namespace
