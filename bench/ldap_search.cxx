// LDAP against a private slapd: the library, ldapsearch and the same work
// in the same run: one search that returns 5,000 entries, and 1,000 reads
// of single entries (pipelined by the library, one after another on one
// connection by ldapsearch -f), each an equality search on uid. ldapsearch's
// time is its whole run.
#include "support.hxx"

#include <inet/ldap/ldapconnection.hxx>
#include <inet/ldap/ldapmessage.hxx>

#include <fstream>

namespace
{
using namespace inet::bench;

// Has to agree with the number given to SLAPD_ENTRIES below, as a search that brings fewer entries
// than this counts as failed. BM_Ratio repeats both numbers in its printed text.
constexpr int kEntries = 5000;
constexpr int kReads = 1000;

// The peer with the larger tree; stopped with its files when the program ends.
struct Slapd : Peer
{
    // The comma expression sets the variable while the base's first argument is evaluated, so it
    // is in the environment before Peer's constructor runs. The 1 replaces a value already set.
    Slapd() : Peer((setenv("SLAPD_ENTRIES", "5000", 1), "slapd"), "ldap") {}
};

const Slapd& slapd()
{
    static Slapd s_aPeer;
    return s_aPeer;
}

// The callback state of one connection: Open gets on() with the address of a Counter, and
// session() watches the fields while the application runs.
struct Counter
{
    int nEntries = 0, nResults = 0;
    bool bOpen = false, bFailed = false;
    static int on(INetCoreLDAPConnection*, int nCode, const void*, unsigned short, void* p)
    {
        auto* c = static_cast<Counter*>(p);
        if (nCode == -8)
            c->bOpen = true;
        else if (nCode == -18)
            ++c->nEntries;
        else if (nCode == -16)
            ++c->nResults;
        else if (nCode == -3 || nCode == -7 || nCode == -15 || nCode == -19)
            c->bFailed = true;
        return 0;
    }
};

// Opens, binds anonymously, runs rWork (which starts requests), waits for
// nResults results; true when all came.
template <class Work> bool session(int nResults, int nEntries, Work&& rWork)
{
    const Slapd& s = slapd();
    Counter c;
    inet::ORef<INetCoreLDAPConnection> x(new INetCoreLDAPConnection());
    // The wait also ends on a failure, hence the last test of bOpen. Bind and work are then
    // skipped.
    if (!x->Open(s.aHost.c_str(), s.Port(), &Counter::on, &c) ||
        !inet::Application::RunUntil([&] { return c.bOpen || c.bFailed; }, 20000) || !c.bOpen)
        return false;
    x->Bind("", "");
    rWork(*x);
    // The bind's answer counts as a result too, so one more than nResults is awaited: 2 for the
    // single search, 1001 for the 1000 reads. The entries are checked after the wait, as their
    // number does not end it.
    bool bOk = inet::Application::RunUntil([&] { return c.nResults >= nResults + 1 || c.bFailed; },
                                           120000) &&
               !c.bFailed && c.nEntries >= nEntries;
    x->Abort();
    return bOk;
}

INetCoreLDAPSearchRequestMessage search(const std::string& rBase, INetCoreLDAPSearchScope eScope,
                                        const INetCoreLDAPFilter& rFilter)
{
    INetCoreLDAPSearchRequestMessage m;
    m.SetBaseObject(rBase.c_str());
    m.SetScope(eScope);
    m.SetDerefAlias(DEREF_NEVER);
    // In LDAP a limit of 0 asks for no limit, so the request itself does not cut the 5000 entries
    // short.
    m.SetSizeLimit(0);
    m.SetTimeLimit(0);
    m.SetAttributesOnly(false);
    m.SetFilter(rFilter);
    return m;
}

std::string ldapsearchCmd(const std::string& rArgs)
{
    const Slapd& s = slapd();
    // The script stands in single quotes, so rArgs may hold double quotes but no single ones. bash
    // is called by name because EPOCHREALTIME is its own variable. A failed search exits before
    // the echo and prints no time; otherwise awk prints end minus start in seconds.
    return "bash -c 's=$EPOCHREALTIME; ldapsearch -x -P 3 -H ldap://" + s.aHost + ":" + s.aPort +
           " " + rArgs +
           " >/dev/null || exit 1; e=$EPOCHREALTIME; echo \"$e $s\" | "
           "awk \"{print \\$1 - \\$2}\"'";
}

bool up(benchmark::State& state)
{
    // The first call starts the server, so its start-up falls before the timed work.
    if (slapd().bUp)
        return true;
    state.SkipWithError("slapd did not start");
    return false;
}

void BM_SearchLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    INetCoreLDAPPresentFilter aAll;
    aAll.SetAttributeType("objectClass");
    timedRounds(state, "search.library", kEntries, "search failed",
                [&]
                {
                    return session(1, kEntries,
                                   [&](INetCoreLDAPConnection& c) {
                                       c.Search(search("ou=many,dc=example,dc=test",
                                                       SCOPE_SINGLE_LEVEL, aAll));
                                   });
                });
}

