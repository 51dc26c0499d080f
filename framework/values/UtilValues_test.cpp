/*
 * Drives the value tree through a UtilValues handle and checks path lookup, insertion, deletion,
 * searching, copying, revisions and the answers for things that are not there. Most tests build a
 * small tree with PutValue, keep the ids it hands out, change something and then compare either
 * single reads or a flattened listing of the whole tree. Ids start at 1 in a fresh tree and follow
 * the order of creation, so many expectations depend on the exact order of the calls before them.
 * Operations that a handle does not forward, CopyNode and ReInit, are called on a
 * UtilValuesTreeImp directly. Refusals are checked from two sides: the return value, and a
 * recording log writer that shows whether anything was reported.
 */
#include "framework/values/UtilValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "framework/base/BaseTime.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/values/testing/UtilValuesTestTables.h"
#include "platform/Clock.h"

namespace {

// The index the recording writer is registered under and fetched by again with At; the two uses
// must agree, or the log checks would look at another writer.
constexpr int kFileSink = 1;

// The test framework builds a new fixture for each test, so ids and the tree start afresh. Members
// are built in declaration order and destroyed in reverse: m_tree comes last, so the tables and
// the recording writer exist before the tree is made and outlive it.
class UtilValuesTest : public ::testing::Test {
protected:
    // Writes a value and looks the same path up again. The returned id is right only where the
    // path means the same to both calls: an index is an insertion position when writing but a
    // count among namesakes when reading. Putting "/list/unit[3]" as the third unit would
    // therefore return -1, and such places fetch the id in another way.
    int Put(const char* path, const UtilValue& value) {
        EXPECT_TRUE(m_tree.PutValue(path, value)) << path;
        return m_tree.GetId(path);
    }
    std::string Path(int id) const { return m_tree.GetFullPathName(id).ToStdString(); }
    std::string Name(int id) const { return m_tree.GetNodeName(id).ToStdString(); }
    // Every node of a tree, in id order, as "full path=value text".
    static std::vector<std::string> Dump(const UtilValues& tree) {
        // Depth first, each parent before its children and siblings in child order. The explicit
        // stack in place of recursion keeps the depth of the tree from mattering. The root is
        // passed through but not listed, so an empty tree gives an empty list.
        std::vector<std::string> lines;
        std::vector<int> stack{0};
        while (!stack.empty()) {
            int id = stack.back();
            stack.pop_back();
            if (id != 0) {
                // Null means a value without a text form. It is replaced by a marker, since
                // appending a null pointer to a std::string is undefined.
                const char* text = tree.GetStringPtr(id, nullptr);
                lines.push_back(tree.GetFullPathName(id).ToStdString() + "=" + (text ? text : "<none>"));
            }
            // Pushed from last to first so that the first child is popped first. A size of -1, the
            // answer for an absent node or a handle without a body, starts the loop below zero and
            // pushes nothing.
            for (int i = tree.GetSizeOfChildlen(id) - 1; i >= 0; --i) stack.push_back(tree.GetChildId(id, i));
        }
        return lines;
    }
    // Starts from the root's id and follows GetNextLeafId until it answers -1. The root itself is
    // not counted, so an empty tree has 0 leaves.
    int LeafCount(const UtilValues& tree) const {
        int count = 0;
        for (int id = tree.GetNextLeafId(0); id != -1; id = tree.GetNextLeafId(id)) ++count;
        return count;
    }

