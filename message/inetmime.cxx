// MIME header field writing (encoded words, folding) and decoding.
#include <inet/message/inetmime.hxx>
#include <inet/platform/charclass.hxx>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace
{

// Changes ASCII letters only and ignores the locale; bytes of multibyte characters pass unchanged.
inline char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// Separators when writing: blanks and the line break characters of a value.
inline bool isWriteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A null name stands for UTF-8. The lengths 6 and 5 include the terminating zero, so "UTF-8"
// matches but a longer name that merely starts with it does not. A shorter name differs at its own
// zero, which ends the comparison there.
bool isUtf8Name(const char* p)
{
    return !p || INetMIME::equalIgnoreCase(p, "UTF-8", 6) ||
           INetMIME::equalIgnoreCase(p, "UTF8", 5);
}

bool sameCharset(const char* a, const char* b)
{
    if (isUtf8Name(a) && isUtf8Name(b))
        return true;
    // From here on one of the names is not UTF-8, so a null (meaning UTF-8) cannot equal the
    // other.
    if (!a || !b)
        return false;
    size_t n = std::strlen(a);
    return n == std::strlen(b) && INetMIME::equalIgnoreCase(a, b, n);
}

const char kHex[] = "0123456789ABCDEF";
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The characters that may stand unescaped in a Q encoded word even inside a display name, where
// the rules are strictest. "_" is left out because it stands for a blank in this encoding; a real
// underscore becomes =5F.
inline bool qSafe(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

// Pads its own end, so every encoded word can be decoded alone. Three bytes give four characters;
// the single byte 0x41 gives the values 16 and 16, hence "QQ==".
void appendB64(std::string& out, const unsigned char* p, size_t n)
{
    size_t i = 0;
    for (; i + 3 <= n; i += 3)
    {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (n - i == 1)
    {
        unsigned v = p[i] << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    }
    else if (n - i == 2)
    {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
}

// Cuts UTF-8 text into encoded words of at most 75 characters, never inside a
// character.
std::vector<std::string> encodeWords(const std::string& s, size_t nFirstMax)
{
    // An escape takes three characters in Q, while Base64 takes four for every three bytes. For 10
    // bytes, 7 escapes choose Base64 (21 > 20) and 6 keep Q (18 < 20).
    size_t nEscapes = 0;
    for (unsigned char c : s)
        if (!qSafe(c) && c != ' ')
            ++nEscapes;
    // Base64 once most bytes need escapes (non-Latin scripts).
    const bool bBase64 = nEscapes * 3 > s.size() * 2;
    const std::string aPrefix = bBase64 ? "=?UTF-8?B?" : "=?UTF-8?Q?";
    std::vector<std::string> aWords;
    size_t i = 0;
    while (i < s.size())
    {
        // The first word may have to fit the rest of the current line.
        const size_t nMax = aWords.empty() && nFirstMax < 75 ? nFirstMax : 75;
        // Takes off the prefix (10 characters) and the closing "?=": 75 leaves 63 for text. The
        // subtraction is unsigned, so nFirstMax must be at least 12; the caller passes 20 or more.
        const size_t nRoom = nMax - aPrefix.size() - 2;
        size_t j = i, nLen = 0;
        while (j < s.size())
        {
            // Extent of the next character.
            size_t k = j + 1;
            // UTF-8 continuation bytes have the form 10xxxxxx and belong to the character before
            // them. Keeping them together matters because readers convert each encoded word
            // separately.
            while (k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80)
                ++k;
            size_t nAdd = 0;
            // Base64 grows in steps of four, so the length is worked out for all bytes from i and
            // the part already counted is taken off. Three two-byte characters add 4, 4 and 0,
            // which makes 8 for six bytes.
            if (bBase64)
                nAdd = ((k - i + 2) / 3) * 4 - nLen;
            else
                for (size_t m = j; m < k; ++m)
                {
                    unsigned char c = s[m];
                    nAdd += (qSafe(c) || c == ' ') ? 1 : 3;
                }
            // The test j > i lets the first character in even when it exceeds the room; without it
            // the outer loop would never advance. For instance, a room of 8 cannot hold a
            // four-byte character, which takes 12 in Q. The writer then folds before the word.
            if (nLen + nAdd > nRoom && j > i)
                break;
            nLen += nAdd;
            j = k;
        }
        std::string w = aPrefix;
        if (bBase64)
            appendB64(w, reinterpret_cast<const unsigned char*>(s.data()) + i, j - i);
        else
            for (size_t m = i; m < j; ++m)
            {
                unsigned char c = s[m];
                if (c == ' ')
                    w += '_';
                else if (qSafe(c))
                    w += char(c);
                else
                {
                    w += '=';
                    w += kHex[c >> 4];
                    w += kHex[c & 15];
                }
            }
        w += "?=";
        aWords.push_back(w);
        i = j;
    }
    return aWords;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Parses an encoded word at s[i]; on success sets the decoded text (in the
// target set) and the index after it.
bool decodeWord(const std::string& s, size_t i, const char* pTarget, std::string& rOut,
                size_t& rEnd)
{
    if (s.compare(i, 2, "=?") != 0)
        return false;
    size_t nCs = i + 2;
    size_t q1 = s.find('?', nCs);
    // The charset must have 1 to 64 characters and the encoding exactly one, followed by "?".
    // Anything else is ordinary text.
    if (q1 == std::string::npos || q1 == nCs || q1 - nCs > 64 || q1 + 2 >= s.size() ||
        s[q1 + 2] != '?')
        return false;
    char cEnc = lowerAscii(s[q1 + 1]);
    if (cEnc != 'q' && cEnc != 'b')
        return false;
    size_t nText = q1 + 3;
    // The search starts behind the "?" that opens the text. In "?Q?=C3" that "?" together with the
    // "=" of the first escape would otherwise pass for the end of the word.
    size_t nClose = s.find("?=", nText);
    if (nClose == std::string::npos)
        return false;
    // An encoded word holds no blanks, so a blank before the "?=" means that this is plain text
    // which only resembles one.
    for (size_t k = nText; k < nClose; ++k)
        if (inet::sys::isBlank(s[k]) || s[k] == '\r' || s[k] == '\n')
            return false;
    std::string aCharset = s.substr(nCs, q1 - nCs);
    size_t nStar = aCharset.find('*'); // RFC 2231 language
    if (nStar != std::string::npos)
        aCharset.erase(nStar);
    std::string aBytes;
    if (cEnc == 'q')
    {
        for (size_t k = nText; k < nClose; ++k)
        {
            // "=C3" becomes the byte 0xC3. An "=" without two hex digits inside the word is kept
            // as it is, so damaged text still comes through.
            char c = s[k];
            if (c == '_')
                aBytes += ' ';
            else if (c == '=' && k + 2 < nClose && hexValue(s[k + 1]) >= 0 &&
                     hexValue(s[k + 2]) >= 0)
            {
                aBytes += char(hexValue(s[k + 1]) * 16 + hexValue(s[k + 2]));
                k += 2;
            }
            else
                aBytes += c;
        }
    }
    else
    {
        // v collects six bits per character and a byte is taken off as soon as eight are there.
        // For "QQ==" the value reaches 1040 with 12 bits; shifting right by 4 gives 65, "A".
        // Characters outside the alphabet are skipped and "=" ends the data. Older bits running
        // out of v do no harm because only the low ones are used.
        unsigned v = 0;
        int nBits = 0;
        for (size_t k = nText; k < nClose; ++k)
        {
            int w = INetMIME::getBase64Weight(static_cast<unsigned char>(s[k]));
            if (w < 0)
            {
                if (s[k] == '=')
                    break;
                continue;
            }
            v = (v << 6) | unsigned(w);
            nBits += 6;
            if (nBits >= 8)
            {
                nBits -= 8;
                aBytes += char((v >> nBits) & 0xFF);
            }
        }
    }
    std::string aConv;
    // With an unknown charset or bytes invalid in it, the word counts as not decoded and the
    // outputs stay untouched, so the caller copies the raw text.
    if (!INetMIME::convert(aBytes, aCharset.c_str(), pTarget, aConv))
        return false;
    rOut = aConv;
    rEnd = nClose + 2;
    return true;
}

// A tab counts as a control character here. It can occur inside quoted strings and comments, which
// keep their blanks when they are cut out.
bool has8BitOrControl(const std::string& w)
{
    for (unsigned char c : w)
        if (c >= 0x80 || c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A word that looks like an encoded word would be decoded by readers.
bool looksEncoded(const std::string& w)
{
    size_t n = w.find("=?");
    return n != std::string::npos && w.find("?=", n + 2) != std::string::npos;
}

// Longest unit that still fits a folded line: the blank before it and the
// unit within 998 octets (RFC 5322 section 2.1.1).
constexpr size_t kMaxUnit = 997;

// One piece of output: written after a blank (where the writer may fold)
// when bSpace, else right after the piece before it. Runs of pieces with
// bEncode become encoded words.
struct Unit
{
    std::string aText;
    bool bSpace;
    bool bEncode;
};

// Cuts s[i..n) at blanks and line breaks. A run of them shrinks to the single blank that bSpace
// stands for, so line breaks in a value never reach the output as such. With bMayEncode false no
// word is marked for encoding.
void splitWords(const std::string& s, size_t i, size_t n, std::vector<Unit>& rOut, bool bMayEncode)
{
    while (i < n)
    {
        while (i < n && isWriteSpace(s[i]))
            ++i;
        size_t j = i;
        while (j < n && !isWriteSpace(s[j]))
            ++j;
        if (j > i)
        {
            std::string w = s.substr(i, j - i);
            bool bEnc = bMayEncode && (has8BitOrControl(w) || looksEncoded(w));
            rOut.push_back({w, true, bEnc});
        }
        i = j;
    }
}

// Content of a quoted string (without its quotes and escapes).
std::string unquote(const std::string& q)
{
    std::string u;
    // Runs from behind the opening quote to before the last character. The bound k + 2 keeps a
    // backslash from taking the closing quote as its escaped character.
    for (size_t k = 1; k + 1 < q.size(); ++k)
    {
        if (q[k] == '\\' && k + 2 < q.size())
            ++k;
        u += q[k];
    }
    return u;
}

// The reverse of unquote: quotes and backslashes get a backslash. Tabs and line breaks turn into
// blanks, so a value cannot break the header line.
std::string quote(const std::string& s)
{
    std::string q = "\"";
    for (char c : s)
    {
        if (c == '"' || c == '\\')
            q += '\\';
        q += isWriteSpace(c) ? ' ' : c;
    }
    return q + "\"";
}

// Lexical tokens of address and phrase fields.
enum TokKind
{
    TOK_ATOM,
    TOK_QUOTED,
    TOK_COMMENT,
    TOK_ANGLE,
    TOK_SPECIAL
};

struct Tok
{
    TokKind eKind;
    std::string aText;
    bool bSpace;
};

// Cuts s into atoms, quoted strings, comments, <...> and the specials
// , : ; (an atom keeps "@" and "."). Quoted strings, comments and <...> run
// to their end, blanks included; an unclosed one runs to the end of s.
std::vector<Tok> lex(const std::string& s, bool bAngle)
{
    std::vector<Tok> a;
    size_t i = 0, n = s.size();
    // The first token counts as following a blank, because nothing stands before it to which it
    // could be attached.
    bool bSpace = true;
    while (i < n)
    {
        char c = s[i];
        if (isWriteSpace(c))
        {
            bSpace = true;
            ++i;
            continue;
        }
        // A token has at least one character, so the loop always advances; a stray ")" becomes an
        // atom.
        size_t j = i + 1;
        TokKind k = TOK_ATOM;
        if (c == '"')
        {
            k = TOK_QUOTED;
            // A backslash takes the next character along, so an escaped quote does not end the
            // string.
            while (j < n && s[j] != '"')
                j += (s[j] == '\\' && j + 1 < n) ? 2 : 1;
            j = j < n ? j + 1 : n;
        }
        else if (c == '(')
        {
            k = TOK_COMMENT;
            // Comments nest: "(a (b) c)" is one token, because the inner ")" only brings the depth
            // back to 1.
            int nDepth = 1;
            while (j < n && nDepth > 0)
            {
                if (s[j] == '\\' && j + 1 < n)
                    ++j;
                else if (s[j] == '(')
                    ++nDepth;
                else if (s[j] == ')')
                    --nDepth;
                ++j;
            }
        }
        else if (c == '<' && bAngle)
        {
            k = TOK_ANGLE;
            while (j < n && s[j] != '>')
                ++j;
            j = j < n ? j + 1 : n;
        }
        else if (c == ',' || c == ':' || c == ';')
            k = TOK_SPECIAL;
        else
        {
            // With bAngle false "<" is an ordinary character of an atom, as keywords have no
            // address syntax.
            while (j < n && !isWriteSpace(s[j]) && s[j] != '"' && s[j] != '(' &&
                   !(bAngle && s[j] == '<') && s[j] != ',' && s[j] != ':' && s[j] != ';')
                ++j;
        }
        std::string t = s.substr(i, j - i);
        // Line breaks inside a token become blanks.
        for (char& ch : t)
            if (ch == '\r' || ch == '\n')
                ch = ' ';
        a.push_back({k, t, bSpace});
        bSpace = false;
        i = j;
    }
    return a;
}

// A comment whose text needs encoding: "(" encoded words ")".
void commentUnits(const Tok& t, std::vector<Unit>& rOut)
{
    // Drops the parentheses. An unclosed comment has no ")" at its end, so everything behind its
    // "(" is kept and the closing one is added below.
    std::string aInner = t.aText.substr(
        1, t.aText.size() >= 2 && t.aText.back() == ')' ? t.aText.size() - 2 : std::string::npos);
    if (!has8BitOrControl(aInner))
    {
        rOut.push_back({t.aText, true, false});
        return;
    }
    // The parentheses stay outside the encoded words, where readers still recognise the comment,
    // and are joined to them without a blank.
    rOut.push_back({"(", true, false});
    rOut.push_back({aInner, false, true});
    rOut.push_back({")", false, false});
}

// Words of a phrase (display name, group name, keyword): when any of them
// needs encoding, the whole phrase (quoted strings unquoted) becomes encoded
// words; otherwise it stays as written.
void phraseUnits(const std::vector<Tok>& a, size_t b, size_t e, std::vector<Unit>& rOut)
{
    // One word decides for the whole phrase, so this must be known before the first unit is put
    // out. Comments do not count, since commentUnits decides for each of them.
    bool bEncode = false;
    for (size_t i = b; i < e; ++i)
        if ((a[i].eKind == TOK_ATOM &&
             (has8BitOrControl(a[i].aText) || looksEncoded(a[i].aText))) ||
            (a[i].eKind == TOK_QUOTED && has8BitOrControl(a[i].aText)))
            bEncode = true;
    std::string aRun;
    bool bFirst = true;
    // Puts out the text gathered so far as one unit to be encoded. It is needed before each
    // comment, so that comment and phrase keep their order, and once at the end.
    auto flushRun = [&]()
    {
        if (!aRun.empty())
            rOut.push_back({aRun, true, true});
        aRun.clear();
    };
    for (size_t i = b; i < e; ++i)
    {
        const Tok& t = a[i];
        if (t.eKind == TOK_COMMENT)
        {
            flushRun();
            commentUnits(t, rOut);
        }
        else if (!bEncode)
            rOut.push_back({t.aText, bFirst || t.bSpace, false});
        else
        {
            // The blank goes into the run itself because readers drop blanks between neighbouring
            // encoded words. The tokens "é a" (quoted) and b become the single run: é a b.
            if (!aRun.empty() && t.bSpace)
                aRun += ' ';
            aRun += t.eKind == TOK_QUOTED ? unquote(t.aText) : t.aText;
        }
        bFirst = false;
    }
    flushRun();
}

// Address lists: encoded words only in display names, group names and
// comments; never in an address, <...> or the list syntax.
std::vector<Unit> addressUnits(const std::string& s)
{
    const std::vector<Tok> a = lex(s, true);
    std::vector<Unit> aOut;
    size_t b = 0;
    // The bound includes a.size(), so an empty list or the end after a trailing comma makes one
    // more round with an empty element, which adds no units.
    while (b <= a.size())
    {
        // One element: up to the next "," ":" or ";".
        size_t e = b;
        while (e < a.size() && a[e].eKind != TOK_SPECIAL)
            ++e;
        // The value e means not found. The first <...> counts; of the atoms with "@" the last one
        // does, though only whether there is one matters below.
        size_t nAngle = e, nAt = e;
        for (size_t i = b; i < e; ++i)
        {
            if (a[i].eKind == TOK_ANGLE && nAngle == e)
                nAngle = i;
            if (a[i].eKind == TOK_ATOM && a[i].aText.find('@') != std::string::npos)
                nAt = i;
        }
        // Without <...> an element holding "@" is an address, anything else
        // (a group name before ":") a phrase.
        size_t nPhraseEnd = nAngle < e ? nAngle : (nAt < e ? b : e);
        // Before a ":" without <...> stands a group name, which is a phrase even if it contains
        // "@". In "g: x@y, n <z@y>;" the phrases are g and n, and both addresses stay as written.
        if (e < a.size() && a[e].aText == ":" && nAngle == e)
            nPhraseEnd = e;
        phraseUnits(a, b, nPhraseEnd, aOut);
        for (size_t i = nPhraseEnd; i < e; ++i)
        {
            // Comments may be encoded even next to an address, unlike the address itself. The
            // first piece after the phrase always gets a blank before it.
            if (a[i].eKind == TOK_COMMENT)
                commentUnits(a[i], aOut);
            else
                aOut.push_back({a[i].aText, i == nPhraseEnd || a[i].bSpace, false});
        }
        if (e >= a.size())
            break;
        // The separator follows its element without a blank, so a fold can normally come only
        // after it.
        aOut.push_back({a[e].aText, false, false});
        b = e + 1;
    }
    return aOut;
}

// Keywords: phrases separated by commas.
std::vector<Unit> phraseListUnits(const std::string& s)
{
    const std::vector<Tok> a = lex(s, false);
    std::vector<Unit> aOut;
    size_t b = 0;
    while (b <= a.size())
    {
        // Only a comma ends a keyword; ":" and ";" have no meaning in this list and stay part of
        // the phrase.
        size_t e = b;
        while (e < a.size() && !(a[e].eKind == TOK_SPECIAL && a[e].aText == ","))
            ++e;
        phraseUnits(a, b, e, aOut);
        if (e >= a.size())
            break;
        aOut.push_back({",", false, false});
        b = e + 1;
    }
    return aOut;
}

inline bool isTSpecial(char c)
{
    // strchr also finds the terminating zero, so a zero byte counts as special. Both users treat
    // that byte as unfit for a plain token anyway.
    return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr;
}

const char kHexDigits[] = "0123456789ABCDEF";

// RFC 2231 value octets: attribute characters as they are, others %XX.
std::string percentEncode(const std::string& s, size_t b, size_t e)
{
    std::string o;
    for (size_t i = b; i < e; ++i)
    {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Besides the specials, "*", "'" and "%" are escaped, because RFC 2231 gives them a
        // meaning of their own. The two UTF-8 bytes of é become %C3%A9.
        if (c > 0x20 && c < 0x7F && !isTSpecial(char(c)) && c != '*' && c != '\'' && c != '%')
            o += char(c);
        else
        {
            o += '%';
            o += kHexDigits[c >> 4];
            o += kHexDigits[c & 15];
        }
    }
    return o;
}

// name=value of a structured field, as it is written: a token or quoted
// string when ASCII, else RFC 2231 (UTF-8, percent-encoded), in numbered
// sections when one line cannot hold it.
void parameterUnits(const std::string& rName, const std::string& rValue, bool bQuoted,
                    size_t nLimit, std::vector<Unit>& rOut)
{
    if (!has8BitOrControl(rValue))
    {
        // A token cannot be empty, so an empty value is written as a pair of quotes.
        bool bNeedsQuote = bQuoted || rValue.empty();
        for (char c : rValue)
            if (isTSpecial(c) || c == ' ' || c == '\t')
                bNeedsQuote = true;
        std::string aUnit = rName + "=" + (bNeedsQuote ? quote(rValue) : rValue);
        if (aUnit.size() <= kMaxUnit)
        {
            rOut.push_back({aUnit, true, false});
            return;
        }
        // Too long for any line: quoted sections.
        const size_t nRoom = nLimit > rName.size() + 16 ? nLimit - rName.size() - 16 : 40;
        size_t nSection = 0;
        // The value is ASCII here, so it may be cut at any byte. With a limit of 78 and the name
        // "filename" each section holds 78 - 8 - 16 = 54 characters, and a value of 1000
        // characters gives sections 0 to 18.
        for (size_t i = 0; i < rValue.size(); i += nRoom, ++nSection)
        {
            if (nSection)
                rOut.push_back({";", false, false});
            rOut.push_back(
                {rName + "*" + std::to_string(nSection) + "=" + quote(rValue.substr(i, nRoom)),
                 true, false});
        }
        return;
    }
    // The form is charset'language'value; the language between the two quotes is left empty.
    const std::string aHead = "UTF-8''";
    std::string aAll = percentEncode(rValue, 0, rValue.size());
    // Counts the blank, the name, "*=", the charset part and the value. For filename and é.txt
    // that is 1 + 8 + 2 + 7 + 10 = 28, so it goes out whole as filename*=UTF-8''%C3%A9.txt.
    if (1 + rName.size() + 2 + aHead.size() + aAll.size() <= nLimit)
    {
        rOut.push_back({rName + "*=" + aHead + aAll, true, false});
        return;
    }
    // Sections cut between characters, each on a line of its own.
    const size_t nRoom =
        nLimit > rName.size() + aHead.size() + 16 ? nLimit - rName.size() - aHead.size() - 16 : 30;
    size_t i = 0, nSection = 0;
    while (i < rValue.size())
    {
        size_t j = i, nLen = 0;
        // Adds whole characters while their escaped form fits. As in encodeWords, j > i takes at
        // least one, so the section number always rises along with the position.
        while (j < rValue.size())
        {
            size_t k = j + 1;
            while (k < rValue.size() && (static_cast<unsigned char>(rValue[k]) & 0xC0) == 0x80)
                ++k;
            size_t nAdd = percentEncode(rValue, j, k).size();
            if (nLen + nAdd > nRoom && j > i)
                break;
            nLen += nAdd;
            j = k;
        }
        if (nSection)
            rOut.push_back({";", false, false});
        // The charset stands in section 0 only, which is also the only place where extendedValue
        // looks for it. The second "*" marks each section as percent-encoded.
        rOut.push_back({rName + "*" + std::to_string(nSection) + "*=" +
                            (nSection == 0 ? aHead : std::string()) + percentEncode(rValue, i, j),
                        true, false});
        i = j;
        ++nSection;
    }
}

// Structured fields: never encoded words. Parameters ("; name=value") are
// written one by one (RFC 2231 where they are not ASCII); the words before
// them stay as they are, except 8-bit or control bytes, which have no other
// form there than an encoded word.
std::vector<Unit> structuredUnits(const std::string& s, size_t nLimit)
{
    std::vector<Unit> aOut;
    std::vector<INetMIME::Parameter> aParams;
    size_t nHeadEnd = INetMIME::splitParameters(s, aParams);
    for (Unit& u :
         [&]
         {
             std::vector<Unit> a;
             splitWords(s, 0, nHeadEnd, a, true);
             return a;
         }())
    {
        // splitWords also marks words that merely look like encoded words. That mark is replaced
        // here, so plain ASCII in the head always stays as written.
        u.bEncode = has8BitOrControl(u.aText);
        aOut.push_back(u);
    }
    for (const INetMIME::Parameter& p : aParams)
    {
        aOut.push_back({";", false, false});
        // A part without a name has no parameter form, so its words are passed on without
        // encoding.
        if (p.aName.empty())
            splitWords(p.aValue, 0, p.aValue.size(), aOut, false);
        else
            parameterUnits(p.aName, p.aValue, p.bQuoted, nLimit, aOut);
    }
    return aOut;
}

} // namespace

void INetMIME::OutputSink::write(const char* p, std::size_t n)
{
    // The column counts octets since the last line end. Text passed in must hold no line break of
    // its own, as only writeLineEnd resets the count.
    m_aText.append(p, n);
    m_nColumn += n;
}

void INetMIME::OutputSink::writeLineEnd()
{
    m_aText += "\r\n";
    m_nColumn = 0;
}

void INetMIME::writeHeaderFieldBody(OutputSink& rSink, HeaderFieldType eType,
                                    const std::string& rBody, const char* pCharset)
{
    // The field is built in UTF-8 in three stages: conversion, cutting into units by field type,
    // and writing with folds. Text that cannot be converted is used byte for byte, so a field is
    // never lost.
    std::string aUtf8;
    if (!convert(rBody, pCharset, "UTF-8", aUtf8))
        aUtf8 = rBody;
    const size_t nLimit = rSink.lineLimit() < 998 ? rSink.lineLimit() : 998;
    std::vector<Unit> aUnits;
    switch (eType)
    {
    case HEADER_FIELD_ADDRESS:
        aUnits = addressUnits(aUtf8);
        break;
    case HEADER_FIELD_PHRASE:
        aUnits = phraseListUnits(aUtf8);
        break;
    case HEADER_FIELD_STRUCTURED:
        aUnits = structuredUnits(aUtf8, nLimit);
        break;
    case HEADER_FIELD_MESSAGE_ID:
        // Message ids are compared literally by other programs, so they are not marked for
        // encoding here.
        splitWords(aUtf8, 0, aUtf8.size(), aUnits, false);
        break;
    default:
        splitWords(aUtf8, 0, aUtf8.size(), aUnits, true);
        break;
    }
    // A unit that no line could hold has no other form than encoded words.
    for (Unit& u : aUnits)
        if (u.aText.size() > kMaxUnit)
            u.bEncode = true;

    // Each unit is written after one blank (folding before it when it would
    // pass the line limit) or right after the one before it; runs of units
    // that need encoding become encoded words, the first one sized to what
    // is left of the line. No line passes 998 octets.
    bool bFirst = true;
    // Puts out one unit and decides on the fold. The first unit never folds, so it stays on the
    // line of the field name. A unit without a blank, such as a comma, may pass nLimit and breaks
    // only at 998 octets. After a fold a blank is always written, since a line without one would
    // start a new header field.
    auto writeUnit = [&](const std::string& rUnit, bool bSpace)
    {
        if (bFirst)
            bSpace = true;
        const size_t nAdd = rUnit.size() + (bSpace ? 1 : 0);
        if (!bFirst && rSink.column() + nAdd > (bSpace ? nLimit : 998))
        {
            rSink.writeLineEnd();
            bSpace = true;
        }
        if (bSpace)
            rSink.write(" ", 1);
        rSink.write(rUnit);
        bFirst = false;
    };
    for (size_t i = 0; i < aUnits.size();)
    {
        if (!aUnits[i].bEncode)
        {
            writeUnit(aUnits[i].aText, aUnits[i].bSpace);
            ++i;
            continue;
        }
        // Neighbouring units to be encoded are joined with their blanks inside the run, because
        // readers discard blanks between encoded words. The run as a whole takes the spacing of
        // its first unit.
        const bool bSpace = aUnits[i].bSpace;
        std::string aRun = aUnits[i].aText;
        size_t j = i + 1;
        for (; j < aUnits.size() && aUnits[j].bEncode; ++j)
            aRun += (aUnits[j].bSpace ? " " : "") + aUnits[j].aText;
        i = j;
        // Room for the first word on this line, if worth using (20 leaves a
        // few encoded characters), else it starts the next line.
        const size_t nUsed = rSink.column() + (bSpace || bFirst ? 1 : 0);
        // With a limit of 78 and column 9 the blank makes 10 used, and the first word gets 68. At
        // column 70 only 7 would be left, so the word is sized for 75 and writeUnit folds before
        // it.
        size_t nLeft = nUsed < nLimit ? nLimit - nUsed : 0;
        if (nLeft < 20)
            nLeft = 75;
        bool bWordSpace = bSpace;
        for (const std::string& w : encodeWords(aRun, nLeft))
        {
            writeUnit(w, bWordSpace);
            // Encoded words must be separated by a blank; only the first may touch what stands
            // before it, as after "(".
            bWordSpace = true;
        }
    }
}

// Returns where the part before the parameters ends: the first ";" outside quotes, or the length
// of s. The list is cleared first, and parts without a usable name=value form are kept under an
// empty name.
std::size_t INetMIME::splitParameters(const std::string& s, std::vector<Parameter>& rParams)
{
    rParams.clear();
    const size_t n = s.size();
    // Position of the next ";" outside quoted strings, from i.
    auto nextSemicolon = [&](size_t i)
    {
        // A backslash hides the next character only inside quotes. If it is the last character, i
        // passes n, the loop ends and n is returned.
        bool bQuoted = false;
        for (; i < n; ++i)
        {
            if (bQuoted && s[i] == '\\')
                ++i;
            else if (s[i] == '"')
                bQuoted = !bQuoted;
            else if (s[i] == ';' && !bQuoted)
                return i;
        }
        return n;
    };
    auto trim = [&](size_t b, size_t e)
    {
        while (b < e && isWriteSpace(s[b]))
            ++b;
        while (e > b && isWriteSpace(s[e - 1]))
            --e;
        return s.substr(b, e - b);
    };
    size_t nHead = nextSemicolon(0);
    size_t i = nHead;
    while (i < n)
    {
        // One part lies between b and e, the next separator or the end of s. Starting the search
        // at b steps over the ";" at i, so the loop always advances.
        const size_t b = i + 1;
        const size_t e = nextSemicolon(b);
        i = e;
        size_t nEq = s.find('=', b);
        // The "=" of a parameter comes before any quote.
        size_t nQuote = s.find('"', b);
        if (nEq >= e || (nQuote < nEq))
        {
            std::string aRaw = trim(b, e);
            // Empty parts, as from ";;" or a final ";", are dropped.
            if (!aRaw.empty())
                rParams.push_back({std::string(), aRaw, false});
            continue;
        }
        // For charset="a;b" this gives the name charset and the value a;b with bQuoted set, so
        // that the value can be written back in quotes.
        Parameter p{trim(b, nEq), std::string(), false};
        size_t v = nEq + 1;
        while (v < e && isWriteSpace(s[v]))
            ++v;
        if (v < e && s[v] == '"')
        {
            p.bQuoted = true;
            // Removes the escapes while copying. Reading stops at the closing quote, so text
            // between it and the next ";" is not kept.
            for (++v; v < e && s[v] != '"'; ++v)
            {
                if (s[v] == '\\' && v + 1 < e)
                    ++v;
                p.aValue += s[v];
            }
        }
        else
            p.aValue = trim(v, e);
        rParams.push_back(p);
    }
    return nHead;
}

namespace
{

// Name of an RFC 2231 parameter: the base name, the section (-1 for
// "name*"), and whether the value is percent-encoded; false for a plain name.
bool splitExtendedName(const std::string& rName, std::string& rBase, int& rSection, bool& rEncoded)
{
    // "t*" gives section -1, encoded; "t*0*" gives 0, encoded; "t*1" gives 1, plain. A name
    // without a star, or one starting with it, is an ordinary name.
    size_t nStar = rName.find('*');
    if (nStar == std::string::npos || nStar == 0)
        return false;
    rBase = rName.substr(0, nStar);
    std::string aRest = rName.substr(nStar + 1);
    rEncoded = !aRest.empty() && aRest.back() == '*';
    if (rEncoded)
        aRest.pop_back();
    if (aRest.empty())
    {
        rSection = -1;
        rEncoded = true;
        return true;
    }
    // At most three digits are accepted, so the section number stays within 0 to 999 and cannot
    // overflow.
    if (aRest.size() > 3)
        return false;
    rSection = 0;
    for (char c : aRest)
    {
        if (c < '0' || c > '9')
            return false;
        rSection = rSection * 10 + (c - '0');
    }
    return true;
}

std::string percentDecode(const std::string& s)
{
    // Works on single bytes and leaves the charset to the caller. A "%" without two hex digits
    // behind it is copied as it is.
    std::string o;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '%' && i + 2 < s.size() + 0 && hexValue(s[i + 1]) >= 0 &&
            hexValue(s[i + 2]) >= 0)
        {
            o += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        }
        else
            o += s[i];
    }
    return o;
}

std::string lowerString(std::string s)
{
    for (char& c : s)
        c = lowerAscii(c);
    return s;
}

// The RFC 2231 value of parameter rBase (lower case) put together from its
// sections; false when it has none.
bool extendedValue(const std::vector<INetMIME::Parameter>& rParams, const std::string& rBase,
                   const char* pTarget, std::string& rOut)
{
    // The two lists run in parallel, one entry per section. The pointers lead into rParams, which
    // must not change meanwhile. A name without a number counts as section 0.
    std::vector<std::pair<int, const INetMIME::Parameter*>> aSections;
    std::vector<bool> aEncoded;
    for (const INetMIME::Parameter& p : rParams)
    {
        std::string aBase;
        int nSection = 0;
        bool bEncoded = false;
        if (splitExtendedName(p.aName, aBase, nSection, bEncoded) && lowerString(aBase) == rBase)
        {
            aSections.push_back({nSection < 0 ? 0 : nSection, &p});
            aEncoded.push_back(bEncoded);
        }
    }
    if (aSections.empty())
        return false;
    std::string aBytes, aCharset;
    // Sections 0, 1, 2, ... in order, whatever order they were written in;
    // a gap ends the value.
    for (int nWant = 0;; ++nWant)
    {
        // The first entry with the wanted number is used, so later ones with the same number are
        // ignored. As the list is finite, some number is missing and the loop ends.
        size_t k = 0;
        while (k < aSections.size() && aSections[k].first != nWant)
            ++k;
        if (k == aSections.size())
            break;
        std::string aText = aSections[k].second->aValue;
        if (aEncoded[k])
        {
            if (nWant == 0)
            {
                // Section 0 may begin with charset'language'. Without two quotes the text is all
                // value and no charset is known.
                size_t q1 = aText.find('\'');
                size_t q2 = q1 == std::string::npos ? q1 : aText.find('\'', q1 + 1);
                if (q2 != std::string::npos)
                {
                    aCharset = aText.substr(0, q1);
                    aText = aText.substr(q2 + 1);
                }
            }
            aText = percentDecode(aText);
        }
        aBytes += aText;
    }
    std::string aConv;
    // Converted only after joining, because a multibyte character may be split between two
    // sections. Without a charset, or if the conversion fails, the joined bytes are returned as
    // they are.
    if (!aCharset.empty() && INetMIME::convert(aBytes, aCharset.c_str(), pTarget, aConv))
        rOut = aConv;
    else
        rOut = aBytes;
    return true;
}

} // namespace

bool INetMIME::findParameter(const std::string& rValue, const char* pName, std::string& rOut,
                             const char* pTarget)
{
    std::vector<Parameter> aParams;
    splitParameters(rValue, aParams);
    const std::string aName = lowerString(pName);
    // The extended form wins over a plain parameter of the same name wherever it stands. Names are
    // compared in lower case, and rOut keeps its old value when nothing is found.
    if (extendedValue(aParams, aName, pTarget, rOut))
        return true;
    for (const Parameter& p : aParams)
        if (lowerString(p.aName) == aName)
        {
            rOut = p.aValue;
            return true;
        }
    return false;
}

std::string INetMIME::decodeParameters(const std::string& rValue, const char* pTarget)
{
    std::vector<Parameter> aParams;
    const size_t nHead = splitParameters(rValue, aParams);
    bool bAny = false;
    for (const Parameter& p : aParams)
        if (p.aName.find('*') != std::string::npos)
            bAny = true;
    // Without a star in a name there is nothing to decode, and the value is returned exactly as it
    // came, spacing included.
    if (!bAny)
        return rValue;
    std::string aOut = rValue.substr(0, nHead);
    while (!aOut.empty() && isWriteSpace(aOut.back()))
        aOut.pop_back();
    std::vector<std::string> aDone;
    for (const Parameter& p : aParams)
    {
        if (p.aName.empty())
        {
            aOut += "; " + p.aValue;
            continue;
        }
        std::string aBase = p.aName;
        int nSection = 0;
        bool bEncoded = false;
        // The base name is set again because splitExtendedName may already have shortened it
        // before it returns false, as for "t*x".
        if (!splitExtendedName(p.aName, aBase, nSection, bEncoded))
            aBase = p.aName;
        const std::string aKey = lowerString(aBase);
        // All sections were put out with the first one met. For t="x"; t*0="b"; t*1="c" the plain
        // t already produces t="bc", and both sections are skipped here.
        if (std::find(aDone.begin(), aDone.end(), aKey) != aDone.end())
            continue;
        std::string aDecoded;
        if (extendedValue(aParams, aKey, pTarget, aDecoded))
        {
            // The decoded value replaces the sections and a plain duplicate.
            aDone.push_back(aKey);
            aOut += "; " + aBase + "=" + quote(aDecoded);
        }
        else
            aOut += "; " + p.aName + "=" + (p.bQuoted ? quote(p.aValue) : p.aValue);
    }
    return aOut;
}

std::string INetMIME::decodeHeaderFieldBody(HeaderFieldType, const std::string& rBody,
                                            const char* pTarget)
{
    // The field type makes no difference: encoded words are decoded wherever they stand. Blanks
    // after a word are held back until it is clear what follows. "=?UTF-8?Q?a?= =?UTF-8?Q?b?= c"
    // gives "ab c": the first blank is dropped and the second kept.
    std::string aOut;
    std::string aPendingSpace; // blanks after an encoded word, dropped before another
    bool bAfterWord = false;
    size_t i = 0, n = rBody.size();
    while (i < n)
    {
        if (rBody[i] == '=' && i + 1 < n && rBody[i + 1] == '?')
        {
            std::string aWord;
            size_t nEnd = 0;
            if (decodeWord(rBody, i, pTarget, aWord, nEnd))
            {
                // The blanks held back stood between two encoded words and only separated them, so
                // they are not text.
                aPendingSpace.clear();
                aOut += aWord;
                bAfterWord = true;
                i = nEnd;
                continue;
            }
        }
        if (bAfterWord && inet::sys::isBlank(rBody[i]))
        {
            aPendingSpace += rBody[i++];
            continue;
        }
        // Ordinary text follows, so the blanks held back were part of the value and are put out
        // before it.
        aOut += aPendingSpace;
        aPendingSpace.clear();
        bAfterWord = false;
        aOut += rBody[i++];
    }
    // Blanks after a last encoded word are kept, since no other word followed.
    aOut += aPendingSpace;
    return aOut;
}

// Gives the six-bit value of a Base64 character, or -1 for anything else. "=" gives -1 as well, so
// callers must test for padding themselves.
int INetMIME::getBase64Weight(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Stops at the first difference. Both texts must be readable for n bytes or differ earlier, for
// instance at a terminating zero.
bool INetMIME::equalIgnoreCase(const char* p1, const char* p2, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (lowerAscii(p1[i]) != lowerAscii(p2[i]))
            return false;
    return true;
}

bool INetMIME::startsWithIgnoreCase(const char* p, std::size_t nLen, const char* pPrefix)
{
    std::size_t n = std::strlen(pPrefix);
    return nLen >= n && equalIgnoreCase(p, pPrefix, n);
}

namespace
{
bool validUtf8(const std::string& s)
{
    size_t i = 0, n = s.size();
    while (i < n)
    {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow: 0xC3 one, 0xE2 two, 0xF0 three. The value 9
        // marks a byte that cannot start a character, such as a continuation byte.
        size_t nMore = c < 0x80         ? 0
                       : (c >> 5) == 6  ? 1
                       : (c >> 4) == 14 ? 2
                       : (c >> 3) == 30 ? 3
                                        : 9;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII characters, so they are refused.
        // The last test catches a character cut off by the end of the text.
        if (nMore == 9 || (nMore && c < 0xC2) || i + nMore >= n)
            return false;
        for (size_t k = 1; k <= nMore; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += nMore + 1;
    }
    return true;
}
} // namespace

bool INetMIME::convert(const std::string& rIn, const char* pFrom, const char* pTo,
                       std::string& rOut)
{
    if (isUtf8Name(pFrom) && isUtf8Name(pTo))
    {
        // Same set: only well-formed text passes.
        if (!validUtf8(rIn))
            return false;
        rOut = rIn;
        return true;
    }
    // ASCII text is the same in UTF-8, so it needs no conversion. The lengths 9 and 6 again
    // include the terminating zero, so only the full names match.
    if (sameCharset(pFrom, pTo) ||
        (pFrom && (equalIgnoreCase(pFrom, "us-ascii", 9) || equalIgnoreCase(pFrom, "ascii", 6)) &&
         isUtf8Name(pTo)))
    {
        rOut = rIn;
        return true;
    }
    // iconv_open fails for a charset the system does not know, which can happen as the name may
    // come from a received header.
    iconv_t cd = iconv_open(pTo ? pTo : "UTF-8", pFrom ? pFrom : "UTF-8");
    if (cd == iconv_t(-1))
        return false;
    std::string aOut;
    std::vector<char> aBuf(rIn.size() * 4 + 16);
    char* pIn = const_cast<char*>(rIn.data());
    size_t nIn = rIn.size();
    bool bOk = true;
    while (nIn > 0)
    {
        char* pOut = aBuf.data();
        size_t nOut = aBuf.size();
        size_t r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
        aOut.append(aBuf.data(), aBuf.size() - nOut);
        // E2BIG only means that the buffer is full. Its content has just been saved and iconv has
        // moved pIn and nIn on, so the loop continues. Other errors, an invalid or cut-off
        // sequence, end the conversion.
        if (r == size_t(-1) && errno != E2BIG)
        {
            bOk = false;
            break;
        }
    }
    if (bOk)
    {
        // Charsets with shift states, such as ISO-2022-JP, need a closing sequence; calling iconv
        // without input writes it.
        char* pOut = aBuf.data();
        size_t nOut = aBuf.size();
        iconv(cd, nullptr, nullptr, &pOut, &nOut);
        aOut.append(aBuf.data(), aBuf.size() - nOut);
    }
    // Reached on success and failure alike, so the descriptor is always released. rOut is set only
    // when the whole text was converted.
    iconv_close(cd);
    if (bOk)
        rOut = aOut;
    return bOk;
}
