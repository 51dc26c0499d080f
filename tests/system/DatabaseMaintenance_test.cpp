// The daily maintenance of a real tarq.database.lm300 child whose wall clock stands at
// 2009-03-20 10:00 local time (libfaketime; the monotonic clock stays real), its database file
// prepared and read with the sqlite3 program, its registry value read from the machine's registry.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "programs/database/TarqAlarmTable.h"
#include "programs/database/testing/AlarmFileTools.h"
#include "tests/system/testing/DatabaseChild.h"

namespace {

namespace fs = std::filesystem;
using alarm_file_tools::Sqlite;

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char* kDateKey = "SOFTWARE\\Korrin\\Tarq\\tarq.database.lm300\\conf";
constexpr const char* kDateName = "TarqServiceObjectDatabase.LastMenteDATE";

std::vector<std::pair<std::string, std::string>> FakeClock() {
    // A sanitizer runtime would refuse to run behind a preloaded library.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", kFakeTime},
            {"FAKETIME", "@2009-03-20 10:00:00"},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
}

class DatabaseMaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_database.UseFolder(
            "alarm.db",
            "<savePeriod type=\"long\" value=\"14\"/><maintenanceHour type=\"long\" value=\"3\"/>");
        fs::create_directories(m_database.Folder());
        ASSERT_TRUE(Sqlite(File(), std::string(TarqAlarmTable::kTableStatement) + ";" +
                                       TarqAlarmTable::kIndexStatement +
                                       "; INSERT INTO alarm(LocalTime) VALUES('20090305120000000'),"
                                       "('20090306000000000'),('20090306000000001'),('20090320020000000')"));
    }
    fs::path File() const { return m_database.Folder() / "alarm.db"; }
    static std::optional<std::vector<uint8_t>> StoredDate() {
        const std::optional<platform::RegistryKey> key = platform::RegistryKey::Open(kDateKey);
        if (!key) return std::nullopt;
        const std::optional<platform::RegValue> value = key->Read(kDateName);
        if (!value) return std::nullopt;
        return value->data;
    }

    DatabaseChild m_database;
};

TEST_F(DatabaseMaintenanceTest, RunsOnceADayAfterItsHour) {
    ASSERT_FALSE(StoredDate());
    ASSERT_TRUE(m_database.Start(FakeClock()));
    EXPECT_TRUE(m_database.WaitForLog("dbMaintnance End", 20000));
    EXPECT_EQ(m_database.Logged("dbMaintnance Start"), 1);
    // 2009-03-20 03:00: 39892.125 days since 1899-12-30.
    EXPECT_EQ(StoredDate(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x84, 0x7a, 0xe3, 0x40}));
    EXPECT_EQ(Sqlite(File(), "SELECT LocalTime FROM alarm ORDER BY id"),
              "20090306000000001\n20090320020000000\n");
    EXPECT_EQ(m_database.Stop(), 0);

    // The same day again: the stored date says it is done. The request thread's first round
    // (10 s) would have run a queued maintenance.
    ASSERT_TRUE(m_database.Start(FakeClock()));
    std::this_thread::sleep_for(std::chrono::seconds(12));
    EXPECT_EQ(m_database.Logged("dbMaintnance Start"), 1);
    EXPECT_EQ(m_database.Stop(), 0);
}

TEST_F(DatabaseMaintenanceTest, AFailingDeleteRunsNoCompaction) {
    ASSERT_TRUE(
        Sqlite(File(), "CREATE TRIGGER kept BEFORE DELETE ON alarm BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    ASSERT_TRUE(m_database.Start(FakeClock()));
    EXPECT_TRUE(m_database.WaitForLog("dbMaintnanceError(Delete)", 20000));
    EXPECT_EQ(m_database.Stop(), 0);
    EXPECT_EQ(m_database.Logged("dbMaintnance Start"), 1);
    EXPECT_EQ(m_database.Logged("dbMaintnance End"), 0);
    EXPECT_EQ(m_database.Logged("dbMaintnanceError(Vacuum)"), 0);
    EXPECT_EQ(Sqlite(File(), "SELECT count(*) FROM alarm"), "4\n");
}

}  // namespace
