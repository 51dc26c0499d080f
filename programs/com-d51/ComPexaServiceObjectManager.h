#pragma once

#include <string>

#include "programs/com/ComPexaDeviceManager.h"
#include "programs/com/ComPexaUnitList.h"

struct ComPexaUnit;

namespace kq_d51 {

class ComPexaClientWndWin;

// The service-object manager of tarq.com.kq-d51. Start loads the trees of "tarq.com.kq-d51",
// then "tarq.com.kq-d429" (the first gives the listening port) and, per name, configures the
// connection owner unit by unit (ComPexaUnitList: consecutive records of the 64 across the two
// names) and makes, names, starts and registers one service object per channel under interface
// ":" service name "[0]/unit[<id>]/ch[<channel>]":
//  - the first name: the connection owner, the search record's HTTP port, the alarm UDP port
//    ("/comServiceInfo/alarmUdpPort"), the search object ("control.search:search[0]") and the
//    search session;
//  - per unit: the unit record; "alarmChList" → "control.event" (no session: every alarm comes
//    by UDP); "jpegChList" → "control.camera" when the tuning value "alarmOut" is 1, then
//    "stream.video.jpeg" (the multicast object when "transmissionMode" is "Multicast") and the
//    JPEG session (channel 0 only); with "alarmOut" 1 the unit's HTTP control session;
//  - after the last name: the UDP alarm-report session, when any unit of either name has an
//    alarm channel; without one no UDP port is opened.
// "control.5xx" is registered by the application object but never made here. Stop (repeatable)
// lets go of every object, then of the connection owner, which ends every device thread.
//
// Start and Stop run on the service-main and control-handler threads under the manager lock.
class ComPexaServiceObjectManager : public ComPexaDeviceManager {
public:
    static constexpr const char* kFirstName = "tarq.com.kq-d51";
    static constexpr const char* kSecondName = "tarq.com.kq-d429";

    explicit ComPexaServiceObjectManager(int argument);
    ~ComPexaServiceObjectManager() override;

protected:
    bool CreateServiceObjects(UtilValues& active) override;
    void AfterServiceObjectsStopped() override;

private:
    void StartUnit(ComPexaClientWndWin& owner, const UtilValues& active, const ComPexaUnit& unit);

    ComPexaUnitList m_units;
    bool m_alarmChannels = false;
};

}  // namespace kq_d51
