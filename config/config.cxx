// The configuration singleton and its locked field access.
#include <inet/config/config.hxx>
#include <inet/platform/omutex.hxx>

#include <new>

// The current instance, or null. The constructor sets it; the destructor, QueryDelete and
// findOrCreate clear it. It holds no reference, so it does not keep the object alive.
INetConfig* INetConfig::m_pThis = nullptr;

namespace
{
// One mutex guards m_pThis and the settings. It lives outside the object so that it can be locked
// before an instance exists and unlocked after one is gone. The constructor locks it again while
// getOrCreate holds it, so one thread must be able to enter it twice.
inet::OLazyMutex g_aConfigMutex;
} // namespace

inet::OMutex& INetConfig::getClassMutex()
{
    return g_aConfigMutex.get();
}

// Registers the new object as the current instance; findOrCreate relies on this and ignores the
// result of new.
INetConfig::INetConfig() : m_nNameServerPort(53)
{
    inet::OGuard aGuard(getClassMutex());
    m_pThis = this;
}

INetConfig::~INetConfig()
{
    inet::OGuard aGuard(getClassMutex());
    // A successor may already be registered by the time this object dies, and its pointer must
    // stay.
    if (m_pThis == this)
        m_pThis = nullptr;
    m_xProxyPolicy.clear();
}

// Lowers the count under the class lock, so a last release cannot slip between the look-up and the
// new reference in getOrCreate(INetConfigRef&).
void INetConfig::ReleaseRef()
{
    inet::OGuard aGuard(getClassMutex());
    inet::DmRefBase::ReleaseRef();
}

