/*
 * Turns messages into SSP text headers, and received byte blocks back into messages. The writer
 * half appends words to a string, refuses text it cannot carry or a header over the size limit,
 * and copies the result into a block. The reader half queues blocks; Run draws tokens from them
 * and feeds a numbered state machine, which stores header values in the message being built,
 * gathers the payload and hands the finished message to the sink. Token, quote and state fields
 * outlive a call, so a packet may arrive split over several blocks. While Run answers kMore it has
 * to be called again.
 */
#include "framework/transport/TarqPacketCodec.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "framework/values/UtilValue.h"

namespace {

constexpr int kWriterCode = 29;

// Bytes of a peer as a log text: every control byte escaped, TAB too, so that they cannot add
// fields to the tab-separated log line.
BaseString PeerText(const std::string& bytes) { return BaseString(BaseLog::Escaped(bytes.c_str()).c_str()); }
constexpr char kSsp[] = "SSP";

// A byte that a bare word carries: it is appended outside quotes and is no delimiter.
bool IsBareByte(uint8_t b) { return b >= 0x21 && b <= 0x7F && b != '"' && b != '/' && b != '='; }

// True for empty text too, so AppendWord tests for emptiness itself.
bool IsBare(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return IsBareByte(static_cast<uint8_t>(c)); });
}

// Between quotes any byte travels but the quote itself and 0xFF.
bool IsQuotable(std::string_view text) {
    // The format has no escape for a quote, and the reader's plain rules take 0xFF as a pause even
    // inside quotes, so either byte would be lost from the text.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '"' || static_cast<uint8_t>(c) == 0xFF; });
}

// Appends a word bare when it survives bare and is not empty (or forced), else quoted; false
// when it cannot be carried at all.
bool AppendWord(std::string& out, std::string_view text, bool quote) {
    // For example, row stays row, a b becomes "a b", and text that holds a quote is refused with
    // nothing appended. Empty text becomes "", so that the reader still sees a word.
    if (!quote && !text.empty() && IsBare(text)) {
        out.append(text);
        return true;
    }
    if (!IsQuotable(text)) return false;
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return true;
}

// The text at path and whether the path holds a value (in either tree body).
bool TextAt(const UtilValues& values, const char* path, std::string_view& text) {
    bool ok = true;
    const char* found = values.GetStringPtr(path, &ok);
    if (!ok || !found) return false;
    text = found;
    return true;
}

// The fallback stands in for a missing value only; a value that is present but empty comes back
// empty.
std::string_view TextOr(const UtilValues& values, const char* path, std::string_view fallback) {
    std::string_view text;
    return TextAt(values, path, text) ? text : fallback;
}

// True when the full path lies below root ("param" or "data"): "/root/..." at any depth. A
// message body lists every path that begins with the root's text, "/parameters" too; a general
// tree lists only its direct children.
bool IsUnderRoot(std::string_view root, std::string_view path) {
    // The leading slash is optional. For the root "param", "/param/a" passes, "/param" is not
    // longer than the root, and "/parameters" has an 'e' where the slash must be.
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/';
}

// Calls visit(name, value) for each child of "/" + root, in child order, with the last name
// component of its path (a message body's "/param/row[0]/col" is "col"); stops and answers
// false when visit does.
template <class Visit>
bool ForEachChild(const UtilValues& values, const char* root, Visit visit) {
    const std::string rootPath = std::string("/") + root;
    const int rootId = values.GetId(rootPath.c_str());
    // No root means no children, which counts as success: a tree without parameters can still be
    // encoded.
    if (rootId == -1) return true;
    const int count = values.GetSizeOfChildlen(rootId);
    for (int i = 0; i < count; ++i) {
        const int id = values.GetChildId(rootId, i);
        if (id == -1) continue;
        if (!IsUnderRoot(root, values.GetFullPathName(id).ToStdString())) continue;
        const std::string name = values.GetNodeName(id).ToStdString();
        if (!visit(name, values.GetValue(id))) return false;
    }
    return true;
}

// A false answer leaves a partly written string behind, so the caller must drop it.
bool AppendParameters(const UtilValues& values, std::string& out) {
    return ForEachChild(values, "param", [&out](const std::string& name, const UtilValue& value) {
        out.push_back(' ');
        if (!AppendWord(out, name, false)) return false;
        const int type = value.GetType();
        // Such a parameter goes out as its name alone, and the reader stores an empty text for it.
        if (type == UtilValue::kTypeNone || type == UtilValue::kTypeError) return true;
        out.push_back('=');
        // A string is quoted even when it could go bare: the string 5 gives id="5", the number 5
        // gives id=5. The reader drops the quotes, so both come back as the same text.
        return AppendWord(out, value.GetText(), type == UtilValue::kTypeString);
    });
}

// A new reference block of at least minimum bytes holding text; empty when none can be had.
BaseMemoryBlock BlockOf(const std::string& text, int minimum) {
    // The minimum affects only the room in the block. SetData below sets the content to the text,
    // so 60 bytes of text with a minimum of 256 still give a block of size 60.
    const int size = std::max(minimum, static_cast<int>(text.size()));
    BaseMemoryBlock block(size, 0, kHandleReference);
    if (!block.IsValid() || block.GetCapacity() < static_cast<int>(text.size())) return BaseMemoryBlock();
    uint8_t* top = block.GetTop();
    if (!top) return BaseMemoryBlock();
    std::memcpy(top, text.data(), text.size());
    if (!block.SetData(top, static_cast<int>(text.size()))) return BaseMemoryBlock();
    return block;
}

