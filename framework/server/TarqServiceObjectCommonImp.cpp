/*
 * Builds a service's configuration by laying files over one another in a tree, and looks up its
 * port in a separate discovery tree read on first demand. The calls run in the order LoadConfig,
 * LoadSetting, CopyActive: the first makes the tree, the second lays the settings over that same
 * tree, the third copies it for readers. Single-name mode works on member trees. In multi-name
 * mode SelectConfig takes the tree from a table, so a name that LoadConfig has not registered
 * fails in the later steps.
 */
#include "framework/server/TarqServiceObjectCommonImp.h"

#include <new>

#include "framework/base/BaseLock.h"
#include "framework/base/UtilSystemInfo.h"
#include "framework/server/TarqServiceList.h"
#include "framework/server/TarqSettingsFile.h"
#include "framework/values/UtilValue.h"
#include "framework/values/UtilValuesIO.h"
#include "platform/HostPath.h"

namespace {

constexpr int kTableLock = 0;

// Why a name table gave no tree.
enum class Lookup { kFound, kNotThere, kNoTree };

// Null and the empty text share one key. In multi-name mode a null name is therefore stored under
// "", although its files carry the program name.
BaseString Key(const char* serviceName) { return BaseString(serviceName ? serviceName : ""); }

// The tree stored under the name, shared, found and read under the table's lock in one go:
// the table's cursor is shared by every caller.
Lookup Find(BaseObjetMapLock<BaseString, UtilValues*>& table, const char* serviceName, UtilValues& tree) {
    // Held until the return, so that the cursor set by Find is still this caller's when GetSecond
    // reads it. Otherwise another thread could move it in between and this caller would get
    // another name's tree.
    BaseLock lock(table.GetContainerMutex());
    if (!lock.Lock(kTableLock) || !table.Find(Key(serviceName))) return Lookup::kNotThere;
    UtilValues stored = table.GetSecond();
    // An entry can be there without a tree, since CopyTable stores a null handle for such a name;
    // it gets a log message of its own.
    if (stored.IsNull()) return Lookup::kNoTree;
    tree.Assign(stored);
    return Lookup::kFound;
}

// Deep copies of every entry of `from` into the empty table `to`; false when from's lock
// cannot be had.
bool CopyTable(BaseObjetMapLock<BaseString, UtilValues*>& from,
               BaseObjetMapLock<BaseString, UtilValues*>& to) {
    // Only the source needs the lock here: the target belongs to a clone that no other thread
    // knows yet.
    BaseLock lock(from.GetContainerMutex());
    if (!lock.Lock(kTableLock)) return false;
    for (auto& [name, tree] : from.Entries())
        to.Add(name, tree && !tree->IsNull() ? tree->CopyTree(0) : UtilValues(0, 0, kHandleNull));
    return true;
}

}  // namespace

// The trees start empty but valid, so reading before the first load finds no nodes instead of a
// null handle.
TarqServiceObjectCommonImp::TarqServiceObjectCommonImp(int mode)
    : TarqServiceObjectCommon(BaseBodyTag{}),
      m_config(0, 0, kHandleReference),
      m_active(0, 0, kHandleReference),
      m_discovery(0, 0, kHandleReference) {
    Init(mode);
}

TarqServiceObjectCommonImp::~TarqServiceObjectCommonImp() = default;

TarqServiceObjectCommon* TarqServiceObjectCommonImp::NewInstance(int mode) {
    return new (std::nothrow) TarqServiceObjectCommonImp(mode);
}

TarqServiceObjectCommon* TarqServiceObjectCommonImp::CloneInstance() {
    auto* copy = new (std::nothrow) TarqServiceObjectCommonImp(m_multiName ? 1 : 0);
    if (!copy) return nullptr;
    // A table that cannot be locked would leave the clone incomplete, so it is deleted and the
    // caller gets null.
    if (!CopyTable(m_configTable, copy->m_configTable) || !CopyTable(m_activeTable, copy->m_activeTable)) {
        delete copy;
        return nullptr;
    }
    copy->m_config = m_config;
    copy->m_active = m_active;
    copy->m_discovery = m_discovery;
    copy->m_discoveryLoaded = m_discoveryLoaded;
    // Replaces what the constructor has just read from the system, so the clone keeps the source's
    // folders and name even if the system's have changed since.
    copy->m_confPath = m_confPath;
    copy->m_settingPath = m_settingPath;
    copy->m_programName = m_programName;
    return copy;
}

bool TarqServiceObjectCommonImp::Init(int mode) {
    if (mode != 0) m_multiName = true;
    m_log.SetName("TarqServiceObjectCommon");
    UtilSystemInfo system;
    // File names are appended to these folders with no separator between, so both system paths
    // must end in one.
    m_confPath = system.GetConfPath();
    m_settingPath = BaseString(system.GetDataPath().ToStdString() + "conf\\");
    m_programName = system.GetProgramName(false);
    return true;
}

