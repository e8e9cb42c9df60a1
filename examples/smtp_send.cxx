// Sends one short mail through an SMTP server.
//
//   smtp_send HOST PORT FROM TO [SUBJECT]
//
// Each command is started, then the main thread runs the library's events
// until that command's callback has reported its result.
#include <inet/inet.hxx>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// What the callback of the running command reported.
struct Reply
{
    bool bDone = false;
    int nCode = 0;
    std::string aText;
};

int onReply(inet::INetCoreSMTPConnection*, int nCode, inet::String* pText, void* pData)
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

// Waits for the command that bStarted says was started; true when the server
// answered nWant. A failure is printed.
bool step(const char* pWhat, bool bStarted, Reply& rReply, int nWant)
{
    if (!bStarted)
    {
        std::fprintf(stderr, "smtp_send: %s could not be started\n", pWhat);
        return false;
    }
    rReply.bDone = false;
    if (!inet::Application::RunUntil([&] { return rReply.bDone; }, 60000))
    {
        std::fprintf(stderr, "smtp_send: %s: no answer in 60 s\n", pWhat);
        return false;
    }
    if (rReply.nCode == nWant)
        return true;
    // An event (closed, not resolved, connect failed) or the server's refusal.
    std::string aText = rReply.aText;
    while (!aText.empty() && (aText.back() == '\n' || aText.back() == '\r'))
        aText.pop_back();
    std::fprintf(stderr, "smtp_send: %s: %s%s%s\n", pWhat,
                 inet::describe(inet::CodeFamily::Smtp, rReply.nCode), aText.empty() ? "" : ": ",
                 aText.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 6)
    {
        std::fprintf(stderr, "usage: smtp_send HOST PORT FROM TO [SUBJECT]\n");
        return 2;
    }
    const char* pHost = argv[1];
    const auto nPort = static_cast<unsigned short>(std::atoi(argv[2]));

    // The module holds the library's configuration and global state.
    inet::INetModule_Impl* pModule = INetModuleInitialize();
    if (!pModule)
        return 1;
    pModule->acquire();

    // The message and its body outlive the connection that reads them.
    const char aBody[] = "Hello,\r\n\r\nthis mail was sent by the smtp_send example.\r\n";
    inet::DmMemoryStream aBodyStream(aBody, sizeof aBody - 1);
    INetCoreRFC822Message aMessage;
    aMessage.SetFrom(argv[3]);
    aMessage.SetTo(argv[4]);
    aMessage.SetSubject(argc > 5 ? argv[5] : "A test from smtp_send");
    inet::String aDate;
    const inet::DateTime aNow = inet::DateTime::NowUTC();
    if (aMessage.GenerateDateField(aNow.GetDatePart(), aNow.GetTimePart(), aDate))
        aMessage.SetDate(aDate);
    aMessage.SetDocumentStream(&aBodyStream);
    INetCoreRFC822MessageStream aText;
    aText.SetSourceMessage(&aMessage);

    bool bSent = false;
    {
        inet::ORef<inet::INetCoreSMTPConnection> xConnection(new inet::INetCoreSMTPConnection);
        Reply aReply;
        bSent = step("connect", xConnection->Open(pHost, nPort, onReply, &aReply), aReply, 250) &&
                step("MAIL FROM", xConnection->MailFrom(argv[3], onReply, &aReply), aReply, 250) &&
                step("RCPT TO", xConnection->MailTo(argv[4], onReply, &aReply), aReply, 250) &&
                step("DATA", xConnection->TransferData(aText, onReply, &aReply), aReply, 250);
        if (bSent)
            std::printf("sent: %lu bytes to %s\n", xConnection->GetTransferCount(), argv[4]);
        if (xConnection->IsOpen())
            step("QUIT", xConnection->Close(onReply, &aReply), aReply, 221);
        // No callback may reach aReply or aText once they are gone.
        xConnection->Destroy();
    }
    pModule->release();
    return bSent ? 0 : 1;
}
