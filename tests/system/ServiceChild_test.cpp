// The service-child harness on tarq.testsvc: a machine of the test's own (discovery port,
// configuration and settings layers, registry values) reaches the child, whose reports the test
// reads; replies that the objects give without a command word reach a raw-socket reader as
// "ERROR." + the command with the interface in its place.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

// SetDword takes this key and the value's name apart, so a test can name the one value it sets.
constexpr const char* kConfKey = "SOFTWARE\\Korrin\\Tarq\\tarq.testsvc\\conf";
constexpr const char* kNode = "node=\"tarq.testsvc[0]\"";

// Each test gets a new fixture, so the machine's service entry, config files and setting file are
// all written before the test body launches the child.
class ServiceChildTest : public ::testing::Test {
protected:
    ServiceChildTest() {
        m_machine.AddService("tarq.testsvc");
        m_machine.WriteConfig("tarq_config.xml", "");
        m_machine.WriteConfig("tarq.testsvc_config.xml", "<test><layer value=\"config\"/><kept value=\"config\"/></test>");
        // "layer" stands in both files and "kept" in the config alone, so reading back "setting"
        // and "config" shows that a setting replaces single values, not the whole config.
        m_machine.WriteSetting("tarq.testsvc_setting.xml", "<test><layer value=\"setting\"/></test>");
    }

    // The reply to a request on a session opened with a START on the interface.
    std::optional<Packet> AfterStart(const std::string& interfaceName, const std::string& command,
                                     const std::vector<std::string>& params = {}) {
        if (!m_peer.Connect(m_machine.Port("tarq.testsvc"))) return std::nullopt;
        // Session -1 means none is open yet; the reply carries the number that the START and the
        // command after it must use.
        const std::optional<Packet> first = m_peer.Ask(Request(-1, "GET", "service"));
        if (!first) return std::nullopt;
        const std::optional<Packet> started =
            m_peer.AskPastFrames(Request(first->session, "START", interfaceName, {kNode}));
        // No connection, no answer and a refused START all come back as nullopt, so callers check
        // the reply before reading it.
        if (!started || started->command != "OK.START") return std::nullopt;
        std::vector<std::string> all{kNode};
        all.insert(all.end(), params.begin(), params.end());
        return m_peer.AskPastFrames(Request(first->session, command, interfaceName, all));
    }

    // The order matters: m_child's initializer reads m_machine's root, and members are destroyed
    // in reverse, so the child goes before its machine.
    ServiceMachine m_machine;
    ServiceChild m_child{TESTSVC_PATH, m_machine.Root().string()};
    Peer m_peer;
};

TEST_F(ServiceChildTest, TheMachinesLayersAndPortReachTheChild) {
    ASSERT_TRUE(m_child.Start());
    const struct {
        const char* name;
        const char* value;
    } cases[] = {{"layer", "setting"}, {"kept", "config"}};
    for (const auto& c : cases) {
        const std::optional<Packet> reply = AfterStart("control.test", "GET", {std::string("name=\"") + c.name + "\""});
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->Param("value"), c.value) << c.name;
        // AfterStart connects m_peer anew on each call, so every case begins with an unused peer
        // and gets its own session.
        m_peer = Peer();
    }
    EXPECT_EQ(m_child.Stop(), 0);
    EXPECT_EQ(m_child.NextReport()["STATUS"], "stopped");
}

TEST_F(ServiceChildTest, TheMachinesRegistryValuesReachTheChild) {
    ASSERT_TRUE(ServiceMachine::SetDword(kConfKey, "TestService.startResult", 0));
    // Launch instead of Start, because with startResult 0 the first report expected is "stopped",
    // not a running service.
    ASSERT_TRUE(m_child.Launch());
    const ServiceChild::Report report = m_child.NextReport();
    EXPECT_EQ(report.at("STATUS"), "stopped");
    EXPECT_EQ(report.at("TARQ_WIN32_EXIT_CODE"), "-1");
    // The process itself exits with 0, although the service reported -1 as its exit code.
    EXPECT_EQ(m_child.Wait(20000), 0);
}

TEST_F(ServiceChildTest, ARawReaderFindsTheErrorInTheCommandsPlaceAndTheInterfaceInItsOwn) {
    ASSERT_TRUE(m_child.Start());
    const struct {
        const char* interfaceName;
        const char* command;
    } cases[] = {{"control.test", "PING"}, {"stream.video.test", "GET"}};
    for (const auto& c : cases) {
        // The parameter x is sent only so that a reply echoing the request would show; PING on
        // control.test must give "ERROR.PING" without it.
        const std::optional<Packet> reply = AfterStart(c.interfaceName, c.command, {"x=\"1\""});
        ASSERT_TRUE(reply) << c.interfaceName;
        EXPECT_EQ(reply->command, std::string("ERROR.") + c.command);
        EXPECT_EQ(reply->interfaceName, c.interfaceName);
        EXPECT_FALSE(reply->Has("x")) << "the reply holds the object's values only";
        m_peer = Peer();
    }
}

}  // namespace
