#pragma once

#include "framework/base/BaseStopWatch.h"
#include "framework/client/TarqClientConnectionMachine.h"
#include "framework/client/TarqClientSessionStream.h"

// The body of the client stream session. The connection, the thread and the states are the
// shared machine's; this class adds the "stream." interface: START with the requested
// interface, id, node, granted rate, sample rate, receive flag, "/param/timeout" and the leaves
// of the requested parameter tree (with every START, also after a reconnect or a start
// time-out); in the started state one pending SET of parameters, else a SET "/param/ratio" when
// load control is on and the ratio is due, else KEEP; STOP (with its rate given back to the
// governor); DATA to the owner; the "SERVICE NOT FOUND" and "START ERROR" messages; the
// transport's queues emptied at a stop time-out.
//
// Lock-site codes: 10 ThreadCall, 11 Message, 12 Recv, 14 SetClient, 15 to 20 SetTargetNode,
// SetTargetAddress, GetSessionNum, SetTimeout, ExitTarget, Exit, 21 StartVideoStream,
// 22 StartAudioStream, 23 StopStream, 24 SetParameters and PostParameters, 26 to 32 the states,
// 41 SetLoadControlParameter.
class TarqClientSessionStreamImp : public TarqClientSessionStream, private TarqClientConnectionKind {
public:
    using TarqClientSessionStream::Message;
    using TarqClientSessionStream::Recv;

    // Members only; NewInstance runs init with its argument.
    explicit TarqClientSessionStreamImp(int argument);
    ~TarqClientSessionStreamImp() override;

    TarqClientSessionStream* NewInstance(int argument) override;
    // A new body that has not run init (no transport, no thread owner).
    TarqClientSessionStream* CloneInstance() override;

    bool ThreadCall(int kind) override;
    // Clears the target only and waits up to commandTimeout for the close.
    bool Exit() override;
    int Message(TarqMessage& message, int argument) override;
    int Recv(TarqMessage& message, int argument) override;
    bool Send(TarqMessage& message) override;

    bool SetClient(BaseObject* owner, int argument) override;
    bool SetClient(const TarqServiceObject& owner, int argument) override;
    bool SetTarget(const char* target, const char* text1, const char* text2, int timeout, int sessionNumber) override;
    bool SetTargetNode(const char* serviceName, int group, const char* node, const char* text1, const char* text2,
                       int timeout, int sessionNumber) override;
    bool SetTargetAddress(const char* address, int port, const char* node, const char* text1, const char* text2,
                          int timeout, int sessionNumber) override;
    int GetSessionNum() override;
    bool SetTimeout(int ms) override;
    bool ExitTarget(int timeoutMs) override;
    bool StartVideoStream(const char* interfaceName, int rate, int id, const UtilValues& params) override;
    bool StartVideoStream(const char* interfaceName, int rate, int id) override;
    bool StartAudioStream(const char* interfaceName, int id, bool receive, int sampleRate,
                          const UtilValues& params) override;
    bool StartAudioStream(const char* interfaceName, int id, bool receive, int sampleRate) override;
    bool StopStream() override;
    bool SetRequestHeaderData(int flag) override;
    bool SetParameters(const UtilValues& params) override;
    bool PostParameters(const UtilValues& params) override;
    bool SetLoadControlParameter(bool enable, int value1, int value2, int value3, int value4) override;

    // end, then init with the transport type.
    bool ReInit(int type);

private:
    // What Post did: nothing (lock not taken), parameters kept for the stream's start, or kept
    // and the started machine woken to send them.
    static constexpr int kNotPosted = 0;
    static constexpr int kPostedPending = 1;
    static constexpr int kPostedStarted = 2;
    // Keeps a copy of params as the pending SET and wakes the machine when it is started.
    int Post(const UtilValues& params);

    // What StartVideoStream and StartAudioStream record.
    struct StartRequest {
        const char* interfaceName;
        int rate;
        int id;
        bool receive;
        int sampleRate;
        const UtilValues* params;
        bool loadControl;
    };

    bool init(int type);
    void end();
    bool requestStart(int code, const char* text, const StartRequest& request);
    // A SET on the active interface with the leaves of params.
    bool setCommand(const UtilValues& params);
    // A blank "DATA" with the error text to the owner.
    void notifyOwner(const char* error);

    void OnConnectedIdle() override;
    bool StartCommand() override;
    int SendPending(BaseLock& lock, int code) override;
    bool StopRequested() override;
    void KeepAlive() override;
    bool StopCommand() override;
    void OnConnectTimeout() override;
    void OnStartTimeout() override;
    void OnStopTimeout() override;
    int OnReceive(TarqMessage& message, int argument) override;
    int OnMessage(TarqMessage& message, int argument) override;

    static const TarqClientConnectionTraits kTraits;

    TarqClientConnectionMachine m_connection;
    // The session's key with the frame-rate governor.
    const unsigned m_governorKey;
    BaseStopWatch m_clientMessageTime{0, 0, kHandleNewValue};
    // Guarded by the machine's session lock.
    bool m_stopRequested = false;
    BaseString m_reqInterface;
    int m_reqRate = 0;
    int m_reqId = -1;
    UtilValues m_reqParameters{0, 0, kHandleNull};
    bool m_reqReceive = false;
    int m_reqSampleRate = 0;
    // Active copies: written by the machine's thread under the lock, read there.
    BaseString m_interface;
    int m_rate = 0;
    int m_id = -1;
    UtilValues m_parameters{0, 0, kHandleNull};
    bool m_receive = false;
    int m_sampleRate = 0;
    bool m_setPending = false;
    // Counts SetParameters calls, so that a SET asked for while the previous one is being sent
    // stays pending.
    unsigned m_setSerial = 0;
    UtilValues m_setParameters{0, 0, kHandleNull};
    bool m_receiving = false;
    bool m_realTime = false;
    bool m_loadControl = false;
    int m_lastRatio = 100;
    int m_lastRatioTime = 0;
    int m_loadControlValues[4] = {60, 50, 20, 1000};
};
