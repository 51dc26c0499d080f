#include "framework/base/BaseMemoryBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseMemoryBlockDecay.h"
#include "framework/base/BaseMemoryBlockFactory.h"
#include "framework/base/BaseMemoryBlockPool.h"
#include "framework/base/BaseMemoryBlockWin.h"
#include "framework/base/BaseMemoryHeap.h"
#include "framework/base/BaseRegistryValue.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseMemoryBlockTestTable.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/VirtualMemory.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace fs = std::filesystem;

namespace {

std::string SettingsKey() { return "SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf"; }

// The tables blocks need, a recorder in the file-sink slot, and the eight pools.
class BaseMemoryBlockTest : public ::testing::Test {
protected:
    platform::ScopedMachineRoot m_root;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    BaseFactoryEntry<RecordingLogWriter> m_fileEntry{false, 0, 1, 0};
    std::optional<BaseMemoryBlockTestTable> m_blocks{std::in_place};

    RecordingLogWriter& File() { return *RecordingLogWriter::At(1); }

    // Entries whose second text is `text` or starts with `text` and a tab.
    int Logged(const std::string& text) {
        int count = 0;
        for (const RecordingLogWriter::Entry& e : File().Entries())
            if (e.text2 == text || e.text2.rfind(text + "\t", 0) == 0) ++count;
        return count;
    }

    // The second text of the last entry.
    std::string LastLogged() {
        std::vector<RecordingLogWriter::Entry> entries = File().Entries();
        return entries.empty() ? "" : entries.back().text2;
    }

    BaseMemoryBlockFactory& Table() { return m_blocks->Table(); }

    // A block of `size` holding `bytes` in its window.
    static BaseMemoryBlock Holding(int size, const std::string& bytes) {
        BaseMemoryBlock block(size, 0, kHandleNewValue);
        block.Add(BaseString(bytes));
        return block;
    }

    static std::string Window(BaseMemoryBlock& block) {
        return std::string(reinterpret_cast<const char*>(block.GetData()),
                           static_cast<size_t>(block.GetSize()));
    }