    UtilValuesTestTables m_tables;
    BaseFactoryEntry<RecordingLogWriter> m_recorder{false, 0, kFileSink, 0};
    UtilValues m_tree{0, 0, kHandleNewValue};
};

// The root can be read like any node although nothing was added: it has id 0, no parent, an empty
// string as value and an empty "type" attribute, but it is not reported as a leaf.
TEST_F(UtilValuesTest, ANewTreeHoldsItsRootOnly) {
    EXPECT_EQ(m_tree.GetSizeOfChildlen(0), 0);
    EXPECT_EQ(Path(0), "");
    EXPECT_EQ(m_tree.GetNextLeafId(0), -1);
    EXPECT_EQ(m_tree.GetParentId(0), -1);
    EXPECT_STREQ(m_tree.GetStringPtr(0, nullptr), "");
    EXPECT_EQ(m_tree.GetValue(0).GetType(), UtilValue::kTypeString);
    EXPECT_STREQ(m_tree.GetNode(0).GetAttribute(BaseString("type")).GetStringPtr(), "");
    EXPECT_EQ(m_tree.GetNode(0).GetId(), 0);
}

TEST_F(UtilValuesTest, PathsResolveByTheirRules) {
    int a = Put("/a", UtilValue(1));
    int b = Put("/a/b", UtilValue(2));
    int empty = Put("/a/c", UtilValue(3));
    // Replaces the value only; the node keeps its id, so the one held in empty stays usable.
    m_tree.SetString("/a/c", "c");
    UtilValuesNode blank(0, 0, kHandleNewValue);  // a child with the empty name below /a/c
    // Position -1 appends. The node was given no name, so its full path is its parent's path plus
    // a bare "/".
    int blankId = m_tree.AddNode(blank, empty, -1);
    UtilValuesNode xNode(0, 0, kHandleNewValue);
    xNode.SetName(BaseString("x"));
    int under = m_tree.AddNode(xNode, blankId, -1);
    int list = Put("/list", UtilValue(0));
    int unit0 = Put("/list/unit[0]", UtilValue(10));
    int unit1 = Put("/list/unit[1]", UtilValue(11));
    int other = Put("/list/other", UtilValue(12));
    EXPECT_TRUE(m_tree.PutValue("/list/unit[3]", UtilValue(13)));  // position 3: after other
    // The new node is the fourth child but the third one named unit, so it is written as unit[3]
    // and read back as unit[2]. Taking it by child position avoids that difference.
    int unit2 = m_tree.GetChildId(list, 3);
    struct Case {
        int parent;  // -2: resolve from the root
        const char* path;
        int id;
    };
    // The rules behind the rows: from the root one leading "/" is dropped, while below a given
    // parent it counts as an empty component, so "/b" under a finds nothing. One trailing "/" is
    // ignored, so "/a/c/" is c and it takes "/a/c//" to reach the child with the empty name. An
    // empty relative path returns the parent id unchecked, even 777. Names are case sensitive; an
    // index that is no number reads as 0, and a negative one matches nothing.
    const std::vector<Case> cases = {
        {-2, "", 0},
        {-2, "/", 0},
        {0, "", 0},
        {-2, "/a/b", b},
        {-2, "a/b", b},
        {-2, "/a/b/", b},
        {-2, "a", a},
        {a, "b", b},
        {a, "", a},
        {a, "/b", -1},
        {a, "c/", empty},
        {777, "", 777},
        {777, "x", -1},
        {-1, "", -1},
        {-2, "//a", -1},
        {-2, "/a//b", -1},
        {-2, "/a/c/", empty},
        {-2, "/a/c//", blankId},
        {-2, "/a/c//x", under},
        {-2, "/A", -1},
        {-2, "/list/unit", unit0},
        {-2, "/list/unit[0]", unit0},
        {-2, "/list/unit[1]", unit1},
        {-2, "/list/unit[2]", unit2},
        {-2, "/list/unit[3]", -1},
        {-2, "/list/unit[x]", unit0},
        {-2, "/list/unit[-1]", -1},
        {-2, "/list/other", other},
        {-2, "/list/other[1]", -1},
        {-2, "/list/unit[1]/", unit1},
        {list, "unit[2]", unit2},
    };
    for (const Case& c : cases) {
        int id = c.parent == -2 ? m_tree.GetId(c.path) : m_tree.GetId(c.parent, c.path);
        EXPECT_EQ(id, c.id) << c.parent << " " << c.path;
    }
    EXPECT_EQ(m_tree.GetId(BaseString("/a/b")), b);
    // A null path is read like an empty one and gives the root.
    EXPECT_EQ(m_tree.GetId(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(Path(unit0), "/list/unit");
    EXPECT_EQ(Path(unit1), "/list/unit[1]");
    EXPECT_EQ(Path(unit2), "/list/unit[2]");
    EXPECT_EQ(Path(blankId), "/a/c/");
    EXPECT_EQ(Path(under), "/a/c//x");
    EXPECT_EQ(Name(unit2), "unit");
    // Every node's full path names it again, but for a last empty name: its trailing
    // "/" is ignored.
    EXPECT_EQ(m_tree.GetId(m_tree.GetFullPathName(blankId)), empty);
    // The blank node is left out here because its path ends in the "/" that a lookup drops.
    for (int id : {a, b, empty, under, list, unit0, unit1, other, unit2})
        EXPECT_EQ(m_tree.GetId(m_tree.GetFullPathName(id)), id) << Path(id);
}

// The three ids show the creation order from the top down, with missing parents made as long 0.
// The second write, without the leading "/", reaches the same node: b still has one child. An
// empty or null path is refused, although GetId resolves both to the root, so the root's value is
// not reachable this way.
TEST_F(UtilValuesTest, PutValueCreatesMissingNodesInOrder) {
    EXPECT_TRUE(m_tree.PutValue("/a/b/c", UtilValue("v")));
    EXPECT_EQ(m_tree.GetId("/a"), 1);
    EXPECT_EQ(m_tree.GetId("/a/b"), 2);
    EXPECT_EQ(m_tree.GetId("/a/b/c"), 3);
    EXPECT_EQ(m_tree.GetValue("/a").GetType(), UtilValue::kTypeLong);
    EXPECT_EQ(m_tree.GetLong("/a/b"), 0);
    EXPECT_STREQ(m_tree.GetStringPtr("/a/b/c"), "v");
    EXPECT_TRUE(m_tree.PutValue("a/b/c", UtilValue(9)));
    EXPECT_EQ(m_tree.GetLong("/a/b/c"), 9);
    EXPECT_EQ(m_tree.GetSizeOfChildlen(2), 1);
    EXPECT_FALSE(m_tree.PutValue("", UtilValue(1)));
    EXPECT_FALSE(m_tree.PutValue(nullptr, UtilValue(1)));
}

TEST_F(UtilValuesTest, PutValueWithATrailingSlashMakesAnEmptyNamedChild) {
    // Nothing exists yet, so the last component, which is empty, becomes a child of b with the
    // value 5, and b itself is only a missing parent holding 0.
    EXPECT_TRUE(m_tree.PutValue("a/b/", UtilValue(5)));
    int b = m_tree.GetId("/a/b");
    ASSERT_NE(b, -1);
    EXPECT_EQ(m_tree.GetLong(b, nullptr), 0);
    EXPECT_EQ(m_tree.GetSizeOfChildlen(b), 1);
    EXPECT_EQ(Name(m_tree.GetChildId(b, 0)), "");
    EXPECT_EQ(m_tree.GetLong(m_tree.GetChildId(b, 0), nullptr), 5);
    EXPECT_EQ(m_tree.GetId("a/b/"), b);
    // Now b exists and the lookup drops the trailing "/", so the same text names b and the 6 lands
    // there instead of in the child.
    EXPECT_TRUE(m_tree.PutValue("a/b/", UtilValue(6)));
    EXPECT_EQ(m_tree.GetLong(b, nullptr), 6);
}

TEST_F(UtilValuesTest, PutValueIndexesAreInsertionPositions) {
    m_tree.PutValue("/list", UtilValue(0));
    // Each index equals the number of units already present, so every insertion position is also
    // the later lookup index. Writing them in another order would not give this match.
    for (const char* path : {"/list/unit[0]/x", "/list/unit[1]/x", "/list/unit[2]/x"})
        EXPECT_TRUE(m_tree.PutValue(path, UtilValue(path)));
    EXPECT_EQ(m_tree.GetSizeOfChildlen(m_tree.GetId("/list")), 3);
    EXPECT_STREQ(m_tree.GetStringPtr("/list/unit[2]/x"), "/list/unit[2]/x");

    UtilValues other(0, 0, kHandleNewValue);
    other.PutValue("/list", UtilValue(0));
    EXPECT_FALSE(other.PutValue("/list/unit[2]/x", UtilValue(1)));  // the unit is appended, as unit[0]
    // A failed PutValue is not rolled back. The unit was made before the path turned out not to
    // resolve: with a single unit in the list, unit[2] names nothing to hang x on. The unit stays
    // and x is missing.
    EXPECT_EQ(other.GetSizeOfChildlen(other.GetId("/list")), 1);
    EXPECT_NE(other.GetId("/list/unit"), -1);
    EXPECT_EQ(other.GetId("/list/unit/x"), -1);
}

TEST_F(UtilValuesTest, AbsentPathsAndIdsAnswerAsDetachedNodesAndSettersRefuse) {
    int a = Put("/a", UtilValue(4));
    // A snapshot for comparison at the end, so that a refused call which still altered some node
    // would show.
    std::vector<std::string> before = Dump(m_tree);
    bool ok = true;
    // The overloads differ for an absent path: without the flag the answer is 0, with it -1 and a
    // false flag. The flag is set to true again before later calls so that a false one can only
    // come from the call just made.
    EXPECT_EQ(m_tree.GetLong("/x"), 0);
    EXPECT_EQ(m_tree.GetLong("/x", &ok), -1);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(m_tree.GetLong("/a", &ok), 4);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(m_tree.GetBool("/x"));
    EXPECT_EQ(m_tree.GetStringPtr("/x"), nullptr);
    EXPECT_EQ(m_tree.GetStringPtr(-1, &ok), nullptr);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(m_tree.GetFloat("/x", &ok), 0.0f);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_FALSE(m_tree.GetBool(-1, &ok));
    EXPECT_FALSE(ok);
    // Another id that names no node reads the long 0 of a detached node.
    ok = true;
    EXPECT_EQ(m_tree.GetLong(555, &ok), 0);
    EXPECT_STREQ(m_tree.GetStringPtr(555, &ok), "0");
    EXPECT_FALSE(m_tree.GetBool(555, &ok));
    EXPECT_EQ(m_tree.GetFloat(555, &ok), 0.0f);
    EXPECT_TRUE(ok);
    EXPECT_EQ(m_tree.GetValue(555).GetType(), UtilValue::kTypeLong);
    EXPECT_EQ(m_tree.GetValue("/x").GetLong(), 0);
    // Navigation treats -1 and an unused positive id alike, although the value reads above tell
    // them apart: -1 clears the flag, 555 leaves it true.
    for (int id : {-1, 555}) {
        EXPECT_EQ(m_tree.GetParentId(id), -1);
        EXPECT_EQ(m_tree.GetChildId(id, 0), -1);
        EXPECT_EQ(m_tree.GetNextChildId(id), -1);
        EXPECT_EQ(m_tree.GetSizeOfChildlen(id), -1);
        EXPECT_EQ(m_tree.GetNextLeafId(id), -1);
        EXPECT_EQ(m_tree.GetNodeName(id).GetStringPtr(), nullptr);
        EXPECT_EQ(Path(id), "");
        UtilValuesNode detached = m_tree.GetNode(id);
        EXPECT_EQ(detached.GetId(), -1);
        EXPECT_EQ(detached.GetParentId(), -1);
        EXPECT_EQ(detached.GetValue().GetLong(), 0);
        // Setters and deletion refuse an id that names no node, and change nothing.
        EXPECT_FALSE(m_tree.SetValue(id, UtilValue(1)));
        EXPECT_FALSE(m_tree.SetLong(id, 1));
        EXPECT_FALSE(m_tree.SetString(id, "s"));
        EXPECT_FALSE(m_tree.SetBool(id, true));
        EXPECT_FALSE(m_tree.SetFloat(id, 1.0f));
        EXPECT_FALSE(m_tree.DeleteNode(id));
        // Answers true for an id that names no node, unlike DeleteNode just above, so its result
        // cannot serve as a test of whether the node exists.
        EXPECT_TRUE(m_tree.DeleteChildNodes(id));
        EXPECT_FALSE(m_tree.ChangeChildNode(id, 0, 0));
        EXPECT_FALSE(m_tree.NewChildNode(id, 0));
        UtilValuesNode node(0, 0, kHandleNewValue);
        EXPECT_EQ(m_tree.AddNode(node, id, -1), -1);
    }
    for (const char* path : {"/x", "/a/x", "x[1]"}) {
        EXPECT_FALSE(m_tree.SetValue(path, UtilValue(1))) << path;
        EXPECT_FALSE(m_tree.SetLong(path, 1)) << path;
        EXPECT_FALSE(m_tree.SetString(path, "s")) << path;
        EXPECT_FALSE(m_tree.SetBool(path, true)) << path;
        EXPECT_FALSE(m_tree.SetFloat(path, 1.0f)) << path;
        EXPECT_FALSE(m_tree.SetPassword(path, "p")) << path;
        // The text "0" is what the long 0 of a detached node reads as, so a check that fell back
        // on that value would accept it here and fail the test.
        EXPECT_FALSE(m_tree.CheckPassword(path, "0")) << path;
    }
    EXPECT_EQ(Dump(m_tree), before);
    EXPECT_EQ(m_tree.GetLong(a, nullptr), 4);
    // Refusals because of an absent path or id are silent; nothing reaches the log.
    EXPECT_TRUE(RecordingLogWriter::At(kFileSink)->Entries().empty());
    UtilValues copy = m_tree.CopyTree(555);
    // Copying an absent id still gives a tree, with one child made from a detached node: its empty
    // name gives the path "/" and its value is 0.
    EXPECT_EQ(Dump(copy), (std::vector<std::string>{"/=0"}));
}

// The text-or-empty read answers the text form where GetStringPtr has one, "" where it is null.
TEST_F(UtilValuesTest, TextReadsAreNeverNull) {
    Put("/s", UtilValue("abc"));
    Put("/n", UtilValue(12));
    const UtilValues none(0, 0, kHandleNull);
    const struct {
        // A reference, because constructing a UtilValues from another copies the whole tree.
        const UtilValues& tree;
        const char* path;
        const char* text;
    } cases[] = {
        {m_tree, "/s", "abc"}, {m_tree, "/n", "12"}, {m_tree, "/x", ""},
        {m_tree, nullptr, ""}, {none, "/s", ""},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.tree.GetText(c.path), nullptr) << (c.path ? c.path : "(null)");
        EXPECT_STREQ(c.tree.GetText(c.path), c.text) << (c.path ? c.path : "(null)");
    }
    EXPECT_STREQ(m_tree.GetValue(m_tree.GetId("/s")).GetText(), "abc");
    EXPECT_STREQ(UtilValue(0, 0, kHandleNull).GetText(), "");
}

TEST_F(UtilValuesTest, TypedSettersReplaceTheValue) {
    int id = Put("/n", UtilValue("text"));
    EXPECT_TRUE(m_tree.SetLong("/n", 12));
    EXPECT_EQ(m_tree.GetValue(id).GetType(), UtilValue::kTypeLong);
    EXPECT_TRUE(m_tree.SetBool(id, false));
    EXPECT_STREQ(m_tree.GetStringPtr("/n"), "false");
    EXPECT_TRUE(m_tree.SetFloat("n", 0.5f));
    // Floats become text with six decimals, so 0.5 reads as "0.500000".
    EXPECT_STREQ(m_tree.GetStringPtr(id, nullptr), "0.500000");
    EXPECT_TRUE(m_tree.SetString(id, "7"));
    EXPECT_EQ(m_tree.GetLong("/n"), 7);
    EXPECT_TRUE(m_tree.SetValue("/n", UtilValue(true)));
    EXPECT_TRUE(m_tree.GetBool("/n"));
    // A value handle without a body can be stored. The node still exists, but its long reads as -1
    // even without the flag, where an absent path gives 0, and its text is null. The next SetLong
    // makes the node readable again.
    EXPECT_TRUE(m_tree.SetValue(id, UtilValue(0, 0, kHandleNull)));
    bool ok = true;
    EXPECT_EQ(m_tree.GetLong(id, &ok), -1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_tree.GetLong("/n"), -1);
    EXPECT_EQ(m_tree.GetStringPtr("/n"), nullptr);
    EXPECT_TRUE(m_tree.SetLong(id, 3));
    EXPECT_EQ(m_tree.GetLong("/n"), 3);
    // The comparison is case sensitive, and a null candidate is refused.
    EXPECT_TRUE(m_tree.SetPassword("/n", "secret"));
    EXPECT_TRUE(m_tree.CheckPassword("/n", "secret"));
    EXPECT_FALSE(m_tree.CheckPassword("/n", "Secret"));
    EXPECT_FALSE(m_tree.CheckPassword("/n", nullptr));
}

// Values cross the border of the tree as copies in both directions: changing the one read (1 to 2)
// or the one given (5 to 6) leaves the tree alone. A node from GetNode is shared instead, so
// setting its value or attribute changes the tree without any call on the tree.
TEST_F(UtilValuesTest, ValuesAreCopiesAndNodesAreShared) {
    int id = Put("/v", UtilValue(1));
    UtilValue value = m_tree.GetValue(id);
    value.SetLong(2);
    EXPECT_EQ(m_tree.GetLong("/v"), 1);
    UtilValue given(5);
    m_tree.SetValue(id, given);
    given.SetLong(6);
    EXPECT_EQ(m_tree.GetLong("/v"), 5);
    UtilValuesNode node = m_tree.GetNode(id);
    node.SetValue(UtilValue(8));
    node.SetAttribute(BaseString("save"), UtilValue("false"));
    EXPECT_EQ(m_tree.GetLong("/v"), 8);
    EXPECT_STREQ(m_tree.GetNode(id).GetAttribute(BaseString("save")).GetStringPtr(), "false");
    const char* text = m_tree.GetStringPtr("/v");
    EXPECT_STREQ(text, "8");
}

TEST_F(UtilValuesTest, AddNodeRefusesASecondNodeOfTheSameBracketFreePath) {
    int p = Put("/p", UtilValue(0));
    UtilValuesNode first(0, 0, kHandleNewValue);
    first.SetName(BaseString("a"));
    int a = m_tree.AddNode(first, p, -1);
    EXPECT_NE(a, -1);
    // AddNode writes the new id and parent id into the caller's node, which now stands for the
    // node in the tree.
    EXPECT_EQ(first.GetId(), a);
    EXPECT_EQ(first.GetParentId(), p);
    UtilValuesNode second(0, 0, kHandleNewValue);
    second.SetName(BaseString("a"));
    // Position 0 would put the new node before the first a and make it the plain "/p/a", a path
    // already entered. Appended, as with the third node below, it becomes "/p/a[1]", which holds a
    // bracket and is accepted.
    EXPECT_EQ(m_tree.AddNode(second, p, 0), -1);  // it would take the path /p/a
    EXPECT_EQ(m_tree.GetSizeOfChildlen(p), 1);
    EXPECT_EQ(m_tree.GetId("/p/a"), a);
    UtilValuesNode third(0, 0, kHandleNewValue);
    third.SetName(BaseString("a"));
    EXPECT_NE(m_tree.AddNode(third, p, -1), -1);  // /p/a[1] is not checked
    UtilValuesNode badPosition(0, 0, kHandleNewValue);
    EXPECT_EQ(m_tree.AddNode(badPosition, p, -2), -1);
    using Refusal = std::pair<std::string, std::string>;
    // Only the bad position is logged; the refused duplicate is not. The node without a body is
    // tried after this list is read, so the list says nothing about it.
    std::vector<Refusal> refusals;
    for (const auto& entry : RecordingLogWriter::At(kFileSink)->Entries())
        refusals.emplace_back(entry.text, entry.text2);
    EXPECT_EQ(refusals, (std::vector<Refusal>{{"AddChildId", "position error"}}));
    UtilValuesNode none(0, 0, kHandleNull);
    EXPECT_EQ(m_tree.AddNode(none, p, -1), -1);
}

// The counter steps back only when the id given last is deleted. After a=1 and b=2, deleting 2
// makes /c take 2 again; deleting 1 then leaves a gap, and /d gets 3. An id kept beyond its node's
// deletion may therefore name a different node later.
TEST_F(UtilValuesTest, IdsCountUpAndTheLastIdIsUsedAgainAfterItsDeletion) {
    int a = Put("/a", UtilValue(0));
    int b = Put("/b", UtilValue(0));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_TRUE(m_tree.DeleteNode(b));
    EXPECT_EQ(Put("/c", UtilValue(0)), 2);
    EXPECT_TRUE(m_tree.DeleteNode(a));
    EXPECT_EQ(Put("/d", UtilValue(0)), 3);
}

// Ids of deleted nodes find nothing, and a node whose id lies far above the node count is
// found by its id as any other.
TEST_F(UtilValuesTest, IdsFindTheirOwnNodeAfterDeletionsAndFarAboveTheNodeCount) {
    std::vector<int> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(Put(("/n" + std::to_string(i)).c_str(), UtilValue(i)));
    // Deletes ids 1 to 299 and keeps 300, the last one given, so the counter does not step back
    // and the next node gets 301.
    for (int i = 0; i < 299; ++i) EXPECT_TRUE(m_tree.DeleteNode(ids[static_cast<size_t>(i)]));
    for (int i = 0; i < 299; ++i) {
        EXPECT_EQ(m_tree.GetNode(ids[static_cast<size_t>(i)]).GetId(), -1) << i;
        EXPECT_EQ(m_tree.GetParentId(ids[static_cast<size_t>(i)]), -1) << i;
    }
    const int far = Put("/far", UtilValue(-7));
    const int below = Put("/far/below", UtilValue("text"));
    // Four nodes are left: the root, /n299, /far and /far/below. The bound is therefore 72 while
    // far is 301, which puts it beyond the range of the direct id index and has it found through
    // the map.
    EXPECT_GT(far, 2 * 4 + 64);
    EXPECT_EQ(m_tree.GetLong(ids.back(), nullptr), 299);
    EXPECT_EQ(m_tree.GetLong(far, nullptr), -7);
    EXPECT_EQ(m_tree.GetParentId(below), far);
    EXPECT_EQ(m_tree.GetId(far, "below"), below);
    EXPECT_STREQ(m_tree.GetStringPtr(below, nullptr), "text");
    EXPECT_EQ(Path(below), "/far/below");
    // Takes below away as well, so both ids must stop resolving, again outside the direct index.
    EXPECT_TRUE(m_tree.DeleteNode(far));
    EXPECT_EQ(m_tree.GetNode(below).GetId(), -1);
    EXPECT_EQ(m_tree.GetNode(far).GetId(), -1);
}

TEST_F(UtilValuesTest, DeleteNodeRemovesTheSubtreeAndTheRootStays) {
    // The ids become a=1, b=2, c=3 and d=4, which is why id 2 is probed after the deletion: it
    // belonged to a node deeper in the subtree, not to the one named in the call.
    Put("/a/b/c", UtilValue(1));
    Put("/a/d", UtilValue(2));
    int e = Put("/e", UtilValue(3));
    m_tree.SetString(0, "root");
    EXPECT_TRUE(m_tree.DeleteNode(m_tree.GetId("/a")));
    EXPECT_EQ(Dump(m_tree), (std::vector<std::string>{"/e=3"}));
    EXPECT_EQ(m_tree.GetId("/a/b/c"), -1);
    EXPECT_EQ(m_tree.GetNode(2).GetId(), -1);  // the ids are gone
    EXPECT_EQ(m_tree.GetNextLeafId(0), e);
    Put("/f/g", UtilValue(4));
    // On the root, DeleteNode removes everything below it and answers true, but the root and its
    // value stay.
    EXPECT_TRUE(m_tree.DeleteNode(0));
    EXPECT_EQ(m_tree.GetSizeOfChildlen(0), 0);
    EXPECT_STREQ(m_tree.GetStringPtr(0, nullptr), "root");
    EXPECT_EQ(m_tree.GetNextLeafId(0), -1);
    // A node of the same path can be added again.
    Put("/a", UtilValue(5));
    EXPECT_EQ(m_tree.GetLong("/a"), 5);
    EXPECT_TRUE(RecordingLogWriter::At(kFileSink)->Entries().empty());
}

TEST_F(UtilValuesTest, DeleteChildNodesIsTheHandlesWork) {
    int list = Put("/list", UtilValue(0));
    // Each index equals the current child count, so the entries are appended in order.
    for (int i = 0; i < 5; ++i) m_tree.PutValue(("/list/e[" + std::to_string(i) + "]").c_str(), UtilValue(i));
    EXPECT_TRUE(m_tree.DeleteChildNodes(list));
    EXPECT_EQ(m_tree.GetSizeOfChildlen(list), 0);
    // A second call finds no children and still answers true; only the handle without a body at
    // the end answers false.
    EXPECT_TRUE(m_tree.DeleteChildNodes(list));
    Put("/x", UtilValue(1));
    EXPECT_TRUE(m_tree.DeleteChildNodes(0));
    EXPECT_EQ(m_tree.GetSizeOfChildlen(0), 0);
    EXPECT_FALSE(UtilValues(0, 0, kHandleNull).DeleteChildNodes(0));
}

TEST_F(UtilValuesTest, ChangeChildNodeSwapsAndPathsFollow) {
    int x = Put("/x", UtilValue(1));
    int y = Put("/y", UtilValue(2));
    // Position 2 is the end of the list after x and y, but the node is the only u, so its path is
    // "/u" and a lookup of "/u[2]" finds nothing. The result of Put is useless here and the id is
    // fetched on the next line.
    Put("/u[2]", UtilValue(3));
    int u0 = m_tree.GetId("/u");
    UtilValuesNode second(0, 0, kHandleNewValue);
    second.SetName(BaseString("u"));
    int u1 = m_tree.AddNode(second, 0, -1);
    EXPECT_TRUE(m_tree.ChangeChildNode(0, 0, 1));
    EXPECT_EQ(m_tree.GetChildId(0, 0), y);
    EXPECT_EQ(m_tree.GetNextChildId(y), x);
    // The children now stand as y, x, u0, u1 at positions 0 to 3. Swapping the last two makes u1
    // the first namesake, so the plain path passes to it and u0 becomes "/u[1]": ids stay with
    // their nodes while paths follow the order.
    EXPECT_TRUE(m_tree.ChangeChildNode(0, 2, 3));
    EXPECT_EQ(Path(u1), "/u");
    EXPECT_EQ(Path(u0), "/u[1]");
    EXPECT_EQ(m_tree.GetId("/u"), u1);
    // With four children the highest index is 3.
    EXPECT_FALSE(m_tree.ChangeChildNode(0, 0, 4));
}

TEST_F(UtilValuesTest, NavigationWalksSiblingsAndLeavesInOrder) {
    int a = Put("/a", UtilValue(0));
    int a1 = Put("/a/1", UtilValue(0));
    int b = Put("/b", UtilValue(0));
    int a2 = Put("/a/2", UtilValue(0));
    int c = Put("/c", UtilValue(0));
    EXPECT_EQ(m_tree.GetChildId(0, 0), a);
    EXPECT_EQ(m_tree.GetChildId(0, 3), -1);
    EXPECT_EQ(m_tree.GetNextChildId(a), b);
    EXPECT_EQ(m_tree.GetNextChildId(c), -1);
    EXPECT_EQ(m_tree.GetNextChildId(0), -1);
    EXPECT_EQ(m_tree.GetParentId(a2), a);
    EXPECT_EQ(m_tree.GetParentId(a), 0);
    std::vector<int> leaves;
    for (int id = m_tree.GetNextLeafId(0); id != -1; id = m_tree.GetNextLeafId(id)) leaves.push_back(id);
    // Leaves come in ascending id order, not in tree order: the ids are a1=2, b=3, a2=4 and c=5,
    // so b comes before a2 although a2 lies below a. Being a parent, a is skipped.
    EXPECT_EQ(leaves, (std::vector<int>{a1, b, a2, c}));
    EXPECT_EQ(m_tree.GetNextLeafId(a), a1);
}

// Adds three sibling entries to the tree: user on 8000, play on 8001 and rec on 8000. The first
// and third share a port, so a search on the port alone cannot tell them apart. The entries
// themselves are created as missing parents and hold a long 0.
class UtilValuesFindTest : public UtilValuesTest {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            std::string entry = "/serviceList/_service[" + std::to_string(i) + "]";
            m_tree.PutValue((entry + "/name").c_str(), UtilValue(i == 2 ? "rec" : i == 1 ? "play" : "user"));
            m_tree.PutValue((entry + "/port").c_str(), UtilValue(8000 + i % 2));
        }
        m_first = m_tree.GetId("/serviceList/_service");
    }
    int m_first = -1;
};

