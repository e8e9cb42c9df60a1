// `inet ldap search|add|modify|compare|delete`: talks LDAP version 2 to a
// directory server. search takes the server, base, attributes, scope and
// filter as one URL and prints the entries as LDIF; add and modify apply an
// LDIF file; compare and delete take a DN. Every command binds first, as -D
// names, or anonymously; the password comes from INET_PASSWORD, a netrc
// file or a prompt on the terminal, never from the command line or the URL.
#include "command.hxx"
#include "common.hxx"

#include <inet/ldap/ldapconnection.hxx>
#include <inet/ldap/ldapmessage.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/tcp/codes.hxx>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using inet::INetProtocol;
using inet::LdapEvent;
using namespace inet::tool;

constexpr const char* kTool = "inet ldap";

// The text is a printf-style format, so '%%-encoded' prints as '%-encoded' and the two %s places
// take the shared lists of common options and exit codes. A literal percent sign added here must
// be doubled too.
void help()
{
    outf("usage: inet ldap search [OPTIONS] ldap://HOST[:PORT]/BASE[?ATTRS[?SCOPE[?FILTER]]]\n"
         "       inet ldap add|modify [OPTIONS] FILE ldap://HOST[:PORT]/\n"
         "       inet ldap compare [OPTIONS] DN ATTR VALUE ldap://HOST[:PORT]/\n"
         "       inet ldap delete [OPTIONS] DN ldap://HOST[:PORT]/\n"
         "\n"
         "Talks LDAP version 2 to a directory server (port 389 unless given). Each\n"
         "command binds first: as DN with -D, anonymously without it.\n"
         "  search   prints the entries found under BASE as LDIF: a 'dn:' line, one\n"
         "           'attr: value' line per value, a blank line after each entry; a\n"
         "           value that is not plain ASCII text (or starts with a blank, ':'\n"
         "           or '<', or ends with a blank) is written 'attr:: BASE64'. Lines\n"
         "           are not folded. The URL parts are %%-encoded: ATTRS is a list\n"
         "           separated by commas (none: all), SCOPE base (the default), one\n"
         "           or sub, FILTER in the text form, such as (&(uid=a*)(!(cn=x)))\n"
         "           with =, =*, ~=, >=, <=, * in values for substrings and \\XX for\n"
         "           a byte (default (objectClass=*)).\n"
         "  add      applies the LDIF records of FILE ('-': standard input); records\n"
         "           without 'changetype:' add an entry. Prints 'added DN' (or\n"
         "           'modified DN', 'deleted DN') for each record the server took.\n"
         "  modify   as add, but every record names its changetype: add, delete,\n"
         "           or modify with 'add: ATTR', 'replace: ATTR', 'delete: ATTR'\n"
         "           sections, each ended by a line '-'. LDIF values may be given\n"
         "           as 'attr:: BASE64' and continue on lines that start with a\n"
         "           blank; lines starting with '#' are comments. The whole file is\n"
         "           read before the first change is sent; the first record the\n"
         "           server refuses ends the command.\n"
         "  compare  prints 'true' (exit 0) when entry DN holds VALUE in ATTR,\n"
         "           'false' (exit 1) when it does not\n"
         "  delete   deletes the entry DN and prints 'deleted DN'\n"
         "\n"
         "The password for -D comes from INET_PASSWORD, from --netrc (the DN as the\n"
         "login), or from a prompt on the terminal that names the DN and host; never\n"
         "from the command line or the URL.\n"
         "\n"
         "options:\n"
         "  -D DN                  bind as DN (default: an anonymous bind)\n"
         "%s\n%s"
         "  (compare: 1 when the entry does not hold the value; search: 7 when the\n"
         "  server's size or time limit cut the result)\n",
         kCommonOptionsHelp, kExitCodesHelp);
}

// Lowercases byte by byte, for names and keywords that compare without case: scope words,
// changetypes, attribute types. The cast to unsigned char is needed because std::tolower is
// undefined for negative values other than EOF, which a plain char above 0x7F can be.
std::string lower(std::string a)
{
    for (char& c : a)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a;
}

// A String of the bytes, NUL bytes included; false when too long for one.
bool toString(const std::string& r, inet::String& rOut)
{
    // The length is tested before the cast to StrLen, so a longer text is turned down and never
    // silently cut. Callers treat false as a request that cannot be built and stop before sending
    // it.
    if (r.size() > inet::STRING_MAXLEN)
        return false;
    rOut = inet::String(r.data(), static_cast<inet::StrLen>(r.size()));
    return true;
}

// Copies by length and not up to the first NUL, so binary values and names keep every byte on
// their way to LDIF output or to a message.
std::string fromString(const inet::String& r)
{
    return std::string(r.GetBuffer(), r.Len());
}

// ---------------------------------------------------------------- base64

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes three bytes as four letters, taking six bits at a time from a 24-bit number. Only groups
// with all three bytes go through the loop; the one or two bytes left over are handled after it.
// An empty input gives an empty text.
std::string base64(const std::string& r)
{
    std::string a;
    std::size_t i = 0;
    for (; i + 2 < r.size(); i += 3)
    {
        unsigned n = unsigned(static_cast<unsigned char>(r[i])) << 16 |
                     unsigned(static_cast<unsigned char>(r[i + 1])) << 8 |
                     static_cast<unsigned char>(r[i + 2]);
        a += kBase64[n >> 18];
        a += kBase64[(n >> 12) & 63];
        a += kBase64[(n >> 6) & 63];
        a += kBase64[n & 63];
    }
    if (i < r.size())
    {
        // The missing low bytes count as zero bits, and '=' marks each of them. For the two bytes
        // "Ma" n is 0x4D6100, whose six-bit parts 19, 22 and 4 give "TWE", and the last place is
        // '=', so the result is "TWE=".
        unsigned n = unsigned(static_cast<unsigned char>(r[i])) << 16;
        if (i + 1 < r.size())
            n |= unsigned(static_cast<unsigned char>(r[i + 1])) << 8;
        a += kBase64[n >> 18];
        a += kBase64[(n >> 12) & 63];
        a += i + 1 < r.size() ? kBase64[(n >> 6) & 63] : '=';
        a += '=';
    }
    return a;
}

// Strict: whole groups of four, padding only at the end.
bool unbase64(const std::string& r, std::string& rOut)
{
    rOut.clear();
    if (r.size() % 4)
        return false;
    // Each group of four letters is gathered into 24 bits, then one to three bytes are written
    // depending on the padding. "TWE=" gives n = 0x4D6100 with nPad 1, so 0x4D and 0x61 come out
    // and the low byte is dropped. Empty input succeeds with an empty result.
    for (std::size_t i = 0; i < r.size(); i += 4)
    {
        unsigned n = 0;
        int nPad = 0;
        for (std::size_t k = 0; k < 4; ++k)
        {
            char c = r[i + k];
            // The test for NUL is needed because strchr also finds the terminator of kBase64;
            // without it a NUL byte would pass as a digit with the value 64.
            const char* p = c ? std::strchr(kBase64, c) : nullptr;
            // Padding counts only in the third or fourth place of the last group. Once one '=' was
            // seen, any letter after it fails on nPad below, so "TW=E" is refused.
            if (c == '=' && i + 4 == r.size() && k >= 2)
            {
                ++nPad;
                n <<= 6;
                continue;
            }
            if (!p || nPad)
                return false;
            n = n << 6 | unsigned(p - kBase64);
        }
        rOut += static_cast<char>(n >> 16);
        if (nPad < 2)
            rOut += static_cast<char>((n >> 8) & 0xFF);
        if (nPad < 1)
            rOut += static_cast<char>(n & 0xFF);
    }
    return true;
}