    // A Windows path under the machine root's drive C, with its folder made.
    std::string WindowsFile(const char* name) {
        fs::create_directories(m_root.Path() / "drive_c" / "data");
        return std::string("C:\\data\\") + name;
    }
    fs::path HostFile(const char* name) { return m_root.Path() / "drive_c" / "data" / name; }
};

TEST_F(BaseMemoryBlockTest, EachSizeBelongsToItsClassAndTheSmallOnesToThePrivateHeap) {
    struct Case {
        int size;
        int capacity;
        int index;
        bool heap;
    };
    const Case cases[] = {
        {0, 256, 0, true},
        {1, 256, 0, true},
        {256, 256, 0, true},
        {257, 2048, 1, true},
        {2048, 2048, 1, true},
        {2049, 8192, 2, true},
        {8193, 16384, 3, true},
        {16384, 16384, 3, true},
        {16385, 65536, 4, false},
        {65536, 65536, 4, false},
        {65537, 262144, 5, false},
        {262145, 1048576, 6, false},
        {1048577, 4194304, 7, false},
        {4194304, 4194304, 7, false},
        {4194305, 256, 0, true},
        {-1, 256, 0, true},
    };
    std::vector<BaseMemoryBlock> held;  // so that no block is reused
    held.reserve(std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Class 0 has blocks made ready; the others make a new area for each block here.
        const int areasBefore = BaseMemoryHeap::AreaCount();
        BaseMemoryBlock& block = held.emplace_back(c.size, 0, kHandleNewValue);
        ASSERT_TRUE(block.IsValid());
        EXPECT_EQ(block.GetCapacity(), c.capacity);
        EXPECT_EQ(block.GetTypeIndex(), c.index);
        EXPECT_EQ(block.GetSize(), 0);
        EXPECT_EQ(block.GetData(), block.GetTop());
        EXPECT_EQ(block.GetTag(), -1);
        if (c.index > 0) {
            EXPECT_EQ(BaseMemoryHeap::AreaCount() - areasBefore, c.heap ? 1 : 0);
        }
        if (!c.heap) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block.GetTop()) % 4096, 0u);
        }
        // A new area is zero-filled.
        const uint8_t* top = block.GetTop();
        EXPECT_TRUE(std::all_of(top, top + block.GetCapacity(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(BaseMemoryBlockTest, HeapSizeIsReadWhenTheHeapIsMadeAndClamped) {
    m_blocks.reset();  // no small area left: no heap
    ASSERT_EQ(BaseMemoryHeap::AreaCount(), 0);
    ASSERT_EQ(BaseMemoryHeap::InitialSize(), 0u);
    struct Case {
        std::optional<uint32_t> registry;
        size_t megabytes;
    };
    const Case cases[] = {
        {std::nullopt, 4}, {1, 2},     {2, 2},           {16, 16},
        {256, 256},        {300, 256}, {0x80000000u, 2}, {0xFFFFFFFFu, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.megabytes);
        platform::ScopedMachineRoot root;
        if (c.registry)
            platform::RegistryKey::OpenOrCreate(SettingsKey()).WriteDword("heapSize", *c.registry);
        m_blocks.emplace();  // the prototype of class 0 makes the heap
        EXPECT_EQ(BaseMemoryHeap::InitialSize(), c.megabytes * 1024 * 1024);
        EXPECT_EQ(BaseMemoryHeap::AreaCount(), 1 + BaseMemoryBlockFactory::kReadySmallBlocks + 3);
        m_blocks.reset();
        EXPECT_EQ(BaseMemoryHeap::AreaCount(), 0);
        EXPECT_EQ(BaseMemoryHeap::InitialSize(), 0u);
    }
}

TEST_F(BaseMemoryBlockTest, PoolsReuseTheLastBlockGivenBackReset) {
    EXPECT_EQ(Table().GetCount(0, true), BaseMemoryBlockFactory::kReadySmallBlocks);
    EXPECT_EQ(Table().GetCount(0, false), 0);
    uint8_t* area = nullptr;
    {
        BaseMemoryBlock block(2000, 0, kHandleNewValue);
        block.Add("data");
        block.GetChar();
        block.SetTag(7);
        block.SetNoLock(true);
        area = block.GetTop();
        EXPECT_EQ(Table().GetCount(1, true), 1);
        EXPECT_EQ(Table().GetCount(1, false), 1);
    }
    EXPECT_EQ(Table().GetCount(1, false), 0);
    BaseMemoryBlock reused(2048, 0, kHandleNewValue);
    EXPECT_EQ(Table().GetCount(1, true), 1);  // no new block was made
    EXPECT_EQ(reused.GetTop(), area);
    EXPECT_EQ(reused.GetSize(), 0);
    EXPECT_EQ(reused.GetTag(), -1);
    EXPECT_EQ(reused.GetData(), reused.GetTop());
    // The bytes of a reused area are not cleared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reused.GetTop()), 4), "data");
}

TEST_F(BaseMemoryBlockTest, APoolKeepsAtMost2001FreeBlocks) {
    {
        std::vector<BaseMemoryBlock> blocks;
        blocks.reserve(2002);
        for (int i = 0; i < 2002; ++i) blocks.emplace_back(3000, 0, kHandleNewValue);
        EXPECT_EQ(Table().GetCount(2, true), 2002);
        EXPECT_EQ(Table().GetCount(2, false), 2002);
    }
    // The 2002nd block given back was deleted.
    EXPECT_EQ(Table().GetCount(2, true), 2001);
    EXPECT_EQ(Table().GetCount(2, false), 0);
    BaseMemoryBlock a(3000, 0, kHandleNewValue);
    BaseMemoryBlock b(3000, 0, kHandleNewValue);
    EXPECT_EQ(Table().GetCount(2, true), 2001);
    EXPECT_EQ(Table().GetCount(2, false), 2);
}

// Beyond the count, the pools together keep free blocks only within the byte budget, read from
// the settings key, and virtual memory keeps no more than that of the areas given back.
TEST_F(BaseMemoryBlockTest, ThePoolsKeepFreeBlocksWithinTheByteBudget) {
    constexpr int kMegabyte = 1 << 20;
    const struct {
        std::optional<uint32_t> registry;
        int64_t limit;
    } cases[] = {
        {std::nullopt, BaseMemoryBlockFactory::kFreeBytesDefault},
        {8 * kMegabyte, 8 * kMegabyte},
        {0, 0},
        {0x80000000u, BaseMemoryBlockFactory::kFreeBytesMin},
        {0x7FFFFFFFu, BaseMemoryBlockFactory::kFreeBytesMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        m_blocks.reset();
        platform::ScopedMachineRoot root;
        if (c.registry)
            platform::RegistryKey::OpenOrCreate(SettingsKey())
                .WriteDword(BaseMemoryBlockFactory::kFreeBytesName, *c.registry);
        m_blocks.emplace();
        const BaseMemoryBlockPool::Budget& budget = Table().GetBudget();
        EXPECT_EQ(budget.GetLimit(), c.limit);
        const int64_t ready = budget.GetHeld();
        {
            std::vector<BaseMemoryBlock> large;
            std::vector<BaseMemoryBlock> smaller;
            for (int i = 0; i < 24; ++i) {
                large.emplace_back(BaseMemoryBlock::kLargestClass, 0, kHandleNewValue);
                smaller.emplace_back(kMegabyte, 0, kHandleNewValue);
            }
            large.clear();  // the large ones first, then the smaller ones fill what room is left
        }
        const int64_t free = int64_t{Table().GetCount(7, true)} * BaseMemoryBlock::kLargestClass +
                             int64_t{Table().GetCount(6, true)} * kMegabyte;
        EXPECT_EQ(Table().GetCount(7, false) + Table().GetCount(6, false), 0);
        EXPECT_EQ(budget.GetHeld(), ready + free);
        // Within the budget, and filled up to it as far as 1 MB blocks go.
        EXPECT_LE(budget.GetHeld(), std::max(c.limit, ready));
        if (c.limit <= 72 * kMegabyte) {
            EXPECT_GT(budget.GetHeld() + kMegabyte, c.limit);
        }
        EXPECT_LE(platform::KeptVirtualMemoryBytes(), static_cast<size_t>(c.limit));
    }
}

// Blocks handed back in bulk are kept for reuse beyond the tuning value and the pools' count of
// free blocks once KeepFreeForReuse covers their bytes, and the next bulk takes them again
// instead of new ones; the tuning value holds again when the call asks for less.
TEST_F(BaseMemoryBlockTest, BlocksHandedBackInBulkAreKeptForReuseWhenTheBudgetIsRaised) {
    constexpr int kBlock = 65536;
    constexpr int kBlockClass = 4;
    constexpr int kBulk = BaseMemoryBlockPool::kFreeLimit + 100;
    m_blocks.reset();
    platform::RegistryKey::OpenOrCreate(SettingsKey()).WriteDword(BaseMemoryBlockFactory::kFreeBytesName, 1 << 20);
    m_blocks.emplace();
    const int64_t ready = Table().GetBudget().GetHeld();
    Table().KeepFreeForReuse(int64_t{kBulk} * kBlock);
    auto takeAndGiveBack = [&] {
        std::vector<BaseMemoryBlock> blocks;
        blocks.reserve(kBulk);
        for (int i = 0; i < kBulk; ++i) blocks.emplace_back(kBlock, 0, kHandleNewValue);
    };
    takeAndGiveBack();
    EXPECT_EQ(Table().GetCount(kBlockClass, true), kBulk);
    EXPECT_EQ(Table().GetCount(kBlockClass, false), 0);
    EXPECT_EQ(Table().GetBudget().GetHeld(), ready + int64_t{kBulk} * kBlock);
    takeAndGiveBack();
    EXPECT_EQ(Table().GetCount(kBlockClass, true), kBulk);  // no block was made again
    // Back to the tuning value: what the pools give back now stays within it.
    Table().KeepFreeForReuse(0);
    EXPECT_EQ(Table().GetBudget().GetLimit(), 1 << 20);
    takeAndGiveBack();
    EXPECT_LE(int64_t{Table().GetCount(kBlockClass, true)} * kBlock, 1 << 20);
}

// A decay deletes the large free blocks that stayed free since the decay before (of a class
// taken meanwhile those below the fewest free since, else all) and leaves the small classes alone.
TEST_F(BaseMemoryBlockTest, ADecayDeletesTheLargeFreeBlocksThatStayedFreeSinceTheOneBefore) {
    constexpr int kLarge = 262144;
    constexpr int kLargeClass = 5;
    constexpr int kSmall = 3000;
    constexpr int kSmallClass = 2;
    auto takeAndGiveBack = [](int count, int size) {
        std::vector<BaseMemoryBlock> blocks;
        for (int i = 0; i < count; ++i) blocks.emplace_back(size, 0, kHandleNewValue);
    };
    EXPECT_EQ(Table().DecayLargeBlocks(), 0);
    takeAndGiveBack(4, kLarge);
    takeAndGiveBack(3, kSmall);
    const int64_t held = Table().GetBudget().GetHeld();
    EXPECT_EQ(Table().DecayLargeBlocks(), 0);  // taken, and none free through the whole period
    takeAndGiveBack(2, kLarge);
    EXPECT_EQ(Table().DecayLargeBlocks(), 2 * kLarge);
    EXPECT_EQ(Table().GetCount(kLargeClass, true), 2);
    EXPECT_EQ(Table().GetBudget().GetHeld(), held - 2 * kLarge);
    EXPECT_EQ(Table().DecayLargeBlocks(), 2 * kLarge);
    EXPECT_EQ(Table().GetCount(kLargeClass, true), 0);
    EXPECT_EQ(Table().GetCount(kSmallClass, true), 3);
    EXPECT_EQ(Table().GetBudget().GetHeld(), held - 4 * kLarge);
    // The pool makes blocks again.
    BaseMemoryBlock again(kLarge, 0, kHandleNewValue);
    EXPECT_EQ(again.GetCapacity(), kLarge);
    EXPECT_EQ(Table().GetCount(kLargeClass, false), 1);
}

// The decay thread gives a burst's large blocks back without anything else happening.
TEST_F(BaseMemoryBlockTest, TheDecayThreadGivesIdleLargeBlocksBack) {
    constexpr int kLargeClass = 6;
    constexpr int kPeriodMs = 20;
    constexpr int kLimitMs = 30000;
    {
        std::vector<BaseMemoryBlock> blocks;
        for (int i = 0; i < 8; ++i) blocks.emplace_back(BaseMemoryBlock::ClassCapacity(kLargeClass), 0, kHandleNewValue);
    }
    ASSERT_EQ(Table().GetCount(kLargeClass, true), 8);
    BaseMemoryBlockDecay decay(&Table(), kPeriodMs);
    for (int waited = 0; Table().GetCount(kLargeClass, true) > 0 && waited < kLimitMs; waited += kPeriodMs)
        platform::SleepMilliseconds(kPeriodMs);
    EXPECT_EQ(Table().GetCount(kLargeClass, true), 0);
}

TEST_F(BaseMemoryBlockTest, TableRegistrationsAndIndexes) {
    BaseMemoryBlockFactory table;  // the process-wide table is now this one
    EXPECT_EQ(BaseFactory<BaseMemoryBlock>::Instance(), &table);
    auto prototype = [] { return new BaseMemoryBlockWin(256); };
    BaseMemoryBlock* plain = prototype();
    EXPECT_FALSE(table.Register(plain, false, 0, 8, 0));
    EXPECT_TRUE(table.Register(plain, false, 0, 3, 0));
    BaseMemoryBlock* refused = prototype();
    EXPECT_FALSE(table.Register(refused, true, 0, 3, 0));  // the index holds a prototype
    delete refused;
    EXPECT_EQ(table.GetPrototype(3), plain);
    EXPECT_EQ(table.GetCount(3, true), 0);  // no pool
    BaseMemoryBlock* made = table.Create(3, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(table.Destroy(3, made));    // deleted
    EXPECT_FALSE(table.Destroy(5, plain));  // nothing at 5: left alone
    EXPECT_EQ(table.Create(5, 0), nullptr);
    EXPECT_EQ(table.Create(-1, 0), nullptr);
    BaseMemoryBlock* pooled = prototype();
    EXPECT_TRUE(table.Register(pooled, true, 2, 5, 256));
    EXPECT_EQ(table.GetCount(5, true), 2);
    BaseMemoryBlock* refusedPool = prototype();
    EXPECT_FALSE(table.Register(refusedPool, true, 0, 5, 256));
    delete refusedPool;
    BaseMemoryBlock* taken = table.Create(5, 100);
    EXPECT_EQ(table.GetCount(5, false), 1);
    EXPECT_TRUE(table.Destroy(5, taken));
    EXPECT_EQ(table.GetCount(5, false), 0);
}

TEST_F(BaseMemoryBlockTest, AppendsThatDoNotFitFailAndLog) {
    BaseMemoryBlock block(256, 0, kHandleNewValue);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(block.AddChar(static_cast<uint8_t>(i)));
    EXPECT_EQ(Logged("size over"), 0);
    EXPECT_FALSE(block.AddChar(1));
    EXPECT_EQ(Logged("size over"), 1);
    EXPECT_FALSE(block.Add("x"));
    EXPECT_EQ(Logged("size over"), 2);
    EXPECT_EQ(block.GetSize(), 256);
    // Bytes taken off the front do not make room behind the window.
    EXPECT_EQ(block.GetChar(), 0);
    EXPECT_EQ(block.GetChar(), 1);
    EXPECT_FALSE(block.AddChar(1));
    EXPECT_EQ(block.GetSize(), 254);
    EXPECT_EQ(block.GetAt(0), 2);
    EXPECT_EQ(block.GetAt(253), 255);
}

TEST_F(BaseMemoryBlockTest, GetCharAndGetAt) {
    BaseMemoryBlock block(10, 0, kHandleNewValue);
    EXPECT_EQ(block.GetChar(), 0);
    EXPECT_EQ(File().Entries().size(), 0u);  // an empty window is not an error
    block.Add("ab");
    EXPECT_EQ(block.GetAt(1), 'b');
    EXPECT_EQ(block.GetAt(2), 0);
    EXPECT_EQ(LastLogged(), "size over\t2");
    EXPECT_EQ(block.GetAt(-1), 0);
    EXPECT_EQ(LastLogged(), "size over\t-1");
    EXPECT_EQ(block.GetChar(), 'a');
    EXPECT_EQ(block.GetChar(), 'b');
    EXPECT_EQ(block.GetChar(), 0);
    EXPECT_EQ(block.GetData(), block.GetTop() + 2);
}

TEST_F(BaseMemoryBlockTest, SetDataKeepsTheWindowInsideTheArea) {
    BaseMemoryBlock block(256, 0, kHandleNewValue);
    uint8_t* top = block.GetTop();
    EXPECT_TRUE(block.SetData(nullptr, 1000));
    EXPECT_EQ(block.GetData(), top);
    EXPECT_EQ(block.GetSize(), 256);
    EXPECT_TRUE(block.SetData(top + 200, 100));
    EXPECT_EQ(block.GetData(), top + 200);
    EXPECT_EQ(block.GetSize(), 56);
    EXPECT_TRUE(block.SetData(top + 256, 5));  // an empty window at the end
    EXPECT_EQ(block.GetSize(), 0);
    EXPECT_TRUE(block.SetData(top + 10, 3));
    uint8_t outside = 0;
    EXPECT_FALSE(block.SetData(top + 257, 3));
    EXPECT_EQ(LastLogged(), "size over\t3");
    EXPECT_FALSE(block.SetData(&outside, 4));
    EXPECT_EQ(LastLogged(), "size over\t4");
    EXPECT_EQ(block.GetData(), top + 10);  // unchanged
    EXPECT_EQ(block.GetSize(), 3);
}

TEST_F(BaseMemoryBlockTest, MoveAndCopyData) {
    BaseMemoryBlock source = Holding(100, "0123456789");
    BaseMemoryBlock target = Holding(100, "ab");
    EXPECT_TRUE(target.MoveData(source, 4));
    EXPECT_EQ(Window(target), "ab0123");
    EXPECT_EQ(Window(source), "456789");
    EXPECT_EQ(source.GetData(), source.GetTop() + 4);
    EXPECT_TRUE(target.CopyData(source, 2));
    EXPECT_EQ(Window(target), "ab012345");
    EXPECT_EQ(Window(source), "456789");
    // Moving the whole window empties the source and resets it to its area start.
    EXPECT_TRUE(target.MoveData(source, 6));
    EXPECT_EQ(Window(target), "ab012345456789");
    EXPECT_EQ(source.GetSize(), 0);
    EXPECT_EQ(source.GetData(), source.GetTop());
    // More than the source holds, or more than fits behind the window: refused.
    EXPECT_FALSE(target.MoveData(source, 1));
    EXPECT_EQ(LastLogged(), "MoveData size error\t1");
    BaseMemoryBlock full(256, 0, kHandleNewValue);
    full.SetData(full.GetTop() + 250, 6);
    BaseMemoryBlock more = Holding(100, "xyz");
    EXPECT_FALSE(full.CopyData(more, 1));
    EXPECT_EQ(LastLogged(), "MoveData size error\t1");
    EXPECT_FALSE(target.MoveData(more, -1));
    EXPECT_EQ(Window(more), "xyz");
    EXPECT_EQ(Window(target), "ab012345456789");
}

TEST_F(BaseMemoryBlockTest, Find) {
    BaseMemoryBlock block = Holding(100, "GET / HTTP\r\n\r\n");
    EXPECT_EQ(block.Find("\r\n\r\n"), 10);
    EXPECT_EQ(block.Find("GET"), 0);
    EXPECT_EQ(block.Find(""), 0);
    EXPECT_EQ(block.Find("POST"), -1);
    EXPECT_EQ(block.Find("GET / HTTP\r\n\r\n!"), -1);  // longer than the window
    block.GetChar();
    EXPECT_EQ(block.Find("GET"), -1);  // only the window is searched
    BaseMemoryBlock empty(10, 0, kHandleNewValue);
    EXPECT_EQ(empty.Find(""), 0);
    EXPECT_EQ(empty.Find("a"), -1);
}

TEST_F(BaseMemoryBlockTest, CopiesAreDeepForValueHandlesAndSharedForReferenceHandles) {
    BaseMemoryBlock original = Holding(3000, "header:payload");
    original.GetChar();
    original.SetTag(42);
    BaseMemoryBlock copy(original);
    EXPECT_NE(copy.GetTop(), original.GetTop());
    EXPECT_EQ(copy.GetTypeIndex(), 2);
    EXPECT_EQ(copy.GetCapacity(), 8192);
    EXPECT_EQ(Window(copy), "eader:payload");
    EXPECT_EQ(copy.GetData() - copy.GetTop(), 1);
    EXPECT_EQ(copy.GetTag(), 42);
    copy.AddChar('!');
    EXPECT_EQ(Window(original), "eader:payload");

    BaseMemoryBlock assigned(10, 0, kHandleReference);
    assigned = original;
    EXPECT_EQ(assigned.GetKind(), BaseMemoryBlock::kKindReference);  // assignment keeps the kind
    EXPECT_NE(assigned.GetTop(), original.GetTop());
    EXPECT_EQ(Window(assigned), "eader:payload");
    EXPECT_EQ(assigned.GetTag(), 42);
    EXPECT_EQ(assigned.GetCapacity(), 8192);

    BaseMemoryBlock shared(assigned);  // copying a reference handle shares
    EXPECT_EQ(shared.GetTop(), assigned.GetTop());
    EXPECT_EQ(assigned.GetRefCount(), 2);
    EXPECT_TRUE(shared.Detach());
    EXPECT_NE(shared.GetTop(), assigned.GetTop());
    EXPECT_EQ(Window(shared), "eader:payload");
    EXPECT_EQ(shared.GetTag(), -1);  // a clone does not take the tag
    EXPECT_EQ(Table().GetCount(2, false), 4);
}

TEST_F(BaseMemoryBlockTest, CopyFromALargerBlockTakesItsWindowCut) {
    BaseMemoryBlock large(10000, 0, kHandleNewValue);
    std::string bytes(300, 'x');
    bytes[0] = 'a';
    large.Add(BaseString(bytes));
    large.GetChar();
    large.SetTag(5);
    BaseMemoryBlock small(10, 0, kHandleNewValue);
    small.CopyFrom(large);
    EXPECT_EQ(small.GetData(), small.GetTop());
    EXPECT_EQ(small.GetSize(), 256);
    EXPECT_EQ(Window(small), std::string(256, 'x'));
    EXPECT_EQ(small.GetTag(), 5);
    // From a block that fits: the whole area, window where it was.
    BaseMemoryBlock bigger(20000, 0, kHandleNewValue);
    bigger.CopyFrom(large);
    EXPECT_EQ(bigger.GetData() - bigger.GetTop(), 1);
    EXPECT_EQ(Window(bigger), bytes.substr(1));
    EXPECT_EQ(bigger.GetTop()[0], 'a');
}

TEST_F(BaseMemoryBlockTest, SaveAndLoadRoundTripByteForByte) {
    std::mt19937 random(7);
    for (int size : {1, 10, 255, 256, 5000, 65535, 4194303}) {
        SCOPED_TRACE(size);
        std::string bytes(static_cast<size_t>(size), '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        BaseMemoryBlock block(size, 0, kHandleNewValue);
        ASSERT_TRUE(block.Add(BaseString(bytes)));
        const std::string name = WindowsFile("block.bin");
        ASSERT_TRUE(block.SaveFile(name.c_str()));
        EXPECT_EQ(fs::file_size(HostFile("block.bin")), static_cast<uintmax_t>(size));

        BaseMemoryBlock loaded = block.LoadFile(name.c_str());
        ASSERT_TRUE(loaded.IsValid());
        EXPECT_EQ(loaded.GetKind(), BaseMemoryBlock::kKindReference);
        EXPECT_EQ(loaded.GetCapacity(), BaseMemoryBlock::ClassSizeOf(size + 1));
        EXPECT_EQ(loaded.GetData(), loaded.GetTop());
        ASSERT_EQ(loaded.GetSize(), size);
        EXPECT_TRUE(Window(loaded) == bytes);
        EXPECT_EQ(loaded.GetTop()[size], 0);
    }
    EXPECT_EQ(File().Entries().size(), 0u);
}

TEST_F(BaseMemoryBlockTest, LoadFailuresGiveAnEmptyHandle) {
    BaseMemoryBlock block(10, 0, kHandleNewValue);
    EXPECT_FALSE(block.LoadFile(WindowsFile("missing.bin").c_str()).IsValid());
    EXPECT_EQ(LastLogged(), "CreateFile error");
    EXPECT_FALSE(block.LoadFile(nullptr).IsValid());
    EXPECT_EQ(LastLogged(), "CreateFile error");
    fs::create_directories(HostFile("folder"));
    EXPECT_FALSE(block.LoadFile(WindowsFile("folder").c_str()).IsValid());
    EXPECT_EQ(LastLogged(), "CreateFile error");
    std::ofstream(HostFile("empty.bin")).close();
    EXPECT_FALSE(block.LoadFile(WindowsFile("empty.bin").c_str()).IsValid());
    EXPECT_EQ(LastLogged(), "ReadFile no data");
    // A file that no block can hold with its zero byte is refused, not cut short.
    std::ofstream(HostFile("large.bin"), std::ios::binary) << std::string(4194304, 'z');
    EXPECT_FALSE(block.LoadFile(WindowsFile("large.bin").c_str()).IsValid());
    EXPECT_EQ(LastLogged(), "size over\t4194304");
    EXPECT_FALSE(BaseMemoryBlock().LoadFile(WindowsFile("empty.bin").c_str()).IsValid());
}

TEST_F(BaseMemoryBlockTest, SaveFailures) {
    BaseMemoryBlock block = Holding(10, "abc");
    EXPECT_FALSE(block.SaveFile(nullptr));
    EXPECT_EQ(LastLogged(), "No file name");
    EXPECT_FALSE(block.SaveFile("C:\\no such folder\\x.bin"));
    EXPECT_EQ(LastLogged(), "CreateFile error");
    // An existing file is truncated; an empty window makes an empty file.
    const std::string name = WindowsFile("x.bin");
    ASSERT_TRUE(block.SaveFile(name.c_str()));
    BaseMemoryBlock empty(10, 0, kHandleNewValue);
    ASSERT_TRUE(empty.SaveFile(name.c_str()));
    EXPECT_EQ(fs::file_size(HostFile("x.bin")), 0u);
}

TEST_F(BaseMemoryBlockTest, DumpReadsOnlyForADebugLogger) {
    BaseMemoryBlock block = Holding(10, "ab");
    BaseLog quiet(5);
    block.Dump(quiet, "quiet");
    EXPECT_EQ(File().Entries().size(), 0u);
    BaseLog debug(6);
    block.Dump(debug, "debug");
    // The first and last four reads: indexes 2, 3, -2 and -1 lie outside the window.
    EXPECT_EQ(Logged("size over"), 4);
}

TEST_F(BaseMemoryBlockTest, ObjectLockIsApartFromTheDataOperations) {
    BaseMemoryBlock block = Holding(10, "ab");
    ASSERT_TRUE(block.Lock(3));
    // Another thread's data operations do not wait for the object lock.
    int size = -2;
    std::thread([&] { size = block.GetSize(); }).join();
    EXPECT_EQ(size, 2);
    EXPECT_TRUE(block.Unlock(3));
}

TEST_F(BaseMemoryBlockTest, WithoutBodyTheOperationsAnswerDefaults) {
    BaseMemoryBlock none;
    BaseMemoryBlock other = Holding(10, "ab");
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(none.GetAt(0), 0);
    EXPECT_EQ(none.GetTop(), nullptr);
    EXPECT_EQ(none.GetCapacity(), 0);
    EXPECT_EQ(none.GetData(), nullptr);
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_FALSE(none.SetData(nullptr, 0));
    EXPECT_EQ(none.Find(""), -1);
    EXPECT_EQ(none.GetChar(), 255);
    EXPECT_FALSE(none.AddChar(1));
    EXPECT_FALSE(none.Add("a"));
    EXPECT_FALSE(none.MoveData(other, 1));
    EXPECT_FALSE(none.CopyData(other, 1));
    EXPECT_FALSE(none.SaveFile("C:\\x"));
    EXPECT_FALSE(none.SetNoLock(true));
    EXPECT_EQ(none.GetTag(), -1);
    EXPECT_FALSE(none.Lock(1));
    EXPECT_TRUE(BaseMemoryBlock(10, 0, kHandleNull).IsNull());
    BaseMemoryBlock copy(none);
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(Window(other), "ab");
}

TEST_F(BaseMemoryBlockTest, BlocksTravelBetweenThreads) {
    // Producers fill blocks of every class and move them on; nothing is lost and every
    // block goes back to its pool.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            BaseMemoryBlock sink(70000, 0, kHandleNewValue);
            for (int i = 0; i < 300; ++i) {
                BaseMemoryBlock block(BaseMemoryBlock::ClassCapacity((i + t) % 8), 0, kHandleNewValue);
                block.Add("0123456789");
                if (!sink.MoveData(block, 10)) sink.SetData(nullptr, 0);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int index = 0; index < BaseMemoryBlock::kClassCount; ++index)
        EXPECT_EQ(Table().GetCount(index, false), 0);
    EXPECT_EQ(Logged("mutex timeout"), 0);
}

}  // namespace
