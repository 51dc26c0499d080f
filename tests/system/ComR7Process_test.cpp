// tarq.com.kq-r7 as a child process against a tarq-devsim child, seen by a raw text-packet
// client: the nine service names and their units, the model query, the alarm inputs, the port's
// refusals and the stop.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr const char* kService = "tarq.com.kq-r7";
const char* const kNames[] = {"tarq.com.kq-r7",   "tarq.com.kq-p62",     "tarq.com.kq-p63",
                              "tarq.com.kq-p381", "tarq.com.kq-p872",    "tarq.com.kq-p873",
                              "tarq.com.kq-p873tzb", "tarq.com.kq-w58", "tarq.com.kq-w391"};

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

// A unit element of a "/unitList": its own value (the base of its unit record), id, address, the
// ports of a device unit (none when device < 0) and one alarm input 0.
std::string Unit(const devsim_child::Device& device, int value, int id, const std::string& address, int unit) {
    std::string ports;
    if (unit >= 0) {
        for (const char* port : {"http", "alarm", "video", "g711", "g711in"}) {
            const std::string name = std::string(port) == "http" ? "httpPort" : std::string(port) == "video" ? "jpegPort" : std::string(port) + "Port";
            ports += "<" + name + " type=\"long\" value=\"" + std::to_string(device.Port(port, unit)) + "\"/>";
        }
    }
    // Each unit under a name of its own: the layers merge children of one name.
    const std::string element = "unit" + std::to_string(id);
    return "<" + element + " type=\"long\" value=\"" + std::to_string(value) + "\"><id type=\"long\" value=\"" + std::to_string(id) +
           "\"/><ip value=\"" + address + "\"/>" + ports +
           "<userName value=\"admin\"/><password value=\"tb-m6\"/>"
           "<alarmChList><ch><id type=\"long\" value=\"0\"/><trigger value=\"motion\"/>"
           "<minInterval type=\"long\" value=\"0\"/></ch></alarmChList></" + element + ">";
}

class ComR7ProcessTest : public ::testing::Test {
protected:
    ComR7ProcessTest() {
        m_machine.WriteConfig("tarq_config.xml", "");
        for (const char* name : kNames) m_machine.WriteConfig(std::string(name) + "_config.xml", "");
    }

    // Units of one name's list.
    void Units(const std::string& name, const std::string& units) {
        m_machine.WriteConfig(name + "_config.xml", "<unitList>" + units + "</unitList>");
    }

    // A session on the program's port: its number, or -1.
    int Open(Peer& peer) { return peer.OpenSession(m_machine.Port(kService)); }

    std::vector<std::string> LinesWith(const std::string& word) const { return m_machine.LogLinesWith(kService, word); }

    ServiceMachine m_machine;
    ServiceChild m_child{COM_KQ_R7_PATH, m_machine.Root().string()};
};

