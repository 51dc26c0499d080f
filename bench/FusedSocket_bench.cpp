// Media frames and requests through the fused TCP text-packet socket over loopback, beside plain
// TCP socket pairs moving the same bytes (the ceiling). The text-packet layer has its own
// benchmark (SspLayer_bench.cpp).
//
// Frames: one producer sends each "DATA" frame to every receiver's transport, as a stream service
// object does; each receiver is a plain socket that counts the bytes. The producer keeps at most
// four frames in flight per receiver, so no transport drops one and the rate is the rate of
// frames delivered whole. GET/reply: a client transport and an accepted transport whose session
// answers "OK.GET"; the round trip from Send to the client's Recv.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/TarqPacketCodec.h"
#include "framework/transport/TarqTransportSocketTcpSspWin.h"
#include "framework/transport/testing/FakeSessionManagers.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "framework/values/UtilValue.h"

namespace {

constexpr int kWindow = 4;

// Everything a run needs: tables, the transport bodies and the stand-in managers.
struct Environment {
    TransportTestTables tables;
    BaseFactoryEntry<TarqTransportSocketTcpSspWin> fused{false, 0, TarqTransportSocket::TYPE_TCP_SSP, 0};
    fake_sessions::Tables fakes;
};

// A plain socket that reads and counts until its peer closes.
class CountingReceiver {
public:
    explicit CountingReceiver(platform::Socket socket) : m_socket(std::move(socket)), m_thread([this] { Run(); }) {}
    ~CountingReceiver() { m_thread.join(); }

    // Waits until at least `bytes` have arrived (or ten seconds passed).
    void WaitFor(uint64_t bytes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_bytes >= bytes; });
    }

private:
    void Run() {
        std::vector<char> buffer(1 << 18);
        for (;;) {
            const int64_t n = m_socket.Recv(buffer.data(), buffer.size());
            if (n <= 0) break;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_bytes += static_cast<uint64_t>(n);
            }
            m_changed.notify_all();
        }
        m_changed.notify_all();
    }

    platform::Socket m_socket;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_bytes = 0;
    std::thread m_thread;
};

TarqMessage Frame(int size) {
    TarqMessage message(0, 0, kHandleReference);
    message.SetType(TarqMessage::TYPE_FRAME_DATA);
    message.GetValues().PutValue("/command", UtilValue("DATA"));
    message.GetValues().PutValue("/interface", UtilValue("stream.jpeg"));
    message.GetValues().PutValue("/param/node", UtilValue("tarq.com.kq-r7[0]/unit[1]"));
    message.GetValues().PutValue("/data/time", UtilValue("20240101120000000"));
    BaseMemoryBlock data(size, 0, kHandleReference);
    std::memset(data.GetTop(), 'j', static_cast<size_t>(size));
    data.SetData(nullptr, size);
    message.SetData(data);
    return message;
}

// Frames of range(0) KB to range(1) receivers through transports of the type.
void Frames(benchmark::State& state, int type, int mode) {
    Environment environment;
    const int size = static_cast<int>(state.range(0)) * 1024;
    const int receivers = static_cast<int>(state.range(1));
    TarqMessage frame = Frame(size);
    BaseLog quiet(0, 0, kHandleNull);
    const uint64_t wire = static_cast<uint64_t>(TarqPacketCodec::EncodeFullHeader(frame, -1, quiet).GetSize()) +
                          static_cast<uint64_t>(size) + 4;

    std::vector<TarqTransportSocket> transports;
    std::vector<std::unique_ptr<CountingReceiver>> peers;
    for (int i = 0; i < receivers; ++i) {
        raw_peer::Pair pair = raw_peer::ConnectedPair();
        transports.emplace_back(mode, type, kHandleReference);
        TarqTransportSocketBody::Of(transports.back())->SetSocket(std::move(pair.accepted));
        transports.back().Start();
        peers.push_back(std::make_unique<CountingReceiver>(std::move(pair.peer)));
    }
    uint64_t sent = 0;
    for (auto _ : state) {
        ++sent;
        if (sent > kWindow)
            for (auto& peer : peers) peer->WaitFor((sent - kWindow) * wire);
        for (TarqTransportSocket& transport : transports) transport.Send(frame);
    }
    for (auto& peer : peers) peer->WaitFor(sent * wire);
    state.SetBytesProcessed(static_cast<int64_t>(sent * wire * static_cast<uint64_t>(receivers)));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(sent * static_cast<uint64_t>(receivers)), benchmark::Counter::kIsRate);
    for (TarqTransportSocket& transport : transports) transport.Exit();
    transports.clear();
    peers.clear();
}

void BM_FramesFusedSocket(benchmark::State& state) { Frames(state, TarqTransportSocket::TYPE_TCP_SSP, 0); }

