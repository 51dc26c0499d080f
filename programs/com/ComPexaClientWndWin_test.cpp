/*
 * Drives the owner with real session threads and then its unit records on their own, checking
 * answers, thread counts and log lines. The fixture gives the owner session kinds that build plain
 * base sessions, so the alarm, G.711 and serial starts work too. A unit must be set before its
 * sessions start, and a session must be running before an operation can reach it; the tests walk
 * both sides of that order. The last three need no owner: they check the record's defaults, block
 * queue and reset flag.
 */
#include "programs/com/ComPexaClientWndWin.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "platform/ProcessThreads.h"
#include "platform/Registry.h"
#include "programs/com/ComPexaClientSessionWin.h"

namespace {

constexpr const char* kService = "tarq.com.kq-r7";

// A program's kinds as bare sessions of the common base: what the owner does with them does not
// depend on the kind.
class BareKinds : public ComPexaSessionKinds {
public:
    using Made = std::unique_ptr<ComPexaClientSessionWin>;
    Made MakeAlarmCtrl(const std::string& address, int port, int unitId, const std::string& serviceName,
                       ComPexaUnitInfo* unitInfo) const override {
        // An alarm session belongs to the whole unit, so -1 goes where the others pass a channel.
        return Make(address, port, unitId, -1, serviceName, unitInfo);
    }
    Made MakeG711Stream(const std::string& address, int port, int unitId, int channel, int, int,
                        const std::string& serviceName, ComPexaUnitInfo* unitInfo) const override {
        return Make(address, port, unitId, channel, serviceName, unitInfo);
    }
    Made MakeG711InStream(const std::string& address, int port, int unitId, int channel,
                          const std::string& serviceName, ComPexaUnitInfo* unitInfo) const override {
        return Make(address, port, unitId, channel, serviceName, unitInfo);
    }
    Made MakeSerialCtrl(const std::string& address, int port, int unitId, int serialPort,
                        const std::string& serviceName, ComPexaUnitInfo* unitInfo) const override {
        // The serial port number, 0 or 1, travels in the channel argument.
        return Make(address, port, unitId, serialPort, serviceName, unitInfo);
    }

private:
    static Made Make(const std::string& address, int port, int unitId, int channel, const std::string& serviceName,
                     ComPexaUnitInfo* unitInfo) {
        auto session = std::make_unique<ComPexaClientSessionWin>();
        // Init only fills the session in; its thread starts when the owner puts it into a slot.
        session->Init(unitInfo, address, port, unitId, channel, serviceName);
        return session;
    }
};

class ComPexaClientWndWinTest : public ::testing::Test {
protected:
    // A thread runs and ends before any count is taken: a sanitizer runtime starts a thread
    // of its own beside the first thread the process makes, which the counts must not see.
    ComPexaClientWndWinTest() {
        std::thread([] {}).join();
        m_owner->SetSessionKinds(std::make_unique<BareKinds>());
    }

    // A unit at position `position` with id `id` and every port set.
    void SetUnit(int position, int id, const std::string& address = "127.0.0.1") {
        m_owner->SetUnit(position, id, address, 81, 82, 83, 84, 85, 86, 87, "admin", "secret");
    }
    // Starts every session of the unit; the number started.
    int StartAll(int position, int id) {
        int started = 0;
        // A start answers the position, channel or port it was given, or -1, so each comparison
        // adds 1 or 0. A full unit gives 2 + 4 + 2 + 2 = 10.
        started += m_owner->StartHttpCtrl(position, id, kService) == position;
        started += m_owner->StartAlarmCtrl(position, id, kService) == position;
        for (int channel = 0; channel < 4; ++channel) {
            started += m_owner->StartJpegStream(position, id, channel, 5, "vga", kService) == channel;
        }
        started += m_owner->StartG711Stream(position, id, 10, 1, 0, kService) == 10;
        started += m_owner->StartG711InStream(position, id, 11, 1, 0, kService) == 11;
        started += m_owner->StartSerialCtrl(position, id, 0, "a", 1, kService) == 0;
        started += m_owner->StartSerialCtrl(position, id, 1, "b", 0, kService) == 1;
        return started;
    }
    bool Logged(const std::string& text) {
        for (const auto& entry : TransportTestTables::Recorder().Entries()) {
            // The two texts are joined by a space before the search. Any recorded entry counts, so
            // an earlier line with the same words also satisfies it.
            if ((entry.text + " " + entry.text2).find(text) != std::string::npos) return true;
        }
        return false;
    }

