/*
 * Checks the message body mostly through a UtilValues handle made from prototype 1, and on a body
 * built directly where the handle does not forward a call. The fixture registers that prototype
 * and a recording log before each test creates its message. Tests store paths, then compare what
 * two helpers read back: one walks a root's list by index, the other walks the ids from 0 upwards.
 * Logged codes are drained through a third helper, so each check sees just the entries since the
 * last drain. Expected ids are counted by hand from the sequence of PutValue calls.
 */
#include "framework/values/UtilValuesMessageImp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

// Used both to register the recorder and to fetch it again in Logged; the two have to agree or the
// tests would read another log.
constexpr int kFileSink = 1;
constexpr int kParam = UtilValuesMessageImp::kParamId;
constexpr int kData = UtilValuesMessageImp::kDataId;

// GoogleTest builds a new fixture for each test, so every test starts with an empty message whose
// first PutValue gives id 1.
class UtilValuesMessageImpTest : public ::testing::Test {
protected:
    // The node names of a root's children, in list order, by index.
    static std::vector<std::string> Children(const UtilValues& values, int root) {
        std::vector<std::string> names;
        // The index stays below the list's size, so GetChildId never answers -1 here. A root with
        // no children gives an empty vector.
        for (int i = 0; i < values.GetSizeOfChildlen(root); ++i)
            names.push_back(values.GetNodeName(values.GetChildId(root, i)).ToStdString());
        return names;
    }
    // Every path with an id, in id order, as "path=text".
    static std::vector<std::string> Leaves(const UtilValues& values) {
        std::vector<std::string> lines;
        // Passing 0 asks for the smallest id and -1 ends the loop, which also covers an empty
        // body. Values stored without an id never show up here.
        for (int id = values.GetNextLeafId(0); id > 0; id = values.GetNextLeafId(id)) {
            // The getter also renders numbers as text, so UtilValue(5) reads as "5". A value
            // without body gives null, which must be replaced before it is joined to a string.
            const char* text = values.GetStringPtr(id, nullptr);
            lines.push_back(values.GetFullPathName(id).ToStdString() + "=" + (text ? text : "<none>"));
        }
        return lines;
    }
    // The logged entries as "code:text2".
    std::vector<std::string> Logged() {
        std::vector<std::string> lines;
        for (const RecordingLogWriter::Entry& entry : RecordingLogWriter::At(kFileSink)->Entries())
            lines.push_back(std::to_string(entry.number2) + ":" + entry.text2);
        // Draining on every call ties the entries to the calls made since the previous one;
        // without it, earlier codes would turn up in later checks.
        RecordingLogWriter::At(kFileSink)->Clear();
        return lines;
    }

    // Members are constructed in this order and destroyed in reverse. The prototype has to be
    // registered at index 1 before m_values asks for a new value of that index, and m_values is
    // gone before the registrations are.
    UtilValuesTestTables m_tables;
    BaseFactoryEntry<UtilValuesMessageImp> m_messageEntry{false, 0, 1, 0};
    BaseFactoryEntry<RecordingLogWriter> m_recorder{false, 0, kFileSink, 0};
    // The middle argument selects the prototype: 1 gives the message body, while the 0 used in
    // some tests gives the general tree.
    UtilValues m_values{0, 1, kHandleNewValue};
};

