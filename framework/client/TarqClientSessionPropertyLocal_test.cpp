/*
 * Runs the local property class against real files and checks the merged tree, the log entries and
 * the files left behind. The fixture's m_tables writes configuration, settings and patch files,
 * and its Load and Save wrappers drive one m_local with a shared tree and log, by default for
 * service cam. State carries over between the steps of a test, so the longer tests depend on their
 * order: each step adds, breaks or removes one file and then loads again. Paths are built in the
 * program's own form by Conf and Setting, and m_tables.Host turns them into host paths for direct
 * file access.
 */
#include "framework/client/TarqClientSessionPropertyLocal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "framework/server/testing/TarqServiceConfigTestTables.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedTimeZone.h"

namespace fs = std::filesystem;

namespace {

using Tables = TarqServiceConfigTestTables;
using Mode = TarqClientSessionPropertyLocal::Mode;
constexpr int kError = 2;
constexpr int kInfo = 5;

std::string Conf(const std::string& name) { return Tables::kConfFolder + name; }
std::string Setting(const std::string& name) { return Tables::kSettingFolder + name; }

// Builds one tab-indented element line ending in CR LF. The attributes go right behind the closing
// quote of the value, so they must bring their own leading space, as in " save=\"false\"". Nothing
// is escaped, so names and values must be plain text.
std::string E(const std::string& name, const std::string& value, const std::string& attributes = "") {
    return "\t<" + name + " value=\"" + value + "\"" + attributes + "/>\r\n";
}

// A missing node gives a marker text, because a std::string must not be built from a null pointer;
// it also keeps "missing" apart from "present but empty".
std::string Text(const UtilValues& tree, const char* path) {
    const char* text = tree.GetStringPtr(path);
    return text ? text : "<none>";
}

// Members are built in the order declared, so m_tables is complete before m_local's constructor
// reads the folders. Keep m_local after it.
class TarqClientSessionPropertyLocalTest : public ::testing::Test {
protected:
    TarqClientSessionPropertyLocalTest() { m_log.SetName("TarqClientSessionProperty"); }

    bool Load(Mode mode, const char* name = "cam") { return m_local.Load(mode, BaseString(name), m_tree, m_log); }
    bool Save(Mode mode, const char* name = "cam") { return m_local.Save(mode, BaseString(name), m_tree, m_log); }

    // The four layers of service cam, each overriding the ones below.
    void WriteLayers(const std::string& settingExtension = ".xml") {
        // Each name stops at a different layer, so its final value tells which file won: a is only
        // in the base, b goes up to the configuration, c up to the settings and d up to the patch.
        m_tables.WriteValues(Conf("tarq_config.xml"),
                             E("a", "base") + E("b", "base") + E("c", "base") + E("d", "base") +
                                 E("hidden", "base", " save=\"false\""));
        m_tables.WriteValues(Conf("cam_config.xml"), E("b", "config") + E("c", "config") + E("d", "config"));
        m_tables.WriteValues(Setting("cam_setting" + settingExtension), E("c", "setting") + E("d", "setting"));
        m_tables.WriteValues(Setting("cam_patch.xml"), E("d", "patch"));
    }

    // Takes effect at the next Save, which asks for the value on every call, so a test can switch
    // formats halfway.
    void SetSaveXml(int value) {
        platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + m_tables.ProgramName() + "\\conf")
            .WriteDword("TarqServiceObjectCommon.saveXml", static_cast<uint32_t>(value));
    }

    std::vector<fs::path> LogCopies(const std::string& stem) const {
        // Matches the whole file name, for example cam_setting-20240102030405.cfg: 14 digits are a
        // time down to the second. The stem enters the pattern unescaped, so it must hold no regex
        // characters.
        const std::regex copy(stem + R"(-\d{14}\.(cfg|xml))");
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(m_tables.Host(Tables::kLogFolder)))
            if (std::regex_match(entry.path().filename().string(), copy)) copies.push_back(entry.path());
        return copies;
    }

    static unsigned Permissions(const fs::path& path) {
        return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
    }

    Tables m_tables;
    BaseLog m_log{0, 0, kHandleNewValue};
    UtilValues m_tree{0, 0, kHandleReference};
    TarqClientSessionPropertyLocal m_local;
};

