#pragma once

#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/server/TarqServerSessionTransport.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/values/UtilValues.h"

// The typed session of the interface "property" (index 2 of TarqServerSessionFactory): a peer
// reads and edits, node by node, the configuration tree or (START with "/param/active" true)
// the active tree of a service of this program, has the program's configuration tree saved as
// its settings file, and fetches a whole tree or a subtree as values-XML text. Commands: START,
// STOP, GET, SET, FIND, ADD, DELETE, CHANGE, SAVE, GETALL, GETTREE. Each reply replaces the
// request's tree by a new one with "/interface" "property", "/command" "OK." or "ERROR." + the
// command, and the command's results; an unknown command comes back unchanged (-1).
//
// A START with "/param/readOnly" true makes the session read-only: SET, ADD, DELETE, CHANGE
// and SAVE then answer "ERROR." + the command and change nothing, until a START without it.
// GETALL and GETTREE put the whole text into the data block (the 1 MiB size class, the largest
// one when the text needs it), or answer "ERROR." + the command when it does not fit in any.
//
// The session's lock (2000 ms; Recv 5, Exit 7, Message 8, SetSocket 9, Send 10) guards the
// dispatch and the transport; the handlers run after it is let go, each tree access under the
// tree's own lock (code 0), since other sessions and the service objects share the trees.
class TarqServerSessionProperty : public TarqServerSession {
public:
    using TarqServerSession::Message;
    using TarqServerSession::Recv;

    // The size class the tree texts of GETALL and GETTREE are made in first.
    static constexpr int kTextBlockBytes = 1048576;

    explicit TarqServerSessionProperty(int argument);
    ~TarqServerSessionProperty() override;

    bool ThreadCall(int kind) override;
    // Lets go of the transport.
    bool Exit() override;
    bool Send(TarqMessage& message) override;
    TarqServerSession* NewInstance(int argument) override;
    TarqServerSession* CloneInstance() override;

    // Takes the lock and does nothing else: -1.
    int Message(TarqMessage& message) override;
    bool SetSocket(int sessionNumber, const TarqTransportSocket& transport) override;
    int Recv(TarqMessage& message) override;
    bool ReInit(int argument);

private:
    using Handler = bool (TarqServerSessionProperty::*)(const UtilValues& request, UtilValues& reply,
                                                        TarqMessage& message);

    bool init(int argument);
    static Handler HandlerOf(const std::string& command);

    bool Start(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool Stop(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool Get(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool Set(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool Find(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool Add(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool Delete(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool Change(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool Save(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool GetAll(const UtilValues& request, UtilValues& reply, TarqMessage& message);
    bool GetTree(const UtilValues& request, UtilValues& reply, TarqMessage& message);

    // One GET row on the tree, under its lock.
    bool GetByName(const std::string& name, const UtilValues& request, UtilValues& tree, UtilValues& reply);
    // The tree's whole text into the message's data block and "/data/length".
    bool PutText(UtilValues& tree, UtilValues& reply, TarqMessage& message);
    // The tree the session works on: the active one or the configuration tree.
    UtilValues& Tree() { return m_active ? m_activeProperty : m_property; }

    BaseLog m_log{kLogDebug, 0, kHandleNewValue};
    BaseMutexRef m_mutex{2000};
    int m_sessionNum = -1;
    TarqServerSessionTransport m_transport{m_log};
    UtilValues m_property{0, 0, kHandleNull};
    UtilValues m_activeProperty{0, 0, kHandleNull};
    bool m_active = false;
    bool m_readOnly = false;
};
