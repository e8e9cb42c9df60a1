// The configuration singleton under concurrent use.
#include <inet/config/config.hxx>
#include <inet/config/proxy.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Threads find, count and drop the singleton while others change its
// settings; run under ThreadSanitizer and AddressSanitizer this catches a
// count taken on an object whose deletion has begun and unlocked field use.
TEST(ConfigThreads, ConcurrentFindReleaseAndUpdate)
{
    std::atomic<bool> bStop{false};
    std::atomic<long> nLookups{0};
    std::vector<std::thread> aThreads;
    for (int t = 0; t < 4; ++t)
    {
        aThreads.emplace_back(
            [&]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    INetConfigRef xConfig;
                    if (!INetConfig::getOrCreate(xConfig))
                        continue;
                    INetProxyConfig aOut;
                    INetConfig::queryProxy("http", "h.example", 80, aOut);
                    xConfig->getNameServer();
                    ++nLookups;
                }
            });
    }
    aThreads.emplace_back(
        [&]
        {
            int i = 0;
            while (!bStop)
            {
                INetConfigRef xConfig;
                if (!INetConfig::getOrCreate(xConfig))
                    continue;
                INetProxyConfig aSet;
                aSet.m_aHttpProxyName = (i++ & 1) ? "a.example" : "b.example";
                xConfig->setProxyConfig(aSet);
                xConfig->setNameServer(aSet.m_aHttpProxyName);
            }
        });
    for (int t = 0; t < 4; ++t)
        aThreads[t].join();
    bStop = true;
    aThreads.back().join();
    EXPECT_EQ(4 * 2000, nLookups.load());
}

} // namespace