// The search tests the start node, then its later siblings, and does not go back: from the third
// entry, "play" in the second is not found. The relative path is resolved below each candidate and
// the value there must agree in type too.
TEST_F(UtilValuesFindTest, FindByValueSearchesTheStartAndLaterSiblings) {
    int second = m_tree.GetNextChildId(m_first);
    int third = m_tree.GetNextChildId(second);
    EXPECT_EQ(m_tree.Find(m_first, "name", UtilValue("play")), second);
    EXPECT_EQ(m_tree.Find(m_first, "name", UtilValue("rec")), third);
    EXPECT_EQ(m_tree.Find(third, "name", UtilValue("play")), -1);
    EXPECT_EQ(m_tree.Find(m_first, "name", UtilValue("none")), -1);
    EXPECT_EQ(m_tree.Find(m_first, "port", UtilValue("8001")), -1);  // the type differs
    EXPECT_EQ(m_tree.Find(m_first, "port", UtilValue(8001)), second);
    EXPECT_EQ(m_tree.Find(m_first, "", UtilValue(0)), m_first);  // the entries hold long 0
    // A sibling without the relative path reads a detached node's long 0.
    EXPECT_EQ(m_tree.Find(m_first, "missing", UtilValue(0)), m_first);
    // An absent start reads as long 0, so searching for 0 returns the start id itself, although it
    // names no node. A caller cannot take a found id as proof that the node exists.
    EXPECT_EQ(m_tree.Find(777, "", UtilValue(0)), 777);
    EXPECT_EQ(m_tree.Find(777, "", UtilValue(1)), -1);
}

