/*
 * Runs TarqSettingsFile against real files in the test tables' folders and looks at names, bytes
 * and permission bits afterwards. Paths go to the code under test in Windows form, while the
 * checks reach the same files through Host. Each test has its own fixture and so its own tables,
 * but rounds of a loop inside one test share them and have to clear or build on what the round
 * before left. Saved trees are imported again, so the content is judged by its values and not just
 * by the file's presence.
 */
#include "framework/server/TarqSettingsFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "framework/server/testing/TarqServiceConfigTestTables.h"
#include "framework/values/UtilValue.h"

namespace fs = std::filesystem;

namespace {

using Tables = TarqServiceConfigTestTables;

const std::string kStem = std::string(Tables::kSettingFolder) + "svc_setting";
// Save appends the time stamp and the extension directly, so the dash that separates them from the
// name has to be part of the prefix.
const std::string kCopyPrefix = std::string(Tables::kLogFolder) + "svc_setting-";

fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

class TarqSettingsFileTest : public ::testing::Test {
protected:
    fs::path Host(const std::string& suffix) const { return m_tables.Host(kStem + suffix); }

    // The files of the log folder that are copies of svc's settings.
    std::vector<fs::path> Copies() const {
        // Fourteen digits are the stamp's four for the year and two each for month, day, hour,
        // minute and second. regex_match must cover the whole name, so a temporary file with a
        // further suffix is not counted as a copy.
        static const std::regex kCopy(R"(svc_setting-\d{14}\.(cfg|xml))");
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(m_tables.Host(Tables::kLogFolder)))
            if (std::regex_match(entry.path().filename().string(), kCopy)) copies.push_back(entry.path());
        return copies;
    }

    // Files of the settings folder, sorted.
    std::vector<std::string> SettingFiles() const {
        // Takes in whatever stands in the folder, folders and leftovers included, so comparing the
        // whole list also reveals files that should not be there. The order of a
        // directory_iterator is unspecified, hence the sort.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_tables.Host(Tables::kSettingFolder)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    UtilValues Tree(const char* value) {
        UtilValues tree(0, 0, kHandleReference);
        tree.PutValue("/a", UtilValue(value));
        return tree;
    }

    Tables m_tables;
};

TEST_F(TarqSettingsFileTest, ExistsCountsFoldersAndNamesThatDifferInCase) {
    m_tables.WriteRaw(kStem + ".xml", "x");
    // Owner read plus group read is 0440, a mode unlikely to come from file creation, so the value
    // below must have been read from this file.
    fs::permissions(Host(".xml"), fs::perms::owner_read | fs::perms::group_read);
    // -1 is no possible set of permission bits, so an untouched output would be noticed.
    int permissions = -1;
    EXPECT_TRUE(TarqSettingsFile::Exists(BaseString(kStem + ".xml"), &permissions));
    EXPECT_EQ(permissions, 0440);
    EXPECT_TRUE(TarqSettingsFile::Exists(BaseString(std::string(Tables::kSettingFolder) + "SVC_Setting.XML"),
                                         nullptr));
    fs::create_directories(Host(".cfg"));
    EXPECT_TRUE(TarqSettingsFile::Exists(BaseString(kStem + ".cfg"), nullptr)) << "a folder counts";
    EXPECT_FALSE(TarqSettingsFile::Exists(BaseString(kStem + "_back.xml"), nullptr));
    // An empty path is turned down before it is resolved to a host path.
    EXPECT_FALSE(TarqSettingsFile::Exists(BaseString(""), nullptr));
}

TEST_F(TarqSettingsFileTest, FindCfgOrXmlPrefersTheCfgName) {
    // The three steps go from no file through ".xml" alone to both files. The last one shows that
    // ".cfg" wins although the ".xml" is still there.
    EXPECT_STREQ(TarqSettingsFile::FindCfgOrXml(BaseString(kStem), nullptr).GetStringPtr(), "");
    m_tables.WriteRaw(kStem + ".xml", "x");
    EXPECT_EQ(TarqSettingsFile::FindCfgOrXml(BaseString(kStem), nullptr).ToStdString(), kStem + ".xml");
    m_tables.WriteRaw(kStem + ".cfg", "c");
    EXPECT_EQ(TarqSettingsFile::FindCfgOrXml(BaseString(kStem), nullptr).ToStdString(), kStem + ".cfg");
}

