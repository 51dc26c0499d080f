#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/transport/testing/RawSocketPeer.h"

// A peer of a server written with plain sockets: it writes request packets as text and reads
// reply packets byte by byte, never with the project's codec or transports.
namespace ssp_peer {

// One packet as read: the session number of its first line (-1 when none), command,
// interface, parameters (quotes removed) and payload.
struct Packet {
    int session = -1;
    std::string command;
    std::string interfaceName;
    std::map<std::string, std::string> params;
    std::string payload;
    bool Has(const std::string& name) const { return params.count(name) == 1; }
    std::string Param(const std::string& name) const {
        auto found = params.find(name);
        return found == params.end() ? "<none>" : found->second;
    }
};

// The words of a packet line, split at blanks outside double quotes, quotes removed.
inline std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

// A request packet: "SSP/1.0" ["/" number] command interface {name=value}; params are written as
// given (a text value in its double quotes).
inline std::string Request(int session, const std::string& command, const std::string& interfaceName,
                           const std::vector<std::string>& params = {}) {
    std::string packet = "SSP/1.0" + (session < 0 ? std::string() : "/" + std::to_string(session)) + " " +
                         command + " " + interfaceName;
    for (const std::string& param : params) packet += " " + param;
    return packet + "\r\n\r\n";
}

// A connection to the server with what has been received and not yet read.
class Peer {
public:
    // Connects from the local address (any loopback address) to the server's port.
    bool Connect(uint16_t port, uint32_t fromIp = platform::kLoopbackAddress) {
        return m_socket.Create(platform::SocketType::kStream, false) &&
               m_socket.Bind(platform::SocketAddress{fromIp, 0}) &&
               m_socket.Connect(platform::SocketAddress{platform::kLoopbackAddress, port});
    }
    bool Send(const std::string& bytes) { return raw_peer::SendAll(m_socket, bytes); }
    // Connects and asks the server for a session (a GET on "service"): its number, or -1.
    int OpenSession(uint16_t port) {
        if (!Connect(port)) return -1;
        const std::optional<Packet> first = Ask(Request(-1, "GET", "service"));
        return first ? first->session : -1;
    }

    // Reads one packet; nullopt when the connection closed or nothing came within the wait.
    std::optional<Packet> Read(int limitMs = 10000) {
        const size_t lineEnd = Until("\r\n", 0, limitMs);
        if (lineEnd == std::string::npos) return std::nullopt;
        Packet packet;
        const std::vector<std::string> words = Words(m_buffer.substr(0, lineEnd));
        if (words.size() < 3 || words[0].rfind("SSP/1.0", 0) != 0) return std::nullopt;
        if (words[0].size() > 8) packet.session = std::atoi(words[0].c_str() + 8);
        packet.command = words[1];
        packet.interfaceName = words[2];
        for (size_t i = 3; i < words.size(); ++i) {
            const size_t equals = words[i].find('=');
            packet.params[words[i].substr(0, equals)] =
                equals == std::string::npos ? "" : words[i].substr(equals + 1);
        }
        if (!Have(lineEnd + 4, limitMs)) return std::nullopt;
        if (m_buffer.compare(lineEnd + 2, 2, "\r\n") == 0) {
            m_buffer.erase(0, lineEnd + 4);
            return packet;
        }
        const size_t attributesEnd = Until("\r\n", lineEnd + 2, limitMs);
        if (attributesEnd == std::string::npos) return std::nullopt;
        size_t length = 0;
        for (const std::string& word : Words(m_buffer.substr(lineEnd + 2, attributesEnd - lineEnd - 2)))
            if (word.rfind("length=", 0) == 0) length = std::strtoul(word.c_str() + 7, nullptr, 10);
        const size_t payloadStart = attributesEnd + 2;
        if (!Have(payloadStart + length + 4, limitMs)) return std::nullopt;
        packet.payload = m_buffer.substr(payloadStart, length);
        if (m_buffer.compare(payloadStart + length, 4, "\r\n\r\n") != 0) return std::nullopt;
        m_buffer.erase(0, payloadStart + length + 4);
        return packet;
    }

    // Sends the request and reads the next packet.
    std::optional<Packet> Ask(const std::string& request, int limitMs = 10000) {
        if (!Send(request)) return std::nullopt;
        return Read(limitMs);
    }

    // Sends the request and reads the next packet that is not a "DATA" frame: a stream the
    // session is bound to may push frames ahead of the reply.
    std::optional<Packet> AskPastFrames(const std::string& request, int limitMs = 10000) {
        if (!Send(request)) return std::nullopt;
        std::optional<Packet> packet = Read(limitMs);
        while (packet && packet->command == "DATA") packet = Read(limitMs);
        return packet;
    }

    // Whether the server closed the connection (nothing more to read) within the wait.
    bool Closed(int limitMs) {
        while (Fill(limitMs)) {
        }
        return m_eof;
    }

    platform::Socket& Socket() { return m_socket; }

private:
    // Reads what is there, waiting up to limitMs for it; false at the end or on time-out.
    bool Fill(int limitMs) {
        if (m_eof || !raw_peer::WaitReadable(m_socket, limitMs)) return false;
        char chunk[65536];
        const int64_t n = m_socket.Recv(chunk, sizeof(chunk));
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    bool Have(size_t bytes, int limitMs) {
        while (m_buffer.size() < bytes)
            if (!Fill(limitMs)) return false;
        return true;
    }
    size_t Until(const char* marker, size_t from, int limitMs) {
        for (;;) {
            const size_t found = m_buffer.find(marker, from);
            if (found != std::string::npos) return found;
            if (!Fill(limitMs)) return std::string::npos;
        }
    }

    platform::Socket m_socket;
    std::string m_buffer;
    bool m_eof = false;
};

}  // namespace ssp_peer