// Unregisters the object before destroying it, so that no later look-up finds it. The inner block
// ends the guard before the delete, and the destructor takes the lock again for itself. The object
// must have come from new.
void INetConfig::QueryDelete()
{
    {
        inet::OGuard aGuard(getClassMutex());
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
    // If memory runs out, the constructor does not run, m_pThis stays null and the caller gets
    // null.
    if (!m_pThis)
        new (std::nothrow) INetConfig; // the constructor sets m_pThis
    return m_pThis;
}

// Returns a plain pointer and holds no reference for the caller; null if creation failed.
INetConfig* INetConfig::getOrCreate()
{
    inet::OGuard aGuard(getClassMutex());
    return findOrCreate();
}

// The reference is taken while the lock is still held. Returns false, with rxConfig empty, if no
// instance could be made.
bool INetConfig::getOrCreate(INetConfigRef& rxConfig)
{
    inet::OGuard aGuard(getClassMutex());
    rxConfig = findOrCreate();
    return rxConfig.Is();
}

// Creates the policy on first use. The returned reference keeps the policy alive after the lock is
// released; it is empty if the allocation failed.
INetProxyPolicyRef INetConfig::getProxyPolicy() const
{
    inet::OGuard aGuard(getClassMutex());
    if (!m_xProxyPolicy.Is())
        m_xProxyPolicy = new (std::nothrow) INetSimpleProxyPolicy;
    return m_xProxyPolicy;
}

void INetConfig::setSecureSocketCertificatePath(const inet::String& rPath)
{
    inet::OGuard aGuard(getClassMutex());
    m_aCertificatePath = rPath;
}

void INetConfig::setSecureSocketCipherLevel(unsigned short nLevel)
{
    inet::OGuard aGuard(getClassMutex());
    m_nCipherLevel = nLevel;
}

// Returned by value: the copy is made before the guard unlocks, so a concurrent setter cannot
// change it halfway.
inet::String INetConfig::getSecureSocketCertificatePath() const
{
    inet::OGuard aGuard(getClassMutex());
    return m_aCertificatePath;
}

unsigned short INetConfig::getSecureSocketCipherLevel() const
{
    inet::OGuard aGuard(getClassMutex());
    return m_nCipherLevel;
}

inet::String INetConfig::getNameServer() const
{
    inet::OGuard aGuard(getClassMutex());
    return m_aNameServer;
}

void INetConfig::setNameServer(const inet::String& rServer)
{
    inet::OGuard aGuard(getClassMutex());
    m_aNameServer = rServer;
}

unsigned short INetConfig::getNameServerPort() const
{
    inet::OGuard aGuard(getClassMutex());
    return m_nNameServerPort;
}

void INetConfig::setNameServerPort(unsigned short nPort)
{
    inet::OGuard aGuard(getClassMutex());
    // Port 0 selects the standard DNS port, so the stored value is never set to 0 here.
    m_nNameServerPort = nPort ? nPort : 53;
}

inet::String INetConfig::getUserAgent() const
{
    inet::OGuard aGuard(getClassMutex());
    return m_aUserAgent;
}

void INetConfig::setUserAgent(const inet::String& rAgent)
{
    inet::OGuard aGuard(getClassMutex());
    m_aUserAgent = rAgent;
}

// Unlike getUserAgent, which may return an empty string, this falls back to the built-in text.
inet::String INetConfig::getEffectiveUserAgent() const
{
    inet::OGuard aGuard(getClassMutex());
    return m_aUserAgent.IsEmpty() ? inet::String(getDefaultUserAgent()) : m_aUserAgent;
}

const char* INetConfig::getDefaultUserAgent()
{
    return "Mozilla/3.0 (compatible; Quillbox/5.2; Solaris Sparc)";
}

inet::String INetConfig::getLocalHostName() const
{
    inet::OGuard aGuard(getClassMutex());
    return m_aLocalHostName;
}

void INetConfig::setLocalHostName(const inet::String& rName)
{
    inet::OGuard aGuard(getClassMutex());
    m_aLocalHostName = rName;
}

unsigned long INetConfig::getConnectTimeout() const
{
    inet::OGuard aGuard(getClassMutex());
    return m_nConnectTimeout;
}

// Stored as given, 0 included; no range is enforced here.
void INetConfig::setConnectTimeout(unsigned long nMilliseconds)
{
    inet::OGuard aGuard(getClassMutex());
    m_nConnectTimeout = nMilliseconds;
}

unsigned long INetConfig::getIdleTimeout() const
{
    inet::OGuard aGuard(getClassMutex());
    return m_nIdleTimeout;
}

void INetConfig::setIdleTimeout(unsigned long nMilliseconds)
{
    inet::OGuard aGuard(getClassMutex());
    m_nIdleTimeout = nMilliseconds;
}

// Copies the whole structure under one lock, so a host name cannot be paired with a port from a
// different update. Passing the member itself is a no-op.
void INetConfig::getProxyConfig(INetProxyConfig& rConfig) const
{
    if (&rConfig == &m_aProxyConfig)
        return;
    inet::OGuard aGuard(getClassMutex());
    rConfig = m_aProxyConfig;
}

void INetConfig::setProxyConfig(const INetProxyConfig& rConfig)
{
    if (&rConfig == &m_aProxyConfig)
        return;
    inet::OGuard aGuard(getClassMutex());
    m_aProxyConfig = rConfig;
}

inet::String INetConfig::makeProxyURL(const inet::String& rScheme, const inet::String& rHost,
                                      unsigned short nPort)
{
    inet::String aURL(rScheme);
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

// Returns false, leaving rConfig untouched, when no configuration or policy can be had. The local
// references keep both objects alive during the policy call, which runs without the class lock.
bool INetConfig::queryProxy(const inet::String& rScheme, const inet::String& rHost,
                            unsigned short nPort, INetProxyConfig& rConfig)
{
    INetConfigRef xConfig;
    if (!getOrCreate(xConfig))
        return false;
    INetProxyPolicyRef xPolicy = xConfig->getProxyPolicy();
    if (!xPolicy.Is())
        return false;
    return xPolicy->shouldUseProxy(makeProxyURL(rScheme, rHost, nPort), rConfig);
}

bool INetConfig::getSocksGateway(const inet::String& rScheme, const inet::String& rHost,
                                 unsigned short nPort, inet::String& rGatewayHost,
                                 unsigned short& rGatewayPort)
{
    INetProxyConfig aConfig;
    // The policy can also say yes because of an HTTP, FTP or secure proxy alone, so the SOCKS
    // setting is tested separately. The output parameters are written only on success.
    if (!queryProxy(rScheme, rHost, nPort, aConfig) || !aConfig.isSocksProxySet())
        return false;
    rGatewayHost = aConfig.m_aSocksProxyName;
    rGatewayPort = aConfig.m_nSocksProxyPort;
    return true;
}
