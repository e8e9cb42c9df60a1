#include "dns/resolver_support.hxx"
#include "support/blocked.hxx"
#include "support/dns_responder.hxx"
#include "support/dnswire.hxx"

#include <inet/platform/toolkit.hxx>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <set>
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
    w.header(queryId(rQuery), nFlags, 1, nAn, nNs);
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
    if (aName.size() > 5 && aName.compare(aName.size() - 5, 5, ".test") == 0)
        return one(reply(q, 0x8580, 1).a(aName, 0x0A010000 + uint32_t(aName.size() - 5)));
    return one(reply(q, 0x8583, 0));
}

// Sets a flag on the main thread through a queued event after 20 s, unless
// destroyed first: ends a wait that would otherwise never end.
class Watchdog
{
public:
    explicit Watchdog(std::atomic<bool>& rFired)
        : m_aThread(
              [this, &rFired]
              {
                  std::unique_lock<std::mutex> aLock(m_aMutex);
                  if (!m_aCond.wait_for(aLock, std::chrono::seconds(20),
                                        [this] { return m_bDone; }))
                      Application::PostUserEvent(Link(&rFired, &fire), nullptr);
              })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> aLock(m_aMutex);
            m_bDone = true;
        }
        m_aCond.notify_all();
        m_aThread.join();
    }

private:
    static long fire(void* pFlag, void*)
    {
        static_cast<std::atomic<bool>*>(pFlag)->store(true);
        return 0;
    }
    std::mutex m_aMutex;
    std::condition_variable m_aCond;
    bool m_bDone = false;
    std::thread m_aThread;
};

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
    EXPECT_FALSE(aResolver.GetHostByAddress(&aName, DnsRecorder::callback, &aRec));
    EXPECT_FALSE(aResolver.GetHostByAddress(&aEmpty, DnsRecorder::callback, &aRec));
    EXPECT_EQ((std::vector<long>{0, -1, 0, -1, 0, -1, 0, -1}), aRec.statuses());
    EXPECT_FALSE(aResolver.GetHostByName(nullptr, DnsRecorder::callback, &aRec));
    EXPECT_FALSE(aResolver.GetHostByName(&aName, nullptr, &aRec));
    EXPECT_FALSE(aResolver.GetMailExchangerByName(&aName, DnsRecorder::callback, &aRec));
    // Reverse look-ups need the own UDP client; there is no name server.
    INetCoreDNSHostEntry aQuad("10.0.0.1", 0);
    EXPECT_FALSE(aResolver.GetHostByAddress(&aQuad, DnsRecorder::callback, &aRec));
    EXPECT_EQ(10u, aRec.calls().size());
    EXPECT_EQ(-1, aRec.last().nStatus);
}

