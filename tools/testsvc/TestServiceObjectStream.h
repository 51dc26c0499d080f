#pragma once

#include "framework/server/TarqServiceObjectImp.h"

// The stream object "stream.video.test" of tarq.testsvc: from Start to Stop its thread makes one
// "DATA" frame (message type 7) of "/test/frameSize" bytes (default 30000, 1 to 4194304) with
// "/param/time" set, "/test/frameRate" times a second (default 30, 1 to 1000), and hands that one
// message to every bound stream session, which paces it to its client. START, STOP and SET answer
// "OK." + the command; any other command is answered with "/interface" alone, which goes out as
// "ERROR." + the command.
//
// Frames are handed out after the object's lock is let go, so that a session's own lock is never
// taken inside it.
class TestServiceObjectStream : public TarqServiceObjectImp {
public:
    explicit TestServiceObjectStream(int nodeId);
    ~TestServiceObjectStream() override;
    TarqServiceObject* NewInstance(int nodeId) override;

    // One frame to every bound session.
    bool ThreadCall(int kind) override;
    // Reads the frame size and rate from the active tree and starts the thread.
    bool Start() override;
    // Ends the thread (waits for it) and lets go of the bound sessions.
    bool Stop() override;
    int Recv(TarqMessage& message, int argument) override;
    // The stream sessions' own START and STOP notices: nothing to do; 1.
    int Message(TarqMessage& message, int argument) override;

private:
    int m_frameSize = 30000;
    int m_frameRate = 30;
};
