// The DATA body of an SMTP transaction, produced from a source of raw text.
//
// INetCoreSMTPInputStream::GetData turns the bytes that GetLine delivers into
// the body as it goes on the wire: every line ends in CR LF (bare CR and bare
// LF are completed), a line that starts with "." gets a second one, and the
// end of the source adds CR LF (when the text did not end with a line break)
// and the terminator "." CR LF exactly once. An empty source gives
// CR LF "." CR LF. A failing source (GetLine < 0) makes GetData fail (-1) for
// good: the terminator is never produced for a truncated body.
//
// INetCoreSMTPMailInputStream reads the source from a message stream (not
// owned). The context is the connection's inet::line::LineStatus; once the
// connection is destroyed the source reads fail.
//
// Not thread-safe; owned by the command that sends it.
#pragma once

#include <inet/tcp/corestream.hxx>

#include "tcp/dotstuff.hxx"

#include <cstdint>

class INetCoreMessageIStream;

class INetCoreSMTPInputStream : public INetCoreIStream
{
public:
    explicit INetCoreSMTPInputStream(unsigned long nSourceBufferSize);
    int GetData(char* pData, unsigned long nSize, void* pCtx) override;
    ~INetCoreSMTPInputStream() override;
    // The next piece of source text: > 0 bytes placed, 0 end, < 0 failure.
    virtual int GetLine(char* pData, unsigned long nSize, void* pCtx) = 0;

private:
    std::uint32_t m_nSourceSize;
    char* m_pSource;
    inet::line::DotStuffer m_aStuffer;
};

class INetCoreSMTPMailInputStream : public INetCoreSMTPInputStream
{
public:
    explicit INetCoreSMTPMailInputStream(INetCoreMessageIStream& rMessage);
    int GetLine(char* pData, unsigned long nSize, void* pCtx) override;

private:
    INetCoreMessageIStream& m_rMessage;
};
