/*
 * Stores DNS records in a hash map keyed by lower-case name, next to a list that orders the
 * evictable names by last use. Inserting hands over an entry, which is either linked in or
 * deleted; a look-up follows aliases from name to name and drops expired records it meets. Each
 * evictable node holds its position in the list, so map and list must change together. Callers
 * pass in the current time.
 */
#include "dns/cache.hxx"

#include <inet/dns/hostentry.hxx>

#include <cstring>

namespace inet
{

namespace
{

bool isExpired(const INetDNSEntry_Impl* p, int64_t nNow)
{
    // A negative expiry means the record never expires. The limit itself still counts as valid: a
    // record with expiry 100 is good at 100 and expired at 101.
    return p->m_nExpires >= 0 && p->m_nExpires < nNow;
}

// Address chains (A, CNAME) and pointers (PTR) answer different questions.
bool isPointerKind(uint16_t nType)
{
    return nType == dns::TYPE_PTR;
}

} // namespace

size_t INetDNSCache_Impl::Hash::operator()(const std::string& r) const
{
    size_t h = 0;
    for (unsigned char c : r)
        h = h * 5 + c;
    return h;
}

// Folds ASCII letters only, whatever the locale. pName must not be null, and a trailing dot is
// kept, so "a" and "a." are different keys.
std::string INetDNSCache_Impl::keyOf(const char* pName)
{
    std::string aKey(pName);
    for (char& c : aKey)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return aKey;
}

INetDNSCache_Impl::INetDNSCache_Impl(size_t nCapacity) : m_aMap(100), m_nCapacity(nCapacity)
{
    INetDNSEntry_Impl* p = new INetDNSEntry_Impl("localhost", dns::TYPE_A, dns::CLASS_IN, -1);
    const unsigned char aLoopback[4] = {127, 0, 0, 1};
    p->setData(aLoopback, 4);
    // The permanent entry is not in the LRU list; end() is only a placeholder and must not be
    // spliced or erased. It therefore does not count against the capacity.
    m_aMap.emplace("localhost", Node{p, true, m_aLru.end()});
}

INetDNSCache_Impl::~INetDNSCache_Impl()
{
    for (auto& r : m_aMap)
        delete r.second.m_pEntry;
}

void INetDNSCache_Impl::clearCache()
{
    for (auto it = m_aMap.begin(); it != m_aMap.end();)
    {
        // Erasing invalidates the current iterator, so the next one is taken first.
        auto next = std::next(it);
        if (!it->second.m_bPermanent)
            erase(it);
        it = next;
    }
}

void INetDNSCache_Impl::erase(Map::iterator it)
{
    if (it->second.m_bPermanent)
        return;
    // The list position is read from the map node, so the node has to go last.
    delete it->second.m_pEntry;
    m_aLru.erase(it->second.m_aLru);
    m_aMap.erase(it);
}

// After a false return pEntry has been deleted and must not be used again.
bool INetDNSCache_Impl::insertRecord(INetDNSEntry_Impl* pEntry, int64_t nNow)
{
    if (!pEntry)
        return false;
    if (!pEntry->m_pName || !*pEntry->m_pName || pEntry->m_nClass != dns::CLASS_IN)
    {
        delete pEntry;
        return false;
    }
    std::string aKey = keyOf(pEntry->m_pName);
    auto it = m_aMap.find(aKey);
    if (it != m_aMap.end())
    {
        Node& rNode = it->second;
        // With a live A record present, a new A or CNAME is refused but a PTR takes its place. The
        // permanent entry is never replaced.
        bool bReplace = !rNode.m_bPermanent &&
                        (isExpired(rNode.m_pEntry, nNow) ||
                         isPointerKind(rNode.m_pEntry->m_nType) != isPointerKind(pEntry->m_nType));
        if (!bReplace)
        {
            delete pEntry;
            return false;
        }
        delete rNode.m_pEntry;
        rNode.m_pEntry = pEntry;
        // splice moves the list element without invalidating the stored iterator.
        m_aLru.splice(m_aLru.begin(), m_aLru, rNode.m_aLru);
        return true;
    }
    // The list takes its copy of the key before the next line moves the key into the map.
    m_aLru.push_front(aKey);
    m_aMap.emplace(std::move(aKey), Node{pEntry, false, m_aLru.begin()});
    while (m_aLru.size() > m_nCapacity)
    {
        auto victim = m_aMap.find(m_aLru.back());
        if (victim == m_aMap.end())
        {
            m_aLru.pop_back();
            continue;
        }
        erase(victim);
    }
    return true;
}

// Each entry is consumed whether or not it is kept, so the vector is cleared to leave no stale
// pointers.
void INetDNSCache_Impl::insertChain(std::vector<INetDNSEntry_Impl*>& rChain, int64_t nNow)
{
    for (INetDNSEntry_Impl* p : rChain)
        insertRecord(p, nNow);
    rChain.clear();
}

void INetDNSCache_Impl::insertHostAddr(const char* pName, const char* pCanonical, uint32_t nAddr,
                                       int64_t nTtl, int64_t nNow)
{
    if (!pName || !*pName)
        return;
    const char* pOwner = pName;
    // An alias to the same name would point at itself.
    if (pCanonical && *pCanonical && !dns::equalNames(pName, pCanonical))
    {
        INetDNSEntry_Impl* pAlias =
            new INetDNSEntry_Impl(pName, dns::TYPE_CNAME, dns::CLASS_IN, nNow + nTtl);
        // The extra byte stores the terminating zero, so that the target can be read back as a C
        // string.
        pAlias->setData(pCanonical, uint16_t(std::strlen(pCanonical) + 1));
        insertRecord(pAlias, nNow);
        pOwner = pCanonical;
    }
    INetDNSEntry_Impl* p = new INetDNSEntry_Impl(pOwner, dns::TYPE_A, dns::CLASS_IN, nNow + nTtl);
    // Most significant byte first: 0x7F000001 becomes 127, 0, 0, 1.
    const unsigned char aAddr[4] = {uint8_t(nAddr >> 24), uint8_t(nAddr >> 16), uint8_t(nAddr >> 8),
                                    uint8_t(nAddr)};
    p->setData(aAddr, 4);
    insertRecord(p, nNow);
}

long INetDNSCache_Impl::lookup(const char* pName, uint16_t nType, INetCoreDNSHostEntry* pEntry,
                               int64_t nNow)
{
    return lookupAt(pName, nType, pEntry, nNow, 0);
}

long INetDNSCache_Impl::lookupAt(const char* pName, uint16_t nType, INetCoreDNSHostEntry* pEntry,
                                 int64_t nNow, int nDepth)
{
    if (!pName || !pEntry)
        return -1;
    std::string aKey = keyOf(pName);
    auto it = m_aMap.find(aKey);
    if (it == m_aMap.end())
        return -2;
    Node& rNode = it->second;
    if (!rNode.m_bPermanent)
        m_aLru.splice(m_aLru.begin(), m_aLru, rNode.m_aLru);
    INetDNSEntry_Impl* p = rNode.m_pEntry;
    switch (p->m_nType)
    {
    case dns::TYPE_A:
    {
        if (nType != dns::TYPE_A || p->m_nDataLen != 4)
            return -2;
        // The address is copied out before the erase below frees the record.
        pEntry->setAddress(p->getAddress());
        if (isExpired(p, nNow))
        {
            erase(it);
            return 2;
        }
        return 1;
    }
    case dns::TYPE_CNAME:
    {
        if (nType != dns::TYPE_A)
            return -2;
        // Cached aliases may form a ring, such as a to b and b to a; the depth limit ends the
        // recursion.
        if (nDepth >= dns::MAX_CHAIN)
        {
            erase(it);
            return -2;
        }
        // A just-expired alias is served once, like an address (status 2).
        bool bExpired = isExpired(p, nNow);
        // Copy: the recursion may evict or replace this record.
        std::string aTarget(p->getTarget());
        // Each further alias overwrites this, so the last target in the chain remains.
        pEntry->setCanonicalName(aTarget.c_str());
        long nStatus = lookupAt(aTarget.c_str(), nType, pEntry, nNow, nDepth + 1);
        if (bExpired && nStatus == 1)
            nStatus = 2;
        if (nStatus != 1)
        {
            // The recursion may have erased this very record, so the old iterator cannot be used
            // and the key is looked up anew. An alias that no longer leads to a live address is
            // dropped.
            auto again = m_aMap.find(aKey);
            if (again != m_aMap.end() && again->second.m_pEntry->m_nType == dns::TYPE_CNAME)
                erase(again);
        }
        return nStatus;
    }
    case dns::TYPE_PTR:
    {
        if (nType != dns::TYPE_PTR)
            return -2;
        // An expired pointer is not served one last time as an address is.
        if (isExpired(p, nNow))
        {
            erase(it);
            return -2;
        }
        pEntry->setCanonicalName(p->getTarget());
        return 1;
    }
    default:
        erase(it);
        return 3;
    }
}

} // namespace inet
