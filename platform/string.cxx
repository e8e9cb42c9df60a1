/*
 * Implements a byte string whose length is capped at STRING_MAXLEN, with searching, tokenising,
 * comparing and number conversion on top of a std::string. Text enters mostly through AppendBytes,
 * which cuts it to the room left, or is stored first and then cut by Saturate. Either way
 * mbTruncated records the loss and stays set until the string is assigned, cleared or moved from.
 * Other methods rely on the cap, since they compute the free room as STRING_MAXLEN minus the
 * current size. Positions outside the text are clamped or ignored, and case handling covers ASCII
 * letters only.
 */
#include <inet/platform/string.hxx>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace inet
{
namespace
{
// Works on the byte value alone, without the C locale, so bytes outside A-Z, including those of
// multi-byte characters, pass through unchanged.
char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

StringCompare ToCompare(int n)
{
    return n < 0 ? COMPARE_LESS : (n > 0 ? COMPARE_GREATER : COMPARE_EQUAL);
}

// Compares at most nLen bytes of two byte ranges, the shorter one ordering first.
StringCompare CompareRanges(const char* a, size_t na, const char* b, size_t nb, size_t nLen,
                            bool bIgnoreCase)
{
    // Both lengths are clipped before the final length test, so text beyond nLen cannot affect the
    // result: "abc" and "abd" with nLen 2 both become two bytes long and compare equal.
    if (na > nLen)
        na = nLen;
    if (nb > nLen)
        nb = nLen;
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i)
    {
        // Bytes are compared as unsigned values; with a signed char, bytes from 0x80 up would
        // order before the ASCII characters instead of after them.
        unsigned char ca = static_cast<unsigned char>(bIgnoreCase ? AsciiLower(a[i]) : a[i]);
        unsigned char cb = static_cast<unsigned char>(bIgnoreCase ? AsciiLower(b[i]) : b[i]);
        if (ca != cb)
            return ca < cb ? COMPARE_LESS : COMPARE_GREATER;
    }
    // The common part is equal here, so length decides: "ab" orders before "abc".
    return ToCompare(na < nb ? -1 : (na > nb ? 1 : 0));
}

// Returns a full size_t rather than a StrLen, so an overlong C string reaches AppendBytes with its
// real length and is cut and flagged there.
size_t CStrLen(const char* p)
{
    return p ? std::strlen(p) : 0;
}
} // namespace

String::String() : mbTruncated(false) {}

String::String(const char* pStr) : mbTruncated(false)
{
    AppendBytes(pStr, CStrLen(pStr));
}

// STRING_LEN as the length means "up to the terminator", and the scan for it reads at most
// STRING_LEN bytes. With any other value exactly nLen bytes are read, embedded NULs included, so
// the buffer must hold that many.
String::String(const char* pStr, StrLen nLen) : mbTruncated(false)
{
    if (pStr)
        AppendBytes(pStr, nLen == STRING_LEN ? strnlen(pStr, STRING_LEN) : nLen);
}

String::String(char c) : maStr(1, c), mbTruncated(false) {}

// Takes a substring: a start at or past the end gives an empty string, and nCount is clipped to
// what remains. The result starts with a clear truncation flag, whatever the source's flag says.
String::String(const String& rStr, StrLen nIndex, StrLen nCount) : mbTruncated(false)
{
    if (nIndex < rStr.maStr.size())
        maStr = rStr.maStr.substr(nIndex, nCount);
}

String::String(const String&) = default;

String::String(String&& r) noexcept : maStr(std::move(r.maStr)), mbTruncated(r.mbTruncated)
{
    // A moved-from std::string has unspecified content, so the source is emptied explicitly and
    // stays usable as an empty string.
    r.maStr.clear();
    r.mbTruncated = false;
}

String::~String() = default;

// Takes nLen literally, with no STRING_LEN special case, so the bytes need no terminator. The
// token getters use it to copy slices out of the middle of maStr.
String String::FromBytes(const char* p, size_t nLen)
{
    String a;
    if (p)
        a.AppendBytes(p, nLen);
    return a;
}

String String::CreateFromNumber(long n)
{
    String a;
    a.AppendNumber(n);
    return a;
}

String String::CreateFromNumber(unsigned long n)
{
    String a;
    a.AppendNumber(n);
    return a;
}

String& String::operator=(const String&) = default;

