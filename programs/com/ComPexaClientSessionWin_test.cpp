// A device session (a test stream kind on the session base) against a tarq-devsim child, with
// stub service objects in the test manager receiving its notices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "programs/com/ComPexaClientSessionWin.h"
#include "programs/com/ComPexaMessages.h"
#include "programs/com/ComPexaUnitInfo.h"
#include "tests/system/testing/DevsimChild.h"

namespace {

constexpr const char* kService = "tarq.com.kq-r7";
// The 3 and 0 in these ids agree with m_unit.m_id and with the unit and channel given to Init, so
// the session's notices reach the stubs registered here.
constexpr const char* kUnitNode = "tarq.com.kq-r7[0]/unit[3]";
constexpr const char* kChannelNode = "tarq.com.kq-r7[0]/unit[3]/ch[0]";

// A stream kind for tests: connects on WM_TEST_STREAM_START, asks for video and keeps the sizes of
// the frames it completes; frames as the first family lays them out.
class TestStreamKind : public ComPexaClientSessionWin {
public:
    static platform::MessageId StartMessage() { return platform::RegisterMessage("WM_TEST_STREAM_START"); }

    // Called before Resume, so that the thread starts with its receive size, address and port in
    // place.
    void Setup(ComPexaUnitInfo* unit, int port) {
        m_recvSize = kRecvBufferSize;
        Init(unit, unit->GetAddress(), port, 3, 0, kService);
    }
    size_t FrameCount() {
        // The session thread adds frames in OnData while the test thread counts them here.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames.size();
    }
    int LastConnectResult() const { return m_connectResult; }

protected:
    void MessageMap() override {
        // The base binds its own messages first; without this call the kind would know nothing but
        // its start message.
        ComPexaClientSessionWin::MessageMap();
        BindKindMessage<TestStreamKind>(StartMessage(), &TestStreamKind::OnStart);
    }
    int SendRequest() override {
        const std::string request =
            "GET /api/video?input=1&framerate=30&framesize=vga HTTP/1.1\r\nHost: " + m_address + "\r\n\r\n";
        // Send's count of bytes becomes 0, and a negative result becomes -1.
        return m_pSocketWnd->Send(request.data(), static_cast<int>(request.size())) < 0 ? -1 : 0;
    }
    int FindStartCode(const uint8_t* bytes, int length) override {
        // An index is a start, -1 means none in these bytes and -2 means too few bytes to tell.
        // Asking for 512 lets GetFrameSize read its fields, which end at offset 50, without a
        // length of its own.
        if (length < 512) return -2;
        // The compare reads up to i + 9, so the last i is length - 10.
        for (int i = 0; i < length - 9; ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && std::memcmp(bytes + i + 6, "JFIF", 4) == 0) {
                // A start is accepted with 512 bytes from it onward: at 100 in 600 bytes there are
                // 500, so the answer is -2 until more arrive.
                return length - i < 512 ? -2 : i;
            }
        }
        // A start code cut within the last 9 bytes ends here too, so the base has to keep its
        // newest bytes even after -1.
        return -1;
    }
    int GetFrameSize(const uint8_t* header) override {
        // No size text means 0, no frame. The copy gives atoi a terminated string, and the padding
        // spaces end the number.
        if (std::memcmp(header + 33, "size", 4) != 0) return 0;
        return std::atoi(std::string(reinterpret_cast<const char*>(header) + 40, 11).c_str());
    }
    void OnData() override {
        ComPexaRequestEntry& entry = m_recvRing[m_recvIndex];
        // The test for 0 keeps an empty entry, where both counts can be 0, from passing as a
        // complete frame.
        if (entry.nRecv == 0 || entry.nRecv < entry.nSize) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_frames.push_back(entry.nSize);
        }
        // The entry is given back before the index moves on, and the state returns to hunting so
        // that the next bytes are searched for a start code.
        ClearRequest(entry);
        m_recvIndex = NextRequestIndex(m_recvIndex);
        m_state = kHunting;
    }

private:
    int OnStart(uintptr_t, intptr_t) {
        const ComPexaMessages& ids = ComPexaMessages::Get();
        // A start outside the idle state leaves the running connection alone and records -1.
        // Connect gives 1 when the connection is under way and 0 for a unit without an address.
        m_connectResult = m_state == kIdle ? Connect(ids.connect, ids.recv, ids.close) : -1;
        if (m_connectResult == 1) m_state = kConnecting;
        return 0;
    }

    std::mutex m_lock;
    std::vector<int> m_frames;
    // Written by the session thread and polled by the test. It starts at -1 so that a wait for 0
    // cannot succeed before OnStart has run.
    std::atomic<int> m_connectResult{-1};
};

