// Pieces shared by the `inet` subcommands that talk to a server: the
// SCHEME://[USER@]HOST[:PORT]/ argument, the password, driving one command
// to its answer, and message text from a file or to standard output.
#pragma once

#include <inet/message/msgstream.hxx>
#include <inet/platform/string.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdio>
#include <string>

namespace inet::tool
{

// SCHEME://[USER@]HOST[:PORT][/] (pScheme as "pop3://"): the user is
// %-decoded; bNeedUser refuses a URL without one; a password in the URL is
// refused with a message naming pTool ("inet pop3").
bool parseServerUrl(const std::string& rUrl, const char* pScheme, unsigned short nDefaultPort,
                    bool bNeedUser, const char* pTool, std::string& rUser, std::string& rHost,
                    unsigned short& rPort);

// INET_PASSWORD, or a prompt on the terminal without echo.
bool readPassword(std::string& rPassword);

// One command at a time as the connection's callbacks report it.
struct Session
{
    bool bDone = false;
    int nCode = 0;
    std::string aText;
    bool bClosed = false;
};

// A connection callback (pData: the Session): any code but the progress
// reports -2 and -4 ends the command, with the code and its text.
template <class Connection> int onAnswer(Connection*, int nCode, String* pText, void* pData)
{
    auto* s = static_cast<Session*>(pData);
    if (nCode == LINE_RESOLVING || nCode == LINE_CONNECTING)
        return 0;
    s->nCode = nCode;
    s->aText = pText ? std::string(pText->GetBuffer(), pText->Len()) : "";
    s->bDone = true;
    return 0;
}

// The terminate callback (pData: the Session).
template <class Connection> int onClosed(Connection*, int, String*, void* pData)
{
    static_cast<Session*>(pData)->bClosed = true;
    return 0;
}

// Runs the main thread until rDone (then clears it); false with a message
// naming pTool and pName when the command was not started or had no answer
// within nTimeoutMs.
bool waitForAnswer(const char* pTool, const char* pName, bool bStarted, bool& rDone,
                   unsigned long nTimeoutMs);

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

// The message text of a file, handed to the connection as it asks for it.
class FileMessageStream : public INetCoreMessageIStream
{
public:
    explicit FileMessageStream(std::FILE* pFile) : m_pFile(pFile) {}
    int GetData(char* pData, unsigned long nSize, void*) override
    {
        std::size_t n = std::fread(pData, 1, nSize > 65536 ? 65536 : nSize, m_pFile);
        if (n > 0)
            return static_cast<int>(n);
        return std::ferror(m_pFile) ? -1 : 0;
    }
    int GetMsgLine(char*, unsigned long, void*) override { return 0; }

private:
    std::FILE* m_pFile;
};

} // namespace inet::tool
