// Reply and data streams shared by the line protocols with "+OK"/"NNN"
// status lines followed by dot-terminated data (POP3, NNTP), sans I/O.
//
// inet::line::StatusReplyStream assembles the status line (at most
// MaxStatusLine octets; CR and the byte after it end the line) and hands it
// to ParseStatus; when that says data follows, the rest goes to the data
// stream set with SetDataStream. Write reports -4 complete (GetRest() bytes
// of the call unused), -2 more expected, -3 bytes where no data stream takes
// them, -1 unparsable or too long.
//
// inet::line::DotDataStream takes the multi-line data: lines get CR LF line
// ends, "." CR LF ends the data, a leading "." is removed. With bPieces long
// lines are handed on in pieces of at most MaxLinePiece bytes (only a line's
// first piece is looked at for the terminator and the dot); otherwise each
// line keeps its first MaxLinePiece bytes. A sink that refuses data makes the
// stream discard the rest up to the terminator and report Failed().
//
// The context passed to Write is the connection's LineStatus. Not
// thread-safe; owned by the command using them.
#pragma once

#include <inet/tcp/corestream.hxx>

#include "tcp/replyline.hxx"

#include <cstddef>
#include <string>
#include <string_view>

namespace inet::line
{

constexpr std::size_t MaxStatusLine = 512;
constexpr std::size_t MaxLinePiece = 64 * 1024;

class DotDataStream : public INetCoreOStream
{
public:
    // bPieces: message data (long lines handed on in pieces); otherwise
    // records (long lines cut).
    explicit DotDataStream(bool bPieces);
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;
    ~DotDataStream() override;
    // One line with its CR LF (or a piece of a long one); -2 to go on.
    virtual int PutLine(const char* pLine, unsigned long nLen, void* pCtx) = 0;

    // The sink refused data; the rest up to the terminator was discarded.
    bool Failed() const { return m_bFailed; }
    // Bytes of the last PutData after the terminator line.
    unsigned long GetRest() const { return m_nRest; }

private:
    int EndLine(void* pCtx);
    int HandOn(const char* p, std::size_t n, void* pCtx);

    std::string m_aLine;
    bool m_bPieces;
    bool m_bContinued; // the current line already had a piece handed on
    bool m_bFailed;
    bool m_bEnded;
    unsigned long m_nRest;
};

class StatusReplyStream : public INetCoreOStream
{
public:
    StatusReplyStream();
    ~StatusReplyStream() override;

    bool StatusSeen() const { return m_bStatusSeen; }
    // Bytes of the last Write that were not used (after a complete reply).
    unsigned long GetRest() const { return m_nRest; }

protected:
    // The data after a status line that asks for it goes there (not owned).
    void SetDataStream(DotDataStream* p) { m_pData = p; }
    // Status line assembly, then data to the data stream. bSingle: the reply
    // is complete with its status line.
    int PutReply(const char* pData, unsigned long nLen, void* pCtx, bool bSingle);
    // The status line without its break: -1 unparsable, -4 the reply is
    // complete, -2 data follows.
    virtual int ParseStatus(std::string_view aLine, void* pCtx) = 0;
    // Ready for the next reply of the same command.
    void ResetReply();

private:
    ReplyLine m_aLine;
    bool m_bStatusSeen;
    bool m_bComplete;
    unsigned long m_nRest;
    DotDataStream* m_pData;
};

} // namespace inet::line
