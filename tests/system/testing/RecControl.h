#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/system/testing/SspPacketPeer.h"

// A control session of plain sockets on one recording object of a tarq.rec child.
class RecControl {
public:
    bool Open(uint16_t port, const std::string& target) {
        if (!m_peer.Connect(port)) return false;
        const std::optional<ssp_peer::Packet> start = m_peer.Ask(
            ssp_peer::Request(-1, "START", "control.rec", {"node=\"tarq.rec[0]/" + target + "\""}));
        if (!start || start->command != "OK.START") return false;
        m_session = start->session;
        return true;
    }
    // The reply's command word to an EXECUTE with these parameters.
    std::string Execute(const std::vector<std::string>& params) {
        const std::optional<ssp_peer::Packet> reply =
            m_peer.Ask(ssp_peer::Request(m_session, "EXECUTE", "control.rec", params));
        return reply ? reply->command : "<none>";
    }

private:
    ssp_peer::Peer m_peer;
    int m_session = -1;
};
