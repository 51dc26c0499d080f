#pragma once

#include <string>

#include "programs/com/ComPexaDeviceManager.h"
#include "programs/com/ComPexaUnitList.h"

class ComPexaClientWndWin;
struct ComPexaUnit;

// The service-object manager of tarq.com.kq-r7. Start loads the trees of the nine service names
// of the first device family in order ("tarq.com.kq-r7" first, which gives the port) and, per
// name, configures the connection owner unit by unit (ComPexaUnitList: consecutive unit records
// across the names) and makes, names, starts and registers one service object per channel under
// interface ":" service name "[0]/unit[<id>]/ch[<channel>]":
//  - the first name: the connection owner, the search record's HTTP port, the search object
//    ("control.search:search[0]") and the search session;
//  - per unit: the unit record; for the first name's units the device-control object
//    ("control.5xx:" service name "[0]/unit[<id>]"); "alarmChList" → "control.event" (and the alarm-port session when
//    the list has a channel); "jpegChList" → "control.camera" for the camera families (and with
//    the tuning value "alarmOut" 1 for kq-p62, kq-p63 and kq-p381), "stream.video.jpeg" (the
//    multicast object when "transmissionMode" is "Multicast") and the channel's JPEG session;
//    "g711ChList" → 10 "stream.audio.g711.out", 11 "stream.audio.g711.in", 12 the loopback
//    object (only after an 11 of the same unit), each with its session but the loopback;
//    "serialChList" → "control.camera" and the serial session; then the HTTP control session;
//  - after the first name's units: 1000 ms later, the model query "param?system.model" to every
//    unit of its list.
// An index whose prototype is missing registers an empty handle: a look-up of its key answers
// none. A key registered before keeps its first object. Stop (repeatable) lets go of every
// object, then of the connection owner, which ends every device thread.
//
// Start and Stop run on the service-main and control-handler threads under the manager lock;
// the wait of the model query holds it (look-ups wait meanwhile).
class ComPexaServiceObjectManager : public ComPexaDeviceManager {
public:
    static constexpr int kModelQueryDelayMs = 1000;

    explicit ComPexaServiceObjectManager(int argument);
    ~ComPexaServiceObjectManager() override;

protected:
    bool CreateServiceObjects(UtilValues& active) override;
    void AfterServiceObjectsStopped() override;

private:
    void StartUnit(ComPexaClientWndWin& owner, const UtilValues& active, const ComPexaUnit& unit);

    ComPexaUnitList m_units;
};
