#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaHttpReply.h"

// The device session that asks a device given only by its address which model it is, for the
// device-search object ("control.search" at "search[0]"): the search record holds the query, the
// address and the credentials; the session connects (to the port of the query, or the configured
// one), sends the query with Basic authorisation, answers the object with "REPORT" "status" and
// the model, or "ERROR.SET", and closes the connection. One query at a time.
//
// Everything runs on the session thread, except Init (owner's thread, before Resume).
class ComPexaClientSessionSearchCtrlWin : public ComPexaClientSessionWin {
public:
    static constexpr int32_t kRecvSize = 10000;
    static constexpr int kReplySize = 10000;
    // The models of the first family begin so.
    static constexpr std::string_view kModelPrefix = "KQ-R7";

    ~ComPexaClientSessionSearchCtrlWin() override;

    // Sets the receive size, then runs the common initialisation (channel -1, no service name).
    // Owner's thread, before Resume.
    void Init(const std::string& address, int port, int unitId, ComPexaUnitInfo* searchInfo);
    // The answer to a model query: "REPORT" with "/param/model" when the model text behind
    // "system.model=" begins with the family's prefix, else "ERROR.SET"; "/param/name" "status"
    // in both.
    static void ReportModel(TarqMessage& message, std::string_view text, std::string_view prefix = kModelPrefix);

    // Session thread. lParam: the port of this query (0: the configured port).
    int OnSendHttp(uintptr_t wParam, intptr_t lParam);
    int OnClientSocketConnect(uintptr_t wParam, intptr_t lParam) override;
    int ExitInstance() override;
    void ReadData() override;

protected:
    void MessageMap() override;
    // The prefix of the models this session accepts; before Resume.
    void SetModelPrefix(std::string_view prefix) { m_modelPrefix = prefix; }

private:
    void connect();
    void exit();
    void ClearPending();

    int m_configuredPort = -1;
    std::string_view m_modelPrefix = kModelPrefix;
    ComPexaHttpReply m_reply{kReplySize};
};
