// The LDAP connection: framing and pipelining against scripted servers (a
// PDU split over reads, several in one read, an undecodable one between
// good ones, a close with requests queued, the outstanding window), and the
// real directory server (INET_LDAP_SLAPD): bind, search, compare, add,
// modify, rename, delete, 1,000 pipelined searches, a large value, abandon.
#include "support/line_recorder.hxx"
#include "support/peers.hxx"
#include "support/proxy_settings.hxx"
#include "support/scripted_server.hxx"

#include <inet/config/config.hxx>
#include <inet/ldap/ldapconnection.hxx>
#include <inet/ldap/ldapmessage.hxx>
#include <inet/ldap/ldapwrapper.hxx>

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using inet::String;
using inet::test::pumpUntil;
using inet::test::ScriptedServer;
using Peer = ScriptedServer::Peer;

namespace
{

// One callback as it came.
struct Call
{
    // The defaults stay in place when a callback brings no data, so an nResult of -1 means that no
    // result code was read.
    int nCode = 0;
    unsigned short nID = 0;
    int nResult = -1;  // -16: the result code
    std::string aName; // -18: the entry's name; -16: the matched DN
    std::vector<std::string> aValues;
};

// Keeps a copy of what each callback delivered, so tests can look at it after the callback has
// returned. The connection holds a plain pointer to the recorder; the tests declare it before the
// connection so that it is destroyed later.
struct Recorder
{
    std::vector<Call> aCalls;
    // Static because it is passed as a plain function pointer; the recorder itself travels in p,
    // the last argument given to Open.
    static int on(INetCoreLDAPConnection*, int nCode, const void* pData, unsigned short nID,
                  void* p)
    {
        Call c;
        c.nCode = nCode;
        c.nID = nID;
        if (nCode == -16 && pData)
        {
            auto* r = static_cast<const INetCoreLDAPResult*>(pData);
            c.nResult = r->GetResultCode();
            String aDN;
            r->GetMatchedDN(aDN);
            c.aName = aDN.GetBuffer();
        }
        else if (nCode == -18 && pData)
        {
            auto* e = static_cast<const INetCoreLDAPEntry*>(pData);
            String aName;
            e->GetObjectName(aName);
            c.aName = aName.GetBuffer();
            for (unsigned short i = 0; i < e->GetAttributeCount(); ++i)
            {
                // GetAttribute hands over an object that the caller must delete. The null check in
                // the inner loop skips an attribute that could not be had.
                std::unique_ptr<INetCoreLDAPAttribute> a(e->GetAttribute(i));
                for (unsigned short k = 0; a && k < a->GetValueCount(); ++k)
                {
                    String v;
                    a->GetValue(v, k);
                    // Built with the length, so a value with NUL bytes inside is kept whole. The
                    // values of all attributes end up in one flat list, without their types.
                    c.aValues.push_back(std::string(v.GetBuffer(), v.Len()));
                }
            }
        }
        static_cast<Recorder*>(p)->aCalls.push_back(c);
        return 0;
    }
    size_t count(int nCode) const
    {
        size_t n = 0;
        for (const Call& c : aCalls)
            n += c.nCode == nCode;
        return n;
    }
    // The result (-16) for nID, or null.
    const Call* result(unsigned short nID) const
    {
        // Returns the first match. The pointer leads into aCalls, so a callback recorded later may
        // move the vector and leave it dangling; use it before pumping again.
        for (const Call& c : aCalls)
            if (c.nCode == -16 && c.nID == nID)
                return &c;
        return nullptr;
    }
    bool waitResult(unsigned short nID, unsigned long nMs = 20000)
    {
        return pumpUntil([&] { return result(nID) != nullptr; }, nMs);
    }
    // Counts from the start of the recording, not from this call: a code that has already arrived
    // n times satisfies the wait at once.
    bool wait(int nCode, size_t n = 1, unsigned long nMs = 20000)
    {
        return pumpUntil([&] { return count(nCode) >= n; }, nMs);
    }
};

// BER pieces for the scripted servers.
std::string tlv(unsigned char nTag, const std::string& rContent)
{
    // Picks the shortest length form: 127 is written as 7F, 200 as 81 C8 and 2000 as 82 07 D0.
    // Contents over 65535 bytes do not fit, as the top bits of the length would be lost.
    std::string s(1, static_cast<char>(nTag));
    size_t n = rContent.size();
    if (n < 0x80)
        s += static_cast<char>(n);
    else if (n < 0x100)
        s += "\x81" + std::string(1, static_cast<char>(n));
    else
    {
        s += '\x82';
        s += static_cast<char>(n >> 8);
        s += static_cast<char>(n & 0xFF);
    }
    return s + rContent;
}
std::string pdu(int nID, const std::string& rOp)
{
    // The ID is written as a single byte, so it must lie between 0 and 127; 200 would become C8,
    // which BER reads as a negative number.
    return tlv(0x30, tlv(0x02, std::string(1, static_cast<char>(nID))) + rOp);
}
// A search entry with one attribute, cn, holding the one value. The nesting from the outside in is
// the entry (64), the attribute list (30), the attribute (30), and the set of values (31).
std::string entry(int nID, const std::string& rDN, const std::string& rValue)
{
    return pdu(nID,
               tlv(0x64, tlv(0x04, rDN) +
                             tlv(0x30, tlv(0x30, tlv(0x04, "cn") + tlv(0x31, tlv(0x04, rValue))))));
}
// nApp is the complete tag byte of the answer, such as 0x65 for the end of a search. The matched
// DN and the error text are sent empty, because a result needs both even when there is nothing to
// say.
std::string done(int nID, unsigned char nApp, int nCode)
{
    return pdu(nID, tlv(nApp, tlv(0x0A, std::string(1, static_cast<char>(nCode))) + tlv(0x04, "") +
                                  tlv(0x04, "")));
}

// A true return from Open is not yet a connection; the helper pumps until -8 is reported, so
// callers can send at once. The checks here are EXPECTs, so x is returned even if they fail.
inet::ORef<INetCoreLDAPConnection> openTo(Recorder& r, unsigned short nPort)
{
    inet::ORef<INetCoreLDAPConnection> x(new INetCoreLDAPConnection());
    EXPECT_TRUE(x->Open("127.0.0.1", nPort, &Recorder::on, &r));
    EXPECT_TRUE(r.wait(-8));
    return x;
}

TEST(LdapConnection, FramingAcrossReadsAndSkippingUndecodablePdus)
{
    // Declared before the server because its script reads the string by reference and may still be
    // running when the test ends.
    const std::string aBig = entry(1, "cn=big,o=x", std::string(2000, 'v'));
    ScriptedServer s(
        [&](Peer& p)
        {
            p.until("o=x"); // the first search request
            // One entry in three reads: 10 bytes, 1000 bytes, the rest.
            p.send(aBig.substr(0, 10));
            // The pauses give each piece time to arrive as a read of its own. The first cut, after
            // 10 bytes, falls inside a length field: 4 bytes of outer header, 3 of message ID,
            // then 64 82 and only one of the two length bytes.
            usleep(50000);
            p.send(aBig.substr(10, 1000));
            usleep(50000);
            p.send(aBig.substr(1010));
            usleep(50000);
            // Three PDUs in one read, an undecodable one (an unknown
            // application tag) between them, and the search done.
            p.send(entry(1, "cn=a,o=x", "a") + pdu(1, tlv(0x78, "\x01\x02")) +
                   entry(1, "cn=b,o=x", "b") + done(1, 0x65, 0));
            p.closedWithin(5000);
        });
    Recorder r;
    auto x = openTo(r, s.port());
    unsigned short nID = x->Read("o=x", false);
    // The script's answers carry the fixed ID 1, so with any other number they would not belong to
    // this request.
    ASSERT_EQ(nID, 1); // the first request of a connection
    ASSERT_TRUE(r.waitResult(nID));
    std::vector<std::string> aNames;
    for (const Call& c : r.aCalls)
        if (c.nCode == -18)
            aNames.push_back(c.aName);
    // The names must appear in the order they were sent. The undecodable PDU leaves no entry and
    // does not end the connection, or "cn=b" and the result would be missing.
    EXPECT_EQ(aNames, (std::vector<std::string>{"cn=big,o=x", "cn=a,o=x", "cn=b,o=x"}));
    EXPECT_EQ(r.result(nID)->nResult, 0);
    x->Abort();
}

TEST(LdapConnection, CloseFailsEveryQueuedRequestAndVoidsTheIDs)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.until("o=x");
            p.close(); // with more requests still queued behind the window
        });
    Recorder r;
    auto x = openTo(r, s.port());
    // With a window of one, only the request for o=x goes out, and the other two are still waiting
    // inside the connection when the server closes.
    x->SetMaxOutstanding(1);
    // Queued requests get their IDs immediately, whether or not they have been sent.
    unsigned short a = x->Read("o=x", false), b = x->Read("o=y", false), c = x->Read("o=z", false);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(r.wait(-19));
    std::vector<unsigned short> aFailed;
    for (const Call& k : r.aCalls)
        if (k.nCode == -11)
            aFailed.push_back(k.nID);
    // Only b and c are reported with -11, in the order they were queued. The request a had already
    // been sent and does not appear here.
    EXPECT_EQ(aFailed, (std::vector<unsigned short>{b, c}));
    EXPECT_FALSE(x->IsOpen());
    EXPECT_EQ(x->Read("o=x", false), 0); // not open any more
}

