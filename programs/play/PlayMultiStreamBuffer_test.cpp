/*
 * Tests a buffer that keeps frames per node, ordered by time, through its searches by window, by
 * distance and by exact time, and through its deletions. The fixture files three frames under one
 * node, each with its own time text as data, so a wrong frame shows in the bytes as well as in the
 * time. In these tests 0 means found or accepted, -4 nothing found and -1 refused data. Times are
 * written as nine digits, HHMMSSmmm, and the helper adds the date.
 */
#include "programs/play/PlayMultiStreamBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "programs/play/testing/PlayTestTables.h"
#include "programs/play/testing/PlayTimes.h"

namespace {

// The block is created with room for exactly these bytes; SetData then sets the start and length
// that Text reads back.
BaseMemoryBlock Block(const std::string& bytes) {
    BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
    std::memcpy(block.GetTop(), bytes.data(), bytes.size());
    block.SetData(block.GetTop(), static_cast<int>(bytes.size()));
    return block;
}

// Goes by the block's size, so the data needs no terminating zero.
std::string Text(BaseMemoryBlock& block) {
    return std::string(reinterpret_cast<const char*>(block.GetData()), static_cast<size_t>(block.GetSize()));
}

class PlayMultiStreamBufferTest : public ::testing::Test {
protected:
    PlayMultiStreamBufferTest() {
        PlayTestTables::SetLogLevel("PlayMultiStreamBuffer", 6);
        m_buffer = std::make_unique<PlayMultiStreamBuffer>();
        for (const char* t : {"115959900", "120000040", "120000080"}) m_buffer->Insert(m_node, PlayTime(t), Block(t));
    }

