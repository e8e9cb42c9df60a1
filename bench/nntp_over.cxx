// NNTP against a private innd, the library and Python's nntplib on the same
// work in one run: XOVER of 10,000 articles, and 300 POSTs on one
// connection. The articles for XOVER are fed to innd once, streamed with
// TAKETHIS over a plain socket. Each side runs a whole session (connect,
// MODE READER, the work, QUIT); nntplib times itself, so process start-up
// is not counted against it. Prints both figures and the ratio (library /
// nntplib; above 1 means faster).
#include "support.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/toolkit.hxx>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

namespace
{

using inet::INetCoreNNTPConnection;
using namespace inet::bench;

// The overview requests ask for numbers 1 to this one, so the fed articles have to be the first in
// the group.
const int kArticles = 10000;
const int kPosts = 300;

std::string rfcDate()
{
    char aBuf[64];
    std::time_t t = std::time(nullptr);
    std::tm aTm;
    gmtime_r(&t, &aTm);
    // The zone is fixed text because gmtime_r gives UTC.
    std::strftime(aBuf, sizeof aBuf, "%a, %d %b %Y %H:%M:%S +0000", &aTm);
    return aBuf;
}

// Streams the articles to innd as a feed (TAKETHIS); true when all were
// taken.
bool feed(const std::string& rHost, int nPort, const std::string& rGroup, int nCount)
{
    // rHost must be a numeric IPv4 address, as inet_pton does no name lookup.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(nPort));
    ::inet_pton(AF_INET, rHost.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return false;
    }
    // Holds what was received but not yet handed out, since one recv can bring many replies or
    // part of one. On an error or a closed connection readLine returns an empty string, which
    // fails the reply checks below.
    std::string aIn;
    auto readLine = [&]() -> std::string
    {
        for (;;)
        {
            size_t n = aIn.find("\r\n");
            if (n != std::string::npos)
            {
                std::string l = aIn.substr(0, n);
                aIn.erase(0, n + 2);
                return l;
            }
            char aBuf[8192];
            ssize_t k = ::recv(fd, aBuf, sizeof aBuf, 0);
            if (k <= 0)
                return "";
            aIn.append(aBuf, size_t(k));
        }
    };
    auto sendAll = [&](const std::string& s)
    {
        size_t n = 0;
        while (n < s.size())
        {
            // send may take just part of the text, so the loop goes on from n. MSG_NOSIGNAL turns
            // a closed peer into an error return instead of a signal that would end the process.
            ssize_t k = ::send(fd, s.data() + n, s.size() - n, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            n += size_t(k);
        }
        return true;
    };
    // rfind with position 0 tests the start of the line alone. 200 is the greeting and 203 the
    // consent to streaming.
    bool bOk = readLine().rfind("200", 0) == 0 && sendAll("MODE STREAM\r\n") &&
               readLine().rfind("203", 0) == 0;
    const std::string aDate = rfcDate();
    // Process id and time keep the Message-IDs apart from those of earlier runs, because a server
    // refuses an ID it already has.
    const std::string aTag = std::to_string(::getpid()) + "." + std::to_string(std::time(nullptr));
    for (int nDone = 0; bOk && nDone < nCount;)
    {
        // 10,000 articles make 50 batches of 200. A batch goes out whole before its replies are
        // read, which saves a round trip per article, and its size bounds the replies waiting
        // unread.
        int nBatch = std::min(200, nCount - nDone);
        std::string aOut;
        for (int i = 0; i < nBatch; ++i)
        {
            std::string aId = "<feed." + std::to_string(nDone + i) + "." + aTag + "@inet.test>";
            // A fed article has to bring its own Path and Date, which a server can add to a posted
            // one. The line with a single dot ends the article.
            aOut += "TAKETHIS " + aId +
                    "\r\nPath: bench!not-for-mail\r\n"
                    "From: Feeder <feeder@inet.test>\r\nNewsgroups: " +
                    rGroup + "\r\nSubject: overview article " + std::to_string(nDone + i) +
                    "\r\nDate: " + aDate + "\r\nMessage-ID: " + aId +
                    "\r\n\r\nBody of a benchmark article.\r\n.\r\n";
        }
        bOk = sendAll(aOut);
        // Each TAKETHIS gets one reply, and 239 means the article was taken. The first other reply
        // ends the feed.
        for (int i = 0; bOk && i < nBatch; ++i)
            bOk = readLine().rfind("239", 0) == 0;
        nDone += nBatch;
    }
    sendAll("QUIT\r\n");
    ::close(fd);
    return bOk;
}

// The innd of this run, with the articles of the bench group fed in.
struct Innd : Peer
{
    std::string aGroup;

    Innd() : Peer("inn2", "nntp")
    {
        aGroup = Value("BENCH_GROUP");
        // Nothing is fed when the peer did not start. A failed feed clears bUp too, so up() skips
        // the benchmarks in both cases.
        bUp = bUp && feed(aHost, std::atoi(aPort.c_str()), aGroup, kArticles);
    }
};

Innd& innd()
{
    static Innd s_aInnd;
    return s_aInnd;
}

// Collects the answers of one session. Its requests share this object, so each is awaited before
// the next starts, and nEntries adds up over the session.
struct Step : Answer
{
    size_t nEntries = 0;
    // Overview entries (-7) are counted.
    static int on(INetCoreNNTPConnection* c, int nCode, inet::String* pText, void* p)
    {
        if (nCode == -7)
        {
            ++static_cast<Step*>(p)->nEntries;
            return 0;
        }
        return onAnswer<Step>(c, nCode, pText, p);
    }
    // The request is started while the argument is evaluated and awaited here. Integer division
    // leaves the class of the reply: 224 gives 2 and passes, 411 gives 4 and fails.
    bool ok(bool bStarted) { return bStarted && wait(300000) && nCode / 100 == 2; }
};

template <class F> bool session(F&& rWork)
{
    Step s;
    inet::ORef<INetCoreNNTPConnection> x(new INetCoreNNTPConnection());
    const Innd& d = innd();
    // The steps run in this order and the first failure skips the rest, while Destroy below runs
    // in either case.
    bool bOk = s.ok(x->Open(d.aHost.c_str(), d.Port(), &Step::on, &s)) &&
               s.ok(x->SetModeReader(&Step::on, &s)) && rWork(*x, s) &&
               s.ok(x->Close(&Step::on, &s));
    x->Destroy();
    return bOk;
}

bool up(benchmark::State& state)
{
    if (innd().bUp)
        return true;
    state.SkipWithError("innd did not start or took no articles");
    return false;
}

std::string nntplib(const std::string& rBody)
{
    const Innd& d = innd();
    // The script stands in single quotes, so rBody must not hold any, and it must end in a newline
    // because s.quit() follows directly. The clock starts after the imports.
    return "python3 -W ignore -c '\nimport nntplib, time, os\nt0 = time.monotonic()\n"
           "s = nntplib.NNTP(\"" +
           d.aHost + "\", " + d.aPort + ", readermode=True)\n" + rBody +
           "s.quit()\nprint(time.monotonic() - t0)\n'";
}

void BM_OverLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    for (auto _ : state)
    {
        size_t nEntries = 0;
        auto t0 = Clock::now();
        bool bOk = session(
            [&](INetCoreNNTPConnection& c, Step& s)
            {
                bool b = s.ok(c.SelectGroup(innd().aGroup.c_str(), &Step::on, &s)) &&
                         s.ok(c.GetArticleHeaderOverview(1, kArticles, &Step::on, &s));
                // The Step ends with the session, so its count is copied out here.
                nEntries = s.nEntries;
                return b;
            });
        double d = seconds(t0);
        if (!bOk || nEntries != size_t(kArticles))
            state.SkipWithError("XOVER failed");
        state.SetIterationTime(d);
        keepBest("over.library", kArticles / d);
    }
}

void BM_OverNntplib(benchmark::State& state)
{
    if (!up(state))
        return;
    // The range includes both ends. A missing entry fails the assert, and Python stops before it
    // prints a time.
    std::string aCmd = nntplib("s.group(\"" + innd().aGroup + "\")\nr, o = s.over((1, " +
                               std::to_string(kArticles) +
                               "))\nassert len(o) == " + std::to_string(kArticles) + "\n");
    timedCommand(state, aCmd, "nntplib", "over.nntplib", kArticles);
}

std::string article(const std::string& rGroup, const std::string& rId)
{
    // The body line that starts with a dot has to be sent with a second one, so both sides do that
    // work.
    return "From: Poster <poster@inet.test>\r\nNewsgroups: " + rGroup +
           "\r\nSubject: posted\r\nMessage-ID: <" + rId +
           ">\r\n\r\nA posted benchmark article.\r\n.with a dot\r\n";
}

void BM_PostLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    // Static, because the function can be called several times: with the process id and i it keeps
    // each Message-ID new.
    static int nRound = 0;
    for (auto _ : state)
    {
        ++nRound;
        auto t0 = Clock::now();
        bool bOk = session(
            [&](INetCoreNNTPConnection& c, Step& s)
            {
                for (int i = 0; i < kPosts; ++i)
                {
                    const std::string aText =
                        article(innd().aGroup, "lib." + std::to_string(::getpid()) + "." +
                                                   std::to_string(nRound) + "." +
                                                   std::to_string(i) + "@inet.test");
                    // Text and message stay alive until ok() has the answer. Each post is awaited
                    // before the next one starts.
                    MemoryMessage a(aText);
                    if (!s.ok(c.PostArticle(a, &Step::on, &s)))
                        return false;
                }
                return true;
            });
        double d = seconds(t0);
        if (!bOk)
            state.SkipWithError("POST failed");
        state.SetIterationTime(d);
        keepBest("post.library", kPosts / d);
    }
}

