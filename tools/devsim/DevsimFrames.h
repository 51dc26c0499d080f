#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The media a simulated device sends, built from fixture files made once with a standard encoder.
class DevsimFrames {
public:
    // Loads "picture0.jpg", "picture1.jpg" and "tone440.ulaw" from the folder; false when one is
    // missing or a picture does not begin with a JFIF segment.
    bool Load(const std::string& folder);

    // Video frame `counter`: a fixture picture with a comment segment that puts "size" at offset
    // 33 (its decimal value at 40), "timestamp" at 108 (17 digits at 120) and the counter in it,
    // so that frames differ; still a JPEG any decoder reads. `sizeField` < 0 writes the true size;
    // `badEnd` ends it with FF D8 instead of FF D9.
    std::string JpegFrame(uint64_t counter, int sizeField, bool badEnd) const;
    // G.711 frame: 00 00 00 80, length 512 and the stamp (big-endian), then 512 samples of the
    // tone from `offset` on.
    std::string G711Frame(uint32_t stamp, size_t offset) const;

private:
    std::vector<std::string> m_pictures;
    std::string m_tone;
};