TEST(DnsResolver, LocalHostName)
{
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
    if (gethostname(aName, sizeof aName - 1) != 0 || !*aName || !std::strcmp(aName, "localhost"))
        return {};
    addrinfo aHints{};
    aHints.ai_family = AF_INET;
    addrinfo* pList = nullptr;
    if (getaddrinfo(aName, nullptr, &aHints, &pList) != 0 || !pList)
        return {};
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
    std::string aUpper = aHost;
    for (char& c : aUpper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    INetCoreDNSHostEntry aSecond(aUpper.c_str(), 0);
    ASSERT_TRUE(aResolver.GetHostByName(&aSecond, DnsRecorder::callback, &aAgain));
    EXPECT_EQ((std::vector<long>{0, 1}), aAgain.statuses());
    EXPECT_EQ(std::this_thread::get_id(), aAgain.last().aThread);
}

class DnsOwnPath : public ::testing::Test
{
protected:
    void start(DnsResponder::Script aScript, const char* pHostName = "host.example.test")
    {
        // Any free port: the name server's port is a setting.
        m_pResponder = std::make_unique<DnsResponder>(std::move(aScript), 0);
        ASSERT_TRUE(m_pResponder->ok());
        m_pConfig =
            std::make_unique<DnsConfig>(m_pResponder->address(), pHostName, m_pResponder->port());
        m_pResolver = std::make_unique<INetCoreDNSResolver>();
        // Only the scripted server may be asked: never fall back to the system.
        ASSERT_EQ(OWN_PATH, reconfigure() & OWN_PATH);
    }
    INetDNSResolver_Impl* impl() { return INetDNSResolver_Impl::getOrCreate(); }
    void TearDown() override
    {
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
    INetCoreDNSHostEntry aAgain("ABCD.test", 0);
    ASSERT_TRUE(m_pResolver->GetHostByName(&aAgain, DnsRecorder::callback, &aHit));
    EXPECT_EQ((std::vector<long>{0, 1}), aHit.statuses());
    EXPECT_STREQ("10.1.0.4", aAgain.m_aDottedAddr);
    EXPECT_EQ(1u, m_pResponder->queries().size());
}

TEST_F(DnsOwnPath, AnswerTakenByTheWaitingMainThreadIsDeliveredThere)
{
    // The answer leaves only once the main thread sits in its idle wait, so
    // the main thread is the one watching when it arrives: it runs the
    // resolver's read handler itself and the callback comes on it, without
    // the dispatcher thread.
    Application::SetMainThread();
    const pid_t nMain = currentTask();
    start(
        [nMain](const std::vector<uint8_t>& q)
        {
            for (int n = 0; n < 10000; ++n)
            {
                long nCall = blockedSyscall(nMain);
                if (nCall == SYS_poll || nCall == SYS_ppoll)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return simpleZone(q);
        });
    for (const char* pName : {"one.test", "three.test"})
    {
        DnsRecorder aRec;
        INetCoreDNSHostEntry aEntry(pName, 0);
        ASSERT_TRUE(m_pResolver->GetHostByName(&aEntry, DnsRecorder::callback, &aRec));
        // Without a time-out: RunUntil sees the callback's effect although no
        // event was queued for it. A watchdog ends a hang with a queued event.
        std::atomic<bool> bHung{false};
        Watchdog aWatchdog(bHung);
        Application::RunUntil([&] { return bHung || aRec.calls().size() >= 2; }, ULONG_MAX);
        EXPECT_FALSE(bHung) << pName;
        EXPECT_EQ(1, aRec.last().nStatus) << pName;
        EXPECT_EQ(std::this_thread::get_id(), aRec.last().aThread) << pName;
    }
}

TEST_F(DnsOwnPath, LocalDomainIsAppended)
{
    start(simpleZone, "me.example.test");
    DnsRecorder::Call c = resolve("printer");
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ("printer.example.test", c.aHost);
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
    ASSERT_EQ(3u, aQueries.size());
    EXPECT_EQ(aQueries[0], aQueries[1]);
    EXPECT_EQ(aQueries[0], aQueries[2]);

    // Ids of distinct queries are no arithmetic sequence (a counter by any
    // step), and they are not repeated.
    std::vector<uint16_t> aIds;
    for (int i = 0; i < 8; ++i)
    {
        nSeen = 2;
        resolve(("n" + std::to_string(i) + ".test").c_str());
        aIds.push_back(queryId(m_pResponder->queries().back()));
    }
    std::set<uint16_t> aSteps, aDistinct(aIds.begin(), aIds.end());
    for (size_t i = 1; i < aIds.size(); ++i)
        aSteps.insert(uint16_t(aIds[i] - aIds[i - 1]));
    EXPECT_GT(aSteps.size(), 1u);
    EXPECT_EQ(aIds.size(), aDistinct.size());
}

TEST_F(DnsOwnPath, SourcePortsRotateAndRetiredSocketsGetTheirAnswers)
{
    // "held.test" is answered, to the port it was asked from, only once no
    // pool socket has that port any more: its socket has been replaced.
    std::mutex aMutex;
    DnsResponder* pResponder = nullptr; // set under aMutex once started
    std::vector<uint8_t> aHeld;
    sockaddr_in aHeldFrom{};
    bool bReleased = false;
    auto poolHasPort = [&](uint16_t nPort)
    {
        for (size_t i = 0; i < INetDNSResolver_Impl::SOCKET_POOL; ++i)
        {
            sockaddr_in a{};
            socklen_t n = sizeof(a);
            ORef<INetUDPSocket> x = impl()->getSocket(i);
            if (x.is() && ::getsockname(x->getHandle(), reinterpret_cast<sockaddr*>(&a), &n) == 0 &&
                a.sin_port == nPort)
                return true;
        }
        return false;
    };
    start(
        [&](const std::vector<uint8_t>& q)
        {
            std::lock_guard<std::mutex> aLock(aMutex);
            std::vector<DnsReply> a;
            if (questionName(q) == "held.test" && pResponder)
            {
                aHeld = q;
                aHeldFrom = pResponder->senders().back();
                return a;
            }
            a = simpleZone(q);
            if (!aHeld.empty() && !bReleased && !poolHasPort(aHeldFrom.sin_port))
            {
                bReleased = true;
                DnsReply r = simpleZone(aHeld)[0];
                r.aTo = aHeldFrom;
                a.push_back(r);
            }
            return a;
        });
    {
        std::lock_guard<std::mutex> aLock(aMutex);
        pResponder = m_pResponder.get();
    }
    // Every query after the first on a socket moves that slot to a new port.
    impl()->setRotation(1, 600000);
    DnsRecorder aHeldRec;
    INetCoreDNSHostEntry aHeldEntry("held.test", 0);
    ASSERT_TRUE(m_pResolver->GetHostByName(&aHeldEntry, DnsRecorder::callback, &aHeldRec));
    for (int i = 0; i < 24 || (i < 200 && aHeldRec.calls().size() < 2); ++i)
        EXPECT_EQ(1, resolve(("r" + std::to_string(i) + ".test").c_str()).nStatus);
    ASSERT_TRUE(aHeldRec.waitFor(2));
    EXPECT_EQ(1, aHeldRec.last().nStatus);
    EXPECT_EQ("10.1.0.4", aHeldRec.last().aAddr);

    // Four sockets that never change would show at most four ports.
    std::set<uint16_t> aPorts;
    for (const sockaddr_in& a : m_pResponder->senders())
        aPorts.insert(ntohs(a.sin_port));
    EXPECT_GT(aPorts.size(), INetDNSResolver_Impl::SOCKET_POOL);
}

TEST_F(DnsOwnPath, NoAnswerEndsWithMinusTwoAfterTheTimeout)
{
    start([](const std::vector<uint8_t>&) { return std::vector<DnsReply>(); });
    impl()->setTimeouts(800, 50);
    DnsRecorder::Call c = resolve("silent.test");
    EXPECT_EQ(-2, c.nStatus);
    // The first query and at most four retransmissions.
    size_t n = m_pResponder->queries().size();
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 5u);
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
        EXPECT_EQ(1u, impl()->getPendingCount());
    }
    EXPECT_EQ(0u, impl()->getPendingCount());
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
            aWrongId[1] ^= 1;
            a.push_back({aWrongId, false});
            a.push_back({reply(q, 0x8180, 1).a(questionName(q), 0x0BAD0002).m_aBytes, true});
            std::vector<uint8_t> aOther = q;
            aOther[13] ^= 0x20; // case only: still the same question
            DnsWire aWrongQuestion;
            aWrongQuestion.header(queryId(q), 0x8180, 1, 1).question("evil.test", 1);
            aWrongQuestion.a("evil.test", 0x0BAD0003);
            a.push_back({aWrongQuestion.m_aBytes, false});
            a.push_back({reply(q, 0x8180, 1).a(questionName(q), 0x0A0A0A0A).m_aBytes, false});
            return a;
        });
    DnsRecorder::Call c = resolve("real.test");
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ("10.10.10.10", c.aAddr);
}

