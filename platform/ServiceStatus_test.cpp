/*
 * Checks the status text format in both directions: the exact field lines, a round trip through
 * the parser, and texts the parser must refuse. The tests start from one sample record and change
 * only what they examine.
 */
#include "platform/ServiceStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// The type 0x30 appears in the text as decimal 48, and the negative exit code shows that the sign
// is kept.
ServiceStatus Stopped() {
    ServiceStatus status;
    status.serviceType = 0x30;
    status.currentState = kServiceStopped;
    status.controlsAccepted = 3;
    status.win32ExitCode = -1;
    return status;
}

TEST(ServiceStatusTest, FieldsCarryEveryMemberInOrderWithSignedExitCodes) {
    EXPECT_EQ(ServiceStatusFields(Stopped()),
              "TARQ_STATE=1\nTARQ_WIN32_EXIT_CODE=-1\nTARQ_SERVICE_EXIT_CODE=0\nTARQ_CHECK_POINT=0\n"
              "TARQ_WAIT_HINT=0\nTARQ_TYPE=48\nTARQ_CONTROLS=3\n");
}

TEST(ServiceStatusTest, FileTextReadsBackToTheSameRecord) {
    ServiceStatusRecord record{Stopped(), 4242};
    record.status.checkPoint = 7;
    // This lies above the signed 32-bit maximum of 2147483647, so it survives only if the field is
    // written and read as unsigned.
    record.status.waitHint = 4000000000u;
    record.status.serviceSpecificExitCode = -20;
    const std::string text = ServiceStatusFileText(record);
    EXPECT_TRUE(text.starts_with("STATUS=stopped\n")) << text;
    EXPECT_TRUE(text.ends_with("PID=4242\n")) << text;
    const std::optional<ServiceStatusRecord> read = ParseServiceStatusFile(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->status, record.status);
    EXPECT_EQ(read->processId, 4242);
}

TEST(ServiceStatusTest, ParseRefusesIncompleteOrMalformedFiles) {
    const std::string good = ServiceStatusFileText({Stopped(), 12});
    // The malformed lines are put in front of a complete text, so these cases also show that a
    // later valid line of the same name does not make up for an earlier bad one. The incomplete
    // texts are cut from the good one; "no state" also loses its STATUS line, which is not
    // required.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no PID", good.substr(0, good.find("PID="))},
        {"no state", good.substr(good.find("TARQ_WIN32"))},
        {"state not a number", "TARQ_STATE=x\n" + good},
        {"state negative", "TARQ_STATE=-1\n" + good},
        {"state above 32 bits", "TARQ_STATE=4294967296\n" + good},
        {"exit code with trailing text", "TARQ_WIN32_EXIT_CODE=5 \n" + good},
        {"PID zero", "PID=0\n" + good},
        {"PID empty", "PID=\n" + good},
    };
    for (const auto& c : cases) EXPECT_FALSE(ParseServiceStatusFile(c.text).has_value()) << c.what;
    // A line without "=" and an unknown name are both passed over.
    EXPECT_TRUE(ParseServiceStatusFile("# comment\nOTHER=1\n" + good).has_value());
}

}  // namespace
}  // namespace platform
