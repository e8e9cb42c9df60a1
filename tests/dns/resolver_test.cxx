/*
 * Tests INetCoreDNSResolver through its immediate answers, the system look-up and its own UDP
 * client, which talks to a scripted DnsResponder. The DnsOwnPath fixture starts the responder,
 * puts its address into the configuration, creates the resolver and makes the shared
 * implementation read the settings again; that order is needed, and teardown reverses it. A script
 * receives the bytes of a query and returns the messages to send back, built with reply() and
 * DnsWire. Outcomes arrive in a DnsRecorder: status 0 marks the start, and 1, -1 or -2 the end, so
 * a test waits for two calls before it checks an asynchronous result.
 */
#include "dns/dnswire.hxx"
#include "dns/resolver_support.hxx"
#include "dns/responder.hxx"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

using namespace inet;
using namespace inet::test;

namespace
{

// An answer to rQuery: its id and question, then what the caller appends.
DnsWire reply(const std::vector<uint8_t>& rQuery, uint16_t nFlags, uint16_t nAn, uint16_t nNs = 0)
{
    DnsWire w;
    // nAn and nNs only fill in the header's counts; the caller has to append as many records as it
    // announces here.
    w.header(queryId(rQuery), nFlags, 1, nAn, nNs);
    // A DNS header is 12 bytes long, so the question starts at offset 12 and is copied back
    // unchanged.
    w.m_aBytes.insert(w.m_aBytes.end(), rQuery.begin() + 12, rQuery.end());
    return w;
}

std::vector<DnsReply> one(const DnsWire& w)
{
    return {DnsReply{w.m_aBytes, false}};
}

// Answers "NAME.test" questions with 10.1.0.N where N is the label length,
// everything else with NXDOMAIN.
std::vector<DnsReply> simpleZone(const std::vector<uint8_t>& q)
{
    std::string aName = questionName(q);
    // The size check keeps size() - 5 from wrapping and leaves out a bare ".test". "abcd.test" has
    // 9 characters, 9 - 5 = 4, and so gets 0x0A010004, which is 10.1.0.4.
    if (aName.size() > 5 && aName.compare(aName.size() - 5, 5, ".test") == 0)
        return one(reply(q, 0x8580, 1).a(aName, 0x0A010000 + uint32_t(aName.size() - 5)));
    return one(reply(q, 0x8583, 0));
}

} // namespace

TEST(DnsResolver, ImmediateAnswersOnTheCallersThread)
{
    DnsConfig aConfig("", "vm");
    INetCoreDNSResolver aResolver;
    reconfigure();
    const struct
    {
        const char* pName;
        const char* pAddr;
    } aCases[] = {{"localhost", "127.0.0.1"},
                  {"10.0.0.1", "10.0.0.1"},
                  {"001.002.003.004", "1.2.3.4"},
                  {"LocalHost", "127.0.0.1"}};
    for (const auto& r : aCases)
    {
        DnsRecorder aRec;
        INetCoreDNSHostEntry aEntry(r.pName, 80);
        EXPECT_TRUE(aResolver.GetHostByName(&aEntry, DnsRecorder::callback, &aRec));
        // Read without waiting: both callbacks must have run before GetHostByName() returned.
        auto aCalls = aRec.calls();
        ASSERT_EQ(2u, aCalls.size()) << r.pName;
        EXPECT_EQ(0, aCalls[0].nStatus);
        EXPECT_EQ(1, aCalls[1].nStatus);
        EXPECT_EQ(r.pAddr, aCalls[1].aAddr) << r.pName;
        EXPECT_EQ(std::this_thread::get_id(), aCalls[1].aThread);
        EXPECT_STREQ(r.pAddr, aEntry.m_aDottedAddr);
    }
}

