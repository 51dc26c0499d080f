/*
 * Turns the loaded settings of two service names into a connection owner, its device sessions and
 * the service objects of their channels. CreateServiceObjects handles one name per call: the first
 * makes the owner, the second finds it through ComPexaClientWndWin::Current. StartUnit does the
 * work of one unit, and m_alarmChannels carries over to the second name whether UDP alarms are
 * needed.
 */
#include "programs/com-d51/ComPexaServiceObjectManager.h"

#include <memory>
#include <new>
#include <vector>

#include "programs/com-d51/ComPexaClientWndWin.h"
#include "programs/com/ComPexaTuning.h"

namespace kq_d51 {

namespace {

constexpr const char* kLogName = "ComPexaServiceObjectManager";

TarqServiceObjectManagerImp::Profile D51Profile() {
    TarqServiceObjectManagerImp::Profile profile;
    profile.logName = kLogName;
    profile.portAsCode = true;
    profile.serviceNames = {ComPexaServiceObjectManager::kFirstName, ComPexaServiceObjectManager::kSecondName};
    return profile;
}

bool AlarmOut() { return ComPexaTuning::kAlarmOut.Read() == 1; }

}  // namespace

ComPexaServiceObjectManager::ComPexaServiceObjectManager(int argument)
    : ComPexaDeviceManager(argument, D51Profile()), m_units(ComPexaClientWndWin::kUnits) {}

// Stop is called here because the base destructor could no longer reach this class's
// AfterServiceObjectsStopped, and the owner would stay current.
ComPexaServiceObjectManager::~ComPexaServiceObjectManager() { Stop(); }

bool ComPexaServiceObjectManager::CreateServiceObjects(UtilValues& active) {
    if (ServiceName() == kFirstName) {
        // Both are reset for the first name only: the second goes on with the unit numbering and
        // keeps an alarm channel found under the first.
        m_units.Restart();
        m_alarmChannels = false;
        std::shared_ptr<ComPexaClientWndWin> made(new (std::nothrow) ComPexaClientWndWin);
        if (!made) {
            Log().Fatal(0, "/error/memory", "new ComPexaClientWndWin");
            return false;
        }
        ::ComPexaClientWndWin::SetCurrent(made);
        made->SetSearchHttpPort(active.GetLong("/comServiceInfo/searchHttpPort"));
        made->SetAlarmUdpPort(active.GetLong("/comServiceInfo/alarmUdpPort"));
        Add(kSearchCtrlIndex, 0, "control.search", "search[0]");
        made->StartSearchCtrl();
    }
    // The local reference keeps the owner alive while the units start; it is null if the first
    // name left none.
    const std::shared_ptr<ComPexaClientWndWin> owner = ComPexaClientWndWin::Current();
    if (!owner) return false;
    for (const ComPexaUnit& unit : m_units.Pass(active, Log())) StartUnit(*owner, active, unit);
    // The last name: every alarm-control object exists now.
    if (ServiceName() == kSecondName && m_alarmChannels) owner->StartUdpCtrl();
    return true;
}

void ComPexaServiceObjectManager::StartUnit(ComPexaClientWndWin& owner, const UtilValues& active,
                                            const ComPexaUnit& unit) {
    const std::string& name = ServiceName();
    owner.SetUnit(unit.index, unit.id, unit.address, unit.httpPort, unit.jpegPort, unit.userName, unit.password, name);

    const std::vector<int> alarms = Channels(active, unit.node, "alarmChList");
    for (const int channel : alarms) Add(kAlarmCtrlIndex, channel, "control.event", ChannelNode(unit.id, Long(active, channel, "id")));
    // Set but not cleared here, so one unit with alarm channels is enough.
    if (!alarms.empty()) m_alarmChannels = true;

    for (const int channel : Channels(active, unit.node, "jpegChList")) {
        const int id = Long(active, channel, "id");
        const std::string node = ChannelNode(unit.id, id);
        if (AlarmOut()) Add(kCameraCtrlIndex, channel, "control.camera", node);
        const bool multicast =
            std::string(active.GetText(active.GetId(channel, "transmissionMode"))) == "Multicast";
        // Both kinds are added under the same interface name; the mode picks just the slot.
        Add(multicast ? kMulticastJpegStreamIndex : kJpegStreamIndex, channel, "stream.video.jpeg", node);
        owner.StartJpegStream(unit.index, unit.id, id, Long(active, channel, "framerate"),
                              active.GetText(active.GetId(channel, "framesize")), name);
    }
    // One session for the whole unit, started once its camera-control objects have been added.
    if (AlarmOut()) owner.StartHttpCtrl(unit.index, unit.id, name);
}

void ComPexaServiceObjectManager::AfterServiceObjectsStopped() { ::ComPexaClientWndWin::SetCurrent(nullptr); }

}  // namespace kq_d51