// One unit under each of the nine names, two more under the first (one without address) and one
// whose record comes to 16 under the last: every served unit's alarm port is connected and only
// the first name's units get the model query, a second after the start; the control.event inputs
// answer by unit id, and only the first name's units have a control.5xx object; at SIGTERM every
// device connection ends and the log ends "End Program.".
TEST_F(ComR7ProcessTest, TheNineNamesTheirUnitsTheModelQueryAndTheStop) {
    devsim_child::Device device(11);
    m_machine.AddService(kService);
    // Device units 0 and 1 under kq-r7 (ids 3 and 4), an unconfigured unit there, one device unit
    // per later name (ids 10 + pass), and under kq-w391 a second unit whose record is 6 + 10 = 16.
    Units(kNames[0], Unit(device, 0, 3, "127.0.0.1", 0) + Unit(device, 1, 4, "127.0.0.1", 1) + Unit(device, 2, 5, "", -1));
    for (int pass = 1; pass < 9; ++pass) {
        std::string units = Unit(device, 0, 10 + pass, "127.0.0.1", pass + 1);
        if (pass == 8) units += Unit(device, 6, 30, "127.0.0.1", 10);
        Units(kNames[pass], units);
    }
    ASSERT_TRUE(m_child.Start());

    for (int unit = 0; unit < 10; ++unit)
        EXPECT_TRUE(device_kit::WaitFor([&] { return device_kit::Has(device_kit::Events(device.Transcript("alarm", unit)), 1, "open"); }))
            << "unit " << unit;
    const std::string query = "GET /api/param?system.model";
    for (int unit = 0; unit < 2; ++unit) {
        ASSERT_TRUE(device_kit::WaitFor([&] { return device.Transcript("http", unit).find(query) != std::string::npos; }))
            << "unit " << unit;
    }
    EXPECT_EQ(device.Transcript("http", 2).find(query), std::string::npos) << "kq-p62's unit is not asked";
    for (const char* port : {"alarm", "http"})
        EXPECT_TRUE(device_kit::Events(device.Transcript(port, 10)).empty()) << "the unit on record 16, " << port;

    Peer peer;
    const int session = Open(peer);
    ASSERT_GE(session, 0);
    const struct {
        const char* node;
        const char* reply;
    } starts[] = {
        {"tarq.com.kq-r7[7]/unit[3]/ch[0]", "OK.START"},
        {"tarq.com.kq-r7[0]/unit[99]/ch[0]", "ERROR.START"},
        {"tarq.com.kq-p62[0]/unit[11]/ch[0]", "OK.START"},
        {"tarq.com.kq-r7[0]/unit[5]/ch[0]", "ERROR.START"},
        {"tarq.com.kq-w391[0]/unit[30]/ch[0]", "ERROR.START"},
    };
    for (const auto& s : starts) {
        const std::optional<Packet> reply =
            peer.AskPastFrames(Request(session, "START", "control.event", {"node=\"" + std::string(s.node) + "\""}));
        ASSERT_TRUE(reply) << s.node;
        EXPECT_EQ(reply->command, s.reply) << s.node;
    }

    // The first name's units have a device-control object, the other names' units none.
    const struct {
        const char* node;
        const char* reply;
    } controls[] = {
        {"tarq.com.kq-r7[0]/unit[3]", "OK.START"},
        {"tarq.com.kq-r7[0]/unit[4]", "OK.START"},
        {"tarq.com.kq-p62[0]/unit[11]", "ERROR.START"},
    };
    for (const auto& c : controls) {
        const std::optional<Packet> control =
            peer.AskPastFrames(Request(session, "START", "control.5xx", {"node=\"" + std::string(c.node) + "\""}));
        ASSERT_TRUE(control) << c.node;
        EXPECT_EQ(control->command, c.reply) << c.node;
    }

    EXPECT_EQ(m_child.Stop(), 0);
    for (int unit = 0; unit < 10; ++unit)
        EXPECT_TRUE(device_kit::WaitFor([&] { return device_kit::Has(device_kit::Events(device.Transcript("alarm", unit)), 1, "peer FIN"); }))
            << "unit " << unit;
    EXPECT_FALSE(peer.Connect(m_machine.Port(kService))) << "the port is closed";
    const std::vector<std::string> lines = m_machine.LogLines(kService);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("End Program."), std::string::npos) << lines.back();
}

// The model query goes out no earlier than a second after the first name's units were set up.
TEST_F(ComR7ProcessTest, TheModelQueryComesASecondAfterTheUnitsStarted) {
    devsim_child::Device device;
    m_machine.AddService(kService);
    Units(kNames[0], Unit(device, 0, 3, "127.0.0.1", 0));
    ASSERT_TRUE(m_child.Start());
    std::vector<device_kit::Event> http;
    ASSERT_TRUE(device_kit::WaitFor([&] {
        http = device_kit::Events(device.Transcript("http"));
        return !device_kit::Texts(http, "request").empty();
    }));
    const std::vector<device_kit::Event> alarm = device_kit::Events(device.Transcript("alarm"));
    ASSERT_FALSE(alarm.empty());
    EXPECT_NE(device_kit::Texts(http, "request").front().find("GET /api/param?system.model"), std::string::npos);
    EXPECT_NE(device_kit::Texts(http, "request").front().find("Authorization: Basic YWRtaW46dGItbTY="), std::string::npos);
    EXPECT_GE(http.front().ms - alarm.front().ms, 900) << "a second after the alarm port was connected";
    EXPECT_EQ(m_child.Stop(), 0);
}