TEST(DnsResolver, RefusedArguments)
{
    DnsConfig aConfig("", "vm");
    INetCoreDNSResolver aResolver;
    reconfigure();
    DnsRecorder aRec;
    INetCoreDNSHostEntry aNull(nullptr, 0), aEmpty("", 0), aName("www.test", 0);
    EXPECT_FALSE(aResolver.GetHostByName(&aNull, DnsRecorder::callback, &aRec));
    EXPECT_FALSE(aResolver.GetHostByName(&aEmpty, DnsRecorder::callback, &aRec));
    // A reverse look-up needs a dotted address, so a host name is refused.
    EXPECT_FALSE(aResolver.GetHostByAddress(&aName, DnsRecorder::callback, &aRec));
    EXPECT_FALSE(aResolver.GetHostByAddress(&aEmpty, DnsRecorder::callback, &aRec));
    // A refused look-up still reports its start and then -1, so the four calls leave eight
    // statuses.
    EXPECT_EQ((std::vector<long>{0, -1, 0, -1, 0, -1, 0, -1}), aRec.statuses());
    EXPECT_FALSE(aResolver.GetHostByName(nullptr, DnsRecorder::callback, &aRec));
    EXPECT_FALSE(aResolver.GetHostByName(&aName, nullptr, &aRec));
    EXPECT_FALSE(aResolver.GetMailExchangerByName(&aName, DnsRecorder::callback, &aRec));
    // Reverse look-ups need the own UDP client; there is no name server.
    INetCoreDNSHostEntry aQuad("10.0.0.1", 0);
    EXPECT_FALSE(aResolver.GetHostByAddress(&aQuad, DnsRecorder::callback, &aRec));
    // Eight calls from above and two from aQuad; the three refusals in between (null entry, null
    // callback, mail exchanger) recorded nothing.
    EXPECT_EQ(10u, aRec.calls().size());
    EXPECT_EQ(-1, aRec.last().nStatus);
}

TEST(DnsResolver, LocalHostName)
{
    // A valid override becomes the canonical name. One with a blank and line breaks, or with a
    // leading hyphen, is replaced by "localhost".
    const struct
    {
        const char* pOverride;
        const char* pExpected;
    } aCases[] = {{"mail.example.test", "mail.example.test"},
                  {"bad name\r\nRCPT", "localhost"},
                  {"-x.test", "localhost"}};
    for (const auto& r : aCases)
    {
        DnsConfig aConfig("", r.pOverride);
        INetCoreDNSResolver aResolver;
        reconfigure();
        // The entry may start without a name, because GetHostName() fills it in.
        INetCoreDNSHostEntry aEntry(nullptr, 0);
        ASSERT_TRUE(aResolver.GetHostName(&aEntry));
        EXPECT_STREQ("localhost", aEntry.m_pHostName);
        EXPECT_STREQ(r.pExpected, aEntry.m_pCanonicalName);
        EXPECT_STREQ("127.0.0.1", aEntry.m_aDottedAddr);
    }
}

// This machine's own host name and its dotted address when /etc/hosts maps
// it to a loopback address (so the look-up never leaves the machine); an
// empty name otherwise.
static std::pair<std::string, std::string> loopbackHostName()
{
    char aName[256] = {};
    // gethostname() may leave a cut-off name unterminated; the zeroed buffer and the size less one
    // keep a final zero. "localhost" is ruled out because the resolver answers it at once, without
    // a system look-up.
    if (gethostname(aName, sizeof aName - 1) != 0 || !*aName || !std::strcmp(aName, "localhost"))
        return {};
    addrinfo aHints{};
    // IPv4 only, which makes the cast to sockaddr_in below valid.
    aHints.ai_family = AF_INET;
    addrinfo* pList = nullptr;
    if (getaddrinfo(aName, nullptr, &aHints, &pList) != 0 || !pList)
        return {};
    // Copied out, because freeaddrinfo() releases the memory it lies in.
    in_addr aAddr = reinterpret_cast<sockaddr_in*>(pList->ai_addr)->sin_addr;
    freeaddrinfo(pList);
    if ((ntohl(aAddr.s_addr) >> 24) != 127)
        return {};
    char aDotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &aAddr, aDotted, sizeof aDotted);
    return {std::string(aName), std::string(aDotted)};
}

