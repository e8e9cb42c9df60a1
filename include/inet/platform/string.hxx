// String: 8-bit text with 16-bit lengths and indexes.
// A value type; one object must not be used from two threads at once without a
// lock. Lengths never pass STRING_MAXLEN: an operation that would grow the text
// beyond it keeps the first STRING_MAXLEN characters, sets IsTruncated() and
// never writes past its buffer nor wraps an index.
#pragma once

#include <inet/export.hxx>

#include <cstddef>
#include <string>

namespace inet
{
using StrLen = unsigned short;

constexpr StrLen STRING_NOTFOUND = 0xFFFF;
constexpr StrLen STRING_LEN = 0xFFFF;
constexpr StrLen STRING_MAXLEN = 0xFFFE;

enum StringCompare
{
    COMPARE_LESS = -1,
    COMPARE_EQUAL = 0,
    COMPARE_GREATER = 1
};

class INET_API String
{
public:
    String();
    String(const char* pStr); // implicit; null gives the empty string
    String(const char* pStr, StrLen nLen);
    explicit String(char c);
    String(const String& rStr, StrLen nIndex, StrLen nCount);
    String(const String&);
    String(String&&) noexcept;
    ~String();

    // Bytes of any length (a size_t count), saturating at STRING_MAXLEN.
    static String FromBytes(const char* p, size_t nLen);
    static String CreateFromNumber(long n);
    static String CreateFromNumber(unsigned long n);

    String& operator=(const String&);
    String& operator=(String&&) noexcept;
    String& operator=(const char* pStr);
    String& Assign(const char* p, StrLen nLen);

    StrLen Len() const { return static_cast<StrLen>(maStr.size()); }
    bool IsEmpty() const { return maStr.empty(); }
    void Clear();
    const char* GetBuffer() const { return maStr.c_str(); } // NUL-terminated
    // Writable view of the Len() characters (plus the terminating NUL, which
    // must stay NUL). Valid until the next change of length.
    char* GetBufferAccess() { return &maStr[0]; }
    // Sets the length: shorter cuts, longer pads with NUL bytes (saturating).
    void SetLen(size_t nLen);

    // Set once an operation was cut at STRING_MAXLEN; cleared by Clear(),
    // ResetTruncated() and assignment of a value that fits.
    bool IsTruncated() const { return mbTruncated; }
    void ResetTruncated() { mbTruncated = false; }

    String& Append(const char* pStr);
    String& Append(const char* pStr, StrLen nLen);
    String& Append(char c);
    String& Append(const String& rStr);
    String& AppendNumber(long n);
    String& AppendNumber(unsigned long n);
    String& AppendNumber(int n) { return AppendNumber(static_cast<long>(n)); }
    String& AppendNumber(unsigned int n) { return AppendNumber(static_cast<unsigned long>(n)); }
    String& operator+=(const char* pStr) { return Append(pStr); }
    String& operator+=(char c) { return Append(c); }
    String& operator+=(const String& rStr) { return Append(rStr); }
    // A number is appended with AppendNumber; these would silently add one
    // character with that code.
    String& operator+=(int) = delete;
    String& operator+=(long) = delete;
    String& operator+=(unsigned int) = delete;
    String& operator+=(unsigned long) = delete;

    String Copy(StrLen nIndex = 0, StrLen nCount = STRING_LEN) const;
    String& Erase(StrLen nIndex = 0, StrLen nCount = STRING_LEN);
    String& Insert(const String& rStr, StrLen nIndex = STRING_LEN);
    String& Insert(char c, StrLen nIndex);
    // Replaces nCount characters at nIndex by rStr.
    String& Replace(StrLen nIndex, StrLen nCount, const String& rStr);
    void SetChar(StrLen nIndex, char c); // ignored outside the text

    StrLen Search(char c, StrLen nIndex = 0) const;
    StrLen Search(const char* pStr, StrLen nIndex = 0) const;
    StrLen Search(const String& rStr, StrLen nIndex = 0) const;
    StrLen SearchBackward(char c) const;
    // Replaces every occurrence; returns how many were replaced.
    StrLen SearchAndReplaceAll(char cOld, char cNew);
    StrLen SearchAndReplaceAll(const String& rOld, const String& rNew);

    // Token nToken (0-based) of the text split at cSep; empty past the end.
    String GetToken(StrLen nToken, char cSep = ';') const;
    StrLen GetTokenCount(char cSep = ';') const;
    // As GetToken, but cSep inside a quoted region does not split.
    // rQuotedPairs holds pairs of opening and closing characters, e.g. "\"\"()".
    String GetQuotedToken(StrLen nToken, const String& rQuotedPairs, char cSep) const;
    StrLen GetQuotedTokenCount(const String& rQuotedPairs, char cSep) const;

    StringCompare Compare(const String& rStr) const;
    StringCompare Compare(const String& rStr, StrLen nLen) const;
    StringCompare Compare(const char* pStr) const;
    StringCompare Compare(const char* pStr, StrLen nLen) const;
    StringCompare ICompare(const String& rStr) const; // ASCII case-insensitive
    StringCompare ICompare(const String& rStr, StrLen nLen) const;
    StringCompare ICompare(const char* pStr) const;
    StringCompare ICompare(const char* pStr, StrLen nLen) const;
    bool Equals(const char* pStr) const;
    bool Equals(const String& rStr) const { return maStr == rStr.maStr; }
    bool EqualsIgnoreCase(const char* pStr) const;
    bool EqualsIgnoreCase(const String& rStr) const;

    String& Lower(); // ASCII letters only
    String& Upper();
    bool IsNumeric() const; // non-empty and only the digits 0-9
    String& EraseLeadingChars(char c = ' ');
    String& EraseTrailingChars(char c = ' ');
    String& EraseAllChars(char c = ' ');
    // Leading blanks, optional sign, decimal digits; stops at the first other
    // character; saturates at the 32-bit range; 0 when there are no digits.
    long ToLong() const;

    char operator[](StrLen nIndex) const; // NUL outside the text
    bool operator==(const String& r) const { return maStr == r.maStr; }
    bool operator!=(const String& r) const { return maStr != r.maStr; }
    bool operator<(const String& r) const { return maStr < r.maStr; }
    bool operator==(const char* p) const { return Equals(p); }
    bool operator!=(const char* p) const { return !Equals(p); }
    bool operator<(const char* p) const { return Compare(p) == COMPARE_LESS; }

private:
    void AppendBytes(const char* p, size_t n);
    void Saturate();

    std::string maStr;
    bool mbTruncated;
};

INET_API String operator+(const String& a, const String& b);
INET_API String operator+(const String& a, const char* b);
INET_API String operator+(const char* a, const String& b);
INET_API String operator+(const String& a, char b);
inline bool operator==(const char* a, const String& b)
{
    return b == a;
}
inline bool operator!=(const char* a, const String& b)
{
    return b != a;
}

} // namespace inet
