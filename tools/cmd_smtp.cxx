// `inet smtp send --server HOST[:PORT] --from A --to B [--to C...] [--helo NAME]
// [FILE|-]`: sends the message text of FILE (or standard input) to an SMTP
// server and prints each reply code as it comes.
#include "command.hxx"
#include "common.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/smtp/smtpconnection.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using inet::INetCoreSMTPConnection;
using inet::tool::FileMessageStream;
using inet::tool::Session;

void printReply(const char* pStep, int nCode, inet::String* pText)
{
    std::string aText;
    if (pText)
    {
        aText.assign(pText->GetBuffer(), pText->Len());
        for (char& c : aText)
            if (c == '\n')
                c = ' ';
        while (!aText.empty() && aText.back() == ' ')
            aText.pop_back();
    }
    if (nCode < 0 && aText.empty())
        aText = inet::describe(inet::CodeFamily::Smtp, nCode); // an event, not a reply
    std::printf("%-6s %d%s%s\n", pStep, nCode, aText.empty() ? "" : " ", aText.c_str());
    std::fflush(stdout);
}

int onReply(INetCoreSMTPConnection*, int nCode, inet::String* pText, void* pData)
{
    auto* s = static_cast<Session*>(pData);
    if (nCode == inet::LINE_RESOLVING || nCode == inet::LINE_CONNECTING)
        return 0;
    (void)pText;
    s->nCode = nCode;
    s->bDone = true;
    return 0;
}

// Runs one command to its end; prints its reply; true when it gave nExpect.
bool step(const char* pName, Session& s, bool bStarted, int nExpect)
{
    if (!inet::tool::waitForAnswer("inet smtp", pName, bStarted, s.bDone, 120000))
        return false;
    return s.nCode == nExpect;
}

int usage()
{
    std::fprintf(stderr, "usage: inet smtp send --server HOST[:PORT] --from ADDR --to ADDR "
                         "[--to ADDR]... [--helo NAME] [FILE|-]\n");
    return inet::tool::kExitUsage;
}

// Keeps the reply text of the last command for printing.
struct Printer
{
    Session* pSession;
    const char* pStep;
};

int onPrinted(INetCoreSMTPConnection* pConn, int nCode, inet::String* pText, void* pData)
{
    auto* p = static_cast<Printer*>(pData);
    if (nCode != inet::LINE_RESOLVING && nCode != inet::LINE_CONNECTING)
        printReply(p->pStep, nCode, pText);
    return onReply(pConn, nCode, pText, p->pSession);
}

int runSend(int argc, char** argv)
{
    std::string aServer, aFrom, aHelo, aFile = "-";
    std::vector<std::string> aTo;
    for (int i = 2; i < argc; ++i)
    {
        std::string a = argv[i];
        bool bValue = i + 1 < argc;
        if (a == "--server" && bValue)
            aServer = argv[++i];
        else if (a == "--from" && bValue)
            aFrom = argv[++i];
        else if (a == "--to" && bValue)
            aTo.push_back(argv[++i]);
        else if (a == "--helo" && bValue)
            aHelo = argv[++i];
        else if (a.size() > 1 && a[0] == '-' && a != "-")
            return usage();
        else
            aFile = a;
    }
    if (aServer.empty() || aFrom.empty() || aTo.empty())
        return usage();
    unsigned short nPort = 25;
    size_t nColon = aServer.rfind(':');
    if (nColon != std::string::npos)
    {
        nPort = static_cast<unsigned short>(std::atoi(aServer.c_str() + nColon + 1));
        aServer.resize(nColon);
        if (nPort == 0)
            return usage();
    }
    std::FILE* pFile = aFile == "-" ? stdin : std::fopen(aFile.c_str(), "rb");
    if (!pFile)
    {
        std::fprintf(stderr, "inet smtp: cannot read %s\n", aFile.c_str());
        return inet::tool::kExitFailure;
    }

    Session s;
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    x->SetTerminateCallback(&inet::tool::onClosed<INetCoreSMTPConnection>, &s);
    if (!aHelo.empty() && !x->SetHeloName(aHelo.c_str()))
    {
        std::fprintf(stderr, "inet smtp: %s is not a host name or address literal\n",
                     aHelo.c_str());
        return inet::tool::kExitUsage;
    }
    Printer aOpen{&s, "open"}, aMail{&s, "mail"}, aRcpt{&s, "rcpt"}, aData{&s, "data"},
        aQuit{&s, "quit"};
    bool bOk = step("open", s, x->Open(aServer.c_str(), nPort, &onPrinted, &aOpen), 250);
    int nAccepted = 0;
    if (bOk)
        bOk = step("MAIL FROM", s, x->MailFrom(aFrom.c_str(), &onPrinted, &aMail), 250);
    for (size_t i = 0; bOk && i < aTo.size(); ++i)
    {
        int nCode = 0;
        if (!x->MailTo(aTo[i].c_str(), &onPrinted, &aRcpt))
        {
            std::fprintf(stderr, "inet smtp: recipient %s refused before sending\n",
                         aTo[i].c_str());
            continue;
        }
        step("RCPT TO", s, true, 250);
        nCode = s.nCode;
        if (nCode == 250 || nCode == 251)
            ++nAccepted;
        else if (nCode < 0)
            bOk = false;
    }
    FileMessageStream aMsg(pFile);
    unsigned long nBytes = 0;
    if (bOk && nAccepted > 0)
    {
        bOk = step("DATA", s, x->TransferData(aMsg, &onPrinted, &aData), 250);
        nBytes = x->GetTransferCount();
    }
    else
        bOk = false;
    if (x->IsOpen())
    {
        step("QUIT", s, x->Close(&onPrinted, &aQuit), 221);
        inet::Application::RunUntil([&] { return s.bClosed; }, 5000);
    }
    x->Destroy();
    if (pFile != stdin)
        std::fclose(pFile);
    if (bOk)
        std::printf("sent %lu bytes of message data to %d recipient(s)\n", nBytes, nAccepted);
    return bOk ? inet::tool::kExitOk : inet::tool::kExitFailure;
}

int runSmtp(int argc, char** argv)
{
    if (argc >= 2 && !std::strcmp(argv[1], "send"))
        return runSend(argc, argv);
    return usage();
}

} // namespace

INET_TOOL_COMMAND(smtp, "send a message to an SMTP server", runSmtp);
