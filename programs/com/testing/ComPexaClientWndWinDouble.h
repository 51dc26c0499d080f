#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "programs/com/ComPexaClientWndWin.h"

// The connection owner as a service object's test sees it: one unit record (the id given, an
// address, no session) whose states (serial ports, audio input, found and reset flags, alarm
// channels) are the real record's, and in place of every operation that reaches a device
// session a record of the call, answered as the test says (0, posted, unless told otherwise).
// Installed as the program's owner while it lives. Any thread.
class ComPexaClientWndWinDouble : public ComPexaClientWndWin {
public:
    // Installs a new double for the unit id and answers it; the owner goes with the scope.
    class Scope {
    public:
        explicit Scope(int unitId) : m_owner(std::make_shared<ComPexaClientWndWinDouble>(unitId)) {
            ComPexaClientWndWin::SetCurrent(m_owner);
        }
        ~Scope() { ComPexaClientWndWin::SetCurrent(nullptr); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ComPexaClientWndWinDouble* operator->() const { return m_owner.get(); }
        ComPexaClientWndWinDouble& operator*() const { return *m_owner; }

    private:
        std::shared_ptr<ComPexaClientWndWinDouble> m_owner;
    };

    explicit ComPexaClientWndWinDouble(int unitId) : ComPexaClientWndWin(1) {
        SetUnit(0, unitId, "127.0.0.1", 80, 81, 82, 83, 84, 85, 86, "admin", "secret");
    }

    // From now on the operation answers `answer`.
    void Answer(const std::string& operation, int answer) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answers[operation] = answer;
    }
    // The calls since the last Take, as "Operation(argument,...)", in order.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::exchange(m_calls, {});
    }

    int ResetJpegStream(int id, int channel, int rate, int report, const std::string& serviceName) override {
        return Call("ResetJpegStream", {N(id), N(channel), N(rate), N(report), serviceName});
    }
    int ResetG711Stream(int id, int index, int start, int report) override {
        return Call("ResetG711Stream", {N(id), N(index), N(start), N(report)});
    }
    int SendHttpCamera(int id, intptr_t lParam, const std::string& request, int kind, int value1, int value2,
                       const std::string& serviceName) override {
        return Call("SendHttpCamera", {N(id), N(lParam), request, N(kind), N(value1), N(value2), serviceName});
    }
    int ReserveG711In(int id, intptr_t lParam) override { return Call("ReserveG711In", {N(id), N(lParam)}); }
    int ConnectG711In(int id, int index) override { return Call("ConnectG711In", {N(id), N(index)}); }
    int DisconnectG711In(int id, int index) override { return Call("DisconnectG711In", {N(id), N(index)}); }
    // The block's first and last bytes stand for it.
    int SendG711In(int id, int channel, uint32_t stamp, const uint8_t* samples) override {
        if (samples == nullptr) return Call("SendG711In", {N(id), N(channel), N(stamp), "none"});
        return Call("SendG711In", {N(id), N(channel), N(stamp), N(samples[0]), N(samples[kG711Block - 1])});
    }
    int ReserveSerial(int id, intptr_t lParam) override { return Call("ReserveSerial", {N(id), N(lParam)}); }
    int ReleaseSerial(int id, intptr_t lParam) override { return Call("ReleaseSerial", {N(id), N(lParam)}); }
    int ConnectSerial(int id, int port) override { return Call("ConnectSerial", {N(id), N(port)}); }
    int DisconnectSerial(int id, int port) override { return Call("DisconnectSerial", {N(id), N(port)}); }
    int SendSerial(int id, int port, int command, uintptr_t wParam, intptr_t lParam) override {
        return Call("SendSerial", {N(id), N(port), N(command), N(static_cast<intptr_t>(wParam)), N(lParam)});
    }
    int SendAlarmHttp(int id) override { return Call("SendAlarmHttp", {N(id)}); }
    int SendSearchHttp(const std::string& request, const std::string& address, const std::string& userName,
                       const std::string& password, int kind, intptr_t lParam) override {
        return Call("SendSearchHttp", {request, address, userName, password, N(kind), N(lParam)});
    }
    void SetJpegSessionObject(int id, int channel, int flag, const std::string& serviceName) override {
        Call("SetJpegSessionObject", {N(id), N(channel), N(flag), serviceName});
    }
    void SetJpegSessionText(int id, int channel, const std::string& text, const std::string& serviceName) override {
        Call("SetJpegSessionText", {N(id), N(channel), text, serviceName});
    }
    void SetChannelText(int id, int channel, const std::string& text, const std::string& serviceName) override {
        Call("SetChannelText", {N(id), N(channel), text, serviceName});
    }

private:
    static constexpr int kG711Block = 512;

    template <typename Number>
    static std::string N(Number value) {
        return std::to_string(value);
    }
    int Call(const std::string& operation, const std::vector<std::string>& arguments) {
        std::string call = operation + "(";
        for (size_t i = 0; i < arguments.size(); ++i) call += (i ? "," : "") + arguments[i];
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(call + ")");
        const auto found = m_answers.find(operation);
        return found == m_answers.end() ? 0 : found->second;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, int> m_answers;
};
