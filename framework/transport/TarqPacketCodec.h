#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseString.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"

// The text-packet codec: the writer that turns a message into the header of a packet and the
// reader that cuts a byte stream into packets and parses each back into a message. Every
// transport and the codec object use this one codec.
//
// Bytes of a packet (SP 0x20, CRLF 0x0D 0x0A):
//   "SSP/1.0" ["/" session number] SP command SP interface {SP name ["=" value]}
//   then CRLF CRLF (no payload), or CRLF {SP name "=" value} CRLF payload CRLF CRLF.
// Parameters are the children of "/param", data attributes those of "/data", in the tree's
// child order, each written by the last name component of its path (a message body lists its
// deeper paths among the children of the root: "/param/row[0]/col" is written "col"). Text parameter values are written between double quotes; numbers and
// truth values bare. Any other word (command, interface, name, attribute value) is written bare
// when every byte of it survives bare, else between double quotes. No escape exists: a text that
// holds a double quote or the byte 0xFF cannot be carried, and the writer refuses the message.
//
// The writer functions keep no state. An object of this class is the reader of one connection:
// it keeps the received blocks and the parse state between runs, so a packet may arrive cut at
// any byte. One thread at a time uses a reader.
class TarqPacketCodec {
public:
    // The block size the writer starts from (a longer header takes a larger size class), and
    // the one that keeps a received header's raw text.
    static constexpr int kFullHeaderBlockSize = 1024;
    static constexpr int kHeaderBlockSize = 2048;
    // The longest header the writers write and the reader accepts, in bytes.
    static constexpr int kMaxHeaderSize = 262144;
    // A pass of the reader reads one token (at most kTokenSteps bytes of it; a longer token goes
    // on in the next pass) or makes at most kPayloadSteps payload steps; a run makes at most
    // kRunPasses passes, then ends with its state kept (kMore). A payload larger than the
    // largest memory block is refused ("mem error"). A payload that lies wholly in an adopted
    // block is that block (Adopt); any other payload's block holds what has arrived and grows
    // by size classes as more comes; each growth copies the bytes so far, about a third of a
    // large payload in all when it arrives in small pieces.
    static constexpr int kRunPasses = 999;
    static constexpr int kTokenSteps = 999;
    static constexpr int kPayloadSteps = 99;

    // ---- writer ----

    // The header of a packet: "SSP/1.0", "/" and the connection's session number unless it is
    // -1, SP, the command word, SP, the interface, the parameters and the end of the packet line,
    // and with a payload the data attribute line. The payload is the message's data list when it
    // has blocks, else its data block; with a payload, "/data/length" is written as the payload's
    // byte size (in its place among the attributes, or last when the tree has none), whatever
    // the tree holds. A new reference block of at least kFullHeaderBlockSize bytes. Reads the
    // message's tree and blocks and writes nothing into the message. An empty handle, with an
    // ERROR entry on log (code 29), when the message cannot be carried: "mem error" (no block),
    // "data mem error" (data attributes without payload bytes), "text value error" (a double
    // quote or 0xFF in a text), "header size error" (longer than kMaxHeaderSize). Costs one pass
    // over the parameters.
    static BaseMemoryBlock EncodeFullHeader(const TarqMessage& message, int sessionNumber, BaseLog& log);

    // EncodeFullHeader in two steps, so that a header shared by several connections is
    // written once: the header from the command word on (refused as EncodeFullHeader refuses,
    // its length limit without the prefix), then for each connection a new block with the prefix
    // ("SSP/1.0", "/" and the session number unless it is -1, SP) before a copy of it (empty,
    // with "header size error" or "mem error", as EncodeFullHeader).
    static BaseMemoryBlock EncodeHeaderAfterPrefix(const TarqMessage& message, BaseLog& log);
    static BaseMemoryBlock PrefixHeader(int sessionNumber, BaseMemoryBlock& headerAfterPrefix,
                                        BaseLog& log);

    // The payload bytes a packet of this message carries (see EncodeFullHeader); 0 for none.
    static int PayloadSize(const TarqMessage& message);

