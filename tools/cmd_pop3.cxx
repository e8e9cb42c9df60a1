// `inet pop3 list|uidl|retr N|dele N [OPTIONS] pop3://USER@HOST[:PORT]/`: logs
// in to a POP3 server and lists the messages, their unique ids, prints one
// message or deletes one. The password comes from INET_PASSWORD, a netrc
// file or a prompt on the terminal, never from the command line or the URL.
#include "command.hxx"
#include "common.hxx"
#include "facade.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/pop3/pop3connection.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{

using inet::INetCorePOP3Connection;
using namespace inet::tool;

constexpr const char* kTool = "inet pop3";
// One handler serves all commands: no call here delivers entries through the callback, so nothing
// has to be sorted out before onAnswer, as the news command must do.
constexpr auto onReply = &onAnswer<INetCorePOP3Connection>;

void help()
{
    // The two %s at the end take the common options and the exit codes, in that order; a literal
    // percent sign added to the text would have to be doubled.
    outf("usage: inet pop3 list|uidl|retr N|dele N [--facade] [OPTIONS]\n"
         "                 pop3://USER@HOST[:PORT]/\n"
         "\n"
         "Logs in to a POP3 server (port 110 unless given; pop3s:// for TLS from the\n"
         "first byte, port 995 unless given) and\n"
         "  list    prints one line per message: NUMBER SIZE (octets, as the server counts)\n"
         "  uidl    prints one line per message: NUMBER UNIQUE-ID (the server's numbers)\n"
         "  retr N  writes message N to standard output as the server sends it (CR LF)\n"
         "  dele N  deletes message N (when the server accepts QUIT) and prints 'deleted N'\n"
         "\n"
         "The password comes from INET_PASSWORD, from --netrc, or from a prompt on the\n"
         "terminal that names the user and host; never from the command line or the URL.\n"
         "\n"
         "  --facade  run the command through the mail facade, without TLS; retr then\n"
         "            prints the message as the facade parsed it, generated again\n"
         "\n"
         "options:\n%s\n%s",
         kCommonOptionsHelp, kExitCodesHelp);
}

// Runs the commands of one session, each to its end.
class Pop3Run : public LineRun
{
public:
    // The counter lambda refers to rConn, so the connection must outlive this object. runPop3
    // declares the connection first, and it is therefore destroyed last.
    Pop3Run(const Options& rOptions, const Server& rServer, INetCorePOP3Connection& rConn)
        : LineRun(kTool, rOptions, rServer, inet::CodeFamily::Pop3,
                  [&rConn] { return std::uint64_t(rConn.GetRetrieveCount()); })
    {
    }

    // 0 when the command answered "+OK"; otherwise the exit code, with the
    // cause printed. bLogin: a refusal is a refused login.
    int step(const char* pName, bool bStarted, bool bLogin = false, Meter* pMeter = nullptr,
             unsigned long nLimitMs = 0)
    {
        // A nonzero result is passed on as the exit code, and the session is not read, because its
        // code and text count only after a completed wait.
        if (int e = await(pName, bStarted, kExitFailure, pMeter, nLimitMs))
            return e;
        const Session& s = m_aSession;
        // The text comes without its leading sign, which is put back for the log: "OK ready" is
        // recorded as "+OK ready".
        m_aLog.received((s.nCode == inet::POP3_POSITIVE ? "+" : "-") + s.aText);
        if (s.nCode == inet::POP3_POSITIVE)
            return 0;
        // Asked before the server is blamed, and also while quiet: a nonzero result takes the
        // place of the refusal.
        if (int e = outputFailed(pName))
            return e;
        // A failure without any text gives nothing to quote, so it counts as an unreadable reply
        // with its own exit code, not as a refusal.
        if (s.aText.empty())
        {
            if (!m_bQuiet)
                error(kTool, "%s: unreadable reply from %s", pName, m_rServer.name().c_str());
            return kExitProtocol;
        }
        if (!m_bQuiet)
            error(kTool, "%s refused: -%s", pName, printable(s.aText).c_str());
        // The two login steps pass bLogin, so a wrong user or password can be told from a refused
        // command by the exit code.
        return bLogin ? kExitLogin : kExitRefused;
    }

