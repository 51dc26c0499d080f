// The authorisation round trip of a tarq.user child over loopback: an EXECUTE "authorization" for
// the last entry of a user list of 10 or 10000 plain entries (the whole list walked), sent and
// read back with blocking calls on a plain socket; in the same run, the floor beside it: a plain
// thread that reads a request of the same size and answers with the reply's size, over a
// loopback connection of its own. Reported: p50 and p99 of both in µs and their ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr int kRounds = 3000;
constexpr const char* kNode = "node=\"tarq.user[0]/user\"";

double Percentile(std::vector<double> micros, int percent) {
    if (micros.empty()) return 0;
    std::sort(micros.begin(), micros.end());
    return micros[std::min(micros.size() - 1, micros.size() * static_cast<size_t>(percent) / 100)];
}

// Reads in blocking receives until the bytes end with the packet end; false when the connection
// ends first.
bool ReadPacket(platform::Socket& socket, std::string& bytes) {
    bytes.clear();
    char chunk[4096];
    while (bytes.size() < 4 || bytes.compare(bytes.size() - 4, 4, "\r\n\r\n") != 0) {
        const int64_t n = socket.Recv(chunk, sizeof chunk);
        if (n <= 0) return false;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// Reads exactly size bytes in blocking receives.
bool ReadExactly(platform::Socket& socket, std::string& bytes, size_t size) {
    bytes.resize(size);
    for (size_t done = 0; done < size;) {
        const int64_t n = socket.Recv(bytes.data() + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Round trips of the request over the socket, each ending with a full reply packet; stops at the
// first one refused (the reply must hold "OK.EXECUTE").
std::vector<double> AuthorisationTrips(platform::Socket& socket, const std::string& request,
                                       std::string& reply) {
    std::vector<double> micros;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!raw_peer::SendAll(socket, request) || !ReadPacket(socket, reply) ||
            reply.find(" OK.EXECUTE ") == std::string::npos)
            break;
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return micros;
}

// Round trips of requestSize bytes answered by replySize bytes from a plain thread.
std::vector<double> PlainTrips(size_t requestSize, size_t replySize) {
    raw_peer::Pair pair = raw_peer::ConnectedPair();
    std::thread server([&pair, requestSize, replySize] {
        std::string in;
        const std::string out(replySize, 'r');
        while (ReadExactly(pair.accepted, in, requestSize) && raw_peer::SendAll(pair.accepted, out)) {
        }
    });
    const std::string request(requestSize, 'q');
    std::string reply;
    std::vector<double> micros;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!raw_peer::SendAll(pair.peer, request) || !ReadExactly(pair.peer, reply, replySize)) break;
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    pair.peer.Shutdown(platform::ShutdownHow::kSend);
    server.join();
    return micros;
}

void UserAuthorization(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    ServiceMachine machine;
    machine.AddService("tarq.user");
    machine.WriteConfig("tarq_config.xml", "");
    machine.WriteConfig("tarq.user_config.xml", "");
    std::string list;
    for (int i = 0; i < entries; ++i)
        list += "<u" + std::to_string(i) + "><name value=\"user" + std::to_string(i) +
                "\"/><password value=\"pw" + std::to_string(i) + "\"/></u" + std::to_string(i) + ">";
    machine.WriteSetting("tarq.user_setting.xml", "<userList>" + list + "</userList>");
    ServiceChild child(USER_PATH, machine.Root().string());
    ssp_peer::Peer peer;
    std::optional<ssp_peer::Packet> started;
    if (child.Start() && peer.Connect(machine.Port("tarq.user")))
        started = peer.Ask(ssp_peer::Request(-1, "START", "control.user", {kNode}));
    if (!started || started->command != "OK.START") {
        state.SkipWithError("tarq.user did not start");
        return;
    }
    const std::string last = std::to_string(entries - 1);
    const std::string request = ssp_peer::Request(
        started->session, "EXECUTE", "control.user",
        {kNode, "command=\"authorization\"", "name=\"user" + last + "\"", "password=\"pw" + last + "\""});
    std::string reply;
    std::vector<double> trips, plain;
    for (auto _ : state) {
        trips = AuthorisationTrips(peer.Socket(), request, reply);
        plain = PlainTrips(request.size(), reply.size());
    }
    if (trips.size() != kRounds || plain.size() != kRounds) {
        state.SkipWithError("a round trip failed");
        return;
    }
    const double p50 = Percentile(trips, 50), p99 = Percentile(trips, 99);
    const double plainP50 = Percentile(plain, 50), plainP99 = Percentile(plain, 99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["plain_p50_us"] = plainP50;
    state.counters["plain_p99_us"] = plainP99;
    state.counters["ratio_p50"] = plainP50 > 0 ? p50 / plainP50 : 0;
    state.counters["ratio_p99"] = plainP99 > 0 ? p99 / plainP99 : 0;
    state.counters["request_bytes"] = static_cast<double>(request.size());
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

}  // namespace

// Argument: entries in the user list. One iteration: kRounds trips of each kind.
BENCHMARK(UserAuthorization)
    ->Arg(10)
    ->Arg(10000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