// ---------------------------------------------------------------- LDIF out

// A value LDIF may write as it is: printable ASCII, not starting with a
// blank, ':' or '<', not ending with a blank.
bool safeString(const std::string& r)
{
    // An empty value is written as 'attr: ' with nothing after it. This test must also come first,
    // as r[0] and r.back() below need at least one byte.
    if (r.empty())
        return true;
    if (r[0] == ' ' || r[0] == ':' || r[0] == '<' || r.back() == ' ')
        return false;
    // The loop variable is unsigned so that bytes from 0x80 up compare as large numbers and are
    // sent to base64, as are line breaks, other control characters and 0x7F.
    for (unsigned char c : r)
        if (c < 0x20 || c >= 0x7F)
            return false;
    return true;
}

// Picks the plain or the base64 form for one value; the double colon tells the reader which it is.
// The value "x" under cn becomes 'cn: x', while " x" starts with a blank and becomes 'cn:: IHg='.
std::string ldifLine(const std::string& rName, const std::string& rValue)
{
    if (safeString(rValue))
        return rName + ": " + rValue + "\n";
    return rName + ":: " + base64(rValue) + "\n";
}

// The entry as LDIF, with the blank line that ends it.
std::string ldifEntry(const INetCoreLDAPEntry& rEntry)
{
    inet::String aName;
    rEntry.GetObjectName(aName);
    std::string a = ldifLine("dn", fromString(aName));
    // Each attribute object is owned by the unique_ptr for one round of the loop. A null attribute
    // or a value whose bytes cannot be fetched is skipped, and an attribute without values prints
    // nothing, so the entry may consist of its dn line alone.
    for (unsigned long i = 0, n = rEntry.GetAttributeCountLong(); i < n; ++i)
    {
        std::unique_ptr<INetCoreLDAPAttribute> x(rEntry.GetAttributeLong(i));
        if (!x)
            continue;
        inet::String aType;
        x->GetType(aType);
        std::string aValue;
        for (unsigned long k = 0, m = x->GetValueCountLong(); k < m; ++k)
            if (x->GetValueBytes(aValue, k))
                a += ldifLine(fromString(aType), aValue);
    }
    return a + "\n";
}

// ---------------------------------------------------------------- filters

// Text filters into the library's filter objects. Values take \XX for a
// byte; '*' in an equality value makes a substring (or presence) filter.
class FilterParser
{
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the parser. The
    // position and the error are not reset between calls, hence one parser object reads one text
    // once.
    explicit FilterParser(const std::string& rText) : m_r(rText) {}

    // Runs the recursive descent from the outermost parenthesis and insists that it used up the
    // whole text. "(cn=x))" parses as a filter up to position 6 and then fails with "text after
    // the filter at ')'". On failure the result is null and rError is set; on success rError is
    // left alone.
    std::unique_ptr<INetCoreLDAPFilter> parse(std::string& rError)
    {
        std::unique_ptr<INetCoreLDAPFilter> x = filter();
        if (x && m_i != m_r.size())
            fail("text after the filter");
        if (!m_aError.empty())
        {
            rError =
                m_aError + (m_i < m_r.size() ? " at '" + m_r.substr(m_i) + "'" : " at its end");
            return nullptr;
        }
        return x;
    }

private:
    // Keeps the first reason only, since that is the innermost one, set where parsing stopped. It
    // returns a null filter so that a caller can write 'return fail(...)'; m_i stays where it was
    // and parse quotes the text from there.
    std::unique_ptr<INetCoreLDAPFilter> fail(const std::string& rWhy)
    {
        if (m_aError.empty())
            m_aError = rWhy;
        return nullptr;
    }
    bool take(char c)
    {
        if (m_i < m_r.size() && m_r[m_i] == c)
        {
            ++m_i;
            return true;
        }
        return false;
    }

    // Reads one parenthesized filter and leaves m_i just after its ')'. The character after '('
    // chooses the form: '&' and '|' go to list, '!' takes exactly one inner filter by recursion,
    // anything else is a comparison read by item. A null result means that m_aError is already
    // set.
    std::unique_ptr<INetCoreLDAPFilter> filter()
    {
        if (!take('('))
            return fail("'(' expected");
        std::unique_ptr<INetCoreLDAPFilter> x;
        if (take('&'))
            x = list<INetCoreLDAPAndFilter>();
        else if (take('|'))
            x = list<INetCoreLDAPOrFilter>();
        else if (take('!'))
        {
            std::unique_ptr<INetCoreLDAPFilter> xInner = filter();
            if (!xInner)
                return nullptr;
            auto xNot = std::make_unique<INetCoreLDAPNotFilter>();
            if (!xNot->SetFilter(*xInner))
                return fail("the filter could not be built");
            x = std::move(xNot);
        }
        else
            x = item();
        if (!x)
            return nullptr;
        if (!take(')'))
            return fail("')' expected");
        return x;
    }

    // Shared by '&' and '|', which differ only in the library class they fill. It reads filters
    // for as long as a '(' follows and leaves the closing ')' to filter(). "(&)" has none and is
    // refused.
    template <class List> std::unique_ptr<INetCoreLDAPFilter> list()
    {
        auto xList = std::make_unique<List>();
        unsigned n = 0;
        while (m_i < m_r.size() && m_r[m_i] == '(')
        {
            std::unique_ptr<INetCoreLDAPFilter> x = filter();
            if (!x)
                return nullptr;
            if (!xList->SetFilter(*x, 0xFFFF))
                return fail("the filter could not be built");
            ++n;
        }
        if (!n)
            return fail("'&' and '|' want at least one filter");
        return xList;
    }

    // One piece of a value: its bytes up to an unescaped '*' or the end.
    struct Piece
    {
        std::string aBytes;
    };

