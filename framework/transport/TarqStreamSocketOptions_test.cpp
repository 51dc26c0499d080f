/*
 * Checks that the socket inside a transport has TCP_NODELAY set, both when it was accepted and
 * when it connected itself. Each case joins a transport of the given type to a plain socket held
 * by the test, then looks up the option by the connection's two addresses, because the transport
 * does not hand out its socket. Both ends live in this process, so swapping the addresses reads
 * the plain end.
 */
#include "framework/transport/TarqStreamSocketOptions.h"

#include <gtest/gtest.h>

#include <optional>

#include "framework/transport/TarqTransportSocketSsp.h"
#include "framework/transport/TarqTransportSocketTcpSspWin.h"
#include "framework/transport/TarqTransportSocketTcpWin.h"
#include "framework/transport/testing/FakeSessionManagers.h"
#include "framework/transport/testing/RawSocketPeer.h"
#include "framework/transport/testing/TestTransportClient.h"
#include "framework/transport/testing/TransportTestTables.h"
#include "platform/testing/ProcessResources.h"

namespace {

struct Case {
    const char* name;
    int type;
    bool accepted;
};

class TextPacketSocketTest : public ::testing::TestWithParam<Case> {
protected:
    TransportTestTables m_tables;
    // Registered although no case names TYPE_TCP: the text-packet body of TYPE_SSP runs over an
    // inner body of this type.
    BaseFactoryEntry<TarqTransportSocketTcpWin> m_tcp{false, 0, TarqTransportSocket::TYPE_TCP, 0};
    BaseFactoryEntry<TarqTransportSocketSsp> m_ssp{false, 0, TarqTransportSocket::TYPE_SSP, 0};
    BaseFactoryEntry<TarqTransportSocketTcpSspWin> m_fused{false, 0, TarqTransportSocket::TYPE_TCP_SSP, 0};
    fake_sessions::Tables m_sessions;
    TestTransportClient m_client;
};

// A small packet right behind another (a report behind a reply) must not wait for the peer's
// delayed acknowledgement: the transport's own socket sends without Nagle's delay, at both ends.
TEST_P(TextPacketSocketTest, TheTransportsSocketSendsWithoutDelay) {
    const Case& c = GetParam();
    TarqTransportSocket transport(0, c.type, kHandleReference);
    platform::SocketAddress local;
    platform::SocketAddress peer;
    platform::Socket plain;
    if (c.accepted) {
        raw_peer::Pair pair = raw_peer::ConnectedPair();
        // Both addresses are read before the socket is moved into the transport, as the test
        // cannot ask it afterwards.
        ASSERT_TRUE(pair.accepted.GetLocalAddress(local));
        ASSERT_TRUE(pair.accepted.GetPeerAddress(peer));
        ASSERT_TRUE(TarqTransportSocketBody::Of(transport)->SetSocket(std::move(pair.accepted)));
        plain = std::move(pair.peer);
    } else {
        // Listen fills in peer, whose port the transport then connects to.
        platform::Socket listener = raw_peer::Listen(peer);
        transport.SetClient(&m_client, 0);
        ASSERT_TRUE(transport.InitSocket("127.0.0.1", peer.port, -1));
        transport.Start();
        platform::SocketAddress from;
        plain = listener.Accept(false, &from);
        ASSERT_TRUE(plain.IsValid());
        // The address the listener sees as the remote one is the transport's local address, so
        // local and peer mean the same in both branches.
        local = from;
    }
    // Needs the connection still open, which is why plain is declared outside the branches.
    EXPECT_EQ(platform::OwnSocketNoDelay(local, peer), std::optional<bool>(true));
    // The plain end is the oracle's own check that the option reads as the system sets it.
    EXPECT_EQ(platform::OwnSocketNoDelay(peer, local), std::optional<bool>(false));
    transport.Exit();
}

INSTANTIATE_TEST_SUITE_P(
    BothTransportsBothEnds, TextPacketSocketTest,
    ::testing::Values(Case{"LayerAccepted", TarqTransportSocket::TYPE_SSP, true},
                      Case{"LayerConnected", TarqTransportSocket::TYPE_SSP, false},
                      Case{"FusedAccepted", TarqTransportSocket::TYPE_TCP_SSP, true},
                      Case{"FusedConnected", TarqTransportSocket::TYPE_TCP_SSP, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
