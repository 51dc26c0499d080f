/*
 * Runs the configuration object over files written for each test, through its handle or, for
 * ReInit, on the body itself. A typical test writes the layer files, goes through LoadConfig,
 * LoadSetting and CopyActive, then reads values back by path and counts log entries by level and
 * text. The values are chosen to name the file they came from, so a wrong merge order shows in the
 * comparison itself. Counts run on within a test until ClearLog is called, which is why several
 * tests clear the log before a new round.
 */
#include "framework/server/TarqServiceObjectCommonImp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/server/testing/TarqServiceConfigTestTables.h"
#include "framework/values/UtilValue.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;

namespace {

using Tables = TarqServiceConfigTestTables;
// The level numbers that Logged expects as its first argument.
constexpr int kError = 2;
constexpr int kWarn = 3;
constexpr int kInfo = 5;

// These give paths in the program's own notation. Code that uses std::filesystem has to pass them
// through Host first to reach the files.
std::string Conf(const std::string& name) { return Tables::kConfFolder + name; }
std::string Setting(const std::string& name) { return Tables::kSettingFolder + name; }

// One element with a string value.
std::string E(const std::string& name, const std::string& value, const std::string& attributes = "") {
    // The attributes are appended as given, so they must begin with a space, as the save="false"
    // in WriteLayers does.
    return "\t<" + name + " value=\"" + value + "\"" + attributes + "/>\r\n";
}

// Group and port are typed long. The ip is the same for all entries because no test here looks at
// it.
std::string Entry(const std::string& name, int group, int port) {
    return "\t\t<_service><name value=\"" + name + "\"/><group type=\"long\" value=\"" +
           std::to_string(group) + "\"/><ip value=\"127.0.0.1\"/><port type=\"long\" value=\"" +
           std::to_string(port) + "\"/></_service>\r\n";
}

// Gives a marker for a path without text, since building a std::string from a null pointer is
// undefined and would hide which value was missing.
std::string Text(const UtilValues& tree, const char* path) {
    const char* text = tree.GetStringPtr(path);
    return text ? text : "<none>";
}

class TarqServiceObjectCommonImpTest : public ::testing::Test {
protected:
    // The four layers of service svc, each setting the values below it.
    void WriteLayers() {
        // The final value of a letter names the last layer that wrote it: a stays "base", b ends
        // as "config", c as "setting" and d as "patch". The node e first appears in the service's
        // file, and hidden is marked not to be saved.
        m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base") + E("b", "base") + E("c", "base") +
                                                          E("d", "base") +
                                                          E("hidden", "base", " save=\"false\""));
        m_tables.WriteValues(Conf("svc_config.xml"),
                             E("b", "config") + E("c", "config") + E("d", "config") + E("e", "config"));
        m_tables.WriteValues(Setting("svc_setting.xml"), E("c", "setting") + E("d", "setting"));
        m_tables.WriteValues(Setting("svc_patch.xml"), E("d", "patch"));
    }

    bool Start(TarqServiceObjectCommon& common, const char* name) {
        // Stops at the first step that fails. The order matters, because LoadSetting and
        // CopyActive work on the tree that LoadConfig made.
        return common.LoadConfig(name) && common.LoadSetting(name) && common.CopyActive(name);
    }

    // Writes the tuning value that SaveProperty looks up at each save, so it also acts on an
    // object that already exists.
    void SetSaveXml(int value) {
        platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + m_tables.ProgramName() + "\\conf")
            .WriteDword("TarqServiceObjectCommon.saveXml", static_cast<uint32_t>(value));
    }

    std::vector<fs::path> LogCopies(const std::string& name) const {
        // The copies carry a stamp of 14 digits and either extension. The whole name has to match,
        // so a temporary file with a longer name is not counted.
        const std::regex copy(name + R"(_setting-\d{14}\.(cfg|xml))");
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(m_tables.Host(Tables::kLogFolder)))
            if (std::regex_match(entry.path().filename().string(), copy)) copies.push_back(entry.path());
        return copies;
    }

    Tables m_tables;
};

