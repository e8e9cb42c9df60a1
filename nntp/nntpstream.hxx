// NNTP reply, data and posting streams, sans I/O.
//
// INetCoreNNTPReplyStream assembles the status line (at most MaxStatusLine
// octets; CR and the byte after it end the line): exactly three digits, then
// a blank or the line end, else the line is unparsable. The text is the line
// from its fourth character (the leading blank kept). A multi-line command's
// class 2 reply is followed by data for the output stream set with
// SetOutputStream; other replies are complete with their status line. Write
// reports -4 complete (GetRest() bytes unused), -2 more expected, -3 bytes
// where none belong, -1 unparsable or too long.
//
// INetCoreNNTPOutputStream takes the multi-line data as for POP3: CR LF line
// ends, "." CR LF ends it, a leading "." is removed; article data goes on in
// pieces of at most MaxLinePiece bytes, list and overview lines keep their
// first MaxLinePiece bytes; a refusing sink makes it discard up to the
// terminator and report Failed().
//
// INetCoreNNTPInputStream produces the data of POST: CR LF line ends, every
// line's leading "." doubled (the first line's too), "." CR LF at the end; a
// failing source gives -1 and no terminator.
//
// The context passed is the connection's inet::line::LineStatus. Not
// thread-safe; owned by the command using them.
#pragma once

#include "tcp/dotstuff.hxx"
#include "tcp/linestatus.hxx"
#include "tcp/multiline.hxx"

#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/container.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/string.hxx>
#include <inet/tcp/corestream.hxx>

#include <cstddef>
#include <cstdint>
#include <string>

class INetCoreMessageIStream;
class INetCoreMessageOStream;

namespace inet::nntp
{

constexpr std::size_t MaxStatusLine = line::MaxStatusLine;
constexpr std::size_t MaxLinePiece = line::MaxLinePiece;
constexpr std::size_t MaxCommandLine = 512;
constexpr unsigned PostingFlag = 1;

// "VERB" or "VERB ARG" with CR LF; false when the argument holds CR, LF or
// NUL or the line would exceed MaxCommandLine.
bool buildCommand(const char* pVerb, const String* pArg, String& rLine);
// rId wrapped in "<" ">" where missing; false unless the result is 3-250
// printable octets without a blank or ">" inside.
bool wrapMessageId(const String& rId, String& rWrapped);
// Printable ASCII without blank or ",", non-empty.
bool isValidGroupName(const String& rName);
// A wildmat list: no blank, CR, LF or NUL.
bool isValidGroupPattern(const String& rGroups);
// "yymmdd hhmmss GMT" for a local date and time, with the offset from UTC in
// force at that date.
String formatDate(const DateTime& rLocal);
// "first" or "first-last" (last below first counts as first).
String formatRange(unsigned long nFirst, unsigned long nLast);
// A LIST / NEWGROUPS line; false when malformed.
bool parseGroupLine(const char* p, std::size_t n, INetCoreNNTPGroupListEntry& rEntry);
// An XOVER line; false when malformed.
bool parseOverviewLine(const char* p, std::size_t n, INetCoreNNTPOverviewEntry& rEntry);

} // namespace inet::nntp

class INetCoreNNTPOutputStream;

class INetCoreNNTPReplyStream : public inet::line::StatusReplyStream
{
public:
    // bMulti: a class 2 reply is followed by data.
    explicit INetCoreNNTPReplyStream(bool bMulti = true);
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;
    ~INetCoreNNTPReplyStream() override;

    void SetOutputStream(INetCoreNNTPOutputStream* p);
    // Ready for the next reply of the same command (after POST's 340).
    void Reset();

    int GetReplyCode() const { return m_nCode; }
    const inet::String& GetReplyText() const { return m_aText; }

protected:
    int ParseStatus(std::string_view aLine, void* pCtx) override;

private:
    bool m_bMulti;
    int m_nCode;
    inet::String m_aText;
};

