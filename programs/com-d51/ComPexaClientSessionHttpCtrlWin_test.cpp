/*
 * Runs a control session against a port that refuses connections and checks the error answers its
 * camera object gets. The test sends the first pin request itself and the second from inside the
 * notice of the first one's failure.
 */
#include "programs/com-d51/ComPexaClientSessionHttpCtrlWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/server/testing/ServerSessionTestKit.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "programs/com-d51/ComPexaClientWndWin.h"

namespace {

constexpr const char* kSecond = "tarq.com.kq-d429";
constexpr int kId = 7;

// A client that sends its next request on hearing that the last one could not connect has it
// tried in its turn: the unit is free before the answer goes out, and nothing clears the new
// request after it.
TEST(ComD51HttpCtrlSessionTest, ARequestSentOnHearingAFailedConnectionIsTriedInItsTurn) {
    session_kit::Tables tables;
    const raw_peer::RefusingPort closed;
    kq_d51::ComPexaClientWndWin owner;
    owner.SetUnit(0, kId, "127.0.0.1", closed.Port(), closed.Port(), "admin", "b", kSecond);
    ASSERT_EQ(owner.StartHttpCtrl(0, kId, kSecond), 0);
    session_kit::TestServiceObject& camera = session_kit::TestManager::Get().Register(
        "control.camera", std::string(kSecond) + "[0]/unit[7]/ch[0]");
    // Here -2 means no answer heard yet and -3 that the second request is being sent. The exchange
    // from -2 succeeds once, so the answer to the second request does not send a third.
    std::atomic<int> second{-2};
    camera.WatchMessages([&] {
        int expected = -2;
        if (second.compare_exchange_strong(expected, -3))
            second = owner.SendHttpCamera(kId, 0, "param?peripheral.output_pin.pin(1).status=make", 35, 0, 0,
                                          kSecond);
    });
    // Sent only once the watcher is in place, so this request's failure cannot pass unheard.
    ASSERT_EQ(
        owner.SendHttpCamera(kId, 0, "param?peripheral.output_pin.pin(2).status=make", 36, 0, 0, kSecond), 0);

    // The answers come while the test waits, so it polls every 10 ms for up to 10 seconds; if
    // fewer than two have come by then, the size check below fails.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (camera.Notices().size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The callback refers to locals of this test, so it is taken off before they go.
    camera.WatchMessages(nullptr);
    EXPECT_EQ(second, 0) << "the second request was taken, not refused as busy";
    const std::vector<TarqMessage> answers = camera.Notices();
    ASSERT_EQ(answers.size(), 2u) << "the second request was answered";
    for (const TarqMessage& answer : answers) {
        EXPECT_STREQ(answer.GetValues().GetStringPtr("/command"), "ERROR.SET");
        EXPECT_STREQ(answer.GetValues().GetStringPtr("/param/name"), "function");
    }
}

}  // namespace
