// tarq.com.kq-r7's "control.camera" as raw control clients see it, the devices played by a
// tarq-devsim child: the device requests of each model family, answers that reach every bound
// client, the reply watch's time-out rule, busy requests posted again, the refusals of the
// output-pin family, the serial tunnel's reservation and supervision, and preset names on the
// video frames.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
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

using Clock = std::chrono::steady_clock;
using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

constexpr const char* kService = "tarq.com.kq-r7";
const char* const kNames[] = {"tarq.com.kq-r7",   "tarq.com.kq-p62",     "tarq.com.kq-p63",
                              "tarq.com.kq-p381", "tarq.com.kq-p872",    "tarq.com.kq-p873",
                              "tarq.com.kq-p873tzb", "tarq.com.kq-w58", "tarq.com.kq-w391"};
constexpr const char* kTuning = "SOFTWARE\\Korrin\\Tarq\\tarq.com.kq-r7\\conf";

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Long(const char* name, long long value) {
    return "<" + std::string(name) + " type=\"long\" value=\"" + std::to_string(value) + "\"/>";
}

// A unit element: record base `value`, `id`, the device unit's HTTP, video and serial ports, the
// extra elements and one channel 0 in the list given ("jpegChList" or "serialChList").
std::string Unit(devsim_child::Device& device, int deviceUnit, int value, int id, const std::string& extra,
                 const std::string& list, const std::string& channelExtra = "") {
    const std::string element = "unit" + std::to_string(id);
    return "<" + element + " type=\"long\" value=\"" + std::to_string(value) + "\">" + Long("id", id) +
           "<ip value=\"127.0.0.1\"/>" + Long("httpPort", device.Port("http", deviceUnit)) +
           Long("jpegPort", device.Port("video", deviceUnit)) +
           Long("com1Port", device.Port("serial1", deviceUnit)) +
           "<userName value=\"admin\"/><password value=\"tb-m6\"/>" + extra + "<" + list + "><ch0>" +
           Long("id", 0) + "<framerate type=\"long\" value=\"5\"/><framesize value=\"640x480\"/>" +
           channelExtra + "</ch0></" + list + "></" + element + ">";
}

// The configuration files of every service name, the program's port, and the units of one name.
void Prepare(ServiceMachine& machine) {
    machine.WriteConfig("tarq_config.xml", "");
    for (const char* name : kNames) machine.WriteConfig(std::string(name) + "_config.xml", "");
    machine.AddService(kService);
}
void Units(ServiceMachine& machine, const std::string& name, const std::string& units,
           const std::string& more = "") {
    machine.WriteConfig(name + "_config.xml", more + "<unitList>" + units + "</unitList>");
}

// A control client bound to the node: false when the START is not answered "OK.START".
bool Bind(Peer& peer, int& session, uint16_t port, const std::string& node) {
    session = peer.OpenSession(port);
    if (session < 0) return false;
    const std::optional<Packet> started =
        peer.AskPastFrames(Request(session, "START", "control.camera", {"node=\"" + node + "\""}));
    return started && started->command == "OK.START";
}
bool Send(Peer& peer, int session, const std::string& command, const std::string& node,
          const std::vector<std::string>& params) {
    std::vector<std::string> all = {"node=\"" + node + "\""};
    all.insert(all.end(), params.begin(), params.end());
    return peer.Send(Request(session, command, "control.camera", all));
}
// The next packet that is not a frame.
std::optional<Packet> Next(Peer& peer, int limitMs = 10000) {
    std::optional<Packet> packet = peer.Read(limitMs);
    while (packet && packet->command == "DATA") packet = peer.Read(limitMs);
    return packet;
}
// The requests the device's HTTP port read, in order.
std::vector<std::string> Requests(devsim_child::Device& device, int unit) {
    return device_kit::Texts(device_kit::Events(device.Transcript("http", unit)), "request");
}
bool Asked(devsim_child::Device& device, int unit, const std::string& target) {
    for (const std::string& request : Requests(device, unit))
        if (request.rfind("GET /api/" + target + " HTTP/1.1", 0) == 0) return true;
    return false;
}

