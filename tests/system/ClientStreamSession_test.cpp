// A client stream session of this process against the stream object of a real tarq.testsvc
// child, found through the service list, across a restart of the child.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "framework/client/TarqClientSessionStreamImp.h"
#include "framework/client/testing/ClientSessionTestTables.h"
#include "platform/MachineRoot.h"
#include "tests/system/testing/TestServiceChild.h"

namespace {

constexpr int kFrameSize = 1000;
constexpr const char* kSettings =
    "<frameRate type=\"long\" value=\"20\"/><frameSize type=\"long\" value=\"1000\"/>";

// Counts the frames of the configured size that reach it.
class FrameCounter : public BaseMessagingObject {
public:
    int Message(TarqMessage& message, int) override {
        const bool frame = !message.GetData().IsNull() && message.GetData().GetSize() == kFrameSize;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (frame) ++m_frames;
        m_changed.notify_all();
        return 2;
    }
    // The count once it reached `count`, or after thirty seconds: enough for a reconnect that
    // first meets the stopped child (10 s connect time-out) and then the restarted one.
    int WaitFor(int count) {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait_for(guard, std::chrono::seconds(30), [&] { return m_frames >= count; });
        return m_frames;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frames = 0;
};

class ClientStreamSessionTest : public ::testing::Test {
protected:
    ClientStreamSessionTest() {
        m_first.Configure(kSettings);
        m_second.Configure(kSettings, m_first.Port());
    }

    // Two children on one port: the first, then the second as its restart.
    TestServiceChild m_first;
    TestServiceChild m_second;
    // This process's tables and machine root (entered last, left first).
    struct Tables {
        ClientSessionTestTables client;
        TarqClientSessionStreamFactory streamTable{4};
        BaseFactoryEntry<TarqClientSessionStreamImp> stream{false, 0, 0, 0};
    } m_tables;
    FrameCounter m_owner;
    TarqClientSessionStream m_session{0, 0, kHandleReference};
};

TEST_F(ClientStreamSessionTest, FramesFlowAgainAfterTheServiceRestartsAndTheEndIsOrderly) {
    ASSERT_TRUE(m_first.Start(TESTSVC_PATH));
    // This process's service list names the child's port.
    TestServiceChild::WriteConfiguration(platform::MachineRoot(), "", m_first.Port());
    ASSERT_TRUE(m_session.SetClient(&m_owner, 0));
    ASSERT_TRUE(m_session.SetTarget("tarq.testsvc[0]", nullptr, nullptr, 300, -1));
    ASSERT_TRUE(m_session.StartVideoStream("stream.video.test", 0, -1));
    const int before = m_owner.WaitFor(10);
    ASSERT_GE(before, 10);

    EXPECT_EQ(m_first.Stop(), std::optional<int>(0));
    const int atStop = m_owner.WaitFor(0);
    ASSERT_TRUE(m_second.Start(TESTSVC_PATH));
    EXPECT_GE(m_owner.WaitFor(atStop + 10), atStop + 10);

    ASSERT_TRUE(m_session.StopStream());
    // The service closes the connection after the LOGOUT that follows its "OK.STOP".
    EXPECT_TRUE(m_session.ExitTarget(8000));
}

}  // namespace