TEST(DnsResolver, SystemLookupIsCachedForTwoDays)
{
    const auto [aHost, aDotted] = loopbackHostName();
    if (aHost.empty())
        GTEST_SKIP() << "this machine's host name is not a loopback name in /etc/hosts";
    // A local host name without a domain (nothing is appended to the name
    // looked up) and other than it (nothing about the local host answers it
    // early).
    DnsConfig aConfig("", "localhost");
    INetCoreDNSResolver aResolver;
    reconfigure();
    DnsRecorder aRec;
    // A name from /etc/hosts only.
    INetCoreDNSHostEntry aEntry(aHost.c_str(), 0);
    ASSERT_TRUE(aResolver.GetHostByName(&aEntry, DnsRecorder::callback, &aRec));
    ASSERT_TRUE(aRec.waitFor(2));
    EXPECT_EQ(1, aRec.last().nStatus);
    EXPECT_EQ(aDotted, aRec.last().aAddr);
    // Delivered on a worker thread.
    EXPECT_NE(std::this_thread::get_id(), aRec.last().aThread);

    DnsRecorder aAgain;
    // Asked again in capitals, so the cache has to find the name without regard to case.
    std::string aUpper = aHost;
    for (char& c : aUpper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    INetCoreDNSHostEntry aSecond(aUpper.c_str(), 0);
    ASSERT_TRUE(aResolver.GetHostByName(&aSecond, DnsRecorder::callback, &aAgain));
    // There is no wait here: an answer from the cache is delivered on the calling thread before
    // the call returns.
    EXPECT_EQ((std::vector<long>{0, 1}), aAgain.statuses());
    EXPECT_EQ(std::this_thread::get_id(), aAgain.last().aThread);
}

class DnsOwnPath : public ::testing::Test
{
protected:
    void start(DnsResponder::Script aScript, const char* pHostName = "host.example.test")
    {
        // The responder comes first because the configuration needs its address, and the settings
        // must be in place before reconfigure() reads them. A failed assertion leaves only this
        // helper, not the test that called it.
        m_pResponder = std::make_unique<DnsResponder>(std::move(aScript));
        ASSERT_TRUE(m_pResponder->ok());
        m_pConfig = std::make_unique<DnsConfig>(m_pResponder->address(), pHostName);
        m_pResolver = std::make_unique<INetCoreDNSResolver>();
        // Only the scripted server may be asked: never fall back to the system.
        ASSERT_EQ(OWN_PATH, reconfigure() & OWN_PATH);
    }
    // The implementation behind the resolver objects, used by the tests to set time limits and to
    // count pending requests.
    INetDNSResolver_Impl* impl() { return INetDNSResolver_Impl::getOrCreate(); }
    void TearDown() override
    {
        // The resolver goes first: that cancels its look-ups while the responder and the settings
        // still exist.
        m_pResolver.reset();
        m_pConfig.reset();
        m_pResponder.reset();
    }
    // Runs one forward look-up to its end; returns the final call.
    DnsRecorder::Call resolve(const char* pName)
    {
        DnsRecorder aRec;
        INetCoreDNSHostEntry aEntry(pName, 0);
        m_pResolver->GetHostByName(&aEntry, DnsRecorder::callback, &aRec);
        // The recorder is local, so the final callback has to arrive before this frame ends.
        EXPECT_TRUE(aRec.waitFor(2)) << pName;
        return aRec.last();
    }

    std::unique_ptr<DnsResponder> m_pResponder;
    std::unique_ptr<DnsConfig> m_pConfig;
    std::unique_ptr<INetCoreDNSResolver> m_pResolver;
};

TEST_F(DnsOwnPath, AnswerThenCacheHit)
{
    start(simpleZone);
    DnsRecorder aRec;
    // The caller's entry may go away while the look-up is pending.
    auto* pEntry = new INetCoreDNSHostEntry("abcd.test", 25);
    ASSERT_TRUE(m_pResolver->GetHostByName(pEntry, DnsRecorder::callback, &aRec));
    delete pEntry;
    ASSERT_TRUE(aRec.waitFor(2));
    EXPECT_EQ((std::vector<long>{0, 1}), aRec.statuses());
    EXPECT_EQ("10.1.0.4", aRec.last().aAddr);
    EXPECT_EQ("abcd.test", aRec.last().aHost);
    EXPECT_NE(std::this_thread::get_id(), aRec.last().aThread);

    auto aQueries = m_pResponder->queries();
    ASSERT_EQ(1u, aQueries.size());
    EXPECT_EQ("abcd.test", questionName(aQueries[0]));
    EXPECT_EQ(0x01, aQueries[0][2]); // recursion desired

    DnsRecorder aHit;
    // Other letter case, same name: the cached answer has to serve it.
    INetCoreDNSHostEntry aAgain("ABCD.test", 0);
    ASSERT_TRUE(m_pResolver->GetHostByName(&aAgain, DnsRecorder::callback, &aHit));
    EXPECT_EQ((std::vector<long>{0, 1}), aHit.statuses());
    EXPECT_STREQ("10.1.0.4", aAgain.m_aDottedAddr);
    // Still one query, so the second look-up did not reach the server.
    EXPECT_EQ(1u, m_pResponder->queries().size());
}

TEST_F(DnsOwnPath, LocalDomainIsAppended)
{
    start(simpleZone, "me.example.test");
    DnsRecorder::Call c = resolve("printer");
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ("printer.example.test", c.aHost);
    // "printer.example.test" has 20 characters, 20 - 5 = 15, so the address also proves which name
    // was sent.
    EXPECT_EQ("10.1.0.15", c.aAddr);
}

TEST_F(DnsOwnPath, IdsAreRandomAndRetransmissionsKeepThem)
{
    std::atomic<int> nSeen{0};
    start(
        [&](const std::vector<uint8_t>& q)
        {
            // Drop the first two copies of every query.
            if (++nSeen % 3 != 0)
                return std::vector<DnsReply>();
            return simpleZone(q);
        });
    impl()->setTimeouts(30000, 50);
    DnsRecorder::Call c = resolve("retry.test");
    EXPECT_EQ(1, c.nStatus);
    auto aQueries = m_pResponder->queries();
    // Two copies dropped and the third answered make three queries. Comparing the whole messages
    // includes the id at their front.
    ASSERT_EQ(3u, aQueries.size());
    EXPECT_EQ(aQueries[0], aQueries[1]);
    EXPECT_EQ(aQueries[0], aQueries[2]);

    // Ids of distinct queries are not a counter.
    std::vector<uint16_t> aIds;
    for (int i = 0; i < 6; ++i)
    {
        // The next query then counts as the third, 3 % 3 == 0, and is answered at its first
        // sending. The names are new each time, so the cache cannot answer them.
        nSeen = 2;
        resolve(("n" + std::to_string(i) + ".test").c_str());
        aIds.push_back(queryId(m_pResponder->queries().back()));
    }
    // Counts neighbours whose ids differ by exactly 1; the cast makes 65535 followed by 0 count as
    // such a step. Six ids from a counter would give 5 steps, while random ones may give a few by
    // chance, hence the check for fewer than 5.
    int nSteps = 0;
    for (size_t i = 1; i < aIds.size(); ++i)
        nSteps += uint16_t(aIds[i] - aIds[i - 1]) == 1;
    EXPECT_LT(nSteps, 5);
}

TEST_F(DnsOwnPath, NoAnswerEndsWithMinusTwoAfterTheTimeout)
{
    start([](const std::vector<uint8_t>&) { return std::vector<DnsReply>(); });
    impl()->setTimeouts(800, 50);
    DnsRecorder::Call c = resolve("silent.test");
    EXPECT_EQ(-2, c.nStatus);
    // The first query and at most four retransmissions.
    size_t n = m_pResponder->queries().size();
    // Two or more queries show that a retransmission took place.
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 5u);
    // A request that timed out must not stay in the pending count.
    EXPECT_EQ(0u, impl()->getPendingCount());
}