class ComR7CameraTest : public ::testing::Test {
protected:
    ComR7CameraTest() { Prepare(m_machine); }

    void Units(const std::string& name, const std::string& units, const std::string& more = "") {
        ::Units(m_machine, name, units, more);
    }
    bool Bind(Peer& peer, int& session, const std::string& node) {
        return ::Bind(peer, session, m_machine.Port(kService), node);
    }

    ServiceMachine m_machine;
    ServiceChild m_child{COM_KQ_R7_PATH, m_machine.Root().string()};
};

// A program and its devices shared by every test of a suite: `Suite` (with its `child`) is made
// before the first test and the program stopped after the last.
template <class Suite>
class SharedProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_suite = std::make_unique<Suite>(); }
    static void TearDownTestSuite() {
        EXPECT_EQ(s_suite->child.Stop(), 0);
        s_suite.reset();
    }

    static inline std::unique_ptr<Suite> s_suite;
};

// The scaled family's unit 3 ("timeout" 3000, which counts as 5000) on one device and one
// program for the whole suite.
struct ScaledSuite {
    ScaledSuite() {
        Prepare(machine);
        Units(machine, "tarq.com.kq-w58", Unit(device, 0, 0, 3, Long("timeout", 3000), "jpegChList"));
        started = child.Start();
    }
    ServiceMachine machine;
    devsim_child::Device device;
    ServiceChild child{COM_KQ_R7_PATH, machine.Root().string()};
    bool started = false;
};

// Each test binds two clients of its own and sets the device's answer delay it needs.
class ComR7ScaledCameraTest : public SharedProgramTest<ScaledSuite> {
protected:
    static constexpr const char* kNode = "tarq.com.kq-w58[0]/unit[3]/ch[0]";

    void SetUp() override {
        ASSERT_TRUE(s_suite->started);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(::Bind(m_peers[i], m_sessions[i], s_suite->machine.Port(kService), kNode)) << i;
    }
    bool Ask(const std::string& command, const std::vector<std::string>& params) {
        return Send(m_peers[0], m_sessions[0], command, kNode, params);
    }
    static devsim_child::Device& Device() { return s_suite->device; }

    Peer m_peers[2];
    int m_sessions[2] = {-1, -1};
};

// A position query is not answered at once; the device's answer reaches every bound client with
// its value brought back to the request's scale.
TEST_F(ComR7ScaledCameraTest, AnAnswerReachesEveryBoundClientInTheRequestsScale) {
    ASSERT_EQ(Device().Control("value camera.motion.pan s1000"), "OK\n");
    ASSERT_EQ(Device().Control("delay http 500"), "OK\n");
    ASSERT_TRUE(Ask("GET", {"name=\"direction.pan\""}));
    EXPECT_FALSE(m_peers[0].Read(250)) << "no reply at once";
    for (Peer& peer : m_peers) {
        const std::optional<Packet> answer = Next(peer);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->command, "OK.GET");
        EXPECT_EQ(answer->Param("name"), "direction.pan");
        EXPECT_EQ(answer->Param("pan"), "2224");
    }
    EXPECT_TRUE(Asked(Device(), 0, "param?camera.motion.pan"));
}