TEST_F(DnsOwnPath, BadAnswersEndTheRequestWithMinusTwo)
{
    using F = INetCoreDNSHostEntry;
    struct Case
    {
        const char* pName;
        std::function<DnsWire(const std::vector<uint8_t>&)> aMake;
        F::Failure eFailure;
    };
    std::vector<Case> aCases = {
        {"loop.test", [](auto& q) { return reply(q, 0x8180, 1).pointer(27).rr(1, 60, 4).u32(1); },
         F::FAIL_MALFORMED},
        {"reserved.test",
         [](auto& q)
         { return reply(q, 0x8180, 1).u8(0x45).raw("abcde").u8(0).rr(1, 60, 4).u32(1); },
         F::FAIL_MALFORMED},
        {"rdlength.test",
         [](auto& q) { return reply(q, 0x8180, 1).name("rdlength.test").rr(1, 60, 200).u32(1); },
         F::FAIL_MALFORMED},
        {"nul.test",
         [](auto& q) {
             return reply(q, 0x8180, 1)
                 .u8(4)
                 .raw(std::string("n\0ul", 4))
                 .name("test")
                 .rr(1, 60, 4)
                 .u32(1);
         },
         F::FAIL_MALFORMED},
        {"servfail.test", [](auto& q) { return reply(q, 0x8182, 1).a("servfail.test", 1); },
         F::FAIL_SERVFAIL},
        {"refused.test", [](auto& q) { return reply(q, 0x8185, 0); }, F::FAIL_REFUSED},
        {"notimp.test", [](auto& q) { return reply(q, 0x8184, 0); }, F::FAIL_RCODE},
        {"cname-only.test",
         [](auto& q) { return reply(q, 0x8180, 1).alias("cname-only.test", 5, "else.test"); },
         F::FAIL_NODATA},
        {"empty.test", [](auto& q) { return reply(q, 0x8180, 0); }, F::FAIL_NODATA},
        {"nxdomain.test",
         [](auto& q) { return reply(q, 0x8183, 0, 1).name("test").rr(6, 60, 4).u32(0); },
         F::FAIL_NXDOMAIN},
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
            return simpleZone(q);
        });
    for (const Case& r : aCases)
    {
        DnsRecorder::Call c = resolve(r.pName);
        EXPECT_EQ(-2, c.nStatus) << r.pName;
        EXPECT_EQ(r.eFailure, c.eFailure) << r.pName;
    }
    // Nothing was cached: the zone's SOA does not turn "test" into status 3,
    // and every name is asked again.
    size_t nBefore = m_pResponder->queries().size();
    EXPECT_EQ(-2, resolve("nxdomain.test").nStatus);
    EXPECT_EQ(nBefore + 1, m_pResponder->queries().size());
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
                // A complete answer in its first bytes, padded by an
                // additional record past the 2048 bytes read: only the
                // truncation flag tells that it was cut.
                DnsWire w;
                w.header(queryId(q), 0x8180, 1, 1, 0, 1);
                w.m_aBytes.insert(w.m_aBytes.end(), q.begin() + 12, q.end());
                w.a("big.test", 0x0A000001);
                w.name("pad.test").rr(16, 60, 2100).raw(std::string(2100, 'x'));
                return one(w);
            }
            return one(reply(q, 0x8180, 1).a(aName, 0x0A000063, 0x80000000u));
        });
    DnsRecorder::Call aBig = resolve("big.test");
    EXPECT_EQ(-2, aBig.nStatus);
    EXPECT_EQ(INetCoreDNSHostEntry::FAIL_TRUNCATED, aBig.eFailure);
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
    EXPECT_EQ(12, q[q.size() - 3]);
}

