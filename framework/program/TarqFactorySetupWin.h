#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseLog.h"
#include "framework/client/CameraServiceObjectEventControl.h"
#include "framework/transport/TarqClientSessionManager.h"
#include "framework/client/TarqClientSessionProperty.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqServerSessionManager.h"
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
    BaseLog m_log{0, 0, 1};
    TarqMessageFactory m_messageTable{1};
    BaseFactoryEntry<TarqMessageImp> m_message{false, 0, 0, 0};
    // The two managers' singletons (index 0) register with their bodies.
    TarqClientSessionManagerFactory m_clientSessionManagerTable{1};
    TarqServerSessionManagerFactory m_serverSessionManagerTable{1};
    // Here, each with its prototypes: transports (TarqTransportSocketFactory 8: 0 to 3) and the
    // server socket (TarqServerSocketFactory 4: 0).
    // The property session's prototype (index 0) registers with its body.
    TarqClientSessionPropertyFactory m_clientPropertyTable{1};
    // Here the client stream and control sessions (4 and 4 slots: 0).
    BaseFactoryEntry<CameraServiceObjectEventControl> m_eventLogWriter{false, 0, 2, 0};
    // Server sessions: 1 to 4 register with their bodies; index 0 is left to the application
    // object.
    TarqServerSessionFactory m_serverSessionTable{8};
    // The service configuration's prototype (index 0) registers with its body.
    TarqServiceObjectCommonFactory m_serviceObjectCommonTable{1};
    BaseFactoryEntry<TarqServiceObjectCommonImp> m_serviceObjectCommon{false, 0, 0, 0};
    // Filled by the application object.
    TarqServiceObjectFactory m_serviceObjectTable{16};
    TarqServiceObjectManagerFactory m_serviceObjectManagerTable{1};
};
