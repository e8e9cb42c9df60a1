// LDAP BER codec speed: encoding and decoding of one 402-byte search entry
// (repeated) and of a 5,000-entry search result (5,000 entries and the
// final result), against OpenLDAP's liblber on the same values in the same
// run. Both sides start from the values in memory when encoding (the codec
// from its structures, liblber from bervals) and build owned copies of
// every value in the same shape when decoding. Prints PDUs per second of
// each and the ratio (library / liblber, above 1 means the library is
// faster). Best of seven rounds each.
#include <inet/ldap/ldapcodec.hxx>

#include <benchmark/benchmark.h>
#include <lber.h>
#include <openssl/asn1.h>
#include <openssl/stack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int ROUNDS = 7;
constexpr int SINGLE_REPEAT = 20000;
constexpr int RESULT_ENTRIES = 5000;
constexpr std::size_t SINGLE_SIZE = 402;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One entry's values, as both sides get them.
struct Entry
{
    int nId;
    std::string aDn;
    std::vector<std::pair<std::string, std::vector<std::string>>> aAttrs;
};

Entry makeEntry(int n, std::size_t nDescription)
{
    std::string aName = "Person " + std::to_string(100000 + n);
    Entry e;
    e.nId = 2;
    e.aDn = "cn=" + aName + ",ou=people,dc=example,dc=test";
    e.aAttrs = {
        {"objectClass", {"top", "person", "organizationalPerson", "inetOrgPerson"}},
        {"cn", {aName}},
        {"sn", {std::to_string(100000 + n)}},
        {"givenName", {"Person"}},
        {"mail", {"person" + std::to_string(100000 + n) + "@example.test"}},
        {"telephoneNumber", {"+1 555 0100", "+1 555 0199"}},
        {"title", {"Engineer"}},
        {"description", {std::string(nDescription, 'd')}},
    };
    return e;
}

ASN1_STRING* octets(const std::string& s)
{
    ASN1_STRING* p = ASN1_OCTET_STRING_new();
    ASN1_STRING_set(p, s.data(), int(s.size()));
    return p;
}

LDAP_MESSAGE* toMessage(const Entry& e)
{
    LDAP_MESSAGE* m = LDAP_MESSAGE_type_new(LDAP_OP_SEARCH_ENTRY);
    m->messageID = ASN1_INTEGER_new();
    ASN1_INTEGER_set(m->messageID, e.nId);
    ASN1_STRING_set(m->body.entry->objectName, e.aDn.data(), int(e.aDn.size()));
    for (const auto& a : e.aAttrs)
    {
        LDAP_ATTRIBUTES* p = LDAP_ATTRIBUTES_new();
        ASN1_STRING_set(p->type, a.first.data(), int(a.first.size()));
        for (const auto& v : a.second)
            OPENSSL_sk_push(p->vals, octets(v));
        OPENSSL_sk_push(m->body.entry->attributes, p);
    }
    return m;
}

LDAP_MESSAGE* doneMessage()
{
    LDAP_MESSAGE* m = LDAP_MESSAGE_type_new(LDAP_OP_SEARCH_RESULT);
    m->messageID = ASN1_INTEGER_new();
    ASN1_INTEGER_set(m->messageID, 2);
    m->body.result->resultCode = ASN1_ENUMERATED_new();
    ASN1_ENUMERATED_set(m->body.result->resultCode, 0);
    return m;
}

// The same values as liblber takes them.
struct LberEntry
{
    int nId;
    berval aDn;
    std::vector<berval> aTypes;
    std::vector<std::vector<berval>> aVals; // each ends with a null berval
};

berval bv(const std::string& s)
{
    return berval{s.size(), const_cast<char*>(s.data())};
}

LberEntry toLber(const Entry& e)
{
    LberEntry l{e.nId, bv(e.aDn), {}, {}};
    for (const auto& a : e.aAttrs)
    {
        l.aTypes.push_back(bv(a.first));
        std::vector<berval> v;
        for (const auto& s : a.second)
            v.push_back(bv(s));
        v.push_back(berval{0, nullptr});
        l.aVals.push_back(v);
    }
    return l;
}

// ---------------------------------------------------------------- encoding

// The library: each message sized, then written into the output.
std::size_t libEncode(const std::vector<LDAP_MESSAGE*>& rMsgs, std::vector<unsigned char>& rOut)
{
    std::size_t nPos = 0;
    for (const LDAP_MESSAGE* m : rMsgs)
    {
        int n = i2d_LDAP_MESSAGE(m, nullptr);
        if (n <= 0)
            return 0;
        if (rOut.size() < nPos + std::size_t(n))
            rOut.resize(2 * (nPos + std::size_t(n)));
        unsigned char* p = rOut.data() + nPos;
        i2d_LDAP_MESSAGE(m, &p);
        nPos += std::size_t(n);
    }
    return nPos;
}

