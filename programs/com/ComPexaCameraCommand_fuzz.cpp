// Feeds the camera command encoding arbitrary requests: a family, a command word and parameter
// texts chosen by the input. It never crashes, and no device text it builds holds a blank, CR,
// LF, '"' or another control byte (those would change the device's request line).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "programs/com/ComPexaCameraCommand.h"

namespace {

const char* const kServices[] = {"tarq.com.kq-r7",  "tarq.com.kq-p872", "tarq.com.kq-p873tzb", "tarq.com.kq-w58",
                                 "tarq.com.kq-p62", "tarq.other"};
const char* const kCommands[] = {"GET", "SET", "EXECUTE", "START"};

bool Clean(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '"') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ComPexaCameraCommand::Context context;
    context.serviceName = kServices[data[0] % 6];
    context.easyAf = (data[0] & 0x80) != 0;
    context.triggerSpeed = static_cast<int8_t>(data[1]);
    // Every preset exists, its values and name taken from the id.
    context.preset = [](int id) -> std::optional<ComPexaCameraCommand::Preset> {
        const auto clamped = [](int64_t value) {
            return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
        };
        return ComPexaCameraCommand::Preset{id, clamped(-int64_t{id}), clamped(int64_t{id} * 7),
                                            "p\r\n \"" + std::to_string(id)};
    };
    ComPexaCameraCommand::Request request;
    request.command = kCommands[data[1] % 4];
    // The rest: NUL-separated texts, given in turn to the parameter names.
    std::vector<std::string> texts(1);
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == 0) {
            texts.emplace_back();
        } else {
            texts.back().push_back(static_cast<char>(data[i]));
        }
    }
    size_t next = 0;
    for (const char* const* name = ComPexaCameraCommand::kParamNames; *name && next < texts.size(); ++name, ++next) {
        if (!texts[next].empty()) request.params[*name] = texts[next];
    }
    const ComPexaCameraCommand out = ComPexaCameraCommand::Encode(context, request);
    if (!Clean(out.text)) std::abort();
    if (out.route != ComPexaCameraCommand::Route::kHttp && !out.text.empty()) std::abort();
    if (out.route != ComPexaCameraCommand::Route::kRefused && (out.code < 1 || out.code > 49)) std::abort();
    return 0;
}
