/*
 * Runs trace scopes against a recording log writer and compares the indented lines with those
 * expected. TraceTables builds the registry values, factory tables and trace singleton for one
 * test, Register enters the calling thread, and Nested produces a fixed call tree. The tests cover
 * registered and unregistered threads, a trace switched off or absent, cut texts and four threads
 * at once.
 */
#include "framework/base/ThreadTrace.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "framework/base/ThreadTraceEntryImp.h"
#include "framework/base/ThreadTraceScope.h"
#include "framework/base/ThreadTraceWin.h"
#include "framework/base/testing/BaseLogTestTables.h"
#include "framework/base/testing/BaseTestTables.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"
#include "platform/ThreadId.h"

namespace {

using Entry = RecordingLogWriter::Entry;

// Registry log levels, written before the tables (the trace reads its level when it is made).
struct Levels {
    Levels(std::initializer_list<std::pair<const char*, uint32_t>> levels) {
        platform::RegistryKey key =
            platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\TARQ\\" + BaseProgramName() + "\\log");
        for (const auto& [name, level] : levels) key.WriteDword(name, level);
    }
};

class TraceTables {
public:
    explicit TraceTables(std::initializer_list<std::pair<const char*, uint32_t>> levels) : m_levels(levels) {}

    RecordingLogWriter& File() { return *RecordingLogWriter::At(1); }

    // The file entries other than name lines, as (text, second text).
    std::vector<std::pair<std::string, std::string>> Lines() {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const Entry& e : File().Entries()) {
            // A logger also records its name, which would shift the positions the tests compare.
            if (e.text == "log name = ") continue;
            EXPECT_EQ(e.level, 6);
            lines.emplace_back(e.text, e.text2);
        }
        return lines;
    }

    // Registers the calling thread under a name, as the thread bodies do.
    static void Register(const char* name) {
        // ThreadTrace is a handle to the singleton, so the entry named here is the one later
        // scopes find. The name decides the level: "worker" writes at DEBUG when the registry
        // holds 6 for it.
        ThreadTrace trace;
        ASSERT_TRUE(trace.AddThread(platform::CurrentThreadId()));
        trace.GetEntry(platform::CurrentThreadId()).SetName(name);
    }

private:
    // Declaration order is construction order: the root must exist before the levels are written
    // under it, and the levels before the trace that reads them. Destruction runs the other way,
    // so the tables go while the root still stands.
    platform::ScopedMachineRoot m_root;
    Levels m_levels;
    BaseTestTables m_tables;
    BaseLogTestTables m_logTables;
    BaseFactoryEntry<RecordingLogWriter> m_file{false, 0, 1, 0};
    ThreadTraceEntryFactory m_entryTable{1};
    BaseFactoryEntry<ThreadTraceEntryImp> m_entryEntry{false, 0, 0, 0};
    ThreadTraceFactory m_traceTable{1};
    BaseFactoryEntry<ThreadTraceWin> m_traceEntry{false, 0, 0, 0};
};

using Lines = std::vector<std::pair<std::string, std::string>>;

// From depth 0 this writes five lines: A opens with no tab, B with one, the detail has two, B
// closes with one and A with none.
void Nested(BaseLog& log) {
    ThreadTraceScope a(log, "A::Run(%d)", 1);
    {
        ThreadTraceScope b(log, "B::%s", "Step");
        b.Trace("detail %d", 7);
    }
}

TEST(ThreadTraceTest, NestedScopesOfARegisteredThreadIndentByDepth) {
    TraceTables tables({{"ThreadTrace", 6}, {"worker", 6}});
    ASSERT_TRUE(ThreadTrace().IsActive());
    TraceTables::Register("worker");
    BaseLog log;
    Nested(log);
    EXPECT_EQ(tables.Lines(),
              (Lines{{"", "A::Run(1){"}, {"\t", "B::Step{"}, {"\t\t", "detail 7"}, {"\t", "}"}, {"", "}"}}));
    EXPECT_EQ(ThreadTrace().GetCurrentEntry().GetDepth(), 0);
}

TEST(ThreadTraceTest, WithTheTraceOffNoScopeWritesAnything) {
    TraceTables tables({{"worker", 6}, {"caller", 6}});
    EXPECT_FALSE(ThreadTrace().IsActive());
    // Registration works with the trace off; the scopes stay silent because their constructor
    // stops at the flag, before it looks up the entry.
    TraceTables::Register("worker");
    BaseLog log;
    log.SetName("caller");
    Nested(log);
    EXPECT_TRUE(tables.File().Entries().empty());
}

TEST(ThreadTraceTest, AnUnregisteredThreadWritesOnceThroughTheGivenLogger) {
    TraceTables tables({{"ThreadTrace", 6}, {"caller", 6}});
    BaseLog debugLog;
    debugLog.SetName("caller");
    BaseLog quietLog;
    quietLog.SetName("quiet");
    {
        ThreadTraceScope scope(debugLog, "Caller::Run(%s)", "x");
        scope.Trace("ignored");
        ThreadTraceScope quiet(quietLog, "Quiet::Run()");
    }
    // The line has no brace and no tab, since no depth is kept for this thread. Trace wrote
    // nothing without a valid entry, and "quiet" has no registry level and stays below 6.
    EXPECT_EQ(tables.Lines(), (Lines{{"", "Caller::Run(x)"}}));
}