// Session 12 gives "SSP/1.0/12 ", and -1 leaves the session out: "SSP/1.0 ".
void AppendPrefix(std::string& out, int sessionNumber) {
    out.append("SSP/1.0");
    if (sessionNumber != -1) {
        out.push_back('/');
        out.append(std::to_string(sessionNumber));
    }
    out.push_back(' ');
}

// The header of a message from its command word to the end of its packet line, or with a
// payload to the end of its data attribute line; or the refusal text.
const char* BuildHeader(const TarqMessage& message, std::string& out) {
    // Held in a named object because the views that TextOr answers must stay valid while the
    // header is written.
    const UtilValues values = message.GetValues();
    if (!AppendWord(out, TextOr(values, "/command", ""), false)) return "text value error";
    out.push_back(' ');
    if (!AppendWord(out, TextOr(values, "/interface", ""), false)) return "text value error";
    if (!AppendParameters(values, out)) return "text value error";
    // The payload decides the ending. Without one a blank line closes the packet; with one the
    // header stops after the attribute line, and the payload and the CR LF CR LF that the reader
    // expects behind it are not written here.
    const int payload = TarqPacketCodec::PayloadSize(message);
    if (payload == 0) {
        bool hasAttributes = false;
        // The visitor stops at the first child, so this only asks whether there is an attribute.
        // Attributes without payload bytes are refused.
        ForEachChild(values, "data", [&hasAttributes](const std::string&, const UtilValue&) {
            hasAttributes = true;
            return false;
        });
        if (hasAttributes) return "data mem error";
        out.append("\r\n\r\n");
        return nullptr;
    }
    out.append("\r\n");
    bool lengthWritten = false;
    const bool carried = ForEachChild(values, "data", [&](const std::string& name, const UtilValue& value) {
        out.push_back(' ');
        if (!AppendWord(out, name, false)) return false;
        out.push_back('=');
        // The length in the tree is ignored and the counted size written, since the reader finds
        // the end of the payload by it. With 5 payload bytes, a tree that says 9 still gives
        // length=5.
        if (name == "length") {
            out.append(std::to_string(payload));
            lengthWritten = true;
            return true;
        }
        std::string_view text = value.GetText();
        // An empty attribute goes out as "name=" with nothing behind it; GetToken turns that gap
        // back into an empty word.
        return text.empty() || AppendWord(out, text, false);
    });
    if (!carried) return "text value error";
    if (!lengthWritten) {
        out.append(" length=");
        out.append(std::to_string(payload));
    }
    out.append("\r\n");
    return nullptr;
}

// The header with its prefix, or from the command word on without one.
BaseMemoryBlock Encode(const TarqMessage& message, bool prefixed, int sessionNumber, BaseLog& log) {
    std::string text;
    text.reserve(256);
    if (prefixed) AppendPrefix(text, sessionNumber);
    if (const char* refusal = BuildHeader(message, text)) {
        log.Error(kWriterCode, "TarqPacketCodec::EncodeFullHeader", refusal);
        return BaseMemoryBlock();
    }
    // The prefix counts here only when it was written above; PrefixHeader measures again after
    // adding its own.
    if (static_cast<int>(text.size()) > TarqPacketCodec::kMaxHeaderSize) {
        log.Error(kWriterCode, "TarqPacketCodec::EncodeFullHeader", "header size error",
                  static_cast<int>(text.size()));
        return BaseMemoryBlock();
    }
    BaseMemoryBlock block = BlockOf(text, TarqPacketCodec::kFullHeaderBlockSize);
    if (block.IsNull()) log.Error(kWriterCode, "TarqPacketCodec::EncodeFullHeader", "mem error");
    return block;
}

long long ParseLong(const std::string& text) {
    // atol's reading: leading blanks, a sign, digits; anything else ends the number.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Brings the number into int range so that the caller's cast keeps it: 99999999999 becomes
    // INT_MAX. Text that does not start with a number, such as x5, gives 0.
    return std::clamp<long long>(value, INT_MIN, INT_MAX);
}

}  // namespace

// ---- writer ----

BaseMemoryBlock TarqPacketCodec::EncodeFullHeader(const TarqMessage& message, int sessionNumber,
                                                  BaseLog& log) {
    return Encode(message, true, sessionNumber, log);
}

BaseMemoryBlock TarqPacketCodec::EncodeHeaderAfterPrefix(const TarqMessage& message, BaseLog& log) {
    return Encode(message, false, -1, log);
}

BaseMemoryBlock TarqPacketCodec::PrefixHeader(int sessionNumber, BaseMemoryBlock& headerAfterPrefix,
                                              BaseLog& log) {
    // The given header is only read and copied, so one encoded header can be prefixed for several
    // sessions. A null or empty one gives an empty block without a log entry.
    const uint8_t* rest = headerAfterPrefix.GetData();
    const int restSize = headerAfterPrefix.GetSize();
    if (!rest || restSize <= 0) return BaseMemoryBlock();
    std::string text;
    // The 24 spare bytes cover the longest prefix: "SSP/1.0/-2147483648 " takes 20.
    text.reserve(static_cast<size_t>(restSize) + 24);
    AppendPrefix(text, sessionNumber);
    text.append(reinterpret_cast<const char*>(rest), static_cast<size_t>(restSize));
    if (static_cast<int>(text.size()) > kMaxHeaderSize) {
        log.Error(kWriterCode, "TarqPacketCodec::EncodeFullHeader", "header size error",
                  static_cast<int>(text.size()));
        return BaseMemoryBlock();
    }
    BaseMemoryBlock block = BlockOf(text, kFullHeaderBlockSize);
    if (block.IsNull()) log.Error(kWriterCode, "TarqPacketCodec::EncodeFullHeader", "mem error");
    return block;
}

