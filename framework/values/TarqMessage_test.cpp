/*
 * Tests the message through its handle class and, for ReInit and lock time-outs, through the body
 * class directly. The fixture sets up the factory tables and a recording log writer, so a test can
 * check both the answer of a call and what it logged. Time-outs are provoked by a helper that
 * keeps a mutex locked on another thread while the test calls a body with a short wait. Reference
 * counts and factory counts show where handles share an object and where a new one was made.
 */
#include "framework/values/TarqMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/values/TarqMessageImp.h"
#include "framework/values/testing/TarqMessageTestTables.h"

namespace {

constexpr int kFileSink = 1;
// The id of the "/param" node in a message value tree; the first test checks that the path
// resolves to it.
constexpr int kParam = 10000;

// Gives "<null>" for a block without data, so a missing block cannot pass for an empty one. The
// text is taken by size and needs no terminating zero.
std::string Window(BaseMemoryBlock block) {
    return block.GetData() ? std::string(reinterpret_cast<const char*>(block.GetData()), block.GetSize())
                           : "<null>";
}

// The returned handle is the only one on the new block, so the reference counts in the tests start
// from 1.
BaseMemoryBlock Block(const char* text) {
    BaseMemoryBlock block(16, 0, kHandleReference);
    block.Add(text);
    return block;
}

class TarqMessageTest : public ::testing::Test {
protected:
    // The logged entries as "code:text2".
    std::vector<std::string> Logged() {
        // Reading also empties the recorder, so each call returns just the entries written since
        // the last one. A GetType that timed out against holder 33 reads "10:mutex timeout", a tab
        // and "33".
        std::vector<std::string> lines;
        for (const RecordingLogWriter::Entry& entry : RecordingLogWriter::At(kFileSink)->Entries())
            lines.push_back(std::to_string(entry.number2) + ":" + entry.text2);
        RecordingLogWriter::At(kFileSink)->Clear();
        return lines;
    }
    int LiveMessages() { return TarqMessageFactory::Instance()->GetCount(0, false); }

