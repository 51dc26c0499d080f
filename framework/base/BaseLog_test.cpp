/*
 * Runs BaseLog against recording sinks in place of real ones and compares what each slot received.
 * Slot 1 gets the file lines, where number1 is the logger's serial number and number2 the entry's
 * code. Slot 2 gets the event-log records, where number1 is the entry's value, number2 the type of
 * its point and the second text the point's name. A logger's name line is pending until its first
 * entry, so most expected counts include one extra file entry.
 */
#include "framework/base/BaseLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace {

using Entry = RecordingLogWriter::Entry;

// Stores a level under a logger's name. Each test that uses it does so before it gives a logger
// that name.
void SetRegistryLevel(const char* name, uint32_t level) {
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\" + BaseProgramName() + "\\log")
        .WriteDword(name, level);
}

// Loggers write to recorders in the file (1) and event-log (2) slots.
class BaseLogTest : public ::testing::Test {
protected:
    // Declared in this order so that the two recorder entries are destroyed before the tables, and
    // the tables before the machine root.
    platform::ScopedMachineRoot m_root;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    BaseFactoryEntry<RecordingLogWriter> m_fileEntry{false, 0, 1, 0};
    BaseFactoryEntry<RecordingLogWriter> m_eventEntry{false, 0, 2, 0};

    // The result of At is dereferenced without a check, so these accessors rely on the two entries
    // above having filled slots 1 and 2.
    RecordingLogWriter& File() { return *RecordingLogWriter::At(1); }
    RecordingLogWriter& Events() { return *RecordingLogWriter::At(2); }

    // The levels of the entries in the file sink other than name lines.
    std::vector<int> WrittenLevels() {
        std::vector<int> levels;
        for (const Entry& e : File().Entries())
            if (e.text != "log name = ") levels.push_back(e.level);
        return levels;
    }
};

TEST_F(BaseLogTest, LevelsFollowInitialLevelRegistryAndSetLevel) {
    // initialLevel is the constructor's argument, and an empty registry or setLevel means that
    // this step is left out. written lists which of the levels 1 to 9 must reach the file sink.
    struct Case {
        const char* name;
        int initialLevel;
        std::optional<uint32_t> registry;
        std::optional<int> setLevel;
        std::vector<int> written;
    };
    // Without a registry value the limit is 5, and an initial level of 6 does not widen it.
    // SetLevel can narrow the limit, 3 leaving levels 1 to 3, but a 9 on top of registry level 7
    // still stops at 7.
    const std::vector<Case> cases = {
        {"Default", 0, std::nullopt, std::nullopt, {1, 2, 3, 4, 5}},
        {"InitialSixStillFive", 6, std::nullopt, std::nullopt, {1, 2, 3, 4, 5}},
        {"NarrowedToThree", 6, std::nullopt, 3, {1, 2, 3}},
        {"RegistrySeven", 0, 7, std::nullopt, {1, 2, 3, 4, 5, 6, 7}},
        {"RegistryThree", 0, 3, std::nullopt, {1, 2, 3}},
        {"RegistryNine", 0, 9, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"SetLevelCannotWidenPastRegistry", 0, 7, 9, {1, 2, 3, 4, 5, 6, 7}},
    };
    // Each case has a logger name of its own, so a level stored for one does not affect another.
    for (const Case& c : cases)
        if (c.registry) SetRegistryLevel(c.name, *c.registry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File().Clear();
        BaseLog log(c.initialLevel);
        ASSERT_TRUE(log.SetName(c.name));
        if (c.setLevel) log.SetLevel(*c.setLevel);
        // Log answers true for filtered levels too, so its result does not tell whether a line was
        // written. Only the recorder shows that.
        for (int level = 1; level <= 9; ++level) EXPECT_TRUE(log.Log(level, level * 10, "text", "second"));
        EXPECT_EQ(WrittenLevels(), c.written);
        const std::vector<Entry> entries = File().Entries();
        ASSERT_FALSE(entries.empty());
        // The name line comes first, at INFO, with code 0.
        EXPECT_EQ(entries[0].level, 5);
        EXPECT_EQ(entries[0].number2, 0);
        EXPECT_EQ(entries[0].text, "log name = ");
        EXPECT_EQ(entries[0].text2, c.name);
        for (size_t i = 1; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].number1, entries[0].number1);  // the serial number
            // The calls above used level * 10 as the code, so an entry of level 3 must carry 30. A
            // code paired with the wrong level fails here.
            EXPECT_EQ(entries[i].number2, entries[i].level * 10);
            EXPECT_EQ(entries[i].text, "text");
            EXPECT_EQ(entries[i].text2, "second");
        }
    }
}