int TarqPacketCodec::PayloadSize(const TarqMessage& message) {
    const int blocks = message.GetDataListSize();
    // The block list takes precedence; the single data block counts only when the list is empty.
    // Invalid blocks count as zero.
    if (blocks == 0) {
        BaseMemoryBlock data = message.GetData();
        return data.IsValid() ? std::max(data.GetSize(), 0) : 0;
    }
    // Summed in a wider type and capped at INT_MAX, so that many large blocks cannot wrap to a
    // negative size.
    long long total = 0;
    for (int i = 0; i < blocks; ++i) {
        BaseMemoryBlock block = message.GetDataListAt(i);
        if (block.IsValid()) total += std::max(block.GetSize(), 0);
    }
    return static_cast<int>(std::min<long long>(total, INT_MAX));
}

// Works from a bare tree, so missing fields get defaults: an empty tree gives "SSP/1.0 NOP
// unknown" and a blank line. A length attribute is written as the tree has it, not counted. The
// text is built aside and appended at the very end, so a refusal leaves the caller's string
// untouched.
bool TarqPacketCodec::EncodeTree(const UtilValues& values, std::string& text) {
    std::string out = "SSP/";
    bool carried = AppendWord(out, TextOr(values, "/header/vertion", "1.0"), false);
    std::string_view word;
    if (carried && TextAt(values, "/header/session", word)) {
        out.push_back('/');
        carried = AppendWord(out, word, false);
        const char* const gates[] = {"/header/udp/sequence", "/header/udp/num", "/header/udp/div"};
        const char* const numbers[] = {"/header/sequence", "/header/num", "/header/div"};
        // These fields are told apart by position alone, so the first missing gate ends them all.
        // The gate decides whether a field is written, and the entry with the same index in
        // numbers gives its text. With session 5, sequence 7, num 2 and no div gate, the line
        // starts with SSP/1.0/5/7/2.
        for (int i = 0; carried && i < 3 && TextAt(values, gates[i], word); ++i) {
            out.push_back('/');
            carried = AppendWord(out, TextOr(values, numbers[i], ""), false);
        }
    }
    // The comma operator adds the blank before the word only while nothing has failed yet.
    carried = carried && (out.push_back(' '), AppendWord(out, TextOr(values, "/command", "NOP"), false));
    carried =
        carried && (out.push_back(' '), AppendWord(out, TextOr(values, "/interface", "unknown"), false));
    carried = carried && AppendParameters(values, out);
    if (!carried) return false;
    // A data node without children ends in the same two line ends as no data node at all.
    if (values.GetId("/data") == -1) {
        out.append("\r\n\r\n");
    } else {
        out.append("\r\n");
        carried = ForEachChild(values, "data", [&out](const std::string& name, const UtilValue& value) {
            out.push_back(' ');
            if (!AppendWord(out, name, false)) return false;
            out.push_back('=');
            return AppendWord(out, value.GetText(), value.GetType() == UtilValue::kTypeString);
        });
        if (!carried) return false;
        out.append("\r\n");
    }
    if (static_cast<int>(out.size()) > kMaxHeaderSize) return false;
    text.append(out);
    return true;
}

// ---- reader ----

namespace {

constexpr int kReaderCode = 24;
constexpr int kTokenCode = 28;
constexpr int kBufferCode = 27;
constexpr char kParse[] = "TarqPacketCodec::parthMemory";
constexpr char kTerminator[] = "\r\n\r\n";
constexpr size_t kTerminatorSize = 4;
// A payload is handed on in its adopted block only when it fills at least this share of it.
constexpr int kLendShare = 4;

// What a byte outside quotes does in the tokenizer. Inside quotes every byte is a word byte but
// kQuote and kPause.
enum class ByteClass : uint8_t {
    kWord,    // appended to the token
    kQuote,   // toggles the quote flag; dropped
    kSlash,
    kEquals,
    kCr,
    kLf,
    kBlank,   // SP or TAB
    kEtx,
    kEnd,     // ends a word and is dropped
    kPause,   // no byte for now (the token so far is kept); dropped
};

}  // namespace

// What differs between the two framings is held as data, so that both run through the same
// tokenizer and parser. GetToken uses the table and the token limit, Parse and PayloadStep the
// flags.
struct TarqPacketCodec::Rules {
    Framing framing;
    ByteClass classes[256];
    // The longest token; a longer one is refused.
    size_t maxToken;
    // An ETX outside quotes throws away the packet in progress.
    bool etxResets;
    // A length below 1 means an empty payload; without this flag it is an error that drops the
    // packet.
    bool emptyBelowOneLength;
    // The CR LF CR LF behind a payload is skipped before delivery; without this flag it is parsed
    // after delivery, in states 19 and 20.
    bool skipsTerminator;
};

namespace {

constexpr TarqPacketCodec::Rules MakeRules(bool fused) {
    TarqPacketCodec::Rules rules{};
    rules.framing = fused ? TarqPacketCodec::Framing::kFused : TarqPacketCodec::Framing::kPlain;
    // The broad ranges come first and the single bytes overwrite them below, so the order matters:
    // the quote, '/' and '=' lie within 0x21 to 0x7F and start out as word bytes. The byte 0x80
    // ends a word with the plain rules and belongs to it with the fused ones.
    for (int b = 0; b < 256; ++b) {
        ByteClass c = ByteClass::kEnd;
        if ((b >= 0x21 && b <= 0x7F) || (fused && b >= 0x80)) c = ByteClass::kWord;
        rules.classes[b] = c;
    }
    if (!fused) rules.classes[0xFF] = ByteClass::kPause;
    rules.classes[static_cast<uint8_t>('"')] = ByteClass::kQuote;
    rules.classes[static_cast<uint8_t>('/')] = ByteClass::kSlash;
    rules.classes[static_cast<uint8_t>('=')] = ByteClass::kEquals;
    rules.classes[static_cast<uint8_t>('\r')] = ByteClass::kCr;
    rules.classes[static_cast<uint8_t>('\n')] = ByteClass::kLf;
    rules.classes[static_cast<uint8_t>(' ')] = ByteClass::kBlank;
    rules.classes[static_cast<uint8_t>('\t')] = ByteClass::kBlank;
    rules.classes[0x03] = ByteClass::kEtx;
    rules.maxToken = fused ? TarqPacketCodec::kFusedTokenSize : static_cast<size_t>(TarqPacketCodec::kMaxHeaderSize);
    rules.etxResets = fused;
    rules.emptyBelowOneLength = fused;
    rules.skipsTerminator = fused;
    return rules;
}

constexpr TarqPacketCodec::Rules kPlainRules = MakeRules(false);
constexpr TarqPacketCodec::Rules kFusedRules = MakeRules(true);

}  // namespace