    // Members are built in this order and destroyed in reverse, so the tables are there before the
    // recorder is entered and outlive it.
    TarqMessageTestTables m_tables;
    BaseFactoryEntry<RecordingLogWriter> m_recorder{false, 0, kFileSink, 0};
};

TEST_F(TarqMessageTest, ANewMessageIsInItsInitialState) {
    TarqMessage message(0, 0, kHandleReference);
    ASSERT_TRUE(message.IsValid());
    EXPECT_EQ(message.GetType(), TarqMessage::TYPE_NORMAL);
    EXPECT_EQ(message.GetCode(), 0);
    EXPECT_EQ(message.GetFromId(), -1);
    EXPECT_EQ(message.GetToId(), -1);
    UtilValues values = message.GetValues();
    EXPECT_EQ(values.GetSizeOfChildlen(kParam), 0);
    EXPECT_EQ(values.GetId("/param"), kParam);  // a message value body
    EXPECT_TRUE(message.GetHeader().IsNull());
    EXPECT_TRUE(message.GetData().IsNull());
    EXPECT_EQ(message.GetDataListSize(), 0);
    // An empty log shows that none of the calls above ran into a lock time-out.
    EXPECT_TRUE(Logged().empty());
}

TEST_F(TarqMessageTest, ResultCodesAndTypesHaveTheirAgreedValues) {
    // The right-hand numbers are written out on purpose: renumbering a constant then fails here
    // instead of passing unnoticed.
    const std::vector<std::pair<int, int>> constants = {
        {TarqMessage::RET_OK, 1},
        {TarqMessage::RET_ERROR, -1},
        {TarqMessage::RET_NO_REPLY, 2},
        {TarqMessage::TYPE_NORMAL, 1},
        {TarqMessage::TYPE_DEVICE, 2},
        {TarqMessage::TYPE_EVENT, 3},
        {TarqMessage::TYPE_LAST_REPLY, 5},
        {TarqMessage::TYPE_FRAME_DATA, 7},
        {TarqMessage::TYPE_FLOW_QUERY, 8},
        {TarqMessage::TYPE_RECV_READY, 9},
        {TarqMessage::TYPE_WRITE_READY, 10},
        {TarqMessage::TYPE_STREAM_STOP, 11},
        {TarqMessage::TYPE_TIMEOUT_CHECK, 12},
    };
    for (const auto& [constant, value] : constants) EXPECT_EQ(constant, value);
}

// The plain numbers and the false results match those of a lock time-out, but trees and blocks
// differ: without a body they are null handles, while a time-out gives new, empty objects.
TEST_F(TarqMessageTest, WithoutBodyEveryOperationAnswersItsDefault) {
    TarqMessage none(0, 0, kHandleNull);
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(none.GetType(), 0);
    EXPECT_EQ(none.GetCode(), -1);
    EXPECT_EQ(none.GetFromId(), -1);
    EXPECT_EQ(none.GetToId(), -1);
    EXPECT_TRUE(none.GetValues().IsNull());
    EXPECT_TRUE(none.GetHeader().IsNull());
    EXPECT_TRUE(none.GetData().IsNull());
    EXPECT_FALSE(none.SetType(7));
    EXPECT_FALSE(none.SetCode(1));
    EXPECT_FALSE(none.SetFromId(1));
    EXPECT_FALSE(none.SetToId(1));
    EXPECT_FALSE(none.SetValues(UtilValues(0, 1, kHandleNewValue)));
    EXPECT_FALSE(none.SetHeader(Block("h")));
    EXPECT_FALSE(none.SetData(Block("d")));
    EXPECT_FALSE(none.SwapFromTo());
    EXPECT_FALSE(none.ClearDataList());
    EXPECT_FALSE(none.AddDataList(Block("x")));
    EXPECT_EQ(none.GetDataListSize(), 0);
    EXPECT_TRUE(none.GetDataListAt(0).IsNull());
    // Without a message table a message has no body.
    TarqMessageFactory* table = TarqMessageFactory::Instance();
    // Stops the test before the pointer is used if there is no factory.
    ASSERT_NE(table, nullptr);
    // Comes last because it takes away the prototype at index 0, from which new messages are made.
    table->Unregister(0);
    EXPECT_TRUE(TarqMessage(0, 0, kHandleReference).IsNull());
}

TEST_F(TarqMessageTest, FieldsAreSetAndSwapped) {
    TarqMessage message(0, 0, kHandleReference);
    // Swapping two unset ids still counts as success, since the result only tells whether the lock
    // was obtained.
    EXPECT_TRUE(message.SwapFromTo());
    EXPECT_EQ(message.GetFromId(), -1);
    EXPECT_EQ(message.GetToId(), -1);
    EXPECT_TRUE(message.SetFromId(3));
    EXPECT_TRUE(message.SetToId(7));
    EXPECT_TRUE(message.SwapFromTo());
    EXPECT_EQ(message.GetFromId(), 7);
    EXPECT_EQ(message.GetToId(), 3);
    EXPECT_TRUE(message.SetType(TarqMessage::TYPE_EVENT));
    EXPECT_TRUE(message.SetCode(4));
    EXPECT_EQ(message.GetType(), 3);
    EXPECT_EQ(message.GetCode(), 4);
}

TEST_F(TarqMessageTest, SharingHandlesReachOneMessageAndCloningGivesAFreshOne) {
    TarqMessage message(0, 0, kHandleReference);
    message.SetType(TarqMessage::TYPE_FRAME_DATA);
    message.SetData(Block("frame"));
    message.AddDataList(Block("more"));
    message.GetValues().PutValue("/command", UtilValue("DATA"));

    TarqMessage shared(message, kHandleReference);
    TarqMessage copied(message);  // the copy of a reference handle shares too
    // One body with three handles: message, shared and copied. A code set through one is therefore
    // read through another below.
    EXPECT_EQ(message.GetRefCount(), 3);
    shared.SetCode(9);
    EXPECT_EQ(copied.GetCode(), 9);
    EXPECT_STREQ(copied.GetValues().GetStringPtr("/command"), "DATA");

    TarqMessage clone(message, kHandleClone);
    TarqMessage assigned(0, 0, kHandleNewValue);
    // This handle was made with kHandleNewValue, so the assignment gives it a body of its own
    // instead of a share in the other one. CloneInstance copies nothing, which is why both it and
    // the clone are expected in the initial state.
    assigned = message;
    for (TarqMessage* fresh : {&clone, &assigned}) {
        ASSERT_TRUE(fresh->IsValid());
        EXPECT_EQ(fresh->GetType(), 1);
        EXPECT_EQ(fresh->GetCode(), 0);
        EXPECT_TRUE(fresh->GetData().IsNull());
        EXPECT_EQ(fresh->GetDataListSize(), 0);
        // No leaf follows the root, so the "/command" value of the source did not come along.
        EXPECT_EQ(fresh->GetValues().GetNextLeafId(0), -1);
        EXPECT_EQ(fresh->GetValues().GetStringPtr("/command"), nullptr);
    }
    EXPECT_EQ(message.GetType(), 7);
    EXPECT_EQ(Window(message.GetData()), "frame");
    // Five handles but three bodies: the one shared by message, shared and copied, plus those of
    // clone and assigned.
    EXPECT_EQ(LiveMessages(), 3);
}

TEST_F(TarqMessageTest, TreeAndBlocksAreHandedOutShared) {
    TarqMessage message(0, 0, kHandleReference);
    // Building a message through the shared tree.
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue("START"));
    values.PutValue("/interface", UtilValue("stream.jpeg"));
    values.PutValue("/param/node", UtilValue("n1"));
    EXPECT_STREQ(message.GetValues().GetStringPtr("/interface"), "stream.jpeg");
    EXPECT_EQ(message.GetValues().GetSizeOfChildlen(kParam), 1);