bool TarqServiceObjectCommonImp::ReInit(int mode) { return Init(mode); }

// Gives false so that a failing step can end in "return Fail(...)"; callers with another failure
// answer drop the result.
bool TarqServiceObjectCommonImp::Fail(const std::string& message) {
    m_log.Error(0, "", BaseString(message));
    return false;
}

BaseString TarqServiceObjectCommonImp::LogFolder() {
    return BaseString(UtilSystemInfo().GetDataPath().ToStdString() + "log\\");
}

bool TarqServiceObjectCommonImp::FileName(const char* serviceName, std::string& name) {
    // Only null becomes the program name. An empty text stays empty and leads to files such as
    // "_config".
    name = serviceName ? serviceName : m_programName.ToStdString();
    if (name.empty() || platform::IsSafeName(name)) return true;
    return Fail("unsafe service name:" + name);
}

UtilValues TarqServiceObjectCommonImp::SelectConfig(const char* serviceName) {
    // A reference to the member, not a copy: what the caller changes in it changes m_config.
    if (!m_multiName) return UtilValues(m_config, kHandleReference);
    UtilValues tree(0, 0, kHandleNull);
    if (Find(m_configTable, serviceName, tree) != Lookup::kFound)
        Fail("config not found:" + Key(serviceName).ToStdString());
    return tree;
}

bool TarqServiceObjectCommonImp::LoadConfig(const char* serviceName) {
    std::string name;
    if (!FileName(serviceName, name)) return false;
    // Single-name mode refills the member in place, so handles given out earlier see the reload.
    // Multi-name mode fills a new tree that is registered only after both files have been read.
    UtilValues tree =
        m_multiName ? UtilValues(0, 0, kHandleReference) : UtilValues(m_config, kHandleReference);
    // The old contents go before the files are looked for, so a load that finds no base file
    // leaves the program's tree empty.
    if (!m_multiName) tree.DeleteChildNodes(0);
    UtilValuesIO io;
    const std::string folder = m_confPath.ToStdString();
    int permissions = 0;

    const BaseString base = TarqSettingsFile::FindCfgOrXml(BaseString(folder + "tarq_config"), &permissions);
    if (base.GetLength() == 0) return Fail("tarq-config file not found");
    m_log.Debug(0, "", base, permissions);
    if (!io.Import(tree, base)) return Fail("tarq-config import error");

    const BaseString service =
        TarqSettingsFile::FindCfgOrXml(BaseString(folder + name + "_config"), &permissions);
    if (service.GetLength() == 0) return Fail("****_config file not found");
    m_log.Debug(0, "", service, permissions);
    // Lays the service's file over the base: a node in both takes the service's value, and a node
    // only in the service's file is added.
    if (!io.Overload(tree, service)) return Fail("config overload error");

    // The first tree loaded for a name stays in the table.
    if (m_multiName) m_configTable.Add(Key(serviceName), tree);
    return true;
}

bool TarqServiceObjectCommonImp::LoadSetting(const char* serviceName) {
    // The overlays below go into the stored tree itself, so nothing has to be stored again at the
    // end.
    UtilValues tree = SelectConfig(serviceName);
    std::string name;
    if (tree.IsNull() || !FileName(serviceName, name)) return false;
    UtilValuesIO io;
    const std::string folder = m_settingPath.ToStdString();
    // Saves cut short by a kill leave their temporary files; nothing of this name is written now.
    const int stale = TarqSettingsFile::RemoveStaleTemporaries(m_settingPath, name + "_setting") +
                      TarqSettingsFile::RemoveStaleTemporaries(LogFolder(), name + "_setting-");
    if (stale > 0) m_log.Info(0, "stale temporary files removed", "", stale);

    const std::string stem = folder + name + "_setting";
    const BaseString setting = TarqSettingsFile::FindCfgOrXml(BaseString(stem), nullptr);
    if (setting.GetLength() == 0) {
        m_log.Info(0, "", "load default setting");
    } else if (io.Overload(tree, setting)) {
        m_log.Info(0, "", "load setting file");
    } else {
        // The backup a save made of this file before it replaced it.
        const std::string extension = setting.ToStdString().substr(stem.size());
        // Cutting the stem off the found name leaves its extension: "svc_setting.cfg" leads to
        // "svc_setting_back.cfg". A backup with the other extension is not tried.
        const BaseString backup(stem + "_back" + extension);
        if (!TarqSettingsFile::Exists(backup, nullptr) || !io.Overload(tree, backup))
            return Fail("setting overload error");
        m_log.Warn(0, "setting overload error", "load backup setting");
    }

    const BaseString patch(folder + name + "_patch.xml");
    // Comes last so that its values win over the saved settings. Unlike a broken settings file, a
    // broken patch is only logged: the false from Fail is dropped and the load succeeds.
    if (TarqSettingsFile::Exists(patch, nullptr)) {
        if (io.Overload(tree, patch))
            m_log.Info(0, "", "load patch setting");
        else
            Fail("patch overload error");
    }
    return true;
}

