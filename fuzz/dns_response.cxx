// DNS answers as the resolver's UDP client reads them: the answer checks and
// chain extraction, caching the chain and looking it up, record decoding and
// name expansion at every early offset.
#include "dns/cache.hxx"
#include "dns/codec.hxx"

#include <inet/dns/hostentry.hxx>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const int64_t nNow = 1700000000;
    if (nSize < 2)
        return 0;
    uint16_t nId = uint16_t((pData[0] << 8) | pData[1]);
    char aQuestion[inet::dns::NAME_BUFFER];
    const char* pName = "www.example.test";
    if (inet::dns::expandName(pData, nSize, 12, aQuestion, sizeof(aQuestion)) >= 0 && aQuestion[0])
        pName = aQuestion;

    static inet::INetDNSCache_Impl aCache(64);
    for (uint16_t nType : {inet::dns::TYPE_A, inet::dns::TYPE_PTR})
    {
        std::vector<inet::INetDNSEntry_Impl*> aChain;
        inet::dns::Verdict e =
            inet::dns::checkResponse(pData, nSize, nId, nType, pName, nNow, aChain);
        if (e == inet::dns::Verdict::Answered)
        {
            aCache.insertChain(aChain, nNow);
            INetCoreDNSHostEntry aEntry(pName, 0);
            aCache.lookup(pName, nType, &aEntry, nNow);
            aCache.lookup(pName, nType, &aEntry, nNow + 100000);
        }
    }

    for (size_t nPos = 0; nPos < nSize && nPos < 48; ++nPos)
    {
        char aOut[inet::dns::NAME_BUFFER];
        inet::dns::expandName(pData, nSize, nPos, aOut, sizeof(aOut));
        inet::INetDNSEntry_Impl* pEntry = nullptr;
        if (inet::dns::createRecord(pEntry, pData, nSize, nPos, nNow) >= 0)
            delete pEntry;
    }
    return 0;
}
