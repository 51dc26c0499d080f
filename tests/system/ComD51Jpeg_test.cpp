// tarq.com.kq-d51's "stream.video.jpeg" as raw stream clients see it, its units played by
// tarq-devsim children on loopback addresses of their own: the video request and its rate table,
// one connection per unit, the device's frames byte for byte, the reconnection of a closed
// stream, the back-off against a closed port and the stop; and its "Multicast" channels, whose
// groups a sender in the test feeds inside a network namespace of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/DeviceOwnerKit.h"
#include "tests/system/testing/DevsimChild.h"
#include "tests/system/testing/MulticastGroupKit.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

namespace {

constexpr const char* kService = "tarq.com.kq-d51";
constexpr const char* kSecond = "tarq.com.kq-d429";
constexpr const char* kTuning = "SOFTWARE\\Korrin\\Tarq\\tarq.com.kq-d51\\conf";

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

// A unit element with its video channels (id, configured rate), each with the further elements
// given.
std::string Unit(int value, int id, const std::string& address, int jpegPort,
                 const std::vector<std::pair<int, int>>& channels, const std::string& channelElements = "") {
    std::string list;
    for (const auto& [channel, rate] : channels) {
        const std::string element = "ch" + std::to_string(channel);
        list += "<" + element + "><id type=\"long\" value=\"" + std::to_string(channel) +
                "\"/><framerate type=\"long\" value=\"" + std::to_string(rate) +
                "\"/><framesize value=\"vga\"/>" + channelElements + "</" + element + ">";
    }
    const std::string element = "unit" + std::to_string(value);
    return "<" + element + " type=\"long\" value=\"" + std::to_string(value) + "\"><id type=\"long\" value=\"" +
           std::to_string(id) + "\"/><ip value=\"" + address + "\"/><jpegPort type=\"long\" value=\"" +
           std::to_string(jpegPort) + "\"/><userName value=\"admin\"/><password value=\"tb-m6\"/><jpegChList>" + list +
           "</jpegChList></" + element + ">";
}

// The elements of a "Multicast" channel: its name and its group.
std::string Multicast(const std::string& name, const std::string& group, uint16_t port) {
    return "<name value=\"" + name + "\"/><transmissionMode value=\"Multicast\"/><multicastIp value=\"" +
           group + "\"/><multicastPort type=\"long\" value=\"" + std::to_string(port) + "\"/>";
}

std::string Node(const std::string& name, int unit, int channel) {
    return name + "[0]/unit[" + std::to_string(unit) + "]/ch[" + std::to_string(channel) + "]";
}

// The requests a device's video port read, in order.
std::vector<std::string> Requests(devsim_child::Device& device, int unit = 0) {
    return device_kit::Texts(device_kit::Events(device.Transcript("video", unit)), "request");
}

// The milliseconds of the day of a log line ("yyyy/mm/dd<TAB>hh:mm:ss<TAB> mmm<TAB>...").
long long LineMs(const std::string& line) {
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%*d/%*d/%*d\t%d:%d:%d\t%d", &h, &m, &s, &ms) != 4) return -1;
    return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

class ComD51JpegTest : public ::testing::Test {
protected:
    ComD51JpegTest() {
        m_machine.WriteConfig("tarq_config.xml", "");
        m_machine.AddService(kService);
        // The configured rate is the one asked of the device.
        EXPECT_TRUE(ServiceMachine::SetDword(kTuning, "useConfFramerate", 1));
    }

    void Configure(const std::string& first, const std::string& second = "") {
        m_machine.WriteConfig(std::string(kService) + "_config.xml", "<unitList>" + first + "</unitList>");
        m_machine.WriteConfig(std::string(kSecond) + "_config.xml", "<unitList>" + second + "</unitList>");
    }

    // A stream client of the node at rate 5.
    std::unique_ptr<Peer> Watch(const std::string& node) {
        auto peer = std::make_unique<Peer>();
        const int session = peer->OpenSession(m_machine.Port(kService));
        EXPECT_GE(session, 0) << node;
        const std::optional<Packet> reply =
            peer->AskPastFrames(Request(session, "START", "stream.video.jpeg", {"node=\"" + node + "\"", "rate=5"}));
        EXPECT_TRUE(reply && reply->command == "OK.START") << node;
        return peer;
    }

    std::string Log() const {
        std::string text;
        for (const std::string& line : m_machine.LogLines(kService)) text += line + "\n";
        return text;
    }

    ServiceMachine m_machine;
};

// Configured rates asked of the device as the table maps them, with and without "under1Fps".
TEST_F(ComD51JpegTest, TheConfiguredRateIsAskedAsTheTableMapsIt) {
    const struct {
        int under1Fps;
        std::vector<std::pair<int, std::string>> rates;  // configured, asked
    } runs[] = {
        {0, {{4, "5"}, {8, "10"}, {12, "15"}, {20, "30"}, {31, "1"}, {-45, "1"}}},
        {1, {{-45, "-60"}, {-4, "-5"}, {-3, "-3"}, {-1, "1"}}},
    };
    for (const auto& run : runs) {
        ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "under1Fps", static_cast<uint32_t>(run.under1Fps)));
        devsim_child::Device device(static_cast<int>(run.rates.size()));
        std::string units;
        for (size_t i = 0; i < run.rates.size(); ++i) {
            const int unit = static_cast<int>(i);
            units += Unit(unit, unit, "127.0.0.1", device.Port("video", unit), {{0, run.rates[i].first}});
        }
        Configure(units);
        ServiceChild child{COM_KQ_D51_PATH, m_machine.Root().string()};
        ASSERT_TRUE(child.Start()) << Log();
        std::vector<std::unique_ptr<Peer>> peers;
        for (size_t i = 0; i < run.rates.size(); ++i) peers.push_back(Watch(Node(kService, static_cast<int>(i), 0)));
        for (size_t i = 0; i < run.rates.size(); ++i) {
            const int unit = static_cast<int>(i);
            ASSERT_TRUE(device_kit::WaitFor([&] { return !Requests(device, unit).empty(); })) << unit;
            const std::string request = Requests(device, unit).front();
            const std::string asked = "GET /api/video?framerate=" + run.rates[i].second + " HTTP/1.1";
            EXPECT_EQ(request.rfind(asked, 0), 0u)
                << run.rates[i].first << " under1Fps " << run.under1Fps << ": " << request;
        }
        EXPECT_EQ(child.Stop(), 0);
    }
}

