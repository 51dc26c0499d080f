// The text-packet reader alone, in memory: a stream of requests with parameters and of media
// frames, received in blocks of 64 KB as a socket hands them over, parsed in the plain framing
// (every transport but the fused socket) and in the fused socket's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/transport/TarqPacketCodec.h"
#include "framework/transport/testing/TransportTestTables.h"

namespace {

constexpr size_t kReceiveBlock = 65536;

class Counter : public TarqPacketCodec::Sink {
public:
    bool OnPacket(TarqMessage&) override {
        ++packets;
        return true;
    }
    int64_t packets = 0;
};

// Requests of a dozen parameters, or frames of the payload size given, back to back.
std::string Stream(int payload) {
    std::string stream;
    for (int i = 0; stream.size() < (4u << 20); ++i) {
        if (payload == 0) {
            stream += "SSP/1.0/" + std::to_string(1000 + i % 7) +
                      " GET property.camera node=\"tarq.com.kq-r7[0]/unit[" + std::to_string(i % 16) +
                      "]/ch[0]\" name=\"Entrance hall\" width=1920 height=1080 rate=25 quality=80 "
                      "enable=true gain=0.500000 mode=\"auto\" seq=" +
                      std::to_string(i) + " user=\"operator\" flags=3\r\n\r\n";
        } else {
            stream += "SSP/1.0/1001 DATA stream.video.jpeg\r\n time=20240102030405006 seq=" + std::to_string(i) +
                      " length=" + std::to_string(payload) + "\r\n";
            stream.append(static_cast<size_t>(payload), static_cast<char>('a' + i % 26));
            stream += "\r\n\r\n";
        }
    }
    return stream;
}

std::vector<BaseMemoryBlock> Blocks(const std::string& stream) {
    std::vector<BaseMemoryBlock> blocks;
    for (size_t at = 0; at < stream.size(); at += kReceiveBlock) {
        const size_t n = std::min(kReceiveBlock, stream.size() - at);
        BaseMemoryBlock block(static_cast<int>(n), 0, kHandleReference);
        std::memcpy(block.GetTop(), stream.data() + at, n);
        block.SetData(block.GetTop(), static_cast<int>(n));
        blocks.push_back(block);
    }
    return blocks;
}

// Arguments: payload bytes per frame (0: requests), framing (0 plain, 1 fused).
void BM_ReadPackets(benchmark::State& state) {
    TransportTestTables tables;
    const std::string stream = Stream(static_cast<int>(state.range(0)));
    const std::vector<BaseMemoryBlock> blocks = Blocks(stream);
    int64_t packets = 0;
    for (auto _ : state) {
        TarqPacketCodec reader;
        reader.SetFraming(state.range(1) ? TarqPacketCodec::Framing::kFused : TarqPacketCodec::Framing::kPlain);
        Counter counter;
        for (const BaseMemoryBlock& block : blocks) {
            reader.Append(block);
            while (reader.Run(counter) == TarqPacketCodec::RunResult::kMore) {
            }
        }
        packets += counter.packets;
    }
    state.SetBytesProcessed(static_cast<int64_t>(stream.size()) * state.iterations());
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ReadPackets)->ArgsProduct({{0, 1000, 30000}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