// The ten puts use up ids 1 to 10, but just nine paths are stored, because the second put of
// /param/a takes number 5 and keeps the old id.
TEST_F(UtilValuesMessageImpTest, RootsListTheirChildrenInTheOrderOfFirstPut) {
    ASSERT_TRUE(m_values.PutValue("/param/a", UtilValue("1")));           // id 1
    ASSERT_TRUE(m_values.PutValue("/param/b", UtilValue("2")));           // id 2
    ASSERT_TRUE(m_values.PutValue("/data/length", UtilValue(5)));         // id 3
    ASSERT_TRUE(m_values.PutValue("/command", UtilValue("START")));       // id 4, in no list
    ASSERT_TRUE(m_values.PutValue("/param/a", UtilValue("3")));           // replaces; the counter goes to 5
    ASSERT_TRUE(m_values.PutValue("param/x", UtilValue("4")));            // id 6, stored as /param/x
    ASSERT_TRUE(m_values.PutValue("/parameters", UtilValue("5")));        // a text prefix: under /param
    ASSERT_TRUE(m_values.PutValue("/param", UtilValue("6")));             // the root text itself too
    ASSERT_TRUE(m_values.PutValue("/param/row[0]/col", UtilValue("7")));  // deeper: still a child
    ASSERT_TRUE(m_values.PutValue("/datagram", UtilValue("8")));          // under /data

    // /param/a stays first although it was put again later: a repeated put replaces the value and
    // leaves the list alone. Deeper paths appear by their last name alone, so "col" does not show
    // its row.
    EXPECT_EQ(Children(m_values, kParam),
              (std::vector<std::string>{"a", "b", "x", "parameters", "param", "col"}));
    EXPECT_EQ(Children(m_values, kData), (std::vector<std::string>{"length", "datagram"}));
    EXPECT_STREQ(m_values.GetStringPtr("/param/a"), "3");
    EXPECT_EQ(m_values.GetId("/param/a"), 1);
    EXPECT_EQ(m_values.GetId("/param/x"), 6);
    EXPECT_EQ(m_values.GetId("/command"), 4);
    EXPECT_STREQ(m_values.GetStringPtr("/command"), "START");
    // GetChildId turns a position into an id. Position 0 under /data is id 3, since ids are
    // counted across both roots and not per list.
    EXPECT_EQ(m_values.GetChildId(kParam, 0), 1);
    EXPECT_EQ(m_values.GetChildId(kData, 0), 3);
    // Every path with an id is a leaf, in id order.
    EXPECT_EQ(Leaves(m_values), (std::vector<std::string>{"/param/a=3", "/param/b=2", "/data/length=5",
                                                          "/command=START", "/param/x=4", "/parameters=5",
                                                          "/param=6", "/param/row[0]/col=7", "/datagram=8"}));
}

TEST_F(UtilValuesMessageImpTest, IdsAndNamesFollowTheStoredTexts) {
    m_values.PutValue("/param/a", UtilValue(1));
    m_values.PutValue("/param/row[0]/col", UtilValue(2));
    m_values.PutValue("/data/length", UtilValue(3));
    const int a = m_values.GetId("/param/a");
    const int col = m_values.GetId("/param/row[0]/col");
    struct Case {
        std::function<int()> get;
        int expected;
    };
    // The calls are wrapped in lambdas so that they run in the loop below, where a failure can be
    // reported with its case number. With a parent, the name is joined behind the root: 10000 and
    // "row[0]/col" look up /param/row[0]/col. The intermediate /param/row[0] was never put, so it
    // has no id and cannot serve as a parent.
    const std::vector<Case> cases = {
        {[&] { return m_values.GetId("/param"); }, kParam},
        {[&] { return m_values.GetId("/data"); }, kData},
        {[&] { return m_values.GetId(BaseString("/param")); }, kParam},
        {[&] { return m_values.GetId(kParam, "a"); }, a},
        {[&] { return m_values.GetId(kParam, "row[0]/col"); }, col},
        {[&] { return m_values.GetId(kData, "length"); }, 3},
        {[&] { return m_values.GetId(m_values.GetId("/param/row[0]"), "col"); }, -1},  // no such parent id
        {[&] { return m_values.GetId("param/a"); }, -1},                               // GetId adds no "/"
        {[&] { return m_values.GetId(nullptr); }, -1},
        {[&] { return m_values.GetId("/param/"); }, -1},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].get(), cases[i].expected) << "case " << i;

    EXPECT_EQ(m_values.GetNodeName(col).ToStdString(), "col");
    EXPECT_EQ(m_values.GetFullPathName(col).ToStdString(), "/param/row[0]/col");
    // The roots are fixed numbers and not stored paths, so asking for their name or full path
    // gives an empty text even though GetId knows them.
    EXPECT_EQ(m_values.GetNodeName(kParam).ToStdString(), "");
    EXPECT_EQ(m_values.GetFullPathName(kData).ToStdString(), "");
    EXPECT_EQ(m_values.GetNodeName(99).ToStdString(), "");
    EXPECT_FALSE(m_values.GetNodeName(99).IsNull());  // an empty text, not the "0" of a handle without body
    // A type of -1 marks a handle without body, which is what a root id gives because no value is
    // stored under it.
    EXPECT_EQ(m_values.GetValue(kParam).GetType(), -1);
}

