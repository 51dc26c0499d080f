/*
 * Drives a property session command by command through Recv and checks the reply tree, the data
 * block, the return code and the trees behind it. The fixture writes two configuration files,
 * loads them into a service object, copies the active tree from the result and keeps handles on
 * both trees, so a test sees directly what a command changed. A request and its reply share one
 * message, which the session fills in place. The tests cover the command set, the read-only mode,
 * saving and reading back, values that are refused, texts beyond one block, and the absence of a
 * configuration object.
 */
#include "framework/server/TarqServerSessionProperty.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "framework/server/testing/ServerSessionTestKit.h"

namespace {

using namespace session_kit;
using Params = std::vector<std::pair<std::string, UtilValue>>;

std::string Text(const TarqMessage& message, const char* path) {
    const char* text = message.GetValues().GetStringPtr(path);
    return text ? text : "<none>";
}

// Takes the length from the block and not from a terminating zero, so the result's size can be
// compared with "/data/length". Without a block it is an empty string.
std::string Data(TarqMessage& message) {
    BaseMemoryBlock data = message.GetData();
    return data.GetData() ? std::string(reinterpret_cast<const char*>(data.GetData()), data.GetSize()) : "";
}

class TarqServerSessionPropertyTest : public ::testing::Test {
protected:
    // The order matters: the files must exist before LoadConfig reads them, and CopyActive needs
    // the loaded tree, so that both trees start with the same content. The handles are taken last.
    // ASSERT_TRUE ends the setup at the first step that fails.
    void SetUp() override {
        // Both files end up in one tree: the tests look up "/a" and "/b" from this one beside
        // "/group" and "/items" from the next.
        m_tables.WriteConf("tarq_config.xml",
                           "\t<a type=\"long\" value=\"5\"/>\r\n\t<b value=\"text\"/>\r\n");
        // Each part serves certain commands: the ordered children x, y, z with values 1, 2, 3
        // serve FIND and CHANGE, the list "items" with its class "item" serves ADD, and "hidden"
        // with save="false" serves DELETE and the check that GETALL writes such nodes too.
        m_tables.WriteConf(
            Tables::ProgramName() + "_config.xml",
            "\t<group>\r\n\t\t<x value=\"1\"/>\r\n\t\t<y value=\"2\"/>\r\n\t\t<z value=\"3\"/>\r\n"
            "\t</group>\r\n\t<items type=\"list\" class=\"item\"/>\r\n"
            "\t<_class><item><name value=\"new\"/></item></_class>\r\n"
            "\t<hidden value=\"h\" save=\"false\"/>\r\n");
        TarqServiceObjectCommon common(0, 0, kHandleReference);
        ASSERT_TRUE(common.LoadConfig(nullptr));
        ASSERT_TRUE(common.CopyActive(nullptr));
        TestManager::Get().SetCommon(common);
        m_config.Assign(common.GetConfig(nullptr));
        m_active.Assign(common.GetActivePropertyInstance(nullptr));
    }

    // Sends the command; the reply's command word, the result in m_result and the reply in m_reply.
    std::string Do(const std::string& command, const Params& params = {}) {
        // m_reply holds the request until Recv returns and the answer afterwards, so each call of
        // Do discards the previous reply. Check a reply before sending the next command.
        m_reply.Assign(Request("property", command, params));
        m_result = m_bound.session.Recv(m_reply);
        return Command(m_reply);
    }
    // Looks the id up at the moment of the call, so an id stored earlier goes stale when its node
    // is deleted. A path without a node gives -1.
    int Id(const char* path) const { return m_config.GetId(path); }
    UtilValue Long(int value) const { return UtilValue(static_cast<long>(value)); }

    // Passes the text through xmllint; true when it accepts it.
    bool XmlLintAccepts(const std::string& text) const {
        const std::filesystem::path file = m_tables.Root() / "getall.xml";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before xmllint opens it.
        std::ofstream(file, std::ios::binary) << text;
        // Only exit status 0 counts as accepted, so the result is also false where xmllint isn't
        // installed.
        return std::system(("xmllint --noout '" + file.string() + "'").c_str()) == 0;
    }

