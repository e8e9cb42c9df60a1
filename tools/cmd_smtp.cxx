// `inet smtp send --server HOST[:PORT] --from A --to B [--to C...] [--helo NAME]
// [--user NAME] [OPTIONS] [FILE|-]`: sends the message text of FILE (or standard input) to
// an SMTP server.
#include "command.hxx"
#include "common.hxx"
#include "facade.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/smtp/smtpconnection.hxx>
#include <inet/tcp/codes.hxx>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using inet::INetCoreSMTPConnection;
using namespace inet::tool;

// Prefix of every message here; usageError() also builds its hint from it, "(see inet smtp
// --help)".
constexpr const char* kTool = "inet smtp";
// Handed to each connection call in runSend() with the run's Session as data, which is where
// step() then looks for the reply code and text.
constexpr auto onReply = &onAnswer<INetCoreSMTPConnection>;

// The two %s at the end take the shared option and exit code texts as arguments, so a percent sign
// in those is printed as it stands. A new option needs a line here as well as a branch in
// runSend().
void help()
{
    outf("usage: inet smtp send --server HOST[:PORT] --from ADDR --to ADDR [--to ADDR]...\n"
         "                      [--helo NAME] [--user NAME] [--mail-rcpt-allowfails]\n"
         "                      [--facade] [OPTIONS] [FILE|-]\n"
         "\n"
         "Sends the message text of FILE (standard input when FILE is - or absent) to\n"
         "an SMTP server (port 25 unless given; --server also takes smtp://HOST:PORT,\n"
         "and smtps://HOST[:PORT] for TLS from the first byte, port 465 unless given).\n"
         "On success it prints one line on standard output:\n"
         "  sent BYTES bytes to ACCEPTED of RECIPIENTS recipient(s)\n"
         "Each refused recipient is named on standard error with the server's reply.\n"
         "\n"
         "  --server HOST[:PORT]    the server; an IPv6 address as [ADDR]:PORT\n"
         "  --from ADDR             the envelope sender (MAIL FROM)\n"
         "  --to ADDR               an envelope recipient (RCPT TO); repeat for more\n"
         "  --helo NAME             the name sent with HELO (a host name or [address])\n"
         "  --user NAME             log in with AUTH (PLAIN or LOGIN) as NAME, over TLS\n"
         "                          only (smtps:// or --starttls); the password from\n"
         "                          INET_PASSWORD, --netrc or a prompt\n"
         "  --mail-rcpt-allowfails  exit 0 although some recipients were refused\n"
         "                          (exit 7 without it)\n"
         "  --facade                send through the mail facade: the message is parsed,\n"
         "                          its From and To become --from and the --to list\n"
         "                          (Cc and Bcc are dropped), Date, Message-ID and\n"
         "                          X-Mailer are added where missing, and the facade\n"
         "                          runs the dialogue, without TLS (--helo and --user\n"
         "                          do not apply; -v shows the replies only)\n"
         "\n"
         "options:\n%s\n%s",
         kCommonOptionsHelp, kExitCodesHelp);
}

// The last reply as a line: "550 5.1.1 no such user" (lines joined by blanks).
std::string lastReply(const INetCoreSMTPConnection& r)
{
    inet::String a = r.GetLastReplyText();
    std::string aText = printable(std::string(a.GetBuffer(), a.Len()));
    int nCode = r.GetLastReplyCode();
    // Code 0 stands for a reply without a usable number, so only its text is shown, or a fixed
    // phrase when that is empty too.
    if (!nCode)
        return aText.empty() ? "an unreadable reply" : aText;
    return std::to_string(nCode) + (aText.empty() ? "" : " " + aText);
}

// Adds the SMTP judgement of replies to LineRun's waiting. The connection's transfer count serves
// as the progress value, so a long DATA that keeps moving does not run into the idle limit. The
// connection is held by reference and must outlive this object.
class SmtpRun : public LineRun
{
public:
    SmtpRun(const Options& rOptions, const Server& rServer, INetCoreSMTPConnection& rConn)
        : LineRun(kTool, rOptions, rServer, inet::CodeFamily::Smtp,
                  [&rConn] { return std::uint64_t(rConn.GetTransferCount()); }),
          m_rConn(rConn)
    {
    }

