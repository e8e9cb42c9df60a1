/*
 * Drives an SMTP session: each public call checks its arguments, builds a command context and
 * hands it to the shared line engine. The engine calls back into the connection context with
 * received bytes, which are parsed into a reply and turned into a verdict. Commands of several
 * lines, such as the opening exchange and AUTH LOGIN, replace their own text and step between
 * replies. The extensions learnt from EHLO are kept in the connection context and decide whether
 * STARTTLS and AUTH can be used. Open must therefore come first, and Authenticate finds no
 * mechanism until an EHLO reply has been read.
 */
#include <inet/smtp/smtpconnection.hxx>

#include "smtp/smtpcommand.hxx"
#include "smtp/smtpcontext.hxx"
#include "tcp/linebase.hxx"

#include <inet/dns/hostentry.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/socket/socket.hxx>
#include <inet/tcp/codes.hxx>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetCoreSMTPConnection, "inet.INetCoreSMTPConnection",
                      INetClientConnection_Impl)

namespace
{
constexpr unsigned short SmtpPort = 25;
constexpr unsigned long ReplyLineSize = 512;
} // namespace

// ---------------------------------------------------------------- contexts

INetCoreSMTPCommandContext::INetCoreSMTPCommandContext(const String& rText,
                                                       INetCoreSMTPReplyStream* pReply,
                                                       INetCoreSMTPInputStream* pInput,
                                                       INetCoreSMTPCallback pCallback, void* pData,
                                                       line::State eNext, int nExpected)
    : line::LineCommand(rText.GetBuffer(), rText.Len(), eNext, nExpected, 250),
      m_pReplyStream(pReply), m_pInputStream(pInput), m_pCallback(pCallback), m_pData(pData),
      m_nUnexpectedCode(0)
{
}

// An AUTH LOGIN that ends early, for instance with a 535 after the user name, still holds the
// encoded password here, so both lines are wiped before their memory is released.
INetCoreSMTPCommandContext::~INetCoreSMTPCommandContext()
{
    delete m_pInputStream;
    delete m_pReplyStream;
    if (!m_aAuthUser.empty())
        line::wipe(&m_aAuthUser[0], m_aAuthUser.size());
    if (!m_aAuthPassword.empty())
        line::wipe(&m_aAuthPassword[0], m_aAuthPassword.size());
}

namespace
{
const line::Rules SmtpRules = {
    "out://", SmtpPort,
    true,  // Open ignores the destroyed flag
    false, // DATA counts the bytes sent, not received
    465,   // implicit TLS
};
} // namespace

// Message data goes out in pieces of this size: one full TLS record each.
constexpr std::uint32_t SmtpBufferSize = 16384;

INetCoreSMTPConnectionContext::INetCoreSMTPConnectionContext(INetCoreSMTPConnection* pConnection)
    : LineClient(pConnection, SmtpRules, SmtpBufferSize)
{
}

// Feeds the bytes to the command's reply stream until a whole reply is there, then lets nextStep
// decide whether the command goes on with another line. What nextStep leaves alone is judged by
// its code against m_nExpected and m_eNextState.
line::Verdict INetCoreSMTPConnectionContext::onReceive(line::LineCommand& rCommand,
                                                       const char* pData, std::uint32_t nLen)
{
    auto& rCmd = command(rCommand);
    INetCoreSMTPReplyStream& rReply = *rCmd.m_pReplyStream;
    int nRet = rReply.Write(pData, nLen, static_cast<line::LineStatus*>(this));
    if (nRet == INETCORESTREAM_STATUS_LOADPENDING)
        return line::Verdict::more();
    // Saved before the status is checked, so the text of an unreadable reply is kept for replyText
    // as well.
    m_aLastReply = String::FromBytes(rReply.GetLastReplyText(), rReply.GetLastReplyTextLength());
    if (nRet != INETCORESTREAM_STATUS_LOADED)
    {
        m_nLastReplyCode = 0;
        return line::Verdict::outOfStep(SMTP_OUT_OF_STEP);
    }
    int nCode = rReply.GetReplyCode();
    m_nLastReplyCode = nCode;
    line::Verdict aStep;
    // This must run before the check below, which would otherwise report a reply that merely leads
    // to the next line, such as the 334 of AUTH LOGIN, as out of step.
    if (nextStep(rCmd, nCode, rReply.GetRest(), aStep))
        return aStep;
    // A success the step did not ask for (250 to DATA, a 250 greeting, a
    // 354 to MAIL) means the dialogue is out of step: reporting it as the
    // command's result would read as a success that never happened. A final
    // reply of the expected class (251 to RCPT) is delivered as it is.
    bool bSuccess = nCode / 100 == 2 || nCode / 100 == 3;
    bool bIntermediate = rCmd.m_eNextState != line::State::Done;
    // Codes of 400 and above skip this test and end the command as its own failure. RCPT expects
    // 250 and has no further state, so 251 passes because both are in class 2, while 354 is
    // refused. In a step with more to come only the exact code will do.
    if (bSuccess && nCode != rCmd.m_nExpected &&
        (bIntermediate || nCode / 100 != rCmd.m_nExpected / 100))
    {
        rCmd.m_nUnexpectedCode = nCode;
        return line::Verdict::outOfStep(SMTP_OUT_OF_STEP);
    }
    return line::Verdict::reply(nCode, nCode == rCmd.m_nExpected, rReply.GetRest(), nCode);
}