    // Refusals and unreadable replies are not told while set.
    void setQuiet(bool b) { m_bQuiet = b; }

private:
    // Silences the two messages in step() only; the log entry and the exit code stay the same, so
    // the caller can still act on the result.
    bool m_bQuiet = false;
};

// --facade: the same command through the mail facade.
int runPop3Facade(const Options& rOptions, const Server& rServer, const std::string& rCmd,
                  unsigned long nNumber, std::string& rPassword)
{
    // The message comes before the facade, which ends first.
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    aMsg.SetDocumentStream(&aDoc);
    FacadeRun run(kTool, rOptions, rServer, inet::CodeFamily::Pop3,
                  [](INetCoreMailer& m) { return m.RecvGetTransferCount(); });
    INetCoreMailer& m = run.mailer();
    // A POP3 command either succeeds or fails, so one code is compared, not a class of codes.
    const auto ok = [](int n) { return n == inet::POP3_POSITIVE; };
    run.log().note("connecting to " + rServer.name());
    int nExit = run.step(
        "connect",
        m.RecvOpenConnection(rServer.aHost.c_str(), rServer.nPort, run.callback(), run.data()), ok,
        kExitRefused, rOptions.nConnectTimeoutMs);
    if (!nExit)
    {
        run.log().sent("RecvLogin " + rServer.aUser + " ****");
        // The facade takes user and password in one call, so a refusal of either ends with the
        // login exit code.
        nExit = run.step(
            "login",
            m.RecvLogin(rServer.aUser.c_str(), rPassword.c_str(), run.callback(), run.data()), ok,
            kExitLogin);
    }
    // Runs after a failed connect or login as well, and overwrites the string of runPop3, to which
    // rPassword refers.
    std::fill(rPassword.begin(), rPassword.end(), '\0');
    // Both listing commands fill this list, but with different types: mail list entries for list,
    // strings for uidl. The cast in each loop has to match the call before it.
    inet::List aList;
    if (!nExit && rCmd == "list")
    {
        nExit = run.step("LIST", m.RecvMailList(aList, run.callback(), run.data()), ok);
        // The loop runs after a failure too, so that entries already delivered are freed; only the
        // printing depends on success.
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
            if (!nExit)
                outf("%u %llu\n", e->m_nNumber, static_cast<unsigned long long>(e->m_nSize));
            delete e;
        }
    }
    else if (!nExit && rCmd == "uidl")
    {
        // The facade's list has the ids in server order; nothing was deleted
        // in this session, so the numbers run from 1.
        nExit = run.step("UIDL", m.RecvUniqueIdList(aList, run.callback(), run.data()), ok);
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<inet::String*>(aList.GetObject(i));
            if (!nExit)
                outf("%zu %s\n", i + 1, e->GetBuffer());
            delete e;
        }
    }
    else if (!nExit && rCmd == "retr")
    {
        nExit = run.step("RETR", m.RecvMail(nNumber, aMsg, run.callback(), run.data()), ok);
        // EIO stands in when the write failed without a recorded error number.
        if (!nExit && !printMessage(aMsg))
        {
            error(kTool, "cannot write standard output: %s",
                  std::strerror(outputError() ? outputError() : EIO));
            nExit = kExitWrite;
        }
    }
    else if (!nExit && rCmd == "dele")
        nExit = run.step("DELE", m.RecvDeleteMail(nNumber, run.callback(), run.data()), ok);
    if (!run.timedOut() && m.RecvIsOpen())
    {
        // DELE takes effect with the answer to QUIT.
        int nQuit = run.step("QUIT", m.RecvCloseConnection(run.callback(), run.data()), ok);
        // The result of QUIT counts only for dele, and only if DELE itself was accepted. An
        // earlier failure keeps its own code, and for the other commands a bad QUIT changes
        // nothing.
        if (rCmd == "dele" && !nExit)
        {
            nExit = nQuit;
            if (!nExit)
                outf("deleted %lu\n", nNumber);
        }
    }
    return nExit;
}

