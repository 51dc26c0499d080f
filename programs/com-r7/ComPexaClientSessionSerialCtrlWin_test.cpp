/*
 * Drives the serial control session of a unit against a scripted device and checks it from three
 * sides: the bytes the camera got, the message the service object got and the status of the port.
 * Start writes the configuration and preset files, starts the session and connects it. After that
 * Send issues one command and waits for its reply, Received reads the camera's side from the
 * device transcript and Reply scripts the next answer. The transcript runs on through a test, so
 * counts of received lines are cumulative. Replies and status changes arrive asynchronously, so
 * the tests wait on conditions.
 */
#include "programs/com-r7/ComPexaClientSessionSerialCtrlWin.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/client/TarqClientSessionManagerImp.h"
#include "framework/client/TarqClientSessionPropertyImp.h"
#include "framework/transport/TarqTransportSocketSsp.h"
#include "framework/transport/TarqTransportSocketTcpSspWin.h"
#include "framework/transport/TarqTransportSocketTcpWin.h"
#include "programs/com-r7/testing/ComR7DeviceFixture.h"

namespace {

using session_kit::TestServiceObject;

constexpr const char* kService = "tarq.com.kq-r7";

std::string E(const std::string& name, const std::string& value, bool number = false) {
    return "<" + name + (number ? " type=\"long\"" : "") + " value=\"" + value + "\"/>";
}

// The camera-property service's file: a camera of another port first, then the camera on serial
// port 0 shown on video channel 2, with presets 4 ("gate north"), 5 (twice: the first wins) and
// 6, which has no tilt. Lists take their entries from the templates under "_class".
std::string PresetFile() {
    auto position = [](int id, const std::string& name, int pan, const std::string& tilt, int zoom) {
        // An empty tilt leaves the element out altogether instead of writing 0, which is how
        // preset 6 comes to have none; the template under "_class" has none either, so it offers
        // no default.
        return "<position>" + E("id", std::to_string(id), true) + E("name", name) +
               E("pan", std::to_string(pan), true) + (tilt.empty() ? "" : E("tilt", tilt, true)) +
               E("zoom", std::to_string(zoom), true) + "</position>";
    };
    auto camera = [](const std::string& control, const std::string& video, const std::string& positions) {
        return "<camera><live><control>" + E("targetNode", control) + "</control><video>" + E("targetNode", video) +
               "</video></live><positionList type=\"list\" class=\"position\">" + positions +
               "</positionList></camera>";
    };
    const std::string node = std::string(kService) + "[0]/unit[3]/ch[";
    // The first camera also has a preset 4, named "other", so a lookup that ignored the port would
    // return the wrong name.
    return "<_class>" + camera("", "", "") + position(0, "", 0, "", 0) + "</_class>" +
           "<cameraList type=\"list\" class=\"camera\">" + camera(node + "1]", node + "0]", position(4, "other", 1, "1", 1)) +
           camera(node + "0]", node + "2]",
                  position(4, "gate north", 9000, "300", 5000) + position(5, "yard", 100, "3", 0) +
                      position(5, "not this", 200, "6", 0) + position(6, "no tilt", 1, "", 1)) +
           "</cameraList>";
}

// Holds the factories the session needs and the helpers that drive it. Each test calls Start
// first, because Send reads m_camera, which is null until then. The helpers with ASSERT_ macros
// return void, as those macros need, and a failure there leaves only the helper, not the test.
class SerialSessionTest : public ComR7DeviceFixture {
protected:
    // Serial port 0 of unit 3 with a camera of the type text, reserved and connected (state 9).
    void Start(const std::string& type) {
        m_tables.WriteConf("tarq.camera.gh500_config.xml", PresetFile());
        // Port 1 is listed before port 0 and with another type, so the type must be found by id
        // and not by place in the list.
        Configure(kService, "<serialChList><serialCh>" + E("id", "1", true) + E("type", "MU-7403") +
                                "</serialCh><serialCh>" + E("id", "0", true) + E("type", type) +
                                "</serialCh></serialChList>");
        m_camera = &Register("control.camera", "/ch[0]");
        ASSERT_EQ(m_owner->StartSerialCtrl(0, kUnit, 0, "", 0, kService), 0);
        EXPECT_EQ(Status(), 15);
        Connect();
    }
    void Connect() {
        m_owner->SetSerialStatus(kUnit, 0, 6);  // reserved by the HTTP control session
        EXPECT_EQ(m_owner->ConnectSerial(kUnit, 0), 0);
        EXPECT_EQ(m_owner->ConnectSerial(kUnit, 0), 0);  // refused by the session: no longer 6
        ASSERT_TRUE(WaitFor([&] { return Status() == 9; }));
    }
    int Status() { return m_owner->GetSerialStatus(kUnit, 0); }
    ComPexaClientSessionSerialCtrlWin& Session() {
        return *static_cast<ComPexaClientSessionSerialCtrlWin*>(m_owner->UnitAt(0)->m_pSerialCtrl[0].load());
    }
    // Sends a kind and waits for its reply message: "command name value" (value of an inquiry).
    std::string Send(int kind, uintptr_t v, intptr_t w = 0) {
        const size_t before = m_camera->Notices().size();
        EXPECT_EQ(m_owner->SendSerial(kUnit, 0, kind, v, w), 0);
        EXPECT_TRUE(WaitFor([&] { return m_camera->Notices().size() > before; }));
        std::vector<TarqMessage> notices = m_camera->Notices();
        // Exactly one new message is accepted. Two give "messages: 2" and a timeout gives
        // "messages: 0", so neither an extra reply nor an old one can pass for the answer.
        if (notices.size() != before + 1) return "messages: " + std::to_string(notices.size() - before);
        const TarqMessage& reply = notices.back();
        UtilValues values = reply.GetValues();
        std::string text = session_kit::Command(reply) + " " + values.GetText("/param/name");
        for (const char* path : {"/param/pan", "/param/tilt", "/param/zoom"}) {
            bool ok = true;
            const int value = values.GetLong(path, &ok);
            if (ok) text += " " + std::to_string(value);
        }
        const std::string interfaceName = values.GetText("/interface");
        // An unexpected interface or message type is appended to the text, which makes the
        // caller's comparison fail and shows the cause.
        if (!interfaceName.empty() && interfaceName != "control.camera") text += " " + interfaceName;
        if (reply.GetType() != TarqMessage::TYPE_DEVICE) text += " type " + std::to_string(reply.GetType());
        return text;
    }
    // What the camera received so far, a line per message ("85 43 04 02 19 1F", "ack").
    std::vector<std::string> Received() {
        std::istringstream in(m_device.Transcript("serial1"));
        std::vector<std::string> lines;
        long ms = 0, connection = 0;
        std::string what;
        while (in >> ms >> connection && std::getline(in >> std::ws, what)) {
            if (what.rfind("serial ", 0) == 0) lines.push_back(what.substr(7));
            if (what == "ack") lines.push_back(what);
        }
        return lines;
    }
    // Takes the bytes as literal escapes, for the device to decode. One scripted reply serves one
    // command; after it the camera answers by itself again.
    void Reply(const std::string& escaped) { ASSERT_EQ(m_device.Control("reply serial1 " + escaped), "OK\n"); }

