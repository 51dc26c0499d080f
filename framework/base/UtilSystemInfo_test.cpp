/*
 * Checks the system-information singleton through its accessor, each test on a fresh machine root
 * with its own registry and folders. A test writes the registry values it needs and then calls
 * Info(), which builds the singleton and hands out an accessor to it. That order matters for the
 * folder word, which is settled once at construction, while tuning values are read from the
 * registry on each call. The last test leaves the singleton unmade to pin down what the accessor
 * answers alone.
 */
#include "framework/base/UtilSystemInfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/UtilSystemInfoTestTable.h"
#include "platform/Clock.h"
#include "platform/HostPath.h"
#include "platform/ProgramName.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace fs = std::filesystem;

namespace {

// The program name is part of the key, so the values land where the singleton looks whatever the
// test binary is called.
std::string SettingsKey() { return "SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf"; }

// Opened anew on each call, so a write goes to the machine root in force at that moment; the path
// test swaps in one root per case.
platform::RegistryKey Settings() { return platform::RegistryKey::OpenOrCreate(SettingsKey()); }

// Lays the number out lowest byte first: 1000 (0x3E8) becomes E8 03 00 00.
platform::RegValue Dword(uint32_t v) {
    return {platform::RegType::Dword,
            {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
             static_cast<uint8_t>(v >> 24)}};
}
// A string value: its bytes and the terminating zero.
platform::RegValue String(const std::string& text) {
    // The terminator counts towards the size: "abc" takes four bytes and still fits a tuning
    // value, "abcd" takes five and does not.
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return {platform::RegType::String, data};
}
platform::RegValue Bytes(std::vector<uint8_t> data) { return {platform::RegType::Binary, std::move(data)}; }

// Writes the value under the settings key with the writer of its type.
bool WriteSetting(const std::string& name, const platform::RegValue& value) {
    const std::vector<uint8_t>& d = value.data;
    switch (value.type) {
        case platform::RegType::Dword:
            // Needs four bytes, which Dword() supplies. The top byte is made unsigned before its
            // shift, because 0x80 << 24 does not fit a signed int.
            return Settings().WriteDword(name, static_cast<uint32_t>(d[0] | d[1] << 8 | d[2] << 16) |
                                                   static_cast<uint32_t>(d[3]) << 24);
        case platform::RegType::String:
            // Drops the zero that String() appended; the data must hold at least one byte for
            // end() - 1 to be valid.
            return Settings().WriteString(name, std::string(d.begin(), d.end() - 1));
        default:
            return Settings().WriteBytes(name, d);
    }
}

// A fresh machine root with the base tables; the system information is made by each test
// once it has written the registry it needs.
class UtilSystemInfoTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the singleton goes while the tables it uses still
    // stand, and the root goes last. The log tables need the base tables built before them.
    platform::ScopedMachineRoot m_root;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    std::optional<UtilSystemInfoTestTable> m_info;

    // The singleton is made on the first call and kept, but the accessor is replaced on every
    // call, so a test takes the reference once.
    UtilSystemInfo& Info() {
        if (!m_info) m_info.emplace();
        m_accessor.emplace(0, 0);
        return *m_accessor;
    }

private:
    std::optional<UtilSystemInfo> m_accessor;
};

TEST_F(UtilSystemInfoTest, TuningValuesAreReadClampedAndNeverCached) {
    struct Case {
        const char* name;
        std::optional<platform::RegValue> value;  // none: the value is missing
        int defaultValue;
        int minimum;
        int maximum;
        int result;
    };
    // A value of up to four bytes is read as a little-endian signed number whatever its type:
    // "abc" is 61 62 63 00, giving 0x00636261. Five bytes give the default 7 rather than a
    // truncated 1. In the last two cases the minimum lies above the maximum: 5 exceeds the maximum
    // 0 and becomes 0, and is not then raised to 10.
    const Case cases[] = {
        {"InRange", Dword(50), 5, 0, 100, 50},
        {"AboveTheMaximum", Dword(1000), 5, 0, 100, 100},
        {"BelowTheMinimum", Dword(static_cast<uint32_t>(-5)), 5, 0, 100, 0},
        {"NegativeInRange", Dword(static_cast<uint32_t>(-5)), 5, -10, 100, -5},
        {"Missing", std::nullopt, 5, 0, 100, 5},
        {"MissingDefaultClamped", std::nullopt, 500, 0, 100, 100},
        {"MoreThanFourBytes", Bytes({1, 0, 0, 0, 0}), 7, 0, 100, 7},
        {"StringOfFourBytes", String("abc"), 7, 0, INT_MAX, 0x00636261},
        {"StringOfFiveBytes", String("abcd"), 7, 0, INT_MAX, 7},
        {"TwoBytesLittleEndian", Bytes({0x34, 0x12}), 7, 0, INT_MAX, 0x1234},
        {"TopBitIsASign", Dword(0x80000000u), 7, INT_MIN, 0, INT_MIN},
        {"MaximumTestedFirst", Dword(5), 0, 10, 0, 0},
        {"MaximumTestedFirstForTheDefault", std::nullopt, 50, 60, 40, 40},
    };
    // One value per case, all under the one settings key.
    for (const Case& c : cases) {
        if (c.value) {
            ASSERT_TRUE(WriteSetting(c.name, *c.value));
        }
    }
    UtilSystemInfo& info = Info();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info.GetConfValue(c.name, c.defaultValue, c.minimum, c.maximum), c.result);
    }
    // Names compare ignoring case; a null name gives the default.
    EXPECT_EQ(info.GetConfValue("inrange", 5, 0, 100), 50);
    EXPECT_EQ(info.GetConfValue(nullptr, 5, 0, 100), 5);
    // Each call reads the registry anew.
    ASSERT_TRUE(Settings().WriteDword("InRange", 60));
    EXPECT_EQ(info.GetConfValue("InRange", 5, 0, 100), 60);
}

