// The configuration's proxy settings, replaced for the length of a scope
// and restored after it.
#pragma once

#include <inet/config/config.hxx>

namespace inet::test
{

class ProxySettings
{
public:
    explicit ProxySettings(const INetProxyConfig& rNew)
    {
        INetConfig::getOrCreate(m_xConfig);
        m_xConfig->getProxyConfig(m_aSaved);
        m_xConfig->setProxyConfig(rNew);
    }
    ~ProxySettings() { m_xConfig->setProxyConfig(m_aSaved); }

    ProxySettings(const ProxySettings&) = delete;
    ProxySettings& operator=(const ProxySettings&) = delete;

private:
    INetConfigRef m_xConfig;
    INetProxyConfig m_aSaved;
};

// Settings with only a SOCKS gateway (port 0: none set) and the hosts that
// bypass it.
inline INetProxyConfig socksGateway(const char* pHost, unsigned short nPort,
                                    const char* pNoProxy = "")
{
    INetProxyConfig a;
    a.m_aSocksProxyName = pHost;
    a.m_nSocksProxyPort = nPort;
    a.m_aNoProxyList = pNoProxy;
    return a;
}

} // namespace inet::test
