/*
 * Checks the object table on small local tables: which registrations it accepts, how Create and
 * Destroy change the counts, when a body is deleted and what its lock reports. Each test builds
 * its own TestItemFactory, whose constructor makes it the process-wide instance that tokens and
 * handles then find. A token is declared after its table, so it goes first and unregisters while
 * the table still exists.
 */
#include "framework/base/BaseFactory.h"

#include <gtest/gtest.h>

#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/TestItem.h"

namespace {

class BaseFactoryTest : public ::testing::Test {
protected:
    BaseTestTables m_tables;
};

TEST_F(BaseFactoryTest, SlotCountAndRegistrationRules) {
    TestItemFactory table(0);
    EXPECT_EQ(table.GetSlotCount(), 1);
    // The table takes over first and deletes it in its destructor; the refused second stays the
    // test's to delete.
    TestItem* first = new TestItemImp(1);
    TestItem* second = new TestItemImp(2);
    EXPECT_FALSE(table.Register(first, false, 0, 1, 0));  // index == count
    EXPECT_TRUE(table.Register(first, false, 0, 0, 0));
    EXPECT_FALSE(table.Register(second, false, 0, 0, 0));
    EXPECT_EQ(table.GetPrototype(0), first);
    EXPECT_EQ(table.GetPrototype(-1), nullptr);
    delete second;
}

TEST_F(BaseFactoryTest, CreateCountsOnlyWithAPrototype) {
    TestItemFactory table(2);
    EXPECT_EQ(table.Create(0, 1), nullptr);
    EXPECT_EQ(table.GetCount(0, true), 0);
    ASSERT_TRUE(table.Register(new TestItemImp(0), false, 0, 0, 0));
    TestItem* body = table.Create(0, 5);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetValue(), 5);
    EXPECT_EQ(table.GetCount(0, true), 1);
    EXPECT_EQ(table.GetCount(1, false), 1);  // counts are per table
    // Nobody called AddRef on this body, so the table is asked directly: live drops from 1 to 0,
    // total stays 1.
    EXPECT_TRUE(table.Destroy(0, body));
    EXPECT_EQ(table.GetCount(0, false), 0);
    EXPECT_EQ(table.GetCount(0, true), 1);
}

TEST_F(BaseFactoryTest, AfterUnregisterBodiesOfThatIndexAreLeftAlone) {
    TestItemFactory table(1);
    BaseFactoryEntry<TestItemImp> entry(false, 0, 0, 0);
    TestItem* body = table.Create(0, 3);
    ASSERT_NE(body, nullptr);
    body->AddRef();
    // Deletes the prototype early; the entry's destructor later unregisters index 0 again and
    // finds an empty slot.
    table.Unregister(0);
    table.Unregister(4);  // outside: ignored
    EXPECT_EQ(table.Create(0, 1), nullptr);
    body->ReleaseRef();  // count 0, but no prototype any more: not deleted
    EXPECT_EQ(body->GetValue(), 3);
    EXPECT_EQ(table.GetCount(0, false), 1);
    delete body;
}

TEST_F(BaseFactoryTest, RefusedTokenDoesNotTakeOverTheSlot) {
    TestItemFactory table(1);
    BaseFactoryEntry<TestItemImp> first(false, 0, 0, 0);
    TestItem* prototype = table.GetPrototype(0);
    {
        // A refused token keeps index -1, so leaving this scope unregisters nothing.
        BaseFactoryEntry<TestItemUncopyable> second(false, 0, 0, 0);
        EXPECT_EQ(second.GetTypeIndex(), -1);
    }
    EXPECT_EQ(table.GetPrototype(0), prototype);
}

TEST_F(BaseFactoryTest, ADestroyedTableLeavesHandlesEmpty) {
    {
        TestItemFactory table(1);
        BaseFactoryEntry<TestItemImp> entry(false, 0, 0, 0);
        EXPECT_EQ(TestItemFactory::Instance(), &table);
    }
    EXPECT_EQ(TestItemFactory::Instance(), nullptr);
    // Without a table the constructor gets no body and sets the null status.
    TestItem handle(1, 0, kHandleNewValue);
    EXPECT_TRUE(handle.IsNull());
}

TEST_F(BaseFactoryTest, TableLockReportsItsHolder) {
    TestItemFactory table(1);
    EXPECT_EQ(table.GetLockOwner(), -1);
    ASSERT_TRUE(table.Lock(0));
    EXPECT_EQ(table.GetLockOwner(), 0);
    EXPECT_TRUE(table.Unlock(0));
    EXPECT_EQ(table.GetLockOwner(), -1);
}

}  // namespace