TarqPacketCodec::TarqPacketCodec() : m_rules(&kPlainRules) { NewTree(); }

TarqPacketCodec::TarqPacketCodec(const BaseLog& log) : m_rules(&kPlainRules) {
    m_log.Assign(log);
    NewTree();
}

TarqPacketCodec::~TarqPacketCodec() = default;

void TarqPacketCodec::SetLog(const BaseLog& log) { m_log.Assign(log); }

void TarqPacketCodec::SetKeepRawHeader(bool keep) {
    m_keepRaw = keep;
    if (!keep) m_rawHeader.clear();
}

// A header-only packet is delivered at the end of its attribute line and the parser returns to
// state 0. It does not skip a payload: bytes that follow are searched for the next "SSP".
void TarqPacketCodec::SetHeaderOnly(bool headerOnly) { m_headerOnly = headerOnly; }

void TarqPacketCodec::SetFraming(Framing framing) {
    // Only the pointer changes; the parse state, a carried token and the queued blocks stay as
    // they are.
    m_rules = framing == Framing::kFused ? &kFusedRules : &kPlainRules;
}

bool TarqPacketCodec::Append(const BaseMemoryBlock& block) { return Queue(block, false); }

// The block may be lent out later: LendPayloadBlock then narrows its window to one payload, so the
// caller must no longer depend on the block's data range.
bool TarqPacketCodec::Adopt(const BaseMemoryBlock& block) { return Queue(block, true); }

bool TarqPacketCodec::Queue(const BaseMemoryBlock& block, bool lendable) {
    if (!block.IsValid()) return false;
    // This handle keeps the bytes alive while they are queued. Pointer and size are noted
    // separately, because lending changes the block's window while bytes behind the payload are
    // still to be read.
    BaseMemoryBlock shared(block, kHandleReference);
    const uint8_t* data = shared.GetData();
    const int size = shared.GetSize();
    // A valid block without bytes is accepted but not queued.
    if (!data || size <= 0) return true;
    m_blocks.push_back(Received{std::move(shared), data, static_cast<size_t>(size), 0, lendable});
    return true;
}

void TarqPacketCodec::NewTree() {
    // Shared, not assigned: an assignment would clone the new message into a second one.
    m_message.Assign(TarqMessage(0, 0, kHandleReference));
    // Store writes through m_tree while Deliver hands out m_message, so the two must be replaced
    // together.
    m_tree.Assign(m_message.GetValues());
}

// Abandons the packet in progress with its carried token and payload, but keeps the queued blocks:
// parsing goes on at the next unread byte. Clear drops those too.
void TarqPacketCodec::Reset() {
    m_discard = false;
    m_carry.clear();
    m_carryQuoted = false;
    m_carryCr = false;
    m_pending = false;
    m_hasLast = false;
    m_lastText.clear();
    m_dataSize = 0;
    m_filled = 0;
    m_data.Release();
    m_dataTop = nullptr;
    m_dataCapacity = 0;
    PacketReset();
}

// The smaller reset leaves the carried token and the pending delimiter alone; Run clears them
// itself where it needs to.
void TarqPacketCodec::PacketReset() {
    m_quote = false;
    m_state = 0;
    m_collecting = false;
    m_tree.DeleteNode(0);
}

void TarqPacketCodec::Clear() {
    Reset();
    m_blocks.clear();
}

// Answers an int so that -1, for no bytes left, differs from the byte 0xFF. A used-up block stays
// at the head until the next call, so other code that looks at the head must expect offset ==
// size.
int TarqPacketCodec::NextByte() {
    while (!m_blocks.empty()) {
        Received& head = m_blocks.front();
        if (head.offset < head.size) {
            const uint8_t byte = head.data[head.offset++];
            m_lastByte = byte;
            if (m_collecting) {
                // The count goes on past the limit while the copy stops, so that Run can still see
                // that the header is too long.
                ++m_headerBytes;
                if (m_keepRaw && m_headerBytes <= kMaxHeaderSize)
                    m_rawHeader.push_back(static_cast<char>(byte));
            }
            return byte;
        }
        m_blocks.pop_front();
    }
    return -1;
}

