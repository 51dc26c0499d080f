/*
 * Runs the locked and unlocked containers through their cursor, index, ownership and lock-timeout
 * rules, using handles whose bodies are counted in a test table. A fixture supplies that table, a
 * count of live bodies and a helper that parks a container's lock on a second thread. The
 * ownership tests insert temporary handles, so the container's own reference is what keeps a body
 * alive, and the live count shows when it goes. The lock tests then check what callers get while
 * the lock is held elsewhere, and that destruction waits.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "framework/base/BaseObjetArrayLock.h"
#include "framework/base/BaseObjetListLock.h"
#include "framework/base/BaseObjetMap.h"
#include "framework/base/BaseObjetMapLock.h"
#include "framework/base/UtilArray.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/TestItem.h"

namespace {

class ContainerTest : public ::testing::Test {
protected:
    BaseTestTables m_tables;
    TestItemFactory m_table{1};
    BaseFactoryEntry<TestItemImp> m_entry{false, 0, 0, 0};

    // Counts bodies, not handles: two handles sharing one body count once.
    int Live() { return m_table.GetCount(0, false); }

    // Holds a container's lock on another thread until the returned promise is set.
    std::future<void> HoldOnOtherThread(const BaseMutexRef& lock, std::promise<void>& release) {
        // Moved into the task because this local ends when the function returns; release stays a
        // reference and must outlive the task.
        std::promise<void> held;
        std::future<void> heldFuture = held.get_future();
        std::future<void> done = std::async(std::launch::async, [&lock, &release, held = std::move(held)]() mutable {
            lock.Get()->Lock(77);
            held.set_value();
            release.get_future().wait();
            lock.Get()->Unlock(77);
        });
        // Without this wait the caller could reach the container before the lock is taken, and its
        // calls would succeed.
        heldFuture.wait();
        // A future from std::async blocks in its destructor, so a test must set release before
        // this one goes out of scope.
        return done;
    }
};

TEST_F(ContainerTest, MapLockCursorRules) {
    BaseObjetMapLock<int, TestItem*> map;
    EXPECT_FALSE(map.First());
    EXPECT_FALSE(map.Next());
    EXPECT_FALSE(map.Find(1));
    EXPECT_TRUE(map.GetSecond().IsNull());
    TestItem a(10, 0, kHandleNewValue), b(20, 0, kHandleNewValue);
    EXPECT_TRUE(map.Add(2, b));
    EXPECT_TRUE(map.Add(1, a));
    EXPECT_FALSE(map.Add(1, b));  // present: the stored value stays
    ASSERT_TRUE(map.Find(1));
    EXPECT_EQ(map.GetSecond().GetValue(), 10);
    a.SetValue(11);  // the map shares the body of the handle it was given
    EXPECT_EQ(map.GetSecond().GetValue(), 11);
    ASSERT_TRUE(map.First());
    EXPECT_EQ(map.GetFirst(), 1);
    EXPECT_TRUE(map.Next());
    EXPECT_EQ(map.GetFirst(), 2);
    // Stepping past the last entry leaves the cursor on none, so DeleteCurrent has nothing to
    // delete.
    EXPECT_FALSE(map.Next());
    EXPECT_FALSE(map.DeleteCurrent());
}

TEST_F(ContainerTest, OwningMapDeletesEachHandleOnceAndBodiesSurvive) {
    TestItem keep(5, 0, kHandleNewValue);
    {
        BaseObjetMapLock<int, TestItem*> map;
        map.Add(1, keep);
        map.Add(2, TestItem(6, 0, kHandleNewValue));
        EXPECT_EQ(Live(), 2);
        // One reference is keep itself, the other the handle stored in the map; the map's
        // destructor brings it back to 1.
        EXPECT_EQ(keep.GetRefCount(), 2);
        ASSERT_TRUE(map.Find(2));
        EXPECT_TRUE(map.DeleteCurrent());
        EXPECT_EQ(Live(), 1);
    }
    EXPECT_EQ(keep.GetRefCount(), 1);
    EXPECT_EQ(keep.GetValue(), 5);
}

TEST_F(ContainerTest, NumberMapFlagAndUnsignedOrder) {
    BaseObjetMap<unsigned int, int> map;
    // As a signed int this key would be negative and come before 1.
    map.Add(0x80000000u, 2);
    map.Add(1u, 1);
    ASSERT_TRUE(map.First());
    EXPECT_EQ(map.GetFirst(), 1u);
    bool ok = true;
    EXPECT_EQ(map.GetSecond(&ok), 1);
    EXPECT_TRUE(ok);
    map.Next();
    EXPECT_EQ(map.GetFirst(), 0x80000000u);
    map.Next();
    // A plain number has no null state, so the flag is what tells a missing entry from a stored
    // value.
    map.GetSecond(&ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(map.Delete(7));  // absent: still true
}

TEST_F(ContainerTest, TextKeyMap) {
    BaseObjetMap<BaseString, TestItem*> map;
    map.Add(BaseString("b"), TestItem(2, 0, kHandleNewValue));
    // Expected first: as a signed char 0x82 is -126, below 'a' at 97, while an unsigned comparison
    // would put it last.
    map.Add(BaseString("\x82"), TestItem(3, 0, kHandleNewValue));
    map.Add(BaseString("a"), TestItem(1, 0, kHandleNewValue));
    ASSERT_TRUE(map.First());
    EXPECT_TRUE(map.GetFirst() == "\x82");
    EXPECT_TRUE(map.Find(BaseString("b")));
    EXPECT_EQ(map.GetSecond().GetValue(), 2);
    map.Clear();
    EXPECT_EQ(Live(), 0);
    EXPECT_TRUE(map.GetFirst() == "");
}

TEST_F(ContainerTest, LockedOperationsGiveUpOnTimeOut) {
    BaseObjetMapLock<int, int> map;
    BaseObjetListLock<TestItem> list;
    map.Add(1, 1);
    list.InsertAt(TestItem(1, 0, kHandleNewValue), -1);
    std::promise<void> release;
    std::future<void> mapHolder = HoldOnOtherThread(map.GetContainerMutex(), release);
    // The default wait is 2000 ms: each failing call below waits that long once.
    EXPECT_FALSE(map.Find(1));
    EXPECT_FALSE(map.Add(2, 2));
    release.set_value();
    mapHolder.wait();
    EXPECT_EQ(map.GetSize(), 1);

    std::promise<void> releaseList;
    std::future<void> listHolder = HoldOnOtherThread(list.GetContainerMutex(), releaseList);
    // A timed-out GetSize answers 0 although one item is stored, so 0 does not prove the list
    // empty.
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_FALSE(list.RemoveAt(0));
    releaseList.set_value();
    listHolder.wait();
    EXPECT_EQ(list.GetSize(), 1);
}

TEST_F(ContainerTest, DestructorWaitsForTheContainerLock) {
    auto* list = new BaseObjetListLock<TestItem>;
    list->InsertAt(TestItem(1, 0, kHandleNewValue), -1);
    std::promise<void> release;
    std::future<void> holder = HoldOnOtherThread(list->GetContainerMutex(), release);
    // The list belongs to that thread from here on. The checks before release is set are EXPECTs,
    // since returning early would block forever in this future's destructor.
    std::future<void> destroyed = std::async(std::launch::async, [list] { delete list; });
    // Far beyond the 2000 ms wait: the destructor must still be waiting, not freeing.
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(2500)), std::future_status::timeout);
    EXPECT_EQ(Live(), 1);
    release.set_value();
    holder.wait();
    destroyed.wait();
    EXPECT_EQ(Live(), 0);
}

TEST_F(ContainerTest, ListIndexes) {
    BaseObjetListLock<TestItem> list;
    EXPECT_TRUE(list.GetAt(-1).IsNull());
    for (int v : {1, 2, 3}) list.InsertAt(TestItem(v, 0, kHandleNewValue), -1);
    list.InsertAt(TestItem(0, 0, kHandleNewValue), 0);
    EXPECT_EQ(list.GetAt(0).GetValue(), 0);
    // The list is 0, 1, 2, 3 here, so index 4 puts 9 at the end.
    list.InsertAt(TestItem(9, 0, kHandleNewValue), 4);  // index == size appends
    EXPECT_EQ(list.GetAt(-1).GetValue(), 9);
    EXPECT_TRUE(list.GetAt(5).IsNull());
    EXPECT_TRUE(list.GetAt(-2).IsNull());
    EXPECT_FALSE(list.RemoveAt(5));
    EXPECT_TRUE(list.RemoveAt(-1));
    EXPECT_EQ(list.GetAt(-1).GetValue(), 3);
    // With 9 gone the list is 0, 1, 2, 3; this drops the 0 and leaves 1, 2, 3.
    EXPECT_TRUE(list.RemoveAt(-5));  // below -1 removes the first
    EXPECT_EQ(list.GetAt(0).GetValue(), 1);
    EXPECT_EQ(list.GetSize(), 3);
    EXPECT_TRUE(list.Clear());
    EXPECT_EQ(Live(), 0);
    EXPECT_FALSE(list.RemoveAt(0));
}

TEST_F(ContainerTest, ArrayIndexes) {
    BaseObjetArrayLock<TestItem> array;
    for (int v : {1, 2, 3})
        array.Elements().push_back(new TestItem(TestItem(v, 0, kHandleNewValue), kHandleReference));
    // Unlike the list, the array does not read -1 as the last element, yet RemoveAt(-1) does
    // remove the last.
    EXPECT_TRUE(array.GetAt(-1).IsNull());
    EXPECT_EQ(array.GetAt(2).GetValue(), 3);
    EXPECT_TRUE(array.RemoveAt(-1));
    // Removing 3 leaves the cursor at 2, its old index, which is now one past the end.
    EXPECT_EQ(array.GetCursor(), 2);
    EXPECT_FALSE(array.RemoveAt(2));
    EXPECT_FALSE(array.RemoveAt(-2));
    EXPECT_TRUE(array.RemoveAt(0));
    EXPECT_EQ(array.GetAt(0).GetValue(), 2);
    array.Clear();
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(Live(), 0);
}

TEST_F(ContainerTest, UtilArrayIndexes) {
    UtilArray<BaseString> texts;
    texts.InsertAt(BaseString("a"), 0);
    texts.InsertAt(BaseString("b"), 5);  // beyond: appends
    // The order is now c, a, b.
    texts.InsertAt(BaseString("c"), 0);
    EXPECT_TRUE(texts.GetAt(0) == "c");
    EXPECT_TRUE(texts.GetAt(2) == "b");
    EXPECT_TRUE(texts.GetAt(-1) == "");
    EXPECT_TRUE(texts.RemoveAt(-1));
    EXPECT_EQ(texts.GetSize(), 2);
    UtilArray<int> numbers;
    EXPECT_FALSE(numbers.RemoveAt(0));
    numbers.InsertAt(4, -1);
    EXPECT_EQ(numbers.GetAt(0), 4);
    // An index out of range reads as 0 for numbers, the same as a stored zero.
    EXPECT_EQ(numbers.GetAt(3), 0);
}

}  // namespace