    // 0 when the command got nExpect; otherwise the exit code, with the
    // cause printed unless bQuiet (a refused recipient is told by the caller).
    // nEarlier: the code of the reply before the last one (220 to Open, 354
    // to DATA), shown by -v when that reply came.
    int step(const char* pName, bool bStarted, int nExpect, Meter* pMeter = nullptr,
             unsigned long nLimitMs = 0, bool bQuiet = false, int nEarlier = 0)
    {
        // await() deals with a call that did not start (exit 2 here), a timeout and negative event
        // codes, and has printed the cause by then. Below this line the code is not negative and
        // still has to be compared with nExpect.
        if (int e = await(pName, bStarted, kExitUsage, pMeter, nLimitMs))
            return e;
        const int nCode = m_aSession.nCode;
        if (nCode == inet::LINE_DATA_FAILED)
            return kExitFailure; // the caller names the file
        // The connection runs greeting and HELO, or DATA and the text, as one command with one
        // answer, so the log lines for the first half can only be written once the whole is over.
        if (m_aLog.on() && nEarlier)
        {
            // The callback's text gathers the command's replies: what comes
            // before the last one is the greeting (220) or the 354.
            inet::String aLast = m_rConn.GetLastReplyText();
            const std::string& rAll = m_aSession.aText;
            std::string aTail(aLast.GetBuffer(), aLast.Len());
            // Cuts the last reply off the end of the gathered text. With "ready" followed by
            // "hello" gathered and "hello" as the last reply, the rest is logged as "220 ready".
            // When both are the same length there was one reply only, and nothing is logged here.
            if (rAll.size() > aTail.size() &&
                rAll.compare(rAll.size() - aTail.size(), aTail.size(), aTail) == 0)
                m_aLog.received(std::to_string(nEarlier) + " " +
                                printable(rAll.substr(0, rAll.size() - aTail.size())));
            if (nEarlier == 220)
                m_aLog.sent(m_aHeloVerb + " " + m_aHelo);
        }
        m_aLog.received(lastReply(m_rConn));
        // 251 (user not local, will forward) is also a yes to RCPT TO, so it passes wherever 250
        // is expected.
        if (nCode == nExpect || (nExpect == 250 && nCode == 251))
            return 0;
        // Told apart from a refusal, since the dialogue itself went wrong. It is printed even with
        // bQuiet, because the caller words its own message for kExitRefused only.
        if (nCode == inet::SMTP_OUT_OF_STEP)
        {
            error(kTool, "%s: %s: %s", pName, inet::describe(inet::CodeFamily::Smtp, nCode),
                  lastReply(m_rConn).c_str());
            return kExitProtocol;
        }
        if (!bQuiet)
            error(kTool, "%s refused: %s", pName, lastReply(m_rConn).c_str());
        return kExitRefused;
    }

    // The HELO name as -v shows it.
    void setHelo(const std::string& r, const char* pVerb)
    {
        // Affects the -v output alone; the name really sent is set on the connection with
        // SetHeloName().
        m_aHelo = r;
        m_aHeloVerb = pVerb;
    }

private:
    INetCoreSMTPConnection& m_rConn;
    std::string m_aHelo;
    std::string m_aHeloVerb = "HELO";
};