// Returns one token per call. A word ends only at the byte behind it, so that delimiter is parked
// in m_carry for the next call: "a=1" and a blank give the tokens a, =, 1 and a space. When the
// bytes run out, the unfinished token is carried over instead.
TarqPacketCodec::Token TarqPacketCodec::GetToken(Sink& sink) {
    Token token;
    const auto remember = [this](Token& out) {
        // The end of a token also ends the discarding that Run starts after an overlong quoted
        // one.
        m_discard = false;
        m_hasLast = true;
        m_lastKind = out.kind;
        m_lastText = out.text;
        return std::move(out);
    };
    // Comes before anything is read, since this delimiter was already taken from the input by the
    // previous call.
    if (m_pending) {
        token.kind = m_carryKind;
        token.text = std::move(m_carry);
        m_carry.clear();
        m_pending = false;
        return remember(token);
    }
    // An inactive sink also costs the packet in progress. m_inactive lets Run tell this kExit from
    // a lack of bytes.
    if (!sink.IsActive()) {
        Reset();
        m_inactive = true;
        token.kind = TokenKind::kExit;
        return token;
    }
    // The token being built: the carried start of it, whether it holds quoted bytes (then it
    // is a word even when empty) and whether it is exactly one bare CR.
    std::string& current = token.text;
    current = std::move(m_carry);
    m_carry.clear();
    bool quoted = m_carryQuoted;
    bool cr = m_carryCr;
    m_carryQuoted = m_carryCr = false;

    // The token returned last changes what a blank means. After '=' a blank or CR gives an empty
    // word, so "a= b=1" stores an empty a instead of taking b as its value; after a space, further
    // blanks are swallowed.
    const bool afterEquals = m_hasLast && m_lastKind == TokenKind::kEquals;
    const bool afterSpace = m_hasLast && m_lastKind == TokenKind::kSpace;
    const auto isWord = [&] { return !current.empty() || quoted; };
    // Ends the call without a token; what was built so far is carried into the next call.
    const auto keep = [&](TokenKind kind) {
        m_carry = std::move(current);
        m_carryQuoted = quoted;
        m_carryCr = cr;
        Token out;
        out.kind = kind;
        return out;
    };
    const auto delimiter = [&](TokenKind kind, const char* text) {
        token.kind = kind;
        current = text;
        return remember(token);
    };
    // Returns the token built as a word; the delimiter that ended it is returned next.
    const auto wordThen = [&](TokenKind kind, const char* text) {
        m_carry = text;
        m_carryKind = kind;
        m_pending = true;
        token.kind = TokenKind::kWord;
        return remember(token);
    };

    const ByteClass* const classes = m_rules->classes;
    const size_t maxToken = m_rules->maxToken;
    // The step limit hands control back to Run, and the next call asks the sink again whether it
    // is still active.
    for (int steps = kTokenSteps; steps > 0; --steps) {
        // Tested before the next byte is read: a token of exactly maxToken bytes passes, and one
        // more byte makes the next step refuse it.
        if (current.size() > maxToken) {
            Token out;
            out.kind = TokenKind::kError;
            return out;
        }
        const int next = NextByte();
        if (next < 0) return keep(TokenKind::kExit);
        const uint8_t b = static_cast<uint8_t>(next);
        const ByteClass c = classes[b];
        // Inside quotes the delimiters are text, so "a b/c" is one word. m_quote is a member
        // because quoted text may run on into the next call.
        if (c == ByteClass::kWord || (m_quote && c != ByteClass::kQuote && c != ByteClass::kPause)) {
            if (!m_discard) current.push_back(static_cast<char>(b));
            cr = false;
            continue;
        }
        switch (c) {
            case ByteClass::kPause:
                // Ends the call but not the token: the part built so far goes on with the byte
                // behind the pause.
                return keep(TokenKind::kExit);
            case ByteClass::kQuote:
                m_quote = !m_quote;
                // Makes the token a word even when nothing stands between the quotes.
                quoted = true;
                cr = false;
                continue;
            case ByteClass::kSlash:
                return isWord() ? wordThen(TokenKind::kSlash, "/") : delimiter(TokenKind::kSlash, "/");
            case ByteClass::kEquals:
                return isWord() ? wordThen(TokenKind::kEquals, "=") : delimiter(TokenKind::kEquals, "=");
            case ByteClass::kCr:
                if (isWord() || afterEquals) {
                    // The CR starts the next token, not pending: a LF behind it makes CR LF.
                    token.kind = TokenKind::kWord;
                    Token out = remember(token);
                    m_carry = "\r";
                    m_carryCr = true;
                    return out;
                }
                // The CR waits here for a LF. If a word byte follows instead, the CR stays as the
                // first byte of that word.
                current = "\r";
                cr = true;
                continue;
            case ByteClass::kLf:
                // What stands before a LF decides its meaning: behind a CR it completes a line
                // end, behind a word it ends the word like a blank, and with nothing built it is
                // ignored.
                if (!isWord()) continue;
                if (cr) return delimiter(TokenKind::kLineEnd, "\r\n");
                return wordThen(TokenKind::kSpace, " ");
            case ByteClass::kBlank:
                if (isWord() || afterEquals) return wordThen(TokenKind::kSpace, " ");
                if (afterSpace) continue;
                return delimiter(TokenKind::kSpace, " ");
            case ByteClass::kEtx:
                // A word being built is overwritten and lost here, not returned first as with the
                // other delimiters.
                return delimiter(TokenKind::kCtrlC, "Ctrl_C");
            case ByteClass::kWord:
            case ByteClass::kEnd:
                break;
        }
        // Any other control byte, and with the plain rules 0x80..0xFE, ends a word and is dropped.
        if (isWord()) {
            token.kind = TokenKind::kWord;
            return remember(token);
        }
    }
    return keep(TokenKind::kYield);
}

namespace {

// Makes the message of the first complete packet the caller's and ends the run.
class FirstPacket : public TarqPacketCodec::Sink {
public:
    explicit FirstPacket(TarqMessage& out) : m_out(out) {}
    bool OnPacket(TarqMessage& message) override {
        m_out.Assign(message);
        m_complete = true;
        return false;
    }
    bool Complete() const { return m_complete; }

private:
    TarqMessage& m_out;
    bool m_complete = false;
};

}  // namespace