TEST_F(UtilValuesFindTest, FindByPatternMatchesEveryLeaf) {
    UtilValues pattern(0, 0, kHandleNewValue);
    pattern.PutValue("/port", UtilValue(8000));
    pattern.PutValue("/name", UtilValue("rec"));
    int third = m_tree.GetId("/serviceList/_service[2]");
    // Both leaves must match in the same entry. The first entry has port 8000 but another name, so
    // the search goes on to the third. With the name "play" below no entry fits, because that one
    // has port 8001.
    EXPECT_EQ(m_tree.Find(m_first, pattern), third);
    pattern.SetString("/name", "play");
    EXPECT_EQ(m_tree.Find(m_first, pattern), -1);
    EXPECT_EQ(m_tree.Find(m_first, UtilValues(0, 0, kHandleNewValue)),
              m_first);  // no leaves: the start matches
    // Unlike the search by value, an absent start does not match here, not even with a pattern
    // that has no leaves.
    EXPECT_EQ(m_tree.Find(777, UtilValues(0, 0, kHandleNewValue)), -1);
    UtilValues nested(0, 0, kHandleNewValue);
    // The leaf paths of a pattern are taken relative to the start, so from the root they are
    // complete paths.
    nested.PutValue("/serviceList/_service[0]/name", UtilValue("user"));
    EXPECT_EQ(m_tree.Find(0, nested), 0);
}

