// TLS against a private dovecot and Postfix, the library and curl on the
// same work in one run: POP3S RETR of one 20 MiB message, SMTP over
// STARTTLS of one 20 MiB message, and TLS handshakes (POP3S, up to the
// greeting). Both sides verify the server against the test CA. curl's own
// timers are used where it has them (time_total for RETR, time_appconnect
// for the handshake), so its process start-up is not counted against it;
// the SMTP row times one curl process, as bench/smtp_send does. Prints each
// side's figures and the ratio library / curl (above 1 means faster).
#include "support.hxx"

#include <inet/config/config.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/pop3/pop3connection.hxx>
#include <inet/smtp/smtpconnection.hxx>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

using inet::INetCorePOP3Connection;
using inet::INetCoreSMTPConnection;
using namespace inet::bench;

// 20 * 2^20 = 20,971,520 bytes, the least size of the message body or text on both sides.
const size_t kLarge = 20u << 20;
// Connections per round; the rates divide this by the round's time.
const int kHandshakes = 100;

// Starts the server and then places the large message in carol's mailbox, so that message 1 is
// there before the first RETR.
struct Dovecot : Peer
{
    Dovecot() : Peer("dovecot", "tls-pop3")
    {
        // Without a started peer MAILROOT is empty, and the path below would begin at the file
        // system's root.
        if (!bUp)
            return;
        std::string aRoot = Value("MAILROOT");
        // Written straight into the Maildir's new folder, so no delivery over SMTP is needed.
        std::ofstream f(aRoot + "/carol/new/1.M1P1.bench", std::ios::binary);
        f << "From: bench@inet.test\nTo: carol@inet.test\nSubject: large\n\n";
        // Lines of 75 bytes with the newline: the loop stops after 279,621 of them, at 20,971,575
        // bytes, so the body alone reaches kLarge without the headers.
        std::string aLine(74, 'x');
        aLine += '\n';
        for (size_t n = 0; n < kLarge; n += aLine.size())
            f << aLine;
        // Flushes the text to disk before the server can be asked for it.
        f.close();
        // The server may open the mailbox as another user than the one running the benchmark.
        std::system(("chmod -R a+rw " + aRoot).c_str());
    }
    unsigned short pop3s() const
    {
        // std::stoi throws on an empty string, so callers check up() first.
        return static_cast<unsigned short>(std::stoi(Value("POP3S_PORT")));
    }
};

// Needs no port of its own: STARTTLS begins on the ordinary port that Peer reads.
struct Postfix : Peer
{
    Postfix() : Peer("postfix", "tls-smtp") {}
};

Dovecot& dovecot()
{
    // Started at the first call and shared by all later rounds, so a run that selects no POP3 row
    // starts no dovecot. It is stopped by the destructor at process exit.
    static Dovecot s_aDovecot;
    return s_aDovecot;
}

Postfix& postfix()
{
    // Started on first use like dovecot(), and likewise kept until the process exits.
    static Postfix s_aPostfix;
    return s_aPostfix;
}

// The library trusts the CA of the peer it talks to.
void trust(const Peer& rPeer)
{
    static INetConfigRef s_xConfig; // held, so the setting outlives each connection
    if (!s_xConfig.Is())
        INetConfig::getOrCreate(s_xConfig);
    // Set again at the start of each library row, because the rows alternate between two peers and
    // each names its own TLS_CA.
    s_xConfig->setSecureSocketCertificatePath(rPeer.Value("TLS_CA").c_str());
}

// Counts the message bytes and drops them, so storing them costs nothing, just as curl writes to
// /dev/null.
class CountingStream : public INetCoreMessageOStream
{
public:
    int PutData(const char*, unsigned long n, void*) override
    {
        m_nBytes += n;
        return -2;
    }
    int PutMsgLine(const char*, unsigned long, void*) override { return -2; }
    size_t m_nBytes = 0;
};

// Tracks one command at a time. The callback casts its void pointer back to PopStep, so the
// address of a PopStep must be passed along with on.
struct PopStep : Answer
{
    static int on(INetCorePOP3Connection* c, int nCode, inet::String* pText, void* p)
    {
        return onAnswer<PopStep>(c, nCode, pText, p);
    }
    // The argument starts the command before ok is entered. One that did not start is not waited
    // for; otherwise the main thread runs for up to 300 seconds, and only code 1 counts as
    // success.
    bool ok(bool bStarted) { return bStarted && wait(300000) && nCode == 1; }
};

struct SmtpStep : Answer
{
    static int on(INetCoreSMTPConnection* c, int nCode, inet::String* pText, void* p)
    {
        return onAnswer<SmtpStep>(c, nCode, pText, p);
    }
    // As for POP3, but the caller names the expected reply code, since closing answers 221 where
    // the other steps answer 250.
    bool ok(bool bStarted, int nWant) { return bStarted && wait(300000) && nCode == nWant; }
};