    // Reads TYPE, operator and value, up to but not including the ')'. The value is first cut into
    // pieces at each unescaped '*', and the number of pieces then decides the kind of filter: one
    // piece is a comparison, two empty ones a presence test, anything else a substring filter.
    std::unique_ptr<INetCoreLDAPFilter> item()
    {
        std::size_t nStart = m_i;
        // Digits and dots let a numeric object identifier stand for the type, and ';' lets through
        // attribute options such as 'cn;lang-en'. The scan stops at the first other character,
        // where an operator must follow.
        while (m_i < m_r.size() && (std::isalnum(static_cast<unsigned char>(m_r[m_i])) ||
                                    m_r[m_i] == '-' || m_r[m_i] == ';' || m_r[m_i] == '.'))
            ++m_i;
        std::string aType = m_r.substr(nStart, m_i - nStart);
        if (aType.empty())
            return fail("an attribute type expected");
        char cOp = '=';
        if (take('~'))
            cOp = '~';
        else if (take('>'))
            cOp = '>';
        else if (take('<'))
            cOp = '<';
        else if (m_i < m_r.size() && m_r[m_i] == ':')
            return fail("extensible matches are not in LDAP version 2");
        if (!take('='))
            return fail("'=', '~=', '>=' or '<=' expected");
        // There is at least one piece from the start, so back() below is valid and "(cn=)" yields
        // one empty piece, an equality test with an empty value. "a*b*" ends up as the three
        // pieces "a", "b" and "".
        std::vector<Piece> aPieces(1);
        while (m_i < m_r.size() && m_r[m_i] != ')')
        {
            char c = m_r[m_i];
            if (c == '(')
                return fail("'(' in a value must be written \\28");
            if (c == '\\')
            {
                // Two more characters must exist before they are looked at. The decoded byte goes
                // straight into the current piece and is not examined again, so '\2a' (2 * 16 + 10
                // = 42) is a literal star that does not split the value, and '\29' does not end
                // it.
                if (m_i + 2 >= m_r.size() || hexValue(m_r[m_i + 1]) < 0 ||
                    hexValue(m_r[m_i + 2]) < 0)
                    return fail("'\\' must be followed by two hex digits");
                aPieces.back().aBytes +=
                    static_cast<char>(hexValue(m_r[m_i + 1]) * 16 + hexValue(m_r[m_i + 2]));
                m_i += 3;
                continue;
            }
            if (c == '*')
                aPieces.emplace_back();
            else
                aPieces.back().aBytes += c;
            ++m_i;
        }
        inet::String aTypeString(aType.c_str());
        if (aPieces.size() == 1)
        {
            inet::String aValue;
            if (!toString(aPieces[0].aBytes, aValue))
                return fail("a value too long");
            INetCoreLDAPAttributeValuePair aPair;
            if (!aPair.SetType(aTypeString) || !aPair.SetValue(aValue))
                return fail("the filter could not be built");
            return assertion(cOp, aPair);
        }
        // The ordering and approximate operators take one whole value, so a '*' after them is an
        // error here and not a literal star; that has to be written '\2a'.
        if (cOp != '=')
            return fail("'*' only goes with '=' (a substring or presence filter)");
        // A lone '*' leaves an empty piece on each side of it, which asks only whether the
        // attribute exists. Handling it here also means that the substring filter below gets at
        // least one non-empty piece.
        if (aPieces.size() == 2 && aPieces[0].aBytes.empty() && aPieces[1].aBytes.empty())
        {
            auto x = std::make_unique<INetCoreLDAPPresentFilter>();
            if (!x->SetAttributeType(aTypeString))
                return fail("the filter could not be built");
            return x;
        }
        auto x = std::make_unique<INetCoreLDAPSubstringFilter>();
        if (!x->SetAttributeType(aTypeString))
            return fail("the filter could not be built");
        // The place of a piece gives its role. In "a*b*" the piece "a" must start the value, "b"
        // may be anywhere after it, and the empty last piece sets no condition on the end. An
        // empty piece between two others comes from '**' and is refused.
        for (std::size_t k = 0; k < aPieces.size(); ++k)
        {
            bool bFirst = k == 0, bLast = k + 1 == aPieces.size();
            if (aPieces[k].aBytes.empty())
            {
                if (bFirst || bLast)
                    continue;
                return fail("'**' in a substring filter");
            }
            inet::String aValue;
            if (!toString(aPieces[k].aBytes, aValue))
                return fail("a value too long");
            if (!x->SetSubstring(aValue,
                                 bFirst  ? SUBSTRING_INITIAL
                                 : bLast ? SUBSTRING_FINAL
                                         : SUBSTRING_ANY,
                                 0xFFFF))
                return fail("the filter could not be built");
        }
        return x;
    }

    // Builds the filter object for the operator that item found. Each case calls SetAssertion on
    // the concrete class before the pointer is moved into the base type, and the shared check at
    // the end turns a failed call into an error.
    std::unique_ptr<INetCoreLDAPFilter> assertion(char cOp, const INetCoreLDAPAttributeValuePair& r)
    {
        bool bOk = false;
        std::unique_ptr<INetCoreLDAPFilter> x;
        switch (cOp)
        {
        case '~':
        {
            auto p = std::make_unique<INetCoreLDAPApproxMatchFilter>();
            bOk = p->SetAssertion(r);
            x = std::move(p);
            break;
        }
        case '>':
        {
            auto p = std::make_unique<INetCoreLDAPGreaterOrEqualFilter>();
            bOk = p->SetAssertion(r);
            x = std::move(p);
            break;
        }
        case '<':
        {
            auto p = std::make_unique<INetCoreLDAPLessOrEqualFilter>();
            bOk = p->SetAssertion(r);
            x = std::move(p);
            break;
        }
        default:
        {
            auto p = std::make_unique<INetCoreLDAPEqualityMatchFilter>();
            bOk = p->SetAssertion(r);
            x = std::move(p);
            break;
        }
        }
        if (!bOk)
            return fail("the filter could not be built");
        return x;
    }

    // The text, the position of the next unread character and the first error are the whole state
    // of the parser; the methods pass nothing else along but finished filters.
    const std::string& m_r;
    std::size_t m_i = 0;
    std::string m_aError;
};

// ---------------------------------------------------------------- URLs

bool percentDecode(const std::string& r, std::string& rOut)
{
    // Turns '%2C' into ',' and copies every other byte as it is, '+' included. A '%' without two
    // hex digits after it fails, and rOut then holds only what was decoded before it.
    rOut.clear();
    for (std::size_t i = 0; i < r.size(); ++i)
    {
        if (r[i] != '%')
        {
            rOut += r[i];
            continue;
        }
        if (i + 2 >= r.size() || hexValue(r[i + 1]) < 0 || hexValue(r[i + 2]) < 0)
            return false;
        rOut += static_cast<char>(hexValue(r[i + 1]) * 16 + hexValue(r[i + 2]));
        i += 2;
    }
    return true;
}

// What the part of the URL after the server asks for, already decoded. The initial values are what
// a search uses when the URL leaves a part out: base scope and a filter that matches any entry. An
// empty attribute list requests all attributes.
struct SearchUrl
{
    std::string aBase;
    std::vector<std::string> aAttributes;
    INetCoreLDAPSearchScope eScope = SCOPE_BASE_OBJECT;
    std::string aFilter = "(objectClass=*)";
};

