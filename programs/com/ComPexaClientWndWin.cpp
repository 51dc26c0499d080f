/*
 * Holds the table of device records and runs the sessions that talk to the devices, at most one in
 * each slot of a record. A start checks the record, prepares a session, resumes its thread and
 * then stores the pointer in the slot. Later calls look the record up by unit id and post a
 * message, and the session's thread does the work. Request texts, commands and samples travel
 * through the record, so they are stored before the post. A result of -1 means no target or a
 * refusal, 1 means busy. The destructor quits and joins the sessions before it frees their
 * records.
 */
#include "programs/com/ComPexaClientWndWin.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "framework/base/BaseLock.h"
#include "platform/Clock.h"
#include "programs/com/ComPexaClientSessionHttpCtrlWin.h"
#include "programs/com/ComPexaClientSessionJpegStreamWin.h"
#include "programs/com/ComPexaClientSessionSearchCtrlWin.h"
#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaReservation.h"

namespace {

constexpr int kLockCode = 0;
constexpr int kLogCode = 0;

bool HasAddress(const std::string& address) { return !address.empty() && address != "0.0.0.0"; }

// The wParam of a "sendHttp" that sets a request of the kind: kind 0 withdraws.
uintptr_t WithdrawalMarker(int kind) { return kind == 0 ? ComPexaMessages::kWithdrawal : 0; }

// Made on first use, so a call during the start-up of other statics finds it ready.
std::mutex& CurrentMutex() {
    static std::mutex mutex;
    return mutex;
}

// To be touched with CurrentMutex held, as both callers below do; the reference itself protects
// nothing.
std::shared_ptr<ComPexaClientWndWin>& CurrentOwner() {
    static std::shared_ptr<ComPexaClientWndWin> owner;
    return owner;
}

}  // namespace

// Returns a copy of the shared pointer, so the caller keeps the object alive even if SetCurrent
// replaces it meanwhile.
std::shared_ptr<ComPexaClientWndWin> ComPexaClientWndWin::Current() {
    std::lock_guard<std::mutex> lock(CurrentMutex());
    return CurrentOwner();
}

void ComPexaClientWndWin::SetCurrent(std::shared_ptr<ComPexaClientWndWin> owner) {
    std::lock_guard<std::mutex> lock(CurrentMutex());
    // The swap leaves the former owner in the parameter, which is destroyed after the lock is
    // released. Its destructor can wait for session threads, and a thread that calls Current
    // meanwhile must not be held up by the mutex.
    CurrentOwner().swap(owner);
}

// A negative count of units gives an empty table. The channel count is held within the slots of a
// record, since StartJpegStream uses it as its limit for indexing them.
ComPexaClientWndWin::ComPexaClientWndWin(int units, int videoChannels)
    : m_pSearchInfo(std::make_unique<ComPexaUnitInfo>()),
      m_pUnitInfo(static_cast<size_t>(std::max(units, 0))),
      m_videoChannels(std::clamp(videoChannels, 0, ComPexaUnitInfo::kVideoChannels)) {
    m_log.SetName("ComPexaClientWndWin");
    // Each position gets a record at once, so a valid position never leads to a null pointer in
    // the look-ups below.
    for (auto& unit : m_pUnitInfo) unit = std::make_unique<ComPexaUnitInfo>();
}

// Gives null when memory runs out instead of throwing; Launch takes null as a failed start, and
// the caller sees -1.
std::unique_ptr<ComPexaClientSessionHttpCtrlWin> ComPexaClientWndWin::NewHttpCtrl() const {
    return std::unique_ptr<ComPexaClientSessionHttpCtrlWin>(new (std::nothrow) ComPexaClientSessionHttpCtrlWin);
}

std::unique_ptr<ComPexaClientSessionJpegStreamWin> ComPexaClientWndWin::NewJpegStream() const {
    return std::unique_ptr<ComPexaClientSessionJpegStreamWin>(new (std::nothrow) ComPexaClientSessionJpegStreamWin);
}

