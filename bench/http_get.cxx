// HTTP against a private nginx, the library and curl on the same work in one
// run: GET of a 1 GiB file, 10,000 small GETs (a new connection each, as
// HTTP/1.0 has it; curl gets -0 too, so nginx closes after each), and a PUT
// of 100 MB. curl reports its own time_total for the single transfers; the
// 10,000 GETs are one curl process timed from outside. Prints each side's
// figures and the ratio of the library to curl (above 1 means faster).
#include "support.hxx"

#include <inet/http/httpmessage.hxx>
#include <inet/http/httprequest.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/toolkit.hxx>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

using namespace inet::bench;

// 1,073,741,824 bytes, which the rows pass on as 1024 MiB.
const std::uint64_t kLarge = 1ull << 30;
const int kMany = 10000;
// A decimal size, unlike kLarge: divided by 1 << 20 it is about 95.4, so the PUT figures are in
// MiB/s as well.
const std::size_t kUpload = 100u * 1000 * 1000;

// Starts the server through the base class, then creates the documents to fetch under its root and
// the file for curl's PUT in aDir. If the server is down, the strings stay empty and up() keeps
// the rows from using them.
struct Nginx : Peer
{
    std::string aRoot, aBase, aUploadFile;
    Nginx() : Peer("nginx", "http")
    {
        if (!bUp)
            return;
        aRoot = Value("DOCROOT");
        aBase = "http://" + aHost + ":" + aPort;
        // A sparse file: nginx sends it from the page cache.
        if (truncate((aRoot + "/large.bin").c_str(), 0) != 0)
            std::fclose(std::fopen((aRoot + "/large.bin").c_str(), "wb"));
        // truncate() cannot create a file, which is why a failed first call falls back to fopen.
        // Growing the emptied file leaves a hole that reads as zeros. If that fails there is
        // nothing to fetch, and the rows are skipped.
        if (truncate((aRoot + "/large.bin").c_str(), static_cast<off_t>(kLarge)) != 0)
            bUp = false;
        // The temporary stream closes at the end of the statement, so the document is complete
        // before a request can ask for it.
        std::ofstream(aRoot + "/small.txt") << "a small document\n";
        aUploadFile = aDir + "/upload.bin";
        std::ofstream f(aUploadFile, std::ios::binary);
        std::string aBlock(1 << 20, 'u');
        // kUpload is no multiple of the block: 95 full blocks make 99,614,720 bytes, and min()
        // cuts the last write to the remaining 385,280.
        for (std::size_t n = 0; n < kUpload; n += aBlock.size())
            f.write(aBlock.data(),
                    static_cast<std::streamsize>(std::min(aBlock.size(), kUpload - n)));
    }
};

Nginx& nginx()
{
    static Nginx s_aNginx;
    return s_aNginx;
}

bool up(benchmark::State& state)
{
    if (nginx().bUp)
        return true;
    state.SkipWithError("nginx did not start");
    return false;
}

// Counts the body bytes it is given.
class CountingStream : public inet::DmStream
{
public:
    std::uint64_t m_nBytes = 0;

protected:
    // Returning n reports the whole piece as taken. Keeping no data means the sink needs no memory
    // for the 1 GiB body.
    size_t PutData(const void*, size_t n) override
    {
        m_nBytes += n;
        return n;
    }
    size_t GetData(void*, size_t) override { return 0; }
};

// Carries the end of a request from the library's callback to request(), which waits on bDone.
struct Final
{
    bool bDone = false;
    int nCode = 0;
    static bool on(inet::INetHTTPRequest*, std::int32_t n, const char*, void* p)
    {
        // These seven codes do not end the request, so they leave the flag alone. Any other value,
        // an HTTP status or a different negative code, is stored as final.
        if (n == -2 || n == -4 || n == -6 || n == -8 || n == -10 || n == -12 || n == -14)
            return true;
        auto* f = static_cast<Final*>(p);
        f->bDone = true;
        f->nCode = n;
        return true;
    }
};

// One request to its end; its final code.
int request(inet::INetHTTPRequest& rRequest, const std::string& rURL,
            inet::INetHTTPMessage& rRequestMsg, inet::INetHTTPMessage& rResponseMsg)
{
    Final f;
    // Failures get values that no HTTP status has: -100 when the request could not be started,
    // -101 when no final code came within the limit. Callers therefore need a single comparison.
    if (!rRequest.start(rURL.c_str(), rRequestMsg, rResponseMsg, &Final::on, &f))
        return -100;
    inet::Application::RunUntil([&] { return f.bDone; }, 600000);
    return f.bDone ? f.nCode : -101;
}

std::string curl(const std::string& rArgs)
{
    // The body goes to /dev/null, so the time is the one thing left on standard output for the
    // caller to read. Quoting URLs and file names is up to rArgs.
    return "curl -s -0 -o /dev/null -w '%{time_total}' " + rArgs;
}

void BM_LargeGetLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    timedRounds(state, "large.library", double(kLarge) / (1 << 20), "GET failed",
                []
                {
                    inet::INetHTTPMessage aRequest, aResponse;
                    CountingStream aSink;
                    aResponse.SetDocument(&aSink);
                    // Declared last, the request reference is released first, before the messages
                    // and the sink it was started with.
                    inet::ORef<inet::INetHTTPGetRequest> x(new inet::INetHTTPGetRequest());
                    // The status alone would let a body that was cut short pass as a fast
                    // transfer, so the byte count must match as well.
                    return request(*x, nginx().aBase + "/large.bin", aRequest, aResponse) == 200 &&
                           aSink.m_nBytes == kLarge;
                });
}