TEST_F(DnsOwnPath, DestroyedFacadeCancelsItsLookups)
{
    start([](const std::vector<uint8_t>&) { return std::vector<DnsReply>(); });
    INetCoreDNSResolver aKeepAlive; // keeps the shared resolver
    DnsRecorder aRec;
    {
        INetCoreDNSResolver aShortLived;
        INetCoreDNSHostEntry aEntry("gone.test", 0);
        ASSERT_TRUE(aShortLived.GetHostByName(&aEntry, DnsRecorder::callback, &aRec));
        // The server stays silent, so the look-up is still open when its resolver is destroyed at
        // the end of this block.
        EXPECT_EQ(1u, impl()->getPendingCount());
    }
    EXPECT_EQ(0u, impl()->getPendingCount());
    // Cancelling is silent: after the start no final status reaches the recorder.
    EXPECT_EQ((std::vector<long>{0}), aRec.statuses());
}

TEST_F(DnsOwnPath, ForgedAnswersAreIgnored)
{
    start(
        [](const std::vector<uint8_t>& q)
        {
            std::vector<DnsReply> a;
            std::vector<uint8_t> aWrongId =
                reply(q, 0x8180, 1).a(questionName(q), 0x0BAD0001).m_aBytes;
            // Flips one bit in the second byte of the id, so the question fits but the id does
            // not.
            aWrongId[1] ^= 1;
            a.push_back({aWrongId, false});
            // Id and question are right here; only the flag in DnsReply sets this one apart from
            // the answer that is accepted, and it still has to be dropped.
            a.push_back({reply(q, 0x8180, 1).a(questionName(q), 0x0BAD0002).m_aBytes, true});
            std::vector<uint8_t> aOther = q;
            aOther[13] ^= 0x20; // case only: still the same question
            // Here the id is right, but the answer repeats a question that was not asked.
            DnsWire aWrongQuestion;
            aWrongQuestion.header(queryId(q), 0x8180, 1, 1).question("evil.test", 1);
            aWrongQuestion.a("evil.test", 0x0BAD0003);
            a.push_back({aWrongQuestion.m_aBytes, false});
            // The genuine answer comes last, so the resolver has to go on listening after each
            // rejected one. The bad answers carry other addresses, which lets the final check show
            // which one was taken.
            a.push_back({reply(q, 0x8180, 1).a(questionName(q), 0x0A0A0A0A).m_aBytes, false});
            return a;
        });
    DnsRecorder::Call c = resolve("real.test");
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ("10.10.10.10", c.aAddr);
}