// Supplies the message body while DATA is being sent. A command without an input stream has
// nothing to send, so a request for data fails. The stream receives this context as its status,
// through which the mail source notices a destroyed connection.
int INetCoreSMTPConnectionContext::readData(line::LineCommand& rCommand, char* pData,
                                            std::uint32_t nSize)
{
    auto& rCmd = command(rCommand);
    if (!rCmd.m_pInputStream)
        return -1;
    return rCmd.m_pInputStream->Read(pData, nSize, static_cast<line::LineStatus*>(this));
}

bool INetCoreSMTPConnectionContext::replyText(const INetCoreSMTPCommandContext& rCmd,
                                              String& rText) const
{
    std::uint32_t nText = rCmd.m_pReplyStream ? rCmd.m_pReplyStream->GetReplyTextLength() : 0;
    // An out-of-step result gets its text from m_aLastReply, not from the reply stream: a 250 "Ok"
    // to DATA reads "250 Ok". m_nUnexpectedCode stays 0 for an unreadable reply, and then no
    // number is put in front.
    if (rCmd.m_nResult == SMTP_OUT_OF_STEP)
    {
        // The server's code first, so the caller sees what came instead.
        rText.Clear();
        if (rCmd.m_nUnexpectedCode)
        {
            rText.AppendNumber(static_cast<long>(rCmd.m_nUnexpectedCode));
            rText += ' ';
        }
        rText += m_aLastReply;
        return !rText.IsEmpty();
    }
    // Results of zero or below are not server reply codes, so no reply text is given for them.
    if (nText == 0 || rCmd.m_nResult <= 0)
        return false;
    rText = String::FromBytes(rCmd.m_pReplyStream->GetReplyText(), nText);
    return true;
}

// Needs m_aHelloName, which Open sets, so every hello of one session carries the same name.
String INetCoreSMTPConnectionContext::helloLine(bool bEhlo) const
{
    String aText(bEhlo ? "EHLO " : "HELO ");
    aText += m_aHelloName;
    aText += "\r\n";
    return aText;
}

