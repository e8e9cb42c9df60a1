// `inet news groups|group NAME|over NAME RANGE|article ID|post FILE [OPTIONS]
// news://[USER@]HOST[:PORT]/`: talks to a news server in reader mode: lists
// the groups, selects one, prints the overview of a range, prints an
// article, or posts the article in FILE ("-": standard input). With a user
// (in the URL or from --netrc) it logs in with AUTHINFO; the password comes
// from INET_PASSWORD, a netrc file or a prompt on the terminal, never from
// the command line or the URL.
#include "command.hxx"
#include "common.hxx"
#include "facade.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/tcp/codes.hxx>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using inet::INetCoreNNTPConnection;
using namespace inet::tool;

constexpr const char* kTool = "inet news";

void help()
{
    // The whole text is one format string: its two %s take the common options and the exit codes,
    // in that order, and a literal percent sign added here would have to be doubled.
    outf("usage: inet news COMMAND [OPTIONS] news://[USER@]HOST[:PORT]/\n"
         "\n"
         "Talks to a news server (port 119 unless given; nntp:// works too, nntps://\n"
         "for TLS from the first byte, port 563 unless given) in reader mode. Commands\n"
         "and what they print on standard output:\n"
         "  groups             one line per group: NAME COUNT FIRST LAST POSTING\n"
         "                     (POSTING: y, n or moderated)\n"
         "  group NAME         the server's answer: 211 COUNT FIRST LAST NAME\n"
         "  over NAME RANGE    one line per article: NUMBER<TAB>OVERVIEW FIELDS; RANGE is\n"
         "                     N, N-M (N <= M) or N- (from N to the group's last article)\n"
         "  article ID         article <ID> as the server sends it (CR LF)\n"
         "  post FILE          posts the article in FILE (- for standard input) and\n"
         "                     prints the server's answer: 240 TEXT\n"
         "\n"
         "With a user in the URL (or from --netrc) it logs in with AUTHINFO USER/PASS;\n"
         "the password comes from INET_PASSWORD, --netrc or a prompt on the terminal.\n"
         "\n"
         "  --facade  run the command through the mail facade, without TLS: article\n"
         "            prints the article as the facade parsed it, generated again, and\n"
         "            post adds Date, Message-ID and X-Newsreader where missing\n"
         "\n"
         "options:\n%s\n%s",
         kCommonOptionsHelp, kExitCodesHelp);
}

// Overview entries (-7) are printed as they come.
int onReply(INetCoreNNTPConnection* pConnection, int nCode, inet::String* pText, void* pData)
{
    // For code -7 pText does not point to a string but to an overview entry, hence the cast. This
    // case has to return before onAnswer, which would take the entry for the text of a reply.
    if (nCode == -7)
    {
        auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
        outf("%u\t%s\n", e->m_nNumber, e->m_aFields.GetBuffer());
        return 0;
    }
    return onAnswer(pConnection, nCode, pText, pData);
}

// The entries of a LIST, one line per group when bPrint; frees them.
void printGroups(inet::List& rList, bool bPrint)
{
    // Entries are deleted whether or not they are printed, so a LIST that fails halfway leaks none
    // of those it delivered. Afterwards rList still holds the dead pointers; both callers let it
    // go out of scope without reading it again.
    for (size_t i = 0; i < rList.Count(); ++i)
    {
        auto* e = static_cast<INetCoreNNTPGroupListEntry*>(rList.GetObject(i));
        // Bit 2 is tested before bit 1 and wins: flags 3 print "moderated", 1 prints "y" and 0
        // prints "n".
        if (bPrint)
            outf("%s %u %u %u %s\n", e->m_aName.GetBuffer(), e->m_nCount, e->m_nFirst, e->m_nLast,
                 (e->m_nFlags & 2)   ? "moderated"
                 : (e->m_nFlags & 1) ? "y"
                                     : "n");
        delete e;
    }
}

