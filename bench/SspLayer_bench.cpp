// The text-packet layer over loopback: "DATA" frames from accepted connections to client layers,
// in the modes the system gives them (accepted mode 4, stream client mode 2) or with own threads
// at both ends (mode 0), beside plain TCP socket pairs that copy the same bytes into a buffer and
// send them; the round trip of a GET between a control client (mode 0) and a server session,
// beside a plain blocking echo of the same packet, both with their ends placed alike on the
// processors (all on one, or each end on its own); and, as the floor of every thread hand-over on
// the machine, a condition-variable ping-pong between two threads. The frame benches report the
// process's processor time (both ends, every thread) per delivered frame, and the layer's benches
// the allocations and lock acquisitions of the process (both ends) per delivered frame or per GET.
//
// The producer sends each frame to every receiver's connection, as a stream service object
// does, and waits while a connection holds 8 frames, so that the layer never thins a backlog:
// every frame arrives. The processor time of that wait is the bench's and is left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/TarqPacketCodec.h"
#include "framework/transport/TarqTransportSocketSsp.h"
#include "framework/transport/TarqTransportSocketTcpWin.h"
#include "framework/transport/testing/FakeSessionManagers.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "framework/values/UtilValue.h"
#include "platform/ProcessPriority.h"
#include "platform/testing/LockCounter.h"
#include "platform/testing/ThreadPlacement.h"
#include "platform/testing/ThreadSlotCounter.h"

// Every allocation of the process is counted, on a counter of each thread's own. Kept out of line,
// so that the compiler does not pair an inlined malloc with a delete expression and warn of a
// mismatch.
ThreadSlotCounter g_allocations;

[[gnu::noinline]] void* operator new(size_t size) {
    g_allocations.Add();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }

[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace {

// Frames a connection may hold: one more would reach the layer's thinning threshold.
constexpr int kQueued = 8;

struct Tables {
    TransportTestTables transport;
    BaseFactoryEntry<TarqTransportSocketTcpWin> tcp{false, 0, TarqTransportSocket::TYPE_TCP, 0};
    BaseFactoryEntry<TarqTransportSocketSsp> ssp{false, 0, TarqTransportSocket::TYPE_SSP, 0};
    fake_sessions::Tables sessions;
};

// Counts the packets a client layer delivers.
class Counter : public BaseMessagingObject {
public:
    int Recv(TarqMessage& message, int) override {
        BaseMemoryBlock data = message.GetData();
        m_bytes += data.IsValid() ? data.GetSize() : 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_packets;
        }
        m_changed.notify_all();
        return TarqMessage::RET_NO_REPLY;
    }
    int Message(TarqMessage&, int) override { return TarqMessage::RET_NO_REPLY; }

    // Waits until at least count packets have arrived.
    bool WaitFor(long count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_packets >= count; });
    }
    long Bytes() const { return m_bytes; }
    long Packets() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_packets;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_packets = 0;
    std::atomic<long> m_bytes{0};
};

// One stream connection: the client layer with its counter and the accepted layer that sends.
struct Stream {
    explicit Stream(int mode) : client(mode, TarqTransportSocket::TYPE_SSP, kHandleReference) {}
    Counter counter;
    TarqTransportSocket client;
    TarqTransportSocket server{0, 0, kHandleNull};
    TarqTransportSocketSsp* layer = nullptr;
    long sent = 0;
};

std::vector<std::unique_ptr<Stream>> OpenStreams(int count, int serverMode, int clientMode) {
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < count; ++i) {
        auto stream = std::make_unique<Stream>(clientMode);
        stream->client.SetClient(&stream->counter, 0);
        stream->client.InitSocket("127.0.0.1", address.port, -1);
        stream->client.Start();
        stream->server.Assign(
            TarqTransportSocket(serverMode, TarqTransportSocket::TYPE_SSP, kHandleReference));
        TarqTransportSocketBody::Of(stream->server)->SetSocket(listener.Accept(false));
        TarqServerSessionManager().AddTransportSocket(stream->server);
        stream->layer = dynamic_cast<TarqTransportSocketSsp*>(TarqTransportSocketBody::Of(stream->server));
        streams.push_back(std::move(stream));
    }
    return streams;
}