void BM_PostNntplib(benchmark::State& state)
{
    if (!up(state))
        return;
    static int nRound = 0;
    for (auto _ : state)
    {
        ++nRound;
        // The doubled backslashes reach Python as its own \r\n escapes. The round is put in as a
        // number, while the process id is that of the Python process.
        std::string aBody =
            "for i in range(" + std::to_string(kPosts) +
            "):\n    a = (\"From: Poster <poster@inet.test>\\r\\nNewsgroups: " + innd().aGroup +
            "\\r\\nSubject: posted\\r\\nMessage-ID: <py.%d.%d.%d@inet.test>\\r\\n\\r\\n"
            "A posted benchmark article.\\r\\n.with a dot\\r\\n\" % (os.getpid(), " +
            std::to_string(nRound) + ", i)).encode()\n    s.post(a.splitlines(keepends=True))\n";
        double d = std::atof(run(nntplib(aBody)).c_str());
        if (d <= 0)
            state.SkipWithError("nntplib failed");
        // atof gives 0 when no time was printed. The iteration time then becomes 1 and the rate
        // 300 / 1e9, far too low to pass for a real result.
        state.SetIterationTime(d > 0 ? d : 1);
        keepBest("post.nntplib", kPosts / (d > 0 ? d : 1e9));
    }
}