TEST_F(TarqSettingsFileTest, RestrictToOwnerTakesAwayTheGroupsAndOthersAccessOnly) {
    using Access = TarqSettingsFile::Access;
    // The owner's bits must come through unchanged: 0460 has 060 outside the owner's part, which
    // leaves 0400. 0007 leaves no permission at all, which works because the file's mode is
    // changed without opening it. 0600 has nothing to remove and so reports kOwnerOnly.
    const struct {
        fs::perms before;
        Access access;
        fs::perms after;
    } cases[] = {
        {fs::perms(0644), Access::kNarrowed, fs::perms(0600)},
        {fs::perms(0460), Access::kNarrowed, fs::perms(0400)},
        {fs::perms(0007), Access::kNarrowed, fs::perms(0000)},
        {fs::perms(0600), Access::kOwnerOnly, fs::perms(0600)},
    };
    m_tables.WriteRaw(kStem + ".xml", "x");
    for (const auto& c : cases) {
        // Every round sets the mode anew, because the call before has already narrowed it.
        fs::permissions(Host(".xml"), c.before);
        EXPECT_EQ(TarqSettingsFile::RestrictToOwner(BaseString(std::string(Tables::kSettingFolder) + "SVC_SETTING.xml")),
                  c.access);
        EXPECT_EQ(Mode(Host(".xml")), c.after) << static_cast<int>(c.before);
    }
    EXPECT_EQ(TarqSettingsFile::RestrictToOwner(BaseString(kStem + ".cfg")), Access::kMissing);
    fs::create_directories(Host("_back.xml"));
    EXPECT_EQ(TarqSettingsFile::RestrictToOwner(BaseString(kStem + "_back.xml")), Access::kMissing)
        << "a folder is no settings file";
}

TEST_F(TarqSettingsFileTest, SaveBacksUpBothFormsWritesOneAndCopiesItToTheLogFolder) {
    // The old files and the format to save vary separately, so the new file sometimes replaces one
    // of its own name, sometimes supersedes the other extension, and sometimes does both.
    struct Case {
        const char* name;
        bool oldXml, oldCfg, saveXml;
    };
    for (const Case& c : std::vector<Case>{{"nothing before, cfg", false, false, false},
                                           {"xml before, cfg", true, false, false},
                                           {"both before, cfg", true, true, false},
                                           {"cfg before, xml", false, true, true},
                                           {"both before, xml", true, true, true}}) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(m_tables.Host(Tables::kSettingFolder)))
            fs::remove(entry);
        // The count of copies below expects exactly one, so those of earlier rounds have to go
        // first.
        for (const fs::path& copy : Copies()) fs::remove(copy);
        // Files put there by hand, readable by all.
        if (c.oldXml) m_tables.WriteRaw(kStem + ".xml", "old xml");
        if (c.oldCfg) m_tables.WriteRaw(kStem + ".cfg", "old cfg");
        // The old files get mode 0704, so the mode check at the end fails if a backup takes over
        // the mode of its source instead of 0600.
        for (const char* suffix : {".xml", ".cfg"})
            if (fs::exists(Host(suffix)))
                fs::permissions(Host(suffix), fs::perms::owner_all | fs::perms::others_read);

        UtilValues tree = Tree("new");
        ASSERT_TRUE(
            TarqSettingsFile::Save(tree, BaseString(kStem), BaseString(kCopyPrefix), c.saveXml, false));

        const std::string written = c.saveXml ? ".xml" : ".cfg";
        // With both files before and xml saved, the list is "svc_setting.xml",
        // "svc_setting_back.cfg", "svc_setting_back.xml": the old ".cfg" survives only as its
        // backup. Sorting matches the order SettingFiles returns.
        std::vector<std::string> expected = {std::string("svc_setting") + written};
        if (c.oldXml) expected.push_back("svc_setting_back.xml");
        if (c.oldCfg) expected.push_back("svc_setting_back.cfg");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(SettingFiles(), expected) << "no older settings file beside the new one, no temporary file";
        if (c.oldXml) {
            EXPECT_EQ(Tables::ReadBytes(Host("_back.xml")), "old xml");
        }
        if (c.oldCfg) {
            EXPECT_EQ(Tables::ReadBytes(Host("_back.cfg")), "old cfg");
        }

        UtilValues reloaded(0, 0, kHandleReference);
        ASSERT_TRUE(UtilValuesIO().Import(reloaded, BaseString(kStem + written)));
        EXPECT_STREQ(reloaded.GetStringPtr("/a"), "new");
        // rfind with position 0 can match only at the very start, so this asks whether the file
        // begins with an XML declaration, which must hold for ".xml" and must not for ".cfg".
        EXPECT_EQ(Tables::ReadBytes(Host(written)).rfind("<?xml", 0) == 0, c.saveXml) << "plain only as .xml";

        const std::vector<fs::path> copies = Copies();
        // Save returns true even when this last copy fails, so its result says nothing about it
        // and the folder has to be looked at.
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].extension(), written);
        EXPECT_EQ(Tables::ReadBytes(copies[0]), Tables::ReadBytes(Host(written)));

        for (const auto& entry : fs::directory_iterator(m_tables.Host(Tables::kSettingFolder)))
            EXPECT_EQ(Mode(entry.path()), kOwnerOnly) << entry.path();
        EXPECT_EQ(Mode(copies[0]), kOwnerOnly);
    }
}

