/*
 * Checks the manager through its RecStorageManager handle: the default settings, the refusal of an
 * empty folder, and the answers when no implementation is registered. Each test first builds
 * RecDataTestTables, whose storage table starts empty, and only the first test then adds
 * RecStorageManagerWin to it.
 */
#include "programs/rec/RecStorageManagerWin.h"

#include <gtest/gtest.h>

#include "programs/rec/testing/RecDataTestTables.h"

// The rules themselves run under faketime on trees built by testing/storage_manager_test.py.
namespace {

TEST(RecStorageManagerTest, TheFolderDefaultsToTheWritersAndIsNeverEmpty) {
    RecDataTestTables tables;
    // Declared after the tables and before the handle: locals are destroyed in reverse, so the
    // handle goes first, then this entry, then the tables.
    BaseFactoryEntry<RecStorageManagerWin> entry(false, 0, 0, 0);
    RecStorageManager manager;
    BaseString folder;
    int value = 0;
    ASSERT_EQ(manager.GetRecDir(folder), 0);
    EXPECT_EQ(folder.ToStdString(), "C:\\DATA");
    EXPECT_EQ(manager.SetRecDir(BaseString("")), RecStorageManager::kRefused);
    // Read a second time to show that the refused call left the old folder in place.
    ASSERT_EQ(manager.GetRecDir(folder), 0);
    EXPECT_EQ(folder.ToStdString(), "C:\\DATA");
    EXPECT_TRUE(RecDataTestTables::Logged("empty record folder refused"));
    ASSERT_EQ(manager.GetSavePeriod(value), 0);
    EXPECT_EQ(value, 30);
    ASSERT_EQ(manager.GetDeleteStartFreeSpace(value), 0);
    EXPECT_EQ(value, 2);
}

TEST(RecStorageManagerTest, WithoutTheSingletonEveryOperationAnswersMinusThree) {
    RecDataTestTables tables;
    // No factory entry is made here, so the handle finds no implementation behind it.
    RecStorageManager manager;
    BaseString folder;
    int value = 0;
    EXPECT_EQ(manager.Start(), RecStorageManager::kNoManager);
    EXPECT_EQ(manager.Stop(), RecStorageManager::kNoManager);
    EXPECT_EQ(manager.SetRecDir(BaseString("C:\\DATA")), RecStorageManager::kNoManager);
    EXPECT_EQ(manager.GetRecDir(folder), RecStorageManager::kNoManager);
    EXPECT_EQ(manager.SetSavePeriod(1), RecStorageManager::kNoManager);
    EXPECT_EQ(manager.GetSavePeriod(value), RecStorageManager::kNoManager);
    EXPECT_EQ(manager.SetDeleteStartFreeSpace(2), RecStorageManager::kNoManager);
    EXPECT_EQ(manager.GetDeleteStartFreeSpace(value), RecStorageManager::kNoManager);
}

}  // namespace
