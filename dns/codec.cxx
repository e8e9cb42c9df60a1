/*
 * Builds DNS query packets and decodes replies into INetDNSEntry_Impl records, with helpers for
 * dotted addresses and host names. checkResponse drives the decoding: it reads header and question
 * through a Cursor, has createRecord turn the answers into entries, then picks the chain that
 * leads from the asked name to the wanted type. Compressed names are unpacked by expandName, which
 * checks the bounds of both message and output. No state is kept between calls, and a failed
 * decode frees the entries it made.
 */
#include "dns/codec.hxx"

#include <inet/platform/system.hxx>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace inet
{

// A null name is stored as an empty string. If the allocation fails, m_pName stays null, which
// createRecord tests before using the entry.
INetDNSEntry_Impl::INetDNSEntry_Impl(const char* pName, uint16_t nType, uint16_t nClass,
                                     int64_t nExpires)
    : m_nType(nType), m_nClass(nClass), m_nExpires(nExpires), m_pName(nullptr), m_pData(nullptr),
      m_nDataLen(0)
{
    size_t n = pName ? std::strlen(pName) : 0;
    m_pName = static_cast<char*>(std::malloc(n + 1));
    if (m_pName)
    {
        if (n)
            std::memcpy(m_pName, pName, n);
        m_pName[n] = 0;
    }
}

INetDNSEntry_Impl::~INetDNSEntry_Impl()
{
    std::free(m_pName);
    std::free(m_pData);
}

// Replaces the data with a copy. The old block is freed first, so pData must not point into it.
// After a false return the entry holds no data.
bool INetDNSEntry_Impl::setData(const void* pData, uint16_t nLen)
{
    std::free(m_pData);
    m_pData = nullptr;
    m_nDataLen = 0;
    if (!nLen)
        return true;
    m_pData = static_cast<unsigned char*>(std::malloc(nLen));
    if (!m_pData)
        return false;
    std::memcpy(m_pData, pData, nLen);
    m_nDataLen = nLen;
    return true;
}

// Reads the bytes most significant first: 127, 0, 0, 1 gives 0x7F000001. Data that is not exactly
// four bytes long gives 0.
uint32_t INetDNSEntry_Impl::getAddress() const
{
    if (m_nDataLen != 4 || !m_pData)
        return 0;
    return (uint32_t(m_pData[0]) << 24) | (uint32_t(m_pData[1]) << 16) |
           (uint32_t(m_pData[2]) << 8) | uint32_t(m_pData[3]);
}

namespace dns
{

// Moves the cursor to just behind the name as it stands in the message, even if the name continued
// elsewhere through a pointer. A bad name puts the cursor into its failed state.
bool readName(Cursor& rCursor, char* pOut, size_t nOutSize)
{
    if (rCursor.failed())
        return false;
    long nEnd = expandName(rCursor.data(), rCursor.size(), rCursor.position(), pOut, nOutSize);
    if (nEnd < 0)
        return rCursor.fail();
    return rCursor.seek(size_t(nEnd));
}

namespace
{

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Length of pName without one trailing dot.
size_t questionLength(const char* pName)
{
    size_t n = std::strlen(pName);
    // Only one dot is dropped: "example.com." counts 11, and "." counts 0.
    if (n && pName[n - 1] == '.')
        --n;
    return n;
}

// Equality of pA (nA bytes) and the text pB, ignoring ASCII case.
bool equalNamesN(const char* pA, size_t nA, const char* pB)
{
    // The length test comes first, so a mere prefix does not match, and pA need not end at nA.
    return std::strlen(pB) == nA && sys::compareIgnoreCase(pA, pB, nA) == 0;
}

} // namespace

// Validates the name before writing anything. rLength is 0 for a bad name; for a good name it is
// the size needed, even when the call returns false because the buffer is missing or too small.
bool generateQuery(uint16_t nId, uint16_t nType, unsigned char bRecursion, const char* pName,
                   unsigned char* pBuffer, uint16_t nBufferSize, uint16_t& rLength)
{
    rLength = 0;
    if (!pName)
        return false;
    size_t n = questionLength(pName);
    // Wire form: a length byte per label plus the final zero is n + 2 bytes.
    if (n == 0 || n + 2 > 255)
        return false;
    size_t nLabel = 0;
    for (size_t i = 0; i < n; ++i)
    {
        unsigned char c = static_cast<unsigned char>(pName[i]);
        if (c == '.')
        {
            // An empty label, as in ".a" or "a..b", would be encoded as the zero byte that ends a
            // name.
            if (nLabel == 0)
                return false;
            nLabel = 0;
        }
        else if (isControl(c) || ++nLabel > 63)
            return false;
    }
    // Catches a dot still left at the end, as in "a..", where only the last one was dropped.
    if (nLabel == 0)
        return false;

    // 12 header bytes, n + 2 for the name and 4 for type and class: "example.com" has n = 11 and
    // needs 29.
    rLength = uint16_t(n + 18);
    if (!pBuffer || nBufferSize < rLength)
        return false;

    // Header: the id, then the flags with only the recursion-desired bit optional, then a question
    // count of 1.
    unsigned char* p = pBuffer;
    *p++ = uint8_t(nId >> 8);
    *p++ = uint8_t(nId);
    *p++ = bRecursion ? 0x01 : 0x00;
    *p++ = 0;
    *p++ = 0;
    *p++ = 1;
    // Zeroes the answer, authority and additional counts.
    std::memset(p, 0, 6);
    p += 6;
    size_t nStart = 0;
    for (size_t i = 0; i <= n; ++i)
    {
        // The end of the text closes the last label just as a dot would. "example.com" is written
        // as 7, "example", 3, "com", and the zero byte follows after the loop.
        if (i == n || pName[i] == '.')
        {
            *p++ = uint8_t(i - nStart);
            std::memcpy(p, pName + nStart, i - nStart);
            p += i - nStart;
            nStart = i + 1;
        }
    }
    *p++ = 0;
    *p++ = uint8_t(nType >> 8);
    *p++ = uint8_t(nType);
    *p++ = 0;
    *p++ = 1;
    return true;
}

long expandName(const unsigned char* pMsg, size_t nLen, size_t nPos, char* pOut, size_t nOutSize)
{
    if (!pMsg || !pOut || nOutSize == 0)
        return -1;
    size_t p = nPos;
    size_t nSegment = nPos; // start of the label run being read
    long nEnd = -1;         // position after the name in the original run
    int nHops = 0;
    size_t nOut = 0;
    // Counts the uncompressed wire size, starting with the final zero byte. Each label adds its
    // length plus one, up to the DNS limit of 255.
    size_t nWire = 1;
    for (;;)
    {
        if (p >= nLen)
            return -1;
        unsigned char L = pMsg[p];
        if (L == 0)
        {
            // Still negative only if no pointer was followed; otherwise the end was fixed at the
            // first pointer.
            if (nEnd < 0)
                nEnd = long(p + 1);
            break;
        }
        if ((L & 0xC0) == 0xC0)
        {
            if (p + 1 >= nLen)
                return -1;
            // The low 14 bits are an offset from the start of the message: 0xC0, 0x0C gives 12.
            size_t nTarget = (size_t(L & 0x3F) << 8) | pMsg[p + 1];
            // Only backwards, to before the current run: no loops possible.
            if (nTarget >= nSegment || ++nHops > 64)
                return -1;
            if (nEnd < 0)
                nEnd = long(p + 2);
            p = nSegment = nTarget;
            continue;
        }
        if (L & 0xC0)
            return -1; // reserved label types 0x40 and 0x80
        // p is below nLen here, so the subtraction cannot wrap.
        if (nLen - p - 1 < L)
            return -1;
        nWire += size_t(L) + 1;
        if (nWire > 255)
            return -1;
        size_t nNeed = nOut + (nOut ? 1 : 0) + L;
        // Keeps one byte free for the terminator, so the write after the loop fits.
        if (nNeed + 1 > nOutSize)
            return -1;
        if (nOut)
            pOut[nOut++] = '.';
        for (size_t i = 0; i < L; ++i)
        {
            unsigned char c = pMsg[p + 1 + i];
            // A dot inside a label would look like a separator in the text and make two different
            // names equal.
            if (isControl(c) || c == '.')
                return -1;
            pOut[nOut++] = char(c);
        }
        p += size_t(L) + 1;
    }
    pOut[nOut] = 0;
    return nEnd;
}

// Decodes one resource record and returns the position after it, with rpEntry then owned by the
// caller. On failure it returns -1 and rpEntry is null.
long createRecord(INetDNSEntry_Impl*& rpEntry, const unsigned char* pMsg, size_t nLen, size_t nPos,
                  int64_t nNow)
{
    rpEntry = nullptr;
    Cursor c(pMsg, nLen);
    char aOwner[NAME_BUFFER];
    uint16_t nType = 0, nClass = 0, nRdLen = 0;
    uint32_t nTtl = 0;
    // The tests run in wire order and stop at the first failure. The last one ensures that the
    // record data lies wholly within the message.
    if (!pMsg || !c.seek(nPos) || !readName(c, aOwner, sizeof(aOwner)) || !c.u16(nType) ||
        !c.u16(nClass) || !c.u32(nTtl) || !c.u16(nRdLen) || c.remaining() < nRdLen)
        return -1;
    size_t nRdStart = c.position();
    size_t nRdEnd = nRdStart + nRdLen;
    // A lifetime with the top bit set counts as 0, and others are capped at MAX_TTL.
    if (nTtl & 0x80000000u)
        nTtl = 0;
    if (nTtl > MAX_TTL)
        nTtl = MAX_TTL;

    INetDNSEntry_Impl* pEntry = new INetDNSEntry_Impl(aOwner, nType, nClass, nNow + int64_t(nTtl));
    bool bOk = pEntry->m_pName != nullptr;
    if (bOk)
    {
        switch (nType)
        {
        case TYPE_A:
            bOk = nRdLen == 4 && pEntry->setData(pMsg + nRdStart, 4);
            break;
        case TYPE_NS:
        case TYPE_CNAME:
        case TYPE_PTR:
        {
            char aTarget[NAME_BUFFER];
            // Passing nRdEnd as the message length keeps labels from running past this record,
            // while pointers back to earlier names still work. The name is stored expanded because
            // a pointer means nothing outside the message.
            long nEnd = expandName(pMsg, nRdEnd, nRdStart, aTarget, sizeof(aTarget));
            bOk = nEnd >= 0 && size_t(nEnd) <= nRdEnd &&
                  pEntry->setData(aTarget, uint16_t(std::strlen(aTarget) + 1));
            break;
        }
        default:
            bOk = pEntry->setData(pMsg + nRdStart, nRdLen);
            break;
        }
    }
    if (!bOk)
    {
        delete pEntry;
        return -1;
    }
    rpEntry = pEntry;
    return long(nRdEnd);
}

// Ignore means the datagram does not belong to this request; Failed means it does but gives no
// usable answer, with the reason in pFailure if given. On Answered, rChain holds the aliases in
// order and the wanted record last, all owned by the caller.
Verdict checkResponse(const unsigned char* pMsg, size_t nLen, uint16_t nId, uint16_t nType,
                      const char* pName, int64_t nNow, std::vector<INetDNSEntry_Impl*>& rChain,
                      INetCoreDNSHostEntry::Failure* pFailure)
{
    INetCoreDNSHostEntry::Failure eDummy;
    INetCoreDNSHostEntry::Failure& rFailure = pFailure ? *pFailure : eDummy;
    rFailure = INetCoreDNSHostEntry::FAIL_NONE;
    // Clears the pointers without deleting the entries, so rChain must not own any on entry.
    rChain.clear();
    if (!pMsg || !pName || nLen < 12)
        return Verdict::Ignore;
    Cursor c(pMsg, nLen);
    uint16_t nMsgId = 0, nFlags = 0, nQd = 0, nAn = 0, nNs = 0, nAr = 0;
    // These six reads need 12 bytes, which the length test above guarantees.
    c.u16(nMsgId);
    c.u16(nFlags);
    c.u16(nQd);
    c.u16(nAn);
    c.u16(nNs);
    c.u16(nAr);
    if (nMsgId != nId || nQd != 1)
        return Verdict::Ignore;
    char aQuestion[NAME_BUFFER];
    uint16_t nQType = 0, nQClass = 0;
    if (!readName(c, aQuestion, sizeof(aQuestion)) || !c.u16(nQType) || !c.u16(nQClass))
        return Verdict::Ignore;
    // The echoed question must match in type, class and name; case and one trailing dot in pName
    // do not matter.
    if (nQType != nType || nQClass != CLASS_IN ||
        !equalNamesN(pName, questionLength(pName), aQuestion))
        return Verdict::Ignore;

    // From here on the datagram is this request's answer.
    bool bResponse = (nFlags & 0x8000) != 0;
    unsigned nOpcode = (nFlags >> 11) & 0x0F;
    unsigned nRcode = nFlags & 0x0F;
    if (!bResponse || nOpcode != 0)
    {
        rFailure = INetCoreDNSHostEntry::FAIL_MALFORMED;
        return Verdict::Failed;
    }
    if (nRcode != 0)
    {
        rFailure = nRcode == 3   ? INetCoreDNSHostEntry::FAIL_NXDOMAIN
                   : nRcode == 5 ? INetCoreDNSHostEntry::FAIL_REFUSED
                   : nRcode == 2 ? INetCoreDNSHostEntry::FAIL_SERVFAIL
                                 : INetCoreDNSHostEntry::FAIL_RCODE;
        return Verdict::Failed;
    }
    if (nAn == 0)
    {
        rFailure = INetCoreDNSHostEntry::FAIL_NODATA;
        return Verdict::Failed;
    }

    std::vector<INetDNSEntry_Impl*> aRecords;
    aRecords.reserve(nAn);
    size_t nPos = c.position();
    for (unsigned i = 0; i < nAn; ++i)
    {
        INetDNSEntry_Impl* pEntry = nullptr;
        long nNext = createRecord(pEntry, pMsg, nLen, nPos, nNow);
        if (nNext < 0)
        {
            // One malformed record rejects the whole answer, including the records already
            // decoded.
            for (INetDNSEntry_Impl* p : aRecords)
                delete p;
            rFailure = INetCoreDNSHostEntry::FAIL_MALFORMED;
            return Verdict::Failed;
        }
        aRecords.push_back(pEntry);
        nPos = size_t(nNext);
    }

    // Follow the chain from the name asked: CNAMEs, then the wanted record.
    char aName[NAME_BUFFER];
    size_t nNameLen = questionLength(pName);
    // Starts from the echoed question, which has no trailing dot and came from a buffer of the
    // same size.
    std::memcpy(aName, aQuestion, std::strlen(aQuestion) + 1);
    (void)nNameLen;
    bool bFound = false;
    // Each pass scans all records, so their order in the message does not matter. For "www" as an
    // alias of "host", pass 0 takes the CNAME and pass 1 the A record of "host". At most MAX_CHAIN
    // aliases are followed.
    for (int nHop = 0; nHop <= MAX_CHAIN && !bFound; ++nHop)
    {
        INetDNSEntry_Impl** ppAlias = nullptr;
        // By reference, so that a record moved to rChain can be set to null here and escape the
        // clean-up below.
        for (INetDNSEntry_Impl*& p : aRecords)
        {
            if (!p || p->m_nClass != CLASS_IN || !equalNames(p->m_pName, aName))
                continue;
            // Tested before the alias case, so a record of the wanted type wins and a query for
            // CNAME itself is answered directly.
            if (p->m_nType == nType)
            {
                rChain.push_back(p);
                p = nullptr;
                bFound = true;
                break;
            }
            // Only remembered for now, since a record of the wanted type may still follow.
            if (p->m_nType == TYPE_CNAME && !ppAlias)
                ppAlias = &p;
        }
        if (bFound || !ppAlias || nHop == MAX_CHAIN)
            break;
        INetDNSEntry_Impl* pAlias = *ppAlias;
        *ppAlias = nullptr;
        rChain.push_back(pAlias);
        // The data length includes the terminating zero.
        std::memcpy(aName, pAlias->getTarget(), pAlias->m_nDataLen);
    }
    for (INetDNSEntry_Impl* p : aRecords)
        delete p;
    // Aliases that lead to no record of the wanted type count as no data, and their entries are
    // freed.
    if (!bFound)
    {
        for (INetDNSEntry_Impl* p : rChain)
            delete p;
        rChain.clear();
        rFailure = INetCoreDNSHostEntry::FAIL_NODATA;
        return Verdict::Failed;
    }
    return Verdict::Answered;
}

uint32_t parseDottedQuad(const char* pText)
{
    if (!pText || !*pText)
        return 0;
    uint32_t nAddr = 0;
    const char* p = pText;
    for (int nPart = 0; nPart < 4; ++nPart)
    {
        unsigned nValue = 0;
        int nDigits = 0;
        while (*p >= '0' && *p <= '9')
        {
            // Three digits at most, read as decimal even with leading zeros: "010" is 10.
            if (++nDigits > 3)
                return 0xFFFFFFFFu;
            nValue = nValue * 10 + unsigned(*p - '0');
            ++p;
        }
        if (nDigits == 0 || nValue > 255)
            return 0xFFFFFFFFu;
        nAddr = (nAddr << 8) | nValue;
        if (nPart < 3)
        {
            if (*p != '.')
                return 0xFFFFFFFFu;
            ++p;
        }
    }
    return *p ? 0xFFFFFFFFu : nAddr;
}

void formatDottedQuad(uint32_t nAddr, char* pOut)
{
    std::snprintf(pOut, 16, "%u.%u.%u.%u", unsigned(nAddr >> 24), unsigned((nAddr >> 16) & 0xFF),
                  unsigned((nAddr >> 8) & 0xFF), unsigned(nAddr & 0xFF));
}

void reverseName(uint32_t nAddr, char* pOut)
{
    std::snprintf(pOut, 32, "%u.%u.%u.%u.IN-ADDR.ARPA", unsigned(nAddr & 0xFF),
                  unsigned((nAddr >> 8) & 0xFF), unsigned((nAddr >> 16) & 0xFF),
                  unsigned(nAddr >> 24));
}

bool isHostName(const char* pName)
{
    if (!pName)
        return false;
    size_t n = std::strlen(pName);
    if (n == 0 || n > 253)
        return false;
    size_t nLabel = 0;
    for (size_t i = 0; i <= n; ++i)
    {
        char c = pName[i];
        if (i == n || c == '.')
        {
            // The empty-label test comes first, so pName[i - 1] is not read at i = 0.
            if (nLabel == 0 || nLabel > 63 || pName[i - 1] == '-' || pName[i - nLabel] == '-')
                return false;
            nLabel = 0;
            continue;
        }
        bool bLdh =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!bLdh)
            return false;
        ++nLabel;
    }
    return true;
}

bool equalNames(const char* pA, const char* pB)
{
    // Null equals nothing, not even another null.
    if (!pA || !pB)
        return false;
    return equalNamesN(pA, std::strlen(pA), pB);
}

} // namespace dns
} // namespace inet