TEST(LdapConnection, WindowHoldsRequestsUnsentUntilResultsArrive)
{
    // Atomic because the server script sets it while the test runs on. It is declared before the
    // server so that it outlives the script.
    std::atomic<bool> bThirdEarly{false};
    ScriptedServer s(
        [&](Peer& p)
        {
            p.until("o=1");
            p.until("o=2");
            // Two outstanding: the third must not come before an answer.
            usleep(200000);
            // Looks through everything received so far. After 200 ms a third request that ignored
            // the window would be there.
            bThirdEarly = s.received().find("o=3") != std::string::npos;
            // One answer frees one place in the window, which is what lets the request for o=3 go
            // out.
            p.send(done(1, 0x65, 0));
            p.until("o=3");
            p.send(done(2, 0x65, 0) + done(3, 0x65, 0));
            p.closedWithin(5000);
        });
    Recorder r;
    auto x = openTo(r, s.port());
    x->SetMaxOutstanding(2);
    unsigned short n1 = x->Read("o=1", false), n2 = x->Read("o=2", false),
                   n3 = x->Read("o=3", false);
    // The IDs are checked because the script answers 1, 2 and 3 literally; the third one is
    // assigned while its request is still held back.
    ASSERT_EQ(n1, 1);
    ASSERT_EQ(n2, 2);
    ASSERT_EQ(n3, 3);
    ASSERT_TRUE(r.waitResult(n3));
    // This can be read now because the script sets the flag before it sends the answer to the
    // third request, which has been waited for.
    EXPECT_FALSE(bThirdEarly);
    x->Abort();
}