    // Appends the header text of a bare tree as the codec object writes it: "SSP/" and
    // "/header/vertion" (default "1.0"), "/" and "/header/session" when present, the numbers of
    // "/header/sequence", "/header/num", "/header/div" each only when "/header/udp/sequence",
    // "/header/udp/num", "/header/udp/div" (nested in that order) exist, then SP "/command"
    // (default "NOP"), SP "/interface" (default "unknown"), the parameters, and, when "/data"
    // exists, CRLF, its children with text values quoted, CRLF; else CRLF CRLF. "/data/length"
    // is written as the tree holds it. false (text untouched) when a text cannot be carried or
    // the header would be longer than kMaxHeaderSize.
    static bool EncodeTree(const UtilValues& values, std::string& text);

    // ---- reader ----

    // What a parse run hands each complete packet to; it runs on the parsing thread.
    class Sink {
    public:
        virtual ~Sink() = default;
        // A complete packet. The message is new (type 1) and holds the parsed tree (a message-
        // body tree, every value a text: "/header/vertion", "/header/session", "/command",
        // "/interface", "/param/...", "/data/...") and, when the packet had a payload, the
        // payload as its data block; the reader keeps neither. During the call the reader's
        // GetSessionText and GetRawHeader describe the packet. A packet with payload is handed
        // over as soon as the payload is complete, before its closing CRLF CRLF. false ends the
        // run (the reader's state stays; the next run goes on behind the packet).
        virtual bool OnPacket(TarqMessage& message) = 0;
        // Asked once per token; false resets the reader and ends the run.
        virtual bool IsActive() { return true; }
    };

    enum class RunResult {
        kNeedBytes,  // every buffered byte is consumed; the rest comes with the next block
        kMore,       // a run limit was reached with bytes still buffered: run again
        kStopped,    // the sink refused a packet or the connection is no longer active
    };

    // A reader without logger, or one whose entries ("no interface name", "length error", ...)
    // go to log (shared, not copied).
    TarqPacketCodec();
    explicit TarqPacketCodec(const BaseLog& log);
    TarqPacketCodec(const TarqPacketCodec&) = delete;
    TarqPacketCodec& operator=(const TarqPacketCodec&) = delete;
    ~TarqPacketCodec();

    void SetLog(const BaseLog& log);
    // Keep the raw header text of each packet for GetRawHeader (off by default).
    void SetKeepRawHeader(bool keep);
    // Header only (the codec object): a packet is complete at the end of its packet line
    // without data or of its attribute line; no payload is read and "/data/length" is stored
    // like any attribute.
    void SetHeaderOnly(bool headerOnly);

    // How the reader cuts the stream. kPlain is every reader's but the fused TCP socket's;
    // kFused is the fused socket's own:
    //   - bytes 0x80..0xFF are word bytes outside quotes too, and 0xFF (which makes the plain
    //     reader pause and is dropped) is an ordinary byte, inside quotes as well;
    //   - ETX (0x03) outside quotes drops the packet read so far and starts the parse over;
    //   - a token holds at most kFusedTokenSize bytes: a longer one is refused as an overlong
    //     token ("GetToken loop error", then the parse starts over at the next packet);
    //   - a "/data/length" below 1 is no error: the packet arrives without payload;
    //   - the CRLF CRLF behind a payload is dropped when the block holds it, else skipped before
    //     the next packet; four other bytes there are logged ("data end error1 token=") and
    //     parsed, so a packet right behind a payload arrives whole.
    enum class Framing { kPlain, kFused };
    static constexpr size_t kFusedTokenSize = 998;
    void SetFraming(Framing framing);
    // The byte classes and limits of a framing (defined with the reader).
    struct Rules;

    // Queues a received block behind the buffered bytes: its data window as it is now (the
    // handle is shared, the bytes are not copied, the block's window is never changed). false
    // for an empty handle. An empty window is accepted and dropped.
    bool Append(const BaseMemoryBlock& block);
    // The same for a block that no one else uses or changes any more (a block just received):
    // the first packet whose payload lies wholly in it and fills at least a quarter of its
    // capacity gets the block itself as its data block, the window set to the payload, instead
    // of a copy. The block then lives as long as that message holds it, and its bytes behind the
    // window are still read by this reader.
    bool Adopt(const BaseMemoryBlock& block);
    // Blocks still (partly) unread.
    int GetBlockCount() const { return static_cast<int>(m_blocks.size()); }
    bool HasBytes() const { return !m_blocks.empty(); }