// Turns the reply left in the session into an exit code. The connection call is made while the
// arguments of step() are evaluated, so the command is already started when step() waits for its
// end and then judges code and text.
class NewsRun : public LineRun
{
public:
    // The counter lambda keeps a reference to rConn, so the connection has to outlive this object;
    // runNews declares it first for that reason.
    NewsRun(const Options& rOptions, const Server& rServer, INetCoreNNTPConnection& rConn)
        : LineRun(kTool, rOptions, rServer, inet::CodeFamily::Nntp,
                  [&rConn] { return std::uint64_t(rConn.GetTransferCount()); })
    {
    }

    // 0 when the reply's class is nClass; otherwise the exit code, with the
    // cause printed. bLogin: a refusal is a refused login.
    int step(const char* pName, bool bStarted, int nClass = 2, bool bLogin = false,
             Meter* pMeter = nullptr, unsigned long nLimitMs = 0)
    {
        // A nonzero result here ends the step before the session is looked at, because the code
        // and text in it count only after a completed wait.
        if (int e = await(pName, bStarted, kExitUsage, pMeter, nLimitMs))
            return e;
        const Session& s = m_aSession;
        // Stands before the log call and the class test because this code is not an answer of the
        // server and must not be recorded as one.
        if (s.nCode == inet::LINE_DATA_FAILED)
            return kExitFailure; // the caller names the file
        m_aLog.received(std::to_string(s.nCode) + s.aText);
        // Integer division keeps the first digit: 200 and 201 both give 2 and pass with the
        // default class, 381 gives 3 and passes only where 3 is asked for, 480 gives 4 and is a
        // refusal.
        if (s.nCode / 100 == nClass)
            return 0;
        // Asked before the server is blamed: a nonzero result from outputFailed takes the place of
        // the refusal.
        if (int e = outputFailed(pName))
            return e;
        // Only an unparsable reply without any text ends here. One that has text goes on to the
        // message below, which can show what the server sent.
        if (s.nCode == inet::NNTP_UNPARSABLE && s.aText.empty())
        {
            error(kTool, "%s: %s from %s", pName, inet::describe(inet::CodeFamily::Nntp, s.nCode),
                  m_rServer.name().c_str());
            return kExitProtocol;
        }
        error(kTool, "%s refused: %d%s", pName, s.nCode, printable(s.aText).insert(0, " ").c_str());
        // bLogin changes the exit code only; the printed message is the same for both kinds of
        // refusal.
        return bLogin ? kExitLogin : kExitRefused;
    }
};

// RANGE: "N", "N-M" with N <= M, or "N-" (rOpen; nLast then comes from GROUP).
bool parseRange(const std::string& r, unsigned long& rFirst, unsigned long& rLast, bool& rOpen)
{
    // Without a dash find gives npos, and substr(0, npos) is then the whole string, so "7" and the
    // first half of "7-9" go through the same parse.
    size_t nDash = r.find('-');
    unsigned long long a = 0, b = 0;
    // The first number must lie in 1 to 0xFFFFFFFF. The outputs are written once it is parsed,
    // even if the second half then fails, so callers may use them only when the result is true.
    if (!parseNumber(r.substr(0, nDash).c_str(), 1, 0xFFFFFFFFu, a))
        return false;
    rFirst = rLast = static_cast<unsigned long>(a);
    rOpen = false;
    if (nDash == std::string::npos)
        return true;
    // For "12-" the dash is at 2 and the size is 3, so nothing follows it and the range is open.
    // rLast stays 12 as a placeholder until the group's last number is known.
    if (nDash + 1 == r.size())
    {
        rOpen = true;
        return true;
    }
    // The first number is the lower bound of the second, which enforces N <= M: "9-5" fails
    // because 5 is below 9, while "5-5" is accepted.
    if (!parseNumber(r.substr(nDash + 1).c_str(), a, 0xFFFFFFFFu, b))
        return false;
    rLast = static_cast<unsigned long>(b);
    return true;
}

