// Feeds arbitrary datagrams to the alarm datagram reader: it never reads past the bytes given,
// and the inputs it finds are exactly those whose keyword stands in the text before the first
// NUL, as a plain byte search of its own finds them; a datagram over 10000 bytes gives none.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "programs/com-d51/ComPexaAlarmDatagram.h"

namespace {

bool Holds(const uint8_t* bytes, size_t length, const char* keyword) {
    const size_t n = std::strlen(keyword);
    for (size_t at = 0; at + n <= length; ++at) {
        if (std::memcmp(bytes + at, keyword, n) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the size, so that a read past it is seen by the sanitizer.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    const kq_d51::ComPexaAlarmDatagram::Inputs inputs = kq_d51::ComPexaAlarmDatagram::Parse(bytes.get(), size);
    const size_t text = static_cast<size_t>(std::find(bytes.get(), bytes.get() + size, 0) - bytes.get());
    const char* const keywords[] = {"Alarm1", "Alarm2", "Motion"};
    for (int input = 0; input < kq_d51::ComPexaAlarmDatagram::kInputs; ++input) {
        const bool expected = size <= kq_d51::ComPexaAlarmDatagram::kMaxLength && Holds(bytes.get(), text, keywords[input]);
        if (inputs[static_cast<size_t>(input)] != expected) std::abort();
    }
    return 0;
}
