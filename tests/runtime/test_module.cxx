// Module singleton, global data record and version record.
#include "registry_support.hxx"
#include "runtime/version.hxx"

#include <inet/config/config.hxx>
#include <inet/platform/appdata.hxx>
#include <inet/runtime/module.hxx>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace inet::test
{
namespace
{

// Gives 0 both when there is no record and when its count is 0; globalRecordExists() tells the two
// apart.
long globalCount()
{
    void** ppSlot = GetAppData(SHL_INET);
    if (!ppSlot || !*ppSlot)
        return 0;
    return static_cast<INetGlobalData*>(*ppSlot)->m_nInitCount.load();
}

bool globalRecordExists()
{
    void** ppSlot = GetAppData(SHL_INET);
    return ppSlot && *ppSlot;
}

TEST(Module, InitializeTwiceGivesTheSameModule)
{
    INetModule_Impl* pFirst = INetModuleInitialize();
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ(pFirst, INetModuleInitialize());
    // Never acquired: it stays the singleton.
    EXPECT_EQ(pFirst, INetModule_Impl::getOrCreate());
    // The count goes from 0 to 1 and back, which destroys the module, so that the next test starts
    // without one.
    pFirst->acquire();
    pFirst->release();
}

TEST(Module, ReleaseDestroysAndTheNextIsFresh)
{
    INetModule_Impl* pModule = INetModuleInitialize();
    ASSERT_NE(nullptr, pModule);
    EXPECT_EQ(1, pModule->acquire());
    EXPECT_EQ(1, globalCount());

    // The module holds exactly one count on the configuration.
    INetConfig* pConfig = INetConfig::getOrCreate();
    ASSERT_NE(nullptr, pConfig);
    // The raw pointer from getOrCreate() adds no count, so the 1 is the module's own.
    EXPECT_EQ(1u, pConfig->GetRefCount());
    // Marks this configuration, so that the next module's can be told from it.
    pConfig->setNameServer("127.53.0.1");

    // The last count destroys the module, which gives back its global count; that was the only
    // one, so the record goes too.
    EXPECT_EQ(0, pModule->release());
    EXPECT_FALSE(globalRecordExists());

    pModule = INetModuleInitialize();
    ASSERT_NE(nullptr, pModule);
    EXPECT_EQ(1, globalCount());
    pModule->acquire();
    // Its configuration is a fresh one.
    INetConfigRef xConfig;
    ASSERT_TRUE(pModule->getINetConfig(xConfig));
    EXPECT_TRUE(xConfig->getNameServer().IsEmpty());
    // One count is the module's, the other is held by xConfig.
    EXPECT_EQ(2u, xConfig->GetRefCount());
    xConfig.clear();
    pModule->release();
}

TEST(Module, AccessorsAndFactoriesWithoutSubsystems)
{
    INetModule_Impl* pModule = INetModuleInitialize();
    ASSERT_NE(nullptr, pModule);
    pModule->acquire();

    // The pointers in this test start as non-null dummies that are not dereferenced; only a call
    // that resets its argument on failure can make the null check pass.
    INetCoreSSLConfig* pSSL = reinterpret_cast<INetCoreSSLConfig*>(pModule);
    EXPECT_FALSE(pModule->getINetCoreSSLConfig(pSSL));
    EXPECT_EQ(nullptr, pSSL);
    INetSession* pSession = reinterpret_cast<INetSession*>(pModule);
    EXPECT_FALSE(pModule->newINetSession(pSession));
    EXPECT_EQ(nullptr, pSession);

    INetHTTPWrapper* pHTTP = reinterpret_cast<INetHTTPWrapper*>(pModule);
    EXPECT_FALSE(pModule->newINetHTTPWrapper(pHTTP));
    EXPECT_EQ(nullptr, pHTTP);
    INetLDAPWrapper* pLDAP = reinterpret_cast<INetLDAPWrapper*>(pModule);
    EXPECT_FALSE(pModule->newINetLDAPWrapper(pLDAP));
    EXPECT_EQ(nullptr, pLDAP);
    INetCoreMailer* pMailer = reinterpret_cast<INetCoreMailer*>(pModule);
    EXPECT_FALSE(pModule->newINetCoreMailer(pMailer));
    EXPECT_EQ(nullptr, pMailer);

    pModule->release();
}

TEST(Module, DestructionReleasesRemainingConnections)
{
    Application::SetMainThread();
    INetModule_Impl* pModule = INetModuleInitialize();
    ASSERT_NE(nullptr, pModule);
    pModule->acquire();
    // The application left one count on each.
    (new TestConnection)->acquire();
    (new TestConnection)->acquire();
    ASSERT_EQ(2, TestConnection::s_nLive.load());
    // Destroying the module drops one count on each registered connection, here from 1 to 0, which
    // destroys both.
    pModule->release();
    EXPECT_EQ(0, TestConnection::s_nLive.load());
}

TEST(Module, ReplacedOnlyOnceItsDestructionBegan)
{
    Application::SetMainThread();
    INetModule_Impl* pOld = INetModuleInitialize();
    ASSERT_NE(nullptr, pOld);
    pOld->acquire();
    // A connection the module's teardown releases asks for the module: it
    // must not get the one being destroyed.
    INetModule_Impl* pDuring = nullptr;
    TestConnection* pConn = new TestConnection;
    pConn->acquire();
    // Runs in the connection's destructor, thus in the middle of pOld->release().
    pConn->m_aOnDestroy = [&] { pDuring = INetModuleInitialize(); };
    pOld->release();
    ASSERT_NE(nullptr, pDuring);
    EXPECT_EQ(pDuring, INetModuleInitialize());
    // The replacement holds the global count alone now.
    EXPECT_EQ(1, globalCount());
    // The replacement was not acquired so far; this pair destroys it and with it the global
    // record.
    pDuring->acquire();
    pDuring->release();
    EXPECT_FALSE(globalRecordExists());
}

TEST(GlobalData, InitializeTwiceCleanupTwice)
{
    // The counts below start from no record, so modules of earlier tests have to be gone.
    ASSERT_FALSE(globalRecordExists());
    INetGlobalInitialize();
    INetGlobalInitialize();
    EXPECT_EQ(2, globalCount());
    INetGlobalCleanup();
    EXPECT_TRUE(globalRecordExists());
    EXPECT_EQ(1, globalCount());
    INetGlobalCleanup();
    EXPECT_FALSE(globalRecordExists());
    // Without a record a cleanup does nothing.
    INetGlobalCleanup();
    EXPECT_FALSE(globalRecordExists());
}

// Fetching the record creates it but does not count as an initialization: the count stays 0, and
// the record is freed directly, not through INetGlobalCleanup().
TEST(GlobalData, GetCreatesZeroFilledAndFreeEmptiesTheSlot)
{
    INetGlobalData* pData = _ImplGetINetGlobalData();
    ASSERT_NE(nullptr, pData);
    EXPECT_EQ(0, pData->m_nInitCount.load());
    EXPECT_EQ(pData, _ImplGetINetGlobalData());
    EXPECT_EQ(static_cast<void*>(pData), *GetAppData(SHL_INET));
    _ImplFreeINetGlobalData();
    EXPECT_FALSE(globalRecordExists());
    // A second free finds the slot empty and leaves it so.
    _ImplFreeINetGlobalData();
    EXPECT_FALSE(globalRecordExists());
}

// p must have n readable bytes. The cast is needed because std::isdigit is undefined for negative
// char values. With n = 0 the result is true.
bool allDigits(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(p[i])))
            return false;
    return true;
}