TEST_F(DnsOwnPath, BadAnswersEndTheRequestWithMinusTwo)
{
    struct Case
    {
        const char* pName;
        // Builds the broken answer from the query, so that id and question match and only the
        // intended defect counts.
        std::function<DnsWire(const std::vector<uint8_t>&)> aMake;
    };
    // For "loop.test" the header takes 12 bytes, the encoded name 11, type and class 4: the answer
    // starts at offset 27, and its pointer to 27 refers to itself. In "reserved.test" the length
    // byte 0x45 has the top bits 01, which DNS reserves, although five letters follow.
    // "rdlength.test" announces 200 data bytes and supplies 4. "servfail.test" holds an address
    // under an error code, and "cname-only.test" an alias without an address.
    std::vector<Case> aCases = {
        {"loop.test", [](auto& q) { return reply(q, 0x8180, 1).pointer(27).rr(1, 60, 4).u32(1); }},
        {"reserved.test", [](auto& q)
         { return reply(q, 0x8180, 1).u8(0x45).raw("abcde").u8(0).rr(1, 60, 4).u32(1); }},
        {"rdlength.test",
         [](auto& q) { return reply(q, 0x8180, 1).name("rdlength.test").rr(1, 60, 200).u32(1); }},
        {"nul.test",
         [](auto& q)
         {
             // The explicit length 4 keeps the zero byte inside the label; a plain C string would
             // end at "n".
             return reply(q, 0x8180, 1)
                 .u8(4)
                 .raw(std::string("n\0ul", 4))
                 .name("test")
                 .rr(1, 60, 4)
                 .u32(1);
         }},
        {"servfail.test", [](auto& q) { return reply(q, 0x8182, 1).a("servfail.test", 1); }},
        {"refused.test", [](auto& q) { return reply(q, 0x8185, 0); }},
        {"cname-only.test",
         [](auto& q) { return reply(q, 0x8180, 1).alias("cname-only.test", 5, "else.test"); }},
        {"nxdomain.test",
         [](auto& q) { return reply(q, 0x8183, 0, 1).name("test").rr(6, 60, 4).u32(0); }},
    };
    std::string aCurrent;
    std::mutex aMutex;
    start(
        [&](const std::vector<uint8_t>& q)
        {
            std::lock_guard<std::mutex> aLock(aMutex);
            for (const Case& r : aCases)
                if (questionName(q) == r.pName)
                    return one(r.aMake(q));
            // Names outside the table get a normal answer, which the last check needs for
            // "ok.test".
            return simpleZone(q);
        });
    for (const Case& r : aCases)
    {
        DnsRecorder::Call c = resolve(r.pName);
        EXPECT_EQ(-2, c.nStatus) << r.pName;
    }
    // Nothing was cached: the zone's SOA does not turn "test" into status 3,
    // and every name is asked again.
    size_t nBefore = m_pResponder->queries().size();
    EXPECT_EQ(-2, resolve("nxdomain.test").nStatus);
    // Exactly one more: a cached failure would add none, and treating the answer as silence would
    // add retransmissions.
    EXPECT_EQ(nBefore + 1, m_pResponder->queries().size());
    // The bad answers must not have stopped the client from serving a good one.
    EXPECT_EQ(1, resolve("ok.test").nStatus);
}

