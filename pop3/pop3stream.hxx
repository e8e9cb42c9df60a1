// POP3 reply and data streams, sans I/O: received bytes in, a status, list
// entries or message text out.
//
// INetCorePOP3ReplyStream assembles the status line ("+OK ..." or "-ERR ...",
// at most MaxStatusLine octets; CR and the byte after it end the line). A
// positive status line of a multi-line command is followed by data, which
// goes to the output stream set with SetOutputStream. Write reports
//   -4  the reply is complete (single line, a negative status, or the data
//       ended with the "." line); GetRest() bytes of the call were not used
//   -2  all bytes used, more expected
//   -3  bytes followed the status line but there is no output stream
//   -1  the status line is neither "+" nor "-", or too long
// The status is 1 for "+", 0 for "-"; the text is the line after the sign
// ("OK hello").
//
// INetCorePOP3OutputStream takes the multi-line data: lines get CR LF line
// ends, "." CR LF ends the data, a leading "." is removed. Message data is
// handed on in pieces of at most MaxLinePiece bytes (only a line's first
// piece is looked at for the terminator and the dot); list and UIDL lines
// keep their first MaxLinePiece bytes. A sink that refuses data makes the
// stream discard the rest up to the terminator and report Failed().
//
// The context passed to Write is the connection's inet::line::LineStatus (or
// null where noted). Not thread-safe; owned by the command using them.
#pragma once

#include "tcp/linestatus.hxx"
#include "tcp/multiline.hxx"

#include <inet/platform/container.hxx>
#include <inet/platform/string.hxx>
#include <inet/tcp/corestream.hxx>

#include <cstddef>
#include <cstdint>
#include <string>

class INetCoreMessageOStream;

struct INetCorePOP3MailListEntry;

namespace inet::pop3
{

constexpr std::size_t MaxStatusLine = line::MaxStatusLine;
constexpr std::size_t MaxLinePiece = line::MaxLinePiece;
// RFC 2449: a command line is at most 255 octets with its CR LF.
constexpr std::size_t MaxCommandLine = 255;

// "N SIZE" as in "+OK 1 120" or a LIST line: skips to the first digit, reads
// the number, skips to the next digit, reads the size. False when malformed.
bool parseListEntry(const char* p, std::size_t n, std::uint32_t& rNumber, std::uint64_t& rSize);
// "N UID" of a UIDL line; rUid is the id (0x21-0x7E, up to the next blank).
bool parseUidEntry(const char* p, std::size_t n, std::uint32_t& rNumber, String& rUid);
// "VERB" or "VERB ARG" with CR LF into rLine; false when the argument holds
// CR, LF or NUL or the line would exceed MaxCommandLine.
bool buildCommand(const char* pVerb, const String* pArg, String& rLine);

} // namespace inet::pop3

class INetCorePOP3OutputStream;

class INetCorePOP3ReplyStream : public inet::line::StatusReplyStream
{
public:
    INetCorePOP3ReplyStream();
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;
    ~INetCorePOP3ReplyStream() override;

    // The data of a multi-line command goes there (not owned).
    void SetOutputStream(INetCorePOP3OutputStream* p);

    int GetStatus() const { return m_nStatus; }
    const inet::String& GetStatusText() const { return m_aText; }
    // A positive reply whose content could not be read.
    virtual bool Malformed() const { return false; }

protected:
    int ParseStatus(std::string_view aLine, void* pCtx) override;

private:
    int m_nStatus;
    inet::String m_aText;
};

// Single-line replies (DELE and the like).
class INetCorePOP3SimpleReplyStream : public INetCorePOP3ReplyStream
{
public:
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;
};

// Greeting: sets the open flag to the status. QUIT (bQuit): any complete
// answer clears it, the server closes next.
class INetCorePOP3ConnectReplyStream : public INetCorePOP3SimpleReplyStream
{
public:
    explicit INetCorePOP3ConnectReplyStream(bool bQuit = false) : m_bQuit(bQuit) {}
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;

private:
    bool m_bQuit;
};

// USER and PASS: sets the logged-in flag to the status.
class INetCorePOP3LoginReplyStream : public INetCorePOP3SimpleReplyStream
{
public:
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;
};

// "LIST n": fills the entry from "+OK n size"; Malformed() when it cannot.
class INetCorePOP3EntryReplyStream : public INetCorePOP3SimpleReplyStream
{
public:
    explicit INetCorePOP3EntryReplyStream(INetCorePOP3MailListEntry& rEntry) : m_rEntry(rEntry) {}
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;
    bool Malformed() const override { return m_bMalformed; }

private:
    INetCorePOP3MailListEntry& m_rEntry;
    bool m_bMalformed = false;
};

// The multi-line data of LIST, UIDL, RETR and TOP.
class INetCorePOP3OutputStream : public inet::line::DotDataStream
{
public:
    using DotDataStream::DotDataStream;
};

// LIST data: one new INetCorePOP3MailListEntry per well-formed line.
class INetCorePOP3ListOutputStream : public INetCorePOP3OutputStream
{
public:
    explicit INetCorePOP3ListOutputStream(inet::List& rList)
        : INetCorePOP3OutputStream(false), m_rList(rList)
    {
    }
    int PutLine(const char* pLine, unsigned long nLen, void* pCtx) override;

private:
    inet::List& m_rList;
};

// UIDL data: one new String per well-formed line, in server order; with
// bNumbered a new INetCorePOP3UniqueIdEntry (number and id) instead.
class INetCorePOP3UIDListOutputStream : public INetCorePOP3OutputStream
{
public:
    explicit INetCorePOP3UIDListOutputStream(inet::List& rList, bool bNumbered = false)
        : INetCorePOP3OutputStream(false), m_rList(rList), m_bNumbered(bNumbered)
    {
    }
    int PutLine(const char* pLine, unsigned long nLen, void* pCtx) override;

private:
    inet::List& m_rList;
    bool m_bNumbered;
};

// RETR and TOP data into a message stream (Write with a null context).
class INetCorePOP3MailOutputStream : public INetCorePOP3OutputStream
{
public:
    explicit INetCorePOP3MailOutputStream(INetCoreMessageOStream& rMessage)
        : INetCorePOP3OutputStream(true), m_rMessage(rMessage)
    {
    }
    int PutLine(const char* pLine, unsigned long nLen, void* pCtx) override;

private:
    INetCoreMessageOStream& m_rMessage;
};
