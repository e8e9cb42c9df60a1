// A name server of the test's own, so that no name a test resolves is asked
// of a server off this machine: it answers on a loopback address of its own
// (127.53.x.y, a free port) with the addresses added to it and NXDOMAIN for
// every other name. While it lives the resolver sends every query there
// (the system's look-up is not used) and the local host name is
// "client.test".
//
// A test executable that resolves names gets one for all its tests with
//   static const bool g_bNames = inet::test::useLoopbackNameServer();
#pragma once

#include "dns/resolver_impl.hxx"
#include "support/dns_responder.hxx"
#include "support/dnswire.hxx"

#include <inet/config/config.hxx>
#include <inet/dns/resolver.hxx>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace inet::test
{

class LoopbackNameServer
{
public:
    LoopbackNameServer()
        : m_aResponder([this](const std::vector<uint8_t>& rQuery) { return answer(rQuery); }, 0)
    {
        INetConfig::getOrCreate(m_xConfig);
        m_xConfig->setNameServer(String(m_aResponder.address().c_str()));
        m_xConfig->setNameServerPort(m_aResponder.port());
        m_xConfig->setLocalHostName(String("client.test"));
        // A facade made now reads the settings; it keeps the shared resolver
        // (and so the settings) alive for the connections' own facades.
        m_pResolver = std::make_unique<INetCoreDNSResolver>();
        INetDNSResolver_Impl::getOrCreate()->configure(
            INetDNSResolver_Impl::FLAG_SOCKET | INetDNSResolver_Impl::FLAG_NAMESERVER |
            INetDNSResolver_Impl::FLAG_HOSTNAME | INetDNSResolver_Impl::FLAG_DOMAIN);
    }
    ~LoopbackNameServer()
    {
        m_pResolver.reset();
        m_xConfig->setNameServer(String(""));
        m_xConfig->setNameServerPort(53);
        m_xConfig->setLocalHostName(String(""));
    }

    bool ok() const { return m_aResponder.ok(); }
    // rName (any case) answers with the dotted address rAddr.
    void addHost(const std::string& rName, const std::string& rAddr)
    {
        std::lock_guard<std::mutex> aLock(m_aMutex);
        m_aHosts[lower(rName)] = rAddr;
    }
    size_t queryCount() { return m_aResponder.queries().size(); }

    LoopbackNameServer(const LoopbackNameServer&) = delete;
    LoopbackNameServer& operator=(const LoopbackNameServer&) = delete;

private:
    static std::string lower(std::string a)
    {
        for (char& c : a)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return a;
    }
    std::vector<DnsReply> answer(const std::vector<uint8_t>& rQuery)
    {
        if (rQuery.size() < 17)
            return {};
        std::string aName = questionName(rQuery);
        uint16_t nType = uint16_t((rQuery[rQuery.size() - 4] << 8) | rQuery[rQuery.size() - 3]);
        std::string aAddr;
        {
            std::lock_guard<std::mutex> aLock(m_aMutex);
            auto it = m_aHosts.find(lower(aName));
            if (it != m_aHosts.end())
                aAddr = it->second;
        }
        DnsWire w;
        in_addr a{};
        bool bFound = nType == 1 && !aAddr.empty() && inet_pton(AF_INET, aAddr.c_str(), &a) == 1;
        // Authoritative; NXDOMAIN for names it does not know.
        w.header(queryId(rQuery), bFound ? 0x8580 : 0x8583, 1, bFound ? 1 : 0);
        w.m_aBytes.insert(w.m_aBytes.end(), rQuery.begin() + 12, rQuery.end());
        if (bFound)
            w.a(aName, ntohl(a.s_addr));
        return {DnsReply{w.m_aBytes, false, {}}};
    }

    std::mutex m_aMutex;
    std::map<std::string, std::string> m_aHosts;
    DnsResponder m_aResponder;
    INetConfigRef m_xConfig;
    std::unique_ptr<INetCoreDNSResolver> m_pResolver;
};

// The executable's name server for all its tests (set up before the first).
class LoopbackNameServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_pServer = std::make_unique<LoopbackNameServer>();
        ASSERT_TRUE(m_pServer->ok()) << "no loopback address for the test name server";
    }
    void TearDown() override { m_pServer.reset(); }
    static LoopbackNameServer* get() { return s_pThis ? s_pThis->m_pServer.get() : nullptr; }

    LoopbackNameServerEnvironment() { s_pThis = this; }

private:
    std::unique_ptr<LoopbackNameServer> m_pServer;
    static inline LoopbackNameServerEnvironment* s_pThis = nullptr;
};

inline bool useLoopbackNameServer()
{
    ::testing::AddGlobalTestEnvironment(new LoopbackNameServerEnvironment);
    return true;
}

} // namespace inet::test