TEST_F(TarqServiceObjectCommonImpTest, LayersMergeInOrderAndTheActiveTreeIsACopy) {
    WriteLayers();
    // The first argument is the mode of the body; 0 keeps one pair of trees for the whole program.
    TarqServiceObjectCommon common(0, 0, kHandleReference);
    ASSERT_TRUE(Start(common, "svc"));
    // The handle stays on the object's own tree, so the reload at the end of this test is seen
    // through it without asking again.
    UtilValues config = common.GetConfig("svc");
    UtilValues active = common.GetActivePropertyInstance("svc");
    // The active tree has to hold the same merged values as the configuration tree, so both go
    // through one list.
    for (UtilValues* tree : {&config, &active}) {
        EXPECT_EQ(Text(*tree, "/a"), "base");
        EXPECT_EQ(Text(*tree, "/b"), "config");
        EXPECT_EQ(Text(*tree, "/c"), "setting");
        EXPECT_EQ(Text(*tree, "/d"), "patch");
        EXPECT_EQ(Text(*tree, "/e"), "config") << "a layer adds nodes";
    }
    EXPECT_EQ(m_tables.Logged(kInfo, "load setting file"), 1);
    EXPECT_EQ(m_tables.Logged(kInfo, "load patch setting"), 1);

    // Edits of the configuration tree reach the service objects only at the next start.
    ASSERT_TRUE(config.SetString("/a", "edited"));
    // CopyActive made a separate tree, so the edit does not show here until it runs again.
    EXPECT_EQ(Text(active, "/a"), "base");
    EXPECT_EQ(Text(common.GetConfig(nullptr), "/a"), "edited")
        << "one tree for the program, whatever the name";
    EXPECT_EQ(Text(common.GetConfig("other"), "/a"), "edited");

    // LoadConfig starts again from the base layer.
    ASSERT_TRUE(common.LoadConfig("svc"));
    EXPECT_EQ(Text(config, "/a"), "base");
    // Back to "config" because LoadConfig reads only the two lower layers; the settings come in
    // again with LoadSetting.
    EXPECT_EQ(Text(config, "/c"), "config");
}

TEST_F(TarqServiceObjectCommonImpTest, CfgIsReadInsteadOfXmlInEveryLayerAndThePatchIsOnlyXml) {
    // Both formats exist with different values, so the value that is read tells which file was
    // taken.
    m_tables.WriteValues(Conf("tarq_config.cfg"), E("base", "cfg"));
    // The extra node shows that the .xml is not merged underneath the .cfg: if it were, "/onlyXml"
    // would be found.
    m_tables.WriteValues(Conf("tarq_config.xml"), E("base", "xml") + E("onlyXml", "base"));
    m_tables.WriteValues(Conf("svc_config.cfg"), E("config", "cfg"));
    m_tables.WriteValues(Conf("svc_config.xml"), E("config", "xml"));
    m_tables.WriteValues(Setting("svc_setting.cfg"), E("setting", "cfg"));
    m_tables.WriteValues(Setting("svc_setting.xml"), E("setting", "xml"));
    m_tables.WriteValues(Setting("svc_patch.cfg"), E("patch", "cfg"));
    // The discovery file follows the same rule; port 20000 stands for the .cfg and 30000 for the
    // .xml.
    m_tables.WriteValues(Conf("tarq.discovery_config.cfg"),
                         "\t<serviceList>\r\n" + Entry("svc", 0, 20000) + "\t</serviceList>\r\n");
    m_tables.WriteValues(Conf("tarq.discovery_config.xml"),
                         "\t<serviceList>\r\n" + Entry("svc", 0, 30000) + "\t</serviceList>\r\n");

    TarqServiceObjectCommon common(0, 0, kHandleReference);
    ASSERT_TRUE(Start(common, "svc"));
    UtilValues active = common.GetActivePropertyInstance(nullptr);
    EXPECT_EQ(Text(active, "/base"), "cfg");
    EXPECT_EQ(Text(active, "/onlyXml"), "<none>");
    EXPECT_EQ(Text(active, "/config"), "cfg");
    EXPECT_EQ(Text(active, "/setting"), "cfg");
    EXPECT_EQ(Text(active, "/patch"), "<none>") << "a patch is read as .xml only";
    EXPECT_EQ(common.GetServicePort("svc"), 20000);
}

