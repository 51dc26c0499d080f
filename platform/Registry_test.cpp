/*
 * Exercises registry keys against a real system.reg under a machine root that belongs to the test.
 * Values go in through RegistryKey and are checked by reading them back, by comparing the file's
 * exact text, or from a helper program run as a second process. Other tests start from the file
 * instead, putting prepared text in its place and reading that through the keys. The last two run
 * the helper alongside the test, to show that writers lose nothing and readers see whole files.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/RegistryStressValue.h"
#include "platform/testing/ScopedMachineRoot.h"

// POSIX leaves this declaration to the program; StartHelper passes it on as the child's
// environment.
extern char** environ;

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr const char* kTarq = "SOFTWARE\\Korrin\\Tarq";

// Lays the number out low byte first, whatever the machine's own order: 80 becomes 50 00 00 00,
// and 0x01020304 becomes 04 03 02 01.
RegValue Dword(uint32_t value) {
    return {RegType::Dword,
            {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
             static_cast<uint8_t>(value >> 24)}};
}

RegValue String(std::string_view text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return {RegType::String, data};
}

// A view into the value's own bytes, so it lasts only as long as `value` does. For a string it
// includes the closing NUL and is one longer than the text.
std::string_view Text(const RegValue& value) {
    return std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size());
}

// Starts the registry helper program with `arguments`; it inherits TARQ_ROOT.
pid_t StartHelper(const std::vector<std::string>& arguments) {
    // The casts are there because posix_spawn takes pointers to non-const char. The array borrows
    // the strings of `arguments`, which outlive the call, and must end in a null pointer.
    std::vector<char*> argv{const_cast<char*>(REGISTRY_WRITER_PATH)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno. The -1 given back here can go
    // straight to FinishHelper.
    if (posix_spawn(&pid, REGISTRY_WRITER_PATH, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The helper's exit code, or -1 when it did not run to an exit.
int FinishHelper(pid_t pid) {
    int status = 0;
    // The sign is tested first because waitpid with -1 would wait for any child at all. A helper
    // killed by a signal also answers -1, so a crash cannot pass for an exit code.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int RunHelper(const std::vector<std::string>& arguments) { return FinishHelper(StartHelper(arguments)); }

// GoogleTest builds a new fixture for each test, so no test sees the system.reg of another.
class RegistryTest : public ::testing::Test {
protected:
    fs::path File() const { return m_root.Path() / "system.reg"; }

    std::string FileText() const {
        // Binary mode keeps line ends as they are. A missing file gives an empty text, since the
        // stream then has nothing to read.
        std::ifstream in(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Puts `text` in system.reg as a new file, the way another program would.
    void ReplaceFile(const std::string& text) const {
        const fs::path temporary = m_root.Path() / "replacement";
        // The stream is a temporary destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before the rename below. Renaming within one folder swaps
        // the file in whole.
        std::ofstream(temporary, std::ios::binary) << text;
        fs::rename(temporary, File());
    }

    ScopedMachineRoot m_root;
};

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndKeepTheFirstSpelling) {
    ASSERT_TRUE(RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\x\\conf").WriteDword("Port", 80));
    std::optional<RegistryKey> other = RegistryKey::Open("SOFTWARE\\Korrin\\TARQ\\x\\conf");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Read("PORT"), Dword(80));

    // Writing under another spelling must change the existing value: 81 shows up below as
    // 00000051, still named "Port" under the path as first written.
    ASSERT_TRUE(other->WriteDword("port", 81));
    EXPECT_EQ(RegistryKey::OpenOrCreate("software\\korrin\\tarq\\X\\CONF").Read("Port"), Dword(81));

    EXPECT_EQ(
        FileText(),
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrin\\Tarq\\x\\conf]\n\"Port\"=dword:00000051\n\n");
}

TEST_F(RegistryTest, WritesRegedit4TextThatReadsBack) {
    RegistryKey key = RegistryKey::OpenOrCreate(kTarq);
    ASSERT_TRUE(key.WriteString("cfgKey", "K\\y \"q\""));
    ASSERT_TRUE(key.WriteDword("n", 10));
    ASSERT_TRUE(key.WriteBytes("b", {0x01, 0x02, 0xff}));
    ASSERT_TRUE(RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\rec").WriteString("Empty", ""));

    EXPECT_EQ(FileText(),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrin\\Tarq]\n"
              "\"cfgKey\"=\"K\\\\y \\\"q\\\"\"\n"
              "\"n\"=dword:0000000a\n"
              "\"b\"=hex:01,02,ff\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrin\\Tarq\\rec]\n"
              "\"Empty\"=\"\"\n"
              "\n");
    // The mask leaves just the permission bits of owner, group and others, which must come to
    // 0600.
    EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
    const struct {
        const char* name;
        std::string text;
    } strings[] = {
        {"abc", "abc"},
        {"empty", ""},
        {"sjis", "\x95\x5C\x8E\xA6"},  // the 0x5C of a double-byte character is not a "\"
        {"quotes", "say \"hi\" \\ bye\\"},
        {"lines", "one\r\ntwo"},
        {"nul", std::string("a\0b", 3)},
    };
    const struct {
        const char* name;
        uint32_t value;
    } dwords[] = {{"zero", 0}, {"ten", 10}, {"max", 0xffffffff}};
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } binaries[] = {{"bytes", {0x00, 0x7f, 0x80, 0xff}}, {"noBytes", {}}};

    RegistryKey key = RegistryKey::OpenOrCreate(kTarq);
    for (const auto& c : strings) ASSERT_TRUE(key.WriteString(c.name, c.text)) << c.name;
    for (const auto& c : dwords) ASSERT_TRUE(key.WriteDword(c.name, c.value)) << c.name;
    for (const auto& c : binaries) ASSERT_TRUE(key.WriteBytes(c.name, c.data)) << c.name;
    // Looks at the raw bytes once, so the closing NUL is proved without the String helper that the
    // loops below rely on.
    EXPECT_EQ(key.Read("abc")->data, (std::vector<uint8_t>{0x61, 0x62, 0x63, 0x00}));

    // `key` was opened before the swap, so this also shows that an open key follows the path to
    // the new file.
    ReplaceFile(FileText());  // the same text in a new file: what follows is parsed from disk
    for (const auto& c : strings) EXPECT_EQ(key.Read(c.name), String(c.text)) << c.name;
    for (const auto& c : dwords) EXPECT_EQ(key.Read(c.name), Dword(c.value)) << c.name;
    for (const auto& c : binaries) EXPECT_EQ(key.Read(c.name), (RegValue{RegType::Binary, c.data})) << c.name;
}

TEST_F(RegistryTest, AMissingFileIsAnEmptyRegistry) {
    EXPECT_FALSE(RegistryKey::Open(kTarq));
    // OpenOrCreate on an absent key gives a usable object but writes nothing; the last check
    // confirms that no file appeared.
    EXPECT_FALSE(RegistryKey::OpenOrCreate(kTarq).Read("cfgKey"));
    EXPECT_TRUE(RegistryKey::Open(""));  // the root key itself
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(RegistryTest, ParentKeysExistImplicitly) {
    ASSERT_TRUE(RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\rec").WriteDword("x", 1));
    EXPECT_TRUE(RegistryKey::Open("software"));
    EXPECT_TRUE(RegistryKey::Open("SOFTWARE\\KORRIN"));
    // Leading, doubled and trailing separators add no components, so this names the same key as
    // the plain path.
    EXPECT_TRUE(RegistryKey::Open("\\SOFTWARE\\Korrin\\\\Tarq\\"));
    EXPECT_FALSE(RegistryKey::Open("SOFTWARE\\Korrin\\Tarq\\play"));
    // "Korr" begins an existing component but does not equal one; parents match by whole
    // components.
    EXPECT_FALSE(RegistryKey::Open("SOFTWARE\\Korr"));
}

TEST_F(RegistryTest, SkipsLinesThatDoNotParseAndReadsTheRest) {
    // The header for "rec" lacks its closing bracket, so it is skipped like any other bad line and
    // the section before it stays open. That is why "g" is looked for under Tarq below.
    ReplaceFile(
        "REGEDIT4\r\n"
        "\r\n"
        "\"orphan\"=dword:00000001\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrin\\Tarq]\r\n"
        "\"a\"=dword:00000001\r\n"
        "\"unterminated=dword:00000002\r\n"
        "\"b\"=dword:123456789\r\n"
        "\"c\"=hex:01,zz\r\n"
        "\"d\"=\"open string\r\n"
        "\xff\xfe garbage \x01\x02\r\n"
        "; a comment\r\n"
        "\"e\"=\"text\"\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrin\\Tarq\\rec\r\n"
        "\"g\"=dword:00000004\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Korrin\\Tarq]\r\n"
        "\"f\"=dword:00000003\r\n");

    RegistryKey key = RegistryKey::OpenOrCreate(kTarq);
    EXPECT_EQ(key.Read("a"), Dword(1));
    EXPECT_EQ(key.Read("e"), String("text"));
    // Still under Tarq: neither the other root's section nor the broken header took the lines over.
    EXPECT_EQ(key.Read("g"), Dword(4));
    // "orphan" stands before any section and "f" under another root; the other four are malformed
    // lines inside Tarq.
    for (const char* absent : {"orphan", "unterminated", "b", "c", "d", "f"}) {
        EXPECT_FALSE(key.Read(absent)) << absent;
    }

    ASSERT_TRUE(key.WriteDword("h", 5));  // a write keeps what parsed
    EXPECT_EQ(key.Read("a"), Dword(1));
    EXPECT_EQ(key.Read("h"), Dword(5));
}

TEST_F(RegistryTest, SurvivesFilesThatAreNotRegistryText) {
    // The long runs of one byte test input with no line ends at all. The last two texts spoil the
    // value itself, by a continuation that is not hex and by a type number of ten digits, more
    // than 32 bits can hold.
    const std::string texts[] = {
        std::string(100000, '\0'),
        std::string(100000, '['),
        std::string(100000, '"'),
        "[HKEY_LOCAL_MACHINE]\n\"x\"=hex:01,\\\nzz\n",
        "[HKEY_LOCAL_MACHINE]\n\"x\"=hex(ffffffffff):01\n\"y\"=hex(:01\n\"z\"=\"\\",
    };
    for (const std::string& text : texts) {
        ReplaceFile(text);
        EXPECT_FALSE(RegistryKey::OpenOrCreate("").Read("x"));
        // Unreadable content must not block writing: the value is stored and then found again.
        EXPECT_TRUE(RegistryKey::OpenOrCreate("").WriteDword("ok", 1));
        EXPECT_EQ(RegistryKey::OpenOrCreate("").Read("ok"), Dword(1));
    }
}

TEST_F(RegistryTest, RefusesNamesTheFileCannotHoldAndWritesNothing) {
    RegistryKey key = RegistryKey::OpenOrCreate(kTarq);
    EXPECT_FALSE(key.WriteDword("two\nlines", 1));
    // The explicit length of 4 keeps the NUL in the name; built from the bare literal, the string
    // would stop before it.
    EXPECT_FALSE(key.WriteDword(std::string("nul\0", 4), 1));
    EXPECT_FALSE(RegistryKey::OpenOrCreate("SOFTWARE\\bad\rkey").WriteDword("x", 1));
    // No earlier write succeeded in this test, so even an empty file here would mean that a
    // refusal had touched the disk.
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(RegistryTest, RefusesWhatCannotBeReadInPlaceOfTheFileAndLeavesIt) {
    const struct {
        const char* what;
        bool (*make)(const fs::path&);
        bool (*stillThere)(const fs::path&);
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { return mkfifo(p.c_str(), 0600) == 0; },
         [](const fs::path& p) { return fs::is_fifo(p); }},
        {"a folder", [](const fs::path& p) { return fs::create_directory(p); },
         [](const fs::path& p) { return fs::is_directory(p); }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.make(File())) << c.what;
        EXPECT_FALSE(RegistryKey::Open(kTarq)) << c.what;
        EXPECT_FALSE(RegistryKey::OpenOrCreate(kTarq).WriteDword("x", 1)) << c.what;
        EXPECT_TRUE(c.stillThere(File())) << c.what;
        // Clears the path so that the next case can make its own object there.
        fs::remove(File());
    }
}

TEST_F(RegistryTest, ValuesCrossBetweenProcesses) {
    RegistryKey key = RegistryKey::OpenOrCreate(kTarq);
    ASSERT_TRUE(key.WriteDword("fromParent", 7));
    EXPECT_EQ(RunHelper({"check-dword", kTarq, "FROMPARENT", "7"}), 0);
    // Exit code 1 for a wrong number shows that the helper really compares, which gives the 0
    // above its meaning.
    EXPECT_EQ(RunHelper({"check-dword", kTarq, "fromParent", "8"}), 1);

    EXPECT_EQ(RunHelper({"set-dword", "SOFTWARE\\Korrin\\TARQ", "fromChild", "9"}), 0);
    // The same key object is used throughout, so a copy of the file kept from before the helper's
    // write would be caught here.
    EXPECT_EQ(key.Read("fromChild"), Dword(9));
    EXPECT_EQ(key.Read("fromParent"), Dword(7));

    EXPECT_EQ(RunHelper({"set-dword", kTarq, "fromParent", "10"}), 0);
    EXPECT_EQ(key.Read("fromParent"), Dword(10));
}

TEST_F(RegistryTest, WritersInTwoProcessesLoseNoUpdate) {
    constexpr int kCount = 200;
    // The child starts before the parent's loop so that their writes can overlap. Each write
    // changes a file that also holds the other side's values, so one based on an old copy would
    // drop some of them.
    const pid_t child = StartHelper({"write-many", kTarq, "child", std::to_string(kCount)});
    ASSERT_GT(child, 0);
    RegistryKey key = RegistryKey::OpenOrCreate(kTarq);
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(key.WriteDword("parent" + std::to_string(i), i));
    // The child must have finished before the counts are checked, or its last values might not be
    // there yet.
    ASSERT_EQ(FinishHelper(child), 0);

    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(key.Read("parent" + std::to_string(i)), Dword(i)) << i;
        EXPECT_EQ(key.Read("child" + std::to_string(i)), Dword(i)) << i;
    }
}

TEST_F(RegistryTest, ReadersNeverSeeATornFileWhileAnotherProcessRewritesIt) {
    constexpr int kVersions = 1000;
    RegistryKey key = RegistryKey::OpenOrCreate(kTarq);
    // Both values must exist before the child starts, because the loop below treats a missing
    // value as a failure from its first read.
    ASSERT_TRUE(key.WriteString("v", StressValue(0)));
    ASSERT_TRUE(key.WriteDword("steady", 42));

    const pid_t child = StartHelper({"versions", kTarq, "v", std::to_string(kVersions)});
    ASSERT_GT(child, 0);
    int reads = 0;
    int last = 0;
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child runs. The call that ends the loop also reaps
    // the child and fills `status`, so FinishHelper must not be called for it afterwards.
    while (waitpid(child, &status, WNOHANG) == 0) {
        const std::optional<RegValue> value = key.Read("v");
        ASSERT_TRUE(value) << "after " << reads << " reads";
        ASSERT_EQ(value->type, RegType::String);
        const std::optional<int> version = StressValueVersion(Text(*value));
        ASSERT_TRUE(version) << "a torn value after " << reads << " reads";
        // Equal versions are allowed, since the reader may come round several times between two
        // writes; only a step back is wrong.
        ASSERT_GE(*version, last) << "versions went back";
        last = *version;
        // "steady" is never rewritten by name, so it shows that each new file carries the other
        // values along.
        ASSERT_EQ(key.Read("steady"), Dword(42));
        ++reads;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::optional<RegValue> final = key.Read("v");
    ASSERT_TRUE(final);
    // One more than the text for the closing NUL.
    EXPECT_EQ(final->data.size(), StressValue(kVersions).size() + 1);
    EXPECT_EQ(StressValueVersion(Text(*final)), kVersions);
}

}  // namespace
}  // namespace platform
