// FTP in active mode against vsftpd, the library beside curl (--ftp-port -)
// on the same server in the same run: RETR and STOR of 200 MB, and LIST of
// a directory of 20,000 entries. Each round logs in afresh on both sides.
#include "support.hxx"

#include <inet/ftp/ftpconnection.hxx>

#include <cstring>
#include <fstream>
#include <string>

using namespace inet::bench;

namespace
{

// 200ull << 20 is 209,715,200 bytes. The rows hand over kBytes / 1e6, so one transfer counts as
// about 209.7 MB on both sides.
constexpr uint64_t kBytes = 200ull << 20;
constexpr int kEntries = 20000;

// The base class starts the server; this constructor then lays out the files the rows use. What
// the server hands out goes into the account's home, while upload.bin stays in aDir, as curl reads
// it locally.
struct Vsftpd : Peer
{
    Vsftpd() : Peer("vsftpd", "ftp")
    {
        // Without a password no session could log in, so the peer is marked as down and up() skips
        // the rows.
        if (!bUp || Value("FTP_PASSWORD").empty())
        {
            bUp = false;
            return;
        }
        std::string aHome = Value("FTPHOME");
        // The file to retrieve, and the directory to list.
        std::string aBlock(1 << 20, 'b');
        // kBytes is a multiple of the 1 MiB block, so the loop writes exactly 200 blocks and needs
        // no shortened last one.
        std::ofstream f(aHome + "/bench.bin", std::ios::binary);
        for (uint64_t n = 0; n < kBytes; n += aBlock.size())
            f.write(aBlock.data(), static_cast<std::streamsize>(aBlock.size()));
        // Writes out the buffered tail now; the stream object itself lives until the constructor
        // ends.
        f.close();
        // seq yields entry-00001.txt to entry-20000.txt, and xargs splits them over several touch
        // calls where one argument list would be too long.
        std::system(("mkdir -p " + aHome + "/many && cd " + aHome +
                     "/many && seq -f 'entry-%05g.txt' 1 " + std::to_string(kEntries) +
                     " | xargs touch")
                        .c_str());
        std::ofstream(aDir + "/upload.bin", std::ios::binary) << std::string();
        // Zeros of the same length as the library's source below, so both STOR rows send identical
        // content.
        std::system(
            ("head -c " + std::to_string(kBytes) + " /dev/zero > " + aDir + "/upload.bin").c_str());
    }
};

// Started on first use; stopped, with its files, when the program ends.
const Vsftpd& vsftpd()
{
    static Vsftpd s_aPeer;
    return s_aPeer;
}

// Takes every byte and keeps none (curl writes to /dev/null).
class Discard : public inet::DmLockBytes
{
public:
    // Reporting the full n tells the caller that nothing is left to write again. The position is
    // ignored, and pWritten may be null.
    inet::ErrCode WriteAt(uint64_t, const void*, size_t n, size_t* pWritten) override
    {
        if (pWritten)
            *pWritten = n;
        return inet::ERRCODE_NONE;
    }
};

// kBytes of zeros without holding them.
class Zeros : public inet::DmLockBytes
{
public:
    inet::ErrCode ReadAt(uint64_t nPos, void* p, size_t n, size_t* pRead) const override
    {
        // The test for the end comes first because kBytes - nPos is unsigned and would wrap beyond
        // it. With 10 bytes left and n = 4096, k is 10; at kBytes it is 0, which marks the end
        // without an error.
        size_t k = nPos >= kBytes ? 0 : static_cast<size_t>(std::min<uint64_t>(n, kBytes - nPos));
        std::memset(p, 0, k);
        *pRead = k;
        return inet::ERRCODE_NONE;
    }
    // The size must agree with the point where ReadAt starts to return 0 bytes.
    inet::ErrCode Stat(inet::DmLockBytesStat* pStat) const override
    {
        pStat->nSize = kBytes;
        return inet::ERRCODE_NONE;
    }
};

// Receives the outcome of a command. Its address travels through the library as the callback's
// void pointer, so the object has to outlive the command it was passed to.
struct Final
{
    bool bDone = false;
    int nCode = 0;
    static bool on(inet::INetFTPConnection*, int32_t nCode, const char*, void* p)
    {
        // These four codes leave bDone unset, so step() goes on waiting. Any other code, an FTP
        // reply or a different negative one, counts as the end.
        if (nCode == -2 || nCode == -4 || nCode == -6 || nCode == -8)
            return true;
        auto* f = static_cast<Final*>(p);
        f->bDone = true;
        f->nCode = nCode;
        return true;
    }
};

// Runs one command to its end; its code (-1 when it did not end).
template <class Start> int step(Final& f, Start&& rStart)
{
    // One Final serves a whole session. Left true by the previous command, the flag would end the
    // wait at once and return the old code.
    f.bDone = false;
    // A refused start gives -100, as no callback is waited for then. Neither it nor -1 equals a
    // reply code the callers compare with.
    if (!rStart())
        return -100;
    if (!inet::Application::RunUntil([&] { return f.bDone; }, 300000))
        return -1;
    return f.nCode;
}

// Logs in, sets image type, runs rWork (which starts one data command);
// true when it ended with bExpect.
template <class Work> bool session(int nExpect, Work&& rWork)
{
    const Vsftpd& v = vsftpd();
    inet::ORef<inet::INetFTPConnection> x;
    inet::INetFTPConnection::createInstance(x);
    Final f;
    // The && chain stops at the first unexpected reply: 220 greeting, 331 password wanted, 230
    // logged in, 200 type set, then the code of the caller's work.
    bool bOk =
        step(f, [&] { return x->open(v.aHost.c_str(), v.Port(), &Final::on, &f); }) == 220 &&
        step(f, [&] { return x->loginUsername(v.Value("FTP_USER").c_str(), &Final::on, &f); }) ==
            331 &&
        step(f,
             [&] { return x->loginPassword(v.Value("FTP_PASSWORD").c_str(), &Final::on, &f); }) ==
            230 &&
        step(f, [&] { return x->setTypeImage(&Final::on, &f); }) == 200 &&
        step(f, [&] { return rWork(*x, f); }) == nExpect;
    // Runs after a failure too, and its result does not change bOk. Waiting matters because the
    // callback writes into the local f.
    step(f, [&] { return x->close(&Final::on, &f); });
    return bOk;
}

// rArgs must contain the marker URL, or replace() throws std::out_of_range. What follows the
// marker becomes the path: "URLbench.bin" turns into the server's address, a slash and bench.bin.
// Single quotes are not allowed in rArgs, since the whole script stands inside a pair of them.
std::string curlCmd(const std::string& rArgs)
{
    const Vsftpd& v = vsftpd();
    std::string aUrl = "ftp://" + v.Value("FTP_USER") + ":" + v.Value("FTP_PASSWORD") + "@" +
                       v.aHost + ":" + v.aPort + "/";
    // EPOCHREALTIME is a bash variable, hence the explicit bash. Both readings are taken inside
    // it, so the shell's start is left out but curl's own is included. The backslashes keep bash
    // from expanding awk's $1 and $2. A failing curl exits with 1 before a time is printed.
    return "bash -c 's=$EPOCHREALTIME; curl -sS --ftp-port - " +
           std::string(rArgs).replace(rArgs.find("URL"), 3, aUrl) +
           " >/dev/null || exit 1; e=$EPOCHREALTIME; echo \"$e $s\" | awk \"{print \\$1 - \\$2}\"'";
}

bool up(benchmark::State& state)
{
    if (vsftpd().bUp)
        return true;
    state.SkipWithError("vsftpd did not start with its test account (root needed)");
    return false;
}

void BM_RetrLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    timedRounds(state, "retr.library", kBytes / 1e6, "RETR failed",
                [&]
                {
                    // The reference holds the sink until session() has returned, that is until
                    // after the close.
                    inet::DmLockBytesRef xSink(new Discard());
                    return session(
                        226, [&](inet::INetFTPConnection& c, Final& f)
                        { return c.retrieve("bench.bin", xSink.get(), 0, &Final::on, &f); });
                });
}

