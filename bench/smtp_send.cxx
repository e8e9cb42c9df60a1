// SMTP sending against a private Postfix, the library and curl on the same
// work in one run: one 20 MiB message, and 1,000 small messages. Prints each
// side's figures and the ratios (library / curl; above 1 means faster).
//
// Small messages go over one connection, one transaction (MAIL, RCPT, DATA)
// each: the library on one connection it opens, curl from one process with
// URL globbing, reusing its connection. The large message is one connection
// each, one curl process. Postfix is started from tests/peers/ for the run.
#include "support.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/smtp/smtpconnection.hxx>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace
{

using inet::INetCoreSMTPConnection;
using namespace inet::bench;

// The Postfix of this run, started on first use and stopped at exit.
struct Postfix : Peer
{
    Postfix() : Peer("postfix", "smtp") {}
};

Postfix& postfix()
{
    static Postfix s_aPostfix;
    return s_aPostfix;
}

std::string makeMessage(size_t nBodyBytes, int nIndex)
{
    std::string s = "From: bench@inet.test\r\nTo: sink@inet.test\r\nSubject: bench " +
                    std::to_string(nIndex) + "\r\n\r\n";
    std::string aLine(74, 'x');
    while (s.size() < nBodyBytes)
        s += aLine + "\r\n";
    return s;
}

struct Step : Answer
{
    static int on(INetCoreSMTPConnection* c, int nCode, inet::String* pText, void* p)
    {
        return onAnswer<Step>(c, nCode, pText, p);
    }
    bool wait() { return Answer::wait(120000); }
};

// A connection to the run's Postfix, opened and greeted; null on failure.
inet::ORef<INetCoreSMTPConnection> openConnection(Step& s)
{
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    x->SetHeloName("bench.inet.test");
    const Postfix& p = postfix();
    if (!x->Open(p.aHost.c_str(), p.Port(), &Step::on, &s) || !s.wait() || s.nCode != 250)
        return inet::ORef<INetCoreSMTPConnection>();
    return x;
}

// One transaction (MAIL, RCPT, DATA); true when the server took the mail.
bool transaction(INetCoreSMTPConnection& rConn, Step& s, const std::string& rMessage)
{
    if (!rConn.MailFrom("bench@inet.test", &Step::on, &s) || !s.wait() || s.nCode != 250)
        return false;
    if (!rConn.MailTo("sink@inet.test", &Step::on, &s) || !s.wait() || s.nCode != 250)
        return false;
    MemoryMessage aMsg(rMessage);
    return rConn.TransferData(aMsg, &Step::on, &s) && s.wait() && s.nCode == 250;
}

bool quit(INetCoreSMTPConnection& rConn, Step& s)
{
    bool bOk = rConn.Close(&Step::on, &s) && s.wait() && s.nCode == 221;
    rConn.Destroy();
    return bOk;
}

// One message on a connection of its own.
bool sendOne(const std::string& rMessage)
{
    Step s;
    inet::ORef<INetCoreSMTPConnection> x = openConnection(s);
    return x.is() && transaction(*x, s, rMessage) && quit(*x, s);
}

bool up(benchmark::State& state)
{
    if (postfix().bUp)
        return true;
    state.SkipWithError("postfix did not start");
    return false;
}

const size_t kLarge = 20u << 20;
const int kSmall = 1000;

void BM_LargeLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    const std::string aMsg = makeMessage(kLarge, 0);
    timedRounds(state, "large.library", double(aMsg.size()) / (1 << 20), "send failed",
                [&] { return sendOne(aMsg); });
    state.SetBytesProcessed(int64_t(aMsg.size()) * state.iterations());
}

void BM_LargeCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    const std::string aMsg = makeMessage(kLarge, 0);
    std::string aFile = postfix().aDir + "/large.eml";
    std::ofstream(aFile, std::ios::binary) << aMsg;
    std::string aCmd = "curl -s --url smtp://" + postfix().aHost + ":" + postfix().aPort +
                       "/bench.inet.test --mail-from bench@inet.test --mail-rcpt sink@inet.test "
                       "--upload-file " +
                       aFile;
    timedRounds(state, "large.curl", double(aMsg.size()) / (1 << 20), "curl failed",
                [&] { return std::system(aCmd.c_str()) == 0; });
    state.SetBytesProcessed(int64_t(aMsg.size()) * state.iterations());
}

void BM_SmallLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    const std::string aMsg = makeMessage(600, 1);
    timedRounds(state, "small.library", kSmall, "send failed",
                [&]
                {
                    // One connection, one transaction per message.
                    Step s;
                    inet::ORef<INetCoreSMTPConnection> x = openConnection(s);
                    bool bOk = x.is();
                    for (int i = 0; bOk && i < kSmall; ++i)
                        bOk = transaction(*x, s, aMsg);
                    return bOk && quit(*x, s);
                });
    state.SetItemsProcessed(int64_t(kSmall) * state.iterations());
}

void BM_SmallCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    const std::string aMsg = makeMessage(600, 1);
    std::string aFile = postfix().aDir + "/small.eml";
    std::ofstream(aFile, std::ios::binary) << aMsg;
    std::string aCmd = "curl -s --mail-from bench@inet.test --mail-rcpt sink@inet.test "
                       "--upload-file " +
                       aFile + " 'smtp://" + postfix().aHost + ":" + postfix().aPort + "/bench[1-" +
                       std::to_string(kSmall) + "].inet.test' >/dev/null";
    timedRounds(state, "small.curl", kSmall, "curl failed",
                [&] { return std::system(aCmd.c_str()) == 0; });
    state.SetItemsProcessed(int64_t(kSmall) * state.iterations());
}

void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state)
    {
    }
    auto f = figure;
    std::printf("large message: library %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n",
                f("large.library"), f("large.curl"), ratio(f("large.library"), f("large.curl")));
    std::printf("small messages: library %.0f msg/s, curl %.0f msg/s, ratio %.2f\n",
                f("small.library"), f("small.curl"), ratio(f("small.library"), f("small.curl")));
    std::fflush(stdout);
}

int registerBenchmarks()
{
    registerAlternating(3, {{"BM_LargeLibrary", BM_LargeLibrary}, {"BM_LargeCurl", BM_LargeCurl}});
    registerAlternating(2, {{"BM_SmallLibrary", BM_SmallLibrary}, {"BM_SmallCurl", BM_SmallCurl}});
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}

const int s_nRegistered = registerBenchmarks();

} // namespace
