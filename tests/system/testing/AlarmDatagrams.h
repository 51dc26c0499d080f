#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"
#include "platform/Socket.h"

// The UDP alarm reports of the second device family as a device sends them, from python3 sockets
// (PYTHON3_PATH is given by the test's CMake target), and the port they go to.
namespace alarm_datagrams {

// A UDP port no socket holds now.
inline uint16_t FreeUdpPort() {
    platform::Socket probe;
    platform::SocketAddress local;
    if (!probe.Create(platform::SocketType::kDatagram, false) || !probe.Bind(platform::SocketAddress{0, 0}) ||
        !probe.GetLocalAddress(local)) {
        return 0;
    }
    return local.port;
}

inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
    }
    return hex;
}

// One datagram to send: from the source address, then a pause.
struct Datagram {
    std::string source;
    std::string payload;
    int pauseMs = 0;
};

// The datagrams in order, from python3 sockets bound to their source addresses, in one python3
// run: on a busy machine its start alone may take seconds.
inline void SendDatagrams(uint16_t port, const std::vector<Datagram>& datagrams) {
    const char* script =
        "import socket, sys, time\n"
        "port = int(sys.argv[1])\n"
        "for i in range(2, len(sys.argv), 3):\n"
        "    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "    s.bind((sys.argv[i], 0))\n"
        "    s.sendto(bytes.fromhex(sys.argv[i + 1]), ('127.0.0.1', port))\n"
        "    s.close()\n"
        "    time.sleep(int(sys.argv[i + 2]) / 1000.0)\n";
    std::vector<std::string> argv = {PYTHON3_PATH, "-c", script, std::to_string(port)};
    for (const Datagram& d : datagrams) {
        argv.push_back(d.source);
        argv.push_back(Hex(d.payload));
        argv.push_back(std::to_string(d.pauseMs));
    }
    EXPECT_EQ(platform::ChildProcess::Run(argv), 0);
}

}  // namespace alarm_datagrams