std::unique_ptr<ComPexaClientSessionSearchCtrlWin> ComPexaClientWndWin::NewSearchCtrl() const {
    return std::unique_ptr<ComPexaClientSessionSearchCtrlWin>(new (std::nothrow) ComPexaClientSessionSearchCtrlWin);
}

ComPexaClientWndWin::~ComPexaClientWndWin() {
    for (auto& unit : m_pUnitInfo) {
        if (!unit) continue;
        bool allEnded = true;
        // A slot missing from this list would leave its session running and never deleted, so a
        // new slot in the record has to be added here.
        for (Slot* slot : {&unit->m_pSerialCtrl[0], &unit->m_pSerialCtrl[1], &unit->m_pG711InStream,
                           &unit->m_pG711Stream, &unit->m_pJpegStream[0], &unit->m_pJpegStream[1],
                           &unit->m_pJpegStream[2], &unit->m_pJpegStream[3], &unit->m_pHttpCtrl, &unit->m_pAlarmCtrl}) {
            // End stands first so that it runs for every slot; the other way round, the first
            // failure would skip the rest.
            allEnded = End(*slot) && allEnded;
        }
        // A session still running keeps using its record.
        if (!allEnded) unit.release();
    }
    if (!End(m_pSearchInfo->m_pSearchCtrl)) m_pSearchInfo.release();
}

// Returns false when the thread outlived the wait. The caller must then keep the record as well,
// because the session still uses it.
bool ComPexaClientWndWin::End(Slot& slot) {
    // The slot is emptied before the wait, so a later look-up finds null and not a pointer that is
    // about to be deleted.
    ComPexaClientSessionWin* session = slot.exchange(nullptr);
    if (session == nullptr) return true;
    session->Quit(ComPexaClientSessionWin::kQuitCode);
    // On a timeout the session is left allocated: deleting it under its running thread would take
    // away memory still in use.
    if (!session->Join(kQuitWaitMs)) {
        m_log.Error(kLogCode, "ComPexaClientWndWin::~ComPexaClientWndWin", "session thread still running, left allocated",
                    session->GetUnitId());
        return false;
    }
    delete session;
    return true;
}

// True means out of range and logged, so callers leave at once. The range is 0 to limit - 1: with
// a limit of 4, 3 passes and 4 is refused.
bool ComPexaClientWndWin::Refused(int value, int limit, const char* what) {
    if (value >= 0 && value < limit) return false;
    m_log.Warn(kLogCode, "ComPexaClientWndWin: refused", what, value);
    return true;
}

// Takes a place in the table, not a unit id; anything outside the table gives null.
ComPexaUnitInfo* ComPexaClientWndWin::UnitAt(int position) const {
    return position >= 0 && position < Units() ? m_pUnitInfo[static_cast<size_t>(position)].get() : nullptr;
}

void ComPexaClientWndWin::SetUnit(int position, int id, const std::string& address, int httpPort, int alarmPort,
                                  int jpegPort, int g711Port, int g711InPort, int serialPort0, int serialPort1,
                                  const std::string& userName, const std::string& password) {
    // The position is the index in the table, while the id stored below is what the later calls
    // search for. Two positions may be given the same id; FindUnit then returns the first.
    if (Refused(position, Units(), "position")) return;
    ComPexaUnitInfo& unit = *m_pUnitInfo[static_cast<size_t>(position)];
    unit.m_id = id;
    unit.SetAddress(address);
    unit.m_httpPort = httpPort;
    unit.m_alarmPort = alarmPort;
    unit.m_jpegPort = jpegPort;
    unit.m_g711Port = g711Port;
    unit.m_g711InPort = g711InPort;
    unit.SetSerialPort(0, serialPort0);
    unit.SetSerialPort(1, serialPort1);
    unit.SetCredentials(userName, password);
}

void ComPexaClientWndWin::SetSearchHttpPort(int port) { m_pSearchInfo->m_httpPort = port; }

void ComPexaClientWndWin::SetAlarmChannel(int id, int index, const std::string& trigger, int minInterval) {
    SetAlarmChannelOf("", id, index, trigger, minInterval);
}

