/*
 * Builds what each service name needs, one call of CreateServiceObjects per name. The first name's
 * call makes the connection owner and publishes it through SetCurrent; later calls fetch it with
 * Current, so they depend on the first having run. Each call then walks its units, and StartUnit
 * registers a channel's object before starting the session that belongs to it. m_units carries the
 * unit positions from name to name.
 */
#include "programs/com-r7/ComPexaServiceObjectManager.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/Clock.h"
#include "programs/com-r7/ComPexaSessionKindsR7.h"
#include "programs/com/ComPexaClientWndWin.h"
#include "programs/com/ComPexaTuning.h"

namespace {

constexpr const char* kLogName = "ComPexaServiceObjectManager";
// The front entry is special: CreateServiceObjects and StartUnit compare against it, so putting
// another name first would move the owner's creation and the HTTP answers to that name.
const std::vector<std::string> kServiceNames = {
    "tarq.com.kq-r7",   "tarq.com.kq-p62",     "tarq.com.kq-p63",  "tarq.com.kq-p381", "tarq.com.kq-p872",
    "tarq.com.kq-p873", "tarq.com.kq-p873tzb", "tarq.com.kq-w58", "tarq.com.kq-w391"};
// Names whose video channels each have a camera-control object, and those that have one only
// with the tuning value "alarmOut" 1.
const char* const kCameraNames[] = {"tarq.com.kq-p872", "tarq.com.kq-p873", "tarq.com.kq-p873tzb", "tarq.com.kq-w58",
                                    "tarq.com.kq-w391"};
const char* const kAlarmOutCameraNames[] = {"tarq.com.kq-p62", "tarq.com.kq-p63", "tarq.com.kq-p381"};
constexpr int kG711FromDevice = 10;
constexpr int kG711ToDevice = 11;
constexpr int kG711Loopback = 12;

TarqServiceObjectManagerImp::Profile R7Profile() {
    TarqServiceObjectManagerImp::Profile profile;
    profile.logName = kLogName;
    profile.portAsCode = true;
    profile.serviceNames = kServiceNames;
    return profile;
}

bool Contains(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

// Matches by substring, not equality: "tarq.com.kq-p873tzb" is already caught by the entry
// "tarq.com.kq-p873". A new service name that contains a listed one would match too.
template <size_t N>
bool ContainsAny(const std::string& name, const char* const (&parts)[N]) {
    for (const char* part : parts)
        if (Contains(name, part)) return true;
    return false;
}

}  // namespace

ComPexaServiceObjectManager::ComPexaServiceObjectManager(int argument)
    : ComPexaDeviceManager(argument, R7Profile()), m_units(ComPexaClientWndWin::kUnits) {}

// Stop runs here and not in a base destructor, because by then AfterServiceObjectsStopped would no
// longer reach this class's override.
ComPexaServiceObjectManager::~ComPexaServiceObjectManager() { Stop(); }

bool ComPexaServiceObjectManager::CreateServiceObjects(UtilValues& active) {
    const bool first = ServiceName() == kServiceNames.front();
    if (first) {
        // Only the first name starts the positions over; doing so for each name would give later
        // units the indexes of earlier ones in the owner.
        m_units.Restart();
        std::shared_ptr<ComPexaClientWndWin> made(new (std::nothrow) ComPexaClientWndWin);
        if (!made) {
            Log().Fatal(0, "/error/memory", "new ComPexaClientWndWin");
            return false;
        }
        made->SetSessionKinds(std::make_unique<ComPexaSessionKindsR7>());
        ComPexaClientWndWin::SetCurrent(made);
        made->SetSearchHttpPort(active.GetLong("/comServiceInfo/searchHttpPort"));
        Add(kSearchCtrlIndex, 0, "control.search", "search[0]");
        made->StartSearchCtrl();
    }
    // The local shared pointer keeps the owner alive for the whole pass.
    const std::shared_ptr<ComPexaClientWndWin> owner = ComPexaClientWndWin::Current();
    if (!owner) return false;
    for (const ComPexaUnit& unit : m_units.Pass(active, Log())) StartUnit(*owner, active, unit);
    if (first) {
        platform::SleepMilliseconds(kModelQueryDelayMs);
        for (const int id : ComPexaUnitList::AllIds(active)) owner->SendHttp(id, "param?system.model", 1, "");
    }
    return true;
}

void ComPexaServiceObjectManager::StartUnit(ComPexaClientWndWin& owner, const UtilValues& active,
                                            const ComPexaUnit& unit) {
    const std::string& name = ServiceName();
    // The record comes first: the Start calls below pass the unit's index and id but no address or
    // port.
    owner.SetUnit(unit.index, unit.id, unit.address, unit.httpPort, unit.alarmPort, unit.jpegPort, unit.g711Port,
                  unit.g711InPort, unit.com1Port, unit.com2Port, unit.userName, unit.password);
    // Only the HTTP session of this name's units gives the device's answers back to the
    // device-control object; the other names' units get none, so that no request waits for nothing.
    if (name == kServiceNames.front()) Add(kHttpCtrlIndex, unit.node, "control.5xx", UnitNode(unit.id));

    const std::vector<int> alarms = Channels(active, unit.node, "alarmChList");
    for (const int channel : alarms) Add(kAlarmCtrlIndex, channel, "control.event", ChannelNode(unit.id, Long(active, channel, "id")));
    // One session serves the whole unit: three alarm channels give three objects but a single
    // StartAlarmCtrl.
    if (!alarms.empty()) owner.StartAlarmCtrl(unit.index, unit.id, name);

    // With the tuning value at 1, "tarq.com.kq-p62" gets camera objects here; "tarq.com.kq-r7" is
    // in neither list and gets them only from its serial channels.
    const bool camera = ContainsAny(name, kCameraNames) ||
                        (ComPexaTuning::kAlarmOut.Read() == 1 && ContainsAny(name, kAlarmOutCameraNames));
    for (const int channel : Channels(active, unit.node, "jpegChList")) {
        const int id = Long(active, channel, "id");
        const std::string node = ChannelNode(unit.id, id);
        if (camera) Add(kCameraCtrlIndex, channel, "control.camera", node);
        // The match is exact, so "multicast" or an empty value selects the ordinary object. Only
        // the object differs; StartJpegStream is called the same way for both.
        const bool multicast =
            std::string(active.GetText(active.GetId(channel, "transmissionMode"))) == "Multicast";
        Add(multicast ? kMulticastJpegStreamIndex : kJpegStreamIndex, channel, "stream.video.jpeg", node);
        owner.StartJpegStream(unit.index, unit.id, id, Long(active, channel, "framerate"),
                              active.GetText(active.GetId(channel, "framesize")), name);
    }

    // Set while the list is walked, so order counts: 10, 11, 12 gives three objects, but 10, 12,
    // 11 gives two because 12 is met before 11.
    bool toDevice = false;
    for (const int channel : Channels(active, unit.node, "g711ChList")) {
        const int id = Long(active, channel, "id");
        const int assured = Long(active, channel, "assured");
        const int lowDelay = Long(active, channel, "lowdelay");
        const std::string node = ChannelNode(unit.id, id);
        if (id == kG711FromDevice) {
            Add(kG711StreamIndex, channel, "stream.audio.g711.out", node);
            owner.StartG711Stream(unit.index, unit.id, kG711FromDevice, assured, lowDelay, name);
        } else if (id == kG711ToDevice) {
            Add(kG711InStreamIndex, channel, "stream.audio.g711.in", node);
            owner.StartG711InStream(unit.index, unit.id, kG711ToDevice, assured, lowDelay, name);
            toDevice = true;
        } else if (id == kG711Loopback && toDevice) {
            Add(kG711LoopbackStreamIndex, channel, "stream.audio.g711.out", node);
        }
    }

    const bool continuous = active.GetBool("/comServiceInfo/serialContConnect");
    for (const int channel : Channels(active, unit.node, "serialChList")) {
        const int id = Long(active, channel, "id");
        // A serial channel with the same id as a camera channel of this unit yields the same key,
        // and then the object registered from the JPEG list stays.
        Add(kCameraCtrlIndex, channel, "control.camera", ChannelNode(unit.id, id));
        owner.StartSerialCtrl(unit.index, unit.id, id, active.GetText(active.GetId(channel, "type")),
                              continuous ? 1 : 0, name);
    }
    owner.StartHttpCtrl(unit.index, unit.id, name);
}

void ComPexaServiceObjectManager::AfterServiceObjectsStopped() { ComPexaClientWndWin::SetCurrent(nullptr); }
