// Proxy settings and the simple proxy policy.
#include <inet/config/config.hxx>
#include <inet/config/proxy.hxx>
#include <inet/platform/charclass.hxx>
#include <inet/platform/urlobj.hxx>
#include <inet/platform/wildcard.hxx>

// Only the ports get explicit defaults here; 1080 is the registered SOCKS port.
INetProxyConfig::INetProxyConfig()
    : m_nHttpProxyPort(80), m_nFtpProxyPort(80), m_nSecureProxyPort(80), m_nSocksProxyPort(1080)
{
}

INetProxyConfig::~INetProxyConfig() = default;

INetProxyPolicy::~INetProxyPolicy() = default;

INetSimpleProxyPolicy::INetSimpleProxyPolicy() = default;

INetSimpleProxyPolicy::~INetSimpleProxyPolicy() = default;

namespace
{

// The port a URL of that scheme names when it gives none.
unsigned short defaultPort(inet::INetProtocol eProt)
{
    switch (eProt)
    {
    case inet::INetProtocol::Ftp:
        return 21;
    case inet::INetProtocol::Http:
        return 80;
    case inet::INetProtocol::News:
    case inet::INetProtocol::Nntp:
        return 119;
    case inet::INetProtocol::Https:
        return 443;
    case inet::INetProtocol::Imap:
        return 143;
    case inet::INetProtocol::Pop3:
        return 110;
    case inet::INetProtocol::Out:
    case inet::INetProtocol::Smtp:
        return 25;
    case inet::INetProtocol::Ldap:
        return 389;
    // With port 0 the exclusion target reads "host:0", which an entry without a port still
    // matches.
    default:
        return 0;
    }
}

// Strips blanks and line ends from both sides. Text made only of blanks leaves nBegin equal to
// nEnd and yields an empty string.
inet::String trimmed(const inet::String& rText)
{
    inet::StrLen nBegin = 0;
    inet::StrLen nEnd = rText.Len();
    while (nBegin < nEnd && inet::sys::isBlankOrEol(rText[nBegin]))
        ++nBegin;
    while (nEnd > nBegin && inet::sys::isBlankOrEol(rText[nEnd - 1]))
        --nEnd;
    return rText.Copy(nBegin, nEnd - nBegin);
}

// Parses rURL; false when the scheme is unknown or the host empty.
bool parseTarget(const inet::String& rURL, inet::INetURLObject& rObj)
{
    if (!rObj.SetURL(rURL) || rObj.HasError())
        return false;
    inet::INetProtocol eProt = rObj.GetProtocol();
    if (eProt == inet::INetProtocol::NotValid || eProt == inet::INetProtocol::Generic)
        return false;
    return !rObj.GetHost().IsEmpty();
}

// The exclusion list is checked first and overrides every proxy setting. SOCKS then serves as the
// fallback for all schemes: an https URL with only an HTTP proxy set gives false, but with a SOCKS
// proxy set it gives true.
bool decideFor(const inet::INetURLObject& rObj, const INetProxyConfig& rConfig)
{
    unsigned short nPort = rObj.HasPort() ? rObj.GetPort() : defaultPort(rObj.GetProtocol());
    if (INetSimpleProxyPolicy::isExcluded(rConfig.m_aNoProxyList, rObj.GetHost(), nPort))
        return false;
    switch (rObj.GetProtocol())
    {
    case inet::INetProtocol::Ftp:
        return rConfig.isFtpProxySet() || rConfig.isSocksProxySet();
    case inet::INetProtocol::Http:
        return rConfig.isHttpProxySet() || rConfig.isSocksProxySet();
    case inet::INetProtocol::Https:
        return rConfig.isSecureProxySet() || rConfig.isSocksProxySet();
    default:
        return rConfig.isSocksProxySet();
    }
}

} // namespace

bool INetSimpleProxyPolicy::isExcluded(const inet::String& rList, const inet::String& rHost,
                                       unsigned short nPort)
{
    if (rList.IsEmpty())
        return false;
    inet::String aTarget(rHost);
    aTarget.Append(':');
    aTarget.AppendNumber(static_cast<unsigned long>(nPort));
    inet::StrLen nCount = rList.GetTokenCount(';');
    for (inet::StrLen i = 0; i < nCount; ++i)
    {
        inet::String aEntry = trimmed(rList.GetToken(i, ';'));
        if (aEntry.IsEmpty())
            continue;
        // An entry without a port applies to all ports of the host.
        if (aEntry.Search(':') == inet::STRING_NOTFOUND)
            aEntry.Append(":*");
        if (inet::WildCard(aEntry.GetBuffer(), true).Matches(aTarget.GetBuffer()))
            return true;
    }
    return false;
}

// Decides from the settings passed in, without touching the INetConfig singleton.
bool INetSimpleProxyPolicy::decide(const inet::String& rURL, const INetProxyConfig& rConfig)
{
    inet::INetURLObject aObj;
    if (!parseTarget(rURL, aObj))
        return false;
    return decideFor(aObj, rConfig);
}

// Decides from the singleton's settings and hands them back in rConfig. They are filled in even if
// the answer is then false; a URL that does not parse, or a missing configuration, leaves rConfig
// unchanged.
bool INetSimpleProxyPolicy::shouldUseProxy(const inet::String& rURL, INetProxyConfig& rConfig)
{
    inet::INetURLObject aObj;
    if (!parseTarget(rURL, aObj))
        return false;
    INetConfigRef xConfig;
    if (!INetConfig::getOrCreate(xConfig))
        return false;
    // A locked copy: the application may be changing the settings.
    INetProxyConfig aSettings;
    xConfig->getProxyConfig(aSettings);
    // If the caller passed the configuration's own structure, assigning here would write to it
    // without the lock.
    if (&rConfig != &xConfig->m_aProxyConfig)
        rConfig = aSettings;
    return decideFor(aObj, aSettings);
}
