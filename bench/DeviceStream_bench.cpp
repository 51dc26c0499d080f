// One JPEG session thread reading a tarq-devsim child's raw video stream (sent as fast as the
// device can, no rate), beside a plain blocking recv loop on the same stream with the session's
// read size, in the same run. Each reads kBytes after the first byte.
// DeviceStream: frames of 2 to 3 KB; reported: MB/s of both, the processor time per MB of this
// process (the session's thread, or the loop's), the frames the session completed, and the
// session's share of the loop's MB/s (aim: 0.5 or more).
// LargeFrames: the device's pictures padded to about 100 KB, and the plain loop copies each frame
// once into a frame buffer as it finds the frames' starts; reported: frames/s and processor time
// per frame of both, and the session's share of the loop's frames/s (aim: 0.5 or more).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/testing/LargeJpegFrames.h"
#include "framework/server/testing/ServerSessionTestKit.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/ChildProcess.h"
#include "programs/com/ComPexaClientSessionJpegStreamWin.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

constexpr int64_t kBytes = 200 * 1000 * 1000;
constexpr size_t kLargeFrameBytes = 100 * 1000;
constexpr const char* kRequest = "GET /api/video?input=1&framerate=100000&framesize=vga HTTP/1.1\r\n";

// What one reader achieved from its first byte to its kBytes-th.
struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
    int64_t bytes = 0;
    int64_t frames = 0;
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
double Cpu() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A tarq-devsim child with one unit, on the given fixtures when not empty; its video port, 0 when
// it did not start.
class Device {
public:
    explicit Device(const std::string& fixtures = "")
        : m_portsFile(std::filesystem::temp_directory_path() / "bench-devsim-ports") {
        std::filesystem::remove(m_portsFile);
        std::vector<std::string> arguments = {TARQ_DEVSIM_PATH, "--units", "1", "--ports-file", m_portsFile.string()};
        if (!fixtures.empty()) arguments.insert(arguments.end(), {"--fixtures", fixtures});
        if (!m_child.Start(arguments)) return;
        for (int waited = 0; waited < 10000 && !std::filesystem::exists(m_portsFile); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(m_portsFile);
        std::string word, name;
        int port = 0;
        in >> word >> word;  // "unit 0"
        while (in >> name >> port) {
            if (name == "video") m_video = static_cast<uint16_t>(port);
        }
    }
    ~Device() {
        m_child.Signal(platform::ProcessSignal::Kill);
        m_child.Wait(-1);
        std::filesystem::remove(m_portsFile);
    }
    uint16_t Video() const { return m_video; }

private:
    std::filesystem::path m_portsFile;
    platform::ChildProcess m_child;
    uint16_t m_video = 0;
};

// The JPEG kind asking for the unpaced stream; it counts what it reads and the frames it completes.
class CountingSession : public ComPexaClientSessionJpegStreamWin {
public:
    int OnClientSocketRecv(uintptr_t wParam, intptr_t lParam) override {
        const int result = ComPexaClientSessionJpegStreamWin::OnClientSocketRecv(wParam, lParam);
        if (result == 0 && m_recvLength > 0 && !m_done) {
            if (m_run.bytes == 0) {
                m_start = Now();
                m_startCpu = Cpu();
            }
            m_run.bytes += m_recvLength;
            if (m_run.bytes >= kBytes) {
                m_run.seconds = Now() - m_start;
                m_run.cpuSeconds = Cpu() - m_startCpu;
                m_done = true;
            }
        }
        return result;
    }
    int SendRequest() override {
        const std::string request = std::string(kRequest) + "Host: " + m_address + "\r\n\r\n";
        return m_pSocketWnd->Send(request.data(), static_cast<int>(request.size())) < 0 ? -1 : 0;
    }
    void OnData() override {
        const ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
        if (entry.nRecv != 0 && entry.nRecv == entry.nSize) ++m_frames;
        ComPexaClientSessionJpegStreamWin::OnData();
    }
    bool Done() const { return m_done; }
    Run Result() const { return m_run; }
    int64_t Frames() const { return m_frames; }

private:
    std::atomic<bool> m_done{false};
    Run m_run;
    double m_start = 0;
    double m_startCpu = 0;
    int64_t m_frames = 0;
};

Run SessionRun(uint16_t port) {
    ComPexaUnitInfo unit;
    unit.SetAddress("127.0.0.1");
    CountingSession session;
    session.Init("127.0.0.1", port, 0, 0, 30, "vga", "tarq.com.kq-r7", &unit);
    session.Resume();
    session.PostThreadMessage(ComPexaMessages::Get().resetStream, 0, 30);
    for (int waited = 0; waited < 120000 && !session.Done(); waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    session.Quit(ComPexaClientSessionWin::kQuitCode);
    session.Join(-1);
    Run run = session.Done() ? session.Result() : Run{};
    run.frames = session.Frames();
    return run;
}

Run PlainRun(uint16_t port, bool copyFrames) {
    platform::Socket socket = raw_peer::Connect(platform::SocketAddress{platform::kLoopbackAddress, port});
    Run run;
    if (!raw_peer::SendAll(socket, std::string(kRequest) + "Host: 127.0.0.1\r\n\r\n")) return run;
    static char buffer[ComPexaClientSessionWin::kRecvBufferSize];
    large_jpeg::FrameCopier copier;
    double start = 0, startCpu = 0;
    while (run.bytes < kBytes) {
        const int64_t n = socket.Recv(buffer, sizeof buffer);
        if (n <= 0) return Run{};
        if (run.bytes == 0) {
            start = Now();
            startCpu = Cpu();
        }
        run.bytes += n;
        if (copyFrames) copier.Take(buffer, static_cast<size_t>(n));
    }
    run.frames = copier.Frames();
    run.seconds = Now() - start;
    run.cpuSeconds = Cpu() - startCpu;
    return run;
}

void DeviceStream(benchmark::State& state) {
    session_kit::Tables tables;
    Device device;
    if (device.Video() == 0) {
        state.SkipWithError("tarq-devsim did not start");
        return;
    }
    Run session, plain;
    for (auto _ : state) {
        plain = PlainRun(device.Video(), false);
        session = SessionRun(device.Video());
    }
    if (session.seconds <= 0 || plain.seconds <= 0) {
        state.SkipWithError("a reader did not get its bytes");
        return;
    }
    const double mb = 1e-6;
    const double sessionRate = session.bytes * mb / session.seconds;
    const double plainRate = plain.bytes * mb / plain.seconds;
    state.counters["session_MBps"] = sessionRate;
    state.counters["plain_MBps"] = plainRate;
    state.counters["session_cpu_ms_per_MB"] = 1000 * session.cpuSeconds / (session.bytes * mb);
    state.counters["plain_cpu_ms_per_MB"] = 1000 * plain.cpuSeconds / (plain.bytes * mb);
    state.counters["session_frames"] = static_cast<double>(session.frames);
    state.counters["ratio"] = sessionRate / plainRate;
}

void LargeFrames(benchmark::State& state) {
    session_kit::Tables tables;
    large_jpeg::Fixtures fixtures(kLargeFrameBytes, "bench-devsim-large");
    Device device(fixtures.Folder());
    if (device.Video() == 0) {
        state.SkipWithError("tarq-devsim did not start");
        return;
    }
    Run session, plain;
    for (auto _ : state) {
        plain = PlainRun(device.Video(), true);
        session = SessionRun(device.Video());
    }
    if (session.seconds <= 0 || plain.seconds <= 0 || session.frames == 0 || plain.frames == 0) {
        state.SkipWithError("a reader did not get its frames");
        return;
    }
    const double sessionRate = static_cast<double>(session.frames) / session.seconds;
    const double plainRate = static_cast<double>(plain.frames) / plain.seconds;
    state.counters["session_frames"] = static_cast<double>(session.frames);
    state.counters["plain_frames"] = static_cast<double>(plain.frames);
    state.counters["session_frames_per_s"] = sessionRate;
    state.counters["plain_frames_per_s"] = plainRate;
    state.counters["session_cpu_us_per_frame"] = 1e6 * session.cpuSeconds / static_cast<double>(session.frames);
    state.counters["plain_cpu_us_per_frame"] = 1e6 * plain.cpuSeconds / static_cast<double>(plain.frames);
    state.counters["ratio"] = sessionRate / plainRate;
}

}  // namespace

// One iteration: kBytes read by each reader.
BENCHMARK(DeviceStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LargeFrames)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
