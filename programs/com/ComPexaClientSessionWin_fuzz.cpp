// Feeds bytes, as a device's reply to a stream request, to the session base's header check and
// frame hunting, in reads cut at random and no larger than the session asks for. A probe kind
// gives the hunt a short frame form (AB CD, a length byte L, then L + 1 bytes; L 0 is no size) and
// takes one of the receive sizes the kinds use, so that the saved bytes reach their bound often.
// Always: no crash, every read within the receive size, the saved bytes within their buffer,
// every frame completed a piece of the input that begins with the code and is as long as its
// length byte says. Input: receive size, two bytes of cut seed, a form byte, then the bytes.
// Form 0 sends them as they stand. Form 1 sends a good reply header, the bytes with every AB
// taken out, then one frame made of the first of them: that frame, and only it, must come out
// whatever the cuts (a start code split by a read is found only if the newest bytes are kept).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/values/testing/TarqMessageTestTables.h"
#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

constexpr uint8_t kCode0 = 0xAB;
constexpr uint8_t kCode1 = 0xCD;
constexpr int kFrameHead = 3;
constexpr int kReceiveSizes[] = {16, 100, 524, ComPexaClientSessionWin::kRecvBufferSize};

class HuntProbe : public ComPexaClientSessionWin {
public:
    HuntProbe(ComPexaUnitInfo* unit, int recvSize, std::string_view input) : m_input(input) {
        m_recvSize = recvSize;
        Init(unit, "127.0.0.1", 80, 0, 0, "tarq.com.kq-r7");
        InitInstance();
        m_state = kWaitHeader;
    }
    void Run(uint32_t seed) {
        for (size_t done = 0; done < m_input.size() && m_state >= kWaitHeader;) {
            seed = seed * 1103515245u + 12345u;
            const int asked = ReadSize();
            if (asked <= 0 || asked > m_recvSize) std::abort();
            const size_t n = std::min<size_t>(1 + (seed >> 16) % static_cast<uint32_t>(asked), m_input.size() - done);
            std::memcpy(m_pRecvBuffer.get(), m_input.data() + done, n);
            m_recvLength = static_cast<int32_t>(n);
            ReadData();
            done += n;
            if (m_pBackData->nSize < 0 || m_pBackData->nSize > m_backCapacity) std::abort();
        }
    }
    const std::vector<std::string>& Frames() const { return m_frames; }
    bool Connected() const { return m_state >= kWaitHeader; }

    static int Size(const uint8_t* header) { return header[2] == 0 ? 0 : header[2] + kFrameHead + 1; }

protected:
    int FindStartCode(const uint8_t* bytes, int length) override {
        for (int i = 0; i < length; ++i) {
            if (bytes[i] != kCode0) continue;
            if (i + kFrameHead > length) return -2;  // perhaps a start: too few bytes to tell
            if (bytes[i + 1] == kCode1) return i;
        }
        return -1;
    }
    int GetFrameSize(const uint8_t* header) override { return Size(header); }
    void OnData() override {
        ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
        if (entry.nRecv > entry.nSize) std::abort();
        if (entry.nRecv == 0 || entry.nRecv < entry.nSize) return;
        const std::string frame(reinterpret_cast<const char*>(entry.Data()), static_cast<size_t>(entry.nSize));
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data());
        if (bytes[0] != kCode0 || bytes[1] != kCode1 || Size(bytes) != entry.nSize ||
            m_input.find(frame) == std::string_view::npos) {
            std::abort();
        }
        m_frames.push_back(frame);
        ClearRequest(entry);
        m_recvIndex = NextRequestIndex(m_recvIndex);
        m_state = kHunting;
    }

private:
    std::string_view m_input;
    std::vector<std::string> m_frames;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TarqMessageTestTables* tables = new TarqMessageTestTables;
    (void)tables;
    static ComPexaUnitInfo* unit = [] {
        auto* made = new ComPexaUnitInfo;
        made->SetAddress("127.0.0.1");
        return made;
    }();
    if (size < 4) return 0;
    const int recvSize = kReceiveSizes[data[0] % (sizeof kReceiveSizes / sizeof kReceiveSizes[0])];
    const uint32_t seed = static_cast<uint32_t>(data[1]) << 8 | data[2];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    if (data[3] % 2 == 0) {
        HuntProbe probe(unit, recvSize, rest);
        probe.Run(seed);
        return 0;
    }
    std::string garbage(rest);
    garbage.erase(std::remove(garbage.begin(), garbage.end(), static_cast<char>(kCode0)), garbage.end());
    const size_t length = std::clamp<size_t>(garbage.empty() ? 1 : static_cast<uint8_t>(garbage[0]), 1, 255);
    std::string frame = {static_cast<char>(kCode0), static_cast<char>(kCode1), static_cast<char>(length)};
    frame += garbage.substr(0, length + 1);
    frame.resize(length + kFrameHead + 1, 'f');
    const std::string input = "HTTP/1.1 200 OK\r\n\r\n" + garbage + frame;
    HuntProbe probe(unit, recvSize, input);
    probe.Run(seed);
    if (!probe.Connected() || probe.Frames() != std::vector<std::string>{frame}) std::abort();
    return 0;
}
