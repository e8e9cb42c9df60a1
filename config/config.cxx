// The configuration singleton and its locked field access.
#include <inet/config/config.hxx>
#include <inet/platform/omutex.hxx>

#include <atomic>
#include <new>

INetConfig* INetConfig::m_pThis = nullptr;

OMutex& INetConfig::getClassMutex()
{
    // Made under the global mutex on first use; lives until process exit so
    // that destructors running late can still take it.
    static std::atomic<OMutex*> s_aMutex{nullptr};
    OMutex* pMutex = s_aMutex.load(std::memory_order_acquire);
    if (!pMutex)
    {
        OGuard aGuard(OMutex::getGlobalMutex());
        pMutex = s_aMutex.load(std::memory_order_relaxed);
        if (!pMutex)
        {
            pMutex = new OMutex;
            s_aMutex.store(pMutex, std::memory_order_release);
        }
    }
    return *pMutex;
}

INetConfig::INetConfig()
{
    OGuard aGuard(getClassMutex());
    m_pThis = this;
}

INetConfig::~INetConfig()
{
    OGuard aGuard(getClassMutex());
    if (m_pThis == this)
        m_pThis = nullptr;
    m_xProxyPolicy.clear();
}

void INetConfig::ReleaseRef()
{
    OGuard aGuard(getClassMutex());
    DmRefBase::ReleaseRef();
}

void INetConfig::QueryDelete()
{
    {
        OGuard aGuard(getClassMutex());
        if (m_pThis == this)
            m_pThis = nullptr;
    }
    delete this;
}

INetConfig* INetConfig::findOrCreate()
{
    // Called under the class lock. A count of 0 means the last count went
    // through DmRefBase directly and deletion has begun: that object is not
    // handed out again.
    if (m_pThis && m_pThis->GetRefCount() == 0)
        m_pThis = nullptr;
    if (!m_pThis)
        new (std::nothrow) INetConfig; // the constructor sets m_pThis
    return m_pThis;
}

INetConfig* INetConfig::getOrCreate()
{
    OGuard aGuard(getClassMutex());
    return findOrCreate();
}

bool INetConfig::getOrCreate(INetConfigRef& rxConfig)
{
    OGuard aGuard(getClassMutex());
    rxConfig = findOrCreate();
    return rxConfig.Is();
}

INetProxyPolicyRef INetConfig::getProxyPolicy() const
{
    OGuard aGuard(getClassMutex());
    if (!m_xProxyPolicy.Is())
        m_xProxyPolicy = new (std::nothrow) INetSimpleProxyPolicy;
    return m_xProxyPolicy;
}

void INetConfig::setSecureSocketCertificatePath(const String&) {}

void INetConfig::setSecureSocketCipherLevel(unsigned short) {}

String INetConfig::getNameServer() const
{
    OGuard aGuard(getClassMutex());
    return m_aNameServer;
}

void INetConfig::setNameServer(const String& rServer)
{
    OGuard aGuard(getClassMutex());
    m_aNameServer = rServer;
}

String INetConfig::getUserAgent() const
{
    OGuard aGuard(getClassMutex());
    return m_aUserAgent;
}

void INetConfig::setUserAgent(const String& rAgent)
{
    OGuard aGuard(getClassMutex());
    m_aUserAgent = rAgent;
}

String INetConfig::getEffectiveUserAgent() const
{
    OGuard aGuard(getClassMutex());
    return m_aUserAgent.IsEmpty() ? String(getDefaultUserAgent()) : m_aUserAgent;
}

const char* INetConfig::getDefaultUserAgent()
{
    return "Mozilla/3.0 (compatible; Quillbox/5.2; Solaris Sparc)";
}

String INetConfig::getLocalHostName() const
{
    OGuard aGuard(getClassMutex());
    return m_aLocalHostName;
}

void INetConfig::setLocalHostName(const String& rName)
{
    OGuard aGuard(getClassMutex());
    m_aLocalHostName = rName;
}

void INetConfig::getProxyConfig(INetProxyConfig& rConfig) const
{
    if (&rConfig == &m_aProxyConfig)
        return;
    OGuard aGuard(getClassMutex());
    rConfig = m_aProxyConfig;
}

void INetConfig::setProxyConfig(const INetProxyConfig& rConfig)
{
    if (&rConfig == &m_aProxyConfig)
        return;
    OGuard aGuard(getClassMutex());
    m_aProxyConfig = rConfig;
}

String INetConfig::makeProxyURL(const String& rScheme, const String& rHost, unsigned short nPort)
{
    String aURL(rScheme);
    // Accept "scheme", "scheme:" and "scheme://" alike.
    while (!aURL.IsEmpty() && (aURL[aURL.Len() - 1] == '/' || aURL[aURL.Len() - 1] == ':'))
        aURL.Erase(aURL.Len() - 1, 1);
    aURL.Append("://");
    aURL.Append(rHost);
    aURL.Append(':');
    aURL.AppendNumber(static_cast<unsigned long>(nPort));
    aURL.Append('/');
    return aURL;
}

bool INetConfig::queryProxy(const String& rScheme, const String& rHost, unsigned short nPort,
                            INetProxyConfig& rConfig)
{
    INetConfigRef xConfig;
    if (!getOrCreate(xConfig))
        return false;
    INetProxyPolicyRef xPolicy = xConfig->getProxyPolicy();
    if (!xPolicy.Is())
        return false;
    return xPolicy->shouldUseProxy(makeProxyURL(rScheme, rHost, nPort), rConfig);
}

bool INetConfig::getSocksGateway(const String& rScheme, const String& rHost, unsigned short nPort,
                                 String& rGatewayHost, unsigned short& rGatewayPort)
{
    INetProxyConfig aConfig;
    if (!queryProxy(rScheme, rHost, nPort, aConfig) || !aConfig.isSocksProxySet())
        return false;
    rGatewayHost = aConfig.m_aSocksProxyName;
    rGatewayPort = aConfig.m_nSocksProxyPort;
    return true;
}
