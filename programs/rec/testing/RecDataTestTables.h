#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/BaseFactory.h"
#include "framework/base/testing/BaseThreadTestTable.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/values/testing/TarqMessageTestTables.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "programs/rec/FileCreator.h"
#include "programs/rec/MultiStreamBuffer.h"
#include "programs/rec/RecStorageManager.h"
#include "programs/rec/testing/FakeRecordingObject.h"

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
        TarqServiceObject object(0, 0, kHandleReference);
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
