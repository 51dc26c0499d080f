/*
 * Checks reading, writing and merging of values files through UtilValuesIO, both as plain XML and
 * in the enciphered cfg form. The fixture sets up a machine root of its own, the tables the
 * classes need and a log recorder. Sample and SampleText are two sides of one fact, a tree and its
 * exact bytes, and many tests lean on that pair. Describe flattens a tree into lines so that two
 * trees can be compared, while Logged counts recorded entries to show why an operation failed.
 */
#include "framework/values/UtilValuesIOXML.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/UtilSystemInfo.h"
#include "framework/base/testing/RecordingLogWriter.h"
#include "framework/values/testing/CfgReference.h"
#include "framework/values/testing/UtilValuesIOTestTables.h"
#include "platform/ChildProcess.h"
#include "platform/Registry.h"
#include "platform/testing/ScopedMachineRoot.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFileSink = 1;
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n";
// JIS X 0208 texts: "日本語" and "ソ表", whose second bytes are 0x5C.
constexpr const char* kJapanese = "\x93\xFA\x96\x7B\x8C\xEA\x83\x5C\x95\x5C";
// A node name of JIS X 0208 kanji: "設定".
constexpr const char* kJapaneseName = "\x90\xDD\x92\xE8";

using Attributes = std::initializer_list<std::pair<const char*, const char*>>;

