// The module: the library's front door.
//
// INetModuleInitialize returns the one module object (creating it); the
// caller acquires it to keep it and releases it when done. The module holds
// one count on the configuration (INetConfig) and one on the global
// initialisation count. Destroying it (its last release) releases every
// client connection still registered once, so the application releases the
// module last, after its own connections.
//
// Threads: INetModuleInitialize, acquire and release may be called from any
// thread; the factory and accessor operations too (they are serialised per
// module). The objects the factories create belong to the caller.
#pragma once

#include <inet/config/config.hxx>
#include <inet/export.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/oreference.hxx>

#include <atomic>
#include <cstddef>

class INetCoreSSLConfig;
class INetSession;
class INetCoreMailer;
namespace inet
{
class INetIMAPClient;
}
using INetIMAPClientRef = inet::DmRef<inet::INetIMAPClient>;

namespace inet
{

class INetFTPConnection;
class INetHTTPWrapper;
class INetLDAPWrapper;

// Counted by its own atomic count, which starts at 0; the release that takes
// it below 1 destroys the module. A module never acquired lives until the
// process ends.
class INET_API INetModule_Impl
{
public:
    // The live module, created if there is none; no count is taken.
    static INetModule_Impl* getOrCreate();

    // Return the new count.
    virtual long acquire();
    virtual long release();

    // The configuration object, counted into rxConfig.
    virtual bool getINetConfig(INetConfigRef& rxConfig);
    // Secure-socket configuration is not offered: null and false.
    virtual bool getINetCoreSSLConfig(INetCoreSSLConfig*& rpConfig);
    // Protocol factories: the new object goes to the caller. A factory whose
    // subsystem is not wired in yet (or not linked, in a program that links
    // the runtime alone) delivers nothing and returns false (the pointer
    // out-parameters are set to null; the references are left as given).
    virtual bool newINetIMAPClient(INetIMAPClientRef& rxClient);
    virtual bool newINetFTPConnection(ORef<INetFTPConnection>& rxConnection);
    virtual bool newINetHTTPWrapper(INetHTTPWrapper*& rpWrapper);
    virtual bool newINetLDAPWrapper(INetLDAPWrapper*& rpWrapper);
    virtual bool newINetCoreMailer(INetCoreMailer*& rpMailer);
    // No session object exists: null and false.
    virtual bool newINetSession(INetSession*& rpSession);

    INetModule_Impl(const INetModule_Impl&) = delete;
    INetModule_Impl& operator=(const INetModule_Impl&) = delete;

protected:
    INetModule_Impl();
    virtual ~INetModule_Impl();

private:
    static OMutex& getClassMutex();

    OMutex m_aMutex;         // serialises the factories and accessors
    INetConfigRef m_xConfig; // the module's one count on the configuration
    std::atomic<long> m_nRefCount;
    bool m_bDying; // set under the class lock once release decided to delete

    static INetModule_Impl* m_pThis;
};

} // namespace inet

// The per-application global data (slot SHL_INET of the application slots).
struct INetGlobalData
{
    std::atomic<long> m_nInitCount; // the global initialisation count
};

// The build's version record: 51 bytes, text fields NUL-terminated within
// their width except versionLetter. Allocated anew by each GetVersionInfo;
// the caller frees it with ::operator delete.
struct INetVersionInfo
{
    char buildTime[20];  // "HH:MM:SS"
    char buildDate[20];  // "Dec 5 2026": month, day and year with single blanks
    char version[5];     // three decimal digits
    char versionLetter;  // kind of build: 'r' release, 'd' debug (no NUL)
    char buildNumber[5]; // four decimal digits
};
static_assert(sizeof(INetVersionInfo) == 51, "the version record is 51 bytes");
static_assert(offsetof(INetVersionInfo, versionLetter) == 45, "letter at offset 45");

// The module singleton, created if there is none; no count taken.
INET_C_API inet::INetModule_Impl* INetModuleInitialize();
// Raise / lower the global initialisation count; the record is created on
// the first raise and freed when a lowering takes the count below 1.
INET_C_API void INetGlobalInitialize();
INET_C_API void INetGlobalCleanup();
// The global data record, created zero-filled if there is none; null when
// it cannot be allocated.
INET_C_API INetGlobalData* _ImplGetINetGlobalData();
// Frees the global data record if there is one.
INET_C_API void _ImplFreeINetGlobalData();
// Releases every registered client connection once; true when none is left.
INET_C_API bool INetClientCleanup_Impl();
// A new version record (see INetVersionInfo); null when out of memory.
INET_C_API INetVersionInfo* GetVersionInfo();
