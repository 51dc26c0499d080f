// Feeds arbitrary bytes to the packet reader in both framings: never crashes or hangs, and the
// packets it delivers are the same whether the bytes come whole in an adopted block (whose payloads
// it may hand on in the block itself) or cut into appended pieces (the first byte picks the cut).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/transport/TarqPacketCodec.h"
#include "framework/values/testing/TarqMessageTestTables.h"

namespace {

class Dump : public TarqPacketCodec::Sink {
public:
    bool OnPacket(TarqMessage& message) override {
        std::string text;
        UtilValues values = message.GetValues();
        for (int id = values.GetNextLeafId(0); id > 0; id = values.GetNextLeafId(id))
            text += values.GetFullPathName(id).ToStdString() + '\0' +
                    values.GetValue(id).GetString().ToStdString() + '\0';
        BaseMemoryBlock data = message.GetData();
        if (data.IsValid())
            text.append(reinterpret_cast<const char*>(data.GetData()), static_cast<size_t>(data.GetSize()));
        packets.push_back(text);
        return true;
    }
    std::vector<std::string> packets;
};

std::vector<std::string> Parse(const uint8_t* data, size_t size, size_t piece,
                               TarqPacketCodec::Framing framing, bool adopt) {
    TarqPacketCodec codec;
    codec.SetFraming(framing);
    Dump dump;
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(piece, size - done);
        BaseMemoryBlock block(static_cast<int>(n), 0, kHandleReference);
        std::memcpy(block.GetTop(), data + done, n);
        block.SetData(block.GetTop(), static_cast<int>(n));
        adopt ? codec.Adopt(block) : codec.Append(block);
        done += n;
        while (codec.Run(dump) == TarqPacketCodec::RunResult::kMore) {
        }
    }
    return dump.packets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TarqMessageTestTables* tables = new TarqMessageTestTables;
    (void)tables;
    if (size < 1 || size > 1 << 20) return 0;
    const size_t piece = 1 + data[0] % 17;
    for (TarqPacketCodec::Framing framing : {TarqPacketCodec::Framing::kPlain, TarqPacketCodec::Framing::kFused})
        if (Parse(data + 1, size - 1, size, framing, true) !=
            Parse(data + 1, size - 1, piece, framing, false))
            std::abort();
    return 0;
}
