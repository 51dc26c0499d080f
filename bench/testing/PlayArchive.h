#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/ReadOnlyFile.h"
#include "tests/system/testing/PlayServiceChild.h"
#include "tests/system/testing/PlayTimeText.h"

// The archive of the playback benchmarks: five-second record files of cameras at 30 frames a second
// of 30 KB each, as one tarq.rec recording them writes them, made by the playback tests' archive
// generator (PYTHON3_PATH, RECORD_ARCHIVE) below a tarq.play child's record folder.
namespace play_archive {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Session = PlayServiceChild::Session;

constexpr int kFiles = 12;  // one minute
constexpr int kFramesPerFile = 150;  // 30 a second
constexpr int kFileMs = 5000;
constexpr int kFrameBytes = 30000;
constexpr int kHeadBytes = 4096;
const char* const kStart = "20240101120000000";
constexpr const char* kVideo = "stream.video.jpeg";

// The offset of frame i of a file, as the generator places it.
inline int64_t FrameOffsetMs(int frame) { return int64_t{frame} * kFileMs / kFramesPerFile; }

// Writes the files from kStart on, of the cameras "cam0", "cam1", ...: whether the generator
// succeeded. The payloads are noise of a frame's size: what the bytes are does not
// matter to the player.
inline bool Write(const std::filesystem::path& recordFolder, int files, int cameras) {
    const std::filesystem::path payloads = recordFolder.parent_path() / "payloads";
    std::filesystem::create_directories(payloads);
    const std::filesystem::path frame = payloads / "frame.bin";
    std::ofstream out(frame, std::ios::binary);
    std::minstd_rand noise(1);
    for (int i = 0; i < kFrameBytes; ++i) out.put(static_cast<char>(noise() & 255));
    out.close();
    std::string nodes;
    for (int c = 0; c < cameras; ++c) nodes += (c ? ", \"cam" : "\"cam") + std::to_string(c) + "\"";
    std::vector<std::string> argv{PYTHON3_PATH, RECORD_ARCHIVE, recordFolder.string()};
    for (int f = 0; f < files; ++f)
        argv.push_back("{\"start\": \"" + play_time::Text(play_time::Ms(kStart) + int64_t{f} * kFileMs) +
                       "\", \"nodes\": [" + nodes + "], \"frames\": " + std::to_string(kFramesPerFile) +
                       ", \"jpeg\": \"" + frame.string() + "\"}");
    return PlayServiceChild::RunTool(argv, 600000);
}

// The record file of the five-second period that holds the time.
inline std::filesystem::path FilePath(const std::filesystem::path& recordFolder, int64_t ms) {
    const std::string name = play_time::Text(ms - ms % kFileMs);
    return recordFolder / name.substr(0, 8) / name.substr(8, 2) / (name + ".ssa");
}

// The datums of a record file: offset in the file and size, from its head and index.
struct Datum {
    uint64_t at;
    size_t size;
};

// Reads the head and the index of a record file the generator wrote into area, and lists its
// datums: what playback reads of a file before its frames. false when they cannot be read.
inline bool ReadIndex(platform::ReadOnlyFile& file, std::vector<char>& area, std::vector<Datum>& datums) {
    area.assign(kHeadBytes + 1, '\0');
    if (file.ReadAt(0, area.data(), kHeadBytes) != kHeadBytes) return false;
    // The head's text: version, dataNum, dataStartAddress, ...
    const char* first = std::strchr(area.data(), ',');
    const char* second = first ? std::strchr(first + 1, ',') : nullptr;
    const uint64_t dataStart = second ? std::strtoull(second + 1, nullptr, 10) : 0;
    if (dataStart < kHeadBytes) return false;
    area.resize(dataStart);
    const auto index = static_cast<int64_t>(dataStart - kHeadBytes);
    if (file.ReadAt(kHeadBytes, area.data() + kHeadBytes, static_cast<size_t>(index)) != index) return false;
    // Entries "node,time,size,offset " one after the other.
    datums.clear();
    const char* p = area.data() + kHeadBytes;
    const char* end = area.data() + area.size();
    while (p < end) {
        const char* blank = std::find(p, end, ' ');
        const char* sizeField = std::find(std::find(p, blank, ',') + 1, blank, ',') + 1;
        char* offsetField = nullptr;
        const size_t size = std::strtoull(sizeField, &offsetField, 10);
        datums.push_back(Datum{dataStart + std::strtoull(offsetField + 1, nullptr, 10), size});
        p = blank + 1;
    }
    return true;
}

}  // namespace play_archive