// Busy: the tilt and a trigger wait for the pan's answer, then go out once the unit is free; a
// direction is refused at once, and so is a movement while a trigger waits, but a stop takes its
// place.
TEST_F(ComR7ScaledCameraTest, QueriesThatFindTheUnitBusyGoOutOnceItIsFree) {
    ASSERT_EQ(Device().Control("delay http 1500"), "OK\n");
    ASSERT_TRUE(Ask("GET", {"name=\"direction.pan\""}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Ask("GET", {"name=\"direction.tilt\""}));
    const struct {
        const char* command;
        std::vector<std::string> params;
        const char* refusal;  // null: kept, no answer now
    } busy[] = {
        {"SET", {"name=\"direction\"", "pan=0", "tilt=0"}, "ERROR.SET"},
        {"EXECUTE", {"command=\"trigger\"", "pan=\"right\""}, nullptr},
        {"EXECUTE", {"command=\"trigger\"", "tilt=\"up\""}, "ERROR.EXECUTE"},
        {"EXECUTE", {"command=\"trigger\"", "pan=\"stop\""}, nullptr},
    };
    for (const auto& b : busy) {
        ASSERT_TRUE(Ask(b.command, b.params));
        if (b.refusal == nullptr) continue;
        const std::optional<Packet> refused = Next(m_peers[0], 1000);
        ASSERT_TRUE(refused) << b.refusal;
        EXPECT_EQ(refused->command, b.refusal);
    }
    const char* const answers[] = {"direction.pan", "direction.tilt", "trigger"};
    for (Peer& peer : m_peers) {
        for (const char* name : answers) {
            const std::optional<Packet> answer = Next(peer);
            ASSERT_TRUE(answer) << name;
            EXPECT_EQ(answer->command.rfind("OK.", 0), 0u) << answer->command;
            EXPECT_EQ(answer->Param("name"), name);
        }
    }
    EXPECT_TRUE(Asked(Device(), 0, "param?camera.motion.pan.status=stop"));
    EXPECT_FALSE(Asked(Device(), 0, "param?camera.motion.pan.mode=right&camera.motion.pan.speed=70"));
    // The last pan request's reply, then the tilt request.
    const std::vector<device_kit::Event> events = device_kit::Events(Device().Transcript("http"));
    long long panOut = -1;
    long long tiltAsked = -1;
    int panConnection = 0;
    for (const device_kit::Event& event : events) {
        if (event.what.rfind("request GET /api/param?camera.motion.pan ", 0) == 0) {
            panConnection = event.connection;
            panOut = -1;
        }
        if (event.connection == panConnection && panOut < 0 && event.what.rfind("out ", 0) == 0) panOut = event.ms;
        if (event.what.rfind("request GET /api/param?camera.motion.tilt ", 0) == 0) tiltAsked = event.ms;
    }
    ASSERT_GE(panOut, 0);
    ASSERT_GE(tiltAsked, 0);
    EXPECT_GE(tiltAsked, panOut) << "never before the unit was free";
    EXPECT_LE(tiltAsked - panOut, 1000) << "posted again by the retry once free (every 100 ms)";
}

// A device gone silent is answered "ERROR.GET" 5.1 s after the post ("timeout" 3000 counts as
// 5000) at every bound client, and the request is withdrawn: the connection closed.
TEST_F(ComR7ScaledCameraTest, ASilentDeviceIsAnsweredAnErrorAfterTheTimeOutAndLetGo) {
    ASSERT_EQ(Device().Control("delay http 9000"), "OK\n");
    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(Ask("GET", {"name=\"direction.tilt\""}));
    for (Peer& peer : m_peers) {
        const std::optional<Packet> error = Next(peer, 15000);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->command, "ERROR.GET");
        EXPECT_EQ(error->Param("name"), "direction.tilt");
    }
    const long long waited = MsSince(asked);
    EXPECT_GE(waited, 4900) << "5.1 s after the post, never early";
    EXPECT_LE(waited, 9000);
    // The withdrawal closed the connection while the device was still silent.
    EXPECT_TRUE(device_kit::WaitFor(
        [&] {
            const std::vector<device_kit::Event> all = device_kit::Events(Device().Transcript("http"));
            size_t last = all.size();
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i].what.rfind("request ", 0) == 0) last = i;
            bool closed = false;
            for (size_t i = last; i < all.size(); ++i) {
                if (all[i].what.rfind("out ", 0) == 0) return false;
                closed = closed || all[i].what == "peer FIN";
            }
            return closed;
        },
        3000))
        << Device().Transcript("http");
}