// Append rather than Adopt, so the payload is copied and the caller's block keeps its window.
// Clear first drops the input of earlier use; bytes behind the packet stay queued. False means
// that the block held no complete packet.
bool TarqPacketCodec::TakeFirstPacket(const BaseMemoryBlock& block, TarqMessage& out) {
    Clear();
    Append(block);
    FirstPacket sink(out);
    while (Run(sink) == RunResult::kMore) {
    }
    return sink.Complete();
}

TarqPacketCodec::RunResult TarqPacketCodec::Run(Sink& sink) {
    m_inactive = false;
    // The pass limit lets a long queue be worked off in slices: the caller gets control back with
    // kMore and calls again.
    for (int pass = 0; pass < kRunPasses; ++pass) {
        Pass result = Pass::kGoOn;
        if (m_state == 18) {
            result = PayloadStep(sink);
        } else {
            Token token = GetToken(sink);
            switch (token.kind) {
                case TokenKind::kExit:
                    if (m_inactive) return RunResult::kStopped;
                    return HasBytes() ? RunResult::kMore : RunResult::kNeedBytes;
                case TokenKind::kYield:
                    continue;
                case TokenKind::kError:
                    LogTokenError();
                    m_carry.clear();
                    m_carryQuoted = m_carryCr = m_pending = false;
                    if (m_quote) {
                        // Inside quotes an "SSP" may be part of the text: the rest of the token
                        // is read without being kept, and the parse starts over behind it.
                        PacketReset();
                        // Set again because PacketReset has just cleared it: the next bytes still
                        // lie inside the quotes, up to the closing one.
                        m_quote = true;
                        m_discard = true;
                        continue;
                    }
                    PacketReset();
                    // False means that the head block was dropped without a new start in it;
                    // blocks behind it wait for the next run.
                    if (!Resynchronise()) return HasBytes() ? RunResult::kMore : RunResult::kNeedBytes;
                    continue;
                default:
                    result = Parse(token, sink);
                    break;
            }
            // Tested after each token, so the count may already be well past the limit. Reset
            // keeps the queue, and state 0 then looks for the next packet in the bytes that
            // follow.
            if (m_collecting && m_headerBytes > kMaxHeaderSize) {
                m_log.Error(kReaderCode, kParse, "header size error", m_headerBytes);
                Reset();
            }
        }
        switch (result) {
            case Pass::kGoOn:
                break;
            case Pass::kNeedBytes:
                return RunResult::kNeedBytes;
            case Pass::kStopped:
                return RunResult::kStopped;
        }
    }
    // A pending delimiter is work left over even when the queue is empty.
    return HasBytes() || m_pending ? RunResult::kMore : RunResult::kNeedBytes;
}

void TarqPacketCodec::LogTokenError() {
    if (m_rules->framing == Framing::kFused) {
        m_log.Error(kTokenCode, "GetToken loop error", PeerText(m_lastText));
        m_log.Debug(kTokenCode, "TarqPacketCodec::GetToken", "Token exit", m_state);
        return;
    }
    m_log.Error(kReaderCode, "TarqPacketCodec::GetToken", "GetToken loop error");
    m_log.Error(kReaderCode, "prevToken=", PeerText(m_lastText), m_state);
}