// The server part goes through the tool's URL parser; the DN and the query
// (ATTRS?SCOPE?FILTER) are read here, each %-decoded.
bool parseLdapUrl(const std::string& rText, bool bSearch, Server& rServer, SearchUrl& rSearch,
                  std::string& rError)
{
    std::size_t nScheme = rText.find("://");
    std::size_t nAuthEnd =
        nScheme == std::string::npos ? std::string::npos : rText.find_first_of("/?#", nScheme + 3);
    std::string aHead = rText.substr(0, nAuthEnd);
    std::string aRest = nAuthEnd == std::string::npos ? "" : rText.substr(nAuthEnd);
    if (!parseUrl(aHead, {INetProtocol::Ldap}, false, rServer, rError))
        return false;
    if (!rServer.aUser.empty())
    {
        rError = "'" + rText + "': bind as a user with -D DN, not in the URL";
        return false;
    }
    if (aRest.find('#') != std::string::npos)
    {
        rError = "'" + rText + "': a fragment is not used here";
        return false;
    }
    if (!aRest.empty() && aRest[0] != '/')
    {
        rError = "'" + rText + "' is not a URL ldap://HOST[:PORT]/";
        return false;
    }
    if (!bSearch)
    {
        // For the commands other than search only an empty rest or a single '/' passes; their DN
        // is an argument of its own, and one in the URL would otherwise be ignored without a word.
        if (aRest.size() > 1)
        {
            rError = "'" + rText + "': only search takes a DN or query in the URL";
            return false;
        }
        return true;
    }
    std::vector<std::string> aParts;
    // The path is split at '?' before anything is decoded, so a '?' that belongs to a DN or filter
    // can be written '%3F' and stays within its part. The loop adds at least one part, even for an
    // empty path, which makes aDecoded[0] valid later.
    std::string aPath = aRest.empty() ? "" : aRest.substr(1);
    std::size_t nPos = 0;
    for (;;)
    {
        std::size_t nQ = aPath.find('?', nPos);
        aParts.push_back(aPath.substr(nPos, nQ == std::string::npos ? nQ : nQ - nPos));
        if (nQ == std::string::npos)
            break;
        nPos = nQ + 1;
    }
    if (aParts.size() > 5)
    {
        rError = "'" + rText + "' has more parts than BASE?ATTRS?SCOPE?FILTER";
        return false;
    }
    // A fifth part would hold URL extensions. An empty one, from a trailing '?', asks for nothing
    // and is let through.
    if (aParts.size() == 5 && !aParts[4].empty())
    {
        rError = "'" + rText + "': URL extensions are not supported";
        return false;
    }
    std::vector<std::string> aDecoded(aParts.size());
    for (std::size_t i = 0; i < aParts.size(); ++i)
        if (!percentDecode(aParts[i], aDecoded[i]))
        {
            rError = "'" + rText + "': a '%' not followed by two hex digits";
            return false;
        }
    rSearch.aBase = aDecoded[0];
    if (rSearch.aBase.empty())
    {
        rError = "'" + rText + "' names no base DN (ldap://HOST:PORT/BASE)";
        return false;
    }
    // The list is decoded before it is cut at the commas, so '%2C' separates names just as ','
    // does. "cn,,sn" and "cn," fail on the empty name; a wholly empty part leaves the list empty
    // instead.
    if (aDecoded.size() > 1 && !aDecoded[1].empty())
    {
        std::size_t p = 0;
        for (;;)
        {
            std::size_t c = aDecoded[1].find(',', p);
            std::string a = aDecoded[1].substr(p, c == std::string::npos ? c : c - p);
            if (a.empty())
            {
                rError = "'" + rText + "': an empty attribute name in ATTRS";
                return false;
            }
            rSearch.aAttributes.push_back(a);
            if (c == std::string::npos)
                break;
            p = c + 1;
        }
    }
    if (aDecoded.size() > 2)
    {
        std::string s = lower(aDecoded[2]);
        if (s.empty() || s == "base")
            rSearch.eScope = SCOPE_BASE_OBJECT;
        else if (s == "one")
            rSearch.eScope = SCOPE_SINGLE_LEVEL;
        else if (s == "sub")
            rSearch.eScope = SCOPE_WHOLE_SUBTREE;
        else
        {
            rError = "scope '" + aDecoded[2] + "' is not base, one or sub";
            return false;
        }
    }
    if (aDecoded.size() > 3 && !aDecoded[3].empty())
        rSearch.aFilter = aDecoded[3];
    return true;
}

// ---------------------------------------------------------------- LDIF in

struct Change
{
    // The kind decides which of the two lists below counts: aAttributes for Add, aMods for Modify,
    // neither for Delete, which needs only the DN.
    enum Kind
    {
        Add,
        Delete,
        Modify
    };
    struct Attribute
    {
        std::string aType;
        std::vector<std::string> aValues;
    };
    struct Mod
    {
        INetCoreLDAPModificationOpcode eOp;
        Attribute aAttribute;
    };
    // Add as the initial value matters: a record without a 'changetype:' line never sets the kind,
    // and LdifReader::record relies on finding Add here.
    Kind eKind = Add;
    std::string aDn;
    // The line of the record's 'dn:', kept so that applyChange can still say where a change came
    // from when it cannot be built.
    unsigned nLine = 0;
    std::vector<Attribute> aAttributes; // Add
    std::vector<Mod> aMods;             // Modify
};

// One unfolded line: its number in the file and its text.
struct Line
{
    unsigned nNumber;
    std::string aText;
};

// Turns LDIF text into a list of Change values in three layers: records cuts and unfolds the
// lines, split reads one line, record gives a group of lines its meaning. The first error stops
// the reading and is kept in m_aError, with the name of the input and the line number.
class LdifReader
{
public:
    LdifReader(const std::string& rName, bool bAddDefault)
        : m_aName(rName), m_bAddDefault(bAddDefault)
    {
    }

    // On failure rChanges may already hold the records before the bad one, so the caller must drop
    // the list when this returns false. A text with blank lines and comments alone fails too, with
    // "no records" and no line number.
    bool read(const std::string& rText, std::vector<Change>& rChanges)
    {
        std::vector<std::vector<Line>> aRecords = records(rText);
        for (std::size_t r = 0; r < aRecords.size(); ++r)
        {
            std::vector<Line>& a = aRecords[r];
            // The version line may stand directly above the first 'dn:' or be a record of its own,
            // followed by a blank line. It is removed in either case, and if nothing is left the
            // record is skipped, since record() reads a[0] without a check.
            if (r == 0 && !a.empty() && lower(a[0].aText.substr(0, 8)) == "version:")
            {
                std::string aName, aValue;
                if (!split(a[0], aName, aValue) || aValue != "1")
                    return fail(a[0].nNumber, "only LDIF version 1 is known");
                a.erase(a.begin());
                if (a.empty())
                    continue;
            }
            Change c;
            if (!record(a, c))
                return false;
            rChanges.push_back(std::move(c));
        }
        if (rChanges.empty())
            return fail(0, "no records");
        return true;
    }

    const std::string& error() const { return m_aError; }

private:
    bool fail(unsigned nLine, const std::string& rWhy)
    {
        m_aError = m_aName + (nLine ? ":" + std::to_string(nLine) : "") + ": " + rWhy;
        return false;
    }

    // The records as unfolded lines, without comments.
    static std::vector<std::vector<Line>> records(const std::string& rText)
    {
        // The last element is the record being filled, and a blank line opens a new one only when
        // that record has lines, so several blank lines in a row make no empty records. Numbers
        // count the physical lines, comments and blanks included, and an unfolded line keeps the
        // number of its first part.
        std::vector<std::vector<Line>> aRecords(1);
        bool bComment = false;
        unsigned nNumber = 0;
        std::size_t nPos = 0;
        while (nPos < rText.size())
        {
            std::size_t nEnd = rText.find('\n', nPos);
            std::string s =
                rText.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
            nPos = nEnd == std::string::npos ? rText.size() : nEnd + 1;
            ++nNumber;
            if (!s.empty() && s.back() == '\r')
                s.pop_back();
            std::vector<Line>& rRecord = aRecords.back();
            if (s.empty())
            {
                bComment = false;
                if (!rRecord.empty())
                    aRecords.emplace_back();
                continue;
            }
            // Exactly one blank is taken off: 'cn: ab' followed by '  c' gives 'cn: ab c'. With no
            // line to continue, the text is kept as a line of its own, so that split refuses it
            // under its number instead of it being lost.
            if (s[0] == ' ')
            {
                // A continuation: of a comment, or of the line before.
                if (!bComment && !rRecord.empty())
                    rRecord.back().aText += s.substr(1);
                else if (!bComment)
                    rRecord.push_back({nNumber, s});
                continue;
            }
            bComment = s[0] == '#';
            if (!bComment)
                rRecord.push_back({nNumber, s});
        }
        // The last record is empty when the text ended with a blank line or held nothing. Dropping
        // it completes the rule that every record handed on has at least one line.
        if (aRecords.back().empty())
            aRecords.pop_back();
        return aRecords;
    }

