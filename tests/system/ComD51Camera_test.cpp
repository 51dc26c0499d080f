// tarq.com.kq-d51's control objects as raw control clients see them, the devices played by
// tarq-devsim children: "control.camera" of a unit on an address of its own (the output-pin
// requests byte for byte with their authorisation, the device's answers at every bound client,
// the refusals, the reply watch, a closed device port also during the connect back-off, and no
// object or connection without "alarmOut"), "control.5xx", which no unit gets, and
// "control.search" with the second family's models and a dead peer's back-off.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/SearchCtrlFixture.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

constexpr const char* kService = "tarq.com.kq-d51";
constexpr const char* kSecond = "tarq.com.kq-d429";
constexpr const char* kTuning = "SOFTWARE\\Korrin\\Tarq\\tarq.com.kq-d51\\conf";
constexpr const char* kAddress = "127.0.0.2";
constexpr const char* kUser = "viewer";
constexpr const char* kPassword = "s3cr:et";
constexpr const char* kNode = "tarq.com.kq-d51[0]/unit[5]/ch[0]";

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Long(const char* name, long long value) {
    return "<" + std::string(name) + " type=\"long\" value=\"" + std::to_string(value) + "\"/>";
}

// Base64 as RFC 4648 reads it; "?" for a text that is not Base64.
std::string FromBase64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const size_t value = kAlphabet.find(c);
        if (value == std::string::npos) return "?";
        bits = bits << 6 | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

class ComD51CameraTest : public ::testing::Test {
protected:
    ComD51CameraTest() {
        m_machine.WriteConfig("tarq_config.xml", "");
        m_machine.AddService(kService);
    }

    // Unit 5 at position 0 with channel 0, its HTTP port and "timeout" as given.
    void Configure(int httpPort, int videoPort, int timeout) {
        const std::string unit = "<unit0 type=\"long\" value=\"0\">" + Long("id", 5) + "<ip value=\"" + kAddress + "\"/>" +
                                 Long("httpPort", httpPort) + Long("jpegPort", videoPort) + "<userName value=\"" + kUser +
                                 "\"/><password value=\"" + kPassword + "\"/>" + Long("timeout", timeout) +
                                 "<jpegChList><ch0>" + Long("id", 0) + Long("framerate", 5) +
                                 "<framesize value=\"vga\"/></ch0></jpegChList></unit0>";
        m_machine.WriteConfig(std::string(kService) + "_config.xml", "<unitList>" + unit + "</unitList>");
        m_machine.WriteConfig(std::string(kSecond) + "_config.xml", "<unitList></unitList>");
    }

    // A control client of the node: false when "START" is not answered with `answer`.
    bool Bind(Peer& peer, int& session, const std::string& answer = "OK.START") {
        session = peer.OpenSession(m_machine.Port(kService));
        if (session < 0) return false;
        const std::optional<Packet> started =
            peer.AskPastFrames(Request(session, "START", "control.camera", {"node=\"" + std::string(kNode) + "\""}));
        return started && started->command == answer;
    }
    static bool Send(Peer& peer, int session, const std::string& command, const std::vector<std::string>& params) {
        std::vector<std::string> all = {"node=\"" + std::string(kNode) + "\""};
        all.insert(all.end(), params.begin(), params.end());
        return peer.Send(Request(session, command, "control.camera", all));
    }
    static bool SetPin(Peer& peer, int session, const std::string& pin) {
        return Send(peer, session, "SET", {"name=\"function\"", "alarmOut=" + pin, "wiper=\"on\""});
    }
    // The next packet that is not a frame.
    static std::optional<Packet> Next(Peer& peer, int limitMs = 10000) {
        std::optional<Packet> packet = peer.Read(limitMs);
        while (packet && packet->command == "DATA") packet = peer.Read(limitMs);
        return packet;
    }
    // The requests the device's HTTP port read, in order.
    static std::vector<std::string> Requests(devsim_child::Device& device) {
        return device_kit::Texts(device_kit::Events(device.Transcript("http")), "request");
    }
    std::string Log() const {
        std::string text;
        for (const std::string& line : m_machine.LogLines(kService)) text += line + "\n";
        return text;
    }