TEST_F(BaseLogTest, ShortcutsCarryTheirLevelAndTraceWritesNothing) {
    SetRegistryLevel("Shortcuts", 7);
    BaseLog log;
    log.SetName("Shortcuts");
    log.Fatal(1, "f", "");
    log.Error(2, "e", "", 20);
    log.Warn(3, "w", "", 30, "point", 0);
    log.Event(4, "v", "");
    log.Info(5, "i", "", 50);
    log.Debug(6, "d", "");
    log.Debug(6, "d", "x", 60);
    // Registry level 7 admits level 7 entries made through Log, as the test above shows, yet
    // neither form of Trace writes anything.
    log.Trace(7, "t", "");
    log.Trace(7, "t", "", 70);
    const std::vector<int> expected = {1, 2, 3, 4, 5, 6, 6};
    EXPECT_EQ(WrittenLevels(), expected);
    const std::vector<Entry> entries = File().Entries();
    // The name line, one entry each from Fatal to Info, and two from Debug.
    ASSERT_EQ(entries.size(), 8u);
    // Index 2 is the Error entry. Its second text is empty, and the value still comes behind a
    // tab.
    EXPECT_EQ(entries[2].text2, "\t20");
    EXPECT_EQ(entries[7].text2, "x\t60");
}

TEST_F(BaseLogTest, LogValueAppendsTabAndValue) {
    BaseLog log;
    log.SetName("Value");
    log.LogValue(5, 12, "A", "B", 34);
    const std::vector<Entry> entries = File().Entries();
    // The name line comes first, so the entry itself is at index 1.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].level, 5);
    EXPECT_EQ(entries[1].number2, 12);
    EXPECT_EQ(entries[1].text, "A");
    EXPECT_EQ(entries[1].text2, "B\t34");
}

TEST_F(BaseLogTest, NameLineIsClearedByTheFirstEntryEvenWhenItIsNotWritten) {
    BaseLog log;
    log.SetName("Wide");
    log.SetLevel(7);       // above the registry level 5: level 6 passes the first test only
    log.Debug(0, "", "");  // reaches the write step, clears the pending name line, writes nothing
    log.Error(0, "", "");
    // Had the name line still been pending after Debug, Error would have written two entries here.
    const std::vector<Entry> entries = File().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, 2);
}

TEST_F(BaseLogTest, DestructIsWrittenOnlyAtDebugLevels) {
    SetRegistryLevel("Loud", 7);
    int loudSerial = -1;
    {
        // The loggers live in an inner scope so that their destructors have run before the entries
        // are read again below.
        BaseLog loud;
        loud.SetName("Loud");
        BaseLog quiet;
        quiet.SetName("Quiet");
        loud.Info(0, "hello", "");
        // Index 0 is Loud's name line. Its number1 is the serial number that the "destruct" entry
        // has to repeat.
        loudSerial = File().Entries()[0].number1;
    }
    const std::vector<Entry> entries = File().Entries();
    // The name line, "hello" and "destruct", all from Loud. Quiet logged nothing, and its default
    // limit of 5 filters a level 6 line at its end.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].level, 6);
    EXPECT_EQ(entries[2].number1, loudSerial);
    EXPECT_EQ(entries[2].text, "destruct");
    EXPECT_EQ(entries[2].text2, "Loud");
}

TEST_F(BaseLogTest, SerialNumbersCountLoggersAndClonesKeepTheirs) {
    BaseLog first;
    first.SetName("First");
    BaseLog clone(first);  // a value handle's copy clones the body
    BaseLog second;
    second.SetName("Second");
    first.Info(0, "", "");
    clone.Info(0, "", "");
    second.Info(0, "", "");
    const std::vector<Entry> entries = File().Entries();
    // The clone was copied while its name line was pending, so it writes one too.
    ASSERT_EQ(entries.size(), 6u);
    // Each handle wrote a name line and an entry: 0 and 1 belong to first, 2 and 3 to the clone, 4
    // and 5 to second.
    EXPECT_EQ(entries[2].text2, "First");
    EXPECT_EQ(entries[2].number1, entries[0].number1);
    EXPECT_EQ(entries[3].number1, entries[0].number1);
    EXPECT_EQ(entries[4].text2, "Second");
    // The difference is 1 although a clone was made in between, so cloning uses up no serial
    // number.
    EXPECT_EQ(entries[4].number1, entries[0].number1 + 1);
    EXPECT_EQ(clone.GetName(), "First");
}