TEST_F(DnsOwnPath, TruncatedDatagramAndHugeTtl)
{
    start(
        [](const std::vector<uint8_t>& q)
        {
            std::string aName = questionName(q);
            if (aName == "big.test")
            {
                // The header announces 200 records, and the part that fits the read buffer cannot
                // hold them all.
                DnsWire w = reply(q, 0x8180, 200);
                for (int i = 0; i < 200; ++i)
                    w.a("big.test", 0x0A000000 + uint32_t(i));
                return one(w); // about 4 KB: more than the 2048 bytes read
            }
            return one(reply(q, 0x8180, 1).a(aName, 0x0A000063, 0x80000000u));
        });
    EXPECT_EQ(-2, resolve("big.test").nStatus);
    DnsRecorder::Call c = resolve("ttl.test");
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ("10.0.0.99", c.aAddr);
}

TEST_F(DnsOwnPath, ReverseLookup)
{
    start([](const std::vector<uint8_t>& q)
          { return one(reply(q, 0x8580, 1).alias(questionName(q), 12, "host.example.test")); });
    DnsRecorder aRec;
    INetCoreDNSHostEntry aEntry("10.0.0.7", 0);
    ASSERT_TRUE(m_pResolver->GetHostByAddress(&aEntry, DnsRecorder::callback, &aRec));
    EXPECT_STREQ("7.0.0.10.IN-ADDR.ARPA", aEntry.m_pHostName);
    ASSERT_TRUE(aRec.waitFor(2));
    EXPECT_EQ(1, aRec.last().nStatus);
    EXPECT_EQ("host.example.test", aRec.last().aCanonical);
    EXPECT_EQ("10.0.0.7", aRec.last().aAddr);
    ASSERT_EQ(1u, m_pResponder->queries().size());
    std::vector<uint8_t> q = m_pResponder->queries()[0];
    EXPECT_EQ("7.0.0.10.IN-ADDR.ARPA", questionName(q));
    // A question ends with two bytes of type and two of class, so the third byte from the end is
    // the low byte of the type; 12 is PTR.
    EXPECT_EQ(12, q[q.size() - 3]);
}

