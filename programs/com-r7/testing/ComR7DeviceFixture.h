#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "programs/com-r7/ComPexaSessionKindsR7.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "tests/system/testing/DevsimChild.h"

// What the tests of the first program's sessions share: the server tables with the test manager
// (recording service objects), a simulated device, and the connection owner with the program's
// kinds and unit 3 at position 0 on the device's ports.
class ComR7DeviceFixture : public ::testing::Test {
protected:
    static constexpr int kUnit = 3;

    // The service's configuration: "tarq_config" and the service's own file with unit 3 ("gate")
    // and the elements given, loaded as the active tree.
    void Configure(const std::string& service, const std::string& unitElements = "") {
        m_service = service;
        const TarqServiceObjectCommon common = m_tables.LoadActive(
            service.c_str(), "\t<unitList>\r\n\t\t<unit>\r\n\t\t\t<id type=\"long\" value=\"3\"/>\r\n"
                             "\t\t\t<name value=\"gate\"/>\r\n" +
                                 unitElements + "\t\t</unit>\r\n\t</unitList>\r\n");
        ASSERT_FALSE(common.IsNull());
        m_owner->SetSessionKinds(std::make_unique<ComPexaSessionKindsR7>());
        SetUnit(m_device.Port("alarm"));
    }
    // The unit record on the device's ports, the alarm port as given.
    void SetUnit(int alarmPort) {
        m_owner->SetUnit(0, kUnit, "127.0.0.1", m_device.Port("http"), alarmPort, m_device.Port("video"),
                         m_device.Port("g711"), m_device.Port("g711in"), m_device.Port("serial1"),
                         m_device.Port("serial2"), "admin", "tb-m6");
    }
    // A recording object under the interface and the node of the unit ("" or "/ch[n]" after it).
    session_kit::TestServiceObject& Register(const std::string& interfaceName, const std::string& tail) {
        return session_kit::TestManager::Get().Register(interfaceName, m_service + "[0]/unit[3]" + tail);
    }

    static bool WaitFor(const std::function<bool()>& done, int limitMs = 10000) {
        for (int waited = 0; waited < limitMs; waited += 10) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // Lines of a transcript that end with `what`.
    static int Count(const std::string& transcript, const std::string& what) {
        std::istringstream in(transcript);
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            count += line.size() >= what.size() && line.compare(line.size() - what.size(), what.size(), what) == 0;
        }
        return count;
    }
    static int Logged(const std::string& text) {
        int count = 0;
        for (const auto& entry : session_kit::Tables::Logged()) count += entry.text == text || entry.text2 == text;
        return count;
    }
    // How often an entry whose second text is the text was logged: its own lines and the counts of
    // the lines that a folding logger wrote for its repeats (the text, a tab and "repeated N").
    static int Occurrences(const std::string& text) {
        const std::string folded = text + "\trepeated ";
        int count = 0;
        for (const auto& entry : session_kit::Tables::Logged()) {
            if (entry.text2 == text) ++count;
            if (entry.text2.starts_with(folded)) count += std::atoi(entry.text2.c_str() + folded.size());
        }
        return count;
    }

    session_kit::Tables m_tables;
    devsim_child::Device m_device;
    std::string m_service;
    std::unique_ptr<ComPexaClientWndWin> m_owner = std::make_unique<ComPexaClientWndWin>();
};