void BM_RetrCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    timedCommand(state, curlCmd("-o /dev/null URLbench.bin"), "curl", "retr.curl", kBytes / 1e6);
}

void BM_StorLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    timedRounds(state, "stor.library", kBytes / 1e6, "STOR failed",
                [&]
                {
                    inet::DmLockBytesRef xSource(new Zeros());
                    return session(
                        226, [&](inet::INetFTPConnection& c, Final& f)
                        { return c.store(xSource.get(), "up-lib.bin", 0, &Final::on, &f); });
                });
}

void BM_StorCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    // The upload gets a name of its own, so the two STOR rows do not overwrite each other's file.
    timedCommand(state, curlCmd("-T " + vsftpd().aDir + "/upload.bin URLup-curl.bin"), "curl",
                 "stor.curl", kBytes / 1e6);
}

void BM_ListLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    size_t nEntries = 0;
    timedRounds(state, "list.library", kEntries, "LIST failed",
                [&]
                {
                    inet::List aList;
                    // Two commands run inside one step(). The inner step() for PWD leaves bDone
                    // true, so it is cleared again before getNameList starts; otherwise the outer
                    // wait would end at once with 257 instead of 226.
                    bool bOk = session(
                        226,
                        [&](inet::INetFTPConnection& c, Final& f)
                        {
                            // PWD first: the list type makes it LIST.
                            return step(f, [&] { return c.getCurDir(&Final::on, &f); }) == 257 &&
                                   (f.bDone = false, c.getNameList("many", aList, &Final::on, &f));
                        });
                    // The list holds plain pointers, so the entries are counted first and then
                    // deleted here, after a failed session as well. A listing that is short by one
                    // entry fails the round.
                    nEntries = aList.Count();
                    for (size_t i = 0; i < aList.Count(); ++i)
                        delete static_cast<inet::INetFTPDirentry*>(aList.GetObject(i));
                    return bOk && nEntries == static_cast<size_t>(kEntries);
                });
}

