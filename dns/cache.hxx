// INetDNSCache_Impl: the resolver's records, one per name (case-insensitive),
// with expiry and a least-recently-used cap. Not synchronised: the resolver
// calls it under its m_aMutex.
#pragma once

#include "dns/codec.hxx"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class INetCoreDNSHostEntry;

namespace inet
{

class INetDNSCache_Impl
{
public:
    // Holds the built-in "localhost" record (127.0.0.1, never expires, never
    // evicted) and at most nCapacity other names.
    explicit INetDNSCache_Impl(size_t nCapacity = 1024);
    virtual ~INetDNSCache_Impl();

    // Takes ownership of pEntry. Kept unless the name holds an unexpired
    // record of the same kind (address chain or pointer): first one wins.
    bool insertRecord(INetDNSEntry_Impl* pEntry, int64_t nNow);
    // Inserts an answer chain (CNAMEs, then A or PTR); takes the entries.
    void insertChain(std::vector<INetDNSEntry_Impl*>& rChain, int64_t nNow);
    // Result of a system look-up for pName: an address record under the name
    // asked for, or, when the system named a different canonical name, an
    // alias to it and the address under that name. nTtl seconds.
    void insertHostAddr(const char* pName, const char* pCanonical, uint32_t nAddr, int64_t nTtl,
                        int64_t nNow);

    // Status for pName asked with nType (1 address, 12 pointer): 1 found,
    // 2 address found that had just expired (then dropped), -2 not cached or
    // a record that does not fit the question, 3 a record of a type that is
    // never resolved (dropped), -1 bad arguments. Fills pEntry's address and
    // canonical name.
    long lookup(const char* pName, uint16_t nType, INetCoreDNSHostEntry* pEntry, int64_t nNow);

    // Number of names held, "localhost" included.
    size_t cacheSize() const { return m_aMap.size(); }
    void clearCache();

    // The wire decoders, on (message, length).
    static long expand(const unsigned char* pMsg, size_t nLen, size_t nPos, char* pOut,
                       size_t nOutSize)
    {
        return dns::expandName(pMsg, nLen, nPos, pOut, nOutSize);
    }
    static long create(INetDNSEntry_Impl*& rpEntry, const unsigned char* pMsg, size_t nLen,
                       size_t nPos, int64_t nNow)
    {
        return dns::createRecord(rpEntry, pMsg, nLen, nPos, nNow);
    }

    INetDNSCache_Impl(const INetDNSCache_Impl&) = delete;
    INetDNSCache_Impl& operator=(const INetDNSCache_Impl&) = delete;

private:
    struct Hash
    {
        size_t operator()(const std::string& r) const;
    };
    struct Node
    {
        INetDNSEntry_Impl* m_pEntry;
        bool m_bPermanent;
        std::list<std::string>::iterator m_aLru;
    };
    using Map = std::unordered_map<std::string, Node, Hash>;

    static std::string keyOf(const char* pName);
    long lookupAt(const char* pName, uint16_t nType, INetCoreDNSHostEntry* pEntry, int64_t nNow,
                  int nDepth);
    void erase(Map::iterator it);

    Map m_aMap;
    std::list<std::string> m_aLru; // most recently used first
    size_t m_nCapacity;
};

} // namespace inet