TEST(LdapConnection, RefusedRequestsSendNothing)
{
    ScriptedServer s([](Peer& p) { p.closedWithin(5000); });
    Recorder r;
    auto x = openTo(r, s.port());
    // An ID of 0 means refused. Bind with both strings empty is a different case: other tests use
    // it as the anonymous bind.
    EXPECT_EQ(x->Bind("cn=admin,o=x", ""), 0); // a name without a password
    EXPECT_EQ(x->Delete(""), 0);
    EXPECT_EQ(x->ModifyRDN("cn=a,o=x", ""), 0);
    INetCoreLDAPSearchRequestMessage aIncomplete; // no base, scope, filter
    EXPECT_EQ(x->Search(aIncomplete), 0);
    x->Abort();
    EXPECT_FALSE(x->Open("127.0.0.1", s.port(), &Recorder::on, &r)); // final
    // Leaves time for stray bytes to reach the server, so that an empty record means nothing was
    // sent and not merely that it was read too early.
    usleep(100000);
    EXPECT_EQ(s.received(), "");
}

TEST(LdapConnection, MessageIDsSkipZeroWhenTheyWrap)
{
    ScriptedServer s([](Peer& p) { p.closedWithin(20000); });
    Recorder r;
    auto x = openTo(r, s.port());
    // Abandon requests are never outstanding: their IDs are free again once
    // sent, so the counter can run through all 65535 of them.
    unsigned short nLast = 0;
    // Uses up the IDs from 1 to 65535, the whole range of an unsigned short apart from 0.
    for (size_t i = 1; i <= 65535; ++i)
    {
        nLast = x->Abandon(1);
        ASSERT_NE(nLast, 0);
        if (i % 5000 == 0 || i == 65535)
        {
            // Waiting every 5000 requests keeps the queue short. The last wait, at 65535, makes
            // sure that every abandon has been sent and ID 1 is free before the counter wraps.
            ASSERT_TRUE(pumpUntil([&] { return r.count(-12) >= i; }));
        }
    }
    EXPECT_EQ(nLast, 65535);
    EXPECT_EQ(x->Abandon(1), 1); // 0 is no message ID
    x->Abort();
}