// Takes one object through the failure points of LoadConfig in their order by repairing one file
// at a time. The log is not cleared in between, so a count of 1 also says that the message did not
// come from an earlier step.
TEST_F(TarqServiceObjectCommonImpTest, MissingAndBrokenFilesGiveTheirErrors) {
    TarqServiceObjectCommon common(0, 0, kHandleReference);
    EXPECT_FALSE(common.LoadConfig("svc"));
    EXPECT_EQ(m_tables.Logged(kError, "tarq-config file not found"), 1);

    // The elements are closed in the wrong order, so the file is found but does not parse.
    m_tables.WriteRaw(Conf("tarq_config.xml"), "<values><a></b></values>");
    EXPECT_FALSE(common.LoadConfig("svc"));
    EXPECT_EQ(m_tables.Logged(kError, "tarq-config import error"), 1);

    m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base"));
    EXPECT_FALSE(common.LoadConfig("svc"));
    EXPECT_EQ(m_tables.Logged(kError, "****_config file not found"), 1);
    EXPECT_EQ(Text(common.GetConfig("svc"), "/a"), "base") << "what was imported before the failure stays";

    // A .cfg is expected to be enciphered, so plain text in it makes the overlay fail.
    m_tables.WriteRaw(Conf("svc_config.cfg"), "not enciphered");
    EXPECT_FALSE(common.LoadConfig("svc"));
    EXPECT_EQ(m_tables.Logged(kError, "config overload error"), 1);
    // While the broken .cfg exists it is preferred to the .xml written next, so it has to go
    // first.
    fs::remove(m_tables.Host(Conf("svc_config.cfg")));
    m_tables.WriteValues(Conf("svc_config.xml"), E("b", "config"));
    ASSERT_TRUE(common.LoadConfig("svc"));

    // No settings file: the defaults stand, the patch still applies.
    m_tables.WriteValues(Setting("svc_patch.xml"), E("b", "patch"));
    EXPECT_TRUE(common.LoadSetting("svc"));
    EXPECT_EQ(m_tables.Logged(kInfo, "load default setting"), 1);
    EXPECT_EQ(Text(common.GetConfig("svc"), "/b"), "patch");

    // A settings file that does not merge fails the load and keeps the patch out.
    ASSERT_TRUE(common.LoadConfig("svc"));
    m_tables.WriteRaw(Setting("svc_setting.xml"), "<values>");
    EXPECT_FALSE(common.LoadSetting("svc"));
    EXPECT_EQ(m_tables.Logged(kError, "setting overload error"), 1);
    // The reload before this step put b back to "config", so the value shows that neither the
    // broken settings file nor the patch on disk got in.
    EXPECT_EQ(Text(common.GetConfig("svc"), "/b"), "config");

    // A patch that does not merge is logged and the load goes on.
    m_tables.WriteValues(Setting("svc_setting.xml"), E("b", "setting"));
    m_tables.WriteRaw(Setting("svc_patch.xml"), "<values>");
    EXPECT_TRUE(common.LoadSetting("svc"));
    EXPECT_EQ(m_tables.Logged(kError, "patch overload error"), 1);
    // The settings layer had been laid over the tree before the patch failed, and it stays.
    EXPECT_EQ(Text(common.GetConfig("svc"), "/b"), "setting");
}

TEST_F(TarqServiceObjectCommonImpTest, ASettingsFileThatDoesNotParseGivesWayToItsBackup) {
    m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base"));
    m_tables.WriteValues(Conf("svc_config.xml"), E("b", "config"));
    TarqServiceObjectCommon common(0, 0, kHandleReference);
    ASSERT_TRUE(common.LoadConfig("svc"));
    // A lone Shift_JIS lead byte, as a value saved once could hold.
    m_tables.WriteRaw(Setting("svc_setting.xml"), Tables::Xml(E("b", "\x82")));
    // The backup needs the same extension as the broken file, since LoadSetting tries no other.
    m_tables.WriteValues(Setting("svc_setting_back.xml"), E("b", "saved before"));
    EXPECT_TRUE(common.LoadSetting("svc"));
    EXPECT_EQ(Text(common.GetConfig("svc"), "/b"), "saved before");
    EXPECT_EQ(m_tables.Logged(kWarn, "load backup setting"), 1);

    // A broken backup too: the load fails as before.
    m_tables.WriteRaw(Setting("svc_setting_back.xml"), "<values>");
    ASSERT_TRUE(common.LoadConfig("svc"));
    // The reload above took the earlier backup value out of the tree; now neither the file nor its
    // backup can be merged.
    EXPECT_FALSE(common.LoadSetting("svc"));
    EXPECT_EQ(m_tables.Logged(kError, "setting overload error"), 1);
}