TEST_F(TarqClientSessionPropertyLocalTest, SettingModeMergesTheFourLayersOfTheNamedService) {
    WriteLayers();
    // Exists in no file, so it could survive only if Load failed to empty the tree.
    m_tree.PutValue("/stale", UtilValue(BaseString("old")));
    ASSERT_TRUE(Load(Mode::kSetting));
    EXPECT_EQ(Text(m_tree, "/a"), "base");
    EXPECT_EQ(Text(m_tree, "/b"), "config");
    EXPECT_EQ(Text(m_tree, "/c"), "setting");
    EXPECT_EQ(Text(m_tree, "/d"), "patch");
    EXPECT_EQ(Text(m_tree, "/stale"), "<none>") << "every load starts from an empty tree";
    EXPECT_EQ(m_tables.Logged(kInfo, "load setting file -cam"), 1);
    EXPECT_EQ(m_tables.Logged(kInfo, "load patch file -cam"), 1);
}

TEST_F(TarqClientSessionPropertyLocalTest, CfgFormIsReadBeforeXmlAndGivesTheWriteTime) {
    // GetLastWriteTime formats local time, so the zone is fixed to make the expected digits the
    // same on every machine.
    platform::ScopedTimeZone zone("UTC");
    // Both forms of a layer carry the same node with different values, so the value read shows
    // which file was chosen. The patch exists as .cfg alone.
    m_tables.WriteValues(Conf("tarq_config.cfg"), E("base", "cfg"));
    m_tables.WriteValues(Conf("tarq_config.xml"), E("base", "xml"));
    m_tables.WriteValues(Conf("cam_config.cfg"), E("config", "cfg"));
    m_tables.WriteValues(Conf("cam_config.xml"), E("config", "xml"));
    m_tables.WriteValues(Setting("cam_setting.cfg"), E("setting", "cfg"));
    m_tables.WriteValues(Setting("cam_setting.xml"), E("setting", "xml"));
    m_tables.WriteValues(Setting("cam_patch.cfg"), E("patch", "cfg"));
    // 2024-01-02 03:04:05.678 UTC
    const auto stamp = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1704164645678));
    fs::last_write_time(m_tables.Host(Setting("cam_setting.cfg")), std::chrono::file_clock::from_sys(stamp));

    ASSERT_TRUE(Load(Mode::kSetting));
    EXPECT_EQ(Text(m_tree, "/base"), "cfg");
    EXPECT_EQ(Text(m_tree, "/config"), "cfg");
    EXPECT_EQ(Text(m_tree, "/setting"), "cfg");
    EXPECT_EQ(Text(m_tree, "/patch"), "<none>") << "a patch is read as .xml only";
    EXPECT_EQ(m_local.GetLastWriteTime().ToStdString(), "20240102030405678");

    // The direct mode reads the configuration file alone, .cfg first.
    ASSERT_TRUE(Load(Mode::kDirect));
    EXPECT_EQ(Text(m_tree, "/config"), "cfg");
    EXPECT_EQ(Text(m_tree, "/base"), "<none>");
    // Stamped after the load on purpose: the time is read from disk at each call, not kept from
    // Load. The remembered file is now the configuration file, not the settings file stamped
    // earlier.
    fs::last_write_time(m_tables.Host(Conf("cam_config.cfg")), std::chrono::file_clock::from_sys(stamp));
    EXPECT_EQ(m_local.GetLastWriteTime().ToStdString(), "20240102030405678");
}

