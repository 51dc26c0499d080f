/*
 * Checks how Windows-style paths map onto folders below a machine root, how lookups for reading
 * tolerate a different case, which names count as safe, and how drives and folders are probed and
 * created. The fixture holds a ScopedMachineRoot, and the tests lay out real files and drive
 * folders such as drive_c below it, so the expected values are host paths built from the same
 * root. Most rules sit in tables of cases, whose loops print the input so that a failure names its
 * case.
 */
#include "platform/HostPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/ScopedMachineRoot.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

class HostPathTest : public ::testing::Test {
protected:
    // Creates <root>/<relative> with its parents, holding `content`.
    fs::path MakeFile(const fs::path& relative, const std::string& content) {
        const fs::path file = m_root.Path() / relative;
        // Existing folders are no error here, so several files may share a parent.
        fs::create_directories(file.parent_path());
        // The stream is a temporary: the content is flushed and the file closed when the statement
        // ends, so a test can read it back at once.
        std::ofstream(file) << content;
        return file;
    }

    // googletest constructs a fixture object for each test, so files made by one test do not show
    // up through another test's root.
    ScopedMachineRoot m_root;
};

// A single letter before the colon picks a lower-case drive folder, and a leading backslash
// without a drive means drive C. A leading slash marks a host path, which stays untouched even
// where it holds a backslash. Anything else only has its separators turned, which includes "1:"
// and "CC:", as neither is a drive. A trailing separator survives after a name ("conf/") but not
// after a bare drive ("E:\" gives drive_e). The test creates none of these folders, so the mapping
// may not depend on them.
TEST_F(HostPathTest, MapsWindowsPathsIntoTheMachineRoot) {
    const std::string root = m_root.Path().string();
    struct {
        const char* windows;
        std::string host;
    } const cases[] = {
        {"C:\\DATA", root + "/drive_c/DATA"},
        {"c:\\DATA", root + "/drive_c/DATA"},
        {"d:\\x\\y", root + "/drive_d/x/y"},
        {"Z:\\Program Files\\Tarq\\", root + "/drive_z/Program Files/Tarq/"},
        {"C:/mixed\\seps", root + "/drive_c/mixed/seps"},
        {"C:DATA", root + "/drive_c/DATA"},
        {"E:", root + "/drive_e"},
        {"E:\\", root + "/drive_e"},
        {"\\x", root + "/drive_c/x"},
        {"\\x\\y.txt", root + "/drive_c/x/y.txt"},
        {"\\", root + "/drive_c"},
        {"/tmp/a", "/tmp/a"},
        {"/tmp/a\\b", "/tmp/a\\b"},
        {"a\\b", "a/b"},
        {"conf\\", "conf/"},
        {"file.txt", "file.txt"},
        {"1:\\x", "1:/x"},
        {"CC:\\x", "CC:/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HostPath(c.windows), c.host) << c.windows;
}

TEST_F(HostPathTest, ReadingFindsAFileWhoseNameDiffersInCase) {
    const fs::path file = MakeFile("drive_c/Data/File.TXT", "hello");

    // Both the folder and the file are spelled differently from the disk, so each component has to
    // be matched, not just the last.
    const fs::path resolved = ResolveForReading("C:\\DATA\\file.txt");

    EXPECT_EQ(resolved, file);
    std::ifstream in(resolved);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
}

TEST_F(HostPathTest, ReadingPrefersTheExactNameThenTheFirstInByteOrder) {
    // Needs a case-sensitive file system, where DATA and Data are two folders.
    MakeFile("drive_c/DATA/f", "upper");
    MakeFile("drive_c/Data/f", "mixed");
    const fs::path drive = m_root.Path() / "drive_c";
    struct {
        const char* windows;
        fs::path expected;
    } const cases[] = {
        {"C:\\Data\\f", drive / "Data/f"},
        {"C:\\DATA\\f", drive / "DATA/f"},
        {"C:\\data\\F", drive / "DATA/f"},  // "DATA" sorts before "Data"
    };
    // "data" matches both folders when case is ignored; 'A' (0x41) comes before 'a' (0x61), so
    // DATA wins. An exact spelling is taken first, whatever the order.
    for (const auto& c : cases) EXPECT_EQ(ResolveForReading(c.windows), c.expected) << c.windows;
}

TEST_F(HostPathTest, ReadingAnswersThePathAsWrittenWhenNothingMatches) {
    MakeFile("drive_c/Data/File.TXT", "x");
    // In turn: a missing file in a folder that exists, a missing folder, a name below a regular
    // file, and a drive without a folder.
    const char* const cases[] = {
        "C:\\DATA\\missing.txt",
        "C:\\Missing\\file.txt",
        "C:\\Data\\File.TXT\\below-a-file",
        "D:\\Data\\File.TXT",
    };
    // The fallback is the plain mapping with no partial correction: the first case keeps DATA
    // although Data is on disk.
    for (const char* c : cases) EXPECT_EQ(ResolveForReading(c), fs::path(HostPath(c))) << c;
}

TEST_F(HostPathTest, ReadingResolvesHostAndRelativePathsToo) {
    const fs::path file = MakeFile("drive_c/Data/File.TXT", "x");
    EXPECT_EQ(ResolveForReading((m_root.Path() / "drive_c/data/FILE.txt").string()), file);

    const fs::path saved = fs::current_path();
    // A relative path is looked up from the working folder, so the test moves there.
    fs::current_path(m_root.Path() / "drive_c");
    const fs::path relative = ResolveForReading("DATA\\file.txt");
    // The working folder belongs to the whole process, so it is put back before anything else
    // runs.
    fs::current_path(saved);
    // The spelling is corrected but the path stays relative.
    EXPECT_EQ(relative, "Data/File.TXT");
}

// A safe name is a single component, while a safe relative path may have several. A ".." component
// is refused even where the path would stay inside ("a/.."), but dots within a longer name are
// fine. "ab:c" passes because two letters before the colon make no drive, whereas "c:x" is
// refused.
TEST(SafePathTest, RefusesNamesAndPathsThatLeaveTheirFolder) {
    struct {
        // A std::string with an explicit length keeps an embedded NUL, which a const char* would
        // cut off: "..\0x" stays four characters long.
        std::string text;
        bool safeName;
        bool safeRelativePath;
    } const cases[] = {
        {"file.txt", true, true},
        {"..file", true, true},
        {"file..", true, true},
        {"ab:c", true, true},
        {".", false, true},
        {"sub\\file.txt", false, true},
        {"sub/file.txt", false, true},
        {"./file", false, true},
        {"", false, false},
        {"..", false, false},
        {"../x", false, false},
        {"..\\x", false, false},
        {"a\\..\\..\\x", false, false},
        {"a/..", false, false},
        {"a\\..", false, false},
        {"/etc/passwd", false, false},
        {"\\x", false, false},
        {"C:\\x", false, false},
        {"c:x", false, false},
        {"C:", false, false},
        {std::string("..\0x", 4), false, false},
        {std::string("ok\0", 3), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSafeName(c.text), c.safeName) << '"' << c.text << '"';
        EXPECT_EQ(IsSafeRelativePath(c.text), c.safeRelativePath) << '"' << c.text << '"';
    }
}

// A path without a drive letter counts as there when it is relative or a host path, since it names
// no drive to look for; one that starts with a backslash depends on drive C.
TEST_F(HostPathTest, ADriveIsThereWhenItsFolderIsInTheMachineRoot) {
    fs::create_directories(m_root.Path() / "drive_c");
    fs::create_directories(m_root.Path() / "drive_d");
    const struct {
        const char* path;
        bool there;
    } cases[] = {
        {"C:\\DATA", true},   {"c:\\DATA", true},      {"D:\\", true},     {"d:x", true},
        {"\\rooted", true},   {"Q:\\nowhere", false},  {"q:", false},        {"relative\\x", true},
        {"/var/host", true},
    };
    for (const auto& c : cases) EXPECT_EQ(DriveExists(c.path), c.there) << c.path;
    // With drive C gone the same rooted path must fail, so an earlier answer may not be
    // remembered.
    fs::remove_all(m_root.Path() / "drive_c");
    EXPECT_FALSE(DriveExists("\\rooted"));
}

TEST_F(HostPathTest, CreatesAFolderWithItsParents) {
    EXPECT_TRUE(CreateFolderPath("C:\\Tarq\\conf\\log"));
    EXPECT_TRUE(fs::is_directory(m_root.Path() / "drive_c/Tarq/conf/log"));
    // A folder that is already there counts as success.
    EXPECT_TRUE(CreateFolderPath("C:\\Tarq\\conf\\log"));
}

TEST_F(HostPathTest, CreatingAFolderReusesAParentThatDiffersInCase) {
    fs::create_directories(m_root.Path() / "drive_c/Tarq");

    // The existing Tarq has to be found before anything is created; otherwise TARQ would appear
    // beside it and the two spellings would hold different files.
    EXPECT_TRUE(CreateFolderPath("C:\\TARQ\\log"));

    EXPECT_TRUE(fs::is_directory(m_root.Path() / "drive_c/Tarq/log"));
    EXPECT_FALSE(fs::exists(m_root.Path() / "drive_c/TARQ"));
}

TEST_F(HostPathTest, CreatingAFolderFailsWhereAFileIsInTheWay) {
    MakeFile("drive_c/Tarq/conf", "a file");
    // Here the file stands where a parent is needed; in the next call it is the last component
    // itself, given as a host path.
    EXPECT_FALSE(CreateFolderPath("C:\\Tarq\\conf\\log"));
    EXPECT_FALSE(CreateFolderPath((m_root.Path() / "drive_c/Tarq/conf").string()));
}

}  // namespace
}  // namespace platform