TEST_F(UtilValuesTest, NewChildNodeAppendsACopyOfTheClassTemplate) {
    int list = Put("/units", UtilValue(0));
    UtilValuesNode node = m_tree.GetNode(list);
    // These two attributes steer NewChildNode: "type" must be "list", and "class" names the
    // template below /_class. They are set through the shared node and so take effect in the tree.
    node.SetAttribute(BaseString("type"), UtilValue("list"));
    node.SetAttribute(BaseString("class"), UtilValue("unit"));
    Put("/_class/unit/x", UtilValue(1));
    Put("/_class/unit/y", UtilValue("y"));
    m_tree.GetNode(m_tree.GetId("/_class/unit")).SetAttribute(BaseString("save"), UtilValue("true"));
    EXPECT_TRUE(m_tree.NewChildNode(list, 0));
    EXPECT_TRUE(m_tree.NewChildNode(list, 0));  // the position is not used: appended
    m_tree.SetLong("/units/unit[1]/x", 2);
    EXPECT_EQ(m_tree.GetSizeOfChildlen(list), 2);
    EXPECT_EQ(m_tree.GetLong("/units/unit/x"), 1);
    EXPECT_EQ(m_tree.GetLong("/units/unit[1]/x"), 2);
    EXPECT_STREQ(m_tree.GetStringPtr("/units/unit[1]/y"), "y");
    EXPECT_STREQ(
        m_tree.GetNode(m_tree.GetId("/units/unit[1]")).GetAttribute(BaseString("save")).GetStringPtr(),
        "true");
    // Setting x to 2 in the second unit left the template and the first unit at 1, so each new
    // child holds values of its own.
    EXPECT_EQ(m_tree.GetLong("/_class/unit/x"), 1);

    int plain = Put("/plain", UtilValue(0));
    EXPECT_FALSE(m_tree.NewChildNode(plain, 0));
    m_tree.GetNode(plain).SetAttribute(BaseString("type"), UtilValue("list"));
    EXPECT_FALSE(m_tree.NewChildNode(plain, 0));  // no class
    m_tree.GetNode(plain).SetAttribute(BaseString("class"), UtilValue("missing"));
    EXPECT_TRUE(m_tree.NewChildNode(plain, 0));  // no template: a detached node's copy
    // The child made without a template has an empty name and the value 0, so it shows as
    // "/plain/".
    EXPECT_EQ(Dump(m_tree.CopyTree(plain)), (std::vector<std::string>{"/plain=0", "/plain/=0"}));
}

