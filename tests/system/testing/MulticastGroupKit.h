#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Socket.h"
#include "tests/system/testing/SspPacketPeer.h"

// Helpers of the tests of multicast video channels: a network namespace of the test's own with
// only the loopback interface, up and routing 224.0.0.0/4, a device played by a sender that cuts
// JPEG pictures into RTP datagrams to a group, and the group membership of the loopback interface.
namespace multicast_kit {

// Runs a program found in the usual folders: its exit code, -1 when it cannot run.
inline int RunProgram(std::vector<std::string> argv, platform::ChildProcess::Options options = {},
                      std::string* output = nullptr) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        if (!std::filesystem::exists(folder + argv[0])) continue;
        argv[0] = folder + argv[0];
        options.captureOutput = output != nullptr;
        platform::ChildProcess child;
        if (!child.Start(argv, options)) return -1;
        const int code = child.Wait(60000).value_or(-1);
        if (output) *output = child.Output();
        return code;
    }
    return -1;
}

// Inside the namespace: sets `inside` and readies the loopback interface. Outside: runs the
// current test again in a namespace child (or skips it where none can be made) and leaves
// `inside` false.
inline void EnterNamespace(bool& inside) {
    inside = std::getenv("TARQ_TEST_NETNS") != nullptr;
    if (inside) {
        ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
        ASSERT_EQ(RunProgram({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);
        return;
    }
    if (RunProgram({"unshare", "-n", "true"}) != 0)
        GTEST_SKIP() << "no network namespace with 'unshare -n' here";
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    platform::ChildProcess::Options inNamespace;
    inNamespace.environment.emplace_back("TARQ_TEST_NETNS", "1");
    EXPECT_EQ(RunProgram({"unshare", "-n", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
                          std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                         inNamespace),
              0);
}

// Whether the loopback interface is a member of the group.
inline bool Joined(const std::string& group) {
    std::string groups;
    return RunProgram({"ip", "maddr", "show", "dev", "lo"}, {}, &groups) == 0 &&
           groups.find(group) != std::string::npos;
}

// The picture with a comment segment behind its first one giving "size = " and the size, ten
// digits, plus `sizeError`.
inline std::string Sized(const std::string& picture, int sizeError = 0) {
    constexpr size_t kSegmentEnd = 20;  // FF D8, then APP0 of 16 bytes with its marker
    const std::string text = "size = 0000000000";
    std::string comment = std::string("\xFF\xFE") + '\0' + static_cast<char>(text.size() + 2) + text;
    std::string sized = picture.substr(0, kSegmentEnd) + comment + picture.substr(kSegmentEnd);
    char digits[11];
    std::snprintf(digits, sizeof(digits), "%010d", static_cast<int>(sized.size()) + sizeError);
    sized.replace(kSegmentEnd + 4 + 7, 10, digits);
    return sized;
}

// The next "DATA" packet within the wait.
inline std::optional<ssp_peer::Packet> NextData(ssp_peer::Peer& peer, int limitMs) {
    for (std::optional<ssp_peer::Packet> packet = peer.Read(limitMs); packet; packet = peer.Read(limitMs))
        if (packet->command == "DATA") return packet;
    return std::nullopt;
}

// Sends frames to a group as RTP datagrams: the marker on each frame's last packet, the sequence
// numbers going on from frame to frame (across the 16-bit wrap). From 127.0.0.1, or from the
// source address given (any of 127.0.0.0/8).
class Sender {
public:
    Sender(const std::string& group, uint16_t port, uint32_t source = platform::kLoopbackAddress)
        : m_group{*platform::ParseIPv4(group), port} {
        m_socket.Create(platform::SocketType::kDatagram, false);
        if (source != platform::kLoopbackAddress) m_socket.Bind(platform::SocketAddress{source, 0});
        m_socket.SetMulticastInterface(platform::kLoopbackAddress);
        m_socket.SetMulticastTtl(1);
        m_socket.SetMulticastLoop(true);
    }
    // The frame in packets of `cut` payload bytes, sent in order, or last packet first.
    void Send(const std::string& frame, size_t cut, bool reversed = false) {
        std::vector<std::string> packets;
        for (size_t at = 0; at < frame.size(); at += cut) {
            const bool last = at + cut >= frame.size();
            std::string header = {'\x80', static_cast<char>(last ? 0x9A : 0x1A),
                                  static_cast<char>(m_seq >> 8), static_cast<char>(m_seq & 0xFF)};
            header.append(8, '\0');
            packets.push_back(header + frame.substr(at, cut));
            ++m_seq;
        }
        if (reversed) std::reverse(packets.begin(), packets.end());
        for (const std::string& packet : packets) SendPacket(packet);
        // A client's pacing at 10 frames a second lets no frame through that comes too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // `count` first packets of frames (FF D8 FF E0, no marker) that never go on.
    void SendFirsts(int count) {
        for (int i = 0; i < count; ++i) {
            std::string packet = {'\x80', '\x1A', static_cast<char>(m_seq >> 8), static_cast<char>(m_seq & 0xFF)};
            packet.append(8, '\0');
            SendPacket(packet + std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'f'));
            ++m_seq;
        }
    }
    uint16_t Seq() const { return m_seq; }
    void SetSeq(uint16_t seq) { m_seq = seq; }

private:
    void SendPacket(const std::string& packet) {
        m_socket.SendTo(packet.data(), packet.size(), m_group);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    platform::Socket m_socket;
    platform::SocketAddress m_group;
    uint16_t m_seq = 65530;
};

}  // namespace multicast_kit
