#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/BaseRegistryValue.h"
#include "framework/base/testing/HeldThreadTable.h"
#include "framework/server/testing/ServerSessionTestKit.h"
#include "platform/Registry.h"
#include "platform/testing/TestClock.h"
#include "programs/com/testing/ComPexaClientWndWinDouble.h"

// One device service object in process: made on a node of settings the test writes, named and
// started as the manager starts it, its threads held (the test makes each ThreadCall step), the
// connection owner a double for one unit, the clock the test's own, and two common sessions
// (numbers 391 and 392) that the test binds to it.
template <class Object>
class ComPexaObjectFixture : public ::testing::Test {
protected:
    // A slot of the service-object table that the kit's test object does not take.
    static constexpr int kIndex = 5;

    // What Recv answered and the request's values then: "later" for 2, "none" for 0, else the
    // reply's "/command" and, when it has one, " " + its "/param/name".
    struct Answer {
        int result;
        std::string reply;
    };

    explicit ComPexaObjectFixture(int unitId) : m_owner(unitId) {}

    // The service's settings with these elements; the object made on the node at `nodePath` (node
    // 0 for ""), named `service` and started.
    void Make(const char* service, const std::string& elements, const std::string& nodePath) {
        TarqServiceObjectCommon common = m_tables.LoadActive(service, elements);
        ASSERT_FALSE(common.IsNull());
        const int node = nodePath.empty() ? 0 : common.GetActivePropertyInstance(service).GetId(nodePath.c_str());
        ASSERT_GE(node, 0) << nodePath;
        m_object.Assign(TarqServiceObject(node, kIndex, kHandleReference));
        ASSERT_FALSE(m_object.IsNull());
        ASSERT_TRUE(m_object.SetValue("serviceName", UtilValue(service)));
        ASSERT_TRUE(m_object.Start());
    }
    // Binds session `i` (0 or 1) as a session of the interface does.
    void Bind(int i, const char* interfaceName) {
        ASSERT_TRUE(m_object.AddSession(Number(i), m_bound[i].session, interfaceName));
    }
    // The request of session `i` with the command and "/param/..." values.
    Answer Ask(int i, const std::string& command,
               const std::vector<std::pair<std::string, UtilValue>>& params = {}) {
        TarqMessage request = session_kit::Request(m_interface, command, params);
        request.GetValues().PutValue("/header/session", UtilValue(static_cast<long>(Number(i))));
        const int result = m_object.Recv(request, 0);
        if (result == TarqMessage::RET_NO_REPLY) return {result, "later"};
        if (result == 0) return {result, "none"};
        return {result, Text(request)};
    }
    // What reached session `i` since the last call: "<command>[ <name>]" per message.
    std::vector<std::string> Pushed(int i) {
        std::vector<std::string> texts;
        for (const TarqMessage& sent : m_bound[i].Recorder().Sent()) texts.push_back(Text(sent));
        m_bound[i].Recorder().ClearSent();
        return texts;
    }
    // A message of the device session to the object, type 2, with "/command" and "/param/...".
    int FromDevice(const std::string& command, const std::vector<std::pair<std::string, UtilValue>>& params = {},
                   int type = TarqMessage::TYPE_DEVICE) {
        TarqMessage message = session_kit::Request(m_interface, command, params);
        message.SetType(type);
        return m_object.Message(message, 0);
    }
    // A tuning value of the program, read at its next use.
    static void Tune(const char* name, uint32_t value) {
        platform::RegistryKey::OpenOrCreate("SOFTWARE\\Korrin\\Tarq\\" + BaseProgramName() + "\\conf")
            .WriteDword(name, value);
    }
    // The object's threads, as it last asked them.
    HeldThread::State Thread(const char* className, int kind) const { return HeldThread::Of(className, kind); }
    // The notices logged since the last call, as their words (the second text up to its values).
    std::vector<std::string> Notices() {
        std::vector<std::string> words;
        const std::vector<RecordingLogWriter::Entry> entries = session_kit::Tables::Logged();
        for (size_t i = m_seen; i < entries.size(); ++i)
            if (entries[i].text.rfind("/string/service/com/", 0) == 0) words.push_back(entries[i].text2.substr(0, entries[i].text2.find('\t')));
        m_seen = entries.size();
        return words;
    }

    static int Number(int i) { return 391 + i; }
    static std::string Text(const TarqMessage& message) {
        const UtilValues values = message.GetValues();
        std::string text = values.GetText("/command");
        const char* name = values.GetStringPtr("/param/name");
        if (name != nullptr) text += std::string(" ") + name;
        return text;
    }

    std::string m_interface = Object::kInterface;
    platform::TestClock m_clock;
    session_kit::Tables m_tables;
    HeldThreadTable m_threads;
    ComPexaClientWndWinDouble::Scope m_owner;
    BaseFactoryEntry<Object> m_prototype{false, 0, kIndex, 0};
    TarqServiceObject m_object{0, 0, kHandleNull};
    session_kit::BoundSession m_bound[2] = {session_kit::BoundSession(391), session_kit::BoundSession(392)};
    size_t m_seen = 0;
};
