// INetCoreDNSHostEntry: a host name, a port carried for the caller, and what
// the resolver found for the name. A plain value: copies are deep, every
// string is owned by the entry. Not synchronised; one thread at a time.
//
// Reading an answer: connect to m_aDottedAddr; show m_pCanonicalName when it
// is non-null (the canonical name of an alias, or the name a reverse look-up
// found), else m_pHostName. After a look-up that ended with -2, getFailure
// tells why.
#pragma once

#include <inet/export.hxx>

class INET_API INetCoreDNSHostEntry
{
public:
    // Why a look-up found no answer (status -2); FAIL_NONE otherwise.
    enum Failure : unsigned char
    {
        FAIL_NONE = 0,
        FAIL_NXDOMAIN,    // the name server says the name does not exist
        FAIL_REFUSED,     // the name server refused the query
        FAIL_SERVFAIL,    // the name server failed
        FAIL_RCODE,       // another error code in the answer
        FAIL_NODATA,      // an answer without a usable record for the name
        FAIL_MALFORMED,   // an answer that could not be read
        FAIL_TRUNCATED,   // an answer cut short
        FAIL_TIMEOUT,     // no answer in time
        FAIL_UNREACHABLE, // the name server cannot be reached (port or host unreachable)
        FAIL_NOTFOUND     // the system's look-up found nothing
    };

    // Copies pName leaving out every space; a null pName leaves the host name
    // null. The address is empty (all zero) and there is no canonical name.
    explicit INetCoreDNSHostEntry(const char* pName = nullptr, unsigned short nPort = 0);
    INetCoreDNSHostEntry(const INetCoreDNSHostEntry& rOther);
    INetCoreDNSHostEntry& operator=(const INetCoreDNSHostEntry& rOther);
    ~INetCoreDNSHostEntry();

    // Replace the host name / canonical name with a copy of pName (null
    // clears it). Spaces are kept: these take the text as it is.
    void setHostName(const char* pName);
    void setCanonicalName(const char* pName);
    // Sets m_aDottedAddr from an address in host order (a = p0 << 24 | ...).
    void setAddress(unsigned long nAddr);

    const char* getHostName() const { return m_pHostName; }
    const char* getCanonicalName() const { return m_pCanonicalName; }
    const char* getDottedAddr() const { return m_aDottedAddr; }
    unsigned short getPort() const { return m_nPort; }
    Failure getFailure() const { return m_eFailure; }
    void setFailure(Failure eFailure) { m_eFailure = eFailure; }
    // A short English text for eFailure ("no such name", ...).
    static const char* getFailureText(Failure eFailure);

    // The IPv4 address as dotted decimal text, all zero until resolved.
    char m_aDottedAddr[16];
    // Canonical name of an alias, or the host name a reverse look-up found.
    char* m_pCanonicalName;
    // The name being resolved; for a reverse look-up the resolver rewrites
    // the caller's dotted address into the reverse-lookup name.
    char* m_pHostName;
    // Carried along for the caller; the resolver does not use it.
    unsigned short m_nPort;

private:
    Failure m_eFailure;
};