TEST_F(UtilValuesTest, ATemplateCopiedIntoItselfIsCopiedAsItStood) {
    int unit = Put("/_class/unit/x", UtilValue(1));
    // Put returned the id of x; what follows needs its parent.
    unit = m_tree.GetId("/_class/unit");
    m_tree.GetNode(unit).SetAttribute(BaseString("type"), UtilValue("list"));
    m_tree.GetNode(unit).SetAttribute(BaseString("class"), UtilValue("unit"));
    // The template is its own destination here. The subtree has to be taken as it was before the
    // call, with x as the only child; a copy that read the growing tree would meet its own new
    // nodes.
    EXPECT_TRUE(m_tree.NewChildNode(unit, 0));
    EXPECT_EQ(Dump(m_tree), (std::vector<std::string>{"/_class=0", "/_class/unit=0", "/_class/unit/x=1",
                                                      "/_class/unit/unit=0", "/_class/unit/unit/x=1"}));
}

TEST_F(UtilValuesTest, CopiesHoldTheSamePathsValuesAndAttributes) {
    m_tree.SetString(0, "source root");
    Put("/a/b", UtilValue(1));
    Put("/a/c", UtilValue(2.5f));
    Put("/list/e[0]", UtilValue("first"));
    Put("/list/e[1]", UtilValue(true));
    m_tree.GetNode(m_tree.GetId("/a")).SetAttribute(BaseString("type"), UtilValue("long"));
    UtilValues copy(0, 0, kHandleNewValue);
    copy.PutValue("/old", UtilValue(1));
    // Assignment replaces the old contents, so /old is gone, and copies what lies below the root.
    // The root's own value is not carried over and reads as empty in the copy.
    copy = m_tree;
    EXPECT_EQ(Dump(copy), Dump(m_tree));
    EXPECT_STREQ(copy.GetStringPtr(0, nullptr), "");
    EXPECT_STREQ(copy.GetNode(copy.GetId("/a")).GetAttribute(BaseString("type")).GetStringPtr(), "long");
    copy.SetLong("/a/b", 9);
    EXPECT_EQ(m_tree.GetLong("/a/b"), 1);
    UtilValues constructed(m_tree);
    EXPECT_EQ(Dump(constructed), Dump(m_tree));
    // This handle shares the tree instead of copying it, so the 7 written through it is seen in
    // m_tree and in the branch copied below.
    UtilValues shared(m_tree, kHandleReference);
    shared.SetLong("/a/b", 7);
    EXPECT_EQ(m_tree.GetLong("/a/b"), 7);

    UtilValues whole = m_tree.CopyTree(0);
    EXPECT_EQ(whole.GetKind(), UtilValues::kKindReference);
    EXPECT_EQ(Dump(whole), Dump(m_tree));
    // The copied node has no earlier namesake in its new tree, so "/list/e[1]" becomes plain "/e".
    UtilValues leaf = m_tree.CopyTree(m_tree.GetId("/list/e[1]"));
    EXPECT_EQ(Dump(leaf), (std::vector<std::string>{"/e=true"}));
    UtilValues branch = m_tree.CopyTree(m_tree.GetId("/a"));
    EXPECT_EQ(Dump(branch), (std::vector<std::string>{"/a=0", "/a/b=7", "/a/c=2.500000"}));
}