    // "name: value", "name:: base64"; false (with the error set) otherwise.
    bool split(const Line& r, std::string& rName, std::string& rValue)
    {
        // The first colon ends the name, so values may contain colons. A missing colon or one at
        // the very start is refused; this also stops a '-' line in a place where no section is
        // open.
        std::size_t nColon = r.aText.find(':');
        if (nColon == std::string::npos || nColon == 0)
            return fail(r.nNumber, "not 'name: value'");
        rName = r.aText.substr(0, nColon);
        for (char c : rName)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != ';' && c != '.')
                return fail(r.nNumber, "'" + rName + "' is not an attribute name");
        std::size_t i = nColon + 1;
        bool bBase64 = false;
        if (i < r.aText.size() && r.aText[i] == ':')
        {
            bBase64 = true;
            ++i;
        }
        else if (i < r.aText.size() && r.aText[i] == '<')
            return fail(r.nNumber, "values from URLs (':<') are not read");
        // Blanks after the colon are skipped, while those at the end belong to the value. 'cn:'
        // with nothing after it is a valid line with an empty value; whether that is allowed is up
        // to the caller.
        while (i < r.aText.size() && r.aText[i] == ' ')
            ++i;
        rValue = r.aText.substr(i);
        std::string aBytes;
        if (bBase64 && !unbase64(rValue, aBytes))
            return fail(r.nNumber, "the value after '::' is not base64");
        if (bBase64)
            rValue = aBytes;
        return true;
    }

    // Attribute types compare without case, so 'cn: a' and 'CN: b' become one attribute with two
    // values under the first spelling. The pointer is into the vector and no longer valid once an
    // element is added.
    static Change::Attribute* find(std::vector<Change::Attribute>& r, const std::string& rType)
    {
        for (Change::Attribute& a : r)
            if (lower(a.aType) == lower(rType))
                return &a;
        return nullptr;
    }

    // Needs at least one line in a. It reads the DN, then an optional 'changetype:', and then the
    // rest according to the kind. The index i always points to the next unread line, which is how
    // the branches share their position.
    bool record(const std::vector<Line>& a, Change& c)
    {
        std::string aName, aValue;
        if (!split(a[0], aName, aValue))
            return false;
        if (lower(aName) != "dn")
            return fail(a[0].nNumber, "a record starts with 'dn:'");
        if (aValue.empty())
            return fail(a[0].nNumber, "an empty DN");
        c.aDn = aValue;
        c.nLine = a[0].nNumber;
        std::size_t i = 1;
        bool bChangetype = false;
        if (i < a.size())
        {
            if (!split(a[i], aName, aValue))
                return false;
            if (lower(aName) == "control")
                return fail(a[i].nNumber, "controls are not in LDAP version 2");
            if (lower(aName) == "changetype")
            {
                bChangetype = true;
                std::string t = lower(aValue);
                if (t == "add")
                    c.eKind = Change::Add;
                else if (t == "delete")
                    c.eKind = Change::Delete;
                else if (t == "modify")
                    c.eKind = Change::Modify;
                else
                    return fail(a[i].nNumber, "changetype '" + aValue + "' is not supported");
                // Only a changetype line is consumed. Any other second line leaves i at 1, so the
                // add branch reads it again as the first attribute.
                ++i;
            }
        }
        // With 'add' a missing changetype means an entry to add; with 'modify' it is an error. A
        // changetype that is given is honoured under both commands, so 'add' can also delete or
        // modify.
        if (!bChangetype && !m_bAddDefault)
            return fail(c.nLine, "no 'changetype:' (records that only add go to 'inet ldap add')");
        if (c.eKind == Change::Delete)
        {
            if (i < a.size())
                return fail(a[i].nNumber, "a delete record has no more lines");
            return true;
        }
        if (c.eKind == Change::Add)
        {
            for (; i < a.size(); ++i)
            {
                if (!split(a[i], aName, aValue))
                    return false;
                // The attribute is looked up anew for each line, since a push_back may move the
                // vector's elements and leave an older pointer dangling.
                Change::Attribute* p = find(c.aAttributes, aName);
                if (!p)
                {
                    c.aAttributes.push_back({aName, {}});
                    p = &c.aAttributes.back();
                }
                p->aValues.push_back(aValue);
            }
            if (c.aAttributes.empty())
                return fail(c.nLine, "an entry to add without attributes");
            return true;
        }
        while (i < a.size())
        {
            if (!split(a[i], aName, aValue))
                return false;
            Change::Mod m;
            std::string op = lower(aName);
            if (op == "add")
                m.eOp = MOD_ADD;
            else if (op == "replace")
                m.eOp = MOD_REPLACE;
            else if (op == "delete")
                m.eOp = MOD_DELETE;
            else
                return fail(a[i].nNumber, "'add:', 'replace:' or 'delete:' expected");
            if (aValue.empty())
                return fail(a[i].nNumber, "'" + aName + ":' names no attribute");
            m.aAttribute.aType = aValue;
            // Collects the values of one section up to its '-' or the end of the record, so the
            // '-' after the last section may be left out. Each line must repeat the attribute
            // named in the header: 'sn: x' under 'replace: mail' is refused, which catches a
            // forgotten '-'.
            for (++i; i < a.size() && a[i].aText != "-"; ++i)
            {
                std::string aType;
                if (!split(a[i], aType, aValue))
                    return false;
                if (lower(aType) != lower(m.aAttribute.aType))
                    return fail(a[i].nNumber, "'" + aType + "' in the section of '" +
                                                  m.aAttribute.aType + "' (a '-' missing?)");
                m.aAttribute.aValues.push_back(aValue);
            }
            // Only 'add' needs values. A 'replace' or 'delete' section without any is a valid LDAP
            // change that removes the whole attribute.
            if (m.eOp == MOD_ADD && m.aAttribute.aValues.empty())
                return fail(a[i - 1].nNumber, "'add: " + m.aAttribute.aType + "' without values");
            if (i < a.size())
                ++i; // the "-"
            c.aMods.push_back(std::move(m));
        }
        if (c.aMods.empty())
            return fail(c.nLine, "a modify record without changes");
        return true;
    }

    std::string m_aName;
    bool m_bAddDefault;
    std::string m_aError;
};

// Appends the stream to rText in blocks until fread delivers nothing. That happens at the end and
// on an error alike, so ferror decides the result; after false, rText may hold part of the input.
bool readAll(std::FILE* f, std::string& rText)
{
    char aBuf[65536];
    std::size_t n;
    while ((n = std::fread(aBuf, 1, sizeof aBuf, f)) > 0)
        rText.append(aBuf, n);
    return !std::ferror(f);
}

// Copies a parsed attribute into the library's form, the type first and then the values in file
// order. Without values only the type is set, as a modification that removes an attribute needs
// it. After false, rOut is partly filled and must not be sent.
bool buildAttribute(const Change::Attribute& r, INetCoreLDAPAttribute& rOut)
{
    inet::String aType, aValue;
    if (!toString(r.aType, aType) || !rOut.SetType(aType))
        return false;
    for (const std::string& v : r.aValues)
        if (!toString(v, aValue) || !rOut.SetValue(aValue, 0xFFFF))
            return false;
    return true;
}

// ---------------------------------------------------------------- session

