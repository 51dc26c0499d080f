#pragma once

#include <map>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseThread.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/transport/TarqServerSession.h"

// The stream object "stream.video.test" of tarq.testsvc: from Start to Stop its thread makes one
// "DATA" frame (message type 7) of "/test/frameSize" bytes (default 30000, 1 to 4194304) with
// "/param/time" set, "/test/frameRate" times a second (default 30, 1 to 1000), and hands that one
// message to every bound stream session, which paces it to its client. START, STOP and SET answer
// "OK." + the command; any other command "ERROR." + the command.
//
// The bound sessions are kept under the object's lock (2000 ms, code 0); frames are handed out
// after it is let go, so that a session's own lock is never taken inside it.
class TestServiceObjectStream : public TarqServiceObject {
public:
    using TarqServiceObject::AddSession;
    using TarqServiceObject::Message;

    explicit TestServiceObjectStream(int argument);
    ~TestServiceObjectStream() override;
    TarqServiceObject* NewInstance(int argument) override;

    // One frame to every bound session.
    bool ThreadCall(int kind) override;
    // Reads the frame size and rate from the active tree and starts the thread.
    bool Start() override;
    // Ends the thread (waits for it) and lets go of the bound sessions.
    bool Stop() override;
    int Recv(TarqMessage& message, int argument) override;
    // The stream sessions' own START and STOP notices: nothing to do; 1.
    int Message(TarqMessage& message, int argument) override;
    // Keeps a handle sharing the session; false on a lock time-out.
    bool AddSession(int sessionNumber, const TarqServerSession& session, const char* interfaceName) override;
    bool DeleteSession(int sessionNumber) override;

private:
    BaseLog m_log{0, 0, 1};
    BaseMutexRef m_mutex{2000};
    BaseThread m_thread{0, 0, 1};
    int m_frameSize = 30000;
    int m_frameRate = 30;
    std::map<int, TarqServerSession> m_sessions;
};
