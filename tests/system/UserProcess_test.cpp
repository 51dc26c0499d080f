// tarq.user as a client sees it over a raw socket: the authorisation table against its settings'
// user list, the daily log it leaves (outcomes logged, names escaped, no password anywhere), the
// settings file made its owner's only, a program without a user list that listens but binds
// no session, and password guessing slowed for its client while another client is served at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "tests/system/testing/ServiceChild.h"
#include "tests/system/testing/ServiceMachine.h"
#include "tests/system/testing/SspPacketPeer.h"

using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

// Runs the tarq.user program as a child process and checks it from two sides, the replies on a
// socket and the log lines it writes. The fixture prepares a machine folder with empty
// configurations; each test then writes registry tuning and settings before it starts the child,
// so the program begins with them in place. Requests go through a Peer, either the fixture's own
// or, where client addresses matter, ones the test connects itself. Whole-log checks come after
// the child has stopped, when no further lines can appear.
constexpr const char* kService = "tarq.user";
constexpr const char* kNode = "node=\"tarq.user[0]/user\"";
// device_kit::SetTuning builds a key of this form from the running program's name; here the
// child's name is spelled out, because the values are meant for the child and not for the test
// program.
constexpr const char* kTuning = "SOFTWARE\\Korrin\\Tarq\\tarq.user\\conf";

using ssp_peer::Packet;
using ssp_peer::Peer;
using ssp_peer::Request;

// The SHA-512-crypt form of the password as `openssl passwd -6` makes it (a fresh salt).
std::string OpensslSha512(const std::string& password) {
    platform::ChildProcess openssl;
    platform::ChildProcess::Options options;
    options.captureOutput = true;
    // A failed start or a non-zero exit gives an empty string, which the caller's check for the
    // "$6$" prefix turns into a failed test.
    if (!openssl.Start({"/usr/bin/openssl", "passwd", "-6", password}, options) || openssl.Wait(30000) != 0)
        return "";
    // The tool ends its output with a line break, which would otherwise become part of the stored
    // password.
    std::string form = openssl.Output();
    while (!form.empty() && (form.back() == '\n' || form.back() == '\r')) form.pop_back();
    return form;
}

// A user-list entry as a values element (the child's name is the entry's own: the settings
// layers merge children of one name); TAB and LF as character references.
std::string Entry(const std::string& child, const std::string& name,
                  const std::optional<std::string>& password) {
    std::string attribute;
    // An XML parser turns a literal TAB or LF in an attribute into a space, so the names "t\tab"
    // and "l\nf" would be changed on reading. Other markup characters are not escaped: callers
    // must pass no quotes, ampersands or angle brackets.
    for (char c : name) attribute += c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : std::string(1, c);
    std::string entry = "<" + child + "><name value=\"" + attribute + "\"/>";
    // No password leaves the element out altogether, which is not the same as an empty value.
    // Entry("u4", "carl", nullopt) gives <u4><name value="carl"/></u4>.
    if (password) entry += "<password value=\"" + *password + "\"/>";
    return entry + "</" + child + ">";
}

class UserProcessTest : public ::testing::Test {
protected:
    UserProcessTest() {
        m_machine.AddService(kService);
        m_machine.WriteConfig("tarq_config.xml", "");
        m_machine.WriteConfig("tarq.user_config.xml", "");
    }

    fs::path SettingFile() const {
        return ServiceMachine::SettingFolder(m_machine.Root()) / "tarq.user_setting.xml";
    }

    // A session on the port: its number, or -1.
    int Open() { return m_peer.OpenSession(m_machine.Port(kService)); }

    // Starts the program, opens a session and answers the reply to a START on the interface.
    std::optional<Packet> StartOn(const std::string& interfaceName, int& session) {
        // An empty result means that the launch or the session failed, so a test that gets a
        // packet also knows the port was listening. The session number goes out through the
        // reference for the requests that follow.
        if (!m_child.Start()) return std::nullopt;
        session = Open();
        if (session < 0) return std::nullopt;
        return Ask(session, "START", interfaceName);
    }