template <typename Condition>
bool WaitFor(Condition condition) {
    // At most 1000 pauses of 10 ms, about ten seconds, with one last look after the final pause.
    for (int waited = 0; waited < 10000; waited += 10) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class DeviceSessionTest : public ::testing::Test {
protected:
    DeviceSessionTest()
        : m_report(session_kit::TestManager::Get().Register("control.5xx", kUnitNode)),
          m_blank(session_kit::TestManager::Get().Register("stream.video.jpeg", kChannelNode)) {
        m_unit.m_id = 3;
        m_unit.SetAddress("127.0.0.1");
    }
    ~DeviceSessionTest() override {
        // Tests that build their own sessions never start m_session, so there is no thread to quit
        // or join.
        if (!m_started) return;
        m_session.Quit(ComPexaClientSessionWin::kQuitCode);
        EXPECT_TRUE(m_session.Join(10000));
        // The code given to Quit comes back as the exit code of the thread.
        EXPECT_EQ(m_session.ExitCode(), 999);
    }
    void Start(int port) {
        // Set before the asserts, which return early on failure, so that the destructor still
        // quits and joins.
        m_started = true;
        m_session.Setup(&m_unit, port);
        ASSERT_TRUE(m_session.Resume());
        Again();
    }
    void Again() { ASSERT_TRUE(m_session.PostThreadMessage(TestStreamKind::StartMessage(), 0, 0)); }
    int Logged(const std::string& text) {
        int count = 0;
        // Counts entries, not occurrences; the text may stand in either field of an entry.
        for (const auto& entry : session_kit::Tables::Logged()) count += (entry.text + "|" + entry.text2).find(text) != std::string::npos;
        return count;
    }

    session_kit::Tables m_tables;
    devsim_child::Device m_device;
    session_kit::TestServiceObject& m_report;
    session_kit::TestServiceObject& m_blank;
    // Declared before m_session and so destroyed after it, because the session keeps a pointer to
    // this record.
    ComPexaUnitInfo m_unit;
    TestStreamKind m_session;
    bool m_started = false;
};

TEST_F(DeviceSessionTest, GoodRepliesStreamFramesAlsoWithTheHeaderInTwoWrites) {
    EXPECT_EQ(m_device.Control("status video 206 Partial Content"), "OK\n");
    EXPECT_EQ(m_device.Control("split video on"), "OK\n");
    Start(m_device.Port("video"));
    EXPECT_TRUE(WaitFor([&] { return m_session.FrameCount() >= 3; }));
    // A 206 counts as a good reply, so nothing is reported.
    EXPECT_TRUE(m_report.Notices().empty());
}

TEST_F(DeviceSessionTest, ARefusedStreamIsReportedWithItsStatusLineAndABlankFrameThenClosed) {
    EXPECT_EQ(m_device.Control("status video 401 Unauthorized"), "OK\n");
    Start(m_device.Port("video"));
    // Both notices are awaited, since the code below indexes the first of each.
    ASSERT_TRUE(WaitFor([&] { return !m_report.Notices().empty() && !m_blank.Notices().empty(); }));
    UtilValues report = m_report.Notices()[0].GetValues();
    EXPECT_STREQ(report.GetStringPtr("/command"), "REPORT");
    EXPECT_STREQ(report.GetStringPtr("/param/name"), "error");
    EXPECT_STREQ(report.GetStringPtr("/param/error"), "HTTP/1.1 401 Unauthorized");
    bool ok = true;
    EXPECT_EQ(report.GetLong("/param/ch", &ok), 0);
    EXPECT_TRUE(ok);
    UtilValues blank = m_blank.Notices()[0].GetValues();
    EXPECT_STREQ(blank.GetStringPtr("/command"), "DATA");
    EXPECT_TRUE(blank.GetBool("/param/blank", &ok));
    EXPECT_STREQ(blank.GetStringPtr("/param/error"), "HTTP/1.1 401 Unauthorized");
    EXPECT_STREQ(blank.GetStringPtr("/param/camera"), "");
    // The session closed gracefully: the device saw a FIN.
    EXPECT_TRUE(WaitFor([&] { return m_device.Transcript("video").find(" 1 peer FIN") != std::string::npos; }));
}

TEST_F(DeviceSessionTest, TheNotEncodedEntryIsWrittenOnceUntilAGoodReply) {
    EXPECT_EQ(m_device.Control("status video 456 Header Field Not Valid for Resource"), "OK\n");
    Start(m_device.Port("video"));
    ASSERT_TRUE(WaitFor([&] { return m_report.Notices().size() == 1; }));
    // OnStart connects from the idle state alone, so a start posted earlier would do nothing.
    ASSERT_TRUE(WaitFor([&] { return m_session.GetState() == 0; }));
    Again();
    ASSERT_TRUE(WaitFor([&] { return m_report.Notices().size() == 2; }));
    // Two refusals gave two reports but one log entry.
    EXPECT_EQ(Logged("/string/service/com/notEncoded"), 1);
    EXPECT_EQ(m_device.Control("status video 200 OK"), "OK\n");
    ASSERT_TRUE(WaitFor([&] { return m_session.GetState() == 0; }));
    Again();
    ASSERT_TRUE(WaitFor([&] { return m_session.FrameCount() >= 1; }));
    EXPECT_EQ(m_device.Control("status video 456 Header Field Not Valid for Resource"), "OK\n");
    EXPECT_EQ(m_device.Control("drop video"), "OK\n");  // ends the stream; the next connect meets the 456
    ASSERT_TRUE(WaitFor([&] { return m_session.GetState() == 0; }));
    Again();
    // The good reply in between cleared the mark, so this 456 is logged again and the count goes
    // from 1 to 2.
    ASSERT_TRUE(WaitFor([&] { return Logged("/string/service/com/notEncoded") == 2; }));
}

TEST_F(DeviceSessionTest, AUnitWithoutAddressNeverReachesTheDevice) {
    for (const char* address : {"0.0.0.0", ""}) {
        m_unit.SetAddress(address);
        TestStreamKind session;
        // Setup copies the address out of the record into Init, so a new session is made for each
        // address.
        session.Setup(&m_unit, m_device.Port("video"));
        ASSERT_TRUE(session.Resume());
        ASSERT_TRUE(session.PostThreadMessage(TestStreamKind::StartMessage(), 0, 0));
        ASSERT_TRUE(WaitFor([&] { return session.LastConnectResult() == 0; }));
        session.Quit(999);
        EXPECT_TRUE(session.Join(10000));
        EXPECT_EQ(session.GetState(), 0);
    }
    // A transcript with nothing before END shows that no connection was made, not merely that none
    // succeeded.
    EXPECT_EQ(m_device.Transcript("video"), "END\n");
}

// A frame as the test kind hunts it: FF D8, "JFIF" at 6, "size" at 33 with the size at 40.
std::string Frame(size_t size) {
    // The size must be at least 51 for the last field to fit, and at least 512 for the hunt to
    // accept the frame.
    std::string frame(size, 'j');
    frame[0] = static_cast<char>(0xFF);
    frame[1] = static_cast<char>(0xD8);
    frame.replace(6, 4, "JFIF");
    frame.replace(33, 4, "size");
    // Padded to exactly 11 characters, so 600 is followed by eight spaces and the frame keeps its
    // length.
    frame.replace(40, 11, (std::to_string(size) + std::string(11, ' ')).substr(0, 11));
    return frame;
}

// The test plays the device: the saved bytes hold twice the receive size (20000 bytes), and
// what would pass them is a bad reply or gives way to the newest bytes.
TEST_F(DeviceSessionTest, SavedBytesStayWithinTwiceTheReceiveSize) {
    // These are 17 bytes. In the third case 17 + 2 + 29980 + 1 make 30000, with the FF as the last
    // byte, and the second write goes on at D8.
    const std::string good = "HTTP/1.1 200 OK\r\n";
    const struct {
        const char* name;
        std::vector<std::string> writes;  // with a pause between them, so that each is read whole first
        bool streams;
    } cases[] = {
        {"a header longer than the saved bytes", {good + "X-Pad: " + std::string(25000, 'p') + "\r\n\r\n"}, false},
        {"a header that fits them", {good + "X-Pad: " + std::string(15000, 'p') + "\r\n\r\n" + Frame(600)}, true},
        // Only the newest bytes hold the first byte of the start code cut by the pause.
        {"a start code cut behind 30000 bytes without one",
         {good + "\r\n" + std::string(30000 - good.size() - 3, 'g') + "\xFF", Frame(600).substr(1)},
         true},
    };
    for (const auto& c : cases) {
        platform::SocketAddress address;
        platform::Socket listener = raw_peer::Listen(address);
        TestStreamKind session;
        session.Setup(&m_unit, address.port);
        ASSERT_TRUE(session.Resume());
        ASSERT_TRUE(session.PostThreadMessage(TestStreamKind::StartMessage(), 0, 0));
        platform::Socket device = listener.Accept(false);
        // The request is read first, so that the reply does not arrive before the session has
        // asked.
        ASSERT_FALSE(devsim_child::Device::ReadUntil(device, "\r\n\r\n").empty()) << c.name;
        for (const std::string& bytes : c.writes) {
            ASSERT_TRUE(raw_peer::SendAll(device, bytes)) << c.name;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (c.streams) {
            EXPECT_TRUE(WaitFor([&] { return session.FrameCount() == 1; })) << c.name;
        } else {
            EXPECT_EQ(raw_peer::RecvAll(device), "") << c.name;  // the session closed
            EXPECT_EQ(session.GetState(), 0) << c.name;
        }
        session.Quit(ComPexaClientSessionWin::kQuitCode);
        EXPECT_TRUE(session.Join(10000));
    }
    // Only the long header was reported, by its first line.
    ASSERT_EQ(m_report.Notices().size(), 1u);
    EXPECT_STREQ(m_report.Notices()[0].GetValues().GetStringPtr("/param/error"), "HTTP/1.1 200 OK");
}

TEST_F(DeviceSessionTest, AClosedPortIsLoggedWithTheNodeIdsAndCode) {
    const raw_peer::RefusingPort closed;
    Start(closed.Port());
    EXPECT_TRUE(WaitFor([&] {
        // 10061 is the Windows socket code for a refused connection; the pair before it is unit
        // and channel.
        return Logged("Connect Error(tarq.com.kq-r7[0]/unit[3]/ch[0])(3:0)[10061]") == 1;
    }));
    EXPECT_EQ(m_session.GetState(), 0);
}

}  // namespace
