/*
 * Checks when handles share a body and when they clone it, what a handle without body answers, and
 * when a body is destroyed. The tests make handles through the fixture's table, change a value
 * through one handle and read it through another to tell sharing from cloning. Reference counts
 * and the table's live count then show that no body was lost or deleted too early.
 */
#include "framework/base/BaseHandle.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/TestItem.h"

namespace {

// These repeat the handle kinds of BaseHandleCore, so a renumbering there makes the tests fail.
constexpr int kValue = 3;
constexpr int kReference = 4;

// The member order matters: the table must exist before the two entries, which register through
// Instance() in their constructors, and it must outlive them so that they can unregister. Index 0
// holds a body that can be cloned, index 1 one that cannot.
class BaseHandleTest : public ::testing::Test {
protected:
    BaseTestTables m_tables;
    TestItemFactory m_table{2};
    BaseFactoryEntry<TestItemImp> m_entry{false, 0, 0, 0};
    BaseFactoryEntry<TestItemUncopyable> m_uncopyable{false, 0, 1, 0};

    // The table ignores the index, so this counts the living bodies of both types.
    int Live() { return m_table.GetCount(0, false); }
};

struct CopyCase {
    const char* name;
    BaseHandleHow sourceHow;  // kHandleNewValue: a value handle, kHandleReference: a reference handle
    BaseHandleHow targetHow;
    std::function<void(TestItem& source, TestItem& target)> act;
    bool shared;     // source and target refer to one body afterwards
    int targetKind;  // kind of the target afterwards
};

// Each case starts with a source of value 7 and a target of value 1. After the act both read 7;
// setting the source to 8 then reaches the target only if they share one body. A shared body has
// count 2, a cloned one leaves the source at 1.
TEST_F(BaseHandleTest, ValueAndReferenceHandlesCopyAssignDetach) {
    const std::vector<CopyCase> cases = {
        {"assignment from value clones", kHandleNewValue, kHandleNewValue,
         [](TestItem& s, TestItem& t) { t = s; }, false, kValue},
        {"assignment from reference clones, target stays value", kHandleReference, kHandleNewValue,
         [](TestItem& s, TestItem& t) { t = s; }, false, kValue},
        {"assignment from value into reference target clones", kHandleNewValue, kHandleReference,
         [](TestItem& s, TestItem& t) { t = s; }, false, kReference},
        {"Assign shares a value handle's body", kHandleNewValue, kHandleNewValue,
         [](TestItem& s, TestItem& t) { t.Assign(s); }, true, kReference},
        {"Assign shares a reference handle's body", kHandleReference, kHandleNewValue,
         [](TestItem& s, TestItem& t) { t.Assign(s); }, true, kReference},
        {"Detach after Assign separates, kind kept", kHandleNewValue, kHandleNewValue,
         [](TestItem& s, TestItem& t) {
             // Assign makes the target a reference handle; Detach then swaps only the body, so the
             // kind stays 4 although nothing is shared any more.
             t.Assign(s);
             t.Detach();
         },
         false, kReference},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestItem source(7, 0, c.sourceHow);
        TestItem target(1, 0, c.targetHow);
        c.act(source, target);
        ASSERT_TRUE(target.IsValid());
        EXPECT_EQ(target.GetKind(), c.targetKind);
        EXPECT_EQ(target.GetValue(), 7);
        source.SetValue(8);
        EXPECT_EQ(target.GetValue() == 8, c.shared);
        EXPECT_EQ(source.GetRefCount(), c.shared ? 2 : 1);
    }
    // The handles of each case ended with its loop pass, so the bodies they replaced must be gone
    // too.
    EXPECT_EQ(Live(), 0);
}

TEST_F(BaseHandleTest, CopyConstructionFollowsTheSourceKind) {
    TestItem value(5, 0, kHandleNewValue);
    TestItem valueCopy(value);
    EXPECT_EQ(valueCopy.GetKind(), kValue);
    EXPECT_EQ(value.GetRefCount(), 1);
    EXPECT_EQ(valueCopy.GetRefCount(), 1);
    EXPECT_EQ(Live(), 2);

    TestItem reference(5, 0, kHandleReference);
    TestItem referenceCopy(reference);
    EXPECT_EQ(referenceCopy.GetKind(), kReference);
    EXPECT_EQ(reference.GetRefCount(), 2);
    EXPECT_EQ(Live(), 3);

    // The temporary handle ends with this statement, so the extra reference is dropped again at
    // once.
    EXPECT_EQ(TestItem(value, kHandleReference).GetRefCount(), 2);  // shares
    EXPECT_EQ(TestItem(reference, kHandleClone).GetKind(), kValue);
    // kHandleNull takes no body but still copies the source's kind, hence a null handle of the
    // reference kind.
    TestItem none(reference, kHandleNull);
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(none.GetKind(), kReference);
}

// The answers differ on purpose per method: Unlock succeeds because nothing is held, while the
// other forwarded calls answer false. GetRefCount falls back to the handle's own counter, which is
// 0.
TEST_F(BaseHandleTest, HandleWithoutBodyAnswersDefaults) {
    TestItem empty(0, 0, kHandleNull);
    EXPECT_TRUE(empty.IsNull());
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty.Lock(1));
    EXPECT_TRUE(empty.Unlock(1));
    EXPECT_FALSE(empty.ThreadCall(0));
    EXPECT_FALSE(empty.Exit());
    EXPECT_FALSE(empty.Detach());
    EXPECT_FALSE(empty.InitInstance());
    EXPECT_EQ(empty.GetValue(), -1);
    EXPECT_EQ(empty.GetRefCount(), 0);
    EXPECT_TRUE(empty.GetHandle().IsNull());
    EXPECT_EQ(empty.NewInstance(1), nullptr);
    EXPECT_EQ(empty.CloneInstance(), nullptr);