// Moves the state machine on by one token. States 1 to 6 read the prefix, 7 and 8 the command and
// interface, 10 to 12 the parameters, 13 to 16 the data attributes, 19 and 20 the line ends behind
// a payload; state 18, the payload itself, belongs to PayloadStep. "SSP/1.0/12 GET" runs through
// 0, 1, 2, 3, 4, 5, 7 and 8.
TarqPacketCodec::Pass TarqPacketCodec::Parse(Token& token, Sink& sink) {
    const TokenKind kind = token.kind;
    if (kind == TokenKind::kCtrlC && m_rules->etxResets) {
        Reset();
        return Pass::kGoOn;
    }
    const bool blank = kind == TokenKind::kSpace || kind == TokenKind::kSlash;
    const bool lineEnd = kind == TokenKind::kLineEnd;
    const std::string& text = token.text;
    switch (m_state) {
        case 0:
            if (kind == TokenKind::kWord && text == "SSP") {
                m_collecting = true;
                m_rawHeader.clear();
                // The three letters and the byte that ended them were read before collecting
                // began, so they are counted here. m_lastByte is that fourth byte.
                m_headerBytes = 4;
                if (m_keepRaw) {
                    m_rawHeader = "SSP";
                    if (m_lastByte >= 0) m_rawHeader.push_back(static_cast<char>(m_lastByte));
                }
                m_state = 1;
            }
            return Pass::kGoOn;
        case 1:
        case 3:
        case 5:
            // A slash leads to the next prefix field and a space straight to the command, so
            // fields may be left off at the end: "SSP GET" goes from 1 to 7.
            if (kind == TokenKind::kSlash)
                m_state += 1;
            else if (kind == TokenKind::kSpace)
                m_state = 7;
            return Pass::kGoOn;
        case 2:
            Store("/header/vertion", text);
            m_state = 3;
            return Pass::kGoOn;
        case 4:
            m_sessionText = text;
            Store("/header/session", text);
            m_state = 5;
            return Pass::kGoOn;
        case 6:
            // Replaces the text of state 4 in m_sessionText only; the tree keeps the earlier one.
            m_sessionText = text;
            m_state = 7;
            return Pass::kGoOn;
        case 7:
            if (blank) return Pass::kGoOn;
            Store("/command", text);
            m_state = 8;
            return Pass::kGoOn;
        case 8:
            if (blank) return Pass::kGoOn;
            if (lineEnd) {
                m_log.Error(0, kParse, "no interface name");
                // Logged but not fatal: the line end closes the command line as usual, and the
                // packet goes on with the data line.
                m_state = 13;
                return Pass::kGoOn;
            }
            Store("/interface", text);
            m_state = 10;
            return Pass::kGoOn;
        case 10:
            if (blank) return Pass::kGoOn;
            if (lineEnd) {
                m_state = 13;
                return Pass::kGoOn;
            }
            m_name = "/param/" + text;
            m_state = 11;
            return Pass::kGoOn;
        case 11:
            if (kind == TokenKind::kEquals) {
                m_state = 12;
            } else if (kind == TokenKind::kSpace || lineEnd) {
                // A parameter without '=' gets an empty text. The token that ended it decides what
                // follows: the data line after a line end, the next name after a space.
                Store(m_name, std::string());
                m_state = lineEnd ? 13 : 10;
            }
            return Pass::kGoOn;
        case 12:
            if (blank) return Pass::kGoOn;
            Store(m_name, text);
            m_state = 10;
            return Pass::kGoOn;
        case 13:
            if (blank) return Pass::kGoOn;
            // An empty second line ends a packet without payload. The state is set before the sink
            // is called, so that a stopped run resumes with a new packet.
            if (lineEnd) {
                m_collecting = false;
                m_state = 0;
                return Deliver(sink) ? Pass::kGoOn : Pass::kStopped;
            }
            m_name = "/data/" + text;
            m_state = 15;
            return Pass::kGoOn;
        case 14:
        case 15:
            if (m_state == 14 && blank) return Pass::kGoOn;
            if (lineEnd) {
                m_collecting = false;
                if (m_headerOnly) {
                    m_state = 0;
                    return Deliver(sink) ? Pass::kGoOn : Pass::kStopped;
                }
                TakePayloadBlock();
                return Pass::kGoOn;
            }
            if (m_state == 14) {
                m_name = "/data/" + text;
                m_state = 15;
            } else if (kind == TokenKind::kEquals) {
                m_state = 16;
            }
            return Pass::kGoOn;
        case 16:
            if (blank) return Pass::kGoOn;
            Store(m_name, text);
            m_state = 14;
            // This attribute alone steers the parser, by setting the payload size. In header-only
            // mode it is merely stored like the others.
            if (!m_headerOnly && m_name == "/data/length") {
                const long long length = ParseLong(text);
                if (length < 1 && m_rules->emptyBelowOneLength) {
                    m_dataSize = 0;
                    return Pass::kGoOn;
                }
                if (length < 1) {
                    m_log.Error(kReaderCode, kParse, "length error", static_cast<int>(length));
                    Reset();
                    return Pass::kGoOn;
                }
                m_dataSize = static_cast<int>(length);
            }
            return Pass::kGoOn;
        case 19:
        case 20:
            // The message was delivered before this state, so a wrong token does not touch it; the
            // search for the next packet starts behind the bytes read so far.
            if (!lineEnd) {
                m_log.Error(kReaderCode, m_state == 19 ? "data end error1 token=" : "data end error2 token=",
                            PeerText(text));
                Reset();
            } else if (m_state == 19) {
                m_state = 20;
            } else {
                Reset();
            }
            return Pass::kGoOn;
        default:
            return Pass::kGoOn;
    }
}

void TarqPacketCodec::TakePayloadBlock() {
    m_filled = 0;
    m_data.Release();
    m_dataTop = nullptr;
    m_dataCapacity = 0;
    // The block holds what has arrived of the payload and grows as more comes: the length a
    // header claims commits nothing before the bytes are there.
    if (m_dataSize > 0 && LendPayloadBlock()) {
        m_state = 18;
        return;
    }
    // A length above the largest class is refused before anything is allocated. A length of 0
    // passes, and PayloadStep then finds nothing wanted and delivers at once.
    if (m_dataSize > BaseMemoryBlock::kLargestClass || (m_dataSize > 0 && !GrowPayloadBlock())) {
        m_log.Error(kReaderCode, kParse, "mem error", 14);
        PacketReset();
        return;
    }
    m_state = 18;
}

bool TarqPacketCodec::LendPayloadBlock() {
    while (!m_blocks.empty() && m_blocks.front().offset == m_blocks.front().size) m_blocks.pop_front();
    // Lending needs the whole payload in the head block. With a share of 4 and a capacity of 4096,
    // a payload of 1024 bytes is lent, while one of 1000 is copied because 4096 / 4 exceeds it.
    if (m_blocks.empty()) return false;
    Received& head = m_blocks.front();
    const size_t size = static_cast<size_t>(m_dataSize);
    // A payload much smaller than the block is copied: the block would hold far more memory
    // than the payload as long as the message lives.
    if (!head.lendable || head.size - head.offset < size ||
        head.block.GetCapacity() / kLendShare > m_dataSize)
        return false;
    // The block's window becomes the payload; the reader goes on reading the bytes behind it
    // through its own pointer, and no other packet gets the block.
    if (!head.block.SetData(head.data + head.offset, m_dataSize)) return false;
    head.lendable = false;
    m_data.Assign(head.block);
    m_dataTop = head.block.GetData();
    // Capacity and fill both equal the payload size, so PayloadStep finds nothing left to copy.
    m_dataCapacity = m_dataSize;
    m_filled = m_dataSize;
    head.offset += size;
    if (head.offset == head.size) m_blocks.pop_front();
    return true;
}

size_t TarqPacketCodec::BufferedBytes() const {
    size_t bytes = 0;
    for (const Received& received : m_blocks) bytes += received.size - received.offset;
    return bytes;
}