TEST(Version, BuildDateHasSingleBlanks)
{
    struct
    {
        // Same form as __DATE__, which pads a one-digit day with a blank.
        const char* pCompiler;
        const char* pExpected;
    } const aCases[] = {
        {"Dec  5 2026", "Dec 5 2026"},
        {"Dec 20 2026", "Dec 20 2026"},
        {"Jan  1 2027", "Jan 1 2027"},
    };
    for (const auto& c : aCases)
    {
        char aField[20];
        // Filled with a non-zero byte, so that a tail byte putBuildDate leaves alone shows up.
        // "Dec 5 2026" takes 10 characters, so bytes 10 to 19 have to be NUL.
        std::memset(aField, 'x', sizeof(aField));
        runtime::putBuildDate(aField, sizeof(aField), c.pCompiler);
        EXPECT_STREQ(c.pExpected, aField);
        for (size_t i = std::strlen(c.pExpected); i < sizeof(aField); ++i)
            EXPECT_EQ('\0', aField[i]) << c.pCompiler << " at " << i;
    }
}

TEST(Version, RecordLayout)
{
    INetVersionInfo* pFirst = GetVersionInfo();
    INetVersionInfo* pSecond = GetVersionInfo();
    ASSERT_NE(nullptr, pFirst);
    ASSERT_NE(nullptr, pSecond);
    // The two calls hand out separate blocks with the same bytes; the caller frees them with
    // ::operator delete, as at the end.
    EXPECT_NE(pFirst, pSecond);
    EXPECT_EQ(0, std::memcmp(pFirst, pSecond, sizeof(INetVersionInfo)));
    // The record is read as raw bytes, so the offsets themselves are tested, not only the field
    // names.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pFirst);

    // buildTime: "HH:MM:SS" then NULs up to 20.
    EXPECT_EQ(8u, std::strlen(reinterpret_cast<const char*>(p)));
    EXPECT_TRUE(allDigits(reinterpret_cast<const char*>(p), 2));
    EXPECT_EQ(':', p[2]);
    EXPECT_EQ(':', p[5]);
    for (int i = 8; i < 20; ++i)
        EXPECT_EQ(0, p[i]) << i;

    // buildDate: "Mon D YYYY" or "Mon DD YYYY" with single blanks.
    std::string aDate(reinterpret_cast<const char*>(p + 20));
    EXPECT_TRUE(aDate.size() == 10 || aDate.size() == 11) << aDate;
    EXPECT_EQ(std::string::npos, aDate.find("  ")) << aDate;
    EXPECT_EQ(' ', aDate[3]);
    EXPECT_NE(' ', aDate[4]);
    EXPECT_TRUE(allDigits(aDate.c_str() + aDate.size() - 4, 4)) << aDate;
    // A date of 10 characters fills bytes 20 to 29 and leaves 30 to 39 to be zero.
    for (size_t i = 20 + aDate.size(); i < 40; ++i)
        EXPECT_EQ(0, p[i]) << i;

    // version: three digits and a NUL at 40..44.
    EXPECT_TRUE(allDigits(reinterpret_cast<const char*>(p + 40), 3));
    EXPECT_EQ(0, p[43]);
    EXPECT_EQ(0, p[44]);
    // The letter, not terminated, at 45.
    EXPECT_TRUE(std::islower(p[45]));
    // buildNumber: four digits and a NUL at 46..50.
    EXPECT_TRUE(allDigits(reinterpret_cast<const char*>(p + 46), 4));
    EXPECT_EQ(0, p[50]);

    ::operator delete(pFirst);
    ::operator delete(pSecond);
}

} // namespace
} // namespace inet::test