void ComPexaClientWndWin::SetAlarmChannelOf(const std::string& serviceName, int id, int index,
                                            const std::string& trigger, int minInterval) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    // An unknown unit is passed over silently, and a bad index is logged, because the null test
    // comes first.
    if (unit == nullptr || Refused(index, ComPexaUnitInfo::kAlarmChannels, "alarm index")) return;
    unit->SetAlarmChannel(index, trigger, minInterval);
}

int ComPexaClientWndWin::FindUnit(int id) const {
    if (id < 0) return -1;  // records never set carry -1
    // The first match wins: with ids 5, 7, 5 a search for 5 gives position 0, and position 2
    // cannot be reached by id.
    for (int position = 0; position < Units(); ++position) {
        if (m_pUnitInfo[static_cast<size_t>(position)]->m_id == id) return position;
    }
    return -1;
}

// The -1 of a failed search is out of range for UnitAt and so becomes null.
ComPexaUnitInfo* ComPexaClientWndWin::Find(int id) const { return UnitAt(FindUnit(id)); }

// The service name takes no part in the search here; records are matched by id alone.
ComPexaUnitInfo* ComPexaClientWndWin::FindOf(const std::string&, int id) const { return Find(id); }

// A start names both position and id, and the two must agree: if position 2 holds unit 8, a start
// for unit 7 there gives null. This catches a caller working from an outdated table.
ComPexaUnitInfo* ComPexaClientWndWin::Startable(int position, int id) const {
    ComPexaUnitInfo* unit = UnitAt(position);
    if (unit == nullptr || !HasAddress(unit->GetAddress()) || unit->m_id != id) return nullptr;
    return unit;
}

// For kinds built here. The session exists before the slot is checked, so when the slot is taken
// it is destroyed unused. The init step runs before Adopt, since Adopt resumes the thread and the
// thread needs its settings by then.
template <typename Kind, typename InitStep>
bool ComPexaClientWndWin::Launch(Slot& slot, std::unique_ptr<Kind> session, InitStep init) {
    if (slot.load() != nullptr || !session) return false;
    init(*session);
    return Adopt(slot, std::move(session));
}

// For kinds that come from m_kinds and are made with their settings already given, so there is no
// init step. The maker is not called when the slot is taken or no kinds were supplied.
template <typename Make>
bool ComPexaClientWndWin::LaunchSupplied(Slot& slot, Make make) {
    if (slot.load() != nullptr || !m_kinds) return false;
    return Adopt(slot, make(*m_kinds));
}

bool ComPexaClientWndWin::Adopt(Slot& slot, std::unique_ptr<ComPexaClientSessionWin> session) {
    // If the thread cannot be resumed, the unique pointer deletes the session here and the slot
    // stays empty for another try.
    if (!session || !session->Resume()) return false;
    // Stored after the thread is running, so whoever finds a pointer in the slot can post to it.
    // Ownership passes to the slot, and End takes it back.
    slot = session.release();
    return true;
}

int ComPexaClientWndWin::StartHttpCtrl(int position, int id, const std::string& serviceName) {
    ComPexaUnitInfo* unit = Startable(position, id);
    if (unit == nullptr) return -1;
    const bool started = Launch(unit->m_pHttpCtrl, NewHttpCtrl(), [&](auto& session) {
        session.Init(unit->GetAddress(), unit->m_httpPort, id, serviceName, unit);
    });
    // The position comes back, not the unit id, and it can be 0; callers must test for -1.
    return started ? position : -1;
}

int ComPexaClientWndWin::StartSearchCtrl() {
    ComPexaUnitInfo* search = m_pSearchInfo.get();
    const bool started = Launch(search->m_pSearchCtrl, NewSearchCtrl(), [&](auto& session) {
        // The search record stands for no unit, hence the id -1. SendSearchHttp sets its address
        // anew for each request, so it needs no address at the start and Startable is not asked.
        session.Init(search->GetAddress(), search->m_httpPort, -1, search);
    });
    return started ? 0 : -1;
}