// Returns true when rVerdict holds the decision, and false to leave the reply to the general
// checks in onReceive. False also follows when the next line cannot be stored: the intermediate
// code then meets those checks and the command does not continue.
bool INetCoreSMTPConnectionContext::nextStep(INetCoreSMTPCommandContext& rCmd, int nCode,
                                             unsigned long nRest, line::Verdict& rVerdict)
{
    using Step = INetCoreSMTPCommandContext::Step;
    auto setLine = [&rCmd](const char* p, std::size_t n)
    { return rCmd.setText(p, static_cast<std::uint32_t>(n)); };
    switch (rCmd.m_eStep)
    {
    case Step::Single:
        return false;
    case Step::Hello:
    case Step::HelloAgain:
        // Open starts the command in SendingLine with 220 expected. Until that greeting has been
        // dealt with, a reply says nothing about the hello.
        if (rCmd.m_eNextState != line::State::Done)
            return false; // the greeting
        // Stored before the STARTTLS test below, which searches this list. A HELO reply lists no
        // extensions and leaves it empty.
        if (nCode == 250 && rCmd.m_bEhlo)
            m_aExtensions = smtp::parseExtensions(m_aLastReply.GetBuffer(), m_aLastReply.Len());
        // HelloAgain is left out on purpose: after the handshake the mode is still StartTls, and
        // without this test STARTTLS would be sent a second time.
        if (nCode == 250 && rCmd.m_eStep == Step::Hello && getTlsMode() == TlsMode::StartTls)
        {
            // No fall-back to plaintext: STARTTLS is offered and agreed, or
            // the open fails.
            if (!smtp::offers(m_aExtensions, "STARTTLS"))
            {
                setFailureText("the server does not offer STARTTLS");
                rVerdict = line::Verdict::refuse();
                return true;
            }
            if (!setLine("STARTTLS\r\n", 10))
                return false;
            // Step and expected code change together with the line, because the next reply is
            // judged by them.
            rCmd.m_eStep = Step::StartTls;
            rCmd.m_nExpected = 220;
            rVerdict = line::Verdict::next(nCode, nRest);
            return true;
        }
        // Not done in StartTls mode, since a HELO reply cannot offer STARTTLS. Clearing m_bEhlo
        // below allows one fall-back only: a 500 to the HELO becomes the result of the open.
        if ((nCode == 500 || nCode == 502) && rCmd.m_bEhlo && getTlsMode() != TlsMode::StartTls)
        {
            // A server that does not know EHLO: greet as before it.
            String aText = helloLine(false);
            if (!setLine(aText.GetBuffer(), aText.Len()))
                return false;
            rCmd.m_bEhlo = false;
            rVerdict = line::Verdict::next(nCode, nRest);
            return true;
        }
        return false;
    case Step::StartTls:
        if (nCode == 220)
        {
            rVerdict = line::Verdict::startTls(nCode);
            return true;
        }
        {
            std::string aWhy = "the server refused STARTTLS: " + std::to_string(nCode) + " ";
            aWhy.append(m_aLastReply.GetBuffer(), m_aLastReply.Len());
            // The saved text ends in a line break, which would otherwise end up in the failure
            // text: "454 not now\n" gives "the server refused STARTTLS: 454 not now".
            while (!aWhy.empty() && (aWhy.back() == '\n' || aWhy.back() == '\r'))
                aWhy.pop_back();
            setFailureText(aWhy.c_str());
        }
        rVerdict = line::Verdict::refuse();
        return true;
    case Step::AuthLogin:
    case Step::AuthUser:
        // Each 334 asks for one more line: the first is answered with the user name, the second
        // with the password. The prompt text itself is not looked at.
        if (nCode != 334)
            return false; // 535 and the like end the command
        {
            std::string& rNext =
                rCmd.m_eStep == Step::AuthLogin ? rCmd.m_aAuthUser : rCmd.m_aAuthPassword;
            if (!setLine(rNext.data(), rNext.size()))
                return false;
            // The encoded credential is needed once only, so it is removed from the command as
            // soon as its line is set.
            line::wipe(&rNext[0], rNext.size());
            rNext.clear();
        }
        // Must follow the choice of rNext above, which depends on the old step. Advancing earlier
        // would send the password in place of the user name.
        rCmd.m_eStep = rCmd.m_eStep == Step::AuthLogin ? Step::AuthUser : Step::AuthPassword;
        rVerdict = line::Verdict::next(nCode, nRest);
        return true;
    // No line is left to send, so onReceive compares the reply with the expected 235.
    case Step::AuthPlain:
    case Step::AuthPassword:
        return false;
    }
    return false;
}

// Turns the STARTTLS command into a second EHLO, still under the caller's original callback.
// Setting the next state to Done makes nextStep take the coming reply as the answer to the hello
// and not as a greeting. m_bEhlo is still true from Open, so the new extensions are stored.
bool INetCoreSMTPConnectionContext::afterHandshake(line::LineCommand& rCommand)
{
    // Nothing learnt before the handshake counts: the extensions are asked
    // again (RFC 3207).
    auto& rCmd = command(rCommand);
    m_aExtensions.clear();
    String aText = helloLine(true);
    if (!rCmd.setText(aText.GetBuffer(), aText.Len()))
        return false;
    rCmd.m_eStep = INetCoreSMTPCommandContext::Step::HelloAgain;
    rCmd.m_nExpected = 250;
    rCmd.m_eNextState = line::State::Done;
    return true;
}

// Frees only the body source, because replyText still reads the reply stream. The pointer is
// cleared so that the destructor does not delete the source again.
void INetCoreSMTPConnectionContext::forgetStreams(INetCoreSMTPCommandContext& rCmd)
{
    delete rCmd.m_pInputStream;
    rCmd.m_pInputStream = nullptr;
}

// ---------------------------------------------------------------- connection

INET_LINE_CONNECTION_MEMBERS(INetCoreSMTPConnection, INetCoreSMTPConnectionContext,
                             INetCoreSMTPCommandContext)

