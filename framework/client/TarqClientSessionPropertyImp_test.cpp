#include "framework/client/TarqClientSessionPropertyImp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "framework/client/testing/ClientSessionTestTables.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "platform/Clock.h"
#include "platform/MachineRoot.h"

namespace {

// The tables of a client session and the property-session table with the body.
class PropertyTables {
private:
    ClientSessionTestTables m_client;
    TarqClientSessionPropertyFactory m_propertyTable{1};
    BaseFactoryEntry<TarqClientSessionPropertyImp> m_property{false, 0, 0, 0};
};

// The peer service, played by a plain socket that sees the packets as the bytes they are and
// answers with hand-written packets.
class LinePeer {
public:
    // Listen gets m_address before Port() is asked for, so the port the test connects to is the
    // one in the address after listening began.
    LinePeer() : m_listener(raw_peer::Listen(m_address)) {}

    int Port() const { return m_address.port; }
    bool Accept() {
        if (!raw_peer::WaitReadable(m_listener)) return false;
        m_connection = m_listener.Accept(false);
        return m_connection.IsValid();
    }
    // The next packet's line after "SSP/1.0[/number] " (KEEP skipped); "" after ten seconds.
    std::string Next() {
        // One turn per packet: a KEEP packet is dropped and the search starts again, so tests need
        // not care when one arrives.
        for (;;) {
            size_t end;
            // A packet may come in several pieces, or several in one piece. Bytes are collected
            // until a blank line ends the first packet, and whatever follows stays in m_received
            // for the next call. A closed or failed connection also gives an empty line, which
            // then fails the caller's comparison.
            while ((end = m_received.find("\r\n\r\n")) == std::string::npos) {
                if (!raw_peer::WaitReadable(m_connection)) return "";
                char buffer[4096];
                const int64_t n = m_connection.Recv(buffer, sizeof buffer);
                if (n <= 0) return "";
                m_received.append(buffer, static_cast<size_t>(n));
            }
            std::string line = m_received.substr(0, end);
            m_received.erase(0, end + 4);
            // Cuts through the first space: "SSP/1.0/5 SAVE property" becomes "SAVE property".
            // Without a space, find gives npos, npos + 1 wraps to 0 and nothing is cut.
            line.erase(0, line.find(' ') + 1);
            if (line.rfind("KEEP ", 0) != 0) return line;
        }
    }
    // Each answer carries the same number 77, whatever number the request had. Replies are matched
    // by order, command word and interface, so the tests don't depend on it.
    bool Reply(const std::string& line) { return raw_peer::SendAll(m_connection, "SSP/1.0/77 " + line + "\r\n\r\n"); }
    void Drop() { m_connection.Close(); }
    // The length is that of the payload alone, without the closing blank line; "<values><x>" gives
    // length=11. The payload may contain line breaks of its own.
    bool ReplyData(const std::string& line, const std::string& payload) {
        return raw_peer::SendAll(m_connection, "SSP/1.0/77 " + line + "\r\n length=" + std::to_string(payload.size()) +
                                                   "\r\n" + payload + "\r\n\r\n");
    }

private:
    // Must stay declared before m_listener: members are built in declaration order, and the
    // listener's initialiser uses this address.
    platform::SocketAddress m_address;
    platform::Socket m_listener;
    platform::Socket m_connection;
    std::string m_received;
};

// An owner that keeps the command and "/param/value" of every message that reaches it.
class Owner : public BaseMessagingObject {
public:
    // Keeps "OK.GET 1" for a reply with a value and just "OK.SET" for one without. The lock is
    // needed because messages can arrive on the session's thread while the test thread reads the
    // list.
    int Message(TarqMessage& message, int) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        const char* command = message.GetValues().GetStringPtr("/command");
        const char* value = message.GetValues().GetStringPtr("/param/value");
        m_received.push_back(std::string(command ? command : "") + (value ? std::string(" ") + value : ""));
        return 2;
    }
    // Returns a copy made under the lock, so the caller can compare it while further messages
    // arrive.
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_received;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_received;
};

