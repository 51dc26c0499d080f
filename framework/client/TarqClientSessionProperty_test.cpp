/*
 * Checks that the session property handle passes its calls to its body with the arguments
 * unchanged, and answers fixed defaults when it has no body. A recording body is registered in the
 * family's factory, so a handle created by reference gets that body, and a handle created as null
 * gets none. The table test runs the same lambda against both handles and compares the answer, and
 * for the handle with a body also the text the body wrote to the shared call log. A second test
 * checks sharing, releasing and failed cloning through the reference count.
 */
#include "framework/client/TarqClientSessionProperty.h"

#include <gtest/gtest.h>

#include "framework/values/testing/ForwardingCheck.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

using forwarding::CallLog;
using forwarding::Text;

// Turns an address into text such as "@4096", so that a recorded call shows which object arrived
// and not merely an equal one. A handle that passed on a copy of a message, value or flag would
// give another number and fail the comparison.
std::string At(const void* address) { return "@" + std::to_string(reinterpret_cast<uintptr_t>(address)); }

// A property session body that records every call and answers what no handle answers by
// itself.
class RecordingProperty : public TarqClientSessionProperty {
public:
    using TarqClientSessionProperty::operator=;

    // The tag builds the base part as a body and not as a handle that looks for one. The int is
    // unused; it is there because NewInstance passes its creation argument on.
    explicit RecordingProperty(int) : TarqClientSessionProperty(BaseBodyTag{}) {}
    // Creates a separate recorder for each request; all recorders write to the same log, because
    // Record is static.
    TarqClientSessionProperty* NewInstance(int argument) override { return new RecordingProperty(argument); }

