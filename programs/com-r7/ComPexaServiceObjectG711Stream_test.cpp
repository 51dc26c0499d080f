// "stream.audio.g711.out" in process: the audio session run and stopped through the connection
// owner's double by the bound sessions' starts, and the watch of a silence stepped tick by tick.
#include "programs/com-r7/ComPexaServiceObjectG711Stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/com/testing/ComPexaObjectFixture.h"

namespace {

using Strings = std::vector<std::string>;
using Object = ComPexaServiceObjectG711Stream;

constexpr const char* kService = "tarq.com.kq-r7";
constexpr const char* kClass = "ComPexaServiceObjectG711Stream";
constexpr int kUnit = 3;

std::string Reset(int rate, int report) {
    return "ResetG711Stream(3,0," + std::to_string(rate) + "," + std::to_string(report) + ")";
}

class G711StreamObjectTest : public ComPexaObjectFixture<Object> {
protected:
    G711StreamObjectTest() : ComPexaObjectFixture(kUnit) {}
    void Make(long long notConnectTimeout = 5000) {
        ComPexaObjectFixture::Make(kService,
                                   "<unitList><unit><id type=\"long\" value=\"3\"/><notConnectTimeout type=\"long\" "
                                   "value=\"" +
                                       std::to_string(notConnectTimeout) +
                                       "\"/><g711ChList><ch><id type=\"long\" value=\"10\"/></ch></g711ChList></unit>"
                                       "</unitList>",
                                   "/unitList/unit/g711ChList/ch");
        Bind(0, Object::kInterface);
        Bind(1, Object::kInterface);
    }
    void Silence(int ticks) {
        for (int i = 0; i < ticks; ++i) ASSERT_TRUE(m_object.ThreadCall(Object::kWatchKind));
    }
    HeldThread::State Watch() const { return Thread(kClass, Object::kWatchKind); }
};

// The audio session runs while a bound session has started (rate 15, the watch every 66 ms) and
// stops with the last STOP or unbinding; SET is refused, a session not bound gets -1.
TEST_F(G711StreamObjectTest, TheAudioSessionRunsWhileABoundSessionHasStarted) {
    Make();
    EXPECT_EQ(Ask(0, "START").reply, "OK.START");
    EXPECT_EQ(m_owner->Take(), Strings{Reset(15, 0)});
    EXPECT_TRUE(Watch().running);
    EXPECT_EQ(Watch().period, 66);
    EXPECT_EQ(Ask(1, "START").reply, "OK.START");
    EXPECT_EQ(Ask(0, "STOP").reply, "OK.STOP");
    EXPECT_EQ(m_owner->Take(), (Strings{Reset(15, 0), Reset(15, 0)}));
    EXPECT_TRUE(Watch().running);
    ASSERT_TRUE(m_object.DeleteSession(Number(1)));
    EXPECT_EQ(m_owner->Take(), Strings{Reset(0, 0)});
    EXPECT_FALSE(Watch().running);

    EXPECT_EQ(Ask(0, "SET").reply, "ERROR.SET");
    EXPECT_EQ(Ask(0, "PING").reply, "ERROR.PING");
    const Answer unbound = Ask(1, "START");
    EXPECT_EQ(unbound.result, TarqMessage::RET_ERROR);
    EXPECT_EQ(unbound.reply, "START") << "nothing written into the request";
    EXPECT_TRUE(m_owner->Take().empty());
}

// "notConnectTimeout" in whole seconds (0, else 5 to 30; a negative value counts as above): the
// watch acts at the tick where the silence reaches (timeout + 1) x 15 ticks, with one notice per
// silence ("NotFound" while the unit never delivered video), the session stopped (reporting with
// the notice) and run again; audio in between starts a new silence.
TEST_F(G711StreamObjectTest, ASilencePastTheTimeOutReconnectsTheAudioSessionWithOneNotice) {
    const struct {
        long long timeout;
        int ticks;
    } cases[] = {{5000, 90}, {0, 15}, {3000, 90}, {12000, 195}, {45000, 465}, {-1000, 465}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        Make(c.timeout);
        ASSERT_EQ(Ask(0, "START").reply, "OK.START");
        m_owner->Take();
        Notices();
        Silence(c.ticks - 1);
        EXPECT_TRUE(m_owner->Take().empty());
        Silence(1);
        EXPECT_EQ(Notices(), Strings{"NotFound"});
        EXPECT_EQ(m_owner->Take(), (Strings{Reset(0, 1), Reset(15, 0)}));
        Silence(c.ticks);
        EXPECT_TRUE(Notices().empty()) << "one notice per silence";
        EXPECT_EQ(m_owner->Take(), (Strings{Reset(0, 0), Reset(15, 0)}));
    }
    m_owner->SetFoundState(kUnit, 1);
    EXPECT_EQ(FromDevice("DATA"), 1);
    for (int i : {0, 1}) EXPECT_EQ(Pushed(i), Strings{"DATA"});
    Silence(1);
    Silence(465);
    EXPECT_EQ(Notices(), Strings{"Disconnect"});
}

// While the unit's reset flag is set the audio session is told to stay off and report.
TEST_F(G711StreamObjectTest, TheUnitsResetFlagKeepsTheAudioSessionOff) {
    Make();
    for (int sets = 0; (m_owner->GetResetState(kUnit) & 0xff) != 1; ++sets) {
        ASSERT_LT(sets, 100);
        m_owner->SetResetState(kUnit, 1);
    }
    EXPECT_EQ(Ask(0, "START").reply, "OK.START");
    EXPECT_EQ(m_owner->Take(), Strings{Reset(0, 1)});
}

}  // namespace
