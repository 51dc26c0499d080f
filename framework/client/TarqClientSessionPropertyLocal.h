#pragma once

#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseString.h"
#include "framework/values/UtilValues.h"

// The files of another service that a client property session in local mode reads and
// writes in place of a connection. With N the service name of the session's target:
// - kSetting: the service's configuration as its own program builds it, the configuration
//   folder's "tarq_config" imported into the emptied tree, then merged over it the
//   configuration folder's N + "_config", the settings folder's (data folder + "conf\")
//   N + "_setting" and N + "_patch.xml"; saving writes N + "_setting" in the settings
//   folder without the nodes marked not to be saved.
// - kDirect: the configuration folder's N + "_config" alone, imported into the emptied
//   tree; saving writes every node back to it.
// ".cfg" is tried before ".xml"; saving writes ".cfg" unless the tuning value
// "TarqServiceObjectCommon.saveXml" is 1, keeps "_back" copies of both previous files and
// a copy in the data folder's "log\" (N + "_setting-" or N + "_config-" + local time),
// each file 0600 and written whole or not at all (TarqSettingsFile::Save).
//
// N must be empty or a plain name (holding no "/", "\", ".." or drive): any other is refused with
// ERROR "unsafe service name:" + N before a path is formed. Entries go to the logger the
// caller passes. Not thread-safe: the session calls it under its own lock.
class TarqClientSessionPropertyLocal {
public:
    enum class Mode { kNone, kSetting, kDirect };

    // Reads the folders from UtilSystemInfo.
    TarqClientSessionPropertyLocal();

    // Reads the folders again (the session's init).
    void ReadFolders();

    // Loads N's files into the tree (emptied first) as the mode says; false, logged, when a
    // file that must exist is missing or unreadable, the tree then holding what the steps
    // before put into it. On success remembers the file whose write time GetLastWriteTime
    // reports: the settings file (its ".xml" name when neither exists) or the configuration
    // file. kNone: false, nothing touched.
    bool Load(Mode mode, const BaseString& serviceName, UtilValues& tree, BaseLog& log);

    // Writes the tree as N's settings (kSetting) or configuration (kDirect) file; false with
    // ERROR "config save error" when it cannot be written. kNone: false.
    bool Save(Mode mode, const BaseString& serviceName, UtilValues& tree, BaseLog& log);

    // The last-write time of the file remembered by the last successful Load, in local time
    // as the 17 digits "%04d%02d%02d%02d%02d%02d%03d"; empty when there is none or it cannot
    // be read. One stat.
    BaseString GetLastWriteTime() const;

    // The configuration folder, ending in "\".
    const BaseString& GetConfPath() const { return m_confPath; }

private:
    bool LoadSetting(const std::string& name, UtilValues& tree, BaseLog& log);
    bool LoadDirect(const std::string& name, UtilValues& tree, BaseLog& log);

    BaseString m_confPath;
    BaseString m_settingPath;
    BaseString m_dataPath;
    BaseString m_loadedFile;
};