    // The recorded text is the contract with the table below: method name, then the arguments in
    // order, separated by commas. Changing a format here means changing the matching row as well.
    bool ThreadCall(int kind) override { return Record("ThreadCall(" + Text(kind) + ")"); }
    bool Exit() override { return Record("Exit()"); }
    // Message answers 1 and Recv answers 2, so a handle that mixed up the two would be caught by
    // its answer as well as by the log. Both differ from the -1 expected without a body.
    int Message(TarqMessage& message, int value) override {
        Record("Message(" + At(&message) + "," + Text(value) + ")");
        return 1;
    }
    int Recv(TarqMessage& message, int value) override {
        Record("Recv(" + At(&message) + "," + Text(value) + ")");
        return 2;
    }
    // Recorded so that a forwarded call would show up. The row for Send expects false and an empty
    // log even with a body, so this override must not be reached through the handle.
    bool Send(TarqMessage&) override { return Record("Send"); }
    bool SetClient(BaseObject* owner, int value) override {
        return Record("SetClient(" + At(owner) + "," + Text(value) + ")");
    }
    // The word "handle" keeps this overload apart from the one that takes a plain object pointer.
    // The test passes the same owner to both, so the address alone could not tell which one was
    // chosen.
    bool SetClient(const TarqServiceObject& owner, int value) override {
        return Record("SetClient(handle " + At(&owner) + "," + Text(value) + ")");
    }
    // The last argument is the one to watch: the test calls the handle with 77 and expects -1 in
    // this text, while the seven-argument overload below must receive 77 as given.
    bool SetTargetNode(const char* target, const char* text1, const char* text2, int timeout,
                       int number) override {
        return Record("SetTargetNode(" + Text(target) + "," + Text(text1) + "," + Text(text2) + "," +
                      Text(timeout) + "," + Text(number) + ")");
    }
    bool SetTargetNode(const char* name, int group, const char* node, const char* text1, const char* text2,
                       int timeout, int number) override {
        return Record("SetTargetNode(" + Text(name) + "," + Text(group) + "," + Text(node) + "," +
                      Text(text1) + "," + Text(text2) + "," + Text(timeout) + "," + Text(number) + ")");
    }
    bool SetTargetAddress(const char* address, int port, const char* node, const char* text1,
                          const char* text2, int timeout, int number) override {
        return Record("SetTargetAddress(" + Text(address) + "," + Text(port) + "," + Text(node) + "," +
                      Text(text1) + "," + Text(text2) + "," + Text(timeout) + "," + Text(number) + ")");
    }
    // Record returns true, so the answer is 391 and the 0 is never taken. The conditional only
    // joins recording and answering in one expression; 391 is easily told from the -1 of a handle
    // without body.
    int GetSessionNum() override { return Record("GetSessionNum()") ? 391 : 0; }
    bool SetTimeout(int ms) override { return Record("SetTimeout(" + Text(ms) + ")"); }
    bool ExitTarget(int ms) override { return Record("ExitTarget(" + Text(ms) + ")"); }
    bool SetValue(const char* path, const UtilValue& value) override {
        return Record("SetValue(" + Text(path) + "," + At(&value) + ")");
    }
    // The digits are joined without commas, so the arguments 1, 2, 3, 4 appear as "1234". That is
    // unambiguous only while the table uses single-digit arguments.
    bool ReservedPropertyOperation1(int a, int b, int c, int d) override {
        return Record("Reserved1(" + Text(a) + Text(b) + Text(c) + Text(d) + ")");
    }
    bool ReservedPropertyOperation2(int a, int b, int c) override {
        return Record("Reserved2(" + Text(a) + Text(b) + Text(c) + ")");
    }
    bool ReservedPropertyOperation3(int a, int b, int c) override {
        return Record("Reserved3(" + Text(a) + Text(b) + Text(c) + ")");
    }
    bool RebootService(const char* name, bool flag, int ms) override {
        return Record("RebootService(" + Text(name) + "," + Text(flag) + "," + Text(ms) + ")");
    }
    bool StartProperty(bool active, bool readOnly, int ms) override {
        return Record("StartProperty(" + Text(active) + "," + Text(readOnly) + "," + Text(ms) + ")");
    }
    bool StopProperty(int ms) override { return Record("StopProperty(" + Text(ms) + ")"); }
    int GetId(int parent, const char* path) override {
        return Number("GetId(" + Text(parent) + "," + Text(path) + ")");
    }
    int GetId(const char* path) override { return Number("GetId(" + Text(path) + ")"); }
    // The word "string" shows that the BaseString overload ran. Without it the text would look the
    // same as that of the const char* overload, since both print the path in quotes.
    int GetId(const BaseString& path) override { return Number("GetId(string " + Text(path) + ")"); }
    int GetParentId(int id) override { return Number("GetParentId(" + Text(id) + ")"); }
    int GetChildId(int id, int index) override {
        return Number("GetChildId(" + Text(id) + "," + Text(index) + ")");
    }
    int GetNextChildId(int id) override { return Number("GetNextChildId(" + Text(id) + ")"); }
    int GetSizeOfChildlen(int id) override { return Number("GetSizeOfChildlen(" + Text(id) + ")"); }
    int Find(int start, const char* path, const UtilValue& value) override {
        return Number("Find(" + Text(start) + "," + Text(path) + "," + At(&value) + ")");
    }
    BaseString GetNodeName(int id) override { return Name("GetNodeName(" + Text(id) + ")"); }
    BaseString GetFullPathName(int id) override { return Name("GetFullPathName(" + Text(id) + ")"); }
    // The path and id overloads need no extra mark: a path is printed in quotes, as in
    // GetValue('/a'), and an id as a bare number, as in GetValue(3).
    UtilValue GetValue(const char* path) override { return Value("GetValue(" + Text(path) + ")"); }
    UtilValue GetValue(int id) override { return Value("GetValue(" + Text(id) + ")"); }
    // The address of the flag is recorded but the flag itself is left alone, here and in the other
    // getters that take one. A flag found cleared after the call was therefore cleared by the
    // handle and not by this body.
    int GetLong(int id, bool* ok) override { return Number("GetLong(" + Text(id) + "," + At(ok) + ")"); }
    int GetLong(const char* path, bool* ok) override {
        return Number("GetLong(" + Text(path) + "," + At(ok) + ")");
    }
    // Returns a string literal, which lives as long as the program, so the pointer stays valid
    // after the call and after the body is gone.
    const char* GetStringPtr(int id, bool* ok) override {
        Record("GetStringPtr(" + Text(id) + "," + At(ok) + ")");
        return "text";
    }
    const char* GetStringPtr(const char* path, bool* ok) override {
        Record("GetStringPtr(" + Text(path) + "," + At(ok) + ")");
        return "text";
    }
    bool GetBool(int id, bool* ok) override { return Record("GetBool(" + Text(id) + "," + At(ok) + ")"); }
    bool GetBool(const char* path, bool* ok) override {
        return Record("GetBool(" + Text(path) + "," + At(ok) + ")");
    }
    // 2.5 has an exact binary form, so its text is "2.500000" without any rounding to allow for.
    float GetFloat(int id, bool* ok) override {
        return Record("GetFloat(" + Text(id) + "," + At(ok) + ")") ? 2.5f : 0;
    }
    float GetFloat(const char* path, bool* ok) override {
        return Record("GetFloat(" + Text(path) + "," + At(ok) + ")") ? 2.5f : 0;
    }
    bool SetValue(int id, const UtilValue& value) override {
        return Record("SetValue(" + Text(id) + "," + At(&value) + ")");
    }
    bool SetLong(const char* path, int value) override {
        return Record("SetLong(" + Text(path) + "," + Text(value) + ")");
    }
    bool SetLong(int id, int value) override {
        return Record("SetLong(" + Text(id) + "," + Text(value) + ")");
    }
    bool SetString(const char* path, const char* text) override {
        return Record("SetString(" + Text(path) + "," + Text(text) + ")");
    }
    bool SetString(int id, const char* text) override {
        return Record("SetString(" + Text(id) + "," + Text(text) + ")");
    }
    bool SetBool(const char* path, bool value) override {
        return Record("SetBool(" + Text(path) + "," + Text(value) + ")");
    }
    bool SetBool(int id, bool value) override {
        return Record("SetBool(" + Text(id) + "," + Text(value) + ")");
    }
    bool SetFloat(const char* path, float value) override {
        return Record("SetFloat(" + Text(path) + "," + Text(value) + ")");
    }
    bool SetFloat(int id, float value) override {
        return Record("SetFloat(" + Text(id) + "," + Text(value) + ")");
    }
    bool SetPassword(const char* path, const char* text) override {
        return Record("SetPassword(" + Text(path) + "," + Text(text) + ")");
    }
    bool CheckPassword(const char* path, const char* text) override {
        return Record("CheckPassword(" + Text(path) + "," + Text(text) + ")");
    }
    bool NewChildNode(int id, int index) override {
        return Record("NewChildNode(" + Text(id) + "," + Text(index) + ")");
    }
    bool DeleteNode(int id) override { return Record("DeleteNode(" + Text(id) + ")"); }
    bool ChangeChildNode(int id, int a, int b) override {
        return Record("ChangeChildNode(" + Text(id) + "," + Text(a) + "," + Text(b) + ")");
    }
    bool SaveProperty() override { return Record("SaveProperty()"); }
    // Answers a tree that has a body, which the table prints as "tree"; a handle without body must
    // give a tree that prints as "no body". The content of the tree is not compared.
    UtilValues GetAllProperty() override {
        Record("GetAllProperty()");
        return UtilValues(0, 0, kHandleReference);
    }
    UtilValues CopyTree(int id) override {
        Record("CopyTree(" + Text(id) + ")");
        return UtilValues(0, 0, kHandleReference);
    }
    BaseString GetLastWriteTime() override { return Name("GetLastWriteTime()"); }

private:
    // Adds one entry to the log and returns true in every case, so that methods answering bool can
    // return its result directly and the helpers below can use it as a condition. Taking the
    // string by value lets the temporaries built by the callers be moved into the log without a
    // copy.
    static bool Record(std::string call) {
        CallLog::Add(std::move(call));
        return true;
    }
    // The common answer of the integer getters. 42 differs from the -1 expected without a body, so
    // the test sees whether the body's answer came back through the handle.
    static int Number(std::string call) { return Record(std::move(call)) ? 42 : 0; }
    static BaseString Name(std::string call) {
        return Record(std::move(call)) ? BaseString("name") : BaseString("");
    }
    // Answers a value holding "v", printed as "value 'v'" in the table. The null value in the
    // other branch only completes the conditional, as Record does not return false.
    static UtilValue Value(std::string call) {
        return Record(std::move(call)) ? UtilValue("v") : UtilValue(0, 0, kHandleNull);
    }
};

