// Shared helpers of the resolver tests: a callback recorder and the
// configuration the resolver reads.
#pragma once

#include "dns/resolver_impl.hxx"

#include <inet/config/config.hxx>
#include <inet/dns/resolver.hxx>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace inet::test
{

// Records every callback with a copy of the entry it was given.
class DnsRecorder
{
public:
    struct Call
    {
        long nStatus;
        std::string aHost, aCanonical, aAddr;
        std::thread::id aThread;
        INetCoreDNSHostEntry::Failure eFailure;
    };

    static unsigned char callback(long nStatus, INetCoreDNSHostEntry* pEntry, void* pData)
    {
        auto* pThis = static_cast<DnsRecorder*>(pData);
        std::lock_guard<std::mutex> aLock(pThis->m_aMutex);
        pThis->m_aCalls.push_back({nStatus, pEntry->m_pHostName ? pEntry->m_pHostName : "",
                                   pEntry->m_pCanonicalName ? pEntry->m_pCanonicalName : "",
                                   pEntry->m_aDottedAddr, std::this_thread::get_id(),
                                   pEntry->getFailure()});
        pThis->m_aChanged.notify_all();
        return 1;
    }

    // Waits (at most a minute, as a guard against hanging) for n calls.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> aLock(m_aMutex);
        return m_aChanged.wait_for(aLock, std::chrono::seconds(60),
                                   [&] { return m_aCalls.size() >= n; });
    }
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> aLock(m_aMutex);
        return m_aCalls;
    }
    std::vector<long> statuses()
    {
        std::vector<long> a;
        for (const Call& c : calls())
            a.push_back(c.nStatus);
        return a;
    }
    Call last()
    {
        std::lock_guard<std::mutex> aLock(m_aMutex);
        return m_aCalls.empty() ? Call{99, "", "", "", {}, INetCoreDNSHostEntry::FAIL_NONE}
                                : m_aCalls.back();
    }

private:
    std::mutex m_aMutex;
    std::condition_variable m_aChanged;
    std::vector<Call> m_aCalls;
};

// Sets the name server and local host name the next resolver reads, and
// holds the configuration for the test's duration.
class DnsConfig
{
public:
    DnsConfig(const std::string& rServer, const std::string& rHostName, unsigned short nPort = 53)
    {
        INetConfig::getOrCreate(m_xConfig);
        m_xConfig->setNameServer(String(rServer.c_str()));
        m_xConfig->setNameServerPort(nPort);
        m_xConfig->setLocalHostName(String(rHostName.c_str()));
    }
    ~DnsConfig()
    {
        m_xConfig->setNameServer(String(""));
        m_xConfig->setNameServerPort(53);
        m_xConfig->setLocalHostName(String(""));
    }

private:
    INetConfigRef m_xConfig;
};

// Makes the shared resolver read the local host name again. A resolver of an
// earlier test may still be alive (a look-up thread can hold it a moment
// longer), and it reads the host name only once. Returns its flags.
inline unsigned long reconfigure()
{
    INetDNSResolver_Impl* p = INetDNSResolver_Impl::getOrCreate();
    p->configure(INetDNSResolver_Impl::FLAG_SOCKET | INetDNSResolver_Impl::FLAG_NAMESERVER |
                 INetDNSResolver_Impl::FLAG_HOSTNAME | INetDNSResolver_Impl::FLAG_DOMAIN);
    return p->getFlags();
}

// Flags that make a look-up go over the own UDP client.
constexpr unsigned long OWN_PATH =
    INetDNSResolver_Impl::FLAG_SOCKET | INetDNSResolver_Impl::FLAG_NAMESERVER |
    INetDNSResolver_Impl::FLAG_HOSTNAME | INetDNSResolver_Impl::FLAG_DOMAIN;

} // namespace inet::test