TEST_F(DnsOwnPath, UnencodableNamesAndThePendingCapFailAtOnce)
{
    start([](const std::vector<uint8_t>&) { return std::vector<DnsReply>(); });
    // "a..test" has an empty label, and 64 letters are one more than a DNS label may have.
    const std::vector<std::string> aNames = {"a..test", "x.-.", std::string(64, 'a') + ".test"};
    for (const std::string& aName : aNames)
    {
        DnsRecorder aRec;
        INetCoreDNSHostEntry aEntry(aName.c_str(), 0);
        bool bStarted = m_pResolver->GetHostByName(&aEntry, DnsRecorder::callback, &aRec);
        if (aName == "x.-.")
        {
            // Encodable (one trailing dot dropped): it is sent and waits.
            EXPECT_TRUE(bStarted);
            EXPECT_EQ((std::vector<long>{0}), aRec.statuses());
            continue;
        }
        EXPECT_FALSE(bStarted) << aName;
        EXPECT_EQ((std::vector<long>{0, -1}), aRec.statuses()) << aName;
    }
    // Of the three names only "x.-." can have been sent, and its query may not have been received
    // yet.
    EXPECT_TRUE(m_pResponder->queries().size() <= 1u);

    // The silent server lets requests pile up to the cap; then -1 at once.
    DnsRecorder aRec;
    // The look-up of "x.-." may still be waiting, so the filling starts from the current count and
    // not from 0.
    size_t nPending = impl()->getPendingCount();
    for (size_t i = nPending; i < INetDNSResolver_Impl::MAX_PENDING; ++i)
    {
        std::string aName = "p" + std::to_string(i) + ".test";
        INetCoreDNSHostEntry aEntry(aName.c_str(), 0);
        ASSERT_TRUE(m_pResolver->GetHostByName(&aEntry, DnsRecorder::callback, &aRec));
    }
    EXPECT_EQ(INetDNSResolver_Impl::MAX_PENDING, impl()->getPendingCount());
    // A recorder of its own, so that its statuses belong to the refused look-up alone.
    DnsRecorder aRefused;
    INetCoreDNSHostEntry aOneMore("one-more.test", 0);
    EXPECT_FALSE(m_pResolver->GetHostByName(&aOneMore, DnsRecorder::callback, &aRefused));
    EXPECT_EQ((std::vector<long>{0, -1}), aRefused.statuses());
}

TEST_F(DnsOwnPath, CallersOnSeveralThreads)
{
    start(simpleZone);
    const int THREADS = 4, EACH = 50;
    // One recorder for each look-up, made before the threads start, so no thread resizes the
    // vector. Thread 2 with name 7 uses index 2 * 50 + 7 = 107.
    std::vector<std::unique_ptr<DnsRecorder>> aRecs(THREADS * EACH);
    for (auto& p : aRecs)
        p = std::make_unique<DnsRecorder>();
    std::vector<std::thread> aThreads;
    for (int t = 0; t < THREADS; ++t)
        aThreads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < EACH; ++i)
                {
                    // Every other name is shared between the threads.
                    std::string aName = (i % 2 ? "t" + std::to_string(t) + "-" : std::string("s")) +
                                        std::to_string(i) + ".test";
                    // Thread 2 asks for "t2-7.test" alone, but all four threads ask for "s8.test",
                    // so the same name can be looked up while it is pending or already cached.
                    INetCoreDNSHostEntry aEntry(aName.c_str(), 0);
                    m_pResolver->GetHostByName(&aEntry, DnsRecorder::callback,
                                               aRecs[size_t(t * EACH + i)].get());
                }
            });
    // Joining only shows that the look-ups were started; their answers may still be on the way,
    // hence the wait for each recorder below.
    for (auto& t : aThreads)
        t.join();
    for (size_t i = 0; i < aRecs.size(); ++i)
    {
        ASSERT_TRUE(aRecs[i]->waitFor(2)) << i;
        EXPECT_EQ(1, aRecs[i]->last().nStatus) << i;
        // The start has to be reported before the result, even when the answer comes from the
        // cache.
        EXPECT_EQ(0, aRecs[i]->calls().front().nStatus);
    }
    EXPECT_EQ(0u, impl()->getPendingCount());
}
