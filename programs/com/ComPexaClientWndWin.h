#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "programs/com/ComPexaSessionKinds.h"
#include "programs/com/ComPexaUnitInfo.h"

class ComPexaClientSessionHttpCtrlWin;
class ComPexaClientSessionJpegStreamWin;
class ComPexaClientSessionSearchCtrlWin;
class ComPexaClientSessionWin;

// The owner of every device connection of the program: the search record and the unit records
// (sixteen unless the program asks for more), the session threads of each unit and channel, and the only way the service objects
// reach a session. Operations take the unit's configured id, are called from any thread, return
// at once and answer 0 (done or posted), 1 (busy) or -1 (no such unit or session, or a unit
// without address); they act on a session only by posting its registered message. Those that
// reach a session are virtual, so that the service objects' tests can stand in for the devices
// (programs/com/testing/ComPexaClientWndWinDouble.h).
//
// Destruction (on the manager's thread) ends every session thread: quit code 999, a wait of up to
// 10000 ms each; a thread that has not ended by then is logged and left allocated with its unit
// record, never deleted under it.
class ComPexaClientWndWin {
public:
    static constexpr int kUnits = 16;
    static constexpr int kQuitWaitMs = 10000;
    static constexpr int kG711FromDevice = 10;
    static constexpr int kG711ToDevice = 11;

    // `units` records; video channels 0 to videoChannels - 1 get a JPEG session.
    explicit ComPexaClientWndWin(int units = kUnits, int videoChannels = ComPexaUnitInfo::kVideoChannels);
    virtual ~ComPexaClientWndWin();

    // The program's one owner, shared by the service objects: empty while none is made. The
    // manager sets it at start and clears it at stop; a caller keeps the answer only for the
    // call at hand. Any thread; a lock of its own around the reference only.
    static std::shared_ptr<ComPexaClientWndWin> Current();
    static void SetCurrent(std::shared_ptr<ComPexaClientWndWin> owner);
    ComPexaClientWndWin(const ComPexaClientWndWin&) = delete;
    ComPexaClientWndWin& operator=(const ComPexaClientWndWin&) = delete;

    // Positions from the unit count on, alarm indexes above 7 and channels from the video channel
    // count on are refused with a log line.
    void SetUnit(int position, int id, const std::string& address, int httpPort, int alarmPort, int jpegPort,
                 int g711Port, int g711InPort, int serialPort0, int serialPort1, const std::string& userName,
                 const std::string& password);
    void SetSearchHttpPort(int port);
    // The program's own session kinds; without them StartAlarmCtrl, StartG711Stream,
    // StartG711InStream and StartSerialCtrl answer -1. Set before the first of those starts.
    void SetSessionKinds(std::unique_ptr<const ComPexaSessionKinds> kinds) { m_kinds = std::move(kinds); }
    void SetAlarmChannel(int id, int index, const std::string& trigger, int minInterval);
    // As SetAlarmChannel, for the caller's record (FindOf).
    void SetAlarmChannelOf(const std::string& serviceName, int id, int index, const std::string& trigger,
                           int minInterval);
    int FindUnit(int id) const;
    // The record of the unit id for a caller under the service name: by default the first with
    // the id (the name is not looked at); a program whose names share unit ids gives each caller
    // its own record here. The id-based operations below take the caller's service name for it.
    virtual ComPexaUnitInfo* FindOf(const std::string& serviceName, int id) const;

    int StartHttpCtrl(int position, int id, const std::string& serviceName);
    int StartSearchCtrl();
    int StartAlarmCtrl(int position, int id, const std::string& serviceName);
    int StartJpegStream(int position, int id, int channel, int frameRate, const std::string& frameSize,
                        const std::string& serviceName);
    int StartG711Stream(int position, int id, int channel, int assured, int lowDelay, const std::string& serviceName);
    int StartG711InStream(int position, int id, int channel, int assured, int lowDelay,
                          const std::string& serviceName);
    int StartSerialCtrl(int position, int id, int port, const std::string& cameraType, int continuous,
                        const std::string& serviceName);