// Two units of the first name and one of the second, each on an address of its own: one video
// connection each with the exact request, every frame a client gets is one its device sent, a
// channel-1 object gets none; a stream the device drops is connected again at once; the stop
// ends every connection.
TEST_F(ComD51JpegTest, EachUnitHasOneConnectionAndItsClientsGetItsFrames) {
    devsim_child::Device devices[3] = {devsim_child::Device(1, TARQ_DEVSIM_PATH, {"--address", "127.0.0.2"}),
                                       devsim_child::Device(1, TARQ_DEVSIM_PATH, {"--address", "127.0.0.3"}),
                                       devsim_child::Device(1, TARQ_DEVSIM_PATH, {"--address", "127.0.0.4"})};
    Configure(Unit(0, 1, "127.0.0.2", devices[0].Port("video"), {{0, 4}, {1, 4}}) +
                  Unit(1, 2, "127.0.0.3", devices[1].Port("video"), {{0, 10}}),
              Unit(0, 3, "127.0.0.4", devices[2].Port("video"), {{0, 10}}));
    ServiceChild child{COM_KQ_D51_PATH, m_machine.Root().string()};
    ASSERT_TRUE(child.Start()) << Log();
    const std::string nodes[3] = {Node(kService, 1, 0), Node(kService, 2, 0), Node(kSecond, 3, 0)};
    std::unique_ptr<Peer> peers[3];
    for (int i = 0; i < 3; ++i) peers[i] = Watch(nodes[i]);
    std::unique_ptr<Peer> second = Watch(Node(kService, 1, 1));

    for (int i = 0; i < 3; ++i) {
        std::set<std::string> got;
        while (got.size() < 3) {
            const std::optional<Packet> packet = peers[i]->Read(10000);
            ASSERT_TRUE(packet) << nodes[i];
            if (packet->command != "DATA" || packet->Has("blank")) continue;
            got.insert(device_kit::FrameName(reinterpret_cast<const uint8_t*>(packet->payload.data()),
                                             packet->payload.size()));
        }
        std::vector<std::string> sent;
        ASSERT_TRUE(device_kit::WaitFor([&] {
            sent = device_kit::Texts(device_kit::Events(devices[i].Transcript("video")), "frame");
            return std::all_of(got.begin(), got.end(),
                               [&](const std::string& name) { return std::find(sent.begin(), sent.end(), name) != sent.end(); });
        })) << nodes[i];
    }
    for (int i = 0; i < 3; ++i) {
        const std::vector<device_kit::Event> events = device_kit::Events(devices[i].Transcript("video"));
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const device_kit::Event& e) { return e.what == "open"; }), 1)
            << nodes[i];
    }
    EXPECT_EQ(Requests(devices[0]).front(), device_kit::Escaped("GET /api/video?framerate=5 HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n"));
    for (std::optional<Packet> packet = second->Read(1000); packet; packet = second->Read(1000))
        EXPECT_TRUE(packet->command != "DATA" || packet->Has("blank")) << "channel 1 is fed by no session";

    // The device drops the stream: a new connection comes at once, not after a back-off. The
    // device notes the drop and the new connection from two threads, in either order; the drop
    // falls on whichever connection streams then.
    ASSERT_EQ(devices[0].Control("drop video"), "OK\n");
    long long dropped = -1;
    long long reopened = -1;
    std::vector<device_kit::Event> events;
    ASSERT_TRUE(device_kit::WaitFor(
        [&] {
            events = device_kit::Events(devices[0].Transcript("video"));
            int droppedConnection = 0;
            for (const device_kit::Event& event : events)
                if (event.what == "RST" && droppedConnection == 0) {
                    droppedConnection = event.connection;
                    dropped = event.ms;
                }
            for (const device_kit::Event& event : events)
                if (droppedConnection > 0 && event.connection == droppedConnection + 1 && event.what == "open")
                    reopened = event.ms;
            return dropped >= 0 && reopened >= 0;
        },
        20000))
        << devices[0].Transcript("video");
    EXPECT_LE(reopened - dropped, 5000) << "reconnected without the back-off";

    EXPECT_EQ(child.Stop(), 0);
    for (int i = 0; i < 3; ++i) {
        const int last = i == 0 ? 2 : 1;
        EXPECT_TRUE(device_kit::WaitFor([&] {
            const std::vector<device_kit::Event> ended = device_kit::Events(devices[i].Transcript("video"));
            return device_kit::Has(ended, last, "peer FIN") || device_kit::Has(ended, last, "peer RST") ||
                   device_kit::Has(ended, last, "peer gone");
        })) << nodes[i];
    }
}

