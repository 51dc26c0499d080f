// Alarm datagrams through the second device program: a UDP datagram "Alarm1" from the unit's
// address to a tarq.com.kq-d51 child's alarm port, and the "REPORT" a control client bound to
// the input's "control.event" reads; in the same run, the floor beside it: a plain forwarder
// written here (one thread: a blocking UDP receive, then a fixed report line written to a TCP
// client). Reported for both: p50 and p99 of one datagram at a time in µs, and the highest rate
// of a paced burst at which every datagram gave its report; and the ratios of the program to the
// forwarder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/Socket.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 2000;
constexpr int kBurst = 2000;
constexpr const char* kService = "tarq.com.kq-d51";
constexpr const char* kNode = "node=\"tarq.com.kq-d51[0]/unit[1]/ch[0]\"";
constexpr const char* kPayload = "Alarm1";
constexpr const char* kLine = "REPORT control.event name=\"event\"\n";
// The rates tried, in datagrams a second; the highest without a lost report is reported.
constexpr int kRates[] = {500, 1000, 2000, 5000, 10000, 20000, 50000};

double Percentile(std::vector<double> micros, int percent) {
    if (micros.empty()) return 0;
    std::sort(micros.begin(), micros.end());
    return micros[std::min(micros.size() - 1, micros.size() * static_cast<size_t>(percent) / 100)];
}

double MicrosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A UDP socket on 127.0.0.1 (the unit's address) that sends the payload to the port.
class Sender {
public:
    explicit Sender(uint16_t port) : m_to{platform::kLoopbackAddress, port} {
        m_ok = m_socket.Create(platform::SocketType::kDatagram, false) &&
               m_socket.Bind(platform::SocketAddress{platform::kLoopbackAddress, 0});
    }
    bool Send() { return m_ok && m_socket.SendTo(kPayload, 6, m_to) == 6; }

private:
    platform::Socket m_socket;
    platform::SocketAddress m_to;
    bool m_ok = false;
};

// What a measurement needs of either path: send one datagram, wait for one report.
struct Path {
    std::function<bool()> send;
    std::function<bool(int limitMs)> report;
};

std::vector<double> OneAtATime(Path& path) {
    std::vector<double> micros;
    for (int i = 0; i < kRounds; ++i) {
        const Clock::time_point start = Clock::now();
        if (!path.send() || !path.report(2000)) break;
        micros.push_back(MicrosSince(start));
    }
    return micros;
}

// The highest rate of kRates at which a burst of kBurst paced datagrams gave kBurst reports.
int HighestRate(Path& path) {
    int best = 0;
    for (const int rate : kRates) {
        std::atomic<int> got{0};
        std::thread reader([&] {
            while (got < kBurst && path.report(1000)) ++got;
        });
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBurst; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
            path.send();
        }
        reader.join();
        if (got < kBurst) break;
        best = rate;
    }
    return best;
}

// The forwarder: each datagram on its UDP port becomes one report line on its TCP client.
class Forwarder {
public:
    Forwarder() {
        platform::SocketAddress local{platform::kLoopbackAddress, 0};
        m_udp.Create(platform::SocketType::kDatagram, false);
        m_udp.Bind(local);
        m_udp.GetLocalAddress(local);
        m_udpPort = local.port;
        m_thread = std::thread([this] { Run(); });
    }
    ~Forwarder() {
        m_stop = true;
        Sender(m_udpPort).Send();
        m_thread.join();
    }
    uint16_t UdpPort() const { return m_udpPort; }
    platform::Socket& Client() { return m_tcp.peer; }

private:
    void Run() {
        char datagram[10001];
        const std::string line = kLine;
        while (!m_stop) {
            platform::SocketAddress from;
            if (m_udp.RecvFrom(datagram, sizeof datagram, from) <= 0) continue;
            if (!m_stop) raw_peer::SendAll(m_tcp.accepted, line);
        }
    }

