// tarq.com.kq-r7's "control.5xx" of a unit as a raw text-packet client sees it, the device played
// by a tarq-devsim child: the requests reach the device as it reads them, the device's answers and
// its sessions' error reports reach the bound client.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/R7UnitConfig.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kUnitNode = "node=\"tarq.com.kq-r7[0]/unit[3]\"";
constexpr const char* kChannelNode = "node=\"tarq.com.kq-r7[0]/unit[3]/ch[0]\"";
constexpr const char* kModelRequest =
    "GET /api/param?system.model HTTP/1.1\r\nAccept: text/plain\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
    "YWRtaW46dGItbTY=\r\n\r\n";

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

class ComR7DeviceControlTest : public ::testing::Test {
protected:
    // Unit 3 on the device's HTTP and video ports with video channel 0 and a 5 s answer time-out.
    void Configure(const devsim_child::Device& device) {
        m_machine.AddService(kService);
        m_machine.WriteConfig("tarq_config.xml", "");
        m_machine.WriteConfig(std::string(kService) + "_config.xml",
                              R7UnitConfig(device, "<timeout type=\"long\" value=\"5000\"/>"));
    }
    static std::vector<std::string> HttpRequests(devsim_child::Device& device) {
        return device_kit::Texts(device_kit::Events(device.Transcript("http")), "request");
    }
    // The next packet that is no "DATA" frame.
    static std::optional<Packet> NextNotice(Peer& peer, int limitMs) {
        std::optional<Packet> packet = peer.Read(limitMs);
        while (packet && packet->command == "DATA") packet = peer.Read(limitMs);
        return packet;
    }

    ServiceMachine m_machine;
    ServiceChild m_child{COM_KQ_R7_PATH, m_machine.Root().string()};
};

// START on the unit node is taken; "GET model" is answered at once and reaches the device as its
// request; "GET status" is answered with the device's own answer; a video stream the device
// refuses reaches the bound client as a REPORT "error".
TEST_F(ComR7DeviceControlTest, AUnitsDeviceControlObjectAnswersFromOutside) {
    devsim_child::Device device;
    ASSERT_EQ(device.Control("value system.status recording-7"), "OK\n");
    Configure(device);
    ASSERT_TRUE(m_child.Start());
    // The program's own model query a second after the start.
    ASSERT_TRUE(device_kit::WaitFor([&] { return HttpRequests(device).size() == 1; }));

    Peer control;
    const int session = control.OpenSession(m_machine.Port(kService));
    ASSERT_GE(session, 0);
    const std::optional<Packet> started = control.Ask(Request(session, "START", "control.5xx", {kUnitNode}));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->command, "OK.START");
    EXPECT_EQ(started->interfaceName, "control.5xx");

    const std::optional<Packet> model = control.Ask(Request(session, "GET", "control.5xx", {kUnitNode, "name=\"model\""}));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->command, "OK.GET");
    EXPECT_EQ(model->Param("name"), "model");
    ASSERT_TRUE(device_kit::WaitFor([&] { return HttpRequests(device).size() == 2; }));
    EXPECT_EQ(HttpRequests(device)[1], device_kit::Escaped(kModelRequest));

    // The model answer clears the unit's request once read: until then the unit is busy.
    std::optional<Packet> status;
    for (int attempt = 0; attempt < 50; ++attempt) {
        status = control.Ask(Request(session, "GET", "control.5xx", {kUnitNode, "name=\"status\""}));
        if (!status || status->command != "ERROR.GET") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(status);
    EXPECT_EQ(status->command, "OK.GET");
    EXPECT_EQ(status->interfaceName, "control.5xx");
    EXPECT_EQ(status->Param("name"), "status");
    EXPECT_NE(status->Param("value").find("system.status=recording-7"), std::string::npos) << status->Param("value");

    ASSERT_EQ(device.Control("status video 503 Service Unavailable"), "OK\n");
    Peer viewer;
    const int stream = viewer.OpenSession(m_machine.Port(kService));
    ASSERT_GE(stream, 0);
    const std::optional<Packet> watching =
        viewer.AskPastFrames(Request(stream, "START", "stream.video.jpeg", {kChannelNode, "rate=5"}));
    ASSERT_TRUE(watching);
    EXPECT_EQ(watching->command, "OK.START");
    const std::optional<Packet> report = NextNotice(control, 20000);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->command, "REPORT");
    EXPECT_EQ(report->interfaceName, "control.5xx");
    EXPECT_EQ(report->Param("name"), "error");
    EXPECT_EQ(report->Param("ch"), "0");
    EXPECT_EQ(report->Param("error"), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(m_child.Stop(), 0);
}

}  // namespace