// liblber: each message printed into a BER element, then copied out.
std::size_t lberEncode(const std::vector<LberEntry>& rEntries, bool bDone,
                       std::vector<unsigned char>& rOut)
{
    std::size_t nPos = 0;
    auto flush = [&](BerElement* pBer)
    {
        berval aFlat;
        if (ber_flatten2(pBer, &aFlat, 0) != 0)
            return false;
        if (rOut.size() < nPos + aFlat.bv_len)
            rOut.resize(2 * (nPos + aFlat.bv_len));
        std::copy(aFlat.bv_val, aFlat.bv_val + aFlat.bv_len, rOut.begin() + long(nPos));
        nPos += aFlat.bv_len;
        ber_free(pBer, 1);
        return true;
    };
    for (const LberEntry& e : rEntries)
    {
        BerElement* pBer = ber_alloc_t(LBER_USE_DER);
        if (ber_printf(pBer, "{it{O{", e.nId, ber_tag_t(0x64), &e.aDn) < 0)
            return 0;
        for (std::size_t i = 0; i < e.aTypes.size(); ++i)
            if (ber_printf(pBer, "{O[W]}", &e.aTypes[i], e.aVals[i].data()) < 0)
                return 0;
        if (ber_printf(pBer, "}}}") < 0 || !flush(pBer))
            return 0;
    }
    if (bDone)
    {
        BerElement* pBer = ber_alloc_t(LBER_USE_DER);
        if (ber_printf(pBer, "{it{eoo}}", 2, ber_tag_t(0x65), 0, "", ber_len_t(0), "",
                       ber_len_t(0)) < 0 ||
            !flush(pBer))
            return 0;
    }
    return nPos;
}

// ---------------------------------------------------------------- decoding

// The library: PDU after PDU from the buffer into structures, then freed.
std::size_t libDecode(const std::vector<unsigned char>& rIn)
{
    const unsigned char* p = rIn.data();
    long nLeft = long(rIn.size());
    std::size_t nCount = 0;
    while (nLeft > 0)
    {
        const unsigned char* pStart = p;
        LDAP_MESSAGE* m = d2i_LDAP_MESSAGE(nullptr, &p, nLeft);
        if (!m)
            return 0;
        nLeft -= long(p - pStart);
        LDAP_MESSAGE_free(m);
        ++nCount;
    }
    return nCount;
}

// liblber: one PDU scanned into owned values of the shape the codec builds:
// every string a separately allocated header and bytes ("O", as the codec's
// ASN.1 strings), every attribute's values an allocated array of them ("V",
// as libldap hands values to its callers). Then everything is freed.
bool lberDecodeOne(BerElement* pBer)
{
    ber_int_t nId;
    ber_tag_t nOp;
    ber_len_t nLen;
    if (ber_scanf(pBer, "{it", &nId, &nOp) == LBER_ERROR)
        return false;
    if (nOp != 0x64)
    {
        ber_int_t nCode;
        berval *pMatched = nullptr, *pText = nullptr;
        if (ber_scanf(pBer, "{eOO}", &nCode, &pMatched, &pText) == LBER_ERROR)
            return false;
        ber_bvfree(pMatched);
        ber_bvfree(pText);
        return true;
    }
    berval* pDn = nullptr;
    if (ber_scanf(pBer, "{O", &pDn) == LBER_ERROR)
        return false;
    ber_bvfree(pDn);
    char* pLast;
    for (ber_tag_t t = ber_first_element(pBer, &nLen, &pLast); t != LBER_DEFAULT;
         t = ber_next_element(pBer, &nLen, pLast))
    {
        berval* pType = nullptr;
        berval** pVals = nullptr;
        if (ber_scanf(pBer, "{O[V]}", &pType, &pVals) == LBER_ERROR)
            return false;
        ber_bvfree(pType);
        ber_bvecfree(pVals);
    }
    return true;
}

// Every PDU in turn, through one element pointed at each without copying.
std::size_t lberDecode(const std::vector<unsigned char>& rIn,
                       const std::vector<std::pair<std::size_t, std::size_t>>& rPdus)
{
    std::size_t nCount = 0;
    BerElement* pBer = ber_alloc_t(LBER_USE_DER);
    for (const auto& r : rPdus)
    {
        berval aIn{r.second,
                   reinterpret_cast<char*>(const_cast<unsigned char*>(rIn.data())) + r.first};
        ber_init2(pBer, &aIn, LBER_USE_DER);
        if (!lberDecodeOne(pBer))
            break;
        ++nCount;
    }
    ber_free(pBer, 0);
    return nCount;
}