std::string ReadBytes(const fs::path& path) {
    // Binary mode, so CR LF is compared as it stands. A file that is missing reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Appends a node below parent with its value and attributes; its id.
int Add(UtilValues& tree, int parent, const char* name, const UtilValue& value, Attributes attributes = {}) {
    UtilValuesNode node(0, 0, kHandleNewValue);
    node.SetName(BaseString(name));
    node.SetValue(value);
    for (const auto& [key, text] : attributes) node.SetAttribute(BaseString(key), UtilValue(text));
    const int id = tree.AddNode(node, parent, -1);
    EXPECT_NE(id, -1) << name;
    return id;
}

std::string AttributeText(const UtilValues& tree, int id, const char* name) {
    UtilValue value = tree.GetNode(id).GetAttribute(BaseString(name));
    // An absent attribute gives a marker text and an empty one an empty text, a difference several
    // tests depend on.
    return value.IsNull() ? "<none>" : value.GetStringPtr();
}

// Every node below the root, depth-first: path, value type and text, and the attributes
// the files carry.
std::vector<std::string> Describe(const UtilValues& tree) {
    std::vector<std::string> lines;
    std::vector<int> stack;
    // Children go on the stack last first, so they come off in the tree's own order.
    for (int i = tree.GetSizeOfChildlen(0) - 1; i >= 0; --i) stack.push_back(tree.GetChildId(0, i));
    while (!stack.empty()) {
        const int id = stack.back();
        stack.pop_back();
        // Type number and text stand side by side, so a long 5 and a string "5" give different
        // lines.
        std::string line = tree.GetFullPathName(id).ToStdString() + " (" +
                           std::to_string(tree.GetValue(id).GetType()) + ")" + tree.GetStringPtr(id, nullptr);
        for (const char* name : {"type", "save", "class", "const", "min", "max"})
            line += std::string(" ") + name + "=" + AttributeText(tree, id, name);
        lines.push_back(line);
        for (int i = tree.GetSizeOfChildlen(id) - 1; i >= 0; --i) stack.push_back(tree.GetChildId(id, i));
    }
    return lines;
}

// Members are built in the order declared, so the machine root exists before the tables and the
// recorder, and goes away after them. The tests name files below C:\data, which is drive_c/data
// under that root on the host.
class UtilValuesIOXMLTest : public ::testing::Test {
protected:
    UtilValuesIOXMLTest() { fs::create_directories(m_root.Path() / "drive_c" / "data"); }

    // "C:\data\" + name, and its host path.
    static std::string File(const std::string& name) { return "C:\\data\\" + name; }
    fs::path Host(const std::string& name) const { return m_root.Path() / "drive_c" / "data" / name; }

    // A tree with every type, a list made from a template, attributes, a hidden node and
    // texts that need escaping.
    UtilValues Sample() {
        UtilValues tree(0, 0, kHandleNewValue);
        Add(tree, 0, "a", UtilValue(5), {{"type", "long"}});
        Add(tree, 0, "b", UtilValue("x&<>'\"y"));
        Add(tree, 0, "flag", UtilValue(true), {{"type", "bool"}});
        Add(tree, 0, "ratio", UtilValue(1.5f), {{"type", "float"}});
        Add(tree, 0, "jp", UtilValue(kJapanese), {{"type", "string"}});
        Add(tree, 0, kJapaneseName, UtilValue(""));
        const int list = Add(tree, 0, "unitList", UtilValue(""), {{"type", "list"}, {"class", "unit"}});
        // The two entries get x values 1 and 2 but no y, which only the template has. An entry
        // made later from the template can thus be told from these.
        for (int i = 1; i <= 2; ++i) {
            const int unit = Add(tree, list, "unit", UtilValue(""));
            Add(tree, unit, "x", UtilValue(i), {{"type", "long"}});
        }
        const int templates = Add(tree, 0, "_class", UtilValue(""));
        const int unit = Add(tree, templates, "unit", UtilValue(""), {{"save", "true"}});
        Add(tree, unit, "x", UtilValue(0), {{"type", "long"}, {"min", "0"}, {"max", "9"}});
        Add(tree, unit, "y", UtilValue("default"));
        // Class, const, min and max each hold a character that must be escaped.
        Add(tree, 0, "opts", UtilValue("v"),
            {{"save", "1"}, {"class", "c&d"}, {"const", "<1>"}, {"min", "'0'"}, {"max", "\"9\""}});
        Add(tree, 0, "hidden", UtilValue("secret"), {{"save", "false"}});
        // Attributes present but empty are written like absent ones, which makes this node a bare
        // empty element.
        Add(tree, 0, "empty", UtilValue(""),
            {{"save", ""}, {"class", ""}, {"const", ""}, {"min", ""}, {"max", ""}});
        return tree;
    }

    // The exact bytes expected from Sample. Nodes of type "string" show no type, the float has six
    // decimals, and writeAll adds the one line for the hidden node.
    static std::string SampleText(bool writeAll) {
        return std::string(kDeclaration) +
               "<values>\r\n"
               "\t<a type=\"long\" value=\"5\"/>\r\n"
               "\t<b value=\"x&amp;&lt;&gt;&apos;&quot;y\"/>\r\n"
               "\t<flag type=\"bool\" value=\"true\"/>\r\n"
               "\t<ratio type=\"float\" value=\"1.500000\"/>\r\n"
               "\t<jp value=\"" +
               kJapanese +
               "\"/>\r\n"
               "\t<" +
               kJapaneseName +
               "/>\r\n"
               "\t<unitList type=\"list\" class=\"unit\">\r\n"
               "\t\t<unit>\r\n"
               "\t\t\t<x type=\"long\" value=\"1\"/>\r\n"
               "\t\t</unit>\r\n"
               "\t\t<unit>\r\n"
               "\t\t\t<x type=\"long\" value=\"2\"/>\r\n"
               "\t\t</unit>\r\n"
               "\t</unitList>\r\n"
               "\t<_class>\r\n"
               "\t\t<unit save=\"true\">\r\n"
               "\t\t\t<x type=\"long\" value=\"0\" min=\"0\" max=\"9\"/>\r\n"
               "\t\t\t<y value=\"default\"/>\r\n"
               "\t\t</unit>\r\n"
               "\t</_class>\r\n"
               "\t<opts value=\"v\" save=\"1\" class=\"c&amp;d\" const=\"&lt;1&gt;\" min=\"&apos;0&apos;\" "
               "max=\"&quot;9&quot;\"/>\r\n" +
               (writeAll ? "\t<hidden value=\"secret\" save=\"false\"/>\r\n" : "") +
               "\t<empty/>\r\n"
               "</values>\r\n";
    }

    // Entries of the level whose first text is text and whose second begins with text2.
    int Logged(int level, const std::string& text, const std::string& text2 = "") {
        // The default empty text2 is a prefix of every text, so leaving it out counts by level and
        // text alone.
        int count = 0;
        for (const RecordingLogWriter::Entry& e : RecordingLogWriter::At(kFileSink)->Entries())
            if (e.level == level && e.text == text && e.text2.rfind(text2, 0) == 0) ++count;
        return count;
    }

    // Temporary files in the test's folder or the data folder's log folder.
    std::vector<std::string> TemporaryFiles() {
        std::vector<std::string> names;
        for (const fs::path& folder :
             {Host(""), m_root.Path() / "drive_c" / "ProgramData" / "Korrin" / "Tarq" / "log"})
            if (fs::exists(folder))
                for (const auto& entry : fs::directory_iterator(folder))
                    if (entry.path().filename().string().find("tmp") != std::string::npos)
                        names.push_back(entry.path().filename().string());
        return names;
    }

    platform::ScopedMachineRoot m_root;
    UtilValuesIOTestTables m_tables;
    BaseFactoryEntry<RecordingLogWriter> m_recorder{false, 0, kFileSink, 0};
    UtilValuesIO m_io;
};

TEST_F(UtilValuesIOXMLTest, ExportWritesTheDeclarationTheElementsAndCrLfLineEnds) {
    UtilValues tree = Sample();
    ASSERT_TRUE(m_io.Export(tree, File("sample.xml"), false));
    EXPECT_EQ(ReadBytes(Host("sample.xml")), SampleText(false));
    ASSERT_TRUE(m_io.Export(tree, File("all.xml"), true));
    EXPECT_EQ(ReadBytes(Host("all.xml")), SampleText(true));
    // Only the owner may read or write the result, with no execute bit and nothing for group or
    // others.
    EXPECT_EQ(fs::status(Host("sample.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});

    // A second parser has to accept the file too; its exit code 0 means well-formed, and the wait
    // is limited to 30000 ms.
    platform::ChildProcess lint;
    ASSERT_TRUE(lint.Start({"/usr/bin/xmllint", "--noout", Host("all.xml").string()})) << "xmllint is needed";
    EXPECT_EQ(lint.Wait(30000), 0);

    // A root without children is closed in its own start tag.
    UtilValues empty(0, 0, kHandleNewValue);
    ASSERT_TRUE(m_io.Export(empty, File("empty.xml"), false));
    EXPECT_EQ(ReadBytes(Host("empty.xml")), std::string(kDeclaration) + "<values/>\r\n");
}

TEST_F(UtilValuesIOXMLTest, ImportGivesTheSameTreeBack) {
    UtilValues tree = Sample();
    ASSERT_TRUE(m_io.Export(tree, File("all.xml"), true));
    UtilValues loaded(0, 0, kHandleNewValue);
    ASSERT_TRUE(m_io.Import(loaded, File("all.xml")));

    // The original is adjusted to what a file can carry before comparing. The missing type has to
    // be turned into "string" first: the general step after it would otherwise empty the type as
    // well. The 12 replaced characters are " type=" and the marker, 6 each; the 7 are the equals
    // sign and the marker.
    std::vector<std::string> expected = Describe(tree);
    // A node written without type attribute reads back with type "string".
    for (std::string& line : expected)
        if (line.find(" type=<none>") != std::string::npos)
            line.replace(line.find(" type=<none>"), 12, " type=string");
    std::vector<std::string> actual = Describe(loaded);
    // Attributes absent from the file read back as empty texts.
    for (std::string& line : expected)
        for (size_t at; (at = line.find("=<none>")) != std::string::npos;) line.replace(at, 7, "=");
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(loaded.GetLong("/a", nullptr), 5);
    EXPECT_EQ(loaded.GetValue("/ratio").GetType(), UtilValue::kTypeFloat);
    EXPECT_FLOAT_EQ(loaded.GetFloat("/ratio", nullptr), 1.5f);
    EXPECT_STREQ(loaded.GetStringPtr("/b"), "x&<>'\"y");
    EXPECT_STREQ(loaded.GetStringPtr("/jp"), kJapanese);
    // record_id is not in the file, yet loading stores it as an empty text rather than leaving it
    // absent.
    EXPECT_EQ(AttributeText(loaded, loaded.GetId("/unitList/unit[1]/x"), "record_id"), "");

    // Nothing is matched when loading, so the second /a becomes a sibling with index 1.
    ASSERT_TRUE(m_io.Import(loaded, File("all.xml")));
    EXPECT_EQ(loaded.GetLong("/a[1]", nullptr), 5) << "a second import appends below the root";
}

TEST_F(UtilValuesIOXMLTest, CodePage932ExtensionsRoundTripByteForByte) {
    // "①", "Ⅰ", "№" (NEC row 13) and "ⅰ", "￤" (IBM extensions), in a value and a class.
    const std::string extensions = "\x87\x40\x87\x54\x87\x82\xFA\x40\xFA\x55";
    // Some of these characters have two codes in code page 932, so a trip through Unicode could
    // come back with the other one. Comparing whole files shows that the same bytes return.
    const std::string fixture = std::string(kDeclaration) +
                                "<values>\r\n"
                                "\t<" +
                                kJapaneseName + " value=\"" + extensions + "\" class=\"" + extensions +
                                "\"/>\r\n"
                                "</values>\r\n";
    WriteBytes(Host("cp932.xml"), fixture);
    UtilValues tree(0, 0, kHandleNewValue);
    ASSERT_TRUE(m_io.Import(tree, File("cp932.xml")));
    EXPECT_EQ(std::string(tree.GetStringPtr((std::string("/") + kJapaneseName).c_str())), extensions);
    ASSERT_TRUE(m_io.Export(tree, File("again.xml"), false));
    EXPECT_EQ(ReadBytes(Host("again.xml")), fixture);
}

TEST_F(UtilValuesIOXMLTest, LineBreaksAndTabsInTextsSurviveAsCharacterReferences) {
    UtilValues tree(0, 0, kHandleNewValue);
    // An XML parser turns a literal tab or line break in an attribute into a space, so each is
    // written as a numeric reference: 13 and 10 for CR LF, 9 for the tab.
    Add(tree, 0, "multi", UtilValue("one\r\ntwo\tthree\n"), {{"class", "a\tb"}});
    ASSERT_TRUE(m_io.Export(tree, File("lines.xml"), false));
    EXPECT_EQ(ReadBytes(Host("lines.xml")),
              std::string(kDeclaration) +
                  "<values>\r\n\t<multi value=\"one&#13;&#10;two&#9;three&#10;\" "
                  "class=\"a&#9;b\"/>\r\n</values>\r\n");
    UtilValues loaded(0, 0, kHandleNewValue);
    ASSERT_TRUE(m_io.Import(loaded, File("lines.xml")));
    EXPECT_STREQ(loaded.GetStringPtr("/multi"), "one\r\ntwo\tthree\n");
    EXPECT_EQ(AttributeText(loaded, loaded.GetId("/multi"), "class"), "a\tb");
}

TEST_F(UtilValuesIOXMLTest, AnExportThatCannotBeReadBackFailsAndKeepsTheOldFile) {
    const std::string old = std::string(kDeclaration) + "<values/>\r\n";
    WriteBytes(Host("keep.xml"), old);
    struct Case {
        const char* name;
        const char* value;
        const char* className;
    };
    // Five names that XML does not allow (a leading digit, a space, nothing at all, an ampersand,
    // a full-width space) and two good names with a control byte, once in the value and once in an
    // attribute.
    for (Case c : {Case{"1abc", "v", ""},
                   {"a b", "v", ""},
                   {"", "v", ""},
                   {"a&b", "v", ""},
                   {"\x81\x40", "v", ""},
                   {"ok", "bell\x07", ""},
                   {"ok", "v", "esc\x1b"}}) {
        SCOPED_TRACE(c.name);
        UtilValues tree(0, 0, kHandleNewValue);
        // The faulty node sits below a good one, so the writer has already produced text when it
        // fails and the path in the message has two parts.
        const int parent = Add(tree, 0, "good", UtilValue(""));
        Add(tree, parent, c.name, UtilValue(c.value), {{"class", c.className}});
        EXPECT_FALSE(m_io.Export(tree, File("keep.xml"), false));
        EXPECT_EQ(ReadBytes(Host("keep.xml")), old);
        // The same failure through memory: the block stays empty instead of holding the part
        // written so far.
        BaseMemoryBlock block(4096, 0, kHandleNewValue);
        EXPECT_FALSE(m_io.ExportMemory(tree, block, false));
        EXPECT_EQ(block.GetSize(), 0);
    }
    // Logged compares the first text in full, so the entries of ExportMemory are not counted under
    // Export.
    EXPECT_EQ(Logged(3, "UtilValuesIOXML::Export", "node name is not an XML name: /good/"), 5);
    EXPECT_EQ(Logged(3, "UtilValuesIOXML::ExportMemory", "node name is not an XML name: /good/"), 5);
    EXPECT_EQ(Logged(3, "UtilValuesIOXML::Export", "control character in a text of /good/ok"), 2);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});

    // The tree is valid here; the missing folder alone makes the export fail, which is logged with
    // an empty first text.
    UtilValues tree = Sample();
    EXPECT_FALSE(m_io.Export(tree, "C:\\missing\\x.xml", false));
    EXPECT_EQ(Logged(3, "", "open file error : C:\\missing\\x.xml"), 1);
}

TEST_F(UtilValuesIOXMLTest, ExportMemoryFillsTheBlockOrFailsWhenTheTextDoesNotFit) {
    UtilValues tree = Sample();
    const std::string text = SampleText(false);
    BaseMemoryBlock block(static_cast<int>(text.size()), 0, kHandleNewValue);
    ASSERT_GE(block.GetCapacity(), static_cast<int>(text.size()));
    ASSERT_TRUE(m_io.ExportMemory(tree, block, false));
    // The data begin at the block's top, so the block can be handed straight to ImportMemory.
    EXPECT_EQ(block.GetData(), block.GetTop());
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(block.GetData()), static_cast<size_t>(block.GetSize())),
        text);

    UtilValues loaded(0, 0, kHandleNewValue);
    ASSERT_TRUE(m_io.ImportMemory(loaded, block));
    EXPECT_EQ(loaded.GetLong("/unitList/unit[1]/x", nullptr), 2);

    // Too small for the sample text, so the export fails, and what the block held before must
    // still be there.
    BaseMemoryBlock small(256, 0, kHandleNewValue);
    small.Add(BaseString("untouched"));
    EXPECT_FALSE(m_io.ExportMemory(tree, small, false));
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(small.GetData()), static_cast<size_t>(small.GetSize())),
        "untouched");
}

