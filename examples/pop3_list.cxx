// Lists the messages of a POP3 mailbox: one line "NUMBER SIZE" per message.
//
//   INET_PASSWORD=secret pop3_list HOST PORT USER
//
// The password comes from the environment, never from the command line.
#include <inet/inet.hxx>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

struct Reply
{
    bool bDone = false;
    int nCode = 0;
    std::string aText;
};

int onReply(inet::INetCorePOP3Connection*, int nCode, inet::String* pText, void* pData)
{
    // Resolving and connecting are progress reports: Open goes on.
    if (nCode == inet::LINE_RESOLVING || nCode == inet::LINE_CONNECTING)
        return 0;
    auto* pReply = static_cast<Reply*>(pData);
    pReply->nCode = nCode;
    pReply->aText = pText ? std::string(pText->GetBuffer(), pText->Len()) : "";
    pReply->bDone = true;
    return 0;
}

// Waits for the started command; true when the server answered "+OK".
bool step(const char* pWhat, bool bStarted, Reply& rReply)
{
    if (!bStarted)
    {
        std::fprintf(stderr, "pop3_list: %s could not be started\n", pWhat);
        return false;
    }
    rReply.bDone = false;
    if (!inet::Application::RunUntil([&] { return rReply.bDone; }, 60000))
    {
        std::fprintf(stderr, "pop3_list: %s: no answer in 60 s\n", pWhat);
        return false;
    }
    if (rReply.nCode == inet::POP3_POSITIVE)
        return true;
    // An event (closed, not resolved, connect failed) or "-ERR" and its text.
    std::fprintf(stderr, "pop3_list: %s: %s%s%s\n", pWhat,
                 inet::describe(inet::CodeFamily::Pop3, rReply.nCode),
                 rReply.aText.empty() ? "" : ": -", rReply.aText.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const char* pPassword = std::getenv("INET_PASSWORD");
    if (argc != 4 || !pPassword)
    {
        std::fprintf(stderr, "usage: INET_PASSWORD=... pop3_list HOST PORT USER\n");
        return 2;
    }
    const auto nPort = static_cast<unsigned short>(std::atoi(argv[2]));

    inet::INetModule_Impl* pModule = INetModuleInitialize();
    if (!pModule)
        return 1;
    pModule->acquire();

    bool bListed = false;
    {
        inet::ORef<inet::INetCorePOP3Connection> xConnection(new inet::INetCorePOP3Connection);
        Reply aReply;
        // LIST appends one new entry per message; they belong to us.
        inet::List aEntries;
        bListed = step("connect", xConnection->Open(argv[1], nPort, onReply, &aReply), aReply) &&
                  step("USER", xConnection->LoginUser(argv[3], onReply, &aReply), aReply) &&
                  step("PASS", xConnection->LoginPassword(pPassword, onReply, &aReply), aReply) &&
                  step("LIST", xConnection->GetMailList(aEntries, onReply, &aReply), aReply);
        for (std::size_t i = 0; i < aEntries.Count(); ++i)
        {
            auto* pEntry = static_cast<INetCorePOP3MailListEntry*>(aEntries.GetObject(i));
            if (bListed)
                std::printf("%u %llu\n", pEntry->m_nNumber,
                            static_cast<unsigned long long>(pEntry->m_nSize));
            delete pEntry;
        }
        if (xConnection->IsOpen())
            step("QUIT", xConnection->Close(onReply, &aReply), aReply);
        xConnection->Destroy();
    }
    pModule->release();
    return bListed ? 0 : 1;
}