TEST(LdapConnection, TimeOutsAndAnUnusableGatewayEndTheConnection)
{
    // Idle: a request outstanding and a server that never answers.
    ScriptedServer s([](Peer& p) { p.closedWithin(10000); });
    Recorder r;
    inet::ORef<INetCoreLDAPConnection> x(new INetCoreLDAPConnection());
    // Must come before Open to cover the whole connection. The limit of 300 is far below the 10
    // seconds that the server script waits, so it is the client that ends the connection.
    x->SetTimeouts(0, 300);
    ASSERT_TRUE(x->Open("127.0.0.1", s.port(), &Recorder::on, &r));
    ASSERT_TRUE(r.wait(-8));
    // This request stays unanswered and keeps one outstanding, which is the situation that the
    // time-out is meant for.
    ASSERT_NE(x->Bind("", ""), 0);
    ASSERT_TRUE(r.wait(-19));
    EXPECT_EQ(x->GetCloseReason(), inet::CloseReason::TimedOut);

    // A SOCKS gateway that refuses: the connect fails with -7, never direct.
    Recorder r2;
    inet::ORef<INetCoreLDAPConnection> y(new INetCoreLDAPConnection());
    bool bFailed;
    {
        // The wait for -7 is inside the block so that the gateway setting is still in force while
        // the connect is being tried. The outcome is kept in bFailed and checked after the block.
        inet::test::ProxySettings aSocks(inet::test::socksGateway("127.0.0.1", 1));
        ASSERT_TRUE(y->Open("127.0.0.1", s.port(), &Recorder::on, &r2));
        bFailed = r2.wait(-7);
    }
    EXPECT_TRUE(bFailed);
    // Without this check, a failure followed by a direct connection would go unnoticed.
    EXPECT_EQ(r2.count(-8), 0u);
}

