// All seven service programs on one machine root, started and stopped under the test's own
// notification socket in several orders: each reports READY when running and STOPPING when
// stopped, exits 0, and leaves its port free to be bound again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/RecordChain.h"
#include "tests/system/testing/ScheduleItems.h"

namespace {

// One program of the machine: its service name (which the discovery configuration gives a
// port) and its child.
struct Program {
    std::string service;
    ServiceChild* child;
};

// The programs besides the recording chain's three.
constexpr const char* kOthers[] = {"tarq.com.kq-d51", "tarq.database.lm300", "tarq.schedule", "tarq.user"};

class SevenProgramsTest : public ::testing::Test {
protected:
    SevenProgramsTest() {
        for (const char* service : kOthers) m_chain.Machine().AddService(service);
        ScheduleItems::Configure(m_chain.Machine());
        ScheduleItems::Write(m_chain.Machine(), "");
    }
    void TearDown() override {
        if (!HasFailure()) return;
        for (const char* service : kOthers)
            for (const std::string& line : m_chain.Machine().LogLines(service))
                std::cerr << service << ": " << line << "\n";
        std::cerr << m_chain.Logs();
    }

    std::vector<Program> Programs() {
        return {{"tarq.com.kq-r7", &m_chain.DeviceProgram()},
                {"tarq.com.kq-d51", &m_d51},
                {"tarq.rec", &m_chain.Rec()},
                {"tarq.play", &m_chain.Play().Child()},
                {"tarq.database.lm300", &m_database},
                {"tarq.schedule", &m_schedule},
                {"tarq.user", &m_user}};
    }

    // Whether a listening socket can be bound to the loopback port now.
    static bool PortFree(uint16_t port) {
        platform::Socket probe;
        return probe.Create(platform::SocketType::kStream, false) && probe.SetReuseAddress(true) &&
               probe.Bind(platform::SocketAddress{platform::kLoopbackAddress, port}) && probe.Listen(1);
    }

    // Starts the programs in the order given, then stops them in the same order.
    void StartAndStop(const std::vector<Program>& order) {
        for (const Program& program : order) {
            ASSERT_TRUE(program.child->Launch()) << program.service;
            // Sixty objects start under a sanitizer on a busy machine: only a hang takes a minute.
            ServiceChild::Report report = program.child->NextReport(60000);
            EXPECT_EQ(report["STATUS"], "running") << program.service;
            EXPECT_EQ(report["READY"], "1") << program.service;
        }
        for (const Program& program : order) {
            EXPECT_EQ(program.child->Stop(60000), std::optional<int>(0)) << program.service;
            bool stopping = false;
            while (!stopping) {
                ServiceChild::Report report = program.child->NextReport(5000);
                if (report.empty()) break;
                stopping = report["STOPPING"] == "1";
            }
            EXPECT_TRUE(stopping) << program.service << " sent no STOPPING";
            EXPECT_TRUE(PortFree(m_chain.Machine().Port(program.service)))
                << program.service << " holds its port";
        }
    }

    devsim_child::Device m_device;
    RecordChain m_chain{"tarq.com.kq-r7", COM_KQ_R7_PATH, m_device.Port("http"), m_device.Port("video")};
    ServiceChild m_d51{COM_KQ_D51_PATH, m_chain.Machine().Root().string()};
    ServiceChild m_database{DATABASE_LM300_PATH, m_chain.Machine().Root().string()};
    ServiceChild m_schedule{SCHEDULE_PATH, m_chain.Machine().Root().string()};
    ServiceChild m_user{USER_PATH, m_chain.Machine().Root().string()};
};

// Forward, reverse and one order shuffled by a seed the test prints.
TEST_F(SevenProgramsTest, EachStartsAndStopsCleanlyInAnyOrder) {
    std::vector<Program> forward = Programs();
    std::vector<Program> reverse(forward.rbegin(), forward.rend());
    std::vector<Program> shuffled = forward;
    const unsigned seed = std::random_device{}();
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
    std::printf("shuffled by seed %u:", seed);
    for (const Program& program : shuffled) std::printf(" %s", program.service.c_str());
    std::printf("\n");
    for (std::vector<Program>* order : {&forward, &reverse, &shuffled}) {
        StartAndStop(*order);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
