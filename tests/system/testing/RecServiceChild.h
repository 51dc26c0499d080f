#pragma once

#include <memory>
#include <string>

#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/StreamSourcePeer.h"

// tarq.rec as a child process on a machine of its own, beside a device program's stream service
// played by the test (StreamSourcePeer, as "tarq.com.kq-r7" in the service list). Its
// configuration holds the elements the test gives, typically "/recDir" and "/recNodeList"; the
// record folder below the machine root is RecordFolder().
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
    // "/recDir" naming the record folder below the machine root.
    std::string RecDir() const { return "<recDir value=\"" + RecordFolder().string() + "\"/>"; }
    std::filesystem::path RecordFolder() const { return m_machine.Root() / "records"; }

    // Launches the program and answers its first status report ("running", "stopped", "" when none).
    std::string Launch() {
        m_child = std::make_unique<ServiceChild>(REC_PATH, m_machine.Root().string());
        if (!m_child->Launch()) return "";
        return m_child->NextReport()["STATUS"];
    }
    std::optional<int> Stop() { return m_child ? m_child->Stop() : std::nullopt; }
    std::optional<int> Wait(int limitMs) { return m_child ? m_child->Wait(limitMs) : std::nullopt; }

    uint16_t Port() const { return m_port; }
    ServiceMachine& Machine() { return m_machine; }
    StreamSourcePeer& Source() { return m_source; }
    // Whether a line of the program's log holds the text.
    bool Logged(const std::string& text) const {
        for (const std::string& line : m_machine.LogLines("tarq.rec"))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    StreamSourcePeer m_source;
    ServiceMachine m_machine;
    std::unique_ptr<ServiceChild> m_child;
    uint16_t m_port = 0;
};
