// `inet pop3 list|uidl|retr N|dele N pop3://USER@HOST[:PORT]/`: logs in to a
// POP3 server and lists the messages, their unique ids, prints one message
// or deletes one. The password comes from INET_PASSWORD or a prompt on the
// terminal, never from the command line or the URL.
#include "command.hxx"
#include "common.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/pop3/pop3connection.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using inet::INetCorePOP3Connection;
using inet::tool::PrintStream;
using inet::tool::Session;

constexpr auto onReply = &inet::tool::onAnswer<INetCorePOP3Connection>;

int usage()
{
    std::fprintf(stderr, "usage: inet pop3 list|uidl|retr N|dele N pop3://USER@HOST[:PORT]/\n"
                         "       (password from INET_PASSWORD or a prompt)\n");
    return inet::tool::kExitUsage;
}

// Runs one started command to its end; true when it answered positively.
bool step(const char* pName, Session& s, bool bStarted)
{
    if (!inet::tool::waitForAnswer("inet pop3", pName, bStarted, s.bDone, 300000))
        return false;
    if (s.nCode != inet::POP3_POSITIVE)
        std::fprintf(stderr, "inet pop3: %s: %s\n", pName,
                     s.nCode < 0       ? inet::describe(inet::CodeFamily::Pop3, s.nCode)
                     : s.aText.empty() ? "refused"
                                       : s.aText.c_str());
    return s.nCode == inet::POP3_POSITIVE;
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
    if (!inet::tool::parseServerUrl(argv[nUrl], "pop3://", 110, true, "inet pop3", aUser, aHost,
                                    nPort))
        return usage();
    if (!inet::tool::readPassword(aPassword))
    {
        std::fprintf(stderr, "inet pop3: no password (set INET_PASSWORD)\n");
        return inet::tool::kExitFailure;
    }

    Session s;
    inet::ORef<INetCorePOP3Connection> x(new INetCorePOP3Connection());
    x->SetTerminateCallback(&inet::tool::onClosed<INetCorePOP3Connection>, &s);
    bool bOk = step("connect", s, x->Open(aHost.c_str(), nPort, onReply, &s)) &&
               step("USER", s, x->LoginUser(aUser.c_str(), onReply, &s)) &&
               step("PASS", s, x->LoginPassword(aPassword.c_str(), onReply, &s));
    std::fill(aPassword.begin(), aPassword.end(), '\0');
    if (bOk && aCmd == "list")
    {
        inet::List aList;
        bOk = step("LIST", s, x->GetMailList(aList, onReply, &s));
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
            if (bOk)
                std::printf("%u %llu\n", e->m_nNumber, static_cast<unsigned long long>(e->m_nSize));
            delete e;
        }
    }
    else if (bOk && aCmd == "uidl")
    {
        inet::List aList;
        bOk = step("UIDL", s, x->GetUniqueIdList(aList, onReply, &s));
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* p = static_cast<inet::String*>(aList.GetObject(i));
            if (bOk)
                std::printf("%zu %s\n", i + 1, p->GetBuffer());
            delete p;
        }
    }
    else if (bOk && aCmd == "retr")
    {
        PrintStream aOut;
        bOk = step("RETR", s, x->RetrieveMail(nNumber, aOut, onReply, &s));
        std::fflush(stdout);
    }
    else if (bOk && aCmd == "dele")
    {
        bOk = step("DELE", s, x->DeleteMail(nNumber, onReply, &s));
        if (bOk)
            std::printf("deleted %lu\n", nNumber);
    }
    if (x->IsOpen())
    {
        // DELE takes effect with the QUIT answer.
        bool bQuit = step("QUIT", s, x->Close(onReply, &s));
        if (aCmd == "dele")
            bOk = bOk && bQuit;
        inet::Application::RunUntil([&] { return s.bClosed; }, 5000);
    }
    x->Destroy();
    return bOk ? inet::tool::kExitOk : inet::tool::kExitFailure;
}

} // namespace

INET_TOOL_COMMAND(pop3, "list, read or delete mail on a POP3 server", runPop3);