// --facade: the same send through the mail facade.
int runSendFacade(const Options& rOptions, const Server& rServer, const std::string& rFrom,
                  const std::vector<std::string>& rTo, std::FILE* pFile, const std::string& rFile,
                  bool bAllowFails)
{
    // Message and document come before the facade, which ends first.
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    std::string aError;
    // Reads and parses the whole message before any connection is made, so an unreadable file
    // costs the server nothing.
    if (!readMessage(pFile, aMsg, aDoc, aError))
    {
        error(kTool, "cannot read %s: %s", rFile.c_str(), aError.c_str());
        return kExitFailure;
    }
    // Builds one header value from the list: a@x and b@x become "a@x, b@x".
    std::string aList;
    for (const std::string& r : rTo)
        aList += (aList.empty() ? "" : ", ") + r;
    aMsg.SetFrom(rFrom.c_str());
    aMsg.SetTo(aList.c_str());
    // Cc and Bcc are emptied so that the recipients are those of --to alone, which is also the
    // list the replies are matched against below.
    aMsg.SetCC("");
    aMsg.SetBCC("");

    FacadeRun run(kTool, rOptions, rServer, inet::CodeFamily::Smtp,
                  [](INetCoreMailer& m) { return m.SendGetTransferCount(); });
    INetCoreMailer& m = run.mailer();
    run.log().note("connecting to " + rServer.name());
    int nExit = run.step(
        "connect",
        m.SendOpenConnection(rServer.aHost.c_str(), rServer.nPort, run.callback(), run.data()),
        [](int n) { return n == 250; }, kExitRefused, rOptions.nConnectTimeoutMs);
    // Each recipient's reply comes negated, in the order of the --to list.
    size_t nNext = 0, nAccepted = 0;
    // Set after the connect step and before SendMail(), whose recipient replies it counts. It
    // captures locals by reference, so it must not be called after this function returns.
    run.aProgress = [&](int nCode, inet::String* pText)
    {
        // Replies carry no address, so the position decides: the second call belongs to rTo[1]. A
        // surplus reply is shown with "?" instead of reading past the list.
        const std::string aTo = nNext < rTo.size() ? rTo[nNext] : "?";
        ++nNext;
        const std::string aText =
            pText ? printable(std::string(pText->GetBuffer(), pText->Len())) : "";
        run.log().received("RCPT TO:<" + aTo + "> " + std::to_string(-nCode) + " " + aText);
        // The codes arrive as -250 and -251 for accepted recipients. Anything else is reported,
        // but does not end the send here.
        if (nCode == -250 || nCode == -251)
            ++nAccepted;
        else
            error(kTool, "recipient %s refused: %d %s", aTo.c_str(), -nCode, aText.c_str());
    };
    unsigned long nBytes = 0;
    if (!nExit)
    {
        run.log().sent("SendMail");
        nExit = run.step("send", m.SendMail(aMsg, run.callback(), run.data()),
                         [](int n) { return n == 250; });
        // Taken before the connection is closed below, for the line printed on success.
        nBytes = m.SendGetTransferCount();
        // A 451 without text while nobody was accepted is told as a send without recipients and
        // keeps exit code 6. The two branches after it turn a refusal into the codes that the
        // direct path gives for the same events: 10 for out of step, 1 for unreadable data.
        if (nExit == kExitRefused && run.session().nCode == 451 && run.session().aText.empty() &&
            nAccepted == 0)
            error(kTool, "no recipient was accepted; nothing sent");
        else if (nExit == kExitRefused && run.session().nCode == inet::SMTP_OUT_OF_STEP)
            nExit = kExitProtocol;
        else if (nExit == kExitRefused && run.session().nCode == inet::LINE_DATA_FAILED)
            nExit = kExitFailure;
    }
    // After a timeout no QUIT is tried, as it would mean waiting on the same silent server again.
    // The result of QUIT is ignored, so it cannot turn a finished send into a failure.
    if (!run.timedOut() && m.SendIsOpen())
    {
        run.log().sent("SendCloseConnection");
        run.step("QUIT", m.SendCloseConnection(run.callback(), run.data()),
                 [](int n) { return n == 221; });
    }
    if (nExit)
        return nExit;
    outf("sent %lu bytes to %zu of %zu recipient(s)\n", nBytes, nAccepted, rTo.size());
    // With 2 of 3 recipients accepted the line above reads "2 of 3" and the exit code is 7, or 0
    // with --mail-rcpt-allowfails.
    if (nAccepted < rTo.size() && !bAllowFails)
        return kExitPartial;
    return kExitOk;
}

