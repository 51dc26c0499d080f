#pragma once

#include <cstdint>
#include <deque>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseString.h"
#include "framework/client/TarqClientConnectionMachine.h"
#include "framework/client/TarqClientSessionProperty.h"
#include "framework/client/TarqClientSessionPropertyLocal.h"
#include "framework/values/UtilValue.h"
#include "framework/values/UtilValues.h"

// The body of the client property session (TarqClientSessionPropertyFactory, index 0; the
// creation argument chooses the transport, "TarqClientSessionProperty.transportSocketType").
//
// Remote: the connection machine (TarqClientConnectionMachine) connects to the target, sends
// START on the interface "property" ("/param/node" the node, "/param/active" and
// "/param/readOnly" true when asked) once StartProperty asks for it, and every tree operation
// becomes one request of the property protocol, sent by the machine's thread in state 6 (one
// per run; one pending slot, a newer request replaces a waiting one). The caller waits up to
// commandTimeout ("TarqClientSessionProperty.commandTimeout", default 4000 ms) and gets the
// reply's result, or the operation's failure value on an "ERROR." reply, a time-out, a lock
// time-out or commandTimeout 0 (the request is still sent; its reply goes to the owner).
//
// Replies are matched to requests, not just to whoever waits: the wait is armed before the
// request is queued; the peer answers in order, so each "OK."/"ERROR." reply of a request
// word belongs to the oldest request still unanswered on the connection; it ends a wait only
// when that request is the waiting one and the reply's command word and interface are the
// awaited ones. A reply to a request whose caller gave up (time-out, commandTimeout 0) and
// any reply that answers no request go to the owner (SetClient), never to a later request.
// A value reply without one of the four type words reads as a value without type.
//
// Local ("localSetting", "localDirect" as the node): no connection, no thread; StartProperty
// loads the named service's files into the session's own tree, the tree operations work on
// it under the session lock, SaveProperty writes it back (TarqClientSessionPropertyLocal).
//
// RebootService restarts a service with the installation's restart command
// (TarqServiceRestart); it takes no lock and works in either mode.
class TarqClientSessionPropertyImp : public TarqClientSessionProperty, private TarqClientConnectionKind {
public:
    using TarqClientSessionProperty::GetId;
    using TarqClientSessionProperty::GetValue;
    using TarqClientSessionProperty::operator=;

    // Members only (the prototype starts nothing); NewInstance runs init with the argument.
    explicit TarqClientSessionPropertyImp(int argument);
    ~TarqClientSessionPropertyImp() override;

    TarqClientSessionProperty* NewInstance(int argument) override;
    // A new, initialised body with the same transport choice, local mode, service name and a
    // deep copy of the local tree; no connection state is copied.
    TarqClientSessionProperty* CloneInstance() override;

    bool ThreadCall(int kind) override;
    bool Exit() override;
    int Message(TarqMessage& message, int argument) override;
    int Recv(TarqMessage& message, int argument) override;
    // Not used by this kind: false.
    bool Send(TarqMessage& message) override;
    bool SetClient(BaseObject* owner, int value) override;
    bool SetClient(const TarqServiceObject& owner, int value) override;
    // name "[" group "]" ["/" node]: the node is "localSetting" or "localDirect" when the text
    // after the first "/" is exactly that word, else the whole text.
    bool SetTargetNode(const char* target, const char* text1, const char* text2, int timeout,
                       int sessionNumber) override;
    // The nodes "localSetting" and "localDirect" switch to local mode for the service name
    // (no lookup, no thread); any other node leaves local mode and targets the peer.
    bool SetTargetNode(const char* serviceName, int group, const char* node, const char* text1,
                       const char* text2, int timeout, int sessionNumber) override;
    bool SetTargetAddress(const char* address, int port, const char* node, const char* text1,
                          const char* text2, int timeout, int sessionNumber) override;
    int GetSessionNum() override;
    bool SetTimeout(int ms) override;
    bool ExitTarget(int timeoutMs) override;
    bool SetValue(const char* path, const UtilValue& value) override;

    // Each takes the session lock (code 0) and answers false.
    bool ReservedPropertyOperation1(int argument1, int argument2, int argument3, int argument4) override;
    bool ReservedPropertyOperation2(int argument1, int argument2, int argument3) override;
    bool ReservedPropertyOperation3(int argument1, int argument2, int argument3) override;
    bool RebootService(const char* serviceName, bool flag, int waitMs) override;
    // Local: loads the files (the arguments are not used). Remote: asks for START and waits
    // up to timeoutMs (below 0: commandTimeout) for "OK.START"; true at once when started
    // already or with 0. The start stays asked for after a failure.
    bool StartProperty(bool active, bool readOnly, int timeoutMs) override;
    // Local: true. Remote: withdraws the start and waits for "OK.STOP" as StartProperty does.
    bool StopProperty(int timeoutMs) override;