    // Declared before m_buffer, so it is built before the buffer and destroyed after it.
    PlayTestTables m_tables;
    BaseString m_node{"rec[0]/unit[1]/ch[0]"};
    std::unique_ptr<PlayMultiStreamBuffer> m_buffer;
};

TEST_F(PlayMultiStreamBufferTest, FindTimeGivesTheFirstOrLastFrameOfTheWindow) {
    struct Case {
        const char* from;
        const char* to;
        bool forward;
        int result;
        const char* found;
    };
    // Both ends of the window belong to it: 115959900 to 115959900 finds the frame at that
    // instant, while a window ending at 120000079 misses the frame at 120000080 and gives
    // 120000040 as its last.
    const std::vector<Case> cases = {
        {"120000000", "120001000", true, 0, "120000040"},
        {"120000000", "120001000", false, 0, "120000080"},
        {"120000000", "120000030", true, -4, ""},
        {"120000000", "120000030", false, -4, ""},
        {"115959900", "115959900", false, 0, "115959900"},
        {"120000040", "120000079", false, 0, "120000040"},
        {"120000081", "120005000", true, -4, ""},
    };
    for (const Case& c : cases) {
        BaseTime out = PlayTime("000000000");
        EXPECT_EQ(m_buffer->FindTime(m_node, PlayTime(c.from), PlayTime(c.to), c.forward, out), c.result)
            << c.from << " " << c.to << " " << c.forward;
        if (c.result == 0) {
            EXPECT_EQ(PlayText(out), std::string("20261216") + c.found) << c.from;
        }
    }
    BaseTime out;
    // The window covers all three frames, so the -4 comes from the unknown node alone.
    EXPECT_EQ(m_buffer->FindTime(BaseString("other"), PlayTime("115959000"), PlayTime("120001000"), true, out), -4);
}

TEST_F(PlayMultiStreamBufferTest, GetNearFindsWithinTheDistanceInThePlayDirection) {
    m_buffer->Insert(m_node, PlayTime("120002400"), Block("120002400"));
    struct Case {
        const char* at;
        int distance;
        bool forward;
        int result;
        const char* found;
    };
    // The distance is a limit that still counts as inside. From 120000039 back to 115959900 it is
    // 39 + 100 = 139 ms across the full hour, so 139 finds the frame and 138 does not.
    const std::vector<Case> cases = {
        {"120000050", 2500, true, 0, "120000080"},
        {"120000081", 2500, true, 0, "120002400"},   // distance 2319
        {"120000081", 2318, true, -4, ""},
        {"120002401", 2500, true, -4, ""},
        {"120000040", 0, false, 0, "120000040"},     // exactly at the time
        {"120000079", 1000, false, 0, "120000040"},
        {"120000039", 139, false, 0, "115959900"},
        {"120000039", 138, false, -4, ""},           // "out of serach span"
        {"115959899", 5000, false, -4, ""},          // "prev false"
    };
    for (const Case& c : cases) {
        BaseTime outTime;
        BaseMemoryBlock out;
        EXPECT_EQ(m_buffer->GetNear(m_node, PlayTime(c.at), c.distance, c.forward, outTime, out), c.result)
            << c.at << " " << c.distance << " " << c.forward;
        if (c.result != 0) continue;
        EXPECT_EQ(PlayText(outTime), std::string("20261216") + c.found);
        EXPECT_EQ(Text(out), c.found);
    }
    // Of the nine cases one has no earlier frame at all and one has an earlier frame too far away.
    // The two forward misses must add to neither count.
    EXPECT_EQ(PlayTestTables::CountLogged("prev false"), 1);
    EXPECT_EQ(PlayTestTables::CountLogged("out of serach span"), 1);
}

TEST_F(PlayMultiStreamBufferTest, GetAtAndDeletionsKeepAFrameLyingExactlyAtTheLimit) {
    BaseMemoryBlock held;
    ASSERT_EQ(m_buffer->GetAt(m_node, PlayTime("115959900"), held), 0);
    // One millisecond beside the frame is already a miss: GetAt does not look for a neighbour.
    EXPECT_EQ(m_buffer->GetAt(m_node, PlayTime("115959901"), held), -4);
    EXPECT_EQ(m_buffer->GetAt(BaseString("other"), PlayTime("115959900"), held), -4);

    // Both calls get the same limit, so 115959900 and 120000080 go and the frame between them is
    // left.
    m_buffer->DeleteBefore(PlayTime("120000040"));
    m_buffer->DeleteAfter(PlayTime("120000040"));
    BaseMemoryBlock out;
    EXPECT_EQ(m_buffer->FrameCount(m_node), 1);
    EXPECT_EQ(m_buffer->GetAt(m_node, PlayTime("120000040"), out), 0);
    // A block handed out before stays whole after its frame left the buffer.
    EXPECT_EQ(Text(held), "115959900");
}

TEST_F(PlayMultiStreamBufferTest, InsertKeepsTheFirstFrameOfATimeAndRefusesEmptyData) {
    BaseString other("rec[0]/unit[2]/ch[0]");
    // A second frame of the same time is answered with 0 like an accepted one, although the first
    // one's bytes stay, as the read below shows.
    EXPECT_EQ(m_buffer->Insert(m_node, PlayTime("120000040"), Block("second")), 0);
    EXPECT_EQ(m_buffer->Insert(other, PlayTime("120000040"), Block("other node")), 0);
    // Room for 16 bytes but a data size of 0: the refusal goes by the data size, not by the room.
    BaseMemoryBlock empty(16, 0, kHandleReference);
    empty.SetData(empty.GetTop(), 0);
    EXPECT_EQ(m_buffer->Insert(other, PlayTime("120000050"), empty), -1);
    EXPECT_EQ(PlayTestTables::CountLogged("Data size == 0"), 1);

    BaseMemoryBlock out;
    ASSERT_EQ(m_buffer->GetAt(m_node, PlayTime("120000040"), out), 0);
    EXPECT_EQ(Text(out), "120000040");
    ASSERT_EQ(m_buffer->GetAt(other, PlayTime("120000040"), out), 0);
    EXPECT_EQ(Text(out), "other node");
    // Still one frame: the refused block left no entry at 120000050.
    EXPECT_EQ(m_buffer->FrameCount(other), 1);

    // Clear keeps the nodes, DeleteStream removes one.
    m_buffer->Clear();
    EXPECT_EQ(m_buffer->NodeCount(), 2);
    EXPECT_EQ(m_buffer->FrameCount(m_node), 0);
    m_buffer->DeleteStream(other);
    EXPECT_EQ(m_buffer->NodeCount(), 1);
}

}  // namespace
