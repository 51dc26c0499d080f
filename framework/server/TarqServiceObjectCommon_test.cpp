/*
 * Checks what a TarqServiceObjectCommon handle answers with and without a body behind it. The
 * handle built with kHandleNull has to give fixed defaults, while the one built with
 * kHandleReference passes forwarded operations to a RecordingCommon, which writes the call to the
 * CallLog and returns something unlike the default. One table of cases runs on both handles. The
 * factory objects are declared before the handles, so they also outlive them.
 */
#include "framework/server/TarqServiceObjectCommon.h"

#include <gtest/gtest.h>

#include "framework/values/testing/ForwardingCheck.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

using forwarding::CallLog;
using forwarding::Text;

class RecordingCommon : public TarqServiceObjectCommon {
public:
    using TarqServiceObjectCommon::operator=;

    // The tag picks the base constructor for a body, not the three-argument one the test uses for
    // its handles. The number is ignored, so NewInstance builds the same body for any argument.
    explicit RecordingCommon(int) : TarqServiceObjectCommon(BaseBodyTag{}) {}
    TarqServiceObjectCommon* NewInstance(int argument) override { return new RecordingCommon(argument); }

    bool ThreadCall(int kind) override { return Record("ThreadCall(" + Text(kind) + ")"); }
    bool Exit() override { return Record("Exit()"); }
    // Were these three forwarded, the cases would see 5, 6 and true in place of 2, 2 and false,
    // and a log entry where none is expected.
    int Message(TarqMessage&, int) override { return Record("Message") ? 5 : 0; }
    int Recv(TarqMessage&, int) override { return Record("Recv") ? 6 : 0; }
    bool Send(TarqMessage&) override { return Record("Send"); }
    bool LoadConfig(const char* name) override { return Record("LoadConfig(" + Text(name) + ")"); }
    bool LoadSetting(const char* name) override { return Record("LoadSetting(" + Text(name) + ")"); }
    bool CopyActive(const char* name) override { return Record("CopyActive(" + Text(name) + ")"); }
    bool SaveProperty(const char* name) override { return Record("SaveProperty(" + Text(name) + ")"); }
    UtilValues GetConfig(const char* name) override {
        Record("GetConfig(" + Text(name) + ")");
        return UtilValues(0, 0, kHandleReference);
    }
    UtilValues GetActivePropertyInstance(const char* name) override {
        Record("GetActivePropertyInstance(" + Text(name) + ")");
        return UtilValues(0, 0, kHandleReference);
    }
    int GetServicePort(const char* name) override {
        return Record("GetServicePort(" + Text(name) + ")") ? 10001 : 0;
    }
    UtilValues GetDiscoveryConfig() override {
        Record("GetDiscoveryConfig()");
        return UtilValues(0, 0, kHandleReference);
    }

private:
    // The result is true every time, so overrides can return it as an answer that differs from the
    // default false.
    static bool Record(std::string call) {
        CallLog::Add(std::move(call));
        return true;
    }
};

TEST(TarqServiceObjectCommonTest, EveryOperationForwardsOrAnswersItsDefault) {
    UtilValuesTestTables tables;
    TarqServiceObjectCommonFactory table(1);
    BaseFactoryEntry<RecordingCommon> entry(false, 0, 0, 0);
    TarqServiceObjectCommon withoutBody(0, 0, kHandleNull);
    TarqServiceObjectCommon withBody(0, 0, kHandleReference);
    // Stops here when no body was found, since every forwarded case below would then fail for that
    // single reason.
    ASSERT_TRUE(withBody.IsValid());
    TarqMessage message(0, 0, kHandleNull);
    using H = TarqServiceObjectCommon;
    // Columns: name, call, answer without a body, answer with one, log text. GetServicePort gives
    // -1 without a body and 10001 with it. SaveProperty passes a null name, logged without quotes,
    // to show that null reaches the body too.
    const std::vector<forwarding::Case<H>> cases = {
        {"ThreadCall", [](H& h) { return Text(h.ThreadCall(1)); }, "false", "true", "ThreadCall(1)"},
        {"Exit", [](H& h) { return Text(h.Exit()); }, "false", "true", "Exit()"},
        // Message, Recv and Send are the family's own answers, never forwarded.
        {"Message", [&](H& h) { return Text(h.Message(message, 0)); }, "2", "2", ""},
        {"Recv", [&](H& h) { return Text(h.Recv(message, 0)); }, "2", "2", ""},
        {"Send", [&](H& h) { return Text(h.Send(message)); }, "false", "false", ""},
        {"LoadConfig", [](H& h) { return Text(h.LoadConfig("tarq.rec")); }, "false", "true",
         "LoadConfig('tarq.rec')"},
        {"LoadSetting", [](H& h) { return Text(h.LoadSetting("tarq.rec")); }, "false", "true",
         "LoadSetting('tarq.rec')"},
        {"CopyActive", [](H& h) { return Text(h.CopyActive("tarq.rec")); }, "false", "true",
         "CopyActive('tarq.rec')"},
        {"SaveProperty", [](H& h) { return Text(h.SaveProperty(nullptr)); }, "false", "true",
         "SaveProperty(null)"},
        {"GetConfig", [](H& h) { return Text(h.GetConfig("a")); }, "no body", "tree", "GetConfig('a')"},
        {"GetActivePropertyInstance", [](H& h) { return Text(h.GetActivePropertyInstance("a")); }, "no body",
         "tree", "GetActivePropertyInstance('a')"},
        {"GetServicePort", [](H& h) { return Text(h.GetServicePort("a")); }, "-1", "10001",
         "GetServicePort('a')"},
        {"GetDiscoveryConfig", [](H& h) { return Text(h.GetDiscoveryConfig()); }, "no body", "tree",
         "GetDiscoveryConfig()"},
    };
    forwarding::Check(withoutBody, withBody, cases);
}

}  // namespace
