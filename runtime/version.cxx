// The build's version record.
#include <inet/runtime/module.hxx>

#include "version.hxx"

#include <cstring>
#include <new>

#ifndef INET_BUILD_VERSION
// Fallback used only when the build does not define the macro; the same goes for the build number.
#define INET_BUILD_VERSION "010"
#endif
#ifndef INET_BUILD_NUMBER
#define INET_BUILD_NUMBER "0001"
#endif
#ifdef NDEBUG
#define INET_BUILD_LETTER 'r'
#else
#define INET_BUILD_LETTER 'd'
#endif

namespace
{

// Copies at most nWidth - 1 bytes of pText and leaves the rest NUL.
void putText(char* pField, size_t nWidth, const char* pText)
{
    size_t nLen = std::strlen(pText);
    // nWidth must be at least 1, since 0 would wrap around.
    if (nLen > nWidth - 1)
        nLen = nWidth - 1;
    // Writes no NUL itself; it relies on the field having been zeroed, as GetVersionInfo does.
    std::memcpy(pField, pText, nLen);
}

} // namespace

// Returns a new block that the caller owns, or null when memory runs out.
INetVersionInfo* GetVersionInfo()
{
    void* pBlock = ::operator new(sizeof(INetVersionInfo), std::nothrow);
    if (!pBlock)
        return nullptr;
    std::memset(pBlock, 0, sizeof(INetVersionInfo));
    INetVersionInfo* pInfo = static_cast<INetVersionInfo*>(pBlock);
    putText(pInfo->version, sizeof(pInfo->version), INET_BUILD_VERSION);
    inet::runtime::putBuildDate(pInfo->buildDate, sizeof(pInfo->buildDate), __DATE__);
    putText(pInfo->buildTime, sizeof(pInfo->buildTime), __TIME__);
    pInfo->versionLetter = INET_BUILD_LETTER;
    putText(pInfo->buildNumber, sizeof(pInfo->buildNumber), INET_BUILD_NUMBER);
    return pInfo;
}

namespace inet::runtime
{

// Drops leading and trailing blanks and folds runs into one, as __DATE__ pads a one-digit day: "A
// B" becomes "A B".
void putBuildDate(char* pField, size_t nWidth, const char* pDate)
{
    size_t n = 0;
    bool bBlank = false;
    // Keeps one byte free for the NUL.
    for (const char* p = pDate; *p && n + 1 < nWidth; ++p)
    {
        if (*p == ' ')
        {
            if (bBlank || n == 0)
                continue;
            bBlank = true;
        }
        else
            bBlank = false;
        pField[n++] = *p;
    }
    // Cutting can leave a blank at the end: "A B" with width 3 is cut to "A " and then trimmed to
    // "A".
    while (n > 0 && pField[n - 1] == ' ')
        --n;
    for (size_t i = n; i < nWidth; ++i)
        pField[i] = '\0';
}

} // namespace inet::runtime
