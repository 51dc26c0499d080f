/*
 * Maps each request to a read or write of one setting beneath "/test/" and writes the outcome into
 * the values taken from the message. Start has to attach m_settings to the active tree first,
 * because GET and SET both go through it. Recv holds the object's lock from reading the command
 * until the answer is written.
 */
#include "tools/testsvc/TestServiceObjectControl.h"

#include <new>
#include <string>

#include "framework/base/BaseLock.h"
#include "framework/server/TarqServiceObjectManager.h"

namespace {

std::string Text(const UtilValues& values, const char* path) {
    // A std::string must not be built from a null pointer, so a null result becomes an empty
    // string here.
    const char* text = values.GetStringPtr(path);
    return text ? text : "";
}

// The setting path of a request's "/param/name", or "" when the name is refused.
std::string SettingPath(const UtilValues& request) {
    const std::string name = Text(request, "/param/name");
    // "frameRate" gives "/test/frameRate", while "a/b" gives "", which callers treat as a refusal.
    if (name.empty() || name.find('/') != std::string::npos) return "";
    return "/test/" + name;
}

}  // namespace

TestServiceObjectControl::TestServiceObjectControl(int nodeId)
    : TarqServiceObjectImp("TestServiceObjectControl", nodeId) {}

TarqServiceObject* TestServiceObjectControl::NewInstance(int nodeId) {
    return new (std::nothrow) TestServiceObjectControl(nodeId);
}

bool TestServiceObjectControl::Start() {
    TarqServiceObjectImp::Start();
    m_settings.Assign(TarqServiceObjectManager().GetActiveConfig());
    // Without an active tree the object does not start.
    return !m_settings.IsNull();
}

int TestServiceObjectControl::Recv(TarqMessage& message, int) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv")) return 0;
    UtilValues request = message.GetValues();
    if (request.IsNull()) return TarqMessage::RET_ERROR;
    const std::string command = Text(request, "/command");
    bool done = false;
    if (command == "START" || command == "STOP") {
        done = true;
    } else if (command == "GET") {
        const std::string path = SettingPath(request);
        const char* value = path.empty() ? nullptr : m_settings.GetStringPtr(path.c_str());
        // done stays false when the value cannot be stored, so a found setting can still answer
        // "ERROR.GET".
        if (value) done = request.PutValue("/param/value", UtilValue(value));
    } else if (command == "SET") {
        const std::string path = SettingPath(request);
        bool found = true;
        const char* value = request.GetStringPtr("/param/value", &found);
        if (!path.empty() && found && value) done = m_settings.PutValue(path.c_str(), UtilValue(value));
    } else {
        UtilValues reply(0, 0, kHandleNewValue);
        reply.PutValue("/interface", UtilValue("control.test"));
        SetReply(message, reply, command);
        m_log.Debug(0, "TestServiceObjectControl::Recv", ("unknown " + command).c_str());
        return TarqMessage::RET_ERROR;
    }
    // command is a separate copy, so overwriting "/command" is harmless: a refused "SET" becomes
    // "ERROR.SET".
    request.PutValue("/command", UtilValue(((done ? "OK." : "ERROR.") + command).c_str()));
    if (!done) m_log.Debug(0, "TestServiceObjectControl::Recv", ("refused " + command).c_str());
    return done ? TarqMessage::RET_OK : TarqMessage::RET_ERROR;
}