// A port nobody listens on: "Connect Error(" lines come close together for the first 10 s of the
// series, then none for 30 s after the last failure, then the next one.
TEST_F(ComD51JpegTest, AClosedPortIsTriedForTenSecondsThenAfterTheBackOff) {
    const raw_peer::RefusingPort closed;
    Configure(Unit(0, 1, "127.0.0.1", closed.Port(), {{0, 10}}));
    ServiceChild child{COM_KQ_D51_PATH, m_machine.Root().string()};
    ASSERT_TRUE(child.Start()) << Log();
    std::unique_ptr<Peer> peer = Watch(Node(kService, 1, 0));
    std::vector<long long> times;
    auto errors = [&] {
        times.clear();
        for (const std::string& line : m_machine.LogLinesWith(kService, "Connect Error(")) times.push_back(LineMs(line));
        return times;
    };
    // The first after the series: at least 30 s after the series' last failure.
    ASSERT_TRUE(device_kit::WaitFor(
        [&] {
            errors();
            return times.size() >= 2 && times.back() - times.front() > 20000;
        },
        120000))
        << Log();
    ASSERT_GE(times.size(), 3u);
    const long long later = times.back();
    const long long lastOfSeries = times[times.size() - 2];
    EXPECT_LE(lastOfSeries - times.front(), 11000) << "the series lasts 10 s";
    // The wait is whole seconds from the failure; each line is stamped (to the millisecond) when
    // it is written, a little after its failure, so a wait of exactly 30 s may read a few ms short.
    constexpr long long kStampSlackMs = 20;
    EXPECT_GE(later - lastOfSeries, 30000 - kStampSlackMs) << "then 30 to 90 s";
    EXPECT_LE(later - lastOfSeries, 95000);
    EXPECT_EQ(child.Stop(), 0);
}

// A "Multicast" channel of each name is served from the group its own name's settings give: the
// START is answered "OK.START" and joins the group, each client gets the frame sent to its group
// byte for byte with its channel's name, and a client's going leaves its group. Run in a network
// namespace of its own; skipped where none can be made.
TEST_F(ComD51JpegTest, MulticastChannelsOfBothNamesAreServedFromTheirGroups) {
    bool inside = false;
    multicast_kit::EnterNamespace(inside);
    if (!inside) return;
    const struct {
        const char* camera;
        const char* group;
        uint16_t port;
        std::string node;
    } channels[] = {
        {"gate", "239.7.51.1", 41051, Node(kService, 1, 0)},
        {"dock", "239.7.51.2", 41052, Node(kSecond, 2, 0)},
    };
    Configure(Unit(0, 1, "127.0.0.1", ServiceMachine::FreePort(), {{0, 10}},
                   Multicast(channels[0].camera, channels[0].group, channels[0].port)),
              Unit(0, 2, "127.0.0.1", ServiceMachine::FreePort(), {{0, 10}},
                   Multicast(channels[1].camera, channels[1].group, channels[1].port)));
    ServiceChild child{COM_KQ_D51_PATH, m_machine.Root().string()};
    ASSERT_TRUE(child.Start()) << Log();
    for (const auto& c : channels) {
        SCOPED_TRACE(c.node);
        std::unique_ptr<Peer> peer = Watch(c.node);
        ASSERT_TRUE(device_kit::WaitFor([&] { return multicast_kit::Joined(c.group); })) << Log();
        const std::string frame = multicast_kit::Sized(std::string("\xFF\xD8\xFF\xE0", 4) +
                                                       std::string(1200, c.camera[0]) + "\xFF\xD9");
        multicast_kit::Sender(c.group, c.port).Send(frame, 500);
        const std::optional<Packet> data = multicast_kit::NextData(*peer, 10000);
        ASSERT_TRUE(data);
        EXPECT_FALSE(data->Has("blank"));
        EXPECT_EQ(data->Param("camera"), c.camera);
        EXPECT_TRUE(data->payload == frame);
        peer.reset();
        EXPECT_TRUE(device_kit::WaitFor([&] { return !multicast_kit::Joined(c.group); }))
            << "left with its client";
    }
    EXPECT_EQ(child.Stop(), 0);
}

}  // namespace