// Where each PDU of a buffer starts and how long it is.
std::vector<std::pair<std::size_t, std::size_t>> pdus(const std::vector<unsigned char>& rIn)
{
    std::vector<std::pair<std::size_t, std::size_t>> v;
    const unsigned char* p = rIn.data();
    long nLeft = long(rIn.size());
    while (nLeft > 0)
    {
        const unsigned char* pStart = p;
        LDAP_MESSAGE* m = d2i_LDAP_MESSAGE(nullptr, &p, nLeft);
        if (!m)
            break;
        LDAP_MESSAGE_free(m);
        v.emplace_back(std::size_t(pStart - rIn.data()), std::size_t(p - pStart));
        nLeft -= long(p - pStart);
    }
    return v;
}

template <class Work> double best(Work&& w)
{
    double fBest = 1e9;
    for (int i = 0; i < ROUNDS; ++i)
    {
        auto t0 = Clock::now();
        if (!w())
            return 0;
        fBest = std::min(fBest, seconds(t0));
    }
    return fBest;
}

void report(benchmark::State& state, const char* pWhat, double nPdus, double fLib, double fLber)
{
    if (fLib <= 0 || fLber <= 0)
    {
        state.SkipWithError((std::string(pWhat) + " failed").c_str());
        return;
    }
    std::string aKey = pWhat;
    std::replace(aKey.begin(), aKey.end(), ' ', '_');
    state.counters[aKey + "_ratio"] = fLber / fLib;
    std::printf("%s: library %.0f PDUs/s, liblber %.0f PDUs/s, ratio %.2f\n", pWhat, nPdus / fLib,
                nPdus / fLber, fLber / fLib);
}

// The description length that makes the entry exactly SINGLE_SIZE bytes.
Entry singleEntry()
{
    for (std::size_t n = 0; n < SINGLE_SIZE; ++n)
    {
        Entry e = makeEntry(0, n);
        LDAP_MESSAGE* m = toMessage(e);
        int nSize = i2d_LDAP_MESSAGE(m, nullptr);
        LDAP_MESSAGE_free(m);
        if (std::size_t(nSize) == SINGLE_SIZE)
            return e;
    }
    return makeEntry(0, 0);
}

void run(benchmark::State& state, const std::vector<Entry>& rEntries, bool bDone, int nRepeat,
         const char* pName)
{
    // Each entry's values exist once on each side; a repeated entry is the
    // same values encoded again.
    std::vector<LDAP_MESSAGE*> aOwned;
    std::vector<LberEntry> aLberOnce;
    for (const Entry& e : rEntries)
    {
        aOwned.push_back(toMessage(e));
        aLberOnce.push_back(toLber(e));
    }
    std::vector<LDAP_MESSAGE*> aMsgs;
    std::vector<LberEntry> aLber;
    for (int k = 0; k < nRepeat; ++k)
    {
        aMsgs.insert(aMsgs.end(), aOwned.begin(), aOwned.end());
        aLber.insert(aLber.end(), aLberOnce.begin(), aLberOnce.end());
    }
    if (bDone)
    {
        aOwned.push_back(doneMessage());
        aMsgs.push_back(aOwned.back());
    }
    double nPdus = double(aMsgs.size());

    std::vector<unsigned char> aLibOut, aLberOut;
    std::size_t nLib = 0, nLber = 0;
    double fLibEnc = 0, fLberEnc = 0, fLibDec = 0, fLberDec = 0;
    for (auto _ : state)
    {
        fLibEnc = best([&] { return (nLib = libEncode(aMsgs, aLibOut)) > 0; });
        fLberEnc = best([&] { return (nLber = lberEncode(aLber, bDone, aLberOut)) > 0; });
        aLibOut.resize(nLib);
        aLberOut.resize(nLber);
        if (aLibOut != aLberOut)
            state.SkipWithError("the library and liblber encode different bytes");
        auto aPdus = pdus(aLibOut);
        fLibDec = best([&] { return libDecode(aLibOut) == aMsgs.size(); });
        fLberDec = best([&] { return lberDecode(aLibOut, aPdus) == aMsgs.size(); });
    }
    std::printf("%s: %zu PDUs, %zu bytes\n", pName, aMsgs.size(), aLibOut.size());
    report(state, (std::string(pName) + " encode").c_str(), nPdus, fLibEnc, fLberEnc);
    report(state, (std::string(pName) + " decode").c_str(), nPdus, fLibDec, fLberDec);
    for (LDAP_MESSAGE* m : aOwned)
        LDAP_MESSAGE_free(m);
}

void BM_SingleEntry(benchmark::State& state)
{
    run(state, {singleEntry()}, false, SINGLE_REPEAT, "402-byte entry");
}
BENCHMARK(BM_SingleEntry)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SearchResult(benchmark::State& state)
{
    std::vector<Entry> aEntries;
    for (int i = 0; i < RESULT_ENTRIES; ++i)
        aEntries.push_back(makeEntry(i, 200 + i % 50));
    run(state, aEntries, true, 1, "5000-entry result");
}
BENCHMARK(BM_SearchResult)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