TEST_F(TarqServiceObjectCommonImpTest, AStartRemovesTheTemporaryFilesOfItsKilledSavesOnly) {
    m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base"));
    m_tables.WriteValues(Conf("svc_config.xml"), E("b", "config"));
    // The names to be removed start with the service's settings name and end in ".tmp." and six
    // characters. Each name that stays lacks at least one of the two.
    const struct {
        std::string path;
        bool stays;
    } files[] = {
        {Setting("svc_setting.xml.tmp.Ab12Cd"), false},
        {Setting("svc_setting_back.cfg.tmp.x9Y8z7"), false},
        {std::string(Tables::kLogFolder) + "svc_setting-20261216101010.cfg.tmp.qWeRtY", false},
        {Setting("svc_setting.xml"), true},
        {Setting("svc_setting.xml.tmp"), true},            // not a temporary name
        {Setting("other_setting.xml.tmp.Ab12Cd"), true},   // another service's
        {Setting("svc_notes.txt.tmp.Ab12Cd"), true},       // no settings file's
        {std::string(Tables::kLogFolder) + "svc_setting-20261216101010.cfg", true},
    };
    // All of them hold a readable tree, because "svc_setting.xml" is among them and is loaded by
    // the start below.
    for (const auto& f : files) m_tables.WriteRaw(f.path, Tables::Xml(E("c", "kept")));
    TarqServiceObjectCommon common(0, 0, kHandleReference);
    ASSERT_TRUE(Start(common, "svc"));
    for (const auto& f : files) EXPECT_EQ(fs::exists(m_tables.Host(f.path)), f.stays) << f.path;
    EXPECT_EQ(Text(common.GetConfig("svc"), "/c"), "kept");
}