// Counts entries where both texts match exactly. A time-out is logged with the operation's name
// first and "timeout Error" second, so a test can tell whose wait ran out.
int Logged(const std::string& text, const std::string& text2) {
    int count = 0;
    for (const RecordingLogWriter::Entry& entry : TransportTestTables::Recorder().Entries())
        if (entry.text == text && entry.text2 == text2) ++count;
    return count;
}

// Puts the type number before the text, so a long 80 reads "1:80" and a string "first" reads
// "2:first". A value without type gets a text of its own, which keeps it apart from an empty
// string.
std::string Text(const UtilValue& value) {
    if (value.IsNull()) return "<no value>";
    return std::to_string(value.GetType()) + ":" + value.GetString().ToStdString();
}

// A small tree with one string and one long, /cam/name and /cam/port. Its line breaks lie inside
// the payload, which is why it is sent with ReplyData.
const char* const kValuesXml =
    "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<values>\r\n"
    "\t<cam><name value=\"front\"/><port type=\"long\" value=\"80\"/></cam>\r\n</values>\r\n";

class PropertySessionTest : public ::testing::Test {
protected:
    // A session connected to the peer and started ("OK.START").
    void StartSession() {
        // The owner is set before the start, so that a reply which ends no wait is recorded from
        // the first message on.
        ASSERT_TRUE(m_session.SetClient(&m_owner, 5));
        ASSERT_TRUE(m_session.SetTargetAddress("127.0.0.1", m_peer.Port(), "cam[0]/unit[1]", nullptr, nullptr, 300, -1));
        // StartProperty returns only after "OK.START" or its time-out, so it can't run on the
        // thread that has to send that reply.
        auto started = std::async(std::launch::async, [&] { return m_session.StartProperty(true, false, 8000); });
        ASSERT_TRUE(m_peer.Accept());
        // readOnly was false and is therefore missing from the line; only a flag that was asked
        // for is sent.
        EXPECT_EQ(m_peer.Next(), "START property node=\"cam[0]/unit[1]\" active=true");
        ASSERT_TRUE(m_peer.Reply("OK.START property"));
        ASSERT_TRUE(started.get());
    }

    // Runs the call on a thread of its own while the peer reads its request and answers.
    std::string Exchange(const std::function<std::string()>& call, const std::string& reply,
                         std::string* request = nullptr) {
        // If a later check fails, the future returned by std::async still waits for the call when
        // it is destroyed, so the call never outlives the objects it refers to.
        auto result = std::async(std::launch::async, call);
        const std::string line = m_peer.Next();
        if (request) *request = line;
        // An empty reply sends nothing; the call then ends by its own time-out.
        if (!reply.empty()) m_peer.Reply(reply);
        return result.get();
    }

    // The tables come first and the session last. Members are destroyed in reverse order, so the
    // session goes while the owner, the peer and the tables it uses still exist.
    PropertyTables m_tables;
    LinePeer m_peer;
    Owner m_owner;
    TarqClientSessionProperty m_session{0, 0, kHandleReference};
};

