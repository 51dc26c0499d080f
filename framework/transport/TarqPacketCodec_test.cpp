/*
 * Checks the packet writer against fixed byte strings, and the reader against streams cut at many
 * places. Writer tests fill a message tree, encode it and compare the header bytes. Reader tests
 * pass raw or freshly written bytes to a codec in blocks, run it after each block until it no
 * longer answers kMore, and compare what its sink kept. Log entries of the fixture's log and of
 * the readers end up in one shared recorder, which is cleared before each test, so a test sees
 * what it caused itself. Uncut and cut input must give equal packet texts, which is how state lost
 * between blocks shows up.
 */
#include "framework/transport/TarqPacketCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/transport/testing/TransportTestTables.h"
#include "framework/values/UtilValue.h"

namespace {

// Reads the block's data window, not its whole capacity. An empty handle and an empty window both
// give an empty text, so a refused header and an empty one look alike here; tests of a refusal ask
// IsNull instead.
std::string BlockText(BaseMemoryBlock block) {
    if (!block.IsValid() || block.GetSize() <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(block.GetData()), static_cast<size_t>(block.GetSize()));
}

// The capacity can exceed the requested size, so the window is set to the exact byte count after
// the copy. An empty text skips the copy and leaves an empty window.
BaseMemoryBlock BlockOf(const std::string& bytes) {
    BaseMemoryBlock block(static_cast<int>(bytes.size()), 0, kHandleReference);
    if (!bytes.empty()) std::memcpy(block.GetTop(), bytes.data(), bytes.size());
    block.SetData(block.GetTop(), static_cast<int>(bytes.size()));
    return block;
}

class PacketCodecTest : public ::testing::Test {
protected:
    // The recorder is shared by the tests, so without this a Logged check could be met by an entry
    // of an earlier test.
    void SetUp() override { TransportTestTables::Recorder().Clear(); }

    // The values handle refers to the message's own tree, so what is put through it is in the
    // returned message. Tests go on adding parameters the same way through GetValues.
    TarqMessage NewMessage(const char* command, const char* interfaceName) {
        TarqMessage message(0, 0, kHandleReference);
        UtilValues values = message.GetValues();
        values.PutValue("/command", UtilValue(command));
        values.PutValue("/interface", UtilValue(interfaceName));
        return message;
    }

    // The whole packet as it goes on the wire: header, payload and, with a payload, CRLF CRLF.
    std::string Wire(const TarqMessage& message, int session) {
        // A refused message adds nothing here, so a missing "SSP" at the start of the result
        // points to the writer.
        std::string bytes = BlockText(TarqPacketCodec::EncodeFullHeader(message, session, m_log));
        // The list is asked before the data block because the writer counts the payload in that
        // order. The other order could send bytes that do not match the written length.
        if (message.GetDataListSize() > 0) {
            for (int i = 0; i < message.GetDataListSize(); ++i) bytes += BlockText(message.GetDataListAt(i));
            bytes += "\r\n\r\n";
        } else if (TarqPacketCodec::PayloadSize(message) > 0) {
            // The header ends with the attribute line, so the payload and its closing CRLF CRLF
            // have to be added by hand.
            bytes += BlockText(message.GetData()) + "\r\n\r\n";
        }
        return bytes;
    }

