/*
 * Produces frames on a timer thread and gives each one to all the sessions bound at that moment.
 * Start fixes the frame size and rate before the thread runs, and ThreadCall then builds a frame,
 * copies the session list under the lock and sends after releasing it. Recv only acknowledges
 * commands, so START and STOP requests neither start nor stop the thread.
 */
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

constexpr int kStreamTimeoutLevel = 2;
constexpr int kLargestFrame = 4194304;
constexpr int kFastestRate = 1000;

int Setting(const UtilValues& settings, const char* path, int fallback, int lowest, int highest) {
    bool ok = true;
    const int value = settings.IsNull() ? fallback : settings.GetLong(path, &ok);
    // A missing or unreadable setting gives the fallback, while one out of range is clamped: a
    // frameRate of 5000 becomes 1000, and 0 becomes 1.
    return ok && settings.GetId(path) != -1 ? std::clamp(value, lowest, highest) : fallback;
}

}  // namespace

TestServiceObjectStream::TestServiceObjectStream(int nodeId)
    : TarqServiceObjectImp("TestServiceObjectStream", nodeId, kStreamTimeoutLevel, "::") {
    m_thread.SetOwner(this, "TestServiceObjectStream.m_thread");
}

// The thread calls back into this object, so it has to end before the members are destroyed.
TestServiceObjectStream::~TestServiceObjectStream() { Stop(); }

TarqServiceObject* TestServiceObjectStream::NewInstance(int nodeId) {
    return new (std::nothrow) TestServiceObjectStream(nodeId);
}

bool TestServiceObjectStream::Start() {
    TarqServiceObjectImp::Start();
    UtilValues settings(0, 0, kHandleNull);
    settings.Assign(TarqServiceObjectManager().GetActiveConfig());
    m_frameSize = Setting(settings, "/test/frameSize", 30000, 1, kLargestFrame);
    m_frameRate = Setting(settings, "/test/frameRate", 30, 1, kFastestRate);
    m_log.Info(0, "TestServiceObjectStream::Start", "frameRate", m_frameRate);
    // The lower bound of 1 rules out division by zero, and the upper bound of 1000 keeps the
    // interval at 1 ms or more. Integer division shortens some intervals: 30 frames a second gives
    // 33 ms.
    return m_thread.Start(0, true, 1000 / m_frameRate, 0);
}

bool TestServiceObjectStream::Stop() {
    // The thread goes first, so that it sends nothing while the sessions are being cleared.
    EndThread();
    return m_sessionMap.Clear();
}

bool TestServiceObjectStream::ThreadCall(int) {
    // m_frameSize is read without the lock, which relies on Start setting it before the thread
    // starts.
    BaseMemoryBlock block(m_frameSize, 0, kHandleReference);
    if (block.GetTop() == nullptr) {
        m_log.Error(0, "/error/memory", "TestServiceObjectStream::ThreadCall", m_frameSize);
        return false;
    }
    std::memset(block.GetTop(), 'x', static_cast<size_t>(m_frameSize));
    block.SetData(block.GetTop(), m_frameSize);
    TarqMessage frame(0, 0, kHandleReference);
    frame.SetType(TarqMessage::TYPE_FRAME_DATA);
    UtilValues values = frame.GetValues();
    values.PutValue("/command", UtilValue("DATA"));
    values.PutValue("/interface", UtilValue("stream.video.test"));
    values.PutValue("/param/time", UtilValue(BaseTime(0, 0, kHandleNewValue).GetString(0)));
    frame.SetData(block);

    std::vector<TarqServerSession> sessions;
    {
        BaseLock lock(m_mutex);
        if (!TakeLock(lock, "ThreadCall")) return false;
        // The copy lets SendTo work on a fixed list once the lock is gone.
        sessions = BoundSessions();
    }
    SendTo(sessions, frame);
    return true;
}

int TestServiceObjectStream::Recv(TarqMessage& message, int) {
    BaseLock lock(m_mutex);
    if (!TakeLock(lock, "Recv")) return 0;
    UtilValues request = message.GetValues();
    if (request.IsNull()) return TarqMessage::RET_ERROR;
    const char* text = request.GetStringPtr("/command");
    const std::string command = text ? text : "";
    if (command != "START" && command != "STOP" && command != "SET") {
        UtilValues reply(0, 0, kHandleNewValue);
        reply.PutValue("/interface", UtilValue("stream.video.test"));
        SetReply(message, reply, command);
        return TarqMessage::RET_ERROR;
    }
    // SET is acknowledged too, but changes no size or rate.
    request.PutValue("/command", UtilValue(("OK." + command).c_str()));
    return TarqMessage::RET_OK;
}

int TestServiceObjectStream::Message(TarqMessage&, int) { return 1; }