// Marks the row as skipped when the peer is down; the caller must then return without entering its
// timing loop.
bool up(benchmark::State& state, const Peer& rPeer)
{
    if (rPeer.bUp)
        return true;
    state.SkipWithError((rPeer.aName + " did not start").c_str());
    return false;
}

// ---------------------------------------------------------------- POP3S RETR

void BM_RetrLibrary(benchmark::State& state)
{
    // The first call starts the server here, outside the timed part.
    const Dovecot& d = dovecot();
    if (!up(state, d))
        return;
    trust(d);
    for (auto _ : state)
    {
        // The sink and the step are declared before the connection, so they outlive this reference
        // to it.
        CountingStream aSink;
        PopStep s;
        auto t0 = Clock::now();
        inet::ORef<INetCorePOP3Connection> x(new INetCorePOP3Connection());
        x->SetTLS(inet::TlsMode::Implicit);
        // Each command starts only after the answer to the one before, and the first failure skips
        // the rest. Destroy follows either way.
        bool bOk = s.ok(x->Open(d.aHost.c_str(), d.pop3s(), &PopStep::on, &s)) &&
                   s.ok(x->LoginUser("carol", &PopStep::on, &s)) &&
                   s.ok(x->LoginPassword("carol-pw", &PopStep::on, &s)) &&
                   s.ok(x->RetrieveMail(1, aSink, &PopStep::on, &s)) &&
                   s.ok(x->Close(&PopStep::on, &s));
        x->Destroy();
        double t = seconds(t0);
        // The byte count also catches a transfer that reports success but came up short.
        if (!bOk || aSink.m_nBytes < kLarge)
            state.SkipWithError("RETR over TLS failed");
        state.SetIterationTime(t);
        // Bytes per second divided by 2^20 gives MiB/s: 20 MiB in 0.1 s is 200.
        keepBest("retr.library", aSink.m_nBytes / t / (1 << 20));
    }
}

void BM_RetrCurl(benchmark::State& state)
{
    const Dovecot& d = dovecot();
    if (!up(state, d))
        return;
    // The /1 in the URL asks for message 1, the one the library fetches. Only the time reaches
    // standard output, where timedCommand parses it; empty output reads as 0 and counts as a
    // failure.
    timedCommand(state,
                 "curl -s -o /dev/null -w '%{time_total}' --cacert " + d.Value("TLS_CA") +
                     " -u carol:carol-pw 'pop3s://" + d.aHost + ":" + d.Value("POP3S_PORT") + "/1'",
                 "curl", "retr.curl", double(kLarge) / (1 << 20));
}

// ---------------------------------------------------------------- SMTP STARTTLS

std::string largeMessage()
{
    // Lines end in CRLF as SMTP requires, unlike the mailbox file above. The headers count towards
    // kLarge here.
    std::string s = "From: bench@inet.test\r\nTo: sink@inet.test\r\nSubject: bench tls\r\n\r\n";
    std::string aLine(74, 'x');
    while (s.size() < kLarge)
        s += aLine + "\r\n";
    return s;
}

void BM_SmtpLibrary(benchmark::State& state)
{
    const Postfix& p = postfix();
    if (!up(state, p))
        return;
    trust(p);
    // Built once before the timing, so its cost is in no round.
    const std::string aMsg = largeMessage();
    timedRounds(state, "smtp.library", double(aMsg.size()) / (1 << 20), "send over TLS failed",
                [&]
                {
                    SmtpStep s;
                    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
                    x->SetHeloName("bench.inet.test");
                    x->SetTLS(inet::TlsMode::StartTls);
                    // It keeps a read position and only refers to aMsg, so each round needs a new
                    // one while the text is shared.
                    MemoryMessage aData(aMsg);
                    bool bOk = s.ok(x->Open(p.aHost.c_str(), p.Port(), &SmtpStep::on, &s), 250) &&
                               s.ok(x->MailFrom("bench@inet.test", &SmtpStep::on, &s), 250) &&
                               s.ok(x->MailTo("sink@inet.test", &SmtpStep::on, &s), 250) &&
                               s.ok(x->TransferData(aData, &SmtpStep::on, &s), 250) &&
                               s.ok(x->Close(&SmtpStep::on, &s), 221);
                    x->Destroy();
                    return bOk;
                });
}