TEST_F(BaseLogTest, EventLogPointsFollowTheEntryThenTheStandingPoint) {
    struct Case {
        const char* name;
        int standingType;  // 0: none set
        std::function<void(BaseLog&)> log;
        // The records slot 2 must receive, each as level, value, point type, first text and point
        // name. An empty list means that none may arrive.
        std::vector<Entry> expected;
    };
    // A point given with an entry replaces the standing one, and with type 0 it keeps the entry
    // out of the event log altogether. The entry's second text "x" is missing from the records
    // because the point's name takes its place, and an entry without a value sends 0.
    const std::vector<Case> cases = {
        {"entry point type 0 suppresses the standing point",
         2,
         [](BaseLog& l) { l.Warn(3, "path", "x", 7, "cam", 0); },
         {}},
        {"entry point wins",
         2,
         [](BaseLog& l) { l.Warn(3, "path", "x", 7, "cam", 1); },
         {{3, 7, 1, "path", "cam"}}},
        {"standing point for plain entries",
         2,
         [](BaseLog& l) { l.Error(4, "path", "x"); },
         {{2, 0, 2, "path", "standing"}}},
        {"standing point gets the value",
         3,
         [](BaseLog& l) { l.Info(5, "path", "x", 9); },
         {{5, 9, 3, "path", "standing"}}},
        {"no point, no record", 0, [](BaseLog& l) { l.Error(4, "path", "x"); }, {}},
        {"filtered entries send nothing", 2, [](BaseLog& l) { l.Debug(6, "path", "x"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorders live as long as the fixture, so both are emptied for each case to keep the
        // counts separate.
        Events().Clear();
        File().Clear();
        BaseLog log;
        log.SetName("Events");
        if (c.standingType) log.SetEventLog("standing", c.standingType);
        c.log(log);
        const std::vector<Entry> events = Events().Entries();
        // An ASSERT, because the loop below uses one index for both lists.
        ASSERT_EQ(events.size(), c.expected.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].level, c.expected[i].level);
            EXPECT_EQ(events[i].number1, c.expected[i].number1);
            EXPECT_EQ(events[i].number2, c.expected[i].number2);
            EXPECT_EQ(events[i].text, c.expected[i].text);
            EXPECT_EQ(events[i].text2, c.expected[i].text2);
        }
        // Two file entries are the name line and the entry. The name line goes to the file slot
        // alone, as no case lists it among its records.
        if (!c.expected.empty()) {
            EXPECT_EQ(File().Entries().size(), 2u);  // the file line is written too
        }
    }
}

// Two threads share one logger, and only one of them gives a point with its entries. If the point
// were kept in the logger between calls, a "plain" entry could pick up "cam" and appear in the
// event log, which the count and the text checks would both show.
TEST_F(BaseLogTest, AnEntrysPointDoesNotLeakIntoAnotherThreadsEntries) {
    BaseLog log;
    log.SetName("Shared");
    constexpr int kCount = 2000;
    std::thread withPoint([&] {
        for (int i = 0; i < kCount; ++i) log.Info(1, "pointed", "", i, "cam", 1);
    });
    std::thread without([&] {
        for (int i = 0; i < kCount; ++i) log.Info(2, "plain", "");
    });
    withPoint.join();
    without.join();
    const std::vector<Entry> events = Events().Entries();
    ASSERT_EQ(events.size(), static_cast<size_t>(kCount));
    for (const Entry& e : events) {
        EXPECT_EQ(e.text, "pointed");
        EXPECT_EQ(e.text2, "cam");
    }
    // Both threads' 2000 entries and a single name line, 4001 in all.
    EXPECT_EQ(File().Entries().size(), static_cast<size_t>(2 * kCount + 1));
}

TEST_F(BaseLogTest, PlainAndStringTextsWriteAndFilterAlike) {
    BaseLog log(4);
    log.SetName("Alike");
    const BaseString text("t");
    const BaseString text2("u");
    const BaseString point("cam");
    // Three call forms are each used first with plain texts and then with BaseString, so the two
    // entries to compare are neighbours in the recorder.
    for (int level = 1; level <= 7; ++level) {
        EXPECT_TRUE(log.Log(level, level, "t", "u"));
        EXPECT_TRUE(log.Log(level, level, text, text2));
        EXPECT_TRUE(log.LogValue(level, level, "t", "u", level));
        EXPECT_TRUE(log.LogValue(level, level, text, text2, level));
        EXPECT_TRUE(log.LogValue2(level, level, "t", "u", level, "cam", 1));
        EXPECT_TRUE(log.LogValue2(level, level, text, text2, level, point, 1));
    }
    // The constructor's 4 narrows the default of 5. Levels 1 to 4 give six entries each, 24 in
    // all, and the higher ones none, although their calls answer true as well.
    const std::vector<int> expected = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4};
    EXPECT_EQ(WrittenLevels(), expected);
    std::vector<Entry> entries = File().Entries();
    entries.erase(entries.begin());  // the name line
    // With the name line removed, each pair starts at an even index: the plain form, then the
    // BaseString form.
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        EXPECT_EQ(entries[i].text, entries[i + 1].text) << i;
        EXPECT_EQ(entries[i].text2, entries[i + 1].text2) << i;
        EXPECT_EQ(entries[i].number2, entries[i + 1].number2) << i;
    }
    EXPECT_EQ(Events().Entries().size(), 8u);  // the pointed entries of levels 1 to 4, both forms
}