bool INetCoreSMTPConnection::Open(const String& rHost, unsigned short nPort,
                                  INetCoreSMTPCallback pCallback, void* pData)
{
    // Holds a reference until the return, so that releasing the last other one during the call
    // cannot destroy the object in use.
    ORef<INetCoreSMTPConnection> xHold(this);
    INetCoreSMTPConnectionContext* c = m_pContext;
    if (!c || c->m_bOpen || rHost.IsEmpty() || !pCallback || line::hasLineBreakOrNul(rHost))
        return false;

    // A name set by the application wins, then the resolver's canonical name, then its host name.
    // SetHeloName has already checked the first; the others are checked here, and an empty or
    // unfit one becomes "localhost".
    String aName = c->m_aHeloName;
    if (aName.IsEmpty())
    {
        INetCoreDNSHostEntry aLocal("localhost", 0);
        if (c->getResolver() && c->getResolver()->GetHostName(&aLocal))
            aName = aLocal.m_pCanonicalName ? aLocal.m_pCanonicalName
                                            : (aLocal.m_pHostName ? aLocal.m_pHostName : "");
        if (!smtp::isValidHeloName(aName))
            aName = "localhost";
    }
    // EHLO when TLS or AUTH needs the extensions; HELO as before otherwise.
    c->m_aHelloName = aName;
    // The list may stem from an earlier session, and HasExtension and Authenticate must not answer
    // from it.
    c->m_aExtensions.clear();
    bool bEhlo = c->getTlsMode() != TlsMode::None || c->m_bPlaintextAuth;
    // The hello text is stored now but goes out only after the 220 greeting, which is why 220 is
    // the first code expected.
    auto* pCommand =
        new INetCoreSMTPCommandContext(String(bEhlo ? "EHLO " : "HELO ") + aName + "\r\n",
                                       new INetCoreSMTPConnectReplyStream(ReplyLineSize), nullptr,
                                       pCallback, pData, line::State::SendingLine, 220);
    pCommand->m_eStep = INetCoreSMTPCommandContext::Step::Hello;
    pCommand->m_bEhlo = bEhlo;
    return c->open(rHost.GetBuffer(), nPort, pCommand);
}

// Call this before Open when AUTH is wanted without TLS. It also makes Open send EHLO; after a
// HELO the extension list is empty and Authenticate refuses.
void INetCoreSMTPConnection::SetPlaintextAuth(bool bAllow)
{
    if (m_pContext)
        m_pContext->m_bPlaintextAuth = bAllow;
}

bool INetCoreSMTPConnection::HasExtension(const String& rKeyword) const
{
    return m_pContext && !rKeyword.IsEmpty() &&
           smtp::offers(m_pContext->m_aExtensions, rKeyword.GetBuffer());
}

bool INetCoreSMTPConnection::Authenticate(const String& rUser, const String& rPassword,
                                          INetCoreSMTPCallback pCallback, void* pData)
{
    INetCoreSMTPConnectionContext* c = m_pContext;
    if (!c || !pCallback || rUser.IsEmpty() || !c->canStart())
        return false;
    // A password never goes over plaintext unless the caller asked for it.
    if (!c->isSecure() && !c->m_bPlaintextAuth)
        return false;
    using Step = INetCoreSMTPCommandContext::Step;
    std::string aLine;
    Step eStep;
    std::string aUser, aPassword;
    // PLAIN is preferred because it needs one line and one reply, where LOGIN takes three of each.
    if (smtp::offers(c->m_aExtensions, "AUTH", "PLAIN"))
    {
        if (!smtp::buildAuthPlain(rUser, rPassword, aLine))
            return false;
        eStep = Step::AuthPlain;
    }
    else if (smtp::offers(c->m_aExtensions, "AUTH", "LOGIN"))
    {
        if (line::hasLineBreakOrNul(rUser) || line::hasLineBreakOrNul(rPassword))
            return false;
        aLine = "AUTH LOGIN\r\n";
        aUser = smtp::base64(rUser.GetBuffer(), rUser.Len()) + "\r\n";
        std::string aEncoded = smtp::base64(rPassword.GetBuffer(), rPassword.Len());
        aPassword.reserve(aEncoded.size() + 2); // no copy of the secret left behind
        aPassword += aEncoded;
        aPassword += "\r\n";
        if (!aEncoded.empty())
            line::wipe(&aEncoded[0], aEncoded.size());
        eStep = Step::AuthLogin;
    }
    else
        return false; // neither mechanism offered
    // Created without text so that the line can go in through setText, whose failure is then
    // handled before anything is started. For LOGIN the 334 replies are taken by nextStep, and 235
    // is the final code for both mechanisms.
    auto* pCommand =
        new INetCoreSMTPCommandContext(String(), new INetCoreSMTPReplyStream(ReplyLineSize),
                                       nullptr, pCallback, pData, line::State::Done, 235);
    bool bText = pCommand->setText(aLine.data(), static_cast<std::uint32_t>(aLine.size()));
    line::wipe(&aLine[0], aLine.size());
    pCommand->m_eStep = eStep;
    // From here the command owns the encoded lines, and its destructor wipes whatever was not
    // sent. For PLAIN both are empty.
    pCommand->m_aAuthUser.swap(aUser);
    pCommand->m_aAuthPassword.swap(aPassword);
    // The command has not reached StartCommand yet, so it must be deleted here.
    if (!bText)
    {
        delete pCommand;
        return false;
    }
    return StartCommand(pCommand);
}

