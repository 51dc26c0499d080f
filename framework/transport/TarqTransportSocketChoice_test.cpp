/*
 * Pins the mappings from type numbers to transport choices, and the precedence that yields a
 * client session's type. The two mapping tests call pure lookups and need no setup. The last one
 * depends on order: it checks the results with no tuning values, then writes them to the registry
 * and asks again, so a type cached from the first calls would fail it.
 */
#include "framework/transport/TarqTransportSocketChoice.h"

#include <gtest/gtest.h>

#include "framework/transport/TarqTransportSocket.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "platform/ProgramName.h"
#include "platform/Registry.h"

namespace {

constexpr int kSsp = TarqTransportSocket::TYPE_SSP;
constexpr int kFused = TarqTransportSocket::TYPE_TCP_SSP;

TEST(TarqTransportSocketChoiceTest, AcceptedConnectionsFollowTheServerSocketsType) {
    // Indexed by type. Entries 0 and 1 are equal because 0 is no listed type and takes the
    // fallback, while 1 maps to argument 0.
    const TarqTransportSocketChoice expected[] = {{kSsp, 0}, {kSsp, 0}, {kSsp, 1}, {kSsp, 2},
                                                  {kSsp, 3}, {kSsp, 4}, {kFused, 0}, {kFused, 1}};
    for (int type = 0; type <= 7; ++type) EXPECT_EQ(ChooseAcceptedTransport(type), expected[type]) << type;
    EXPECT_EQ(ChooseAcceptedTransport(-1), (TarqTransportSocketChoice{kSsp, 0}));
}

TEST(TarqTransportSocketChoiceTest, ClientSessionsHaveTablesOfTheirOwn) {
    using Kind = TarqClientSessionKind;
    // The control column also serves property sessions. Types 3 to 6 tell the tables apart: 5 is
    // past the end for control and falls back to {kSsp, 0}, but gives a stream {kFused, 0}.
    const struct {
        int type;
        TarqTransportSocketChoice control;
        TarqTransportSocketChoice stream;
    } cases[] = {
        {1, {kSsp, 0}, {kSsp, 0}},   {2, {kSsp, 1}, {kSsp, 1}},   {3, {kFused, 0}, {kSsp, 2}},
        {4, {kFused, 1}, {kSsp, 3}}, {5, {kSsp, 0}, {kFused, 0}}, {6, {kSsp, 0}, {kFused, 1}},
        {0, {kSsp, 0}, {kSsp, 0}},   {9, {kSsp, 0}, {kSsp, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseClientTransport(Kind::kProperty, c.type), c.control) << c.type;
        EXPECT_EQ(ChooseClientTransport(Kind::kControl, c.type), c.control) << c.type;
        EXPECT_EQ(ChooseClientTransport(Kind::kStream, c.type), c.stream) << c.type;
    }
}

TEST(TarqTransportSocketChoiceTest, TheTypeStartsAtItsDefaultAndTheTuningValueWinsWhenSet) {
    TransportTestTables tables;
    using Kind = TarqClientSessionKind;
    // Nothing set: property and control 1, stream 3; a non-zero argument replaces the start.
    EXPECT_EQ(ClientTransportType(Kind::kProperty, 0), 1);
    EXPECT_EQ(ClientTransportType(Kind::kStream, 0), 3);
    EXPECT_EQ(ClientTransportType(Kind::kControl, 4), 4);  // 4 only through the argument
    platform::RegistryKey conf =
        platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + platform::ProgramName() + "\\conf");
    // A failed write stops the test here, since the checks below would otherwise compare against
    // untuned results.
    ASSERT_TRUE(conf.WriteDword("TarqClientSessionProperty.transportSocketType", 0));
    ASSERT_TRUE(conf.WriteDword("TarqClientSessionControl.transportSocketType", 9));
    // 5 lies above the limit of 3 for the other two kinds, so getting it back unchanged shows that
    // streams have the wider range.
    ASSERT_TRUE(conf.WriteDword("TarqClientSessionStream.transportSocketType", 5));
    EXPECT_EQ(ClientTransportType(Kind::kProperty, 2), 2);  // 0 keeps the type
    EXPECT_EQ(ClientTransportType(Kind::kControl, 4), 3);   // clamped to 3, and it wins
    EXPECT_EQ(ClientTransportType(Kind::kStream, 2), 5);
}

}  // namespace
