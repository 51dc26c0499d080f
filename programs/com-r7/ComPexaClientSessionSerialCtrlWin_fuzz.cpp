// Feeds arbitrary camera replies to the serial session, as reads of sizes the input chooses (1 to
// 100 bytes, as the socket gives them), each while a command kind the input chooses is pending
// (0 to 28, so also kinds that do not exist): it never crashes or reads outside the bytes, and
// every message it hands on is a reply the session's table knows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "programs/com-r7/ComPexaClientSessionSerialCtrlWin.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

// The session with its receive buffer filled by hand instead of by a socket.
class FedSession : public ComPexaClientSessionSerialCtrlWin {
public:
    void Feed(const uint8_t* bytes, int length) {
        std::memcpy(m_pRecvBuffer.get(), bytes, static_cast<size_t>(length));
        m_recvLength = length;
        ReadData();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static session_kit::Tables* tables = new session_kit::Tables;
    static session_kit::TestServiceObject* camera =
        &session_kit::TestManager::Get().Register("control.camera", "tarq.com.kq-p62[0]/unit[3]/ch[1]");
    static const std::set<std::string> kReplies = {
        "OK.GET direction.pan",  "OK.GET direction.tilt",  "OK.GET lens.zoom",  "ERROR.GET direction.pan",
        "ERROR.GET direction.tilt", "ERROR.GET lens.zoom", "OK.SET direction", "ERROR.SET direction",
        "OK.SET lens",           "ERROR.SET lens",         "OK.SET position",   "ERROR.SET position",
        "OK.SET function",       "ERROR.SET function",     "OK.EXECUTE trigger", "ERROR.EXECUTE trigger",
        "ERROR.SET unknown",
    };
    (void)tables;
    if (size < 2) return 0;
    ComPexaUnitInfo unit;
    FedSession session;
    session.Init("127.0.0.1", 80, 3, 1, "tarq.com.kq-p62", &unit);
    session.InitInstance();
    const size_t before = camera->Notices().size();
    // Each read: one byte gives the pending kind and the read's size, the bytes after it its content.
    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        unit.SetSerialCommand(1, control % 29);
        const int wanted = 1 + (control / 29 * 13 + static_cast<int>(size - at)) % ComPexaClientSessionSerialCtrlWin::kRecvSize;
        const int length = static_cast<int>(size - at) < wanted ? static_cast<int>(size - at) : wanted;
        if (length <= 0) break;
        session.Feed(data + at, length);
        at += static_cast<size_t>(length);
    }
    std::vector<TarqMessage> replies = camera->Notices();
    for (size_t i = before; i < replies.size(); ++i) {
        UtilValues values = replies[i].GetValues();
        if (kReplies.count(session_kit::Command(replies[i]) + " " + values.GetText("/param/name")) == 0) std::abort();
    }
    session.ExitInstance();
    return 0;
}