    // Declared before the owner, so it is destroyed after it: the owner can still log while it
    // ends its threads.
    TransportTestTables m_tables;
    std::unique_ptr<ComPexaClientWndWin> m_owner = std::make_unique<ComPexaClientWndWin>();
};

TEST_F(ComPexaClientWndWinTest, RefusedStartsMakeNoThread) {
    const int threads = platform::ProcessThreadCount();
    SetUnit(0, 3, "0.0.0.0");
    SetUnit(1, 4, "");
    // This unit could start, so the refusals on position 2 below come from the arguments alone.
    SetUnit(2, 5);
    EXPECT_EQ(m_owner->StartHttpCtrl(0, 3, kService), -1);      // no address
    EXPECT_EQ(m_owner->StartJpegStream(1, 4, 0, 5, "vga", kService), -1);
    EXPECT_EQ(m_owner->StartAlarmCtrl(2, 6, kService), -1);     // another id
    // Channel 10 carries sound from the device and 11 to it; each start refuses the other's
    // number.
    EXPECT_EQ(m_owner->StartG711Stream(2, 5, 11, 0, 0, kService), -1);
    EXPECT_EQ(m_owner->StartG711InStream(2, 5, 10, 0, 0, kService), -1);
    EXPECT_EQ(m_owner->StartJpegStream(2, 5, 4, 5, "vga", kService), -1);
    EXPECT_EQ(m_owner->StartSerialCtrl(2, 5, 2, "a", 0, kService), -1);
    EXPECT_EQ(m_owner->StartHttpCtrl(16, 5, kService), -1);
    // Unit 3 exists but has no session, which gives the same -1 as an unknown unit.
    EXPECT_EQ(m_owner->ResetJpegStream(3, 0, 5, 0), -1);
    EXPECT_EQ(platform::ProcessThreadCount(), threads);

    EXPECT_EQ(m_owner->StartJpegStream(2, 5, 2, 5, "vga", kService), 2);
    EXPECT_EQ(m_owner->StartJpegStream(2, 5, 2, 5, "vga", kService), -1);  // the slot is taken
    EXPECT_EQ(platform::ProcessThreadCount(), threads + 1);
    // Success answers the channel, here 2, not 0. Channel 1 was never started and stays at -1.
    EXPECT_EQ(m_owner->ResetJpegStream(5, 2, 0, 0), 2);
    EXPECT_EQ(m_owner->ResetJpegStream(5, 1, 0, 0), -1);
}

TEST_F(ComPexaClientWndWinTest, WithoutTheProgramsKindsTheirStartsAreRefused) {
    // A separate owner is needed because the fixture's already has its kinds.
    ComPexaClientWndWin owner;
    owner.SetUnit(0, 3, "127.0.0.1", 81, 82, 83, 84, 85, 86, 87, "admin", "secret");
    const int threads = platform::ProcessThreadCount();
    EXPECT_EQ(owner.StartAlarmCtrl(0, 3, kService), -1);
    EXPECT_EQ(owner.StartG711Stream(0, 3, 10, 1, 0, kService), -1);
    EXPECT_EQ(owner.StartG711InStream(0, 3, 11, 1, 0, kService), -1);
    EXPECT_EQ(owner.StartSerialCtrl(0, 3, 0, "a", 1, kService), -1);
    // A serial start that goes through leaves state 2 or 15, so 0 shows the refusal came before
    // the state was changed.
    EXPECT_EQ(owner.GetSerialStatus(3, 0), 0);  // untouched
    // The owner makes HTTP sessions itself, so this start needs no kinds.
    EXPECT_EQ(owner.StartHttpCtrl(0, 3, kService), 0);
    EXPECT_EQ(platform::ProcessThreadCount(), threads + 1);
}

TEST_F(ComPexaClientWndWinTest, OutOfRangeIndexesAreRefusedWithALogLine) {
    SetUnit(16, 9);
    EXPECT_EQ(m_owner->FindUnit(9), -1);
    EXPECT_TRUE(Logged("position"));
    SetUnit(0, 9);
    m_owner->SetAlarmChannel(9, 8, "in8", 100);
    EXPECT_TRUE(Logged("alarm index"));
    // 7 is the highest alarm index accepted, the neighbour of the 8 refused above.
    m_owner->SetAlarmChannel(9, 7, "in7", 100);
    EXPECT_EQ(m_owner->UnitAt(0)->GetAlarmTrigger(7), "in7");
    m_owner->SetChannelText(9, 4, "x");
    EXPECT_TRUE(Logged("video channel"));
    // Unknown ids: the answers the callers rely on.
    EXPECT_EQ(m_owner->GetSerialStatus(77, 0), -1);
    // Unlike the serial status, this answers 0, so a caller cannot tell an unknown unit from a
    // channel in state 0.
    EXPECT_EQ(m_owner->GetG711InStatus(77, 0), 0);
    EXPECT_EQ(m_owner->GetFoundState(77), 0);
    EXPECT_EQ(m_owner->FindUnit(-1), -1);  // records never set are not found by their -1
}

TEST_F(ComPexaClientWndWinTest, APendingRequestMakesTheNextBusyUnlessItsKindIsZero) {
    SetUnit(0, 3);
    EXPECT_EQ(m_owner->SendHttp(3, "param?system.model", 1, "model"), -1);  // no session yet
    ASSERT_EQ(m_owner->StartHttpCtrl(0, 3, kService), 0);
    EXPECT_EQ(m_owner->SendHttp(3, "param?system.model", 1, "model"), 0);
    EXPECT_EQ(m_owner->SendHttp(3, "param?other", 1, "other"), 1);
    // A busy answer leaves the pending request as it was.
    EXPECT_EQ(m_owner->UnitAt(0)->GetRequest(), "param?system.model");
    // Kind 0 skips the busy check and replaces the text of the request still pending.
    EXPECT_EQ(m_owner->SendHttp(3, "param?now", 0, "now"), 0);
    EXPECT_EQ(m_owner->UnitAt(0)->GetRequest(), "param?now");
    EXPECT_EQ(m_owner->SendHttp(4, "param?x", 0, "x"), -1);
}

TEST_F(ComPexaClientWndWinTest, BlocksForADeviceNotReadyWaitUpToThirty) {
    SetUnit(0, 3);
    ASSERT_EQ(m_owner->StartG711InStream(0, 3, 11, 1, 0, kService), 11);
    // State 15 is not the ready state 9, so the sends below queue their block but post nothing.
    EXPECT_EQ(m_owner->GetG711InStatus(3, 0), 15);
    std::array<uint8_t, 512> samples{};
    // The answer is -1 for the 30 blocks kept and for the 31st, which is dropped; only the waiting
    // count tells them apart.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(m_owner->SendG711In(3, 11, static_cast<uint32_t>(i), samples.data()), -1);
    EXPECT_EQ(m_owner->UnitAt(0)->G711Waiting(), 30);
    ComPexaUnitInfo::G711Block block;
    ASSERT_TRUE(m_owner->UnitAt(0)->TakeG711Block(block));
    // The last four bytes are the stamp. It is 0, so the oldest block comes out first and the full
    // queue turned away the newest, stamp 30.
    const uint8_t header[] = {0, 0, 0, 128, 0, 0, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(block.data(), header, sizeof header), 0);
    EXPECT_EQ(m_owner->SendG711In(3, 10, 1, samples.data()), -1);  // the wrong channel queues nothing
    EXPECT_EQ(m_owner->UnitAt(0)->G711Waiting(), 29);
}

TEST_F(ComPexaClientWndWinTest, StartStatesOfTheReservedChannels) {
    SetUnit(0, 3);
    ASSERT_EQ(StartAll(0, 3), 10);
    // StartAll asks for a continuous connection on port 0 only, hence the different state of port
    // 1.
    EXPECT_EQ(m_owner->GetSerialStatus(3, 0), 2);   // continuous connection
    EXPECT_EQ(m_owner->GetSerialStatus(3, 1), 15);
    EXPECT_EQ(m_owner->SendSerial(3, 0, 5, 0, 0), -1);  // not ready
    // Set by hand in place of a device that has connected; SendSerial posts only in state 9.
    m_owner->SetSerialStatus(3, 0, 9);
    EXPECT_EQ(m_owner->SendSerial(3, 0, 5, 0, 0), 0);
    EXPECT_EQ(m_owner->SendSerial(3, 0, 6, 0, 0), 1);  // one pending
    // Command 0 answers -1 yet drops the pending command, so the next send is accepted instead of
    // being busy.
    EXPECT_EQ(m_owner->SendSerial(3, 0, 0, 0, 0), -1);  // clears it
    EXPECT_EQ(m_owner->SendSerial(3, 0, 6, 0, 0), 0);
}

TEST_F(ComPexaClientWndWinTest, DeletingTheOwnerEndsEveryThreadOfSixteenFullUnits) {
    const int threads = platform::ProcessThreadCount();
    m_owner->SetSearchHttpPort(80);
    ASSERT_EQ(m_owner->StartSearchCtrl(), 0);
    EXPECT_EQ(m_owner->StartSearchCtrl(), -1);
    for (int position = 0; position < 16; ++position) {
        SetUnit(position, 100 + position);
        ASSERT_EQ(StartAll(position, 100 + position), 10);
    }
    // 16 units of 10 sessions, plus the one search session: 161.
    EXPECT_EQ(platform::ProcessThreadCount(), threads + 161);
    // The destructor waits for each thread to end, so the count can be compared straight
    // afterwards.
    m_owner.reset();
    EXPECT_EQ(platform::ProcessThreadCount(), threads);
}

TEST(ComPexaUnitInfoTest, TheFactoryPasswordIsASettingAndTheAddressReachesNoDevice) {
    TransportTestTables tables;
    EXPECT_EQ(ComPexaUnitInfo().GetPassword(), "tb-m6");
    // This is an address the starts refuse, so a record that was never given one cannot open a
    // connection.
    EXPECT_EQ(ComPexaUnitInfo().GetAddress(), "0.0.0.0");
    EXPECT_EQ(ComPexaUnitInfo().GetUserName(), "admin");
    // A record built after this write takes the stored value in place of the default.
    platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf")
        .WriteString("ComPexaUnitInfo.password", "other-pw");
    EXPECT_EQ(ComPexaUnitInfo().GetPassword(), "other-pw");
}

TEST(ComPexaUnitInfoTest, BlocksPassBetweenTwoThreadsEachOnceInOrder) {
    constexpr uint32_t kBlocks = 100000;
    ComPexaUnitInfo unit;
    std::thread producer([&] {
        std::array<uint8_t, 512> samples{};
        for (uint32_t stamp = 0; stamp < kBlocks;) {
            // The stamp is also written into the samples, so a block whose header and contents
            // come from different sends is noticed.
            std::memcpy(samples.data(), &stamp, sizeof stamp);
            // The stamp advances only when the block is accepted; on a full queue the same one is
            // tried again, so none is skipped.
            if (unit.AddG711Block(stamp, samples.data())) {
                ++stamp;
            } else {
                std::this_thread::yield();
            }
        }
    });
    uint32_t expected = 0;
    bool inOrder = true;
    ComPexaUnitInfo::G711Block block;
    while (expected < kBlocks) {
        if (!unit.TakeG711Block(block)) {
            std::this_thread::yield();
            continue;
        }
        // The header holds the stamp with its highest byte first: 1, 2, 3, 4 reads as 0x01020304.
        // The samples follow at byte 12 in the machine's own order.
        const uint32_t stamp = static_cast<uint32_t>(block[8]) << 24 | static_cast<uint32_t>(block[9]) << 16 |
                               static_cast<uint32_t>(block[10]) << 8 | block[11];
        uint32_t copied;
        std::memcpy(&copied, block.data() + 12, sizeof copied);
        // A mismatch is only noted. Leaving the loop early would stop emptying the queue, and the
        // producer would retry forever while join waits.
        if (stamp != expected || copied != expected) inOrder = false;
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    // With the producer finished, a block still waiting here would be one delivered twice.
    EXPECT_FALSE(unit.TakeG711Block(block));
}

TEST(ComPexaUnitInfoTest, TheResetFlagHoldsForThreeMinutesAfterTheStampIsRenewed) {
    ComPexaUnitInfo unit;
    const uint32_t base = 0xFFFF0000u;  // the tick wraps during the test
    uint32_t now = base;
    // Each set finds the flag cleared again: the stamp (0) is old.
    for (int i = 0; i < 32; ++i) {
        unit.SetResetState(1, now);
        EXPECT_EQ(unit.GetResetState(now), 0) << i;
    }
    unit.SetResetState(1, now);  // the 33rd renews the stamp
    EXPECT_EQ(unit.GetResetState(now), 1);
    // The sum wraps to 114464, yet the elapsed time still comes out as 180000, the last tick at
    // which the flag holds. One tick more clears it.
    EXPECT_EQ(unit.GetResetState(now + 180000), 1);
    EXPECT_EQ(unit.GetResetState(now + 180001), 0);
    unit.SetResetState(0, now);
    unit.SetResetState(1, now + 180001);
    EXPECT_EQ(unit.GetResetState(now + 180001), 0);  // one set is not a renewal: the stamp is old
}

}  // namespace