void BM_SearchLdapsearch(benchmark::State& state)
{
    if (!up(state))
        return;
    timedCommand(state, ldapsearchCmd("-b ou=many,dc=example,dc=test -s one \"(objectClass=*)\""),
                 "ldapsearch", "search.ldapsearch", kEntries);
}

void BM_ReadsLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    timedRounds(state, "reads.library", kReads, "reads failed",
                [&]
                {
                    return session(kReads, kReads,
                                   [&](INetCoreLDAPConnection& c)
                                   {
                                       // The 1000 requests are started without waiting for answers
                                       // in between; session() then collects the results. The
                                       // filters ask for uid p1 to p1000, one each.
                                       for (int i = 1; i <= kReads; ++i)
                                       {
                                           INetCoreLDAPAttributeValuePair a;
                                           a.SetType("uid");
                                           a.SetValue(("p" + std::to_string(i)).c_str());
                                           INetCoreLDAPEqualityMatchFilter f;
                                           f.SetAssertion(a);
                                           c.Search(search("ou=many,dc=example,dc=test",
                                                           SCOPE_SINGLE_LEVEL, f));
                                       }
                                   });
                });
}

void BM_ReadsLdapsearch(benchmark::State& state)
{
    if (!up(state))
        return;
    // Written once, on the first call. The stream is closed when the lambda returns, so the file
    // is complete before ldapsearch opens it.
    static std::string s_aFile = []
    {
        std::string aName = "/tmp/inet-bench-ldap-filters.txt";
        std::ofstream out(aName);
        for (int i = 1; i <= kReads; ++i)
            out << "(uid=p" << i << ")\n";
        return aName;
    }();
    // With -f, ldapsearch runs one search per line of the file and puts that line, here a whole
    // filter, in place of %s.
    timedCommand(state,
                 ldapsearchCmd("-b ou=many,dc=example,dc=test -s one -f " + s_aFile + " \"%s\""),
                 "ldapsearch", "reads.ldapsearch", kReads);
}

void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state)
    {
    }
    auto f = figure;
    std::printf("search 5000 entries: library %.0f entries/s, ldapsearch %.0f entries/s, "
                "ratio %.2f\n",
                f("search.library"), f("search.ldapsearch"),
                ratio(f("search.library"), f("search.ldapsearch")));
    std::printf(
        "1000 one-entry searches: library %.0f reads/s, ldapsearch -f %.0f reads/s, ratio %.2f\n",
        f("reads.library"), f("reads.ldapsearch"),
        ratio(f("reads.library"), f("reads.ldapsearch")));
    std::fflush(stdout);
}

int registerAll()
{
    registerAlternating(
        3, {{"BM_SearchLibrary", BM_SearchLibrary}, {"BM_SearchLdapsearch", BM_SearchLdapsearch}});
    registerAlternating(
        3, {{"BM_ReadsLibrary", BM_ReadsLibrary}, {"BM_ReadsLdapsearch", BM_ReadsLdapsearch}});
    // Registered last, since benchmarks run in the order of registration and the ratios need the
    // figures of the four before it.
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}
// The initialiser registers the benchmarks before main runs.
const int s_nRegistered = registerAll();
} // namespace
