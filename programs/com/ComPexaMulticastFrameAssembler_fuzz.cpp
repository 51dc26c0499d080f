// Feeds arbitrary datagrams to the multicast frame assembly, in either header form (the first
// byte's low bit) and in batches cut where the input says: it never crashes or grows past its
// window, and every frame it hands out is a run of consecutive sequence numbers whose first
// payload starts a JPEG image and whose payloads are pieces of the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "framework/values/testing/TarqMessageTestTables.h"
#include "programs/com/ComPexaMulticastFrameAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TarqMessageTestTables* tables = new TarqMessageTestTables;
    (void)tables;
    if (size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ComPexaMulticastFrameAssembler assembler(data[0] & 1);
    // Each datagram: a length byte (0 ends the batch) and that many bytes.
    size_t at = 1;
    assembler.BeginBatch();
    while (at < size) {
        const size_t length = data[at++];
        if (length == 0) {
            while (std::optional<ComPexaMulticastFrameAssembler::Frame> frame = assembler.Assemble()) {
                const size_t count = static_cast<size_t>((frame->last - frame->first) & 0xFFFF) + 1;
                if (frame->payloads.size() != count || count > ComPexaMulticastFrameAssembler::kWindow) std::abort();
                BaseMemoryBlock first(frame->payloads.front(), kHandleReference);
                if (!ComPexaMulticastFrameAssembler::StartsImage(first.GetData(), first.GetSize())) std::abort();
                for (BaseMemoryBlock& payload : frame->payloads) {
                    const std::string_view bytes(reinterpret_cast<const char*>(payload.GetData()),
                                                 static_cast<size_t>(payload.GetSize()));
                    if (payload.GetSize() > 0 && input.find(bytes) == std::string_view::npos) std::abort();
                }
            }
            assembler.BeginBatch();
            continue;
        }
        const size_t take = length < size - at ? length : size - at;
        BaseMemoryBlock datagram(static_cast<int>(take), 0, kHandleReference);
        std::memcpy(datagram.GetTop(), data + at, take);
        datagram.SetData(nullptr, static_cast<int>(take));
        assembler.Add(datagram);
        at += take;
        if (assembler.Size() > ComPexaMulticastFrameAssembler::kWindow) std::abort();
    }
    return 0;
}