    BaseMemoryBlock data = Block("abc");
    EXPECT_TRUE(message.SetData(data));
    // One count for the local handle and one for the message. Text added through either side shows
    // on the other: "abc" grows to "abcd" here and to "abcde" through the handle from GetData.
    EXPECT_EQ(data.GetRefCount(), 2);
    data.Add("d");  // the message holds the same block
    EXPECT_EQ(Window(message.GetData()), "abcd");
    message.GetData().Add("e");
    EXPECT_EQ(Window(data), "abcde");
    EXPECT_TRUE(message.GetHeader().IsNull());
    EXPECT_TRUE(message.SetHeader(Block("SSP/1.0")));
    EXPECT_EQ(Window(message.GetHeader()), "SSP/1.0");

    UtilValues other(0, 1, kHandleReference);
    other.PutValue("/command", UtilValue("STOP"));
    EXPECT_TRUE(message.SetValues(other));
    EXPECT_STREQ(message.GetValues().GetStringPtr("/command"), "STOP");
    // Changed after SetValues, yet visible through the message, so SetValues took a share in the
    // tree and no snapshot.
    other.PutValue("/param/x", UtilValue(1));
    EXPECT_EQ(message.GetValues().GetSizeOfChildlen(kParam), 1);
    EXPECT_STREQ(values.GetStringPtr("/command"), "START");  // the old tree lives on in its handle

    // Setting a null block is the way to clear the data. It drops the message's share, and the
    // count of the local handle falls back to 1.
    EXPECT_TRUE(message.SetData(BaseMemoryBlock()));
    EXPECT_TRUE(message.GetData().IsNull());
    EXPECT_EQ(data.GetRefCount(), 1);
}

TEST_F(TarqMessageTest, AMessageThatOnlyCarriesBlocksMakesNoTreeAndTheFirstAskMakesOne) {
    const auto liveTrees = [] { return UtilValuesFactory::Instance()->GetCount(0, false); };
    // The checks compare against this starting count, so trees that exist already do not disturb
    // them.
    const int before = liveTrees();
    TarqMessage message(0, 0, kHandleReference);
    EXPECT_TRUE(message.SetData(Block("abc")));
    EXPECT_TRUE(message.AddDataList(Block("def")));
    EXPECT_TRUE(message.SetType(TarqMessage::TYPE_FRAME_DATA));
    EXPECT_EQ(liveTrees(), before);
    message.GetValues().PutValue("/command", UtilValue("DATA"));
    EXPECT_EQ(liveTrees(), before + 1);
    EXPECT_STREQ(message.GetValues().GetStringPtr("/command"), "DATA");
    // The second GetValues found the tree of the first; had it made another, the count would be
    // two above the start.
    EXPECT_EQ(liveTrees(), before + 1);
}

