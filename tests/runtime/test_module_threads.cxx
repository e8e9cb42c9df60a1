// The module and the global data used from several threads at once.
#include <inet/config/config.hxx>
#include <inet/platform/appdata.hxx>
#include <inet/runtime/module.hxx>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace inet
{
namespace
{

long globalCount()
{
    void** ppSlot = GetAppData(SHL_INET);
    return (ppSlot && *ppSlot) ? static_cast<INetGlobalData*>(*ppSlot)->m_nInitCount.load() : 0;
}

// While the application holds the module, other threads find it, count it,
// use its accessors and pair global initialisations; the counts come out
// balanced.
TEST(ModuleThreads, CountsAndAccessorsFromManyThreads)
{
    INetModule_Impl* pModule = INetModuleInitialize();
    ASSERT_NE(nullptr, pModule);
    pModule->acquire();
    std::vector<std::thread> aThreads;
    for (int t = 0; t < 4; ++t)
        aThreads.emplace_back(
            [pModule]
            {
                for (int i = 0; i < 500; ++i)
                {
                    INetModule_Impl* p = INetModuleInitialize();
                    EXPECT_EQ(pModule, p);
                    p->acquire();
                    INetGlobalInitialize();
                    INetConfigRef xConfig;
                    EXPECT_TRUE(p->getINetConfig(xConfig));
                    INetHTTPWrapper* pWrapper = nullptr;
                    EXPECT_FALSE(p->newINetHTTPWrapper(pWrapper));
                    INetGlobalCleanup();
                    p->release();
                }
            });
    for (std::thread& r : aThreads)
        r.join();
    EXPECT_EQ(1, globalCount());
    EXPECT_EQ(pModule, INetModuleInitialize());
    pModule->release();
    EXPECT_EQ(0, globalCount());
}

} // namespace
} // namespace inet