TEST_F(UtilValuesTest, CopyNodeCopiesASubtreeIntoAnotherTree) {
    UtilValues target(0, 0, kHandleNewValue);
    ASSERT_TRUE(target.PutValue("/place", UtilValue(0)));
    int place = target.GetId("/place");
    UtilValuesTreeImp source(0);  // CopyNode is a body operation
    source.PutValue("/src/x", UtilValue(1));
    source.PutValue("/src/y/z", UtilValue(2));
    EXPECT_TRUE(source.CopyNode(source.GetId("/src"), target, place));
    // For id 0 the children of the root are copied, not the root, so a second src lands beside the
    // first and is listed as src[1].
    EXPECT_TRUE(source.CopyNode(0, target, place));
    // The two failing calls come before the listing, which thus also shows that they added
    // nothing.
    EXPECT_FALSE(source.CopyNode(0, target, -1));
    EXPECT_FALSE(source.CopyNode(source.GetId("/src"), target, 999));
    EXPECT_EQ(Dump(target),
              (std::vector<std::string>{"/place=0", "/place/src=0", "/place/src/x=1", "/place/src/y=0",
                                        "/place/src/y/z=2", "/place/src[1]=0", "/place/src[1]/x=1",
                                        "/place/src[1]/y=0", "/place/src[1]/y/z=2"}));
    UtilValues handle(target);
    EXPECT_FALSE(handle.CopyNode(0, target, place));  // a handle does not forward it
}

TEST_F(UtilValuesTest, ReInitKeepsCountingIds) {
    UtilValuesTreeImp direct(0);
    direct.PutValue("/a", UtilValue(1));
    direct.SetString(0, "root");
    EXPECT_TRUE(direct.ReInit());
    EXPECT_EQ(direct.GetSizeOfChildlen(0), 0);
    EXPECT_STREQ(direct.GetStringPtr(0, nullptr), "");
    EXPECT_EQ(direct.GetNode(0).GetId(), 1);  // the root takes the counter's value
    direct.PutValue("/c", UtilValue(3));
    // /a held id 1, the last one given, so its deletion frees that number; the root then takes 1
    // and the next node gets 2. The root is still reached through id 0 although its node reports
    // 1.
    EXPECT_EQ(direct.GetId("/c"), 2);
    EXPECT_EQ(direct.GetId("/a"), -1);
    EXPECT_FALSE(m_tree.ReInit());  // a handle does not forward it
}

TEST_F(UtilValuesTest, TheLastWriteTimeFollowsChangesOnly) {
    // Parses the tree's time text back into a time so that two stamps can be compared in
    // milliseconds.
    auto stamp = [this] {
        BaseTime time(0, 0, kHandleNewValue);
        EXPECT_EQ(time.SetString(m_tree.GetLastWriteTime(), 1), 0);
        return time;
    };
    EXPECT_EQ(m_tree.GetLastWriteTime().GetLength(), 17);
    BaseTime now(0, 0, kHandleNewValue);
    BaseTime created = stamp();
    EXPECT_LE(std::abs(now.DiffMilliSecond(created)), 60000);  // the time of the making, not another
    int id = Put("/a", UtilValue(1));
    BaseTime put = stamp();
    // Long enough for a wrongly updated time to show. The two refused calls must leave the
    // difference at 0, while the real change must move it by at least 25 ms, which leaves 5 ms for
    // rounding of the clock.
    platform::SleepMilliseconds(30);
    m_tree.SetLong("/missing", 1);
    m_tree.DeleteNode(999);
    EXPECT_EQ(stamp().DiffMilliSecond(put), 0);
    m_tree.SetLong(id, 2);
    EXPECT_GE(stamp().DiffMilliSecond(put), 25);
    EXPECT_EQ(UtilValues(0, 0, kHandleNull).GetLastWriteTime().ToStdString(), "");
}

TEST_F(UtilValuesTest, EveryChangeGivesTheTreeARevisionNoTreeHeldBefore) {
    const int a = Put("/list/a", UtilValue("x"));
    Put("/list/b", UtilValue("y"));
    m_tree.PutValue("/_class/item/v", UtilValue(0));
    m_tree.GetNode(m_tree.GetId("/list")).SetAttribute(BaseString("type"), UtilValue("list"));
    m_tree.GetNode(m_tree.GetId("/list")).SetAttribute(BaseString("class"), UtilValue("item"));
    // The steps run in this order on one tree and build on each other: the third makes the c that
    // the fourth doubles and the last deletes. That is why the loop stops at the first step that
    // fails.
    const struct {
        const char* change;
        std::function<bool(UtilValues&)> apply;
    } changes[] = {
        {"SetString", [&](UtilValues& t) { return t.SetString(a, "z"); }},
        {"SetValue", [&](UtilValues& t) { return t.SetValue("/list/a", UtilValue(7)); }},
        {"PutValue new", [](UtilValues& t) { return t.PutValue("/list/c", UtilValue("w")); }},
        // A second "c": its path holds a bracket, so the write time stays.
        {"PutValue namesake", [](UtilValues& t) { return t.PutValue("/list/c[9]", UtilValue("v")); }},
        {"ChangeChildNode", [](UtilValues& t) { return t.ChangeChildNode(t.GetId("/list"), 0, 1); }},
        {"NewChildNode", [](UtilValues& t) { return t.NewChildNode(t.GetId("/list"), -1); }},
        {"DeleteNode", [](UtilValues& t) { return t.DeleteNode(t.GetId("/list/c")); }},
    };
    std::vector<uint64_t> seen{m_tree.GetRevision()};
    for (const auto& c : changes) {
        ASSERT_TRUE(c.apply(m_tree)) << c.change;
        const uint64_t revision = m_tree.GetRevision();
        // Compared with every revision seen so far, not just the previous one, so returning to an
        // old number would be noticed as well.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), revision), 0) << c.change;
        seen.push_back(revision);
    }
    // Reads and refused writes leave it; another tree, also a copy, has one of its own.
    Put("/p", UtilValue("q"));
    const uint64_t before = m_tree.GetRevision();
    m_tree.GetStringPtr("/p", nullptr);
    m_tree.CopyTree(0);
    EXPECT_FALSE(m_tree.SetLong("/missing", 1));
    EXPECT_FALSE(m_tree.DeleteNode(999));
    EXPECT_EQ(m_tree.GetRevision(), before);
    UtilValues copy(0, 0, kHandleReference);
    copy.Assign(m_tree.CopyTree(0));
    // A copy with equal contents still has a different revision, so equal revisions point to the
    // same tree in the same state. The exception is a handle without a body, which answers 0.
    EXPECT_NE(copy.GetRevision(), before);
    EXPECT_NE(UtilValues(0, 0, kHandleNewValue).GetRevision(), before);
    EXPECT_EQ(UtilValues(0, 0, kHandleNull).GetRevision(), 0u);
}