    TestItem target(1, 0, kHandleNewValue);
    // Assigning an empty handle drops the target's body and still turns it into a reference
    // handle.
    target.Assign(empty);
    EXPECT_TRUE(target.IsNull());
    EXPECT_EQ(target.GetKind(), kReference);

    // Index 5 is outside the two slots, so Create answers null before it counts anything.
    TestItem missingPrototype(1, 5, kHandleNewValue);  // index outside the table
    EXPECT_TRUE(missingPrototype.IsNull());
    EXPECT_EQ(Live(), 0);
}

TEST_F(BaseHandleTest, GetHandleOnlyFromABody) {
    TestItem handle(4, 0, kHandleNewValue);
    EXPECT_TRUE(handle.GetHandle().IsNull());
    TestItem* body = m_table.Create(0, 9);
    ASSERT_NE(body, nullptr);
    // Create returns a body with count 0. Without this reference the end of self below would take
    // the count from 1 to 0 and destroy the body while the test still uses it.
    body->AddRef();  // held by this test
    {
        TestItem self = body->GetHandle();
        EXPECT_EQ(self.GetKind(), kReference);
        EXPECT_EQ(self.GetValue(), 9);
        EXPECT_EQ(body->GetRefCount(), 2);
    }
    EXPECT_EQ(body->GetRefCount(), 1);
    body->ReleaseRef();
    EXPECT_EQ(Live(), 1);  // only `handle` is left
}

TEST_F(BaseHandleTest, DetachOnUncopyableBodyKeepsTheSharedBody) {
    TestItem a(2, 1, kHandleReference);
    TestItem b(a);
    // Detach asks for the clone before it releases anything, so a null clone leaves both handles
    // on the same body with count 2.
    EXPECT_FALSE(b.Detach());
    a.SetValue(6);
    EXPECT_EQ(b.GetValue(), 6);
    EXPECT_EQ(a.GetRefCount(), 2);
}

TEST_F(BaseHandleTest, LastReleaseDestroysAndReleaseTwiceIsHarmless) {
    TestItem a(2, 0, kHandleReference);
    TestItem b(a);
    EXPECT_EQ(m_table.GetCount(0, true), 1);
    EXPECT_EQ(a.Release(), 1);
    EXPECT_EQ(Live(), 1);
    EXPECT_EQ(b.Release(), 1);
    EXPECT_EQ(Live(), 0);
    EXPECT_EQ(b.Release(), 1);
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(b.GetKind(), 1);
    // Total counts bodies ever made, so destruction does not lower it.
    EXPECT_EQ(m_table.GetCount(3, true), 1);  // total unchanged, any index
}

TEST_F(BaseHandleTest, SelfAssignmentKeepsTheBody) {
    TestItem a(2, 0, kHandleNewValue);
    TestItem& alias = a;
    // The clone is made before the old body is released; the other order would destroy the value
    // being copied.
    a = alias;
    EXPECT_EQ(a.GetValue(), 2);
    // Assign adds its reference first, so the count goes 1, 2, 1 and never reaches 0.
    a.Assign(alias);
    EXPECT_EQ(a.GetValue(), 2);
    EXPECT_EQ(a.GetRefCount(), 1);
    EXPECT_EQ(Live(), 1);
}

TEST_F(BaseHandleTest, UnregisteredIndexBodiesAreNotDeleted) {
    // This table replaces the fixture's as the process-wide instance and clears the pointer when
    // it ends. The fixture's entries then find no table and unregister nothing; m_table's
    // destructor deletes their prototypes instead.
    TestItemFactory table(1);
    TestItem* body = new TestItemImp(1);
    EXPECT_TRUE(table.Destroy(0, body));  // no prototype: left alone
    delete body;
    EXPECT_FALSE(table.Destroy(0, nullptr));
    EXPECT_FALSE(table.Destroy(1, body));
}

// Eight threads copy and release handles that share one body; the count must come back
// exactly and the body must die exactly once.
TEST_F(BaseHandleTest, SharedCountsFromEightThreads) {
    TestItem shared(1, 0, kHandleReference);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&shared] {
            // Copying a reference handle shares the body, so neither this copy nor the one in the
            // loop adds to the total.
            TestItem mine(shared);
            for (int i = 0; i < 20000; ++i) {
                TestItem copy(mine);
                TestItem value(7, 0, kHandleNewValue);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared.GetRefCount(), 1);
    EXPECT_EQ(Live(), 1);
    // Only the value handles make bodies: 8 times 20000 plus the shared one gives 160001.
    EXPECT_EQ(m_table.GetCount(0, true), 1 + 8 * 20000);
    shared.Release();
    EXPECT_EQ(Live(), 0);
}

}  // namespace