TEST(LdapWrapper, FactoriesOverwriteTheirOutParameters)
{
    std::unique_ptr<inet::INetLDAPWrapper> w(NewINetLDAPWrapper());
    ASSERT_TRUE(w);
    inet::ORef<INetCoreLDAPConnection> x;
    ASSERT_TRUE(w->newLDAPConnection(x));
    // Kept only to compare addresses; the first connection may be gone once x has been given
    // another, so this must not be dereferenced.
    INetCoreLDAPConnection* pFirst = x.get();
    ASSERT_TRUE(w->newLDAPConnection(x));
    EXPECT_NE(x.get(), pFirst);
    INetCoreLDAPEntry* p = nullptr;
    ASSERT_TRUE(w->newLDAPEntry(p));
    // The raw-pointer factories overwrite p without deleting what it pointed to. The old address
    // is saved so that both entries can be freed below.
    INetCoreLDAPEntry* pOld = p;
    ASSERT_TRUE(w->newLDAPEntry(p));
    EXPECT_NE(p, pOld);
    delete p;
    delete pOld;
    INetCoreLDAPSubstringFilter* f = nullptr;
    ASSERT_TRUE(w->newLDAPSubstringFilter(f));
    delete f;
}

// ---------------------------------------------------------------- slapd

struct Slapd
{
    std::string aBase, aAdmin, aPassword;
    unsigned short nPort = 0;
};

// Fills in every part of the request, because Search refuses an incomplete one by returning 0. In
// LDAP a size or time limit of 0 asks for no limit, so the result counts depend on the directory
// alone.
INetCoreLDAPSearchRequestMessage search(const std::string& rBase, INetCoreLDAPSearchScope eScope,
                                        const INetCoreLDAPFilter& rFilter)
{
    INetCoreLDAPSearchRequestMessage m;
    m.SetBaseObject(rBase.c_str());
    m.SetScope(eScope);
    m.SetDerefAlias(DEREF_NEVER);
    m.SetSizeLimit(0);
    m.SetTimeLimit(0);
    m.SetAttributesOnly(false);
    m.SetFilter(rFilter);
    return m;
}

// (pType=pValue) into rFilter.
void equals(INetCoreLDAPEqualityMatchFilter& rFilter, const char* pType, const char* pValue)
{
    INetCoreLDAPAttributeValuePair a;
    a.SetType(pType);
    a.SetValue(pValue);
    rFilter.SetAssertion(a);
}