// One connection, its requests run one at a time to their result.
class LdapRun
{
public:
    LdapRun(const Options& rOptions, const Server& rServer)
        : m_rOptions(rOptions), m_rServer(rServer), m_aLog(rOptions.bVerbose)
    {
    }

    // The connection calls back with the pointer given to Open, here the LdapRun, so that object
    // must stay alive for as long as the connection can still report events.
    static int onEvent(INetCoreLDAPConnection*, int nCode, const void* pData, unsigned short nID,
                       void* pUser)
    {
        static_cast<LdapRun*>(pUser)->event(nCode, pData, nID);
        return 0;
    }

    // 0 when connected; otherwise the exit code, the cause printed.
    int open(INetCoreLDAPConnection& rConn)
    {
        m_pConn = &rConn;
        rConn.SetTimeouts(m_rOptions.nConnectTimeoutMs, m_rOptions.nTimeoutMs);
        m_aLog.note("connecting to " + m_rServer.name());
        m_nWaitID = 0;
        // The results of resolving and connecting end a wait only while this flag is set; at other
        // times event ignores them. It goes up before Open, so that an event during that call
        // counts too.
        m_bOpening = true;
        bool bStarted =
            rConn.Open(inet::String(m_rServer.aHost.c_str()), m_rServer.nPort, &onEvent, this);
        int e = wait("connect", bStarted, m_rOptions.nConnectTimeoutMs);
        m_bOpening = false;
        if (e)
            return e;
        // The wait is over, and m_nCode holds the event that ended it. The default branch takes a
        // failed connect as well as a close or receive error, and the close reason tells a timeout
        // from the rest.
        switch (static_cast<LdapEvent>(m_nCode))
        {
        case LdapEvent::Connected:
            return 0;
        case LdapEvent::NotResolved:
            error(kTool, "cannot resolve host %s", m_rServer.aHost.c_str());
            return kExitResolve;
        default:
            if (rConn.GetCloseReason() == inet::CloseReason::TimedOut)
            {
                error(kTool, "connect to %s: timed out after %lu s", m_rServer.name().c_str(),
                      m_rOptions.nConnectTimeoutMs / 1000);
                return kExitTimeout;
            }
            error(kTool, "cannot connect to %s (refused, unreachable or no answer)",
                  m_rServer.name().c_str());
            return kExitConnect;
        }
    }

    // Runs the request whose ID is nID to its result: 0 with result() set,
    // or the exit code with the cause printed.
    int request(const char* pName, unsigned short nID)
    {
        // The caller has already started the request, as nID is what the connection returned for
        // it. From here on event accepts entries and results under this ID only. An ID of 0 means
        // that the request did not start, and wait reports that without waiting.
        m_nWaitID = nID;
        m_bHaveResult = false;
        int e = wait(pName, nID != 0, m_rOptions.nTimeoutMs);
        if (e)
            return e;
        // The flag is tested before the close reason, so a result that came in still counts when
        // the server closes right after it. Zero from this method means only that the server
        // answered; callers must look at result() to learn whether it agreed.
        if (m_bHaveResult)
        {
            m_aLog.received(std::string(pName) + " result " + std::to_string(m_nResult) + " " +
                            inet::describe(inet::CodeFamily::Ldap, m_nResult) +
                            (m_aMessage.empty() ? "" : ": " + m_aMessage));
            return 0;
        }
        if (m_pConn->GetCloseReason() == inet::CloseReason::TimedOut)
        {
            m_bTimedOut = true;
            error(kTool, "%s: no answer from %s for %lu s", pName, m_rServer.name().c_str(),
                  m_rOptions.nTimeoutMs / 1000);
            return kExitTimeout;
        }
        error(kTool, "%s: connection closed (%s)", pName, m_rServer.name().c_str());
        return kExitProtocol;
    }

    // Sends an unbind and waits (briefly) until it is out.
    void unbind(INetCoreLDAPConnection& rConn)
    {
        // Unbind has no answer in LDAP, so the wait ends with the Sent event for its ID, a failed
        // send, a close, or the limit of 2000 ms. The outcome is not reported, since the command's
        // own result is already settled.
        m_nWaitSent = rConn.Unbind();
        if (m_nWaitSent)
            waitFor(true, m_bDone, 2000, [this] { return m_nEvents; });
        m_nWaitSent = 0;
    }

    // The words for a result that is not success, for an error message.
    std::string resultText() const
    {
        // Puts together text such as 'DESCRIPTION (32): MESSAGE (found up to DN)', where the last
        // two parts appear only if the server sent them. Both come from the server and go through
        // printable first.
        std::string a = std::string(inet::describe(inet::CodeFamily::Ldap, m_nResult)) + " (" +
                        std::to_string(m_nResult) + ")";
        if (!m_aMessage.empty())
            a += ": " + printable(m_aMessage);
        if (!m_aMatched.empty())
            a += " (found up to " + printable(m_aMatched) + ")";
        return a;
    }

    int result() const { return m_nResult; }
    const Dialogue& log() const { return m_aLog; }
    bool timedOut() const { return m_bTimedOut; }
    // Entries of the request waited for go here (as LDIF).
    void setEntrySink(std::function<void(const INetCoreLDAPEntry&)> f) { m_aEntrySink = f; }

private:
    // Waits until finish is called, handing waitFor the done flag and a way to read the event
    // counter. It prints the cause of a failed start or a timeout; zero means only that some event
    // ended the wait, and open and request work out which.
    int wait(const char* pName, bool bStarted, unsigned long nIdleMs)
    {
        Wait w = waitFor(bStarted, m_bDone, nIdleMs, [this] { return m_nEvents; });
        if (w == Wait::NotStarted)
        {
            error(kTool, "%s could not be started", pName);
            return kExitFailure;
        }
        if (w == Wait::TimedOut)
        {
            m_bTimedOut = true;
            error(kTool, "%s: no answer from %s for %lu s", pName, m_rServer.name().c_str(),
                  nIdleMs / 1000);
            return kExitTimeout;
        }
        return 0;
    }

    // Every event raises the counter, even those that the switch ignores, so that waitFor can see
    // that the connection is still active during a long search. Only events that concern the
    // current step go on to finish.
    void event(int nCode, const void* pData, unsigned short nID)
    {
        ++m_nEvents;
        switch (static_cast<LdapEvent>(nCode))
        {
        case LdapEvent::NotResolved:
        case LdapEvent::ConnectFailed:
        case LdapEvent::Connected:
            if (m_bOpening)
                finish(nCode);
            return;
        case LdapEvent::Entry:
            // Entries are passed on one by one and do not end the wait; only the Result does. The
            // object is used during the callback and not kept.
            if (nID == m_nWaitID && m_aEntrySink && pData)
                m_aEntrySink(*static_cast<const INetCoreLDAPEntry*>(pData));
            return;
        case LdapEvent::Result:
            // The code and both texts are copied out of the message before finish, since request
            // and resultText read them after the callback has returned. A getter that fails leaves
            // an empty text, which resultText then omits.
            if (nID == m_nWaitID && pData)
            {
                auto* p = static_cast<const INetCoreLDAPResult*>(pData);
                inet::String s;
                m_nResult = p->GetResultCode();
                m_aMessage = p->GetErrorMessage(s) ? fromString(s) : "";
                m_aMatched = p->GetMatchedDN(s) ? fromString(s) : "";
                m_bHaveResult = true;
                finish(nCode);
            }
            return;
        case LdapEvent::Sent:
            // Outside unbind m_nWaitSent is 0 and Sent is ignored: for the other requests, having
            // left is not enough, they need their Result.
            if (m_nWaitSent && nID == m_nWaitSent)
                finish(nCode);
            return;
        case LdapEvent::SendFailed:
            if (nID == m_nWaitID || nID == m_nWaitSent)
                finish(nCode);
            return;
        case LdapEvent::RecvFailed:
        // The loss of the connection ends a wait whatever its ID, as no answer can follow.
        // m_bHaveResult stays as it was, which is how request tells this from a real answer.
        case LdapEvent::Closed:
            finish(nCode);
            return;
        default:
            return;
        }
    }