// Four units of three families on one device and one program for the suite: a scaled unit with
// "timeout" 0, a scaled "MU-7403" camera with 8000, a decimal unit and an output-pin unit (made
// with "alarmOut" 1).
struct FamiliesSuite {
    FamiliesSuite() {
        Prepare(machine);
        alarmOutSet = ServiceMachine::SetDword(kTuning, "alarmOut", 1);
        Units(machine, "tarq.com.kq-w391",
              Unit(device, 0, 0, 4, Long("timeout", 0), "jpegChList") +
                  Unit(device, 1, 1, 5, Long("timeout", 8000), "jpegChList", "<type value=\"MU-7403\"/>"));
        Units(machine, "tarq.com.kq-p873tzb", Unit(device, 2, 0, 6, Long("timeout", 5000), "jpegChList"));
        Units(machine, "tarq.com.kq-p62", Unit(device, 3, 0, 7, "", "jpegChList"));
        started = alarmOutSet && child.Start();
    }
    ServiceMachine machine;
    devsim_child::Device device{4};
    ServiceChild child{COM_KQ_R7_PATH, machine.Root().string()};
    bool alarmOutSet = false;
    bool started = false;
};

// Each test binds a client to each node (answers reach the clients of the node asked); the first
// two units never answer.
class ComR7FamiliesCameraTest : public SharedProgramTest<FamiliesSuite> {
protected:
    enum { kSilent, kQuick, kDecimal, kPins };
    static inline const std::string kNodes[] = {
        "tarq.com.kq-w391[0]/unit[4]/ch[0]", "tarq.com.kq-w391[0]/unit[5]/ch[0]",
        "tarq.com.kq-p873tzb[0]/unit[6]/ch[0]", "tarq.com.kq-p62[0]/unit[7]/ch[0]"};

    void SetUp() override {
        ASSERT_TRUE(s_suite->alarmOutSet);
        ASSERT_TRUE(s_suite->started);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(::Bind(m_peers[i], m_sessions[i], s_suite->machine.Port(kService), kNodes[i])) << kNodes[i];
        for (const int unit : {0, 1}) ASSERT_EQ(Device().Control("delay http 20000", unit), "OK\n");
    }
    // The request of the node's client, then the next packet that client reads.
    std::optional<Packet> Ask(int client, const char* command, const std::vector<std::string>& params,
                              int limitMs = 10000) {
        return Send(m_peers[client], m_sessions[client], command, kNodes[client], params)
                   ? Next(m_peers[client], limitMs)
                   : std::nullopt;
    }
    static devsim_child::Device& Device() { return s_suite->device; }

    Peer m_peers[4];
    int m_sessions[4] = {-1, -1, -1, -1};
};

// An "MU-7403" camera whose unit has "timeout" 8000 is answered its time-out error at the second
// tick of the watch, 200 ms after the post.
TEST_F(ComR7FamiliesCameraTest, AQuickCameraIsAnsweredItsTimeOutErrorAfterTwoHundredMilliseconds) {
    const Clock::time_point start = Clock::now();
    const std::optional<Packet> error = Ask(kQuick, "GET", {"name=\"direction.pan\""});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->command, "ERROR.GET");
    EXPECT_GE(MsSince(start), 190) << "the second tick, never early";
    EXPECT_LE(MsSince(start), 4000);
}

// A unit with "timeout" 0 leaves a request the device does not answer without any error.
TEST_F(ComR7FamiliesCameraTest, AUnitWithTimeOutZeroGivesNoErrorForAnUnansweredRequest) {
    EXPECT_FALSE(Ask(kSilent, "GET", {"name=\"direction.pan\""}, 7000)) << "timeout 0: no error";
}

// A decimal unit's zoom query is answered once, "OK.GET" named "direction.zoom" with the zoom
// brought back to the request's scale, and no time-out error follows.
TEST_F(ComR7FamiliesCameraTest, AZoomQueryIsAnsweredOnceByTheDevicesDirectionZoomAnswer) {
    const Clock::time_point start = Clock::now();
    std::vector<Packet> zoom;
    for (std::optional<Packet> packet = Ask(kDecimal, "GET", {"name=\"lens.zoom\""}, 500); MsSince(start) < 8000;
         packet = Next(m_peers[kDecimal], 500)) {
        if (packet) zoom.push_back(*packet);
    }
    ASSERT_EQ(zoom.size(), 1u);
    EXPECT_EQ(zoom[0].command, "OK.GET");
    EXPECT_EQ(zoom[0].Param("name"), "direction.zoom");
    EXPECT_EQ(zoom[0].Param("zoom"), "9999");
}