TEST_F(UtilValuesIOXMLTest, OverloadChangesValuesKeepsAttributesAndFillsListsFromTemplates) {
    UtilValues tree = Sample();
    // The three unit elements meet a list of two entries. The first changes x from 1 to 10, the
    // second changes no child, and the third has no partner, so a copy of the template is made,
    // its x set to 30 and z added by name.
    WriteBytes(Host("patch.xml"), std::string(kDeclaration) +
                                      "<values>\r\n"
                                      "\t<a type=\"string\" value=\"7\" class=\"new\"/>\r\n"
                                      "\t<unitList type=\"list\" class=\"unit\">\r\n"
                                      "\t\t<unit><x type=\"long\" value=\"10\"/></unit>\r\n"
                                      "\t\t<unit/>\r\n"
                                      "\t\t<unit><x type=\"long\" value=\"30\"/><z value=\"zz\"/></unit>\r\n"
                                      "\t</unitList>\r\n"
                                      "\t<added type=\"bool\" value=\"0\"/>\r\n"
                                      "\t<results><r value=\"ordinary\"/></results>\r\n"
                                      "</values>\r\n"
                                      "<outside value=\"ignored\"/>\r\n");
    // A second root element is not well-formed: the merge does its work and fails.
    EXPECT_FALSE(m_io.Overload(tree, File("patch.xml")));
    EXPECT_EQ(Logged(2, "parse error"), 1);

    const int a = tree.GetId("/a");
    // The value took the document's type, so 7 is now a string, although the type attribute
    // checked below still says "long".
    EXPECT_EQ(tree.GetValue(a).GetType(), UtilValue::kTypeString);
    EXPECT_STREQ(tree.GetStringPtr(a, nullptr), "7");
    EXPECT_EQ(AttributeText(tree, a, "type"), "long") << "an existing node keeps its attributes";
    EXPECT_EQ(AttributeText(tree, a, "class"), "new") << "an attribute the node lacked is added";
    EXPECT_EQ(AttributeText(tree, a, "save"), "") << "absent attributes are offered as empty texts";
    EXPECT_EQ(tree.GetSizeOfChildlen(tree.GetId("/unitList")), 3);
    EXPECT_EQ(tree.GetLong("/unitList/unit/x", nullptr), 10);
    EXPECT_EQ(tree.GetLong("/unitList/unit[1]/x", nullptr), 2) << "an empty element changes only the entry";
    EXPECT_EQ(tree.GetLong("/unitList/unit[2]/x", nullptr), 30);
    EXPECT_STREQ(tree.GetStringPtr("/unitList/unit[2]/y"), "default") << "made from the template";
    EXPECT_EQ(AttributeText(tree, tree.GetId("/unitList/unit[2]/x"), "max"), "9");
    EXPECT_STREQ(tree.GetStringPtr("/unitList/unit[2]/z"), "zz");
    EXPECT_FALSE(tree.GetBool("/added", nullptr));
    EXPECT_STREQ(tree.GetStringPtr("/results/r"), "ordinary")
        << "\"results\" is an ordinary name when merging";
    EXPECT_EQ(tree.GetId("/outside"), -1);
}