    void finish(int nCode)
    {
        m_nCode = nCode;
        m_bDone = true;
    }

    const Options& m_rOptions;
    const Server& m_rServer;
    Dialogue m_aLog;
    INetCoreLDAPConnection* m_pConn = nullptr;
    std::function<void(const INetCoreLDAPEntry&)> m_aEntrySink;
    std::uint64_t m_nEvents = 0;
    bool m_bDone = false;
    bool m_bOpening = false;
    bool m_bTimedOut = false;
    bool m_bHaveResult = false;
    unsigned short m_nWaitID = 0;
    unsigned short m_nWaitSent = 0; // the unbind
    int m_nCode = 0;
    int m_nResult = 0;
    std::string m_aMessage, m_aMatched;
};

// Exit code for a refused request, its words printed.
int refused(const LdapRun& run, const char* pName)
{
    error(kTool, "%s refused: %s", pName, run.resultText().c_str());
    return kExitRefused;
}

// Sends one LDIF record as a request and waits for its answer. Returns 0 after printing 'added DN'
// or the like, otherwise an exit code with the cause already printed; runLdap stops at the first
// code that is not 0.
int applyChange(LdapRun& run, INetCoreLDAPConnection& rConn, const Change& c)
{
    inet::String aDn;
    if (!toString(c.aDn, aDn))
    {
        error(kTool, "line %u: the DN is too long", c.nLine);
        return kExitFailure;
    }
    unsigned short nID = 0;
    const char* pName = "add";
    const char* pDone = "added";
    if (c.eKind == Change::Add)
    {
        INetCoreLDAPEntry aEntry;
        // bOk is carried through the chain, so after one failure the remaining attributes are not
        // converted and the entry is never sent. The modify branch below works the same way.
        bool bOk = aEntry.SetObjectName(aDn);
        for (const Change::Attribute& a : c.aAttributes)
        {
            INetCoreLDAPAttribute x;
            bOk = bOk && buildAttribute(a, x) && aEntry.SetAttribute(x, 0xFFFF);
        }
        if (!bOk)
        {
            error(kTool, "line %u: the entry could not be built (a value too long?)", c.nLine);
            return kExitFailure;
        }
        run.log().sent("ADD " + c.aDn);
        nID = rConn.Add(aEntry);
    }
    else if (c.eKind == Change::Delete)
    {
        pName = "delete";
        pDone = "deleted";
        run.log().sent("DELETE " + c.aDn);
        nID = rConn.Delete(aDn);
    }
    else
    {
        pName = "modify";
        pDone = "modified";
        INetCoreLDAPModifyRequestMessage aRequest;
        bool bOk = aRequest.SetObjectName(aDn);
        for (const Change::Mod& m : c.aMods)
        {
            INetCoreLDAPAttribute x;
            INetCoreLDAPModification aMod;
            bOk = bOk && buildAttribute(m.aAttribute, x) && aMod.SetOperation(m.eOp) &&
                  aMod.SetAttribute(x) && aRequest.SetModification(aMod, 0xFFFF);
        }
        if (!bOk)
        {
            error(kTool, "line %u: the change could not be built (a value too long?)", c.nLine);
            return kExitFailure;
        }
        run.log().sent("MODIFY " + c.aDn);
        nID = rConn.Modify(aRequest);
    }
    if (int e = run.request(pName, nID))
        return e;
    if (run.result() != 0)
        return refused(run, (std::string(pName) + " " + c.aDn).c_str());
    outf("%s %s\n", pDone, printable(c.aDn).c_str());
    return 0;
}

