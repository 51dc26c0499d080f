#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseTime.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/values/UtilValue.h"
#include "programs/rec/MultiStreamBuffer.h"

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

// A video frame's datum as a device program sends it: packet line with its time, data line and a
// payload of payloadBytes copies of one letter.
inline std::string VideoDatum(const std::string& time, int payloadBytes, char letter) {
    return "SSP/1.0 DATA stream.video.jpeg time=\"" + time + "\"\r\n length=" + std::to_string(payloadBytes) +
           "\r\n" + std::string(static_cast<size_t>(payloadBytes), letter);
}

// Makes the object pass on framesPerStep frames of its node at each step (spread over the step's
// 100 ms, from the time of the step), as a recording object does, counting them in `frames`.
inline void StreamFramesEachStep(FakeRecordingObject& object, const std::string& node, int payloadBytes,
                                 int framesPerStep, std::atomic<int64_t>& frames) {
    object.OnStep([node, payloadBytes, framesPerStep, &frames, count = 0]() mutable {
        BaseTime now;
        for (int i = 0; i < framesPerStep; ++i) {
            BaseTime at = now;
            at.AddMilliSecond(i * 100 / framesPerStep);
            const std::string datum = VideoDatum(at.GetString(1).ToStdString(), payloadBytes,
                                                 static_cast<char>('a' + count++ % 26));
            BaseMemoryBlock block(static_cast<int>(datum.size()), 0, kHandleReference);
            block.SetData(nullptr, 0);
            block.Add(BaseString(datum));
            if (MultiStreamBuffer().Insert(BaseString(node), at, block) == 0) ++frames;
        }
    });
}