void BM_ListCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    timedCommand(state, curlCmd("URLmany/"), "curl", "list.curl", kEntries);
}

// Measures nothing: the empty loop satisfies the benchmark library, and the body prints the
// figures the other rows stored. The keys must match theirs, and the sizes in the titles are fixed
// text to be changed along with the constants.
void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state)
    {
    }
    auto f = figure;
    std::printf("RETR 200 MB: library %.0f MB/s, curl %.0f MB/s, ratio %.2f\n", f("retr.library"),
                f("retr.curl"), ratio(f("retr.library"), f("retr.curl")));
    std::printf("STOR 200 MB: library %.0f MB/s, curl %.0f MB/s, ratio %.2f\n", f("stor.library"),
                f("stor.curl"), ratio(f("stor.library"), f("stor.curl")));
    std::printf("LIST 20000 entries: library %.0f entries/s, curl %.0f entries/s, ratio %.2f\n",
                f("list.library"), f("list.curl"), ratio(f("list.library"), f("list.curl")));
    std::fflush(stdout);
}

// BM_Ratio is registered last because benchmarks run in the order of registration and it needs the
// figures of the rows before it.
int registerAll()
{
    registerAlternating(3, {{"BM_RetrLibrary", BM_RetrLibrary}, {"BM_RetrCurl", BM_RetrCurl}});
    registerAlternating(3, {{"BM_StorLibrary", BM_StorLibrary}, {"BM_StorCurl", BM_StorCurl}});
    registerAlternating(3, {{"BM_ListLibrary", BM_ListLibrary}, {"BM_ListCurl", BM_ListCurl}});
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}
// The initialiser registers the rows before main() runs them. The server is not started by this,
// as vsftpd() is first called from a row.
const int s_nRegistered = registerAll();

} // namespace
