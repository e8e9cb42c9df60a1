// A test connection for the registry tests.
#pragma once

#include <inet/dns/hostentry.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/runtime/client.hxx>
#include <inet/socket/socket.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace inet::test
{

struct SeenEvent
{
    bool bSocket;
    long nCode; // socket event bits or resolver status
    INetSocket* pSocket;
    std::string aHost; // host name of the resolver entry, if any
    bool bOnMainThread;
};

// Records every delivered event. Instances come from a small fixed pool when
// bPooled is set, so that a destroyed connection and its successor share
// one address.
class TestConnection : public INetClientConnection_Impl
{
public:
    static std::atomic<int> s_nLive;

    TestConnection() { ++s_nLive; }
    ~TestConnection() override
    {
        --s_nLive;
        if (m_aOnDestroy)
            m_aOnDestroy();
    }

    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry) override
    {
        m_aSeen.push_back({false, nStatus, nullptr,
                           pEntry && pEntry->getHostName() ? pEntry->getHostName() : "",
                           Application::IsMainThread()});
        return true;
    }
    bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent) override
    {
        if (m_aOnSocketEvent)
            m_aOnSocketEvent();
        m_aSeen.push_back({true, nEvent, rxSocket.get(), "", Application::IsMainThread()});
        return true;
    }

    // Storage of one connection, reused by every pooled connection.
    static void* operator new(size_t nSize)
    {
        if (s_bPooled && !s_bPoolInUse && nSize <= sizeof(s_aPool))
        {
            s_bPoolInUse = true;
            return s_aPool;
        }
        return ::operator new(nSize);
    }
    static void operator delete(void* p)
    {
        if (p == s_aPool)
        {
            s_bPoolInUse = false;
            return;
        }
        ::operator delete(p);
    }

    static bool s_bPooled;
    static bool s_bPoolInUse; // one pooled connection at a time
    alignas(std::max_align_t) static unsigned char s_aPool[512];

    std::vector<SeenEvent> m_aSeen;
    std::function<void()> m_aOnDestroy;
    std::function<void()> m_aOnSocketEvent; // runs first in handleSocketEvent
};

// The registry tests' fixture: the main thread set and accepting events,
// and no TestConnection alive before or after a test.
class RegistryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Application::SetMainThread();
        Application::SetAcceptEvents(true);
        ASSERT_EQ(0, TestConnection::s_nLive.load());
    }
    void TearDown() override
    {
        Application::ProcessPendingEvents();
        TestConnection::s_bPooled = false;
        EXPECT_EQ(0, TestConnection::s_nLive.load());
    }
};

} // namespace inet::test