TEST_F(TarqMessageTest, TheDataListKeepsSharedBlocksInOrder) {
    TarqMessage message(0, 0, kHandleReference);
    BaseMemoryBlock first = Block("1");
    EXPECT_TRUE(message.AddDataList(first));
    EXPECT_TRUE(message.AddDataList(Block("2")));
    EXPECT_TRUE(message.AddDataList(Block("3")));
    EXPECT_EQ(message.GetDataListSize(), 3);
    EXPECT_EQ(first.GetRefCount(), 2);
    EXPECT_EQ(Window(message.GetDataListAt(0)), "1");
    // -1 stands for the last block. It is the one negative index with a meaning here: -2 gives a
    // null block, as does 3, one past the end of three entries.
    EXPECT_EQ(Window(message.GetDataListAt(-1)), "3");
    EXPECT_TRUE(message.GetDataListAt(3).IsNull());
    EXPECT_TRUE(message.GetDataListAt(-2).IsNull());
    message.GetDataListAt(0).Add("x");
    EXPECT_EQ(Window(first), "1x");
    EXPECT_TRUE(message.ClearDataList());
    EXPECT_EQ(message.GetDataListSize(), 0);
    // Clearing drops the list's shares only; the block itself stays with the local handle.
    EXPECT_EQ(first.GetRefCount(), 1);
    EXPECT_TRUE(message.GetDataListAt(-1).IsNull());

    // The last handle of a message releases its blocks.
    message.AddDataList(first);
    message.SetData(first);
    message.SetHeader(first);
    // The local handle, the list, the data field and the header field each hold one share.
    EXPECT_EQ(first.GetRefCount(), 4);
    // Gives up the only handle, so the body goes and takes its three shares along: 4 falls to 1,
    // and no message is left in the factory's count.
    message.Release();
    EXPECT_EQ(first.GetRefCount(), 1);
    EXPECT_EQ(LiveMessages(), 0);
}

TEST_F(TarqMessageTest, ReInitResetsTheFieldsAndKeepsValuesAndDataList) {
    TarqMessageImp body(0);  // ReInit is a body operation
    // Each field gets a value other than its initial one, so a field that ReInit missed would
    // show.
    body.SetType(TarqMessage::TYPE_FRAME_DATA);
    body.SetCode(5);
    body.SetFromId(1);
    body.SetToId(2);
    body.SetHeader(Block("h"));
    body.SetData(Block("d"));
    body.AddDataList(Block("l"));
    body.GetValues().PutValue("/param/a", UtilValue(1));
    EXPECT_TRUE(body.ReInit(0));
    EXPECT_EQ(body.GetType(), 1);
    EXPECT_EQ(body.GetCode(), 0);
    EXPECT_EQ(body.GetFromId(), -1);
    EXPECT_EQ(body.GetToId(), -1);
    EXPECT_TRUE(body.GetHeader().IsNull());
    EXPECT_TRUE(body.GetData().IsNull());
    EXPECT_EQ(body.GetDataListSize(), 1);
    EXPECT_EQ(body.GetValues().GetLong("/param/a"), 1);
}

// A message body whose mutex waits 50 ms, so that a holder elsewhere makes it time out.
class QuickMessageImp : public TarqMessageImp {
public:
    // Uses the protected constructor, as the public one always takes the default wait of 2000 ms.
    explicit QuickMessageImp(int argument) : TarqMessageImp(argument, 50) {}
    BaseMutex* Mutex() const { return GetMutex().Get(); }
    BaseMutex* DataListMutex() const { return GetDataListMutex().Get(); }
};

