/*
 * Splits the text of a URL into scheme, user, password, host, port, path, query and fragment, and
 * maps schemes to protocols and default ports through one table. SetURL works left to right with a
 * single index: scheme, optional authority, then the rest. It first clears the object and drops
 * the error flag as its last step, so a refused URL leaves its text and no parts. The lookups need
 * no object state; SetURL uses one of them to set the protocol.
 */
#include <inet/platform/charclass.hxx>
#include <inet/platform/urlobj.hxx>

namespace inet
{
namespace
{
struct Scheme
{
    INetProtocol eProt;
    const char* pName;
    unsigned short nPort;
};

// Lookups return the first matching row. Port 0 stands for a scheme without a default port.
const Scheme aSchemes[] = {
    {INetProtocol::Ftp, "ftp", 21},      {INetProtocol::Http, "http", 80},
    {INetProtocol::Https, "https", 443}, {INetProtocol::News, "news", 119},
    {INetProtocol::Imap, "imap", 143},   {INetProtocol::Pop3, "pop3", 110},
    {INetProtocol::Out, "out", 25},      {INetProtocol::Smtp, "smtp", 25},
    {INetProtocol::Ldap, "ldap", 389},   {INetProtocol::Hbci, "hbci", 0},
    {INetProtocol::File, "file", 0},     {INetProtocol::Mailto, "mailto", 0},
    {INetProtocol::Nntp, "nntp", 119},   {INetProtocol::Socks, "socks", 1080},
};

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

INetURLObject::INetURLObject() : mnPort(0), meProtocol(INetProtocol::NotValid), mbError(true) {}

INetURLObject::INetURLObject(const String& rURL) : INetURLObject()
{
    SetURL(rURL);
}

void INetURLObject::Reset()
{
    maURL.Clear();
    maScheme.Clear();
    maUser.Clear();
    maPass.Clear();
    maHost.Clear();
    maPath.Clear();
    maQuery.Clear();
    maFragment.Clear();
    mnPort = 0;
    meProtocol = INetProtocol::NotValid;
    mbError = true;
}

bool INetURLObject::SetURL(const String& rURL)
{
    Reset();
    maURL = rURL;
    // The length is passed explicitly, so a NUL byte inside the text is copied too and refused by
    // the check below.
    const std::string aText(rURL.GetBuffer(), rURL.Len());
    const size_t n = aText.size();

    // No control characters nor blanks anywhere: the parts end up in request
    // and command lines.
    for (char c : aText)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    if (rURL.IsTruncated())
        return false;

    // scheme ":"
    size_t i = 0;
    if (!n || !IsAlpha(aText[0]))
        return false;
    // The scan stops at the first character outside the scheme set, which has to be the colon:
    // "ht_tp:" stops at '_' and is refused.
    while (i < n && (IsAlpha(aText[i]) || sys::isDigit(aText[i]) || aText[i] == '+' ||
                     aText[i] == '-' || aText[i] == '.'))
        ++i;
    if (i >= n || aText[i] != ':')
        return false;
    String aScheme = String::FromBytes(aText.data(), i);
    aScheme.Lower();
    ++i;

    String aUser, aPass, aHost;
    unsigned long nPort = 0;
    // Without "//" there is no authority: "mailto:a@b" gives the path "a@b", an empty host and
    // port 0.
    if (aText.compare(i, 2, "//") == 0)
    {
        i += 2;
        size_t nAuthEnd = aText.find_first_of("/?#", i);
        if (nAuthEnd == std::string::npos)
            nAuthEnd = n;
        std::string aAuth = aText.substr(i, nAuthEnd - i);
        i = nAuthEnd;

        // The last '@' ends the user info, so an unescaped '@' may occur in it: "u@x:p@host" gives
        // user "u@x", password "p" and host "host".
        size_t nAt = aAuth.rfind('@');
        if (nAt != std::string::npos)
        {
            std::string aInfo = aAuth.substr(0, nAt);
            aAuth.erase(0, nAt + 1);
            // The first colon splits, so a password may contain further colons. Percent escapes
            // are not decoded.
            size_t nColon = aInfo.find(':');
            if (nColon == std::string::npos)
                aUser = String::FromBytes(aInfo.data(), aInfo.size());
            else
            {
                aUser = String::FromBytes(aInfo.data(), nColon);
                aPass = String::FromBytes(aInfo.data() + nColon + 1, aInfo.size() - nColon - 1);
            }
        }

        size_t nPortStart = std::string::npos;
        if (!aAuth.empty() && aAuth[0] == '[')
        {
            size_t nClose = aAuth.find(']');
            if (nClose == std::string::npos)
                return false;
            // The brackets stay part of the host. For "[::1]:80" nClose is 4, the host is "[::1]"
            // and the port digits start at 6.
            aHost = String::FromBytes(aAuth.data(), nClose + 1);
            if (nClose + 1 < aAuth.size())
            {
                if (aAuth[nClose + 1] != ':')
                    return false;
                nPortStart = nClose + 2;
            }
        }
        else
        {
            // Outside brackets the first colon ends the host, so a bare IPv6 address such as
            // "fe80::1" fails below, where the second colon is no digit.
            size_t nColon = aAuth.find(':');
            aHost = String::FromBytes(aAuth.data(),
                                      nColon == std::string::npos ? aAuth.size() : nColon);
            if (nColon != std::string::npos)
                nPortStart = nColon + 1;
        }
        if (nPortStart != std::string::npos)
        {
            // An empty port ("host:") means none.
            for (size_t k = nPortStart; k < aAuth.size(); ++k)
            {
                if (!sys::isDigit(aAuth[k]))
                    return false;
                nPort = nPort * 10 + static_cast<unsigned long>(aAuth[k] - '0');
                // Testing after each digit keeps nPort at 65535 or less before the next
                // multiplication, so a long digit string cannot overflow it.
                if (nPort > 65535)
                    return false;
            }
        }
    }

    // Both searches start behind the authority; the path begins at i and keeps its leading slash.
    size_t nQuery = aText.find('?', i);
    size_t nFrag = aText.find('#', i);
    if (nQuery != std::string::npos && nFrag != std::string::npos && nQuery > nFrag)
        nQuery = std::string::npos; // a '?' inside the fragment
    size_t nPathEnd =
        nQuery != std::string::npos ? nQuery : (nFrag != std::string::npos ? nFrag : n);
    maPath = String::FromBytes(aText.data() + i, nPathEnd - i);
    if (nQuery != std::string::npos)
    {
        size_t nEnd = nFrag != std::string::npos ? nFrag : n;
        // An empty query ("/a?") is stored just like a missing one.
        maQuery = String::FromBytes(aText.data() + nQuery + 1, nEnd - nQuery - 1);
    }
    if (nFrag != std::string::npos)
        maFragment = String::FromBytes(aText.data() + nFrag + 1, n - nFrag - 1);

    maScheme = aScheme;
    maUser = aUser;
    maPass = aPass;
    maHost = aHost;
    // Port 0 means that the URL named none; the scheme's default is not filled in here, callers
    // get it from GetDefaultPort.
    mnPort = static_cast<unsigned short>(nPort);
    // An unlisted scheme is no error: it parses as Generic.
    meProtocol = GetProtocolFromScheme(maScheme);
    mbError = false;
    return true;
}

unsigned short INetURLObject::GetDefaultPort(INetProtocol eProt)
{
    for (const Scheme& r : aSchemes)
        if (r.eProt == eProt)
            return r.nPort;
    return 0;
}

INetProtocol INetURLObject::GetProtocolFromScheme(const String& rScheme)
{
    for (const Scheme& r : aSchemes)
        if (rScheme.EqualsIgnoreCase(r.pName))
            return r.eProt;
    return rScheme.IsEmpty() ? INetProtocol::NotValid : INetProtocol::Generic;
}

const char* INetURLObject::GetSchemeName(INetProtocol eProt)
{
    for (const Scheme& r : aSchemes)
        if (r.eProt == eProt)
            return r.pName;
    return "";
}

} // namespace inet
