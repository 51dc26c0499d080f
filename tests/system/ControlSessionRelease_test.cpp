// The objects a tarq.play child makes for control sessions, each with an id, as a client over
// raw sockets sees them: a START that moves a session to a new object gives the old one back,
// a START refused after its object was made gives that one back, and the session's end the last.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/testing/PlayServiceChild.h"

namespace {

using Session = PlayServiceChild::Session;

// Whether a stream session can still bind to the object of the id.
bool Alive(PlayServiceChild& play, int id) {
    Session stream;
    return play.StartStream(stream, "stream.video.jpeg", id) == "OK.START";
}

// Each START is sent on one session of one connection; the sequencer answers every node that
// ends in "/sequencer" whatever service name stands before it, so a START with another such node
// moves the session to a new object.
// A START on an interface the object does not serve is refused after the object was made.
struct Case {
    const char* name;
    const char* interfaceName;
    bool refused;
};

class ControlSessionReleaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(ControlSessionReleaseTest, EachStartKeepsOnlyTheObjectItBindsAndTheEndKeepsNone) {
    constexpr int kStarts = 10;
    PlayServiceChild play;
    ASSERT_EQ(play.Launch(), "running");
    Session control = play.Open();
    ASSERT_GE(control.number, 0);
    for (int i = 0; i < kStarts; ++i) {
        const std::string node = std::string("node=\"") + (i % 2 ? "other" : "tarq.play") + "[0]/sequencer\"";
        const std::optional<ssp_peer::Packet> reply = control.Ask("START", GetParam().interfaceName, {node});
        ASSERT_TRUE(reply) << i;
        ASSERT_EQ(reply->command, GetParam().refused ? "ERROR.START" : "OK.START") << i;
        if (!GetParam().refused) {
            ASSERT_EQ(reply->Param("id"), std::to_string(i + 1));
        }
    }
    // The sequencer numbered one object for each START; only a bound one is still there.
    for (int id = 1; id <= kStarts; ++id)
        EXPECT_EQ(Alive(play, id), !GetParam().refused && id == kStarts) << id;
    EXPECT_EQ(play.Control().id, kStarts + 1);
    control.peer.reset();
    // The session's end gives its object back once the manager deletes the session.
    bool gone = false;
    for (int tries = 0; tries < 200 && !gone; ++tries) {
        gone = !Alive(play, kStarts);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone);
    for (int id = 1; id < kStarts; ++id) EXPECT_FALSE(Alive(play, id)) << id;
}

INSTANTIATE_TEST_SUITE_P(Starts, ControlSessionReleaseTest,
                         ::testing::Values(Case{"Bound", "control.play", false},
                                           Case{"Refused", "control.playback", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