TEST_F(TarqSettingsFileTest, AFailedWriteLeavesTheCurrentSettingsInPlace) {
    m_tables.WriteRaw(kStem + ".xml", "current settings");
    // A folder that is not empty where the new file must go: the rename onto it fails.
    fs::create_directories(Host(".cfg") / "inside");

    UtilValues tree = Tree("new");
    // The backup of the ".xml" succeeds and the folder named ".cfg" is skipped as no regular file,
    // so the failure comes from the export. Save returns there, before it would remove the ".xml"
    // or make the stamped copy, which is what the next checks rely on.
    EXPECT_FALSE(TarqSettingsFile::Save(tree, BaseString(kStem), BaseString(kCopyPrefix), false, false));
    EXPECT_EQ(Tables::ReadBytes(Host(".xml")), "current settings");
    EXPECT_TRUE(fs::is_directory(Host(".cfg") / "inside"));
    EXPECT_TRUE(Copies().empty());
    // Only temporary names are ruled out, as "_back.xml" was already written and rightly remains.
    for (const auto& entry : fs::directory_iterator(m_tables.Host(Tables::kSettingFolder)))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos)
            << "temporary file left: " << entry.path();
}

TEST_F(TarqSettingsFileTest, SaveLeavesOutNodesMarkedNotToBeSavedUnlessWriteAll) {
    m_tables.WriteValues(kStem + ".xml",
                         "\t<kept value=\"1\"/>\r\n\t<hidden value=\"2\" save=\"false\"/>\r\n");
    UtilValues tree(0, 0, kHandleReference);
    ASSERT_TRUE(UtilValuesIO().Import(tree, BaseString(kStem + ".xml")));
    // The same tree is saved twice, first without the marked node and then with it. The second
    // round succeeds only if the first left the node out of the file but kept it in the tree.
    for (bool writeAll : {false, true}) {
        ASSERT_TRUE(
            TarqSettingsFile::Save(tree, BaseString(kStem), BaseString(kCopyPrefix), false, writeAll));
        UtilValues reloaded(0, 0, kHandleReference);
        ASSERT_TRUE(UtilValuesIO().Import(reloaded, BaseString(kStem + ".cfg")));
        EXPECT_NE(reloaded.GetId("/kept"), -1);
        // GetId gives -1 for a node that is not there, so the node must be found exactly when
        // writeAll is true.
        EXPECT_EQ(reloaded.GetId("/hidden") != -1, writeAll);
    }
}

}  // namespace
