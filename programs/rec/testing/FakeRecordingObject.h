#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "framework/base/BaseTime.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/values/UtilValue.h"

// A recording object for tests of the data path: it answers "targetNodeName" with its node and
// "recordFixedDate" with the date the test gives it (17 digits, mode 1), or else now less its lag
// (2000 ms unless set), and on each step (ThreadCall) runs what the test handed it, on the buffer
// thread.
class FakeRecordingObject : public TarqServiceObject {
public:
    explicit FakeRecordingObject(int) : TarqServiceObject(BaseBodyTag{}) {}
    TarqServiceObject* NewInstance(int argument) override {
        auto* made = new FakeRecordingObject(argument);
        LastMade() = made;
        return made;
    }

    UtilValue GetValue(const char* key) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (std::string(key) == "targetNodeName") return UtilValue(m_node.c_str());
        if (std::string(key) == "recordFixedDate") {
            if (!m_fixed.empty()) return UtilValue(m_fixed.c_str());
            BaseTime fixed(-m_lagMs);
            return UtilValue(fixed.GetString(1));
        }
        return UtilValue(0);
    }
    bool ThreadCall(int) override {
        ++m_steps;
        std::function<void()> step;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            step = m_step;
        }
        if (step) step();
        return true;
    }

    void SetNode(const std::string& node) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_node = node;
    }
    // "" goes back to now - 2 s.
    void SetFixedDate(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_fixed = text;
    }
    void SetFixedLag(int ms) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lagMs = ms;
    }
    void OnStep(std::function<void()> step) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_step = std::move(step);
    }
    int Steps() const { return m_steps.load(); }

    static FakeRecordingObject*& LastMade() {
        static FakeRecordingObject* made = nullptr;
        return made;
    }

private:
    std::mutex m_mutex;
    std::string m_node;
    std::string m_fixed;
    int m_lagMs = 2000;
    std::function<void()> m_step;
    std::atomic<int> m_steps{0};
};
