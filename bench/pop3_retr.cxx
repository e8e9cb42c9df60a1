// POP3 against a private dovecot, the library, curl and Python's poplib on
// the same work in one run: RETR of one 20 MiB message, and UIDL of 20,000
// messages. Each side runs a whole session (connect, USER, PASS, the
// command, QUIT); curl reports its own time_total and poplib times itself,
// so process start-up is not counted against them. Prints each side's
// figures and the ratio of the library to the fastest peer (above 1 means
// faster).
#include "support.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace
{

using inet::INetCorePOP3Connection;
using namespace inet::bench;

// Mailboxes are filled on disk first, then the clients fetch from them over real POP3 sessions and
// their figures are stored under keys such as "retr.library" and "uidl.curl". The library's runs
// go through session(), which turns asynchronous commands into a sequence by waiting on one Step
// after each of them; the other two clients are shell commands built as strings and passed to
// timedCommand. The measuring benchmarks call up() before their clock starts, which keeps server
// start-up and mailbox filling out of the timings. BM_Ratio reads the stored figures, so it has to
// run after the benchmarks that fill them.
const size_t kLarge = 20u << 20;
const int kMany = 20000;

// The dovecot of this run: carol holds the large message, bench the many.
struct Dovecot : Peer
{
    std::string aRoot;

    Dovecot() : Peer("dovecot", "pop3")
    {
        if (!bUp)
            return;
        aRoot = Value("MAILROOT");
        // One large message; lines as a mail client writes them.
        {
            std::ofstream f(aRoot + "/carol/new/1.M1P1.bench", std::ios::binary);
            f << "From: bench@inet.test\nTo: carol@inet.test\nSubject: large\n\n";
            std::string aLine(74, 'x');
            aLine += '\n';
            // Lines of 75 bytes are written until the body reaches kLarge, so it overshoots a
            // little: 279,621 lines make 20,971,575 bytes against 20,971,520. The check in
            // BM_RetrLibrary is therefore a lower bound, not an equality.
            for (size_t n = 0; n < kLarge; n += aLine.size())
                f << aLine;
        }
        for (int i = 0; i < kMany; ++i)
        {
            // Starting at 100000 keeps the number six digits wide up to 119999, so the file names
            // sort in the order the messages were written.
            std::ofstream f(aRoot + "/bench/new/" + std::to_string(100000 + i) + ".M" +
                                std::to_string(i) + "P1.bench",
                            std::ios::binary);
            f << "From: bench@inet.test\nSubject: small " << i << "\n\nbody " << i << "\n";
        }
        // The files belong to the user running the benchmark; this opens them to whatever account
        // the server reads the mail with.
        std::system(("chmod -R a+rw " + aRoot).c_str());
    }
};

// The first call starts the server and writes the mailboxes, which is slow; later calls return the
// same object. It lives until the process exits.
Dovecot& dovecot()
{
    static Dovecot s_aDovecot;
    return s_aDovecot;
}

// Counts the message bytes it is given.
class CountingStream : public INetCoreMessageOStream
{
public:
    int PutData(const char*, unsigned long n, void*) override
    {
        // Adds up the sizes and drops the data, so the sink costs next to nothing in the timing.
        // PutMsgLine leaves the count alone.
        m_nBytes += n;
        return -2;
    }
    int PutMsgLine(const char*, unsigned long, void*) override { return -2; }
    size_t m_nBytes = 0;
};

struct Step : Answer
{
    static int on(INetCorePOP3Connection* c, int nCode, inet::String* pText, void* p)
    {
        return onAnswer<Step>(c, nCode, pText, p);
    }
    // The order of the tests matters: a command that was not started is a failure at once, without
    // waiting for an answer. After that the answer has to arrive within the limit and carry code
    // 1.
    bool ok(bool bStarted) { return bStarted && wait(300000) && nCode == 1; }
};

// A whole session: rCommand runs the command between login and QUIT.
template <class F> bool session(const char* pUser, F&& rCommand)
{
    // One Step serves the whole session because each command is answered before the next one
    // starts. It is declared before the connection, so it outlives the reference held here.
    Step s;
    inet::ORef<INetCorePOP3Connection> x(new INetCorePOP3Connection());
    const Dovecot& d = dovecot();
    std::string aPass = std::string(pUser) + "-pw";
    // The chain stops at the first step that fails, and the later ones, Close included, are then
    // not sent. Destroy below runs in either case.
    bool bOk = s.ok(x->Open(d.aHost.c_str(), d.Port(), &Step::on, &s)) &&
               s.ok(x->LoginUser(pUser, &Step::on, &s)) &&
               s.ok(x->LoginPassword(aPass.c_str(), &Step::on, &s)) && rCommand(*x, s) &&
               s.ok(x->Close(&Step::on, &s));
    x->Destroy();
    return bOk;
}

// The transfer itself goes to /dev/null, which leaves the time as the sole standard output. With
// path "1" the URL ends in "/1" and curl retrieves message 1; with an empty path, "-X UIDL"
// replaces the listing command curl would send.
std::string curlCmd(const char* pUser, const std::string& rPath, const char* pExtra)
{
    const Dovecot& d = dovecot();
    return std::string("curl -s -o /dev/null -w '%{time_total}' ") + pExtra + " -u " + pUser + ":" +
           pUser + "-pw 'pop3://" + d.aHost + ":" + d.aPort + "/" + rPath + "'";
}

// The script sits inside single quotes for the shell, so its Python strings use double quotes and
// pCall must not contain a single quote. The clock starts after the import and before the
// constructor, which connects. For example, "retr(1)" becomes "r = p.retr(1)".
std::string poplibCmd(const char* pUser, const char* pCall)
{
    const Dovecot& d = dovecot();
    return "python3 -c '\nimport poplib, time\nt0 = time.monotonic()\np = poplib.POP3(\"" +
           d.aHost + "\", " + d.aPort + ")\np.user(\"" + pUser + "\")\np.pass_(\"" + pUser +
           "-pw\")\nr = p." + pCall + "\np.quit()\nprint(time.monotonic() - t0)\n'";
}

// On false the benchmark is already marked as skipped, and the caller has to return without
// measuring.
bool up(benchmark::State& state)
{
    if (dovecot().bUp)
        return true;
    state.SkipWithError("dovecot did not start");
    return false;
}

void BM_RetrLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    size_t nBytes = 0;
    for (auto _ : state)
    {
        CountingStream aSink;
        auto t0 = Clock::now();
        bool bOk = session("carol", [&](INetCorePOP3Connection& c, Step& s)
                           { return s.ok(c.RetrieveMail(1, aSink, &Step::on, &s)); });
        double d = seconds(t0);
        if (!bOk || aSink.m_nBytes < kLarge)
            state.SkipWithError("RETR failed");
        nBytes = aSink.m_nBytes;
        state.SetIterationTime(d);
        // Bytes over seconds over 2^20 gives MiB/s: 20 MiB in 0.1 s is 200.
        keepBest("retr.library", nBytes / d / (1 << 20));
    }
    state.SetBytesProcessed(int64_t(nBytes) * state.iterations());
}

