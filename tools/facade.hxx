// --facade: the commands that run their operation through the mail facade
// (NewINetCoreMailer) instead of a protocol connection. One facade
// operation at a time, each waited for to its final callback with the
// tool's time-outs; messages parsed from and printed to text.
#pragma once

#include "common.hxx"

#include <inet/config/config.hxx>
#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/platform/stream.hxx>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace inet::tool
{

class FacadeRun
{
public:
    // rCount: the running group's transfer count (progress for the idle
    // time-out). The connections take the tool's time-outs from INetConfig.
    FacadeRun(const char* pTool, const Options& rOptions, const Server& rServer, CodeFamily eFamily,
              std::function<unsigned long(INetCoreMailer&)> aCount);
    ~FacadeRun();

    INetCoreMailer& mailer() { return *m_xMailer; }
    INetCoreMailerCallback callback() const { return &on; }
    void* data() { return this; }
    const Dialogue& log() const { return m_aLog; }
    const Session& session() const { return m_aSession; }
    // Reports before the final one other than -6 (recipients' codes, -7
    // overview entries): code and text.
    std::function<void(int, String*)> aProgress;

    // Waits for the operation's final callback. 0 when rOk accepts its code;
    // otherwise the exit code with the cause printed (a refusal gives
    // nRefused). nLimitMs: the idle limit (0: --timeout).
    int step(const char* pName, bool bStarted, const std::function<bool(int)>& rOk,
             int nRefused = kExitRefused, unsigned long nLimitMs = 0);
    bool timedOut() const { return m_bTimedOut; }

private:
    static int on(INetCoreMailer*, int nCode, String* pText, void* pData);

    const char* m_pTool;
    const Options& m_rOptions;
    const Server& m_rServer;
    CodeFamily m_eFamily;
    std::function<unsigned long(INetCoreMailer&)> m_aCount;
    Dialogue m_aLog;
    Session m_aSession;
    bool m_bTimedOut = false;
    INetConfigRef m_xConfig;
    unsigned long m_nSavedConnect = 0, m_nSavedIdle = 0;
    std::unique_ptr<INetCoreMailer> m_xMailer;
};

// Parses the message text of pFile into rMessage, its body into rDoc.
// False (errno text in rError) on a read error.
bool readMessage(std::FILE* pFile, INetCoreMIMEMessage& rMessage, DmMemoryStream& rDoc,
                 std::string& rError);
// Writes rMessage as the message streams generate it to standard output.
bool printMessage(INetCoreMIMEMessage& rMessage);

} // namespace inet::tool