TEST_F(PropertySessionTest, EachOperationIsOneRequestAndReadsItsReply) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    TarqClientSessionProperty& s = m_session;
    auto number = [](int n) { return std::to_string(n); };
    // Makes a failure visible in the compared text: -1 with ok cleared reads "-1 not ok", while a
    // -1 that was really received would read "-1".
    auto flagged = [](auto value, bool ok) { return std::to_string(value) + (ok ? "" : " not ok"); };
    struct Case {
        std::function<std::string()> call;
        const char* request;
        const char* reply;
        const char* result;
    };
    // The rows run in this order on one connection, each finished before the next begins. Quoted
    // and unquoted numbers both appear in the replies, since a long must be read from either form.
    const std::vector<Case> cases = {
        {[&] { return number(s.GetId("/cam/name")); }, "GET property name=\"id\" path=\"/cam/name\"",
         "OK.GET property id=12", "12"},
        {[&] { return number(s.GetId(3, "a/b")); }, "GET property name=\"id\" pid=3 rpath=\"a/b\"",
         "OK.GET property id=13", "13"},
        {[&] { return number(s.GetParentId(13)); }, "GET property name=\"parentId\" cid=13",
         "OK.GET property parentId=3", "3"},
        {[&] { return number(s.GetChildId(3, 1)); }, "GET property name=\"childId\" pid=3 index=1",
         "OK.GET property childId=9", "9"},
        {[&] { return number(s.GetNextChildId(9)); }, "GET property name=\"nextChildId\" bid=9",
         "OK.GET property nextChildId=-1", "-1"},
        {[&] { return number(s.GetSizeOfChildlen(3)); }, "GET property name=\"sizeOfChildlen\" id=3",
         "OK.GET property size=4", "4"},
        {[&] { return number(s.Find(2, "name", UtilValue("front"))); },
         "FIND property sid=2 rpath=\"name\" value=\"front\"", "OK.FIND property id=6", "6"},
        {[&] { return s.GetNodeName(6).ToStdString(); }, "GET property name=\"nodeName\" id=6",
         "OK.GET property nodeName=\"cam\"", "cam"},
        {[&] { return s.GetFullPathName(6).ToStdString(); }, "GET property name=\"fullPathName\" id=6",
         "OK.GET property fullPathName=\"/cam\"", "/cam"},
        {[&] { return Text(s.GetValue(7)); }, "GET property name=\"value\" id=7",
         "OK.GET property value=80 type=\"long\"", "1:80"},
        {[&] {
             // ok starts as true here and in the rows like it, so "not ok" can only appear when
             // the call itself cleared the flag.
             bool ok = true;
             const int n = s.GetLong("/cam/port", &ok);
             return flagged(n, ok);
         },
         "GET property name=\"value\" path=\"/cam/port\"", "OK.GET property value=\"81\" type=\"long\"", "81"},
        {[&] {
             bool ok = true;
             // Copied into a std::string at once, because the pointer refers to the session's last
             // value reply and ends with the next one.
             const std::string text = s.GetStringPtr(8, &ok);
             return text + (ok ? "" : " not ok");
         },
         "GET property name=\"value\" id=8", "OK.GET property value=\"front\" type=\"string\"", "front"},
        {[&] {
             bool ok = true;
             // A false value received with success gives "0", not "0 not ok"; the flag is what
             // separates it from a failed read.
             const bool b = s.GetBool("/on", &ok);
             return flagged(b, ok);
         },
         "GET property name=\"value\" path=\"/on\"", "OK.GET property value=\"0\" type=\"bool\"", "0"},
        {[&] { return number(s.SetLong("/cam/port", 90)); },
         "SET property name=\"value\" path=\"/cam/port\" value=90 type=\"long\"", "OK.SET property", "1"},
        {[&] { return number(s.SetString(8, "back")); },
         "SET property name=\"value\" id=8 value=\"back\" type=\"string\"", "OK.SET property", "1"},
        {[&] { return number(s.SetValue("/on", UtilValue(true))); },
         "SET property name=\"value\" path=\"/on\" value=true type=\"bool\"", "ERROR.SET property", "0"},
        {[&] { return number(s.NewChildNode(3, 0)); }, "ADD property name=\"list\" id=3 index=0", "OK.ADD property",
         "1"},
        {[&] { return number(s.DeleteNode(9)); }, "DELETE property name=\"node\" id=9", "OK.DELETE property", "1"},
        {[&] { return number(s.ChangeChildNode(3, 0, 1)); }, "CHANGE property name=\"child\" id=3 index1=0 index2=1",
         "OK.CHANGE property", "1"},
        {[&] { return number(s.SaveProperty()); }, "SAVE property", "OK.SAVE property", "1"},
        {[&] { return s.GetLastWriteTime().ToStdString(); }, "GET property name=\"lastTime\"",
         "OK.GET property lastTime=\"20240102030405678\"", "20240102030405678"},
        {[&] {
             bool ok = true;
             const int n = s.GetLong(5, &ok);
             return flagged(n, ok);
         },
         "GET property name=\"value\" id=5", "ERROR.GET property", "-1 not ok"},
    };
    for (const Case& c : cases) {
        // Names the row's request in a failure message, as the checks below are the same lines for
        // each row.
        SCOPED_TRACE(c.request);
        std::string request;
        // Runs first because it fills request; the next check reads that line.
        EXPECT_EQ(Exchange(c.call, c.reply, &request), c.result);
        EXPECT_EQ(request, c.request);
    }
    // A reply that missed its wait would have gone to the owner, so an empty list shows that none
    // went astray.
    EXPECT_TRUE(m_owner.Received().empty()) << "every reply ended its own wait";
}

