/*
 * Keeps a connection to a device's alarm port and turns the status text read from it into "REPORT"
 * messages for the unit's alarm channels. The socket messages drive it: OnClientSocketConnect and
 * OnClientSocketClose move m_state and arrange the next attempt, and ReadData passes complete
 * blocks to ParseBlock. ParseBlock compares each input with its text in the block before and calls
 * ReportChannel for those that changed to their trigger. A new attempt needs m_state back at kIdle
 * first, since connect does nothing in another state.
 */
#include "programs/com-r7/ComPexaClientSessionAlarmCtrlWin.h"

#include <algorithm>
#include <cstdio>

#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"
#include "platform/Clock.h"
#include "platform/WinsockError.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaNodeName.h"

namespace {

constexpr int kLockCode = 0;
constexpr int kLogCode = 0;
constexpr int kLawPoint = 3;
constexpr int kTimeMode = 1;
constexpr const char* kLogName = "ComPexaClientSessionAlarmCtrlWin";
constexpr const char* kInterface = "control.event";
constexpr const char* kNoticePath = "/string/service/com/alarmDisconnect";
// The "=" belongs to the key, so the value starts right behind the match.
constexpr const char* kPinKey = "peripheral.input_pin.pin(%d).status=";
constexpr const char* kMotionKey = "video.input(%d).detection(motion).status=";
constexpr std::string_view kLineEnd = "\r\n";

// Which inputs the alarm channels stand for, by service name: the first entry whose text the
// name contains (the last matches every name). Pins take the first channels, motion detectors
// the next.
struct ChannelLayout {
    const char* serviceName;
    int pins;
    int motions;
};
// For "tarq.com.kq-r7" channels 0 to 3 are pins 1 to 4 and channels 4 to 7 motion detectors 1 to
// 4; otherwise channels 0 and 1 are pins and 2 is motion. Entries after the empty name would never
// match. Pins plus motions must not exceed kChannels, the size of the array they index in
// ParseBlock.
constexpr ChannelLayout kLayouts[] = {
    {"tarq.com.kq-r7", 4, 4},
    {"", 2, 1},
};

const ChannelLayout& LayoutOf(const std::string& serviceName) {
    for (const ChannelLayout& layout : kLayouts) {
        if (serviceName.find(layout.serviceName) != std::string::npos) return layout;
    }
    return kLayouts[std::size(kLayouts) - 1];
}

std::string Key(const char* form, int number) {
    // Enough for both forms with any int: the longer one is 39 characters plus at most 11 for the
    // number.
    char key[64];
    std::snprintf(key, sizeof key, form, number);
    return key;
}

}  // namespace

ComPexaClientSessionAlarmCtrlWin::ComPexaClientSessionAlarmCtrlWin() {
    m_connectNotice.Hold(platform::TickCount());
}

ComPexaClientSessionAlarmCtrlWin::~ComPexaClientSessionAlarmCtrlWin() { exit(); }

void ComPexaClientSessionAlarmCtrlWin::Init(const std::string& address, int port, int unitId,
                                            const std::string& serviceName, ComPexaUnitInfo* unitInfo) {
    m_alarmLog.SetName(kLogName);
    // A device that closes at once or never ends its status text repeats the same entries.
    m_alarmLog.SetFoldRepeats(true);
    m_recvSize = kRecvSize;
    TarqServiceObjectManager manager;
    // Looks for the unit's name, used in the warnings, through the first channel whose service
    // object and tree can be had. If no channel yields it, the name stays empty and the session
    // still starts.
    for (int channel = 0; channel < kChannels && m_unitName.empty(); ++channel) {
        const std::string node = ChannelNodeName(serviceName, unitId, channel);
        int id = -1;
        if (manager.GetServiceObject(node.c_str(), kInterface, &id).IsNull()) continue;
        UtilValues tree = manager.GetServiceObjectCommon().GetActivePropertyInstance(serviceName.c_str());
        if (tree.IsNull() || !tree.Lock(kLockCode)) continue;
        const int unit = FindChildById(tree, tree.GetId("/unitList"), unitId);
        bool ok = true;
        const char* name = unit == -1 ? nullptr : tree.GetStringPtr(tree.GetId(unit, "name"), &ok);
        // Copied before the unlock, while the tree that holds the text is still locked.
        if (name != nullptr) m_unitName = name;
        tree.Unlock(kLockCode);
    }
    m_noticeIntervalMs = TarqNoticeThrottle::ErrorNotifyIntervalMs();
    ComPexaClientSessionWin::Init(unitInfo, address, port, unitId, -1, serviceName);
}

void ComPexaClientSessionAlarmCtrlWin::MessageMap() {
    ComPexaClientSessionWin::MessageMap();
    BindKindMessage(ComPexaMessages::Get().sendHttp, &ComPexaClientSessionAlarmCtrlWin::OnSendHttp);
}