// The last article number of a 211 reply text " COUNT FIRST LAST NAME".
bool groupLast(const std::string& rText, unsigned long& rLast)
{
    unsigned long nCount = 0, nFirst = 0, nLast = 0;
    // The space at the start of the format matches any amount of white space, also none. " 120
    // 1001 1120 some.group" gives 1120; fewer than three numbers give false and leave rLast
    // untouched. The name after the numbers is not looked at.
    if (std::sscanf(rText.c_str(), " %lu %lu %lu", &nCount, &nFirst, &nLast) != 3)
        return false;
    rLast = nLast;
    return true;
}

// --facade: the same command through the mail facade.
int runNewsFacade(const Options& rOptions, const Server& rServer,
                  const std::vector<std::string>& rArgs, bool bLogin, std::string& rPassword,
                  unsigned long nFirst, unsigned long nLast, bool bOpenRange,
                  const std::string& rId, std::FILE* pFile)
{
    // nExit carries the outcome through the function: each later step runs only while it is 0, so
    // the first failure decides the exit code. rArgs[1] exists for every command but groups;
    // runNews has checked the count.
    const std::string& rCmd = rArgs[0];
    // Messages come before the facade, which ends first.
    INetCoreNewsMessage aMsg;
    inet::DmMemoryStream aDoc;
    aMsg.SetDocumentStream(&aDoc);
    // The article is read completely before anything connects, so an unreadable file ends the run
    // without the server being contacted.
    if (rCmd == "post")
    {
        std::string aError;
        if (!readMessage(pFile, aMsg, aDoc, aError))
        {
            error(kTool, "cannot read %s: %s; nothing was posted", rArgs[1].c_str(),
                  aError.c_str());
            return kExitFailure;
        }
    }
    FacadeRun run(kTool, rOptions, rServer, inet::CodeFamily::Nntp,
                  [](INetCoreMailer& m) { return m.NewsGetTransferCount(); });
    INetCoreMailer& m = run.mailer();
    // Any 2xx code counts as success for all steps here. No 3xx class is needed as in runNews,
    // because the facade takes user and password in one call.
    const auto ok = [](int n) { return n / 100 == 2; };
    run.log().note("connecting to " + rServer.name());
    int nExit = run.step(
        "connect",
        m.NewsOpenConnection(rServer.aHost.c_str(), rServer.nPort, run.callback(), run.data()), ok,
        kExitRefused, rOptions.nConnectTimeoutMs);
    if (!nExit)
        nExit = run.step("MODE READER", m.NewsModeReader(run.callback(), run.data()), ok);
    if (!nExit && bLogin)
    {
        // The log gets asterisks in place of the password.
        run.log().sent("NewsAuthenticate " + rServer.aUser + " ****");
        nExit = run.step("AUTHINFO",
                         m.NewsAuthenticate(rServer.aUser.c_str(), rPassword.c_str(),
                                            run.callback(), run.data()),
                         ok, kExitLogin);
    }
    // Runs whether the login worked, failed or was skipped. rPassword refers to the string of
    // runNews, so this overwrites the caller's copy too.
    std::fill(rPassword.begin(), rPassword.end(), '\0');
    // Lives outside the block below because an open range reads the group's last number from it
    // after the selection.
    INetCoreNNTPGroupListEntry aGroup;
    // The overview request carries only article numbers, which mean something only within a
    // selected group, so over selects its group first just as the group command does.
    if (!nExit && (rCmd == "group" || rCmd == "over"))
    {
        aGroup.m_aName = rArgs[1].c_str();
        nExit = run.step("GROUP", m.NewsSelectGroup(aGroup, run.callback(), run.data()), ok);
        if (!nExit && rCmd == "group")
            outf("%d %u %u %u %s\n", run.session().nCode, aGroup.m_nCount, aGroup.m_nFirst,
                 aGroup.m_nLast, aGroup.m_aName.GetBuffer());
    }
    if (!nExit && rCmd == "groups")
    {
        inet::List aList;
        nExit = run.step("LIST", m.NewsGroupList(aList, run.callback(), run.data()), ok);
        // Called after a failure as well, then with false, so that entries already delivered are
        // freed without being printed.
        printGroups(aList, !nExit);
    }
    else if (!nExit && rCmd == "over")
    {
        // Replaces the placeholder from parseRange, which was equal to nFirst.
        if (bOpenRange)
            nLast = aGroup.m_nLast;
        // The entries come as -7 reports while the overview runs.
        run.aProgress = [](int nCode, inet::String* pText)
        {
            if (nCode != -7)
                return;
            auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
            outf("%u\t%s\n", e->m_nNumber, e->m_aFields.GetBuffer());
        };
        // With an open range from 500 in a group that ends at 420 nothing is requested, and the
        // command ends successfully with no output.
        if (nFirst <= nLast)
            nExit = run.step(
                "XOVER", m.NewsArticleHeadOverview(nFirst, nLast, aMsg, run.callback(), run.data()),
                ok);
        // Taken away again so that the QUIT step below runs without the entry printer.
        run.aProgress = nullptr;
    }
    else if (!nExit && rCmd == "article")
    {
        nExit =
            run.step("ARTICLE", m.NewsArticle(rId.c_str(), aMsg, run.callback(), run.data()), ok);
        // EIO stands in when printing failed but no error number was recorded, so that strerror is
        // not asked to describe 0.
        if (!nExit && !printMessage(aMsg))
        {
            error(kTool, "cannot write standard output: %s",
                  std::strerror(outputError() ? outputError() : EIO));
            nExit = kExitWrite;
        }
    }
    else if (!nExit && rCmd == "post")
    {
        nExit = run.step("POST", m.NewsPostArticle(aMsg, run.callback(), run.data()), ok);
        if (!nExit)
            outf("%d %s\n", run.session().nCode, printable(run.session().aText).c_str());
    }
    // The connection is closed politely after a refusal too, but not after a timeout. The result
    // is dropped, so a bad QUIT does not change the exit code of the command.
    if (!run.timedOut() && m.NewsIsOpen())
        run.step("QUIT", m.NewsCloseConnection(run.callback(), run.data()), ok);
    return nExit;
}