int INetCoreSMTPConnection::GetLastReplyCode() const
{
    return m_pContext ? m_pContext->m_nLastReplyCode : 0;
}

String INetCoreSMTPConnection::GetLastReplyText() const
{
    return m_pContext ? m_pContext->m_aLastReply : String();
}

// Common part of MailFrom and MailTo. Both expect 250 and send a single line, so another reply of
// class 2, such as 251, still reaches the callback.
bool INetCoreSMTPConnection::startPathCommand(const char* pVerb, const String& rAddress,
                                              INetCoreSMTPCallback pCallback, void* pData)
{
    if (!m_pContext || rAddress.IsEmpty() || !pCallback)
        return false;
    // Checked before anything is built, so a refused address sends nothing.
    if (!m_pContext->canStart())
        return false;
    String aText;
    if (!smtp::buildPathCommand(pVerb, rAddress, aText))
        return false;
    return StartCommand(
        new INetCoreSMTPCommandContext(aText, new INetCoreSMTPReplyStream(ReplyLineSize), nullptr,
                                       pCallback, pData, line::State::Done, 250));
}

// An empty string is refused, but "<>" is accepted: its normalised address is empty, which gives
// the null return path "MAIL FROM:<>".
bool INetCoreSMTPConnection::MailFrom(const String& rAddress, INetCoreSMTPCallback pCallback,
                                      void* pData)
{
    return startPathCommand("MAIL FROM:", rAddress, pCallback, pData);
}

bool INetCoreSMTPConnection::MailTo(const String& rAddress, INetCoreSMTPCallback pCallback,
                                    void* pData)
{
    return startPathCommand("RCPT TO:", rAddress, pCallback, pData);
}

// The 354 reply moves the command to sending the body, after which 250 is expected. The message is
// held by reference, so it must stay alive until the transfer has ended.
bool INetCoreSMTPConnection::TransferData(INetCoreMessageIStream& rMessage,
                                          INetCoreSMTPCallback pCallback, void* pData)
{
    if (!m_pContext || !pCallback)
        return false;
    return StartCommand(new INetCoreSMTPCommandContext(
        String("DATA\r\n"), new INetCoreSMTPReplyStream(ReplyLineSize),
        new INetCoreSMTPMailInputStream(rMessage), pCallback, pData, line::State::SendingData,
        354));
}

bool INetCoreSMTPConnection::Reset(INetCoreSMTPCallback pCallback, void* pData)
{
    if (!m_pContext || !pCallback)
        return false;
    return StartCommand(new INetCoreSMTPCommandContext(
        String("RSET\r\n"), new INetCoreSMTPReplyStream(ReplyLineSize), nullptr, pCallback, pData,
        line::State::Done, 250));
}

// Sends QUIT and waits for 221, so the caller learns of the server's answer through the callback.
// Destroy sends no command of its own here.
bool INetCoreSMTPConnection::Close(INetCoreSMTPCallback pCallback, void* pData)
{
    if (!m_pContext || !pCallback)
        return false;
    return StartCommand(new INetCoreSMTPCommandContext(
        String("QUIT\r\n"), new INetCoreSMTPConnectReplyStream(ReplyLineSize), nullptr, pCallback,
        pData, line::State::Done, 221));
}

void INetCoreSMTPConnection::Destroy()
{
    if (m_pContext)
        m_pContext->destroy();
}

unsigned long INetCoreSMTPConnection::GetTransferCount() const
{
    return m_pContext ? static_cast<unsigned long>(m_pContext->getTransferCount()) : 0;
}

bool INetCoreSMTPConnection::SetTransferCallback(INetCoreSMTPCallback pCallback, void* pData)
{
    return m_pContext && m_pContext->setTransferCallback(pCallback, pData);
}

// A refused name leaves the earlier one in place. Open copies the name for its session, so a
// change made later is used by the next Open.
bool INetCoreSMTPConnection::SetHeloName(const String& rName)
{
    if (!m_pContext || !smtp::isValidHeloName(rName))
        return false;
    m_pContext->m_aHeloName = rName;
    return true;
}

} // namespace inet