    ServiceMachine m_machine;
    ServiceChild m_child{COM_KQ_D51_PATH, m_machine.Root().string()};
};

// Without "alarmOut" the unit has no camera object and its HTTP port is never connected.
TEST_F(ComD51CameraTest, WithoutAlarmOutThereIsNoCameraObjectAndNoConnection) {
    ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "alarmOut", 0));
    devsim_child::Device device(1, TARQ_DEVSIM_PATH, {"--address", kAddress, "--user", kUser, "--password", kPassword});
    Configure(device.Port("http"), device.Port("video"), 2000);
    ASSERT_TRUE(m_child.Start()) << Log();
    Peer peer;
    int session = -1;
    EXPECT_TRUE(Bind(peer, session, "ERROR.START"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(device_kit::Events(device.Transcript("http")).empty()) << device.Transcript("http");
    EXPECT_EQ(m_child.Stop(), 0);
}

// With "alarmOut" 1: the pin request goes out as the device must read it, its answer (whole, or
// in two writes) reaches every bound client, a refusal and a second request while one waits are
// errors, every other request is refused at once, a silent device is answered by the watch after
// 5 s and the next request is taken; no log line holds the password or its authorisation text.
TEST_F(ComD51CameraTest, PinRequestsAreAnsweredByTheDeviceOrTheWatchAtEveryClient) {
    ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "alarmOut", 1));
    devsim_child::Device device(1, TARQ_DEVSIM_PATH, {"--address", kAddress, "--user", kUser, "--password", kPassword});
    Configure(device.Port("http"), device.Port("video"), 2000);
    ASSERT_TRUE(m_child.Start()) << Log();
    Peer peers[2];
    int sessions[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Bind(peers[i], sessions[i])) << i;
    auto both = [&](const std::string& command, const char* what) {
        for (Peer& peer : peers) {
            const std::optional<Packet> answer = Next(peer);
            ASSERT_TRUE(answer) << what;
            EXPECT_EQ(answer->command, command) << what;
            EXPECT_EQ(answer->Param("name"), "function") << what;
        }
    };

    ASSERT_EQ(device.Control("delay http 1000"), "OK\n");
    ASSERT_TRUE(SetPin(peers[0], sessions[0], "1"));
    EXPECT_FALSE(peers[0].Read(300)) << "no answer before the device's";
    both("OK.SET", "pin 2 set");
    ASSERT_EQ(device.Control("delay http 0"), "OK\n");
    const std::vector<std::string> requests = Requests(device);
    ASSERT_EQ(requests.size(), 1u);
    const std::string prefix = "GET /api/param?peripheral.output_pin.pin(2).status=make HTTP/1.1\r\nAccept: "
                               "text/plain\r\nHost: " + std::string(kAddress) + "\r\nAuthorization: Basic ";
    ASSERT_EQ(requests[0].rfind(device_kit::Escaped(prefix), 0), 0u) << requests[0];
    const std::string tail = requests[0].substr(device_kit::Escaped(prefix).size());
    const std::string end = device_kit::Escaped("\r\n\r\n");
    ASSERT_GT(tail.size(), end.size());
    ASSERT_EQ(tail.substr(tail.size() - end.size()), end);
    EXPECT_EQ(FromBase64(tail.substr(0, tail.size() - end.size())), std::string(kUser) + ":" + kPassword);

    const struct {
        const char* fault;
        const char* pin;
        const char* command;
    } answers[] = {
        {"answer peripheral.output_pin.pin(2).status 403 Forbidden", "1", "ERROR.SET"},
        {"answer peripheral.output_pin.pin(2).status 200 OK", "1", "OK.SET"},
        {"split http on", "1", "OK.SET"},
        {"answer peripheral.output_pin.pin(1).status 403 Forbidden", "0", "ERROR.SET"},
        {"split http off", "0", "ERROR.SET"},
    };
    for (const auto& a : answers) {
        ASSERT_EQ(device.Control(a.fault), "OK\n") << a.fault;
        ASSERT_TRUE(SetPin(peers[1], sessions[1], a.pin));
        both(a.command, a.fault);
    }
    EXPECT_TRUE(device_kit::WaitFor([&] {
        const std::vector<std::string> all = Requests(device);
        return !all.empty() && all.back().rfind("GET /api/param?peripheral.output_pin.pin(1).status=make ", 0) == 0;
    }));

    // Refused at once, at the asking client only: a pin request while one waits, another pin,
    // a query, a trigger, another name.
    ASSERT_EQ(device.Control("delay http 3000"), "OK\n");
    const size_t asked = Requests(device).size();
    ASSERT_TRUE(SetPin(peers[0], sessions[0], "1"));
    ASSERT_TRUE(device_kit::WaitFor([&] { return Requests(device).size() > asked; })) << "the request that waits";
    const struct {
        const char* command;
        std::vector<std::string> params;
        const char* refusal;
        const char* param;
        const char* value;
    } refused[] = {
        {"SET", {"name=\"function\"", "alarmOut=1"}, "ERROR.SET", "name", "function"},
        {"SET", {"name=\"function\"", "alarmOut=2"}, "ERROR.SET", "name", "function"},
        {"SET", {"name=\"function\""}, "ERROR.SET", "name", "function"},
        {"GET", {"name=\"direction.pan\""}, "ERROR.GET", "name", "direction.pan"},
        {"EXECUTE", {"command=\"trigger\"", "pan=\"right\""}, "ERROR.EXECUTE", "command", "trigger"},
        {"SET", {"name=\"direction\"", "pan=0", "tilt=0"}, "ERROR.SET", "name", "direction"},
    };
    for (const auto& r : refused) {
        ASSERT_TRUE(Send(peers[1], sessions[1], r.command, r.params));
        const std::optional<Packet> answer = Next(peers[1], 1000);
        ASSERT_TRUE(answer) << r.refusal << " " << r.value;
        EXPECT_EQ(answer->command, r.refusal) << r.value;
        EXPECT_EQ(answer->Param(r.param), r.value) << r.refusal;
    }
    both("OK.SET", "the request that waited");

    // A silent device: the watch's error after 5 s ("timeout" 2000 counts as 5000), then the next
    // request goes out and is answered.
    ASSERT_EQ(device.Control("delay http 12000"), "OK\n");
    const Clock::time_point silent = Clock::now();
    ASSERT_TRUE(SetPin(peers[0], sessions[0], "1"));
    both("ERROR.SET", "silence");
    const long long waited = MsSince(silent);
    EXPECT_GE(waited, 4850) << "never early";
    EXPECT_LE(waited, 10000);
    ASSERT_EQ(device.Control("delay http 0"), "OK\n");
    ASSERT_TRUE(SetPin(peers[0], sessions[0], "1"));
    both("OK.SET", "after the watch");

    EXPECT_EQ(m_child.Stop(), 0);
    const std::string log = Log();
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find("Authorization"), std::string::npos);
    EXPECT_EQ(log.find(tail.substr(0, tail.size() - end.size())), std::string::npos);
}