class TarqClientSessionPropertyTest : public ::testing::Test {
protected:
    // Members are constructed in the order of declaration and destroyed in reverse. The value
    // tables therefore exist before the session table and its entry, and outlive them.
    UtilValuesTestTables m_tables;
    TarqClientSessionPropertyFactory m_table{1};
    // Makes RecordingProperty the body that the session handles of these tests receive. It has to
    // follow m_table, so that the table exists when the entry is made and is still there when the
    // entry is destroyed.
    BaseFactoryEntry<RecordingProperty> m_entry{false, 0, 0, 0};
};

// Each row gives a name, the call, the answer expected without a body, the answer expected with
// one, and the log text expected from the body. For example, GetId with "/unit" must answer -1
// without a body, and 42 with one while logging GetId('/unit'). An empty log text means that the
// call must not reach the body, as with Send and the reserved value operation. A new operation on
// the handle needs a recording override above and a row here.
TEST_F(TarqClientSessionPropertyTest, EveryOperationForwardsOrAnswersItsDefault) {
    TarqClientSessionProperty withoutBody(0, 0, kHandleNull);
    TarqClientSessionProperty withBody(0, 0, kHandleReference);
    // Stops the test at once if the factory gave no body; otherwise nearly every row would fail
    // and hide the real cause.
    ASSERT_TRUE(withBody.IsValid());
    // The message and the owner have no body of their own. That is enough, because the recorder
    // uses only their addresses and does not read them.
    TarqMessage message(0, 0, kHandleNull);
    TarqServiceObject owner(0, 0, kHandleNull);
    UtilValue value("x");
    // Starts as true so that clearing it is visible. The lambdas below capture it by reference and
    // hand its address to the getters.
    bool flag = true;
    using H = TarqClientSessionProperty;
    // With a body the flag is the body's to change; without one it must be cleared.
    auto flagged = [&](const std::string& answer) {
        // The getter has already run when this line reads the flag, because its answer is the
        // argument of this lambda. A getter answering -1 that clears the flag gives "-1 flag
        // cleared"; one that leaves it alone gives just the answer, such as "42".
        std::string result = answer + (flag ? "" : " flag cleared");
        // Sets the flag back for the next call. Without this, one cleared flag would mark the rows
        // after it as cleared too.
        flag = true;
        return result;
    };
    // Taken once, before the table is built, since the expected texts are fixed at that moment.
    // The flag must stay the same variable throughout for the address to match.
    const std::string ok = At(&flag);
    // The lambdas capture the local objects by reference, so the table must not outlive this test
    // body. Defaults are not uniform: numbers answer -1, bool operations false, and the two name
    // lookups the text 0, so a new row needs the default of its own operation.
    const std::vector<forwarding::Case<H>> cases = {
        {"ThreadCall", [](H& h) { return Text(h.ThreadCall(1)); }, "false", "true", "ThreadCall(1)"},
        {"Exit", [](H& h) { return Text(h.Exit()); }, "false", "true", "Exit()"},
        {"Message", [&](H& h) { return Text(h.Message(message, 3)); }, "-1", "1",
         "Message(" + At(&message) + ",3)"},
        {"Recv", [&](H& h) { return Text(h.Recv(message, 0)); }, "-1", "2", "Recv(" + At(&message) + ",0)"},
        {"Send", [&](H& h) { return Text(h.Send(message)); }, "false", "false", ""},
        {"SetClient object", [&](H& h) { return Text(h.SetClient(&owner, 4)); }, "false", "true",
         "SetClient(" + At(&owner) + ",4)"},
        {"SetClient handle", [&](H& h) { return Text(h.SetClient(owner, 5)); }, "false", "true",
         "SetClient(handle " + At(&owner) + ",5)"},
        // The five-argument form hands the body -1 as session number.
        {"SetTargetNode 5",
         [](H& h) { return Text(h.SetTargetNode("svc[1]/localSetting", "a", nullptr, 300, 77)); }, "false",
         "true", "SetTargetNode('svc[1]/localSetting','a',null,300,-1)"},
        {"SetTargetNode 7",
         [](H& h) { return Text(h.SetTargetNode("svc", 1, "svc[1]/n", "a", "b", 300, 77)); }, "false", "true",
         "SetTargetNode('svc',1,'svc[1]/n','a','b',300,77)"},
        {"SetTargetAddress",
         [](H& h) { return Text(h.SetTargetAddress("127.0.0.1", 9, "n", "a", "b", 5, 6)); }, "false", "true",
         "SetTargetAddress('127.0.0.1',9,'n','a','b',5,6)"},
        {"GetSessionNum", [](H& h) { return Text(h.GetSessionNum()); }, "-1", "391", "GetSessionNum()"},
        {"SetTimeout", [](H& h) { return Text(h.SetTimeout(4000)); }, "false", "true", "SetTimeout(4000)"},
        {"ExitTarget", [](H& h) { return Text(h.ExitTarget(-1)); }, "false", "true", "ExitTarget(-1)"},
        {"SetValue path", [&](H& h) { return Text(h.SetValue("/a", value)); }, "false", "true",
         "SetValue('/a'," + At(&value) + ")"},
        // The value operation is not forwarded and answers a value without body.
        {"ReservedValue", [](H& h) { return Text(h.ReservedValueOperation(1)); }, "no body", "no body", ""},
        {"Reserved1", [](H& h) { return Text(h.ReservedPropertyOperation1(1, 2, 3, 4)); }, "false", "true",
         "Reserved1(1234)"},
        {"Reserved2", [](H& h) { return Text(h.ReservedPropertyOperation2(1, 2, 3)); }, "false", "true",
         "Reserved2(123)"},
        {"Reserved3", [](H& h) { return Text(h.ReservedPropertyOperation3(4, 5, 6)); }, "false", "true",
         "Reserved3(456)"},
        {"RebootService", [](H& h) { return Text(h.RebootService("tarq.rec", true, 100)); }, "false", "true",
         "RebootService('tarq.rec',true,100)"},
        {"StartProperty", [](H& h) { return Text(h.StartProperty(true, false, -1)); }, "false", "true",
         "StartProperty(true,false,-1)"},
        {"StopProperty", [](H& h) { return Text(h.StopProperty(0)); }, "false", "true", "StopProperty(0)"},
        {"GetId parent", [](H& h) { return Text(h.GetId(3, "unit")); }, "-1", "42", "GetId(3,'unit')"},
        {"GetId path", [](H& h) { return Text(h.GetId("/unit")); }, "-1", "42", "GetId('/unit')"},
        {"GetId string", [](H& h) { return Text(h.GetId(BaseString("/u"))); }, "-1", "42",
         "GetId(string '/u')"},
        {"GetParentId", [](H& h) { return Text(h.GetParentId(3)); }, "-1", "42", "GetParentId(3)"},
        {"GetChildId", [](H& h) { return Text(h.GetChildId(3, 1)); }, "-1", "42", "GetChildId(3,1)"},
        {"GetNextChildId", [](H& h) { return Text(h.GetNextChildId(3)); }, "-1", "42", "GetNextChildId(3)"},
        {"GetSizeOfChildlen", [](H& h) { return Text(h.GetSizeOfChildlen(3)); }, "-1", "42",
         "GetSizeOfChildlen(3)"},
        {"Find", [&](H& h) { return Text(h.Find(3, "name", value)); }, "-1", "42",
         "Find(3,'name'," + At(&value) + ")"},
        {"GetNodeName", [](H& h) { return Text(h.GetNodeName(3)); }, "'0'", "'name'", "GetNodeName(3)"},
        {"GetFullPathName", [](H& h) { return Text(h.GetFullPathName(3)); }, "'0'", "'name'",
         "GetFullPathName(3)"},
        {"GetValue path", [](H& h) { return Text(h.GetValue("/a")); }, "no body", "value 'v'",
         "GetValue('/a')"},
        {"GetValue id", [](H& h) { return Text(h.GetValue(3)); }, "no body", "value 'v'", "GetValue(3)"},
        {"GetLong id", [&](H& h) { return flagged(Text(h.GetLong(3, &flag))); }, "-1 flag cleared", "42",
         "GetLong(3," + ok + ")"},
        {"GetLong path", [&](H& h) { return flagged(Text(h.GetLong("/a", &flag))); }, "-1 flag cleared", "42",
         "GetLong('/a'," + ok + ")"},
        {"GetStringPtr id", [&](H& h) { return flagged(Text(h.GetStringPtr(3, &flag))); },
         "null flag cleared", "'text'", "GetStringPtr(3," + ok + ")"},
        {"GetStringPtr path", [&](H& h) { return flagged(Text(h.GetStringPtr("/a", &flag))); },
         "null flag cleared", "'text'", "GetStringPtr('/a'," + ok + ")"},
        {"GetBool id", [&](H& h) { return flagged(Text(h.GetBool(3, &flag))); }, "false flag cleared", "true",
         "GetBool(3," + ok + ")"},
        {"GetBool path", [&](H& h) { return flagged(Text(h.GetBool("/a", &flag))); }, "false flag cleared",
         "true", "GetBool('/a'," + ok + ")"},
        {"GetFloat id", [&](H& h) { return flagged(Text(h.GetFloat(3, &flag))); }, "0.000000 flag cleared",
         "2.500000", "GetFloat(3," + ok + ")"},
        {"GetFloat path", [&](H& h) { return flagged(Text(h.GetFloat("/a", &flag))); },
         "0.000000 flag cleared", "2.500000", "GetFloat('/a'," + ok + ")"},
        {"SetValue id", [&](H& h) { return Text(h.SetValue(3, value)); }, "false", "true",
         "SetValue(3," + At(&value) + ")"},
        {"SetLong path", [](H& h) { return Text(h.SetLong("/a", 5)); }, "false", "true", "SetLong('/a',5)"},
        {"SetLong id", [](H& h) { return Text(h.SetLong(3, 5)); }, "false", "true", "SetLong(3,5)"},
        {"SetString path", [](H& h) { return Text(h.SetString("/a", "s")); }, "false", "true",
         "SetString('/a','s')"},
        {"SetString id", [](H& h) { return Text(h.SetString(3, "s")); }, "false", "true", "SetString(3,'s')"},
        {"SetBool path", [](H& h) { return Text(h.SetBool("/a", true)); }, "false", "true",
         "SetBool('/a',true)"},
        {"SetBool id", [](H& h) { return Text(h.SetBool(3, false)); }, "false", "true", "SetBool(3,false)"},
        {"SetFloat path", [](H& h) { return Text(h.SetFloat("/a", 1.5f)); }, "false", "true",
         "SetFloat('/a',1.500000)"},
        {"SetFloat id", [](H& h) { return Text(h.SetFloat(3, 1.5f)); }, "false", "true",
         "SetFloat(3,1.500000)"},
        {"SetPassword", [](H& h) { return Text(h.SetPassword("/pw", "p")); }, "false", "true",
         "SetPassword('/pw','p')"},
        {"CheckPassword", [](H& h) { return Text(h.CheckPassword("/pw", "p")); }, "false", "true",
         "CheckPassword('/pw','p')"},
        {"NewChildNode", [](H& h) { return Text(h.NewChildNode(3, 0)); }, "false", "true",
         "NewChildNode(3,0)"},
        {"DeleteNode", [](H& h) { return Text(h.DeleteNode(3)); }, "false", "true", "DeleteNode(3)"},
        {"ChangeChildNode", [](H& h) { return Text(h.ChangeChildNode(3, 0, 1)); }, "false", "true",
         "ChangeChildNode(3,0,1)"},
        {"SaveProperty", [](H& h) { return Text(h.SaveProperty()); }, "false", "true", "SaveProperty()"},
        {"GetAllProperty", [](H& h) { return Text(h.GetAllProperty()); }, "no body", "tree",
         "GetAllProperty()"},
        {"CopyTree", [](H& h) { return Text(h.CopyTree(3)); }, "no body", "tree", "CopyTree(3)"},
        {"GetLastWriteTime", [](H& h) { return Text(h.GetLastWriteTime()); }, "''", "'name'",
         "GetLastWriteTime()"},
    };
    // Runs the rows in one go against both handles. The handles are passed along with the rows, so
    // each lambda works on the handle it is given and not on a captured one.
    forwarding::Check(withoutBody, withBody, cases);
}

// Follows one body through its reference count: 1 after creation, 2 after copying the handle,
// still 2 after a failed clone, and 1 again after the copy is released.
TEST_F(TarqClientSessionPropertyTest, TheHandleOperationsFollowTheFamilyRules) {
    TarqClientSessionProperty session(0, 0, kHandleReference);
    // Copying a handle without a mode shares the body instead of duplicating it, hence the count
    // of 2 on the next line.
    TarqClientSessionProperty shared(session);
    EXPECT_EQ(session.GetRefCount(), 2);
    TarqClientSessionProperty copy(session, kHandleClone);  // this body cannot be cloned
    EXPECT_TRUE(copy.IsNull());
    // The failed clone must neither take a reference nor drop one, so the count stays where it
    // was.
    EXPECT_EQ(session.GetRefCount(), 2);
    // Release gives up only this handle's share: shared becomes null, while session keeps the body
    // with a count of 1.
    shared.Release();
    EXPECT_TRUE(shared.IsNull());
    EXPECT_EQ(session.GetRefCount(), 1);
    EXPECT_TRUE(TarqClientSessionProperty(0, 0, kHandleNull).IsNull());
}

}  // namespace
