#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kq_d51 {

// What an alarm datagram of the second family says: its payload is read as text up to the
// first NUL (or its end) and each input counts when its keyword stands anywhere in it, in the
// case given, alone or inside a longer word: "Alarm1" input 0, "Alarm2" input 1, "Motion"
// input 2. Nothing else of the payload is looked at. Any thread; reads no more than `length`
// bytes, at most a datagram's worth (kMaxLength); a longer datagram is no alarm datagram.
class ComPexaAlarmDatagram {
public:
    static constexpr int kInputs = 3;
    static constexpr size_t kMaxLength = 10000;

    using Inputs = std::array<bool, kInputs>;

    static Inputs Parse(const uint8_t* bytes, size_t length);
    // "Alarm1", "Alarm2", "Motion".
    static const char* Keyword(int input);
};

}  // namespace kq_d51
