// Camera position queries through the device program: a control client's GET "direction.pan"
// to a tarq.com.kq-r7 child, which asks a tarq-devsim unit (decimal family, one kept-open HTTP
// connection) and hands the answer back, read with blocking calls; in the same run, the floor
// beside it: the same HTTP request and reply straight to the same device port. Reported: p50 and
// p99 of both in µs and the aim's margin (aim: camera p50 within 3 x the raw p50 + 1 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr int kRounds = 2000;
// The unit is configured under this name and addressed by it in kNode, while the service that is
// started and asked is kNames[0].
constexpr const char* kName = "tarq.com.kq-p872";
constexpr const char* kNode = "node=\"tarq.com.kq-p872[0]/unit[3]/ch[0]\"";
const char* const kNames[] = {"tarq.com.kq-r7",   "tarq.com.kq-p62",     "tarq.com.kq-p63",
                              "tarq.com.kq-p381", "tarq.com.kq-p872",    "tarq.com.kq-p873",
                              "tarq.com.kq-p873tzb", "tarq.com.kq-w58", "tarq.com.kq-w391"};

// Takes a copy, so sorting leaves the caller's trips in order. With 2000 values, 50 picks index
// 1000 and 99 picks index 1980; the min keeps 100 percent inside the vector.
double Percentile(std::vector<double> micros, int percent) {
    if (micros.empty()) return 0;
    std::sort(micros.begin(), micros.end());
    return micros[std::min(micros.size() - 1, micros.size() * static_cast<size_t>(percent) / 100)];
}

double MicrosSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Reads one HTTP reply whole (header, then "Content-Length:" bytes) in blocking receives.
bool ReadReply(platform::Socket& socket, std::string& bytes) {
    bytes.clear();
    char chunk[4096];
    for (;;) {
        const size_t header = bytes.find("\r\n\r\n");
        if (header != std::string::npos) {
            const size_t at = bytes.find("Content-Length: ");
            // 16 is the length of "Content-Length: ". Without that field the length counts as 0
            // and the reply ends with its header. A header end found at 80 with a length of 20
            // needs 80 + 4 + 20 = 104 bytes.
            const size_t length = at == std::string::npos ? 0 : std::strtoul(bytes.c_str() + at + 16, nullptr, 10);
            if (bytes.size() >= header + 4 + length) return true;
        }
        const int64_t n = socket.Recv(chunk, sizeof chunk);
        // A closed connection or an error before the reply is whole counts as a failed trip.
        if (n <= 0) return false;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

std::vector<double> RawTrips(devsim_child::Device& device) {
    // Connected once, outside the timing, and used for every round, so the floor holds no
    // connection setup.
    platform::Socket socket = device.Connect("http");
    const std::string request =
        "GET /api/param?camera.motion.pan HTTP/1.1\r\nAccept: text/plain\r\nHost: 127.0.0.1\r\n"
        "Authorization: Basic YWRtaW46dGItbTY=\r\n\r\n";
    std::string reply;
    std::vector<double> micros;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // A failure ends the rounds and returns the trips so far; CameraRoundTrip notices it by
        // the short vector.
        if (!raw_peer::SendAll(socket, request) || !ReadReply(socket, reply)) break;
        micros.push_back(MicrosSince(start));
    }
    return micros;
}

std::vector<double> CameraTrips(ssp_peer::Peer& peer, int session) {
    // Built once before the rounds, so that composing the text is not part of a trip's time.
    const std::string request =
        ssp_peer::Request(session, "GET", "control.camera", {kNode, "name=\"direction.pan\""});
    std::vector<double> micros;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<ssp_peer::Packet> answer = peer.Ask(request);
        if (!answer || answer->command != "OK.GET") break;
        micros.push_back(MicrosSince(start));
    }
    return micros;
}

void CameraRoundTrip(benchmark::State& state) {
    // The device comes first because its HTTP port, known only at run time, goes into the
    // configuration below.
    devsim_child::Device device;
    ServiceMachine machine;
    machine.AddService(kNames[0]);
    machine.WriteConfig("tarq_config.xml", "");
    // The loop covers kName too, so the unit list has to be written after it; the other way round
    // the empty text would come last.
    for (const char* name : kNames) machine.WriteConfig(std::string(name) + "_config.xml", "");
    // The unit's id 3 and the channel's id 0 match unit[3]/ch[0] in kNode.
    machine.WriteConfig(std::string(kName) + "_config.xml",
                        "<unitList><unit3 type=\"long\" value=\"0\"><id type=\"long\" value=\"3\"/><ip "
                        "value=\"127.0.0.1\"/><httpPort type=\"long\" value=\"" +
                            std::to_string(device.Port("http")) +
                            "\"/><userName value=\"admin\"/><password value=\"tb-m6\"/><timeout type=\"long\" "
                            "value=\"5000\"/><jpegChList><ch0><id type=\"long\" value=\"0\"/></ch0></jpegChList>"
                            "</unit3></unitList>");
    ServiceChild child(COM_KQ_R7_PATH, machine.Root().string());
    ssp_peer::Peer peer;
    int session = -1;
    std::optional<ssp_peer::Packet> started;
    // Each step runs only if the one before it worked. After any failure started stays empty or
    // holds another command, so the single check below covers the child, the session and the
    // START.
    if (child.Start()) session = peer.OpenSession(machine.Port(kNames[0]));
    if (session >= 0) started = peer.Ask(ssp_peer::Request(session, "START", "control.camera", {kNode}));
    if (!started || started->command != "OK.START") {
        state.SkipWithError("tarq.com.kq-r7 did not start");
        return;
    }
    std::vector<double> trips, raw;
    for (auto _ : state) {
        // The two measurements run one after the other, so neither loads the device while the
        // other is timed.
        trips = CameraTrips(peer, session);
        raw = RawTrips(device);
    }
    // Percentiles of a broken run would cover fewer rounds, so anything short of kRounds on either
    // side is reported as an error instead.
    if (trips.size() != kRounds || raw.size() != kRounds) {
        state.SkipWithError("a round trip failed");
        return;
    }
    const double p50 = Percentile(trips, 50), rawP50 = Percentile(raw, 50);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = Percentile(trips, 99);
    state.counters["raw_p50_us"] = rawP50;
    state.counters["raw_p99_us"] = Percentile(raw, 99);
    // In µs, so 1000 is the 1 ms: a raw p50 of 200 gives an aim of 1600. The value is only
    // reported beside p50_us; a slower camera does not fail the run.
    state.counters["aim_p50_us"] = 3 * rawP50 + 1000;
}

}  // namespace

// One iteration: kRounds trips of each kind.
BENCHMARK(CameraRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
