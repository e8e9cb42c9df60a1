// `inet pop3 list|uidl|retr N|dele N pop3://USER@HOST[:PORT]/`: logs in to a
// POP3 server and lists the messages, their unique ids, prints one message
// or deletes one. The password comes from INET_PASSWORD or a prompt on the
// terminal, never from the command line or the URL.
#include "command.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using inet::INetCorePOP3Connection;

int usage()
{
    std::fprintf(stderr, "usage: inet pop3 list|uidl|retr N|dele N pop3://USER@HOST[:PORT]/\n"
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

// pop3://USER@HOST[:PORT][/]: the user is %-decoded; a password in the URL
// is refused.
bool parseUrl(const std::string& rUrl, std::string& rUser, std::string& rHost,
              unsigned short& rPort)
{
    const std::string aScheme = "pop3://";
    if (rUrl.compare(0, aScheme.size(), aScheme) != 0)
        return false;
    std::string aRest = rUrl.substr(aScheme.size());
    if (!aRest.empty() && aRest.back() == '/')
        aRest.pop_back();
    size_t nAt = aRest.rfind('@');
    if (nAt == std::string::npos || nAt == 0)
        return false;
    std::string aUser = aRest.substr(0, nAt), aHostPort = aRest.substr(nAt + 1);
    if (aUser.find(':') != std::string::npos)
    {
        std::fprintf(stderr, "inet pop3: no password in the URL; use INET_PASSWORD\n");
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
    rPort = 110;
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

// INET_PASSWORD, or a prompt on the terminal without echo.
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

// Message text as it arrives, straight to standard output.
class PrintStream : public INetCoreMessageOStream
{
public:
    int PutData(const char* pData, unsigned long nLen, void*) override
    {
        return std::fwrite(pData, 1, nLen, stdout) == nLen ? -2 : -1;
    }
    int PutMsgLine(const char*, unsigned long, void*) override { return -2; }
};

struct Session
{
    bool bDone = false;
    int nCode = 0;
    std::string aText;
    bool bClosed = false;
};

int onReply(INetCorePOP3Connection*, int nCode, String* pText, void* pData)
{
    auto* s = static_cast<Session*>(pData);
    if (nCode == -2 || nCode == -4)
        return 0;
    s->nCode = nCode;
    s->aText = pText ? std::string(pText->GetBuffer(), pText->Len()) : "";
    s->bDone = true;
    return 0;
}

int onTerminate(INetCorePOP3Connection*, int, String*, void* pData)
{
    static_cast<Session*>(pData)->bClosed = true;
    return 0;
}

// Runs one started command to its end; true when it answered positively.
bool step(const char* pName, Session& s, bool bStarted)
{
    if (!bStarted)
    {
        std::fprintf(stderr, "inet pop3: %s could not be started\n", pName);
        return false;
    }
    if (!Application::RunUntil([&] { return s.bDone; }, 300000))
    {
        std::fprintf(stderr, "inet pop3: no answer to %s\n", pName);
        return false;
    }
    s.bDone = false;
    if (s.nCode != 1)
        std::fprintf(stderr, "inet pop3: %s: %s\n", pName,
                     s.nCode == -1     ? "connection closed"
                     : s.nCode < -1    ? "cannot connect"
                     : s.aText.empty() ? "refused"
                                       : s.aText.c_str());
    return s.nCode == 1;
}

int runPop3(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::string aCmd = argv[1];
    unsigned long nNumber = 0;
    int nUrl = 2;
    if (aCmd == "retr" || aCmd == "dele")
    {
        if (argc != 4)
            return usage();
        char* pEnd = nullptr;
        nNumber = std::strtoul(argv[2], &pEnd, 10);
        if (!pEnd || *pEnd || nNumber == 0)
            return usage();
        nUrl = 3;
    }
    else if ((aCmd != "list" && aCmd != "uidl") || argc != 3)
        return usage();
    std::string aUser, aHost, aPassword;
    unsigned short nPort = 0;
    if (!parseUrl(argv[nUrl], aUser, aHost, nPort))
        return usage();
    if (!readPassword(aPassword))
    {
        std::fprintf(stderr, "inet pop3: no password (set INET_PASSWORD)\n");
        return inet::tool::kExitFailure;
    }

    Session s;
    ORef<INetCorePOP3Connection> x(new INetCorePOP3Connection());
    x->SetTerminateCallback(&onTerminate, &s);
    bool bOk = step("connect", s, x->Open(aHost.c_str(), nPort, &onReply, &s)) &&
               step("USER", s, x->LoginUser(aUser.c_str(), &onReply, &s)) &&
               step("PASS", s, x->LoginPassword(aPassword.c_str(), &onReply, &s));
    std::fill(aPassword.begin(), aPassword.end(), '\0');
    if (bOk && aCmd == "list")
    {
        List aList;
        bOk = step("LIST", s, x->GetMailList(aList, &onReply, &s));
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
            if (bOk)
                std::printf("%u %u\n", e->m_nNumber, e->m_nSize);
            delete e;
        }
    }
    else if (bOk && aCmd == "uidl")
    {
        List aList;
        bOk = step("UIDL", s, x->GetUniqueIdList(aList, &onReply, &s));
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* p = static_cast<String*>(aList.GetObject(i));
            if (bOk)
                std::printf("%zu %s\n", i + 1, p->GetBuffer());
            delete p;
        }
    }
    else if (bOk && aCmd == "retr")
    {
        PrintStream aOut;
        bOk = step("RETR", s, x->RetrieveMail(nNumber, aOut, &onReply, &s));
        std::fflush(stdout);
    }
    else if (bOk && aCmd == "dele")
    {
        bOk = step("DELE", s, x->DeleteMail(nNumber, &onReply, &s));
        if (bOk)
            std::printf("deleted %lu\n", nNumber);
    }
    if (x->IsOpen())
    {
        // DELE takes effect with the QUIT answer.
        bool bQuit = step("QUIT", s, x->Close(&onReply, &s));
        if (aCmd == "dele")
            bOk = bOk && bQuit;
        Application::RunUntil([&] { return s.bClosed; }, 5000);
    }
    x->Destroy();
    return bOk ? inet::tool::kExitOk : inet::tool::kExitFailure;
}

} // namespace

INET_TOOL_COMMAND(pop3, "list, read or delete mail on a POP3 server", runPop3);
