// SMTP reply parsing, sans I/O: bytes in, a reply code and its text out.
//
// INetCoreSMTPReplyStream assembles received bytes into lines and the lines
// into replies ("250-first", "250 last"). Write reports
//   -4  a complete reply ended; bytes after it in the same call were not
//       consumed (GetRest(), and the out parameter pConsumed, say how many)
//   -2  all bytes consumed, the reply goes on
//   -1  the first line of a reply does not start with a three-digit code
// The reply code is the first line's; the reply text collects, for every line
// of every reply fed to the stream, the text after "NNN " or "NNN-" and "\n".
//
// INetCoreSMTPConnectReplyStream also sets the connection's open flag on each
// complete reply: open after 220 (greeting) or 250 (HELO), closed otherwise
// (so the 221 answer to QUIT closes it). The context passed to Write is the
// connection's inet::line::LineStatus (or null).
//
// Not thread-safe; owned by the command that parses with it.
#pragma once

#include "tcp/replyline.hxx"

#include <cstdint>

class INetCoreSMTPReplyStream
{
public:
    // Lines are kept up to nLineBufferSize bytes (at least 512); longer lines
    // keep their start and lose the rest up to their line break.
    explicit INetCoreSMTPReplyStream(unsigned long nLineBufferSize = 512);
    virtual void AddReplyTextLine();
    virtual int ParseLine(void* pContext);
    virtual ~INetCoreSMTPReplyStream();

    int Write(const char* pData, unsigned long nLen, void* pContext,
              unsigned long* pConsumed = nullptr);
    // Bytes of the last Write after a complete reply, not consumed.
    unsigned long GetRest() const { return m_nRest; }

    int GetReplyCode() const { return m_nReplyCode; }
    // The accumulated text, NUL-terminated; never longer than MaxReplyText.
    const char* GetReplyText() const { return m_pText ? m_pText : ""; }
    std::uint32_t GetReplyTextLength() const { return m_nTextLen; }
    // The text of the last reply alone (or of the line that could not be
    // read).
    const char* GetLastReplyText() const { return GetReplyText() + m_nLastStart; }
    std::uint32_t GetLastReplyTextLength() const { return m_nTextLen - m_nLastStart; }

    // Reply text across a command stays below 64 KiB (a String's limit).
    static constexpr std::uint32_t MaxReplyText = 0xFFF0;

    INetCoreSMTPReplyStream(const INetCoreSMTPReplyStream&) = delete;
    INetCoreSMTPReplyStream& operator=(const INetCoreSMTPReplyStream&) = delete;

private:
    void AppendText(const char* pText, std::uint32_t nLen);

    inet::line::ReplyLine m_aLine;
    bool m_bFirstLine;
    int m_nReplyCode;
    unsigned long m_nRest;
    char* m_pText; // reply text, grown geometrically
    std::uint32_t m_nTextLen;
    std::uint32_t m_nTextCap;
    std::uint32_t m_nLastStart; // where the last reply's text starts
};

class INetCoreSMTPConnectReplyStream : public INetCoreSMTPReplyStream
{
public:
    explicit INetCoreSMTPConnectReplyStream(unsigned long nLineBufferSize = 512)
        : INetCoreSMTPReplyStream(nLineBufferSize)
    {
    }
    int ParseLine(void* pContext) override;
};
