#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"

#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/StreamSourcePeer.h"

// tarq.rec as a child process on a machine of its own, beside a device program's stream service
// played by the test (StreamSourcePeer, as "tarq.com.kq-r7" in the service list). Its
// configuration holds the elements the test gives, typically "/recDir" and "/recNodeList"; the
// record folder below the machine root is RecordFolder(). The program runs in UTC, so that the
// times it reads and writes (local standard time) are UTC times, which TimeText writes.
class RecServiceChild {
public:
    static constexpr const char* kDevice = "tarq.com.kq-r7";

    // One "/recNodeList" entry: the target node with its other children as written.
    static std::string Node(const std::string& target, const std::string& dataType = "jpeg",
                            const std::string& more = "") {
        return "<_recNode><targetNode value=\"" + target + "\"/><dataType value=\"" + dataType + "\"/>" + more +
               "</_recNode>";
    }
    static std::string Long(const char* name, int value) {
        return std::string("<") + name + " type=\"long\" value=\"" + std::to_string(value) + "\"/>";
    }

    // The discovery configuration (tarq.rec on a free port, or on this one; the device program on
    // the source's port) and the configuration with the elements.
    void Configure(const std::string& elements, int port = 0) {
        m_port = m_machine.AddService("tarq.rec", port);
        m_machine.AddService(kDevice, m_source.Port());
        // In the base layer, which is read as written: a later layer merges elements by name, so
        // that repeated list entries would fold into one.
        m_machine.WriteConfig("tarq_config.xml", "<common><name value=\"base\"/></common>" + elements);
        m_machine.WriteConfig("tarq.rec_config.xml", "");
    }
    // "/recDir" naming the record folder, "C:\records" (so below the machine root).
    static std::string RecDir() { return "<recDir value=\"C:\\records\"/>"; }
    std::filesystem::path RecordFolder() const { return m_machine.Root() / "drive_c" / "records"; }

    // Launches the program and answers its first status report ("running", "stopped", "" when none).
    std::string Launch() {
        m_child = std::make_unique<ServiceChild>(REC_PATH, m_machine.Root().string());
        m_exitCode.reset();
        m_child->SetEnvironment("TZ", "UTC0");
        if (!m_child->Launch()) return "";
        // Sixty-five objects start under a sanitizer on a busy machine: only a hang takes a minute.
        return m_child->NextReport(60000)["STATUS"];
    }
    // Stops the program; its exit code, the same again when it was stopped before.
    std::optional<int> Stop() {
        if (!m_exitCode && m_child) m_exitCode = m_child->Stop();
        return m_exitCode;
    }
    std::optional<int> Wait(int limitMs) { return m_child ? m_child->Wait(limitMs) : std::nullopt; }

    uint16_t Port() const { return m_port; }
    int Pid() const { return m_child ? m_child->Pid() : 0; }
    ServiceMachine& Machine() { return m_machine; }
    StreamSourcePeer& Source() { return m_source; }
    // Whether a line of the program's log holds the text.
    bool Logged(const std::string& text) const {
        for (const std::string& line : m_machine.LogLines("tarq.rec"))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // The 17-digit text of a time, in UTC.
    static std::string TimeText(std::chrono::system_clock::time_point time) {
        using namespace std::chrono;
        const auto ms = floor<milliseconds>(time);
        const auto day = floor<days>(ms);
        const year_month_day date{day};
        const hh_mm_ss clock{ms - day};
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d%03d", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
        return text;
    }

    // One datum of a record file, as the independent checker read it.
    struct Datum {
        std::string file;
        std::string node;
        std::string time;
        std::string payloadHex;
    };
    // Every datum below the record folder, after the independent checker found every file valid;
    // valid is false (and report holds the checker's words) when it did not.
    std::vector<Datum> Recorded(bool& valid, std::string& report) const {
        return Recorded(RecordFolder(), false, valid, report);
    }
    // The same of any record folder; with allowTemporary the checker passes over the ".tmp" file
    // a killed writer leaves.
    static std::vector<Datum> Recorded(const std::filesystem::path& folder, bool allowTemporary, bool& valid,
                                       std::string& report) {
        platform::ChildProcess checker;
        platform::ChildProcess::Options options;
        options.captureOutput = true;
        options.captureError = true;
        std::vector<Datum> data;
        std::vector<std::string> argv{PYTHON3_PATH, RECORD_FILE_CHECK, folder.string()};
        if (allowTemporary) argv.push_back("--allow-temporary");
        valid = checker.Start(argv, options) && checker.Wait(120000) == std::optional<int>(0);
        report = checker.Output();
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            Datum datum;
            std::istringstream words(line);
            if (words >> datum.file >> datum.node >> datum.time >> datum.payloadHex) data.push_back(datum);
        }
        // File names are period starts: in name order, the data come in time order per node.
        std::stable_sort(data.begin(), data.end(), [](const Datum& a, const Datum& b) { return a.file < b.file; });
        return data;
    }
    // The times recorded for the node, in time order.
    std::vector<std::string> RecordedTimes(const std::string& node, bool& valid, std::string& report) const {
        return RecordedTimes(RecordFolder(), false, node, valid, report);
    }
    static std::vector<std::string> RecordedTimes(const std::filesystem::path& folder, bool allowTemporary,
                                                  const std::string& node, bool& valid, std::string& report) {
        std::vector<std::string> times;
        for (const Datum& datum : Recorded(folder, allowTemporary, valid, report))
            if (datum.node == node) times.push_back(datum.time);
        return times;
    }

    // The node's recorded times once the last one is `last` (or a later one) with every file
    // valid, or what was there after a minute. While the writer makes a file, its temporary file
    // stands in the hour folder, which the checker refuses: it looks again.
    std::vector<std::string> WaitForRecorded(const std::string& node, const std::string& last, bool& valid,
                                             std::string& report) const {
        return WaitForRecorded(RecordFolder(), false, node, last, valid, report);
    }
    static std::vector<std::string> WaitForRecorded(const std::filesystem::path& folder, bool allowTemporary,
                                                    const std::string& node, const std::string& last, bool& valid,
                                                    std::string& report) {
        std::vector<std::string> times;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until;) {
            times = RecordedTimes(folder, allowTemporary, node, valid, report);
            if (valid && !times.empty() && times.back() >= last) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return times;
    }

    // A video frame of the time with the payload, on the source's started stream.
    bool SendVideo(std::chrono::system_clock::time_point time, const std::string& payload) {
        return m_source.SendFrame("stream.video.jpeg", {"time=\"" + TimeText(time) + "\""}, payload);
    }

private:
    StreamSourcePeer m_source;
    ServiceMachine m_machine;
    std::unique_ptr<ServiceChild> m_child;
    std::optional<int> m_exitCode;
    uint16_t m_port = 0;
};