    // Looks for a part of an entry's text in both text fields, over everything recorded since the
    // last clear.
    bool Logged(const std::string& text) {
        for (const auto& entry : TransportTestTables::Recorder().Entries())
            if (entry.text.find(text) != std::string::npos || entry.text2.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Declared before m_log, so it is built first and destroyed last, and what it sets up stays in
    // place as long as the log lives.
    TransportTestTables m_tables;
    BaseLog m_log{0, 0, kHandleNewValue};
};

TEST_F(PacketCodecTest, RequestIsWrittenByteExact) {
    TarqMessage message = NewMessage("GET", "property");
    UtilValues values = message.GetValues();
    values.PutValue("/param/node", UtilValue("tarq.rec[0]/unit[1]"));
    values.PutValue("/param/count", UtilValue(5));
    values.PutValue("/param/on", UtilValue(true));
    values.PutValue("/param/rate", UtilValue(1.5f));
    // A null value is written as its name alone, " flag" without "=". That differs from an empty
    // text, which keeps the "=" and a pair of quotes.
    values.PutValue("/param/flag", UtilValue(0, 0, kHandleNull));
    // A deeper path travels by its last name component; a path that only looks like the root
    // does not travel.
    values.PutValue("/param/row[0]/col", UtilValue("x"));
    values.PutValue("/parameters", UtilValue("y"));
    // The session number comes from the argument, not from the tree: with -1 the header starts
    // "SSP/1.0 GET" and the 999 appears nowhere.
    values.PutValue("/header/session", UtilValue("999"));

    BaseMemoryBlock header = TarqPacketCodec::EncodeFullHeader(message, -1, m_log);
    EXPECT_EQ(BlockText(header),
              "SSP/1.0 GET property node=\"tarq.rec[0]/unit[1]\" count=5 on=true rate=1.500000 flag "
              "col=\"x\"\r\n\r\n");
    // The block is at least the writer's starting size even though this header is far shorter.
    EXPECT_GE(header.GetCapacity(), TarqPacketCodec::kFullHeaderBlockSize);
}

// Parameter texts are quoted even when empty, so the receiver can tell error="" from a name
// without a value in the raw header.
TEST_F(PacketCodecTest, ReplyCarriesTheSessionNumberAndAnEmptyText) {
    TarqMessage message = NewMessage("OK.START", "control.rec");
    message.GetValues().PutValue("/param/error", UtilValue(""));
    EXPECT_EQ(BlockText(TarqPacketCodec::EncodeFullHeader(message, 12345, m_log)),
              "SSP/1.0/12345 OK.START control.rec error=\"\"\r\n\r\n");
}

TEST_F(PacketCodecTest, DataPacketsCarryTheirTrueLength) {
    struct Case {
        const char* name;
        std::vector<std::string> list;  // data list blocks; empty: the data block below
        std::string data;
        const char* treeLength;  // "/data/length" in the tree, null: none
        const char* expected;
    };
    // The written length is the payload's byte count, whatever the tree says: 99 in the tree
    // becomes 5 for "hello" and keeps its place between time and seq. Without an entry in the tree
    // it goes last, and for a list it is the sum of the blocks, 3 + 4 = 7.
    const Case cases[] = {
        {"length in place",
         {},
         "hello",
         "99",
         "SSP/1.0/77 DATA stream.video.jpeg\r\n time=20240101 length=5 seq=7\r\n"},
        {"length added last",
         {},
         "hello",
         nullptr,
         "SSP/1.0/77 DATA stream.video.jpeg\r\n time=20240101 seq=7 length=5\r\n"},
        {"data list",
         {"abc", "defg"},
         "",
         nullptr,
         "SSP/1.0/77 DATA stream.video.jpeg\r\n time=20240101 seq=7 length=7\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TarqMessage message = NewMessage("DATA", "stream.video.jpeg");
        message.SetType(TarqMessage::TYPE_FRAME_DATA);
        UtilValues values = message.GetValues();
        values.PutValue("/data/time", UtilValue("20240101"));
        // Put between time and seq on purpose: the child order of the tree decides where the
        // attribute is written, so the first case can tell replacing from appending.
        if (c.treeLength) values.PutValue("/data/length", UtilValue(c.treeLength));
        values.PutValue("/data/seq", UtilValue(7));
        for (const std::string& block : c.list) message.AddDataList(BlockOf(block));
        if (!c.data.empty()) message.SetData(BlockOf(c.data));
        EXPECT_EQ(BlockText(TarqPacketCodec::EncodeFullHeader(message, 77, m_log)), c.expected);
        // The writer leaves the message as it was.
        EXPECT_STREQ(values.GetStringPtr("/data/length"), c.treeLength);
    }
}

// With no "/data" children at all the attribute line still has to exist, since the reader learns
// from length=3 how many bytes to take as payload.
TEST_F(PacketCodecTest, DataBlockWithoutAttributesStillGetsItsLength) {
    TarqMessage message = NewMessage("DATA", "stream.audio.g711.out");
    message.SetData(BlockOf("\x01\x02\x03"));
    EXPECT_EQ(Wire(message, 8),
              std::string("SSP/1.0/8 DATA stream.audio.g711.out\r\n length=3\r\n\x01\x02\x03\r\n\r\n"));
}

TEST_F(PacketCodecTest, AttributeTextsThatWouldSplitAreQuoted) {
    TarqMessage message = NewMessage("DATA", "stream");
    message.GetValues().PutValue("/data/name", UtilValue("a b/c"));
    // Attributes follow another quoting rule than parameters: quotes appear only where a bare byte
    // would not survive. "a b/c" holds a space and a slash and is quoted, while the empty text is
    // written as "empty=" with nothing behind it.
    message.GetValues().PutValue("/data/empty", UtilValue(""));
    message.SetData(BlockOf("x"));
    EXPECT_EQ(BlockText(TarqPacketCodec::EncodeFullHeader(message, -1, m_log)),
              "SSP/1.0 DATA stream\r\n name=\"a b/c\" empty= length=1\r\n");
}

TEST_F(PacketCodecTest, MessagesThatWouldMisframeAreRefused) {
    struct Case {
        const char* name;
        const char* path;
        std::string text;
        bool withData;
        const char* log;
    };
    const Case cases[] = {
        {"quote in a value", "/param/x", "say \"hi\"", false, "text value error"},
        {"0xFF in a value", "/param/x", "a\xff", false, "text value error"},
        {"quote in an attribute", "/data/x", "\"", true, "text value error"},
        {"attributes without payload", "/data/x", "1", false, "data mem error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three of the cases expect the same log text, so the recorder must be emptied for each or
        // the first entry would satisfy the later ones.
        TransportTestTables::Recorder().Clear();
        TarqMessage message = NewMessage("SET", "property");
        message.GetValues().PutValue(c.path, UtilValue(BaseString(c.text)));
        if (c.withData) message.SetData(BlockOf("x"));
        // A refusal is an empty handle, not a shortened header. A quote or 0xFF has no escape, and
        // attributes without payload would make the reader wait for bytes that never come.
        EXPECT_TRUE(TarqPacketCodec::EncodeFullHeader(message, 3, m_log).IsNull());
        EXPECT_TRUE(Logged(c.log));
    }
}

TEST_F(PacketCodecTest, LongHeadersTakeALargerBlockUpToTheLimit) {
    TarqMessage message = NewMessage("SET", "property");
    // 5000 bytes do not fit the 1024 the writer starts from, so this header needs a larger size
    // class and must still come out whole.
    const std::string value(5000, 'v');
    message.GetValues().PutValue("/param/text", UtilValue(value.c_str()));
    BaseMemoryBlock header = TarqPacketCodec::EncodeFullHeader(message, -1, m_log);
    EXPECT_EQ(BlockText(header), "SSP/1.0 SET property text=\"" + value + "\"\r\n\r\n");

    // The value alone is as long as the limit, so the command words, the name and the quotes push
    // the header over it. Putting it at the same path replaces the shorter text.
    const std::string huge(TarqPacketCodec::kMaxHeaderSize, 'h');
    message.GetValues().PutValue("/param/text", UtilValue(huge.c_str()));
    EXPECT_TRUE(TarqPacketCodec::EncodeFullHeader(message, -1, m_log).IsNull());
    EXPECT_TRUE(Logged("header size error"));
}

// ---- reader ----

// Keeps each packet as text lines: every path with its value, the payload, the session text.
class Collector : public TarqPacketCodec::Sink {
public:
    // Keeps a reference to the codec, which must therefore outlive the collector.
    explicit Collector(TarqPacketCodec& codec) : m_codec(codec) {}

    bool OnPacket(TarqMessage& message) override {
        std::string text;
        UtilValues values = message.GetValues();
        // Leaf ids are walked from 0 until no positive id comes back, so the text lists the paths
        // in tree order and a changed order fails a comparison too.
        for (int id = values.GetNextLeafId(0); id > 0; id = values.GetNextLeafId(id)) {
            text += values.GetFullPathName(id).ToStdString() + "=" +
                    values.GetValue(id).GetString().ToStdString();
            text += "|";
        }
        // A packet without payload gets no "payload=" part, which keeps it distinct from one that
        // carries a block.
        if (message.GetData().IsValid()) text += "payload=" + BlockText(message.GetData()) + "|";
        // The session text is kept in the reader and changes with later packets, so it has to be
        // read during the call.
        text += "session=" + m_codec.GetSessionText();
        packets.push_back(text);
        // Keeps a further handle to the delivered message, so its payload and tree can be examined
        // after the reader has moved on.
        messages.emplace_back(message, kHandleReference);
        return m_answer;
    }

    std::vector<std::string> packets;
    std::vector<TarqMessage> messages;
    // Returned from OnPacket; set to false, it ends the run after the packet at hand, which has
    // already been stored.
    bool m_answer = true;

private:
    TarqPacketCodec& m_codec;
};

// Feeds the bytes in pieces of the given sizes (cycled), running the reader until it wants
// more after every piece.
std::vector<std::string> Parse(const std::string& bytes, const std::vector<size_t>& pieces, int* runs = nullptr,
                               TarqPacketCodec::Framing framing = TarqPacketCodec::Framing::kPlain) {
    // A log of its own, whose entries still reach the shared recorder, so a test can call Logged
    // after Parse has returned.
    BaseLog log(0, 0, kHandleNewValue);
    TarqPacketCodec codec(log);
    codec.SetFraming(framing);
    Collector collector(codec);
    size_t done = 0;
    int count = 0;
    for (size_t i = 0; done < bytes.size(); ++i) {
        // The sizes are used in a cycle and the last piece is cut to what is left. The list must
        // not be empty and needs a size above zero, or the loop would divide by zero or never end.
        const size_t n = std::min(pieces[i % pieces.size()], bytes.size() - done);
        codec.Append(BlockOf(bytes.substr(done, n)));
        done += n;
        while (codec.Run(collector) == TarqPacketCodec::RunResult::kMore) ++count;
        // Counts the run that ended the inner loop; the runs that answered kMore are counted
        // there. With a single piece, a count above 1 therefore proves that a run limit was
        // reached.
        ++count;
    }
    if (runs) *runs = count;
    return collector.packets;
}

std::vector<std::string> ParseWhole(const std::string& bytes) { return Parse(bytes, {bytes.size()}); }

TEST_F(PacketCodecTest, StreamCutAnywhereParsesAlike) {
    // Holds no "SSP", so the reader must pass over it and start at the first real packet.
    std::string stream = "garbage before\r\n";
    TarqMessage request = NewMessage("START", "control.camera");
    request.GetValues().PutValue("/param/node", UtilValue("tarq.com.kq-r7[0]/unit[0]/ch[0]"));
    // Separators, a line end and bytes above 0x7F, which outside quotes would end or split the
    // value, must all survive inside them.
    request.GetValues().PutValue("/param/text", UtilValue("two words\r\nand a line / slash = sign \x82\xa0"));
    request.GetValues().PutValue("/param/bare", UtilValue(17));
    stream += Wire(request, -1);
    TarqMessage frame = NewMessage("DATA", "stream.video.jpeg");
    frame.GetValues().PutValue("/data/time", UtilValue("20240102030405006"));
    std::string jpeg;
    // Steps of 7 run through all 256 byte values, so the payload holds CR LF, quotes and 0xFF. The
    // reader must take it by its length and not look for tokens in it.
    for (int i = 0; i < 70000; ++i) jpeg.push_back(static_cast<char>(i * 7));
    frame.SetData(BlockOf(jpeg));
    stream += Wire(frame, 4711);
    TarqMessage reply = NewMessage("OK.LOGOUT", "service");
    stream += Wire(reply, 4711);

    const std::vector<std::string> whole = ParseWhole(stream);
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0],
              "/header/vertion=1.0|/command=START|/interface=control.camera|/param/node=tarq.com.kq-r7[0]/"
              "unit[0]/ch[0]|"
              "/param/text=two words\r\nand a line / slash = sign \x82\xa0|/param/bare=17|session=");
    EXPECT_EQ(whole[1],
              "/header/vertion=1.0|/header/session=4711|/command=DATA|/interface=stream.video.jpeg|"
              "/data/time=20240102030405006|/data/length=70000|payload=" +
                  jpeg + "|session=4711");
    EXPECT_EQ(whole[2],
              "/header/vertion=1.0|/header/session=4711|/command=OK.LOGOUT|/interface=service|session=4711");

    // One byte per block puts a cut at every possible place, inside CR LF pairs, names, quotes and
    // the payload's end.
    EXPECT_EQ(Parse(stream, {1}), whole);
    // A fixed seed gives the same cuts in every run, so a failing round can be repeated.
    std::mt19937 random(20240501);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> pieces;
        for (int i = 0; i < 64; ++i) pieces.push_back(1 + random() % 3000);
        EXPECT_EQ(Parse(stream, pieces), whole) << "round " << round;
    }
}

// The fused framing drops a payload's CRLF CRLF only where its block holds it whole, and skips
// it as tokens otherwise: packets come out alike wherever the stream is cut, with the terminator
// present, missing or wrong.
TEST_F(PacketCodecTest, FusedFramingCutAnywhereParsesAlike) {
    // Six packets: "abc" with its terminator, "xy" with the next packet right behind it, GET y,
    // "z" followed by the wrong four bytes CR LF X Y, a length of 0, and GET end. The wrong bytes
    // must not cost the packet after them.
    const std::string stream =
        "SSP/1.0 DATA s a=1\r\n length=3\r\nabc\r\n\r\nSSP/1.0 DATA s\r\n length=2\r\nxySSP/1.0 GET y\r\n\r\n"
        "SSP/1.0 DATA s\r\n length=1\r\nz\r\nXY\r\n\r\nSSP/1.0 DATA s\r\n length=0\r\n\r\n\r\nSSP/1.0 GET end\r\n\r\n";
    const auto fused = [&](const std::vector<size_t>& pieces) {
        return Parse(stream, pieces, nullptr, TarqPacketCodec::Framing::kFused);
    };
    const std::vector<std::string> whole = fused({stream.size()});
    ASSERT_EQ(whole.size(), 6u);
    EXPECT_EQ(whole[0], "/header/vertion=1.0|/command=DATA|/interface=s|/param/a=1|/data/length=3|payload=abc|session=");
    EXPECT_EQ(whole[2], "/header/vertion=1.0|/command=GET|/interface=y|session=");
    // In this framing a length of 0 still delivers the packet, without payload; the plain framing
    // drops such a packet, as the grammar test shows.
    EXPECT_EQ(whole[4], "/header/vertion=1.0|/command=DATA|/interface=s|/data/length=0|session=");
    EXPECT_EQ(whole[5], "/header/vertion=1.0|/command=GET|/interface=end|session=");
    // Sizes 1 to 11 move the cuts through the terminators, so some are found whole in a block and
    // others must be skipped as tokens.
    for (size_t piece = 1; piece < 12; ++piece) EXPECT_EQ(fused({piece}), whole) << piece;
}

// The payload's block holds what has arrived: a header claiming the largest payload takes no
// block of the largest class while the class below holds what is there, and the payload still
// arrives byte for byte in pieces of any size.
TEST_F(PacketCodecTest, APayloadBlockGrowsWithTheBytesThatArrive) {
    constexpr int kLargest = BaseMemoryBlock::kLargestClass;
    constexpr int kLargestIndex = BaseMemoryBlock::kClassCount - 1;
    std::string payload(kLargest, '\0');
    // i * 31 repeats every 256 bytes, so a stretch copied to a place 4096 bytes off would look
    // right. The added i / 4096 makes neighbouring pages differ by one.
    for (int i = 0; i < kLargest; ++i) payload[i] = static_cast<char>(i * 31 + i / 4096);
    std::string stream;
    {
        // The frame and its payload block are released at the end of this scope, before blocks are
        // counted.
        TarqMessage frame = NewMessage("DATA", "stream.video.jpeg");
        frame.SetData(BlockOf(payload));
        stream = Wire(frame, 9);
    }
    // What is left of the stream without the payload and the four bytes of CRLF CRLF.
    const size_t header = stream.size() - payload.size() - 4;
    BaseMemoryBlock::Factory& blocks = *BaseMemoryBlock::Factory::Instance();
    for (size_t piece : {size_t{1000}, size_t{65536}, size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        TarqPacketCodec codec(m_log);
        Collector collector(codec);
        // Taken anew for each piece size, as a baseline: other blocks of the class may exist, so
        // only a change counts.
        const int largeInUse = blocks.GetCount(kLargestIndex, false);
        size_t done = 0;
        while (done < stream.size()) {
            const size_t n = std::min(piece, stream.size() - done);
            codec.Append(BlockOf(stream.substr(done, n)));
            done += n;
            while (codec.Run(collector) == TarqPacketCodec::RunResult::kMore) {
            }
            // Up to this point the received payload still fits the class below the largest, so
            // taking a largest block would mean the reader trusted the claimed length. Beyond it
            // the largest class is needed and the count is no longer checked.
            if (done <= header + BaseMemoryBlock::ClassCapacity(kLargestIndex - 1)) {
                EXPECT_EQ(blocks.GetCount(kLargestIndex, false), largeInUse) << done;
            }
        }
        ASSERT_EQ(collector.messages.size(), 1u);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the whole payload.
        EXPECT_TRUE(BlockText(collector.messages[0].GetData()) == payload);
    }
}

TEST_F(PacketCodecTest, TheFirstLargePayloadWhollyInAnAdoptedBlockIsThatBlockAndTheOthersAreCopies) {
    const std::string bravo = "bravo";
    const std::string alpha(2500, 'a');
    const std::string delta(2500, 'd');
    const std::string charlie(3000, 'c');
    // Each payload tests one condition for lending the block: "bravo" is too small, alpha
    // qualifies, delta is large enough but comes after the block was given away, and charlie is
    // split over two blocks.
    const std::vector<const std::string*> payloads{&bravo, &alpha, &delta, &charlie};
    std::string stream;
    for (const std::string* payload : payloads) {
        TarqMessage frame = NewMessage("DATA", "stream.video.jpeg");
        frame.SetData(BlockOf(*payload));
        stream += Wire(frame, 7);
    }
    // The first block (8192 bytes of capacity) ends inside the last payload.
    const size_t cut = stream.size() - 1000;
    // The appended round is the control: the same bytes must give the same payloads with no block
    // handed out.
    for (bool adopt : {false, true}) {
        SCOPED_TRACE(adopt);
        TarqPacketCodec codec(m_log);
        Collector collector(codec);
        BaseMemoryBlock first = BlockOf(stream.substr(0, cut));
        BaseMemoryBlock second = BlockOf(stream.substr(cut));
        // The choice of payload sizes rests on this capacity: a quarter of 8192 is 2048, which
        // 2500 reaches and 5 does not. Longer or shorter headers could move the block into another
        // class.
        ASSERT_EQ(first.GetCapacity(), 8192);
        for (BaseMemoryBlock* block : {&first, &second}) {
            ASSERT_TRUE(adopt ? codec.Adopt(*block) : codec.Append(*block));
            while (codec.Run(collector) == TarqPacketCodec::RunResult::kMore) {
            }
        }
        ASSERT_EQ(collector.messages.size(), payloads.size());
        for (size_t i = 0; i < payloads.size(); ++i)
            EXPECT_TRUE(BlockText(collector.messages[i].GetData()) == *payloads[i]) << i;
        // Only an adopted block is handed out, to the first payload that fills a quarter of it;
        // the others are copies.
        EXPECT_NE(collector.messages[0].GetData().GetTop(), first.GetTop());
        // Compares the start of the memory, not of the window, since a lent block keeps its start
        // while its window begins at the payload further in.
        EXPECT_EQ(collector.messages[1].GetData().GetTop() == first.GetTop(), adopt);
        EXPECT_NE(collector.messages[2].GetData().GetTop(), first.GetTop());
        EXPECT_NE(collector.messages[3].GetData().GetTop(), second.GetTop());
        // Lending sets the window of the adopted block to the payload, so the full size can be
        // expected only of an appended block.
        if (!adopt) {
            EXPECT_EQ(first.GetSize(), static_cast<int>(cut));
        }
    }
}

TEST_F(PacketCodecTest, HundredSmallDataPacketsInOneBlockAreAllDelivered) {
    std::string stream;
    for (int i = 0; i < 100; ++i) {
        TarqMessage frame = NewMessage("DATA", "stream.audio.g711.out");
        frame.SetData(BlockOf("frame" + std::to_string(i)));
        stream += Wire(frame, 5);
    }
    // A header here is 15 tokens, from "SSP" to the end of the attribute line, so 100 packets need
    // at least 1500 passes while a run makes at most 999.
    int runs = 0;
    const std::vector<std::string> packets = Parse(stream, {stream.size()}, &runs);
    ASSERT_EQ(packets.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_NE(packets[i].find("payload=frame" + std::to_string(i) + "|"), std::string::npos);
    // More tokens than one run's passes: the run ended at its limit and the next went on.
    EXPECT_GT(runs, 1);
    // Reaching the limit is a normal end of a run, not an error to log.
    EXPECT_FALSE(Logged("parser loop error"));
}

TEST_F(PacketCodecTest, EdgeCasesOfTheGrammar) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* expected;  // the one packet delivered
    };
    // Each input yields one packet, even where it holds a broken part. With length=0 the first
    // packet is dropped and GET y arrives; with "zXY" the payload is delivered before the bytes
    // behind it are looked at. In "a=b/c=d" the slash ends the value and starts a new name, and in
    // "/12/34" the tree keeps 12 while the session text becomes 34.
    const Case cases[] = {
        {"no session", "SSP/1.0 GET x\r\n\r\n", "/header/vertion=1.0|/command=GET|/interface=x|session="},
        {"names without =", "SSP/1.0/3 GET x a b\r\n\r\n",
         "/header/vertion=1.0|/header/session=3|/command=GET|/interface=x|/param/a=|/param/b=|session=3"},
        {"empty values", "SSP/1.0 GET x a= b=\tc=\"\" d=\r\n\r\n",
         "/header/vertion=1.0|/command=GET|/interface=x|/param/a=|/param/b=|/param/c=|/param/d=|session="},
        {"bare value cut at slash", "SSP/1.0 GET x a=b/c=d\r\n\r\n",
         "/header/vertion=1.0|/command=GET|/interface=x|/param/a=b|/param/c=d|session="},
        {"quoted separators are values", "SSP/1.0 GET x a=\" \" b=\"/\" c=\"=\" d=\"\r\n\"\r\n\r\n",
         "/header/vertion=1.0|/command=GET|/interface=x|/param/a= "
         "|/param/b=/|/param/c==|/param/d=\r\n|session="},
        {"pseudo-token words are plain words",
         "SSP/1.0 _E_X_I_T x _E_R_R_O_R=_E_X_I_T Ctrl_C=\"_E_R_R_O_R\"\r\n\r\n",
         "/header/vertion=1.0|/command=_E_X_I_T|/interface=x|/param/_E_R_R_O_R=_E_X_I_T|/param/"
         "Ctrl_C=_E_R_R_O_R|"
         "session="},
        {"ETX ends a token", "SSP/1.0 GET x a=ab\x03 b=1\r\n\r\n",
         "/header/vertion=1.0|/command=GET|/interface=x|/param/a=Ctrl_C|/param/b=1|session="},
        {"third number", "SSP/1.0/12/34 GET x\r\n\r\n",
         "/header/vertion=1.0|/header/session=12|/command=GET|/interface=x|session=34"},
        {"attributes", "SSP/1.0 DATA s\r\n type=jpeg length=2 lone\r\nab\r\n\r\n",
         "/header/vertion=1.0|/command=DATA|/interface=s|/data/type=jpeg|/data/length=2|payload=ab|session="},
        {"no interface", "SSP/1.0 GET\r\n\r\n", "/header/vertion=1.0|/command=GET|session="},
        {"bad length, next packet", "SSP/1.0 DATA s\r\n length=0\r\nSSP/1.0 GET y\r\n\r\n",
         "/header/vertion=1.0|/command=GET|/interface=y|session="},
        {"bad end after payload", "SSP/1.0 DATA s\r\n length=1\r\nzXY\r\n",
         "/header/vertion=1.0|/command=DATA|/interface=s|/data/length=1|payload=z|session="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> packets = ParseWhole(c.bytes);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0], c.expected);
        // The same input byte by byte, so no case may depend on seeing the following bytes in the
        // same block.
        EXPECT_EQ(Parse(c.bytes, {1}), packets);
    }
    // The recorder is not cleared between the cases, so these entries may come from any of them:
    // the packet without interface, the length of 0 and the wrong bytes behind "z".
    EXPECT_TRUE(Logged("no interface name"));
    EXPECT_TRUE(Logged("length error"));
    EXPECT_TRUE(Logged("data end error1 token="));
}

TEST_F(PacketCodecTest, LongQuotedValueSurvivesTheStepLimit) {
    // At 999 bytes per step the value takes more than 20 passes. The part read so far has to be
    // carried over, and pausing must not be taken for an overlong token.
    const std::string value(20000, 'q');
    const std::string bytes = "SSP/1.0 SET x v=\"" + value + "\"\r\n\r\n";
    const std::vector<std::string> packets = Parse(bytes, {bytes.size()});
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], "/header/vertion=1.0|/command=SET|/interface=x|/param/v=" + value + "|session=");
    EXPECT_FALSE(Logged("GetToken loop error"));
}