int ComPexaClientWndWin::StartAlarmCtrl(int position, int id, const std::string& serviceName) {
    ComPexaUnitInfo* unit = Startable(position, id);
    if (unit == nullptr) return -1;
    const bool started = LaunchSupplied(unit->m_pAlarmCtrl, [&](const ComPexaSessionKinds& kinds) {
        return kinds.MakeAlarmCtrl(unit->GetAddress(), unit->m_alarmPort, id, serviceName, unit);
    });
    return started ? position : -1;
}

int ComPexaClientWndWin::StartJpegStream(int position, int id, int channel, int frameRate,
                                         const std::string& frameSize, const std::string& serviceName) {
    ComPexaUnitInfo* unit = Startable(position, id);
    // The limit is the number of channels configured, which may be lower than the number of slots.
    if (unit == nullptr || Refused(channel, m_videoChannels, "video channel")) return -1;
    const bool started = Launch(
        unit->m_pJpegStream[static_cast<size_t>(channel)], NewJpegStream(), [&](auto& session) {
            session.Init(unit->GetAddress(), unit->m_jpegPort, id, channel, frameRate, frameSize, serviceName, unit);
        });
    return started ? channel : -1;
}

int ComPexaClientWndWin::StartG711Stream(int position, int id, int channel, int assured, int lowDelay,
                                         const std::string& serviceName) {
    ComPexaUnitInfo* unit = Startable(position, id);
    // The channel must be the one constant for sound from the device; it names a direction and
    // does not index a slot.
    if (unit == nullptr || channel != kG711FromDevice) return -1;
    const bool started = LaunchSupplied(unit->m_pG711Stream, [&](const ComPexaSessionKinds& kinds) {
        return kinds.MakeG711Stream(unit->GetAddress(), unit->m_g711Port, id, channel, assured, lowDelay,
                                    serviceName, unit);
    });
    return started ? channel : -1;
}

// The two unnamed numbers are accepted and ignored, unlike assured and lowDelay in
// StartG711Stream.
int ComPexaClientWndWin::StartG711InStream(int position, int id, int channel, int, int,
                                           const std::string& serviceName) {
    ComPexaUnitInfo* unit = Startable(position, id);
    if (unit == nullptr || channel != kG711ToDevice) return -1;
    const bool started = LaunchSupplied(unit->m_pG711InStream, [&](const ComPexaSessionKinds& kinds) {
        return kinds.MakeG711InStream(unit->GetAddress(), unit->m_g711InPort, id, channel, serviceName, unit);
    });
    if (!started) return -1;
    // Reached after a new start only. A second start fails on the taken slot above and so leaves
    // the reservation state of the running stream untouched.
    unit->m_g711InStatus = ComPexaReservation::kReleased;
    return channel;
}

int ComPexaClientWndWin::StartSerialCtrl(int position, int id, int port, const std::string&, int continuous,
                                         const std::string& serviceName) {
    ComPexaUnitInfo* unit = Startable(position, id);
    if (unit == nullptr || Refused(port, ComPexaUnitInfo::kSerialPorts, "serial port")) return -1;
    const bool started =
        LaunchSupplied(unit->m_pSerialCtrl[static_cast<size_t>(port)], [&](const ComPexaSessionKinds& kinds) {
            return kinds.MakeSerialCtrl(unit->GetAddress(), unit->GetSerialPort(port), id, port, serviceName, unit);
        });
    if (!started) return -1;
    // Exactly 1 makes the port kNotReserved; 0, 2 or another value makes it kReleased. As with the
    // sound stream, a failed start does not get here.
    unit->SetSerialStatus(port,
                          continuous == 1 ? ComPexaReservation::kNotReserved : ComPexaReservation::kReleased);
    return port;
}

// Takes the pointer as read from the slot at the call, so an empty slot ends in -1. A 0 says that
// the message was handed over, not that the work was done or succeeded.
int ComPexaClientWndWin::Post(ComPexaClientSessionWin* session, uint32_t message, uintptr_t wParam,
                              intptr_t lParam) {
    if (session == nullptr) return -1;
    // A message to a thread that has ended is lost; no result reports that.
    session->PostThreadMessage(message, wParam, lParam);
    return 0;
}

