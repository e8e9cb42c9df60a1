// The IMAP client against a private dovecot, with Python's imaplib and curl
// on the same work in one run: FETCH (ENVELOPE FLAGS UID) of 20,000
// messages, BODY.PEEK[] of 1,000 messages of 100 KB, BODY.PEEK[] of one
// 50 MB message, APPEND of 50 MB, and a SEARCH that returns 10,000 numbers.
// Each side runs a whole session (connect, LOGIN, EXAMINE, the command,
// LOGOUT); curl reports its own time_total and imaplib times itself, so
// process start-up is not counted against them. The library's bodies go to
// a stream that only counts them; its peak resident size is printed before
// and after the 50 MB rows. Prints each row's figures and the ratio of the
// library to the fastest peer (above 1 means faster). curl runs FETCH as a
// custom command: it writes the response lines but not the literal data
// (its size_download is 0), and parses no envelope, so its FETCH rows do
// less work than the other two sides.
#include "support.hxx"

#include <inet/imap/imapclient.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/toolkit.hxx>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace
{

using namespace inet;
using namespace inet::bench;

// The subjects alternate, so half of the messages, 10,000, match the search for "even".
const int kMany = 20000;  // user bench: "even N" and "odd N" subjects
const int kBodies = 1000; // user carol: 100 KB each
const size_t kBodySize = 100000;
const size_t kLarge = 50000000; // user alice: one message; APPEND size

// Whole lines of 75 bytes until at least nSize is reached, so the result can be up to 74 bytes
// longer: 100,000 gives 1,334 lines or 100,050 bytes. The reserve includes that extra line, so the
// string does not grow on the way.
std::string lines(size_t nSize)
{
    std::string s, aLine(74, 'x');
    aLine += '\n';
    s.reserve(nSize + aLine.size());
    while (s.size() < nSize)
        s += aLine;
    return s;
}

// Fills the mail store by writing message files straight into the users' maildirs, which is far
// quicker than 20,000 APPENDs. It happens once, in the constructor, before a row opens its first
// session.
struct Dovecot : Peer
{
    std::string aRoot;

    Dovecot() : Peer("dovecot", "imap")
    {
        if (!bUp)
            return;
        aRoot = Value("MAILROOT");
        // Adding 100000 gives each name a number of six digits, so sorting by name and by number
        // agree. The ending ":2," with nothing behind it is the maildir form for a message without
        // flags.
        for (int i = 0; i < kMany; ++i)
        {
            std::ofstream f(aRoot + "/bench/cur/" + std::to_string(100000 + i) + ".M" +
                                std::to_string(i) + "P1.bench:2,",
                            std::ios::binary);
            f << "From: Bench <bench@inet.test>\nTo: carol@inet.test\nSubject: "
              << (i % 2 ? "odd " : "even ") << i << "\nMessage-ID: <" << i
              << "@inet.test>\nDate: Mon, 21 Dec 2026 03:00:00 +0000\n\nbody " << i << "\n";
        }
        // The header comes on top of kBodySize, so the messages are slightly larger than 100 KB.
        std::string aBody = "From: bench@inet.test\nSubject: body\n\n" + lines(kBodySize);
        for (int i = 0; i < kBodies; ++i)
            std::ofstream(aRoot + "/carol/cur/" + std::to_string(100000 + i) + ".M" +
                              std::to_string(i) + "P1.bench:2,",
                          std::ios::binary)
                << aBody;
        std::ofstream(aRoot + "/alice/cur/1.M1P1.bench:2,", std::ios::binary)
            << "From: bench@inet.test\nSubject: large\n\n" + lines(kLarge);
        // The curl and imaplib rows append this file; the library's row generates its data in
        // memory instead.
        std::ofstream(aRoot + "/upload.eml", std::ios::binary)
            << "From: bench@inet.test\r\nSubject: upload\r\n\r\n" + lines(kLarge);
        // The files were created by this process. Opening them to all users lets a server process
        // under another account read and change them.
        std::system(("chmod -R a+rw " + aRoot).c_str());
    }
    // The IMAP port is a value of its own from the start script, converted here because
    // openConnection takes a number. The command lines below use the text as it is.
    unsigned short imapPort() const
    {
        return static_cast<unsigned short>(std::atoi(Value("IMAP_PORT").c_str()));
    }
};

Dovecot& dovecot()
{
    static Dovecot s_aDovecot;
    return s_aDovecot;
}

// Counts what is written into it.
class CountingStream : public DmStream
{
public:
    // Holds a reference to the counter, not a copy, so the total is still there when the stream is
    // gone. The object that owns the counter must outlive the stream.
    explicit CountingStream(size_t& rBytes) : m_rBytes(rBytes) {}
    size_t PutData(const void*, size_t n) override
    {
        m_rBytes += n;
        return n;
    }

private:
    size_t& m_rBytes;
};

// nSize bytes of mail text made up on the fly.
class GeneratedStream : public DmStream
{
public:
    explicit GeneratedStream(size_t nSize) : m_nSize(nSize) {}
    size_t GetData(void* p, size_t n) override
    {
        // The data depends on the position alone, so reading a range again after a seek gives the
        // same bytes. At or beyond the end k is 0, tested first because the unsigned subtraction
        // would wrap.
        size_t nPos = Tell();
        size_t k = nPos >= m_nSize ? 0 : std::min(n, m_nSize - nPos);
        char* q = static_cast<char*>(p);
        // Lines of 76 bytes: 74 times 'y', then CR and LF. Counting from the start of the stream
        // keeps them intact across reads: a read at position 70 gives four 'y', CR, LF and then
        // the next line.
        for (size_t i = 0; i < k; ++i)
            q[i] = (nPos + i) % 76 == 75 ? '\n' : ((nPos + i) % 76 == 74 ? '\r' : 'y');
        return k;
    }
    // A position beyond the end is clamped to the size, where GetData returns 0.
    size_t SeekPos(size_t nPos) override { return nPos < m_nSize ? nPos : m_nSize; }

private:
    size_t m_nSize;
};

// One session of the library: LOGIN, CAPABILITY, EXAMINE (or SELECT) INBOX,
// then rCommand, LOGOUT. Returns false when a step did not end in OK.
struct Session
{
    INetIMAPClientRef x{NewINetImapMailer()};
    // State of the command in progress: set by onResponse, read and cleared by step(). Just one
    // command may be under way at a time.
    bool bDone = false, bOk = false;
    // These add up over the whole session and are read by the row's check after run().
    size_t nBodyBytes = 0, nNumbers = 0, nFetches = 0;

    // Receives the responses of the session's commands. Some end the wait in step(), others merely
    // add to the counters; the rest are ignored.
    long onResponse(void* p)
    {
        auto& r = *static_cast<INetIMAPResponse*>(p);
        switch (r.getType())
        {
        case INetIMAPResponse::TYPE_STATE:
        {
            auto& s = static_cast<INetIMAPStateResponse&>(r);
            // A server may send untagged states in the middle of a command, so normally the tagged
            // one alone ends it. The greeting on a new connection has no tag, hence the exception
            // while m_bGreeting is set.
            if (s.m_bTagged || m_bGreeting)
            {
                bDone = true;
                bOk = s.m_eResult == INetIMAPStateResponse::RESULT_OK;
            }
            break;
        }
        // A lost connection brings no tagged answer any more. Ending the command here as failed
        // spares step() from waiting until its limit.
        case INetIMAPResponse::TYPE_CLOSED:
        case INetIMAPResponse::TYPE_ERROR:
            bDone = true;
            bOk = false;
            break;
        case INetIMAPResponse::TYPE_SEARCH:
        {
            auto& s = static_cast<INetIMAPSearchResponse&>(r);
            for (unsigned long i = 0; i < s.m_aNumbers.getRangeCount(); ++i)
            {
                unsigned char bToEnd = 0;
                unsigned long a = 0, b = 0;
                s.m_aNumbers.getRange(i, bToEnd, a, b);
                // Both ends belong to the range: 4 to 4 counts one number, 2 to 6 counts five.
                nNumbers += b - a + 1;
            }
            break;
        }
        // Counted per response, which lets a row compare the total with the number of messages it
        // asked for.
        case INetIMAPResponse::TYPE_FETCH:
            ++nFetches;
            break;
        default:
            break;
        }
        return 0;
    }
    // The handler for body data answers with a stream, passed as a long because that is what a
    // Link returns. Each call makes a new one, and they all add to nBodyBytes.
    long onBody(void*) { return reinterpret_cast<long>(new CountingStream(nBodyBytes)); }
    // Both links hold this object's address, so a Session must stay in place while a command is
    // pending.
    Link done() { return LINK(this, Session, onResponse); }
    Link body() { return LINK(this, Session, onBody); }

    // nStarted is the result of a command that has already been started, since the argument is
    // evaluated before the call. Anything but IO_PENDING means there is no answer to wait for.
    bool step(unsigned long nStarted)
    {
        if (nStarted != IO_PENDING)
            return false;
        Application::RunUntil([&] { return bDone; }, 600000);
        bool b = bDone && bOk;
        // Cleared after the wait, not on entry: the next command starts before step() is entered,
        // so clearing there could wipe out an answer that had already come.
        bDone = bOk = false;
        return b;
    }
    bool run(const char* pUser, bool bSelect, const std::function<unsigned long()>& rCommand)
    {
        const Dovecot& d = dovecot();
        // Must be set before the connection is opened and cleared before LOGIN. Left on, an
        // untagged state would end a later command too early.
        m_bGreeting = true;
        bool b = step(x->openConnection(d.aHost.c_str(), d.imapPort(), String(), 0, Link(), nullptr,
                                        done(), nullptr));
        m_bGreeting = false;
        std::string aPass = std::string(pUser) + "-pw";
        // Each command is started inside its step() argument, so && also keeps later commands from
        // being sent once one has failed, LOGOUT included. The test users' passwords are their
        // names with "-pw" added.
        b = b && step(x->commandLogIn(done(), nullptr, pUser, aPass.c_str())) &&
            step(x->commandCapability(done(), nullptr)) &&
            step(bSelect ? x->commandSelect(done(), nullptr, "INBOX")
                         : x->commandExamine(done(), nullptr, "INBOX")) &&
            step(rCommand()) && step(x->commandLogOut(done(), nullptr));
        return b;
    }

private:
    bool m_bGreeting = false;
};

// The URL is quoted because rPath may contain a semicolon, as in "INBOX;UID=1", where the shell
// would otherwise end the command. rExtra is inserted as it is and must bring its own quotes.
std::string curlCmd(const char* pUser, const std::string& rPath, const std::string& rExtra)
{
    const Dovecot& d = dovecot();
    return "curl -s -o /dev/null -w '%{time_total}' " + rExtra + " -u " + pUser + ":" + pUser +
           "-pw 'imap://" + d.aHost + ":" + d.Value("IMAP_PORT") + "/" + rPath + "'";
}

// The clock starts after the imports, so loading Python is left out, while connecting and LOGOUT
// are included. The script stands in single quotes, so rCall may use double quotes only. A result
// other than OK trips the assert, and python3 exits with an error.
std::string imaplibCmd(const char* pUser, const std::string& rCall)
{
    const Dovecot& d = dovecot();
    return "python3 -c '\nimport imaplib, time\nt0 = time.monotonic()\nm = imaplib.IMAP4(\"" +
           d.aHost + "\", " + d.Value("IMAP_PORT") + ")\nm.login(\"" + pUser + "\", \"" + pUser +
           "-pw\")\nm.select(\"INBOX\")\nr = m." + rCall +
           "\nassert r[0] == \"OK\", r\nm.logout()\nprint(time.monotonic() - t0)\n'";
}

bool up(benchmark::State& state)
{
    if (dovecot().bUp)
        return true;
    state.SkipWithError("dovecot did not start");
    return false;
}

// Linux gives ru_maxrss in KiB, so dividing by 1024 makes MiB. It is the peak since the process
// started and never falls, so readings are meaningful only in the order the rows run.
double peakMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// The library side of a row: nAmount per second under pKey; rCheck says
// whether the session got what it asked for.
void library(benchmark::State& state, const char* pKey, double nAmount, const char* pUser,
             bool bSelect, const std::function<unsigned long(Session&)>& rCommand,
             const std::function<bool(const Session&)>& rCheck)
{
    if (!up(state))
        return;
    timedRounds(state, pKey, nAmount, "IMAP session failed",
                [&]
                {
                    // A new Session for each round means a new connection and counters at zero.
                    // rCheck is reached only if the commands succeeded, and catches an OK that
                    // came with too little data.
                    Session s;
                    return s.run(pUser, bSelect, [&] { return rCommand(s); }) && rCheck(s);
                });
}

// The set 1:*, the same range the curl and imaplib rows spell out in their commands.
INetIMAPMessageNumberSet all()
{
    INetIMAPMessageNumberSet a;
    a.add_Impl(1, INetIMAPMessageNumberSet::ToEnd);
    return a;
}

// Must list the same items as the peers' "(ENVELOPE FLAGS UID)", or the sides would do different
// work.
const auto kEnvelope = INetIMAPClient::FetchAttributes(
    INetIMAPClient::FETCH_ENVELOPE | INetIMAPClient::FETCH_FLAGS | INetIMAPClient::FETCH_UID);

// No body is requested, so the last link stays empty. The row passes if there was one FETCH
// response per message.
void BM_EnvelopeLibrary(benchmark::State& state)
{
    library(
        state, "env.library", kMany, "bench", false,
        [](Session& s) {
            return s.x->commandFetch(s.done(), nullptr, 0, all(), kEnvelope, nullptr, nullptr,
                                     Link());
        },
        [](const Session& s) { return s.nFetches == size_t(kMany); });
}
// -X replaces the command curl would send by itself; the mailbox still comes from the URL's path.
void BM_EnvelopeCurl(benchmark::State& state)
{
    if (up(state))
        timedCommand(state, curlCmd("bench", "INBOX", "-X 'FETCH 1:* (ENVELOPE FLAGS UID)'"),
                     "curl", "env.curl", kMany);
}
void BM_EnvelopeImaplib(benchmark::State& state)
{
    if (up(state))
        timedCommand(state, imaplibCmd("bench", "fetch(\"1:*\", \"(ENVELOPE FLAGS UID)\")"),
                     "imaplib", "env.imaplib", kMany);
}

// s.body() supplies a counting stream for the data, so the bodies are not collected in memory
// here. PEEK leaves the messages unseen, which keeps the rounds alike.
void BM_BodiesLibrary(benchmark::State& state)
{
    library(
        state, "bodies.library", kBodies, "carol", false,
        [](Session& s)
        {
            return s.x->commandFetch(s.done(), nullptr, 0, all(), INetIMAPClient::FETCH_RFC822_PEEK,
                                     nullptr, nullptr, s.body());
        },
        [](const Session& s) { return s.nFetches == size_t(kBodies); });
}
void BM_BodiesCurl(benchmark::State& state)
{
    if (up(state))
        timedCommand(state, curlCmd("carol", "INBOX", "-X 'FETCH 1:* BODY.PEEK[]'"), "curl",
                     "bodies.curl", kBodies);
}
void BM_BodiesImaplib(benchmark::State& state)
{
    if (up(state))
        timedCommand(state, imaplibCmd("carol", "fetch(\"1:*\", \"(BODY.PEEK[])\")"), "imaplib",
                     "bodies.imaplib", kBodies);
}

void BM_LargeLibrary(benchmark::State& state)
{
    library(
        state, "large.library", kLarge / 1e6, "alice", false,
        [](Session& s)
        {
            INetIMAPMessageNumberSet aOne;
            aOne.add(1);
            return s.x->commandFetch(s.done(), nullptr, 0, aOne, INetIMAPClient::FETCH_RFC822_PEEK,
                                     nullptr, nullptr, s.body());
        },
        [](const Session& s) { return s.nBodyBytes >= kLarge; });
    // Read after the rounds, so the peak includes whatever the library needed for the 50 MB
    // message.
    keepBest("large.rss", peakMiB());
}
void BM_LargeCurl(benchmark::State& state)
{
    if (up(state))
        timedCommand(state, curlCmd("alice", "INBOX;UID=1", ""), "curl", "large.curl",
                     kLarge / 1e6);
}
void BM_LargeImaplib(benchmark::State& state)
{
    if (up(state))
        timedCommand(state, imaplibCmd("alice", "fetch(\"1\", \"(BODY.PEEK[])\")"), "imaplib",
                     "large.imaplib", kLarge / 1e6);
}

// APPEND names its target mailbox itself, so a session opened with EXAMINE is enough. Each round
// gets a new stream starting at position 0. There is nothing to count, so the tagged OK decides
// alone.
void BM_AppendLibrary(benchmark::State& state)
{
    library(
        state, "append.library", kLarge / 1e6, "bob", false,
        [](Session& s)
        { return s.x->commandAppend(s.done(), nullptr, "INBOX", new GeneratedStream(kLarge)); },
        [](const Session&) { return true; });
    keepBest("append.rss", peakMiB());
}
void BM_AppendCurl(benchmark::State& state)
{
    // With -T and a mailbox in the URL, curl sends an APPEND of the file.
    if (up(state))
        timedCommand(state, curlCmd("bob", "INBOX", "-T " + dovecot().aRoot + "/upload.eml"),
                     "curl", "append.curl", kLarge / 1e6);
}
void BM_AppendImaplib(benchmark::State& state)
{
    if (up(state))
        timedCommand(state,
                     imaplibCmd("bob", "append(\"INBOX\", None, None, open(\"" + dovecot().aRoot +
                                           "/upload.eml\", \"rb\").read())"),
                     "imaplib", "append.imaplib", kLarge / 1e6);
}

void BM_SearchLibrary(benchmark::State& state)
{
    library(
        state, "search.library", kMany / 2, "bench", false,
        [](Session& s)
        {
            // The subjects read "even N" or "odd N", so this substring matches exactly the even
            // half, and the check expects 10,000 numbers back.
            INetIMAPSearchKeyList aKeys(
                s.x->createTextSearchKey(INetIMAPTextSearchKey::SUBJECT, "even"));
            return s.x->commandSearch(s.done(), nullptr, 0, aKeys);
        },
        [](const Session& s) { return s.nNumbers == size_t(kMany / 2); });
}
void BM_SearchCurl(benchmark::State& state)
{
    if (up(state))
        timedCommand(state, curlCmd("bench", "INBOX", "-X 'SEARCH SUBJECT even'"), "curl",
                     "search.curl", kMany / 2);
}
void BM_SearchImaplib(benchmark::State& state)
{
    if (up(state))
        timedCommand(state, imaplibCmd("bench", "search(None, \"SUBJECT\", \"even\")"), "imaplib",
                     "search.imaplib", kMany / 2);
}

// Runs the fetches once through curl, untimed, so that the first timed side does not pay for work
// the server does just once.
void BM_Warmup(benchmark::State& state)
{
    if (!up(state))
        return;
    for (auto _ : state)
    {
        // dovecot indexes each store once, and caches the headers asked for.
        run(curlCmd("bench", "INBOX", "-X 'FETCH 1:* (ENVELOPE FLAGS UID)'") + " >/dev/null");
        run(curlCmd("carol", "INBOX", "-X 'FETCH 1:* BODY.PEEK[]'") + " >/dev/null");
        run(curlCmd("alice", "INBOX;UID=1", "") + " >/dev/null");
        // The baseline for memory, taken before the library has opened a session.
        keepBest("start.rss", peakMiB());
    }
}

void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state)
    {
    }
    auto f = figure;
    // Builds the three keys from one prefix: "env" reads env.library, env.curl and env.imaplib,
    // the names the rows store under. The figures are rates, so the larger peer value is the
    // faster one: with curl at 300 and imaplib at 200, the library is divided by 300.
    auto row = [&](const char* pTitle, const char* pUnit, const std::string& k)
    {
        double nLib = f((k + ".library").c_str()), nCurl = f((k + ".curl").c_str()),
               nPy = f((k + ".imaplib").c_str());
        std::printf("%s: library %.1f %s, curl %.1f %s, imaplib %.1f %s, ratio to fastest "
                    "peer %.2f\n",
                    pTitle, nLib, pUnit, nCurl, pUnit, nPy, pUnit,
                    ratio(nLib, std::max(nCurl, nPy)));
    };
    row("FETCH ENVELOPE FLAGS UID of 20,000", "msgs/s", "env");
    row("FETCH 1,000 x 100 KB bodies", "msgs/s", "bodies");
    row("FETCH one 50 MB message", "MB/s", "large");
    row("APPEND 50 MB", "MB/s", "append");
    row("SEARCH returning 10,000", "numbers/s", "search");
    std::printf("peak resident size: %.1f MiB before the 50 MB rows, %.1f MiB after the "
                "50 MB FETCH, %.1f MiB after the 50 MB APPEND\n",
                f("start.rss"), f("large.rss"), f("append.rss"));
    std::fflush(stdout);
}