    // One parse run over the buffered bytes (at most kRunPasses passes).
    RunResult Run(Sink& sink);
    // Clears the reader and parses the block until its first complete packet, whose message out
    // then refers to; false (out left alone) when the block holds none. The reader keeps its state
    // (a partial packet's tree stays readable) until the caller clears it.
    bool TakeFirstPacket(const BaseMemoryBlock& block, TarqMessage& out);

    // The reader reset: parse state, token carry, last token, quote flag, payload and the tree
    // being filled emptied; the buffered blocks stay.
    void Reset();
    // Reset, and every buffered block dropped.
    void Clear();

    // The session-number text of the packet line: the number after the version, replaced by
    // a third number when the line carries one (kept between packets; empty before the first).
    const std::string& GetSessionText() const { return m_sessionText; }
    // The bytes of the packet's header from "SSP" to the CR LF that ends the packet line of a
    // packet without data or the attribute line, when SetKeepRawHeader is on; else empty.
    const std::string& GetRawHeader() const { return m_rawHeader; }
    // The tree of the packet being parsed: what has been read of it so far.
    const UtilValues& GetTree() const { return m_tree; }

private:
    enum class TokenKind {
        kWord,     // a name, a value or a command word; may be empty; quoted bytes are words
        kSpace,    // a run of SP and TAB
        kSlash,    // "/"
        kEquals,   // "="
        kLineEnd,  // CR LF
        kCtrlC,    // ETX (0x03): treated as the word "Ctrl_C"
        kExit,     // no byte is left now
        kYield,    // the step limit of one call was reached; the token so far is kept
        kError,    // a token longer than kMaxHeaderSize: resynchronise, or inside quotes skip its rest
    };
    struct Token {
        TokenKind kind = TokenKind::kWord;
        std::string text;
    };
    struct Received {
        BaseMemoryBlock block;
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t offset = 0;
        // The block may still be handed out as a payload (Adopt).
        bool lendable = false;
    };
    enum class Pass { kGoOn, kNeedBytes, kStopped };

    Token GetToken(Sink& sink);
    // One byte, or -1 when none is left; drops emptied blocks.
    int NextByte();
    Pass Parse(Token& token, Sink& sink);
    Pass PayloadStep(Sink& sink);
    bool Deliver(Sink& sink);
    void Store(const std::string& path, const std::string& text);
    void PacketReset();
    void NewTree();
    bool Queue(const BaseMemoryBlock& block, bool lendable);
    void TakePayloadBlock();
    // The payload lies wholly in the head block, which may be handed out: it becomes the
    // payload block, and the reader moves behind the payload.
    bool LendPayloadBlock();
    // Moves the payload read so far into a block with room for every byte buffered now and at
    // least one size class more, up to the payload's length; false when none can be had.
    bool GrowPayloadBlock();
    size_t BufferedBytes() const;
    bool Resynchronise();
    void LogTokenError();
    void SkipTerminator();

    BaseLog m_log{0, 0, kHandleNull};
    bool m_keepRaw = false;
    bool m_headerOnly = false;
    const Rules* m_rules;

    std::deque<Received> m_blocks;

    // Tokenizer state.
    std::string m_carry;
    TokenKind m_carryKind = TokenKind::kWord;
    bool m_pending = false;
    bool m_carryQuoted = false;
    bool m_carryCr = false;
    TokenKind m_lastKind = TokenKind::kWord;
    std::string m_lastText;
    bool m_hasLast = false;
    bool m_quote = false;
    // The rest of an overlong quoted token is being skipped.
    bool m_discard = false;
    bool m_inactive = false;
    int m_lastByte = -1;

    // Parser state.
    int m_state = 0;
    TarqMessage m_message{0, 0, kHandleNull};
    UtilValues m_tree{0, 0, kHandleNull};
    std::string m_name;
    int m_dataSize = 0;
    int m_filled = 0;
    BaseMemoryBlock m_data;
    uint8_t* m_dataTop = nullptr;
    int m_dataCapacity = 0;
    std::string m_sessionText;
    std::string m_rawHeader;
    bool m_collecting = false;
    int m_headerBytes = 0;
};