// Checks all arguments, gets the password and opens the file before it connects, so that usage
// errors show up without network traffic. Then it goes through connect, AUTH, MAIL FROM, each RCPT
// TO, DATA and QUIT. nExit holds the first failure, and each later stage but QUIT runs only while
// it is 0.
int runSend(int argc, char** argv)
{
    Options aOptions;
    std::string aServerText, aFrom, aHelo, aFile, aUser;
    bool bAllowFails = false, bHaveFile = false, bFacade = false;
    std::vector<std::string> aTo;
    // Gets the arguments that takeCommonOption() does not know. i is a reference so that an option
    // can step over its value; a nonzero return ends the parsing with that exit code.
    const auto take = [&](int& i)
    {
        std::string a = argv[i];
        if (a == "--server" || a == "--from" || a == "--to" || a == "--helo" || a == "--user")
        {
            // The next argument is taken as the value whatever it looks like, even when it begins
            // with a dash.
            if (i + 1 >= argc)
                return usageError(kTool, "%s needs a value", a.c_str());
            std::string v = argv[++i];
            if (a == "--server")
                aServerText = v;
            else if (a == "--from")
                aFrom = v;
            else if (a == "--helo")
                aHelo = v;
            else if (a == "--user")
                aUser = v;
            else
                aTo.push_back(v);
        }
        else if (a == "--mail-rcpt-allowfails")
            bAllowFails = true;
        else if (a == "--facade")
            bFacade = true;
        else if (a.size() > 1 && a[0] == '-')
            return usageError(kTool, "unknown option %s", a.c_str());
        else if (bHaveFile)
            return usageError(kTool, "one message FILE only ('%s' is one too many)", a.c_str());
        else
        {
            // A lone "-" also ends up here, since the option test above wants more than one
            // character.
            aFile = a;
            bHaveFile = true;
        }
        return 0;
    };
    // Starts at 2 because argv[0] is "smtp" and argv[1] is "send". The help function is null since
    // runSmtp() has already looked for --help.
    if (auto nExit = readArguments(argc, argv, 2, kTool, nullptr, aOptions, take))
        return *nExit;
    if (aServerText.empty() || aFrom.empty() || aTo.empty())
        return usageError(kTool, "--server, --from and at least one --to are needed");
    Server aServer;
    std::string aError;
    bool bImplicit = takeSecureScheme(aServerText, "smtps", "smtp");
    if (!parseHostPort(aServerText, inet::INetProtocol::Smtp, aServer, aError))
        return usageError(kTool, "--server: %s", aError.c_str());
    if (bImplicit && !hasWrittenPort(aServerText))
        aServer.nPort = 465;
    inet::TlsMode eTls;
    // eTls is set only when this returns true; on false the message is already printed.
    if (!tlsMode(aOptions, kTool, bImplicit, eTls))
        return kExitUsage;
    // The facade's connections speak plain SMTP.
    if (bFacade && (eTls != inet::TlsMode::None || !aUser.empty()))
        return usageError(kTool, "--facade sends without TLS or AUTH (no smtps://, --starttls "
                                 "or --user)");
    std::string aPassword;
    if (!aUser.empty())
    {
        // A password never goes over plaintext.
        if (eTls == inet::TlsMode::None)
            return usageError(kTool, "--user needs TLS: smtps:// or --starttls");
        // Set before getPassword(), which uses the name to choose a netrc entry and to word the
        // prompt.
        aServer.aUser = aUser;
        if (!getPassword(aOptions, kTool, aServer, aPassword))
            return kExitUsage;
    }
    if (aFile.empty())
        aFile = "-";
    std::FILE* pFile = aFile == "-" ? stdin : std::fopen(aFile.c_str(), "rb");
    if (!pFile)
    {
        error(kTool, "cannot read %s: %s", aFile.c_str(), std::strerror(errno));
        return kExitFailure;
    }
    // The size serves the meter's percentage only. A pipe or terminal has no size to go by, so it
    // stays 0 and the meter leaves the percentage out.
    struct stat aStat
    {
    };
    std::uint64_t nSize = fstat(fileno(pFile), &aStat) == 0 && S_ISREG(aStat.st_mode)
                              ? std::uint64_t(aStat.st_size)
                              : 0;

    if (bFacade)
    {
        int e = runSendFacade(aOptions, aServer, aFrom, aTo, pFile, aFile, bAllowFails);
        // The file is closed by the function that opened it; standard input is left open.
        if (pFile != stdin)
            std::fclose(pFile);
        return e;
    }

    // The source comes before the connection, whose guard ends it first.
    FileMessageStream aMsg(pFile);
    int nExit = 0;
    int nAccepted = 0;
    unsigned long nBytes = 0;
    {
        inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
        // The inner block makes guard and connection end before pFile is closed further down,
        // because TransferData() reads from it through aMsg.
        DestroyGuard<INetCoreSMTPConnection> aGuard(x.get());
        SmtpRun run(aOptions, aServer, *x);
        Session& s = run.session();
        // Installed before Open() so that a close at any later point is noted in the session; the
        // wait after QUIT relies on it.
        x->SetTerminateCallback(&onClosed<INetCoreSMTPConnection>, &s);
        // Checked before Open(), so a bad name is a usage error and not a refusal by the server.
        // This early return has to close the file itself.
        if (!aHelo.empty() && !x->SetHeloName(aHelo.c_str()))
        {
            if (pFile != stdin)
                std::fclose(pFile);
            return usageError(kTool, "--helo %s is not a host name or address literal",
                              aHelo.c_str());
        }
        // Both TLS settings must be in place before Open(), which starts the session.
        x->SetTLS(eTls);
        x->SetTLSVerify(!aOptions.bInsecure);
        run.setHelo(aHelo.empty() ? "(the local host name)" : aHelo,
                    eTls == inet::TlsMode::None ? "HELO" : "EHLO");
        run.log().note("connecting to " + aServer.name());
        // One step covers connecting, greeting and HELO: 250 answers the HELO, and 220 is the
        // earlier code for the log. The connect timeout replaces the general one for this step.
        nExit = run.step("connect", x->Open(aServer.aHost.c_str(), aServer.nPort, onReply, &s), 250,
                         nullptr, aOptions.nConnectTimeoutMs, false, 220);
        if (!nExit && !aUser.empty())
        {
            // Stars are logged in place of the credentials; Dialogue itself masks nothing.
            run.log().sent("AUTH **** (as " + aUser + ")");
            // A false return is treated as the server offering no mechanism that can be used,
            // which counts as a failed login (exit 5), not as a usage error.
            bool bStarted = x->Authenticate(aUser.c_str(), aPassword.c_str(), onReply, &s);
            if (!bStarted)
            {
                error(kTool, "%s offers no AUTH PLAIN or LOGIN", aServer.name().c_str());
                nExit = kExitLogin;
            }
            else if ((nExit = run.step("AUTH", true, 235)) == kExitRefused)
                nExit = kExitLogin;
        }
        std::fill(aPassword.begin(), aPassword.end(), '\0');
        if (!nExit)
        {
            run.log().sent("MAIL FROM:<" + aFrom + ">");
            nExit = run.step("MAIL FROM", x->MailFrom(aFrom.c_str(), onReply, &s), 250);
        }
        // A refused address does not stop the loop, but a timeout, a closed connection or a
        // protocol error does. With three recipients and the second refused, nAccepted ends at 2
        // and the message still goes out.
        for (size_t i = 0; !nExit && i < aTo.size(); ++i)
        {
            run.log().sent("RCPT TO:<" + aTo[i] + ">");
            bool bStarted = x->MailTo(aTo[i].c_str(), onReply, &s);
            if (!bStarted)
            {
                error(kTool, "recipient %s is not an address that can be sent", aTo[i].c_str());
                // Nothing was sent for this address, so there is no reply to wait for. It is left
                // out of nAccepted and so leads to the partial result at the end.
                continue;
            }
            // Quiet, because the message below names the address, which step() does not know.
            int e = run.step("RCPT TO", bStarted, 250, nullptr, 0, true);
            if (!e)
                ++nAccepted;
            else if (e == kExitRefused)
                error(kTool, "recipient %s refused: %s", aTo[i].c_str(), lastReply(*x).c_str());
            else
                nExit = e;
        }
        // DATA without a recipient would be pointless, so the run ends as refused; the QUIT below
        // is still sent.
        if (!nExit && nAccepted == 0)
        {
            error(kTool, "no recipient was accepted; nothing sent");
            nExit = kExitRefused;
        }
        if (!nExit)
        {
            Meter aMeter(aOptions, nSize);
            run.log().sent("DATA");
            // 354 invites the text and 250 accepts the message. The meter is passed here only, as
            // this is the one step that moves a lot of data.
            nExit =
                run.step("DATA", x->TransferData(aMsg, onReply, &s), 250, &aMeter, 0, false, 354);
            nBytes = x->GetTransferCount();
            // step() returns kExitFailure without a message when the source could not be read,
            // since it does not know the file name. EIO stands in when the stream kept no error
            // number.
            if (nExit == kExitFailure)
                error(kTool, "cannot read %s: %s; the server drops the message", aFile.c_str(),
                      std::strerror(aMsg.failed() ? aMsg.failed() : EIO));
        }
        // Also reached after a refusal, so that the server gets a proper end of session. After a
        // timeout the block is left without QUIT.
        if (!run.timedOut() && x->IsOpen())
        {
            run.log().sent("QUIT");
            // Once QUIT is answered, gives the server up to 5 seconds to close its side. nExit
            // does not change, whatever comes of it.
            if (!run.step("QUIT", x->Close(onReply, &s), 221))
                inet::Application::RunUntil([&] { return s.bClosed; }, 5000);
        }
    }
    if (pFile != stdin)
        std::fclose(pFile);
    if (nExit)
        return nExit;
    outf("sent %lu bytes to %d of %zu recipient(s)\n", nBytes, nAccepted, aTo.size());
    if (size_t(nAccepted) < aTo.size() && !bAllowFails)
        return kExitPartial;
    return kExitOk;
}

// Looks for --help before the command word, so "inet smtp --help" works without "send".
int runSmtp(int argc, char** argv)
{
    if (wantsHelp(argc, argv))
    {
        help();
        return kExitOk;
    }
    if (argc >= 2 && !std::strcmp(argv[1], "send"))
        return runSend(argc, argv);
    // Both formats take exactly one string, so the same call serves both cases; the second gets an
    // empty one.
    return usageError(kTool, argc >= 2 ? "unknown command '%s'" : "no command given%s",
                      argc >= 2 ? argv[1] : "");
}

} // namespace

// Runs before main() as a static constructor; the first argument is both the command's name and
// part of the variable's name.
INET_TOOL_COMMAND(smtp, "send a message to an SMTP server", runSmtp);