    Tables m_tables;
    BoundSession m_bound;
    // Both handles are null until SetUp assigns them. They refer to the trees the session edits
    // and are not copies: a SET shows up in them at once.
    UtilValues m_config{0, 0, kHandleNull};
    UtilValues m_active{0, 0, kHandleNull};
    TarqMessage m_reply{0, 0, kHandleNull};
    // What the last Recv returned: 1 for an "OK." reply, -1 for an "ERROR." one.
    int m_result = 0;
};

// The rows run in order on one session and one tree, and later rows rely on earlier ones: the GET
// that expects "new" needs the SET before it, and the size 2 of "/items" needs both ADD rows.
// Insert or move rows with that in mind.
TEST_F(TarqServerSessionPropertyTest, CommandsOnTheConfigurationTree) {
    // Without an "active" parameter the session works on the configuration tree, which the last
    // check of this test relies on.
    ASSERT_EQ(Do("START", {{"node", UtilValue("tarq.x[2]/unit[0]")}}), "OK.START");
    EXPECT_EQ(m_result, TarqMessage::RET_OK);
    EXPECT_EQ(Text(m_reply, "/interface"), "property");

    struct Case {
        std::string command;
        Params params;
        std::string reply;
        std::string path;  // a result parameter to check ("" none)
        // A function, so the expected text is worked out when its row runs. The ids inside params
        // are different: they are looked up once, while the table is being built.
        std::function<std::string()> expected;
    };
    auto id = [this](const char* path) { return [this, path] { return std::to_string(Id(path)); }; };
    auto text = [](std::string t) { return [t] { return t; }; };
    // When several ways to name a node are given, "path" wins: "/a" together with pid and rpath
    // "z" yields the id of "/a". A lookup that finds nothing is still OK with id -1, while a
    // missing parameter is an error; for FIND an empty rpath counts as given. As a bool, "0" reads
    // back as "false" but "no" as "true". ADD works on "/items", which has a class, and fails on
    // "/group". Both DELETE rows carry the same id, taken before the first one ran, so the second
    // finds no node.
    const std::vector<Case> cases = {
        {"GET", {}, "ERROR.GET", "", nullptr},
        {"GET", {{"name", UtilValue("Id")}}, "ERROR.GET", "", nullptr},
        {"GET",
         {{"name", UtilValue("id")}, {"path", UtilValue("/group/y")}},
         "OK.GET",
         "/param/id",
         id("/group/y")},
        {"GET",
         {{"name", UtilValue("id")},
          {"path", UtilValue("/a")},
          {"pid", Long(Id("/group"))},
          {"rpath", UtilValue("z")}},
         "OK.GET",
         "/param/id",
         id("/a")},
        {"GET",
         {{"name", UtilValue("id")}, {"pid", Long(Id("/group"))}, {"rpath", UtilValue("z")}},
         "OK.GET",
         "/param/id",
         id("/group/z")},
        {"GET", {{"name", UtilValue("id")}, {"path", UtilValue("/nope")}}, "OK.GET", "/param/id", text("-1")},
        {"GET", {{"name", UtilValue("id")}, {"pid", Long(0)}}, "ERROR.GET", "", nullptr},
        {"GET",
         {{"name", UtilValue("parentId")}, {"cid", Long(Id("/group/y"))}},
         "OK.GET",
         "/param/parentId",
         id("/group")},
        {"GET",
         {{"name", UtilValue("childId")}, {"pid", Long(Id("/group"))}, {"index", Long(2)}},
         "OK.GET",
         "/param/childId",
         id("/group/z")},
        {"GET",
         {{"name", UtilValue("nextChildId")}, {"bid", Long(Id("/group/x"))}},
         "OK.GET",
         "/param/nextChildId",
         id("/group/y")},
        {"GET",
         {{"name", UtilValue("sizeOfChildlen")}, {"id", Long(Id("/group"))}},
         "OK.GET",
         "/param/size",
         text("3")},
        {"GET",
         {{"name", UtilValue("nodeName")}, {"id", Long(Id("/group/y"))}},
         "OK.GET",
         "/param/nodeName",
         text("y")},
        {"GET",
         {{"name", UtilValue("fullPathName")}, {"id", Long(Id("/group/y"))}},
         "OK.GET",
         "/param/fullPathName",
         text("/group/y")},
        {"GET",
         {{"name", UtilValue("value")}, {"path", UtilValue("/a")}},
         "OK.GET",
         "/param/type",
         text("long")},
        {"GET",
         {{"name", UtilValue("value")}, {"id", Long(Id("/b"))}},
         "OK.GET",
         "/param/value",
         text("text")},
        {"GET",
         {{"name", UtilValue("value")}, {"id", Long(Id("/group"))}},
         "OK.GET",
         "/param/type",
         text("string")},
        {"SET", {{"value", UtilValue("new")}, {"path", UtilValue("/b")}}, "OK.SET", "", nullptr},
        {"GET",
         {{"name", UtilValue("value")}, {"path", UtilValue("/b")}},
         "OK.GET",
         "/param/value",
         text("new")},
        {"SET", {{"value", UtilValue("1")}, {"path", UtilValue("/nope")}}, "ERROR.SET", "", nullptr},
        {"SET", {{"path", UtilValue("/b")}}, "ERROR.SET", "", nullptr},
        {"SET",
         {{"value", UtilValue("42")}, {"type", UtilValue("long")}, {"id", Long(Id("/a"))}},
         "OK.SET",
         "",
         nullptr},
        {"GET",
         {{"name", UtilValue("value")}, {"path", UtilValue("/a")}},
         "OK.GET",
         "/param/value",
         text("42")},
        {"SET",
         {{"value", UtilValue("0")}, {"type", UtilValue("bool")}, {"path", UtilValue("/group/x")}},
         "OK.SET",
         "",
         nullptr},
        {"GET",
         {{"name", UtilValue("value")}, {"path", UtilValue("/group/x")}},
         "OK.GET",
         "/param/value",
         text("false")},
        {"SET",
         {{"value", UtilValue("no")}, {"type", UtilValue("bool")}, {"path", UtilValue("/group/x")}},
         "OK.SET",
         "",
         nullptr},
        {"GET",
         {{"name", UtilValue("value")}, {"path", UtilValue("/group/x")}},
         "OK.GET",
         "/param/value",
         text("true")},
        {"FIND",
         {{"sid", Long(Id("/group/x"))}, {"rpath", UtilValue("")}, {"value", UtilValue("3")}},
         "OK.FIND",
         "/param/id",
         id("/group/z")},
        {"FIND",
         {{"sid", Long(Id("/group/x"))}, {"rpath", UtilValue("")}, {"value", UtilValue("9")}},
         "OK.FIND",
         "/param/id",
         text("-1")},
        {"FIND", {{"sid", Long(Id("/group/x"))}, {"value", UtilValue("3")}}, "ERROR.FIND", "", nullptr},
        {"ADD", {{"id", Long(Id("/items"))}, {"index", Long(0)}}, "OK.ADD", "", nullptr},
        {"ADD", {{"id", Long(Id("/items"))}, {"index", Long(0)}}, "OK.ADD", "", nullptr},
        {"GET",
         {{"name", UtilValue("sizeOfChildlen")}, {"id", Long(Id("/items"))}},
         "OK.GET",
         "/param/size",
         text("2")},
        {"ADD", {{"id", Long(Id("/group"))}, {"index", Long(0)}}, "ERROR.ADD", "", nullptr},
        {"ADD", {{"id", Long(Id("/items"))}}, "ERROR.ADD", "", nullptr},
        {"CHANGE",
         {{"id", Long(Id("/group"))}, {"index1", Long(0)}, {"index2", Long(2)}},
         "OK.CHANGE",
         "",
         nullptr},
        {"GET",
         {{"name", UtilValue("childId")}, {"pid", Long(Id("/group"))}, {"index", Long(0)}},
         "OK.GET",
         "/param/childId",
         id("/group/z")},
        {"CHANGE", {{"id", Long(Id("/group"))}, {"index1", Long(0)}}, "ERROR.CHANGE", "", nullptr},
        {"DELETE", {{"id", Long(Id("/hidden"))}}, "OK.DELETE", "", nullptr},
        {"DELETE", {{"id", Long(Id("/hidden"))}}, "ERROR.DELETE", "", nullptr},
        {"STOP", {}, "OK.STOP", "", nullptr},
    };
    for (const Case& c : cases) {
        std::string label = c.command;
        for (const auto& p : c.params) label += " " + p.first + "=" + p.second.GetStringPtr();
        // Evaluated before the command runs, so the expected id comes from the tree as the earlier
        // rows left it. Rows without a function get an empty text that is not compared.
        const std::string expected = c.expected ? c.expected() : "";
        EXPECT_EQ(Do(c.command, c.params), c.reply) << label;
        // rfind with position 0 can only match at the start, so this is a prefix test: "OK.GET"
        // expects 1 and "ERROR.GET" expects -1.
        EXPECT_EQ(m_result, c.reply.rfind("OK.", 0) == 0 ? 1 : -1) << label;
        EXPECT_EQ(Text(m_reply, "/interface"), "property") << label;
        if (!c.path.empty()) {
            EXPECT_EQ(Text(m_reply, c.path.c_str()), expected) << label;
        }
        // Nothing of the request is repeated in the reply.
        for (const auto& p : c.params) {
            // The row's own result path is left out, since a result may bear the name of a
            // parameter.
            const std::string path = "/param/" + p.first;
            if (path != c.path) {
                EXPECT_EQ(m_reply.GetValues().GetId(path.c_str()), -1) << label;
            }
        }
    }
    EXPECT_EQ(m_config.GetId("/nope"), -1);                       // SET never creates a node
    EXPECT_EQ(m_active.GetStringPtr("/b"), std::string("text"));  // the active tree was not touched
}

TEST_F(TarqServerSessionPropertyTest, AnUnknownCommandComesBackUnchanged) {
    EXPECT_EQ(Do("FROB", {{"name", UtilValue("x")}}), "FROB");
    EXPECT_EQ(m_result, TarqMessage::RET_ERROR);
    // The parameter is still there, which shows that the request's tree was kept and not replaced
    // by a reply.
    EXPECT_EQ(Text(m_reply, "/param/name"), "x");
}

TEST_F(TarqServerSessionPropertyTest, AReadOnlySessionRefusesEveryChange) {
    ASSERT_EQ(Do("START", {{"node", UtilValue("tarq.x")}, {"readOnly", UtilValue(true)}}), "OK.START");
    const std::string before = m_config.GetStringPtr("/b");
    // Rows like these succeed in a writable session, as the other tests show, so the errors here
    // can only come from the read-only flag.
    const std::vector<std::pair<std::string, Params>> changes = {
        {"SET", {{"value", UtilValue("changed")}, {"path", UtilValue("/b")}}},
        {"ADD", {{"id", Long(Id("/items"))}, {"index", Long(0)}}},
        {"DELETE", {{"id", Long(Id("/b"))}}},
        {"CHANGE", {{"id", Long(Id("/group"))}, {"index1", Long(0)}, {"index2", Long(1)}}},
        {"SAVE", {}},
    };
    for (const auto& [command, params] : changes) {
        EXPECT_EQ(Do(command, params), "ERROR." + command);
        EXPECT_EQ(m_result, TarqMessage::RET_ERROR);
    }
    // An error reply alone would not prove that nothing happened, so each refused command has its
    // trace checked: the value, the length of the list, the order of the children and the settings
    // file.
    EXPECT_EQ(m_config.GetStringPtr("/b"), before);
    EXPECT_EQ(m_config.GetSizeOfChildlen(Id("/items")), 0);
    // Exchanging the indexes 0 and 1 would have put "/group/y" here.
    EXPECT_EQ(m_config.GetChildId(Id("/group"), 0), Id("/group/x"));
    EXPECT_FALSE(std::filesystem::exists(m_tables.Root() / "drive_c/ProgramData/Korrin/Tarq/conf" /
                                         (Tables::ProgramName() + "_setting.cfg")));
    // Reading stays allowed in a read-only session.
    EXPECT_EQ(Do("GET", {{"name", UtilValue("value")}, {"path", UtilValue("/b")}}), "OK.GET");

    // A START without the flag makes it writable again.
    ASSERT_EQ(Do("START", {{"node", UtilValue("tarq.x")}}), "OK.START");
    EXPECT_EQ(Do("SET", {{"value", UtilValue("changed")}, {"path", UtilValue("/b")}}), "OK.SET");
}

TEST_F(TarqServerSessionPropertyTest, SaveWritesTheConfigurationButNeverTheActiveTree) {
    ASSERT_EQ(Do("START", {{"node", UtilValue("tarq.x")}}), "OK.START");
    ASSERT_EQ(Do("SET", {{"value", UtilValue("saved")}, {"path", UtilValue("/b")}}), "OK.SET");
    EXPECT_EQ(Do("SAVE"), "OK.SAVE");
    EXPECT_TRUE(std::filesystem::exists(m_tables.Root() / "drive_c/ProgramData/Korrin/Tarq/conf" /
                                        (Tables::ProgramName() + "_setting.cfg")));

    // A second START switches the same session to the active tree, with no STOP in between.
    ASSERT_EQ(Do("START", {{"active", UtilValue(true)}}), "OK.START");
    EXPECT_EQ(Do("SET", {{"value", UtilValue("live")}, {"path", UtilValue("/b")}}), "OK.SET");
    // The two trees are separate since CopyActive: "/b" is now "live" in one and still "saved" in
    // the other.
    EXPECT_EQ(m_active.GetStringPtr("/b"), std::string("live"));
    EXPECT_EQ(m_config.GetStringPtr("/b"), std::string("saved"));
    EXPECT_EQ(Do("SAVE"), "ERROR.SAVE");
}

TEST_F(TarqServerSessionPropertyTest, AValueTheSettingsFileCannotCarryIsRefusedAndSavedOnesReadBack) {
    ASSERT_EQ(Do("START", {{"node", UtilValue("tarq.x")}}), "OK.START");
    // In Shift_JIS 0x82 opens a two-byte character: 0xA0 completes it, a space (0x20) can't, and
    // 0xB1 stands alone as a one-byte kana. The literal "a\x01" "b" is split because a hex escape
    // takes every hex digit that follows, so "\x01b" would be the single byte 0x1B.
    const struct {
        const char* value;
        bool taken;
    } cases[] = {
        {"\x82", false},               // a lone Shift_JIS lead byte
        {"ab\x82", false},
        {"\x82 x", false},             // a lead byte without its second byte
        {"a\x01" "b", false},          // a control byte
        {"a\x1F", false},
        {"\x82\xA0 \xB1", true},       // a two-byte character, a one-byte kana
        {"tab\tcr\rlf\n", true},
        {"<&\"'>", true},
    };
    for (const auto& c : cases) {
        // Starts as "text" and later holds the last accepted value, which a refused SET must leave
        // in place.
        const std::string before = m_config.GetStringPtr("/b");
        EXPECT_EQ(Do("SET", {{"value", UtilValue(c.value)}, {"path", UtilValue("/b")}}), c.taken ? "OK.SET" : "ERROR.SET")
            << c.value;
        EXPECT_EQ(m_config.GetStringPtr("/b"), c.taken ? std::string(c.value) : before) << c.value;
        // GETALL and SAVE also run after a refused value, to show that the tree can still be
        // written.
        EXPECT_EQ(Do("GETALL"), "OK.GETALL") << c.value;
        EXPECT_EQ(Do("SAVE"), "OK.SAVE") << c.value;
        // What was saved reads back at the next start.
        UtilValues reloaded(0, 0, kHandleReference);
        // Import fills a fresh tree from the file, so the comparison below can't be met by values
        // still in memory. The C: path leads to the "drive_c" folder below the test root.
        ASSERT_TRUE(UtilValuesIO().Import(reloaded, BaseString("C:\\ProgramData\\Korrin\\Tarq\\conf\\" +
                                                              Tables::ProgramName() + "_setting.cfg")))
            << c.value;
        // Compares the characters, where EXPECT_EQ would compare the two pointers. Tab, CR, LF and
        // the XML special characters must survive the round trip.
        EXPECT_STREQ(reloaded.GetStringPtr("/b"), m_config.GetStringPtr("/b")) << c.value;
    }
}

// No START is sent here: the session serves the configuration tree without one.
TEST_F(TarqServerSessionPropertyTest, GetAllAndGetTreeSendTheWholeTextAsValuesXml) {
    EXPECT_EQ(Do("GETALL"), "OK.GETALL");
    std::string text = Data(m_reply);
    EXPECT_EQ(m_reply.GetValues().GetLong("/data/length"), static_cast<int>(text.size()));
    EXPECT_NE(text.find("<hidden value=\"h\" save=\"false\"/>"), std::string::npos);  // write-all
    EXPECT_TRUE(XmlLintAccepts(text));

    EXPECT_EQ(Do("GETTREE", {{"id", Long(Id("/group"))}}), "OK.GETTREE");
    text = Data(m_reply);
    EXPECT_NE(text.find("<y value=\"2\"/>"), std::string::npos);
    // "/a" lies outside "/group", so its absence shows that only the subtree was written.
    EXPECT_EQ(text.find("<a "), std::string::npos);
    EXPECT_TRUE(XmlLintAccepts(text));
    EXPECT_EQ(Do("GETTREE"), "ERROR.GETTREE");

    // A tree whose text is longer than one megabyte comes whole, never cut.
    const std::string filler(200, 'v');
    // 6000 values of 200 characters are 1,200,000 bytes before any markup, more than the 1,048,576
    // of the first size class.
    for (int i = 0; i < 6000; ++i)
        m_config.PutValue(("/big/e" + std::to_string(i)).c_str(), UtilValue(filler.c_str()));
    EXPECT_EQ(Do("GETALL"), "OK.GETALL");
    text = Data(m_reply);
    EXPECT_GT(text.size(), static_cast<size_t>(TarqServerSessionProperty::kTextBlockBytes));
    EXPECT_EQ(m_reply.GetValues().GetLong("/data/length"), static_cast<int>(text.size()));
    // The closing tag has 9 characters and the line end 2, so the last 11 show that the text was
    // not cut off.
    EXPECT_EQ(text.substr(text.size() - 11), "</values>\r\n");
    EXPECT_TRUE(XmlLintAccepts(text));

    // Beyond the largest block: an error, not a cut text.
    for (int i = 6000; i < 24000; ++i)
        m_config.PutValue(("/big/e" + std::to_string(i)).c_str(), UtilValue(filler.c_str()));
    // The tree now holds 24000 such values, at least 4,800,000 bytes of text.
    EXPECT_EQ(Do("GETALL"), "ERROR.GETALL");
    // The failed reply must not announce a length, or a reader would expect data that isn't there.
    EXPECT_EQ(m_reply.GetValues().GetId("/data/length"), -1);
}

TEST_F(TarqServerSessionPropertyTest, WithoutConfigurationObjectStartAndSaveFail) {
    // Replaces the object from SetUp by a null handle before the first command is sent, so the
    // session finds no tree.
    TestManager::Get().SetCommon(TarqServiceObjectCommon(0, 0, kHandleNull));
    EXPECT_EQ(Do("START", {{"node", UtilValue("tarq.x")}}), "ERROR.START");
    // Looking up an id still succeeds, with -1 as for an unknown path, while the commands that
    // need a real tree answer with an error.
    EXPECT_EQ(Do("GET", {{"name", UtilValue("id")}, {"path", UtilValue("/a")}}), "OK.GET");
    EXPECT_EQ(Text(m_reply, "/param/id"), "-1");
    EXPECT_EQ(Do("SET", {{"value", UtilValue("x")}, {"path", UtilValue("/a")}}), "ERROR.SET");
    EXPECT_EQ(Do("SAVE"), "ERROR.SAVE");
    EXPECT_EQ(Do("GETALL"), "ERROR.GETALL");
}

}  // namespace
