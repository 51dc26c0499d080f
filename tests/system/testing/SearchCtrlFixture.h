#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

// A device program's "control.search" at "search[0]" as raw control clients see it: the program
// runs on a machine of the test's own whose search port is the HTTP port of a tarq-devsim unit
// that takes the user "viewer" with kPassword. The requests are built and bound here, the device
// is steered and read through its control port.
class SearchCtrlFixture : public ::testing::Test {
protected:
    static constexpr const char* kNode = "node=\"search[0]\"";
    static constexpr const char* kPassword = "pw-9137";

    // The program at `programPath` serves `service`; its other service names get an empty
    // configuration.
    SearchCtrlFixture(const std::string& service, const std::string& programPath,
                      const std::vector<std::string>& otherServices = {})
        : m_service(service), m_child(programPath, m_machine.Root().string()) {
        m_machine.AddService(m_service);
        m_machine.WriteConfig("tarq_config.xml", "");
        m_machine.WriteConfig(m_service + "_config.xml",
                              "<comServiceInfo><searchHttpPort type=\"long\" value=\"" +
                                  std::to_string(m_device.Port("http")) + "\"/></comServiceInfo>");
        for (const std::string& other : otherServices) m_machine.WriteConfig(other + "_config.xml", "");
        EXPECT_TRUE(m_child.Start());
    }

    // A client bound to the search object.
    void Bind(ssp_peer::Peer& peer, int& session) {
        session = peer.OpenSession(m_machine.Port(m_service));
        ASSERT_GE(session, 0);
        const std::optional<ssp_peer::Packet> started =
            peer.Ask(ssp_peer::Request(session, "START", "control.search", {kNode}));
        ASSERT_TRUE(started);
        EXPECT_EQ(started->command, "OK.START");
    }
    // A "SET" "status" query of the address as the user (with kPassword), of no session yet.
    static std::string Status(const std::string& address, const std::string& user,
                              const std::vector<std::string>& more = {}) {
        std::vector<std::string> params = {kNode, "name=\"status\"", "ipAddress=\"" + address + "\"",
                                           "userName=\"" + user + "\"",
                                           std::string("password=\"") + kPassword + "\""};
        params.insert(params.end(), more.begin(), more.end());
        return ssp_peer::Request(-1, "SET", "control.search", params);
    }
    // The request of no session given the session's number.
    static std::string Set(int session, const std::string& request) {
        return "SSP/1.0/" + std::to_string(session) + request.substr(7);
    }
    // The next packet of the peer is the "status" answer with the command and the model.
    static void ExpectStatusAnswer(ssp_peer::Peer& peer, const std::string& command, const std::string& model) {
        const std::optional<ssp_peer::Packet> answer = peer.Read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->command, command);
        EXPECT_EQ(answer->interfaceName, "control.search");
        EXPECT_EQ(answer->Param("name"), "status");
        EXPECT_EQ(answer->Param("model"), model);
    }
    // One control command of the device, which must take it.
    void Control(const std::string& line) { ASSERT_EQ(m_device.Control(line), "OK\n") << line; }
    // The requests the device's HTTP port read, in order.
    std::vector<std::string> Requests() {
        return device_kit::Texts(device_kit::Events(m_device.Transcript("http")), "request");
    }
    // The connections the device's HTTP port took.
    int Connections() {
        int opened = 0;
        for (const device_kit::Event& event : device_kit::Events(m_device.Transcript("http")))
            opened += event.what == "open";
        return opened;
    }

    std::string m_service;
    devsim_child::Device m_device{1, TARQ_DEVSIM_PATH, {"--user", "viewer", "--password", kPassword}};
    ServiceMachine m_machine;
    ServiceChild m_child;
};
