// Token helpers on arbitrary text (header values and reply lines are cut with
// them): tokens joined with their separator give back the text, quoted tokens
// never pass its length, and numbers stay within 32 bits.
#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 5)
        return 0;
    const char cSep = static_cast<char>(pData[0]);
    const inet::String aPairs(reinterpret_cast<const char*>(pData + 1), 4);
    const inet::String aText =
        inet::String::FromBytes(reinterpret_cast<const char*>(pData + 5), nSize - 5);

    inet::StrLen nCount = aText.GetTokenCount(cSep);
    if (nCount > 512)
        nCount = 512;
    inet::String aJoined;
    for (inet::StrLen i = 0; i < nCount; ++i)
    {
        if (i)
            aJoined += cSep;
        aJoined += aText.GetToken(i, cSep);
    }
    if (nCount < 512 && aJoined != aText)
        std::abort();

    inet::StrLen nQuoted = aText.GetQuotedTokenCount(aPairs, cSep);
    if (nQuoted > aText.GetTokenCount(cSep))
        std::abort();
    size_t nTotal = 0;
    for (inet::StrLen i = 0; i < nQuoted && i < 512; ++i)
        nTotal += aText.GetQuotedToken(i, aPairs, cSep).Len();
    if (nTotal > aText.Len())
        std::abort();

    long n = aText.ToLong();
    if (n > 2147483647L || n < -2147483647L - 1)
        std::abort();
    return 0;
}
