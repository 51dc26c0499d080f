/*
 * Collects the pieces of a device's HTTP reply in one buffer and judges from the text how far the
 * reply has come. Bytes enter through Put and leave as the view Text gives; Check takes that view,
 * finds the end of the header with HeaderLength and reads the body length with GetParamValue and
 * NumberOf. The reading functions are static and keep no state, so they work on whatever text they
 * are given; the state between reads is the block alone.
 */
#include "programs/com/ComPexaHttpReply.h"

#include <cstring>
#include <limits>

ComPexaHttpReply::ComPexaHttpReply(int size) : m_block(size, 0, kHandleReference) { m_block.SetNoLock(true); }

bool ComPexaHttpReply::Put(const uint8_t* bytes, int length, bool append) {
    uint8_t* top = m_block.GetTop();
    if (top == nullptr || length < 0) return false;
    int offset = append ? m_block.GetSize() : 0;
    // One byte stays reserved for the terminating zero, hence <= and not <: a block of 16384 holds
    // 16383 bytes at most. With 10002 bytes held, a piece of 10000 would end at 20002, so it goes
    // to the start instead.
    if (m_block.GetCapacity() <= offset + length) offset = 0;
    // Tested before anything is written, so a refused piece leaves the held bytes and their size
    // as they were.
    if (m_block.GetCapacity() <= length) return false;
    // Clears one byte more than the piece has; the copy below overwrites all but that last one,
    // which remains as the terminator.
    std::memset(top + offset, 0, static_cast<size_t>(length) + 1);
    std::memcpy(top + offset, bytes, static_cast<size_t>(length));
    return m_block.SetData(nullptr, offset + length);
}

std::string_view ComPexaHttpReply::Text() {
    const uint8_t* top = m_block.GetTop();
    if (top == nullptr) return {};
    // The view points into the buffer and copies nothing: the next Put overwrites what it shows,
    // so take what is needed before that.
    return std::string_view(reinterpret_cast<const char*>(top), static_cast<size_t>(m_block.GetSize()));
}

int ComPexaHttpReply::HeaderLength(std::string_view text) {
    const size_t end = text.find("\r\n\r\n");
    return end == std::string_view::npos ? -1 : static_cast<int>(end + 4);
}

ComPexaHttpReply::Status ComPexaHttpReply::Check(std::string_view text, int capacity, size_t* length) {
    const int header = HeaderLength(text);
    if (header < 0) return Status::kIncomplete;
    // An absent key gives an empty string and NumberOf reads that as 0, so absent, zero and
    // non-numeric lengths all end in kNoBody.
    const int64_t body = NumberOf(GetParamValue(text, "Content-Length:", "\r\n"));
    // A length beyond the 32-bit count of the devices is no length at all.
    if (body <= 0 || body > std::numeric_limits<int32_t>::max()) return Status::kNoBody;
    // The buffer holds capacity - 1 bytes and the terminating zero.
    if (body > static_cast<int64_t>(capacity) - 1 - header) return Status::kTooLong;
    // Comes after the capacity test, so a body that can never fit is refused as soon as its header
    // is there. With a 42-byte header and 16384 bytes of capacity, 16341 still waits for its body
    // and 16342 is too long.
    if (static_cast<int64_t>(text.size()) < header + body) return Status::kIncomplete;
    // Written for a complete reply only; in the other cases the caller's variable keeps its value.
    if (length != nullptr) *length = static_cast<size_t>(header + body);
    return Status::kComplete;
}

std::string ComPexaHttpReply::GetParamValue(std::string_view text, std::string_view key, std::string_view terminator) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = text.substr(at + key.size());
    // Without a terminator find gives npos, and substr then takes everything to the end.
    return std::string(rest.substr(0, rest.find(terminator)));
}

int64_t ComPexaHttpReply::NumberOf(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The limit is tested before multiplying, so the product cannot overflow.
        // 922337203685477580 followed by 7 gives exactly the int64 maximum, followed by 8 it is
        // held there; once held, each further digit keeps it there.
        value = value > (kLimit - digit) / 10 ? kLimit : value * 10 + digit;
    }
    // The value is at most the int64 maximum, so negating it cannot overflow.
    return negative ? -value : value;
}