// Runs a whole life cycle in one session: the later steps need the manager's bind, and each change
// works on the entry that the step before it left. The new entry is deleted at the end; one left
// behind would make the subtree count 23 instead of 22 on the next run.
TEST(LdapSlapd, BindSearchCompareAndChange)
{
    INET_REQUIRE_PEER(aPeer, "slapd");
    const std::string aBase = aPeer.get("BASE");
    Recorder r;
    auto x = openTo(r, aPeer.port());
    // A wrong password is refused (49), an anonymous bind works.
    unsigned short nBad = x->Bind(aPeer.get("ADMIN_DN").c_str(), "wrong");
    ASSERT_TRUE(r.waitResult(nBad));
    EXPECT_EQ(r.result(nBad)->nResult, 49);
    unsigned short nAnon = x->Bind("", "");
    ASSERT_TRUE(r.waitResult(nAnon));
    EXPECT_EQ(r.result(nAnon)->nResult, 0);

    // Each scope.
    INetCoreLDAPPresentFilter aAll;
    aAll.SetAttributeType("objectClass");
    // The subtree holds the base, ou=people and the twenty users below it: 1 + 1 + 20 = 22. A
    // single level finds only ou=people, since the users are one step deeper.
    std::map<INetCoreLDAPSearchScope, size_t> aExpect = {
        {SCOPE_BASE_OBJECT, 1}, {SCOPE_SINGLE_LEVEL, 1}, {SCOPE_WHOLE_SUBTREE, 22}};
    for (const auto& k : aExpect)
    {
        // The recorder never forgets, so the entries of one search are the difference between two
        // counts. The count is complete once the result has come, as a server sends the entries
        // first.
        size_t nBefore = r.count(-18);
        unsigned short n = x->Search(search(aBase, k.first, aAll));
        ASSERT_TRUE(r.waitResult(n));
        EXPECT_EQ(r.result(n)->nResult, 0);
        EXPECT_EQ(r.count(-18) - nBefore, k.second) << "scope " << k.first;
    }
    size_t nBefore = r.count(-18);
    INetCoreLDAPEqualityMatchFilter aUid7;
    equals(aUid7, "uid", "user7");
    unsigned short nOne = x->Search(search(aBase, SCOPE_WHOLE_SUBTREE, aUid7));
    ASSERT_TRUE(r.waitResult(nOne));
    ASSERT_EQ(r.count(-18) - nBefore, 1u);

    // Changes need the manager.
    unsigned short nAdmin = x->Bind(aPeer.get("ADMIN_DN").c_str(), aPeer.get("ADMIN_PW").c_str());
    ASSERT_TRUE(r.waitResult(nAdmin));
    ASSERT_EQ(r.result(nAdmin)->nResult, 0);
    const std::string aDN = "uid=new,ou=people," + aBase;
    INetCoreLDAPEntry aEntry;
    aEntry.SetObjectName(aDN.c_str());
    // Builds an attribute whose values go to positions 0, 1 and so on, in the order given.
    auto attr = [](const char* pType, std::vector<std::string> aValues)
    {
        INetCoreLDAPAttribute a;
        a.SetType(pType);
        for (size_t i = 0; i < aValues.size(); ++i)
            a.SetValue(aValues[i].c_str(), static_cast<unsigned short>(i));
        return a;
    };
    aEntry.SetAttribute(attr("objectClass", {"inetOrgPerson"}), 0);
    aEntry.SetAttribute(attr("uid", {"new"}), 1);
    aEntry.SetAttribute(attr("cn", {"New Person"}), 2);
    // inetOrgPerson requires both cn and sn; without them the server would refuse the entry.
    aEntry.SetAttribute(attr("sn", {"Person"}), 3);
    aEntry.SetAttribute(attr("description", {std::string(20000, 'd')}), 4); // a 20 KB value
    unsigned short nAdd = x->Add(aEntry);
    ASSERT_TRUE(r.waitResult(nAdd));
    EXPECT_EQ(r.result(nAdd)->nResult, 0);

    unsigned short nRead = x->Read(aDN.c_str(), false);
    ASSERT_TRUE(r.waitResult(nRead));
    bool bBig = false;
    // Picks out this read by its ID, because entries from the earlier searches are still in the
    // list.
    for (const Call& c : r.aCalls)
        if (c.nCode == -18 && c.nID == nRead)
            for (const std::string& v : c.aValues)
                bBig = bBig || v == std::string(20000, 'd');
    EXPECT_TRUE(bBig); // the 20 KB value came back whole (a PDU over 16 KiB)

    INetCoreLDAPAttributeValuePair aYes, aNo;
    aYes.SetType("sn");
    aYes.SetValue("Person");
    aNo.SetType("sn");
    aNo.SetValue("Other");
    // Both comparisons are sent before either is awaited. The waits may come in any order, since a
    // result that has already arrived stays recorded.
    unsigned short nTrue = x->Compare(aDN.c_str(), aYes), nFalse = x->Compare(aDN.c_str(), aNo);
    ASSERT_TRUE(r.waitResult(nFalse));
    ASSERT_TRUE(r.waitResult(nTrue));
    EXPECT_EQ(r.result(nTrue)->nResult, 6);  // compareTrue
    EXPECT_EQ(r.result(nFalse)->nResult, 5); // compareFalse

    INetCoreLDAPModifyRequestMessage aModify;
    aModify.SetObjectName(aDN.c_str());
    INetCoreLDAPModification aChange;
    aChange.SetOperation(MOD_REPLACE);
    aChange.SetAttribute(attr("sn", {"Renamed"}));
    aModify.SetModification(aChange, 0);
    unsigned short nMod = x->Modify(aModify);
    ASSERT_TRUE(r.waitResult(nMod));
    EXPECT_EQ(r.result(nMod)->nResult, 0);

    // Only the first part of the name is given, so the entry stays under ou=people and becomes
    // uid=renamed there.
    unsigned short nRename = x->ModifyRDN(aDN.c_str(), "uid=renamed");
    ASSERT_TRUE(r.waitResult(nRename));
    EXPECT_EQ(r.result(nRename)->nResult, 0);
    unsigned short nDelete = x->Delete(("uid=renamed,ou=people," + aBase).c_str());
    ASSERT_TRUE(r.waitResult(nDelete));
    EXPECT_EQ(r.result(nDelete)->nResult, 0);
    // The old name must be unknown to the server, which shows that the rename moved the entry
    // instead of copying it.
    unsigned short nGone = x->Delete(aDN.c_str());
    ASSERT_TRUE(r.waitResult(nGone));
    EXPECT_EQ(r.result(nGone)->nResult, 32); // noSuchObject
    // An unbind gets no answer in LDAP, so the end of the connection (-19) is awaited instead of a
    // result.
    EXPECT_NE(x->Unbind(), 0);
    ASSERT_TRUE(r.wait(-19));
}