    int GetId(int parentId, const char* relativePath) override;
    int GetId(const char* path) override;
    int GetId(const BaseString& path) override;
    int GetParentId(int id) override;
    int GetChildId(int id, int index) override;
    int GetNextChildId(int id) override;
    int GetSizeOfChildlen(int id) override;
    int Find(int startId, const char* relativePath, const UtilValue& value) override;
    BaseString GetNodeName(int id) override;
    BaseString GetFullPathName(int id) override;
    UtilValue GetValue(const char* path) override;
    UtilValue GetValue(int id) override;
    int GetLong(int id, bool* ok) override;
    int GetLong(const char* path, bool* ok) override;
    // Remote: points into the session's last value reply, valid until the next one.
    const char* GetStringPtr(int id, bool* ok) override;
    const char* GetStringPtr(const char* path, bool* ok) override;
    bool GetBool(int id, bool* ok) override;
    bool GetBool(const char* path, bool* ok) override;
    float GetFloat(int id, bool* ok) override;
    float GetFloat(const char* path, bool* ok) override;
    bool SetValue(int id, const UtilValue& value) override;
    bool SetLong(const char* path, int value) override;
    bool SetLong(int id, int value) override;
    bool SetString(const char* path, const char* text) override;
    bool SetString(int id, const char* text) override;
    bool SetBool(const char* path, bool value) override;
    bool SetBool(int id, bool value) override;
    bool SetFloat(const char* path, float value) override;
    bool SetFloat(int id, float value) override;
    bool SetPassword(const char* path, const char* text) override;
    bool CheckPassword(const char* path, const char* text) override;
    bool NewChildNode(int id, int index) override;
    bool DeleteNode(int id) override;
    bool ChangeChildNode(int id, int index1, int index2) override;
    bool SaveProperty() override;
    // Remote: the tree read from the reply's data (a null tree when it does not read, on an
    // "ERROR." reply or a time-out; an empty tree with commandTimeout 0 or a lock time-out).
    // Local: a handle sharing the session's tree.
    UtilValues GetAllProperty() override;
    UtilValues CopyTree(int id) override;
    BaseString GetLastWriteTime() override;

    // end, then init with the argument.
    bool ReInit(int argument);

private:
    // One request of the property protocol, by its request code (1 to 20).
    struct Request {
        int code = 0;
        BaseString path;
        int id = -1;
        int index1 = -1;
        int index2 = -1;
        UtilValue value{0, 0, kHandleNull};
        BaseString type;
        // The reply wait armed for it; 0 when nobody waits.
        uint64_t ticket = 0;
    };
    // A request on the connection whose reply has not come yet.
    struct InFlight {
        int code;
        uint64_t ticket;
        uint64_t serial;
    };
    // The outcome of a remote request.
    struct Reply {
        // The caller waited (commandTimeout above 0).
        bool waited = false;
        bool ok = false;
        UtilValue value{0, 0, kHandleNull};
        BaseMemoryBlock data{0, 0, kHandleNull};
    };

    bool init(int argument);
    void end();
    TarqClientSessionPropertyLocal::Mode LocalMode() const;
    // Queues the request and waits for its reply; the lock (code) is held on entry and
    // released here. name is the operation's name for "timeout Error".
    Reply Remote(BaseLock& lock, Request request, int code, const char* name, bool wantData);
    // StartProperty and StopProperty: wait for the reply of START / STOP.
    bool WaitCommand(BaseLock& lock, const char* word, int wake, int timeoutMs, int code, bool start);
    // The request as a message ("/interface" the started interface).
    TarqMessage RequestMessage(const Request& request) const;
    // What the reply of the request code carries: ids and sizes as long values, texts as
    // strings, a value with its type (or none).
    static UtilValue ReplyValue(int code, const UtilValues& reply);
    static const char* CommandWord(int code);
    static BaseString TypeWord(const UtilValue& value);
    // The typed getters: by id or path, with the operation's lock code and name.
    template <class R, class Read, class Convert>
    R TypedGet(int code, const char* name, Request request, bool* ok, R failure, Read local, Convert convert);
    // The setters and node operations: true after "OK.".
    template <class Local>
    bool Change(int code, const char* name, Request request, Local local);
    // GETALL and GETTREE: the tree read from the reply's data.
    template <class Local>
    UtilValues TreeOf(const char* name, Request request, Local local);

    // TarqClientConnectionKind
    void OnConnect() override;
    bool StartCommand() override;
    int SendPending(BaseLock& lock, int code) override;
    bool StopCommand() override;
    int OnReceive(TarqMessage& message, int argument) override;

    int m_argument = 0;
    TarqClientConnectionMachine m_connection;
    BaseString m_interface{""};
    BaseString m_reqInterface{""};
    bool m_active = false;
    bool m_reqActive = false;
    bool m_readOnly = false;
    bool m_reqReadOnly = false;
    // The pending slot (code 0: empty) and the requests sent on this connection whose replies
    // have not come, oldest first.
    Request m_pending;
    std::deque<InFlight> m_inFlight;
    uint64_t m_nextSerial = 1;
    // The newest wait armed by a request, START or STOP (0: none).
    uint64_t m_armedTicket = 0;
    // The last value reply, which GetStringPtr points into.
    UtilValue m_replyValue{BaseString("")};
    // The data of the last "OK.GETALL" / "OK.GETTREE" that ended a wait, with its ticket.
    BaseMemoryBlock m_replyData{0, 0, kHandleNull};
    uint64_t m_replyDataTicket = 0;
    bool m_localSetting = false;
    bool m_localDirect = false;
    UtilValues m_tree{0, 0, kHandleReference};
    TarqClientSessionPropertyLocal m_local;
};
