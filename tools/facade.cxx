/*
 * Runs one mail operation at a time and turns its callback reports into a process exit code. The
 * caller starts an operation with callback() and data(), then passes the start result to step(),
 * which waits until on() has stored the final code and text in m_aSession. The time-outs set for
 * the run stay in the configuration until the destructor puts the old ones back. Two free
 * functions convert messages between text and the MIME classes.
 */
#include "facade.hxx"

#include <inet/config/config.hxx>
#include <inet/message/msgstream.hxx>

#include <cerrno>
#include <cstring>

namespace inet::tool
{

// pTool, rOptions and rServer are kept as a pointer and references, so they must outlive this
// object.
FacadeRun::FacadeRun(const char* pTool, const Options& rOptions, const Server& rServer,
                     CodeFamily eFamily, std::function<unsigned long(INetCoreMailer&)> aCount)
    : m_pTool(pTool), m_rOptions(rOptions), m_rServer(rServer), m_eFamily(eFamily),
      m_aCount(std::move(aCount)), m_aLog(rOptions.bVerbose)
{
    // The facade's connections read their time-outs from the configuration.
    if (INetConfig::getOrCreate(m_xConfig))
    {
        m_nSavedConnect = m_xConfig->getConnectTimeout();
        m_nSavedIdle = m_xConfig->getIdleTimeout();
        m_xConfig->setConnectTimeout(rOptions.nConnectTimeoutMs);
        m_xConfig->setIdleTimeout(rOptions.nTimeoutMs);
    }
    // Created only after the time-outs are set, so that no connection can pick up the old values.
    m_xMailer.reset(NewINetCoreMailer());
    m_aLog.note("through the mail facade");
}

FacadeRun::~FacadeRun()
{
    // Ends every connection first: no callback reaches this object after.
    m_xMailer.reset();
    if (m_xConfig)
    {
        m_xConfig->setConnectTimeout(m_nSavedConnect);
        m_xConfig->setIdleTimeout(m_nSavedIdle);
    }
}

int FacadeRun::on(INetCoreMailer*, int nCode, String* pText, void* pData)
{
    auto* p = static_cast<FacadeRun*>(pData);
    if (nCode == LINE_PROGRESS)
        return 0;
    // Codes below LINE_PROGRESS are interim reports and leave the session untouched; anything
    // above it, negative or not, ends the wait.
    if (nCode < LINE_PROGRESS)
    {
        if (p->aProgress)
            p->aProgress(nCode, pText);
        return 0;
    }
    // The text is copied by length, and bDone is set last, once code and text are in place.
    p->m_aSession.nCode = nCode;
    p->m_aSession.aText = pText ? std::string(pText->GetBuffer(), pText->Len()) : "";
    p->m_aSession.bDone = true;
    return 0;
}

int FacadeRun::step(const char* pName, bool bStarted, const std::function<bool(int)>& rOk,
                    int nRefused, unsigned long nLimitMs)
{
    // With nLimitMs 0 and a time-out of 30000 ms, the message below says "30 s"; fractions of a
    // second are dropped.
    const unsigned long nIdle = nLimitMs ? nLimitMs : m_rOptions.nTimeoutMs;
    Wait w = waitFor(bStarted, m_aSession.bDone, nIdle,
                     [this] { return std::uint64_t(m_aCount(*m_xMailer)); });
    if (w == Wait::NotStarted)
    {
        error(m_pTool, "%s could not be started", pName);
        return kExitFailure;
    }
    if (w == Wait::TimedOut)
    {
        m_bTimedOut = true;
        error(m_pTool, "%s: no answer from %s for %lu s", pName, m_rServer.name().c_str(),
              nIdle / 1000);
        return kExitTimeout;
    }
    const int nCode = m_aSession.nCode;
    // Negative codes are handled here, so rOk sees only zero or positive ones.
    if (nCode < 0)
    {
        error(m_pTool, "%s: %s", pName, eventText(m_eFamily, nCode, m_rServer).c_str());
        int e = exitForEvent(nCode);
        return e ? e : kExitProtocol;
    }
    // POP3 codes are the sign of the status: "+OK" and "-ERR" read better.
    const bool bPop3 = m_eFamily == CodeFamily::Pop3;
    // Code 550 with text "No such user" shows as "550 No such user", and with empty text as "550"
    // without a trailing space.
    const std::string aShown =
        bPop3 ? (nCode == POP3_POSITIVE ? "+" : "-") + printable(m_aSession.aText)
              : std::to_string(nCode) +
                    printable(m_aSession.aText).insert(0, m_aSession.aText.empty() ? "" : " ");
    m_aLog.received(aShown);
    if (rOk(nCode))
        return 0;
    // rOk may fail because it could not write its result; that must not be reported as a refusal
    // by the server.
    if (int e = outputError())
    {
        error(m_pTool, "%s: cannot write standard output: %s", pName, std::strerror(e));
        return kExitWrite;
    }
    error(m_pTool, "%s refused: %s", pName, aShown.c_str());
    return nRefused;
}

bool readMessage(std::FILE* pFile, INetCoreMIMEMessage& rMessage, DmMemoryStream& rDoc,
                 std::string& rError)
{
    rMessage.SetDocumentStream(&rDoc);
    std::unique_ptr<INetCoreMIMEMessageStream> xStream(rMessage.CreateMessageStream());
    xStream->SetTargetMessage(&rMessage);
    char aBuf[8192];
    std::size_t n;
    while ((n = std::fread(aBuf, 1, sizeof aBuf, pFile)) > 0)
        xStream->Write(aBuf, static_cast<unsigned long>(n), nullptr);
    if (std::ferror(pFile))
    {
        rError = std::strerror(errno ? errno : EIO);
        return false;
    }
    // Must come before the rewind, and rDoc must outlive rMessage's use of it as document stream.
    xStream.reset(); // completes the message
    rDoc.Seek(0);
    return true;
}

bool printMessage(INetCoreMIMEMessage& rMessage)
{
    // Rewinds the body, which may have been read or written before, so printing starts at its
    // beginning.
    if (DmStream* pDoc = rMessage.GetDocumentStream())
        pDoc->Seek(0);
    std::unique_ptr<INetCoreMIMEMessageStream> xStream(rMessage.CreateMessageStream());
    xStream->SetSourceMessage(&rMessage);
    char aBuf[8192];
    int n;
    while ((n = xStream->Read(aBuf, sizeof aBuf, nullptr)) > 0)
        if (!out(aBuf, static_cast<std::size_t>(n)))
            return false;
    // Read gives 0 at the end and a negative value on failure, so a partly generated message
    // returns false.
    return n == 0 && flushOut();
}

} // namespace inet::tool