int ComPexaClientWndWin::ResetJpegStream(int id, int channel, int rate, int report, const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    // Checks against the slots, not the configured channels. With 2 channels configured, channel 3
    // passes, but its slot was never filled and Post returns -1.
    if (unit == nullptr || channel < 0 || channel >= ComPexaUnitInfo::kVideoChannels) return -1;
    // The report flag goes as wParam and the rate as lParam, and the receiving session must read
    // them in that order.
    const int posted = Post(unit->m_pJpegStream[static_cast<size_t>(channel)], ComPexaMessages::Get().resetStream,
                            static_cast<uintptr_t>(report), rate);
    return posted == 0 ? channel : -1;
}

int ComPexaClientWndWin::ResetG711Stream(int id, int index, int start, int report) {
    ComPexaUnitInfo* unit = Find(id);
    // There is one slot for sound from the device, so 0 is the one valid index.
    if (unit == nullptr || index != 0) return -1;
    const int posted =
        Post(unit->m_pG711Stream, ComPexaMessages::Get().resetStream, static_cast<uintptr_t>(report), start);
    return posted == 0 ? index : -1;
}

int ComPexaClientWndWin::SendHttp(int id, const std::string& request, int kind, const std::string& replyName,
                                  const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    if (unit == nullptr || unit->m_pHttpCtrl.load() == nullptr) return -1;
    // The record holds one request at a time. The lock keeps two callers from both finding it free
    // and overwriting each other; a lock that cannot be had counts as busy.
    BaseLock lock(m_mutex);
    if (!lock.Lock(kLockCode)) return 1;
    // A pending request blocks a new one but not a withdrawal: with kind 2 pending, kind 3 returns
    // 1, while kind 0 goes on and is posted with the withdrawal marker.
    if (unit->m_requestKind != 0 && kind != 0) return 1;
    // Stored before the post, because the message carries no text and the session may handle it at
    // once.
    unit->SetRequest(request, kind, replyName);
    return Post(unit->m_pHttpCtrl, ComPexaMessages::Get().sendHttp, WithdrawalMarker(kind), 0);
}

int ComPexaClientWndWin::SendHttpCamera(int id, intptr_t lParam, const std::string& request, int kind, int value1,
                                        int value2, const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    if (unit == nullptr || unit->m_pHttpCtrl.load() == nullptr) return -1;
    BaseLock lock(m_mutex);
    if (!lock.Lock(kLockCode)) return 1;
    if (unit->m_requestKind != 0 && kind != 0) return 1;
    // Written after the busy test, so a refused call does not change the parameters of the request
    // still pending.
    unit->m_cameraParam1 = value1;
    unit->m_cameraParam2 = value2;
    // This call has no reply name of its own, so the one already in the record is passed back in
    // and stays.
    unit->SetRequest(request, kind, unit->GetReplyName());
    return Post(unit->m_pHttpCtrl, ComPexaMessages::Get().sendHttp, WithdrawalMarker(kind), lParam);
}

int ComPexaClientWndWin::ReserveG711In(int id, intptr_t lParam) {
    ComPexaUnitInfo* unit = Find(id);
    // The reservation is made by the HTTP control session, not by the sound stream, so it needs
    // that session to be running.
    return unit ? Post(unit->m_pHttpCtrl, ComPexaMessages::Get().reserveG711In, 0, lParam) : -1;
}

int ComPexaClientWndWin::ConnectG711In(int id, int index) {
    ComPexaUnitInfo* unit = Find(id);
    if (unit == nullptr || index != 0) return -1;
    return Post(unit->m_pG711InStream, ComPexaMessages::Get().connectG711In, 0, 0);
}

int ComPexaClientWndWin::DisconnectG711In(int id, int index) {
    ComPexaUnitInfo* unit = Find(id);
    if (unit == nullptr || index != 0) return -1;
    // The index travels as lParam, and the check above leaves 0 as its one possible value.
    return Post(unit->m_pG711InStream, ComPexaMessages::Get().disconnectG711In, 0, index);
}

