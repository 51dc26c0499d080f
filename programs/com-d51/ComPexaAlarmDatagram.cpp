/*
 * Turns a datagram into one flag per input by searching its text for each keyword in turn, so one
 * datagram can set several flags.
 */
#include "programs/com-d51/ComPexaAlarmDatagram.h"

#include <cstring>
#include <string_view>

namespace kq_d51 {

namespace {

constexpr const char* kKeywords[ComPexaAlarmDatagram::kInputs] = {"Alarm1", "Alarm2", "Motion"};

}  // namespace

const char* ComPexaAlarmDatagram::Keyword(int input) {
    return input >= 0 && input < kInputs ? kKeywords[input] : "";
}

ComPexaAlarmDatagram::Inputs ComPexaAlarmDatagram::Parse(const uint8_t* bytes, size_t length) {
    Inputs inputs{};
    if (bytes == nullptr || length > kMaxLength) return inputs;
    const char* text = reinterpret_cast<const char*>(bytes);
    // strnlen stops at length when there is no NUL, so the bytes need no terminator.
    const std::string_view payload(text, strnlen(text, length));
    for (int input = 0; input < kInputs; ++input) inputs[input] = payload.find(kKeywords[input]) != std::string_view::npos;
    return inputs;
}

}  // namespace kq_d51
