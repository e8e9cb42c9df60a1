// Proxy settings and the proxy policy.
//
// INetProxyConfig is a plain copyable record of the proxy servers and the
// no-proxy list. INetProxyPolicy answers, for the URL a connection is about
// to open, whether a proxy applies, and fills in a copy of the settings.
// Policies are counted through DmRefBase and shared between threads; their
// operations may be called from any thread.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/string.hxx>

// The proxy servers and the no-proxy list, as INetConfig holds them and a
// policy copies them out: a plain value, copied freely; a copy belongs to
// whoever made it and is read on that caller's thread.
class INET_API INetProxyConfig
{
public:
    INetProxyConfig();
    INetProxyConfig(const INetProxyConfig&) = default;
    INetProxyConfig& operator=(const INetProxyConfig&) = default;
    virtual ~INetProxyConfig();

    // A proxy counts as set when its name is non-empty and its port not 0.
    bool isHttpProxySet() const { return !m_aHttpProxyName.IsEmpty() && m_nHttpProxyPort != 0; }
    bool isFtpProxySet() const { return !m_aFtpProxyName.IsEmpty() && m_nFtpProxyPort != 0; }
    bool isSecureProxySet() const
    {
        return !m_aSecureProxyName.IsEmpty() && m_nSecureProxyPort != 0;
    }
    bool isSocksProxySet() const { return !m_aSocksProxyName.IsEmpty() && m_nSocksProxyPort != 0; }

    inet::String m_aHttpProxyName;     // HTTP proxy host
    unsigned short m_nHttpProxyPort;   // default 80
    inet::String m_aFtpProxyName;      // FTP proxy host
    unsigned short m_nFtpProxyPort;    // default 80
    inet::String m_aSecureProxyName;   // HTTPS proxy host
    unsigned short m_nSecureProxyPort; // default 80
    inet::String m_aSocksProxyName;    // SOCKS 4 gateway host
    unsigned short m_nSocksProxyPort;  // default 1080
    // Hosts reached without a proxy: entries separated by ';', each a
    // wildcard pattern ('*', '?') over "host:port"; an entry without ':'
    // matches every port. Blanks around entries are ignored, host names
    // compare case-insensitively, empty entries match nothing.
    inet::String m_aNoProxyList;
};

// The question every connection asks before it opens: does a proxy apply to
// this URL, and which one. Counted (INetProxyPolicyRef); subclasses answer
// from any thread.
class INET_API INetProxyPolicy : public virtual inet::DmRefBase
{
public:
    ~INetProxyPolicy() override;

    // True when a proxy applies to rURL ("scheme://host[:port]/..."). Fills
    // rConfig with a copy of the configured proxy settings (also when the
    // answer is false, as long as the URL parsed with a host).
    virtual bool shouldUseProxy(const inet::String& rURL, INetProxyConfig& rConfig) = 0;
};

using INetProxyPolicyRef = inet::DmRef<INetProxyPolicy>;

// The policy INetConfig hands out: no proxy for hosts on the no-proxy list;
// otherwise FTP uses the FTP proxy or SOCKS, HTTP the HTTP proxy or SOCKS,
// HTTPS the secure proxy or SOCKS, every other scheme SOCKS only.
class INET_API INetSimpleProxyPolicy : public INetProxyPolicy
{
public:
    INetSimpleProxyPolicy();
    ~INetSimpleProxyPolicy() override;

    bool shouldUseProxy(const inet::String& rURL, INetProxyConfig& rConfig) override;

    // The same decision over given settings, without the configuration
    // object: rURL's scheme must be known and its host non-empty.
    static bool decide(const inet::String& rURL, const INetProxyConfig& rConfig);
    // True when the no-proxy list rList excludes "host:port".
    static bool isExcluded(const inet::String& rList, const inet::String& rHost,
                           unsigned short nPort);
};
