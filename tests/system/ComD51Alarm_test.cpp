// tarq.com.kq-d51's alarm datagrams as raw clients bound to "control.event" see them, the
// datagrams sent by python3 sockets from loopback addresses of their own: which inputs of which
// unit are reported, the minimum intervals of each unit record, the datagrams dropped, and when
// the UDP port is opened at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "tests/system/testing/AlarmDatagrams.h"
#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr const char* kService = "tarq.com.kq-d51";
constexpr const char* kSecond = "tarq.com.kq-d429";

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

using alarm_datagrams::FreeUdpPort;
using alarm_datagrams::SendDatagrams;

// A unit element: its list value, id, address and alarm inputs (input id -> minInterval).
std::string Unit(int value, int id, const std::string& address, const std::map<int, int>& inputs) {
    std::string channels;
    for (const auto& [input, interval] : inputs) {
        channels += "<ch" + std::to_string(input) + "><id type=\"long\" value=\"" + std::to_string(input) +
                    "\"/><trigger value=\"on\"/><minInterval type=\"long\" value=\"" + std::to_string(interval) +
                    "\"/></ch" + std::to_string(input) + ">";
    }
    const std::string element = "unit" + std::to_string(value);
    return "<" + element + " type=\"long\" value=\"" + std::to_string(value) + "\"><id type=\"long\" value=\"" +
           std::to_string(id) + "\"/><ip value=\"" + address + "\"/>" +
           (channels.empty() ? "" : "<alarmChList>" + channels + "</alarmChList>") + "</" + element + ">";
}

class ComD51AlarmTest : public ::testing::Test {
protected:
    ComD51AlarmTest() {
        m_machine.WriteConfig("tarq_config.xml", "");
        m_machine.AddService(kService);
    }

    void Configure(const std::string& first, const std::string& second) {
        m_machine.WriteConfig(std::string(kService) + "_config.xml",
                              "<comServiceInfo><alarmUdpPort type=\"long\" value=\"" + std::to_string(m_udpPort) +
                                  "\"/></comServiceInfo><unitList>" + first + "</unitList>");
        m_machine.WriteConfig(std::string(kSecond) + "_config.xml", "<unitList>" + second + "</unitList>");
    }

    // The program's log, for a failure's message.
    std::string Log() const {
        std::string text;
        for (const std::string& line : m_machine.LogLines(kService)) text += line + "\n";
        return text;
    }

    // A client bound to the input's "control.event" object under the name.
    Peer& Bind(const std::string& name, int unit, int input) {
        const std::string node = name + "[0]/unit[" + std::to_string(unit) + "]/ch[" + std::to_string(input) + "]";
        std::unique_ptr<Peer>& peer = m_peers[node];
        peer = std::make_unique<Peer>();
        const int session = peer->OpenSession(m_machine.Port(kService));
        EXPECT_GE(session, 0) << node;
        const std::optional<Packet> started =
            peer->Ask(Request(session, "START", "control.event", {"node=\"" + node + "\""}));
        EXPECT_TRUE(started && started->command == "OK.START") << node;
        m_sessions[node] = session;
        return *peer;
    }

    // A KEEP on every bound session, which gets no reply: a run of cases that outlasts the
    // server's 60 s idle limit on a loaded machine keeps its clients.
    void KeepBound() {
        for (auto& [node, peer] : m_peers) EXPECT_TRUE(peer->Send(Request(m_sessions[node], "KEEP", "control.event")));
    }