String& String::operator=(String&& r) noexcept
{
    // Without this test a self-move would reach the clear below and lose the text.
    if (this != &r)
    {
        maStr = std::move(r.maStr);
        mbTruncated = r.mbTruncated;
        r.maStr.clear();
        r.mbTruncated = false;
    }
    return *this;
}

String& String::operator=(const char* pStr)
{
    std::string aNew(pStr ? pStr : ""); // pStr may point into this string
    maStr.swap(aNew);
    mbTruncated = false;
    Saturate();
    return *this;
}

// The new text is built in a separate buffer before the swap, so p may point into this string. A
// null p leaves the string empty.
String& String::Assign(const char* p, StrLen nLen)
{
    std::string aNew;
    if (p)
        aNew.assign(p, nLen == STRING_LEN ? strnlen(p, STRING_LEN) : nLen);
    maStr.swap(aNew);
    mbTruncated = false;
    Saturate();
    return *this;
}

void String::Clear()
{
    maStr.clear();
    mbTruncated = false;
}

// Growing pads with NUL bytes, which count as part of the text. Shrinking does not set
// mbTruncated, as only a request above STRING_MAXLEN does.
void String::SetLen(size_t nLen)
{
    if (nLen > STRING_MAXLEN)
    {
        nLen = STRING_MAXLEN;
        mbTruncated = true;
    }
    maStr.resize(nLen, '\0');
}

// Cuts text that was already stored over the limit. Callers that rebuild maStr directly must run
// this before returning, otherwise the room computed in AppendBytes and Insert would wrap around.
void String::Saturate()
{
    if (maStr.size() > STRING_MAXLEN)
    {
        maStr.resize(STRING_MAXLEN);
        mbTruncated = true;
    }
}

void String::AppendBytes(const char* p, size_t n)
{
    if (!p || !n)
        return;
    // Cannot wrap, because the stored size is kept at or below STRING_MAXLEN. When the string is
    // full the room is 0, nothing is appended and only the flag changes.
    size_t nRoom = STRING_MAXLEN - maStr.size();
    if (n > nRoom)
    {
        n = nRoom;
        mbTruncated = true;
    }
    maStr.append(p, n);
}

String& String::Append(const char* pStr)
{
    if (pStr)
    {
        // pStr may point into this string: measure before growing it.
        size_t n = std::strlen(pStr);
        std::string aCopy(pStr, n);
        AppendBytes(aCopy.data(), aCopy.size());
    }
    return *this;
}

String& String::Append(const char* pStr, StrLen nLen)
{
    if (pStr)
    {
        std::string aCopy(pStr, nLen == STRING_LEN ? strnlen(pStr, STRING_LEN) : nLen);
        AppendBytes(aCopy.data(), aCopy.size());
    }
    return *this;
}

String& String::Append(char c)
{
    AppendBytes(&c, 1);
    return *this;
}

String& String::Append(const String& rStr)
{
    if (&rStr == this)
    {
        std::string aCopy(maStr);
        AppendBytes(aCopy.data(), aCopy.size());
        if (rStr.mbTruncated)
            mbTruncated = true;
        return *this;
    }
    AppendBytes(rStr.maStr.data(), rStr.maStr.size());
    return *this;
}

