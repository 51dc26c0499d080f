#include "programs/database/TarqServiceObjectDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "framework/server/testing/ServerSessionTestKit.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedTimeZone.h"
#include "platform/testing/TestClock.h"
#include "programs/database/TarqOleDate.h"

namespace {

// A slot of the service-object table that the kit's test object does not take.
constexpr int kDatabaseIndex = 5;
constexpr const char* kDateName = "TarqServiceObjectDatabase.LastMenteDATE";

// The object with its last instance known, so that the test can run its thread kinds itself.
class ProbedDatabase : public TarqServiceObjectDatabase {
public:
    explicit ProbedDatabase(int nodeId) : TarqServiceObjectDatabase(nodeId) { LastMade() = this; }
    TarqServiceObject* NewInstance(int nodeId) override { return new ProbedDatabase(nodeId); }
    static ProbedDatabase*& LastMade() {
        static ProbedDatabase* made = nullptr;
        return made;
    }
};

int64_t UtcMs(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() +
           ((hour * 60 + minute) * 60 + second) * 1000LL;
}

// The object of "control.database" on a database file of the test's machine root, its wall clock
// the test's own (UTC as the local zone), started as its manager starts it.
class TarqServiceObjectDatabaseTest : public ::testing::Test {
protected:
    void Make(int64_t wallMs) {
        m_clock.SetWall(wallMs);
        std::filesystem::create_directories(m_tables.Root() / "drive_c/db");
        TarqServiceObjectCommon common = m_tables.LoadActive(
            nullptr,
            "<DBFolderPath value=\"C:\\db\\\"/><DBFileName value=\"alarm.db\"/>"
            "<maintenanceHour type=\"long\" value=\"3\"/><maintenanceMinute type=\"long\" value=\"30\"/>");
        ASSERT_FALSE(common.IsNull());
        m_object.Assign(TarqServiceObject(1, kDatabaseIndex, kHandleReference));
        ASSERT_FALSE(m_object.IsNull());
        m_body = ProbedDatabase::LastMade();
        ASSERT_TRUE(m_object.SetValue("serviceName", UtilValue("tarq.database.lm300")));
        ASSERT_TRUE(m_object.Start());
        ASSERT_TRUE(std::filesystem::exists(m_tables.Root() / "drive_c/db/alarm.db"));
    }
    void TearDown() override { m_object.Release(); }

    // The day of the last maintenance as the registry holds it: "YYYY-MM-DD hh:mm", "" for none
    // (or the empty value that ForgetStoredDate leaves).
    static std::string StoredDate() {
        const std::optional<platform::RegistryKey> key =
            platform::RegistryKey::Open("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf");
        if (!key) return "";
        const std::optional<platform::RegValue> value = key->Read(kDateName);
        if (!value || value->data.empty()) return "";
        const std::optional<double> date = TarqOleDate::FromBytes(value->data);
        if (!date) return "unreadable";
        const std::optional<TarqOleDate::Fields> f = TarqOleDate::ToFields(*date);
        if (!f) return "unreadable";
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", f->year, f->month, f->day, f->hour,
                      f->minute);
        return text;
    }
    // Empties the stored day, so that a later write shows.
    static void ForgetStoredDate() {
        platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf")
            .WriteBytes(kDateName, {});
    }
    void Check(int64_t wallMs) {
        m_clock.SetWall(wallMs);
        ASSERT_TRUE(m_body->ThreadCall(13));
    }

    platform::ScopedTimeZone m_zone{"UTC"};
    platform::TestClock m_clock;
    session_kit::Tables m_tables;
    BaseFactoryEntry<ProbedDatabase> m_prototype{false, 0, kDatabaseIndex, 0};
    TarqServiceObject m_object{0, 0, kHandleNull};
    ProbedDatabase* m_body = nullptr;
};

// Once per local calendar day, at the first check after the maintenance time (03:30 here), the
// object queues a maintenance and stores the day; the maintenance time itself is not after it.
TEST_F(TarqServiceObjectDatabaseTest, MaintenanceIsDueOncePerDayAtTheFirstCheckAfterItsTime) {
    Make(UtcMs(2026, 7, 15, 3, 29, 0));
    EXPECT_EQ(StoredDate(), "") << "the start's check came before the maintenance time";
    Check(UtcMs(2026, 7, 15, 3, 30, 0));
    EXPECT_EQ(StoredDate(), "");
    Check(UtcMs(2026, 7, 15, 3, 30, 1));
    EXPECT_EQ(StoredDate(), "2026-07-15 03:30");

    // The same day again: nothing more, however late.
    ForgetStoredDate();
    Check(UtcMs(2026, 7, 15, 23, 59, 59));
    EXPECT_EQ(StoredDate(), "");
    // The next day: not before its own maintenance time.
    Check(UtcMs(2026, 7, 16, 0, 0, 30));
    Check(UtcMs(2026, 7, 16, 3, 29, 59));
    EXPECT_EQ(StoredDate(), "");
    Check(UtcMs(2026, 7, 16, 4, 0, 0));
    EXPECT_EQ(StoredDate(), "2026-07-16 03:30");
}

// The requests answered at once: START and STOP (by prefix), EXECUTE queued for the request
// thread (which answers it in the message meanwhile, so its text is not read here), anything
// else sent back unchanged.
TEST_F(TarqServiceObjectDatabaseTest, EachRequestGetsItsAnswerFromTheTable) {
    Make(UtcMs(2026, 7, 15, 12, 0, 0));
    struct Case {
        const char* command;
        const char* word;
        int result;
        const char* answer;  // null: answered later, by the request thread
    };
    const Case cases[] = {
        {"START", nullptr, TarqMessage::RET_OK, "OK.START"},
        {"STOP", nullptr, TarqMessage::RET_OK, "OK.STOP"},
        {"STARTSTREAM", nullptr, TarqMessage::RET_OK, "OK.START"},
        {"EXECUTE", "select", TarqMessage::RET_NO_REPLY, nullptr},
        {"GET", nullptr, TarqMessage::RET_ERROR, "GET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::pair<std::string, UtilValue>> params;
        if (c.word) params.emplace_back("command", UtilValue(c.word));
        TarqMessage request = session_kit::Request("control.database", c.command, params);
        EXPECT_EQ(m_object.Recv(request, 0), c.result);
        if (c.answer) {
            EXPECT_STREQ(request.GetValues().GetText("/command"), c.answer);
        }
    }
}

}  // namespace
