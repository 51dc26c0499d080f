#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

// tarq.play as a child process on a machine of its own, in UTC (so the 17-digit times it reads
// and writes are UTC times), its "/dataDir" the record folder "C:\records" below the machine
// root; and raw clients of its sessions.
class PlayServiceChild {
public:
    static constexpr const char* kService = "tarq.play";
    static constexpr const char* kSequencer = "tarq.play[0]/sequencer";

    // A "DATA" packet of a stream session as received: its time, when it came, its payload and
    // the notice's parameters.
    struct Frame {
        std::string time;
        std::chrono::steady_clock::time_point at;
        std::string payload;
        bool blank = false;
        std::string error;
        std::string camera;
    };

    // One session of the program over a connection of its own.
    struct Session {
        std::unique_ptr<ssp_peer::Peer> peer = std::make_unique<ssp_peer::Peer>();
        int number = -1;
        // The object's id a control START answered (-1 when refused).
        int id = -1;

        std::optional<ssp_peer::Packet> Ask(const std::string& command, const std::string& interfaceName,
                                            const std::vector<std::string>& params = {}) {
            return peer->AskPastFrames(ssp_peer::Request(number, command, interfaceName, params));
        }
        // A "SET" of "control.play": its reply command.
        std::string Set(const std::vector<std::string>& params) {
            const std::optional<ssp_peer::Packet> reply = Ask("SET", "control.play", params);
            return reply ? reply->command : "<none>";
        }
        // "/param/value" of a "GET" of the name; "<none>" when refused.
        std::string Get(const std::string& name, bool observe = false) {
            std::vector<std::string> params{"name=\"" + name + "\""};
            if (observe) params.push_back("observe=true");
            const std::optional<ssp_peer::Packet> reply = Ask("GET", "control.play", params);
            return reply && reply->command == "OK.GET" ? reply->Param("value") : "<none>";
        }
        // The "DATA" packets that come within the time.
        std::vector<Frame> Collect(int forMs) {
            using Clock = std::chrono::steady_clock;
            std::vector<Frame> frames;
            const Clock::time_point end = Clock::now() + std::chrono::milliseconds(forMs);
            while (Clock::now() < end) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
                const std::optional<ssp_peer::Packet> packet = peer->Read(std::max(static_cast<int>(left), 1));
                if (!packet) break;
                if (packet->command != "DATA") continue;
                frames.push_back(Frame{packet->Param("time"), Clock::now(), packet->payload,
                                       packet->Param("blank") == "true", packet->Param("error"),
                                       packet->Param("camera")});
            }
            return frames;
        }
    };

    explicit PlayServiceChild(int port = 0) {
        m_machine.AddService(kService, port);
        m_machine.WriteConfig("tarq_config.xml", "<dataDir value=\"C:\\records\"/>");
        m_machine.WriteConfig("tarq.play_config.xml", "");
        m_child.SetEnvironment("TZ", "UTC0");
    }

    // Runs a tool the playback fixtures need (cjpeg, djpeg, the archive generator): whether it
    // exited 0 within the time.
    static bool RunTool(const std::vector<std::string>& argv, int limitMs = 60000) {
        platform::ChildProcess child;
        platform::ChildProcess::Options options;
        options.captureOutput = true;
        options.captureError = true;
        return child.Start(argv, options) && child.Wait(limitMs) == 0;
    }

    std::filesystem::path RecordFolder() const { return m_machine.Root() / "drive_c" / "records"; }
    const ServiceMachine& Machine() const { return m_machine; }
    ServiceMachine& Machine() { return m_machine; }
    // The child, for environment set before a launch.
    ServiceChild& Child() { return m_child; }

    // Launches the program and answers its first status report ("running", "stopped", "" when none).
    std::string Launch() { return m_child.Launch() ? m_child.NextReport(60000)["STATUS"] : ""; }
    // Stops the program; the reports it sent are dropped, so that a later launch reads its own.
    std::optional<int> Stop() {
        const std::optional<int> code = m_child.Stop();
        while (!m_child.NextReport(0).empty()) {
        }
        return code;
    }
    int Pid() const { return m_child.Pid(); }
    std::vector<std::string> Logged(const std::string& text) const { return m_machine.LogLinesWith(kService, text); }

    // A new session; its number -1 when none was opened.
    Session Open() {
        Session session;
        session.number = session.peer->OpenSession(m_machine.Port(kService));
        return session;
    }
    // A control session on the node with its START: the id answered, -1 when refused.
    Session Control(const std::string& node = kSequencer) {
        Session session = Open();
        const std::optional<ssp_peer::Packet> reply =
            session.Ask("START", "control.play", {"node=\"" + node + "\""});
        if (reply && reply->command == "OK.START") session.id = std::atoi(reply->Param("id").c_str());
        return session;
    }
    // A stream session of the interface bound to the object by id: its START reply command.
    std::string StartStream(Session& session, const std::string& interfaceName, int id,
                            std::vector<std::string> params = {}) {
        if (session.number < 0) session = Open();
        params.insert(params.begin(), "id=" + std::to_string(id));
        const std::optional<ssp_peer::Packet> reply = session.Ask("START", interfaceName, params);
        return reply ? reply->command : "<none>";
    }

private:
    ServiceMachine m_machine;
    ServiceChild m_child{PLAY_PATH, m_machine.Root().string()};
};
