// The resolver's own UDP client against dnsmasq (tests/peers/dnsmasq.sh).
#include "dns/resolver_support.hxx"

#include "support/peers.hxx"

#include <gtest/gtest.h>

#include <memory>

using namespace inet;
using namespace inet::test;

namespace
{

// Runs real look-ups through the resolver against a dnsmasq peer and checks the recorded
// callbacks. Each test points the configuration at the peer, creates a resolver and reconfigures
// it before asking anything. The shared helper turns the asynchronous call into a blocking one: it
// waits for two callbacks, checks that the first has status 0 and hands back the last. The bulk
// test skips that helper so that its look-ups can overlap.
class DnsmasqTest : public ::testing::Test
{
protected:
    // Runs one look-up to its end; returns the final call.
    DnsRecorder::Call resolve(INetCoreDNSResolver& rResolver, const char* pName,
                              bool bReverse = false)
    {
        DnsRecorder aRec;
        INetCoreDNSHostEntry aEntry(pName, 0);
        if (bReverse)
            rResolver.GetHostByAddress(&aEntry, DnsRecorder::callback, &aRec);
        else
            rResolver.GetHostByName(&aEntry, DnsRecorder::callback, &aRec);
        EXPECT_TRUE(aRec.waitFor(2)) << pName;
        EXPECT_EQ(0, aRec.calls().front().nStatus);
        return aRec.last();
    }
};

} // namespace

TEST_F(DnsmasqTest, ForwardAliasAndReverse)
{
    INET_REQUIRE_PEER(aPeer, "dnsmasq");
    // The local domain comes from this host name without its first label: example.test, which the
    // unqualified look-up below depends on.
    DnsConfig aConfig(aPeer.host(), "me.example.test");
    INetCoreDNSResolver aResolver;
    // Without the own-path bit the answers might not come from the peer, so the test stops here.
    ASSERT_EQ(OWN_PATH, reconfigure() & OWN_PATH);

    DnsRecorder::Call c = resolve(aResolver, "multi.example.test");
    EXPECT_EQ(1, c.nStatus);
    // The name has three addresses and their order is not fixed, so any of them may be reported.
    EXPECT_TRUE(c.aAddr == "10.53.0.1" || c.aAddr == "10.53.0.2" || c.aAddr == "10.53.0.3")
        << c.aAddr;
    EXPECT_NE(std::this_thread::get_id(), c.aThread); // came over the network

    c = resolve(aResolver, "alias1.example.test");
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ("10.53.1.1", c.aAddr);
    EXPECT_EQ("host.example.test", c.aCanonical);

    c = resolve(aResolver, "10.53.1.1", true);
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ("host.example.test", c.aCanonical);
    // The host is the name asked for, with the octets reversed; the name found is in the canonical
    // field.
    EXPECT_EQ("1.1.53.10.IN-ADDR.ARPA", c.aHost);

    // Unqualified: the local domain is appended.
    c = resolve(aResolver, "mail");
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ("mail.example.test", c.aHost);
    EXPECT_EQ("10.53.1.2", c.aAddr);

    // Cache hits answer on the caller's thread.
    c = resolve(aResolver, "ALIAS1.example.test");
    // The hit relies on the lower-case look-up above having filled the cache; case does not
    // matter.
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ(std::this_thread::get_id(), c.aThread);
}

TEST_F(DnsmasqTest, ErrorAnswersEndWithMinusTwo)
{
    INET_REQUIRE_PEER(aPeer, "dnsmasq");
    DnsConfig aConfig(aPeer.host(), "me.example.test");
    INetCoreDNSResolver aResolver;
    ASSERT_EQ(OWN_PATH, reconfigure() & OWN_PATH);
    // NXDOMAIN inside the zone, REFUSED outside it; nothing is cached, so the
    // second round asks again and ends the same way.
    for (int nRound = 0; nRound < 2; ++nRound)
    {
        // A look-up refused before sending would end with -1 instead.
        EXPECT_EQ(-2, resolve(aResolver, "missing.example.test").nStatus);
        EXPECT_EQ(-2, resolve(aResolver, "www.elsewhere.invalid").nStatus);
        EXPECT_EQ(-2, resolve(aResolver, "10.99.99.99", true).nStatus);
    }
}

TEST_F(DnsmasqTest, ManyLookupsInFlight)
{
    INET_REQUIRE_PEER(aPeer, "dnsmasq");
    DnsConfig aConfig(aPeer.host(), "me.example.test");
    INetCoreDNSResolver aResolver;
    ASSERT_EQ(OWN_PATH, reconfigure() & OWN_PATH);
    const int N = 200;
    std::vector<std::unique_ptr<DnsRecorder>> aRecs;
    for (int i = 0; i < N; ++i)
    {
        // Held by pointer: growing the vector must not move a recorder whose address a pending
        // look-up holds.
        aRecs.push_back(std::make_unique<DnsRecorder>());
        std::string aName = "n" + std::to_string(i) + ".bench.example.test";
        // The entry dies with this iteration, while its look-up may still be pending.
        INetCoreDNSHostEntry aEntry(aName.c_str(), 0);
        ASSERT_TRUE(aResolver.GetHostByName(&aEntry, DnsRecorder::callback, aRecs.back().get()));
    }
    for (int i = 0; i < N; ++i)
    {
        ASSERT_TRUE(aRecs[i]->waitFor(2)) << i;
        EXPECT_EQ(1, aRecs[i]->last().nStatus) << i;
        EXPECT_EQ("10.53.9.9", aRecs[i]->last().aAddr) << i;
        // All names share one address, so only the host shows that an answer reached the right
        // look-up.
        EXPECT_EQ("n" + std::to_string(i) + ".bench.example.test", aRecs[i]->last().aHost);
    }
}