TEST(LdapSlapd, ThousandPipelinedSearchesMatchTheirIDs)
{
    INET_REQUIRE_PEER(aPeer, "slapd");
    const std::string aBase = aPeer.get("BASE");
    Recorder r;
    auto x = openTo(r, aPeer.port());
    // The bind is not waited for, so the searches are queued right behind it and its result
    // arrives among theirs.
    unsigned short nBind = x->Bind("", "");
    ASSERT_NE(nBind, 0);
    // slapd drops a session with more than 100 requests pending; the
    // window keeps the rest queued.
    std::map<unsigned short, std::string> aAsked;
    for (int i = 0; i < 1000; ++i)
    {
        // Cycles through user1 to user20: i = 0 and i = 20 both ask for user1, so each user is
        // asked for 50 times.
        std::string aUid = "user" + std::to_string(i % 20 + 1);
        INetCoreLDAPEqualityMatchFilter aFilter;
        equals(aFilter, "uid", aUid.c_str());
        unsigned short n = x->Search(search(aBase, SCOPE_WHOLE_SUBTREE, aFilter));
        ASSERT_NE(n, 0);
        ASSERT_EQ(aAsked.count(n), 0u); // unique among outstanding
        aAsked[n] = "uid=" + aUid + ",ou=people," + aBase;
    }
    // 1001 results are expected: one for each of the 1000 searches and one for the bind.
    ASSERT_TRUE(pumpUntil([&] { return r.count(-16) >= 1001; }, 60000));
    size_t nMatched = 0;
    for (const Call& c : r.aCalls)
        if (c.nCode == -18)
        {
            // Checked before the lookup below, as operator[] would quietly add an empty name for
            // an unknown ID.
            ASSERT_EQ(aAsked.count(c.nID), 1u);
            EXPECT_EQ(c.aName, aAsked[c.nID]);
            ++nMatched;
        }
    // Each search matches exactly one user, so a lost or repeated entry would change the total.
    EXPECT_EQ(nMatched, 1000u);
    EXPECT_TRUE(x->IsOpen());
    // Abandon: the server answers nothing for it, and nothing breaks.
    INetCoreLDAPPresentFilter aAll;
    aAll.SetAttributeType("objectClass");
    unsigned short nLong = x->Search(search(aBase, SCOPE_WHOLE_SUBTREE, aAll));
    EXPECT_NE(x->Abandon(nLong), 0);
    unsigned short nAfter = x->Read(aBase.c_str(), false);
    // An answer to a later request shows that the session still works after the abandon. What
    // arrived for the abandoned search is deliberately not checked, because the server may have
    // answered it first.
    ASSERT_TRUE(r.waitResult(nAfter));
    EXPECT_TRUE(x->IsOpen());
    x->Abort();
}

} // namespace
