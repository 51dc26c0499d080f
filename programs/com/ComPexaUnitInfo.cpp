/*
 * Keeps the data of one unit behind accessors that hand out copies. Texts, alarm intervals, the
 * block ring and the reset state share one mutex, while the serial numbers are atomics read
 * without it. AddG711Block and TakeG711Block form a first-in, first-out queue over a fixed array.
 * SetResetState and GetResetState work on the same flag and stamp, and the getter can change the
 * flag too.
 */
#include "programs/com/ComPexaUnitInfo.h"

#include <cstring>

#include "framework/base/BaseRegistryValue.h"

namespace {

constexpr uint32_t kResetHoldMs = 180000;
constexpr int32_t kResetSetsBeforeRenewal = 32;
constexpr uint32_t kG711StartCode = 128;

// The array sizes are constants, so an index can be tested before the lock is taken. A negative
// one must fail here, before the cast to size_t makes it huge.
bool Inside(int index, int size) { return index >= 0 && index < size; }

// Shifting makes the result independent of the machine's byte order: 512 becomes 0, 0, 2, 0. Needs
// four writable bytes.
void PutBigEndian(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

}  // namespace

ComPexaUnitInfo::ComPexaUnitInfo() {
    const std::optional<std::string> setting =
        BaseReadRegistryString("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf", kPasswordSetting);
    m_password = setting ? *setting : kFactoryPassword;
}

std::string ComPexaUnitInfo::GetAddress() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_address;
}

void ComPexaUnitInfo::SetAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_address = address;
}

std::string ComPexaUnitInfo::GetUserName() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_userName;
}

std::string ComPexaUnitInfo::GetPassword() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_password;
}

void ComPexaUnitInfo::SetCredentials(const std::string& userName, const std::string& password) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_userName = userName;
    m_password = password;
}

std::string ComPexaUnitInfo::GetRequest() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_request;
}

std::string ComPexaUnitInfo::GetReplyName() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_replyName;
}

void ComPexaUnitInfo::SetRequest(const std::string& request, int32_t kind, const std::string& replyName) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_request = request;
    m_replyName = replyName;
    m_requestKind = kind;
}

int32_t ComPexaUnitInfo::GetSerialPort(int index) const {
    return Inside(index, kSerialPorts) ? m_serialPort[static_cast<size_t>(index)].load() : 0;
}

void ComPexaUnitInfo::SetSerialPort(int index, int32_t port) {
    if (Inside(index, kSerialPorts)) m_serialPort[static_cast<size_t>(index)] = port;
}

int32_t ComPexaUnitInfo::GetSerialCommand(int index) const {
    return Inside(index, kSerialPorts) ? m_serialCommand[static_cast<size_t>(index)].load() : 0;
}

void ComPexaUnitInfo::SetSerialCommand(int index, int32_t command) {
    if (Inside(index, kSerialPorts)) m_serialCommand[static_cast<size_t>(index)] = command;
}

int32_t ComPexaUnitInfo::GetSerialStatus(int index) const {
    return Inside(index, kSerialPorts) ? m_serialStatus[static_cast<size_t>(index)].load() : 0;
}

void ComPexaUnitInfo::SetSerialStatus(int index, int32_t state) {
    if (Inside(index, kSerialPorts)) m_serialStatus[static_cast<size_t>(index)] = state;
}

std::string ComPexaUnitInfo::GetAlarmTrigger(int index) const {
    if (!Inside(index, kAlarmChannels)) return {};
    std::lock_guard<std::mutex> guard(m_lock);
    return m_alarmTrigger[static_cast<size_t>(index)];
}

int32_t ComPexaUnitInfo::GetAlarmMinInterval(int index) const {
    if (!Inside(index, kAlarmChannels)) return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    return m_alarmMinInterval[static_cast<size_t>(index)];
}

void ComPexaUnitInfo::SetAlarmChannel(int index, const std::string& trigger, int32_t minInterval) {
    if (!Inside(index, kAlarmChannels)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_alarmTrigger[static_cast<size_t>(index)] = trigger;
    m_alarmMinInterval[static_cast<size_t>(index)] = minInterval;
}

std::string ComPexaUnitInfo::GetPosition(int channel) const {
    if (!Inside(channel, kVideoChannels)) return {};
    std::lock_guard<std::mutex> guard(m_lock);
    return m_position[static_cast<size_t>(channel)];
}

void ComPexaUnitInfo::SetPosition(int channel, const std::string& text) {
    if (!Inside(channel, kVideoChannels)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_position[static_cast<size_t>(channel)] = text;
}

bool ComPexaUnitInfo::AddG711Block(uint32_t stamp, const uint8_t* samples) {
    std::lock_guard<std::mutex> guard(m_lock);
    // At most 30 of the 35 places are in use, so the write place never reaches a block that still
    // waits.
    if (m_g711Count >= kG711MaxWaiting) return false;
    // The index rests at 35 after the last place was filled and goes back to 0 only at the next
    // use.
    if (m_g711Write >= kG711Places) m_g711Write = 0;
    G711Block& block = m_g711Block[m_g711Write];
    // Three 4-byte fields take bytes 0 to 11 and the samples bytes 12 to 523, which fills the 524
    // exactly. The copy length is fixed, so the caller must supply 512 readable bytes.
    PutBigEndian(block.data(), kG711StartCode);
    PutBigEndian(block.data() + 4, kG711Samples);
    PutBigEndian(block.data() + 8, stamp);
    std::memcpy(block.data() + 12, samples, kG711Samples);
    ++m_g711Write;
    ++m_g711Count;
    return true;
}

bool ComPexaUnitInfo::TakeG711Block(G711Block& block) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_g711Count == 0) return false;
    --m_g711Count;
    // Reads visit the places in the order of the writes and wrap the same way, which gives the
    // oldest first. The block is copied out under the lock because its place can be written again
    // later.
    if (m_g711Read >= kG711Places) m_g711Read = 0;
    block = m_g711Block[m_g711Read];
    ++m_g711Read;
    return true;
}

int ComPexaUnitInfo::G711Waiting() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_g711Count;
}

uint8_t ComPexaUnitInfo::GetResetState(uint32_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Unsigned subtraction gives the right age across a wrap of the tick count: stamp 4294967000
    // and now 704 give 1000. The stored flag is cleared as well, so the next set of 1 finds it
    // clear and is counted.
    if (nowMs - m_resetTick > kResetHoldMs) m_reset = 0;
    return m_reset;
}

void ComPexaUnitInfo::SetResetState(uint8_t flag, uint32_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_reset == 0 && flag == 1) {
        // The first 32 counted sets leave the stamp alone; the 33rd renews it and restarts the
        // count. A set of 0 restarts the count too, but the clearing in GetResetState does not.
        if (++m_resetCount > kResetSetsBeforeRenewal) {
            m_resetTick = nowMs;
            m_resetCount = 0;
        }
    } else if (flag == 0) {
        m_resetCount = 0;
    }
    m_reset = flag;
}