// The ceiling: the same bytes per frame written to plain sockets with blocking sends.
void BM_FramesPlainSockets(benchmark::State& state) {
    Environment environment;
    const int size = static_cast<int>(state.range(0)) * 1024;
    const int receivers = static_cast<int>(state.range(1));
    BaseLog quiet(0, 0, kHandleNull);
    const size_t wire = static_cast<size_t>(TarqPacketCodec::EncodeFullHeader(Frame(size), -1, quiet).GetSize()) +
                        static_cast<size_t>(size) + 4;
    const std::string bytes(wire, 'j');
    std::vector<platform::Socket> senders;
    std::vector<std::unique_ptr<CountingReceiver>> peers;
    for (int i = 0; i < receivers; ++i) {
        raw_peer::Pair pair = raw_peer::ConnectedPair();
        senders.push_back(std::move(pair.accepted));
        peers.push_back(std::make_unique<CountingReceiver>(std::move(pair.peer)));
    }
    uint64_t sent = 0;
    for (auto _ : state) {
        ++sent;
        for (platform::Socket& socket : senders) raw_peer::SendAll(socket, bytes);
    }
    for (auto& peer : peers) peer->WaitFor(sent * bytes.size());
    state.SetBytesProcessed(static_cast<int64_t>(sent * bytes.size() * static_cast<uint64_t>(receivers)));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(sent * static_cast<uint64_t>(receivers)), benchmark::Counter::kIsRate);
    senders.clear();
    peers.clear();
}

// A client of a transport that wakes the benchmark at each reply.
class ReplyClient : public BaseMessagingObject {
public:
    int Recv(TarqMessage& message, int) override {
        if (message.GetType() == TarqMessage::TYPE_FLOW_QUERY) return 1;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_replies;
        }
        m_changed.notify_all();
        return 2;
    }
    int Message(TarqMessage&, int) override { return 2; }
    void WaitFor(uint64_t replies) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_replies >= replies; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_replies = 0;
};

// GET and its reply between two transports of the type; p50 and p99 of the round trip in µs.
void RoundTrip(benchmark::State& state, int type, int clientMode, int serverMode) {
    Environment environment;
    fake_sessions::Script::Get().Clear();
    fake_sessions::Script::Get().SetHandler([](TarqMessage& message, int) {
        message.GetValues().SetString("/command", "OK.GET");
        return TarqMessage::RET_OK;
    });
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    ReplyClient client;
    TarqTransportSocket clientTransport(clientMode, type, kHandleReference);
    clientTransport.SetClient(&client, 0);
    clientTransport.InitSocket("127.0.0.1", address.port, -1);
    {
        TarqTransportSocket serverTransport(serverMode, type, kHandleReference);
        TarqTransportSocketBody::Of(serverTransport)->SetSocket(listener.Accept(false));
        fake_sessions::ServerManager::Get().AddTransportSocket(serverTransport);
    }
    TarqMessage get(0, 0, kHandleReference);
    get.GetValues().PutValue("/command", UtilValue("GET"));
    get.GetValues().PutValue("/interface", UtilValue("property.camera"));
    get.GetValues().PutValue("/param/path", UtilValue("/unit/name"));
    clientTransport.Send(get);
    client.WaitFor(1);

    std::vector<double> micros;
    uint64_t replies = 1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        clientTransport.Send(get);
        client.WaitFor(++replies);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    clientTransport.Exit();
    fake_sessions::Script::Get().Clear();
}

// The same exchange between two plain blocking sockets, one thread answering: the floor.
void BM_GetReplyPlainSockets(benchmark::State& state) {
    raw_peer::Pair pair = raw_peer::ConnectedPair();
    const std::string request = "SSP/1.0/1001 GET property.camera path=\"/unit/name\"\r\n\r\n";
    const std::string reply = "SSP/1.0/1001 OK.GET property.camera path=\"/unit/name\"\r\n\r\n";
    std::thread server([&] {
        for (;;) {
            if (raw_peer::RecvExactly(pair.accepted, request.size()).size() != request.size()) return;
            raw_peer::SendAll(pair.accepted, reply);
        }
    });
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        raw_peer::SendAll(pair.peer, request);
        raw_peer::RecvExactly(pair.peer, reply.size());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    pair.peer.Shutdown(platform::ShutdownHow::kBoth);
    server.join();
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

void BM_GetReplyFusedSocket(benchmark::State& state) { RoundTrip(state, TarqTransportSocket::TYPE_TCP_SSP, 0, 0); }

void FrameArgs(benchmark::internal::Benchmark* b) {
    for (int kb : {30, 300})
        for (int receivers : {1, 8}) b->Args({kb, receivers});
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_FramesPlainSockets)->Apply(FrameArgs);
BENCHMARK(BM_FramesFusedSocket)->Apply(FrameArgs);
BENCHMARK(BM_GetReplyPlainSockets)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetReplyFusedSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
