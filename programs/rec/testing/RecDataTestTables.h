#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseTime.h"
#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/values/testing/TarqMessageTestTables.h"
#include "platform/ScopedMachineRoot.h"
#include "programs/rec/FileCreator.h"
#include "programs/rec/MultiStreamBuffer.h"
#include "programs/rec/RecStorageManager.h"

// A recording object for tests of the data path: it answers "targetNodeName" with its node and
// "recordFixedDate" with the date the test gives it (17 digits, mode 1; now - 2 s unless set), and
// on each step (ThreadCall) runs what the test handed it, on the buffer thread.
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
            BaseTime fixed(-2000);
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
    std::function<void()> m_step;
    std::atomic<int> m_steps{0};
};

// The tables that the data path to disk needs: a fresh machine root, messages with their trees,
// times and blocks, a recorder of every log entry at the file sink's slot (1), worker threads,
// system information, the service-object table with FakeRecordingObject at index 0, and the three
// program tables, empty for the test to fill. Handles made by the test must go before this object.
class RecDataTestTables {
public:
    static constexpr int kFileSink = 1;

    static RecordingLogWriter& Recorder() { return *RecordingLogWriter::At(kFileSink); }

    // A new recording object of the node, as a reference handle, and its body.
    static TarqServiceObject MakeObject(const std::string& node, FakeRecordingObject** body) {
        TarqServiceObject object(0, 0, 3);
        *body = FakeRecordingObject::LastMade();
        (*body)->SetNode(node);
        return object;
    }

    // Whether an entry's texts (text, blank, text2) hold the text.
    static bool Logged(const std::string& text) {
        for (const auto& entry : Recorder().Entries())
            if ((entry.text + " " + entry.text2).find(text) != std::string::npos) return true;
        return false;
    }
    static int CountLogged(const std::string& text) {
        int count = 0;
        for (const auto& entry : Recorder().Entries())
            count += (entry.text + " " + entry.text2).find(text) != std::string::npos;
        return count;
    }

    const std::filesystem::path& Root() const { return m_root.Path(); }

private:
    platform::ScopedMachineRoot m_root;
    TarqMessageTestTables m_messages;
    BaseFactoryEntry<RecordingLogWriter> m_recorder{false, 0, kFileSink, 0};
    BaseThreadTestTable m_threads;
    UtilSystemInfoTestTable m_info;
    TarqServiceObjectFactory m_objectTable{16};
    BaseFactoryEntry<FakeRecordingObject> m_object{false, 0, 0, 0};
    MultiStreamBufferFactory m_bufferTable{1};
    FileCreatorFactory m_writerTable{1};
    RecStorageManagerFactory m_storageTable{1};
};