// An accessor takes no lock of its own, so making one makes no mutex (accessors are made on every
// call path, a frame's among them); the calls it forwards still reach the singleton.
TEST_F(UtilSystemInfoTest, AnAccessorMakesNoMutex) {
    ASSERT_TRUE(WriteSetting("InRange", Dword(50)));
    // Made directly, not with Info(), which would also make an accessor before the count is taken.
    m_info.emplace();
    BaseMutexFactory* mutexes = BaseMutexFactory::Instance();
    ASSERT_NE(mutexes, nullptr);
    // Counted once the singleton exists, so that its own lock does not show up in the difference.
    const int made = mutexes->GetCount(0, true);
    UtilSystemInfo info;
    EXPECT_EQ(mutexes->GetCount(0, true), made);
    EXPECT_EQ(info.GetConfValue("InRange", 5, 0, 100), 50);
}

TEST_F(UtilSystemInfoTest, AMissingKeyGivesTheDefault) {
    UtilSystemInfo& info = Info();
    EXPECT_EQ(info.GetConfValue("TarqServerSocket.transportSocketType", 5, 0, 9), 5);
    // The default is clamped even when nothing is stored: -3 is raised to the minimum 0.
    EXPECT_EQ(info.GetConfValue("x", -3, 0, 9), 0);
}

TEST_F(UtilSystemInfoTest, FoldersProgramNameAndSettingsKey) {
    UtilSystemInfo& info = Info();
    EXPECT_EQ(info.GetConfPath().ToStdString(), "C:\\Program Files\\Korrin\\Tarq\\conf\\");
    EXPECT_EQ(info.GetDataPath().ToStdString(), "C:\\ProgramData\\Korrin\\Tarq\\");
    const fs::path data = m_root.Path() / "drive_c" / "ProgramData" / "Korrin" / "Tarq";
    EXPECT_TRUE(fs::is_directory(data / "conf"));
    EXPECT_TRUE(fs::is_directory(data / "log"));
    EXPECT_FALSE(fs::exists(m_root.Path() / "drive_c" / "Program Files"));  // read only, not made
    EXPECT_EQ(info.GetProgramName(false).ToStdString(),
              platform::ProgramNameFromPath(platform::ExecutablePath()));
    EXPECT_EQ(info.GetProgramName(true).ToStdString(), platform::ExecutablePath());
    // The settings key carries the program name.
    ASSERT_TRUE(platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" +
                                                    info.GetProgramName(false).ToStdString() + "\\conf")
                    .WriteDword("probe", 9));
    // The 9 comes back only if the key built from the reported program name is the one
    // GetConfValue reads.
    EXPECT_EQ(info.GetConfValue("probe", 0, 0, 100), 9);
}