BaseMemoryBlock Payload(int size) {
    BaseMemoryBlock block(size, 0, kHandleReference);
    std::memset(block.GetTop(), 0x5a, static_cast<size_t>(size));
    block.SetData(block.GetTop(), size);
    return block;
}

TarqMessage Frame(const BaseMemoryBlock& payload) {
    TarqMessage frame(0, 0, kHandleReference);
    frame.SetType(TarqMessage::TYPE_FRAME_DATA);
    UtilValues values = frame.GetValues();
    values.PutValue("/command", UtilValue("DATA"));
    values.PutValue("/interface", UtilValue("stream.video.jpeg"));
    values.PutValue("/data/time", UtilValue("20240501120000000"));
    frame.SetData(payload);
    return frame;
}

// Processor time of this process (every thread, user and system) in microseconds.
double ProcessCpuMicros() { return static_cast<double>(std::clock()) * 1e6 / CLOCKS_PER_SEC; }

double ThreadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void ReportFrames(benchmark::State& state, double delivered, int size, double cpuMicros) {
    state.counters["frames/s"] = benchmark::Counter(delivered, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(delivered * size / 1e6, benchmark::Counter::kIsRate);
    state.counters["cpu_us/frame"] = delivered > 0 ? cpuMicros / delivered : 0;
}

// The median and 99th percentile of the round trips, in microseconds.
void ReportLatencies(benchmark::State& state, std::vector<double> latencies) {
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}

// Bytes of one frame on the wire, header and trailer included.
size_t WireSize(const TarqMessage& frame, int session) {
    BaseLog log(0, 0, kHandleNull);
    return static_cast<size_t>(TarqPacketCodec::EncodeFullHeader(frame, session, log).GetSize()) +
           static_cast<size_t>(TarqPacketCodec::PayloadSize(frame)) + 4;
}

void SspFrames(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int receivers = static_cast<int>(state.range(1));
    Tables tables;
    const bool ownThreads = state.range(2) != 0;
    std::vector<std::unique_ptr<Stream>> streams =
        OpenStreams(receivers, ownThreads ? 0 : 4, ownThreads ? 0 : 2);
    const BaseMemoryBlock payload = Payload(size);
    long frames = 0;
    const double cpuBefore = ProcessCpuMicros();
    const long allocationsBefore = g_allocations.Total();
    const long locksBefore = lock_counter::Acquisitions();
    double waitedCpu = 0;
    for (auto _ : state) {
        // One frame, handed to every receiver's connection, as a stream service object does.
        TarqMessage frame = Frame(payload);
        for (auto& stream : streams) {
            {
                // The bench's own look at the queue is no lock of the frame's, and its wait for
                // room no processor time of the layer's. It sleeps: a loop of yields would take
                // the processors from the layer's threads.
                lock_counter::Uncounted uncounted;
                if (stream->layer->GetQueuedCount(true) >= kQueued) {
                    const double waitStart = ThreadCpuMicros();
                    do {
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                    } while (stream->layer->GetQueuedCount(true) >= kQueued);
                    waitedCpu += ThreadCpuMicros() - waitStart;
                }
            }
            stream->server.Send(frame);
            ++stream->sent;
        }
        ++frames;
    }
    long lost = 0;
    for (auto& stream : streams) {
        stream->counter.WaitFor(stream->sent);
        lost += stream->sent - stream->counter.Packets();
    }
    const double delivered = static_cast<double>(frames) * receivers;
    ReportFrames(state, delivered, size, ProcessCpuMicros() - cpuBefore - waitedCpu);
    state.counters["allocs/frame"] =
        delivered > 0 ? static_cast<double>(g_allocations.Total() - allocationsBefore) / delivered : 0;
    state.counters["locks/frame"] =
        delivered > 0 ? static_cast<double>(lock_counter::Acquisitions() - locksBefore) / delivered : 0;
    state.counters["lost"] = static_cast<double>(lost);
    for (auto& stream : streams) {
        stream->client.Exit();
        stream->server.Exit();
    }
}

void PlainTcp(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int receivers = static_cast<int>(state.range(1));
    Tables tables;
    const size_t chunk = WireSize(Frame(Payload(size)), 1001);
    const std::string source(chunk, 'p');
    std::string bytes(chunk, '\0');
    std::vector<raw_peer::Pair> pairs;
    for (int i = 0; i < receivers; ++i) pairs.push_back(raw_peer::ConnectedPair());
    std::vector<std::thread> readers;
    for (auto& pair : pairs)
        readers.emplace_back([&pair] {
            std::vector<char> buffer(65536);
            while (pair.peer.Recv(buffer.data(), buffer.size()) > 0) {
            }
        });
    long frames = 0;
    const double cpuBefore = ProcessCpuMicros();
    for (auto _ : state) {
        for (auto& pair : pairs) {
            std::memcpy(bytes.data(), source.data(), chunk);
            raw_peer::SendAll(pair.accepted, bytes);
        }
        ++frames;
    }
    for (auto& pair : pairs) pair.accepted.Shutdown(platform::ShutdownHow::kSend);
    for (std::thread& reader : readers) reader.join();
    ReportFrames(state, static_cast<double>(frames) * receivers, size, ProcessCpuMicros() - cpuBefore);
}

// The processors the two ends of a round trip run on, the same for the layer's GET and the plain
// echo: 0 every thread of both ends on one processor, 1 the requesting end's threads on one and
// the answering end's on another. Left to the scheduler, the echo's two threads sometimes share a
// processor and sometimes not, and its round trip then differs by a factor of about 17.
struct Placement {
    uint64_t requester;
    uint64_t answerer;
};

Placement PlacementOf(int kind) {
    const uint64_t mask = platform::ProcessAffinityMask();
    const uint64_t first = mask & (~mask + 1);
    const uint64_t rest = mask & ~first;
    const uint64_t second = rest != 0 ? rest & (~rest + 1) : first;
    return {first, kind == 0 ? first : second};
}

void SspGetRoundTrip(benchmark::State& state) {
    Tables tables;
    const Placement placement = PlacementOf(static_cast<int>(state.range(0)));
    // The client's threads start from this thread and the server's from the answering end's
    // placement below; each keeps the processor it starts on.
    platform::ThreadPlacement requester(placement.requester);
    if (!requester.IsPlaced()) state.SkipWithError("the threads cannot be placed");
    fake_sessions::Script::Get().SetHandler([](TarqMessage& message, int) {
        UtilValues values = message.GetValues();
        values.PutValue("/command", UtilValue("OK.GET"));
        values.PutValue("/param/value", UtilValue("42"));
        return TarqMessage::RET_OK;
    });
    fake_sessions::Script::Get().SetKeepRequests(false);
    platform::SocketAddress address;
    platform::Socket listener = raw_peer::Listen(address);
    Counter counter;
    TarqTransportSocket client(0, TarqTransportSocket::TYPE_SSP, kHandleReference);
    client.SetClient(&counter, 0);
    client.InitSocket("127.0.0.1", address.port, -1);
    client.Start();
    {
        platform::ThreadPlacement answerer(placement.answerer);
        if (!answerer.IsPlaced()) state.SkipWithError("the threads cannot be placed");
        TarqTransportSocket server(4, TarqTransportSocket::TYPE_SSP, kHandleReference);
        TarqTransportSocketBody::Of(server)->SetSocket(listener.Accept(false));
        TarqServerSessionManager().AddTransportSocket(server);
    }
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(state.max_iterations));
    long replies = 0;
    const long allocationsBefore = g_allocations.Total();
    const long locksBefore = lock_counter::Acquisitions();
    for (auto _ : state) {
        TarqMessage request(0, 0, kHandleReference);
        UtilValues values = request.GetValues();
        values.PutValue("/command", UtilValue("GET"));
        values.PutValue("/interface", UtilValue("property"));
        values.PutValue("/param/node", UtilValue("tarq.rec[0]/unit[0]"));
        const auto start = std::chrono::steady_clock::now();
        client.Send(request);
        counter.WaitFor(++replies);
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // The request's own making included.
    state.counters["allocs/GET"] =
        replies > 0 ? static_cast<double>(g_allocations.Total() - allocationsBefore) / static_cast<double>(replies) : 0;
    state.counters["locks/GET"] =
        replies > 0 ? static_cast<double>(lock_counter::Acquisitions() - locksBefore) / static_cast<double>(replies) : 0;
    ReportLatencies(state, std::move(latencies));
    client.Exit();
    fake_sessions::Script::Get().Clear();
}

// Reads exactly `size` bytes in blocking receives; false when the connection ends first.
bool RecvBlocking(platform::Socket& socket, char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const int64_t n = socket.Recv(data + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A GET's bytes to a plain thread that reads them in blocking receives and sends a reply of the
// same size back: the floor of a request round trip over loopback.
void PlainEchoRoundTrip(benchmark::State& state) {
    const std::string request = "SSP/1.0/1001 GET property node=\"tarq.rec[0]/unit[0]\"\r\n\r\n";
    const Placement placement = PlacementOf(static_cast<int>(state.range(0)));
    platform::ThreadPlacement requester(placement.requester);
    raw_peer::Pair pair = raw_peer::ConnectedPair();
    std::optional<platform::ThreadPlacement> answerer(std::in_place, placement.answerer);
    if (!requester.IsPlaced() || !answerer->IsPlaced()) state.SkipWithError("the threads cannot be placed");
    std::thread echo([&pair, &request] {
        std::string buffer(request.size(), '\0');
        while (RecvBlocking(pair.accepted, buffer.data(), buffer.size()) && raw_peer::SendAll(pair.accepted, buffer)) {
        }
    });
    answerer.reset();
    std::string reply(request.size(), '\0');
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        raw_peer::SendAll(pair.peer, request);
        RecvBlocking(pair.peer, reply.data(), reply.size());
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    pair.peer.Shutdown(platform::ShutdownHow::kSend);
    echo.join();
    ReportLatencies(state, std::move(latencies));
}

void ThreadPingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;
    bool stop = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            changed.notify_all();
        }
    });
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex);
        turn = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return turn == 0; });
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        stop = true;
    }
    changed.notify_all();
    other.join();
    ReportLatencies(state, std::move(latencies));
}

}  // namespace

// Arguments: frame bytes, receivers, 0 the system's modes (4 and 2) or 1 own threads (0 and 0).
BENCHMARK(SspFrames)->ArgsProduct({{30000, 300000}, {1, 8}, {0, 1}})->UseRealTime()->MinTime(2);
BENCHMARK(PlainTcp)
    ->Args({30000, 1})
    ->Args({300000, 1})
    ->Args({30000, 8})
    ->Args({300000, 8})
    ->UseRealTime()
    ->MinTime(2);
// Argument: the placement of the two ends (PlacementOf).
BENCHMARK(SspGetRoundTrip)->Arg(0)->Arg(1)->Iterations(5000)->UseRealTime();
BENCHMARK(PlainEchoRoundTrip)->Arg(0)->Arg(1)->Iterations(5000)->UseRealTime();
BENCHMARK(ThreadPingPong)->Iterations(20000)->UseRealTime();

BENCHMARK_MAIN();
