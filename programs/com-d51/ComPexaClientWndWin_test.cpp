#include "programs/com-d51/ComPexaClientWndWin.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/transport/testing/RawSocketPeer.h"

namespace {

constexpr const char* kFirst = "tarq.com.kq-d51";
constexpr const char* kSecond = "tarq.com.kq-d429";
constexpr int kId = 7;

// Unit id 7 under both names, at records 0 (first name) and 1 (second name); only record 1 has an
// HTTP control session (to a port nobody listens on).
class ComD51OwnerTest : public ::testing::Test {
protected:
    ComD51OwnerTest() {
        m_owner.SetUnit(0, kId, "127.0.0.1", m_closed.Port(), m_closed.Port(), "admin", "a", kFirst);
        m_owner.SetUnit(1, kId, "127.0.0.1", m_closed.Port(), m_closed.Port(), "admin", "b", kSecond);
        EXPECT_EQ(m_owner.StartHttpCtrl(1, kId, kSecond), 1);
    }

    const raw_peer::RefusingPort m_closed;
    kq_d51::ComPexaClientWndWin m_owner;
};

// Each caller's id-based call reaches the record of its own name, never the first with the id.
TEST_F(ComD51OwnerTest, AnIdSharedByBothNamesReachesTheCallersOwnRecord) {
    ComPexaUnitInfo& first = *m_owner.UnitAt(0);
    ComPexaUnitInfo& second = *m_owner.UnitAt(1);
    m_owner.SetFoundState(kId, 1, kSecond);
    EXPECT_EQ(second.m_found, 1);
    EXPECT_EQ(first.m_found, 0);
    EXPECT_EQ(m_owner.GetFoundState(kId, kFirst), 0);
    EXPECT_EQ(m_owner.GetFoundState(kId, kSecond), 1);

    m_owner.SetSerialStatus(kId, 0, 6, kSecond);
    EXPECT_EQ(second.GetSerialStatus(0), 6);
    EXPECT_EQ(m_owner.GetSerialStatus(kId, 0, kFirst), 0);
    EXPECT_EQ(m_owner.GetSerialStatus(kId, 0, kSecond), 6);

    m_owner.SetAlarmChannelOf(kSecond, kId, 2, "on", 1500);
    EXPECT_EQ(second.GetAlarmMinInterval(2), 1500);
    EXPECT_EQ(first.GetAlarmMinInterval(2), 0);

    // The first name's record has no HTTP control session: its caller is told so, and the
    // second name's session is not asked.
    EXPECT_EQ(m_owner.SendHttpCamera(kId, 0, "param?peripheral.output_pin.pin(2).status=make", 36, 0, 0, kFirst), -1);
    EXPECT_EQ(second.m_requestKind, 0);
    EXPECT_EQ(m_owner.SendHttpCamera(kId, 0, "param?peripheral.output_pin.pin(1).status=make", 35, 0, 0, kSecond), 0);
    EXPECT_EQ(first.m_requestKind, 0);
    EXPECT_TRUE(first.GetRequest().empty());

    // Without a name the first record with the id answers, as in the first program.
    EXPECT_EQ(m_owner.FindOf("", kId), &first);
    EXPECT_EQ(m_owner.FindOf(kSecond, kId), &second);
    EXPECT_EQ(m_owner.FindOf(kSecond, 8), nullptr);
}

}  // namespace