TEST_F(TarqServiceObjectCommonImpTest, SaveKeepsBackupsAndLogCopiesOwnerOnlyAndIsReadAtTheNextStart) {
    WriteLayers();
    const fs::path xml = m_tables.Host(Setting("svc_setting.xml"));
    const fs::path cfg = m_tables.Host(Setting("svc_setting.cfg"));
    // Lets others read the old file, so that the permission check at the end shows its backup came
    // out readable by the owner only.
    fs::permissions(xml, fs::perms::owner_all | fs::perms::others_read);
    // Taken before the first save, to prove that the backup is the old file byte for byte.
    const std::string firstSettings = Tables::ReadBytes(xml);
    {
        TarqServiceObjectCommon common(0, 0, kHandleReference);
        ASSERT_TRUE(Start(common, "svc"));
        // The handle is a temporary, but it refers to the object's tree, so the edit is still
        // there when SaveProperty writes it.
        common.GetConfig("svc").SetString("/a", "saved");
        ASSERT_TRUE(common.SaveProperty("svc"));  // saveXml 0 by default
    }
    // The .xml has become the backup. One current file is left, so the next start has no old .xml
    // beside the new .cfg.
    EXPECT_FALSE(fs::exists(xml));
    EXPECT_EQ(Tables::ReadBytes(m_tables.Host(Setting("svc_setting_back.xml"))), firstSettings);
    ASSERT_TRUE(fs::exists(cfg));
    // The search is tied to position 0, so a result other than 0 means that the file does not
    // begin with an XML declaration.
    EXPECT_NE(Tables::ReadBytes(cfg).rfind("<?xml", 0), 0u) << "enciphered";
    std::vector<fs::path> copies = LogCopies("svc");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].extension(), ".cfg");
    // The copy in the log folder has the same bytes as the file now current.
    EXPECT_EQ(Tables::ReadBytes(copies[0]), Tables::ReadBytes(cfg));
    const std::string firstCfg = Tables::ReadBytes(cfg);

    // The next start reads the .cfg; the patch's value was saved with it and outlives the patch.
    fs::remove(m_tables.Host(Setting("svc_patch.xml")));
    {
        TarqServiceObjectCommon common(0, 0, kHandleReference);
        ASSERT_TRUE(Start(common, "svc"));
        UtilValues active = common.GetActivePropertyInstance("svc");
        EXPECT_EQ(Text(active, "/a"), "saved");
        EXPECT_EQ(Text(active, "/d"), "patch");

        // Switches the format between two saves, so this time the .cfg becomes the backup and the
        // .xml the current file.
        SetSaveXml(1);
        ASSERT_TRUE(common.SaveProperty("svc"));
    }
    EXPECT_FALSE(fs::exists(cfg));
    EXPECT_EQ(Tables::ReadBytes(m_tables.Host(Setting("svc_setting_back.cfg"))), firstCfg);
    // The backups of the two formats have different names, so the second save leaves the backup of
    // the first one alone.
    EXPECT_EQ(Tables::ReadBytes(m_tables.Host(Setting("svc_setting_back.xml"))), firstSettings);
    ASSERT_TRUE(fs::exists(xml));
    UtilValues saved(0, 0, kHandleReference);
    // Imported directly, without the object, so that only what the file itself holds is seen and
    // not the layers below it.
    ASSERT_TRUE(UtilValuesIO().Import(saved, BaseString(Setting("svc_setting.xml"))));
    EXPECT_EQ(Text(saved, "/a"), "saved");
    EXPECT_EQ(Text(saved, "/b"), "config") << "the lower layers are written too";
    EXPECT_EQ(saved.GetId("/hidden"), -1) << "nodes marked not to be saved are left out";

    copies = LogCopies("svc");
    EXPECT_GE(copies.size(), 1u);
    EXPECT_LE(copies.size(), 2u) << "two saves within one second share one copy name";
    // The patch, which no save touches, was deleted above, so the files left here are the current
    // one and the two backups.
    for (const auto& entry : fs::directory_iterator(m_tables.Host(Tables::kSettingFolder)))
        EXPECT_EQ(fs::status(entry).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    for (const fs::path& copy : copies)
        EXPECT_EQ(fs::status(copy).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TarqServiceObjectCommonImpTest, AFailedSaveKeepsTheCurrentSettingsFile) {
    WriteLayers();
    const std::string current = Tables::ReadBytes(m_tables.Host(Setting("svc_setting.xml")));
    // A directory with something in it, under the name of the file to be written, cannot be
    // replaced by a file, so the save fails.
    fs::create_directories(m_tables.Host(Setting("svc_setting.cfg")) / "blocked");
    TarqServiceObjectCommon common(0, 0, kHandleReference);
    // LoadConfig is enough here, because SaveProperty writes the configuration tree and not the
    // active one.
    ASSERT_TRUE(common.LoadConfig("svc"));
    EXPECT_FALSE(common.SaveProperty("svc"));
    EXPECT_EQ(m_tables.Logged(kError, "setting export error"), 1);
    EXPECT_EQ(Tables::ReadBytes(m_tables.Host(Setting("svc_setting.xml"))), current);
    // The failed save leaves no copy in the log folder either.
    EXPECT_TRUE(LogCopies("svc").empty());
}

TEST_F(TarqServiceObjectCommonImpTest, NamesThatWouldLeaveTheirFolderAreRefused) {
    WriteLayers();
    // Files a name with "..", "/" or "\" would reach.
    m_tables.WriteValues(std::string("C:\\Program Files\\Korrin\\Tarq\\x_config.xml"), E("b", "outside"));
    // The names cover both separators and the two dot names. The first two would reach the file
    // written just above, one level over the configuration folder.
    for (const char* name : {"..\\x", "../x", "sub/x", "sub\\x", "..", "."}) {
        SCOPED_TRACE(name);
        m_tables.ClearLog();
        TarqServiceObjectCommon single(0, 0, kHandleReference);
        EXPECT_FALSE(single.LoadConfig(name));
        EXPECT_FALSE(single.LoadSetting(name));
        EXPECT_FALSE(single.SaveProperty(name));
        // One entry each from LoadConfig, LoadSetting and SaveProperty. GetConfig adds none, since
        // in single-name mode it does not look at the name.
        EXPECT_EQ(m_tables.Logged(kError, std::string("unsafe service name:") + name), 3);
        EXPECT_EQ(Text(single.GetConfig(name), "/b"), "<none>");
        TarqServiceObjectCommon multi(1, 0, kHandleReference);
        EXPECT_FALSE(multi.LoadConfig(name));
    }
    // Where a save under the name "..\x" would have put its file, one level above the settings
    // folder.
    EXPECT_FALSE(fs::exists(m_tables.Host("C:\\ProgramData\\Korrin\\Tarq\\x_setting.cfg")));
}

TEST_F(TarqServiceObjectCommonImpTest, ANullNameStandsForTheProgramName) {
    const std::string program = m_tables.ProgramName();
    m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base"));
    // Sets the same node as the base file, so the value "program" proves that the file named after
    // the program was read.
    m_tables.WriteValues(Conf(program + "_config.xml"), E("a", "program"));
    m_tables.WriteValues(Conf("tarq.discovery_config.xml"),
                         "\t<serviceList>\r\n" + Entry(program, 0, 10123) + "\t</serviceList>\r\n");
    TarqServiceObjectCommon common(0, 0, kHandleReference);
    ASSERT_TRUE(Start(common, nullptr));
    EXPECT_EQ(Text(common.GetActivePropertyInstance(nullptr), "/a"), "program");
    // GetServicePort turns null into the program name by itself, apart from the file names, so it
    // needs a check of its own.
    EXPECT_EQ(common.GetServicePort(nullptr), 10123);
    ASSERT_TRUE(common.SaveProperty(nullptr));
    EXPECT_TRUE(fs::exists(m_tables.Host(Setting(program + "_setting.cfg"))));
}

TEST_F(TarqServiceObjectCommonImpTest, MultiNameModeKeepsOneTreePairPerName) {
    m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base"));
    m_tables.WriteValues(Conf("one_config.xml"), E("a", "one"));
    m_tables.WriteValues(Conf("two_config.xml"), E("a", "two"));
    m_tables.WriteValues(Setting("two_setting.xml"), E("b", "two setting"));
    // Mode 1 keeps a pair of trees for each name.
    TarqServiceObjectCommon common(1, 0, kHandleReference);
    ASSERT_TRUE(Start(common, "one"));
    ASSERT_TRUE(Start(common, "two"));
    EXPECT_EQ(Text(common.GetActivePropertyInstance("one"), "/a"), "one");
    // Only "two" has a settings file, and its node must not turn up in the tree of "one".
    EXPECT_EQ(Text(common.GetActivePropertyInstance("one"), "/b"), "<none>");
    EXPECT_EQ(Text(common.GetActivePropertyInstance("two"), "/a"), "two");
    EXPECT_EQ(Text(common.GetActivePropertyInstance("two"), "/b"), "two setting");

    // The first tree loaded for a name stays; the later load is not registered.
    m_tables.WriteValues(Conf("one_config.xml"), E("a", "one again"));
    // Marks the tree that is registered now: if the load below took its place, "/a" would read
    // "one again".
    common.GetConfig("one").SetString("/a", "edited");
    // Succeeds although the tree it has just read is dropped, because the name already has one.
    ASSERT_TRUE(common.LoadConfig("one"));
    EXPECT_EQ(Text(common.GetConfig("one"), "/a"), "edited");
    ASSERT_TRUE(common.CopyActive("one"));
    EXPECT_EQ(Text(common.GetActivePropertyInstance("one"), "/a"), "one")
        << "the first active tree stays too";

    // A name without a tree, or no name, fails and touches no file.
    m_tables.ClearLog();
    // In multi-name mode null is looked up under the empty key and not under the program name, so
    // the messages show an empty name.
    for (const char* name : {"three", static_cast<const char*>(nullptr)}) {
        const std::string shown = name ? name : "";
        EXPECT_FALSE(common.LoadSetting(name));
        EXPECT_FALSE(common.CopyActive(name));
        EXPECT_FALSE(common.SaveProperty(name));
        UtilValues config = common.GetConfig(name);
        // The answer for an unknown name is an empty tree that can be read, not a null handle.
        EXPECT_TRUE(config.IsValid());
        EXPECT_EQ(config.GetSizeOfChildlen(0), 0);
        // LoadSetting, CopyActive, SaveProperty and GetConfig each go through SelectConfig, which
        // writes this entry once per call.
        EXPECT_EQ(m_tables.Logged(kError, "config not found:" + shown), 4);
        UtilValues active = common.GetActivePropertyInstance(name);
        EXPECT_TRUE(active.IsValid());
        EXPECT_EQ(active.GetSizeOfChildlen(0), 0);
        EXPECT_EQ(m_tables.Logged(kError, "active config not found:" + shown), 1);
    }
    std::vector<std::string> settings;
    for (const auto& entry : fs::directory_iterator(m_tables.Host(Tables::kSettingFolder)))
        settings.push_back(entry.path().filename().string());
    // Only the file written at the beginning is there, so the failed saves created nothing.
    EXPECT_EQ(settings, std::vector<std::string>{"two_setting.xml"});

    ASSERT_TRUE(common.SaveProperty("one"));
    UtilValues saved(0, 0, kHandleReference);
    ASSERT_TRUE(UtilValuesIO().Import(saved, BaseString(Setting("one_setting.cfg"))));
    // The edited configuration value was saved, not the "one" that the active tree still holds.
    EXPECT_EQ(Text(saved, "/a"), "edited");
}

TEST_F(TarqServiceObjectCommonImpTest, ThreadsAskingForDifferentNamesEachGetTheirOwnTrees) {
    m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base"));
    const std::vector<std::string> names = {"one", "two", "three", "four"};
    TarqServiceObjectCommon common(1, 0, kHandleReference);
    for (const std::string& name : names) {
        m_tables.WriteValues(Conf(name + "_config.xml"), E("a", name));
        // The names are loaded here on one thread, before the others start; those then only look
        // trees up and ask for copies.
        ASSERT_TRUE(Start(common, name.c_str()));
    }
    // One counter for each thread, made before the threads start, so no two threads write to the
    // same element and no lock is needed.
    std::vector<int> wrong(names.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < names.size(); ++t)
        threads.emplace_back([&, t] {
            const char* name = names[t].c_str();
            // Repeated to give the threads a chance to meet at the cursor of the shared tables. A
            // mix-up would show at once, since "/a" holds the name its tree belongs to.
            for (int i = 0; i < 500; ++i) {
                if (Text(common.GetConfig(name), "/a") != name) ++wrong[t];
                if (Text(common.GetActivePropertyInstance(name), "/a") != name) ++wrong[t];
                // The name already has an active tree, so the call has to succeed without changing
                // what is read above.
                if (!common.CopyActive(name)) ++wrong[t];
            }
        });
    // Joining also makes the final counts visible to this thread before they are compared.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(names.size(), 0));
}

TEST_F(TarqServiceObjectCommonImpTest, ServicePortIsThatOfTheFirstEntryOfTheNameInGroupZero) {
    TarqServiceObjectCommon common(0, 0, kHandleReference);
    EXPECT_EQ(common.GetServicePort("svc"), 0) << "no discovery configuration";
    // Counted before GetDiscoveryConfig is called below, since each of those calls tries the
    // missing file again and writes another entry.
    EXPECT_EQ(m_tables.Logged(kError, "tarq.discovery_config file not found"), 1);
    EXPECT_TRUE(common.GetDiscoveryConfig().IsValid());
    EXPECT_EQ(common.GetDiscoveryConfig().GetSizeOfChildlen(0), 0);

    m_tables.WriteRaw(Conf("tarq.discovery_config.xml"), "<values>");
    EXPECT_EQ(common.GetServicePort("svc"), 0);
    EXPECT_EQ(m_tables.Logged(kError, "tarq.discovery_config load error"), 1);

    // The failed attempts are repeated; once read, the file is not read again.
    m_tables.WriteValues(
        Conf("tarq.discovery_config.xml"),
        "\t<serviceList>\r\n" + Entry("svc", 1, 11001) + Entry("other", 0, 12000) + Entry("svc", 0, 11000) +
            Entry("svc", 0, 11002) + Entry("low", 0, 80) + Entry("grouped", 1, 13000) +
            Entry("grouped", 2, 13001) +
            "\t\t<_service><name value=\"noport\"/><group type=\"long\" value=\"0\"/></_service>\r\n" +
            Entry("last", 1, 14000) + "\t</serviceList>\r\n");
    m_tables.ClearLog();
    struct Case {
        const char* name;
        int port;
        int getIpErrors, getPortErrors;
    };
    // For svc the entry on 11001 is in group 1 and is passed over, 11000 is the first in group 0,
    // and 11002 is not reached. The two entries of grouped are passed over and the search from
    // there finds no other, which is logged. The entry of last ends the list, so nothing is left
    // to search and nothing is logged.
    for (const Case& c : std::vector<Case>{{"svc", 11000, 0, 0},
                                           {"other", 12000, 0, 0},
                                           {"low", 80, 0, 0},  // the manager refuses it: "settingPort error"
                                           {"grouped", -1, 1, 0},  // no later entry of the name
                                           {"last", -1, 0, 0},     // passed over as the last entry
                                           {"SVC", -1, 1, 0},
                                           {"missing", -1, 1, 0},
                                           {"noport", -1, 0, 1}}) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the counts belong to one lookup.
        m_tables.ClearLog();
        EXPECT_EQ(common.GetServicePort(c.name), c.port);
        EXPECT_EQ(m_tables.Logged(kError, "get ip error"), c.getIpErrors);
        EXPECT_EQ(m_tables.Logged(kError, "get port error"), c.getPortErrors);
    }
    fs::remove(m_tables.Host(Conf("tarq.discovery_config.xml")));
    // The file is gone, so the port can only come from the tree read earlier.
    EXPECT_EQ(common.GetServicePort("svc"), 11000);
    // Eight entries made by Entry and the one without a port.
    EXPECT_EQ(
        common.GetDiscoveryConfig().GetSizeOfChildlen(common.GetDiscoveryConfig().GetId("/serviceList")), 9);

    m_tables.WriteValues(Conf("tarq.discovery_config.xml"), E("unit", "no list"));
    // Takes a new object, as the first one would still answer from the tree it holds.
    TarqServiceObjectCommon fresh(0, 0, kHandleReference);
    EXPECT_EQ(fresh.GetServicePort("svc"), -1) << "no service list";
}

