// `inet news groups|group NAME|over NAME RANGE|article ID|post FILE
// news://[USER@]HOST[:PORT]/`: talks to a news server in reader mode: lists
// the groups, selects one, prints the overview of a range, prints an
// article, or posts the article in FILE ("-": standard input). With a user
// in the URL it logs in with AUTHINFO; the password comes from
// INET_PASSWORD or a prompt on the terminal, never from the command line or
// the URL.
#include "command.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/toolkit.hxx>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using inet::INetCoreNNTPConnection;

int usage()
{
    std::fprintf(stderr, "usage: inet news groups|group NAME|over NAME FIRST[-LAST]|article ID|"
                         "post FILE news://[USER@]HOST[:PORT]/\n"
                         "       (password from INET_PASSWORD or a prompt)\n");
    return inet::tool::kExitUsage;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseUrl(const std::string& rUrl, std::string& rUser, std::string& rHost,
              unsigned short& rPort)
{
    const std::string aScheme = "news://";
    if (rUrl.compare(0, aScheme.size(), aScheme) != 0)
        return false;
    std::string aRest = rUrl.substr(aScheme.size());
    if (!aRest.empty() && aRest.back() == '/')
        aRest.pop_back();
    size_t nAt = aRest.rfind('@');
    std::string aUser = nAt == std::string::npos ? "" : aRest.substr(0, nAt);
    std::string aHostPort = nAt == std::string::npos ? aRest : aRest.substr(nAt + 1);
    if (aUser.find(':') != std::string::npos)
    {
        std::fprintf(stderr, "inet news: no password in the URL; use INET_PASSWORD\n");
        return false;
    }
    rUser.clear();
    for (size_t i = 0; i < aUser.size(); ++i)
    {
        if (aUser[i] == '%' && i + 2 < aUser.size() && hexValue(aUser[i + 1]) >= 0 &&
            hexValue(aUser[i + 2]) >= 0)
        {
            rUser += char(hexValue(aUser[i + 1]) * 16 + hexValue(aUser[i + 2]));
            i += 2;
        }
        else
            rUser += aUser[i];
    }
    rPort = 119;
    size_t nColon = aHostPort.rfind(':');
    if (nColon != std::string::npos)
    {
        long n = std::strtol(aHostPort.c_str() + nColon + 1, nullptr, 10);
        if (n <= 0 || n > 65535)
            return false;
        rPort = static_cast<unsigned short>(n);
        aHostPort.resize(nColon);
    }
    rHost = aHostPort;
    return !rHost.empty() && aHostPort.find('/') == std::string::npos;
}

bool readPassword(std::string& rPassword)
{
    if (const char* p = std::getenv("INET_PASSWORD"))
    {
        rPassword = p;
        return true;
    }
    std::FILE* pTty = std::fopen("/dev/tty", "r+");
    if (!pTty)
        return false;
    std::fputs("password: ", pTty);
    std::fflush(pTty);
    termios aOld{}, aNew{};
    bool bTerm = tcgetattr(fileno(pTty), &aOld) == 0;
    if (bTerm)
    {
        aNew = aOld;
        aNew.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fileno(pTty), TCSAFLUSH, &aNew);
    }
    char aBuf[512];
    bool bOk = std::fgets(aBuf, sizeof aBuf, pTty) != nullptr;
    if (bTerm)
        tcsetattr(fileno(pTty), TCSAFLUSH, &aOld);
    std::fputs("\n", pTty);
    std::fclose(pTty);
    if (!bOk)
        return false;
    rPassword = aBuf;
    while (!rPassword.empty() && (rPassword.back() == '\n' || rPassword.back() == '\r'))
        rPassword.pop_back();
    std::memset(aBuf, 0, sizeof aBuf);
    return true;
}

class PrintStream : public INetCoreMessageOStream
{
public:
    int PutData(const char* pData, unsigned long nLen, void*) override
    {
        return std::fwrite(pData, 1, nLen, stdout) == nLen ? -2 : -1;
    }
    int PutMsgLine(const char*, unsigned long, void*) override { return -2; }
};

class FileMessageStream : public INetCoreMessageIStream
{
public:
    explicit FileMessageStream(std::FILE* pFile) : m_pFile(pFile) {}
    int GetData(char* pData, unsigned long nSize, void*) override
    {
        size_t n = std::fread(pData, 1, nSize > 65536 ? 65536 : nSize, m_pFile);
        if (n > 0)
            return static_cast<int>(n);
        return std::ferror(m_pFile) ? -1 : 0;
    }
    int GetMsgLine(char*, unsigned long, void*) override { return 0; }

private:
    std::FILE* m_pFile;
};

struct Session
{
    bool bDone = false;
    int nCode = 0;
    std::string aText;
    bool bClosed = false;
};

int onReply(INetCoreNNTPConnection*, int nCode, String* pText, void* pData)
{
    auto* s = static_cast<Session*>(pData);
    if (nCode == -2 || nCode == -4)
        return 0;
    if (nCode == -7)
    {
        auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
        std::printf("%u\t%s\n", e->m_nNumber, e->m_aFields.GetBuffer());
        return 0;
    }
    s->nCode = nCode;
    s->aText = pText ? std::string(pText->GetBuffer(), pText->Len()) : "";
    s->bDone = true;
    return 0;
}

int onTerminate(INetCoreNNTPConnection*, int, String*, void* pData)
{
    static_cast<Session*>(pData)->bClosed = true;
    return 0;
}

// Runs one started command to its end; true when its class is nClass.
bool step(const char* pName, Session& s, bool bStarted, int nClass = 2)
{
    if (!bStarted)
    {
        std::fprintf(stderr, "inet news: %s could not be started\n", pName);
        return false;
    }
    if (!Application::RunUntil([&] { return s.bDone; }, 300000))
    {
        std::fprintf(stderr, "inet news: no answer to %s\n", pName);
        return false;
    }
    s.bDone = false;
    bool bOk = s.nCode / 100 == nClass;
    if (!bOk)
    {
        if (s.nCode == -1)
            std::fprintf(stderr, "inet news: %s: connection closed\n", pName);
        else if (s.nCode < 0)
            std::fprintf(stderr, "inet news: %s: cannot connect\n", pName);
        else if (s.nCode == 0)
            std::fprintf(stderr, "inet news: %s: the article could not be read\n", pName);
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
    if (!parseUrl(argv[2 + nArgs], aUser, aHost, nPort))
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
    if (!aUser.empty() && !readPassword(aPassword))
    {
        std::fprintf(stderr, "inet news: no password (set INET_PASSWORD)\n");
        return inet::tool::kExitFailure;
    }

    Session s;
    ORef<INetCoreNNTPConnection> x(new INetCoreNNTPConnection());
    x->SetTerminateCallback(&onTerminate, &s);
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
        List aList;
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
        Application::RunUntil([&] { return s.bClosed; }, 5000);
    }
    x->Destroy();
    if (pFile && pFile != stdin)
        std::fclose(pFile);
    return bOk ? inet::tool::kExitOk : inet::tool::kExitFailure;
}

} // namespace

INET_TOOL_COMMAND(news, "read and post news on an NNTP server", runNews);
