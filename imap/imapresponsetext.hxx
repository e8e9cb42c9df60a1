// Setting and extending a String in place, so that a String reused for
// every token or line keeps its buffer instead of allocating each time.
#pragma once

#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstring>

namespace inet::imap
{

// Appends the n bytes at p; as far as they fit, the rest cut with the mark.
inline void appendText(String& rText, const char* p, std::size_t n)
{
    std::size_t nLen = rText.Len();
    if (n > STRING_MAXLEN - nLen)
    {
        n = STRING_MAXLEN - nLen;
        rText.SetLen(STRING_MAXLEN + std::size_t(1)); // sets the mark
    }
    rText.SetLen(nLen + n);
    if (n)
        std::memcpy(rText.GetBufferAccess() + nLen, p, n);
}

inline void appendText(String& rText, const String& rMore)
{
    appendText(rText, rMore.GetBuffer(), rMore.Len());
}

// rText := the n bytes at p (n below STRING_MAXLEN).
inline void setText(String& rText, const char* p, std::size_t n)
{
    rText.SetLen(n);
    if (n)
        std::memcpy(rText.GetBufferAccess(), p, n);
    rText.ResetTruncated();
}

// ASCII case-insensitive equality with a NUL-terminated upper-case word;
// the length is compared first, so most mismatches cost one comparison.
inline bool isWord(const String& rText, const char* pUpper)
{
    std::size_t n = std::strlen(pUpper);
    if (rText.Len() != n)
        return false;
    const char* p = rText.GetBuffer();
    for (std::size_t i = 0; i < n; ++i)
    {
        char c = p[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - ('a' - 'A'));
        if (c != pUpper[i])
            return false;
    }
    return true;
}

} // namespace inet::imap