TEST_F(TarqServiceObjectCommonImpTest, AssignmentMakesAnIndependentDeepCopy) {
    m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base"));
    m_tables.WriteValues(Conf("one_config.xml"), E("a", "one"));
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        TarqServiceObjectCommon source(mode, 0, kHandleReference);
        ASSERT_TRUE(Start(source, "one"));
        // The handle has no body, so the assignment has to give it one, and the mode comes with
        // it.
        TarqServiceObjectCommon copy(0, 0, kHandleNull);
        copy = source;
        ASSERT_TRUE(copy.IsValid());
        // Edited after the copy was made; if the trees were shared, "changed" would be read from
        // the copy below.
        source.GetConfig("one").SetString("/a", "changed");
        EXPECT_EQ(Text(copy.GetConfig("one"), "/a"), "one");
        EXPECT_EQ(Text(copy.GetActivePropertyInstance("one"), "/a"), "one");
        m_tables.ClearLog();
        // Shows that the mode was copied: with one tree for the program the call works for an
        // unloaded name, with trees per name it fails.
        EXPECT_EQ(copy.CopyActive("two"), mode == 0);
        // The mode doubles as the expected count: no entry in mode 0, one in mode 1.
        EXPECT_EQ(m_tables.Logged(kError, "config not found:two"), mode);
    }
}

TEST_F(TarqServiceObjectCommonImpTest, ReInitSwitchesToMultiNameModeOnly) {
    m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base"));
    m_tables.WriteValues(Conf("one_config.xml"), E("a", "one"));
    // Uses the body directly, because ReInit is not among the operations of the handle.
    TarqServiceObjectCommonImp body(0);
    EXPECT_TRUE(body.CopyActive("unknown")) << "single-name mode: one tree whatever the name";
    EXPECT_TRUE(body.ReInit(1));
    EXPECT_FALSE(body.CopyActive("unknown"));
    EXPECT_TRUE(body.ReInit(0));
    EXPECT_FALSE(body.CopyActive("unknown")) << "the multi-name flag is never cleared";
    // This load registers a tree under "one", which the CopyActive after it can then find.
    EXPECT_TRUE(body.LoadConfig("one"));
    EXPECT_TRUE(body.CopyActive("one"));
}

}  // namespace
