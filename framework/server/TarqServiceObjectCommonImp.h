#pragma once

#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseObjetMapLock.h"
#include "framework/base/BaseString.h"
#include "framework/server/TarqServiceObjectCommon.h"
#include "framework/values/UtilValues.h"

// The configuration access object of a program (TarqServiceObjectCommonFactory, index 0),
// made with a mode: 0 one configuration tree and one active tree for the whole program, 1
// (any other value) one pair per service name, kept in two name tables.
//
// For a service name N (the program name when the caller passes null) it merges, in this
// order, the configuration folder's "tarq_config" and N + "_config" (LoadConfig) and the
// settings folder's (data folder + "conf\") N + "_setting" and N + "_patch.xml"
// (LoadSetting), trying ".cfg" before ".xml"; copies the result into the active tree that
// the service objects read (CopyActive); saves the configuration tree as N's settings with
// backups and a copy in the data folder's "log\" (SaveProperty, TarqSettingsFile::Save),
// enciphered unless the tuning value "TarqServiceObjectCommon.saveXml" is 1; and reads the
// program's port from the discovery configuration "tarq.discovery_config" of the
// configuration folder (GetServicePort). At LoadSetting a settings file that does not parse
// gives way to its backup (a WARN entry), and temporary files that killed saves of N left in
// the settings folder and the log folder are removed. Every failure answers false, 0, -1 or an empty
// tree with one ERROR entry (empty first text, the message second) on the logger
// "TarqServiceObjectCommon"; nothing throws.
//
// A name that would reach a file name must be empty or a plain name (platform::IsSafeName:
// no "/", "\", ".." or drive); any other is refused with ERROR "unsafe service name:" + N.
// Operations run on the caller's thread. The name tables take their own timed mutex (code
// 0, 2000 ms); a lock that cannot be had counts as a name that is not there. Apart from
// that the object adds no lock: the trees guard themselves (UtilValues::Lock), and the
// discovery configuration is read by the start-up thread.
class TarqServiceObjectCommonImp : public TarqServiceObjectCommon {
public:
    using TarqServiceObjectCommon::operator=;

    explicit TarqServiceObjectCommonImp(int mode);
    ~TarqServiceObjectCommonImp() override;

    TarqServiceObjectCommon* NewInstance(int mode) override;
    // A new body of the same mode holding deep copies of every tree (null when memory runs
    // out or a name table's lock cannot be had).
    TarqServiceObjectCommon* CloneInstance() override;

    bool LoadConfig(const char* serviceName) override;
    bool LoadSetting(const char* serviceName) override;
    bool CopyActive(const char* serviceName) override;
    bool SaveProperty(const char* serviceName) override;
    UtilValues GetConfig(const char* serviceName) override;
    UtilValues GetActivePropertyInstance(const char* serviceName) override;
    // The "port" of the first "/serviceList/_service" entry whose "name" is the name and
    // whose "group" is 0; 0 when the discovery configuration cannot be read, -1 when no
    // such entry has a port.
    int GetServicePort(const char* serviceName) override;
    UtilValues GetDiscoveryConfig() override;

    // Runs the initialisation again: a mode other than 0 switches to one tree pair per name
    // (never back); the folders and the program name are read again. true.
    bool ReInit(int mode);
    // Reads the discovery configuration once per object; a failed attempt is repeated at the
    // next call.
    bool LoadDiscoveryConfig();

private:
    using NameTable = BaseObjetMapLock<BaseString, UtilValues*>;

    bool Init(int mode);
    // N for the file names of the name; false (logged) for a name that would leave its folder.
    bool FileName(const char* serviceName, std::string& name);
    // The data folder's "log\", where saves put their time-stamped copies.
    static BaseString LogFolder();
    // The configuration tree the name works on, shared; an empty handle (logged "config not
    // found:" + name) when multi-name mode has none.
    UtilValues SelectConfig(const char* serviceName);
    bool Fail(const std::string& message);

    BaseLog m_log;
    bool m_multiName = false;
    // Single-name mode only; in multi-name mode each operation works on the tree it took from
    // the table, so that operations for different names on different threads never meet.
    UtilValues m_config;
    UtilValues m_active;
    NameTable m_configTable;
    NameTable m_activeTable;
    UtilValues m_discovery;
    bool m_discoveryLoaded = false;
    BaseString m_confPath;
    BaseString m_settingPath;
    BaseString m_programName;
};