// Without a body even an empty path gives -1, where a real tree would return the parent id.
// GetNode hands out a detached node rather than a null one, and the name and path read as the text
// "0", so neither can be used to detect the missing body; IsNull on a value can.
TEST_F(UtilValuesTest, ATreeHandleWithoutBodyAnswersDefaults) {
    UtilValues none(0, 0, kHandleNull);
    bool ok = true;
    EXPECT_EQ(none.GetId("/a"), -1);
    EXPECT_EQ(none.GetId(0, ""), -1);
    EXPECT_EQ(none.GetSizeOfChildlen(0), -1);
    EXPECT_EQ(none.GetNode(0).GetId(), -1);
    EXPECT_FALSE(none.GetNode(0).IsNull());
    EXPECT_EQ(none.GetNodeName(0).ToStdString(), "0");
    EXPECT_EQ(none.GetFullPathName(0).ToStdString(), "0");
    EXPECT_TRUE(none.GetValue(0).IsNull());
    EXPECT_EQ(none.GetFloat(0, &ok), 0.0f);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(none.GetLong("/a", &ok), -1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(none.GetLong("/a"), -1);
    EXPECT_EQ(none.GetStringPtr("/a"), nullptr);
    EXPECT_FALSE(none.PutValue("/a", UtilValue(1)));
    EXPECT_FALSE(none.SetLong(0, 1));
    UtilValuesNode node(0, 0, kHandleNewValue);
    EXPECT_EQ(none.AddNode(node, 0, -1), -1);
    EXPECT_TRUE(none.CopyTree(0).IsNull());
    EXPECT_FALSE(none.Lock(0));
    // Nothing is asserted; the call only has to return on a handle without a body.
    none.TraceMember(BaseLog(), BaseString("none"));
}

TEST_F(UtilValuesTest, LockAndUnlockTakeTheTreesMutex) {
    EXPECT_TRUE(m_tree.Lock(3));
    // Taken a second time by the same thread, which would block forever on a mutex that is not
    // re-entrant. Each Lock needs its own Unlock.
    EXPECT_TRUE(m_tree.Lock(4));  // re-entrant
    EXPECT_TRUE(m_tree.Unlock(4));
    EXPECT_TRUE(m_tree.Unlock(3));
    Put("/a", UtilValue(std::string(3000, 'n').c_str()));
    // Passes a value and a name of 3000 characters each; the call only has to return.
    m_tree.TraceMember(BaseLog(), BaseString(std::string(3000, 'm')));
}

// A list of 100000 namesakes: built from its class template, addressed, searched,
// walked, copied and deleted, all without recursion.
TEST_F(UtilValuesTest, AListOfAHundredThousandEntries) {
    const int n = 100000;
    int list = Put("/list", UtilValue(0));
    m_tree.GetNode(list).SetAttribute(BaseString("type"), UtilValue("list"));
    m_tree.GetNode(list).SetAttribute(BaseString("class"), UtilValue("e"));
    // The template's -1 differs from every number written below, so an entry left unset could not
    // pass for a numbered one.
    Put("/_class/e", UtilValue(-1));
    for (int i = 0; i < n; ++i) ASSERT_TRUE(m_tree.NewChildNode(list, -1));
    for (int i = 0; i < n; ++i) m_tree.SetLong(m_tree.GetChildId(list, i), i);
    int first = m_tree.GetId("/list/e");
    EXPECT_EQ(first, m_tree.GetChildId(list, 0));
    EXPECT_EQ(m_tree.GetId("/list/e[1]"), m_tree.GetChildId(list, 1));
    int last = m_tree.GetId("/list/e[99999]");
    EXPECT_EQ(last, m_tree.GetChildId(list, n - 1));
    EXPECT_EQ(m_tree.GetId("/list/e[100000]"), -1);
    EXPECT_EQ(m_tree.GetLong("/list/e[99999]"), n - 1);
    EXPECT_EQ(Path(last), "/list/e[99999]");
    // The match is the last entry, so the search passes all siblings; the next one finds nothing
    // and shows that a null relative path, like an empty one, means the candidate itself.
    EXPECT_EQ(m_tree.Find(first, "", UtilValue(n - 1)), last);
    EXPECT_EQ(m_tree.Find(first, nullptr, UtilValue(n)), -1);
    EXPECT_EQ(LeafCount(m_tree), n + 1);  // the entries and the template
    int steps = 0;
    for (int id = first; id != -1; id = m_tree.GetNextChildId(id)) ++steps;
    EXPECT_EQ(steps, n);

    UtilValues copy = m_tree.CopyTree(list);
    // Only the list was copied, without the template, so the copy has exactly n leaves.
    EXPECT_EQ(copy.GetSizeOfChildlen(copy.GetId("/list")), n);
    EXPECT_EQ(copy.GetLong("/list/e[99999]"), n - 1);
    EXPECT_EQ(copy.GetLong("list/e[12345]"), 12345);
    EXPECT_EQ(LeafCount(copy), n);

    EXPECT_TRUE(m_tree.DeleteNode(m_tree.GetId("/list/e[500]")));
    // Indexes close up after a deletion: the entry that was e[501], with the value 501, is now
    // e[500].
    EXPECT_EQ(m_tree.GetLong("/list/e[500]"), 501);
    EXPECT_TRUE(m_tree.DeleteNode(list));
    EXPECT_EQ(m_tree.GetId("/list"), -1);
    EXPECT_EQ(LeafCount(m_tree), 1);
    EXPECT_TRUE(RecordingLogWriter::At(kFileSink)->Entries().empty());
}

TEST_F(UtilValuesTest, ADeepChainIsResolvedCopiedAndDeleted) {
    const int depth = 400;
    int parent = 0;
    std::string path;
    for (int i = 0; i < depth; ++i) {
        // A new node for each level, because AddNode puts the given node itself into the tree.
        UtilValuesNode node(0, 0, kHandleNewValue);
        node.SetName(BaseString("d"));
        parent = m_tree.AddNode(node, parent, -1);
        ASSERT_NE(parent, -1);
        path += "/d";
    }
    EXPECT_EQ(m_tree.GetId(path.c_str()), parent);
    EXPECT_EQ(Path(parent), path);
    UtilValues copy(m_tree);
    // Copying numbers the nodes anew from 1 along the chain, so the deepest one has the id 400,
    // and as the only leaf it is also where the leaf walk starts.
    EXPECT_EQ(copy.GetId(path.c_str()), depth);
    EXPECT_EQ(copy.GetNextLeafId(0), depth);
    // Id 1 is the top of the chain, so this one call has to take down all 400 levels.
    EXPECT_TRUE(m_tree.DeleteNode(1));
    EXPECT_EQ(m_tree.GetSizeOfChildlen(0), 0);
}

}  // namespace
