// The multicast receive queue at its limit: which datagrams stay for each drop size.
#include "programs/com/ComPexaMulticastRecvBuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/values/testing/TarqMessageTestTables.h"

namespace {

class MulticastRecvBufferTest : public ::testing::Test {
protected:
    static BaseMemoryBlock Numbered(int number) {
        BaseMemoryBlock block(4, 0, kHandleReference);
        block.GetTop()[0] = static_cast<uint8_t>(number);
        block.SetData(nullptr, 1);
        return block;
    }
    // Pushes 0 to count - 1, then takes everything: the numbers taken.
    std::string Run(int size, int deleteSize, int count) {
        ComPexaMulticastRecvBuffer buffer(m_log);
        buffer.SetLimits(size, deleteSize);
        for (int i = 0; i < count; ++i) buffer.Push(Numbered(i));
        std::string taken;
        for (BaseMemoryBlock block; buffer.Take(block);) taken += std::to_string(block.GetData()[0]) + " ";
        return taken;
    }

    TarqMessageTestTables m_tables;
    BaseLog m_log{0, 0, kHandleNull};  // the overflow entries are not looked at
};

TEST_F(MulticastRecvBufferTest, AFullQueueDropsItsOldestOrWithDropSizeZeroTheNewDatagram) {
    // Up to one more than the size is held.
    EXPECT_EQ(Run(3, 1, 4), "0 1 2 3 ");
    EXPECT_EQ(Run(3, 1, 6), "2 3 4 5 ");
    EXPECT_EQ(Run(3, 2, 7), "4 5 6 ");
    EXPECT_EQ(Run(3, 0, 6), "0 1 2 3 ");
}

}  // namespace