// A port below 1024 and a port another socket holds both fail the start: reported stopped, the
// port's FATAL line in the log; a free port of 1024 and above serves.
TEST_F(ComR7ProcessTest, APortBelow1024OrTakenFailsTheStart) {
    platform::SocketAddress held;
    const platform::Socket listening = raw_peer::Listen(held);
    const int taken = held.port;
    const struct {
        int port;
        const char* logged;
        const char* code;  // the entry's code field, when the case fixes it
    } cases[] = {{1023, "\tsettingPort error", "1023"}, {taken, "serverSocket start error", nullptr}};
    for (const auto& c : cases) {
        m_machine.AddService(kService, c.port);
        ASSERT_TRUE(m_child.Launch());
        EXPECT_EQ(m_child.NextReport()["STATUS"], "stopped") << c.port;
        EXPECT_TRUE(m_child.Wait(20000).has_value());
        const std::vector<std::string> lines = LinesWith(c.logged);
        ASSERT_FALSE(lines.empty()) << c.logged;
        EXPECT_NE(lines.back().find("[FATAL]"), std::string::npos) << lines.back();
        if (c.code) {
            // Date, time, ms, level, serial, then the code; the port is the code, not a value.
            size_t at = 0;
            for (int field = 0; field < 5; ++field) at = lines.back().find('\t', at) + 1;
            EXPECT_EQ(lines.back().substr(at, lines.back().find('\t', at) - at), c.code) << lines.back();
            EXPECT_EQ(lines.back().substr(lines.back().rfind('\t')), c.logged) << lines.back();
        }
    }
}

// Two clients bound to one alarm input each receive its report (the input's "motion" trigger
// read as "on"); GET is refused by name; the alarm port is asked again about every 10 s.
TEST_F(ComR7ProcessTest, AnAlarmReachesEveryBoundClientAndThePortIsAskedEveryTenSeconds) {
    devsim_child::Device device;
    m_machine.AddService(kService);
    Units(kNames[0], Unit(device, 0, 3, "127.0.0.1", 0));
    ASSERT_TRUE(m_child.Start());
    const std::string node = "node=\"tarq.com.kq-r7[0]/unit[3]/ch[0]\"";
    Peer peers[2];
    int sessions[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        sessions[i] = Open(peers[i]);
        ASSERT_GE(sessions[i], 0);
        const std::optional<Packet> started = peers[i].Ask(Request(sessions[i], "START", "control.event", {node}));
        ASSERT_TRUE(started);
        EXPECT_EQ(started->command, "OK.START");
    }
    const std::optional<Packet> got = peers[0].Ask(Request(sessions[0], "GET", "control.event", {node}));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->command, "ERROR.GET");
    EXPECT_EQ(got->interfaceName, "control.event");

    ASSERT_TRUE(device_kit::WaitFor([&] { return device.Transcript("alarm").find(" out ") != std::string::npos; }));
    for (const char* status : {"off", "on"}) {
        ASSERT_EQ(device.Control(std::string("alarm peripheral.input_pin.pin(1).status=") + status), "OK\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    for (int i = 0; i < 2; ++i) {
        const std::optional<Packet> report = peers[i].Read(20000);
        ASSERT_TRUE(report) << "client " << i;
        EXPECT_EQ(report->command, "REPORT");
        EXPECT_EQ(report->interfaceName, "control.event");
        EXPECT_EQ(report->Param("name"), "event");
        EXPECT_EQ(report->Param("time").size(), 17u) << report->Param("time");
    }

    std::vector<device_kit::Event> asked;
    ASSERT_TRUE(device_kit::WaitFor(
        [&] {
            asked.clear();
            for (const device_kit::Event& event : device_kit::Events(device.Transcript("alarm")))
                if (event.what == "in 2") asked.push_back(event);
            return asked.size() >= 2;
        },
        40000));
    EXPECT_GE(asked[1].ms - asked[0].ms, 9000) << "about every 10 s";
    EXPECT_EQ(m_child.Stop(), 0);
}