// The output-pin family refuses lens, queries and triggers; a decimal unit refuses a position
// without a preset, a function it does not have and a command outside the vocabulary; each at once.
TEST_F(ComR7FamiliesCameraTest, RequestsAFamilyCannotTakeAreRefusedAtOnce) {
    const struct {
        int client;
        const char* command;
        std::vector<std::string> params;
        const char* reply;
    } refusals[] = {
        {kPins, "SET", {"name=\"lens\"", "zoom=5000"}, "ERROR.SET"},
        {kPins, "GET", {"name=\"direction.pan\""}, "ERROR.GET"},
        {kPins, "EXECUTE", {"command=\"trigger\"", "pan=\"right\""}, "ERROR.EXECUTE"},
        {kDecimal, "SET", {"name=\"position\"", "num=4"}, "ERROR.SET"},
        {kDecimal, "SET", {"name=\"function\"", "autoMode=\"tour\""}, "ERROR.SET"},
        {kDecimal, "PING", {}, "ERROR.PING"},
    };
    for (const auto& r : refusals) {
        const std::optional<Packet> reply = Ask(r.client, r.command, r.params);
        ASSERT_TRUE(reply) << r.command;
        EXPECT_EQ(reply->command, r.reply);
        EXPECT_EQ(reply->interfaceName, "control.camera");
    }
}

// The decimal and output-pin families' requests reach the device as the encoding's request lines,
// each answered before the next (the unit takes one at a time).
TEST_F(ComR7FamiliesCameraTest, EachFamilysRequestsReachTheDeviceAsTheEncodingsRequestLines) {
    const struct {
        int client;
        const char* command;
        std::vector<std::string> params;
        const char* target;
    } rows[] = {
        {kDecimal, "SET", {"name=\"direction\"", "pan=4500", "tilt=1000"},
         "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.pan=45.00&camera.motion.tilt=40.00"},
        {kDecimal, "SET", {"name=\"direction\"", "pan=-4550", "tilt=-50"},
         "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.pan=-45.50&camera.motion.tilt=29.50"},
        {kDecimal, "SET", {"name=\"lens\"", "zoom=2500"}, "param?camera.motion.zoom.speed=100&camera.motion.zoom=75.00"},
        {kDecimal, "SET", {"name=\"lens\"", "zoom=0"}, "param?camera.motion.zoom.speed=100&camera.motion.zoom=99.99"},
        {kDecimal, "EXECUTE", {"command=\"trigger\"", "pan=\"right\"", "tilt=\"up\"", "speed=8"},
         "param?camera.motion.pan.mode=right&camera.motion.pan.speed=100"},
        {kDecimal, "EXECUTE", {"command=\"trigger\"", "pan=\"right\""},
         "param?camera.motion.pan.mode=right&camera.motion.pan.speed=70"},
        {kPins, "SET", {"name=\"function\"", "alarmOut=1"}, "param?peripheral.output_pin.pin(2).status=make"},
    };
    for (const auto& r : rows) {
        const std::optional<Packet> answer = Ask(r.client, r.command, r.params);
        ASSERT_TRUE(answer) << r.target;
        EXPECT_EQ(answer->command.rfind("OK.", 0), 0u) << r.target << " " << answer->command;
        EXPECT_TRUE(Asked(Device(), r.client, r.target)) << r.target;
    }
}

