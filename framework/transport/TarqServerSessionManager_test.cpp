/*
 * Checks that the accessor passes its operations to the registered singleton and gives the default
 * answer when it has none. A recording manager stands in for the singleton and writes each call it
 * receives to CallLog. The same table of cases runs on two accessors, one built before the manager
 * was registered and one after, comparing both the answer and the logged call.
 */
#include "framework/transport/TarqServerSessionManager.h"

#include <gtest/gtest.h>

#include "framework/values/testing/ForwardingCheck.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

using forwarding::CallLog;
using forwarding::Text;

// Writes an address as "@" and a decimal number, so a logged call shows that the very same object
// arrived and not a copy of it.
std::string At(const void* address) { return "@" + std::to_string(reinterpret_cast<uintptr_t>(address)); }

// A session body with no behaviour of its own. It lets the handles returned by the recording
// manager have a body.
class PlainServerSession : public TarqServerSession {
public:
    explicit PlainServerSession(int) : TarqServerSession(BaseBodyTag{}) {}
    TarqServerSession* NewInstance(int argument) override { return new PlainServerSession(argument); }
};

// Overrides answer differently from the accessor's defaults, so the answer alone already tells
// whether a call got through.
class RecordingSessionManager : public TarqServerSessionManager {
public:
    explicit RecordingSessionManager(int) : TarqServerSessionManager(BaseBodyTag{}) {}

    bool ThreadCall(int kind) override { return Record("ThreadCall(" + Text(kind) + ")"); }
    bool Exit() override { return Record("Exit()"); }
    // A forwarded call would answer 5 and leave a log entry; the table expects 2 and an empty log.
    int Message(TarqMessage&, int) override { return Record("Message") ? 5 : 0; }
    bool Send(TarqMessage&) override { return Record("Send"); }
    bool Stop() override { return Record("Stop()"); }
    bool AddTransportSocket(const TarqTransportSocket& transport) override {
        return Record("AddTransportSocket(" + At(&transport) + ")");
    }
    bool DeleteTransportSocket(const TarqTransportSocket& transport) override {
        return Record("DeleteTransportSocket(" + At(&transport) + ")");
    }
    // The handle refers to the session type registered in the test, which turns the answer into
    // "body" instead of "no body".
    TarqServerSession GetSession(int number, const TarqTransportSocket& transport) override {
        Record("GetSession(" + Text(number) + "," + At(&transport) + ")");
        return TarqServerSession(0, 0, kHandleReference);
    }
    // Logs the pointer but does not write through it, so number is still -1 after both runs.
    TarqServerSession NewSession(const TarqTransportSocket& transport, int* number) override {
        Record("NewSession(" + At(&transport) + "," + At(number) + ")");
        return TarqServerSession(0, 0, kHandleReference);
    }
    bool DeleteSession(int number) override { return Record("DeleteSession(" + Text(number) + ")"); }

private:
    // Always true, so an override can log and answer in one expression.
    static bool Record(std::string call) {
        CallLog::Add(std::move(call));
        return true;
    }
};

TEST(TarqServerSessionManagerTest, EveryOperationForwardsToTheSingletonOrAnswersItsDefault) {
    UtilValuesTestTables tables;
    TarqServerSessionFactory sessionTable(8);
    BaseFactoryEntry<PlainServerSession> session(false, 0, 0, 0);
    TarqServerSessionManagerFactory table(1);
    // Must be built before the registration below: the singleton is fetched in the constructor, so
    // this accessor stays without one even after the manager is registered.
    TarqServerSessionManager early(0, 0);
    BaseFactoryEntry<RecordingSessionManager> registration(false, 0, 0, 0);
    TarqServerSessionManager accessor(0, 0);
    TarqMessage message(0, 0, kHandleNull);
    TarqTransportSocket transport;
    int number = -1;
    using H = TarqServerSessionManager;
    // Each row holds a name, the call, the answer without singleton, the answer with it, and the
    // expected log entry. For GetSession(391, transport) these are "no body", "body" and
    // "GetSession(391,@...)"; an empty entry means the call must not reach the singleton.
    const std::vector<forwarding::Case<H>> cases = {
        {"Lock", [](H& h) { return Text(h.Lock(1)); }, "false", "false", ""},
        {"Exit", [](H& h) { return Text(h.Exit()); }, "false", "true", "Exit()"},
        {"Message", [&](H& h) { return Text(h.Message(message, 0)); }, "2", "2", ""},
        {"Send", [&](H& h) { return Text(h.Send(message)); }, "false", "false", ""},
        {"GetSelf", [](H& h) { return Text(h.GetSelf(0) == &h); }, "true", "true", ""},
        {"Stop", [](H& h) { return Text(h.Stop()); }, "false", "true", "Stop()"},
        {"AddTransportSocket", [&](H& h) { return Text(h.AddTransportSocket(transport)); }, "false", "true",
         "AddTransportSocket(" + At(&transport) + ")"},
        {"DeleteTransportSocket", [&](H& h) { return Text(h.DeleteTransportSocket(transport)); }, "false",
         "true", "DeleteTransportSocket(" + At(&transport) + ")"},
        {"GetSession", [&](H& h) { return Text(h.GetSession(391, transport)); }, "no body", "body",
         "GetSession(391," + At(&transport) + ")"},
        {"NewSession", [&](H& h) { return Text(h.NewSession(transport, &number)); }, "no body", "body",
         "NewSession(" + At(&transport) + "," + At(&number) + ")"},
        {"DeleteSession", [](H& h) { return Text(h.DeleteSession(391)); }, "false", "true",
         "DeleteSession(391)"},
    };
    forwarding::Check(early, accessor, cases);
    EXPECT_EQ(number, -1);  // without singleton the out argument stays as it was
}

}  // namespace
