// `inet news groups|group NAME|over NAME RANGE|article ID|post FILE
// news://[USER@]HOST[:PORT]/`: talks to a news server in reader mode: lists
// the groups, selects one, prints the overview of a range, prints an
// article, or posts the article in FILE ("-": standard input). With a user
// in the URL it logs in with AUTHINFO; the password comes from
// INET_PASSWORD or a prompt on the terminal, never from the command line or
// the URL.
#include "command.hxx"
#include "common.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using inet::INetCoreNNTPConnection;
using inet::tool::FileMessageStream;
using inet::tool::PrintStream;
using inet::tool::Session;

int usage()
{
    std::fprintf(stderr, "usage: inet news groups|group NAME|over NAME FIRST[-LAST]|article ID|"
                         "post FILE news://[USER@]HOST[:PORT]/\n"
                         "       (password from INET_PASSWORD or a prompt)\n");
    return inet::tool::kExitUsage;
}

// Overview entries (-7) are printed as they come.
int onReply(INetCoreNNTPConnection* pConnection, int nCode, inet::String* pText, void* pData)
{
    if (nCode == -7)
    {
        auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
        std::printf("%u\t%s\n", e->m_nNumber, e->m_aFields.GetBuffer());
        return 0;
    }
    return inet::tool::onAnswer(pConnection, nCode, pText, pData);
}

// Runs one started command to its end; true when its class is nClass.
bool step(const char* pName, Session& s, bool bStarted, int nClass = 2)
{
    if (!inet::tool::waitForAnswer("inet news", pName, bStarted, s.bDone, 300000))
        return false;
    bool bOk = s.nCode / 100 == nClass;
    if (!bOk)
    {
        if (s.nCode <= 0)
            std::fprintf(stderr, "inet news: %s: %s\n", pName,
                         inet::describe(inet::CodeFamily::Nntp, s.nCode));
        else
            std::fprintf(stderr, "inet news: %s: %d%s\n", pName, s.nCode, s.aText.c_str());
    }
    return bOk;
}

int runNews(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string aCmd = argv[1];
    int nArgs = aCmd == "groups" ? 0 : aCmd == "over" ? 2 : 1;
    if ((aCmd != "groups" && aCmd != "group" && aCmd != "over" && aCmd != "article" &&
         aCmd != "post") ||
        argc != 3 + nArgs)
        return usage();
    std::string aUser, aHost, aPassword;
    unsigned short nPort = 0;
    if (!inet::tool::parseServerUrl(argv[2 + nArgs], "news://", 119, false, "inet news", aUser,
                                    aHost, nPort))
        return usage();
    unsigned long nFirst = 0, nLast = 0;
    if (aCmd == "over")
    {
        char* pEnd = nullptr;
        nFirst = std::strtoul(argv[3], &pEnd, 10);
        nLast = nFirst;
        if (pEnd && *pEnd == '-')
            nLast = std::strtoul(pEnd + 1, &pEnd, 10);
        if (!pEnd || *pEnd || nFirst == 0)
            return usage();
    }
    std::FILE* pFile = nullptr;
    if (aCmd == "post")
    {
        pFile = !std::strcmp(argv[2], "-") ? stdin : std::fopen(argv[2], "rb");
        if (!pFile)
        {
            std::fprintf(stderr, "inet news: cannot read %s\n", argv[2]);
            return inet::tool::kExitFailure;
        }
    }
    if (!aUser.empty() && !inet::tool::readPassword(aPassword))
    {
        std::fprintf(stderr, "inet news: no password (set INET_PASSWORD)\n");
        return inet::tool::kExitFailure;
    }

    Session s;
    inet::ORef<INetCoreNNTPConnection> x(new INetCoreNNTPConnection());
    x->SetTerminateCallback(&inet::tool::onClosed<INetCoreNNTPConnection>, &s);
    bool bOk = step("connect", s, x->Open(aHost.c_str(), nPort, &onReply, &s)) &&
               step("MODE READER", s, x->SetModeReader(&onReply, &s));
    if (bOk && !aUser.empty())
    {
        bOk = step("AUTHINFO USER", s, x->AuthinfoUser(aUser.c_str(), &onReply, &s), 3) &&
              step("AUTHINFO PASS", s, x->AuthinfoPass(aPassword.c_str(), &onReply, &s));
    }
    std::fill(aPassword.begin(), aPassword.end(), '\0');
    if (bOk && aCmd == "groups")
    {
        inet::List aList;
        bOk = step("LIST", s, x->GetGroupList(aList, &onReply, &s));
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetCoreNNTPGroupListEntry*>(aList.GetObject(i));
            if (bOk)
                std::printf("%s %u %u %u %s\n", e->m_aName.GetBuffer(), e->m_nCount, e->m_nFirst,
                            e->m_nLast,
                            (e->m_nFlags & 2)   ? "moderated"
                            : (e->m_nFlags & 1) ? "y"
                                                : "n");
            delete e;
        }
    }
    else if (bOk && aCmd == "group")
    {
        bOk = step("GROUP", s, x->SelectGroup(argv[2], &onReply, &s));
        if (bOk)
            std::printf("%d%s\n", s.nCode, s.aText.c_str());
    }
    else if (bOk && aCmd == "over")
    {
        bOk = step("GROUP", s, x->SelectGroup(argv[2], &onReply, &s)) &&
              step("XOVER", s, x->GetArticleHeaderOverview(nFirst, nLast, &onReply, &s));
    }
    else if (bOk && aCmd == "article")
    {
        PrintStream aOut;
        bOk = step("ARTICLE", s, x->RetrieveArticle(argv[2], aOut, &onReply, &s));
        std::fflush(stdout);
    }
    else if (bOk && aCmd == "post")
    {
        if (!x->IsPostingAllowed())
            std::fprintf(stderr, "inet news: the server says posting is not allowed; trying\n");
        FileMessageStream aArticle(pFile);
        bOk = step("POST", s, x->PostArticle(aArticle, &onReply, &s));
        if (bOk)
            std::printf("%d%s\n", s.nCode, s.aText.c_str());
    }
    if (x->IsOpen())
    {
        step("QUIT", s, x->Close(&onReply, &s));
        inet::Application::RunUntil([&] { return s.bClosed; }, 5000);
    }
    x->Destroy();
    if (pFile && pFile != stdin)
        std::fclose(pFile);
    return bOk ? inet::tool::kExitOk : inet::tool::kExitFailure;
}

} // namespace

INET_TOOL_COMMAND(news, "read and post news on an NNTP server", runNews);
