#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValues.h"

// The client stream session: the client side of a peer's "stream." interface (JPEG video,
// G.711 audio). An object-family handle over TarqClientSessionStreamImp
// (TarqClientSessionStreamFactory, index 0; a non-zero creation argument is the transport
// type). The session finds the peer, keeps one connection to it, sends START with the stream's
// parameters whenever it (re)connects while a start is asked for, hands every "DATA" the peer
// sends to the owner's Message(message, argument), keeps the stream alive with KEEP or with a
// SET of the process's work ratio, and sends STOP and LOGOUT at the end.
//
// When the peer cannot be reached (10 s after a connection attempt) or does not answer START
// (4 s), the owner receives a "DATA" message with "/param/blank" true and "/param/error"
// "SERVICE NOT FOUND" or "START ERROR".
//
// Every operation forwards its arguments to the body, except SetTarget, which passes -1 as the
// session number. Without body: false, 0, or -1 (GetSessionNum).
class TarqClientSessionStream : public BaseObjectHandle<TarqClientSessionStream> {
public:
    using Family = BaseObjectHandle<TarqClientSessionStream>;
    TARQ_HANDLE_CONSTRUCTORS(TarqClientSessionStream, Family)

    // A deep copy: a new body that has not run its initialisation.
    virtual TarqClientSessionStream& operator=(const TarqClientSessionStream& h) {
        CopyAssign(h);
        return *this;
    }

    int Message(TarqMessage& message, int argument) override;
    int Recv(TarqMessage& message, int argument) override;
    // Queues a message of the owner's own on the connection (opening it first when needed).
    bool Send(TarqMessage& message) override;

    // The owner: a plain object (not owned; it must be a BaseMessagingObject to receive
    // anything) or a service object held by handle; argument is passed back with each message.
    virtual bool SetClient(BaseObject* owner, int argument);
    virtual bool SetClient(const TarqServiceObject& owner, int argument);
    // target: service name, "[", group index, "]" and an optional path; the whole text is the
    // node sent with START. timeout goes with START as "/param/timeout".
    virtual bool SetTarget(const char* target, const char* text1, const char* text2, int timeout,
                           int sessionNumber);
    virtual bool SetTargetNode(const char* serviceName, int group, const char* node, const char* text1,
                               const char* text2, int timeout, int sessionNumber);
    virtual bool SetTargetAddress(const char* address, int port, const char* node, const char* text1,
                                  const char* text2, int timeout, int sessionNumber);
    virtual int GetSessionNum();
    virtual bool SetTimeout(int ms);
    // Ends the peer session in order (STOP, LOGOUT, close), waiting up to timeoutMs (below 0:
    // commandTimeout) for the peer to close; true when it did.
    virtual bool ExitTarget(int timeoutMs);
    // Asks for a video stream: rate in frames per second (0 none, -n one frame every n
    // seconds), granted by the process's frame-rate governor; id -1 for none. The leaves of
    // params go with every START as "/param" entries; a leaf "realTime" false makes the stream
    // count as not real-time for the work ratio. Load control is switched on. A stream that
    // runs keeps its START; the new values go with the next one.
    virtual bool StartVideoStream(const char* interfaceName, int rate, int id, const UtilValues& params);
    virtual bool StartVideoStream(const char* interfaceName, int rate, int id);
    // Asks for an audio stream (sampleRate 0 for none); load control is switched off.
    virtual bool StartAudioStream(const char* interfaceName, int id, bool receive, int sampleRate,
                                  const UtilValues& params);
    virtual bool StartAudioStream(const char* interfaceName, int id, bool receive, int sampleRate);
    // Stops the stream: DATA no longer reaches the owner from now on; STOP follows.
    virtual bool StopStream();
    // While set, each message handed to the session carries the packet prefix it came with.
    virtual bool SetRequestHeaderData(int flag);
    // Sends the leaves of params as one SET. Started: waits up to eight polls of 50 ms for it
    // to go out (false and "SetParameters send timeout" when it did not). Not started: false at
    // once; the SET goes out when the stream has started.
    virtual bool SetParameters(const UtilValues& params);
    // Hands the leaves of params to the session as SetParameters does, without waiting for the
    // SET to go out: a caller that holds others up may not wait on the peer. false only when the
    // session's lock is not taken. Parameters posted before an earlier post went out replace it.
    virtual bool PostParameters(const UtilValues& params);
    // Switches load control (SET "/param/ratio" in place of KEEP when the ratio is due); the
    // four values are kept and not used.
    virtual bool SetLoadControlParameter(bool enable, int value1, int value2, int value3, int value4);

protected:
    explicit TarqClientSessionStream(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using TarqClientSessionStreamFactory = BaseFactory<TarqClientSessionStream>;