TEST_F(PropertySessionTest, WholeTreesComeAsValuesXml) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    auto all = std::async(std::launch::async, [&] { return m_session.GetAllProperty(); });
    EXPECT_EQ(m_peer.Next(), "GETALL property");
    ASSERT_TRUE(m_peer.ReplyData("OK.GETALL property", kValuesXml));
    UtilValues tree = all.get();
    ASSERT_FALSE(tree.IsNull());
    EXPECT_STREQ(tree.GetStringPtr("/cam/name"), "front");
    EXPECT_EQ(tree.GetLong("/cam/port"), 80);

    auto sub = std::async(std::launch::async, [&] { return m_session.CopyTree(4); });
    EXPECT_EQ(m_peer.Next(), "GETTREE property id=4");
    // The reply itself is a success, but its elements are never closed. The failure has to come
    // from reading the data, not from the command word.
    ASSERT_TRUE(m_peer.ReplyData("OK.GETTREE property", "<values><x>"));
    EXPECT_TRUE(sub.get().IsNull()) << "a text that does not read gives no tree";

    auto refused = std::async(std::launch::async, [&] { return m_session.CopyTree(4); });
    EXPECT_EQ(m_peer.Next(), "GETTREE property id=4");
    ASSERT_TRUE(m_peer.Reply("ERROR.GETTREE property"));
    EXPECT_TRUE(refused.get().IsNull());
}

TEST_F(PropertySessionTest, AValueWithoutTypeReadsEmptyNotAsThePreviousReply) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    // Leaves "first" behind as the last value reply, which the two reads below must not return.
    EXPECT_EQ(Exchange([&] { return Text(m_session.GetValue("/a")); }, "OK.GET property value=\"first\" type=\"string\""),
              "2:first");
    // The reply has a value but an empty type, so the result is no value at all instead of an
    // empty string, which would read "2:".
    EXPECT_EQ(Exchange([&] { return Text(m_session.GetValue("/b")); }, "OK.GET property value=\"\" type=\"\""),
              "<no value>");
    EXPECT_EQ(Exchange(
                  [&] {
                      bool ok = true;
                      // The pointer must not be null even though the reply carries no value, since
                      // std::string is built from it. ok stays true: the request succeeded.
                      const std::string text = m_session.GetStringPtr("/b", &ok);
                      return text + (ok ? "" : " not ok");
                  },
                  "OK.GET property type=\"\""),
              "");
}

