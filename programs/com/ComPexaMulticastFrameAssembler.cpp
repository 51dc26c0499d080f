/*
 * Sorts datagrams into a window keyed by sequence number and cuts complete JPEG frames out of it.
 * Add reads the header, classes the packet, narrows its block to the payload, stores it and trims
 * the window; Assemble walks the window once from the oldest number and asks CompleteFrom at each
 * first packet. Both rely on m_oldestSeq naming a held entry, or -1 when the window is empty. A
 * caller announces a batch with BeginBatch, adds its datagrams and then calls Assemble, again and
 * again if several frames may be ready.
 */
#include "programs/com/ComPexaMulticastFrameAssembler.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kRtpHeader = 12;
constexpr int kLongHeader = 28;
constexpr int kShortHeader = 8;
constexpr int kLongType = 0xFC;
constexpr int kNeverLastType = 0xBF;
constexpr int kLastTestEnd = 20;  // the form-0 last test reads the values at 16 and 18
constexpr int kFrameShift = 6;
constexpr int kSeqMask = 0xFFFF;
constexpr int kHalfRange = 32768;
constexpr int kMaxSizeDigits = 10;
constexpr uint8_t kImageStart[] = {0xFF, 0xD8, 0xFF, 0xE0};
constexpr char kSizeText[] = "size = ";

// Puts the low byte first whatever the machine's byte order: 05 04 gives 1029.
int Little16(const uint8_t* at) { return at[0] | at[1] << 8; }

int Next(int seq) { return (seq + 1) & kSeqMask; }

// How far a number lies after the base in circular order.
int Distance(int base, int seq) { return (seq - base) & kSeqMask; }

}  // namespace

std::optional<ComPexaMulticastFrameAssembler::Header> ComPexaMulticastFrameAssembler::ReadHeader(const uint8_t* data,
                                                                                                 int size,
                                                                                                 int headerMode) {
    Header header;
    if (headerMode == kHeaderRtp) {
        if (size < kRtpHeader) return std::nullopt;
        header.marked = (data[1] & 0x80) != 0;
        header.seq = static_cast<uint16_t>(data[2] << 8 | data[3]);
        header.length = kRtpHeader;
        return header;
    }
    if (size < 4) return std::nullopt;
    const int type = Little16(data + 2);
    header.length = type == kLongType ? kLongHeader : kShortHeader;
    // The second test matters for short headers: 8 bytes hold the header, but the last test below
    // reads up to byte 19. Type 0xBF skips that test and so needs no more than its 8 bytes.
    if (size < header.length || (type != kNeverLastType && size < kLastTestEnd)) return std::nullopt;
    const int index = type == kLongType ? Little16(data + 16) : 0;
    // Six bits are left for the index, and the frame number repeats after 1024 frames. Frame 1029
    // with index 7 gives 65856 | 7 = 65863, masked to 327.
    header.seq = static_cast<uint16_t>((Little16(data) << kFrameShift | index) & kSeqMask);
    header.marked = type != kNeverLastType && Little16(data + 16) == Little16(data + 18);
    return header;
}

bool ComPexaMulticastFrameAssembler::StartsImage(const uint8_t* payload, int size) {
    return size >= static_cast<int>(sizeof(kImageStart)) && std::memcmp(payload, kImageStart, sizeof(kImageStart)) == 0;
}

int64_t ComPexaMulticastFrameAssembler::GivenSize(const uint8_t* payload, int size) {
    if (size <= 0) return -1;
    const uint8_t* end = payload + size;
    // The - 1 leaves out the literal's terminating zero, which the payload need not contain.
    const uint8_t* text = std::search(payload, end, kSizeText, kSizeText + sizeof(kSizeText) - 1);
    if (text == end) return -1;
    int64_t value = 0;
    int digits = 0;
    // Ten digits keep the value far inside int64; "12345678901234" is read as 1234567890.
    for (const uint8_t* at = text + sizeof(kSizeText) - 1; at < end && digits < kMaxSizeDigits; ++at, ++digits) {
        if (*at < '0' || *at > '9') break;
        value = value * 10 + (*at - '0');
    }
    return digits == 0 ? -1 : value;
}

bool ComPexaMulticastFrameAssembler::IsOlder(int s, int o) {
    // The second half covers the wrap: 65535 is older than 0, as they lie 65535 > 32768 apart. At
    // a distance of exactly 32768 neither number is older than the other.
    return (s < o && o - s < kHalfRange) || (s > o && s - o > kHalfRange);
}

void ComPexaMulticastFrameAssembler::Reset() {
    // The header mode stays, and m_arrivals runs on, since arrival numbers are only compared with
    // each other.
    m_packets.clear();
    m_oldestSeq = m_newestSeq = -1;
    m_incompleteCount = 0;
    m_lastSeenLast = false;
}

ComPexaMulticastFrameAssembler::Window::iterator ComPexaMulticastFrameAssembler::AtOrAfter(int seq) {
    auto found = m_packets.lower_bound(seq);
    // Past the highest number the order continues at the lowest. With an empty window this is
    // end(), so callers make sure an entry exists before they use it.
    return found == m_packets.end() ? m_packets.begin() : found;
}

