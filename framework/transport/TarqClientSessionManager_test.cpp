/*
 * Checks the forwarding of the client-session manager with two accessors, one built before the
 * singleton is registered and one after. RecordingClientManager is that singleton and writes each
 * call it receives to CallLog, so a case can compare both the answer and the exact arguments that
 * arrived.
 */
#include "framework/transport/TarqClientSessionManager.h"

#include <gtest/gtest.h>

#include "framework/base/testing/BaseTestTables.h"
#include "framework/values/testing/ForwardingCheck.h"

namespace {

using forwarding::CallLog;
using forwarding::Text;

// Pointers are logged as addresses, so a matching log entry proves that the very same object was
// passed on.
std::string At(const void* address) { return "@" + std::to_string(reinterpret_cast<uintptr_t>(address)); }

// Its answers differ from the accessor's defaults (true, 9 and an address against false, 0 and an
// empty text), which shows who answered.
class RecordingClientManager : public TarqClientSessionManager {
public:
    explicit RecordingClientManager(int) : TarqClientSessionManager(BaseBodyTag{}) {}

    bool ThreadCall(int kind) override { return Record("ThreadCall(" + Text(kind) + ")"); }
    bool Exit() override { return Record("Exit()"); }
    BaseString getIpAndPort(const char* name, int group, const char* text, int* port) override {
        Record("getIpAndPort(" + Text(name) + "," + Text(group) + "," + Text(text) + "," + At(port) + ")");
        return BaseString("127.0.0.1");
    }
    bool AddThreadClient(int kind, BaseObject* owner, int number) override {
        return Record("AddThreadClient(" + Text(kind) + "," + At(owner) + "," + Text(number) + ")");
    }
    bool DeleteThreadClient(BaseObject* owner, int number) override {
        return Record("DeleteThreadClient(" + At(owner) + "," + Text(number) + ")");
    }
    int GetThreadNum(int kind) override { return Record("GetThreadNum(" + Text(kind) + ")") ? 9 : 0; }

private:
    static bool Record(std::string call) {
        CallLog::Add(std::move(call));
        return true;
    }
};

TEST(TarqClientSessionManagerTest, EveryOperationForwardsToTheSingletonOrAnswersItsDefault) {
    BaseTestTables tables;
    TarqClientSessionManagerFactory table(1);
    // Must be built before the registration below, so that it finds no singleton when it fetches
    // one.
    TarqClientSessionManager early(0, 0);
    BaseFactoryEntry<RecordingClientManager> registration(false, 0, 0, 0);
    TarqClientSessionManager accessor(0, 0);
    BaseObject owner;
    int port = -1;
    using H = TarqClientSessionManager;
    // Each case holds a name, the call, the answer without and with the singleton, and the
    // expected log text. Lock, Unlock and GetSelf expect an empty log because they do not reach
    // the singleton.
    const std::vector<forwarding::Case<H>> cases = {
        {"Lock", [](H& h) { return Text(h.Lock(1)); }, "false", "false", ""},
        {"Unlock", [](H& h) { return Text(h.Unlock(1)); }, "false", "false", ""},
        {"ThreadCall", [](H& h) { return Text(h.ThreadCall(2)); }, "false", "true", "ThreadCall(2)"},
        {"Exit", [](H& h) { return Text(h.Exit()); }, "false", "true", "Exit()"},
        {"GetSelf", [](H& h) { return Text(h.GetSelf(0) == &h); }, "true", "true", ""},
        {"getIpAndPort", [&](H& h) { return Text(h.getIpAndPort("tarq.rec", 0, "node", &port)); }, "''",
         "'127.0.0.1'", "getIpAndPort('tarq.rec',0,'node'," + At(&port) + ")"},
        {"AddThreadClient", [&](H& h) { return Text(h.AddThreadClient(1, &owner, 6)); }, "false", "true",
         "AddThreadClient(1," + At(&owner) + ",6)"},
        {"DeleteThreadClient", [&](H& h) { return Text(h.DeleteThreadClient(&owner, 6)); }, "false", "true",
         "DeleteThreadClient(" + At(&owner) + ",6)"},
        {"GetThreadNum", [](H& h) { return Text(h.GetThreadNum(3)); }, "0", "9", "GetThreadNum(3)"},
    };
    // The early accessor's ThreadCall would fetch the singleton: check it last, on its own.
    std::vector<forwarding::Case<H>> beforeThreadCall(cases.begin(), cases.end());
    // Index 2 is the ThreadCall case; leaving it in would give the early accessor its singleton
    // and spoil the defaults expected from the cases after it.
    beforeThreadCall.erase(beforeThreadCall.begin() + 2);
    forwarding::Check(early, accessor, beforeThreadCall);
    // Neither the default path nor the recording singleton writes the port, so it keeps its
    // starting value.
    EXPECT_EQ(port, -1);
    // Empties the log so that the next Take returns the early accessor's ThreadCall alone.
    CallLog::Take();
    EXPECT_TRUE(early.ThreadCall(2));
    EXPECT_EQ(CallLog::Take(), "ThreadCall(2)");
    EXPECT_EQ(early.GetThreadNum(0), 9);  // the fetched singleton serves the other calls too
}

}  // namespace