bool TarqPacketCodec::GrowPayloadBlock() {
    // Room for every byte buffered now, and at least the next size class.
    const size_t wanted =
        std::max(static_cast<size_t>(m_filled) + BufferedBytes(), static_cast<size_t>(m_dataCapacity) + 1);
    // For a length of 1000, 300 buffered bytes ask for a block of 300 and none buffered for a
    // block of 1. The cap keeps the request within the payload, whatever else is queued behind it.
    const int size = static_cast<int>(std::min(wanted, static_cast<size_t>(m_dataSize)));
    BaseMemoryBlock block(size, 0, kHandleReference);
    const int capacity = block.IsValid() ? block.GetCapacity() : 0;
    uint8_t* top = capacity >= size ? block.GetTop() : nullptr;
    if (!top) return false;
    // Copied before m_data takes the new block, since m_dataTop still points into the old one.
    if (m_filled > 0) std::memcpy(top, m_dataTop, static_cast<size_t>(m_filled));
    m_data.Assign(block);
    m_dataTop = top;
    m_dataCapacity = capacity;
    return true;
}

TarqPacketCodec::Pass TarqPacketCodec::PayloadStep(Sink& sink) {
    for (int step = 0; step < kPayloadSteps; ++step) {
        const int wanted = m_dataSize - m_filled;
        if (wanted > 0) {
            if (m_blocks.empty()) return Pass::kNeedBytes;
            Received& head = m_blocks.front();
            const size_t available = head.size - head.offset;
            if (available == 0) {
                m_blocks.pop_front();
                continue;
            }
            if (m_filled == m_dataCapacity && !GrowPayloadBlock()) {
                m_log.Error(kReaderCode, kParse, "m_dataSize=", wanted);
                Reset();
                return Pass::kGoOn;
            }
            // Three limits apply: the bytes in this block, the bytes the payload still lacks, so
            // that the next packet stays queued, and the room left in the payload block, whose
            // capacity may be above or below the length.
            const size_t n = std::min(
                {available, static_cast<size_t>(wanted), static_cast<size_t>(m_dataCapacity - m_filled)});
            std::memcpy(m_dataTop + m_filled, head.data + head.offset, n);
            head.offset += n;
            m_filled += static_cast<int>(n);
            if (head.offset == head.size) m_blocks.pop_front();
            if (m_filled < m_dataSize) continue;
            // The block learns its content size only now that the payload is complete; until then
            // m_filled alone tells how much is there.
            if (!m_data.SetData(m_dataTop, m_dataSize)) {
                m_log.Error(kReaderCode, kParse, "m_dataSize=", m_dataSize);
                Reset();
                return Pass::kGoOn;
            }
        }
        if (!m_rules->skipsTerminator) {
            // Set before delivery, so that a run stopped by the sink resumes at the line ends
            // behind the payload.
            m_state = 19;
            return Deliver(sink) ? Pass::kGoOn : Pass::kStopped;
        }
        SkipTerminator();
        m_state = 0;
        const bool goOn = Deliver(sink);
        // Cleared only after Deliver, which uses the size to decide whether to attach the payload.
        m_dataSize = 0;
        return goOn ? Pass::kGoOn : Pass::kStopped;
    }
    return Pass::kGoOn;
}

void TarqPacketCodec::SkipTerminator() {
    if (m_blocks.empty()) return;
    Received& head = m_blocks.front();
    const size_t left = head.size - head.offset;
    if (m_log.GetLevel() > kLogInfo)
        m_log.Debug(kReaderCode, kParse, "complete buffer=", static_cast<int>(left));
    // With fewer bytes in the block, state 0 skips the terminator as tokens.
    if (left < kTerminatorSize) return;
    const char* const at = reinterpret_cast<const char*>(head.data + head.offset);
    if (std::memcmp(at, kTerminator, kTerminatorSize) != 0) {
        // Kept: they may be the start of the next packet, which state 0 then parses.
        m_log.Error(kReaderCode, "data end error1 token=", PeerText(std::string(at, kTerminatorSize)));
        return;
    }
    head.offset += kTerminatorSize;
    if (head.offset == head.size) m_blocks.pop_front();
}

bool TarqPacketCodec::Deliver(Sink& sink) {
    // This second handle keeps the finished message while NewTree gives the parser a new one. The
    // payload is let go as well, so later packets are not written into what the sink receives.
    TarqMessage message(m_message, kHandleReference);
    if (m_dataSize > 0 && m_data.IsValid()) message.SetData(m_data);
    m_data.Release();
    m_dataTop = nullptr;
    m_dataCapacity = 0;
    NewTree();
    return sink.OnPacket(message);
}

void TarqPacketCodec::Store(const std::string& path, const std::string& text) {
    // Quoted text may hold a zero byte, at which a C string would end, so such text is stored by
    // way of a BaseString.
    if (text.find('\0') == std::string::npos)
        m_tree.PutValue(path.c_str(), UtilValue(text.c_str()));
    else
        m_tree.PutValue(path.c_str(), UtilValue(BaseString(text)));
}

bool TarqPacketCodec::Resynchronise() {
    if (m_blocks.empty()) return false;
    Received& head = m_blocks.front();
    const std::string_view rest(reinterpret_cast<const char*>(head.data) + head.offset,
                                head.size - head.offset);
    // The search starts at the second unread byte, so a hit always moves the reader forward: with
    // "xxSSP" unread, the offset grows by 2.
    const size_t found = rest.size() > 1 ? rest.find(kSsp, 1) : std::string_view::npos;
    if (found != std::string_view::npos) {
        head.offset += found;
        return true;
    }
    // Without a hit the whole block goes, and parsing starts again with the one behind it.
    m_blocks.pop_front();
    if (m_rules->framing == Framing::kFused) m_log.Debug(kBufferCode, kParse, "remove buffer 2");
    return false;
}
