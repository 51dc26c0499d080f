// Feeds arbitrary bytes, as a device's replies on the HTTP control connection, to the session's
// reply reader (headers, "Content-Length:", chunked bodies, several replies in one read): it never
// crashes or hangs, whatever the group, the pending code and the cuts into reads. The first byte
// picks the group, the second the pending code, the next two seed the cuts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/values/testing/TarqMessageTestTables.h"
#include "programs/com/ComPexaClientSessionHttpCtrlWin.h"
#include "programs/com/ComPexaUnitInfo.h"
#include "programs/com/testing/HttpCtrlReadFeeder.h"

namespace {

constexpr const char* kServices[] = {"tarq.com.kq-r7",   "tarq.com.kq-p62",     "tarq.com.kq-p63",
                                     "tarq.com.kq-p872", "tarq.com.kq-p873tzb", "tarq.com.kq-w58",
                                     "tarq.com.other"};

using ReplyProbe = HttpCtrlReadFeeder<ComPexaClientSessionHttpCtrlWin>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TarqMessageTestTables* tables = new TarqMessageTestTables;
    (void)tables;
    if (size < 4) return 0;
    ComPexaUnitInfo unit;
    unit.SetAddress("127.0.0.1");
    unit.SetRequest("param?camera.motion.pan", data[1] % 50, "");
    unit.m_g711InStatus = 3;
    unit.SetSerialStatus(0, 3);
    unit.SetSerialStatus(1, 13);
    ReplyProbe probe("127.0.0.1", 3, kServices[data[0] % (sizeof kServices / sizeof kServices[0])], &unit);
    probe.Feed(std::string_view(reinterpret_cast<const char*>(data) + 4, size - 4),
              static_cast<uint32_t>(data[2]) << 8 | data[3]);
    return 0;
}