TEST_F(PropertySessionTest, OnlyTheReplyOfTheWaitingRequestEndsItsWait) {
    ASSERT_NO_FATAL_FAILURE(StartSession());

    // Replies of another word or interface, and replies nobody asked for, go to the owner.
    auto waiting = std::async(std::launch::async, [&] {
        bool ok = true;
        return m_session.GetLong("/a", &ok);
    });
    // Reading the request first makes sure it is on the connection before the replies below
    // arrive.
    EXPECT_EQ(m_peer.Next(), "GET property name=\"value\" path=\"/a\"");
    // The command word differs here and the interface in the next reply. Both go to the owner, and
    // GetLong goes on waiting until the value 7.
    m_peer.Reply("OK.SET property value=\"otherCommand\"");
    m_peer.Reply("OK.GET control.test value=\"otherInterface\" type=\"long\"");
    m_peer.Reply("OK.GET property value=7 type=\"long\"");
    EXPECT_EQ(waiting.get(), 7);

    // A request that timed out after it went out: its late reply is never the next answer.
    ASSERT_TRUE(m_session.SetTimeout(300));
    bool ok = true;
    // Can run on the test thread because no answer is sent: it gives up after 300 ms. Its request
    // has gone out and still counts as unanswered on the connection.
    EXPECT_EQ(m_session.GetLong("/late", &ok), -1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Logged("GetLong", "timeout Error"), 1);
    EXPECT_EQ(m_peer.Next(), "GET property name=\"value\" path=\"/late\"");
    // A request sent with commandTimeout 0: it fails at once and its reply is nobody's answer.
    ASSERT_TRUE(m_session.SetTimeout(0));
    EXPECT_FALSE(m_session.SetLong("/quick", 1));
    // The request is read before the next call is made. There is a single pending slot, and a
    // newer request would replace one still waiting in it.
    EXPECT_EQ(m_peer.Next(), "SET property name=\"value\" path=\"/quick\" value=1 type=\"long\"");

    ASSERT_TRUE(m_session.SetTimeout(8000));
    auto next = std::async(std::launch::async, [&] {
        bool fresh = true;
        return m_session.GetLong("/fresh", &fresh);
    });
    EXPECT_EQ(m_peer.Next(), "GET property name=\"value\" path=\"/fresh\"");
    // Three requests are unanswered now, and replies are assigned oldest first: value 1 belongs to
    // /late, "OK.SET" to /quick and value 2 to /fresh. Taking the first matching word instead
    // would return 1.
    m_peer.Reply("OK.GET property value=1 type=\"long\"");
    m_peer.Reply("OK.SET property");
    m_peer.Reply("OK.GET property value=2 type=\"long\"");
    EXPECT_EQ(next.get(), 2);

    auto set = std::async(std::launch::async, [&] { return m_session.SetString("/s", "x"); });
    EXPECT_EQ(m_peer.Next(), "SET property name=\"value\" path=\"/s\" value=\"x\" type=\"string\"");
    m_peer.Reply("OK.SET property");
    EXPECT_TRUE(set.get());

    // In order of arrival: the two mismatched replies, then those of /late and /quick. The
    // "OK.SET" for /s is missing because it ended its own wait.
    const std::vector<std::string> expected = {"OK.SET otherCommand", "OK.GET otherInterface", "OK.GET 1", "OK.SET"};
    EXPECT_EQ(m_owner.Received(), expected);
}