TEST_F(UtilValuesIOXMLTest, AListEntryWithoutTemplateIsLeftOutWithItsElements) {
    UtilValues tree(0, 0, kHandleNewValue);
    // The class names a template that the tree does not have, so no entry can be made for the
    // list.
    Add(tree, 0, "list", UtilValue(""), {{"type", "list"}, {"class", "nowhere"}});
    Add(tree, 0, "after", UtilValue(1), {{"type", "long"}});
    WriteBytes(Host("patch.xml"), std::string(kDeclaration) +
                                      "<values><list><entry><deep value=\"x\"/></entry></list>"
                                      "<after type=\"long\" value=\"2\"/></values>");
    ASSERT_TRUE(m_io.Overload(tree, File("patch.xml")));
    EXPECT_EQ(tree.GetSizeOfChildlen(tree.GetId("/list")), 0);
    EXPECT_EQ(tree.GetId("/deep"), -1);
    EXPECT_EQ(tree.GetSizeOfChildlen(0), 2);
    EXPECT_EQ(tree.GetLong("/after", nullptr), 2) << "the elements after it are merged where they belong";
}

TEST_F(UtilValuesIOXMLTest, AListWhoseTemplateWouldHoldItGetsNoEntries) {
    // Forty entries would double the tree forty times over were each a copy of a template that
    // holds the list: an empty class names "/_class" itself, and a class may name the template
    // that the list lies in.
    std::string entries;
    for (int i = 0; i < 40; ++i) entries += "<e/>";
    for (const char* list : {"<_class><x type=\"list\" class=\"\">", "<_class><t><x type=\"list\" class=\"t\">"}) {
        SCOPED_TRACE(list);
        // The tree starts empty: the merge itself first adds _class and the list from the
        // document, and then meets the entries with that list as the current node.
        UtilValues tree(0, 0, kHandleNewValue);
        // The second form opens one more element, which the closing text has to match; the same
        // choice picks the path checked below.
        const std::string close = std::string(list).find("<t>") != std::string::npos ? "</x></t>" : "</x>";
        WriteBytes(Host("patch.xml"),
                   std::string(kDeclaration) + "<values>" + list + entries + close + "</_class><after value=\"1\"/></values>");
        ASSERT_TRUE(m_io.Overload(tree, File("patch.xml")));
        EXPECT_EQ(tree.GetSizeOfChildlen(tree.GetId(close == "</x>" ? "/_class/x" : "/_class/t/x")), 0);
        // The forty elements are skipped one by one and the parse goes on behind them.
        EXPECT_STREQ(tree.GetStringPtr("/after"), "1");
    }
}

