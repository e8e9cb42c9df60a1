// Configuration object and proxy policy.
#include <inet/config/config.hxx>
#include <inet/config/proxy.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Holds the configuration for one test and puts back default settings.
class ConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(INetConfig::getOrCreate(m_xConfig));
        // The configuration is a shared object that may outlive a single test, so the proxy
        // settings are reset here rather than assumed to be the defaults.
        m_xConfig->setProxyConfig(INetProxyConfig());
    }
    void TearDown() override
    {
        // TearDown() also runs when the assertion in SetUp() failed, and then there may be no
        // configuration to reset.
        if (m_xConfig.Is())
            m_xConfig->setProxyConfig(INetProxyConfig());
    }

    // This count keeps the shared object alive during the test, so the static INetConfig calls see
    // the settings made through it.
    INetConfigRef m_xConfig;
};

// The values are spelled out instead of being compared with a fresh INetProxyConfig, so that a
// changed default fails here.
void expectDefaults(const INetProxyConfig& r)
{
    EXPECT_TRUE(r.m_aHttpProxyName.IsEmpty());
    EXPECT_TRUE(r.m_aFtpProxyName.IsEmpty());
    EXPECT_TRUE(r.m_aSecureProxyName.IsEmpty());
    EXPECT_TRUE(r.m_aSocksProxyName.IsEmpty());
    EXPECT_TRUE(r.m_aNoProxyList.IsEmpty());
    EXPECT_EQ(80, r.m_nHttpProxyPort);
    EXPECT_EQ(80, r.m_nFtpProxyPort);
    EXPECT_EQ(80, r.m_nSecureProxyPort);
    EXPECT_EQ(1080, r.m_nSocksProxyPort);
}

// One row of the decision table: the settings to apply, the URL to ask about and the expected
// answer. A null string leaves its field at the default.
struct ProxyCase
{
    // Printed by SCOPED_TRACE when a check of this row fails.
    const char* pName;
    const char* pHttp;   // HTTP proxy host or null
    const char* pFtp;    // FTP proxy host or null
    const char* pSecure; // HTTPS proxy host or null
    const char* pSocks;  // SOCKS gateway host or null
    // Applied in every row, also in those without a gateway; 1080 is the default.
    unsigned short nSocksPort;
    // Host entries separated by semicolons, or null for no list.
    const char* pNoProxy;
    const char* pURL;
    // Has to hold for the policy object and for the static decide() alike.
    bool bExpected;
};