// Fifty repeats at once through a folding and a plain logger: the folding one writes the first to
// the file and the other 49 as one count line when it goes, and hands every one to the event log;
// the plain one writes all fifty.
TEST_F(BaseLogTest, AFoldingLoggerWritesARunOfRepeatsAsOneLineAndSendsEveryEventLogRecord) {
    {
        // Both loggers end with this inner scope, because the folding one writes its outstanding
        // count only when it is destroyed.
        BaseLog plain;
        plain.SetName("Plain");
        BaseLog folding;
        folding.SetName("Folding");
        EXPECT_TRUE(folding.SetFoldRepeats(true));
        for (int i = 0; i < 50; ++i) {
            plain.Warn(3, "again", "x", 7);
            folding.Warn(3, "again", "x", 7, "cam", 1);
        }
        folding.Info(4, "hello", "");
    }
    // The folding logger's serial number is looked up by its name line and then used to tell the
    // two loggers' entries apart.
    int foldingSerial = -1;
    for (const Entry& e : File().Entries())
        if (e.text == "log name = " && e.text2 == "Folding") foldingSerial = e.number1;
    std::vector<std::string> plainLines;
    std::vector<std::string> foldingLines;
    for (const Entry& e : File().Entries()) {
        if (e.text == "log name = ") continue;
        (e.number1 == foldingSerial ? foldingLines : plainLines).push_back(e.text + "|" + e.text2);
    }
    EXPECT_EQ(plainLines, std::vector<std::string>(50, "again|x\t7"));
    // A different entry does not end the run: "hello" stands before the count line, which follows
    // at destruction. One written line and 49 counted repeats make up the fifty calls.
    EXPECT_EQ(foldingLines, (std::vector<std::string>{"again|x\t7", "hello|", "again|x\t7\trepeated 49"}));
    // The plain logger gives no point, so these fifty records all come from the folding one.
    EXPECT_EQ(Events().Entries().size(), 50u);
}

TEST_F(BaseLogTest, SwitchingFoldOffWritesTheCountAtOnceAndEveryLaterEntry) {
    BaseLog log;
    log.SetName("Switched");
    log.SetFoldRepeats(true);
    for (int i = 0; i < 3; ++i) log.Error(2, "again", "");
    // Of three equal entries the first is already written, so switching off writes a count of 2.
    // The two that follow are equal to them as well but are written in full.
    log.SetFoldRepeats(false);
    for (int i = 0; i < 2; ++i) log.Error(2, "again", "");
    std::vector<std::string> lines;
    for (const Entry& e : File().Entries())
        if (e.text != "log name = ") lines.push_back(e.text + "|" + e.text2);
    EXPECT_EQ(lines, (std::vector<std::string>{"again|", "again|\trepeated 2", "again|", "again|"}));
}

TEST_F(BaseLogTest, AHandleWithoutBodyAnswersDefaults) {
    // kHandleNull makes a handle that has no body. Its calls must answer false, 0 or a null name,
    // and nothing may reach the sink.
    BaseLog none(0, 0, kHandleNull);
    EXPECT_FALSE(none.SetName("x"));
    EXPECT_FALSE(none.SetLevel(3));
    EXPECT_EQ(none.GetLevel(), 0);
    EXPECT_TRUE(none.GetName().IsNull());
    EXPECT_FALSE(none.Log(1, 0, "a", "b"));
    EXPECT_FALSE(none.Error(0, "a", "b", 1));
    EXPECT_FALSE(none.Log(1, 0, BaseString("a"), BaseString("b")));
    EXPECT_FALSE(none.Debug(0, "a", "b"));
    EXPECT_TRUE(File().Entries().empty());
}

TEST(BaseLogEscapedTest, ControlBytesBecomeVisibleEscapesAndTheRestStays) {
    // keepTab leaves a tab as it is instead of turning it into \t. The table also fixes that 0x7f
    // and 0x80 stay, that a backslash already in the text is not doubled, and that null gives an
    // empty text.
    const struct {
        const char* text;
        bool keepTab;
        const char* escaped;
    } cases[] = {
        {"bob", false, "bob"},
        {"b\tob", false, "b\\tob"},
        {"b\tob", true, "b\tob"},
        {"a\r\nb", false, "a\\r\\nb"},
        {"\x01\x1f\x7f\x80\\n", false, "\\x01\\x1F\x7f\x80\\n"},
        {"", false, ""},
        {nullptr, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(BaseLog::Escaped(c.text, c.keepTab), c.escaped) << (c.text ? c.text : "null");
}

}  // namespace
