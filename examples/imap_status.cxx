// Tells how many messages an IMAP mailbox holds: logs in, selects MAILBOX
// (INBOX unless given) and prints "MAILBOX: N messages".
//
//   INET_PASSWORD=secret imap_status HOST PORT USER [MAILBOX]
//
// The IMAP client reports through a Link: every response of a command
// arrives there, the command's end is its tagged state response.
#include <inet/inet.hxx>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

class Session
{
public:
    inet::Link link() { return LINK(this, Session, onResponse); }

    // Waits for the command whose start returned nStarted; true when it
    // ended in OK. A failure is printed.
    bool step(const char* pWhat, unsigned long nStarted)
    {
        if (nStarted != inet::IO_PENDING)
        {
            std::fprintf(stderr, "imap_status: %s could not be started (error %lu)\n", pWhat,
                         nStarted);
            return false;
        }
        m_bDone = false;
        if (!inet::Application::RunUntil([&] { return m_bDone; }, 60000))
        {
            std::fprintf(stderr, "imap_status: %s: no answer in 60 s\n", pWhat);
            return false;
        }
        if (!m_bOk)
            std::fprintf(stderr, "imap_status: %s: %s\n", pWhat, m_aWhy.c_str());
        return m_bOk;
    }

    bool m_bOpening = true; // the greeting ends the open, untagged
    unsigned long m_nExists = 0;

private:
    long onResponse(void* pArg)
    {
        auto& rResponse = *static_cast<inet::INetIMAPResponse*>(pArg);
        switch (rResponse.getType())
        {
        case inet::INetIMAPResponse::TYPE_OPENING:
        {
            auto ePhase = static_cast<inet::INetIMAPOpeningResponse&>(rResponse).m_ePhase;
            if (ePhase == inet::INetIMAPOpeningResponse::PHASE_RESOLVE_FAILED)
                finish(false, "cannot resolve the host");
            else if (ePhase == inet::INetIMAPOpeningResponse::PHASE_CONNECT_FAILED ||
                     ePhase == inet::INetIMAPOpeningResponse::PHASE_RECEIVE_FAILED)
                finish(false, "cannot connect");
            break;
        }
        case inet::INetIMAPResponse::TYPE_EXISTS:
            m_nExists = static_cast<inet::INetIMAPNumberResponse&>(rResponse).m_nNumber;
            break;
        case inet::INetIMAPResponse::TYPE_STATE:
        {
            auto& rState = static_cast<inet::INetIMAPStateResponse&>(rResponse);
            if (rState.m_bTagged || m_bOpening)
            {
                inet::String aText = rState.getText();
                finish(rState.m_eResult == inet::INetIMAPStateResponse::RESULT_OK ||
                           rState.m_eResult == inet::INetIMAPStateResponse::RESULT_PREAUTH,
                       std::string(aText.GetBuffer(), aText.Len()));
            }
            break;
        }
        case inet::INetIMAPResponse::TYPE_CLOSED:
            if (!m_bDone)
                finish(false, "connection closed");
            break;
        default:
            break;
        }
        return 0;
    }
    void finish(bool bOk, const std::string& rWhy)
    {
        m_bOk = bOk;
        m_aWhy = rWhy;
        m_bDone = true;
    }

    bool m_bDone = false;
    bool m_bOk = false;
    std::string m_aWhy;
};

} // namespace

int main(int argc, char** argv)
{
    const char* pPassword = std::getenv("INET_PASSWORD");
    if (argc < 4 || argc > 5 || !pPassword)
    {
        std::fprintf(stderr, "usage: INET_PASSWORD=... imap_status HOST PORT USER [MAILBOX]\n");
        return 2;
    }
    const auto nPort = static_cast<unsigned short>(std::atoi(argv[2]));
    const char* pMailbox = argc > 4 ? argv[4] : "INBOX";

    inet::INetModule_Impl* pModule = INetModuleInitialize();
    if (!pModule)
        return 1;
    pModule->acquire();

    bool bDone = false;
    {
        // The module's factory hands out a counted client; it is ours.
        inet::INetIMAPClientRef xClient;
        Session aSession;
        if (pModule->newINetIMAPClient(xClient))
        {
            bDone = aSession.step("connect", xClient->openConnection(argv[1], nPort, inet::String(),
                                                                     0, inet::Link(), nullptr,
                                                                     aSession.link(), nullptr));
            aSession.m_bOpening = false;
            bDone = bDone && (xClient->isAuthenticated() ||
                              aSession.step("LOGIN", xClient->commandLogIn(aSession.link(), nullptr,
                                                                           argv[3], pPassword)));
            bDone = bDone && aSession.step("SELECT", xClient->commandSelect(aSession.link(),
                                                                            nullptr, pMailbox));
            if (bDone)
                std::printf("%s: %lu messages\n", pMailbox, aSession.m_nExists);
            if (xClient->hasOpenConnection())
                aSession.step("LOGOUT", xClient->commandLogOut(aSession.link(), nullptr));
            // Ends the connection without further deliveries to aSession.
            xClient->abortConnection();
        }
    }
    pModule->release();
    return bDone ? 0 : 1;
}