TEST_F(PacketCodecTest, OversizedHeadersAndPayloadsAreRefused) {
    std::string bytes = "SSP/1.0 SET x";
    // Many short parameters rather than one long one, so the limit is broken by the header as a
    // whole while every token stays small.
    for (int i = 0; bytes.size() <= static_cast<size_t>(TarqPacketCodec::kMaxHeaderSize); ++i)
        bytes += " a=1";
    // A second bad packet follows, whose length no block can hold. Both are dropped for different
    // reasons, and the reader must find its way to the third.
    bytes += "\r\n\r\nSSP/1.0 DATA s\r\n length=99999999\r\nSSP/1.0 GET after\r\n\r\n";
    const std::vector<std::string> packets = ParseWhole(bytes);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], "/header/vertion=1.0|/command=GET|/interface=after|session=");
    EXPECT_TRUE(Logged("header size error"));
    EXPECT_TRUE(Logged("mem error"));

    // A token without end is cut off and the reader finds the next packet.
    std::string endless(TarqPacketCodec::kMaxHeaderSize + 10, 'A');
    // No separator stands between the run of letters and "SSP", so the reader has to find the
    // start of a packet in the middle of a word.
    EXPECT_EQ(ParseWhole(endless + "SSP/1.0 GET after\r\n\r\n"), packets);
    EXPECT_TRUE(Logged("GetToken loop error"));
}

