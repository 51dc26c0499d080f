/*
 * Runs the session through its owner against a scripted device and checks it from three sides: the
 * status number in the unit record, the device's transcript and the messages a registered object
 * recorded. An owner call's result does not show that the session has acted, so the tests wait for
 * the status or transcript to change.
 */
#include "programs/com-r7/ComPexaClientSessionG711InStreamWin.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "programs/com-r7/testing/ComR7DeviceFixture.h"

namespace {

using session_kit::TestServiceObject;

class G711InStreamTest : public ComR7DeviceFixture {
protected:
    void SetUp() override {
        Configure("tarq.com.kq-r7");
        m_audio = &Register("stream.audio.g711.in", "/ch[11]");
        ASSERT_EQ(m_owner->StartG711InStream(0, kUnit, 11, 1, 0, m_service), 11);
    }
    // The stamp identifies a block in the transcript; the samples carry only its low byte, 100 for
    // stamp 100 but 0 for every multiple of 512.
    int Send(uint32_t stamp) {
        std::array<uint8_t, 512> samples;
        samples.fill(static_cast<uint8_t>(stamp));
        return m_owner->SendG711In(kUnit, 11, stamp, samples.data());
    }
    int Status() { return m_owner->GetG711InStatus(kUnit, 0); }
    // The stamps of the blocks the device took, in order ("bad" blocks as -1).
    std::vector<long> Blocks() {
        std::istringstream in(m_device.Transcript("g711in"));
        std::vector<long> stamps;
        long ms = 0, connection = 0;
        std::string what;
        while (in >> ms >> connection && std::getline(in >> std::ws, what)) {
            // The prefix is nine characters long, so "block ok 512" yields 512.
            if (what.rfind("block ok ", 0) == 0) stamps.push_back(std::stol(what.substr(9)));
            if (what.rfind("block bad", 0) == 0) stamps.push_back(-1);
        }
        return stamps;
    }
    void Connect() {
        m_owner->SetG711InStatus(kUnit, 0, 6);  // reserved by the HTTP control session
        EXPECT_EQ(m_owner->ConnectG711In(kUnit, 0), 0);
        // ConnectG711In gives 0 even for a request the session refuses, so only status 9 proves
        // the connection.
        ASSERT_TRUE(WaitFor([&] { return Status() == 9; }));
    }

    TestServiceObject* m_audio = nullptr;
};

TEST_F(G711InStreamTest, BlocksLeaveInQueueOrderEachOnceTheFirstQueuedBeforeTheConnect) {
    EXPECT_EQ(Status(), 15);
    EXPECT_EQ(Send(100), -1);  // waits in the ring
    EXPECT_EQ(m_owner->ConnectG711In(kUnit, 0), 0);  // not reserved: refused by the session
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Status(), 15);
    Connect();
    // Connecting sends nothing by itself; block 100 stays at the head of the ring and goes out
    // with the first send message handled after it.
    std::vector<long> expected = {100};
    for (uint32_t stamp = 1; stamp <= 25; ++stamp) {
        EXPECT_EQ(Send(stamp * 512), 0);
        expected.push_back(stamp * 512);
    }
    ASSERT_TRUE(WaitFor([&] { return Blocks().size() >= expected.size(); }));
    // Leaves time for a block sent twice to show up before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Blocks(), expected);
    EXPECT_EQ(Count(m_device.Transcript("g711in"), "open"), 1);
    // Release: 13 -> the session closes (the device sees a FIN) -> 15.
    m_owner->SetG711InStatus(kUnit, 0, 13);
    EXPECT_EQ(m_owner->DisconnectG711In(kUnit, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return Status() == 15; }));
    ASSERT_TRUE(WaitFor([&] { return Count(m_device.Transcript("g711in"), "peer FIN") == 1; }));
}

TEST_F(G711InStreamTest, ThreeBytesFromTheDeviceGiveOneEmptyMessage) {
    ASSERT_EQ(m_device.Control("echo g711in 3"), "OK\n");
    Connect();
    EXPECT_EQ(Send(7), 0);
    ASSERT_TRUE(WaitFor([&] { return !m_audio->Notices().empty(); }));
    // A second message for the same three bytes would arrive in this pause and break the count of
    // one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<TarqMessage> notices = m_audio->Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].GetType(), TarqMessage::TYPE_DEVICE);
    EXPECT_EQ(session_kit::Command(notices[0]), "");
    EXPECT_EQ(notices[0].GetValues().GetSizeOfChildlen(0), 0);
}

TEST_F(G711InStreamTest, AFailedConnectGives8) {
    platform::SocketAddress address;
    {
        // The listener lives only for this scope: it yields a port number on which nothing listens
        // afterwards, so the connect fails.
        platform::Socket listener = raw_peer::Listen(address);
    }
    // A new owner knows neither the unit nor the session from SetUp, so both are set up again,
    // this time with the dead port.
    m_owner.reset(new ComPexaClientWndWin);
    m_owner->SetSessionKinds(std::make_unique<ComPexaSessionKindsR7>());
    m_owner->SetUnit(0, kUnit, "127.0.0.1", 0, 0, 0, 0, address.port, 0, 0, "admin", "tb-m6");
    ASSERT_EQ(m_owner->StartG711InStream(0, kUnit, 11, 1, 0, m_service), 11);
    m_owner->SetG711InStatus(kUnit, 0, 6);
    EXPECT_EQ(m_owner->ConnectG711In(kUnit, 0), 0);
    EXPECT_TRUE(WaitFor([&] { return Status() == 8; }));
}

}  // namespace