const ProxyCase aProxyCases[] = {
    // No proxies at all.
    {"none-http", nullptr, nullptr, nullptr, nullptr, 1080, nullptr, "http://www.example.org/",
     false},
    {"none-ftp", nullptr, nullptr, nullptr, nullptr, 1080, nullptr, "ftp://ftp.example.org/",
     false},
    {"none-out", nullptr, nullptr, nullptr, nullptr, 1080, nullptr, "out://mail.example.org:25/",
     false},
    // SOCKS only: every scheme the library builds goes through it.
    {"socks-http", nullptr, nullptr, nullptr, "gw", 1080, nullptr, "http://h.example/", true},
    {"socks-ftp", nullptr, nullptr, nullptr, "gw", 1080, nullptr, "ftp://h.example/", true},
    {"socks-https", nullptr, nullptr, nullptr, "gw", 1080, nullptr, "https://h.example/", true},
    {"socks-pop3", nullptr, nullptr, nullptr, "gw", 1080, nullptr, "pop3://h.example:110/", true},
    {"socks-ldap", nullptr, nullptr, nullptr, "gw", 1080, nullptr, "ldap://h.example:389/", true},
    {"socks-out", nullptr, nullptr, nullptr, "gw", 1080, nullptr, "out://h.example:25/", true},
    {"socks-hbci", nullptr, nullptr, nullptr, "gw", 1080, nullptr, "hbci://h.example:3000/", true},
    {"socks-imap", nullptr, nullptr, nullptr, "gw", 1080, nullptr, "imap://h.example:143/", true},
    {"socks-news", nullptr, nullptr, nullptr, "gw", 1080, nullptr, "news://h.example:119/", true},
    // A SOCKS gateway with port 0 is not set.
    {"socks-port0", nullptr, nullptr, nullptr, "gw", 0, nullptr, "pop3://h.example:110/", false},
    // HTTP only.
    {"http-http", "px", nullptr, nullptr, nullptr, 1080, nullptr, "http://h.example/", true},
    {"http-ftp", "px", nullptr, nullptr, nullptr, 1080, nullptr, "ftp://h.example/", false},
    {"http-https", "px", nullptr, nullptr, nullptr, 1080, nullptr, "https://h.example/", false},
    {"http-pop3", "px", nullptr, nullptr, nullptr, 1080, nullptr, "pop3://h.example/", false},
    // FTP and secure proxies apply to their own scheme only.
    {"ftp-ftp", nullptr, "px", nullptr, nullptr, 1080, nullptr, "ftp://h.example/", true},
    {"ftp-http", nullptr, "px", nullptr, nullptr, 1080, nullptr, "http://h.example/", false},
    {"secure-https", nullptr, nullptr, "px", nullptr, 1080, nullptr, "https://h.example/", true},
    {"secure-ldap", nullptr, nullptr, "px", nullptr, 1080, nullptr, "ldap://h.example/", false},
    // No-proxy entry without port: that host on every port.
    {"noproxy-host", "px", nullptr, nullptr, "gw", 1080, "intra.example", "http://intra.example/",
     false},
    {"noproxy-host-port", "px", nullptr, nullptr, "gw", 1080, "intra.example",
     "http://intra.example:8080/", false},
    {"noproxy-other-host", "px", nullptr, nullptr, "gw", 1080, "intra.example",
     "http://www.example/", true},
    // No-proxy entry with port: only that port (default ports count).
    {"noproxy-port-match", "px", nullptr, nullptr, nullptr, 1080, "intra.example:8080",
     "http://intra.example:8080/", false},
    {"noproxy-port-other", "px", nullptr, nullptr, nullptr, 1080, "intra.example:8080",
     "http://intra.example/", true},
    {"noproxy-default-port", nullptr, nullptr, nullptr, "gw", 1080, "mail.example:25",
     "out://mail.example/", false},
    // Wildcards, blanks around entries, case of host names, empty entries.
    {"noproxy-wildcard", "px", nullptr, nullptr, nullptr, 1080, "*.intra.example",
     "http://a.intra.example/", false},
    {"noproxy-trimmed", "px", nullptr, nullptr, nullptr, 1080, " other ;  intra.example\t;",
     "http://intra.example/", false},
    {"noproxy-case", "px", nullptr, nullptr, nullptr, 1080, "Intra.EXAMPLE",
     "http://intra.example/", false},
    {"noproxy-case-url", "px", nullptr, nullptr, nullptr, 1080, "intra.example",
     "http://INTRA.Example/", false},
    {"noproxy-empty-entries", "px", nullptr, nullptr, nullptr, 1080, ";; ;", "http://h.example/",
     true},
    // Targets the policy does not know.
    {"empty-host", "px", nullptr, nullptr, "gw", 1080, nullptr, "http:///path", false},
    {"unknown-scheme", "px", nullptr, nullptr, "gw", 1080, nullptr, "gopher://h.example/", false},
    {"not-a-url", "px", nullptr, nullptr, "gw", 1080, nullptr, "h.example", false},
};

