#include "tools/testsvc/TestServiceObjectStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseTime.h"
#include "framework/server/TarqServiceObjectManager.h"

namespace {

constexpr int kLockCode = 0;
constexpr int kLargestFrame = 4194304;
constexpr int kFastestRate = 1000;

int Setting(const UtilValues& settings, const char* path, int fallback, int lowest, int highest) {
    bool ok = true;
    const int value = settings.IsNull() ? fallback : settings.GetLong(path, &ok);
    return ok && settings.GetId(path) != -1 ? std::clamp(value, lowest, highest) : fallback;
}

}  // namespace

TestServiceObjectStream::TestServiceObjectStream(int) : TarqServiceObject(BaseBodyTag{}) {
    m_log.SetName("TestServiceObjectStream");
    m_thread.SetOwner(this, "TestServiceObjectStream.m_thread");
}

TestServiceObjectStream::~TestServiceObjectStream() { Stop(); }

TarqServiceObject* TestServiceObjectStream::NewInstance(int argument) {
    return new (std::nothrow) TestServiceObjectStream(argument);
}

bool TestServiceObjectStream::Start() {
    UtilValues settings(0, 0, 0);
    settings.Assign(TarqServiceObjectManager().GetActiveConfig());
    m_frameSize = Setting(settings, "/test/frameSize", 30000, 1, kLargestFrame);
    m_frameRate = Setting(settings, "/test/frameRate", 30, 1, kFastestRate);
    m_log.Info(0, "TestServiceObjectStream::Start", "frameRate", m_frameRate);
    return m_thread.Start(0, true, 1000 / m_frameRate, 0);
}

bool TestServiceObjectStream::Stop() {
    m_thread.Exit();
    std::map<int, TarqServerSession> released;  // let go after the lock
    BaseLock lock(m_mutex);
    if (!lock.Lock(kLockCode)) return false;
    released.swap(m_sessions);
    return true;
}

bool TestServiceObjectStream::ThreadCall(int) {
    BaseMemoryBlock block(m_frameSize, 0, 3);
    if (block.GetTop() == nullptr) {
        m_log.Error(0, "/error/memory", "TestServiceObjectStream::ThreadCall", m_frameSize);
        return false;
    }
    std::memset(block.GetTop(), 'x', static_cast<size_t>(m_frameSize));
    block.SetData(block.GetTop(), m_frameSize);
    TarqMessage frame(0, 0, 3);
    frame.SetType(TarqMessage::TYPE_FRAME_DATA);
    UtilValues values = frame.GetValues();
    values.PutValue("/command", UtilValue("DATA"));
    values.PutValue("/interface", UtilValue("stream.video.test"));
    values.PutValue("/param/time", UtilValue(BaseTime(0, 0, 1).GetString(0)));
    frame.SetData(block);

    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(kLockCode, m_log, "TestServiceObjectStream::ThreadCall")) return false;
        for (auto& entry : m_sessions) sessions.emplace_back(entry.second, 3);
    }
    for (TarqServerSession& session : sessions) session.Send(frame);
    return true;
}

int TestServiceObjectStream::Recv(TarqMessage& message, int) {
    UtilValues request = message.GetValues();
    if (request.IsNull()) return TarqMessage::RET_ERROR;
    const char* text = request.GetStringPtr("/command");
    const std::string command = text ? text : "";
    const bool known = command == "START" || command == "STOP" || command == "SET";
    request.PutValue("/command", UtilValue(((known ? "OK." : "ERROR.") + command).c_str()));
    return known ? TarqMessage::RET_OK : TarqMessage::RET_ERROR;
}

int TestServiceObjectStream::Message(TarqMessage&, int) { return 1; }

bool TestServiceObjectStream::AddSession(int sessionNumber, const TarqServerSession& session, const char*) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(kLockCode, m_log, "TestServiceObjectStream::AddSession")) return false;
    m_sessions.erase(sessionNumber);
    m_sessions.emplace(sessionNumber, TarqServerSession(session, 3));
    return true;
}

bool TestServiceObjectStream::DeleteSession(int sessionNumber) {
    std::map<int, TarqServerSession> released;  // let go after the lock
    BaseLock lock(m_mutex);
    if (!lock.Lock(kLockCode, m_log, "TestServiceObjectStream::DeleteSession")) return false;
    auto found = m_sessions.find(sessionNumber);
    if (found == m_sessions.end()) return false;
    released.insert(m_sessions.extract(found));
    return true;
}