// Warm-up: innd settles after the feed and nnrpd's overview is read once.
void BM_Warmup(benchmark::State& state)
{
    if (!up(state))
        return;
    // The same session as in BM_OverLibrary, but no figure is kept from it.
    for (auto _ : state)
        session(
            [&](INetCoreNNTPConnection& c, Step& s)
            {
                return s.ok(c.SelectGroup(innd().aGroup.c_str(), &Step::on, &s)) &&
                       s.ok(c.GetArticleHeaderOverview(1, kArticles, &Step::on, &s));
            });
}

void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state)
    {
    }
    auto f = figure;
    std::printf("XOVER 10000: library %.0f entries/s, nntplib %.0f entries/s, ratio %.2f\n",
                f("over.library"), f("over.nntplib"), ratio(f("over.library"), f("over.nntplib")));
    std::printf("POST x300: library %.0f posts/s, nntplib %.0f posts/s, ratio %.2f\n",
                f("post.library"), f("post.nntplib"), ratio(f("post.library"), f("post.nntplib")));
    std::fflush(stdout);
}

int registerAll()
{
    // The order matters: the warm-up runs before the measured work, and the ratio comes last
    // because it reads the figures of the others.
    benchmark::RegisterBenchmark("BM_Warmup", BM_Warmup)->Iterations(2);
    registerAlternating(3, {{"BM_OverLibrary", BM_OverLibrary},
                            {"BM_OverNntplib", BM_OverNntplib},
                            {"BM_PostLibrary", BM_PostLibrary},
                            {"BM_PostNntplib", BM_PostNntplib}});
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}

const int s_nRegistered = registerAll();

} // namespace