// "timeout" 0 and nobody at the device's port: each request is answered "ERROR.SET" by the
// failed connection, and the next one is tried again rather than refused as busy. Once the
// connect back-off waits (10 s after the first failed attempt), a request finds no attempt made:
// it is answered with the error at once all the same, not kept for a connection that never comes
// (with "timeout" 0 no watch would ever answer it).
TEST_F(ComD51CameraTest, AClosedDevicePortAnswersEachRequestWithAnError) {
    ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "alarmOut", 1));
    const raw_peer::RefusingPort closed;
    Configure(closed.Port(), closed.Port(), 0);
    ASSERT_TRUE(m_child.Start()) << Log();
    Peer peer;
    int session = -1;
    ASSERT_TRUE(Bind(peer, session));
    const Clock::time_point first = Clock::now();
    auto expectError = [&](const std::string& pin, const std::string& when) {
        ASSERT_TRUE(SetPin(peer, session, pin));
        const std::optional<Packet> answer = Next(peer, 5000);
        ASSERT_TRUE(answer) << when << " at " << MsSince(first) << " ms";
        EXPECT_EQ(answer->command, "ERROR.SET") << when;
        EXPECT_EQ(answer->Param("name"), "function") << when;
    };
    const char* const kConnectError = "ComPexaClientSessionHttpCtrlWin::OnClientSocketConnect Error";
    for (size_t i = 1; i <= 2; ++i) {
        expectError("1", "request " + std::to_string(i));
        EXPECT_TRUE(device_kit::WaitFor([&] { return m_machine.LogLinesWith(kService, kConnectError).size() >= i; }))
            << "request " << i << " tried the device: " << Log();
    }
    std::this_thread::sleep_until(first + std::chrono::milliseconds(11000));
    for (const char* pin : {"1", "0"}) expectError(pin, std::string("during the wait, pin ") + pin);
    EXPECT_EQ(m_child.Stop(), 0);
}

