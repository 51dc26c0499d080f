#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

// Large JPEG frames for the device-stream benchmarks: a tarq-devsim fixture folder of padded
// pictures, and a reader that finds the frames again in the device's byte stream.
namespace large_jpeg {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy of the device's fixture folder (TARQ_DEVSIM_FIXTURES) whose pictures carry comment
// segments after their JFIF segment, up to about `frameBytes` each: still pictures any decoder
// reads. The folder is named after `name` and removed with the object.
class Fixtures {
public:
    Fixtures(size_t frameBytes, const std::string& name)
        : m_folder(std::filesystem::temp_directory_path() / name) {
        constexpr size_t kJfifEnd = 20;
        constexpr size_t kSegmentData = 60000;
        std::filesystem::create_directories(m_folder);
        const std::filesystem::path source = TARQ_DEVSIM_FIXTURES;
        std::filesystem::copy_file(source / "tone440.ulaw", m_folder / "tone440.ulaw",
                                   std::filesystem::copy_options::overwrite_existing);
        for (const char* picture : {"picture0.jpg", "picture1.jpg"}) {
            const std::string bytes = ReadFile(source / picture);
            std::string padded = bytes.substr(0, kJfifEnd);
            for (size_t size = bytes.size(); size < frameBytes;) {
                const size_t data = std::min(kSegmentData, frameBytes - size);
                padded += "\xFF\xFE";
                padded.push_back(static_cast<char>(((data + 2) >> 8) & 0xFF));
                padded.push_back(static_cast<char>((data + 2) & 0xFF));
                padded += std::string(data, 'x');
                size += data + 4;
            }
            padded += bytes.substr(kJfifEnd);
            std::ofstream(m_folder / picture, std::ios::binary) << padded;
        }
    }
    ~Fixtures() { std::filesystem::remove_all(m_folder); }
    Fixtures(const Fixtures&) = delete;
    Fixtures& operator=(const Fixtures&) = delete;
    std::string Folder() const { return m_folder.string(); }

private:
    std::filesystem::path m_folder;
};

// Copies each frame once into a frame buffer, a frame beginning at each FF D8 (which only a
// picture's start holds: the padding and the coded data never do). A frame is complete when the
// next one begins: then `done`, when given, gets it.
class FrameCopier {
public:
    using Done = std::function<void(const std::string& frame)>;

    explicit FrameCopier(Done done = {}) : m_done(std::move(done)) {}

    void Take(const char* bytes, size_t length) {
        size_t at = 0;
        if (m_lastWasFF && length > 0 && bytes[0] == '\xD8') {
            m_frame.pop_back();  // the FF that began the next frame
            Begin();
            at = 1;
        }
        while (at < length) {
            const char* start = FindStart(bytes + at, length - at);
            const size_t end = start ? static_cast<size_t>(start - bytes) : length;
            m_frame.append(bytes + at, end - at);
            if (!start) break;
            Begin();
            at = end + 2;
        }
        m_lastWasFF = length > 0 && bytes[length - 1] == '\xFF';
    }
    // The frames begun.
    int64_t Frames() const { return m_frames; }

private:
    // The next FF D8 in the bytes, or nullptr.
    static const char* FindStart(const char* bytes, size_t length) {
        const char* end = bytes + length;
        for (const char* p = bytes; p + 1 < end; ++p) {
            p = static_cast<const char*>(std::memchr(p, '\xFF', static_cast<size_t>(end - p - 1)));
            if (!p) return nullptr;
            if (p[1] == '\xD8') return p;
        }
        return nullptr;
    }
    void Begin() {
        if (m_frames > 0 && m_done) m_done(m_frame);
        ++m_frames;
        m_frame.assign("\xFF\xD8", 2);
    }

    Done m_done;
    std::string m_frame;
    bool m_lastWasFF = false;
    int64_t m_frames = 0;
};

}  // namespace large_jpeg