TEST_F(PropertySessionTest, ARequestBeforeTheStartWaitsOutItsTimeAndGoesOutAfterIt) {
    ASSERT_TRUE(m_session.SetClient(&m_owner, 5));
    ASSERT_TRUE(m_session.SetTimeout(200));
    ASSERT_TRUE(m_session.SetTargetAddress("127.0.0.1", m_peer.Port(), "cam[0]", nullptr, nullptr, 300, -1));
    // Nothing is started yet, so the request stays in the pending slot while the caller gives up
    // after 200 ms with -1.
    EXPECT_EQ(m_session.GetId("/early"), -1);
    EXPECT_EQ(Logged("GetId", "timeout Error"), 1);
    // The peer has not accepted or answered anything yet, so this wait runs out too. The start
    // stays asked for, which is why START still arrives below.
    EXPECT_FALSE(m_session.StartProperty(false, false, 200)) << "no OK.START within the wait";
    EXPECT_EQ(Logged("StartProperty", "timeout Error"), 1);

    ASSERT_TRUE(m_peer.Accept());
    EXPECT_EQ(m_peer.Next(), "START property node=\"cam[0]\"");
    ASSERT_TRUE(m_peer.Reply("OK.START property"));
    // The waiting request is sent once "OK.START" has come, although its caller returned long ago.
    EXPECT_EQ(m_peer.Next(), "GET property name=\"id\" path=\"/early\"");
    ASSERT_TRUE(m_peer.Reply("OK.GET property id=4"));

    // StopProperty(-1) uses the command time-out, so it is raised from 200 ms to leave the peer
    // enough time to answer.
    ASSERT_TRUE(m_session.SetTimeout(8000));
    auto stopped = std::async(std::launch::async, [&] { return m_session.StopProperty(-1); });
    EXPECT_EQ(m_peer.Next(), "STOP property");
    ASSERT_TRUE(m_peer.Reply("OK.STOP property"));
    EXPECT_TRUE(stopped.get());
    const std::vector<std::string> late = {"OK.START", "OK.GET"};
    EXPECT_EQ(m_owner.Received(), late) << "replies whose callers gave up";
}

// Exit withdraws the start and waits for the close up to 5000 ms whatever commandTimeout was:
// a peer that closes a while after STOP releases it with true.
TEST_F(PropertySessionTest, ExitStopsAndWaitsFiveSecondsWhateverTheCommandTimeout) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    // With 1 ms, a wait that followed the command time-out would end long before the peer closes.
    ASSERT_TRUE(m_session.SetTimeout(1));
    auto exited = std::async(std::launch::async, [&] { return m_session.Exit(); });
    EXPECT_EQ(m_peer.Next(), "STOP property");
    // The delay lies well above the 1 ms command time-out and well below the 5000 ms of Exit, so
    // the result shows which of the two was used.
    platform::SleepMilliseconds(300);
    m_peer.Drop();
    EXPECT_TRUE(exited.get());
    EXPECT_EQ(Logged("ExitTarget", "timeout Error"), 0);
}

// ---- local mode and the restart through the session ----