TEST_F(UtilValuesIOXMLTest, LoadCountsOnlyElementsInsideValuesOrResults) {
    // Well-formed but without a known root: the import succeeds and adds nothing.
    WriteBytes(Host("other.xml"), "<config><a value=\"1\"/></config>");
    UtilValues tree(0, 0, kHandleNewValue);
    ASSERT_TRUE(m_io.Import(tree, File("other.xml")));
    EXPECT_EQ(tree.GetSizeOfChildlen(0), 0);

    // In b the run "one" ends at the start of c and is then replaced by "two". In d there are no
    // characters, so the value from the attribute stays.
    WriteBytes(Host("results.xml"),
               "<results><a>x&amp;y&#x41;z</a><b>one<c/>two</b><d value=\"v\"/></results>");
    ASSERT_TRUE(m_io.Import(tree, File("results.xml")));
    EXPECT_STREQ(tree.GetStringPtr("/a"), "x&yAz") << "one run of characters, however the parser splits it";
    EXPECT_STREQ(tree.GetStringPtr("/b"), "two") << "the last run before the end tag";
    EXPECT_STREQ(tree.GetStringPtr("/d"), "v");
}

TEST_F(UtilValuesIOXMLTest, AFileThatDoesNotReadToItsEndFailsAndKeepsWhatWasRead) {
    const std::string full = SampleText(false);
    // The text breaks off between two elements, after the simple nodes and with the root still
    // open.
    WriteBytes(Host("cut.xml"), full.substr(0, full.find("<unitList")));
    UtilValues tree(0, 0, kHandleNewValue);
    EXPECT_FALSE(m_io.Import(tree, File("cut.xml")));
    EXPECT_EQ(tree.GetLong("/a", nullptr), 5);
    EXPECT_EQ(tree.GetId("/unitList"), -1);
    EXPECT_EQ(Logged(2, "parse error", "input ended before all started tags were ended"), 1);

    std::string deep;
    // 300 nested elements plus the root are more than the limit of 256, so the parse stops part
    // way down.
    for (int i = 0; i < 300; ++i) deep = "<a>" + deep + "</a>";
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // An empty reason accepts whatever the parser says. The text with a NUL is built with its
    // length, 8 + 1 + 4 + 9 = 22 bytes, as it would otherwise end at the NUL.
    for (const Case& c : std::vector<Case>{
             {"not XML", "no markup at all", "invalid document structure"},
             {"empty", "", ""},
             {"bad byte", std::string(kDeclaration) + "<values><a value=\"\x81\"/></values>",
              "invalid character"},
             {"nul", std::string(kDeclaration) + std::string("<values>\0<a/></values>", 22), ""},
             {"mismatch", "<values><a></b></values>", "expected end of tag 'a'"},
             {"deep", "<values>" + deep + "</values>", "elements nested too deep"},
         }) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count of 1 belongs to this document alone.
        RecordingLogWriter::At(kFileSink)->Clear();
        WriteBytes(Host("bad.xml"), c.text);
        UtilValues other(0, 0, kHandleNewValue);
        EXPECT_FALSE(m_io.Import(other, File("bad.xml")));
        EXPECT_EQ(Logged(2, "parse error", c.reason), 1);
    }
    RecordingLogWriter::At(kFileSink)->Clear();
    EXPECT_FALSE(m_io.Import(tree, File("missing.xml")));
    EXPECT_TRUE(RecordingLogWriter::At(kFileSink)->Entries().empty()) << "a missing file is not logged";
}

