// "stream.audio.g711.in" in process: the audio input's reservation moved along through the
// connection owner's double, the talker's blocks to the device and the loopback object, the
// throttled notices on the test clock.
#include "programs/com-r7/ComPexaServiceObjectG711InStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/ScopedTimeZone.h"
#include "programs/com/ComPexaReservation.h"
#include "programs/com/testing/ComPexaObjectFixture.h"

namespace {

using Strings = std::vector<std::string>;
using Object = ComPexaServiceObjectG711InStream;
using R = ComPexaReservation;

constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kLoopbackNode = "tarq.com.kq-r7[0]/unit[3]/ch[12]";
constexpr int kUnit = 3;
constexpr int64_t kJuly15 = 1784109600000;  // 2026-07-15 10:00:00 UTC

class G711InStreamObjectTest : public ComPexaObjectFixture<Object> {
protected:
    G711InStreamObjectTest() : ComPexaObjectFixture(kUnit) {}
    void SetUp() override {
        Make(kService,
             "<unitList><unit><id type=\"long\" value=\"3\"/><g711ChList><ch><id type=\"long\" value=\"11\"/></ch>"
             "</g711ChList></unit></unitList>",
             "/unitList/unit/g711ChList/ch");
        Bind(0, Object::kInterface);
        Bind(1, Object::kInterface);
        SetState(R::kReleased);
    }
    int State() { return m_owner->GetG711InStatus(kUnit, 0); }
    void SetState(int state) { m_owner->SetG711InStatus(kUnit, 0, state); }
    // One supervision step, then what the device sessions were asked.
    Strings Supervise() {
        EXPECT_TRUE(m_object.ThreadCall(Object::kReserveKind));
        return m_owner->Take();
    }
    // A block of `size` bytes, the first 1 and the last 2, with the stamp, from session i.
    Answer Data(int i, int size, const char* stamp) {
        TarqMessage request = session_kit::Request(m_interface, "DATA", {{"stamp", UtilValue(stamp)}});
        request.GetValues().PutValue("/header/session", UtilValue(static_cast<long>(Number(i))));
        BaseMemoryBlock block(size, 0, kHandleReference);
        block.SetData(nullptr, size);
        for (int b = 0; b < size; ++b) block.GetData()[b] = b == 0 ? 1 : b == size - 1 ? 2 : 0;
        request.SetData(block);
        const int result = m_object.Recv(request, 0);
        return {result, result == TarqMessage::RET_NO_REPLY ? "later" : Text(request)};
    }