bool ComPexaMulticastFrameAssembler::Add(const BaseMemoryBlock& datagram) {
    // A second handle on the same area, narrowed to the payload further down. The datagram's bytes
    // must therefore stay unchanged while the packet waits.
    BaseMemoryBlock block(datagram, kHandleReference);
    uint8_t* data = block.GetData();
    const int size = block.GetSize();
    const std::optional<Header> header = data ? ReadHeader(data, size, m_headerMode) : std::nullopt;
    // A duplicate is turned away before the flag below is set, so a repeated last packet does not
    // make an attempt due.
    if (!header || m_packets.count(header->seq)) return false;
    if (header->marked) m_lastSeenLast = true;
    // The image start outranks the mark: a one-packet frame is kFirst with marked set, which
    // CompleteFrom tests before it looks further.
    const int kind = StartsImage(data + header->length, size - header->length) ? kFirst
                     : header->marked                                         ? kLast
                                                                              : kMiddle;
    block.SetData(data + header->length, size - header->length);
    // The payload shares the datagram's area (assigning a block would copy it).
    m_packets.emplace(header->seq, Packet{kind, header->marked, BaseMemoryBlock(block, kHandleReference), m_arrivals++});

    if (m_oldestSeq < 0) {
        m_oldestSeq = m_newestSeq = header->seq;
    } else {
        if (IsOlder(header->seq, m_oldestSeq)) m_oldestSeq = header->seq;
        if (IsOlder(m_newestSeq, header->seq)) m_newestSeq = header->seq;
    }
    Trim();
    return true;
}

void ComPexaMulticastFrameAssembler::Trim() {
    while (static_cast<int>(m_packets.size()) > kWindow) {
        // Add enters one packet and trims at once, so at most one goes each time, and never the
        // new one, whose arrival number is the highest.
        auto held = std::min_element(m_packets.begin(), m_packets.end(), [](const auto& a, const auto& b) {
            return a.second.arrival < b.second.arrival;
        });
        // Copied out first, because the erase invalidates the iterator.
        const int dropped = held->first;
        m_packets.erase(held);
        if (dropped == m_oldestSeq) m_oldestSeq = AtOrAfter(Next(dropped))->first;
    }
}

std::optional<int> ComPexaMulticastFrameAssembler::CompleteFrom(int first) const {
    // The number must be in the window, as at() throws otherwise.
    if (m_packets.at(first).marked) return first;
    int seq = first;
    // A frame cannot have more packets than the window, which bounds the walk even around the
    // whole circle.
    for (size_t step = 1; step < m_packets.size(); ++step) {
        seq = Next(seq);
        const auto found = m_packets.find(seq);
        // A number missing inside the frame, or a frame that begins before this one ended.
        if (found == m_packets.end() || found->second.kind == kFirst) return std::nullopt;
        if (found->second.kind == kLast) return seq;
    }
    return std::nullopt;
}

std::optional<ComPexaMulticastFrameAssembler::Frame> ComPexaMulticastFrameAssembler::Assemble() {
    // An attempt is due when this batch brought a last packet or an earlier attempt failed. The
    // second case matters when the last packet came in one batch and a missing middle one in the
    // next.
    if (m_oldestSeq < 0 || m_packets.empty() || (!m_lastSeenLast && m_incompleteCount == 0)) return std::nullopt;
    int first = 0;
    std::optional<int> last;
    auto at = AtOrAfter(m_oldestSeq);
    for (size_t step = 0; step < m_packets.size() && !last; ++step) {
        if (at->second.kind == kFirst) {
            first = at->first;
            last = CompleteFrom(first);
        }
        if (++at == m_packets.end()) at = m_packets.begin();
    }
    if (!last) {
        // Only zero or not zero is tested; the cap keeps the counter from overflowing on a stream
        // that never completes.
        if (m_incompleteCount < kWindow * 1000) ++m_incompleteCount;
        return std::nullopt;
    }

    Frame frame;
    frame.first = static_cast<uint16_t>(first);
    frame.last = static_cast<uint16_t>(*last);
    // The end is tested after the payload is taken, since a frame may be one packet and may wrap,
    // where a test for seq <= last would fail.
    for (int seq = first;; seq = Next(seq)) {
        frame.payloads.push_back(m_packets.at(seq).payload);
        if (seq == *last) break;
    }
    // The frame and every older packet leave the window.
    const int span = Distance(m_oldestSeq, *last);
    // Distances count from the unchanged m_oldestSeq, so the wrap does no harm: with oldest 65534
    // and last 65535 the span is 1, both go, and number 0 at distance 2 stays.
    for (auto it = AtOrAfter(m_oldestSeq); !m_packets.empty() && Distance(m_oldestSeq, it->first) <= span;) {
        it = m_packets.erase(it);
        if (it == m_packets.end()) it = m_packets.begin();
    }
    if (m_packets.empty())
        m_oldestSeq = m_newestSeq = -1;
    else
        m_oldestSeq = AtOrAfter(Next(*last))->first;
    // m_lastSeenLast stays set, so a further call in the same batch can take the next frame.
    m_incompleteCount = 0;
    return frame;
}