TEST_F(UtilValuesMessageImpTest, SettersStorePathsAsGivenWithoutAnId) {
    // Unlike PutValue, a setter puts no "/" in front. The value is found under "param/x" alone,
    // and the lookup of "/param/x" further down finds nothing.
    EXPECT_TRUE(m_values.SetLong("param/x", 5));
    EXPECT_TRUE(m_values.SetString("/param/s", "text"));
    EXPECT_TRUE(m_values.PutValue("/param/s", UtilValue("put")));  // an existing path keeps having no id
    EXPECT_TRUE(m_values.PutValue("/param/listed", UtilValue(1)));

    EXPECT_EQ(m_values.GetLong("param/x"), 5);
    EXPECT_TRUE(m_values.GetValue("/param/x").IsNull());
    EXPECT_STREQ(m_values.GetStringPtr("/param/s"), "put");
    EXPECT_EQ(m_values.GetId("/param/s"), -1);
    EXPECT_EQ(m_values.GetId("param/x"), -1);
    EXPECT_EQ(Children(m_values, kParam), (std::vector<std::string>{"listed"}));
    EXPECT_EQ(Leaves(m_values), (std::vector<std::string>{"/param/listed=1"}));
    // Cloning goes by id, so the two paths created by setters are lost in the copy even though the
    // source can still read them by path.
    UtilValues copy(m_values, kHandleClone);
    EXPECT_EQ(Leaves(copy), (std::vector<std::string>{"/param/listed=1"}));
    EXPECT_EQ(copy.GetStringPtr("/param/s"), nullptr);

    // Setters by id reach paths that have one; 10000, 20000 and unknown ids have none.
    const int listed = m_values.GetId("/param/listed");
    // The setters by id each replace the whole value, so one path can change from text to flag to
    // number. Its id and its place in the list stay as they are.
    EXPECT_TRUE(m_values.SetString(listed, "by id"));
    EXPECT_STREQ(m_values.GetStringPtr(listed, nullptr), "by id");
    EXPECT_TRUE(m_values.SetBool(listed, true));
    EXPECT_TRUE(m_values.GetBool(listed, nullptr));
    EXPECT_TRUE(m_values.SetFloat(listed, 1.5f));
    EXPECT_FLOAT_EQ(m_values.GetFloat(listed, nullptr), 1.5f);
    EXPECT_TRUE(m_values.SetLong(listed, 8));
    EXPECT_EQ(m_values.GetLong(listed, nullptr), 8);
    EXPECT_TRUE(m_values.SetValue(listed, UtilValue("v")));
    EXPECT_STREQ(m_values.GetStringPtr(listed, nullptr), "v");
    EXPECT_EQ(m_values.GetSizeOfChildlen(kParam), 1);
    // A root id has no path to store at, so the call is refused just like the unknown id 99.
    // Neither creates an entry.
    EXPECT_FALSE(m_values.SetLong(kParam, 1));
    EXPECT_FALSE(m_values.SetString(99, "x"));
    EXPECT_FALSE(m_values.SetValue(static_cast<const char*>(nullptr), UtilValue(1)));
    EXPECT_FALSE(m_values.PutValue(nullptr, UtilValue(1)));
    EXPECT_FALSE(m_values.PutValue("", UtilValue(1)));
    EXPECT_FALSE(m_values.SetPassword("/param/listed", "pw"));
    EXPECT_FALSE(m_values.CheckPassword("/param/listed", "v"));
    // Refused setters, null or empty paths and both password calls answer false without logging,
    // unlike the tree operations that report "Illegal Method".
    EXPECT_TRUE(Logged().empty());
}