// An alarm port that accepts and closes at once: the session dials it again 500 ms after each
// close (at most two connections a second, never early), and the event log hears of the lost
// connection once a minute ("errorNotifyInterval" 1), not once a close.
TEST_F(ComR7ProcessTest, AnAlarmPortThatClosesAtOnceIsDialledAtMostTwiceASecond) {
    devsim_child::Device device;
    ASSERT_EQ(device.Control("refuse alarm on"), "OK\n");
    m_machine.AddService(kService);
    Units(kNames[0], Unit(device, 0, 3, "127.0.0.1", 0));
    ASSERT_TRUE(m_child.Start());
    std::vector<long long> opens;
    auto opened = [&] {
        opens.clear();
        for (const device_kit::Event& event : device_kit::Events(device.Transcript("alarm")))
            if (event.what == "open") opens.push_back(event.ms);
        return opens;
    };
    ASSERT_TRUE(device_kit::WaitFor([&] { return opened().size() >= 6; }, 20000));
    for (size_t i = 1; i < opens.size(); ++i) EXPECT_GE(opens[i] - opens[i - 1], 500) << "connection " << i;
    EXPECT_EQ(LinesWith("/string/service/com/alarmDisconnect").size(), 1u);
    EXPECT_EQ(m_child.Stop(), 0);
}

// Two alarm ports that repeat one fault without end: unit 3's device closes each connection at
// once, unit 4's sends 20 MB of status text without an empty line. The faults go on, connection
// after connection and megabyte after megabyte, yet each repeated entry has one line in the daily
// log, and at the stop one more with the count of its repeats: a few hundred bytes in all, where
// a line for each repeat would keep growing.
TEST_F(ComR7ProcessTest, AnAlarmPortThatRepeatsAFaultWritesEachRepeatedEntryOnceWithItsCount) {
    constexpr const char* kConnect = "Alarm Connect(3)";
    constexpr const char* kDiscarded = "status text without an empty line discarded\t1000000";
    constexpr long long kFlood = 20000000;
    devsim_child::Device device(2);
    ASSERT_EQ(device.Control("refuse alarm on", 0), "OK\n");
    ASSERT_EQ(device.Control("alarmflood " + std::to_string(kFlood), 1), "OK\n");
    m_machine.AddService(kService);
    Units(kNames[0], Unit(device, 0, 3, "127.0.0.1", 0) + Unit(device, 1, 4, "127.0.0.1", 1));
    ASSERT_TRUE(m_child.Start());
    auto connections = [&] {
        int opens = 0;
        for (const device_kit::Event& event : device_kit::Events(device.Transcript("alarm", 0)))
            opens += event.what == "open";
        return opens;
    };
    auto flooded = [&] {
        long long bytes = 0;
        for (const device_kit::Event& event : device_kit::Events(device.Transcript("alarm", 1)))
            if (event.what.starts_with("out ")) bytes += std::stoll(event.what.substr(4));
        return bytes >= kFlood;
    };
    ASSERT_TRUE(device_kit::WaitFor([&] { return connections() >= 12 && flooded() && !LinesWith(kDiscarded).empty(); },
                                    30000));
    // One line each; a run that a stall of a second breaks (the program's first second, a busy
    // machine) writes its count and starts again.
    EXPECT_LE(LinesWith(kConnect).size(), 6u);
    EXPECT_LE(LinesWith(kDiscarded).size(), 4u);
    EXPECT_EQ(m_child.Stop(), 0);
    EXPECT_GE(m_machine.LogOccurrences(kService, kConnect), 12);
    // What the device sent before its last megabytes were read; the rest is read at the stop or not.
    EXPECT_GE(m_machine.LogOccurrences(kService, kDiscarded), 15);
    EXPECT_LE(LinesWith(kDiscarded).size(), 5u);
    const std::vector<std::string> lines = m_machine.LogLines(kService);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("End Program."), std::string::npos) << lines.back();
}

}  // namespace