// Works in two stages: arguments, URL, filter, LDIF file and password are all settled first, with
// plain returns on error. After the connection object exists, errors go into nExit instead, so
// that the unbind and the check of the output still run at the end.
int runLdap(int argc, char** argv)
{
    Options aOptions;
    std::string aCmd, aBindDn;
    // Kept apart from aBindDn so that '-D ""' can be told from no -D at all. The first is an
    // error, the second an anonymous bind.
    bool bBindDn = false;
    std::vector<std::string> aArgs;
    const auto take = [&](int& i)
    {
        std::string a = argv[i];
        if (a == "-D")
        {
            if (i + 1 >= argc)
                return usageError(kTool, "-D needs a DN");
            aBindDn = argv[++i];
            bBindDn = true;
            return 0;
        }
        // A single '-' has size 1 and passes as an argument, which lets it name standard input for
        // add and modify. The first plain argument is the command, the others keep their order.
        if (a.size() > 1 && a[0] == '-')
            return usageError(kTool, "unknown option %s", a.c_str());
        if (aCmd.empty())
            aCmd = a;
        else
            aArgs.push_back(a);
        return 0;
    };
    if (auto nExit = readArguments(argc, argv, 1, kTool, help, aOptions, take))
        return *nExit;
    // The number of arguments after the command. Zero marks an unknown or missing command, and the
    // exact match below is what makes aArgs.back() and the fixed indexes further down valid; the
    // URL is last in every form.
    std::size_t nWant = aCmd == "search"                    ? 1
                        : aCmd == "add" || aCmd == "modify" ? 2
                        : aCmd == "compare"                 ? 4
                        : aCmd == "delete"                  ? 2
                                                            : 0;
    // Both formats are given the same argument. The '%s' in "no command given%s" takes the empty
    // command name, so the argument is used in either case.
    if (!nWant)
        return usageError(kTool, aCmd.empty() ? "no command given%s" : "unknown command '%s'",
                          aCmd.c_str());
    if (aArgs.size() != nWant)
        return usageError(kTool, "%s wants %s", aCmd.c_str(),
                          aCmd == "search"    ? "one URL"
                          : aCmd == "compare" ? "DN ATTR VALUE URL"
                          : aCmd == "delete"  ? "DN URL"
                                              : "FILE URL");
    if (bBindDn && aBindDn.empty())
        return usageError(kTool, "-D wants a DN (leave it out for an anonymous bind)");
    Server aServer;
    SearchUrl aSearch;
    std::string aError;
    if (!parseLdapUrl(aArgs.back(), aCmd == "search", aServer, aSearch, aError))
        return usageError(kTool, "%s", aError.c_str());

    // Everything the command sends is checked before connecting.
    std::unique_ptr<INetCoreLDAPFilter> xFilter;
    INetCoreLDAPSearchRequestMessage aSearchRequest;
    std::vector<Change> aChanges;
    inet::String aDn;
    INetCoreLDAPAttributeValuePair aAssertion;
    if (aCmd == "search")
    {
        xFilter = FilterParser(aSearch.aFilter).parse(aError);
        if (!xFilter)
            return usageError(kTool, "filter '%s': %s", aSearch.aFilter.c_str(), aError.c_str());
        inet::String aBase;
        // A size and time limit of 0 asks the server for no limit from the client's side, though
        // the server may still apply its own. DEREF_NEVER returns alias entries as they are, and
        // attributes-only 0 requests values along with the types.
        bool bOk = toString(aSearch.aBase, aBase) && aSearchRequest.SetBaseObject(aBase) &&
                   aSearchRequest.SetScope(aSearch.eScope) &&
                   aSearchRequest.SetDerefAlias(DEREF_NEVER) && aSearchRequest.SetSizeLimit(0) &&
                   aSearchRequest.SetTimeLimit(0) && aSearchRequest.SetAttributesOnly(0) &&
                   aSearchRequest.SetFilter(*xFilter);
        for (const std::string& a : aSearch.aAttributes)
        {
            inet::String s;
            bOk = bOk && toString(a, s) && aSearchRequest.SetAttributeType(s, 0xFFFF);
        }
        if (!bOk)
            return usageError(kTool, "the search could not be built (a part too long?)");
    }
    else if (aCmd == "add" || aCmd == "modify")
    {
        const std::string& rFile = aArgs[0];
        std::string aText;
        std::FILE* f = rFile == "-" ? stdin : std::fopen(rFile.c_str(), "rb");
        if (!f)
        {
            error(kTool, "cannot read %s: %s", rFile.c_str(), std::strerror(errno));
            return kExitFailure;
        }
        bool bRead = readAll(f, aText);
        // errno is saved before fclose, which may change it, so that the message names the failed
        // read.
        int nErrno = errno;
        if (f != stdin)
            std::fclose(f);
        if (!bRead)
        {
            error(kTool, "cannot read %s: %s", rFile.c_str(), std::strerror(nErrno));
            return kExitFailure;
        }
        LdifReader aReader(rFile == "-" ? "standard input" : rFile, aCmd == "add");
        if (!aReader.read(aText, aChanges))
        {
            error(kTool, "%s", aReader.error().c_str());
            return kExitFailure;
        }
    }
    else
    {
        if (aArgs[0].empty() || !toString(aArgs[0], aDn))
            return usageError(kTool, "DN '%s' is empty or too long", aArgs[0].c_str());
        if (aCmd == "compare")
        {
            inet::String aType, aValue;
            if (aArgs[1].empty() || !toString(aArgs[1], aType) || !toString(aArgs[2], aValue) ||
                !aAssertion.SetType(aType) || !aAssertion.SetValue(aValue))
                return usageError(kTool, "compare wants an attribute name and a value");
        }
    }

    std::string aPassword;
    if (bBindDn)
    {
        // The DN goes in as the server's user because getPassword takes the server, and with it
        // the login to look up or to name in the prompt. This runs before the connection is
        // opened, so no server is kept waiting while someone types.
        aServer.aUser = aBindDn;
        if (!getPassword(aOptions, kTool, aServer, aPassword))
            return kExitUsage;
        // A DN with an empty password is an unauthenticated bind, which
        // servers accept without checking anything.
        if (aPassword.empty())
            return usageError(kTool, "an empty password for %s: it would bind without a check",
                              aBindDn.c_str());
    }

    // The order of declaration matters: locals are destroyed in reverse, so the guard aborts the
    // connection first, while run and the entry sink that the callbacks use still exist, and the
    // connection's reference goes after them.
    inet::ORef<INetCoreLDAPConnection> x(new INetCoreLDAPConnection());
    // Entries go straight to standard output as they come.
    LdapRun run(aOptions, aServer);
    unsigned long nEntries = 0;
    run.setEntrySink(
        [&](const INetCoreLDAPEntry& r)
        {
            std::string a = ldifEntry(r);
            out(a.data(), a.size());
            ++nEntries;
        });
    struct AbortGuard
    {
        INetCoreLDAPConnection* p;
        ~AbortGuard() { p->Abort(); }
    } aGuard{x.get()};

    int nExit = run.open(*x);
    if (!nExit)
    {
        run.log().sent(bBindDn ? "BIND " + aBindDn + " ****" : "BIND (anonymous)");
        inet::String aName, aPass;
        bool bOk = toString(aBindDn, aName) && toString(aPassword, aPass);
        // Must come after the conversion above, as the bind uses the copy in aPass; clearing first
        // would send NUL bytes as the password. The log line shows asterisks in its place.
        std::fill(aPassword.begin(), aPassword.end(), '\0');
        // Without -D both strings are empty, which is LDAP's anonymous bind. If a conversion
        // failed, the ID 0 makes request report that the bind could not be started.
        nExit = run.request("bind", bOk ? x->Bind(aName, aPass) : 0);
        if (!nExit && run.result() != 0)
        {
            error(kTool, "bind%s%s refused: %s", bBindDn ? " as " : "", aBindDn.c_str(),
                  run.resultText().c_str());
            nExit = kExitLogin;
        }
    }
    if (!nExit && aCmd == "search")
    {
        run.log().sent("SEARCH " + aSearch.aBase + " " + aSearch.aFilter);
        nExit = run.request("search", x->Search(aSearchRequest));
        if (!nExit)
        {
            int r = run.result();
            // Codes 3 and 4 are LDAP's time and size limit exceeded. The entries received so far
            // are already printed, so this counts as a partial result and not as a refusal.
            if (r == 3 || r == 4)
            {
                error(kTool, "search: %s after %lu entries", run.resultText().c_str(), nEntries);
                nExit = kExitPartial;
            }
            else if (r != 0)
                nExit = refused(run, "search");
        }
    }
    else if (!nExit && (aCmd == "add" || aCmd == "modify"))
    {
        // Changes go out one at a time, each after the answer to the one before. When one fails,
        // those before it stay applied on the server and those after it are not sent.
        for (const Change& c : aChanges)
            if ((nExit = applyChange(run, *x, c)) != 0)
                break;
    }
    else if (!nExit && aCmd == "compare")
    {
        run.log().sent("COMPARE " + aArgs[0] + " " + aArgs[1]);
        nExit = run.request("compare", x->Compare(aDn, aAssertion));
        if (!nExit)
        {
            // LDAP answers a compare with 6 for true and 5 for false and not with 0, so both are
            // regular outcomes here; every other code counts as a refusal.
            if (run.result() == 6)
                outf("true\n");
            else if (run.result() == 5)
            {
                outf("false\n");
                nExit = kExitFailure;
            }
            else
                nExit = refused(run, "compare");
        }
    }
    else if (!nExit && aCmd == "delete")
    {
        run.log().sent("DELETE " + aArgs[0]);
        nExit = run.request("delete", x->Delete(aDn));
        if (!nExit && run.result() != 0)
            nExit = refused(run, "delete");
        if (!nExit)
            outf("deleted %s\n", printable(aArgs[0]).c_str());
    }
    // Also reached after a refused bind or request, as the connection is still open then. After a
    // timeout it is skipped, since a server that does not answer could hold up the exit by another
    // two seconds.
    if (!run.timedOut() && x->IsOpen())
    {
        run.log().sent("UNBIND");
        run.unbind(*x);
    }
    // A failed write to standard output replaces the command's own exit code, because the entries
    // or confirmations did not all reach the reader. If no error shows yet, the flush may still
    // find one, and its code is then used.
    if (int e = outputError(); e && nExit != kExitWrite)
    {
        error(kTool, "cannot write standard output: %s", std::strerror(e));
        nExit = kExitWrite;
    }
    else if (int e = flushOrReport(kTool))
        nExit = e;
    return nExit;
}

} // namespace

INET_TOOL_COMMAND(ldap, "search, add, modify, compare or delete entries on an LDAP server",
                  runLdap);
