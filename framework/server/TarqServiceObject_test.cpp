/*
 * Checks how a TarqServiceObject handle answers each operation, once without a body and once in
 * front of a body that logs its calls. The table in the test pairs each call with the text of its
 * result in both situations and with the log entry the body should leave. The recording body
 * answers differently from the handle's own defaults, so a result shows who produced it. Factory,
 * entry, handles and arguments live in the one test, and the table's lambdas and addresses refer
 * to them until the check has run.
 */
#include "framework/server/TarqServiceObject.h"

#include <gtest/gtest.h>

#include "framework/transport/TarqServerSession.h"
#include "framework/values/testing/ForwardingCheck.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

using forwarding::CallLog;
using forwarding::Text;

// Turns an object's address into text, so that a log entry proves the very object passed in
// reached the body and not a copy of it.
std::string At(const void* address) { return "@" + std::to_string(reinterpret_cast<uintptr_t>(address)); }

// A service object that records every call and answers what no handle answers by itself.
class RecordingServiceObject : public TarqServiceObject {
public:
    using TarqServiceObject::AddSession;
    using TarqServiceObject::operator=;

    // The int has no use here; it gives the class the constructor that NewInstance calls. The base
    // receives BaseBodyTag, which marks this object as a body and not as another handle.
    explicit RecordingServiceObject(int) : TarqServiceObject(BaseBodyTag{}) {}
    TarqServiceObject* NewInstance(int argument) override { return new RecordingServiceObject(argument); }

    bool ThreadCall(int kind) override { return Record("ThreadCall(" + Text(kind) + ")"); }
    bool Exit() override { return Record("Exit()"); }
    int Message(TarqMessage& message, int argument) override {
        // 5 here and 6 in Recv differ from the handle's own answers, -1 and 0, and from each
        // other, so a default or a mix-up of the two operations shows in the result.
        Record("Message(" + At(&message) + "," + Text(argument) + ")");
        return 5;
    }
    int Recv(TarqMessage& message, int argument) override {
        Record("Recv(" + At(&message) + "," + Text(argument) + ")");
        return 6;
    }
    bool Send(TarqMessage& message) override { return Record("Send(" + At(&message) + ")"); }
    bool Start() override { return Record("Start()"); }
    bool Stop() override { return Record("Stop()"); }
    // The two overloads differ only in their last parameter. Text puts quotes around a string and
    // none around a number, so the log tells which one was reached: 'stream.jpeg' against 4.
    bool AddSession(int number, const TarqServerSession& session, const char* interfaceName) override {
        return Record("AddSession(" + Text(number) + "," + At(&session) + "," + Text(interfaceName) + ")");
    }
    bool AddSession(int number, const TarqServerSession& session, int kind) override {
        return Record("AddSession(" + Text(number) + "," + At(&session) + "," + Text(kind) + ")");
    }
    bool DeleteSession(int number) override { return Record("DeleteSession(" + Text(number) + ")"); }
    UtilValue GetValue(const char* key) override {
        Record("GetValue(" + Text(key) + ")");
        return UtilValue("answer");
    }
    bool ReservedServiceObjectOperation(intptr_t argument) override {
        return Record("Reserved(" + Text(static_cast<int>(argument)) + ")");
    }
    bool SetValue(const char* name, const UtilValue& value) override {
        return Record("SetValue(" + Text(name) + "," + At(&value) + ")");
    }
    bool SetConfig(intptr_t argument) override {
        return Record("SetConfig(" + Text(static_cast<int>(argument)) + ")");
    }

private:
    // Answers true because the bool operations of a handle without a body answer false. The log is
    // shared through CallLog, so an entry does not tell which instance made it.
    static bool Record(std::string call) {
        CallLog::Add(std::move(call));
        return true;
    }
};

TEST(TarqServiceObjectTest, EveryOperationForwardsOrAnswersItsDefault) {
    UtilValuesTestTables tables;
    TarqServiceObjectFactory table(16);
    // The factory and this entry must stand before withBody is made, as its body is a
    // RecordingServiceObject; being declared earlier, they are also destroyed after it.
    BaseFactoryEntry<RecordingServiceObject> entry(false, 0, 0, 0);
    TarqServiceObject withoutBody(0, 0, kHandleNull);
    TarqServiceObject withBody(0, 0, kHandleReference);
    // Stops here when no body was made, since the "with body" column would then mean nothing.
    ASSERT_TRUE(withBody.IsValid());
    TarqMessage message(0, 0, kHandleNull);
    TarqServerSession session(0, 0, kHandleNull);
    UtilValue value("v");
    using H = TarqServiceObject;
    const std::vector<forwarding::Case<H>> cases = {
        {"ThreadCall", [](H& h) { return Text(h.ThreadCall(3)); }, "false", "true", "ThreadCall(3)"},
        {"Exit", [](H& h) { return Text(h.Exit()); }, "false", "true", "Exit()"},
        {"Message", [&](H& h) { return Text(h.Message(message, 7)); }, "-1", "5",
         "Message(" + At(&message) + ",7)"},
        {"Recv", [&](H& h) { return Text(h.Recv(message, 0)); }, "0", "6", "Recv(" + At(&message) + ",0)"},
        // Send is not forwarded, even to a body that would send.
        {"Send", [&](H& h) { return Text(h.Send(message)); }, "false", "false", ""},
        {"Start", [](H& h) { return Text(h.Start()); }, "false", "true", "Start()"},
        {"Stop", [](H& h) { return Text(h.Stop()); }, "false", "true", "Stop()"},
        {"AddSession name", [&](H& h) { return Text(h.AddSession(12, session, "stream.jpeg")); }, "false",
         "true", "AddSession(12," + At(&session) + ",'stream.jpeg')"},
        {"AddSession kind", [&](H& h) { return Text(h.AddSession(12, session, 4)); }, "false", "true",
         "AddSession(12," + At(&session) + ",4)"},
        {"DeleteSession", [](H& h) { return Text(h.DeleteSession(12)); }, "false", "true",
         "DeleteSession(12)"},
        {"GetValue", [](H& h) { return Text(h.GetValue("rate")); }, "no body", "value 'answer'",
         "GetValue('rate')"},
        {"Reserved", [](H& h) { return Text(h.ReservedServiceObjectOperation(5)); }, "false", "true",
         "Reserved(5)"},
        {"SetValue", [&](H& h) { return Text(h.SetValue("serviceName", value)); }, "false", "true",
         "SetValue('serviceName'," + At(&value) + ")"},
        {"SetConfig", [](H& h) { return Text(h.SetConfig(8)); }, "false", "true", "SetConfig(8)"},
    };
    forwarding::Check(withoutBody, withBody, cases);
}

}  // namespace