// The order matters, as benchmarks run as registered: the warm-up before the timed rows, the
// ratios after them. The 50 MB rows form a second group behind the small ones because the peak
// memory never falls; run earlier, they would hide what the others need.
int registerAll()
{
    benchmark::RegisterBenchmark("BM_Warmup", BM_Warmup)->Iterations(1);
    registerAlternating(3, {{"BM_EnvelopeLibrary", BM_EnvelopeLibrary},
                            {"BM_EnvelopeCurl", BM_EnvelopeCurl},
                            {"BM_EnvelopeImaplib", BM_EnvelopeImaplib},
                            {"BM_BodiesLibrary", BM_BodiesLibrary},
                            {"BM_BodiesCurl", BM_BodiesCurl},
                            {"BM_BodiesImaplib", BM_BodiesImaplib},
                            {"BM_SearchLibrary", BM_SearchLibrary},
                            {"BM_SearchCurl", BM_SearchCurl},
                            {"BM_SearchImaplib", BM_SearchImaplib}});
    registerAlternating(2, {{"BM_LargeLibrary", BM_LargeLibrary},
                            {"BM_LargeCurl", BM_LargeCurl},
                            {"BM_LargeImaplib", BM_LargeImaplib},
                            {"BM_AppendLibrary", BM_AppendLibrary},
                            {"BM_AppendCurl", BM_AppendCurl},
                            {"BM_AppendImaplib", BM_AppendImaplib}});
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}

// Registers during static initialisation, ahead of main(). Dovecot and its mail store come later,
// when the warm-up row first calls up().
const int s_nRegistered = registerAll();

} // namespace
