/*
 * Builds the JPEG and G.711 frames that the simulated ports send, from files that Load keeps in
 * memory. Load must have succeeded first, since both builders take a remainder by the size of what
 * it read. The builders change no member, so several connections can use one object at once.
 */
#include "tools/devsim/DevsimFrames.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t kJfifEnd = 20;       // FF D8 and a 16-byte APP0 segment
constexpr size_t kCommentBytes = 120; // the comment's data, offsets 24 to 143
// At G.711's 8000 samples a second this is 64 ms of sound.
constexpr size_t kSamples = 512;

// A missing file and an empty one both give an empty string, which Load's size checks turn down.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return in ? bytes.str() : std::string();
}

// Overwrites in place, so the frame keeps its length as long as the text ends within it.
void Put(std::string& at, size_t offset, const std::string& text) { at.replace(offset, text.size(), text); }

void PutBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

bool DevsimFrames::Load(const std::string& folder) {
    for (const char* name : {"picture0.jpg", "picture1.jpg"}) {
        std::string picture = ReadFile(folder + "/" + name);
        // Length bytes 00 10 fix the segment's end at 2 + 2 + 16 = 20, the point where JpegFrame
        // cuts the picture.
        if (picture.size() < kJfifEnd + 2 || picture.compare(6, 4, "JFIF") != 0 ||
            static_cast<uint8_t>(picture[4]) != 0 || static_cast<uint8_t>(picture[5]) != 16) {
            return false;
        }
        m_pictures.push_back(std::move(picture));
    }
    m_tone = ReadFile(folder + "/tone440.ulaw");
    return m_tone.size() >= kSamples;
}

std::string DevsimFrames::JpegFrame(uint64_t counter, int sizeField, bool badEnd) const {
    const std::string& picture = m_pictures[counter % m_pictures.size()];
    std::string frame = picture.substr(0, kJfifEnd);
    frame += "\xFF\xFE";
    // The segment's length counts its own two bytes: 120 + 2 = 122, or 00 7A.
    frame.push_back(static_cast<char>(((kCommentBytes + 2) >> 8) & 0xFF));
    frame.push_back(static_cast<char>((kCommentBytes + 2) & 0xFF));
    const size_t comment = frame.size();
    frame += std::string(kCommentBytes, ' ');
    frame += picture.substr(kJfifEnd);
    char counterText[32];
    // The remainder keeps the text at eight characters, whatever the counter.
    std::snprintf(counterText, sizeof counterText, "#%07llu", static_cast<unsigned long long>(counter % 10000000));
    Put(frame, comment, counterText);  // offsets 24 to 31
    Put(frame, 33, "size");
    char sizeText[12];
    // The frame already has its final size here. Eleven characters hold the longest int, sign
    // included.
    std::snprintf(sizeText, sizeof sizeText, "%-11d", sizeField < 0 ? static_cast<int>(frame.size()) : sizeField);
    Put(frame, 40, sizeText);
    Put(frame, 108, "timestamp");
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The reentrant form, since streams on several threads build frames at once.
    gmtime_r(&now, &parts);
    char stamp[64];
    // The last three digits come from the counter, so frames of the same second still differ.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(counter % 1000));
    Put(frame, 120, std::string(stamp, 17));
    if (badEnd) frame[frame.size() - 1] = static_cast<char>(0xD8);
    return frame;
}

std::string DevsimFrames::G711Frame(uint32_t stamp, size_t offset) const {
    std::string frame;
    PutBigEndian(frame, 128);
    PutBigEndian(frame, kSamples);
    PutBigEndian(frame, stamp);
    // The tone starts over at its end, so the offset may grow without limit.
    for (size_t i = 0; i < kSamples; ++i) frame.push_back(m_tone[(offset + i) % m_tone.size()]);
    return frame;
}