int ComPexaClientWndWin::SendG711In(int id, int channel, uint32_t stamp, const uint8_t* samples) {
    ComPexaUnitInfo* unit = Find(id);
    // The slot is checked before the block is added, so no samples are put in the record when
    // there is no stream.
    if (unit == nullptr || channel != kG711ToDevice || samples == nullptr || unit->m_pG711InStream.load() == nullptr) {
        return -1;
    }
    // Added before the status test: a -1 from the next line does not mean that the block was left
    // out of the record. The message is a mere signal, and the samples stay in the record.
    unit->AddG711Block(stamp, samples);
    if (unit->m_g711InStatus != ComPexaReservation::kInUse) return -1;
    return Post(unit->m_pG711InStream, ComPexaMessages::Get().sendG711In, 0, 0);
}

void ComPexaClientWndWin::SetG711InStatus(int id, int index, int state) {
    ComPexaUnitInfo* unit = Find(id);
    if (unit != nullptr && index == 0) unit->m_g711InStatus = state;
}

int ComPexaClientWndWin::GetG711InStatus(int id, int index) const {
    ComPexaUnitInfo* unit = Find(id);
    // An unknown unit or index gives 0 here, whereas GetSerialStatus gives -1 for an unknown unit.
    return unit != nullptr && index == 0 ? unit->m_g711InStatus.load() : 0;
}

int ComPexaClientWndWin::ReserveSerial(int id, intptr_t lParam) {
    ComPexaUnitInfo* unit = Find(id);
    // As with the sound input, reserving and releasing go through the HTTP control session, while
    // connecting and sending go to the session of the port itself.
    return unit ? Post(unit->m_pHttpCtrl, ComPexaMessages::Get().reserveSerial, 0, lParam) : -1;
}

int ComPexaClientWndWin::ReleaseSerial(int id, intptr_t lParam) {
    ComPexaUnitInfo* unit = Find(id);
    return unit ? Post(unit->m_pHttpCtrl, ComPexaMessages::Get().releaseSerial, 0, lParam) : -1;
}

int ComPexaClientWndWin::ConnectSerial(int id, int port) {
    ComPexaUnitInfo* unit = Find(id);
    if (unit == nullptr || port < 0 || port >= ComPexaUnitInfo::kSerialPorts) return -1;
    return Post(unit->m_pSerialCtrl[static_cast<size_t>(port)], ComPexaMessages::Get().connectSerial, 0, 0);
}

int ComPexaClientWndWin::DisconnectSerial(int id, int port) {
    ComPexaUnitInfo* unit = Find(id);
    if (unit == nullptr || port < 0 || port >= ComPexaUnitInfo::kSerialPorts) return -1;
    return Post(unit->m_pSerialCtrl[static_cast<size_t>(port)], ComPexaMessages::Get().disconnectSerial, 0, 0);
}

int ComPexaClientWndWin::SendSerial(int id, int port, int command, uintptr_t wParam, intptr_t lParam) {
    ComPexaUnitInfo* unit = Find(id);
    if (unit == nullptr || port < 0 || port >= ComPexaUnitInfo::kSerialPorts) return -1;
    ComPexaClientSessionWin* session = unit->m_pSerialCtrl[static_cast<size_t>(port)];
    if (session == nullptr) return -1;
    // Command 0 clears the pending command and sends nothing, so the -1 is the normal result here.
    // It comes before the status test, so a command can be cleared even when the port is no longer
    // in use.
    if (command == 0) {
        unit->SetSerialCommand(port, 0);
        return -1;
    }
    if (unit->GetSerialStatus(port) != ComPexaReservation::kInUse) return -1;
    // One command at a time for a port: with 5 pending, 7 returns 1 until the pending one is set
    // back to 0.
    if (unit->GetSerialCommand(port) != 0) return 1;
    // The message does not carry the command number, so it must be in the record before the post.
    unit->SetSerialCommand(port, command);
    return Post(session, ComPexaMessages::Get().sendSerial, wParam, lParam);
}

void ComPexaClientWndWin::SetSerialStatus(int id, int port, int state, const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    if (unit != nullptr) unit->SetSerialStatus(port, state);
}