TEST_F(DnsOwnPath, UnencodableNamesFailAtOnce)
{
    start([](const std::vector<uint8_t>&) { return std::vector<DnsReply>(); });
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
    EXPECT_TRUE(m_pResponder->queries().size() <= 1u);
}

TEST_F(DnsOwnPath, AThousandLookupsAtOnceAreAllAnswered)
{
    start(simpleZone);
    const size_t N = 1000;
    std::vector<std::unique_ptr<DnsRecorder>> aRecs(N);
    for (size_t i = 0; i < N; ++i)
    {
        aRecs[i] = std::make_unique<DnsRecorder>();
        std::string aName = "k" + std::to_string(i) + ".test";
        INetCoreDNSHostEntry aEntry(aName.c_str(), 0);
        EXPECT_TRUE(m_pResolver->GetHostByName(&aEntry, DnsRecorder::callback, aRecs[i].get()));
        EXPECT_LE(impl()->getPendingCount(), INetDNSResolver_Impl::MAX_PENDING);
    }
    for (size_t i = 0; i < N; ++i)
    {
        ASSERT_TRUE(aRecs[i]->waitFor(2)) << i;
        EXPECT_EQ(1, aRecs[i]->last().nStatus) << i;
    }
    EXPECT_EQ(0u, impl()->getPendingCount());
    EXPECT_EQ(0u, impl()->getWaitingCount());
}

