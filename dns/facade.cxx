/*
 * Forwards host look-ups to the one shared resolver, which the constructor finds or creates and
 * keeps alive with a counted reference. The facade passes its own address as the owner of each
 * look-up, so that the destructor can cancel the look-ups it started before it drops its count.
 * Without a resolver the forwarding methods return false.
 */
#include "dns/resolver_impl.hxx"

INetCoreDNSResolver::INetCoreDNSResolver() : m_pImpl(nullptr)
{
    inet::ORef<inet::INetDNSResolver_Impl> xImpl;
    if (inet::INetDNSResolver_Impl::getOrCreate(xImpl))
    {
        m_pImpl = xImpl.get();
        // xImpl gives up its count at the end of this block, so the raw pointer needs one of its
        // own; the destructor returns it.
        m_pImpl->acquire();
        m_pImpl->configure(inet::INetDNSResolver_Impl::FLAG_SOCKET |
                           inet::INetDNSResolver_Impl::FLAG_NAMESERVER);
    }
}

INetCoreDNSResolver::~INetCoreDNSResolver()
{
    if (m_pImpl)
    {
        // Pending look-ups of this facade end here, without callbacks.
        m_pImpl->cancel(this);
        m_pImpl->release();
    }
}

bool INetCoreDNSResolver::GetHostName(INetCoreDNSHostEntry* pEntry)
{
    return m_pImpl && m_pImpl->getLocalHostname(pEntry);
}

bool INetCoreDNSResolver::GetHostByName(INetCoreDNSHostEntry* pEntry, INetCoreDNSCallback pCallback,
                                        void* pData)
{
    return m_pImpl && m_pImpl->getHostByName(pEntry, pCallback, pData, this);
}

bool INetCoreDNSResolver::GetHostByAddress(INetCoreDNSHostEntry* pEntry,
                                           INetCoreDNSCallback pCallback, void* pData)
{
    return m_pImpl && m_pImpl->getHostByAddr(pEntry, pCallback, pData, this);
}

bool INetCoreDNSResolver::GetMailExchangerByName(INetCoreDNSHostEntry*, INetCoreDNSCallback, void*)
{
    return false;
}