TEST_F(TarqClientSessionPropertyLocalTest, MissingAndBrokenFilesFailWithTheirEntries) {
    EXPECT_EQ(m_local.GetLastWriteTime().ToStdString(), "") << "nothing loaded yet";
    EXPECT_FALSE(Load(Mode::kSetting));
    EXPECT_EQ(m_tables.Logged(kError, "tarq-config file not found"), 1);
    EXPECT_FALSE(Load(Mode::kDirect));
    EXPECT_EQ(m_tables.Logged(kError, "-config file not found"), 1);

    // The mismatched closing tag makes the file present but unparsable, which leads to the import
    // error instead of "not found".
    m_tables.WriteRaw(Conf("tarq_config.xml"), "<values><a></b></values>");
    EXPECT_FALSE(Load(Mode::kSetting));
    EXPECT_EQ(m_tables.Logged(kError, "tarq-config import error"), 1);

    m_tables.WriteValues(Conf("tarq_config.xml"), E("a", "base"));
    // The base is now valid, so the load gets one step further and stops at the missing service
    // configuration. The entry names the .xml form although .cfg was tried first.
    EXPECT_FALSE(Load(Mode::kSetting));
    EXPECT_EQ(m_tables.Logged(kError, "file not found -" + Conf("cam_config.xml")), 1);
    EXPECT_EQ(Text(m_tree, "/a"), "base") << "what came before the failure stays";

    // One bad file gives two different entries, since kSetting merges it over the base while
    // kDirect imports it as the only file.
    m_tables.WriteRaw(Conf("cam_config.cfg"), "not enciphered");
    EXPECT_FALSE(Load(Mode::kSetting));
    EXPECT_EQ(m_tables.Logged(kError, "config overload error -" + Conf("cam_config.cfg")), 1);
    EXPECT_FALSE(Load(Mode::kDirect));
    EXPECT_EQ(m_tables.Logged(kError, "config load error"), 1);
    // Must go before the .xml is written, or the unreadable .cfg would still be picked first.
    fs::remove(m_tables.Host(Conf("cam_config.cfg")));
    m_tables.WriteValues(Conf("cam_config.xml"), E("b", "config"));

    // No settings file: the defaults stand, the patch applies, and there is no write time.
    m_tables.WriteValues(Setting("cam_patch.xml"), E("b", "patch"));
    ASSERT_TRUE(Load(Mode::kSetting));
    EXPECT_EQ(m_tables.Logged(kInfo, "load default setting -cam"), 1);
    EXPECT_EQ(Text(m_tree, "/b"), "patch");
    EXPECT_EQ(m_local.GetLastWriteTime().ToStdString(), "");

    // The root element is never closed, so the settings file is found but cannot be merged. The
    // patch written above is still there, which makes the value of /b show whether it was reached.
    m_tables.WriteRaw(Setting("cam_setting.xml"), "<values>");
    EXPECT_FALSE(Load(Mode::kSetting));
    EXPECT_EQ(m_tables.Logged(kError, "setting overload error -" + Setting("cam_setting.xml")), 1);
    EXPECT_EQ(Text(m_tree, "/b"), "config") << "the patch is not applied after a failed settings merge";

    m_tables.WriteValues(Setting("cam_setting.xml"), E("b", "setting"));
    m_tables.WriteRaw(Setting("cam_patch.xml"), "<values>");
    // A broken patch is the one failure that does not fail the load, and the write time is still
    // that of the settings file.
    EXPECT_TRUE(Load(Mode::kSetting));
    EXPECT_EQ(m_tables.Logged(kError, "patch overload error -" + Setting("cam_patch.xml")), 1);
    EXPECT_EQ(m_local.GetLastWriteTime().GetLength(), 17);
}

TEST_F(TarqClientSessionPropertyLocalTest, SettingSaveRotatesWritesCfgOwnerOnlyAndIsReadNext) {
    WriteLayers();
    const fs::path xml = m_tables.Host(Setting("cam_setting.xml"));
    const fs::path cfg = m_tables.Host(Setting("cam_setting.cfg"));
    // Taken before the save so the "_back" file can be compared byte for byte.
    const std::string before = Tables::ReadBytes(xml);
    ASSERT_TRUE(Load(Mode::kSetting));
    ASSERT_TRUE(m_tree.SetString("/a", "saved"));
    ASSERT_TRUE(Save(Mode::kSetting));  // saveXml 0

    EXPECT_FALSE(fs::exists(xml)) << "no older file stands beside the new one";
    EXPECT_EQ(Tables::ReadBytes(m_tables.Host(Setting("cam_setting_back.xml"))), before);
    ASSERT_TRUE(fs::exists(cfg));
    EXPECT_EQ(Permissions(cfg), 0600u);
    // rfind with position 0 can match only at the start, so this asks that the file does not begin
    // with an XML declaration.
    EXPECT_NE(Tables::ReadBytes(cfg).rfind("<?xml", 0), 0u) << "enciphered";
    const std::vector<fs::path> copies = LogCopies("cam_setting");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(Tables::ReadBytes(copies[0]), Tables::ReadBytes(cfg));
    EXPECT_EQ(Permissions(copies[0]), 0600u);

    // The save replaces the file by a new one (a temporary file renamed), never writing into
    // the old one: a second name of the old file keeps the old bytes.
    const fs::path link = m_tables.Host(Setting("old_link"));
    // Both names now refer to the same file data, so writing in place would change what the link
    // shows, while a rename leaves it alone.
    fs::create_hard_link(cfg, link);
    const std::string firstSave = Tables::ReadBytes(cfg);
    ASSERT_TRUE(m_tree.SetString("/a", "again"));
    ASSERT_TRUE(Save(Mode::kSetting));
    EXPECT_EQ(Tables::ReadBytes(link), firstSave);
    EXPECT_EQ(Tables::ReadBytes(m_tables.Host(Setting("cam_setting_back.cfg"))), firstSave);

    // The next load reads the .cfg; nodes marked not to be saved came from the base again.
    fs::remove(m_tables.Host(Setting("cam_patch.xml")));
    ASSERT_TRUE(Load(Mode::kSetting));
    EXPECT_EQ(Text(m_tree, "/a"), "again");
    EXPECT_EQ(Text(m_tree, "/d"), "patch") << "the patch's value was saved";

    // Switching the format must also remove the .cfg, because Load tries it first and would read
    // the old values in place of the new .xml.
    SetSaveXml(1);
    ASSERT_TRUE(Save(Mode::kSetting));
    EXPECT_TRUE(fs::exists(xml));
    EXPECT_FALSE(fs::exists(cfg));
    EXPECT_EQ(Permissions(xml), 0600u);
    // The hidden node came into the tree from the base file, where WriteLayers marks it
    // save="false".
    EXPECT_EQ(Tables::ReadBytes(xml).find("hidden"), std::string::npos) << "not-saved nodes left out";
}