int ComPexaClientWndWin::GetSerialStatus(int id, int port, const std::string& serviceName) const {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    return unit != nullptr ? unit->GetSerialStatus(port) : -1;
}

int ComPexaClientWndWin::SendAlarmHttp(int id) {
    ComPexaUnitInfo* unit = Find(id);
    // No request is stored here, unlike in SendHttp: both parameters are 0 and the message alone
    // asks the alarm session to send.
    return unit ? Post(unit->m_pAlarmCtrl, ComPexaMessages::Get().sendHttp, 0, 0) : -1;
}

int ComPexaClientWndWin::SendSearchHttp(const std::string& request, const std::string& address,
                                        const std::string& userName, const std::string& password, int kind,
                                        intptr_t lParam) {
    ComPexaUnitInfo* search = m_pSearchInfo.get();
    if (search->m_pSearchCtrl.load() == nullptr) return -1;
    // Tested before anything is written, since the single search record would otherwise be pointed
    // at another device while a request is pending.
    if (search->m_requestKind != 0 && kind != 0) return 1;
    search->SetAddress(address);
    search->SetCredentials(userName, password);
    // The address and credentials above go in first, so that they are in place once the request
    // kind marks the record as busy.
    search->SetRequest(request, kind, search->GetReplyName());
    return Post(search->m_pSearchCtrl, ComPexaMessages::Get().sendHttp, WithdrawalMarker(kind), lParam);
}

int ComPexaClientWndWin::GetFoundState(int id, const std::string& serviceName) const {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    return unit != nullptr ? unit->m_found.load() : 0;
}

void ComPexaClientWndWin::SetFoundState(int id, int flag, const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    // Cut to eight bits: 1 stays 1, but 256 would be stored as 0.
    if (unit != nullptr) unit->m_found = static_cast<uint8_t>(flag);
}

int ComPexaClientWndWin::GetResetState(int id, const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    // The record is given the current tick count here as well as in SetResetState, so the two
    // readings come from the same clock.
    return unit != nullptr ? unit->GetResetState(platform::TickCount()) : 0;
}

void ComPexaClientWndWin::SetResetState(int id, int flag, const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    if (unit != nullptr) unit->SetResetState(static_cast<uint8_t>(flag), platform::TickCount());
}

void ComPexaClientWndWin::SetJpegSessionObject(int id, int channel, int flag, const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    if (unit == nullptr || Refused(channel, ComPexaUnitInfo::kVideoChannels, "video channel")) return;
    // The slot holds a base pointer, so the cast is needed to reach the flag; an empty slot also
    // ends in null. The call goes straight to the session from the caller's thread and does not
    // wait in the message queue.
    auto* session = dynamic_cast<ComPexaClientSessionJpegStreamWin*>(unit->m_pJpegStream[static_cast<size_t>(channel)].load());
    if (session != nullptr) session->SetRecFlag(static_cast<uint8_t>(flag));
}

void ComPexaClientWndWin::SetJpegSessionText(int id, int channel, const std::string& text, const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    if (unit == nullptr || Refused(channel, ComPexaUnitInfo::kVideoChannels, "video channel")) return;
    auto* session = dynamic_cast<ComPexaClientSessionJpegStreamWin*>(unit->m_pJpegStream[static_cast<size_t>(channel)].load());
    // Also a direct call and not a message, so it runs on the caller's thread and SetAlarmText
    // must cope with the session thread running.
    if (session != nullptr) session->SetAlarmText(text);
}

void ComPexaClientWndWin::SetChannelText(int id, int channel, const std::string& text, const std::string& serviceName) {
    ComPexaUnitInfo* unit = FindOf(serviceName, id);
    if (unit == nullptr || Refused(channel, ComPexaUnitInfo::kVideoChannels, "video channel")) return;
    // The text goes to the record and not to the session, so no cast is needed. The stream has to
    // exist all the same: without one the text is dropped, not kept for a later start.
    if (unit->m_pJpegStream[static_cast<size_t>(channel)].load() != nullptr) unit->SetPosition(channel, text);
}
