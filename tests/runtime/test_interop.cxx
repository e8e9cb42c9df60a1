// A registered connection talking through the real socket engine to a real
// SOCKS 4 gateway (danted) and the echo server behind it: socket events
// reach its state machine on the main thread, and the configured proxy
// policy decides whether the gateway is used.
#include <inet/config/config.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/runtime/client.hxx>
#include <inet/socket/socket.hxx>

#include "support/closed_port.hxx"
#include "support/peers.hxx"
#include "support/wait.hxx"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace inet
{
namespace
{
using test::closedPort;
using test::eventually;

// Connects, sends a line once connected and reads it back.
class EchoProbe : public INetClientConnection_Impl
{
public:
    explicit EchoProbe(std::string aText) : m_aText(std::move(aText)) {}
    ~EchoProbe() override
    {
        if (m_xSocket)
        {
            m_xSocket->deregisterEventHandler(&INetClientConnection_Impl::onSocketEvent);
            m_xSocket->close();
        }
    }

    bool open(const char* pHost, unsigned short nPort)
    {
        m_xSocket = new INetActiveTCPSocket;
        String aGateway;
        unsigned short nGatewayPort = 0;
        if (INetConfig::getSocksGateway("out://", pHost, nPort, aGateway, nGatewayPort))
        {
            m_bGateway = true;
            if (!m_xSocket->setSocksGateway(OInetSocketAddr(aGateway.GetBuffer(), nGatewayPort)))
                return false;
        }
        if (!m_xSocket->registerEventHandler(&INetClientConnection_Impl::onSocketEvent, this))
            return false;
        return m_xSocket->connect(OInetSocketAddr(pHost, nPort));
    }

    bool handleResolverEvent(long, INetCoreDNSHostEntry*) override { return false; }

    bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent) override
    {
        if (rxSocket.get() != m_xSocket.get())
            return false; // not the current socket
        if (!Application::IsMainThread())
            m_bOffMainThread = true;
        if (nEvent == (EVENT_CONNECT | 0x02))
        {
            m_bConnected = true;
            m_xSocket->send(m_aText.data(), m_aText.size());
            m_xSocket->enableEvent(EVENT_READ);
        }
        else if (nEvent == (EVENT_CONNECT | 0x04))
        {
            m_bFailed = true;
        }
        else if (nEvent & EVENT_READ)
        {
            char aBuf[256];
            long n;
            while ((n = m_xSocket->recv(aBuf, sizeof(aBuf))) > 0)
                m_aEcho.append(aBuf, static_cast<size_t>(n));
            if (n == 0)
                m_bFailed = m_aEcho.size() < m_aText.size();
        }
        return true;
    }

    bool done() const { return m_bFailed || m_aEcho.size() >= m_aText.size(); }

    std::string m_aText;
    std::string m_aEcho;
    ORef<INetActiveTCPSocket> m_xSocket;
    bool m_bGateway = false;
    bool m_bConnected = false;
    bool m_bFailed = false;
    bool m_bOffMainThread = false;
};

class RegistryInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Application::SetMainThread();
        Application::SetAcceptEvents(true);
        ASSERT_TRUE(INetConfig::getOrCreate(m_xConfig));
    }
    void TearDown() override
    {
        m_xConfig->setProxyConfig(INetProxyConfig());
        Application::ProcessPendingEvents();
    }

    void setGateway(unsigned short nPort, const char* pNoProxy)
    {
        INetProxyConfig aSet;
        aSet.m_aSocksProxyName = "127.0.0.1";
        aSet.m_nSocksProxyPort = nPort;
        if (pNoProxy)
            aSet.m_aNoProxyList = pNoProxy;
        m_xConfig->setProxyConfig(aSet);
    }

    INetConfigRef m_xConfig;
};

TEST_F(RegistryInterop, EchoThroughTheConfiguredGateway)
{
    INET_REQUIRE_PEER(aDante, "dante");
    unsigned short nEcho = static_cast<unsigned short>(std::atoi(aDante.get("ECHO_PORT").c_str()));
    setGateway(aDante.port(), nullptr);

    ORef<EchoProbe> xProbe(new EchoProbe("through the gateway, on the main thread\r\n"));
    ASSERT_TRUE(xProbe->open("127.0.0.1", nEcho));
    EXPECT_TRUE(xProbe->m_bGateway);
    ASSERT_TRUE(Application::RunUntil([&] { return xProbe->done(); }, 30000));
    EXPECT_TRUE(xProbe->m_bConnected);
    EXPECT_FALSE(xProbe->m_bFailed);
    EXPECT_EQ(xProbe->m_aText, xProbe->m_aEcho);
    EXPECT_FALSE(xProbe->m_bOffMainThread);
}

TEST_F(RegistryInterop, DeadGatewayIsUsedUnlessTheHostIsExcluded)
{
    INET_REQUIRE_PEER(aDante, "dante");
    unsigned short nEcho = static_cast<unsigned short>(std::atoi(aDante.get("ECHO_PORT").c_str()));
    unsigned short nDead = closedPort();
    ASSERT_NE(0, nDead);

    // The policy routes the connection through the (dead) gateway: it fails.
    setGateway(nDead, "other.example");
    {
        ORef<EchoProbe> xProbe(new EchoProbe("x\r\n"));
        bool bStarted = xProbe->open("127.0.0.1", nEcho);
        EXPECT_TRUE(xProbe->m_bGateway);
        if (bStarted)
        {
            ASSERT_TRUE(Application::RunUntil([&] { return xProbe->done(); }, 30000));
        }
        EXPECT_FALSE(xProbe->m_bConnected);
    }

    // Excluded by the no-proxy list (host without port, blanks, any case):
    // a direct connection that works.
    setGateway(nDead, " other.example ; 127.0.0.*");
    ORef<EchoProbe> xProbe(new EchoProbe("direct\r\n"));
    ASSERT_TRUE(xProbe->open("127.0.0.1", nEcho));
    EXPECT_FALSE(xProbe->m_bGateway);
    ASSERT_TRUE(Application::RunUntil([&] { return xProbe->done(); }, 30000));
    EXPECT_TRUE(xProbe->m_bConnected);
    EXPECT_EQ(xProbe->m_aText, xProbe->m_aEcho);
}

// A connection released while its events are still queued: the events
// are dropped, and the sockets' counts held by them are released.
TEST_F(RegistryInterop, ConnectionGoneBeforeItsEventsAreDelivered)
{
    INET_REQUIRE_PEER(aDante, "dante");
    unsigned short nEcho = static_cast<unsigned short>(std::atoi(aDante.get("ECHO_PORT").c_str()));
    m_xConfig->setProxyConfig(INetProxyConfig());

    ORef<EchoProbe> xProbe(new EchoProbe("late\r\n"));
    ASSERT_TRUE(xProbe->open("127.0.0.1", nEcho));
    ORef<INetActiveTCPSocket> xSocket = xProbe->m_xSocket;
    // Wait for the connect event to be queued for the main thread, then drop
    // the connection before it runs.
    ASSERT_TRUE(eventually([] { return Application::GetPendingCount() > 0; }));
    xProbe.clear();
    EXPECT_EQ(1u, Application::ProcessPendingEvents());
    // Only the socket engine's own in-flight counts may remain for a moment.
    EXPECT_TRUE(eventually([&] { return xSocket->getReferenceCount() == 1; }));
}

} // namespace
} // namespace inet