TEST_F(DnsOwnPath, WaitingLookupsAreBoundedAndCancelledWithTheirFacade)
{
    // A silent server: MAX_PENDING queries go out, the rest wait.
    start([](const std::vector<uint8_t>&) { return std::vector<DnsReply>(); });
    impl()->setTimeouts(600000, 600000);
    DnsRecorder aRec;
    {
        INetCoreDNSResolver aFacade;
        const size_t nAll = INetDNSResolver_Impl::MAX_PENDING + INetDNSResolver_Impl::MAX_WAITING;
        for (size_t i = 0; i < nAll; ++i)
        {
            std::string aName = "w" + std::to_string(i) + ".test";
            INetCoreDNSHostEntry aEntry(aName.c_str(), 0);
            ASSERT_TRUE(aFacade.GetHostByName(&aEntry, DnsRecorder::callback, &aRec)) << i;
        }
        EXPECT_EQ(INetDNSResolver_Impl::MAX_PENDING, impl()->getPendingCount());
        EXPECT_EQ(INetDNSResolver_Impl::MAX_WAITING, impl()->getWaitingCount());
        DnsRecorder aRefused;
        INetCoreDNSHostEntry aOneMore("one-more.test", 0);
        EXPECT_FALSE(aFacade.GetHostByName(&aOneMore, DnsRecorder::callback, &aRefused));
        EXPECT_EQ((std::vector<long>{0, -1}), aRefused.statuses());
    }
    EXPECT_EQ(0u, impl()->getPendingCount());
    EXPECT_EQ(0u, impl()->getWaitingCount());
    for (long n : aRec.statuses())
        ASSERT_EQ(0, n);
    EXPECT_LE(m_pResponder->queries().size(), INetDNSResolver_Impl::MAX_PENDING);
}

TEST_F(DnsOwnPath, WaitingLookupsGoOutAsAnswersArrive)
{
    // Every query waits for the test to let answers through; the first
    // MAX_PENDING go out, the rest only once answers arrive.
    std::mutex aMutex;
    std::condition_variable aOpen;
    bool bOpen = false;
    start(
        [&](const std::vector<uint8_t>& q)
        {
            std::unique_lock<std::mutex> aLock(aMutex);
            aOpen.wait(aLock, [&] { return bOpen; });
            return simpleZone(q);
        });
    // Queries the server's socket had no room for come again soon.
    impl()->setTimeouts(30000, 50);
    const size_t N = INetDNSResolver_Impl::MAX_PENDING + 20;
    std::vector<std::unique_ptr<DnsRecorder>> aRecs(N);
    for (size_t i = 0; i < N; ++i)
    {
        aRecs[i] = std::make_unique<DnsRecorder>();
        std::string aName = "q" + std::to_string(i) + ".test";
        INetCoreDNSHostEntry aEntry(aName.c_str(), 0);
        ASSERT_TRUE(m_pResolver->GetHostByName(&aEntry, DnsRecorder::callback, aRecs[i].get()));
    }
    EXPECT_EQ(INetDNSResolver_Impl::MAX_PENDING, impl()->getPendingCount());
    EXPECT_EQ(20u, impl()->getWaitingCount());
    {
        std::lock_guard<std::mutex> aLock(aMutex);
        bOpen = true;
    }
    aOpen.notify_all();
    for (size_t i = 0; i < N; ++i)
    {
        ASSERT_TRUE(aRecs[i]->waitFor(2)) << i;
        EXPECT_EQ(1, aRecs[i]->last().nStatus) << i;
    }
}

TEST_F(DnsOwnPath, TrailingDotIsDroppedOnceForCacheAndQuery)
{
    start(simpleZone, "me.example.test");
    DnsRecorder::Call c = resolve("AbCd.test.");
    EXPECT_EQ("AbCd.test.", c.aHost); // the caller's text stays as given
    EXPECT_EQ(1, c.nStatus);
    EXPECT_EQ("10.1.0.4", c.aAddr);
    ASSERT_EQ(1u, m_pResponder->queries().size());
    // Sent as given, without the dot; the case is kept.
    EXPECT_EQ("AbCd.test", questionName(m_pResponder->queries()[0]));

    // Cached: with or without the dot, in any case, no second query.
    for (const char* pName : {"abcd.test.", "ABCD.TEST", "abcd.test"})
    {
        DnsRecorder aHit;
        INetCoreDNSHostEntry aEntry(pName, 0);
        ASSERT_TRUE(m_pResolver->GetHostByName(&aEntry, DnsRecorder::callback, &aHit));
        EXPECT_EQ((std::vector<long>{0, 1}), aHit.statuses()) << pName;
    }
    EXPECT_EQ(1u, m_pResponder->queries().size());

    // A name ending in a dot is complete: no local domain is appended.
    EXPECT_EQ(-2, resolve("printer.").nStatus);
    EXPECT_EQ("printer", questionName(m_pResponder->queries().back()));
    // Only one dot is dropped.
    EXPECT_EQ(-1, resolve("abcd.test..").nStatus);
}