TEST_F(PacketCodecTest, AnOverlongQuotedTokenIsSkippedAndTheNextPacketParses) {
    // A text holding "SSP" and, later, what looks like a whole packet: neither may start a parse,
    // and the packet behind the overlong one is read whole, in blocks of any size.
    std::string name(1 << 20, 'q');
    // Both insertions lie behind the first 262144 bytes, in the part that is skipped after the
    // token was refused. The skip may end only at the closing quote, or GET inside would be
    // delivered.
    name.replace(300000, 3, "SSP");
    name.replace(600000, 24, "\r\n\r\nSSP/1.0 GET inside ");
    const std::string bytes = "SSP/1.0 GET x \"" + name + "\"=1\r\n\r\nSSP/1.0/7 GET after a=\"b\"\r\n\r\n";
    // 4093 does not divide evenly into the other sizes, so its cuts fall at different places
    // around the inserted texts and the closing quote.
    for (size_t piece : {size_t{65536}, size_t{4093}, bytes.size()}) {
        SCOPED_TRACE(piece);
        const std::vector<std::string> packets = Parse(bytes, {piece});
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0],
                  "/header/vertion=1.0|/header/session=7|/command=GET|/interface=after|/param/a=b|session=7");
        EXPECT_TRUE(Logged("GetToken loop error"));
    }
}

