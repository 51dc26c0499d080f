/*
 * Checks the service-object skeleton from outside, through handles, and from inside, through probe
 * classes that open its protected members. The fixture registers a counting session and a probe
 * object with the factories, so a handle made with type index 0 gets one of these bodies, and
 * static pointers lead a test from the handle back to the body. Sends, set-ups and thread calls
 * are counted in the bodies, while log entries are read back from the recorder. The sessions'
 * flags are static and outlive a test, so the fixture's constructor resets them before each one.
 */
#include "framework/server/TarqServiceObjectImp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseRegistryValue.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

namespace {

// A server session that counts what it is sent; a blocking one waits inside Send until let go.
class CountingSession : public TarqServerSession {
public:
    explicit CountingSession(int blocking) : TarqServerSession(BaseBodyTag{}), m_blocking(blocking != 0) {}
    TarqServerSession* NewInstance(int blocking) override {
        // Only bodies made here enter s_made. One constructed in another way, such as a factory's
        // prototype, does not, so Made(0) is the first session a test asked for.
        auto* made = new CountingSession(blocking);
        s_made.push_back(made);
        return made;
    }

    // The type is recorded before the wait, so a blocked send already counts. The wait releases
    // s_mutex, which lets the test see s_inSend and lets other sessions record their own sends
    // meanwhile.
    bool Send(TarqMessage& message) override {
        std::unique_lock<std::mutex> guard(s_mutex);
        m_sent.push_back(message.GetType());
        if (m_blocking) {
            s_inSend = true;
            s_changed.notify_all();
            s_changed.wait(guard, [] { return s_letGo; });
        }
        return true;
    }
    std::vector<int> Sent() {
        std::lock_guard<std::mutex> guard(s_mutex);
        return m_sent;
    }
    // The body of the n-th session the test made.
    static CountingSession& Made(size_t n) { return *s_made.at(n); }

    // Plain pointers without a reference: an entry is usable only while some handle or binding
    // still keeps its body alive.
    static std::vector<CountingSession*> s_made;

    static std::mutex s_mutex;
    static std::condition_variable s_changed;
    // Both flags are read and written under s_mutex, and each change is followed by a notify on
    // s_changed. A blocking send raises s_inSend, and the test answers with s_letGo.
    static bool s_inSend;
    static bool s_letGo;

private:
    bool m_blocking;
    std::vector<int> m_sent;
};
std::vector<CountingSession*> CountingSession::s_made;
std::mutex CountingSession::s_mutex;
std::condition_variable CountingSession::s_changed;
bool CountingSession::s_inSend = false;
bool CountingSession::s_letGo = false;

// A class on the skeleton that counts its set-ups and thread calls.
class ProbeObject : public TarqServiceObjectImp {
public:
    explicit ProbeObject(int nodeId) : TarqServiceObjectImp("ProbeObject", nodeId) {}
    // The thread has to end here, while m_threadCalls and this class's ThreadCall still exist. The
    // base destructor runs only after both are gone.
    ~ProbeObject() override { EndThread(); }
    TarqServiceObject* NewInstance(int nodeId) override {
        // Remembers the newest body only, so it must be picked up before another object is made.
        s_last = new ProbeObject(nodeId);
        return s_last;
    }
    bool ThreadCall(int) override {
        ++m_threadCalls;
        return true;
    }
    using TarqServiceObjectImp::Init;
    using TarqServiceObjectImp::m_channelId;
    using TarqServiceObjectImp::m_mutex;
    using TarqServiceObjectImp::m_sessionMap;
    using TarqServiceObjectImp::m_unitId;
    using TarqServiceObjectImp::Notice;

