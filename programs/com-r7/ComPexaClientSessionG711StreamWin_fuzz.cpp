// Feeds arbitrary bytes to the audio session's framing, as reads of sizes the input chooses (1 to
// 524 bytes, as the socket gives them), in the state after a good reply header: it never crashes,
// hangs or reads outside the bytes, and every frame handed on carries 512 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "programs/com-r7/ComPexaClientSessionG711StreamWin.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

// The session with its receive buffer filled by hand instead of by a socket.
class FedSession : public ComPexaClientSessionG711StreamWin {
public:
    void Feed(const uint8_t* bytes, int length) {
        std::memcpy(m_pRecvBuffer.get(), bytes, static_cast<size_t>(length));
        m_recvLength = length;
        ReadData();
    }
    void Hunt() { m_state = kHunting; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static session_kit::Tables* tables = new session_kit::Tables;
    static session_kit::TestServiceObject* audio =
        &session_kit::TestManager::Get().Register("stream.audio.g711.out", "tarq.com.kq-r7[0]/unit[3]/ch[10]");
    (void)tables;
    if (size < 2) return 0;
    ComPexaUnitInfo unit;
    FedSession session;
    session.Init("127.0.0.1", 80, 3, 10, 1, 0, "tarq.com.kq-r7", &unit);
    session.InitInstance();
    session.Hunt();
    const size_t before = audio->Notices().size();
    // Each read: one byte gives its size, the bytes after it its content.
    size_t at = 0;
    while (at < size) {
        const int wanted = 1 + static_cast<int>(data[at] * 2 + (at + 1 < size ? data[at + 1] & 1 : 0)) % 524;
        ++at;
        const int length = static_cast<int>(size - at) < wanted ? static_cast<int>(size - at) : wanted;
        if (length <= 0) break;
        session.Feed(data + at, length);
        at += static_cast<size_t>(length);
    }
    std::vector<TarqMessage> frames = audio->Notices();
    for (size_t i = before; i < frames.size(); ++i) {
        if (frames[i].GetData().GetSize() != 512) std::abort();
    }
    session.ExitInstance();
    return 0;
}