    // The nodes whose clients got a report, sorted (reports to different clients have no order
    // between them), each checked for its form: read until the expected count came (or 10 s
    // passed), then once more until every client stays quiet.
    std::vector<std::string> Reported(size_t expected) {
        std::vector<std::string> nodes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (bool quiet = false;;) {
            for (auto& [node, peer] : m_peers) {
                for (std::optional<Packet> report = peer->Read(quiet ? 300 : 20); report; report = peer->Read(20)) {
                    EXPECT_EQ(report->command, "REPORT") << node;
                    EXPECT_EQ(report->interfaceName, "control.event") << node;
                    EXPECT_EQ(report->Param("name"), "event") << node;
                    EXPECT_EQ(report->Param("time").size(), 17u) << report->Param("time");
                    nodes.push_back(node);
                }
            }
            if (quiet) break;
            quiet = nodes.size() >= expected || std::chrono::steady_clock::now() > deadline;
        }
        std::sort(nodes.begin(), nodes.end());
        return nodes;
    }

    ServiceMachine m_machine;
    ServiceChild m_child{COM_KQ_D51_PATH, m_machine.Root().string()};
    uint16_t m_udpPort = FreeUdpPort();
    std::map<std::string, std::unique_ptr<Peer>> m_peers;
    std::map<std::string, int> m_sessions;
};

