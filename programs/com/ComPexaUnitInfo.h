#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class ComPexaClientSessionWin;

// The record of one device unit (or of the model search), shared by the connection owner, the
// service objects and the unit's session threads. Texts and the G.711 ring are guarded by the
// record's own lock (each access copies under it); numbers, states and flags are atomic. Array
// getters answer 0 or an empty text for an index outside the array; setters ignore it.
class ComPexaUnitInfo {
public:
    static constexpr int kAlarmChannels = 8;
    static constexpr int kVideoChannels = 4;
    static constexpr int kSerialPorts = 2;
    static constexpr int kG711Places = 35;
    static constexpr int kG711MaxWaiting = 30;
    static constexpr int kG711BlockSize = 524;
    static constexpr int kG711Samples = 512;
    // The address of a record that was never set: no device is reached there.
    static constexpr const char* kFactoryAddress = "0.0.0.0";
    static constexpr const char* kFactoryUserName = "admin";
    // The setting (a string under the program's "conf" key) that holds the factory-default
    // device password, and its default.
    static constexpr const char* kPasswordSetting = "ComPexaUnitInfo.password";
    static constexpr const char* kFactoryPassword = "tb-m6";

    using G711Block = std::array<uint8_t, kG711BlockSize>;

    // Reads the factory-default password setting.
    ComPexaUnitInfo();
    virtual ~ComPexaUnitInfo() = default;
    ComPexaUnitInfo(const ComPexaUnitInfo&) = delete;
    ComPexaUnitInfo& operator=(const ComPexaUnitInfo&) = delete;

    std::atomic<int32_t> m_id{-1};
    std::atomic<uint8_t> m_modelType{0};
    std::atomic<int32_t> m_httpPort{0};
    std::atomic<int32_t> m_alarmPort{0};
    std::atomic<int32_t> m_jpegPort{0};
    std::atomic<int32_t> m_g711Port{0};
    std::atomic<int32_t> m_g711InPort{0};
    std::atomic<int32_t> m_requestKind{0};
    std::atomic<int32_t> m_cameraParam1{0};
    std::atomic<int32_t> m_cameraParam2{0};
    std::atomic<int32_t> m_g711InStatus{0};
    std::atomic<uint8_t> m_found{0};

    std::string GetAddress() const;
    void SetAddress(const std::string& address);
    std::string GetUserName() const;
    std::string GetPassword() const;
    void SetCredentials(const std::string& userName, const std::string& password);
    std::string GetRequest() const;
    std::string GetReplyName() const;
    // Stores a pending request with its kind (and reply name) in one step.
    void SetRequest(const std::string& request, int32_t kind, const std::string& replyName);

    int32_t GetSerialPort(int index) const;
    void SetSerialPort(int index, int32_t port);
    int32_t GetSerialCommand(int index) const;
    void SetSerialCommand(int index, int32_t command);
    int32_t GetSerialStatus(int index) const;
    void SetSerialStatus(int index, int32_t state);
    std::string GetAlarmTrigger(int index) const;
    int32_t GetAlarmMinInterval(int index) const;
    void SetAlarmChannel(int index, const std::string& trigger, int32_t minInterval);
    std::string GetPosition(int channel) const;
    void SetPosition(int channel, const std::string& text);

    // Queues a block for the device (header 128, 512, stamp, big-endian, then the samples);
    // false (dropped) while 30 wait.
    bool AddG711Block(uint32_t stamp, const uint8_t* samples);
    // The oldest waiting block; false when none waits. Each block is taken once.
    bool TakeG711Block(G711Block& block);
    int G711Waiting() const;

    // Reset flag of the stream service objects: reads as 0 once the stamp is more than 180000 ms
    // old (at `nowMs` on the tick count); more than 32 sets that each found it clear renew the stamp.
    uint8_t GetResetState(uint32_t nowMs);
    void SetResetState(uint8_t flag, uint32_t nowMs);

    // Session slots, found by channel; written by the owner only.
    std::atomic<ComPexaClientSessionWin*> m_pHttpCtrl{nullptr};
    std::atomic<ComPexaClientSessionWin*> m_pSearchCtrl{nullptr};
    std::atomic<ComPexaClientSessionWin*> m_pAlarmCtrl{nullptr};
    std::array<std::atomic<ComPexaClientSessionWin*>, kVideoChannels> m_pJpegStream{};
    std::atomic<ComPexaClientSessionWin*> m_pG711Stream{nullptr};
    std::atomic<ComPexaClientSessionWin*> m_pG711InStream{nullptr};
    std::array<std::atomic<ComPexaClientSessionWin*>, kSerialPorts> m_pSerialCtrl{};

private:
    mutable std::mutex m_lock;  // texts, the ring and the reset stamp
    std::array<std::string, kAlarmChannels> m_alarmTrigger;
    std::array<int32_t, kAlarmChannels> m_alarmMinInterval{};
    std::string m_address = kFactoryAddress;
    std::string m_userName = kFactoryUserName;
    std::string m_password;
    std::array<std::atomic<int32_t>, kSerialPorts> m_serialPort{};
    std::string m_request;
    std::array<G711Block, kG711Places> m_g711Block{};
    uint8_t m_g711Write = 0;
    uint8_t m_g711Read = 0;
    uint8_t m_g711Count = 0;
    std::array<std::atomic<int32_t>, kSerialPorts> m_serialCommand{};
    std::string m_replyName;
    std::array<std::atomic<int32_t>, kSerialPorts> m_serialStatus{};
    uint8_t m_reset = 0;
    int32_t m_resetCount = 0;
    uint32_t m_resetTick = 0;
    std::array<std::string, kVideoChannels> m_position;
};