// No level is set for "worker", so its logger drops the lines. The depth is still counted, as the
// scope raises and lowers it whatever Log does.
TEST(ThreadTraceTest, ARegisteredThreadBelowDebugWritesNothingButKeepsItsDepth) {
    TraceTables tables({{"ThreadTrace", 6}});
    TraceTables::Register("worker");
    BaseLog log;
    {
        ThreadTraceScope scope(log, "A");
        EXPECT_EQ(ThreadTrace().GetCurrentEntry().GetDepth(), 1);
    }
    EXPECT_EQ(ThreadTrace().GetCurrentEntry().GetDepth(), 0);
    EXPECT_TRUE(tables.File().Entries().empty());
}

TEST(ThreadTraceTest, LongTextsAreCutToTheBuffer) {
    TraceTables tables({{"ThreadTrace", 6}, {"worker", 6}});
    TraceTables::Register("worker");
    BaseLog log;
    const std::string longText(300, 'y');
    { ThreadTraceScope scope(log, "%s", longText.c_str()); }
    const Lines lines = tables.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The 200-byte buffer keeps 199 characters and the terminator; the brace is joined on
    // afterwards and is not cut.
    EXPECT_EQ(lines[0].second, std::string(199, 'y') + "{");
}

TEST(ThreadTraceTest, RegistrationOperations) {
    TraceTables tables({{"ThreadTrace", 6}});
    ThreadTrace trace;
    EXPECT_TRUE(trace.AddThread(42));
    EXPECT_FALSE(trace.AddThread(42));
    EXPECT_TRUE(trace.GetEntry(42).IsValid());
    EXPECT_FALSE(trace.GetEntry(43).IsValid());
    EXPECT_FALSE(trace.GetCurrentEntry().IsValid());
    EXPECT_TRUE(trace.DeleteThread(42));
    EXPECT_FALSE(trace.DeleteThread(42));
    EXPECT_FALSE(trace.GetEntry(42).IsValid());

    // An entry handle shares the stored body: the depth set through one is seen by the next.
    ASSERT_TRUE(trace.AddThread(7));
    trace.GetEntry(7).SetDepth(3);
    EXPECT_EQ(trace.GetEntry(7).GetDepth(), 3);
    // A null handle answers -1, which sets it apart from a fresh entry at 0.
    EXPECT_EQ(ThreadTraceEntry(0, 0, kHandleNull).GetDepth(), -1);
}

// No trace table is made here, so ActiveTrace finds nothing and the scope returns before it asks
// the null logger for its level.
TEST(ThreadTraceTest, WithoutTheSingletonEverythingAnswersFalse) {
    BaseTestTables tables;
    ThreadTrace trace;
    EXPECT_FALSE(trace.IsActive());
    EXPECT_FALSE(trace.AddThread(1));
    EXPECT_FALSE(trace.GetCurrentEntry().IsValid());
    BaseLog log(0, 0, kHandleNull);
    ThreadTraceScope scope(log, "nothing %d", 1);
}

TEST(ThreadTraceTest, ThreadsTraceIndependently) {
    TraceTables tables({{"ThreadTrace", 6}, {"t0", 6}, {"t1", 6}, {"t2", 6}, {"t3", 6}});
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        // Registration happens inside the thread because it uses the current thread's id.
        threads.emplace_back([n] {
            const std::string name = "t" + std::to_string(n);
            TraceTables::Register(name.c_str());
            BaseLog log;
            for (int i = 0; i < kRounds; ++i) Nested(log);
            ThreadTrace().DeleteThread(platform::CurrentThreadId());
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Each thread's entry logger has its own serial number: its lines form whole call trees.
    std::map<int, Lines> byLogger;
    // Lines of different threads may interleave in the recorder, so they are split by logger
    // before their order is checked. Each logger should show 5 x 50 tree lines and one "destruct",
    // 251 in all.
    for (const Entry& e : tables.File().Entries())
        if (e.text != "log name = ") byLogger[e.number1].emplace_back(e.text, e.text2);
    ASSERT_EQ(byLogger.size(), static_cast<size_t>(kThreads));
    for (const auto& [serial, lines] : byLogger) {
        // Whole trees, then the entry logger's "destruct" when DeleteThread destroyed it.
        ASSERT_EQ(lines.size(), static_cast<size_t>(5 * kRounds + 1));
        EXPECT_EQ(lines.back().first, "destruct");
        for (int i = 0; i < kRounds; ++i) {
            // For i = 2 the tree starts at index 10, with the detail at 12 and the last brace at
            // 14.
            EXPECT_EQ(lines[5 * i], (std::pair<std::string, std::string>{"", "A::Run(1){"}));
            EXPECT_EQ(lines[5 * i + 2], (std::pair<std::string, std::string>{"\t\t", "detail 7"}));
            EXPECT_EQ(lines[5 * i + 4], (std::pair<std::string, std::string>{"", "}"}));
        }
    }
}

}  // namespace
