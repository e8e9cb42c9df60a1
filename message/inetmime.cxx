// MIME header field writing (encoded words, folding) and decoding.
#include <inet/message/inetmime.hxx>
#include <inet/platform/charclass.hxx>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace
{

inline char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// Separators when writing: blanks and the line break characters of a value.
inline bool isWriteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isUtf8Name(const char* p)
{
    return !p || INetMIME::equalIgnoreCase(p, "UTF-8", 6) ||
           INetMIME::equalIgnoreCase(p, "UTF8", 5);
}

bool sameCharset(const char* a, const char* b)
{
    if (isUtf8Name(a) && isUtf8Name(b))
        return true;
    if (!a || !b)
        return false;
    size_t n = std::strlen(a);
    return n == std::strlen(b) && INetMIME::equalIgnoreCase(a, b, n);
}

bool needsEncoding(const std::string& w, INetMIME::HeaderFieldType eType)
{
    for (unsigned char c : w)
        if (c >= 0x80 || c < 0x20 || c == 0x7F)
            return true;
    // A word that looks like an encoded word would be decoded by readers.
    return eType != INetMIME::HEADER_FIELD_MESSAGE_ID && w.find("=?") != std::string::npos &&
           w.find("?=") != std::string::npos;
}

struct Token
{
    std::string aText;
    bool bEncode;
};

// Splits a value into words; quoted strings and <...> stay whole in structured
// fields. A quoted string that must be encoded is unquoted first.
std::vector<Token> tokenize(const std::string& s, INetMIME::HeaderFieldType eType)
{
    std::vector<Token> aTokens;
    const bool bStructured = eType != INetMIME::HEADER_FIELD_TEXT;
    size_t i = 0, n = s.size();
    while (i < n)
    {
        while (i < n && isWriteSpace(s[i]))
            ++i;
        if (i >= n)
            break;
        std::string w;
        bool bQuoted = false, bAngle = false;
        while (i < n && !isWriteSpace(s[i]))
        {
            char c = s[i];
            if (bStructured && c == '"')
            {
                // A quoted string runs to its closing quote, blanks included.
                bQuoted = w.empty();
                w += c;
                ++i;
                while (i < n && s[i] != '"')
                {
                    if (s[i] == '\\' && i + 1 < n)
                        w += s[i++];
                    w += isWriteSpace(s[i]) ? ' ' : s[i];
                    ++i;
                }
                if (i < n)
                    w += s[i++];
                continue;
            }
            if (bStructured && c == '<' && w.empty())
                bAngle = true;
            w += c;
            ++i;
        }
        Token t{w, false};
        if (!(bAngle && (eType == INetMIME::HEADER_FIELD_ADDRESS ||
                         eType == INetMIME::HEADER_FIELD_MESSAGE_ID)) &&
            needsEncoding(w, eType))
        {
            t.bEncode = true;
            if (bQuoted && w.size() >= 2 && w.back() == '"')
            {
                std::string u;
                for (size_t k = 1; k + 1 < w.size(); ++k)
                {
                    if (w[k] == '\\' && k + 2 < w.size())
                        ++k;
                    u += w[k];
                }
                t.aText = u;
            }
        }
        aTokens.push_back(t);
    }
    return aTokens;
}

const char kHex[] = "0123456789ABCDEF";
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline bool qSafe(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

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
        const size_t nRoom = nMax - aPrefix.size() - 2;
        size_t j = i, nLen = 0;
        while (j < s.size())
        {
            // Extent of the next character.
            size_t k = j + 1;
            while (k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80)
                ++k;
            size_t nAdd = 0;
            if (bBase64)
                nAdd = ((k - i + 2) / 3) * 4 - nLen;
            else
                for (size_t m = j; m < k; ++m)
                {
                    unsigned char c = s[m];
                    nAdd += (qSafe(c) || c == ' ') ? 1 : 3;
                }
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
    if (q1 == std::string::npos || q1 == nCs || q1 - nCs > 64 || q1 + 2 >= s.size() ||
        s[q1 + 2] != '?')
        return false;
    char cEnc = lowerAscii(s[q1 + 1]);
    if (cEnc != 'q' && cEnc != 'b')
        return false;
    size_t nText = q1 + 3;
    size_t nClose = s.find("?=", nText);
    if (nClose == std::string::npos)
        return false;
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
    if (!INetMIME::convert(aBytes, aCharset.c_str(), pTarget, aConv))
        return false;
    rOut = aConv;
    rEnd = nClose + 2;
    return true;
}

} // namespace

void INetMIME::OutputSink::write(const char* p, std::size_t n)
{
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
    std::string aUtf8;
    if (!convert(rBody, pCharset, "UTF-8", aUtf8))
        aUtf8 = rBody;
    std::vector<Token> aTokens = tokenize(aUtf8, eType);

    // Each unit is written after one blank, folding before it when it would
    // pass the line limit; runs of words that need encoding become encoded
    // words, the first one sized to what is left of the line.
    const size_t nLimit = rSink.lineLimit();
    bool bFirst = true;
    auto writeUnit = [&](const std::string& rUnit, bool bMayFoldFirst)
    {
        if ((!bFirst || bMayFoldFirst) && rSink.column() + 1 + rUnit.size() > nLimit)
            rSink.writeLineEnd();
        rSink.write(" ", 1);
        rSink.write(rUnit);
        bFirst = false;
    };
    for (size_t i = 0; i < aTokens.size();)
    {
        if (!aTokens[i].bEncode)
        {
            writeUnit(aTokens[i].aText, false);
            ++i;
            continue;
        }
        std::string aRun = aTokens[i].aText;
        size_t j = i + 1;
        for (; j < aTokens.size() && aTokens[j].bEncode; ++j)
            aRun += ' ' + aTokens[j].aText;
        i = j;
        // Room for the first word on this line, if worth using (20 leaves a
        // few encoded characters), else it starts the next line.
        size_t nLeft = rSink.column() + 1 < nLimit ? nLimit - rSink.column() - 1 : 0;
        if (nLeft < 20)
            nLeft = 75;
        for (const std::string& w : encodeWords(aRun, nLeft))
            writeUnit(w, true);
    }
}

std::string INetMIME::decodeHeaderFieldBody(HeaderFieldType, const std::string& rBody,
                                            const char* pTarget)
{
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
        aOut += aPendingSpace;
        aPendingSpace.clear();
        bAfterWord = false;
        aOut += rBody[i++];
    }
    aOut += aPendingSpace;
    return aOut;
}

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
        size_t nMore = c < 0x80         ? 0
                       : (c >> 5) == 6  ? 1
                       : (c >> 4) == 14 ? 2
                       : (c >> 3) == 30 ? 3
                                        : 9;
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
    if (sameCharset(pFrom, pTo) ||
        (pFrom && (equalIgnoreCase(pFrom, "us-ascii", 9) || equalIgnoreCase(pFrom, "ascii", 6)) &&
         isUtf8Name(pTo)))
    {
        rOut = rIn;
        return true;
    }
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
        if (r == size_t(-1) && errno != E2BIG)
        {
            bOk = false;
            break;
        }
    }
    if (bOk)
    {
        char* pOut = aBuf.data();
        size_t nOut = aBuf.size();
        iconv(cd, nullptr, nullptr, &pOut, &nOut);
        aOut.append(aBuf.data(), aBuf.size() - nOut);
    }
    iconv_close(cd);
    if (bOk)
        rOut = aOut;
    return bOk;
}