TEST_F(ConfigTest, ProxyDecisionTable)
{
    // Fetched once, before any row is applied: a policy already handed out has to follow each
    // later setProxyConfig().
    INetProxyPolicyRef xPolicy = m_xConfig->getProxyPolicy();
    ASSERT_TRUE(xPolicy.Is());
    for (const ProxyCase& c : aProxyCases)
    {
        SCOPED_TRACE(c.pName);
        // Built anew for each row, so that a name set by one row cannot leak into the next.
        INetProxyConfig aSet;
        if (c.pHttp)
            aSet.m_aHttpProxyName = c.pHttp;
        if (c.pFtp)
            aSet.m_aFtpProxyName = c.pFtp;
        if (c.pSecure)
            aSet.m_aSecureProxyName = c.pSecure;
        if (c.pSocks)
            aSet.m_aSocksProxyName = c.pSocks;
        aSet.m_nSocksProxyPort = c.nSocksPort;
        if (c.pNoProxy)
            aSet.m_aNoProxyList = c.pNoProxy;
        m_xConfig->setProxyConfig(aSet);

        INetProxyConfig aOut;
        // Two ways to the same rule: the policy works from the settings stored in the
        // configuration, decide() from those passed in. If only the first fails, the stored
        // settings did not reach the policy.
        EXPECT_EQ(c.bExpected, xPolicy->shouldUseProxy(c.pURL, aOut));
        EXPECT_EQ(c.bExpected, INetSimpleProxyPolicy::decide(c.pURL, aSet));
    }
}

TEST_F(ConfigTest, NoProxiesFillsDefaults)
{
    INetProxyPolicyRef xPolicy = m_xConfig->getProxyPolicy();
    ASSERT_TRUE(xPolicy.Is());
    INetProxyConfig aOut;
    // Values that differ from the defaults, so the check below passes only if the call overwrites
    // them although it answers false.
    aOut.m_aHttpProxyName = "stale";
    aOut.m_nSocksProxyPort = 9;
    EXPECT_FALSE(xPolicy->shouldUseProxy("http://www.example.org/", aOut));
    expectDefaults(aOut);
}

TEST_F(ConfigTest, SettingsAreCopiedAlsoWhenFalse)
{
    // The ports 3128 and 1081 differ from the defaults 80 and 1080, so a field that was not copied
    // shows up.
    INetProxyConfig aSet;
    aSet.m_aHttpProxyName = "px";
    aSet.m_nHttpProxyPort = 3128;
    aSet.m_aSocksProxyName = "gw";
    aSet.m_nSocksProxyPort = 1081;
    aSet.m_aNoProxyList = "intra.example";
    m_xConfig->setProxyConfig(aSet);

    INetProxyConfig aOut;
    // The host is on the no-proxy list, so the answer is false although both an HTTP proxy and a
    // gateway are set.
    EXPECT_FALSE(m_xConfig->getProxyPolicy()->shouldUseProxy("http://intra.example/", aOut));
    EXPECT_EQ(inet::String("px"), aOut.m_aHttpProxyName);
    EXPECT_EQ(3128, aOut.m_nHttpProxyPort);
    EXPECT_EQ(inet::String("gw"), aOut.m_aSocksProxyName);
    EXPECT_EQ(1081, aOut.m_nSocksProxyPort);
    EXPECT_EQ(inet::String("intra.example"), aOut.m_aNoProxyList);

    // Asking with the configuration's own settings leaves them as they are.
    EXPECT_TRUE(m_xConfig->getProxyPolicy()->shouldUseProxy("http://www.example/",
                                                            m_xConfig->m_aProxyConfig));
    // In this call the output is the very object the settings come from; clearing it before
    // copying would lose "px".
    EXPECT_EQ(inet::String("px"), m_xConfig->m_aProxyConfig.m_aHttpProxyName);
}

TEST_F(ConfigTest, SocksGatewayForEveryConnectionScheme)
{
    INetProxyConfig aSet;
    aSet.m_aSocksProxyName = "127.0.0.1";
    // Not the default 1080, so a result of 1089 can only come from these settings.
    aSet.m_nSocksProxyPort = 1089;
    aSet.m_aNoProxyList = "local.example";
    m_xConfig->setProxyConfig(aSet);

    // Connections pass schemes with or without the "://".
    for (const char* pScheme : {"out://", "pop3://", "news://", "imap", "ldap:", "hbci://"})
    {
        SCOPED_TRACE(pScheme);
        // Declared inside the loop, so that a result left by the previous scheme cannot satisfy
        // the checks.
        inet::String aHost;
        unsigned short nPort = 0;
        // 4711 is the port of the target; what comes back is the gateway's own 1089.
        EXPECT_TRUE(INetConfig::getSocksGateway(pScheme, "mail.example", 4711, aHost, nPort));
        EXPECT_EQ(inet::String("127.0.0.1"), aHost);
        EXPECT_EQ(1089, nPort);
        // The list entry has no port, so it covers this host on 4711 too.
        EXPECT_FALSE(INetConfig::getSocksGateway(pScheme, "local.example", 4711, aHost, nPort));
    }
}