TEST_F(TarqClientSessionPropertyLocalTest, DirectSaveWritesEveryNodeBackToTheConfigurationFile) {
    m_tables.WriteValues(Conf("cam_config.xml"), E("a", "config") + E("hidden", "x", " save=\"false\""));
    const std::string before = Tables::ReadBytes(m_tables.Host(Conf("cam_config.xml")));
    // Saves as .xml so the written file can be searched as plain text below.
    SetSaveXml(1);
    ASSERT_TRUE(Load(Mode::kDirect));
    ASSERT_TRUE(m_tree.SetString("/a", "direct"));
    ASSERT_TRUE(Save(Mode::kDirect));

    const fs::path written = m_tables.Host(Conf("cam_config.xml"));
    EXPECT_EQ(Permissions(written), 0600u);
    const std::string text = Tables::ReadBytes(written);
    EXPECT_NE(text.find("direct"), std::string::npos);
    EXPECT_NE(text.find("hidden"), std::string::npos) << "the direct mode writes every node";
    EXPECT_EQ(Tables::ReadBytes(m_tables.Host(Conf("cam_config_back.xml"))), before);
    EXPECT_EQ(LogCopies("cam_config").size(), 1u);
    // A direct save must not create anything in the settings folder.
    EXPECT_FALSE(fs::exists(m_tables.Host(Setting("cam_setting.xml"))));
}

TEST_F(TarqClientSessionPropertyLocalTest, NamesThatCouldLeaveTheFolderAreRefusedBeforeAnyFile) {
    WriteLayers();
    m_tables.WriteValues(Conf("x_config.xml"), E("a", "outside"));
    for (const char* name : {"../x", "..\\x", "a/b", "a\\b", "..", "a..b", "C:x"}) {
        SCOPED_TRACE(name);
        // Cleared for each name so the count of 4 below covers just this round: two loads and two
        // saves, one entry each.
        m_tables.ClearLog();
        m_tree.PutValue("/kept", UtilValue(BaseString("yes")));
        EXPECT_FALSE(Load(Mode::kSetting, name));
        EXPECT_FALSE(Load(Mode::kDirect, name));
        EXPECT_FALSE(Save(Mode::kSetting, name));
        EXPECT_FALSE(Save(Mode::kDirect, name));
        EXPECT_EQ(m_tables.Logged(kError, std::string("unsafe service name:") + name), 4);
        EXPECT_EQ(Text(m_tree, "/kept"), "yes") << "a refused load leaves the tree alone";
    }
    // Counts the directory entries: cam_setting.xml and cam_patch.xml from WriteLayers. A third
    // would mean that a refused save had still written a file.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_tables.Host(Tables::kSettingFolder)), fs::directory_iterator()), 2)
        << "only the two files of the fixture";
    // Uses the valid default name, so the mode alone causes the refusal.
    EXPECT_FALSE(Load(Mode::kNone));
    EXPECT_FALSE(Save(Mode::kNone));
}

}  // namespace