    std::optional<Packet> Ask(int session, const std::string& command, const std::string& interfaceName,
                              std::vector<std::string> params = {}) {
        // The list is taken by value, so putting the node in front changes no caller's vector.
        params.insert(params.begin(), kNode);
        return m_peer.AskPastFrames(Request(session, command, interfaceName, params));
    }

    // The lines of the daily log whose texts (from the eighth field on) hold the word.
    std::vector<std::string> LinesWith(const std::string& word) const { return m_machine.LogLinesWith(kService, word); }

    // The machine must be declared before the child: members are built in this order, and the
    // child's initialiser reads the machine's root. Destruction runs the other way, so the child
    // goes first.
    ServiceMachine m_machine;
    ServiceChild m_child{USER_PATH, m_machine.Root().string()};
    Peer m_peer;
};

TEST_F(UserProcessTest, AuthorisationsAgainstTheUserListOverARawSocket) {
    // Every refusal of the table answered at once and logged on its own.
    ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "UserServiceObjectUserCtrl.failuresBeforeDelay", 100));
    // The salt differs in each run, so the form is kept for the log search at the end instead of
    // being written as a constant.
    const std::string hashed = OpensslSha512("pw-Hashed-5512");
    ASSERT_TRUE(hashed.starts_with("$6$")) << "openssl passwd -6 gave: " << hashed;
    // ann stands twice with different passwords, and either must be accepted. The children are
    // named u1 to u7 so that her two entries are not merged into one.
    m_machine.WriteSetting("tarq.user_setting.xml",
                           "<userList>" + Entry("u1", "bob", "pw-Right-7431") +
                               Entry("u2", "ann", "pw-One-1183") + Entry("u3", "ann", "pw-Two-2294") +
                               Entry("u4", "carl", std::nullopt) + Entry("u5", "erin", hashed) +
                               Entry("u6", "t\tab", "pw-Tab-3345") + Entry("u7", "l\nf", "pw-Lf-4456") +
                               "</userList>");
    // Loosened after the file is written and before the child starts, so that the 0600 found at
    // the end can be put down to the program.
    fs::permissions(SettingFile(), fs::perms(0644));
    int session = -1;
    const std::optional<Packet> started = StartOn("control.user", session);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->command, "OK.START");
    EXPECT_EQ(started->session, session);

    // The expected log text is compared with the end of the line, and its leading TAB pins the
    // start of a field. Names are sent with a real TAB or LF but expected in the log as a
    // backslash and a letter. The last row has a right password but another command, which must be
    // refused without an authorisation line.
    const struct {
        const char* name;
        const char* password;
        const char* command;  // "/param/command"
        const char* reply;
        const char* logged;  // the authorisation line's texts, "" for none
    } cases[] = {
        {"bob", "pw-Right-7431", "authorization", "OK.EXECUTE",
         "UserServiceObjectUserCtrl.Recv\tAuthorization Success(bob)"},
        {"bob", "pw-Wrong-9034", "authorization", "ERROR.EXECUTE",
         "\t/string/service/user/authError\tAuthorizationError(bob)\t0"},
        {"Bob", "pw-Right-7431", "authorization", "ERROR.EXECUTE", "\tAuthorizationError(Bob)\t0"},
        {"ann", "pw-One-1183", "authorization", "OK.EXECUTE", "\tAuthorization Success(ann)"},
        {"ann", "pw-Two-2294", "authorization", "OK.EXECUTE", "\tAuthorization Success(ann)"},
        {"carl", "", "authorization", "ERROR.EXECUTE", "\tAuthorizationError(carl)\t0"},
        {"erin", "pw-Hashed-5512", "authorization", "OK.EXECUTE", "\tAuthorization Success(erin)"},
        {"erin", "pw-Other-6623", "authorization", "ERROR.EXECUTE", "\tAuthorizationError(erin)\t0"},
        {"t\tab", "pw-Tab-3345", "authorization", "OK.EXECUTE", "\tAuthorization Success(t\\tab)"},
        {"l\nf", "pw-Wrong-9034", "authorization", "ERROR.EXECUTE", "\tAuthorizationError(l\\nf)\t0"},
        {"bob", "pw-Right-7431", "lookup", "ERROR.EXECUTE", ""},
    };
    for (const auto& c : cases) {
        // Counted before the request so that the lines it adds can be told apart. They are read
        // straight after the reply, so the program must have written its line by the time it
        // answers.
        const size_t linesBefore = m_machine.LogLines(kService).size();
        const std::optional<Packet> reply =
            Ask(session, "EXECUTE", "control.user",
                {"command=\"" + std::string(c.command) + "\"", "name=\"" + std::string(c.name) + "\"",
                 "password=\"" + std::string(c.password) + "\""});
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->session, session);
        EXPECT_EQ(reply->command, c.reply) << c.name << " / " << c.password;
        EXPECT_EQ(reply->interfaceName, "control.user");
        // The reply's "name" holds the command and not the user: for the first row it is
        // "authorization", not "bob".
        EXPECT_EQ(reply->params, (std::map<std::string, std::string>{{"name", c.command}})) << c.name;
        const std::vector<std::string> lines = m_machine.LogLines(kService);
        // The minimum keeps the start inside the vector should the second reading hold fewer lines
        // than the first.
        std::vector<std::string> added(lines.begin() + static_cast<long>(std::min(linesBefore, lines.size())),
                                       lines.end());
        // The word occurs in the success text and in the error text alike, so a request logged as
        // both would count two and fail.
        const auto authorisation = std::count_if(added.begin(), added.end(), [](const std::string& line) {
            return line.find("Authorization") != std::string::npos;
        });
        if (*c.logged == '\0') {
            EXPECT_EQ(authorisation, 0) << c.command;
        } else {
            // An assertion rather than an expectation, because the line found below is
            // dereferenced.
            ASSERT_EQ(authorisation, 1) << c.name;
            const auto line = std::find_if(added.begin(), added.end(), [](const std::string& l) {
                return l.find("Authorization") != std::string::npos;
            });
            EXPECT_TRUE(line->ends_with(c.logged)) << *line;
            // The reply's first letter picks the level: 'O' of OK.EXECUTE wants [INFO], 'E' of
            // ERROR.EXECUTE wants [WARN].
            EXPECT_NE(line->find(c.reply[0] == 'O' ? "[INFO]" : "[WARN]"), std::string::npos) << *line;
        }
    }
    // A command other than EXECUTE is refused under its own name with no parameters, and the
    // session still answers after the refusals above.
    const std::optional<Packet> other = Ask(session, "GET", "control.user", {"name=\"x\""});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->command, "ERROR.GET");
    EXPECT_EQ(other->interfaceName, "control.user");
    EXPECT_TRUE(other->params.empty());
    EXPECT_EQ(m_child.Stop(), 0);

    // Wrong passwords are searched for as well as right ones, since a mistyped password is often
    // close to the real one.
    for (const char* password : {"pw-Right-7431", "pw-Wrong-9034", "pw-One-1183", "pw-Two-2294",
                                 "pw-Hashed-5512", "pw-Other-6623", "pw-Tab-3345", "pw-Lf-4456"})
        EXPECT_TRUE(LinesWith(password).empty()) << password << " in the log";
    EXPECT_TRUE(LinesWith(hashed).empty()) << "the stored form in the log";
    // These lines are counted by list entry and not by request: bob appears in three rows yet has
    // one line, while ann's two plain entries give two. The hashed and the missing password give
    // none.
    for (const char* name :
         {"PlainPassword(bob)", "PlainPassword(ann)", "PlainPassword(t\\tab)", "PlainPassword(l\\nf)"})
        EXPECT_EQ(LinesWith(name).size(), name == std::string("PlainPassword(ann)") ? 2u : 1u) << name;
    EXPECT_TRUE(LinesWith("PlainPassword(erin)").empty());
    EXPECT_TRUE(LinesWith("PlainPassword(carl)").empty()) << "an entry without password holds none";
    EXPECT_EQ(fs::status(SettingFile()).permissions() & fs::perms::mask, fs::perms(0600));
    const std::vector<std::string> narrowed = LinesWith("made readable by its owner only");
    // The path's end is compared so that a line about some other file does not count.
    EXPECT_EQ(std::count_if(
                  narrowed.begin(), narrowed.end(),
                  [](const std::string& line) { return line.ends_with("\\conf\\tarq.user_setting.xml"); }),
              1);
}