    platform::ScopedTimeZone m_zone{"UTC"};
};

// A START takes the input from idle to wanted (2); the supervision then asks for the reservation
// and, once reserved (6), for the connection; refusals (1, 4, 8) ask again. With nobody bound a
// connection is ended (13) and every other state held released (15).
TEST_F(G711InStreamObjectTest, TheSupervisionMovesTheInputAlongByItsState) {
    EXPECT_TRUE(Thread("ComPexaServiceObjectG711InStream", Object::kReserveKind).running);
    EXPECT_EQ(Thread("ComPexaServiceObjectG711InStream", Object::kReserveKind).period, 1000);
    EXPECT_EQ(Ask(0, "START").reply, "OK.START");
    EXPECT_EQ(State(), R::kNotReserved);
    EXPECT_EQ(Supervise(), Strings{"ReserveG711In(3,0)"});
    SetState(R::kReserved);
    EXPECT_EQ(Supervise(), Strings{"ConnectG711In(3,0)"});
    for (const int refused : {R::kUnauthorized, R::kRefused, R::kConnectFailed}) {
        SetState(refused);
        EXPECT_TRUE(Supervise().empty()) << refused;
        EXPECT_EQ(State(), R::kNotReserved) << refused;
    }
    SetState(R::kInUse);
    EXPECT_TRUE(Supervise().empty()) << "the talker's connection stays";

    ASSERT_TRUE(m_object.DeleteSession(Number(0)));
    ASSERT_TRUE(m_object.DeleteSession(Number(1)));
    EXPECT_EQ(Supervise(), Strings{"DisconnectG711In(3,0)"});
    EXPECT_EQ(State(), R::kReleaseInUse);
    for (const int state : {R::kReserved, R::kNotReserved, R::kReleaseRefused}) {
        SetState(state);
        EXPECT_TRUE(Supervise().empty()) << state;
        EXPECT_EQ(State(), R::kReleased) << state;
    }
    SetState(R::kInitial);
    EXPECT_TRUE(Supervise().empty());
    EXPECT_EQ(State(), R::kInitial);
}

// One client talks at a time: a START while the connection is up is refused; the talker's 512-byte
// blocks go to the device once it is up, others (and blocks before) are dropped unanswered; the
// talker's STOP ends the connection.
TEST_F(G711InStreamObjectTest, OnlyTheTalkersWholeBlocksReachTheDeviceOnceConnected) {
    ASSERT_EQ(Ask(0, "START").reply, "OK.START");
    EXPECT_EQ(Data(0, 512, "1000").reply, "later");
    EXPECT_TRUE(m_owner->Take().empty()) << "not connected yet";
    SetState(R::kInUse);
    EXPECT_EQ(Ask(1, "START").reply, "ERROR.START");
    EXPECT_EQ(Ask(0, "START").reply, "ERROR.START") << "whoever holds it";
    EXPECT_EQ(Data(0, 512, "1000").reply, "later");
    EXPECT_EQ(Data(0, 511, "1512").reply, "later");
    EXPECT_EQ(Data(1, 512, "2024").reply, "later");
    EXPECT_EQ(m_owner->Take(), Strings{"SendG711In(3,11,1000,1,2)"});
    EXPECT_EQ(Ask(0, "SET").reply, "ERROR.SET");
    EXPECT_EQ(Ask(0, "STOP").reply, "OK.STOP");
    EXPECT_EQ(m_owner->Take(), Strings{"DisconnectG711In(3,0)"});
    EXPECT_EQ(State(), R::kReleaseInUse);
}

// Each forwarded block also reaches the unit's loopback object, as "stream.audio.g711.out" with a
// time that follows the stamps: 64 ms a block, 10 ms past the last while less than 64 ms ahead of
// the clock, the clock after a jump once the clock is not behind.
TEST_F(G711InStreamObjectTest, ForwardedBlocksReachTheLoopbackStampedWithTimesThatFollowTheStamps) {
    m_clock.SetWall(kJuly15);
    session_kit::TestServiceObject& loopback = session_kit::TestManager::Get().Register("stream.audio.g711.out", kLoopbackNode);
    ASSERT_EQ(Ask(0, "START").reply, "OK.START");
    SetState(R::kInUse);
    const struct {
        int64_t advanceMs;
        const char* stamp;
        const char* time;
    } blocks[] = {{0, "1000", "20260715100000000"},
                  {30, "1512", "20260715100000064"},
                  {30, "2024", "20260715100000074"},
                  {30, "9999", "20260715100000090"}};
    for (const auto& b : blocks) {
        m_clock.Advance(b.advanceMs);
        ASSERT_EQ(Data(0, 512, b.stamp).reply, "later");
    }
    const std::vector<TarqMessage> fed = loopback.Notices();
    ASSERT_EQ(fed.size(), 4u);
    for (size_t i = 0; i < fed.size(); ++i) {
        const UtilValues values = fed[i].GetValues();
        EXPECT_EQ(values.GetText("/param/time"), std::string(blocks[i].time)) << i;
        EXPECT_EQ(values.GetText("/interface"), std::string("stream.audio.g711.out"));
        EXPECT_EQ(fed[i].GetType(), TarqMessage::TYPE_DEVICE);
    }
    EXPECT_EQ(m_owner->Take().size(), 4u);
}

// The reservation notices: the first of a kind no earlier than one "errorNotifyInterval" after the
// object was made, then at most one per interval, each kind on its own.
TEST_F(G711InStreamObjectTest, ReservationNoticesComeAtMostOncePerIntervalFromOneIntervalAfterTheMaking) {
    auto step = [&](int state) {
        SetState(state);
        Supervise();
        return Notices();
    };
    m_clock.Advance(59999);
    EXPECT_TRUE(step(R::kRefused).empty());
    EXPECT_TRUE(step(R::kUnauthorized).empty());
    m_clock.Advance(2);
    EXPECT_EQ(step(R::kConnectFailed), Strings{"G711InReserveError"});
    EXPECT_TRUE(step(R::kRefused).empty());
    EXPECT_EQ(step(R::kUnauthorized), Strings{"G711InUnauthorized"});
    m_clock.Advance(60001);
    EXPECT_EQ(step(R::kRefused), Strings{"G711InReserveError"});
}

}  // namespace