// Single-line replies.
class INetCoreNNTPSimpleReplyStream : public INetCoreNNTPReplyStream
{
public:
    // bModeReader: the reply sets posting allowed (200 yes, 201 no).
    explicit INetCoreNNTPSimpleReplyStream(bool bModeReader = false)
        : INetCoreNNTPReplyStream(false), m_bModeReader(bModeReader)
    {
    }
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;

private:
    bool m_bModeReader;
};

// Greeting and QUIT: open after 200 or 201, posting allowed after 200.
class INetCoreNNTPConnectReplyStream : public INetCoreNNTPReplyStream
{
public:
    INetCoreNNTPConnectReplyStream() : INetCoreNNTPReplyStream(false) {}
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;
};

class INetCoreNNTPOutputStream : public inet::line::DotDataStream
{
public:
    using DotDataStream::DotDataStream;
};

class INetCoreNNTPGroupListOutputStream : public INetCoreNNTPOutputStream
{
public:
    explicit INetCoreNNTPGroupListOutputStream(inet::List& rList)
        : INetCoreNNTPOutputStream(false), m_rList(rList)
    {
    }
    int PutLine(const char* pLine, unsigned long nLen, void* pCtx) override;

private:
    inet::List& m_rList;
};

class INetCoreNNTPMsgListOutputStream : public INetCoreNNTPOutputStream
{
public:
    explicit INetCoreNNTPMsgListOutputStream(inet::List& rList)
        : INetCoreNNTPOutputStream(false), m_rList(rList)
    {
    }
    int PutLine(const char* pLine, unsigned long nLen, void* pCtx) override;

private:
    inet::List& m_rList;
};

class INetCoreNNTPOverFmtOutputStream : public INetCoreNNTPOutputStream
{
public:
    explicit INetCoreNNTPOverFmtOutputStream(inet::List& rList)
        : INetCoreNNTPOutputStream(false), m_rList(rList)
    {
    }
    int PutLine(const char* pLine, unsigned long nLen, void* pCtx) override;

private:
    inet::List& m_rList;
};

class INetCoreNNTPOverListOutputStream : public INetCoreNNTPOutputStream
{
public:
    INetCoreNNTPOverListOutputStream(inet::INetCoreNNTPConnection* pConnection,
                                     inet::INetCoreNNTPCallback pCallback, void* pData)
        : INetCoreNNTPOutputStream(false), m_pConnection(pConnection), m_pCallback(pCallback),
          m_pData(pData)
    {
    }
    int PutLine(const char* pLine, unsigned long nLen, void* pCtx) override;
    // Destroy: no further calls.
    void Forget() { m_pCallback = nullptr; }

private:
    inet::INetCoreNNTPConnection* m_pConnection;
    inet::INetCoreNNTPCallback m_pCallback; // gets -7 with the entry as its text
    void* m_pData;
};

class INetCoreNNTPMsgDataOutputStream : public INetCoreNNTPOutputStream
{
public:
    explicit INetCoreNNTPMsgDataOutputStream(INetCoreMessageOStream& rMessage)
        : INetCoreNNTPOutputStream(true), m_rMessage(rMessage)
    {
    }
    int PutLine(const char* pLine, unsigned long nLen, void* pCtx) override;

private:
    INetCoreMessageOStream& m_rMessage;
};

class INetCoreNNTPInputStream : public INetCoreIStream
{
public:
    explicit INetCoreNNTPInputStream(unsigned long nBufferSize);
    int GetData(char* pData, unsigned long nSize, void* pCtx) override;
    ~INetCoreNNTPInputStream() override;
    // The next source bytes (> 0), 0 at the end, -1 on failure.
    virtual int GetLine(char* pData, unsigned long nSize, void* pCtx) = 0;

private:
    inet::line::DotStuffer m_aStuffer;
};

class INetCoreNNTPMsgDataInputStream : public INetCoreNNTPInputStream
{
public:
    explicit INetCoreNNTPMsgDataInputStream(INetCoreMessageIStream& rMessage)
        : INetCoreNNTPInputStream(1024), m_rMessage(rMessage)
    {
    }
    int GetLine(char* pData, unsigned long nSize, void* pCtx) override;

private:
    INetCoreMessageIStream& m_rMessage;
};
