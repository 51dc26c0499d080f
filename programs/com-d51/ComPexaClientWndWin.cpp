/*
 * Keeps the unit records with the service name each was set for, and makes the sessions that serve
 * them. The shared owner asks the New functions for its HTTP, JPEG and search sessions, while
 * StartUdpCtrl makes the alarm session, which reads the records through a reference to this owner.
 * Units and the alarm port must therefore be set before StartUdpCtrl.
 */
#include "programs/com-d51/ComPexaClientWndWin.h"

#include <new>

#include "platform/Clock.h"
#include "programs/com-d51/ComPexaClientSessionHttpCtrlWin.h"
#include "programs/com-d51/ComPexaClientSessionJpegStreamWin.h"
#include "programs/com-d51/ComPexaClientSessionSearchCtrlWin.h"
#include "programs/com-d51/ComPexaClientSessionUdpCtrlWin.h"

namespace kq_d51 {

namespace {

constexpr int kLogCode = 0;

}  // namespace

ComPexaClientWndWin::ComPexaClientWndWin()
    : ::ComPexaClientWndWin(kUnits, kVideoChannels), m_unitService(static_cast<size_t>(kUnits)) {
    m_alarmNotice.Hold(platform::TickCount());
}

ComPexaClientWndWin::~ComPexaClientWndWin() {
    if (!m_udpSession) return;
    // Done in the destructor's body, while the members and the shared owner's part that the
    // session's thread uses still exist.
    m_udpSession->Quit(ComPexaClientSessionUdpCtrlWin::kQuitCode);
    if (!m_udpSession->Join(kQuitWaitMs)) {
        m_log.Error(kLogCode, "ComPexaClientWndWin::~ComPexaClientWndWin", "UDP session still running, left allocated");
        // Its thread still reads this owner's records: neither is freed under it.
        static_cast<void>(m_udpSession.release());
    }
}

std::shared_ptr<ComPexaClientWndWin> ComPexaClientWndWin::Current() {
    // The cast gives null when there is no current owner or it is of another kind.
    return std::dynamic_pointer_cast<ComPexaClientWndWin>(::ComPexaClientWndWin::Current());
}

void ComPexaClientWndWin::SetUnit(int index, int id, const std::string& address, int httpPort, int jpegPort,
                                  const std::string& userName, const std::string& password,
                                  const std::string& serviceName) {
    // An index outside 0 to 63 must stop here, since it is also used below to index m_unitService,
    // which has 64 entries.
    if (Refused(index, kUnits, "position")) return;
    ::ComPexaClientWndWin::SetUnit(index, id, address, httpPort, 0, jpegPort, 0, 0, 0, 0, userName, password);
    m_unitService[static_cast<size_t>(index)] = serviceName;
}

int ComPexaClientWndWin::FindUnitOf(const std::string& serviceName, int id) const {
    if (id < 0) return -1;
    for (int index = 0; index < kUnits; ++index) {
        // Name and id must both match: with id 7 in record 0 under the first name and in record 1
        // under the second, the second name gives 1.
        if (m_unitService[static_cast<size_t>(index)] == serviceName && UnitAt(index)->m_id == id) return index;
    }
    return -1;
}

ComPexaUnitInfo* ComPexaClientWndWin::FindOf(const std::string& serviceName, int id) const {
    // An unknown pair reaches UnitAt as -1, which yields null.
    return serviceName.empty() ? Find(id) : UnitAt(FindUnitOf(serviceName, id));
}

int ComPexaClientWndWin::StartUdpCtrl() {
    if (m_udpSession) return -1;
    std::unique_ptr<ComPexaClientSessionUdpCtrlWin> session(new (std::nothrow) ComPexaClientSessionUdpCtrlWin(*this));
    if (!session) return -1;
    session->Init(m_alarmUdpPort);
    if (!session->Resume()) return -1;
    // Stored only once the thread has started, so a failed start leaves m_udpSession empty and a
    // later call may try again.
    m_udpSession = std::move(session);
    return 0;
}

std::unique_ptr<::ComPexaClientSessionHttpCtrlWin> ComPexaClientWndWin::NewHttpCtrl() const {
    // The unqualified class is this namespace's own, handed back as the shared base. The pointer
    // is null when there is no memory for the object.
    return std::unique_ptr<::ComPexaClientSessionHttpCtrlWin>(new (std::nothrow) ComPexaClientSessionHttpCtrlWin);
}

std::unique_ptr<::ComPexaClientSessionJpegStreamWin> ComPexaClientWndWin::NewJpegStream() const {
    return std::unique_ptr<::ComPexaClientSessionJpegStreamWin>(new (std::nothrow) ComPexaClientSessionJpegStreamWin);
}

std::unique_ptr<::ComPexaClientSessionSearchCtrlWin> ComPexaClientWndWin::NewSearchCtrl() const {
    return std::unique_ptr<::ComPexaClientSessionSearchCtrlWin>(new (std::nothrow) ComPexaClientSessionSearchCtrlWin);
}

}  // namespace kq_d51