    // The property client reads the camera-property service's files (local mode), but is made
    // with its connection: the transports and the client-session manager.
    BaseFactoryEntry<TarqTransportSocketTcpSspWin> m_fused{false, 0, TarqTransportSocket::TYPE_TCP_SSP, 0};
    BaseFactoryEntry<TarqTransportSocketTcpWin> m_tcp{false, 0, TarqTransportSocket::TYPE_TCP, 0};
    BaseFactoryEntry<TarqTransportSocketSsp> m_ssp{false, 0, TarqTransportSocket::TYPE_SSP, 0};
    TarqClientSessionManagerFactory m_clientTable{1};
    BaseFactoryEntry<TarqClientSessionManagerImp> m_client{false, 0, 0, 0};
    TarqClientSessionPropertyFactory m_propertyTable{1};
    BaseFactoryEntry<TarqClientSessionPropertyImp> m_property{false, 0, 0, 0};
    TestServiceObject* m_camera = nullptr;
};

TEST_F(SerialSessionTest, ADirectionGoesOutInTwoStepsAndInquiriesReadTheCameraBack) {
    Start("PB-J291");
    EXPECT_EQ(Session().GetCameraType(), 6);
    EXPECT_EQ(Send(4, 35999, 0), "OK.SET direction");
    EXPECT_EQ(Send(1, 0), "OK.GET direction.pan 35999");
    EXPECT_EQ(Send(2, 0), "OK.GET direction.tilt 0");
    EXPECT_EQ(Send(15, 10), "OK.EXECUTE trigger");
    // 35999 is 2 × 16384 + 25 × 128 + 31, hence 02 19 1F. Tilt 0 goes out as 1000 for type 6,
    // hence 07 68. Speed 10 is clamped to 8 and becomes (8 + 7) × 2 = 30, hence 1E. Only the
    // inquiries are followed by an ack.
    EXPECT_EQ(Received(), (std::vector<std::string>{"85 43 04 02 19 1F", "84 43 05 07 68", "82 03 04", "ack",
                                                    "82 03 05", "ack", "83 45 00 1E"}));
}

// The steps share one session and run in order, since the last accepted zoom carries over from one
// to the next. It reads 5000 at first, becomes 2500 after the accepted set and stays 2500 after
// the refused 7000. The pan of 9000 comes from 0E 08, which is 14 × 128 + 8 = 1800, times 5.
TEST_F(SerialSessionTest, RepliesOfATypeOneCameraAsATable) {
    Start("PB-J182Y");
    const struct {
        const char* reply;  // scripted; empty: the camera's own
        int kind, v;
        const char* message;
    } steps[] = {
        {"\\xA0\\x84\\x43\\x04\\x0E\\x08", 1, 0, "OK.GET direction.pan 9000"},
        {"\\xA0\\x84\\x43\\x04\\x0E", 1, 0, "OK.GET direction.pan 0"},  // cut short: value 0
        {"\\x90", 2, 0, "ERROR.GET direction.tilt"},                   // refused: not a tilt of 0
        {"\\xA0\\x84\\x43\\x05\\x01\\x01", 3, 0, "OK.GET lens.zoom 5000"},  // another echo: the last zoom set
        {"", 5, 2500, "OK.SET lens"},
        {"\\xA0\\x84\\x43\\x05\\x01\\x01", 3, 0, "OK.GET lens.zoom 2500"},
        {"\\x90", 5, 7000, "ERROR.SET lens"},
        {"\\xA0\\x84\\x43\\x05\\x01\\x01", 3, 0, "OK.GET lens.zoom 2500"},
        {"\\x90", 17, 0, "ERROR.EXECUTE trigger"},
        {"", 10, 0, "OK.SET function"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.message);
        if (*step.reply != '\0') Reply(step.reply);
        EXPECT_EQ(Send(step.kind, static_cast<uintptr_t>(step.v)), step.message);
    }
    const std::vector<std::string> received = Received();
    // Six inquiries give a command and an ack each, the four other commands one line each: 6 × 2 +
    // 4 = 16.
    ASSERT_EQ(received.size(), 16u);
    EXPECT_EQ(received[1], "ack");
    EXPECT_EQ(received[5], "ack") << "also after a refused inquiry";
    EXPECT_EQ(received[8], "83 43 02 2D");
    EXPECT_EQ(received[15], "83 42 05 01");
}

TEST_F(SerialSessionTest, APresetMovesInThreeStepsAndNamesTheLinkedVideoChannel) {
    Start("PB-J182Y");
    EXPECT_EQ(Session().GetVideoChannel(), 2);
    std::string name;
    int pan = 0, tilt = 0, zoom = 0;
    ASSERT_TRUE(Session().GetPreset(5, name, pan, tilt, zoom));
    EXPECT_EQ(name + " " + std::to_string(pan) + " " + std::to_string(tilt), "yard 100 3");
    EXPECT_FALSE(Session().GetPreset(6, name, pan, tilt, zoom));
    session_kit::TestServiceObject& frames = Register("stream.video.jpeg", "/ch[2]");
    ASSERT_EQ(m_owner->StartJpegStream(0, kUnit, 2, 5, "vga", kService), 2);
    ASSERT_EQ(m_owner->ResetJpegStream(kUnit, 2, 10, 0), 2);

    EXPECT_EQ(Send(6, 4), "OK.SET position");
    // Type 1 scaling of preset 4: pan 9000 / 5 = 1800 (0E 08), tilt 300 / 3 = 100 (64), zoom 5000
    // × 83 / 5000 + 4 = 87 (57). Three commands, but a single reply message.
    EXPECT_EQ(Received(), (std::vector<std::string>{"84 43 04 0E 08", "83 43 05 64", "83 43 02 57"}));
    EXPECT_EQ(m_owner->UnitAt(0)->GetPosition(2), "gate north");
    // Gives "no frame" until one arrives, so that the wait for an empty name cannot succeed merely
    // because nothing has come.
    auto lastPosition = [&] {
        std::vector<TarqMessage> all = frames.Notices();
        if (all.empty()) return std::string("no frame");
        const char* text = all.back().GetValues().GetStringPtr("/param/position");
        return std::string(text != nullptr ? text : "");
    };
    EXPECT_TRUE(WaitFor([&] { return lastPosition() == "gate north"; })) << lastPosition();
    // A pan that moves away clears the name.
    EXPECT_EQ(Send(15, 3), "OK.EXECUTE trigger");
    EXPECT_EQ(m_owner->UnitAt(0)->GetPosition(2), "");
    EXPECT_TRUE(WaitFor([&] { return lastPosition().empty(); }));

    // A preset without tilt writes nothing and gets no reply; the kind stays pending.
    EXPECT_EQ(m_owner->SendSerial(kUnit, 0, 6, 6, 0), 0);
    // There is no event to wait for when no command is expected, so a fixed pause gives a stray
    // one time to appear. The count stays at the three preset steps and the pan.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Received().size(), 4u);
    // Returns 1 because kind 6 is still pending, even though this preset is complete.
    EXPECT_EQ(m_owner->SendSerial(kUnit, 0, 6, 4, 0), 1);
    m_owner->SendSerial(kUnit, 0, 0, 0, 0);  // the service object clears it
    // A refused pan ends the preset at once: no tilt or zoom step.
    Reply("\\x90");
    EXPECT_EQ(Send(6, 5), "ERROR.SET position");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Received().size(), 5u);
    EXPECT_EQ(m_owner->UnitAt(0)->GetPosition(2), "");
}

TEST_F(SerialSessionTest, ACloseInUseGives8AndAReleaseCloses) {
    Start("PB-J264");
    EXPECT_EQ(Session().GetCameraType(), 4);
    ASSERT_EQ(m_device.Control("close serial1"), "OK\n");
    EXPECT_EQ(Send(24, 0), "OK.EXECUTE trigger");
    EXPECT_TRUE(WaitFor([&] { return Status() == 8; }));
    EXPECT_EQ(m_owner->SendSerial(kUnit, 0, 24, 0, 0), -1);  // not in use
    Connect();
    EXPECT_EQ(Count(m_device.Transcript("serial1"), "open"), 2);
    EXPECT_EQ(Send(23, 0), "OK.EXECUTE trigger");
    m_owner->SetSerialStatus(kUnit, 0, 13);
    EXPECT_EQ(m_owner->DisconnectSerial(kUnit, 0), 0);
    EXPECT_TRUE(WaitFor([&] { return Status() == 15; }));
    // The count is for the whole test: the release adds the one, the earlier close by the device
    // none.
    EXPECT_TRUE(WaitFor([&] { return Count(m_device.Transcript("serial1"), "peer FIN") == 1; }));
}

}  // namespace