TEST_F(UtilValuesMessageImpTest, TypedGettersSetTheFlagOnlyWhenAbsent) {
    m_values.PutValue("/param/n", UtilValue(7));
    // The path still receives an id and a place in the list; it is the missing body that makes the
    // typed getters treat it as absent.
    m_values.PutValue("/param/none", UtilValue(0, 0, kHandleNull));  // a value without body counts as absent
    const int n = m_values.GetId("/param/n");
    const int none = m_values.GetId("/param/none");
    struct Case {
        const char* name;
        std::function<std::string(bool*)> read;
        std::string present;
    };
    // Building a std::string from a null pointer is undefined, so null is mapped to a visible text
    // first.
    auto text = [](const char* p) { return std::string(p ? p : "<null>"); };
    // The one stored 7 is read as each type. std::to_string prints a bool as 0 or 1 and a float
    // with six decimals, hence "1" and "7.000000".
    const std::vector<Case> cases = {
        {"long id", [&](bool* ok) { return std::to_string(m_values.GetLong(n, ok)); }, "7"},
        {"long path", [&](bool* ok) { return std::to_string(m_values.GetLong("/param/n", ok)); }, "7"},
        {"string id", [&](bool* ok) { return text(m_values.GetStringPtr(n, ok)); }, "7"},
        {"string path", [&](bool* ok) { return text(m_values.GetStringPtr("/param/n", ok)); }, "7"},
        {"bool id", [&](bool* ok) { return std::to_string(m_values.GetBool(n, ok)); }, "1"},
        {"bool path", [&](bool* ok) { return std::to_string(m_values.GetBool("/param/n", ok)); }, "1"},
        {"float id", [&](bool* ok) { return std::to_string(m_values.GetFloat(n, ok)); }, "7.000000"},
        {"float path", [&](bool* ok) { return std::to_string(m_values.GetFloat("/param/n", ok)); },
         "7.000000"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Starting from true means a false can come from the getter alone; for a present value the
        // check shows that the flag is not cleared.
        bool ok = true;
        EXPECT_EQ(cases[i].read(&ok), cases[i].present) << cases[i].name;
        EXPECT_TRUE(ok) << cases[i].name;
    }
    // Absent by id (-1, 10000, unknown, a value without body) and by path.
    const std::vector<int> absentIds = {-1, kParam, 99, none};
    for (int id : absentIds) {
        bool ok = true;
        EXPECT_EQ(m_values.GetLong(id, &ok), -1);
        EXPECT_FALSE(ok) << id;
        // The flag is set back before each read. Otherwise the false left by the previous getter
        // would let the next check pass by itself.
        ok = true;
        EXPECT_EQ(m_values.GetStringPtr(id, &ok), nullptr);
        EXPECT_FALSE(ok) << id;
        ok = true;
        EXPECT_FALSE(m_values.GetBool(id, &ok));
        EXPECT_FALSE(ok) << id;
        ok = true;
        EXPECT_EQ(m_values.GetFloat(id, &ok), 0.0f);
        EXPECT_FALSE(ok) << id;
    }
    bool ok = true;
    EXPECT_EQ(m_values.GetLong("/param/missing", &ok), -1);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(m_values.GetFloat("/param/none", &ok), 0.0f);
    EXPECT_FALSE(ok);
    // Without the flag, a missing path looks the same as a stored -1 or false. Callers that must
    // tell them apart need the overload with the flag.
    EXPECT_EQ(m_values.GetLong("/param/missing"), -1);
    EXPECT_EQ(m_values.GetStringPtr("/param/missing"), nullptr);
    EXPECT_FALSE(m_values.GetBool("/param/missing"));
    EXPECT_EQ(m_values.GetStringPtr(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(UtilValuesMessageImpTest, StoredValuesShareTheBodiesGivenAndHandedOut) {
    UtilValue given(1);
    // The message keeps a handle on the same body as given, so no value is duplicated at this
    // point.
    m_values.PutValue("/param/n", given);
    given.SetLong(2);  // the message holds the same body
    EXPECT_EQ(m_values.GetLong("/param/n"), 2);
    // UtilValue::SetLong changes the shared body in place, even through a temporary handle, so the
    // 3 is seen by given and by the message alike.
    m_values.GetValue("/param/n").SetLong(3);  // GetValue hands out the stored body
    EXPECT_EQ(given.GetLong(), 3);

    // A copy shares the value bodies, and setters replace a path's handle: after a setter
    // the copy and the source go apart.
    UtilValues copy(m_values, kHandleClone);
    EXPECT_EQ(copy.GetLong("/param/n"), 3);
    // The setter of the message gives the path a new handle instead of writing into the shared
    // body. The source now reads 4, while copy and given still share the body holding 3.
    m_values.SetLong("/param/n", 4);
    EXPECT_EQ(copy.GetLong("/param/n"), 3);
    EXPECT_EQ(given.GetLong(), 3);
    copy.PutValue("/param/n", UtilValue(5));
    EXPECT_EQ(m_values.GetLong("/param/n"), 4);
}

TEST_F(UtilValuesMessageImpTest, CloningRenumbersPathsInIdOrderKeepingBothLists) {
    m_values.PutValue("/data/length", UtilValue(4));
    m_values.PutValue("/param/b", UtilValue("b"));
    m_values.PutValue("/command", UtilValue("GET"));
    m_values.PutValue("/param/a", UtilValue("a"));
    m_values.PutValue("/param/b", UtilValue("b2"));  // leaves a gap in the ids
    // The stored ids are 1 to 4 in order of first put. Putting /param/b again uses up 5, behind
    // the last stored id, so source and copy show the same numbers here.
    UtilValues copy(m_values, kHandleClone);
    EXPECT_EQ(Leaves(copy), Leaves(m_values));
    EXPECT_EQ(Children(copy, kParam), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(Children(copy, kData), (std::vector<std::string>{"length"}));
    EXPECT_EQ(copy.GetId("/param/a"), 4);  // renumbered without the gap
    EXPECT_EQ(m_values.GetId("/param/a"), 4);
    EXPECT_EQ(copy.GetId("/command"), 3);
}

TEST_F(UtilValuesMessageImpTest, ConstructedFromAGeneralTreeItTakesItsLeaves) {
    UtilValues tree(0, 0, kHandleNewValue);
    tree.PutValue("/command", UtilValue("SET"));
    tree.PutValue("/param/unit", UtilValue("u0"));
    tree.PutValue("/param/unit[1]", UtilValue("u1"));
    tree.PutValue("/param/unit[1]/ch", UtilValue(2));  // unit[1] has a child: not a leaf
    // Only leaves are taken over, so the text "u1" held by /param/unit[1] is dropped once that
    // node has a child. /param/unit is a separate sibling and stays.
    UtilValuesMessageImp body(tree);
    EXPECT_EQ(Leaves(body),
              (std::vector<std::string>{"/command=SET", "/param/unit=u0", "/param/unit[1]/ch=2"}));
    EXPECT_EQ(Children(body, kParam), (std::vector<std::string>{"unit", "ch"}));
}

TEST_F(UtilValuesMessageImpTest, NavigationWalksTheListsAndTheIds) {
    EXPECT_EQ(m_values.GetNextLeafId(0), -1);  // empty body
    m_values.PutValue("/param/a", UtilValue(1));
    m_values.PutValue("/command", UtilValue(2));
    m_values.PutValue("/param/b", UtilValue(3));
    m_values.PutValue("/data/d", UtilValue(4));
    // Ids 1 to 4 go to a, /command, b and d. Walking the list from 1 leads to 3 because /command
    // is in no list, whereas the walk over leaf ids includes 2.
    EXPECT_EQ(m_values.GetNextChildId(1), 3);
    EXPECT_EQ(m_values.GetNextChildId(3), -1);  // the last of /param
    EXPECT_EQ(m_values.GetNextChildId(4), -1);  // the last of /data
    EXPECT_EQ(m_values.GetNextLeafId(0), 1);
    EXPECT_EQ(m_values.GetNextLeafId(2), 3);
    EXPECT_EQ(m_values.GetNextLeafId(4), -1);
    // An absent id ends the walk with -1; it is not taken as a starting point for the next larger
    // id.
    EXPECT_EQ(m_values.GetNextLeafId(77), -1);
    EXPECT_EQ(m_values.GetChildId(kParam, -1), -1);
    EXPECT_EQ(m_values.GetChildId(kParam, 2), -1);
    EXPECT_EQ(m_values.GetChildId(kData, 1), -1);
    EXPECT_EQ(m_values.GetSizeOfChildlen(0), 0);
    // Root 0 reports no children, so there is nothing to delete and the answer is true.
    EXPECT_TRUE(m_values.DeleteChildNodes(0));
    // Reaching the end of a list or asking for an index outside it is a normal answer and stays
    // out of the log.
    EXPECT_TRUE(Logged().empty());
    // /command (2) is in no list.
    EXPECT_EQ(m_values.GetNextChildId(2), -1);
    // The end of a list and an id in no list both answer -1; the log entry with code 13 is the
    // only difference between them.
    EXPECT_EQ(Logged(), (std::vector<std::string>{"13:Illegal Method"}));
}

TEST_F(UtilValuesMessageImpTest, UnsupportedOperationsLogIllegalMethodWithTheirCode) {
    m_values.PutValue("/param/a", UtilValue(1));
    UtilValuesNode node(0, 0, kHandleNewValue);
    UtilValues destination(0, 0, kHandleNewValue);
    UtilValues pattern(0, 0, kHandleNewValue);
    // A code of -1 marks a call that must log nothing. Answers are compared as text so that int,
    // bool and size results fit one table; false becomes "0".
    struct Case {
        std::function<std::string()> call;
        std::string answer;
        int code;
    };
    auto number = [](auto value) { return std::to_string(value); };
    const std::vector<Case> cases = {
        {[&] { return number(m_values.GetParentId(1)); }, "-1", 11},
        {[&] { return number(m_values.GetChildId(1, 0)); }, "-1", 12},
        {[&] { return number(m_values.GetNextChildId(99)); }, "-1", 13},
        {[&] { return number(m_values.GetSizeOfChildlen(1)); }, "0", 14},
        {[&] { return number(m_values.Find(1, "a", UtilValue(1))); }, "-1", 15},
        {[&] { return number(m_values.Find(1, pattern)); }, "-1", 16},
        {[&] { return number(m_values.GetNode(1).GetId()); }, "-1", 17},
        {[&] { return number(m_values.NewChildNode(kParam, 0)); }, "0", 45},
        {[&] { return number(m_values.DeleteNode(1)); }, "0", 46},
        {[&] { return number(m_values.ChangeChildNode(kParam, 0, 1)); }, "0", 47},
        {[&] { return number(m_values.AddNode(node, kParam, -1)); }, "0", 48},
        {[&] { return number(m_values.ReservedTreeOperation(0, 0, 0)); }, "0", 50},
        {[&] { return number(m_values.CopyTree(0).GetSizeOfChildlen(0)); }, "0", 51},
        {[&] {
             // TraceMember returns nothing, so a fixed "-" stands in as its answer and the case
             // really checks the logged code.
             m_values.TraceMember(BaseLog(0, 0, kHandleNewValue), BaseString("values"));
             return std::string("-");
         },
         "-", 53},
        {[&] { return number(m_values.GetSizeOfChildlen(kParam)); }, "1", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.answer);
        // Taken right after the call and before the next case, so the entry belongs to this case
        // alone. Comparing the whole vector also shows that the operation logged exactly once.
        std::vector<std::string> logged = Logged();
        if (c.code < 0)
            EXPECT_TRUE(logged.empty());
        else
            EXPECT_EQ(logged, (std::vector<std::string>{std::to_string(c.code) + ":Illegal Method"}));
    }
    // CopyNode is not forwarded by the handle: ask a body.
    UtilValuesMessageImp body(0);
    EXPECT_FALSE(body.CopyNode(0, destination, 0));
    EXPECT_EQ(Logged(), (std::vector<std::string>{"52:Illegal Method"}));
    // The copy answered by CopyTree is a general tree.
    EXPECT_EQ(m_values.CopyTree(0).GetId("/"), 0);
    // The CopyTree call just before has logged its code again; that entry is dropped here so that
    // the check on GetLastWriteTime starts from an empty log.
    Logged();
    EXPECT_TRUE(m_values.GetLastWriteTime().ToStdString().empty());
    EXPECT_TRUE(Logged().empty());
    EXPECT_EQ(m_values.GetSizeOfChildlen(kParam), 1);  // nothing was removed
}

TEST_F(UtilValuesMessageImpTest, DeletingChildrenOfARootFailsForEachEntry) {
    EXPECT_TRUE(m_values.DeleteChildNodes(kParam));  // an empty list: nothing to delete
    m_values.PutValue("/param/a", UtilValue(1));
    m_values.PutValue("/param/b", UtilValue(2));
    // The body refuses to delete a single id, so each child fails with code 46. Two entries for
    // two children show that the loop goes on after the first failure.
    EXPECT_FALSE(m_values.DeleteChildNodes(kParam));
    EXPECT_EQ(Logged(), (std::vector<std::string>{"46:Illegal Method", "46:Illegal Method"}));
    EXPECT_EQ(m_values.GetSizeOfChildlen(kParam), 2);
}

// Ids leave gaps where a path was put again; with more paths than a body makes room for at
// first, every id still leads to its own path and the next id, and a gap to nothing.
TEST_F(UtilValuesMessageImpTest, IdsWithGapsFindTheirPathsBeyondTheFirstRoom) {
    std::vector<std::string> expected;
    std::vector<int> gaps;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "/param/p" + std::to_string(i);
        m_values.PutValue(path.c_str(), UtilValue(i));
        expected.push_back(path + "=" + std::to_string(i));
        // Every third path is put twice, which makes the number after its id a gap: p0 gets 1 and
        // leaves 2, p1 gets 3, p2 gets 4, p3 gets 5 and leaves 6. The last gap, 54, lies behind
        // the largest id, 53.
        if (i % 3 == 0) {
            // Put again: the counter moves on, the path keeps its id and takes the new value.
            m_values.PutValue(path.c_str(), UtilValue(i));
            gaps.push_back(m_values.GetId(path.c_str()) + 1);
        }
    }
    // The leaves must come in order of insertion. Sorted by text, /param/p10 would come before
    // /param/p2, so this fails if the walk follows the map instead of the ids.
    EXPECT_EQ(Leaves(m_values), expected);
    EXPECT_EQ(m_values.GetSizeOfChildlen(kParam), 40);
    for (int i = 0; i < 40; ++i) {
        const int id = m_values.GetChildId(kParam, i);
        EXPECT_EQ(m_values.GetFullPathName(id).ToStdString(), "/param/p" + std::to_string(i));
    }
    for (int gap : gaps) {
        // Larger ids exist behind most of these gaps, yet the answer is -1: the walk continues
        // only from an id that is stored.
        EXPECT_EQ(m_values.GetNextLeafId(gap), -1) << gap;
        EXPECT_EQ(m_values.GetFullPathName(gap).ToStdString(), "") << gap;
        EXPECT_EQ(m_values.GetStringPtr(gap, nullptr), nullptr) << gap;
    }
}

TEST_F(UtilValuesMessageImpTest, EmptyingKeepsTheIdCounterGoing) {
    m_values.PutValue("/param/a", UtilValue(1));
    m_values.SetString("/command", "x");
    m_values.PutValue("/data/length", UtilValue(2));
    EXPECT_TRUE(m_values.DeleteNode(0));
    // Emptying also removes values that were stored without an id, not just the enumerated paths.
    EXPECT_EQ(m_values.GetStringPtr("/command"), nullptr);
    EXPECT_EQ(m_values.GetSizeOfChildlen(kParam), 0);
    EXPECT_EQ(m_values.GetSizeOfChildlen(kData), 0);
    EXPECT_EQ(m_values.GetNextLeafId(0), -1);
    m_values.PutValue("/param/a", UtilValue(1));
    // Ids 1 and 2 were used before the body was emptied, so the same path now gets 3. An id kept
    // from before does not come to mean another path.
    EXPECT_EQ(m_values.GetId("/param/a"), 3);
    // ReInit is a body operation (the handle does not forward it).
    UtilValuesMessageImp body(0);
    body.PutValue("/param/a", UtilValue(1));
    body.PutValue("/param/b", UtilValue(1));
    // ReInit empties the body in the same way as DeleteNode(0) and keeps the counter, so the next
    // put after two earlier ones gets 3.
    EXPECT_TRUE(body.ReInit());
    EXPECT_EQ(body.GetId("/param/a"), -1);
    body.PutValue("/param/a", UtilValue(1));
    EXPECT_EQ(body.GetId("/param/a"), 3);
    // A new body starts from 1 again.
    UtilValues fresh(0, 1, kHandleNewValue);
    // The counter belongs to each body, so ids from one message mean nothing in another.
    fresh.PutValue("/param/a", UtilValue(1));
    EXPECT_EQ(fresh.GetId("/param/a"), 1);
}

// A node's name is the text behind the last "/" of its path as the string's delimiter cut counts
// them (the first 256): an index in the last name stays in it, a deeper path keeps its rest.
TEST_F(UtilValuesMessageImpTest, NodeNamesAreTheTextBehindTheLastCountedSlash) {
    std::string deep = "/param";
    // Together with the one in "/param" this makes 301 slashes, more than the 256 that the
    // string's cut counts.
    for (int i = 0; i < 300; ++i) deep += "/n" + std::to_string(i);
    // The expected name of the deep path is computed with the same cut on BaseString, so the case
    // follows that limit without spelling out the long remainder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/param/cam[1]", "cam[1]"},
        {"/data/time", "time"},
        {"/param/row[0]/col", "col"},
        {deep, BaseString(deep).SubStringByDelimiter("/", -2, -1).ToStdString()},
    };
    // Makes sure the deep path really goes past the limit. If all slashes were counted, its name
    // would be plain "n299" and the case would no longer test the cut.
    ASSERT_NE(cases.back().second, "n299");
    for (const auto& [path, name] : cases) {
        ASSERT_TRUE(m_values.PutValue(path.c_str(), UtilValue(1))) << path;
        EXPECT_EQ(m_values.GetNodeName(m_values.GetId(path.c_str())).ToStdString(), name) << path;
    }
}

}  // namespace