    platform::Socket m_udp;
    raw_peer::Pair m_tcp = raw_peer::ConnectedPair();
    uint16_t m_udpPort = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One report line from the forwarder's client.
bool ForwardedLine(platform::Socket& client, std::string& held, int limitMs) {
    const size_t length = std::string(kLine).size();
    char chunk[65536];
    while (held.size() < length) {
        if (!raw_peer::WaitReadable(client, limitMs)) return false;
        const int64_t n = client.Recv(chunk, sizeof chunk);
        if (n <= 0) return false;
        held.append(chunk, static_cast<size_t>(n));
    }
    held.erase(0, length);
    return true;
}


void AlarmDatagramToReport(benchmark::State& state) {
    // Free for TCP below the ephemeral range, and so all but surely for UDP.
    const uint16_t alarmPort = raw_peer::FreePort();
    ServiceMachine machine;
    machine.AddService(kService);
    machine.WriteConfig("tarq_config.xml", "");
    machine.WriteConfig(std::string(kService) + "_config.xml",
                        "<comServiceInfo><alarmUdpPort type=\"long\" value=\"" + std::to_string(alarmPort) +
                            "\"/></comServiceInfo><unitList><unit0 type=\"long\" value=\"0\"><id type=\"long\" "
                            "value=\"1\"/><ip value=\"127.0.0.1\"/><alarmChList><ch0><id type=\"long\" "
                            "value=\"0\"/><minInterval type=\"long\" value=\"0\"/></ch0></alarmChList></unit0>"
                            "</unitList>");
    machine.WriteConfig("tarq.com.kq-d429_config.xml", "<unitList></unitList>");
    ServiceChild child(COM_KQ_D51_PATH, machine.Root().string());
    ssp_peer::Peer peer;
    int session = -1;
    std::optional<ssp_peer::Packet> started;
    if (child.Start()) session = peer.OpenSession(machine.Port(kService));
    if (session >= 0) started = peer.Ask(ssp_peer::Request(session, "START", "control.event", {kNode}));
    if (!started || started->command != "OK.START") {
        state.SkipWithError("tarq.com.kq-d51 did not start");
        return;
    }
    Sender programSender(alarmPort);
    Path program{[&] { return programSender.Send(); },
                 [&](int limitMs) {
                     const std::optional<ssp_peer::Packet> report = peer.Read(limitMs);
                     return report && report->command == "REPORT";
                 }};
    Forwarder forwarder;
    Sender forwarderSender(forwarder.UdpPort());
    std::string held;
    Path plain{[&] { return forwarderSender.Send(); },
               [&](int limitMs) { return ForwardedLine(forwarder.Client(), held, limitMs); }};

    std::vector<double> trips, raw;
    int rate = 0, rawRate = 0;
    for (auto _ : state) {
        trips = OneAtATime(program);
        raw = OneAtATime(plain);
        rate = HighestRate(program);
        rawRate = HighestRate(plain);
    }
    if (trips.size() != kRounds || raw.size() != kRounds) {
        state.SkipWithError("a datagram gave no report");
        return;
    }
    const double p50 = Percentile(trips, 50), p99 = Percentile(trips, 99);
    const double rawP50 = Percentile(raw, 50), rawP99 = Percentile(raw, 99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["rate_per_s"] = rate;
    state.counters["fwd_p50_us"] = rawP50;
    state.counters["fwd_p99_us"] = rawP99;
    state.counters["fwd_rate_per_s"] = rawRate;
    state.counters["p50_ratio"] = rawP50 > 0 ? p50 / rawP50 : 0;
    state.counters["p99_ratio"] = rawP99 > 0 ? p99 / rawP99 : 0;
    state.counters["rate_ratio"] = rawRate > 0 ? static_cast<double>(rate) / rawRate : 0;
}

}  // namespace

// One iteration: kRounds single datagrams and the rate search, on each path.
BENCHMARK(AlarmDatagramToReport)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