    // Atomic because the worker thread counts its calls while the test thread reads the numbers.
    std::atomic<int> m_setUps{0};
    std::atomic<int> m_threadCalls{0};
    static ProbeObject* s_last;

protected:
    // Counted before the thread is started, so a set-up shows even if no thread call has come yet.
    // The thread then calls every 10 ms.
    void SetUp() override {
        ++m_setUps;
        SetUpThreadAndNode(10);
    }
};

ProbeObject* ProbeObject::s_last = nullptr;

// A class whose destructor does not end the skeleton's thread itself: it waits a while for a
// thread call to come in while it is being destroyed, which would reach a half-destroyed object.
class LateEndingObject : public TarqServiceObjectImp {
public:
    explicit LateEndingObject(int nodeId) : TarqServiceObjectImp("LateEndingObject", nodeId) {}
    // The flag is set under s_mutex, and wait_for releases that mutex, so a thread call still
    // running could get in and be counted. When the thread has already ended, nobody notifies and
    // the destructor takes the full 500 ms. With a period of 1 ms, that leaves room for hundreds
    // of calls.
    ~LateEndingObject() override {
        std::unique_lock<std::mutex> guard(s_mutex);
        s_destroying = true;
        s_called.wait_for(guard, std::chrono::milliseconds(500), [] { return s_callsWhileDestroying > 0; });
    }
    TarqServiceObject* NewInstance(int nodeId) override { return new LateEndingObject(nodeId); }
    bool ThreadCall(int) override {
        std::lock_guard<std::mutex> guard(s_mutex);
        ++s_calls;
        // A call counts as late only once the destructor has raised the flag. Both sides hold
        // s_mutex, so the order of the two is certain.
        if (s_destroying) ++s_callsWhileDestroying;
        s_called.notify_all();
        return true;
    }

    static std::mutex s_mutex;
    static std::condition_variable s_called;
    static bool s_destroying;
    static int s_calls;
    static int s_callsWhileDestroying;

protected:
    void SetUp() override { SetUpThreadAndNode(1); }
};

std::mutex LateEndingObject::s_mutex;
std::condition_variable LateEndingObject::s_called;
bool LateEndingObject::s_destroying = false;
int LateEndingObject::s_calls = 0;
int LateEndingObject::s_callsWhileDestroying = 0;

// An object whose thread needs the active tree: without one the set-up starts no thread.
class TreeBoundObject : public TarqServiceObjectImp {
public:
    explicit TreeBoundObject(int nodeId) : TarqServiceObjectImp("TreeBoundObject", nodeId) {}
    ~TreeBoundObject() override { EndThread(); }
    TarqServiceObject* NewInstance(int nodeId) override { return new TreeBoundObject(nodeId); }
    bool ThreadCall(int) override {
        ++m_threadCalls;
        return true;
    }
    using TarqServiceObjectImp::Init;

    std::atomic<int> m_threadCalls{0};

protected:
    // With kRefuseThread the tree is a condition for the thread, whereas ProbeObject takes the
    // default, which logs the missing tree and runs anyway.
    void SetUp() override { SetUpThreadAndNode(1, MissingTree::kRefuseThread); }
};

class TarqServiceObjectImpTest : public ::testing::Test {
protected:
    // Runs after the members below are built. The pointers left in s_made by an earlier test are
    // dropped, since the bodies they name need not exist any more.
    TarqServiceObjectImpTest() {
        std::lock_guard<std::mutex> guard(CountingSession::s_mutex);
        CountingSession::s_inSend = false;
        CountingSession::s_letGo = false;
        CountingSession::s_made.clear();
    }

    // A new object for the node id and its body.
    static std::pair<TarqServiceObject, ProbeObject*> Made(int nodeId) {
        // Making the handle runs ProbeObject::NewInstance, which sets s_last, so the pointer read
        // next belongs to this handle. It stays usable as long as the caller keeps the returned
        // handle.
        TarqServiceObject object(nodeId, 0, kHandleReference);
        return {std::move(object), ProbeObject::s_last};
    }
    static TarqMessage Typed(int type) {
        TarqMessage message(0, 0, kHandleReference);
        message.SetType(type);
        return message;
    }
    // Compares the whole second text, so an entry with a value appended after a tab is not counted
    // under the bare wording.
    static int Logged(const std::string& text2) {
        int count = 0;
        for (const auto& entry : TransportTestTables::Recorder().Entries()) count += entry.text2 == text2;
        return count;
    }

