#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/BaseMemoryBlock.h"

// The reply of a device's HTTP port assembled across reads in one buffer of fixed capacity (a
// memory block of the requested size's class), always NUL-terminated behind the data, and the
// few readings the device sessions make of it. A reply is complete once "Content-Length:" bytes
// stand behind the empty line; the length is read as a 64-bit number, one that is negative or
// beyond 32 bits counts as none, and one the buffer cannot hold is refused, so no length a
// device sends can make a reply wait for more than the buffer holds.
//
// Used on one session thread only; the block's data mutex is off.
class ComPexaHttpReply {
public:
    enum class Status {
        kIncomplete,  // the header or the body is not all there yet
        kNoBody,      // "Content-Length:" absent, zero, negative or beyond 32 bits
        kTooLong,     // the body named cannot fit in the buffer behind the header
        kComplete,
    };

    // A buffer of the class of `size` bytes (1000000 gives 1048576, 10000 gives 16384).
    explicit ComPexaHttpReply(int size);

    // Places the piece behind the held bytes when `append` and it fits in front of the capacity,
    // else at the buffer start (what was held is dropped). false without buffer.
    bool Put(const uint8_t* bytes, int length, bool append);
    // The held bytes.
    std::string_view Text();
    int Capacity() { return m_block.GetCapacity(); }
    // Where the body begins: the position of the first "\r\n\r\n" + 4; -1 while it is absent.
    static int HeaderLength(std::string_view text);
    // How far the reply in the text has come; a complete reply's length (header and body) goes
    // to `length`: what follows it belongs to the next reply.
    static Status Check(std::string_view text, int capacity, size_t* length = nullptr);

    // Acts on a status: the continuation flag becomes 1 while the reply is incomplete, else 0; a
    // reply without body calls `noBody`, one too long for the buffer `tooLong`. True only when the
    // reply is complete.
    template <typename NoBody, typename TooLong>
    static bool Settle(Status status, int32_t& continuation, NoBody noBody, TooLong tooLong) {
        continuation = status == Status::kIncomplete ? 1 : 0;
        if (status == Status::kNoBody) noBody();
        if (status == Status::kTooLong) tooLong();
        return status == Status::kComplete;
    }

    // The text behind the first occurrence of the key, up to the next terminator or the end;
    // empty when the key does not occur.
    static std::string GetParamValue(std::string_view text, std::string_view key, std::string_view terminator);
    // The decimal number at the start of the text: leading blanks skipped, an optional sign, the
    // digits up to the first other character; 0 when there is none; held at the int64 limits.
    static int64_t NumberOf(std::string_view text);

private:
    BaseMemoryBlock m_block;
};