// "control.5xx" is registered, but no unit gets its object, one with an HTTP control session
// neither: a START on the unit's node is refused.
TEST_F(ComD51CameraTest, NoUnitHasADeviceControlObject) {
    ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "alarmOut", 1));
    devsim_child::Device device(1, TARQ_DEVSIM_PATH,
                                {"--address", kAddress, "--user", kUser, "--password", kPassword});
    Configure(device.Port("http"), device.Port("video"), 2000);
    ASSERT_TRUE(m_child.Start()) << Log();
    Peer peer;
    int session = -1;
    ASSERT_TRUE(Bind(peer, session)) << "the unit's camera object";
    const std::optional<Packet> started =
        peer.AskPastFrames(Request(session, "START", "control.5xx", {"node=\"tarq.com.kq-d51[0]/unit[5]\""}));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->command, "ERROR.START");
    EXPECT_EQ(m_child.Stop(), 0);
}

class ComD51SearchTest : public SearchCtrlFixture {
protected:
    ComD51SearchTest() : SearchCtrlFixture(kService, COM_KQ_D51_PATH, {kSecond}) {}
};

// A model that begins with "KQ-D51" reaches the bound client as "REPORT" "status"; the first
// family's and one of only five of those characters are "ERROR.SET" "status". The device saw the
// given user's Basic text on the configured search port each time.
TEST_F(ComD51SearchTest, AModelOfTheSecondFamilyReachesTheBoundClient) {
    Peer peer;
    int session = -1;
    Bind(peer, session);
    const struct {
        const char* model;
        const char* command;
        const char* reported;
    } cases[] = {
        {"KQ-D51-2C", "REPORT", "KQ-D51-2C"},
        {"KQ-R7", "ERROR.SET", "<none>"},
        {"KQ-D5", "ERROR.SET", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Control(std::string("model ") + c.model);
        ASSERT_TRUE(peer.Send(Set(session, Status("127.0.0.1", "viewer"))));
        ExpectStatusAnswer(peer, c.command, c.reported);
    }
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const std::string& request : requests)
        EXPECT_EQ(request, device_kit::Escaped("GET /api/param?system.model HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                               "Authorization: Basic dmlld2VyOnB3LTkxMzc=\r\n\r\n"));
    EXPECT_EQ(m_child.Stop(), 0);
}

// A query of a dead port, then one of the live device 12 s later (when the dead port's series
// waits): the device is asked and its model reaches the client.
TEST_F(ComD51SearchTest, ADeadPeersBackOffNeverHoldsBackTheNextQuery) {
    Peer peer;
    int session = -1;
    Bind(peer, session);
    const raw_peer::RefusingPort dead;
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(peer.Send(Set(session, Status("127.0.0.1", "viewer", {"httpPort=" + std::to_string(dead.Port()), "timeout=1"}))));
    const std::optional<Packet> failed = peer.Read();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->command, "ERROR.SET");
    std::this_thread::sleep_until(first + std::chrono::milliseconds(12000));
    Control("model KQ-D51-2C");
    ASSERT_TRUE(peer.Send(Set(session, Status("127.0.0.1", "viewer"))));
    ExpectStatusAnswer(peer, "REPORT", "KQ-D51-2C");
    EXPECT_EQ(Requests().size(), 1u);
    EXPECT_EQ(m_child.Stop(), 0);
}

}  // namespace