// Scaled family requests to a unit whose answers come at once.
TEST_F(ComR7CameraTest, ScaledRequestLines) {
    devsim_child::Device device;
    Units("tarq.com.kq-w58", Unit(device, 0, 0, 3, Long("timeout", 5000), "jpegChList"));
    ASSERT_TRUE(m_child.Start());
    const std::string node = "tarq.com.kq-w58[0]/unit[3]/ch[0]";
    Peer peer;
    int session = -1;
    ASSERT_TRUE(Bind(peer, session, node));
    const struct {
        std::vector<std::string> params;
        const char* target;
    } rows[] = {
        {{"name=\"direction\"", "pan=8000", "tilt=4000"},
         "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.pan=s278&camera.motion.tilt=s500"},
        {{"name=\"direction\"", "pan=0", "tilt=-80"},
         "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.pan=s1278&camera.motion.tilt=s0"},
        {{"name=\"lens\"", "zoom=5000"}, "param?camera.motion.zoom.speed=100&camera.motion.zoom=x4.00"},
        {{"name=\"lens\"", "zoom=0"}, "param?camera.motion.zoom.speed=100&camera.motion.zoom=x8.00"},
        {{"name=\"lens\"", "zoom=10000"}, "param?camera.motion.zoom.speed=100&camera.motion.zoom=x0.25"},
        {{"name=\"lens\"", "zoom=99999999999"}, "param?camera.motion.zoom.speed=100&camera.motion.zoom=x0.25"},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(Send(peer, session, "SET", node, r.params));
        const std::optional<Packet> answer = Next(peer);
        ASSERT_TRUE(answer) << r.target;
        EXPECT_EQ(answer->command, "OK.SET") << r.target;
        EXPECT_TRUE(Asked(device, 0, r.target)) << r.target;
    }
    EXPECT_EQ(m_child.Stop(), 0);
}