TEST_F(UtilSystemInfoTest, ThePathValueReplacesTheFolderWordWhenItFits) {
    struct Case {
        const char* name;
        std::optional<platform::RegValue> path;
        std::string word;
    };
    // The limit is 20 bytes with the terminator: nineteen characters and a zero fit, twenty and a
    // zero make 21 and are ignored. The same twenty bytes without a zero fit, but lose the final
    // T.
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    const Case cases[] = {
        {"Missing", std::nullopt, "Korrin\\Tarq"},
        {"Short", String("Site\\One"), "Site\\One"},
        {"NineteenCharacters", String("ABCDEFGHIJKLMNOPQRS"), "ABCDEFGHIJKLMNOPQRS"},
        {"TwentyCharacters", String(twenty), "Korrin\\Tarq"},
        {"TwentyFiveCharacters", String("ABCDEFGHIJKLMNOPQRSTUVWXY"), "Korrin\\Tarq"},
        // Twenty bytes without a terminator: the last one is forced to zero.
        {"TwentyBytesUnterminated", Bytes(std::vector<uint8_t>(twenty.begin(), twenty.end())),
         "ABCDEFGHIJKLMNOPQRS"},
        // A word that leads out of the folders it is put under is refused.
        {"UpAndOut", String("..\\..\\..\\x"), "Korrin\\Tarq"},
        {"UpInTheMiddle", String("a\\..\\..\\b"), "Korrin\\Tarq"},
        {"UpWithSlashes", String("../x"), "Korrin\\Tarq"},
        {"UpAlone", String(".."), "Korrin\\Tarq"},
        {"DotsInAName", String("a..b\\...\\.c"), "a..b\\...\\.c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own root and singleton, since the word is fixed at construction. The
        // value is written before the table is made, and Info() is not used, so the fixture's
        // singleton stays unmade.
        platform::ScopedMachineRoot root;
        if (c.path) {
            ASSERT_TRUE(WriteSetting("path", *c.path));
        }
        UtilSystemInfoTestTable table;
        UtilSystemInfo info(0, 0);
        EXPECT_EQ(info.GetConfPath().ToStdString(), "C:\\Program Files\\" + c.word + "\\conf\\");
        EXPECT_EQ(info.GetDataPath().ToStdString(), "C:\\ProgramData\\" + c.word + "\\");
        EXPECT_TRUE(fs::is_directory(platform::HostPath(info.GetDataPath().ToStdString() + "log")));
    }
}

TEST_F(UtilSystemInfoTest, TickTimeStartsAtMinus120001) {
    UtilSystemInfo& info = Info();
    const int first = info.GetTickTime();
    // The difference is the time since construction: it cannot be negative, and the five seconds
    // allow for a slow machine.
    EXPECT_GE(first - -120001, 0);
    EXPECT_LT(first - -120001, 5000);  // counted from the making of the object
    platform::SleepMilliseconds(100);
    const int later = info.GetTickTime();
    // The wide upper bound tolerates a late wake-up yet still catches a wrong unit: 100 ms counted
    // in microseconds would be 100000.
    EXPECT_GE(later - first, 100);
    EXPECT_LT(later - first, 10000);  // milliseconds
}

TEST_F(UtilSystemInfoTest, TemporaryFilesAreNewEmptyAndPrivate) {
    UtilSystemInfo& info = Info();
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string name = info.CreateTmpFileName().ToStdString();
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second) << name;  // never the same name while the file exists
        const std::string prefix = "C:\\ProgramData\\Korrin\\Tarq\\log\\";
        ASSERT_EQ(name.rfind(prefix, 0), 0u);
        const std::string file = name.substr(prefix.size());
        // At least one character must precede the nine of the suffix, or the number would be empty
        // and stoll would throw.
        ASSERT_GT(file.size(), std::string("-tarq.tmp").size());
        EXPECT_EQ(file.substr(file.size() - 9), "-tarq.tmp");
        const std::string number = file.substr(0, file.size() - 9);
        // Converting there and back rejects stray characters and leading zeros: "12x" parses as 12
        // and "007" as 7, and neither prints as it was.
        EXPECT_EQ(std::to_string(std::stoll(number)), number);  // "%d" of a 32-bit number
        EXPECT_GE(std::stoll(number), INT32_MIN);
        EXPECT_LE(std::stoll(number), INT32_MAX);
        const fs::path host = platform::HostPath(name);
        ASSERT_TRUE(fs::is_regular_file(host));
        EXPECT_EQ(fs::file_size(host), 0u);
        // An exact match: read and write for the owner, so one extra bit for group or others
        // fails.
        EXPECT_EQ(fs::status(host).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // Without the log folder no file can be made.
    fs::remove_all(m_root.Path() / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "log");
    // Failure shows as an empty name; the folder is not made again on demand.
    EXPECT_EQ(info.CreateTmpFileName().ToStdString(), "");
}

TEST_F(UtilSystemInfoTest, ProductCode) {
    UtilSystemInfo& info = Info();
    EXPECT_STREQ(info.GetProductCode(), "vlem2");
    info.SetProductCode("mw5pb");
    EXPECT_STREQ(info.GetProductCode(), "mw5pb");
    // Null is ignored and the code set before it stays.
    info.SetProductCode(nullptr);
    EXPECT_STREQ(info.GetProductCode(), "mw5pb");
    EXPECT_STREQ(UtilSystemInfo(0, 0).GetProductCode(), "mw5pb");  // one singleton
}

TEST_F(UtilSystemInfoTest, WithoutTheSingletonTheAccessorAnswersDefaults) {
    UtilSystemInfo info(0, 0);
    // The result is 0, not the caller's default of 5, because no singleton is there to apply it.
    EXPECT_EQ(info.GetConfValue("x", 5, 0, 10), 0);
    EXPECT_EQ(info.GetTickTime(), 0);
    EXPECT_EQ(info.CreateTmpFileName().ToStdString(), "");
    EXPECT_EQ(info.GetConfPath().ToStdString(), "");
    EXPECT_EQ(info.GetDataPath().ToStdString(), "");
    EXPECT_EQ(info.GetProgramName(true).ToStdString(), "");
    // The code is dropped, and the getter then gives an empty string rather than null.
    info.SetProductCode("x");
    EXPECT_STREQ(info.GetProductCode(), "");
}

}  // namespace