TEST_F(UtilValuesIOXMLTest, NothingExternalIsLoaded) {
    WriteBytes(m_root.Path() / "secret.txt", "SECRET");
    const std::string secret = "file://" + (m_root.Path() / "secret.txt").string();
    // Four documents point at the file: through an entity used in an attribute, one used in text,
    // an external DTD and a parameter entity. The fifth has only internal entities that grow: a is
    // 10 characters, b 8 * 10 = 80, c 8 * 80 = 640.
    for (const std::string& text : {
             "<!DOCTYPE values [<!ENTITY e SYSTEM \"" + secret + "\">]><values><a value=\"&e;\"/></values>",
             "<!DOCTYPE results [<!ENTITY e SYSTEM \"" + secret + "\">]><results><a>&e;</a></results>",
             "<!DOCTYPE values SYSTEM \"" + secret + "\"><values/>",
             "<!DOCTYPE values [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><values/>",
             std::string(
                 "<!DOCTYPE values [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                 "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><values><x value=\"&c;\"/></values>"),
         }) {
        SCOPED_TRACE(text);
        WriteBytes(Host("doctype.xml"), text);
        UtilValues tree(0, 0, kHandleNewValue);
        // The document is refused at its DOCTYPE, before a node could be built.
        EXPECT_FALSE(m_io.Import(tree, File("doctype.xml")));
        EXPECT_EQ(tree.GetSizeOfChildlen(0), 0);
    }
    // The log is not cleared between the documents, so all five entries are counted together.
    EXPECT_EQ(Logged(2, "parse error", "a DOCTYPE is not allowed"), 5);
}

