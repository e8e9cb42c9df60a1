/*
 * Builds command lines from caller text and manages the memory that may hold credentials. An
 * argument is checked before it joins a line, and buffers are overwritten before they are freed or
 * emptied.
 */
#include "tcp/linebase.hxx"

#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

#include <cstring>

namespace inet::line
{

bool hasLineBreakOrNul(const char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
            return true;
    return false;
}

// The limit counts the space and the CR LF: "USER" with "bob" needs 4 + 1 + 3 + 2 = 10 octets.
// Both checks come before the first write, so rLine is unchanged on false.
bool buildCommand(const char* pVerb, const String* pArg, std::size_t nMaxLine, String& rLine)
{
    std::size_t nVerb = std::strlen(pVerb);
    std::size_t nArg = pArg ? pArg->Len() : 0;
    if (nVerb + (pArg ? 1 + nArg : 0) + 2 > nMaxLine)
        return false;
    if (pArg && hasLineBreakOrNul(*pArg))
        return false;
    rLine = pVerb;
    if (pArg)
    {
        rLine += ' ';
        rLine += *pArg;
    }
    rLine += "\r\n";
    return true;
}

void wipe(void* p, std::size_t n)
{
    if (!p)
        return;
    // Writes through a volatile pointer are kept even when the memory is not read again.
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (n--)
        *q++ = 0;
}

void wipeAndFree(void* p, std::size_t n)
{
    if (!p)
        return;
    wipe(p, n);
    sys::free(p);
}

void wipeString(String& r)
{
    if (r.Len() > 0)
        wipe(r.GetBufferAccess(), r.Len());
    r.Clear();
}

char* copyText(const char* p, std::size_t n)
{
    char* q = static_cast<char*>(sys::allocate(n + 1));
    if (!q)
        return nullptr;
    if (n)
        std::memcpy(q, p, n);
    q[n] = '\0';
    return q;
}

bool hasUsableAddress(const char* pDotted)
{
    if (!pDotted || !*pDotted)
        return false;
    // The port is only a filler; the address alone is tested.
    OInetSocketAddr aAddr(pDotted, 1);
    return aAddr.isValid() && aAddr.getAddress() != 0;
}

} // namespace inet::line
