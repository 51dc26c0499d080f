#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ChildProcess.h"
#include "tests/system/testing/PlayServiceChild.h"
#include "tests/system/testing/RecServiceChild.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"

// The whole recording chain on one machine root: a device program connecting one simulated
// device as unit 3 (its video channel 0 named kCamera), tarq.rec recording that channel at a
// constant rate into the record folder "C:\records", and tarq.play reading that folder, each
// program a child under a notification socket of the test's own and in UTC (so that the times
// the device program stamps, the recorder files and the player reads are UTC times).
class RecordChain {
public:
    static constexpr const char* kCamera = "gate";
    static constexpr int kUnit = 3;
    static constexpr const char* kRecService = "tarq.rec";
    static constexpr int kRecordRate = 5;

    // The device program by service name and executable, its unit on the device's video port
    // (and HTTP port, which the first family's model query uses) with the further unit elements,
    // and the program's further configuration elements.
    // The recorded channel's further elements are the constant rate kRecordRate unless given.
    RecordChain(std::string deviceService, const std::string& devicePath, uint16_t httpPort,
                uint16_t videoPort, const std::string& unitElements = "",
                const std::string& programElements = "",
                const std::string& recNodeElements = RecServiceChild::Long("contRecFramerate", kRecordRate))
        : m_deviceService(std::move(deviceService)), m_device(devicePath, Machine().Root().string()) {
        Machine().AddService(m_deviceService);
        m_recPort = Machine().AddService(kRecService);
        Machine().WriteConfig(
            m_deviceService + "_config.xml",
            programElements + "<unitList><unit3 type=\"long\" value=\"0\">" +
                RecServiceChild::Long("id", kUnit) + "<ip value=\"127.0.0.1\"/>" +
                RecServiceChild::Long("httpPort", httpPort) + RecServiceChild::Long("jpegPort", videoPort) +
                "<userName value=\"admin\"/><password value=\"tb-m6\"/><jpegChList><ch0>" +
                RecServiceChild::Long("id", 0) + "<name value=\"" + kCamera + "\"/>" +
                RecServiceChild::Long("framerate", 10) + "<framesize value=\"640x480\"/></ch0></jpegChList>" +
                unitElements + "</unit3></unitList>");
        Machine().WriteConfig(
            std::string(kRecService) + "_config.xml",
            RecServiceChild::RecDir() + "<recNodeList>" +
                RecServiceChild::Node(Target(), "jpeg", recNodeElements) +
                "</recNodeList>");
        m_device.SetEnvironment("TZ", "UTC0");
        m_rec.SetEnvironment("TZ", "UTC0");
    }

    // The recorded channel's node at the device program, which is also its record node.
    std::string Target() const { return m_deviceService + "[0]/unit[" + std::to_string(kUnit) + "]/ch[0]"; }

    // Launches a program of the chain and answers whether its first report said running: sixty
    // objects start under a sanitizer on a busy machine, so only a hang takes a minute.
    static bool Launch(ServiceChild& child) {
        return child.Launch() && child.NextReport(60000)["STATUS"] == "running";
    }
    bool StartAll() { return Launch(m_device) && Launch(m_rec) && m_play.Launch() == "running"; }

    ServiceChild& DeviceProgram() { return m_device; }
    ServiceChild& Rec() { return m_rec; }
    uint16_t RecPort() const { return m_recPort; }
    PlayServiceChild& Play() { return m_play; }
    ServiceMachine& Machine() { return m_play.Machine(); }
    std::filesystem::path RecordFolder() const { return m_play.RecordFolder(); }

    // The data recorded of the channel, in time order, after the independent checker found every
    // record file valid (passing over a killed writer's ".tmp" when allowed).
    std::vector<RecServiceChild::Datum> Recorded(bool allowTemporary, bool& valid,
                                                 std::string& report) const {
        std::vector<RecServiceChild::Datum> data;
        for (RecServiceChild::Datum& datum :
             RecServiceChild::Recorded(RecordFolder(), allowTemporary, valid, report))
            if (datum.node == Target()) data.push_back(std::move(datum));
        return data;
    }
    // Waits until the channel's records reach the time (17 digits) with every file valid: the
    // data then, or what there was after a minute.
    std::vector<RecServiceChild::Datum> WaitForRecorded(const std::string& last, bool allowTemporary,
                                                        bool& valid, std::string& report) const {
        RecServiceChild::WaitForRecorded(RecordFolder(), allowTemporary, Target(), last, valid, report);
        return Recorded(allowTemporary, valid, report);
    }

    // A playback of the channel: a control session and a video stream at rate 30 bound to it,
    // playing forward from the time at speed 1; with the reply commands of the stream's START and
    // of the "play".
    struct Playback {
        PlayServiceChild::Session control;
        PlayServiceChild::Session stream;
        std::string streamStarted;
        std::string playSet;
    };
    Playback PlayFrom(const std::string& time) {
        Playback playback{m_play.Control(), {}, {}, {}};
        playback.streamStarted = m_play.StartStream(playback.stream, "stream.video.jpeg", playback.control.id,
                                                    {"rate=30", "node=\"tarq.play[0]/" + Target() + "\""});
        playback.playSet = playback.control.Set({"command=\"play\"", "time=\"" + time + "\"",
                                                 "speed=1", "direction=\"forward\""});
        return playback;
    }

    // The log lines of the chain's programs, for a failure's message.
    std::string Logs() const {
        std::string text;
        for (const std::string& program :
             {m_deviceService, std::string(kRecService), std::string(PlayServiceChild::kService)})
            for (const std::string& line : m_play.Machine().LogLines(program))
                text += program + ": " + line + "\n";
        return text;
    }

private:
    std::string m_deviceService;
    PlayServiceChild m_play;
    ServiceChild m_device;
    ServiceChild m_rec{REC_PATH, Machine().Root().string()};
    uint16_t m_recPort = 0;
};