TEST_F(DnsOwnPath, NameServerPortUnreachableEndsAtOnce)
{
    start(simpleZone);
    // A port nothing listens on, on the server's own loopback address.
    int h = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, m_pResponder->address().c_str(), &a.sin_addr);
    socklen_t n = sizeof(a);
    ASSERT_EQ(0, ::bind(h, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    ASSERT_EQ(0, ::getsockname(h, reinterpret_cast<sockaddr*>(&a), &n));
    ::close(h);
    impl()->setNameServer(m_pResponder->address().c_str(), long(m_pResponder->address().size()),
                          ntohs(a.sin_port));
    // Neither a retransmission nor the end come within the test's wait.
    impl()->setTimeouts(600000, 600000);
    for (const char* pName : {"closed.test", "closed-again.test"})
    {
        DnsRecorder::Call c = resolve(pName);
        EXPECT_EQ(-2, c.nStatus) << pName;
        EXPECT_EQ(INetCoreDNSHostEntry::FAIL_UNREACHABLE, c.eFailure) << pName;
    }
    EXPECT_EQ(0u, impl()->getPendingCount());
    // Back on the server's port, the same sockets work.
    impl()->setNameServer(m_pResponder->address().c_str(), long(m_pResponder->address().size()),
                          m_pResponder->port());
    EXPECT_EQ(1, resolve("open.test").nStatus);
}

// A callback that is still running when its facade is destroyed.
struct SlowCallback
{
    std::mutex aMutex;
    std::condition_variable aChanged;
    bool bEntered = false;
    bool bLeft = false;
    INetCoreDNSResolver* pDestroyInside = nullptr;

    static unsigned char callback(long nStatus, INetCoreDNSHostEntry*, void* pData)
    {
        auto* p = static_cast<SlowCallback*>(pData);
        if (nStatus == 0)
            return 1;
        {
            std::lock_guard<std::mutex> aLock(p->aMutex);
            p->bEntered = true;
        }
        p->aChanged.notify_all();
        if (p->pDestroyInside)
            delete p->pDestroyInside; // from inside its own callback: no wait
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> aLock(p->aMutex);
        p->bLeft = true;
        p->aChanged.notify_all();
        return 1;
    }
    void waitEntered()
    {
        std::unique_lock<std::mutex> aLock(aMutex);
        aChanged.wait_for(aLock, std::chrono::seconds(60), [&] { return bEntered; });
    }
    bool left()
    {
        std::lock_guard<std::mutex> aLock(aMutex);
        return bLeft;
    }
    bool waitLeft()
    {
        std::unique_lock<std::mutex> aLock(aMutex);
        return aChanged.wait_for(aLock, std::chrono::seconds(60), [&] { return bLeft; });
    }
};

TEST_F(DnsOwnPath, FacadeDestructorWaitsForItsRunningCallback)
{
    start(simpleZone);
    auto pData = std::make_shared<SlowCallback>();
    auto* pFacade = new INetCoreDNSResolver;
    INetCoreDNSHostEntry aEntry("slow.test", 0);
    ASSERT_TRUE(pFacade->GetHostByName(&aEntry, SlowCallback::callback, pData.get()));
    pData->waitEntered();
    ASSERT_TRUE(pData->bEntered);
    delete pFacade;
    // After the destructor no callback of the facade runs any more.
    EXPECT_TRUE(pData->left());
    pData->waitLeft(); // the callback still uses pData otherwise

    // Destroyed from inside its own callback: that call is not waited for.
    auto pInside = std::make_shared<SlowCallback>();
    pInside->pDestroyInside = new INetCoreDNSResolver;
    INetCoreDNSHostEntry aOther("inside.test", 0);
    ASSERT_TRUE(
        pInside->pDestroyInside->GetHostByName(&aOther, SlowCallback::callback, pInside.get()));
    EXPECT_TRUE(pInside->waitLeft());
}

// Blocks the socket dispatcher thread from inside a handler until released.
struct DispatcherBlock
{
    std::mutex aMutex;
    std::condition_variable aChanged;
    bool bInside = false, bRelease = false;

    static unsigned char handler(const ORef<INetSocket>&, long, void* pData)
    {
        auto* p = static_cast<DispatcherBlock*>(pData);
        std::unique_lock<std::mutex> aLock(p->aMutex);
        p->bInside = true;
        p->aChanged.notify_all();
        p->aChanged.wait(aLock, [&] { return p->bRelease; });
        return 1;
    }
};

TEST_F(DnsOwnPath, ReadHandlerStopsAfterItsBudget)
{
    start(simpleZone);
    ASSERT_EQ(1, resolve("bound.test").nStatus); // every pool socket may now be bound
    // The dispatcher is held, so only the direct call below reads.
    DispatcherBlock aBlock;
    ORef<INetUDPSocket> xBlocker(new INetUDPSocket);
    ASSERT_TRUE(xBlocker->registerEventHandler(DispatcherBlock::handler, &aBlock));
    ASSERT_TRUE(xBlocker->postEvent(INetSocket::EVENT_READ));
    {
        std::unique_lock<std::mutex> aLock(aBlock.aMutex);
        aBlock.aChanged.wait(aLock, [&] { return aBlock.bInside; });
    }
    // A flood of stray datagrams at the socket that asked.
    ORef<INetUDPSocket> xPool;
    sockaddr_in aPool{};
    for (size_t i = 0; i < INetDNSResolver_Impl::SOCKET_POOL && !aPool.sin_port; ++i)
    {
        xPool = impl()->getSocket(i);
        socklen_t n = sizeof(aPool);
        ::getsockname(xPool->getHandle(), reinterpret_cast<sockaddr*>(&aPool), &n);
    }
    ASSERT_NE(0, aPool.sin_port);
    inet_pton(AF_INET, "127.0.0.1", &aPool.sin_addr);
    int h = ::socket(AF_INET, SOCK_DGRAM, 0);
    const unsigned nFlood = 2 * INetDNSResolver_Impl::READ_BUDGET;
    for (unsigned i = 0; i < nFlood; ++i)
    {
        uint8_t aJunk[16] = {uint8_t(i), uint8_t(i >> 8)};
        ASSERT_EQ(16, ::sendto(h, aJunk, sizeof(aJunk), 0, reinterpret_cast<sockaddr*>(&aPool),
                               sizeof(aPool)));
    }
    ::close(h);
    impl()->RequestHandler(ORef<INetSocket>(xPool.get()), INetSocket::EVENT_READ);
    // The handler returned with datagrams still queued: other sockets get
    // their turn before it reads on.
    uint8_t aPeek[16];
    EXPECT_GT(::recv(xPool->getHandle(), aPeek, sizeof(aPeek), MSG_PEEK | MSG_DONTWAIT), 0);
    {
        std::lock_guard<std::mutex> aLock(aBlock.aMutex);
        aBlock.bRelease = true;
    }
    aBlock.aChanged.notify_all();
    xBlocker->deregisterEventHandler(DispatcherBlock::handler);
    // The rest is read once the dispatcher runs again.
    EXPECT_EQ(1, resolve("after.test").nStatus);
}

TEST_F(DnsOwnPath, CallersOnSeveralThreads)
{
    start(simpleZone);
    const int THREADS = 4, EACH = 50;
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
                    INetCoreDNSHostEntry aEntry(aName.c_str(), 0);
                    m_pResolver->GetHostByName(&aEntry, DnsRecorder::callback,
                                               aRecs[size_t(t * EACH + i)].get());
                }
            });
    for (auto& t : aThreads)
        t.join();
    for (size_t i = 0; i < aRecs.size(); ++i)
    {
        ASSERT_TRUE(aRecs[i]->waitFor(2)) << i;
        EXPECT_EQ(1, aRecs[i]->last().nStatus) << i;
        EXPECT_EQ(0, aRecs[i]->calls().front().nStatus);
    }
    EXPECT_EQ(0u, impl()->getPendingCount());
}