bool ComPexaClientSessionAlarmCtrlWin::InitInstance() {
    ComPexaClientSessionWin::InitInstance();
    if (m_pUnitInfo != nullptr) {
        for (int channel = 0; channel < kChannels; ++channel) {
            m_trigger[static_cast<size_t>(channel)] = m_pUnitInfo->GetAlarmTrigger(channel);
            m_minInterval[static_cast<size_t>(channel)] = m_pUnitInfo->GetAlarmMinInterval(channel);
        }
    }
    connect();
    return true;
}

int ComPexaClientSessionAlarmCtrlWin::ExitInstance() {
    exit();
    return ComPexaClientSessionWin::ExitInstance();
}

void ComPexaClientSessionAlarmCtrlWin::connect() {
    // A retry timer that fires after another attempt has begun ends here, so two connections are
    // not opened side by side.
    if (m_state != kIdle) return;
    const ComPexaMessages& ids = ComPexaMessages::Get();
    if (Connect(ids.connect, ids.recv, ids.close) == 1) m_state = kConnecting;
}

void ComPexaClientSessionAlarmCtrlWin::exit() {
    // Runs from ExitInstance and again from the destructor; Disconnect leaves kIdle, so a repeated
    // call does nothing.
    if (m_pUnitInfo != nullptr && m_state != kIdle) Disconnect();
}

std::string ComPexaClientSessionAlarmCtrlWin::UnitText() const {
    return m_pUnitInfo != nullptr ? std::to_string(m_unitId) : "x";
}

void ComPexaClientSessionAlarmCtrlWin::Disconnect() {
    m_pSocketWnd.reset();
    m_state = kIdle;
    m_alarmLog.Info(kLogCode, kLogName, ("Alarm Disconnect(" + UnitText() + ")").c_str());
}

void ComPexaClientSessionAlarmCtrlWin::NoticeDisconnect(int error) {
    // Unit 3 and error 10054 give "Alarm Disconnect(3)[10054]".
    const std::string text = "Alarm Disconnect(" + UnitText() + ")[" + std::to_string(error) + "]";
    m_alarmLog.Warn(kLogCode, kNoticePath, text.c_str(), 0, m_unitName.c_str(), kLawPoint);
}

int ComPexaClientSessionAlarmCtrlWin::OnClientSocketConnect(uintptr_t, intptr_t lParam) {
    if (lParam == 0) {
        // A success that arrives in another state changes nothing.
        if (m_state == kConnecting) {
            m_state = kConnected;
            m_connectedTick = platform::TickCount();
            m_alarmLog.Info(kLogCode, kLogName, ("Alarm Connect(" + UnitText() + ")").c_str());
        }
        return 0;
    }
    // The failed socket goes; the next attempt makes a new one.
    m_pSocketWnd.reset();
    // Back to kIdle, or the timer's connect would refuse.
    m_state = kIdle;
    if (m_connectNotice.Pass(platform::TickCount(), m_noticeIntervalMs))
        NoticeDisconnect(static_cast<int>(lParam));
    m_thread.Loop().AddTimer(kRetryMs, 0, [this] { connect(); });
    return 1;
}

int ComPexaClientSessionAlarmCtrlWin::OnClientSocketClose(uintptr_t, intptr_t lParam) {
    const bool up = m_state == kConnected || m_state == kWaitHeader;
    if (up && m_closeNotice.Pass(platform::TickCount(), m_noticeIntervalMs))
        NoticeDisconnect(static_cast<int>(lParam));
    // A close of a connection that never came up counts as brief too.
    const bool brief = !up || platform::TickCount() - m_connectedTick < kBriefConnectionMs;
    Disconnect();
    // A short-lived connection is retried after kRetryMs, or a device that closes at once would be
    // called in a tight loop; one that lasted is replaced immediately.
    if (brief) {
        m_thread.Loop().AddTimer(kRetryMs, 0, [this] { connect(); });
    } else {
        connect();
    }
    return 0;
}

// Sends an empty line as a keep-alive once more than kKeepAliveSeconds have passed since the last.
// Gives 1 when not connected or not yet due, -1 without socket or unit record, and 0 after a send,
// even a failed one.
int ComPexaClientSessionAlarmCtrlWin::OnSendHttp(uintptr_t, intptr_t) {
    if (m_state != kConnected) return 1;
    if (!m_pSocketWnd || m_pUnitInfo == nullptr) return -1;
    BaseTime due(m_lastKeepAlive);
    due.AddSecond(kKeepAliveSeconds);
    BaseTime now;
    if (!due.IsLess(now)) return 1;
    // Stamped before the send, so a failed one is not repeated until the next interval.
    m_lastKeepAlive.SetCurrentTime();
    if (m_pSocketWnd->Send(kLineEnd.data(), static_cast<int>(kLineEnd.size())) < static_cast<int>(kLineEnd.size()) &&
        platform::WSAGetLastError() == platform::WSAENOTCONN) {
        // Reconnects as after a close: alarms would otherwise stop for good.
        Disconnect();
        connect();
    }
    return 0;
}