TEST_F(UtilValuesIOXMLTest, CfgFilesAgreeWithAnIndependentImplementation) {
    UtilSystemInfo().SetProductCode("mw5pb");
    UtilValues tree = Sample();
    ASSERT_TRUE(m_io.Export(tree, File("sample.cfg"), true));
    const std::string encoded = ReadBytes(Host("sample.cfg"));
    EXPECT_EQ(encoded.find('<'), std::string::npos);
    // The reference is given the product code as key, which applies here because no key setting
    // has been written.
    std::string plain = CfgReference("decode", encoded, "mw5pb", "qortamel");
    ASSERT_EQ(plain.substr(0, SampleText(true).size()), SampleText(true));
    // Zero bytes fill the text up to a multiple of 8: a remainder of 3 takes 5 bytes, a remainder
    // of 0 none, which the outer % 8 provides for.
    EXPECT_EQ(plain.substr(SampleText(true).size()),
              std::string((8 - SampleText(true).size() % 8) % 8, '\0'));

    // Texts needing 0 to 7 bytes of padding, enciphered by the reference.
    for (int pad = 0; pad < 8; ++pad) {
        const std::string base = std::string(kDeclaration) + "<values><v value=\"\"/></values>\r\n";
        // The text grows by one z at a time, put just behind the opening quote of the value, 7
        // characters after the match starts, until it needs exactly pad bytes. At most 7 are
        // added.
        std::string text = base;
        while ((8 - text.size() % 8) % 8 != static_cast<size_t>(pad))
            text.insert(base.find("value=\"") + 7, "z");
        SCOPED_TRACE(text);
        WriteBytes(Host("pad.cfg"), CfgReference("encode", text, "mw5pb", "qortamel"));
        UtilValues loaded(0, 0, kHandleNewValue);
        ASSERT_TRUE(m_io.Import(loaded, File("pad.cfg")));
        // The value has as many z as the text grew by, so the padding did not leak into it.
        EXPECT_EQ(std::string(loaded.GetStringPtr("/v")), std::string(text.size() - base.size(), 'z'));
    }
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{}) << "no temporary file, plain or not";
}

TEST_F(UtilValuesIOXMLTest, TheKeySettingsDecideWhichCfgFilesRead) {
    UtilSystemInfo().SetProductCode("mw5pb");
    UtilValues tree = Sample();
    ASSERT_TRUE(m_io.Export(tree, File("default.cfg"), false));

    // Written settings replace the default key, so the file made before them no longer reads.
    platform::RegistryKey machine = platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq");
    ASSERT_TRUE(machine.WriteString("cfgKey", "another key"));
    ASSERT_TRUE(machine.WriteString("cfgIv", "ivivivex"));
    UtilValues loaded(0, 0, kHandleNewValue);
    EXPECT_FALSE(m_io.Import(loaded, File("default.cfg")));
    ASSERT_TRUE(m_io.Export(tree, File("other.cfg"), false));
    // The first 20 characters lie within the XML declaration and are enough to show that the
    // reference and the writer used the same settings.
    EXPECT_EQ(CfgReference("decode", ReadBytes(Host("other.cfg")), "another key", "ivivivex").substr(0, 20),
              SampleText(false).substr(0, 20));
    UtilValues again(0, 0, kHandleNewValue);
    ASSERT_TRUE(m_io.Import(again, File("other.cfg")));
    // One fewer because the export left the hidden node out.
    EXPECT_EQ(Describe(again).size(), Describe(tree).size() - 1);

    // Five characters instead of the 8 required, so nothing is enciphered.
    ASSERT_TRUE(machine.WriteString("cfgIv", "short"));
    EXPECT_FALSE(m_io.Export(tree, File("other.cfg"), false));
    EXPECT_EQ(Logged(2, "UtilValuesCipher::Encode", "cfgIv must be 8 bytes"), 1);
    ASSERT_TRUE(machine.WriteString("cfgKey", ""));
    // An 8-character value is put back, so that the empty key is the only reason for the failure.
    ASSERT_TRUE(machine.WriteString("cfgIv", "qortamel"));
    EXPECT_FALSE(m_io.Import(again, File("other.cfg")));
    EXPECT_EQ(Logged(2, "UtilValuesCipher::Decode", "cfgKey must be 1 to 56 bytes"), 1);
}

