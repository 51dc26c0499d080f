// Feeds arbitrary bytes, as the device's answers on the second family's HTTP control connection,
// to its answer reader, cut into reads as the device's writes may cut them: it never crashes or
// hangs, and the unit's pending request is only ever kept or cleared, never changed. The first
// byte picks the pending code (the two pins, none, another), the next two seed the cuts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/values/testing/TarqMessageTestTables.h"
#include "programs/com-d51/ComPexaClientSessionHttpCtrlWin.h"
#include "programs/com/ComPexaUnitInfo.h"
#include "programs/com/testing/HttpCtrlReadFeeder.h"

namespace {

constexpr int kCodes[] = {35, 36, 0, 1};
constexpr const char* kTexts[] = {"param?peripheral.output_pin.pin(1).status=make",
                                  "param?peripheral.output_pin.pin(2).status=make", "", "param?system.model"};

using AnswerProbe = HttpCtrlReadFeeder<kq_d51::ComPexaClientSessionHttpCtrlWin>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TarqMessageTestTables* tables = new TarqMessageTestTables;
    (void)tables;
    if (size < 3) return 0;
    const size_t pick = data[0] % (sizeof kCodes / sizeof kCodes[0]);
    ComPexaUnitInfo unit;
    unit.SetAddress("127.0.0.2");
    unit.SetRequest(kTexts[pick], kCodes[pick], "");
    AnswerProbe probe("127.0.0.2", 5, "tarq.com.kq-d51", &unit);
    probe.Feed(std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3),
               static_cast<uint32_t>(data[1]) << 8 | data[2]);
    const bool kept = unit.m_requestKind == kCodes[pick] && unit.GetRequest() == kTexts[pick];
    const bool cleared = unit.m_requestKind == 0 && unit.GetRequest().empty();
    if (!kept && !cleared) std::abort();
    return 0;
}
