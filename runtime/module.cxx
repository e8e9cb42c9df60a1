// The module singleton, the global data record and the exported C entry
// points of the runtime.
#include <inet/platform/appdata.hxx>
#include <inet/platform/system.hxx>
#include <inet/runtime/client.hxx>
#include <inet/runtime/module.hxx>

#include <new>

// The protocol subsystems' factories. The module sits below them, so it
// reaches them by name: in the shared library they are all there; a program
// linking the runtime alone gets null, and the factory delivers nothing.
extern "C" INET_API inet::INetLDAPWrapper* NewINetLDAPWrapper() __attribute__((weak));
extern "C" INET_API inet::INetHTTPWrapper* NewINetHTTPWrapper() __attribute__((weak));
extern "C" INET_API INetCoreMailer* NewINetCoreMailer() __attribute__((weak));
extern "C" bool inet_imap_newClient(INetIMAPClientRef* pClient) __attribute__((weak));
extern "C" bool inet_ftp_createInstance(inet::ORef<inet::INetFTPConnection>* pConnection)
    __attribute__((weak));

namespace inet
{

namespace
{
OLazyMutex g_aModuleMutex;
} // namespace

INetModule_Impl* INetModule_Impl::m_pThis = nullptr;

OMutex& INetModule_Impl::getClassMutex()
{
    return g_aModuleMutex.get();
}

INetModule_Impl::INetModule_Impl() : m_nRefCount(0), m_bDying(false)
{
    // One count on the configuration, taken where it is found.
    INetConfig::getOrCreate(m_xConfig);
    OGuard aGuard(getClassMutex());
    m_pThis = this;
    INetGlobalInitialize();
}

INetModule_Impl::~INetModule_Impl()
{
    OGuard aGuard(getClassMutex());
    if (m_pThis == this)
        m_pThis = nullptr;
    INetClientCleanup_Impl();
    m_xConfig.clear();
    INetGlobalCleanup();
}

INetModule_Impl* INetModule_Impl::getOrCreate()
{
    OGuard aGuard(getClassMutex());
    // A module whose release decided to delete it is replaced; one at count
    // 0 because nobody acquired it yet stays.
    if (!m_pThis || m_pThis->m_bDying)
        new (std::nothrow) INetModule_Impl; // the constructor sets m_pThis
    return (m_pThis && !m_pThis->m_bDying) ? m_pThis : nullptr;
}

long INetModule_Impl::acquire()
{
    return sys::increment(m_nRefCount);
}

long INetModule_Impl::release()
{
    long nCount = sys::decrement(m_nRefCount);
    if (nCount < 1)
    {
        {
            OGuard aGuard(getClassMutex());
            m_bDying = true;
        }
        delete this;
    }
    return nCount;
}

bool INetModule_Impl::getINetConfig(INetConfigRef& rxConfig)
{
    OGuard aGuard(m_aMutex);
    rxConfig = m_xConfig;
    return rxConfig.Is();
}

bool INetModule_Impl::getINetCoreSSLConfig(INetCoreSSLConfig*& rpConfig)
{
    OGuard aGuard(m_aMutex);
    rpConfig = nullptr;
    return false;
}

bool INetModule_Impl::newINetIMAPClient(INetIMAPClientRef& rxClient)
{
    OGuard aGuard(m_aMutex);
    return inet_imap_newClient && inet_imap_newClient(&rxClient);
}

bool INetModule_Impl::newINetFTPConnection(ORef<INetFTPConnection>& rxConnection)
{
    OGuard aGuard(m_aMutex);
    return inet_ftp_createInstance && inet_ftp_createInstance(&rxConnection);
}

bool INetModule_Impl::newINetHTTPWrapper(INetHTTPWrapper*& rpWrapper)
{
    OGuard aGuard(m_aMutex);
    rpWrapper = NewINetHTTPWrapper ? NewINetHTTPWrapper() : nullptr;
    return rpWrapper != nullptr;
}

bool INetModule_Impl::newINetLDAPWrapper(INetLDAPWrapper*& rpWrapper)
{
    OGuard aGuard(m_aMutex);
    rpWrapper = NewINetLDAPWrapper ? NewINetLDAPWrapper() : nullptr;
    return rpWrapper != nullptr;
}

bool INetModule_Impl::newINetCoreMailer(INetCoreMailer*& rpMailer)
{
    OGuard aGuard(m_aMutex);
    rpMailer = NewINetCoreMailer ? NewINetCoreMailer() : nullptr;
    return rpMailer != nullptr;
}

bool INetModule_Impl::newINetSession(INetSession*& rpSession)
{
    rpSession = nullptr;
    return false;
}

} // namespace inet

// ---------------------------------------------------------------- C entry points

namespace
{

inet::OLazyMutex g_aGlobalDataMutex;

inet::OMutex& globalDataMutex()
{
    return g_aGlobalDataMutex.get();
}

// Called under the global-data lock.
INetGlobalData* getGlobalDataLocked(bool bCreate)
{
    void** ppSlot = inet::GetAppData(inet::SHL_INET);
    if (!ppSlot)
        return nullptr;
    if (!*ppSlot && bCreate)
    {
        void* pData = inet::sys::allocate(sizeof(INetGlobalData));
        if (!pData)
            return nullptr;
        inet::sys::zero(pData, sizeof(INetGlobalData));
        *ppSlot = new (pData) INetGlobalData{};
    }
    return static_cast<INetGlobalData*>(*ppSlot);
}

// Called under the global-data lock.
void freeGlobalDataLocked()
{
    void** ppSlot = inet::GetAppData(inet::SHL_INET);
    if (!ppSlot || !*ppSlot)
        return;
    INetGlobalData* pData = static_cast<INetGlobalData*>(*ppSlot);
    *ppSlot = nullptr;
    pData->~INetGlobalData();
    inet::sys::zero(pData, sizeof(INetGlobalData));
    inet::sys::free(pData);
}

} // namespace

INetGlobalData* _ImplGetINetGlobalData()
{
    inet::OGuard aGuard(globalDataMutex());
    return getGlobalDataLocked(true);
}

void _ImplFreeINetGlobalData()
{
    inet::OGuard aGuard(globalDataMutex());
    freeGlobalDataLocked();
}

void INetGlobalInitialize()
{
    inet::OGuard aGuard(globalDataMutex());
    if (INetGlobalData* pData = getGlobalDataLocked(true))
        inet::sys::increment(pData->m_nInitCount);
}

void INetGlobalCleanup()
{
    inet::OGuard aGuard(globalDataMutex());
    INetGlobalData* pData = getGlobalDataLocked(false);
    if (pData && inet::sys::decrement(pData->m_nInitCount) < 1)
        freeGlobalDataLocked();
}

inet::INetModule_Impl* INetModuleInitialize()
{
    return inet::INetModule_Impl::getOrCreate();
}

bool INetClientCleanup_Impl()
{
    return inet::INetClientManager_Impl::dispose();
}
