#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/client/TarqClientSessionManagerImp.h"
#include "framework/transport/TarqTransportSocketSsp.h"
#include "framework/transport/TarqTransportSocketTcpSspWin.h"
#include "framework/transport/TarqTransportSocketTcpWin.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "framework/values/UtilValuesCipherImp.h"
#include "framework/values/UtilValuesIOXML.h"

// The tables every client session needs in a test, until the program set-up exists: those of
// TransportTestTables, the values reader (the service list), the TCP and text-packet transports
// and the client-session manager, which reads the service list when it is made. The test adds
// the table of the session kind it uses after this object. Handles made by the test must go
// before this object does.
class ClientSessionTestTables {
private:
    TransportTestTables m_transport;
    UtilValuesCipherFactory m_cipherTable{1};
    BaseFactoryEntry<UtilValuesCipherImp> m_cipher{false, 0, 0, 0};
    UtilValuesIOFactory m_ioTable{1};
    BaseFactoryEntry<UtilValuesIOXML> m_io{false, 0, 0, 0};
    BaseFactoryEntry<TarqTransportSocketTcpSspWin> m_fused{false, 0, TarqTransportSocket::TYPE_TCP_SSP, 0};
    BaseFactoryEntry<TarqTransportSocketTcpWin> m_tcp{false, 0, TarqTransportSocket::TYPE_TCP, 0};
    BaseFactoryEntry<TarqTransportSocketSsp> m_ssp{false, 0, TarqTransportSocket::TYPE_SSP, 0};
    TarqClientSessionManagerFactory m_managerTable{1};
    BaseFactoryEntry<TarqClientSessionManagerImp> m_manager{false, 0, 0, 0};
};
