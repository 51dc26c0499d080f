#include "programs/rec/RecServiceObjectStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "programs/rec/FileCreator.h"
#include "programs/rec/MultiStreamBufferImp.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNode = "tarq.com.kq-r7[0]/unit[1]/ch[0]";
// A slot of the service-object table that the kit's test object does not take.
constexpr int kStreamIndex = 5;
constexpr const char* kHeader = "SSP/1.0 DATA\r\n";
constexpr const char* kPayload = "picture";

// One video recording object at 30 frames a second, made from its "/recNodeList" entry and
// registered with a multi-stream buffer that collects; its stream session is never bound, so the
// test hands it its frames.
class RecServiceObjectStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        TarqServiceObjectCommon common = m_tables.LoadActive(
            nullptr, std::string("<recNodeList><_recNode><targetNode value=\"") + kNode +
                         "\"/><dataType value=\"jpeg\"/><contRecFramerate type=\"long\" value=\"30\"/>"
                         "</_recNode></recNodeList>");
        ASSERT_FALSE(common.IsNull());
        const int entry = common.GetActivePropertyInstance(nullptr).GetId("/recNodeList/_recNode");
        ASSERT_GT(entry, 0);
        m_object.Assign(TarqServiceObject(entry, kStreamIndex, kHandleReference));
        ASSERT_FALSE(m_object.IsNull());
        ASSERT_EQ(m_buffer.AddStream(m_object), 0);
        ASSERT_EQ(m_buffer.SetCollecting(true), 0);
    }
    void TearDown() override {
        m_buffer.RemoveStream(m_object);
        m_object.Release();
    }

    // A frame as the stream session hands it on: the packet header text and the payload, whose
    // block holds `front` in front of it (as a received block handed on whole holds the packet).
    void File(BaseTime time, const std::string& front = "") {
        TarqMessage frame(0, 0, kHandleReference);
        BaseMemoryBlock header(16, 0, kHandleReference);
        header.Add(BaseString(kHeader));
        BaseMemoryBlock payload(256, 0, kHandleReference);
        payload.Add(BaseString(front.c_str()));
        payload.SetData(payload.GetTop() + front.size(), 0);
        payload.Add(BaseString(kPayload));
        frame.SetHeader(header);
        frame.SetData(payload);
        UtilValues values = frame.GetValues();
        values.PutValue("/data/length", UtilValue(static_cast<long>(payload.GetSize())));
        values.PutValue("/param/time", UtilValue(time.GetString(1)));
        ASSERT_EQ(m_object.Message(frame, 0), TarqMessage::RET_OK);
    }
    // A time the buffer takes frames at: just after the rate mark that the first step files 2 s
    // after the date it answers (frames before the mark are not recorded).
    BaseTime FirstFrameTime() {
        BaseTime created;
        EXPECT_EQ(m_buffer.GetRecordFixedDate(created), 0);
        BaseTime time = FixedDateAfter(created);
        EXPECT_FALSE(time.IsEqual(created));
        time.AddMilliSecond(2001);
        return time;
    }
    // The block the buffer holds of the node at the time.
    std::string Collected(BaseTime at) {
        BaseTime to(at);
        to.AddMilliSecond(1);
        BaseTime time;
        BaseMemoryBlock block(0, 0, kHandleNull);
        if (m_buffer.Collect(BaseString(kNode), at, to, time, block) != 0) return "(none)";
        return std::string(reinterpret_cast<const char*>(block.GetData()), static_cast<size_t>(block.GetSize()));
    }
    // The buffer's record-fixed date once it differs from `before` (read every millisecond), or
    // `before` when it has not moved within 10 s.
    BaseTime FixedDateAfter(BaseTime before) {
        BaseTime date(before);
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             date.IsEqual(before) && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(1ms))
            EXPECT_EQ(m_buffer.GetRecordFixedDate(date), 0);
        return date;
    }
    // The buffer's record-fixed date once it is at or after the time (read every millisecond).
    bool FixedDateReaches(BaseTime time) {
        BaseTime date;
        for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(1ms)) {
            EXPECT_EQ(m_buffer.GetRecordFixedDate(date), 0);
            if (time.IsLessEqual(date)) return true;
        }
        return false;
    }

    session_kit::Tables m_tables;
    MultiStreamBufferFactory m_bufferTable{1};
    BaseFactoryEntry<MultiStreamBufferImp> m_bufferEntry{false, 0, 0, 0};
    FileCreatorFactory m_writerTable{1};
    BaseFactoryEntry<RecServiceObjectStream> m_prototype{false, 0, kStreamIndex, 0};
    MultiStreamBuffer m_buffer;
    TarqServiceObject m_object{0, 0, kHandleNull};
};

// The buffer's thread steps the object every 100 ms and then takes the earliest of its objects'
// dates as its record-fixed date; the writer collects a period as soon as that date passes the
// period's end. Every frame at or before the date must be in the buffer by then, or the period is
// written without it and the frame is dropped as too old when it comes.
TEST_F(RecServiceObjectStreamTest, AFrameAtOrBeforeTheBuffersRecordFixedDateIsInTheBuffer) {
    BaseTime frameTime = FirstFrameTime();
    File(frameTime);
    ASSERT_TRUE(FixedDateReaches(frameTime));

    const BaseString node(kNode);
    BaseTime from(frameTime);
    BaseTime to(frameTime);
    to.AddMilliSecond(1);
    BaseTime time;
    BaseMemoryBlock block(0, 0, kHandleNull);
    ASSERT_EQ(m_buffer.Collect(node, from, to, time, block), 0);
    EXPECT_EQ(std::string(time.GetString(1).GetStringPtr()), frameTime.GetString(1).GetStringPtr());
}

// A frame is recorded as its header text followed by its payload, whatever lies in front of the
// payload in its block: the header itself (the received block is then kept, its window widened
// over it), other bytes of the header's length or fewer bytes than the header (both copied).
TEST_F(RecServiceObjectStreamTest, AFrameIsRecordedAsItsHeaderAndPayloadWhateverLiesInFrontOfThePayload) {
    const std::string header = kHeader;
    const std::string fronts[] = {"", header, std::string(header.size(), 'x'), "SSP", "lead " + header,
                                  header.substr(1) + "!"};
    BaseTime time = FirstFrameTime();
    std::vector<BaseTime> times;
    for (const std::string& front : fronts) {
        File(time, front);
        times.push_back(time);
        time.AddMilliSecond(33);
    }
    ASSERT_TRUE(FixedDateReaches(times.back()));
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(Collected(times[i]), header + kPayload) << "in front: \"" << fronts[i] << "\"";
}

}  // namespace