// Holds a mutex on another thread for the lifetime of the object.
class HeldElsewhere {
public:
    // Returns only once the thread has passed its Lock call, so the test cannot reach the mutex
    // first. The code given here is the holder's code that a timed-out waiter logs.
    HeldElsewhere(BaseMutex* mutex, int code)
        : m_thread([this, mutex, code] {
              mutex->Lock(code);
              m_held.count_down();
              m_done.wait();
              // Unlocks on the thread that locked; the destructor merely signals it to do so.
              mutex->Unlock(code);
          }) {
        m_held.wait();
    }
    // Joining after the signal means the mutex has been unlocked by the time the destructor
    // returns, and the latches are no longer in use when they are destroyed.
    ~HeldElsewhere() {
        m_done.count_down();
        m_thread.join();
    }

private:
    // Both latches must stay declared before the thread. It starts as soon as it is constructed
    // and uses them at once.
    std::latch m_held{1};
    std::latch m_done{1};
    std::thread m_thread;
};

TEST_F(TarqMessageTest, ALockTimeOutLogsItsSiteAndAnswersTheFailureResult) {
    QuickMessageImp body(0);
    // These values differ from the initial state and from the failure results, so the checks at
    // the end can tell an untouched field from a reset or overwritten one.
    body.SetType(7);
    body.SetCode(3);
    body.SetFromId(4);
    body.SetToId(5);
    BaseMemoryBlock data = Block("d");
    body.SetData(data);
    body.GetValues().PutValue("/param/a", UtilValue(1));

    // Held by pointer so that the lock can be given up in the middle of the test, before the
    // fields are read back.
    auto holder = std::make_unique<HeldElsewhere>(body.Mutex(), 33);
    struct Case {
        // Stored as a function so that the call runs in the loop, where its log entries can be
        // collected straight after it.
        std::function<std::string()> call;
        std::string answer;
        int code;
    };
    // Also turns the bool results into text: a refused setter reads "0".
    auto number = [](auto value) { return std::to_string(value); };
    const std::vector<Case> cases = {
        {[&] { return number(body.GetType()); }, "0", 10},
        {[&] { return number(body.GetCode()); }, "-1", 11},
        {[&] { return number(body.GetFromId()); }, "-1", 12},
        {[&] { return number(body.GetToId()); }, "-1", 13},
        // A new, empty general tree.
        {[&] { return number(body.GetValues().GetId("/")) + number(body.GetValues().GetSizeOfChildlen(0)); },
         "00", 14},
        // A new, empty block of the smallest class.
        {[&] { return number(body.GetHeader().GetCapacity()) + "/" + number(body.GetHeader().GetSize()); },
         "256/0", 15},
        {[&] { return number(body.GetData().GetCapacity()) + "/" + number(body.GetData().GetSize()); },
         "256/0", 16},
        {[&] { return number(body.SetType(1)); }, "0", 17},
        {[&] { return number(body.SetCode(1)); }, "0", 18},
        {[&] { return number(body.SetFromId(1)); }, "0", 19},
        {[&] { return number(body.SetToId(1)); }, "0", 20},
        {[&] { return number(body.SetValues(UtilValues(0, 1, kHandleReference))); }, "0", 21},
        {[&] { return number(body.SetHeader(Block("h"))); }, "0", 22},
        {[&] { return number(body.SetData(Block("x"))); }, "0", 23},
        {[&] { return number(body.SwapFromTo()); }, "0", 24},
        {[&] { return number(body.ReInit(0)); }, "0", 25},
    };
    // Sixteen cases make 19 calls, because three of them ask twice. At 50 ms a wait the loop takes
    // about a second.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.answer) << "code " << c.code;
        std::vector<std::string> logged = Logged();
        // GetValues, GetHeader and GetData are asked twice in their case.
        const size_t calls = c.code >= 14 && c.code <= 16 ? 2 : 1;
        // Code 14, for example, must give exactly two entries, each "14:mutex timeout" followed by
        // a tab and the holder's 33.
        EXPECT_EQ(logged, std::vector<std::string>(calls, std::to_string(c.code) + ":mutex timeout\t33"));
    }
    // The data list has its own lock and is not held up.
    EXPECT_TRUE(body.AddDataList(Block("l")));
    EXPECT_EQ(body.GetDataListSize(), 1);
    holder.reset();

    // Nothing was changed by the refused calls.
    EXPECT_EQ(body.GetType(), 7);
    EXPECT_EQ(body.GetCode(), 3);
    EXPECT_EQ(body.GetFromId(), 4);
    EXPECT_EQ(body.GetToId(), 5);
    EXPECT_EQ(Window(body.GetData()), "d");
    EXPECT_TRUE(body.GetHeader().IsNull());
    EXPECT_EQ(body.GetValues().GetLong("/param/a"), 1);
    EXPECT_TRUE(Logged().empty());
}

