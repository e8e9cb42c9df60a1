#include <inet/message/messageid.hxx>

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace inet
{

namespace
{

// A domain of labels of letters, digits, "-" and "_", joined by single dots.
bool isDomain(const char* p, std::size_t n)
{
    if (n == 0 || n > 253 || p[0] == '.' || p[n - 1] == '.')
        return false;
    for (std::size_t i = 0; i < n; ++i)
    {
        char c = p[i];
        bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || (c == '.' && p[i + 1] != '.');
        if (!bOk)
            return false;
    }
    return true;
}

bool randomBytes(unsigned char* p, std::size_t n)
{
    if (getrandom(p, n, 0) == static_cast<ssize_t>(n))
        return true;
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f)
        return false;
    bool bOk = std::fread(p, 1, n, f) == n;
    std::fclose(f);
    return bOk;
}

} // namespace

bool generateMessageId(const String& rDomain, String& rId)
{
    if (!isDomain(rDomain.GetBuffer(), rDomain.Len()))
        return false;
    unsigned char aRandom[16];
    if (!randomBytes(aRandom, sizeof aRandom))
        return false;
    char aBuf[64];
    int n = std::snprintf(aBuf, sizeof aBuf, "<%llx.",
                          static_cast<unsigned long long>(std::time(nullptr)));
    for (unsigned char c : aRandom)
        n += std::snprintf(aBuf + n, sizeof aBuf - std::size_t(n), "%02x", c);
    String aId(aBuf);
    aId += '@';
    aId += rDomain;
    aId += '>';
    if (aId.IsTruncated())
        return false;
    rId = aId;
    return true;
}

} // namespace inet