bool TarqServiceObjectCommonImp::CopyActive(const char* serviceName) {
    // Here each call brings the active tree up to date, while in multi-name mode a second call for
    // a name changes nothing.
    if (!m_multiName) {
        m_active = m_config;
        return true;
    }
    UtilValues tree = SelectConfig(serviceName);
    if (tree.IsNull()) return false;
    // The first active tree made for a name stays in the table.
    m_activeTable.Add(Key(serviceName), tree.CopyTree(0));
    return true;
}

bool TarqServiceObjectCommonImp::SaveProperty(const char* serviceName) {
    UtilValues tree = SelectConfig(serviceName);
    std::string name;
    if (tree.IsNull() || !FileName(serviceName, name)) return false;
    UtilSystemInfo system;
    const bool xml = system.GetConfValue("TarqServiceObjectCommon.saveXml", 0, 0, 1) == 1;
    const BaseString stem(m_settingPath.ToStdString() + name + "_setting");
    const BaseString copyPrefix(LogFolder().ToStdString() + name + "_setting-");
    if (!TarqSettingsFile::Save(tree, stem, copyPrefix, xml, false)) return Fail("setting export error");
    return true;
}

UtilValues TarqServiceObjectCommonImp::GetConfig(const char* serviceName) {
    UtilValues tree = SelectConfig(serviceName);
    // The empty tree given for an unknown name is stored nowhere, so edits made to it are lost.
    return tree.IsNull() ? UtilValues(0, 0, kHandleReference) : tree;
}

UtilValues TarqServiceObjectCommonImp::GetActivePropertyInstance(const char* serviceName) {
    if (!m_multiName) return UtilValues(m_active, kHandleReference);
    UtilValues tree(0, 0, kHandleNull);
    switch (Find(m_activeTable, serviceName, tree)) {
        case Lookup::kFound:
            return tree;
        case Lookup::kNotThere:
            Fail("active config not found:" + Key(serviceName).ToStdString());
            break;
        case Lookup::kNoTree:
            Fail("active config not found 2:" + Key(serviceName).ToStdString());
            break;
    }
    return UtilValues(0, 0, kHandleReference);
}

bool TarqServiceObjectCommonImp::LoadDiscoveryConfig() {
    if (m_discoveryLoaded) return true;
    const BaseString file = TarqSettingsFile::FindCfgOrXml(
        BaseString(m_confPath.ToStdString() + "tarq.discovery_config"), nullptr);
    if (file.GetLength() == 0) return Fail("tarq.discovery_config file not found");
    // Removes what an import that failed part way may have left before the file is tried again.
    m_discovery.DeleteChildNodes(0);
    UtilValuesIO io;
    if (!io.Import(m_discovery, file)) return Fail("tarq.discovery_config load error");
    m_log.Debug(0, "load tarq.discovery_config", file);
    m_discoveryLoaded = true;
    return true;
}

UtilValues TarqServiceObjectCommonImp::GetDiscoveryConfig() {
    LoadDiscoveryConfig();
    return UtilValues(m_discovery, kHandleReference);
}

int TarqServiceObjectCommonImp::GetServicePort(const char* serviceName) {
    if (!LoadDiscoveryConfig()) return 0;
    // The name is only compared with list entries and reaches no file, so it does not go through
    // FileName.
    const BaseString search = serviceName ? BaseString(serviceName) : m_programName;
    m_log.Debug(0, "search name", search);
    const TarqServiceList list(m_discovery);
    int id = list.GetFirstEntry();
    if (id <= 0) return -1;
    // Passes over entries of the name in other groups. With svc in group 1 on port 11001 and later
    // svc in group 0 on 11000, the first match is skipped, the search resumes at its next sibling
    // and 11000 is returned.
    for (;;) {
        id = list.FindEntry(id, search.GetStringPtr());
        if (id < 0) {
            Fail("get ip error");
            return -1;
        }
        m_log.Debug(0, "", "found", id);
        const TarqServiceListEntry entry = list.GetEntry(id);
        // A missing group also reads as 0, so the flag has to be tested too.
        if (entry.hasGroup && entry.group == 0) {
            // The first entry in group 0 decides: if it has no port, later ones are not tried.
            if (entry.hasPort) return entry.port;
            Fail("get port error");
            return -1;
        }
        id = list.GetNextEntry(id);
        // A passed-over match at the very end of the list gives -1 without the error entry that a
        // fruitless search writes.
        if (id < 0) return -1;
    }
}
