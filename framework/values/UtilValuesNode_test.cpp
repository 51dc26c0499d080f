/*
 * Checks a single node, mostly through its handle: child order and names, logged refusals,
 * attribute sharing, value copying, cloning, assignment and the defaults of a handle without body.
 * Each test gets a new fixture with a fresh node, and a recording log writer stands in for the
 * file sink so that refusals can be compared as text. Expected child orders are read back as id
 * lists, which shows both the membership and the sequence after each series of changes.
 */
#include "framework/values/UtilValuesNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/values/UtilValuesNodeImp.h"
#include "framework/values/testing/UtilValuesTestTables.h"

namespace {

// Used both to register the recorder in the fixture and to look it up in Refusals, so the two uses
// must agree.
constexpr int kFileSink = 1;

class UtilValuesNodeTest : public ::testing::Test {
protected:
    // The refusals a node logged: (first text, second text) of each ERROR entry with code 0.
    std::vector<std::pair<std::string, std::string>> Refusals() {
        std::vector<std::pair<std::string, std::string>> refusals;
        // Entries are taken in their recorded order, so a test can compare the whole sequence of
        // refusals; entries of another level or code are passed over.
        for (const auto& entry : RecordingLogWriter::At(kFileSink)->Entries())
            if (entry.level == 2 && entry.number2 == 0) refusals.emplace_back(entry.text, entry.text2);
        return refusals;
    }
    // Ids in child order.
    static std::vector<int> Ids(const UtilValuesNode& node) {
        std::vector<int> ids;
        // A handle without body reports size -1, so the loop does not run and the list stays
        // empty.
        for (int i = 0; i < node.GetSizeOfChildlen(); ++i) ids.push_back(node.GetChildId(i));
        return ids;
    }

