#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/base/BaseLogWriter.h"

// A log sink for tests: keeps every entry it is given. Register it with
// BaseFactoryEntry<RecordingLogWriter>(false, 0, index, 0) and reach it with At(index).
class RecordingLogWriter : public BaseLogWriter {
public:
    struct Entry {
        int level;
        int number1;
        int number2;
        std::string text;
        std::string text2;
    };

    explicit RecordingLogWriter(int) {}

    bool Write(int level, int number1, int number2, const char* text, const char* text2) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.push_back({level, number1, number2, text ? text : "", text2 ? text2 : ""});
        return true;
    }
    bool SetPath(const char*, int, int, int) override { return true; }

    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_entries;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.clear();
    }

    // The recorder registered at index, or null.
    static RecordingLogWriter* At(int index) {
        BaseLogWriterFactory* table = BaseLogWriterFactory::Instance();
        return table ? dynamic_cast<RecordingLogWriter*>(table->GetPrototype(index)) : nullptr;
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