// Serial family: a START has the port reserved with the unit's Basic authorisation, the granted
// port's tunnel opened, a direction written in the camera's bytes (type 6) and its answer
// reaching the clients; the last client gone, the tunnel is closed.
TEST_F(ComR7CameraTest, SerialFamilyReservesTheTunnelWritesTheCameraBytesAndReleasesIt) {
    devsim_child::Device device;
    Units(kService, Unit(device, 0, 0, 3, Long("timeout", 5000), "serialChList", "<type value=\"PB-J291\"/>"));
    ASSERT_TRUE(m_child.Start());
    const std::string node = "tarq.com.kq-r7[0]/unit[3]/ch[0]";
    Peer peers[2];
    int sessions[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Bind(peers[i], sessions[i], node)) << i;
    ASSERT_TRUE(device_kit::WaitFor([&] {
        for (const std::string& request : Requests(device, 0))
            if (request.find("to=serial(1) HTTP/1.1") != std::string::npos &&
                request.find("Authorization: Basic YWRtaW46dGItbTY=") != std::string::npos)
                return true;
        return false;
    })) << device.Transcript("http");
    ASSERT_TRUE(device_kit::WaitFor([&] { return device.Transcript("serial1").find(" open") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the connect event handled: state 9

    ASSERT_TRUE(Send(peers[0], sessions[0], "SET", node, {"name=\"direction\"", "pan=35999", "tilt=0"}));
    for (Peer& peer : peers) {
        const std::optional<Packet> answer = Next(peer);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->command, "OK.SET");
        EXPECT_EQ(answer->Param("name"), "direction");
    }
    const std::vector<std::string> written = device_kit::Texts(device_kit::Events(device.Transcript("serial1")), "serial");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "85 43 04 02 19 1F");
    EXPECT_EQ(written[1], "84 43 05 07 68");

    const Clock::time_point gone = Clock::now();
    for (Peer& peer : peers) peer.Socket().Close();
    EXPECT_TRUE(device_kit::WaitFor([&] { return device.Transcript("serial1").find("peer FIN") != std::string::npos; }));
    EXPECT_LE(MsSince(gone), 5000) << "supervision runs every second";
    EXPECT_EQ(m_child.Stop(), 0);
}

// Serial family, a device that refuses the port: released and reserved again, never more than
// about once a second, and no "SerialReserveError" notice in the first interval.
TEST_F(ComR7CameraTest, SerialFamilyRefusedReservationIsReleasedAndAskedAgain) {
    devsim_child::Device device;
    ASSERT_EQ(device.Control("forbid http on"), "OK\n");
    Units(kService, Unit(device, 0, 0, 3, "", "serialChList", "<type value=\"PB-J291\"/>"));
    ASSERT_TRUE(m_child.Start());
    Peer peer;
    int session = -1;
    ASSERT_TRUE(Bind(peer, session, "tarq.com.kq-r7[0]/unit[3]/ch[0]"));
    std::vector<long long> reservations;
    int releases = 0;
    ASSERT_TRUE(device_kit::WaitFor(
        [&] {
            reservations.clear();
            releases = 0;
            for (const device_kit::Event& event : device_kit::Events(device.Transcript("http"))) {
                if (event.what.find("request GET /api/receive?") == 0 && event.what.find("to=serial(1)") != std::string::npos)
                    reservations.push_back(event.ms);
                if (event.what.find("request GET /api/stop?to=serial(1) ") == 0) ++releases;
            }
            return reservations.size() >= 3 && releases >= 2;
        },
        20000))
        << device.Transcript("http");
    for (size_t i = 1; i < reservations.size(); ++i)
        EXPECT_GE(reservations[i] - reservations[i - 1], 900) << "about once a second, never faster";
    EXPECT_EQ(device.Transcript("serial1").find(" open"), std::string::npos);
    EXPECT_EQ(m_child.Stop(), 0);
    EXPECT_TRUE(m_machine.LogLinesWith(kService, "/string/service/com/serialReserveError").empty())
        << "none within the first interval";
}

// Decimal family: after a preset is gone to, the camera's frames carry its name, until a move.
TEST_F(ComR7CameraTest, DecimalFamilyPresetNamesTheFramesUntilAMove) {
    devsim_child::Device device;
    const std::string node = "tarq.com.kq-p873[0]/unit[3]/ch[0]";
    Units("tarq.com.kq-p873", Unit(device, 0, 0, 3, Long("timeout", 5000), "jpegChList"));
    m_machine.WriteConfig("tarq.camera.gh500_config.xml",
                          "<cameraList><camera><live><control><targetNode value=\"" + node +
                              "\"/></control><video><targetNode value=\"" + node +
                              "\"/></video></live><positionList><position>" + Long("id", 3) +
                              "<name value=\"Gate\"/>" + Long("pan", 1000) + Long("tilt", 500) + Long("zoom", 2000) +
                              "</position></positionList></camera></cameraList>");
    ASSERT_TRUE(m_child.Start());
    Peer control;
    int session = -1;
    ASSERT_TRUE(Bind(control, session, node));
    Peer video;
    const int stream = video.OpenSession(m_machine.Port(kService));
    ASSERT_GE(stream, 0);
    ASSERT_TRUE(video.AskPastFrames(Request(stream, "START", "stream.video.jpeg", {"node=\"" + node + "\"", "rate=5"})));
    // The position text of the next frames that are no blanks, read for up to 10 s.
    auto position = [&](const std::string& wanted) {
        const Clock::time_point start = Clock::now();
        while (MsSince(start) < 10000) {
            const std::optional<Packet> frame = video.Read(2000);
            if (!frame) return false;
            if (frame->command != "DATA" || frame->Has("blank")) continue;
            if (wanted.empty() ? !frame->Has("position") : frame->Param("position") == wanted) return true;
        }
        return false;
    };

    ASSERT_TRUE(Send(control, session, "SET", node, {"name=\"position\"", "num=3"}));
    std::optional<Packet> answer = Next(control);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, "OK.SET");
    EXPECT_EQ(answer->Param("name"), "position");
    EXPECT_TRUE(Asked(device, 0,
                      "param?camera.motion.pan.speed=100&camera.motion.tilt.speed=100&camera.motion.zoom.speed=100"
                      "&camera.motion.pan=10.00&camera.motion.tilt=5.00&camera.motion.zoom=80.00"));
    EXPECT_TRUE(position("Gate"));

    ASSERT_TRUE(Send(control, session, "SET", node, {"name=\"direction\"", "pan=0", "tilt=0"}));
    answer = Next(control);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, "OK.SET");
    EXPECT_TRUE(position("")) << "a move clears the name";
    EXPECT_EQ(m_child.Stop(), 0);
}

}  // namespace