// Arguments, URL, TLS mode and range are checked first, then the file is opened, then the password
// is fetched, and only then is a connection made. A mistake on the command line is therefore told
// without a prompt or any network traffic. The command then runs either through runNewsFacade or
// on a connection of its own.
int runNews(int argc, char** argv)
{
    Options aOptions;
    std::vector<std::string> aArgs;
    bool bFacade = false;
    const auto take = [&](int& i)
    {
        std::string a = argv[i];
        if (a == "--facade")
        {
            bFacade = true;
            return 0;
        }
        // The size test lets a single "-" through as an argument, which post needs for standard
        // input.
        if (a.size() > 1 && a[0] == '-')
            return usageError(kTool, "unknown option %s", a.c_str());
        aArgs.push_back(a);
        return 0;
    };
    // A result that holds a value ends the run, even when that value is 0.
    if (auto nExit = readArguments(argc, argv, 1, kTool, help, aOptions, take))
        return *nExit;
    if (aArgs.empty())
        return usageError(kTool, "no command given");
    const std::string aCmd = aArgs[0];
    // Counts the arguments between the command and the URL. Unknown commands get 1 here too, but
    // they are turned away before the count is used.
    size_t nArgs = aCmd == "groups" ? 0 : aCmd == "over" ? 2 : 1;
    if (aCmd != "groups" && aCmd != "group" && aCmd != "over" && aCmd != "article" &&
        aCmd != "post")
        return usageError(kTool, "unknown command '%s'", aCmd.c_str());
    // The 2 stands for the command itself and the URL: "over NAME RANGE URL" has four entries, 2 +
    // 2.
    if (aArgs.size() != nArgs + 2)
        return usageError(kTool, "%s takes %zu argument(s) and the server URL", aCmd.c_str(),
                          nArgs);
    Server aServer;
    std::string aError;
    std::string aUrl = aArgs.back();
    bool bImplicit = takeSecureScheme(aUrl, "nntps", "nntp");
    if (!parseUrl(aUrl, {inet::INetProtocol::News, inet::INetProtocol::Nntp}, false, aServer,
                  aError))
        return usageError(kTool, "%s", aError.c_str());
    if (bImplicit && !hasWrittenPort(aUrl))
        aServer.nPort = 563;
    inet::TlsMode eTls;
    if (!tlsMode(aOptions, kTool, bImplicit, eTls))
        return kExitUsage;
    // The facade's connections speak plain NNTP.
    if (bFacade && eTls != inet::TlsMode::None)
        return usageError(kTool, "--facade runs without TLS (no nntps:// or --starttls)");
    unsigned long nFirst = 0, nLast = 0;
    bool bOpenRange = false;
    if (aCmd == "over" && !parseRange(aArgs[2], nFirst, nLast, bOpenRange))
        return usageError(kTool, "RANGE '%s' is not N, N-M (N <= M) or N-", aArgs[2].c_str());
    std::string aId = aCmd == "article" ? aArgs[1] : "";
    // An ID given without brackets gets them, so a@b becomes <a@b>. A bare number is wrapped as
    // well and is therefore looked up as a message ID, not as an article number.
    if (!aId.empty() && aId.front() != '<')
        aId = "<" + aId + ">";
    std::FILE* pFile = nullptr;
    if (aCmd == "post")
    {
        // Binary mode keeps the line ends of the file as they are. Standard input is not opened
        // here, so each fclose in this function leaves it out.
        pFile = aArgs[1] == "-" ? stdin : std::fopen(aArgs[1].c_str(), "rb");
        if (!pFile)
        {
            error(kTool, "cannot read %s: %s", aArgs[1].c_str(), std::strerror(errno));
            return kExitFailure;
        }
    }
    std::string aPassword;
    // With --netrc the user may not be known yet, so the password lookup has to run even when the
    // URL names nobody.
    bool bLogin = !aServer.aUser.empty() || aOptions.bNetrc;
    if (bLogin && !getPassword(aOptions, kTool, aServer, aPassword))
    {
        if (pFile && pFile != stdin)
            std::fclose(pFile);
        return kExitUsage;
    }
    // Decided anew after the lookup, which may have filled in the user. If there is still none,
    // the session goes on without AUTHINFO.
    bLogin = !aServer.aUser.empty();
    if (bFacade)
    {
        int e = runNewsFacade(aOptions, aServer, aArgs, bLogin, aPassword, nFirst, nLast,
                              bOpenRange, aId, pFile);
        if (pFile && pFile != stdin)
            std::fclose(pFile);
        return e;
    }

    int nExit = 0;
    {
        // Sink and source come before the connection, whose guard ends it first.
        PrintStream aOut;
        // For commands other than post pFile is null and stdin only fills the place; PostArticle
        // is the one call that reads from this stream.
        FileMessageStream aArticle(pFile ? pFile : stdin);
        inet::ORef<INetCoreNNTPConnection> x(new INetCoreNNTPConnection());
        DestroyGuard<INetCoreNNTPConnection> aGuard(x.get());
        NewsRun run(aOptions, aServer, *x);
        Session& s = run.session();
        x->SetTerminateCallback(&onClosed<INetCoreNNTPConnection>, &s);
        x->SetTLS(eTls);
        x->SetTLSVerify(!aOptions.bInsecure);
        run.log().note("connecting to " + aServer.name());
        nExit = run.step("connect", x->Open(aServer.aHost.c_str(), aServer.nPort, &onReply, &s), 2,
                         false, nullptr, aOptions.nConnectTimeoutMs);
        if (!nExit)
        {
            run.log().sent("MODE READER");
            nExit = run.step("MODE READER", x->SetModeReader(&onReply, &s));
        }
        if (!nExit && bLogin)
        {
            run.log().sent("AUTHINFO USER " + aServer.aUser);
            // Class 3 is wanted here: 381 means that the server asks for the password, and
            // AUTHINFO PASS is sent only after that.
            nExit = run.step("AUTHINFO USER", x->AuthinfoUser(aServer.aUser.c_str(), &onReply, &s),
                             3, true);
            if (!nExit)
            {
                run.log().sent("AUTHINFO PASS ****");
                nExit = run.step("AUTHINFO PASS", x->AuthinfoPass(aPassword.c_str(), &onReply, &s),
                                 2, true);
            }
        }
        // Overwritten as soon as the login is over, whatever its result, and before a transfer
        // that may take long.
        std::fill(aPassword.begin(), aPassword.end(), '\0');
        if (!nExit && aCmd == "groups")
        {
            inet::List aList;
            run.log().sent("LIST");
            nExit = run.step("LIST", x->GetGroupList(aList, &onReply, &s));
            printGroups(aList, !nExit);
        }
        else if (!nExit && aCmd == "group")
        {
            run.log().sent("GROUP " + aArgs[1]);
            nExit = run.step("GROUP", x->SelectGroup(aArgs[1].c_str(), &onReply, &s));
            if (!nExit)
                outf("%d %s\n", s.nCode, printable(s.aText).c_str());
        }
        else if (!nExit && aCmd == "over")
        {
            run.log().sent("GROUP " + aArgs[1]);
            nExit = run.step("GROUP", x->SelectGroup(aArgs[1].c_str(), &onReply, &s));
            // The text of the GROUP reply is read here because the next command puts its own reply
            // into the same session.
            if (!nExit && bOpenRange && !groupLast(s.aText, nLast))
            {
                error(kTool, "GROUP: unreadable answer '%s'", printable(s.aText).c_str());
                nExit = kExitProtocol;
            }
            // An open range past the group's last article has nothing in it.
            if (!nExit && nFirst <= nLast)
            {
                // The string serves the log only; the request takes the two numbers. 5 to 5 is
                // logged as "XOVER 5" and 5 to 9 as "XOVER 5-9".
                std::string aRange = std::to_string(nFirst);
                if (nLast > nFirst)
                    aRange += "-" + std::to_string(nLast);
                run.log().sent("XOVER " + aRange);
                nExit = run.step("XOVER", x->GetArticleHeaderOverview(nFirst, nLast, &onReply, &s));
            }
        }
        else if (!nExit && aCmd == "article")
        {
            // The size is not known in advance, so the meter is given 0.
            Meter aMeter(aOptions, 0);
            run.log().sent("ARTICLE " + aId);
            nExit = run.step("ARTICLE", x->RetrieveArticle(aId.c_str(), aOut, &onReply, &s), 2,
                             false, &aMeter);
            // Output still in the buffer can fail to be written, and this step turns that into an
            // exit code while the run can still report it.
            if (!nExit)
                nExit = flushOrReport(kTool);
        }
        else if (!nExit && aCmd == "post")
        {
            // Only noted in the log: POST is sent all the same and its reply decides.
            if (!x->IsPostingAllowed())
                run.log().note("the server says posting is not allowed; trying");
            Meter aMeter(aOptions, 0);
            run.log().sent("POST");
            nExit = run.step("POST", x->PostArticle(aArticle, &onReply, &s), 2, false, &aMeter);
            // step() returns this code without a message when the article's data failed, so the
            // file is named here. EIO stands in when the stream recorded no error number.
            if (nExit == kExitFailure)
                error(kTool, "cannot read %s: %s; nothing was posted", aArgs[1].c_str(),
                      std::strerror(aArticle.failed() ? aArticle.failed() : EIO));
            if (!nExit)
                outf("%d %s\n", s.nCode, printable(s.aText).c_str());
        }
        // Also reached after a refused command, and nExit is left alone, so the exit code remains
        // that of the command.
        if (!run.timedOut() && x->IsOpen())
        {
            run.log().sent("QUIT");
            // After an accepted QUIT the loop runs until onClosed has marked the session closed,
            // with 5000 as the limit, so a server that never closes cannot hold the tool.
            if (!run.step("QUIT", x->Close(&onReply, &s)))
                inet::Application::RunUntil([&] { return s.bClosed; }, 5000);
        }
    }
    // The block above has ended, so the stream that reads from pFile is already gone when the file
    // is closed.
    if (pFile && pFile != stdin)
        std::fclose(pFile);
    return nExit;
}

} // namespace

INET_TOOL_COMMAND(news, "read and post news on an NNTP server", runNews);