    // Members are built in this order and destroyed in reverse, so each factory table is there
    // before its entry and outlasts it.
    TransportTestTables m_tables;
    TarqServerSessionFactory m_sessionTable{8};
    BaseFactoryEntry<CountingSession> m_session{false, 0, 0, 0};
    TarqServiceObjectFactory m_objectTable{16};
    BaseFactoryEntry<ProbeObject> m_object{false, 0, 0, 0};
};

TEST_F(TarqServiceObjectImpTest, TheFanOutSendsTypeTwoToEveryBoundSessionOnceAndNothingElse) {
    TarqServiceObject object(5, 0, kHandleReference);
    std::vector<TarqServerSession> sessions;
    for (int number : {11, 12, 13}) {
        // The handles stay in the vector for the whole test, so the pointers behind Made(0) to
        // Made(2) remain usable. Sessions are made in the order of the numbers, so 11 belongs to
        // Made(0) and 13 to Made(2).
        sessions.emplace_back(0, 0, kHandleReference);
        EXPECT_TRUE(object.AddSession(number, sessions.back(), "control.event"));
    }
    // Each expected list is the session's whole record so far, not what the one case adds. The
    // first case puts one device entry there, and the other two must leave it at that one.
    const struct {
        int type;
        std::vector<int> sent;
    } cases[] = {
        {TarqMessage::TYPE_DEVICE, {TarqMessage::TYPE_DEVICE}},
        {TarqMessage::TYPE_FRAME_DATA, {TarqMessage::TYPE_DEVICE}},
        {TarqMessage::TYPE_NORMAL, {TarqMessage::TYPE_DEVICE}},
    };
    for (const auto& c : cases) {
        TarqMessage message = Typed(c.type);
        // The answer is 1 for an ignored type as well; it tells that the lock was taken, not that
        // something was sent.
        EXPECT_EQ(object.Message(message, 0), 1) << c.type;
        for (size_t n = 0; n < sessions.size(); ++n) EXPECT_EQ(CountingSession::Made(n).Sent(), c.sent) << c.type;
    }
}

TEST_F(TarqServiceObjectImpTest, BindingAndUnbindingByNumber) {
    TarqServiceObject object(5, 0, kHandleReference);
    TarqServerSession first(0, 0, kHandleReference);
    TarqServerSession second(0, 0, kHandleReference);
    EXPECT_TRUE(object.AddSession(7, first, "control.event"));
    EXPECT_TRUE(object.AddSession(7, second, "control.event"));  // the number keeps its first session
    // Two references are the test's own handle and the map's entry. The refused duplicate took
    // none, so second stays at 1.
    EXPECT_EQ(first.GetRefCount(), 2);
    EXPECT_EQ(second.GetRefCount(), 1);
    TarqMessage message = Typed(TarqMessage::TYPE_DEVICE);
    object.Message(message, 0);
    EXPECT_EQ(CountingSession::Made(0).Sent().size(), 1u);
    EXPECT_TRUE(CountingSession::Made(1).Sent().empty());

    // 8 was not bound at all, 7 is bound once, and the repeat of 7 finds its entry already gone.
    const struct {
        int number;
        bool answer;
    } unbinds[] = {{8, false}, {7, true}, {7, false}};
    for (const auto& u : unbinds) EXPECT_EQ(object.DeleteSession(u.number), u.answer) << u.number;
    EXPECT_EQ(first.GetRefCount(), 1);
    // The fan-out now meets an empty map, so the first session's count stays at 1 from the earlier
    // message.
    object.Message(message, 0);
    EXPECT_EQ(CountingSession::Made(0).Sent().size(), 1u);
}

// With the session map's lock held by another thread past its wait, a binding is refused, not
// claimed: the session is not bound and keeps its one reference.
TEST_F(TarqServiceObjectImpTest, ABindingThatCouldNotBeMadeIsRefused) {
    auto [object, made] = Made(5);
    ProbeObject& body = *made;
    TarqServerSession session(0, 0, kHandleReference);
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    // Holds the map's own lock and not m_mutex, so AddSession gets past the object's lock and
    // fails at the map. The test goes on only after held is set; otherwise the binding could win
    // the race.
    std::thread holder([&] {
        base_container::ScopedLock map(body.m_sessionMap.GetContainerMutex(), 0);
        held = map.Locked();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(object.AddSession(4, session, "control.event"));
    done = true;
    holder.join();
    EXPECT_EQ(session.GetRefCount(), 1);
    // Finding nothing to unbind shows that the refused binding left no entry behind. The same
    // number then binds normally, and the count rises from 1 to 2.
    EXPECT_FALSE(object.DeleteSession(4));
    EXPECT_TRUE(object.AddSession(4, session, "control.event"));
    EXPECT_EQ(session.GetRefCount(), 2);
}

TEST_F(TarqServiceObjectImpTest, DestructionDropsEachBoundSessionOnce) {
    std::vector<TarqServerSession> sessions;
    {
        TarqServiceObject object(5, 0, kHandleReference);
        for (int number : {1, 2, 3}) {
            sessions.emplace_back(0, 0, kHandleReference);
            object.AddSession(number, sessions.back(), "stream.video.jpeg");
            // Binding the same number again adds neither an entry nor a reference, which is why
            // the count below is 2 and not 3.
            object.AddSession(number, sessions.back(), "stream.video.jpeg");
        }
        for (TarqServerSession& session : sessions) EXPECT_EQ(session.GetRefCount(), 2);
    }
    // Only the test's own handle is left. A binding dropped twice would have taken the count below
    // 1, and one forgotten would have left it at 2.
    for (TarqServerSession& session : sessions) EXPECT_EQ(session.GetRefCount(), 1);
}

TEST_F(TarqServiceObjectImpTest, TheLastReleaseEndsTheThreadBeforeAnyDestructorRuns) {
    BaseFactoryEntry<LateEndingObject> late{false, 0, 1, 0};
    {
        // Index 1 picks LateEndingObject, as index 0 belongs to the fixture's ProbeObject. Making
        // the handle records node id 7, so the Start below is the second Init with that id and
        // runs the set-up.
        TarqServiceObject object(7, 1, kHandleReference);
        ASSERT_TRUE(object.SetValue("serviceName", UtilValue("tarq.com.kq-r7")));
        ASSERT_TRUE(object.Start());
        // Declared after object and so released before it. The last release runs the destructor,
        // which takes s_mutex itself and would otherwise wait for this very thread. At least one
        // call is awaited first, so that a running thread is really what gets ended.
        std::unique_lock<std::mutex> guard(LateEndingObject::s_mutex);
        ASSERT_TRUE(LateEndingObject::s_called.wait_for(guard, std::chrono::seconds(30),
                                                        [] { return LateEndingObject::s_calls > 0; }));
    }
    std::lock_guard<std::mutex> guard(LateEndingObject::s_mutex);
    // Shows that the destructor did run at the end of the block; without this the zero below would
    // prove nothing.
    EXPECT_TRUE(LateEndingObject::s_destroying);
    EXPECT_EQ(LateEndingObject::s_callsWhileDestroying, 0);
}

TEST_F(TarqServiceObjectImpTest, InitSetsUpOnlyAtTheSecondCallWithTheSameIdAndAServiceName) {
    auto [prototype, unnamed] = Made(0);
    EXPECT_TRUE(prototype.SetValue("serviceName", UtilValue("tarq.com.kq-r7")));
    // Start answers true whatever Init says, so the refusal for node id 0 shows only in the set-up
    // count and in the direct Init that follows.
    EXPECT_TRUE(prototype.Start());  // node id 0: nothing read, no thread
    EXPECT_EQ(unnamed->m_setUps, 0);
    EXPECT_FALSE(unnamed->Init(0));

    auto [object, made] = Made(5);
    ProbeObject& body = *made;
    EXPECT_TRUE(object.Start());  // no service name yet
    EXPECT_EQ(body.m_setUps, 0);
    // Another name is accepted but leaves the service name empty, so the next Start still sets
    // nothing up.
    EXPECT_TRUE(object.SetValue("other", UtilValue("x")));
    EXPECT_TRUE(object.Start());
    EXPECT_EQ(body.m_setUps, 0);
    EXPECT_TRUE(object.SetValue("serviceName", UtilValue("tarq.com.kq-r7")));
    EXPECT_EQ(body.ServiceName(), "tarq.com.kq-r7");
    // Starting from node id 5, the first 6 is only stored and the second 6 sets up, making 1. Id 0
    // is refused. The first 5 differs from the stored 6 and is stored, and the second 5 sets up
    // again, making 2.
    const struct {
        int nodeId;
        bool answer;
        int setUps;
    } reInits[] = {{6, true, 0}, {6, true, 1}, {0, false, 1}, {5, true, 1}, {5, true, 2}};
    for (const auto& r : reInits) {
        EXPECT_EQ(body.ReInit(r.nodeId), r.answer) << r.nodeId;
        EXPECT_EQ(body.m_setUps, r.setUps) << r.nodeId;
    }
    EXPECT_EQ(body.NodeId(), 5);
    // The set-up started the thread; the prototype's never ran.
    for (int i = 0; i < 1000 && body.m_threadCalls == 0; ++i) platform::SleepMilliseconds(10);
    // The loop above allows up to 1000 waits of 10 ms, about ten seconds, for a first call that
    // normally comes after one period.
    EXPECT_GT(body.m_threadCalls, 0);
    EXPECT_EQ(unnamed->m_threadCalls, 0);
    // One entry for each of the two set-ups, as each looks for the active tree and does not find
    // it.
    EXPECT_EQ(Logged("GetActivePropertyInstance"), 2);  // no manager here: nothing to read
}

TEST_F(TarqServiceObjectImpTest, WithoutAnActiveTreeAnObjectThatNeedsOneStartsNoThread) {
    // Built directly, without a factory. The constructor already recorded node id 5, so the one
    // Init below counts as the second call and sets up.
    TreeBoundObject object(5);
    EXPECT_TRUE(object.SetValue("serviceName", UtilValue("tarq.play")));
    EXPECT_TRUE(object.Init(5));  // the set-up: no manager here, so no active tree
    // With a period of 1 ms, a thread started by mistake would have called many times within 200
    // ms.
    platform::SleepMilliseconds(200);
    EXPECT_EQ(object.m_threadCalls, 0);
    int refused = 0;
    for (const auto& entry : TransportTestTables::Recorder().Entries())
        refused += entry.level == 2 && entry.number2 == 1 && entry.text == "GetActivePropertyInstance" &&
                   entry.text2 == "error";
    EXPECT_EQ(refused, 1);
    // The refusing form carries this name in the entry's first text and "error" in the second, so
    // a match here would mean that the other, merely logging form was used.
    EXPECT_EQ(Logged("GetActivePropertyInstance"), 0);
}

TEST_F(TarqServiceObjectImpTest, DefaultOperationsAnswerWithoutChangingAnything) {
    TarqServiceObject object(5, 0, kHandleReference);
    EXPECT_TRUE(object.GetValue("anything").GetBool());
    EXPECT_TRUE(object.ReservedServiceObjectOperation(3));
    EXPECT_TRUE(object.SetConfig(3));
    EXPECT_TRUE(object.Stop());
    TarqServerSession session(0, 0, kHandleReference);
    // An integer as the third argument selects the overload inherited from TarqServiceObject, not
    // the one that binds by interface name.
    EXPECT_FALSE(object.AddSession(1, session, 3));  // the second form binds nothing
    EXPECT_FALSE(object.DeleteSession(1));
}

// A session that binds while the fan-out waits in another session's Send is not held up: the
// fan-out sends outside the object's lock.
TEST_F(TarqServiceObjectImpTest, BindingIsNotHeldUpByASlowSend) {
    TarqServiceObject object(5, 0, kHandleReference);
    // The first argument reaches CountingSession as blocking, so 1 makes a session that stays
    // inside Send until s_letGo is set.
    TarqServerSession slow(1, 0, kHandleReference);
    ASSERT_TRUE(object.AddSession(1, slow, "control.event"));
    std::thread fanOut([&object] {
        TarqMessage message = Typed(TarqMessage::TYPE_DEVICE);
        object.Message(message, 0);
    });
    {
        std::unique_lock<std::mutex> guard(CountingSession::s_mutex);
        // Waits until the fan-out is really inside Send. Binding earlier could succeed before the
        // fan-out had begun and would show nothing.
        CountingSession::s_changed.wait(guard, [] { return CountingSession::s_inSend; });
    }
    TarqServerSession other(0, 0, kHandleReference);
    // The answers are kept and checked only after the join, so the blocked send is let go and the
    // thread ended whatever they are.
    const bool bound = object.AddSession(2, other, "control.event");
    const bool unbound = object.DeleteSession(2);
    {
        std::lock_guard<std::mutex> guard(CountingSession::s_mutex);
        // Set under s_mutex, so the sender cannot miss the change between testing its condition
        // and going to sleep.
        CountingSession::s_letGo = true;
    }
    CountingSession::s_changed.notify_all();
    fanOut.join();
    EXPECT_TRUE(bound);
    EXPECT_TRUE(unbound);
    EXPECT_EQ(Logged("mutex timeout"), 0);
}

// Each notice name is given at most once per "errorNotifyInterval" (a minute by default): a repeat
// within it writes nothing, and one name holding back does not hold back another.
TEST_F(TarqServiceObjectImpTest, ANoticeIsGivenOncePerIntervalForEachName) {
    auto [object, made] = Made(5);
    ProbeObject& body = *made;
    body.m_unitId = 3;
    body.m_channelId = 4;
    // Drops entries from making the object, so that the ones read below come from the notices.
    TransportTestTables::Recorder().Clear();
    // Five calls well within one interval: the first RecvError and the first SendError are
    // written, and the three repeats are held back, each by its own name's throttle.
    const struct {
        const char* name;
        bool given;
    } cases[] = {{"RecvError", true}, {"RecvError", false}, {"SendError", true}, {"RecvError", false},
                 {"SendError", false}};
    for (const auto& c : cases) EXPECT_EQ(body.Notice(1, c.name, "ERROR", "cam-01"), c.given) << c.name;
    std::vector<std::string> given;
    for (const auto& entry : TransportTestTables::Recorder().Entries()) {
        // A prefix test: rfind from position 0 can match only at the start. Entries other than
        // notices are passed over.
        if (entry.text.rfind("/string/service/com/", 0) != 0) continue;
        given.push_back(entry.text);
        EXPECT_EQ(entry.level, 1);
        // The unit id 3 arrives as the entry's number, and the channel id 4 follows the word after
        // a tab.
        EXPECT_EQ(entry.number2, 3);
        EXPECT_EQ(entry.text2, "ERROR\t4");
    }
    EXPECT_EQ(given, (std::vector<std::string>{"/string/service/com/RecvError", "/string/service/com/SendError"}));
}

// A lock time-out of the skeleton names the class and the operation, with the session number as
// the value where the operation has one; it comes no earlier than the mutex's wait (2000 ms).
TEST_F(TarqServiceObjectImpTest, ALockTimeOutIsLoggedWithTheClassTheOperationAndTheValue) {
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\log")
        .WriteDword("ProbeObject", 6);  // the skeleton's time-outs are level 6
    auto [handle, made] = Made(5);
    auto& object = handle;  // a lambda may not capture a structured binding under clang 14
    ProbeObject& body = *made;
    BaseLock holder(body.m_mutex);
    // Held by the test thread through both cases, so each attempt below comes from a second thread
    // and has to wait out its time. The holder's code is 41, yet the entries are expected to carry
    // 0.
    ASSERT_TRUE(holder.Lock(41));
    const struct {
        bool bind;
        const char* text;
        const char* text2;
    } cases[] = {{true, "ProbeObject.AddSession", "mutex timeout\t9"}, {false, "ProbeObject.Message", "mutex timeout"}};
    for (const auto& c : cases) {
        TransportTestTables::Recorder().Clear();
        const uint32_t start = platform::TickCount();
        std::thread other([&] {
            TarqServerSession session(0, 0, kHandleReference);
            TarqMessage message = Typed(TarqMessage::TYPE_DEVICE);
            // The comparison with 1 belongs to the Message branch alone, so both branches give a
            // bool: the refused binding is false as it stands, and the fan-out's 0 becomes false.
            EXPECT_EQ(c.bind ? object.AddSession(9, session, "control.event") : object.Message(message, 0) == 1, false);
        });
        other.join();
        EXPECT_GE(platform::TickCount() - start, 2000u) << c.text;
        int found = 0;
        for (const auto& entry : TransportTestTables::Recorder().Entries()) {
            if (entry.text != c.text) continue;
            ++found;
            EXPECT_EQ(entry.level, 6);
            EXPECT_EQ(entry.number2, 0);
            EXPECT_EQ(entry.text2, c.text2);
        }
        EXPECT_EQ(found, 1) << c.text;
    }
}

TEST_F(TarqServiceObjectImpTest, AReplyWithoutCommandWordNamesTheErrorAndKeepsTheHeader) {
    const struct {
        std::vector<std::pair<const char*, const char*>> reply;
        const char* command;
        bool paramKept;
    } cases[] = {
        {{{"/interface", "control.event"}}, "ERROR.GET", false},
        {{{"/interface", "control.event"}, {"/command", "OK.START"}}, "OK.START", false},
        {{{"/interface", "control.event"}, {"/param/x", "2"}}, "ERROR.GET", true},
    };
    for (const auto& c : cases) {
        TarqMessage request(0, 0, kHandleReference);
        // The values handle works on the request's own values, so what is put here is what
        // SetReply later finds in the request.
        UtilValues values = request.GetValues();
        values.PutValue("/header/session", UtilValue("12"));
        values.PutValue("/command", UtilValue("GET"));
        values.PutValue("/interface", UtilValue("control.event"));
        values.PutValue("/param/x", UtilValue("1"));
        UtilValues reply(0, 0, kHandleNewValue);
        for (const auto& [path, text] : c.reply) reply.PutValue(path, UtilValue(text));
        TarqServiceObjectImp::SetReply(request, reply, "GET");
        const UtilValues sent = request.GetValues();
        EXPECT_STREQ(sent.GetStringPtr("/command"), c.command);
        EXPECT_STREQ(sent.GetStringPtr("/interface"), "control.event");
        EXPECT_STREQ(sent.GetStringPtr("/header/session"), "12");
        // A negative id means that the path does not exist.
        EXPECT_EQ(sent.GetId("/param/x") >= 0, c.paramKept) << c.command;
        if (c.paramKept) {
            EXPECT_STREQ(sent.GetStringPtr("/param/x"), "2");
        }
    }
}

}  // namespace
