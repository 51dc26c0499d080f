#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseLog.h"
#include "framework/client/CameraServiceObjectEventControl.h"
#include "framework/client/TarqClientSessionControlImp.h"
#include "framework/client/TarqClientSessionManagerImp.h"
#include "framework/client/TarqClientSessionPropertyImp.h"
#include "framework/client/TarqClientSessionStreamImp.h"
#include "framework/server/TarqServerSessionManagerImp.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqServerSocketTcpSspWin.h"
#include "framework/transport/TarqTransportSocketSsp.h"
#include "framework/transport/TarqTransportSocketTcpSspWin.h"
#include "framework/transport/TarqTransportSocketTcpWin.h"
#include "framework/transport/TarqTransportSocketUdpWin.h"
#include "framework/server/TarqServerSessionControl.h"
#include "framework/server/TarqServerSessionProperty.h"
#include "framework/server/TarqServerSessionService.h"
#include "framework/server/TarqServerSessionStream.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/server/TarqServiceObjectCommonImp.h"
#include "framework/server/TarqServiceObjectManager.h"
#include "framework/values/TarqMessageImp.h"

// Third set-up step: the framework classes' tables and prototypes, after the utilities. Its
// logger is made first and named "TarqFactorySetupWin" last; the destructor writes "start
// destruct" at DEBUG, then the members end in reverse order. Nothing starts.
class TarqFactorySetupWin {
public:
    TarqFactorySetupWin();
    TarqFactorySetupWin(const TarqFactorySetupWin&) = delete;
    TarqFactorySetupWin& operator=(const TarqFactorySetupWin&) = delete;
    virtual ~TarqFactorySetupWin();

private:
    BaseLog m_log{0, 0, kHandleNewValue};
    TarqMessageFactory m_messageTable{1};
    BaseFactoryEntry<TarqMessageImp> m_message{false, 0, 0, 0};
    TarqClientSessionManagerFactory m_clientSessionManagerTable{1};
    BaseFactoryEntry<TarqClientSessionManagerImp> m_clientSessionManager{false, 0, 0, 0};
    TarqServerSessionManagerFactory m_serverSessionManagerTable{1};
    BaseFactoryEntry<TarqServerSessionManagerImp> m_serverSessionManager{false, 0, 0, 0};
    TarqTransportSocketFactory m_transportTable{8};
    BaseFactoryEntry<TarqTransportSocketTcpSspWin> m_transportFused{false, 0, 0, 0};
    BaseFactoryEntry<TarqTransportSocketUdpWin> m_transportUdp{false, 0, 1, 0};
    BaseFactoryEntry<TarqTransportSocketTcpWin> m_transportTcp{false, 0, 2, 0};
    BaseFactoryEntry<TarqTransportSocketSsp> m_transportSsp{false, 0, 3, 0};
    TarqServerSocketFactory m_serverSocketTable{4};
    BaseFactoryEntry<TarqServerSocketTcpSspWin> m_serverSocket{false, 0, 0, 0};
    TarqClientSessionPropertyFactory m_clientPropertyTable{1};
    BaseFactoryEntry<TarqClientSessionPropertyImp> m_clientProperty{false, 0, 0, 0};
    // Here the client stream and control sessions (4 and 4 slots: 0).
    TarqClientSessionStreamFactory m_clientStreamTable{4};
    BaseFactoryEntry<TarqClientSessionStreamImp> m_clientStream{false, 0, 0, 0};
    TarqClientSessionControlFactory m_clientControlTable{4};
    BaseFactoryEntry<TarqClientSessionControlImp> m_clientControl{false, 0, 0, 0};
    BaseFactoryEntry<CameraServiceObjectEventControl> m_eventLogWriter{false, 0, 2, 0};
    // Server sessions: 1 to 4 register with their bodies; index 0 is left to the application
    // object.
    TarqServerSessionFactory m_serverSessionTable{8};
    BaseFactoryEntry<TarqServerSessionService> m_serverSessionService{false, 0, 1, 0};
    BaseFactoryEntry<TarqServerSessionProperty> m_serverSessionProperty{false, 0, 2, 0};
    BaseFactoryEntry<TarqServerSessionControl> m_serverSessionControl{false, 0, 3, 0};
    BaseFactoryEntry<TarqServerSessionStream> m_serverSessionStream{false, 0, 4, 0};
    // The service configuration's prototype (index 0) registers with its body.
    TarqServiceObjectCommonFactory m_serviceObjectCommonTable{1};
    BaseFactoryEntry<TarqServiceObjectCommonImp> m_serviceObjectCommon{false, 0, 0, 0};
    // Filled by the application object.
    TarqServiceObjectFactory m_serviceObjectTable{16};
    TarqServiceObjectManagerFactory m_serviceObjectManagerTable{1};
};