TEST_F(TarqMessageTest, ClearingTheDataListReportsALockTimeOut) {
    QuickMessageImp body(0);
    body.AddDataList(Block("1"));
    {
        // Holds the list's mutex, not the message's. The inner scope ends the hold, so the calls
        // after it get the lock again.
        HeldElsewhere holder(body.DataListMutex(), 0);
        EXPECT_FALSE(body.ClearDataList());  // waits the list's 2000 ms
    }
    // The refused clear removed nothing.
    EXPECT_EQ(body.GetDataListSize(), 1);
    EXPECT_TRUE(body.ClearDataList());
    EXPECT_EQ(body.GetDataListSize(), 0);
}

TEST_F(TarqMessageTest, ThreadsShareOneMessage) {
    // A producer fills a frame message; several senders read it at once while a session
    // changes its fields and appends blocks, as queues and sessions do with one message.
    TarqMessage frame(0, 0, kHandleReference);
    UtilValues values = frame.GetValues();
    values.PutValue("/command", UtilValue("DATA"));
    values.PutValue("/param/node", UtilValue("cam1"));
    values.PutValue("/data/type", UtilValue("jpeg"));
    values.PutValue("/data/length", UtilValue(10));  // a number read as text by every sender
    frame.SetType(TarqMessage::TYPE_FRAME_DATA);
    frame.SetData(Block("jpeg bytes"));

    constexpr int kSenders = 4;
    constexpr int kRounds = 500;
    // The senders count mismatches here, and the main thread checks the total once after joining.
    std::atomic<int> wrongReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // A new handle in each round makes the threads raise and lower the shared
                // reference count against each other.
                TarqMessage queued(frame, kHandleReference);
                UtilValues parameters = queued.GetValues();
                std::string line;
                // Joins the children of "/param" as name=value. There is one child, so the line
                // must come out as "node=cam1".
                for (int k = 0; k < parameters.GetSizeOfChildlen(kParam); ++k) {
                    int id = parameters.GetChildId(kParam, k);
                    line +=
                        parameters.GetNodeName(id).ToStdString() + "=" + parameters.GetStringPtr(id, nullptr);
                }
                const char* length = parameters.GetStringPtr("/data/length", nullptr);
                if (line != "node=cam1" || !length || std::string(length) != "10" || queued.GetType() != 7 ||
                    Window(queued.GetData()) != "jpeg bytes")
                    ++wrongReads;
                // The result is not checked, as it depends on how far the session thread has got;
                // the call is there to overlap with its appends.
                queued.GetDataListSize();
            }
        });
    }
    // One thread does all the writing, so the end state is known: 500 blocks in the list and 499,
    // the last i, as the code. The swaps exchange two ids of -1 and only add lock traffic.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            TarqMessage session(frame, kHandleReference);
            session.SetCode(i);
            session.SwapFromTo();
            session.AddDataList(Block("extra"));
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(frame.GetDataListSize(), kRounds);
    EXPECT_EQ(frame.GetCode(), kRounds - 1);
    // The handles made in the threads are gone, so a count above 1 would mean that one was not
    // given back.
    EXPECT_EQ(frame.GetRefCount(), 1);
    EXPECT_TRUE(Logged().empty());
}

}  // namespace