void BM_SmtpCurl(benchmark::State& state)
{
    const Postfix& p = postfix();
    if (!up(state, p))
        return;
    const std::string aMsg = largeMessage();
    std::string aFile = p.aDir + "/large.eml";
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before curl opens it. It lies in the peer's folder and is removed with it.
    std::ofstream(aFile, std::ios::binary) << aMsg;
    // With --ssl-reqd curl fails rather than sending in plain text. The URL's path is the name
    // curl greets with, the same one the library sets.
    std::string aCmd = "curl -s --ssl-reqd --cacert " + p.Value("TLS_CA") + " --url smtp://" +
                       p.aHost + ":" + p.aPort +
                       "/bench.inet.test --mail-from bench@inet.test --mail-rcpt sink@inet.test "
                       "--upload-file " +
                       aFile;
    timedRounds(state, "smtp.curl", double(aMsg.size()) / (1 << 20), "curl failed",
                [&] { return std::system(aCmd.c_str()) == 0; });
}

// ---------------------------------------------------------------- handshakes

void BM_HandshakeLibrary(benchmark::State& state)
{
    const Dovecot& d = dovecot();
    if (!up(state, d))
        return;
    trust(d);
    // The amount is a count here, so the figure is connections per second: 100 in 0.5 s is 200.
    timedRounds(state, "hs.library", kHandshakes, "handshake failed",
                [&]
                {
                    for (int i = 0; i < kHandshakes; ++i)
                    {
                        PopStep s;
                        inet::ORef<INetCorePOP3Connection> x(new INetCorePOP3Connection());
                        x->SetTLS(inet::TlsMode::Implicit);
                        bool bOk = s.ok(x->Open(d.aHost.c_str(), d.pop3s(), &PopStep::on, &s));
                        // Dropped without logging in, so the time ends at the greeting; done
                        // before the test so that a failed connection is released too.
                        x->Destroy();
                        if (!bOk)
                            return false;
                    }
                    return true;
                });
}

void BM_HandshakeCurl(benchmark::State& state)
{
    const Dovecot& d = dovecot();
    if (!up(state, d))
        return;
    // One curl per connection; the sum of its time_appconnect (connect and
    // handshake, without its start-up).
    std::string aCmd = "for i in $(seq " + std::to_string(kHandshakes) +
                       "); do curl -s -o /dev/null -w '%{time_appconnect}\\n' --cacert " +
                       d.Value("TLS_CA") + " -u carol:carol-pw 'pop3s://" + d.aHost + ":" +
                       d.Value("POP3S_PORT") + "/'; done";
    for (auto _ : state)
    {
        // Curl prints one time per line. Reading stops at the end or at the first text that is no
        // number, and the count below then shows the shortfall.
        std::istringstream in(run(aCmd));
        double nSum = 0, n;
        int nCount = 0;
        while (in >> n)
        {
            nSum += n;
            ++nCount;
        }
        if (nCount != kHandshakes || nSum <= 0)
            state.SkipWithError("curl failed");
        // 100 times of 0.004 s add up to 0.4 s, or 250 per second. With no usable sum, 1 stands in
        // as the time and a figure of 0 leaves the best one unchanged.
        state.SetIterationTime(nSum > 0 ? nSum : 1);
        keepBest("hs.curl", nSum > 0 ? kHandshakes / nSum : 0);
    }
}

// Measures nothing itself; it prints the best figures that the other rows left in the shared map.
void BM_Ratio(benchmark::State& state)
{
    // The empty loop completes the iteration the benchmark library expects.
    for (auto _ : state)
    {
    }
    // A row that was skipped or filtered out reads as 0, and its ratio prints as 0.00 instead of
    // dividing by zero.
    auto f = figure;
    std::printf("POP3S RETR 20 MiB: library %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n",
                f("retr.library"), f("retr.curl"), ratio(f("retr.library"), f("retr.curl")));
    std::printf("SMTP STARTTLS 20 MiB: library %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n",
                f("smtp.library"), f("smtp.curl"), ratio(f("smtp.library"), f("smtp.curl")));
    std::printf("TLS handshakes: library %.0f/s, curl %.0f/s, ratio %.2f\n", f("hs.library"),
                f("hs.curl"), ratio(f("hs.library"), f("hs.curl")));
    std::fflush(stdout);
}

int registerAll()
{
    // Three rounds of six rows, with the two sides of each comparison next to each other.
    registerAlternating(3, {{"BM_RetrLibrary", BM_RetrLibrary},
                            {"BM_RetrCurl", BM_RetrCurl},
                            {"BM_SmtpLibrary", BM_SmtpLibrary},
                            {"BM_SmtpCurl", BM_SmtpCurl},
                            {"BM_HandshakeLibrary", BM_HandshakeLibrary},
                            {"BM_HandshakeCurl", BM_HandshakeCurl}});
    // Registered last so that it runs after the rounds whose figures it prints.
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}

// Initialising this constant performs the registration before main runs the benchmarks.
const int s_nRegistered = registerAll();

} // namespace
