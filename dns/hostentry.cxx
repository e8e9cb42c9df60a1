/*
 * Holds the question and the result of one look-up: host name, canonical name, dotted address,
 * port and failure reason. Both names are malloc'd strings owned by the entry, so copying
 * duplicates them, the setters free the old string and the destructor frees both. A null name
 * means that none is set or that its allocation failed.
 */
#include <inet/dns/hostentry.hxx>

#include "dns/codec.hxx"

#include <cstdlib>
#include <cstring>

namespace
{

char* copyText(const char* pText)
{
    if (!pText)
        return nullptr;
    size_t n = std::strlen(pText);
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (p)
        std::memcpy(p, pText, n + 1);
    return p;
}

} // namespace

INetCoreDNSHostEntry::INetCoreDNSHostEntry(const char* pName, unsigned short nPort)
    : m_pCanonicalName(nullptr), m_pHostName(nullptr), m_nPort(nPort), m_eFailure(FAIL_NONE)
{
    std::memset(m_aDottedAddr, 0, sizeof(m_aDottedAddr));
    if (pName)
    {
        // Spaces are dropped wherever they stand, so "a b.c" is stored as "ab.c". The buffer is
        // sized for the unfiltered text, which is never shorter than what is kept.
        size_t n = std::strlen(pName);
        m_pHostName = static_cast<char*>(std::malloc(n + 1));
        if (m_pHostName)
        {
            size_t k = 0;
            for (size_t i = 0; i < n; ++i)
                if (pName[i] != ' ')
                    m_pHostName[k++] = pName[i];
            m_pHostName[k] = 0;
        }
    }
}

INetCoreDNSHostEntry::INetCoreDNSHostEntry(const INetCoreDNSHostEntry& rOther)
    : m_pCanonicalName(copyText(rOther.m_pCanonicalName)),
      m_pHostName(copyText(rOther.m_pHostName)), m_nPort(rOther.m_nPort),
      m_eFailure(rOther.m_eFailure)
{
    std::memcpy(m_aDottedAddr, rOther.m_aDottedAddr, sizeof(m_aDottedAddr));
    // Ends the text even if the source array was filled to its last byte.
    m_aDottedAddr[sizeof(m_aDottedAddr) - 1] = 0;
}

INetCoreDNSHostEntry& INetCoreDNSHostEntry::operator=(const INetCoreDNSHostEntry& rOther)
{
    if (this == &rOther)
        return *this;
    // Copy first: the source's strings stay valid until both copies exist.
    char* pCanonical = copyText(rOther.m_pCanonicalName);
    char* pHost = copyText(rOther.m_pHostName);
    std::free(m_pCanonicalName);
    std::free(m_pHostName);
    m_pCanonicalName = pCanonical;
    m_pHostName = pHost;
    std::memcpy(m_aDottedAddr, rOther.m_aDottedAddr, sizeof(m_aDottedAddr));
    m_aDottedAddr[sizeof(m_aDottedAddr) - 1] = 0;
    m_nPort = rOther.m_nPort;
    m_eFailure = rOther.m_eFailure;
    return *this;
}

INetCoreDNSHostEntry::~INetCoreDNSHostEntry()
{
    std::free(m_pCanonicalName);
    std::free(m_pHostName);
}

void INetCoreDNSHostEntry::setHostName(const char* pName)
{
    // Copied before the free, so pName may point at the entry's own current host name. Null clears
    // the name.
    char* p = copyText(pName);
    std::free(m_pHostName);
    m_pHostName = p;
}

void INetCoreDNSHostEntry::setCanonicalName(const char* pName)
{
    // Same order as in setHostName, for a caller that passes the entry's own canonical name.
    char* p = copyText(pName);
    std::free(m_pCanonicalName);
    m_pCanonicalName = p;
}

void INetCoreDNSHostEntry::setAddress(unsigned long nAddr)
{
    inet::dns::formatDottedQuad(uint32_t(nAddr), m_aDottedAddr);
}

const char* INetCoreDNSHostEntry::getFailureText(Failure eFailure)
{
    switch (eFailure)
    {
    case FAIL_NONE:
        return "no failure";
    case FAIL_NXDOMAIN:
        return "no such name";
    case FAIL_REFUSED:
        return "refused by the name server";
    case FAIL_SERVFAIL:
        return "name server failure";
    case FAIL_RCODE:
        return "error answer";
    case FAIL_NODATA:
        return "no address for the name";
    case FAIL_MALFORMED:
        return "malformed answer";
    case FAIL_TRUNCATED:
        return "answer cut short";
    case FAIL_TIMEOUT:
        return "no answer in time";
    case FAIL_UNREACHABLE:
        return "name server unreachable";
    case FAIL_NOTFOUND:
        return "not found by the system look-up";
    }
    // Reached by a value that no case above names.
    return "unknown";
}