TEST(ConfigURL, MakeProxyURLHasOneSeparator)
{
    // The scheme is given bare, with a colon and with "://". Blindly appending the separator would
    // turn the second into "ldap:://h.example:389/".
    EXPECT_EQ(inet::String("ldap://h.example:389/"),
              INetConfig::makeProxyURL("ldap", "h.example", 389));
    EXPECT_EQ(inet::String("ldap://h.example:389/"),
              INetConfig::makeProxyURL("ldap:", "h.example", 389));
    EXPECT_EQ(inet::String("out://h.example:25/"),
              INetConfig::makeProxyURL("out://", "h.example", 25));
}

TEST_F(ConfigTest, PolicyIsSharedAndTrustSettingsLeaveProxiesAlone)
{
    INetProxyPolicyRef xFirst = m_xConfig->getProxyPolicy();
    INetProxyPolicyRef xSecond = m_xConfig->getProxyPolicy();
    ASSERT_TRUE(xFirst.Is());
    // The same object both times: the policy is shared, not made for each call.
    EXPECT_EQ(xFirst.get(), xSecond.get());

    m_xConfig->setSecureSocketCertificatePath("/etc/ssl/certs");
    m_xConfig->setSecureSocketCipherLevel(3);
    EXPECT_EQ(inet::String("/etc/ssl/certs"), m_xConfig->getSecureSocketCertificatePath());
    EXPECT_EQ(3, m_xConfig->getSecureSocketCipherLevel());
    INetProxyConfig aOut;
    // No proxy is set, so the answer is false and the defaults come back, whatever the trust
    // settings hold.
    EXPECT_FALSE(xFirst->shouldUseProxy("https://h.example/", aOut));
    expectDefaults(aOut);
    // The fixture resets only the proxy settings. Without these two lines a later test could find
    // level 3 and this path if the object lives on.
    m_xConfig->setSecureSocketCertificatePath("");
    m_xConfig->setSecureSocketCipherLevel(0);
}

TEST(ConfigLifetime, LastCountDestroysAndNextIsFresh)
{
    // A plain TEST, because the fixture's own reference would raise the count and keep the object
    // alive past clear().
    INetConfigRef xConfig;
    ASSERT_TRUE(INetConfig::getOrCreate(xConfig));
    // One count, not two.
    EXPECT_EQ(1u, xConfig->GetRefCount());
    // The form without an argument has to find the object already held, not make a second one.
    EXPECT_EQ(xConfig.get(), INetConfig::getOrCreate());
    xConfig->setNameServer("127.53.0.1");
    xConfig->setLocalHostName("host.test.example");
    xConfig->setUserAgent("agent");
    EXPECT_EQ(inet::String("127.53.0.1"), xConfig->getNameServer());
    EXPECT_EQ(inet::String("host.test.example"), xConfig->getLocalHostName());
    EXPECT_EQ(inet::String("agent"), xConfig->getUserAgent());
    // A user agent that is set is used as it is; the built-in text checked at the end applies only
    // when there is none.
    EXPECT_EQ(inet::String("agent"), xConfig->getEffectiveUserAgent());
    // Drops the last count, which destroys the object together with its settings.
    xConfig.clear();

    ASSERT_TRUE(INetConfig::getOrCreate(xConfig));
    // Empty fields show that the object is new. Comparing addresses would not, since the allocator
    // may hand out the same memory again.
    EXPECT_TRUE(xConfig->getNameServer().IsEmpty());
    EXPECT_TRUE(xConfig->getLocalHostName().IsEmpty());
    EXPECT_TRUE(xConfig->getUserAgent().IsEmpty());
    EXPECT_EQ(inet::String("Mozilla/3.0 (compatible; Quillbox/5.2; Solaris Sparc)"),
              xConfig->getEffectiveUserAgent());
    expectDefaults(xConfig->m_aProxyConfig);
}

} // namespace
