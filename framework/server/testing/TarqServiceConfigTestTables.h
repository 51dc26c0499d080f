#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/server/TarqServiceObjectCommonImp.h"
#include "framework/values/UtilValuesIO.h"
#include "framework/values/testing/UtilValuesIOTestTables.h"
#include "platform/testing/ScopedMachineRoot.h"

// For tests of the service configuration: a fresh machine root, the tables of the values
// reader (with system information, whose folders are made under that root), a recorder in
// the daily-file slot of the log writers, and the configuration object's table with its
// prototype. Also helpers that write values files into the folders. Handles made by the
// test must go before this object does.
class TarqServiceConfigTestTables {
public:
    static constexpr int kFileSink = 1;
    static constexpr const char* kConfFolder = "C:\\Program Files\\Korrin\\Tarq\\conf\\";
    static constexpr const char* kSettingFolder = "C:\\ProgramData\\Korrin\\Tarq\\conf\\";
    static constexpr const char* kLogFolder = "C:\\ProgramData\\Korrin\\Tarq\\log\\";

    TarqServiceConfigTestTables() { std::filesystem::create_directories(Host(kConfFolder)); }

    // The host path of a Windows path below the machine root's drive C.
    std::filesystem::path Host(const std::string& windowsPath) const {
        std::string rest = windowsPath.substr(3);
        for (char& c : rest)
            if (c == '\\') c = '/';
        return m_root.Path() / "drive_c" / rest;
    }

    // Values XML with the given elements below the root.
    static std::string Xml(const std::string& elements) {
        return "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<values>\r\n" + elements + "</values>\r\n";
    }

    // Writes the text as it stands (a ".cfg" name too, which then cannot be deciphered).
    void WriteRaw(const std::string& windowsPath, const std::string& text) const {
        std::ofstream(Host(windowsPath), std::ios::binary) << text;
    }

    // Writes the elements as a values file: plain for ".xml", enciphered for ".cfg".
    void WriteValues(const std::string& windowsPath, const std::string& elements) const {
        const std::string text = Xml(elements);
        BaseMemoryBlock block(static_cast<int>(text.size()) + 1, 0, kHandleNewValue);
        block.Add(BaseString(text));
        UtilValues tree(0, 0, kHandleNewValue);
        UtilValuesIO io;
        if (!io.ImportMemory(tree, block) || !io.Export(tree, BaseString(windowsPath), true))
            throw std::runtime_error("cannot write " + windowsPath);
    }

    static std::string ReadBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The number of entries at the level whose second text is text2.
    int Logged(int level, const std::string& text2) const {
        int count = 0;
        for (const RecordingLogWriter::Entry& e : RecordingLogWriter::At(kFileSink)->Entries())
            if (e.level == level && e.text2 == text2) ++count;
        return count;
    }
    void ClearLog() const { RecordingLogWriter::At(kFileSink)->Clear(); }

    std::string ProgramName() const { return UtilSystemInfo().GetProgramName(false).ToStdString(); }

private:
    platform::ScopedMachineRoot m_root;
    UtilValuesIOTestTables m_tables;
    BaseFactoryEntry<RecordingLogWriter> m_recorder{false, 0, kFileSink, 0};
    TarqServiceObjectCommonFactory m_commonTable{1};
    BaseFactoryEntry<TarqServiceObjectCommonImp> m_commonEntry{false, 0, 0, 0};
};