void BM_RetrCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    // The amount of work is given as 20.0, in MiB, to match the unit of "retr.library".
    timedCommand(state, curlCmd("carol", "1", ""), "curl", "retr.curl", double(kLarge) / (1 << 20));
}

void BM_RetrPoplib(benchmark::State& state)
{
    if (!up(state))
        return;
    timedCommand(state, poplibCmd("carol", "retr(1)"), "poplib", "retr.poplib",
                 double(kLarge) / (1 << 20));
}

void BM_UidlLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    for (auto _ : state)
    {
        inet::List aList;
        auto t0 = Clock::now();
        bool bOk = session("bench", [&](INetCorePOP3Connection& c, Step& s)
                           { return s.ok(c.GetUniqueIdList(aList, &Step::on, &s)); });
        double d = seconds(t0);
        if (!bOk || aList.Count() != size_t(kMany))
            state.SkipWithError("UIDL failed");
        // The list holds plain pointers to strings that this code must free. The time was taken
        // above, so the 20,000 deletes do not count against the library.
        for (size_t i = 0; i < aList.Count(); ++i)
            delete static_cast<inet::String*>(aList.GetObject(i));
        state.SetIterationTime(d);
        keepBest("uidl.library", kMany / d);
    }
}

void BM_UidlCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    timedCommand(state, curlCmd("bench", "", "-X UIDL"), "curl", "uidl.curl", kMany);
}

void BM_UidlPoplib(benchmark::State& state)
{
    if (!up(state))
        return;
    timedCommand(state, poplibCmd("bench", "uidl()"), "poplib", "uidl.poplib", kMany);
}

void BM_Ratio(benchmark::State& state)
{
    // The empty loop is needed: the benchmark library expects a benchmark to run its iterations,
    // even one that just prints.
    for (auto _ : state)
    {
    }
    auto f = figure;
    // Compares the first figure with the larger of the other two: 300 against 200 and 100 gives
    // 1.5.
    auto best = [&](const char* a, const char* b, const char* c)
    { return ratio(f(a), std::max(f(b), f(c))); };
    std::printf("RETR 20 MiB: library %.1f MiB/s, curl %.1f MiB/s, poplib %.1f MiB/s, "
                "ratio to fastest peer %.2f\n",
                f("retr.library"), f("retr.curl"), f("retr.poplib"),
                best("retr.library", "retr.curl", "retr.poplib"));
    std::printf("UIDL 20000: library %.0f ids/s, curl %.0f ids/s, poplib %.0f ids/s, "
                "ratio to fastest peer %.2f\n",
                f("uidl.library"), f("uidl.curl"), f("uidl.poplib"),
                best("uidl.library", "uidl.curl", "uidl.poplib"));
    std::fflush(stdout);
}

// Warm-up: dovecot builds its index of the 20,000 messages once.
void BM_Warmup(benchmark::State& state)
{
    if (!up(state))
        return;
    // The redirect discards the time curl prints, and no figure is kept from this run.
    for (auto _ : state)
        run(curlCmd("bench", "", "-X UIDL") + " >/dev/null");
}

// Benchmarks normally run in the order they are registered, so the warm-up goes first and the
// ratio last. The return value exists just to initialise the constant below.
int registerAll()
{
    benchmark::RegisterBenchmark("BM_Warmup", BM_Warmup)->Iterations(1);
    registerAlternating(3, {{"BM_RetrLibrary", BM_RetrLibrary},
                            {"BM_RetrCurl", BM_RetrCurl},
                            {"BM_RetrPoplib", BM_RetrPoplib},
                            {"BM_UidlLibrary", BM_UidlLibrary},
                            {"BM_UidlCurl", BM_UidlCurl},
                            {"BM_UidlPoplib", BM_UidlPoplib}});
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}

// Initialising this constant registers the benchmarks before main runs.
const int s_nRegistered = registerAll();

} // namespace