    // Members are built in this order and destroyed in reverse, so the tables and the recorder are
    // in place for as long as m_node exists.
    UtilValuesTestTables m_tables;
    BaseFactoryEntry<RecordingLogWriter> m_recorder{false, 0, kFileSink, 0};
    UtilValuesNode m_node{0, 0, kHandleNewValue};
};

// The list grows as {1}, then {1, 2} because 7 is past the end, then {3, 1, 2} by inserting at 0,
// then {3, 1, 4, 2} by inserting at 2.
TEST_F(UtilValuesNodeTest, AddChildIdInsertsBeforeAPositionOrAppends) {
    EXPECT_TRUE(m_node.AddChildId(1, -1, "a"));
    EXPECT_TRUE(m_node.AddChildId(2, 7, "b"));
    EXPECT_TRUE(m_node.AddChildId(3, 0, "c"));
    EXPECT_TRUE(m_node.AddChildId(4, 2, "d"));
    EXPECT_EQ(Ids(m_node), (std::vector<int>{3, 1, 4, 2}));
    EXPECT_EQ(m_node.GetChildName(4).ToStdString(), "d");
    EXPECT_TRUE(Refusals().empty());
}

// Each call breaks one rule, and the expected entries below stand in call order. Removing at 0
// from an empty list and removing at -2 fail in different checks, hence the two texts.
TEST_F(UtilValuesNodeTest, RefusalsAreLoggedAndChangeNothing) {
    EXPECT_FALSE(m_node.AddChildId(-1, 0, "a"));
    EXPECT_FALSE(m_node.AddChildId(1, -2, "a"));
    EXPECT_FALSE(m_node.AddChildId(1, 0, nullptr));
    EXPECT_FALSE(m_node.DelateChildId(0));
    EXPECT_FALSE(m_node.DelateChildId(-2));
    EXPECT_EQ(m_node.GetSizeOfChildlen(), 0);
    using Refusal = std::pair<std::string, std::string>;
    EXPECT_EQ(Refusals(), (std::vector<Refusal>{{"AddChildId", "id error"},
                                                {"AddChildId", "position error"},
                                                {"AddChildId", "name error"},
                                                {"DelateChildId", "m_childrenName.RemoveAt error"},
                                                {"DelateChildId", "position error"}}));
}

// Starting from {1, 2, 3}, removing at -1 leaves {1, 2} and removing at 0 leaves {2}. The name
// lookups confirm that names leave the list together with their ids.
TEST_F(UtilValuesNodeTest, DelateChildIdMinusOneRemovesTheLast) {
    m_node.AddChildId(1, -1, "a");
    m_node.AddChildId(2, -1, "b");
    m_node.AddChildId(3, -1, "c");
    EXPECT_TRUE(m_node.DelateChildId(-1));
    EXPECT_TRUE(m_node.DelateChildId(0));
    EXPECT_EQ(Ids(m_node), (std::vector<int>{2}));
    EXPECT_EQ(m_node.FindChild(BaseString("b")), 2);
    EXPECT_EQ(m_node.FindChild(BaseString("a")), -1);
}

// Children 10 and 12 share the name "a", so 12 is reached as "a[1]". Child 13 bears an unclosed
// bracket as part of its name.
TEST_F(UtilValuesNodeTest, FindChildAndGetChildNameReadIndexesAmongNamesakes) {
    m_node.AddChildId(10, -1, "a");
    m_node.AddChildId(11, -1, "b");
    m_node.AddChildId(12, -1, "a");
    m_node.AddChildId(13, -1, "a[1");
    struct Case {
        const char* name;
        int id;
    };
    // "a[x]" reads as index 0. "a[-1]" is taken as a plain name that no child bears, while "a[-2]"
    // asks for an index that does not exist. "a[1" matches child 13 literally.
    for (const Case& c : std::vector<Case>{{"a", 10},
                                           {"a[0]", 10},
                                           {"a[1]", 12},
                                           {"a[2]", -1},
                                           {"a[x]", 10},
                                           {"a[-1]", -1},
                                           {"a[-2]", -1},
                                           {"a[1", 13},
                                           {"b", 11},
                                           {"b[1]", -1},
                                           {"c", -1},
                                           {"", -1}})
        EXPECT_EQ(m_node.FindChild(BaseString(c.name)), c.id) << c.name;
    // A string without body is turned away before any lookup, unlike the empty name in the table,
    // which is searched for and not found.
    EXPECT_EQ(m_node.FindChild(BaseString(0, 0, kHandleNull)), -1);
    EXPECT_EQ(m_node.GetChildName(10).ToStdString(), "a");
    EXPECT_EQ(m_node.GetChildName(11).ToStdString(), "b");
    EXPECT_EQ(m_node.GetChildName(12).ToStdString(), "a[1]");
    EXPECT_EQ(m_node.GetChildName(99).ToStdString(), "");
    EXPECT_EQ(m_node.GetChildIndex(12), 2);
    EXPECT_EQ(m_node.GetChildIndex(99), -1);
    // Positions 0 to 3 are in use, so 4 is the first one past the end.
    EXPECT_EQ(m_node.GetChildId(4), -1);
    EXPECT_EQ(m_node.GetChildId(-1), -1);
}

// A swap must carry the names along with the ids, which is why "z" is looked up again after its
// child has moved to the front.
TEST_F(UtilValuesNodeTest, ChangeChildIdSwapsTwoChildrenInRange) {
    m_node.AddChildId(1, -1, "x");
    m_node.AddChildId(2, -1, "y");
    m_node.AddChildId(3, -1, "z");
    EXPECT_TRUE(m_node.ChangeChildId(0, 2));
    EXPECT_EQ(Ids(m_node), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(m_node.FindChild(BaseString("z")), 3);
    EXPECT_EQ(m_node.GetChildIndex(3), 0);
    // Swapping a position with itself is in range, so it succeeds and changes nothing.
    EXPECT_TRUE(m_node.ChangeChildId(1, 1));
    EXPECT_FALSE(m_node.ChangeChildId(0, 3));
    EXPECT_FALSE(m_node.ChangeChildId(-1, 0));
    EXPECT_EQ(Ids(m_node), (std::vector<int>{3, 2, 1}));
}

TEST_F(UtilValuesNodeTest, AttributesKeepTheFirstValueAndShareItsBody) {
    UtilValue list("list");
    EXPECT_TRUE(m_node.SetAttribute(BaseString("type"), list));
    // The second value is dropped and the first stays readable, as the next line checks.
    EXPECT_FALSE(m_node.SetAttribute(BaseString("type"), UtilValue("long")));
    EXPECT_STREQ(m_node.GetAttribute(BaseString("type")).GetStringPtr(), "list");
    list.SetString("changed");  // the stored attribute shares the given body
    EXPECT_STREQ(m_node.GetAttribute(BaseString("type")).GetStringPtr(), "changed");
    EXPECT_TRUE(m_node.GetAttribute(BaseString("class")).IsNull());
    EXPECT_TRUE(m_node.RemoveAttribute(BaseString("type")));
    // A second removal finds nothing to remove and still answers true.
    EXPECT_TRUE(m_node.RemoveAttribute(BaseString("type")));
    EXPECT_TRUE(m_node.GetAttribute(BaseString("type")).IsNull());
}

// A new node starts as long 0. Changing the source to "w" after the store, or the returned copy to
// "x", must leave the node at "v".
TEST_F(UtilValuesNodeTest, TheValueIsCopiedInAndOut) {
    EXPECT_EQ(m_node.GetValue().GetType(), UtilValue::kTypeLong);
    EXPECT_EQ(m_node.GetValue().GetLong(), 0);
    UtilValue value("v");
    EXPECT_TRUE(m_node.SetValue(value));
    value.SetString("w");
    UtilValue out = m_node.GetValue();
    out.SetString("x");
    EXPECT_STREQ(m_node.GetValue().GetStringPtr(), "v");
    // A value without body can be stored too. The store of 3 that follows then has no target body
    // to copy into and must make the node hold a value again.
    EXPECT_TRUE(m_node.SetValue(UtilValue(0, 0, kHandleNull)));
    EXPECT_TRUE(m_node.GetValue().IsNull());
    EXPECT_TRUE(m_node.SetValue(UtilValue(3)));
    EXPECT_EQ(m_node.GetValue().GetLong(), 3);
}

// Every field is first set to something other than its initial value, so anything wrongly carried
// into the clone would show.
TEST_F(UtilValuesNodeTest, CloneCopiesNameValueAndAttributesButNoPlace) {
    m_node.SetId(5);
    m_node.SetParentId(2);
    m_node.SetName(BaseString("unit"));
    m_node.SetValue(UtilValue(true));
    UtilValue type("list");
    m_node.SetAttribute(BaseString("type"), type);
    m_node.AddChildId(9, -1, "c");
    m_node.SetNumber(4);
    UtilValuesNode clone(m_node, kHandleClone);
    EXPECT_EQ(clone.GetName().ToStdString(), "unit");
    EXPECT_TRUE(clone.GetValue().GetBool());
    EXPECT_STREQ(clone.GetAttribute(BaseString("type")).GetStringPtr(), "list");
    type.SetString("changed");  // the clone's attribute is a copy of its own
    EXPECT_STREQ(clone.GetAttribute(BaseString("type")).GetStringPtr(), "list");
    EXPECT_EQ(clone.GetId(), -1);
    EXPECT_EQ(clone.GetParentId(), -1);
    EXPECT_EQ(clone.GetSizeOfChildlen(), 0);
    EXPECT_EQ(clone.GetNumber(), 0);

    // The reset is applied to the original, which still holds the child and the attribute at this
    // point.
    EXPECT_TRUE(m_node.InitInstance());
    EXPECT_EQ(m_node.GetId(), -1);
    EXPECT_EQ(m_node.GetName().ToStdString(), "");
    EXPECT_EQ(m_node.GetValue().GetType(), UtilValue::kTypeLong);
    EXPECT_EQ(m_node.GetSizeOfChildlen(), 0);
    EXPECT_TRUE(m_node.GetAttribute(BaseString("type")).IsNull());
}

// Uses two bodies directly, because assignment between handles clones the whole node and would not
// show the narrower copy that a body makes.
TEST_F(UtilValuesNodeTest, AssignmentBetweenBodiesCopiesNameAndValueOnly) {
    UtilValuesNodeImp target(0), source(0);
    source.SetName(BaseString("s"));
    source.SetValue(UtilValue(2));
    source.SetAttribute(BaseString("type"), UtilValue("long"));
    source.AddChildId(1, -1, "c");
    source.SetId(8);
    // The cast matters: without it overload resolution picks the implicit copy assignment of
    // UtilValuesNodeImp, while through the base reference the virtual call reaches the override
    // under test.
    static_cast<UtilValuesNode&>(target) = source;
    EXPECT_EQ(target.GetName().ToStdString(), "s");
    EXPECT_EQ(target.GetValue().GetLong(), 2);
    EXPECT_TRUE(target.GetAttribute(BaseString("type")).IsNull());
    EXPECT_EQ(target.GetSizeOfChildlen(), 0);
    EXPECT_EQ(target.GetId(), -1);
}

// Covers the defaults by kind: false, -1, an empty text, a string value with empty text, and for
// GetChildName a null pointer.
TEST_F(UtilValuesNodeTest, AHandleWithoutBodyAnswersDefaults) {
    UtilValuesNode none(0, 0, kHandleNull);
    EXPECT_FALSE(none.SetId(1));
    EXPECT_EQ(none.GetId(), -1);
    EXPECT_FALSE(none.AddChildId(1, -1, "a"));
    EXPECT_EQ(none.FindChild(BaseString("a")), -1);
    EXPECT_EQ(none.GetSizeOfChildlen(), -1);
    EXPECT_EQ(none.GetNumber(), -1);
    EXPECT_EQ(none.GetName().ToStdString(), "");
    EXPECT_EQ(none.GetValue().GetType(), UtilValue::kTypeString);
    EXPECT_STREQ(none.GetValue().GetStringPtr(), "");
    EXPECT_STREQ(none.GetAttribute(BaseString("type")).GetStringPtr(), "");
    EXPECT_EQ(none.GetChildName(1).GetStringPtr(), nullptr);
    // A refused AddChildId on a handle without body stops at the handle, so nothing reaches a
    // logger.
    EXPECT_TRUE(Refusals().empty());
}

}  // namespace
