#pragma once

#include <filesystem>
#include <string>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseRegistryValue.h"
#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "framework/values/testing/TarqMessageTestTables.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

// The tables that the playback data path needs: a fresh machine root, messages with their trees,
// times and blocks, worker threads, system information (tuning values)
// and a recorder of every log entry at the file sink's slot (1). Handles made by the test must go before this object.
class PlayTestTables {
public:
    static constexpr int kFileSink = 1;

    PlayTestTables() : m_recorder(false, 0, kFileSink, 0) {}

    const std::filesystem::path& Root() const { return m_root.Path(); }

    static RecordingLogWriter& Recorder() { return *RecordingLogWriter::At(kFileSink); }

    // Sets the registry level of the logger of that name; loggers named afterwards take it.
    static void SetLogLevel(const std::string& logger, int level) {
        platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\log")
            .WriteDword(logger, static_cast<uint32_t>(level));
    }

    // Entries whose first text is the text (and, when given, whose second text begins with text2).
    static int CountLogged(const std::string& text, const std::string& text2 = "") {
        int count = 0;
        for (const auto& entry : Recorder().Entries())
            count += entry.text == text && entry.text2.compare(0, text2.size(), text2) == 0;
        return count;
    }

    // The second text of the last entry whose first text is the text; "" when there is none.
    static std::string LastLogged(const std::string& text) {
        std::string last;
        for (const auto& entry : Recorder().Entries())
            if (entry.text == text) last = entry.text2;
        return last;
    }

private:
    platform::ScopedMachineRoot m_root;
    TarqMessageTestTables m_messages;
    BaseFactoryEntry<RecordingLogWriter> m_recorder;
    BaseThreadTestTable m_threads;
    UtilSystemInfoTestTable m_info;  // the loader's tuning values
};