    virtual int ResetJpegStream(int id, int channel, int rate, int report, const std::string& serviceName = {});
    virtual int ResetG711Stream(int id, int index, int start, int report);
    int SendHttp(int id, const std::string& request, int kind, const std::string& replyName,
                 const std::string& serviceName = {});
    virtual int SendHttpCamera(int id, intptr_t lParam, const std::string& request, int kind, int value1, int value2,
                       const std::string& serviceName = {});
    virtual int ReserveG711In(int id, intptr_t lParam);
    virtual int ConnectG711In(int id, int index);
    virtual int DisconnectG711In(int id, int index);
    // Queues the block first, then posts when the channel is ready (state 9): so a block given while
    // it is not ready waits (up to 30), and the answer is -1.
    virtual int SendG711In(int id, int channel, uint32_t stamp, const uint8_t* samples);
    void SetG711InStatus(int id, int index, int state);
    int GetG711InStatus(int id, int index) const;
    virtual int ReserveSerial(int id, intptr_t lParam);
    virtual int ReleaseSerial(int id, intptr_t lParam);
    virtual int ConnectSerial(int id, int port);
    virtual int DisconnectSerial(int id, int port);
    virtual int SendSerial(int id, int port, int command, uintptr_t wParam, intptr_t lParam);
    void SetSerialStatus(int id, int port, int state, const std::string& serviceName = {});
    int GetSerialStatus(int id, int port, const std::string& serviceName = {}) const;
    virtual int SendAlarmHttp(int id);
    virtual int SendSearchHttp(const std::string& request, const std::string& address, const std::string& userName,
                       const std::string& password, int kind, intptr_t lParam);
    int GetFoundState(int id, const std::string& serviceName = {}) const;
    void SetFoundState(int id, int flag, const std::string& serviceName = {});
    int GetResetState(int id, const std::string& serviceName = {});
    void SetResetState(int id, int flag, const std::string& serviceName = {});
    virtual void SetJpegSessionObject(int id, int channel, int flag, const std::string& serviceName = {});
    virtual void SetJpegSessionText(int id, int channel, const std::string& text, const std::string& serviceName = {});
    virtual void SetChannelText(int id, int channel, const std::string& text, const std::string& serviceName = {});

    // The record at a position (0 to the unit count - 1) and the search record; for the sessions
    // and tests.
    ComPexaUnitInfo* UnitAt(int position) const;
    int Units() const { return static_cast<int>(m_pUnitInfo.size()); }
    ComPexaUnitInfo* SearchInfo() const { return m_pSearchInfo.get(); }

protected:
    // The sessions of the kinds every program has, not yet running; a program whose sessions
    // differ answers its own. Owner's caller's thread.
    virtual std::unique_ptr<ComPexaClientSessionHttpCtrlWin> NewHttpCtrl() const;
    virtual std::unique_ptr<ComPexaClientSessionJpegStreamWin> NewJpegStream() const;
    virtual std::unique_ptr<ComPexaClientSessionSearchCtrlWin> NewSearchCtrl() const;
    ComPexaUnitInfo* Find(int id) const;
    bool Refused(int value, int limit, const char* what);

    BaseLog m_log;

private:
    using Slot = std::atomic<ComPexaClientSessionWin*>;

    // The record at the position when it may start a session: address set, id matching.
    ComPexaUnitInfo* Startable(int position, int id) const;
    template <typename Kind, typename InitStep>
    bool Launch(Slot& slot, std::unique_ptr<Kind> session, InitStep init);
    // Starts a session of the program's kinds: `make` asks the kinds for it.
    template <typename Make>
    bool LaunchSupplied(Slot& slot, Make make);
    // Starts the made session's thread and puts it into the slot.
    static bool Adopt(Slot& slot, std::unique_ptr<ComPexaClientSessionWin> session);
    int Post(ComPexaClientSessionWin* session, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Ends the session of a slot; false when it did not end in time (it is then left allocated).
    bool End(Slot& slot);

    BaseMutexRef m_mutex{2000};
    std::unique_ptr<ComPexaUnitInfo> m_pSearchInfo;
    std::vector<std::unique_ptr<ComPexaUnitInfo>> m_pUnitInfo;
    int m_videoChannels;
    std::unique_ptr<const ComPexaSessionKinds> m_kinds;
};
