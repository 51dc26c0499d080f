#include "programs/com/ComPexaClientSessionSearchCtrlWin.h"

#include <algorithm>

#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaUnitInfo.h"

namespace {

constexpr int kLogCode = 0;
constexpr int kModelQuery = 3;
constexpr int kMaxPort = 65535;
constexpr const char* kInterface = "control.search";
constexpr const char* kNode = "search[0]";

}  // namespace

ComPexaClientSessionSearchCtrlWin::~ComPexaClientSessionSearchCtrlWin() { exit(); }

void ComPexaClientSessionSearchCtrlWin::Init(const std::string& address, int port, int unitId,
                                             ComPexaUnitInfo* searchInfo) {
    m_recvSize = kRecvSize;
    ComPexaClientSessionWin::Init(searchInfo, address, port, unitId, -1, "");
}

void ComPexaClientSessionSearchCtrlWin::MessageMap() {
    ComPexaClientSessionWin::MessageMap();
    BindKindMessage<ComPexaClientSessionSearchCtrlWin>(ComPexaMessages::Get().sendHttp,
                                                        &ComPexaClientSessionSearchCtrlWin::OnSendHttp);
}

int ComPexaClientSessionSearchCtrlWin::ExitInstance() {
    exit();
    return ComPexaClientSessionWin::ExitInstance();
}

void ComPexaClientSessionSearchCtrlWin::connect() {
    if (m_pUnitInfo == nullptr || m_state != kIdle) return;
    m_address = m_pUnitInfo->GetAddress();
    const ComPexaMessages& ids = ComPexaMessages::Get();
    if (Connect(ids.connect, ids.recv, ids.close) == 1) m_state = kConnecting;
}

void ComPexaClientSessionSearchCtrlWin::exit() {
    if (m_pUnitInfo != nullptr && m_state != kIdle) Disconnect();
}

void ComPexaClientSessionSearchCtrlWin::ClearPending() {
    if (m_pUnitInfo == nullptr) return;
    m_pUnitInfo->SetRequest("", 0, "");
    // The password is held only while its query runs.
    m_pUnitInfo->SetCredentials(m_pUnitInfo->GetUserName(), "");
}

int ComPexaClientSessionSearchCtrlWin::OnSendHttp(uintptr_t wParam, intptr_t lParam) {
    if (m_pUnitInfo == nullptr) return 0;
    // A withdrawal ends the connection its query went out on (its late answer would be read as
    // the next query's), also when the record holds the next query by now: that one's own post
    // follows, with its port, and connects anew.
    if (wParam == ComPexaMessages::kWithdrawal || m_pUnitInfo->m_requestKind == 0) {
        exit();
        return 0;
    }
    if (m_configuredPort == -1) m_configuredPort = m_port;
    if (lParam != m_port) {
        if (lParam == 0) {
            m_port = m_configuredPort;
        } else if (lParam >= 1 && lParam <= kMaxPort) {
            m_port = static_cast<int32_t>(lParam);
        } else {
            return 0;  // no such port: the query stays pending until it is cancelled
        }
    }
    if (m_state != kConnected) {
        connect();
        return 0;
    }
    if (!m_pSocketWnd || !m_recvRing) return 0;
    ClearRequest(m_recvRing[m_deliverIndex]);
    const std::string request = ApiRequest(EscapedUrl(m_pUnitInfo->GetRequest()), false);
    if (m_pSocketWnd->Send(request.data(), static_cast<int>(request.size())) == -1) {
        Disconnect();
        ClearPending();
    }
    return 0;
}

int ComPexaClientSessionSearchCtrlWin::OnClientSocketConnect(uintptr_t, intptr_t lParam) {
    if (lParam != 0) {
        // The failed socket goes with the state, so that the next query makes a new one.
        Disconnect();
        return 0;
    }
    if (m_state != kConnecting) return 0;
    m_state = kConnected;
    OnSendHttp(0, 0);
    return 0;
}

void ComPexaClientSessionSearchCtrlWin::ReadData() {
    if (!m_pRecvBuffer || m_pUnitInfo == nullptr) return;
    const int n = std::min({m_recvLength, m_recvSize, kRecvBufferSize});
    if (n <= 0 || !m_reply.Put(m_pRecvBuffer.get(), n, m_backDataSet == 1)) return;
    const std::string_view text = m_reply.Text();
    const bool complete = ComPexaHttpReply::Settle(
        ComPexaHttpReply::Check(text, m_reply.Capacity()), m_backDataSet, [this] { ClearPending(); },
        [this] {
            m_log.Warn(kLogCode, "ComPexaClientSessionSearchCtrlWin::ReadData", "reply too long, refused");
            exit();
        });
    if (!complete || text.find("HTTP") == std::string_view::npos) return;
    int id = -1;
    TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(kNode, kInterface, &id);
    if (object.IsNull()) return;
    TarqMessage message(0, 0, kHandleReference);
    if (m_pUnitInfo->m_requestKind == kModelQuery) {
        ReportModel(message, text, m_modelPrefix);
    } else {
        UtilValues values = message.GetValues();
        values.PutValue("/interface", UtilValue(kInterface));
        values.PutValue("/command", UtilValue("ERROR.SET"));
        values.PutValue("/param/name", UtilValue("unknown"));
    }
    message.SetType(TarqMessage::TYPE_DEVICE);
    // The unit is free before the answer goes out, so that a query sent on hearing it is taken,
    // not refused as busy; the connection still ends before that query's post is read.
    ClearPending();
    object.Message(message, 0);
    exit();
}

void ComPexaClientSessionSearchCtrlWin::ReportModel(TarqMessage& message, std::string_view text,
                                                    std::string_view prefix) {
    const std::string model = ComPexaHttpReply::GetParamValue(text, "system.model=", "&");
    const bool accepted = model.compare(0, prefix.size(), prefix) == 0;
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue(accepted ? "REPORT" : "ERROR.SET"));
    values.PutValue("/interface", UtilValue(kInterface));
    values.PutValue("/param/name", UtilValue("status"));
    if (accepted) values.PutValue("/param/model", UtilValue(CleanText(model).c_str()));
}
