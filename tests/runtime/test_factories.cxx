// The module's protocol factories in the shared library, where every
// subsystem is present: each call gives a new, working object of its kind.
#include <inet/inet.hxx>

#include <gtest/gtest.h>

#include <memory>

namespace
{

TEST(ModuleFactories, LdapWrapperIsNewEachTimeAndMakesConnections)
{
    inet::INetModule_Impl* pModule = INetModuleInitialize();
    ASSERT_NE(pModule, nullptr);
    pModule->acquire();
    inet::INetLDAPWrapper* pFirst = nullptr;
    inet::INetLDAPWrapper* pSecond = nullptr;
    ASSERT_TRUE(pModule->newINetLDAPWrapper(pFirst));
    ASSERT_TRUE(pModule->newINetLDAPWrapper(pSecond));
    std::unique_ptr<inet::INetLDAPWrapper> x1(pFirst), x2(pSecond);
    EXPECT_NE(pFirst, pSecond);
    inet::ORef<INetCoreLDAPConnection> xConnection;
    EXPECT_TRUE(pFirst->newLDAPConnection(xConnection));
    EXPECT_TRUE(xConnection.is());
    EXPECT_FALSE(xConnection->IsOpen());
    xConnection.clear(); // before the module, which releases what is still registered
    pModule->release();
}

TEST(ModuleFactories, HttpWrapperIsNewEachTimeAndMakesConnections)
{
    inet::INetModule_Impl* pModule = INetModuleInitialize();
    ASSERT_NE(pModule, nullptr);
    pModule->acquire();
    inet::INetHTTPWrapper* pFirst = nullptr;
    inet::INetHTTPWrapper* pSecond = nullptr;
    ASSERT_TRUE(pModule->newINetHTTPWrapper(pFirst));
    ASSERT_TRUE(pModule->newINetHTTPWrapper(pSecond));
    std::unique_ptr<inet::INetHTTPWrapper> x1(pFirst), x2(pSecond);
    EXPECT_NE(pFirst, pSecond);
    inet::ORef<inet::INetHTTPConnection> xConnection;
    EXPECT_TRUE(pFirst->newHTTPConnection(xConnection));
    EXPECT_TRUE(xConnection.is());
    xConnection.clear(); // before the module, which releases what is still registered
    pModule->release();
}

TEST(ModuleFactories, MailerIsNewEachTime)
{
    inet::INetModule_Impl* pModule = INetModuleInitialize();
    ASSERT_NE(pModule, nullptr);
    pModule->acquire();
    INetCoreMailer* pFirst = nullptr;
    INetCoreMailer* pSecond = nullptr;
    ASSERT_TRUE(pModule->newINetCoreMailer(pFirst));
    ASSERT_TRUE(pModule->newINetCoreMailer(pSecond));
    EXPECT_NE(pFirst, pSecond);
    delete pFirst;
    delete pSecond;
    pModule->release();
}

TEST(ModuleFactories, ImapClientHeldByTheCallersReference)
{
    inet::INetModule_Impl* pModule = INetModuleInitialize();
    ASSERT_NE(pModule, nullptr);
    pModule->acquire();
    INetIMAPClientRef xFirst, xSecond;
    ASSERT_TRUE(pModule->newINetIMAPClient(xFirst));
    ASSERT_TRUE(pModule->newINetIMAPClient(xSecond));
    EXPECT_NE(xFirst.get(), xSecond.get());
    xFirst = nullptr; // the caller's reference held the only count
    xSecond = nullptr;
    pModule->release();
}

TEST(ModuleFactories, FtpConnectionIsNewEachTime)
{
    inet::INetModule_Impl* pModule = INetModuleInitialize();
    ASSERT_NE(pModule, nullptr);
    pModule->acquire();
    inet::ORef<inet::INetFTPConnection> xFirst, xSecond;
    ASSERT_TRUE(pModule->newINetFTPConnection(xFirst));
    ASSERT_TRUE(pModule->newINetFTPConnection(xSecond));
    EXPECT_NE(xFirst.get(), xSecond.get());
    xFirst.clear(); // before the module, which releases what is still registered
    xSecond.clear();
    pModule->release();
}

} // namespace