TEST_F(UserProcessTest, StartIsRefusedWithoutAUserListAndOnAnotherInterfaceWhileThePortListens) {
    const struct {
        const char* settings;
        const char* interfaceName;
    } cases[] = {
        {"<other><name value=\"bob\"/><password value=\"pw\"/></other>", "control.user"},
        {"<userList/>", "control.user"},
        {"<userList><u><name value=\"bob\"/><password value=\"pw\"/></u></userList>", "control.rec"},
    };
    // The three rounds are no user list, an empty one, and a good one with a different interface.
    // Each gets a newly started child, so the settings are written before the start.
    for (const auto& c : cases) {
        m_machine.WriteSetting("tarq.user_setting.xml", c.settings);
        int session = -1;
        const std::optional<Packet> refused = StartOn(c.interfaceName, session);
        // A refusal packet is still a reply: its arrival shows that the program accepted the
        // connection and opened a session.
        ASSERT_TRUE(refused) << c.settings << ": the port listens";
        EXPECT_EQ(refused->command, "ERROR.START") << c.settings;
        EXPECT_EQ(m_child.Stop(), 0);
        EXPECT_EQ(m_child.NextReport()["STATUS"], "stopped");
        // The old connection ended with the child just stopped; the next round needs a fresh one.
        m_peer = Peer();
    }
}

}  // namespace

