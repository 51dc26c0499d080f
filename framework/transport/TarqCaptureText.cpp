/*
 * Turns the head of a packet into text for one log entry. TarqCaptureText trims the input and
 * passes it to MaskSecrets, which copies it character by character and swaps secret values for a
 * mask, then trims the result again and marks line ends. No state is kept between calls.
 */
#include "framework/transport/TarqCaptureText.h"

#include "platform/AsciiCase.h"

namespace {

constexpr size_t kCaptureLimit = 2047;
constexpr std::string_view kMask = "***";

// A slash does not end a bare value, so abc/def is masked whole; it does end a name, so
// /param/passwd yields the name passwd.
bool EndsBareValue(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool EndsName(char c) { return c == ' ' || c == '\t' || c == '/' || c == '\r' || c == '\n'; }

// Whether a parameter name, folded to lower case, names a secret.
bool IsSecretName(std::string_view folded) {
    for (std::string_view word : {"pass", "pwd", "key", "auth", "secret"})
        if (folded.find(word) != std::string_view::npos) return true;
    return false;
}

// Masks the values of secret parameters: a name ends at "=", and runs back to the previous
// blank, "/" or line end.
std::string MaskSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t nameStart = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && EndsName(c)) {
            nameStart = i + 1;
        } else if (!quoted && c == '=') {
            const std::string name = platform::FoldAsciiCase(text.substr(nameStart, i - nameStart));
            if (IsSecretName(name)) {
                out += '=';
                size_t end = i + 1;
                if (end < text.size() && text[end] == '"') {
                    size_t close = text.find('"', end + 1);
                    out += '"';
                    out += kMask;
                    // Without a closing quote, everything left counts as the value and is dropped.
                    if (close == std::string_view::npos) return out;
                    out += '"';
                    end = close + 1;
                } else {
                    while (end < text.size() && !EndsBareValue(text[end])) ++end;
                    out += kMask;
                }
                // Steps back one so that the loop's ++i lands on end: a blank behind the value is
                // then copied as usual and starts the next name.
                i = end - 1;
                nameStart = end;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string TarqCaptureText(std::string_view head) {
    head = head.substr(0, head.find('\0'));
    std::string text = MaskSecrets(head.substr(0, kCaptureLimit));
    // Masking can lengthen the text, pass=1 becoming pass=***, so the limit is applied a second
    // time.
    if (text.size() > kCaptureLimit) text.resize(kCaptureLimit);
    size_t from = 1;
    for (int pair = 0; pair < 2; ++pair) {
        size_t at = text.find("\r\n", from);
        if (at == std::string::npos) break;
        text[at] = '$';
        text[at + 1] = '#';
        from = at + 2;
    }
    return text;
}