TEST_F(PacketCodecTest, SinkThatRefusesEndsTheRunAndTheNextGoesOn) {
    TarqPacketCodec codec;
    codec.SetKeepRawHeader(true);
    Collector collector(codec);
    collector.m_answer = false;
    // Both packets are in one block, so the second can arrive only if the refused run left the
    // unread bytes buffered.
    codec.Append(BlockOf("SSP/1.0 GET a\r\n\r\nSSP/1.0 GET b x=1\r\n\r\n"));
    EXPECT_EQ(codec.Run(collector), TarqPacketCodec::RunResult::kStopped);
    EXPECT_EQ(collector.packets.size(), 1u);
    // The raw text covers the packet just delivered and not the one behind it, although that is
    // already buffered.
    EXPECT_EQ(codec.GetRawHeader(), "SSP/1.0 GET a\r\n\r\n");
    EXPECT_EQ(codec.Run(collector), TarqPacketCodec::RunResult::kStopped);
    ASSERT_EQ(collector.packets.size(), 2u);
    EXPECT_EQ(codec.GetRawHeader(), "SSP/1.0 GET b x=1\r\n\r\n");
    // Nothing is left to deliver, so the sink is not asked and its refusal no longer matters.
    EXPECT_EQ(codec.Run(collector), TarqPacketCodec::RunResult::kNeedBytes);
    // Delivered messages are independent of the reader's next tree.
    EXPECT_STREQ(collector.messages[0].GetValues().GetStringPtr("/interface"), "a");
}

