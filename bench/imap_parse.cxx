// IMAP response parsing throughput: the library's scanner and FETCH parser
// against Python's imaplib on the same recorded bytes of a private dovecot:
// FETCH ENVELOPE FLAGS UID of 20,000 messages, and BODY.PEEK[] of 40
// messages of 256 KiB. Each side parses the recording from memory (no
// network); the library's body sections go into a stream that counts them.
// Prints each side's MB/s, the ratio (library / imaplib, above 1 means the
// library is faster) and the library's allocations per FETCH response.
#include "imap/imapclient_parser.hxx"
#include "support.hxx"

#include <inet/platform/stream.hxx>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

// Every allocation of the process is counted, to show that parsing does not
// allocate per byte.
static std::atomic<unsigned long> s_nAllocations{0};

// The count goes up before malloc is tried. malloc(0) may return null while operator new must not,
// so a request for zero bytes asks for one. The standard operator new[] forwards here, so arrays
// are counted too; code that calls malloc directly is not.
void* operator new(std::size_t n)
{
    ++s_nAllocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
using namespace inet::bench;
using C = inet::INetIMAPClient_Impl;

const int kMany = 20000;
const int kBodies = 40;
const size_t kBodySize = 256 << 10;
const char* const kEnvelopeItems = "(ENVELOPE FLAGS UID)";
const char* const kBodyItems = "BODY.PEEK[]";

// A file that cannot be opened gives an empty string, which up() later turns into a skipped
// benchmark.
std::string slurp(const std::string& rPath)
{
    std::ifstream f(rPath, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The dovecot of this run and the two recordings: bench holds the many
// small messages, carol the large ones.
struct Recordings : Peer
{
    std::string aEnvelopes, aBodies;

    // When the peer is not up, both strings stay empty and no mail is written. Otherwise the order
    // matters: the messages must be in place and readable before the recorder fetches them, and
    // the recordings must be on disk before they are read back.
    Recordings() : Peer("dovecot", "imap")
    {
        if (!bUp)
            return;
        std::string aRoot = Value("MAILROOT");
        for (int i = 0; i < kMany; ++i)
        {
            std::ofstream f(aRoot + "/bench/new/" + std::to_string(100000 + i) + ".M" +
                                std::to_string(i) + "P1.bench",
                            std::ios::binary);
            // 10 + i % 50 keeps the seconds between 10 and 59, so they have two digits for every
            // i: message 0 gets 21:52:10, message 49 gets 21:52:59 and message 50 gets 21:52:10
            // again.
            f << "From: \"Doe, John " << i << "\" <john" << i << "@example.com>\n"
              << "To: Team <team@example.org>, bob" << i % 97 << "@example.net\n"
              << "Cc: carol@example.com\n"
              << "Subject: Quarterly report number " << i << " for the team\n"
              << "Date: Mon, 7 Feb 1994 21:52:" << 10 + i % 50 << " -0800\n"
              << "Message-ID: <" << i << ".bench@example.com>\n"
              << "In-Reply-To: <" << i + 1 << ".bench@example.com>\n\nbody " << i << "\n";
        }
        for (int i = 0; i < kBodies; ++i)
        {
            std::ofstream f(aRoot + "/carol/new/" + std::to_string(100000 + i) + ".M" +
                                std::to_string(i) + "P1.bench",
                            std::ios::binary);
            f << "From: bench@example.com\nTo: carol@example.com\nSubject: large " << i << "\n\n";
            // A line is 74 equal letters and a newline, 75 bytes. The loop stops at the first
            // multiple of 75 that reaches kBodySize: 3,496 lines or 262,200 bytes, slightly more
            // than 262,144. The letter changes with the message, so message 27 is all 'b'.
            std::string aLine(74, 'a' + i % 26);
            aLine += '\n';
            for (size_t n = 0; n < kBodySize; n += aLine.size())
                f << aLine;
        }
        std::system(("chmod -R a+rw " + aRoot).c_str());
        std::string aRecord =
            "python3 " + sourceDir() + "/bench/imap/record.py " + Value("IMAP_PORT") + " ";
        std::string aEnvFile = aDir + "/envelopes.imap", aBodyFile = aDir + "/bodies.imap";
        // The single quotes keep the shell from expanding the asterisk and from reading the
        // parentheses of kEnvelopeItems as its own syntax.
        std::system((aRecord + "bench bench-pw '1:* " + kEnvelopeItems + "' " + aEnvFile).c_str());
        std::system((aRecord + "carol carol-pw '1:* " + kBodyItems + "' " + aBodyFile).c_str());
        aEnvelopes = slurp(aEnvFile);
        aBodies = slurp(aBodyFile);
    }
};

// Built on the first call and then shared, so the mail is written and recorded once per process,
// and not yet while the benchmarks are being registered.
Recordings& recordings()
{
    static Recordings s_aRecordings;
    return s_aRecordings;
}

// Discards a body section's bytes, counting them.
class CountingStream : public inet::DmStream
{
public:
    explicit CountingStream(size_t& r) : m_rCount(r) {}

protected:
    // Returning n reports the whole block as taken.
    size_t PutData(const void*, size_t n) override
    {
        m_rCount += n;
        return n;
    }

private:
    size_t& m_rCount;
};

struct Counter
{
    int nFetched = 0;
    bool bDone = false;
    size_t nBodyBytes = 0;
    // Each state response overwrites bDone, so an untagged one, such as an OK greeting, leaves it
    // false and only a tagged one sets it.
    long onResponse(void* p)
    {
        auto* r = static_cast<inet::INetIMAPResponse*>(p);
        if (r->getType() == inet::INetIMAPResponse::TYPE_FETCH)
            ++nFetched;
        else if (r->getType() == inet::INetIMAPResponse::TYPE_STATE)
            bDone = static_cast<inet::INetIMAPStateResponse*>(r)->m_bTagged;
        return 0;
    }
    long onSection(void*)
    {
        // The link returns a long, so the pointer travels as an integer. It is converted to
        // DmStream* first, so that the integer holds the address of the base object; long must be
        // as wide as a pointer.
        return reinterpret_cast<long>(static_cast<inet::DmStream*>(new CountingStream(nBodyBytes)));
    }
};

// Parses a recording as the connection would hand it over, in 64 KiB reads.
int parse(const std::string& rBytes, unsigned long* pAllocations)
{
    // Declared before the client so that it is destroyed after it: the links and the counting
    // streams refer to this object.
    Counter aCounter;
    inet::DmRef<C> xClient(new C);
    xClient->beginGreeting(LINK(&aCounter, Counter, onResponse), nullptr);
    inet::INetIMAPScanner& rScanner = xClient->getScanner();
    // The greeting is fed in before the FETCH command begins; 12 is its length including CR and
    // LF.
    rScanner.WriteAt(0, "* OK ready\r\n", 12, nullptr);
    xClient->beginCommand(C::STATE_FETCH, "c", LINK(&aCounter, Counter, onResponse), nullptr);
    xClient->setBodyStreamLink(LINK(&aCounter, Counter, onSection));
    // Read after the setup, so the difference covers the parsing and its callbacks, including the
    // CountingStream made for each body section.
    unsigned long nBefore = s_nAllocations;
    // The last piece may be shorter: 150,000 bytes go in as 65,536, 65,536 and 18,928.
    for (size_t i = 0; i < rBytes.size(); i += 65536)
    {
        size_t n = std::min<size_t>(65536, rBytes.size() - i);
        rScanner.WriteAt(rScanner.getPosition(), rBytes.data() + i, n, nullptr);
    }
    if (pAllocations)
        *pAllocations = s_nAllocations - nBefore;
    // -1 matches no expected count, so a recording without its tagged completion fails the round
    // even if every FETCH was seen.
    return aCounter.bDone ? aCounter.nFetched : -1;
}

// SkipWithError does not leave the calling benchmark, so callers must return on false.
bool up(benchmark::State& state, const std::string& rBytes)
{
    if (!recordings().bUp || rBytes.empty())
    {
        state.SkipWithError("dovecot or its recording is missing");
        return false;
    }
    return true;
}

void library(benchmark::State& state, const std::string& rBytes, int nExpected, const char* pKey)
{
    if (!up(state, rBytes))
        return;
    // Each round overwrites this, so the figure stored below is that of the last round: 400,000
    // allocations for 20,000 messages would give 20.
    unsigned long nAllocations = 0;
    timedRounds(state, pKey, double(rBytes.size()) / 1e6, "the library parsed too few",
                [&] { return parse(rBytes, &nAllocations) == nExpected; });
    figures()[std::string(pKey) + ".allocs"] = double(nAllocations) / nExpected;
}

void imaplib(benchmark::State& state, const std::string& rBytes, const char* pFile,
             const char* pItems, const char* pKey)
{
    if (!up(state, rBytes))
        return;
    // The script gets the recording by file name, so pFile must be a name the Recordings
    // constructor used; rBytes serves here only for the check and the size.
    std::string aCmd = "python3 " + sourceDir() + "/bench/imap/imaplib_parse.py " +
                       recordings().aDir + "/" + pFile + " '" + pItems + "'";
    timedCommand(state, aCmd, "imaplib", pKey, double(rBytes.size()) / 1e6);
}

void BM_EnvelopesLibrary(benchmark::State& state)
{
    library(state, recordings().aEnvelopes, kMany, "env.library");
}
void BM_EnvelopesImaplib(benchmark::State& state)
{
    imaplib(state, recordings().aEnvelopes, "envelopes.imap", kEnvelopeItems, "env.imaplib");
}
void BM_BodiesLibrary(benchmark::State& state)
{
    library(state, recordings().aBodies, kBodies, "body.library");
}
void BM_BodiesImaplib(benchmark::State& state)
{
    imaplib(state, recordings().aBodies, "bodies.imap", kBodyItems, "body.imaplib");
}

void BM_Ratio(benchmark::State& state)
{
    // The empty loop only satisfies the framework; the figures come from the benchmarks that ran
    // before.
    for (auto _ : state)
    {
    }
    auto f = figure;
    std::printf("FETCH ENVELOPE FLAGS UID, %d messages (%.1f MB): library %.1f MB/s, imaplib %.1f "
                "MB/s, ratio %.1f; library allocations per FETCH response %.1f\n",
                kMany, recordings().aEnvelopes.size() / 1e6, f("env.library"), f("env.imaplib"),
                ratio(f("env.library"), f("env.imaplib")), f("env.library.allocs"));
    std::printf("FETCH BODY.PEEK[], %d messages (%.1f MB): library %.1f MB/s, imaplib %.1f MB/s, "
                "ratio %.1f; library allocations per FETCH response %.1f\n",
                kBodies, recordings().aBodies.size() / 1e6, f("body.library"), f("body.imaplib"),
                ratio(f("body.library"), f("body.imaplib")), f("body.library.allocs"));
    std::fflush(stdout);
}

int registerAll()
{
    registerAlternating(3, {{"BM_EnvelopesLibrary", BM_EnvelopesLibrary},
                            {"BM_EnvelopesImaplib", BM_EnvelopesImaplib},
                            {"BM_BodiesLibrary", BM_BodiesLibrary},
                            {"BM_BodiesImaplib", BM_BodiesImaplib}});
    // Registered last because it reads the others' figures, and fixed at one iteration so that the
    // framework does not call it again to find a count.
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}

// Initialising this variable runs the registration before main looks for benchmarks.
const int s_nRegistered = registerAll();

} // namespace
