#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/SspPacketPeer.h"

// The stream service of a device program played by plain sockets: it accepts the connections of
// stream clients, answers START, STOP, SET, KEEP and LOGOUT with "OK." and the command (closing
// the connection after LOGOUT, as a service does), keeps every request it was sent with the time
// it came, and sends the frames the test gives it on the connection whose stream of that
// interface was started last.
class StreamSourcePeer {
public:
    using Clock = std::chrono::steady_clock;

    // One request as received.
    struct Request {
        ssp_peer::Packet packet;
        Clock::time_point at;
        int connection = 0;
    };

    StreamSourcePeer() : m_listener(raw_peer::Listen(m_address)) {
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~StreamSourcePeer() {
        m_stop = true;
        m_acceptor.join();
        for (auto& connection : m_connections) connection->reader.join();
    }
    StreamSourcePeer(const StreamSourcePeer&) = delete;
    StreamSourcePeer& operator=(const StreamSourcePeer&) = delete;

    int Port() const { return m_address.port; }

    // Sends a frame on the started stream of the interface: params as written ("time=\"...\""),
    // the payload as data. false when no such stream runs or the send fails.
    bool SendFrame(const std::string& interfaceName, const std::vector<std::string>& params,
                   const std::string& payload) {
        std::shared_ptr<Connection> connection = Started(interfaceName);
        if (!connection) return false;
        std::lock_guard<std::mutex> guard(connection->sendMutex);
        return connection->peer.Send(Frame(interfaceName, params, payload));
    }
    // The frame's packet as SendFrame sends it.
    static std::string Frame(const std::string& interfaceName, const std::vector<std::string>& params,
                             const std::string& payload) {
        std::string packet = "SSP/1.0/77 DATA " + interfaceName;
        for (const std::string& param : params) packet += " " + param;
        return packet + "\r\n length=" + std::to_string(payload.size()) + "\r\n" + payload + "\r\n\r\n";
    }
    // Sends the packet on every started stream of the interface; the number of streams that took it.
    int SendToEach(const std::string& interfaceName, const std::string& packet) {
        std::vector<std::shared_ptr<Connection>> started;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (const auto& connection : m_connections)
                if (connection->started == interfaceName) started.push_back(connection);
        }
        int sent = 0;
        for (const auto& connection : started) {
            std::lock_guard<std::mutex> guard(connection->sendMutex);
            sent += connection->peer.Send(packet);
        }
        return sent;
    }
    // The number of started streams of the interface.
    int StreamCount(const std::string& interfaceName) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return static_cast<int>(std::count_if(m_connections.begin(), m_connections.end(),
                                              [&](const auto& connection) { return connection->started == interfaceName; }));
    }

    // Every request so far.
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }
    // Waits up to limitMs for a request that matches; it, or nullopt.
    std::optional<Request> WaitFor(const std::function<bool(const Request&)>& match, int limitMs) {
        std::unique_lock<std::mutex> guard(m_mutex);
        std::optional<Request> found;
        m_changed.wait_for(guard, std::chrono::milliseconds(limitMs), [&] {
            for (const Request& request : m_requests)
                if (match(request)) {
                    found = request;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Whether a stream of the interface runs (START answered, no STOP since).
    bool Streaming(const std::string& interfaceName) { return Started(interfaceName) != nullptr; }

private:
    struct Connection {
        int number = 0;
        ssp_peer::Peer peer;
        std::mutex sendMutex;
        std::string started;  // interface of the running stream, "" when none
        std::thread reader;
    };

    void AcceptLoop() {
        while (!m_stop) {
            if (!raw_peer::WaitReadable(m_listener, 100)) continue;
            auto connection = std::make_shared<Connection>();
            connection->peer.Socket() = m_listener.Accept(false);
            if (!connection->peer.Socket().IsValid()) continue;
            std::lock_guard<std::mutex> guard(m_mutex);
            connection->number = static_cast<int>(m_connections.size()) + 1;
            m_connections.push_back(connection);
            connection->reader = std::thread([this, connection] { ReadLoop(*connection); });
        }
    }

    void ReadLoop(Connection& connection) {
        while (!m_stop) {
            std::optional<ssp_peer::Packet> packet = connection.peer.Read(200);
            if (!packet) {
                if (connection.peer.Closed(0)) break;
                continue;
            }
            const std::string command = packet->command;
            const Clock::time_point at = Clock::now();
            // The reply goes out before the request is known as come, so that no frame of the
            // test can overtake an "OK.START" (the client drops frames before it).
            {
                std::lock_guard<std::mutex> guard(connection.sendMutex);
                connection.peer.Send("SSP/1.0/77 OK." + command + " " + packet->interfaceName + "\r\n\r\n");
            }
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (command == "START") connection.started = packet->interfaceName;
                if (command == "STOP") connection.started.clear();
                m_requests.push_back({*packet, at, connection.number});
            }
            m_changed.notify_all();
            if (command == "LOGOUT") {
                // As a service does: the session ends with its connection.
                std::lock_guard<std::mutex> guard(connection.sendMutex);
                connection.peer.Socket().Shutdown(platform::ShutdownHow::kBoth);
                break;
            }
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        connection.started.clear();
    }

    std::shared_ptr<Connection> Started(const std::string& interfaceName) {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it)
            if ((*it)->started == interfaceName) return *it;
        return nullptr;
    }

    platform::SocketAddress m_address;
    platform::Socket m_listener;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<Request> m_requests;
    std::thread m_acceptor;
};