// Unit 1 on 127.0.0.1 (inputs 0, 1, 2, 1000 ms) and unit 2 on 127.0.0.2 (inputs 0, 1, 1000 ms)
// under the first name; under the second, unit 7 on 127.0.0.1 too and unit 1 on 127.0.0.3, both
// with interval 0: the datagram table, each case after every interval has run out; the second
// name's unit 7 hears nothing (an address under both names is the first name's).
TEST_F(ComD51AlarmTest, TheDatagramTable) {
    Configure(Unit(0, 1, "127.0.0.1", {{0, 1000}, {1, 1000}, {2, 1000}}) + Unit(1, 2, "127.0.0.2", {{0, 1000}, {1, 1000}}),
              Unit(0, 7, "127.0.0.1", {{0, 0}}) + Unit(1, 1, "127.0.0.3", {{0, 0}}));
    ASSERT_TRUE(m_child.Start()) << Log();
    for (int input = 0; input < 3; ++input) Bind(kService, 1, input);
    for (int input = 0; input < 2; ++input) Bind(kService, 2, input);
    Bind(kSecond, 7, 0);
    Bind(kSecond, 1, 0);
    const std::string a = std::string(kService) + "[0]/unit[1]/ch[";
    const std::string b = std::string(kService) + "[0]/unit[2]/ch[";
    const std::string padding(10000 - 6, 'x');
    const struct {
        const char* name;
        std::string source;
        std::string payload;
        std::vector<std::string> reported;
    } cases[] = {
        {"two inputs", "127.0.0.1", "Alarm2=on&Motion=on", {a + "1]", a + "2]"}},
        {"the text ends at a NUL", "127.0.0.1", std::string("Alarm1\0Motion", 13), {a + "0]"}},
        {"lower case", "127.0.0.1", "alarm1=on&alarm2=on&motion=on", {}},
        {"an unknown source", "127.0.0.9", "Alarm1", {}},
        {"10001 bytes", "127.0.0.1", "Alarm1" + padding + "x", {}},
        {"10000 bytes ending in Motion", "127.0.0.1", padding + "Motion", {a + "2]"}},
        {"inside a longer word", "127.0.0.1", "xxAlarm10yy", {a + "0]"}},
        {"unit 2 without input 2", "127.0.0.2", "Alarm2 Motion", {b + "1]"}},
    };
    for (const auto& c : cases) {
        KeepBound();
        const size_t logged = m_machine.LogLinesWith(kService, "GetServiceObject").size();
        SendDatagrams(m_udpPort, {{c.source, c.payload}});
        std::vector<std::string> reported = Reported(c.reported.size());
        EXPECT_EQ(reported, c.reported) << c.name;
        const size_t expected = logged + (std::string(c.name) == "unit 2 without input 2" ? 1 : 0);
        device_kit::WaitFor([&] { return m_machine.LogLinesWith(kService, "GetServiceObject").size() >= expected; }, 5000);
        EXPECT_EQ(m_machine.LogLinesWith(kService, "GetServiceObject").size(), expected) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }

    // Twice within the interval (python3 sleeps 100 ms, a loaded machine up to 900 ms more): one
    // report; 1500 ms after the first, one more (the program may take the first one late).
    KeepBound();
    SendDatagrams(m_udpPort, {{"127.0.0.1", "Alarm1", 100}, {"127.0.0.1", "Alarm1", 1400}, {"127.0.0.1", "Alarm1"}});
    EXPECT_EQ(Reported(2), (std::vector<std::string>{a + "0]", a + "0]"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    // Unit 1, then unit 2 100 ms later: each unit's input has its own last report.
    KeepBound();
    SendDatagrams(m_udpPort, {{"127.0.0.1", "Alarm1", 100}, {"127.0.0.2", "Alarm1"}});
    EXPECT_EQ(Reported(2), (std::vector<std::string>{a + "0]", b + "0]"}));

    // Unit 1 of the second name on 127.0.0.3 has interval 0 in its own record (the first name's
    // unit 1 has 1000): every datagram is reported.
    KeepBound();
    SendDatagrams(m_udpPort, {{"127.0.0.3", "Alarm1", 100}, {"127.0.0.3", "Alarm1", 100}, {"127.0.0.3", "Alarm1"}});
    EXPECT_EQ(Reported(3), std::vector<std::string>(3, std::string(kSecond) + "[0]/unit[1]/ch[0]"));
    EXPECT_EQ(m_child.Stop(), 0);
}

// Without any alarm input no UDP port is opened; one input on a unit of the second name opens it.
TEST_F(ComD51AlarmTest, ThePortOpensOnlyWithAnAlarmInput) {
    const struct {
        std::string first, second;
        bool open;
    } cases[] = {
        {Unit(0, 1, "127.0.0.1", {}), Unit(0, 4, "127.0.0.2", {}), false},
        {Unit(0, 1, "127.0.0.1", {}), Unit(0, 4, "127.0.0.2", {{0, 0}}), true},
    };
    for (const auto& c : cases) {
        Configure(c.first, c.second);
        ServiceChild child{COM_KQ_D51_PATH, m_machine.Root().string()};
        ASSERT_TRUE(child.Start()) << Log();
        const std::string opened = "Alarm Receive Port(" + std::to_string(m_udpPort) + ") Open";
        if (c.open) {
            EXPECT_TRUE(device_kit::WaitFor([&] { return !m_machine.LogLinesWith(kService, opened).empty(); }));
        }
        // A socket of the test's own binds the port only while the program holds none there.
        platform::Socket probe;
        ASSERT_TRUE(probe.Create(platform::SocketType::kDatagram, false));
        EXPECT_EQ(probe.Bind(platform::SocketAddress{0, m_udpPort}), !c.open);
        EXPECT_EQ(child.Stop(), 0);
    }
}

// The port held by the test: about a minute after the start "AlarmPortOpenError" is logged with
// the port as its value.
TEST_F(ComD51AlarmTest, AHeldPortIsReportedAfterAMinute) {
    platform::Socket holder;
    ASSERT_TRUE(holder.Create(platform::SocketType::kDatagram, false));
    ASSERT_TRUE(holder.Bind(platform::SocketAddress{0, m_udpPort}));
    Configure(Unit(0, 1, "127.0.0.1", {{0, 0}}), "");
    ASSERT_TRUE(m_child.Start()) << Log();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(device_kit::WaitFor([&] { return !m_machine.LogLinesWith(kService, "AlarmPortOpenError").empty(); },
                                    120000));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_GE(waited.count(), 59000);
    const std::vector<std::string> lines = m_machine.LogLinesWith(kService, "AlarmPortOpenError");
    EXPECT_NE(lines.front().find(std::to_string(m_udpPort)), std::string::npos) << lines.front();
    EXPECT_EQ(m_child.Stop(), 0);
}

}  // namespace
