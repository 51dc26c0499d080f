/*
 * Checks that a session handle forwards its operations to its body and gives the default answer
 * without one. A recording body is registered in slot 4, and two handles are made for that slot,
 * one null and one with a body. One table of cases runs on both, comparing the answer and the call
 * that the body logged.
 */
#include "framework/transport/TarqServerSession.h"

#include <gtest/gtest.h>

#include "framework/values/testing/ForwardingCheck.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

using forwarding::CallLog;
using forwarding::Text;

// Object addresses in the log prove that the handle passes on the caller's own message and
// transport.
std::string At(const void* address) { return "@" + std::to_string(reinterpret_cast<uintptr_t>(address)); }

// The using lines keep the base overloads visible, since declaring a name in a derived class hides
// all base functions of that name.
class RecordingServerSession : public TarqServerSession {
public:
    using TarqServerSession::Message;
    using TarqServerSession::Recv;
    using TarqServerSession::operator=;

    explicit RecordingServerSession(int) : TarqServerSession(BaseBodyTag{}) {}
    TarqServerSession* NewInstance(int argument) override { return new RecordingServerSession(argument); }

    bool ThreadCall(int kind) override { return Record("ThreadCall(" + Text(kind) + ")"); }
    bool Exit() override { return Record("Exit()"); }
    // The 5 here and the 6 below must not show up in a result: the handle answers 2 itself for the
    // two-argument forms.
    int Message(TarqMessage&, int) override { return Record("Message2") ? 5 : 0; }
    int Recv(TarqMessage&, int) override { return Record("Recv2") ? 6 : 0; }
    bool Send(TarqMessage& message) override { return Record("Send(" + At(&message) + ")"); }
    int Message(TarqMessage& message) override {
        Record("Message(" + At(&message) + ")");
        return 1;
    }
    bool SetSocket(int number, const TarqTransportSocket& transport) override {
        return Record("SetSocket(" + Text(number) + "," + At(&transport) + ")");
    }
    // Answers 2, the same as the two-argument form that is not forwarded; the log entry tells the
    // two apart.
    int Recv(TarqMessage& message) override {
        Record("Recv(" + At(&message) + ")");
        return 2;
    }

private:
    // Its constant true serves as the answer of the bool overrides.
    static bool Record(std::string call) {
        CallLog::Add(std::move(call));
        return true;
    }
};

TEST(TarqServerSessionTest, EveryOperationForwardsOrAnswersItsDefault) {
    UtilValuesTestTables tables;
    TarqServerSessionFactory table(8);
    // The 4 matches the type index of both handles below; the entry has to exist before withBody
    // is made.
    BaseFactoryEntry<RecordingServerSession> entry(false, 0, 4, 0);
    TarqServerSession withoutBody(0, 4, kHandleNull);
    TarqServerSession withBody(0, 4, kHandleReference);
    // Ends the test here if no body was found, as every forwarding case after it would fail for
    // that reason alone.
    ASSERT_TRUE(withBody.IsValid());
    TarqMessage message(0, 0, kHandleNull);
    TarqTransportSocket transport;
    using H = TarqServerSession;
    // Columns are name, call, answer without body, answer with body, and logged call.
    // SetSocket(4711, transport) gives "false" on the null handle, and "true" with
    // "SetSocket(4711,@...)" on the other.
    const std::vector<forwarding::Case<H>> cases = {
        {"ThreadCall", [](H& h) { return Text(h.ThreadCall(2)); }, "false", "true", "ThreadCall(2)"},
        {"Exit", [](H& h) { return Text(h.Exit()); }, "false", "true", "Exit()"},
        {"Send", [&](H& h) { return Text(h.Send(message)); }, "false", "true", "Send(" + At(&message) + ")"},
        // The family's two-argument forms are not forwarded.
        {"Message2", [&](H& h) { return Text(h.Message(message, 0)); }, "2", "2", ""},
        {"Recv2", [&](H& h) { return Text(h.Recv(message, 0)); }, "2", "2", ""},
        {"Message", [&](H& h) { return Text(h.Message(message)); }, "-1", "1",
         "Message(" + At(&message) + ")"},
        {"SetSocket", [&](H& h) { return Text(h.SetSocket(4711, transport)); }, "false", "true",
         "SetSocket(4711," + At(&transport) + ")"},
        {"Recv", [&](H& h) { return Text(h.Recv(message)); }, "-1", "2", "Recv(" + At(&message) + ")"},
    };
    forwarding::Check(withoutBody, withBody, cases);
}

}  // namespace