TEST_F(PacketCodecTest, InactiveConnectionResetsTheReader) {
    struct Switched : Collector {
        using Collector::Collector;
        bool IsActive() override { return active; }
        bool active = true;
    };
    TarqPacketCodec codec;
    Switched sink(codec);
    // Stops behind "x=", so the reader holds a half-read packet when the connection goes inactive.
    codec.Append(BlockOf("SSP/1.0 GET a x="));
    EXPECT_EQ(codec.Run(sink), TarqPacketCodec::RunResult::kNeedBytes);
    sink.active = false;
    codec.Append(BlockOf("1\r\n\r\n"));
    // Activity is asked for per token, so the run ends before the rest of the packet can complete
    // it.
    EXPECT_EQ(codec.Run(sink), TarqPacketCodec::RunResult::kStopped);
    // What was read of the packet is gone: its rest is skipped up to the next packet.
    sink.active = true;
    // Brings a complete packet; any leftover "1" and line ends before it belong to no packet and
    // are passed over.
    codec.Append(BlockOf("SSP/1.0 GET b\r\n\r\n"));
    EXPECT_EQ(codec.Run(sink), TarqPacketCodec::RunResult::kNeedBytes);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], "/header/vertion=1.0|/command=GET|/interface=b|session=");
}

TEST_F(PacketCodecTest, TreeWriterOfTheCodecObject) {
    UtilValues tree(0, 0, kHandleReference);
    tree.PutValue("/header/session", UtilValue("77"));
    // Serves as a switch only: its value 1 is not written, but because it exists the 5 of
    // "/header/sequence" is.
    tree.PutValue("/header/udp/sequence", UtilValue(1));
    tree.PutValue("/header/sequence", UtilValue("5"));
    tree.PutValue("/header/num", UtilValue("6"));
    tree.PutValue("/param/a", UtilValue("t"));
    // There is no payload here, and the length is written as the tree holds it, 3, in its own
    // place before kind.
    tree.PutValue("/data/length", UtilValue(3));
    tree.PutValue("/data/kind", UtilValue("jpeg"));
    // The header is appended, so the text already present must stay in front of it.
    std::string text = "keep:";
    ASSERT_TRUE(TarqPacketCodec::EncodeTree(tree, text));
    // No "/header/udp/num": the number of "/header/num" stays out.
    EXPECT_EQ(text, "keep:SSP/1.0/77/5 NOP unknown a=\"t\"\r\n length=3 kind=\"jpeg\"\r\n");

    // An empty tree shows the defaults: version 1.0, NOP and unknown, then the end of a packet
    // without data.
    UtilValues bare(0, 0, kHandleReference);
    std::string plain;
    ASSERT_TRUE(TarqPacketCodec::EncodeTree(bare, plain));
    EXPECT_EQ(plain, "SSP/1.0 NOP unknown\r\n\r\n");
}

}  // namespace