// Checks the command, the number, the URL and the TLS mode before it asks for a password, and
// connects last. The session then runs through runPop3Facade or directly: connect, USER, PASS, the
// one command, QUIT. Each step up to the command runs only while nExit is 0.
int runPop3(int argc, char** argv)
{
    Options aOptions;
    std::string aCmd, aNumber, aUrl;
    bool bFacade = false;
    const auto take = [&](int& i)
    {
        std::string a = argv[i];
        if (a == "--facade")
        {
            bFacade = true;
            return 0;
        }
        if (a.size() > 1 && a[0] == '-')
            return usageError(kTool, "unknown option %s", a.c_str());
        if (aCmd.empty())
            aCmd = a;
        else if ((aCmd == "retr" || aCmd == "dele") && aNumber.empty())
            aNumber = a;
        else if (aUrl.empty())
            aUrl = a;
        else
            return usageError(kTool, "one URL only ('%s' is one too many)", a.c_str());
        return 0;
    };
    if (auto nExit = readArguments(argc, argv, 1, kTool, help, aOptions, take))
        return *nExit;
    // Both formats contain one %s so that the same argument fits either; with no command it prints
    // an empty string.
    if (aCmd != "list" && aCmd != "uidl" && aCmd != "retr" && aCmd != "dele")
        return usageError(kTool, aCmd.empty() ? "no command given%s" : "unknown command '%s'",
                          aCmd.c_str());
    unsigned long long nNumber = 0;
    if ((aCmd == "retr" || aCmd == "dele") &&
        !parseNumber(aNumber.c_str(), 1, 0xFFFFFFFFu, nNumber))
        return usageError(kTool, "%s wants a message number from 1 on, not '%s'", aCmd.c_str(),
                          aNumber.c_str());
    if (aUrl.empty())
        return usageError(kTool, "no server URL given");
    Server aServer;
    std::string aError;
    bool bImplicit = takeSecureScheme(aUrl, "pop3s", "pop3");
    if (!parseUrl(aUrl, {inet::INetProtocol::Pop3}, false, aServer, aError))
        return usageError(kTool, "%s", aError.c_str());
    if (bImplicit && !hasWrittenPort(aUrl))
        aServer.nPort = 995;
    inet::TlsMode eTls;
    if (!tlsMode(aOptions, kTool, bImplicit, eTls))
        return kExitUsage;
    // The facade's connections speak plain POP3.
    if (bFacade && eTls != inet::TlsMode::None)
        return usageError(kTool, "--facade runs without TLS (no pop3s:// or --starttls)");
    std::string aPassword;
    // Asked for on every run, as all four commands come after a login.
    if (!getPassword(aOptions, kTool, aServer, aPassword))
        return kExitUsage;
    if (bFacade)
        return runPop3Facade(aOptions, aServer, aCmd, static_cast<unsigned long>(nNumber),
                             aPassword);

    // The sink comes before the connection, whose guard ends it first.
    PrintStream aOut;
    // Locals are destroyed in reverse order: first the run, which refers to the connection, then
    // the guard, then the connection, and the output sink last.
    inet::ORef<INetCorePOP3Connection> x(new INetCorePOP3Connection());
    DestroyGuard<INetCorePOP3Connection> aGuard(x.get());
    Pop3Run run(aOptions, aServer, *x);
    Session& s = run.session();
    x->SetTerminateCallback(&onClosed<INetCorePOP3Connection>, &s);
    x->SetTLS(eTls);
    x->SetTLSVerify(!aOptions.bInsecure);

    run.log().note("connecting to " + aServer.name());
    // Open is called while the arguments are evaluated, so step() waits for a connection attempt
    // already under way. This step alone is given the connect timeout.
    int nExit = run.step("connect", x->Open(aServer.aHost.c_str(), aServer.nPort, onReply, &s),
                         false, nullptr, aOptions.nConnectTimeoutMs);
    if (!nExit)
    {
        run.log().sent("USER " + aServer.aUser);
        // true marks a refusal as a failed login, here and for PASS. PASS is not sent when USER
        // was refused.
        nExit = run.step("USER", x->LoginUser(aServer.aUser.c_str(), onReply, &s), true);
    }
    if (!nExit)
    {
        run.log().sent("PASS ****");
        nExit = run.step("PASS", x->LoginPassword(aPassword.c_str(), onReply, &s), true);
    }
    // Done whatever the login gave, and before the command runs, so the password is not kept
    // during a long transfer.
    std::fill(aPassword.begin(), aPassword.end(), '\0');
    if (!nExit && aCmd == "list")
    {
        inet::List aList;
        run.log().sent("LIST");
        nExit = run.step("LIST", x->GetMailList(aList, onReply, &s));
        // Entries are freed even if LIST failed after delivering some of them; in that case none
        // is printed.
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
            if (!nExit)
                outf("%u %llu\n", e->m_nNumber, static_cast<unsigned long long>(e->m_nSize));
            delete e;
        }
    }
    else if (!nExit && aCmd == "uidl")
    {
        inet::List aList;
        run.log().sent("UIDL");
        nExit = run.step("UIDL", x->GetUniqueIdEntryList(aList, onReply, &s));
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetCorePOP3UniqueIdEntry*>(aList.GetObject(i));
            // The number comes from the entry, as the server sent it, and not from the position in
            // the list as in the facade's version.
            if (!nExit)
                outf("%u %s\n", e->m_nNumber, e->m_aUid.GetBuffer());
            delete e;
        }
    }
    else if (!nExit && aCmd == "retr")
    {
        // With a meter on screen, the size first, for the percentage.
        std::uint64_t nSize = 0;
        // File descriptor 2 is standard error. With it redirected, or with the silent option, the
        // extra LIST is saved and the meter gets size 0.
        if (!aOptions.bSilent && isatty(2))
        {
            INetCorePOP3MailListEntry aEntry;
            aEntry.m_nNumber = static_cast<std::uint32_t>(nNumber);
            run.log().sent("LIST " + aNumber);
            // Held for this one step: a refused LIST is no failure of retr, so it must not print
            // an error of its own.
            run.setQuiet(true);
            nExit = run.step("LIST", x->GetMailListEntry(aEntry, onReply, &s));
            run.setQuiet(false);
            nSize = aEntry.m_nSize;
            // Without the size the meter shows no percentage; RETR tells
            // whether the message is there.
            if (nExit == kExitRefused || nExit == kExitProtocol)
                nExit = 0;
        }
        // Refusals and unreadable replies were set back to 0 above. Other failures of LIST, such
        // as a broken wait, are still in nExit and keep RETR from being sent.
        if (!nExit)
        {
            Meter aMeter(aOptions, nSize);
            run.log().sent("RETR " + aNumber);
            nExit = run.step("RETR", x->RetrieveMail(nNumber, aOut, onReply, &s), false, &aMeter);
        }
        // Data still in the buffer may fail to be written only now, and without this flush the
        // command would report success for a message cut short.
        if (!nExit)
            nExit = flushOrReport(kTool);
    }
    else if (!nExit && aCmd == "dele")
    {
        run.log().sent("DELE " + aNumber);
        // Nothing is printed yet, as the message is only marked for deletion until the session
        // ends properly.
        nExit = run.step("DELE", x->DeleteMail(nNumber, onReply, &s));
    }
    if (!run.timedOut() && x->IsOpen())
    {
        // DELE takes effect with the answer to QUIT.
        run.log().sent("QUIT");
        int nQuit = run.step("QUIT", x->Close(onReply, &s));
        // If DELE was refused, its code stays and "deleted N" is not printed. If DELE was accepted
        // but QUIT failed, the code of QUIT becomes the exit code.
        if (aCmd == "dele" && !nExit)
        {
            nExit = nQuit;
            if (!nExit)
                outf("deleted %llu\n", nNumber);
        }
        // Only an accepted QUIT is worth waiting for: the loop runs until onClosed has marked the
        // session closed or the limit of 5000 is reached. The outcome of this wait does not touch
        // nExit.
        if (!nQuit)
            inet::Application::RunUntil([&] { return s.bClosed; }, 5000);
    }
    return nExit;
}

} // namespace

INET_TOOL_COMMAND(pop3, "list, read or delete mail on a POP3 server", runPop3);
