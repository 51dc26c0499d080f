#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/ProcessCpuTime.h"

// The peer of the recording benchmarks: one ffmpeg per camera that copies the device's multipart
// JPEG stream, unchanged ("-c copy"), into five-second segment files, as recorders that keep a
// camera's pictures without re-encoding run it. Frames are counted from each ffmpeg's progress
// report (written every 0.2 s, so a count is at most six frames behind at 30 frames a second).
class FfmpegRecorder {
public:
    // The ffmpeg of the search path; empty when none is installed.
    static std::filesystem::path Find() {
        const char* path = std::getenv("PATH");
        std::string_view folders = path ? path : "/usr/bin:/bin";
        while (!folders.empty()) {
            const size_t colon = folders.find(':');
            const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, colon)) / "ffmpeg";
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error)) return candidate;
            folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        }
        return {};
    }

    FfmpegRecorder(std::filesystem::path ffmpeg, std::filesystem::path folder)
        : m_ffmpeg(std::move(ffmpeg)), m_folder(std::move(folder)) {}
    ~FfmpegRecorder() { Stop(); }
    FfmpegRecorder(const FfmpegRecorder&) = delete;
    FfmpegRecorder& operator=(const FfmpegRecorder&) = delete;

    // Starts the ffmpeg of one camera's stream URL; false when it could not be started.
    bool Record(const std::string& url) {
        const std::string name = "camera" + std::to_string(m_peers.size());
        Peer& peer = *m_peers.emplace_back(std::make_unique<Peer>());
        peer.progress = m_folder / (name + ".progress");
        return peer.process.Start({m_ffmpeg.string(), "-nostdin", "-hide_banner", "-loglevel", "error",
                                   "-use_wallclock_as_timestamps", "1", "-f", "mpjpeg", "-i", url, "-map", "0",
                                   "-c", "copy", "-f", "segment", "-segment_time", "5", "-segment_format",
                                   "matroska", "-progress", peer.progress.string(), "-stats_period", "0.2",
                                   (m_folder / (name + "-%05d.mkv")).string()});
    }

    // Frames every ffmpeg has written by now, and their processor time together; nullopt when an
    // ffmpeg has ended.
    struct Sample {
        int64_t frames = 0;
        int64_t leastFrames = 0;  // of the camera with the fewest
        uint64_t cpuMicros = 0;
    };
    std::optional<Sample> Take() const {
        Sample sample;
        sample.leastFrames = INT64_MAX;
        for (const auto& peer : m_peers) {
            const std::optional<uint64_t> cpu = platform::ProcessCpuTimeMicroseconds(peer->process.Pid());
            if (!cpu) return std::nullopt;
            const int64_t frames = Frames(peer->progress);
            sample.cpuMicros += *cpu;
            sample.frames += frames;
            sample.leastFrames = std::min(sample.leastFrames, frames);
        }
        return sample;
    }

    // Interrupts every ffmpeg (it completes its segment on SIGINT) and waits for it.
    void Stop() {
        for (const auto& peer : m_peers) peer->process.Signal(platform::ProcessSignal::Interrupt);
        for (const auto& peer : m_peers) peer->process.Wait(10000);
        m_peers.clear();
    }

private:
    struct Peer {
        platform::ChildProcess process;
        std::filesystem::path progress;
    };

    // The last "frame=" of a progress report; 0 before the first.
    static int64_t Frames(const std::filesystem::path& progress) {
        std::ifstream in(progress);
        int64_t frames = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("frame=", 0) == 0) frames = std::atoll(line.c_str() + 6);
        return frames;
    }

    std::filesystem::path m_ffmpeg;
    std::filesystem::path m_folder;
    std::vector<std::unique_ptr<Peer>> m_peers;
};
