// Feeds arbitrary bytes, as a device's reply to the video request, to the JPEG session's framing:
// it never crashes or hangs, every read stays within what the current frame needs, and every
// frame it completes with an end code is a piece of the input that begins FF D8 and whose size
// field names its length. The first two bytes seed the cuts into reads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/values/testing/TarqMessageTestTables.h"
#include "programs/com/ComPexaClientSessionJpegStreamWin.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

class FramingProbe : public ComPexaClientSessionJpegStreamWin {
public:
    explicit FramingProbe(ComPexaUnitInfo* unit, std::string_view input) : m_input(input) {
        Init("127.0.0.1", 80, 0, 0, 5, "vga", "tarq.com.kq-p62", unit);
        InitInstance();
        m_state = kWaitHeader;
    }
    // Hands the bytes over in reads no larger than the session asks for; false once it stopped
    // reading (a bad reply disconnects it).
    void Run(uint32_t seed) {
        size_t done = 0;
        while (done < m_input.size() && m_state >= kWaitHeader) {
            seed = seed * 1103515245u + 12345u;
            const int asked = ReadSize();
            if (asked <= 0 || asked > kRecvBufferSize) std::abort();
            const size_t cut = 1 + (seed >> 16) % static_cast<uint32_t>(asked);
            const size_t n = std::min(cut, m_input.size() - done);
            std::memcpy(m_pRecvBuffer.get(), m_input.data() + done, n);
            m_recvLength = static_cast<int32_t>(n);
            ReadData();
            done += n;
        }
    }
    void OnData() override {
        ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
        if (entry.nRecv > entry.nSize || entry.nSize > kMaxFrameSize) std::abort();
        const uint8_t* data = entry.Data();
        if (entry.nRecv != 0 && entry.nRecv == entry.nSize && entry.nSize >= 2 && data[entry.nSize - 2] == 0xFF &&
            data[entry.nSize - 1] == 0xD9) {
            const std::string_view frame(reinterpret_cast<const char*>(data), static_cast<size_t>(entry.nSize));
            // The size field lies inside frames of 51 bytes and more.
            const bool sized = entry.nSize < 51 || GetFrameSize(data) == entry.nSize;
            if (m_input.find(frame) == std::string_view::npos || data[0] != 0xFF || data[1] != 0xD8 ||
                !sized) {
                std::abort();
            }
        }
        ComPexaClientSessionJpegStreamWin::OnData();
    }

private:
    std::string_view m_input;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TarqMessageTestTables* tables = new TarqMessageTestTables;
    (void)tables;
    if (size < 2) return 0;
    static ComPexaUnitInfo* unit = [] {
        auto* made = new ComPexaUnitInfo;
        made->SetAddress("127.0.0.1");
        return made;
    }();
    FramingProbe probe(unit, std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
    probe.Run(static_cast<uint32_t>(data[0]) << 8 | data[1]);
    return 0;
}