namespace {

// An authorisation request for the session.
std::string Authorization(int session, const std::string& name, const std::string& password) {
    // Builds the text without sending it, because the test below speaks through peers of its own
    // and must send one guess without waiting for the answer.
    return Request(session, "EXECUTE", "control.user",
                   {kNode, "command=\"authorization\"", "name=\"" + name + "\"", "password=\"" + password + "\""});
}

TEST_F(UserProcessTest, GuessingFromOneClientIsSlowedAndSummedUpWhileAnotherClientIsServedAtOnce) {
    constexpr int kFree = 2;
    constexpr int kDelayMs = 400;
    // 400 doubled three times is 3200, so the sixth guess reaches the bound exactly and the
    // seventh is held at it.
    constexpr int kDelayMaxMs = 3200;
    ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "UserServiceObjectUserCtrl.failuresBeforeDelay", kFree));
    ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "UserServiceObjectUserCtrl.failureDelay", kDelayMs));
    ASSERT_TRUE(ServiceMachine::SetDword(kTuning, "UserServiceObjectUserCtrl.failureDelayMax", kDelayMaxMs));
    m_machine.WriteSetting("tarq.user_setting.xml", "<userList>" + Entry("u1", "bob", "pw-Right-7431") +
                                                        Entry("u2", "ann", "pw-Ann-2208") + "</userList>");
    ASSERT_TRUE(m_child.Start());
    const uint16_t port = m_machine.Port(kService);
    Peer guesser;
    ASSERT_TRUE(guesser.Connect(port, platform::kLoopbackAddress));
    // Session -1 asks for a new session; the number given is read from the reply.
    const std::optional<Packet> opened = guesser.Ask(Request(-1, "GET", "service"));
    ASSERT_TRUE(opened);
    const int guessing = opened->session;
    ASSERT_EQ(guesser.Ask(Request(guessing, "START", "control.user", {kNode}))->command, "OK.START");

    // The free refusals, then doubling delays up to the bound: each answer comes no earlier.
    const int expectedMs[] = {0, 0, kDelayMs, 2 * kDelayMs, 4 * kDelayMs, 8 * kDelayMs};
    // Guesses 0 and 1 are free; guesses 2 to 5 must take at least 400, 800, 1600 and 3200 ms.
    for (size_t i = 0; i < std::size(expectedMs); ++i) {
        const auto asked = std::chrono::steady_clock::now();
        const std::optional<Packet> reply =
            guesser.Ask(Authorization(guessing, "bob", "pw-Guess-" + std::to_string(i)), 30000);
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
        ASSERT_TRUE(reply) << "guess " << i;
        EXPECT_EQ(reply->command, "ERROR.EXECUTE") << "guess " << i;
        // Just a lower bound is checked, since a busy machine can make an answer later but not
        // earlier. The tenth taken off allows for timer differences: 400 ms passes from 360.
        EXPECT_GE(tookMs, expectedMs[i] * 9 / 10) << "guess " << i;
    }

    // Another guess is waiting out its bound on the first connection; a good user from another
    // address, of the guessed name too, is answered long before it.
    ASSERT_TRUE(guesser.Send(Authorization(guessing, "bob", "pw-Guess-last")));
    // Taken after a Send that does not wait, so the guess is pending while the second client
    // connects, starts and authorises.
    const auto sent = std::chrono::steady_clock::now();
    Peer user;
    ASSERT_TRUE(user.Connect(port, platform::kLoopbackAddress + 1));
    const std::optional<Packet> userOpened = user.Ask(Request(-1, "GET", "service"));
    ASSERT_TRUE(userOpened);
    const int good = userOpened->session;
    ASSERT_EQ(user.Ask(Request(good, "START", "control.user", {kNode}))->command, "OK.START");
    // bob succeeds at once although his name was being guessed, so the delay must follow the
    // client and not the user name.
    for (const char* name : {"ann", "bob"}) {
        const std::optional<Packet> reply =
            user.Ask(Authorization(good, name, name == std::string("ann") ? "pw-Ann-2208" : "pw-Right-7431"));
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->command, "OK.EXECUTE") << name;
    }
    // Everything the good user did must fit in 2400 ms, below the 2880 ms that the pending guess
    // must at least take, so the two limits cannot overlap.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(kDelayMaxMs) * 3 / 4)
        << "the good user waited for the guesser";
    const std::optional<Packet> last = guesser.Read(30000);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->command, "ERROR.EXECUTE");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(kDelayMaxMs) * 9 / 10);
    EXPECT_EQ(m_child.Stop(), 0);

    // The free refusals one line each; the delayed ones summed up (the first summary at once,
    // the next one an interval later at most).
    EXPECT_EQ(LinesWith("AuthorizationError(bob)").size(), static_cast<size_t>(kFree));
    const std::vector<std::string> summaries = LinesWith("AuthorizationErrors delayed(");
    ASSERT_GE(summaries.size(), 1u);
    EXPECT_LE(summaries.size(), 3u);
    // The first summary covers one refusal, the third guess, with the starting delay of 400 ms.
    EXPECT_NE(summaries.front().find("AuthorizationErrors delayed(1, last bob from 127.0.0.1, 400 ms)"),
              std::string::npos)
        << summaries.front();
    EXPECT_EQ(LinesWith("Authorization Success(ann)").size(), 1u);
    EXPECT_EQ(LinesWith("Authorization Success(bob)").size(), 1u);
}

}  // namespace