String& String::AppendNumber(long n)
{
    char aBuf[24];
    // Negating in unsigned arithmetic also works for LONG_MIN, whose magnitude does not fit in a
    // long.
    unsigned long u = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    int i = sizeof(aBuf);
    // Digits are written backwards from the end of the buffer: -120 stores '0', '2', '1' and then
    // '-', which reads "-120". The do loop runs at least once, so 0 yields "0".
    do
    {
        aBuf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (n < 0)
        aBuf[--i] = '-';
    AppendBytes(aBuf + i, sizeof(aBuf) - i);
    return *this;
}

String& String::AppendNumber(unsigned long n)
{
    char aBuf[24];
    int i = sizeof(aBuf);
    do
    {
        aBuf[--i] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    AppendBytes(aBuf + i, sizeof(aBuf) - i);
    return *this;
}

String String::Copy(StrLen nIndex, StrLen nCount) const
{
    return String(*this, nIndex, nCount);
}

// A start past the end changes nothing, and nCount is clipped to the end of the text. The
// truncation flag is left as it was.
String& String::Erase(StrLen nIndex, StrLen nCount)
{
    if (nIndex < maStr.size())
        maStr.erase(nIndex, nCount);
    return *this;
}

// When room is short the inserted text is cut and the existing text is kept whole, whereas Replace
// loses bytes from the end of the result. An index past the end appends.
String& String::Insert(const String& rStr, StrLen nIndex)
{
    std::string aIns(rStr.maStr); // rStr may be this string
    size_t nRoom = STRING_MAXLEN - maStr.size();
    if (aIns.size() > nRoom)
    {
        aIns.resize(nRoom);
        mbTruncated = true;
    }
    size_t nPos = nIndex > maStr.size() ? maStr.size() : nIndex;
    maStr.insert(nPos, aIns);
    return *this;
}

String& String::Insert(char c, StrLen nIndex)
{
    return Insert(String(c), nIndex);
}

String& String::Replace(StrLen nIndex, StrLen nCount, const String& rStr)
{
    std::string aIns(rStr.maStr);
    // Position and count are clamped in this order so that the subtraction below cannot wrap. For
    // "abc" with nIndex 5, nPos becomes 3 and nDel 0, so rStr is appended.
    size_t nPos = nIndex > maStr.size() ? maStr.size() : nIndex;
    size_t nDel = nCount > maStr.size() - nPos ? maStr.size() - nPos : nCount;
    maStr.replace(nPos, nDel, aIns);
    Saturate();
    return *this;
}

void String::SetChar(StrLen nIndex, char c)
{
    if (nIndex < maStr.size())
        maStr[nIndex] = c;
}

StrLen String::Search(char c, StrLen nIndex) const
{
    size_t n = maStr.find(c, nIndex);
    return n == std::string::npos ? STRING_NOTFOUND : static_cast<StrLen>(n);
}

StrLen String::Search(const char* pStr, StrLen nIndex) const
{
    // An empty pattern counts as not found, whereas std::string::find would report a match at
    // nIndex.
    if (!pStr || !*pStr || nIndex >= maStr.size())
        return STRING_NOTFOUND;
    size_t n = maStr.find(pStr, nIndex);
    return n == std::string::npos ? STRING_NOTFOUND : static_cast<StrLen>(n);
}

StrLen String::Search(const String& rStr, StrLen nIndex) const
{
    if (rStr.maStr.empty() || nIndex >= maStr.size())
        return STRING_NOTFOUND;
    size_t n = maStr.find(rStr.maStr, nIndex);
    return n == std::string::npos ? STRING_NOTFOUND : static_cast<StrLen>(n);
}

StrLen String::SearchBackward(char c) const
{
    size_t n = maStr.rfind(c);
    return n == std::string::npos ? STRING_NOTFOUND : static_cast<StrLen>(n);
}

StrLen String::SearchAndReplaceAll(char cOld, char cNew)
{
    StrLen n = 0;
    for (char& c : maStr)
        if (c == cOld)
        {
            c = cNew;
            ++n;
        }
    return n;
}

// Scans left to right without overlap and does not rescan replaced text: replacing "aa" by "b" in
// "aaa" gives "ba" and returns 1. The result is built in aOut, so maStr stays intact for the
// search until the swap.
StrLen String::SearchAndReplaceAll(const String& rOld, const String& rNew)
{
    if (rOld.maStr.empty())
        return 0;
    std::string aOld(rOld.maStr), aNew(rNew.maStr), aOut;
    StrLen nCount = 0;
    size_t nPos = 0;
    for (;;)
    {
        size_t nHit = maStr.find(aOld, nPos);
        if (nHit == std::string::npos)
            break;
        // Past the longest string nothing more is kept: the hits are still
        // counted, the text is no longer built.
        if (aOut.size() <= STRING_MAXLEN)
        {
            aOut.append(maStr, nPos, nHit - nPos);
            aOut.append(aNew, 0, std::min<size_t>(aNew.size(), STRING_MAXLEN + 1 - aOut.size()));
        }
        // Resumes behind the whole hit. aOld is not empty here, so each round moves forward and
        // the loop ends.
        nPos = nHit + aOld.size();
        ++nCount;
    }
    if (!nCount)
        return 0;
    // The tail may run one byte past the limit on purpose: Saturate then sees an overlong string
    // and sets mbTruncated, which an exact cut here would hide.
    if (aOut.size() <= STRING_MAXLEN)
        aOut.append(maStr, nPos, STRING_MAXLEN + 1 - aOut.size());
    maStr.swap(aOut);
    Saturate();
    return nCount;
}

// Tokens count from 0 and empty ones are kept: in "a,b,c" token 1 starts at 2 and ends at 3,
// giving "b". A token number past the last gives an empty string, so it looks the same as an empty
// token; GetTokenCount tells them apart.
String String::GetToken(StrLen nToken, char cSep) const
{
    size_t nStart = 0;
    for (StrLen i = 0; i < nToken; ++i)
    {
        size_t n = maStr.find(cSep, nStart);
        if (n == std::string::npos)
            return String();
        nStart = n + 1;
    }
    size_t nEnd = maStr.find(cSep, nStart);
    if (nEnd == std::string::npos)
        nEnd = maStr.size();
    return FromBytes(maStr.data() + nStart, nEnd - nStart);
}

StrLen String::GetTokenCount(char cSep) const
{
    if (maStr.empty())
        return 0;
    // 65,534 separators make 65,535 tokens, a count that reads as
    // STRING_NOTFOUND: the count saturates at STRING_MAXLEN.
    StrLen n = 1;
    // Each separator adds one token, so "a," counts as 2, the second being empty.
    for (char c : maStr)
        if (c == cSep && n < STRING_MAXLEN)
            ++n;
    return n;
}

namespace
{
// Splits rText at cSep outside quoted regions; calls rFn(start, end) for each token
// until it returns false. Returns the token count.
template <class F>
size_t ForEachQuotedToken(const std::string& rText, const std::string& rPairs, char cSep, F rFn)
{
    // Matches GetTokenCount: empty text has no tokens, not one empty token.
    if (rText.empty())
        return 0;
    size_t nCount = 0, nStart = 0;
    char cClose = 0;
    bool bQuoted = false;
    // Runs one step past the last byte to deliver the final token, which has no separator behind
    // it. An unclosed quote ends here too, so separators after it do not split.
    for (size_t i = 0; i <= rText.size(); ++i)
    {
        if (i == rText.size())
        {
            ++nCount;
            rFn(nStart, i);
            break;
        }
        char c = rText[i];
        // Inside quotes only the matching close character matters; separators and other opening
        // quotes are plain text.
        if (bQuoted)
        {
            if (c == cClose)
                bQuoted = false;
            continue;
        }
        if (c == cSep)
        {
            ++nCount;
            if (!rFn(nStart, i))
                return nCount;
            nStart = i + 1;
            continue;
        }
        // rPairs holds open and close characters alternately, and an odd last character is
        // ignored. With the pair "" and separator ';', the text a;"b;c";d splits into a, "b;c" and
        // d.
        for (size_t k = 0; k + 1 < rPairs.size(); k += 2)
            if (c == rPairs[k])
            {
                bQuoted = true;
                cClose = rPairs[k + 1];
                break;
            }
    }
    return nCount;
}
} // namespace

String String::GetQuotedToken(StrLen nToken, const String& rQuotedPairs, char cSep) const
{
    String aResult;
    size_t nIndex = 0;
    ForEachQuotedToken(maStr, rQuotedPairs.maStr, cSep,
                       [&](size_t nStart, size_t nEnd)
                       {
                           // Returning false stops the scan once the wanted token is copied. The
                           // slice keeps its quote characters.
                           if (nIndex++ == nToken)
                           {
                               aResult = FromBytes(maStr.data() + nStart, nEnd - nStart);
                               return false;
                           }
                           return true;
                       });
    return aResult;
}

StrLen String::GetQuotedTokenCount(const String& rQuotedPairs, char cSep) const
{
    const size_t n =
        ForEachQuotedToken(maStr, rQuotedPairs.maStr, cSep, [](size_t, size_t) { return true; });
    // Saturates like GetTokenCount, so a count cannot be mistaken for STRING_NOTFOUND.
    return static_cast<StrLen>(n < STRING_MAXLEN ? n : STRING_MAXLEN);
}

StringCompare String::Compare(const String& rStr) const
{
    return CompareRanges(maStr.data(), maStr.size(), rStr.maStr.data(), rStr.maStr.size(), SIZE_MAX,
                         false);
}

StringCompare String::Compare(const String& rStr, StrLen nLen) const
{
    return CompareRanges(maStr.data(), maStr.size(), rStr.maStr.data(), rStr.maStr.size(), nLen,
                         false);
}

// A null pointer compares like an empty string. The argument ends at its first NUL while this
// string may hold NULs inside, in which case it is the longer one and orders after an otherwise
// equal argument.
StringCompare String::Compare(const char* pStr) const
{
    return CompareRanges(maStr.data(), maStr.size(), pStr ? pStr : "", CStrLen(pStr), SIZE_MAX,
                         false);
}

StringCompare String::Compare(const char* pStr, StrLen nLen) const
{
    return CompareRanges(maStr.data(), maStr.size(), pStr ? pStr : "", CStrLen(pStr), nLen, false);
}

StringCompare String::ICompare(const String& rStr) const
{
    return CompareRanges(maStr.data(), maStr.size(), rStr.maStr.data(), rStr.maStr.size(), SIZE_MAX,
                         true);
}

StringCompare String::ICompare(const String& rStr, StrLen nLen) const
{
    return CompareRanges(maStr.data(), maStr.size(), rStr.maStr.data(), rStr.maStr.size(), nLen,
                         true);
}

StringCompare String::ICompare(const char* pStr) const
{
    return CompareRanges(maStr.data(), maStr.size(), pStr ? pStr : "", CStrLen(pStr), SIZE_MAX,
                         true);
}

StringCompare String::ICompare(const char* pStr, StrLen nLen) const
{
    return CompareRanges(maStr.data(), maStr.size(), pStr ? pStr : "", CStrLen(pStr), nLen, true);
}

bool String::Equals(const char* pStr) const
{
    return Compare(pStr) == COMPARE_EQUAL;
}

bool String::EqualsIgnoreCase(const char* pStr) const
{
    return ICompare(pStr) == COMPARE_EQUAL;
}

bool String::EqualsIgnoreCase(const String& rStr) const
{
    return ICompare(rStr) == COMPARE_EQUAL;
}

String& String::Lower()
{
    for (char& c : maStr)
        c = AsciiLower(c);
    return *this;
}

String& String::Upper()
{
    for (char& c : maStr)
        c = AsciiUpper(c);
    return *this;
}

// Accepts digits only, so "-5" and " 5" fail although ToLong can read them; an empty string is not
// numeric.
bool String::IsNumeric() const
{
    if (maStr.empty())
        return false;
    for (char c : maStr)
        if (c < '0' || c > '9')
            return false;
    return true;
}

String& String::EraseLeadingChars(char c)
{
    size_t n = 0;
    while (n < maStr.size() && maStr[n] == c)
        ++n;
    maStr.erase(0, n);
    return *this;
}

String& String::EraseTrailingChars(char c)
{
    size_t n = maStr.size();
    while (n > 0 && maStr[n - 1] == c)
        --n;
    maStr.resize(n);
    return *this;
}

String& String::EraseAllChars(char c)
{
    std::string aOut;
    aOut.reserve(maStr.size());
    for (char x : maStr)
        if (x != c)
            aOut.push_back(x);
    maStr.swap(aOut);
    return *this;
}

// Skips blanks and tabs, takes one optional sign and reads digits up to the first other character:
// "12ab" gives 12, and text without digits gives 0. Overflow is not reported but clamped to the
// 32-bit range, even where long is wider.
long String::ToLong() const
{
    size_t i = 0, n = maStr.size();
    while (i < n && (maStr[i] == ' ' || maStr[i] == '\t'))
        ++i;
    bool bNeg = false;
    if (i < n && (maStr[i] == '+' || maStr[i] == '-'))
        bNeg = maStr[i++] == '-';
    // Accumulate in 64 bits and stop growing once past the 32-bit range.
    const long long nLimit = bNeg ? -static_cast<long long>(INT32_MIN) : INT32_MAX;
    long long nVal = 0;
    for (; i < n && maStr[i] >= '0' && maStr[i] <= '9'; ++i)
    {
        // Clamping after every digit keeps nVal small enough that the next multiplication by 10
        // fits in 64 bits. "-2147483649" is held at 2147483648 and returns -2147483648.
        nVal = nVal * 10 + (maStr[i] - '0');
        if (nVal > nLimit)
            nVal = nLimit;
    }
    return static_cast<long>(bNeg ? -nVal : nVal);
}

// Returns by value, and gives NUL past the end, so reading at the length behaves like a C string;
// use SetChar to write.
char String::operator[](StrLen nIndex) const
{
    return nIndex < maStr.size() ? maStr[nIndex] : '\0';
}

String operator+(const String& a, const String& b)
{
    String r(a);
    r.Append(b);
    return r;
}

String operator+(const String& a, const char* b)
{
    String r(a);
    r.Append(b);
    return r;
}

String operator+(const char* a, const String& b)
{
    String r(a);
    r.Append(b);
    return r;
}

String operator+(const String& a, char b)
{
    String r(a);
    r.Append(b);
    return r;
}

} // namespace inet