TEST_F(UtilValuesIOXMLTest, DamagedCfgFilesFail) {
    UtilValues tree = Sample();
    ASSERT_TRUE(m_io.Export(tree, File("good.cfg"), false));
    const std::string good = ReadBytes(Host("good.cfg"));
    std::string flipped = good;
    // Picks a letter that differs from the one there, so the file really changes.
    flipped[100] = flipped[100] == 'A' ? 'B' : 'A';
    std::string cut = good.substr(0, good.size() - 5);
    // Sixteen characters of Base64 hold 12 bytes, which is not a whole number of 8-byte blocks;
    // 4000 equals signs hold no data at all.
    for (const std::string& text :
         {flipped, cut, std::string("not base64 at all!"), good.substr(0, 16), std::string(4000, '=')}) {
        WriteBytes(Host("bad.cfg"), text);
        UtilValues loaded(0, 0, kHandleNewValue);
        EXPECT_FALSE(m_io.Import(loaded, File("bad.cfg")));
    }
    WriteBytes(Host("empty.cfg"), "");
    UtilValues loaded(0, 0, kHandleNewValue);
    EXPECT_FALSE(m_io.Import(loaded, File("empty.cfg")));
    // Beyond the largest memory block (a sparse file: no time spent writing it).
    WriteBytes(Host("huge.cfg"), good);
    fs::resize_file(Host("huge.cfg"), 5u << 20);
    EXPECT_FALSE(m_io.Import(loaded, File("huge.cfg")));

    // Line ends and white space around the Base64 text are skipped; extra "=" are not.
    WriteBytes(Host("spaced.cfg"), "\r\n" + good + "\r\n\r\n");
    EXPECT_TRUE(m_io.Import(loaded, File("spaced.cfg")));
    WriteBytes(Host("padded.cfg"), good + "====");
    EXPECT_FALSE(m_io.Import(loaded, File("padded.cfg")));
}

TEST_F(UtilValuesIOXMLTest, ACfgTextBeyondTheLargestBlockIsNotWritten) {
    UtilValues tree(0, 0, kHandleNewValue);
    // Base64 makes 4 characters of 3 bytes, so 3200000 bytes become about 4.27 million characters,
    // more than a block holds, while the plain text still fits.
    Add(tree, 0, "big", UtilValue(std::string(3200000, 'b').c_str()));
    WriteBytes(Host("big.cfg"), "old");
    EXPECT_FALSE(m_io.Export(tree, File("big.cfg"), false));
    EXPECT_EQ(ReadBytes(Host("big.cfg")), "old");
    EXPECT_EQ(Logged(3, "UtilValuesIOXML::Export", "cannot encipher the text : C:\\data\\big.cfg"), 1);
    EXPECT_TRUE(m_io.Export(tree, File("big.xml"), false)) << "the plain form has room";
}

TEST_F(UtilValuesIOXMLTest, AnOversizedPlainFileIsRefused) {
    WriteBytes(Host("huge.xml"), std::string(kDeclaration) + "<values>");
    // One byte over the limit of 67108864 = 64 * 1024 * 1024. The file is refused for its size,
    // before its unfinished XML matters.
    fs::resize_file(Host("huge.xml"), UtilValuesIOXML::kMaxTextBytes + 1);
    UtilValues tree(0, 0, kHandleNewValue);
    EXPECT_FALSE(m_io.Import(tree, File("huge.xml")));
    EXPECT_EQ(Logged(2, "UtilValuesIOXML::OpenInputFile", "file larger than 67108864 bytes"), 1);
}

TEST_F(UtilValuesIOXMLTest, ReadingFindsNamesRegardlessOfCaseAndLeavesTheCurrentDirectory) {
    UtilValues tree = Sample();
    ASSERT_TRUE(m_io.Export(tree, File("Mixed.XML"), false));
    const fs::path before = fs::current_path();
    UtilValues loaded(0, 0, kHandleNewValue);
    // Drive, folder, name and extension each differ in case from what was exported.
    ASSERT_TRUE(m_io.Import(loaded, "c:\\DATA\\mixed.xml"));
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_EQ(loaded.GetLong("/a", nullptr), 5);
}

TEST(UtilValuesIOWithoutSingletonTest, EveryOperationAnswersFalse) {
    // These tables serve the trees and blocks but set up no shared reader and writer, unlike the
    // tables used by the fixture, so each call has to answer false without it.
    UtilValuesTestTables tables;
    BaseMemoryBlockTestTable blocks;
    UtilValuesIO io;
    UtilValues tree(0, 0, kHandleNewValue);
    BaseMemoryBlock block(256, 0, kHandleNewValue);
    EXPECT_FALSE(io.Import(tree, "C:\\x.xml"));
    EXPECT_FALSE(io.Overload(tree, "C:\\x.xml"));
    EXPECT_FALSE(io.Export(tree, "C:\\x.xml", false));
    EXPECT_FALSE(io.ImportMemory(tree, block));
    EXPECT_FALSE(io.ExportMemory(tree, block, false));
}

}  // namespace
