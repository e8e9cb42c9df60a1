/*
 * Turns caller text into SMTP command lines and the server's EHLO reply into a searchable list. An
 * address is reduced to the bare mailbox, checked for line breaks and length, then put in angle
 * brackets after the verb. Greeting names are checked character by character, because they go into
 * a command line as they stand. The list from parseExtensions is upper-cased, and offers relies on
 * that when it compares words. The functions share no state, and the two builders write their
 * output parameter only when they succeed.
 */
#include "smtp/smtpcommand.hxx"

#include "tcp/linebase.hxx"

#include <inet/platform/charclass.hxx>
#include <inet/platform/system.hxx>

#include <cstring>

namespace inet::smtp
{

namespace
{

String trimBlanks(const String& r)
{
    StrLen nStart = 0, nEnd = r.Len();
    while (nStart < nEnd && sys::isBlank(r[nStart]))
        ++nStart;
    while (nEnd > nStart && sys::isBlank(r[nEnd - 1]))
        --nEnd;
    return r.Copy(nStart, static_cast<StrLen>(nEnd - nStart));
}

// Cuts the first complete top-level "( ... )"; false when there is none.
bool cutComment(String& r)
{
    // nStart marks the outermost open parenthesis, so nested comments go in one cut: in "a (b (c))
    // d" the depth runs 1, 2, 1, 0 and "(b (c))" is erased. An unclosed "(" leaves the text as it
    // is.
    unsigned nDepth = 0;
    StrLen nStart = STRING_NOTFOUND;
    for (StrLen i = 0; i < r.Len(); ++i)
    {
        char c = r[i];
        if (c == '(')
        {
            if (nDepth == 0)
                nStart = i;
            ++nDepth;
        }
        else if (c == ')' && nDepth > 0)
        {
            if (--nDepth == 0)
            {
                r.Erase(nStart, static_cast<StrLen>(i - nStart + 1));
                return true;
            }
        }
    }
    return false;
}

bool isLdhLabel(const char* p, size_t n)
{
    // The empty label must be ruled out first, or p[n - 1] would read before the text.
    if (n == 0 || n > 63 || p[0] == '-' || p[n - 1] == '-')
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!sys::isAlnum(p[i]) && p[i] != '-')
            return false;
    return true;
}

bool isDottedQuad(const char* p, size_t n)
{
    unsigned nParts = 0;
    size_t i = 0;
    // The pass with i == n matters: after the last dot of "1.2.3." it finds no digits and refuses
    // the text.
    while (i <= n)
    {
        size_t nDigits = 0;
        unsigned nValue = 0;
        // Stops after four digits, which is enough to refuse the part and keeps nValue at 9999 or
        // less.
        while (i < n && sys::isDigit(p[i]) && nDigits < 4)
        {
            nValue = nValue * 10 + unsigned(p[i] - '0');
            ++i;
            ++nDigits;
        }
        if (nDigits == 0 || nDigits > 3 || nValue > 255)
            return false;
        ++nParts;
        if (i == n)
            break;
        if (p[i] != '.')
            return false;
        ++i;
    }
    return nParts == 4;
}

} // namespace

String normalizeAddress(const String& rAddress)
{
    StrLen nLt = rAddress.Search('<');
    StrLen nGt = rAddress.Search('>', nLt == STRING_NOTFOUND ? 0 : nLt);
    if (nLt != STRING_NOTFOUND)
    {
        StrLen nFrom = static_cast<StrLen>(nLt + 1);
        // Without a closing ">" the address runs to the end: "Ann <a@b" gives "a@b".
        StrLen nTo = nGt == STRING_NOTFOUND ? rAddress.Len() : nGt;
        return rAddress.Copy(nFrom, static_cast<StrLen>(nTo - nFrom));
    }
    nGt = rAddress.Search('>');
    if (nGt != STRING_NOTFOUND)
        return rAddress.Copy(0, nGt);

    String aAddr(rAddress);
    // Each successful call shortens the text by one comment, so the loop ends.
    while (cutComment(aAddr))
        ;
    return trimBlanks(aAddr);
}

bool buildPathCommand(const char* pVerb, const String& rAddress, String& rCommand)
{
    // A line break anywhere in the caller's text is refused, also where the
    // normalisation would have cut it away.
    if (line::hasLineBreakOrNul(rAddress))
        return false;
    String aAddr = normalizeAddress(rAddress);
    // The brackets count towards the path, so an address of 254 passes and one of 255 fails. A
    // truncated string is refused because what is left of it may name another mailbox.
    if (rAddress.IsTruncated() || aAddr.Len() + 2u > MaxPathLength)
        return false;
    size_t nLine = std::strlen(pVerb) + aAddr.Len() + 4; // "<" ">" CR LF
    if (nLine > MaxCommandLine)
        return false;
    String aCommand(pVerb);
    aCommand += '<';
    aCommand += aAddr;
    aCommand += ">\r\n";
    rCommand = aCommand;
    return true;
}