class LocalSessionTest : public ::testing::Test {
protected:
    // Maps a path on drive C to its place below the machine root, where the session looks for the
    // files.
    std::filesystem::path Host(const std::string& relative) const {
        return platform::MachineRoot() / "drive_c" / relative;
    }
    void Write(const std::string& relative, const std::string& elements) const {
        // An output stream creates a file but no folders, so these must exist first.
        std::filesystem::create_directories(Host(relative).parent_path());
        // Binary mode keeps the line ends as written. The stream is a temporary that closes at the
        // end of the statement, so the file is complete when the session loads it.
        std::ofstream(Host(relative), std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<values>\r\n" << elements << "</values>\r\n";
    }

    PropertyTables m_tables;
    TarqClientSessionProperty m_session{0, 0, kHandleReference};
};

TEST_F(LocalSessionTest, ALocalTargetReadsAndSavesTheServicesFilesWithoutAConnection) {
    // Three layers with one name in common: /a is only in the base file, /b only in the service's
    // configuration, and /n is 1 in the base and 2 in the setting file.
    Write("Program Files/Korrin/Tarq/conf/tarq_config.xml", "<a value=\"base\"/><n type=\"long\" value=\"1\"/>");
    Write("Program Files/Korrin/Tarq/conf/cam_config.xml", "<b value=\"config\"/>");
    Write("ProgramData/Korrin/Tarq/conf/cam_setting.xml", "<n type=\"long\" value=\"2\"/>");

    ASSERT_TRUE(m_session.SetTargetNode("cam[0]/localSetting", nullptr, nullptr, 300, 0));
    EXPECT_EQ(m_session.GetId("/a"), -1) << "before StartProperty the tree is empty";
    EXPECT_FALSE(m_session.SetLong("/n", 3));
    // This loads the files; the zero time-out has no effect in local mode.
    ASSERT_TRUE(m_session.StartProperty(false, false, 0));
    bool ok = true;
    // The setting file is laid over the base, so 2 replaces 1.
    EXPECT_EQ(m_session.GetLong("/n", &ok), 2);
    EXPECT_TRUE(ok);
    EXPECT_STREQ(m_session.GetStringPtr("/b", &ok), "config");
    EXPECT_EQ(m_session.GetLastWriteTime().GetLength(), 17);
    UtilValues shared = m_session.GetAllProperty();
    // Written through the returned handle, not through the session; the next read finds 5 because
    // both refer to one tree.
    ASSERT_TRUE(shared.SetLong("/n", 5));
    EXPECT_EQ(m_session.GetLong("/n", &ok), 5) << "GetAllProperty shares the session's tree";
    EXPECT_TRUE(m_session.StopProperty(1000));
    EXPECT_TRUE(m_session.ExitTarget(1000));
    // Neither StopProperty nor ExitTarget discards the local tree, so it can still be saved. The
    // result is a .cfg file beside the .xml that was loaded.
    ASSERT_TRUE(m_session.SaveProperty());
    EXPECT_TRUE(std::filesystem::exists(Host("ProgramData/Korrin/Tarq/conf/cam_setting.cfg")));

    ASSERT_TRUE(m_session.SetTargetNode("cam[0]/localDirect", nullptr, nullptr, 300, 0));
    // Switching the node is not enough: the tree for the new mode is loaded by this call.
    ASSERT_TRUE(m_session.StartProperty(false, false, 0));
    EXPECT_EQ(m_session.GetId("/a"), -1) << "the direct mode reads the configuration file alone";
    EXPECT_STREQ(m_session.GetStringPtr("/b", &ok), "config");

    // A name that would leave the folders reaches no file.
    ASSERT_TRUE(m_session.SetTargetNode("../cam", 0, "localSetting", nullptr, nullptr, 300, 0));
    EXPECT_FALSE(m_session.StartProperty(false, false, 0));
    EXPECT_EQ(Logged("", "unsafe service name:../cam"), 1);
    // "localSetting" followed by more is an ordinary node: no local mode.
    ASSERT_TRUE(m_session.SetTargetNode("cam[0]/localSetting/x", nullptr, nullptr, 300, 0));
    // With 0 there is no wait for "OK.STOP", so this answers true without a peer.
    EXPECT_TRUE(m_session.StopProperty(0));
}

TEST_F(LocalSessionTest, RebootServiceRunsTheRestartCommandWithTheCheckedName) {
    const std::filesystem::path stub = Host("Program Files/Korrin/Tarq/bin/RestartService.sh");
    std::filesystem::create_directories(stub.parent_path());
    // The stub writes each argument on a line of its own to args.txt in its own folder. The
    // temporary stream closes the script here, before it is run.
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n";
    // A newly written file is not executable, and the restart command has to be run as a program.
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    const std::filesystem::path args = stub.parent_path() / "args.txt";

    // Comes before the accepted name, because a successful run leaves args.txt behind and the
    // check for its absence would then prove nothing.
    EXPECT_FALSE(m_session.RebootService("a;b", false, 5000));
    EXPECT_FALSE(std::filesystem::exists(args)) << "a refused name runs nothing";
    EXPECT_TRUE(m_session.RebootService("tarq.rec", false, 5000));
    // Read straight after the call, which relies on RebootService having waited for the command to
    // finish.
    std::ifstream in(args);
    std::string line;
    std::getline(in, line);
    // Only the first line is compared, that is the first argument: the service name, passed on
    // unchanged with its dot.
    EXPECT_EQ(line, "tarq.rec");
}

}  // namespace