void BM_LargeGetCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    timedCommand(state, curl("'" + nginx().aBase + "/large.bin'"), "curl", "large.curl",
                 double(kLarge) / (1 << 20));
}

void BM_ManyGetsLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    timedRounds(state, "many.library", kMany, "GET failed",
                []
                {
                    std::string aURL = nginx().aBase + "/small.txt";
                    for (int i = 0; i < kMany; ++i)
                    {
                        // Messages, document and request are made anew for each GET, so nothing of
                        // an earlier response carries over. The first status other than 200 fails
                        // the whole round.
                        inet::INetHTTPMessage aRequest, aResponse;
                        inet::DmMemoryStream aDoc;
                        aResponse.SetDocument(&aDoc);
                        inet::ORef<inet::INetHTTPGetRequest> x(new inet::INetHTTPGetRequest());
                        if (request(*x, aURL, aRequest, aResponse) != 200)
                            return false;
                    }
                    return true;
                });
}

void BM_ManyGetsCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    // curl reads its 10,000 transfers from this file, which keeps them in one process and off the
    // command line.
    std::string aConfig = nginx().aDir + "/many.curl";
    {
        // The inner block closes the stream before curl starts; otherwise the last buffered
        // entries could be missing. Each url has an output line of its own because curl pairs them
        // one to one.
        std::ofstream f(aConfig);
        for (int i = 0; i < kMany; ++i)
            f << "url = \"" << nginx().aBase << "/small.txt\"\noutput = \"/dev/null\"\n";
    }
    // No time_total here, as that is reported per transfer. The clock runs around the whole
    // command, so starting the shell and curl counts too.
    timedRounds(state, "many.curl", kMany, "curl failed",
                [&] { return std::system(("curl -s -0 -K '" + aConfig + "'").c_str()) == 0; });
}

void BM_PutLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    // Built once, outside the timed function, so filling 100 MB is not part of a round. Being
    // static, it can be used by the lambda without a capture.
    static const std::string s_aBody(kUpload, 'u');
    timedRounds(state, "put.library", double(kUpload) / (1 << 20), "PUT failed",
                []
                {
                    inet::INetHTTPMessage aRequest, aResponse;
                    inet::DmMemoryStream aBody(s_aBody.data(), s_aBody.size());
                    inet::DmMemoryStream aDoc;
                    aRequest.SetDocument(&aBody);
                    aResponse.SetDocument(&aDoc);
                    inet::ORef<inet::INetHTTPPutRequest> x(new inet::INetHTTPPutRequest());
                    int n = request(*x, nginx().aBase + "/dav/put.bin", aRequest, aResponse);
                    // 201 answers the PUT that creates the file and 204 one that replaces it. The
                    // rounds write to the same path, so both are successes.
                    return n == 201 || n == 204;
                });
}

void BM_PutCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    // curl writes to the same path as the library's row, so the two sides replace each other's
    // file.
    timedCommand(state,
                 curl("-T '" + nginx().aUploadFile + "' '" + nginx().aBase + "/dav/put.bin'"),
                 "curl", "put.curl", double(kUpload) / (1 << 20));
}

// Only reports: the loop is empty, and the figures come from the rows that ran before under the
// same keys. A renamed key has to be changed in both places.
void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state)
    {
    }
    auto f = figure;
    std::printf("GET 1 GiB: library %.0f MiB/s, curl %.0f MiB/s, ratio %.2f\n", f("large.library"),
                f("large.curl"), ratio(f("large.library"), f("large.curl")));
    std::printf("10000 GETs: library %.0f req/s, curl %.0f req/s, ratio %.2f\n", f("many.library"),
                f("many.curl"), ratio(f("many.library"), f("many.curl")));
    std::printf("PUT 100 MB: library %.0f MiB/s, curl %.0f MiB/s, ratio %.2f\n", f("put.library"),
                f("put.curl"), ratio(f("put.library"), f("put.curl")));
    // A goal is met when the library is at least as fast as curl, that is at a ratio of 1.0 or
    // more.
    checkGoal("http GET 1 GiB", ratio(f("large.library"), f("large.curl")) >= 1.0, "ratio >= 1.0");
    checkGoal("http 10000 GETs", ratio(f("many.library"), f("many.curl")) >= 1.0, "ratio >= 1.0");
    checkGoal("http PUT 100 MB", ratio(f("put.library"), f("put.curl")) >= 1.0, "ratio >= 1.0");
    std::fflush(stdout);
}

// The ratio row must stay behind the others, since benchmarks run in the order they are registered
// and it reads what they stored.
int registerAll()
{
    registerAlternating(3, {{"BM_LargeGetLibrary", BM_LargeGetLibrary},
                            {"BM_LargeGetCurl", BM_LargeGetCurl},
                            {"BM_ManyGetsLibrary", BM_ManyGetsLibrary},
                            {"BM_ManyGetsCurl", BM_ManyGetsCurl},
                            {"BM_PutLibrary", BM_PutLibrary},
                            {"BM_PutCurl", BM_PutCurl}});
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}

// Forces the registration during static initialisation, before main() starts the benchmarks; nginx
// itself is started later, by the first row that calls up().
const int s_nRegistered = registerAll();

} // namespace
