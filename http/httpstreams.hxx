// The request and response streams of one HTTP request. Sans-I/O: the
// connection pulls the request's bytes from INetHTTPInputStream and pushes
// the response's bytes into INetHTTPOutputStream; both take the request
// context as their context pointer and answer -1 without one or once it is
// finished. Main thread only; owned by the context.
#pragma once

#include <inet/http/httpmessage.hxx>
#include <inet/http/httprequest.hxx>
#include <inet/tcp/corestream.hxx>

#include <cstdint>
#include <string>

namespace inet
{

namespace http
{
// The request target for rURL: in direct mode path ("/" when empty) and
// "?query"; through a proxy the absolute URL without fragment, user and
// password dropped except for ftp. CTLs, blanks and bytes above 0x7F are
// %-encoded. False when the URL's host cannot be sent.
bool requestTarget(const INetURLObject& rURL, bool bProxy, std::string& rTarget);
// "host[:port]" for the Host field (the port only when the URL names one).
std::string hostField(const INetURLObject& rURL);
// The request line for a method; empty for an unknown one.
std::string requestLine(INetHTTPRequestContext::Method eMethod, const std::string& rTarget);
} // namespace http

class INetHTTPInputStream : public INetCoreIStream
{
public:
    // rHead (the request line and the fields the request adds) is sent
    // first, then the message's header block and, when bBody, its document.
    INetHTTPInputStream(INetHTTPMessage& rMessage, const std::string& rHead, bool bBody);

    int GetData(char* pData, unsigned long nSize, void* pCtx) override;
    // Bytes before the body: request line and header block.
    std::uint64_t headLength() const { return m_aLine.size() + m_aMessage.headerBlock().size(); }

private:
    INetHTTPMessageStream m_aMessage;
    std::string m_aLine;
    std::size_t m_nLinePos;
};

class INetHTTPOutputStream : public INetCoreOStream
{
public:
    // The longest status line kept; the rest of a longer one is skipped up
    // to its LF.
    static constexpr std::size_t MaxStatusLine = 255;

    INetHTTPOutputStream(INetHTTPMessage& rMessage, bool bHead);

    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;

    INetHTTPMessageStream& message() { return m_aMessage; }

private:
    // The status line is complete; -2 or an error.
    int putLine(INetHTTPRequestContext& rContext);
    // Bytes past the status line.
    int putBody(const char* pData, unsigned long nLen, INetHTTPRequestContext& rContext);

    enum class First
    {
        Collecting, // the first line is being collected
        Skipping,   // an over-long status line: skipping to its LF
        AfterCR,    // the line ended with CR; an LF next is part of it
        Done
    };

    INetHTTPMessage& m_rMessage;
    INetHTTPMessageStream m_aMessage;
    First m_eFirst;
    bool m_bHead;
    std::string m_aLine;
};

} // namespace inet
