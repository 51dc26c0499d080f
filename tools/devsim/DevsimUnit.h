#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/devsim/DevsimFaults.h"
#include "tools/devsim/DevsimFrames.h"
#include "tools/devsim/DevsimTranscript.h"

// One simulated device unit on a loopback address, on plain blocking POSIX sockets (not
// the project's socket layer, so that its faults cannot hide behind it): an HTTP port (Basic
// authorisation, parameter replies, the model, reservations), a video port (JPEG frames, raw or
// multipart, at the asked rate), a G.711 port (a 524-byte frame every 64 ms, stamps +512), a
// G.711-in port that checks each block, an alarm port, two serial ports (a camera that keeps
// the position it was set to and answers inquiries with it) and a control port that
// takes scripted faults (DevsimFaults) and hands out each port's transcript. Every port listens
// on a port the system chooses; each connection runs on its own thread.
class DevsimUnit {
public:
    struct Settings {
        std::string user = "admin";
        std::string password = "tb-m6";
        std::string model = "KQ-R7";
        // The loopback address every port listens on (a second family's units have one each).
        std::string address = "127.0.0.1";
    };

    DevsimUnit(const Settings& settings, const DevsimFrames& frames);
    // Opens every port; false when one cannot be opened.
    bool Open();
    // "http <port> video <port> ... control <port>".
    std::string PortLine() const;

private:
    struct Port {
        std::string name;
        int listener = -1;
        int number = 0;
        DevsimTranscript transcript;
        std::atomic<int> connections{0};
    };
    using Handler = void (DevsimUnit::*)(int fd, Port& port, int connection);

    void Serve(Port& port, Handler handler);
    void Http(int fd, Port& port, int connection);
    void Video(int fd, Port& port, int connection);
    void G711(int fd, Port& port, int connection);
    void G711In(int fd, Port& port, int connection);
    void Alarm(int fd, Port& port, int connection);
    void Serial(int fd, Port& port, int connection);
    void Control(int fd, Port& port, int connection);
    // One UDP datagram from the unit's address to the port of 127.0.0.1; false when not sent.
    bool SendDatagram(int toPort, const std::string& payload) const;
    // Waits until the time, recording what the peer sends meanwhile; false once it has closed.
    bool Watch(int fd, Port& port, int connection, std::chrono::steady_clock::time_point until);
    // Writes all bytes (in pieces of the scripted size, if any); false once the peer has gone.
    // `watchPeer`: records what the peer sends between pieces, and stops at its close.
    bool Write(int fd, Port& port, int connection, const std::string& bytes, bool watchPeer = false);
    // Reads up to the end of a request header; empty when the peer closed first.
    std::string ReadHeader(int fd, Port& port, int connection);
    // Sends a header, in two writes when scripted; then the scripted close or reset, if any.
    bool SendHeader(int fd, Port& port, int connection, const std::string& header, const std::string& first);
    void End(int fd, Port& port, int connection, bool reset);
    // Ends the reservations whose target holds the text.
    void Unreserve(const std::string& target);

    Settings m_settings;
    const DevsimFrames& m_frames;
    DevsimFaults m_faults;
    // Granted reservations by their query; a second one of the same is refused ("403 Forbidden").
    // A serial port's ends with its "stop?to=serial(n)", the audio input's with its connection.
    std::mutex m_reservationsLock;
    std::set<std::string> m_reserved;
    std::map<std::string, std::unique_ptr<Port>> m_ports;
    std::vector<std::string> m_order;
};
