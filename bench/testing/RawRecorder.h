#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/FolderEntries.h"
#include "platform/ProcessCpuTime.h"
#include "platform/Socket.h"
#include "platform/WriteOnlyFile.h"

// The raw floor of the recording benchmarks: one thread per stream reads its socket and appends
// each read to one file per five-second period, which a thread of its own completes as the
// record-file writer completes its files (a sync, a close and a rename per period).
class RawRecorder {
public:
    // What the floor cost: the processor time of its threads and the reads it appended.
    struct Cost {
        uint64_t cpuMicros = 0;
        int64_t reads = 0;
    };

    explicit RawRecorder(std::filesystem::path folder) : m_folder(std::move(folder)) {
        m_file.Create(Path(".tmp"));
        m_periods = std::thread([this] {
            const uint64_t start = platform::ThreadCpuTimeMicroseconds();
            for (auto next = std::chrono::steady_clock::now() + std::chrono::seconds(5); Running(next);
                 next += std::chrono::seconds(5))
                NextPeriod();
            NextPeriod();
            m_cpu += platform::ThreadCpuTimeMicroseconds() - start;
        });
    }
    ~RawRecorder() {
        Finish();
        m_file.Close();
    }
    RawRecorder(const RawRecorder&) = delete;
    RawRecorder& operator=(const RawRecorder&) = delete;

    // Reads the socket on a thread of its own until it ends (its peer's or its own shutdown).
    void Read(platform::Socket& socket) {
        m_readers.emplace_back([this, &socket] {
            const uint64_t start = platform::ThreadCpuTimeMicroseconds();
            std::vector<char> chunk(65536);
            for (int64_t n; (n = socket.Recv(chunk.data(), chunk.size())) > 0;) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_file.Write(chunk.data(), static_cast<size_t>(n));
                ++m_reads;
            }
            m_cpu += platform::ThreadCpuTimeMicroseconds() - start;
        });
    }
    // Once every socket has ended: waits for the readers, completes the last period and answers
    // the cost.
    Cost Finish() {
        for (std::thread& reader : m_readers) reader.join();
        m_readers.clear();
        {
            std::lock_guard<std::mutex> guard(m_stopMutex);
            m_running = false;
        }
        m_stop.notify_all();
        if (m_periods.joinable()) m_periods.join();
        return Cost{m_cpu, m_reads};
    }

private:
    // Waits until the time or Finish, whichever comes first: true at the time.
    bool Running(std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        return !m_stop.wait_until(lock, until, [this] { return !m_running; });
    }
    void NextPeriod() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_file.Sync();
        m_file.Close();
        platform::RenameEntry(Path(".tmp"), Path(".ssa"));
        ++m_period;
        m_file.Create(Path(".tmp"));
    }
    std::string Path(const char* extension) const {
        return (m_folder / (std::to_string(m_period) + extension)).string();
    }

    std::filesystem::path m_folder;
    std::mutex m_mutex;
    platform::WriteOnlyFile m_file;
    int m_period = 0;
    int64_t m_reads = 0;
    std::atomic<uint64_t> m_cpu{0};
    std::mutex m_stopMutex;
    std::condition_variable m_stop;
    bool m_running = true;
    std::vector<std::thread> m_readers;
    std::thread m_periods;
};

// The bytes of the regular files below the folder.
inline int64_t BytesBelow(const std::filesystem::path& folder) {
    int64_t bytes = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file()) bytes += static_cast<int64_t>(it->file_size());
    return bytes;
}