void ComPexaClientSessionAlarmCtrlWin::ReadData() {
    if (!m_pRecvBuffer || m_pUnitInfo == nullptr) return;
    const int n = std::min({m_recvLength, m_recvSize, kRecvBufferSize});
    if (n <= 0) return;
    // A value other than 1 means no block is being continued, so leftover text must not be joined
    // to the new bytes.
    if (m_backDataSet != 1) m_block.Clear();
    // The view is valid during the call alone; ParseBlock copies what it keeps.
    const bool discarded = m_block.Add(reinterpret_cast<const char*>(m_pRecvBuffer.get()), static_cast<size_t>(n),
                                       [this](std::string_view block) { ParseBlock(block); });
    if (discarded) {
        m_alarmLog.Warn(kLogCode, kLogName, "status text without an empty line discarded",
                        static_cast<int>(ComPexaAlarmBlockReader::kBlockLimit));
    }
    m_backDataSet = m_block.Pending() ? 1 : 0;
}

std::string ComPexaClientSessionAlarmCtrlWin::GetParamValue(std::string_view text, std::string_view key,
                                                            std::string_view terminator) {
    // A missing key gives an empty text; a missing terminator gives all the rest, as find then
    // returns npos.
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = text.substr(at + key.size());
    return std::string(rest.substr(0, rest.find(terminator)));
}

void ComPexaClientSessionAlarmCtrlWin::ParseBlock(std::string_view block) {
    const ChannelLayout& layout = LayoutOf(m_nodeName);
    std::array<bool, kChannels> fired{};
    // One input: fires when its text changes from a non-empty one to the channel's trigger.
    auto check = [&](std::string& previous, const std::string& key, int channel) {
        const std::string value = GetParamValue(block, key, kLineEnd);
        // With the trigger "1" the texts "0", "1", "1" fire once, at the second. The first text
        // after the start does not fire, nor does one that follows a block without the key,
        // because that block left an empty text behind.
        if (value != previous && !previous.empty() && value == m_trigger[static_cast<size_t>(channel)]) {
            fired[static_cast<size_t>(channel)] = true;
        }
        previous = value;
    };
    for (int pin = 1; pin <= layout.pins; ++pin) {
        check(m_pinText[static_cast<size_t>(pin - 1)], Key(kPinKey, pin), pin - 1);
    }
    for (int video = 1; video <= layout.motions; ++video) {
        // Motion follows the pins: with 4 pins, video 1 is channel 4 + 1 - 1 = 4.
        check(m_motionText[static_cast<size_t>(video - 1)], Key(kMotionKey, video), layout.pins + video - 1);
    }
    const uint32_t now = platform::TickCount();
    for (int channel = 0; channel < layout.pins + layout.motions; ++channel) {
        const size_t c = static_cast<size_t>(channel);
        // Unsigned subtraction keeps the distance right when the tick count wraps. A change inside
        // the interval is dropped, not postponed, because its text is already stored: last report
        // at 1000, interval 5000 and now 4000 give 3000, so no report.
        if (fired[c] && now - m_lastReport[c] >= static_cast<uint32_t>(m_minInterval[c])) {
            // Only a report that reached its object counts for the interval.
            if (ReportChannel(channel)) m_lastReport[c] = now;
        }
    }
}

bool ComPexaClientSessionAlarmCtrlWin::ReportChannel(int channel) {
    m_alarmLog.Debug(kLogCode, kLogName, ("Alarm[" + std::to_string(channel) + "]!!").c_str());
    const std::string node = ChannelNodeName(m_nodeName, m_unitId, channel);
    int id = -1;
    // Looked up anew for each report; without an object the false result leaves the interval
    // unstarted, so the next change may report at once.
    TarqServiceObject object = TarqServiceObjectManager().GetServiceObject(node.c_str(), kInterface, &id);
    if (object.IsNull()) {
        m_alarmLog.Fatal(kLogCode, kLogName, "GetServiceObject");
        return false;
    }
    TarqMessage message(0, 0, kHandleReference);
    UtilValues values = message.GetValues();
    values.PutValue("/command", UtilValue("REPORT"));
    values.PutValue("/param/name", UtilValue("event"));
    values.PutValue("/interface", UtilValue(kInterface));
    values.PutValue("/param/time", UtilValue(BaseTime().GetString(kTimeMode)));
    message.SetType(TarqMessage::TYPE_DEVICE);
    object.Message(message, 0);
    return true;
}
