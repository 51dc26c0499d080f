#pragma once

#include <cstdint>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseStopWatch.h"
#include "framework/server/TarqServerSessionTransport.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/server/TarqStreamPacing.h"
#include "framework/transport/TarqServerSession.h"

// The typed session of the interfaces beginning with "stream" (index 4 of
// TarqServerSessionFactory). "START" binds it, by "/param/id" or else by "/param/node" and the
// interface, to the service object that produces the stream (AddSession with the interface
// name, else with the kind 4), starts it and, for "stream.video" interfaces, sets the rate
// granted by the frame-rate governor for "/param/rate" (written back when it differs); the
// request then goes to the object's Recv. From then on the object hands every frame (type 7)
// to Send, which paces it (TarqStreamPacing) before the transport sees it. "KEEP" restarts a
// stopped session with a "START" notice to the object; "STOP" stops, reports rate 0 and passes
// the request on, and its reply goes out as type 11 so that the frames still queued are
// dropped first; "SET" of "/param/rate" re-paces and is passed on, of "/param/ratio" re-paces
// with no reply. A failed binding answers "ERROR.START" (-1); without a bound object other
// commands get no reply (0).
//
// Lock (2000 ms): Exit 9, Message 10, SetSocket 11, Recv 12, Send 13, time-out 14, ThreadCall
// kind 1 15. It is let go before the transport's Send, the object's Recv and the "STOP" notice
// of a closed connection; AddSession, DeleteSession of a rebinding and the other notices run
// under it.
class TarqServerSessionStream : public TarqServerSession {
public:
    using TarqServerSession::Message;
    using TarqServerSession::Recv;

    // The stream session's kind, passed to the second AddSession form.
    static constexpr int kKind = 4;

    explicit TarqServerSessionStream(int argument);
    ~TarqServerSessionStream() override;

    // kind 0: the time-out operation (a "STOP" notice to the object, then stopped); kind 1:
    // whether the session is started; other kinds false.
    bool ThreadCall(int kind) override;
    // Stops, tells a bound object DeleteSession and lets go of it and of the transport.
    bool Exit() override;
    // A message of the bound object: frames paced, others passed on; true for a frame dropped
    // by pacing or while stopped, false for one dropped after a failed send.
    bool Send(TarqMessage& message) override;
    TarqServerSession* NewInstance(int argument) override;
    TarqServerSession* CloneInstance() override;

    // Takes the lock and does nothing else: 2.
    int Message(TarqMessage& message) override;
    bool SetSocket(int sessionNumber, const TarqTransportSocket& transport) override;
    int Recv(TarqMessage& message) override;
    bool ReInit(int argument);

protected:
    // The tick count (ms) that frames are paced by.
    virtual uint32_t TickCount();

private:
    bool init(int argument);
    bool end();
    bool Bind(UtilValues& values);
    bool BindObject(TarqServiceObject& object, const char* interfaceName);
    // The governor's rate for the requested one, written back into "/param/rate" when it differs.
    void SetRate(UtilValues& values);
    void SendStartToService();
    void SendStopToService(TarqServiceObject& object);
    bool SendToTransport(TarqMessage& message);

    BaseMutexRef m_mutex{2000};
    BaseLog m_log{0, 0, kHandleNewValue};
    const unsigned m_governorKey;
    int m_sessionNum = -1;
    TarqServerSessionTransport m_transport{m_log};
    bool m_start = false;
    bool m_realTime = true;
    TarqStreamPacing m_pacing;
    std::string m_node;
    int m_serviceObjectId = -1;
    TarqServiceObject m_serviceObject{0, 0, kHandleNull};
    BaseStopWatch m_sendInCounter;
    BaseStopWatch m_sendOutCounter;
};
