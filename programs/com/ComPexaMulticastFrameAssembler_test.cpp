// The multicast frame assembly on datagrams built byte by byte here: both header forms, frames
// out of order, duplicates, gaps, the window's age limit and the 16-bit wrap.
#include "programs/com/ComPexaMulticastFrameAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/values/testing/TarqMessageTestTables.h"

namespace {

using Assembler = ComPexaMulticastFrameAssembler;
using Bytes = std::vector<uint8_t>;

const Bytes kImage = {0xFF, 0xD8, 0xFF, 0xE0};

// Builds a datagram as ReadHeader takes it apart in RTP mode: 12 header bytes, then the payload.
// Bytes 4 to 11 stay zero, as the assembler does not read them.
Bytes Rtp(int seq, bool marked, const Bytes& payload) {
    // Sized at once: g++ 12 at -O3 takes an insert behind the 12-byte header for an overflow.
    Bytes datagram(12 + payload.size(), 0);
    datagram[0] = 0x80;
    // The two values differ in bit 0x80 alone, the mark.
    datagram[1] = static_cast<uint8_t>(marked ? 0x9A : 0x1A);
    // High byte first: 0x1234 becomes 12 34, and 65535 becomes FF FF.
    datagram[2] = static_cast<uint8_t>(seq >> 8);
    datagram[3] = static_cast<uint8_t>(seq);
    std::copy(payload.begin(), payload.end(), datagram.begin() + 12);
    return datagram;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string String(BaseMemoryBlock block) {
    return std::string(reinterpret_cast<const char*>(block.GetData()), static_cast<size_t>(block.GetSize()));
}

// Gives each test a fresh assembler in its default RTP mode and short helpers around it. The
// tables are declared before the assembler, so they are built first and outlive the blocks in its
// window.
class MulticastAssemblerTest : public ::testing::Test {
protected:
    BaseMemoryBlock Block(const Bytes& bytes) {
        BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
        std::memcpy(block.GetTop(), bytes.data(), bytes.size());
        // Sets the size to the bytes just copied; Add takes the datagram's length from it.
        block.SetData(nullptr, static_cast<int>(bytes.size()));
        return block;
    }
    bool Add(const Bytes& datagram) { return m_assembler.Add(Block(datagram)); }
    // The frame's payloads joined, or "-" when none is complete.
    std::string Next() {
        // Takes the frame out of the window, so two calls in a row give two different frames.
        const std::optional<Assembler::Frame> frame = m_assembler.Assemble();
        if (!frame) return "-";
        std::string joined;
        for (const BaseMemoryBlock& payload : frame->payloads) joined += String(payload);
        return joined;
    }

    TarqMessageTestTables m_tables;
    Assembler m_assembler;
};

// Runs ReadHeader on its own, without a window. The frame-index cases start from one valid
// datagram each and change a single property, so that a failing case names the rule that broke.
TEST(MulticastHeaderTest, BothFormsGiveTheSequenceTheMarkAndTheHeaderLength) {
    struct Case {
        const char* name;
        int mode;
        Bytes datagram;
        bool valid;
        int seq;
        bool marked;
        int length;
    };
    Bytes longHeader(28, 0);
    // Little-endian 05 04 is 1029, and 1029 * 64 + 7 = 65863 does not fit 16 bits: the expected
    // number is 327, which checks the mask as well.
    longHeader[0] = 0x05;  // frame 1029
    longHeader[1] = 0x04;
    longHeader[2] = 0xFC;
    longHeader[16] = 7;  // index 7 of 9
    longHeader[18] = 9;
    Bytes longLast = longHeader;
    // Index 7 now equals the value at 18, which turns the same packet into a last one.
    longLast[18] = 7;
    Bytes shortHeader(20, 0);
    shortHeader[0] = 3;
    shortHeader[2] = 0x10;
    Bytes neverLast = shortHeader;
    neverLast[2] = 0xBF;
    // Eight bytes are enough for this type alone; for type 0x10 the table expects even 19 to be
    // refused.
    neverLast.resize(8);
    const Case cases[] = {
        {"rtp middle", Assembler::kHeaderRtp, Rtp(0x1234, false, {1}), true, 0x1234, false, 12},
        {"rtp marked", Assembler::kHeaderRtp, Rtp(65535, true, {}), true, 65535, true, 12},
        {"rtp short", Assembler::kHeaderRtp, Bytes(11, 0), false, 0, false, 0},
        {"long header", Assembler::kHeaderFrameIndex, longHeader, true, (1029 * 64 + 7) & 0xFFFF, false, 28},
        {"long header last", Assembler::kHeaderFrameIndex, longLast, true, (1029 * 64 + 7) & 0xFFFF, true, 28},
        {"long header cut", Assembler::kHeaderFrameIndex, Bytes(longHeader.begin(), longHeader.end() - 1), false, 0,
         false, 0},
        // Values 0 and 0 at 16 and 18 are equal: a short header's packet is last by them.
        {"short header", Assembler::kHeaderFrameIndex, shortHeader, true, 3 * 64, true, 8},
        {"short header cut before the last test", Assembler::kHeaderFrameIndex, Bytes(shortHeader.begin(),
                                                                                     shortHeader.begin() + 19),
         false, 0, false, 0},
        {"0xBF is never last", Assembler::kHeaderFrameIndex, neverLast, true, 3 * 64, false, 8},
        {"no type", Assembler::kHeaderFrameIndex, Bytes(3, 0), false, 0, false, 0},
    };
    for (const Case& c : cases) {
        const auto header = Assembler::ReadHeader(c.datagram.data(), static_cast<int>(c.datagram.size()), c.mode);
        // ASSERT leaves the test on a mismatch, so the fields below are read only where a header
        // was expected and given.
        ASSERT_EQ(header.has_value(), c.valid) << c.name;
        if (!header) continue;
        EXPECT_EQ(header->seq, c.seq) << c.name;
        EXPECT_EQ(header->marked, c.marked) << c.name;
        EXPECT_EQ(header->length, c.length) << c.name;
    }
}

// Digits end at the first other character, here "\r", or after the tenth. "size =5" lacks the
// blank behind the equals sign, so the searched text is not found at all.
TEST(MulticastHeaderTest, TheGivenSizeReadsAtMostTenDigits) {
    const struct {
        std::string payload;
        int64_t size;
    } cases[] = {{"\xFF\xD8\xFF\xE0 size = 5000\r\n", 5000},
                 {"size = 12345678901234", 1234567890},
                 {"size = x", -1},
                 {"size =5", -1},
                 {"", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Assembler::GivenSize(reinterpret_cast<const uint8_t*>(c.payload.data()), static_cast<int>(c.payload.size())),
                  c.size)
            << c.payload;
    }
}

// The first attempt finds 10 but no 11 and is counted as incomplete. The second batch has no last
// packet, so it is that count which makes the second attempt due.
TEST_F(MulticastAssemblerTest, AFrameOutOfOrderCompletesOnceAllItsPacketsAreThere) {
    const Bytes first = Join(kImage, Text("A"));
    m_assembler.BeginBatch();
    EXPECT_TRUE(Add(Rtp(12, true, Text("D"))));
    EXPECT_TRUE(Add(Rtp(10, false, first)));
    EXPECT_EQ(Next(), "-");  // 11 is missing
    m_assembler.BeginBatch();
    EXPECT_TRUE(Add(Rtp(11, false, Text("BC"))));
    // The payload already held is kept: the joined text below has "BC" and no "xx".
    EXPECT_FALSE(Add(Rtp(11, false, Text("xx"))));  // already there
    EXPECT_EQ(Next(), std::string("\xFF\xD8\xFF\xE0" "ABCD"));
    EXPECT_EQ(m_assembler.Size(), 0);
    // An emptied window forgets its oldest number, so the next packet to come starts the order
    // anew, whatever its number.
    EXPECT_EQ(m_assembler.OldestSeq(), -1);
}

// The walk starts at 65534, passes it as a middle packet and finds 65535 complete by itself.
// Removing the span from 65534 to 65535 takes the orphan along and leaves 0 and 1.
TEST_F(MulticastAssemblerTest, PacketsBeforeAFirstOneGoWithTheFrameAndOneDatagramCanBeAFrame) {
    m_assembler.BeginBatch();
    Add(Rtp(65534, false, Text("orphan")));
    Add(Rtp(65535, true, Join(kImage, Text("one"))));  // first and last in one
    Add(Rtp(0, false, Join(kImage, Text("two"))));
    Add(Rtp(1, true, Text("!")));
    EXPECT_EQ(Next(), std::string("\xFF\xD8\xFF\xE0" "one"));
    EXPECT_EQ(m_assembler.Size(), 2);
    // This call needs no new batch: the mark seen while adding still makes an attempt due.
    EXPECT_EQ(Next(), std::string("\xFF\xD8\xFF\xE0" "two!"));  // across the wrap
    EXPECT_EQ(Next(), "-");
}

// The packets come in falling order, from 5 down to 65535, so the first packet is always the last
// to arrive and no earlier attempt can succeed. Each split puts the batch border elsewhere: at 0
// the attempt meets an empty window, at 7 there is no border, and from 1 to 6 the last packet lies
// in the batch before, so the failed attempt must keep the next one due.
TEST_F(MulticastAssemblerTest, AFrameSentLastPacketFirstAcrossTheWrapCompletesWhateverTheBatches) {
    for (int split = 0; split <= 7; ++split) {
        // Without it a split could profit from the incomplete count or packets of the one before.
        m_assembler.Reset();
        const int seqs[] = {5, 4, 3, 2, 1, 0, 65535};
        m_assembler.BeginBatch();
        for (int i = 0; i < 7; ++i) {
            if (i == split) {
                EXPECT_EQ(Next(), "-") << split;
                m_assembler.BeginBatch();
            }
            const int seq = seqs[i];
            // The payload is the number itself, so the joined text shows the order of the packets;
            // 65535 carries the image start alone.
            Add(Rtp(seq, seq == 5, seq == 65535 ? kImage : Text(std::to_string(seq))));
        }
        EXPECT_EQ(Next(), std::string("\xFF\xD8\xFF\xE0" "012345")) << split;
    }
}

// From 100 the look-up stops at the missing 101, and the walk goes on to 103, which completes with
// 104. The span from 100 to 104 then clears 100 and 102 too, so the broken frame cannot hold up
// later ones.
TEST_F(MulticastAssemblerTest, AFrameMissingAPacketIsPassedOverByTheFramesBehindIt) {
    m_assembler.BeginBatch();
    Add(Rtp(100, false, kImage));  // its 101 never comes
    Add(Rtp(102, true, Text("lost")));
    Add(Rtp(103, false, Join(kImage, Text("B"))));
    Add(Rtp(104, true, Text("E")));
    EXPECT_EQ(Next(), std::string("\xFF\xD8\xFF\xE0" "BE"));
    EXPECT_EQ(m_assembler.Size(), 0) << "the broken frame goes with it";
    EXPECT_EQ(Next(), "-");
}

// A window full of first packets numbered far from the stream (ahead, behind, or scattered) is
// pushed out by the stream's own packets as they arrive: the stream's next frames complete.
TEST_F(MulticastAssemblerTest, StrayPacketsLeaveTheWindowInTheOrderTheyCame) {
    // Seen from 1000, the first set begins 32000 numbers ahead and the second 32000 behind, both
    // just inside half the circle, where the order is still defined. The scattered set steps by
    // 797 from 1200 to 64163, so it neither repeats a number nor meets the stream's 1000 to 1125.
    const struct {
        const char* name;
        int (*seq)(int i);
    } cases[] = {
        {"ahead", [](int i) { return 32000 + 1000 + i; }},
        {"behind", [](int i) { return (1000 - 32000 + i) & 0xFFFF; }},
        {"scattered", [](int i) { return (1000 + 200 + i * 797) & 0xFFFF; }},
    };
    for (const auto& c : cases) {
        m_assembler.Reset();
        m_assembler.BeginBatch();
        // Fills the window exactly. Each stray is a first packet without a successor, so every one
        // is tried and none completes.
        for (int i = 0; i < Assembler::kWindow; ++i) Add(Rtp(c.seq(i), false, Join(kImage, Text("x"))));
        int seq = 1000;
        // A frame is 1 + 40 + 1 = 42 packets. Once F1 is in, the 42 strays that came first are
        // gone and 38 remain beside it: 80 in all. Were the window trimmed by number, strays on
        // one side could stay and push the stream's own packets out.
        for (const char* frame : {"F1", "F2", "F3"}) {
            m_assembler.BeginBatch();
            Add(Rtp(seq++, false, Join(kImage, Text(frame))));
            for (int i = 0; i < 40; ++i) Add(Rtp(seq++, false, Text(".")));
            Add(Rtp(seq++, true, Text("!")));
            EXPECT_EQ(Next(), std::string("\xFF\xD8\xFF\xE0") + frame + std::string(40, '.') + "!") << c.name << " " << frame;
        }
    }
}

}  // namespace
