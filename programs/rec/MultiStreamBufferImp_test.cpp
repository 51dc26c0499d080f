/*
 * Drives the real singleton through the public accessor, as the recording objects and the writer
 * do: register a node, switch collecting on, file frames, then collect them by window. Fake
 * recording objects stand in for the devices; they count their steps, can run a callback in a step
 * and report a chosen fixed date. The fixture's buffer thread runs during each of its tests, so
 * stepping and filing go on beside the test's own calls. One test leaves the singleton out to
 * check the accessor's fallback answers.
 */
#include "programs/rec/MultiStreamBufferImp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "programs/rec/testing/RecDataTestTables.h"

namespace {

using namespace std::chrono_literals;

// Turns digits from year down to milliseconds into a time: 20240710120005000 is 10 July 2024,
// 12:00:05.000.
BaseTime At(const std::string& text) {
    BaseTime time;
    time.SetString(text.c_str(), 1);
    return time;
}

// Only a pointer to the characters is passed to Add, so the text must not contain a zero byte.
BaseMemoryBlock Block(const std::string& bytes) {
    BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
    block.Add(bytes.c_str());
    return block;
}

std::string Bytes(BaseMemoryBlock& block) {
    return std::string(reinterpret_cast<const char*>(block.GetData()), static_cast<size_t>(block.GetSize()));
}

// The order of the members matters, as they are built from top to bottom and destroyed in reverse.
class MultiStreamBufferTest : public ::testing::Test {
protected:
    RecDataTestTables m_tables;
    // Registers the singleton. It has to come before m_buffer, which looks the singleton up once,
    // on construction.
    BaseFactoryEntry<MultiStreamBufferImp> m_entry{false, 0, 0, 0};
    MultiStreamBuffer m_buffer;
    // Declared before m_video, whose initializer stores the body's address here; declared after
    // it, the nullptr would overwrite that address.
    FakeRecordingObject* m_videoBody = nullptr;
    TarqServiceObject m_video = RecDataTestTables::MakeObject("kq[0]/unit[1]/ch[0]", &m_videoBody);
};

TEST_F(MultiStreamBufferTest, CollectGivesTheWindowsFramesInOrderDropsOlderOnesAndKeepsLaterOnes) {
    ASSERT_EQ(m_buffer.AddStream(m_video), 0);
    // Needed before the inserts, which would otherwise answer 0 and keep nothing.
    ASSERT_EQ(m_buffer.SetCollecting(true), 0);
    const BaseString node("kq[0]/unit[1]/ch[0]");
    // Filed out of order: the buffer orders by time.
    const std::vector<std::pair<std::string, std::string>> frames = {
        {"20240710120010000", "next window"},
        {"20240710120009999", "last"},
        {"20240710120004999", "too old"},
        {"20240710120005000", "first"},
    };
    for (const auto& [text, bytes] : frames) {
        BaseTime time = At(text);
        BaseMemoryBlock block = Block(bytes);
        ASSERT_EQ(m_buffer.Insert(node, time, block), 0) << text;
    }
    BaseTime from = At("20240710120005000");
    BaseTime to = At("20240710120010000");
    std::vector<std::string> got;
    BaseTime time;
    BaseMemoryBlock block;
    int answer = 0;
    // The first call drops 12:00:04.999 and yields 12:00:05.000, the second yields 12:00:09.999,
    // and the third meets 12:00:10.000, leaves it and ends the loop.
    while ((answer = m_buffer.Collect(node, from, to, time, block)) == 0)
        got.push_back(time.GetString(1).ToStdString() + " " + Bytes(block));
    EXPECT_EQ(answer, MultiStreamBuffer::kNoData);
    EXPECT_EQ(got, (std::vector<std::string>{"20240710120005000 first", "20240710120009999 last"}));

    BaseTime later = At("20240710120015000");
    // The end of the last window is the start of this one, so a frame exactly on the border
    // belongs to the later window and is collected once.
    ASSERT_EQ(m_buffer.Collect(node, to, later, time, block), 0);
    EXPECT_EQ(time.GetString(1).ToStdString(), "20240710120010000");
    EXPECT_EQ(Bytes(block), "next window");
    // The frame before the first window went when that window was collected.
    BaseTime early = At("20240710120000000");
    // This window reaches from 12:00:00 to 12:00:15 and would cover the frame at 12:00:04.999 if
    // it were still held.
    EXPECT_EQ(m_buffer.Collect(node, early, later, time, block), MultiStreamBuffer::kNoData);
}

TEST_F(MultiStreamBufferTest, InsertRefusesATakenTimeAndAnUnknownNodeAndDropsWhatNoWriterCollects) {
    ASSERT_EQ(m_buffer.AddStream(m_video), 0);
    const BaseString node("kq[0]/unit[1]/ch[0]");
    BaseTime time = At("20240710120005000");
    BaseTime from = At("20240710120005000");
    BaseTime to = At("20240710120010000");
    BaseMemoryBlock block = Block("one");
    BaseTime outTime;
    BaseMemoryBlock out;

    // No writer collects yet: the frame is not kept.
    EXPECT_EQ(m_buffer.Insert(node, time, block), 0);
    EXPECT_EQ(m_buffer.Collect(node, from, to, outTime, out), MultiStreamBuffer::kNoData);

    ASSERT_EQ(m_buffer.SetCollecting(true), 0);
    // The same time is accepted now, which shows that the frame dropped earlier did not occupy it.
    EXPECT_EQ(m_buffer.Insert(node, time, block), 0);
    BaseMemoryBlock second = Block("two");
    EXPECT_EQ(m_buffer.Insert(node, time, second), MultiStreamBuffer::kRefused);
    EXPECT_EQ(m_buffer.Insert(BaseString("other[0]/unit[1]/ch[0]"), time, block),
              MultiStreamBuffer::kRefused);
    EXPECT_TRUE(RecDataTestTables::Logged("SingleBuffer not found"));
    // The refused second frame must have left the first untouched, so the bytes are still those of
    // "one".
    ASSERT_EQ(m_buffer.Collect(node, from, to, outTime, out), 0);
    EXPECT_EQ(Bytes(out), "one");

    // The writer stops: what was filed goes, and nothing more is kept.
    EXPECT_EQ(m_buffer.Insert(node, to, block), 0);
    ASSERT_EQ(m_buffer.SetCollecting(false), 0);
    BaseTime later = At("20240710120015000");
    // The window runs to 12:00:15 to take in the frame filed at 12:00:10.000; no data therefore
    // means it was dropped, not that it lay outside.
    EXPECT_EQ(m_buffer.Collect(node, from, later, outTime, out), MultiStreamBuffer::kNoData);
}

TEST_F(MultiStreamBufferTest, ClearDropsTheFramesButKeepsTheNodes) {
    ASSERT_EQ(m_buffer.AddStream(m_video), 0);
    ASSERT_EQ(m_buffer.SetCollecting(true), 0);
    const BaseString node("kq[0]/unit[1]/ch[0]");
    BaseTime time = At("20240710120005000");
    BaseTime to = At("20240710120010000");
    BaseMemoryBlock block = Block("kept?");
    ASSERT_EQ(m_buffer.Insert(node, time, block), 0);
    ASSERT_EQ(m_buffer.Clear(), 0);
    BaseTime outTime;
    BaseMemoryBlock out;
    EXPECT_EQ(m_buffer.Collect(node, time, to, outTime, out), MultiStreamBuffer::kNoData);
    BaseMemoryBlock after = Block("after");
    // The same node and time work again without another AddStream or SetCollecting, so Clear
    // touched neither the registration nor the flag.
    ASSERT_EQ(m_buffer.Insert(node, time, after), 0);
    ASSERT_EQ(m_buffer.Collect(node, time, to, outTime, out), 0);
    EXPECT_EQ(Bytes(out), "after");

    ASSERT_EQ(m_buffer.RemoveStream(m_video), 0);
    // Collecting is still on, so the refusal comes from the node's buffer being gone.
    EXPECT_EQ(m_buffer.Insert(node, time, after), MultiStreamBuffer::kRefused);
}

// No factory entry is made here, so the accessor finds no singleton when it is constructed.
TEST(MultiStreamBufferAccessorTest, WithoutTheSingletonEveryOperationAnswersMinusThree) {
    RecDataTestTables tables;
    MultiStreamBuffer buffer;
    BaseTime time;
    BaseMemoryBlock block;
    const BaseString node("n");
    FakeRecordingObject* body = nullptr;
    TarqServiceObject object = RecDataTestTables::MakeObject("n", &body);
    EXPECT_FALSE(buffer.Lock(30));
    EXPECT_FALSE(buffer.Unlock(30));
    EXPECT_EQ(buffer.AddStream(object), MultiStreamBuffer::kNoBuffer);
    EXPECT_EQ(buffer.RemoveStream(object), MultiStreamBuffer::kNoBuffer);
    EXPECT_EQ(buffer.Clear(), MultiStreamBuffer::kNoBuffer);
    EXPECT_EQ(buffer.Insert(node, time, block), MultiStreamBuffer::kNoBuffer);
    EXPECT_EQ(buffer.Collect(node, time, time, time, block), MultiStreamBuffer::kNoBuffer);
    EXPECT_EQ(buffer.GetRecordFixedDate(time), MultiStreamBuffer::kNoBuffer);
    EXPECT_EQ(buffer.SetCollecting(true), MultiStreamBuffer::kNoBuffer);
}

// The buffer thread: steps every object, whose steps file frames through Insert on that thread,
// and takes the earliest of their fixed dates.
TEST_F(MultiStreamBufferTest, TheThreadStepsEveryObjectAndTakesTheEarliestFixedDate) {
    BaseTime created;
    ASSERT_EQ(m_buffer.GetRecordFixedDate(created), 0);
    // Long enough for the first call after 5 ms and further ones every 100 ms, so the thread has
    // run without objects.
    std::this_thread::sleep_for(300ms);
    BaseTime unchanged;
    ASSERT_EQ(m_buffer.GetRecordFixedDate(unchanged), 0);
    EXPECT_TRUE(unchanged.IsEqual(created)) << "no object: the date stays";

    FakeRecordingObject* audioBody = nullptr;
    TarqServiceObject audio = RecDataTestTables::MakeObject("kq[0]/unit[1]/audio", &audioBody);
    audioBody->SetFixedDate("20240710115948000");
    const BaseString node("kq[0]/unit[1]/ch[0]");
    // The callback runs on the buffer thread with the buffer mutex held, and relies on that mutex
    // being re-entrant. It files the same time at each step, so repeats are refused while the
    // first frame waits; the answer is therefore not checked.
    m_videoBody->OnStep([node] {
        BaseTime time = At("20240710120001000");
        BaseMemoryBlock block = Block("from the step");
        MultiStreamBuffer().Insert(node, time, block);
    });
    // Switched on before the objects are added, because the thread may step them at once and an
    // early frame would be dropped.
    ASSERT_EQ(m_buffer.SetCollecting(true), 0);
    ASSERT_EQ(m_buffer.AddStream(m_video), 0);
    ASSERT_EQ(m_buffer.AddStream(audio), 0);

    // Just an upper limit for a slow machine; the loop ends as soon as both objects have made
    // three steps.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((m_videoBody->Steps() < 3 || audioBody->Steps() < 3) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(audioBody->Steps(), 3);
    BaseTime fixed;
    // Waits for the mutex, so a pass under way finishes first and its date is the one read.
    ASSERT_EQ(m_buffer.GetRecordFixedDate(fixed), 0);
    EXPECT_EQ(fixed.GetString(1).ToStdString(), "20240710115948000");

    BaseTime from = At("20240710120000000");
    BaseTime to = At("20240710120005000");
    BaseTime time;
    BaseMemoryBlock block;
    ASSERT_EQ(m_buffer.Collect(node, from, to, time, block), 0);
    EXPECT_EQ(Bytes(block), "from the step");

    // Removal also waits for a running pass; after it the thread makes no further step of the
    // object while the test's locals go away.
    ASSERT_EQ(m_buffer.RemoveStream(audio), 0);
    ASSERT_EQ(m_buffer.RemoveStream(m_video), 0);
}

}  // namespace