bool isValidHeloName(const String& rName)
{
    const char* p = rName.GetBuffer();
    size_t n = rName.Len();
    if (n == 0 || n > 255 || std::memchr(p, '\0', n))
        return false;
    if (p[0] == '[')
    {
        if (n < 3 || p[n - 1] != ']')
            return false;
        const char* pIn = p + 1;
        size_t nIn = n - 2;
        // At least one character must follow the tag. "[IPv6:]" therefore falls through to the
        // dotted-quad test and fails there.
        if (nIn > 5 && sys::compareIgnoreCase(pIn, "IPv6:", 5) == 0)
        {
            if (nIn - 5 > 45)
                return false;
            for (size_t i = 5; i < nIn; ++i)
                if (!sys::isXDigit(pIn[i]) && pIn[i] != ':' && pIn[i] != '.')
                    return false;
            return true;
        }
        return isDottedQuad(pIn, nIn);
    }
    if (n > 253)
        return false;
    size_t nStart = 0;
    // The end of the name is treated like a dot, so the last label is checked too. Empty labels
    // fail, which refuses both "a..b" and "a.b.".
    for (size_t i = 0; i <= n; ++i)
    {
        if (i == n || p[i] == '.')
        {
            if (!isLdhLabel(p + nStart, i - nStart))
                return false;
            nStart = i + 1;
        }
    }
    return true;
}

} // namespace inet::smtp

namespace inet::smtp
{

namespace
{
// Maps ASCII letters only, so the result does not depend on the locale.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
} // namespace

std::vector<std::string> parseExtensions(const char* pText, std::size_t nLen)
{
    std::vector<std::string> aList;
    std::size_t i = 0;
    bool bFirst = true;
    while (i < nLen)
    {
        std::size_t j = i;
        while (j < nLen && pText[j] != '\n')
            ++j;
        // Skips the greeting line and empty lines. A last line without "\n" is still taken, since
        // j then stops at nLen.
        if (!bFirst && j > i)
        {
            std::string aLine;
            for (std::size_t k = i; k < j; ++k)
                aLine += upper(pText[k] == '\r' ? ' ' : pText[k]);
            aList.push_back(aLine);
        }
        bFirst = false;
        i = j + 1;
    }
    return aList;
}

bool offers(const std::vector<std::string>& rExtensions, const char* pKeyword, const char* pParam)
{
    std::string aKeyword;
    for (const char* p = pKeyword; *p; ++p)
        aKeyword += upper(*p);
    std::string aParam;
    for (const char* p = pParam ? pParam : ""; *p; ++p)
        aParam += upper(*p);
    for (const std::string& rLine : rExtensions)
    {
        // Words are separated by blanks; the first is the keyword.
        std::vector<std::string> aWords;
        std::size_t i = 0;
        while (i < rLine.size())
        {
            while (i < rLine.size() && rLine[i] == ' ')
                ++i;
            std::size_t j = i;
            while (j < rLine.size() && rLine[j] != ' ')
                ++j;
            if (j > i)
                aWords.push_back(rLine.substr(i, j - i));
            i = j;
        }
        // Whole words are compared, so "AUTH=PLAIN" does not count as "AUTH". When the parameter
        // is missing from one matching line, later lines are still tried.
        if (aWords.empty() || aWords[0] != aKeyword)
            continue;
        if (aParam.empty())
            return true;
        for (std::size_t k = 1; k < aWords.size(); ++k)
            if (aWords[k] == aParam)
                return true;
    }
    return false;
}

std::string base64(const char* p, std::size_t n)
{
    static const char aDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3)
    {
        // Three bytes become 24 bits, cut into four 6-bit digits: "Ma" gives 0x4D6100, digits 19,
        // 22, 4 and padding, "TWE=". Without the unsigned char casts a byte above 127 would be
        // sign-extended over the higher bits.
        unsigned v = static_cast<unsigned char>(p[i]) << 16;
        if (i + 1 < n)
            v |= static_cast<unsigned char>(p[i + 1]) << 8;
        if (i + 2 < n)
            v |= static_cast<unsigned char>(p[i + 2]);
        s += aDigits[(v >> 18) & 63];
        s += aDigits[(v >> 12) & 63];
        s += i + 1 < n ? aDigits[(v >> 6) & 63] : '=';
        s += i + 2 < n ? aDigits[v & 63] : '=';
    }
    return s;
}

bool buildAuthPlain(const String& rUser, const String& rPassword, std::string& rLine)
{
    auto hasNul = [](const String& r)
    {
        for (std::size_t i = 0; i < r.Len(); ++i)
            if (r.GetBuffer()[i] == '\0')
                return true;
        return false;
    };
    // NUL separates the fields of the message, so one inside a name or password would shift the
    // boundary between them.
    if (hasNul(rUser) || hasNul(rPassword))
        return false;
    std::string aPlain(1, '\0');
    aPlain.append(rUser.GetBuffer(), rUser.Len());
    aPlain += '\0';
    aPlain.append(rPassword.GetBuffer(), rPassword.Len());
    std::string aEncoded = base64(aPlain.data(), aPlain.size());
    // The old contents are overwritten before clear, which only resets the length. The 13 reserved
    // below are 11 for "AUTH PLAIN " and 2 for CR LF.
    line::wipe(&rLine[0], rLine.size());
    rLine.clear();
    rLine.reserve(aEncoded.size() + 13); // no copy of the secret left behind
    rLine += "AUTH PLAIN ";
    rLine += aEncoded;
    rLine += "\r\n";
    line::wipe(&aPlain[0], aPlain.size());
    line::wipe(&aEncoded[0], aEncoded.size());
    return true;
}

} // namespace inet::smtp
