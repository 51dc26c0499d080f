/*
 * Turns a service name and a mode into file paths, then merges those files into a value tree or
 * writes the tree back. Load and Save first pass the name through FileName, so no path is formed
 * from a refused one. Load then hands the emptied tree to LoadSetting or LoadDirect, and whichever
 * succeeds stores its file in m_loadedFile, which GetLastWriteTime later looks up on disk. Save
 * leaves that field alone.
 */
#include "framework/client/TarqClientSessionPropertyLocal.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqSettingsFile.h"
#include "framework/values/UtilValuesIO.h"
#include "platform/CalendarTime.h"
#include "platform/HostPath.h"

namespace {

constexpr int kStartCode = 20;
constexpr int kSaveCode = 59;

BaseString Text(const std::string& text) { return BaseString(text); }

// The service name as it goes into file names; false, logged, for one that could leave its
// folder: a separator, "..", or a drive.
bool FileName(const BaseString& serviceName, BaseLog& log, std::string& name) {
    name = serviceName.ToStdString();
    // An empty name passes and gives plain "_config" or "_setting" as the file name. The ".."
    // search covers the whole name, so "a..b" is refused although it names no parent folder.
    if (name.empty() || (platform::IsSafeName(name) && name.find("..") == std::string::npos)) return true;
    log.Error(0, "", Text("unsafe service name:" + name));
    return false;
}

// The constant false lets a caller log and leave in one return statement; LoadSetting ignores it
// for the patch, which may fail without failing the load.
bool Fail(BaseLog& log, int code, const std::string& message) {
    log.Error(code, "", Text(message));
    return false;
}

}  // namespace

TarqClientSessionPropertyLocal::TarqClientSessionPropertyLocal() { ReadFolders(); }

void TarqClientSessionPropertyLocal::ReadFolders() {
    UtilSystemInfo system;
    m_confPath = system.GetConfPath();
    m_dataPath = system.GetDataPath();
    // Appended with no separator, so the data path must already end in one.
    m_settingPath = Text(m_dataPath.ToStdString() + "conf\\");
}

bool TarqClientSessionPropertyLocal::Load(Mode mode, const BaseString& serviceName, UtilValues& tree,
                                          BaseLog& log) {
    std::string name;
    if (mode == Mode::kNone || !FileName(serviceName, log, name)) return false;
    // Emptied only after the checks above, so a refused name or kNone leaves the caller's tree as
    // it was.
    tree.DeleteChildNodes(0);
    return mode == Mode::kSetting ? LoadSetting(name, tree, log) : LoadDirect(name, tree, log);
}

bool TarqClientSessionPropertyLocal::LoadSetting(const std::string& name, UtilValues& tree, BaseLog& log) {
    UtilValuesIO io;
    const std::string conf = m_confPath.ToStdString();
    const std::string settings = m_settingPath.ToStdString();

    const BaseString base = TarqSettingsFile::FindCfgOrXml(Text(conf + "tarq_config"), nullptr);
    if (base.GetLength() == 0) return Fail(log, 0, "tarq-config file not found");
    if (!io.Import(tree, base)) return Fail(log, kStartCode, "tarq-config import error");

    const BaseString service = TarqSettingsFile::FindCfgOrXml(Text(conf + name + "_config"), nullptr);
    if (service.GetLength() == 0) return Fail(log, 0, "file not found -" + conf + name + "_config.xml");
    if (!io.Overload(tree, service)) return Fail(log, 0, "config overload error -" + service.ToStdString());

    const std::string settingStem = settings + name + "_setting";
    BaseString setting = TarqSettingsFile::FindCfgOrXml(Text(settingStem), nullptr);
    if (setting.GetLength() == 0) {
        log.Info(0, "", Text("load default setting -" + name));
        // Remembering the absent .xml name makes GetLastWriteTime return an empty text for now,
        // and a time once a file of that name appears, without a new load.
        setting = Text(settingStem + ".xml");
    } else {
        if (!io.Overload(tree, setting)) return Fail(log, 0, "setting overload error -" + setting.ToStdString());
        log.Info(0, "", Text("load setting file -" + name));
    }
    m_loadedFile = setting;

    const BaseString patch(settings + name + "_patch.xml");
    if (TarqSettingsFile::Exists(patch, nullptr)) {
        // A patch that cannot be merged is logged, yet the load still returns true.
        if (io.Overload(tree, patch))
            log.Info(0, "", Text("load patch file -" + name));
        else
            Fail(log, 0, "patch overload error -" + patch.ToStdString());
    }
    return true;
}

bool TarqClientSessionPropertyLocal::LoadDirect(const std::string& name, UtilValues& tree, BaseLog& log) {
    const BaseString file =
        TarqSettingsFile::FindCfgOrXml(Text(m_confPath.ToStdString() + name + "_config"), nullptr);
    if (file.GetLength() == 0) return Fail(log, 0, "-config file not found");
    UtilValuesIO io;
    if (!io.Import(tree, file)) return Fail(log, kStartCode, "config load error");
    m_loadedFile = file;
    return true;
}

bool TarqClientSessionPropertyLocal::Save(Mode mode, const BaseString& serviceName, UtilValues& tree,
                                          BaseLog& log) {
    std::string name;
    if (mode == Mode::kNone || !FileName(serviceName, log, name)) return false;
    const bool xml = UtilSystemInfo().GetConfValue("TarqServiceObjectCommon.saveXml", 0, 0, 1) == 1;
    const bool setting = mode == Mode::kSetting;
    const std::string kind = setting ? "_setting" : "_config";
    const std::string folder = (setting ? m_settingPath : m_confPath).ToStdString();
    const BaseString copyPrefix(m_dataPath.ToStdString() + "log\\" + name + kind + "-");
    // The last argument is true for kDirect, which writes the nodes marked not to be saved as
    // well; kSetting leaves them out.
    if (!TarqSettingsFile::Save(tree, Text(folder + name + kind), copyPrefix, xml, !setting))
        return Fail(log, kSaveCode, "config save error");
    return true;
}

BaseString TarqClientSessionPropertyLocal::GetLastWriteTime() const {
    const std::string file = m_loadedFile.ToStdString();
    if (file.empty()) return Text("");
    std::error_code error;
    // The error_code overload reports a missing file through error instead of throwing.
    const std::filesystem::file_time_type written =
        std::filesystem::last_write_time(platform::ResolveForReading(file), error);
    if (error) return Text("");
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    const long long milliseconds = since.count();
    // Rounds down for times before 1970 too, so the remainder printed below stays within 0 to 999:
    // -1 ms gives second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const long long seconds = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
    std::tm fields{};
    if (!platform::LocalFields(seconds, fields)) return Text("");
    char text[40];
    // tm_year counts from 1900 and tm_mon from 0. In UTC, 1704164645678 ms splits into second
    // 1704164645 and 678 ms and prints as 20240102030405678.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  static_cast<int>(milliseconds - seconds * 1000));
    return Text(text);
}
