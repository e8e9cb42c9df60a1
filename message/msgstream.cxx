// Message streams: header generation and parsing, body copy, multipart and
// nested message bodies.
#include <inet/message/msgcodec.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charclass.hxx>

#include <cstring>
#include <vector>

namespace
{

// One row ties a header name to the index under which the message keeps its value. The generating
// loops use all four members; the parsing loops read only pName and nIndex, so the parse tables
// carry HEADER_FIELD_TEXT and 0 as fillers.
struct FieldDesc
{
    const char* pName;
    // The index counts within one group of fields, so a table must be used with the matching
    // accessor: GetField/SetField for RFC 822 rows, GetMIMEField/SetMIMEField for MIME rows,
    // GetNewsField/SetNewsField for news rows.
    unsigned nIndex;
    INetMIME::HeaderFieldType eType;
    // Line length handed to the OutputSink that writes the field. It is 998 for References and
    // Newsgroups and 76 in the other generating rows.
    unsigned long nLineLimit;
};

// Generation order of the RFC 822 fields.
const FieldDesc kRFC822Out[] = {
    {"From", INETCORE_MSG_RFC822_FROM, INetMIME::HEADER_FIELD_ADDRESS, 76},
    {"Date", INETCORE_MSG_RFC822_DATE, INetMIME::HEADER_FIELD_STRUCTURED, 76},
    {"Message-ID", INETCORE_MSG_RFC822_MESSAGE_ID, INetMIME::HEADER_FIELD_MESSAGE_ID, 76},
    {"Subject", INETCORE_MSG_RFC822_SUBJECT, INetMIME::HEADER_FIELD_TEXT, 76},
    {"Sender", INETCORE_MSG_RFC822_SENDER, INetMIME::HEADER_FIELD_ADDRESS, 76},
    {"To", INETCORE_MSG_RFC822_TO, INetMIME::HEADER_FIELD_ADDRESS, 76},
    {"CC", INETCORE_MSG_RFC822_CC, INetMIME::HEADER_FIELD_ADDRESS, 76},
    {"BCC", INETCORE_MSG_RFC822_BCC, INetMIME::HEADER_FIELD_ADDRESS, 76},
    {"Reply-To", INETCORE_MSG_RFC822_REPLY_TO, INetMIME::HEADER_FIELD_ADDRESS, 76},
    {"Return-Receipt-To", INETCORE_MSG_RFC822_RETURN_RECEIPT_TO, INetMIME::HEADER_FIELD_ADDRESS,
     76},
    {"Comments", INETCORE_MSG_RFC822_COMMENTS, INetMIME::HEADER_FIELD_TEXT, 76},
    {"In-Reply-To", INETCORE_MSG_RFC822_IN_REPLY_TO, INetMIME::HEADER_FIELD_ADDRESS, 76},
    {"Keywords", INETCORE_MSG_RFC822_KEYWORDS, INetMIME::HEADER_FIELD_PHRASE, 76},
    {"References", INETCORE_MSG_RFC822_REFERENCES, INetMIME::HEADER_FIELD_ADDRESS, 998},
    {"X-Mailer", INETCORE_MSG_RFC822_X_MAILER, INetMIME::HEADER_FIELD_TEXT, 76},
    {"X-Priority", INETCORE_MSG_RFC822_X_PRIORITY, INetMIME::HEADER_FIELD_TEXT, 76},
};

// Names parsed (matched by prefix, case-insensitively).
const FieldDesc kRFC822In[] = {
    {"BCC", INETCORE_MSG_RFC822_BCC, INetMIME::HEADER_FIELD_TEXT, 0},
    {"CC", INETCORE_MSG_RFC822_CC, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Comments", INETCORE_MSG_RFC822_COMMENTS, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Date", INETCORE_MSG_RFC822_DATE, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Encoding", INETCORE_MSG_RFC822_ENCODING, INetMIME::HEADER_FIELD_TEXT, 0},
    {"From", INETCORE_MSG_RFC822_FROM, INetMIME::HEADER_FIELD_TEXT, 0},
    {"In-Reply-To", INETCORE_MSG_RFC822_IN_REPLY_TO, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Keywords", INETCORE_MSG_RFC822_KEYWORDS, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Message-ID", INETCORE_MSG_RFC822_MESSAGE_ID, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Received", INETCORE_MSG_RFC822_RECEIVED, INetMIME::HEADER_FIELD_TEXT, 0},
    {"References", INETCORE_MSG_RFC822_REFERENCES, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Reply-To", INETCORE_MSG_RFC822_REPLY_TO, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Return-Path", INETCORE_MSG_RFC822_RETURN_PATH, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Return-Receipt-To", INETCORE_MSG_RFC822_RETURN_RECEIPT_TO, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Sender", INETCORE_MSG_RFC822_SENDER, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Subject", INETCORE_MSG_RFC822_SUBJECT, INetMIME::HEADER_FIELD_TEXT, 0},
    {"To", INETCORE_MSG_RFC822_TO, INetMIME::HEADER_FIELD_TEXT, 0},
    {"X-Mailer", INETCORE_MSG_RFC822_X_MAILER, INetMIME::HEADER_FIELD_TEXT, 0},
    {"X-Priority", INETCORE_MSG_RFC822_X_PRIORITY, INetMIME::HEADER_FIELD_TEXT, 0},
};

// The first row whose name is a prefix of the line wins. No name here is a prefix of another, so
// the order is free today; a new name that begins with an existing one has to stand before the
// shorter one.
const FieldDesc kMIMEIn[] = {
    {"Content-Base", INETCORE_MSG_MIME_CONTENT_BASE, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Content-Description", INETCORE_MSG_MIME_CONTENT_DESCRIPTION, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Content-Disposition", INETCORE_MSG_MIME_CONTENT_DISPOSITION, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Content-ID", INETCORE_MSG_MIME_CONTENT_ID, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Content-Location", INETCORE_MSG_MIME_CONTENT_LOCATION, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Content-Type", INETCORE_MSG_MIME_CONTENT_TYPE, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Content-Transfer-Encoding", INETCORE_MSG_MIME_CONTENT_TRANSFER_ENCODING,
     INetMIME::HEADER_FIELD_TEXT, 0},
    {"MIME-Version", INETCORE_MSG_MIME_VERSION, INetMIME::HEADER_FIELD_TEXT, 0},
};

// MIME fields after MIME-Version, in generation order.
const FieldDesc kMIMEOut[] = {
    {"Content-Base", INETCORE_MSG_MIME_CONTENT_BASE, INetMIME::HEADER_FIELD_TEXT, 76},
    {"Content-Description", INETCORE_MSG_MIME_CONTENT_DESCRIPTION, INetMIME::HEADER_FIELD_TEXT, 76},
    {"Content-Disposition", INETCORE_MSG_MIME_CONTENT_DISPOSITION,
     INetMIME::HEADER_FIELD_STRUCTURED, 76},
    {"Content-ID", INETCORE_MSG_MIME_CONTENT_ID, INetMIME::HEADER_FIELD_MESSAGE_ID, 76},
    {"Content-Location", INETCORE_MSG_MIME_CONTENT_LOCATION, INetMIME::HEADER_FIELD_TEXT, 76},
};

// Generation order of the news fields, which follow the RFC 822 and MIME fields in the header.
// Bytes and Path appear only in the parse table below, so they are read from a message but not
// written by this loop.
const FieldDesc kNewsOut[] = {
    {"Newsgroups", INETCORE_MSG_NEWS_NEWSGROUPS, INetMIME::HEADER_FIELD_STRUCTURED, 998},
    {"Approved", INETCORE_MSG_NEWS_APPROVED, INetMIME::HEADER_FIELD_ADDRESS, 76},
    {"Control", INETCORE_MSG_NEWS_CONTROL, INetMIME::HEADER_FIELD_STRUCTURED, 76},
    {"Distribution", INETCORE_MSG_NEWS_DISTRIBUTION, INetMIME::HEADER_FIELD_STRUCTURED, 76},
    {"Expires", INETCORE_MSG_NEWS_EXPIRES, INetMIME::HEADER_FIELD_STRUCTURED, 76},
    {"Followup-To", INETCORE_MSG_NEWS_FOLLOWUP_TO, INetMIME::HEADER_FIELD_STRUCTURED, 76},
    {"Lines", INETCORE_MSG_NEWS_LINES, INetMIME::HEADER_FIELD_TEXT, 76},
    {"Organization", INETCORE_MSG_NEWS_ORGANIZATION, INetMIME::HEADER_FIELD_TEXT, 76},
    {"Summary", INETCORE_MSG_NEWS_SUMMARY, INetMIME::HEADER_FIELD_TEXT, 76},
    {"Xref", INETCORE_MSG_NEWS_XREF, INetMIME::HEADER_FIELD_STRUCTURED, 76},
    {"X-Newsreader", INETCORE_MSG_NEWS_X_NEWSREADER, INetMIME::HEADER_FIELD_TEXT, 76},
};

// Searched before the MIME and RFC 822 tables, so a name added here takes the line away from a row
// in those tables that would also match it.
const FieldDesc kNewsIn[] = {
    {"Approved", INETCORE_MSG_NEWS_APPROVED, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Bytes", INETCORE_MSG_NEWS_BYTES, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Control", INETCORE_MSG_NEWS_CONTROL, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Distribution", INETCORE_MSG_NEWS_DISTRIBUTION, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Expires", INETCORE_MSG_NEWS_EXPIRES, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Followup-To", INETCORE_MSG_NEWS_FOLLOWUP_TO, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Lines", INETCORE_MSG_NEWS_LINES, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Newsgroups", INETCORE_MSG_NEWS_NEWSGROUPS, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Organization", INETCORE_MSG_NEWS_ORGANIZATION, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Path", INETCORE_MSG_NEWS_PATH, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Summary", INETCORE_MSG_NEWS_SUMMARY, INetMIME::HEADER_FIELD_TEXT, 0},
    {"Xref", INETCORE_MSG_NEWS_XREF, INetMIME::HEADER_FIELD_TEXT, 0},
    {"X-Newsreader", INETCORE_MSG_NEWS_X_NEWSREADER, INetMIME::HEADER_FIELD_TEXT, 0},
};

// A missing name and an empty name both become null, so the callers pass the codec one single
// value for "no charset name".
const char* systemCharsetName()
{
    const char* p = inet::GetCharSetName(inet::ResolveCharSet(inet::CHARSET_SYSTEM));
    return (p && *p) ? p : nullptr;
}

// Media type before ";", blanks trimmed, compared case-insensitively.
bool mediaTypeIs(const inet::String& rType, const char* pWanted)
{
    // For " multipart/digest ; boundary=x" p stops at the "m", q stops at the ";" and then steps
    // back over the blank, which leaves the 16 characters "multipart/digest".
    const char* p = rType.GetBuffer();
    const char* e = p + rType.Len();
    while (p < e && inet::sys::isBlank(*p))
        ++p;
    const char* q = p;
    while (q < e && *q != ';')
        ++q;
    while (q > p && inet::sys::isBlank(q[-1]))
        --q;
    size_t n = std::strlen(pWanted);
    // The lengths are compared first: "multipart/digestx" is then no match, and equalIgnoreCase is
    // not asked to look past the end of the trimmed type.
    return size_t(q - p) == n && INetMIME::equalIgnoreCase(p, pWanted, n);
}

// True when the body at the stream's current position must not go as 7bit
// text: an 8-bit byte or a line over 998 octets. The position is kept.
bool needsQuotedPrintable(inet::DmStream& rDoc)
{
    size_t nPos = rDoc.Tell();
    char aBuf[4096];
    // The count lives outside the read loop, so a line that runs across two 4096-byte blocks is
    // still measured as one line.
    size_t nLine = 0;
    bool bNeeds = false;
    while (!bNeeds)
    {
        size_t n = rDoc.Read(aBuf, sizeof aBuf);
        if (n == 0)
            break;
        for (size_t i = 0; i < n; ++i)
        {
            unsigned char c = static_cast<unsigned char>(aBuf[i]);
            // A NUL byte counts like an 8-bit byte, since neither may appear in a 7bit body.
            if (c >= 0x80 || c == 0)
            {
                bNeeds = true;
                break;
            }
            // CR and LF each reset the count, so neither is part of the length. A line of 998
            // octets still passes; the 999th sets the result.
            if (c == '\r' || c == '\n')
                nLine = 0;
            else if (++nLine > 998)
            {
                bNeeds = true;
                break;
            }
        }
    }
    // The scan may have run to the end of the document. The error state is cleared and the
    // position restored, because CopyBodyCRLF and the quoted-printable encoder afterwards read the
    // same stream, and CopyBodyCRLF treats an error it finds there as a failed read.
    rDoc.ResetError();
    rDoc.Seek(nPos);
    return bNeeds;
}

} // namespace

// ---------------------------------------------------------------- INetCoreMessageIStream

INetCoreMessageIStream::INetCoreMessageIStream(unsigned long nLineBufferSize)
    : INetCoreIStream(0), m_nLineBufSiz(std::uint32_t(nLineBufferSize ? nLineBufferSize : 1)),
      m_pLineBuf(new char[m_nLineBufSiz]()), m_pLineEnd(m_pLineBuf), m_pLineRead(m_pLineBuf),
      m_pSourceMsg(nullptr), m_bHeaderGenerated(false), m_bDone(false), m_bFailed(false),
      m_pChunk(nullptr), m_nChunkSize(2048), m_nChunkLen(0), m_nChunkPos(0), m_bAfterCR(false),
      m_bInsertLF(false)
{
}

// Both buffers belong to the stream. m_pChunk stays null unless CopyBodyCRLF has run, which
// delete[] accepts. The source message is only referred to and is not deleted.
INetCoreMessageIStream::~INetCoreMessageIStream()
{
    delete[] m_pLineBuf;
    delete[] m_pChunk;
}

// Fills pData by draining the line buffer and calling GetMsgLine for more. A zero from GetMsgLine
// has two meanings: the first one ends the header and is turned into the blank line, the next one
// ends the body. The result is the number of bytes placed, 0 once the message is finished, or an
// error when there is no source message or an earlier call failed.
int INetCoreMessageIStream::GetData(char* pData, unsigned long nSize, void* pCtx)
{
    if (!m_pSourceMsg || m_bFailed)
        return INETCORESTREAM_STATUS_ERROR;
    unsigned long n = 0;
    while (n < nSize)
    {
        if (m_pLineRead < m_pLineEnd)
        {
            // A line longer than the space left is split; m_pLineRead keeps the place, and the
            // next call goes on from there before anything new is generated.
            unsigned long nCopy = (unsigned long)(m_pLineEnd - m_pLineRead);
            if (nCopy > nSize - n)
                nCopy = nSize - n;
            std::memcpy(pData + n, m_pLineRead, nCopy);
            m_pLineRead += nCopy;
            n += nCopy;
            continue;
        }
        if (m_bDone)
            break;
        // The short cut is open only after the header, because the zero that ends the header must
        // go through the branch below that puts the blank line into the line buffer.
        if (m_bHeaderGenerated && nSize - n >= m_nLineBufSiz)
        {
            // Room for a whole line buffer: body bytes go straight to the caller.
            int r = GetMsgLine(pData + n, nSize - n, pCtx);
            if (r > 0)
            {
                n += (unsigned long)r;
                continue;
            }
            if (r < 0)
            {
                m_bFailed = true;
                return n ? int(n) : INETCORESTREAM_STATUS_ERROR;
            }
            m_bDone = true;
            break;
        }
        int r = GetMsgLine(m_pLineBuf, m_nLineBufSiz, pCtx);
        if (r > 0)
        {
            m_pLineRead = m_pLineBuf;
            m_pLineEnd = m_pLineBuf + r;
            continue;
        }
        if (r < 0)
        {
            // The failure is reported now, or on the next call when bytes
            // were already placed.
            m_bFailed = true;
            return n ? int(n) : INETCORESTREAM_STATUS_ERROR;
        }
        if (!m_bHeaderGenerated)
        {
            // The flag is set before the next GetMsgLine call, which looks at it to switch from
            // fields to body. The line buffer is free to take the blank line because the loop gets
            // here only after draining it.
            m_bHeaderGenerated = true;
            std::memcpy(m_pLineBuf, "\r\n", m_nLineBufSiz >= 2 ? 2 : 1);
            m_pLineRead = m_pLineBuf;
            m_pLineEnd = m_pLineBuf + (m_nLineBufSiz >= 2 ? 2 : 1);
            if (m_nLineBufSiz < 2)
                m_bInsertLF = true; // not reached with the sizes used
            continue;
        }
        // A zero with the header already out is the end of the body. The flag keeps later calls
        // from asking GetMsgLine again.
        m_bDone = true;
    }
    return int(n);
}

// Copies the document from its current position and turns CR, LF and CR LF alike into CR LF:
// "a\rb\nc\r\n" goes out as "a\r\nb\r\nc\r\n". m_bAfterCR, m_bInsertLF and the chunk position are
// members, so a line break may be split between two chunks or two calls without being doubled or
// lost. Without a document the body is empty and the result is 0.
int INetCoreMessageIStream::CopyBodyCRLF(char* pData, unsigned long nSize)
{
    inet::DmStream* pDoc = m_pSourceMsg ? m_pSourceMsg->GetDocumentStream() : nullptr;
    if (!pDoc)
        return 0;
    // The chunk is allocated when the first body bytes are copied, so a stream whose body goes out
    // through an encoder or as a container does not need one.
    if (!m_pChunk)
        m_pChunk = new char[m_nChunkSize];
    unsigned long n = 0;
    while (n < nSize)
    {
        // The LF owed for a bare LF in the document, whose CR went out in the step before. It is
        // kept as a flag because the caller's buffer may have been full after the CR.
        if (m_bInsertLF)
        {
            pData[n++] = '\n';
            m_bInsertLF = false;
            continue;
        }
        if (m_nChunkPos == m_nChunkLen)
        {
            size_t nRead = pDoc->Read(m_pChunk, m_nChunkSize);
            if (pDoc->GetError() != inet::ERRCODE_NONE)
                return n ? int(n) : INETCORESTREAM_STATUS_ERROR;
            m_nChunkLen = std::uint32_t(nRead);
            m_nChunkPos = 0;
            if (nRead == 0)
            {
                // A document ending in a bare CR still needs its LF. The loop then reads once
                // more, gets nothing again with the flag cleared, and leaves.
                if (m_bAfterCR)
                {
                    m_bAfterCR = false;
                    pData[n++] = '\n';
                    continue;
                }
                break;
            }
        }
        char c = m_pChunk[m_nChunkPos];
        // The CR is already written, so its LF follows whatever comes next. An LF in the document
        // is consumed as part of the same break; another character stays unread for the next pass.
        // "\r\r\n" therefore gives two line breaks.
        if (m_bAfterCR)
        {
            m_bAfterCR = false;
            pData[n++] = '\n';
            if (c == '\n')
                ++m_nChunkPos;
            continue;
        }
        ++m_nChunkPos;
        if (c == '\r')
        {
            pData[n++] = '\r';
            m_bAfterCR = true;
        }
        else if (c == '\n')
        {
            pData[n++] = '\r';
            m_bInsertLF = true;
        }
        else
            pData[n++] = c;
    }
    return int(n);
}

// ---------------------------------------------------------------- INetCoreMessageOStream

INetCoreMessageOStream::INetCoreMessageOStream(unsigned long)
    : INetCoreOStream(0), m_pTargetMsg(nullptr), m_bHeaderParsed(false), m_nLineState(0),
      m_bLineHanded(false), m_bOverflow(false)
{
}

// A header line still pending is not handed on here. PutMsgLine is supplied by the derived
// classes, whose part of the object is already gone at this point, so the MIME and news streams do
// it in their own destructors through CompleteParse.
INetCoreMessageOStream::~INetCoreMessageOStream() = default;

// Hands on a last header line that no later byte has completed. It does nothing when the header is
// over, when no text is pending, or when PutData has already handed over the same text.
int INetCoreMessageOStream::FlushPendingLine(void* pCtx)
{
    if (m_bHeaderParsed || m_aLine.empty() || m_bLineHanded)
        return INETCORESTREAM_STATUS_LOADPENDING;
    return HandLine(pCtx);
}

// The line is marked as handed before the call but its text stays in m_aLine. If a continuation
// follows, PutData appends to that text, clears the mark, and the whole field is handed on a
// second time.
int INetCoreMessageOStream::HandLine(void* pCtx)
{
    m_bLineHanded = true;
    return PutMsgLine(m_aLine.c_str(), (unsigned long)m_aLine.size(), pCtx);
}

// Gathers header lines into unfolded fields and passes body bytes on unbuffered. m_nLineState is 0
// at a line start, 1 inside a line, 2 after a CR, and 3 after the CR of the blank line; being a
// member, it lets the input be cut anywhere. "Subject: a\r\n b\r\n\r\nBody" in one call reaches
// PutMsgLine as "Subject: a b" and then as "Body".
int INetCoreMessageOStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    if (!m_pTargetMsg)
        return INETCORESTREAM_STATUS_ERROR;
    unsigned long i = 0;
    while (i < nLen && !m_bHeaderParsed)
    {
        char c = pData[i];
        switch (m_nLineState)
        {
        case 1: // in a line
            ++i;
            if (c == '\r')
                m_nLineState = 2;
            else if (c == '\n')
                m_nLineState = 0;
            else if (inet::sys::isBlank(c))
            {
                // A run of blanks is stored as one space, so "a   b" becomes "a b". Once the field
                // has overflowed, blanks are dropped together with the rest of its text.
                if (!m_aLine.empty() && m_aLine.back() != ' ' && !m_bOverflow)
                    m_aLine += ' ';
            }
            else if (m_aLine.size() < MAX_FIELD_LENGTH)
                m_aLine += c;
            else
                m_bOverflow = true; // the rest of this field is dropped
            break;
        case 2: // after CR: an LF belongs to it
            // A character other than LF is not consumed: the state goes back to 0 and the next
            // pass looks at it as the start of a line. A bare CR thus ends a line just as CR LF
            // does.
            if (c == '\n')
                ++i;
            m_nLineState = 0;
            break;
        default: // line start
            if (c == '\r' || c == '\n')
            {
                // The blank line ends the header.
                if (!m_aLine.empty() && !m_bLineHanded)
                {
                    int r = HandLine(pCtx);
                    if (r != INETCORESTREAM_STATUS_LOADPENDING)
                        return r;
                }
                m_aLine.clear();
                m_bHeaderParsed = true;
                // State 3 remembers that an LF may still belong to this CR, even if it arrives
                // only with the next call. A blank line made of a bare LF is complete and needs no
                // such wait.
                m_nLineState = c == '\r' ? 3 : 0;
                ++i;
            }
            else if (inet::sys::isBlank(c) && !m_aLine.empty())
            {
                // A continuation joins the pending field with one blank.
                m_bLineHanded = false;
                // m_bOverflow is deliberately left as it is here: a continuation belongs to the
                // same field, so after an overflow its text is dropped as well.
                if (m_aLine.back() != ' ' && !m_bOverflow)
                    m_aLine += ' ';
                m_nLineState = 1;
                ++i;
            }
            else
            {
                // Any other first character starts a new field, so the pending one is known to be
                // complete. It is handed on unless that already happened at the end of an earlier
                // call.
                if (!m_aLine.empty() && !m_bLineHanded)
                {
                    int r = HandLine(pCtx);
                    if (r != INETCORESTREAM_STATUS_LOADPENDING)
                        return r;
                }
                m_aLine.clear();
                m_bOverflow = false;
                m_bLineHanded = false;
                m_nLineState = 1;
                // A blank gets here only when no field is pending, so there is nothing to
                // continue; it is dropped and the line begins with its next character.
                if (!inet::sys::isBlank(c))
                    m_aLine += c;
                ++i;
            }
            break;
        }
    }
    if (!m_bHeaderParsed)
    {
        // A line completed by this call's last byte is handed on now (it may
        // come again with a continuation).
        if ((m_nLineState == 0 || m_nLineState == 2) && !m_aLine.empty() && !m_bLineHanded)
            return HandLine(pCtx);
        return INETCORESTREAM_STATUS_LOADPENDING;
    }
    if (m_nLineState == 3 && i < nLen)
    {
        // Exactly one LF after the blank line's CR.
        if (pData[i] == '\n')
            ++i;
        m_nLineState = 0;
    }
    // What remains after the blank line is body and goes on in one piece, with its line breaks
    // untouched. From the next call on, the header loop is skipped and the data comes straight
    // here.
    if (i < nLen && m_nLineState != 3)
        return PutMsgLine(pData + i, nLen - i, pCtx);
    return INETCORESTREAM_STATUS_LOADPENDING;
}

// Only nIBufferSize has an effect, as the size of the line buffer. The output side collects into a
// growing string, and its constructor leaves the size parameter unused.
INetCoreMessageIOStream::INetCoreMessageIOStream(unsigned long nIBufferSize,
                                                 unsigned long nOBufferSize)
    : INetCoreMessageIStream(nIBufferSize), INetCoreMessageOStream(nOBufferSize)
{
}

INetCoreMessageIOStream::~INetCoreMessageIOStream() = default;

// ---------------------------------------------------------------- INetCoreRFC822MessageStream

INetCoreRFC822MessageStream::INetCoreRFC822MessageStream(unsigned long nBodyChunkSize)
    : INetCoreMessageIOStream(2048, 2048), m_nState(0), m_nPendingPos(0)
{
    // The argument sets only the chunk size that CopyBodyCRLF reads with; the line buffer is fixed
    // at 2048 bytes by the constructor call above.
    SetBodyChunkSize(nBodyChunkSize);
}

INetCoreRFC822MessageStream::~INetCoreRFC822MessageStream() = default;

// Decodes encoded words in place. Each of them starts with "=?", so a value without that sequence
// is left untouched and skips the decoder. eCharset is passed on by name, or as null when it has
// no name.
void INetCoreRFC822MessageStream::ConvertFrom7Bit(inet::String& rValue, unsigned short eCharset)
{
    const char* pName = inet::GetCharSetName(inet::ResolveCharSet(inet::CharSet(eCharset)));
    std::string aIn(rValue.GetBuffer(), rValue.Len());
    if (aIn.find("=?") == std::string::npos)
        return;
    std::string aOut = INetMIME::decodeHeaderFieldBody(INetMIME::HEADER_FIELD_TEXT, aIn,
                                                       (pName && *pName) ? pName : nullptr);
    rValue = inet::String::FromBytes(aOut.data(), aOut.size());
}

// Builds name, colon, encoded body and line end as one string. An empty value gives an empty
// string, and the Next...Field methods rely on this to skip fields that are not set.
std::string INetCoreRFC822MessageStream::GenerateHeaderField(const char* pName,
                                                             const inet::String& rValue,
                                                             INetMIME::HeaderFieldType eType,
                                                             unsigned long nLineLimit)
{
    if (rValue.IsEmpty())
        return std::string();
    INetMIME::OutputSink aSink(nLineLimit);
    aSink.write(pName, std::strlen(pName));
    aSink.write(":", 1);
    INetMIME::writeHeaderFieldBody(aSink, eType, std::string(rValue.GetBuffer(), rValue.Len()),
                                   systemCharsetName());
    aSink.writeLineEnd();
    return aSink.text();
}

// Copies at most nSize bytes and adds no terminating NUL. A result equal to nSize may mean that
// the field was cut; the rest is not kept anywhere.
unsigned long INetCoreRFC822MessageStream::GenerateHeaderField(const char* pName,
                                                               const inet::String& rValue,
                                                               INetMIME::HeaderFieldType eType,
                                                               char* pBuf, unsigned long nSize,
                                                               unsigned long nLineLimit)
{
    std::string aText = GenerateHeaderField(pName, rValue, eType, nLineLimit);
    const size_t n = aText.size() < nSize ? aText.size() : nSize;
    std::memcpy(pBuf, aText.data(), n);
    return (unsigned long)n;
}

// Text and position change together, and whatever was left of the earlier field is lost. The
// GetMsgLine methods therefore test HasPendingField before they ask for a next field.
void INetCoreRFC822MessageStream::SetPendingField(std::string&& r)
{
    m_aPending = std::move(r);
    m_nPendingPos = 0;
}

// A field may take several calls: one of 100 bytes read with nSize 40 goes out as 40, 40 and 20
// bytes.
int INetCoreRFC822MessageStream::HandOutField(char* pData, unsigned long nSize)
{
    size_t n = m_aPending.size() - m_nPendingPos;
    if (n > nSize)
        n = nSize;
    std::memcpy(pData, m_aPending.data() + m_nPendingPos, n);
    m_nPendingPos += n;
    return int(n);
}

// Finds the next field with a value and makes it the pending one. m_nState is the place in the
// table and moves on before the field is tested, so an empty or left out field is not looked at
// again. False means the table is used up, or the source is not an RFC 822 message.
bool INetCoreRFC822MessageStream::NextRFC822Field()
{
    auto* pMsg = dynamic_cast<INetCoreRFC822Message*>(GetSourceMessage());
    const size_t nCount = sizeof kRFC822Out / sizeof kRFC822Out[0];
    while (pMsg && m_nState < nCount)
    {
        const FieldDesc& d = kRFC822Out[m_nState++];
        // BCC goes out only when asked for, since the header would otherwise show the blind copy
        // recipients to the other readers.
        if (d.nIndex == INETCORE_MSG_RFC822_BCC && !m_bGenerateBcc)
            continue;
        std::string aText =
            GenerateHeaderField(d.pName, pMsg->GetField(d.nIndex), d.eType, d.nLineLimit);
        if (!aText.empty())
        {
            SetPendingField(std::move(aText));
            return true;
        }
    }
    return false;
}

// Returns one piece of header or body. The 0 after the last field is what makes GetData write the
// blank line and set the flag that sends later calls to CopyBodyCRLF.
int INetCoreRFC822MessageStream::GetMsgLine(char* pData, unsigned long nSize, void*)
{
    if (!dynamic_cast<INetCoreRFC822Message*>(GetSourceMessage()))
        return INETCORESTREAM_STATUS_ERROR;
    if (!IsHeaderGenerated())
    {
        // The order of the tests matters: the rest of a field that did not fit must go out before
        // NextRFC822Field replaces it.
        if (HasPendingField() || NextRFC822Field())
            return HandOutField(pData, nSize);
        return 0;
    }
    return CopyBodyCRLF(pData, nSize);
}

// Returns where the value starts within pLine, or null when the line does not begin with pName.
// "Subject: Hi" gives the "H"; "Date-Foo: x" looked up as "Date" gives the "x". For a field
// without value the result is the end of the line, so it must not be read without checking the
// length.
const char* INetCoreRFC822MessageStream::MatchName(const char* pLine, unsigned long nLen,
                                                   const char* pName)
{
    if (!INetMIME::startsWithIgnoreCase(pLine, nLen, pName))
        return nullptr;
    const char* p = pLine + std::strlen(pName);
    const char* e = pLine + nLen;
    // A name followed by further characters counts as this field; its value
    // starts after the colon.
    if (p < e && *p != ':' && !inet::sys::isBlank(*p))
    {
        // The search for the colon stays within the line. If there is none, the value starts right
        // behind the matched name.
        const char* c = static_cast<const char*>(std::memchr(p, ':', size_t(e - p)));
        if (c)
            p = c;
    }
    while (p < e && (inet::sys::isBlank(*p) || *p == ':'))
        ++p;
    return p;
}

// MatchName has skipped the blanks in front, so only those at the end are cut here. Encoded words
// are decoded before the value is stored; a value of blanks only becomes an empty string.
void INetCoreRFC822MessageStream::StoreValue(inet::String& rField, const char* pValue,
                                             unsigned long nLen)
{
    while (nLen > 0 && inet::sys::isBlank(pValue[nLen - 1]))
        --nLen;
    inet::String aValue = inet::String::FromBytes(pValue, nLen);
    ConvertFrom7Bit(aValue, inet::CHARSET_SYSTEM);
    rField = aValue;
}

// Stores the line under the first table row it matches and returns true; false means no row
// matched or the target is not an RFC 822 message. A field may come again, longer, when a
// continuation arrives in a later call, so the complete value is set each time.
bool INetCoreRFC822MessageStream::ParseRFC822Field(const char* pLine, unsigned long nLen)
{
    auto* pMsg = dynamic_cast<INetCoreRFC822Message*>(GetTargetMessage());
    if (!pMsg)
        return false;
    for (const FieldDesc& d : kRFC822In)
    {
        const char* pValue = MatchName(pLine, nLen, d.pName);
        if (pValue)
        {
            inet::String aField;
            StoreValue(aField, pValue, (unsigned long)(pLine + nLen - pValue));
            pMsg->SetField(d.nIndex, aField);
            return true;
        }
    }
    return false;
}

int INetCoreRFC822MessageStream::WriteBody(const char* pData, unsigned long nLen)
{
    INetCoreMessage* pMsg = GetTargetMessage();
    if (!pMsg)
        return INETCORESTREAM_STATUS_ERROR;
    int r = INetCoreMessageWriteDocument(*pMsg, pData, nLen);
    // Any result that is not negative becomes LOADPENDING, so the callers need to tell only one
    // success value from a failure.
    return r < 0 ? r : INETCORESTREAM_STATUS_LOADPENDING;
}

int INetCoreRFC822MessageStream::PutMsgLine(const char* pData, unsigned long nLen, void*)
{
    if (!dynamic_cast<INetCoreRFC822Message*>(GetTargetMessage()))
        return INETCORESTREAM_STATUS_ERROR;
    if (!IsHeaderParsed())
    {
        // The result is ignored on purpose: a field that no table knows is dropped and parsing
        // goes on.
        ParseRFC822Field(pData, nLen);
        return INETCORESTREAM_STATUS_LOADPENDING;
    }
    return WriteBody(pData, nLen);
}

// ---------------------------------------------------------------- INetCoreMIMEMessageStream

// The multipart line buffer holds at most a delimiter line
// (MAX_DELIMITER_LINE), whatever size is asked for.
INetCoreMIMEMessageStream::INetCoreMIMEMessageStream(unsigned long)
    : INetCoreRFC822MessageStream(2048), m_nScanState(0), m_bMultipartClosed(false), m_nState(0),
      m_nBodyState(0), m_bCloseEmitted(false), m_nChildIndex(0), m_pChildStrm(nullptr),
      m_pEncodeQP(nullptr), m_pEncode64(nullptr), m_pDecodeQP(nullptr), m_pDecode64(nullptr),
      m_eEncoding(INETCOREMIME_ENCODING_7BIT), m_bBodyStarted(false), m_bBodyDone(false),
      m_nEmitPos(0), m_bBodyOutput(false), m_bParseStarted(false), m_bParseCompleted(false),
      m_bSwitchedToQP(false), m_bGenerateFailed(false)
{
}

// Completes the parse first, while the decoders exist and the target can still be written. The
// target message must therefore outlive the stream, or be detached from it before.
INetCoreMIMEMessageStream::~INetCoreMIMEMessageStream()
{
    CompleteParse(nullptr);
    delete m_pChildStrm;
    delete m_pEncodeQP;
    delete m_pEncode64;
    // Deleting a decoder writes the bytes it still holds.
    delete m_pDecodeQP;
    delete m_pDecode64;
}

// Null when no source is set or when it is not a MIME message. GetMsgLine checks this once; the
// body methods it calls then use the pointer without a test.
INetCoreMIMEMessage* INetCoreMIMEMessageStream::GetMIMESource() const
{
    return dynamic_cast<INetCoreMIMEMessage*>(GetSourceMessage());
}

INetCoreMIMEMessage* INetCoreMIMEMessageStream::GetMIMETarget() const
{
    return dynamic_cast<INetCoreMIMEMessage*>(GetTargetMessage());
}

// Picks the transfer encoding from the type text alone. "multipart/mixed" stays 7bit, "image/png"
// becomes base64, "text/html" quoted-printable, "text/plain; charset=us-ascii" 7bit and
// "text/plain; charset=utf-8" quoted-printable. A text/plain without any parameter is taken as
// 7bit.
INetCoreMIMEMessageStreamEncoding
INetCoreMIMEMessageStream::GetMsgEncoding(const inet::String& rContentType)
{
    const char* p = rContentType.GetBuffer();
    size_t n = rContentType.Len();
    if (INetMIME::startsWithIgnoreCase(p, n, "message") ||
        INetMIME::startsWithIgnoreCase(p, n, "multipart"))
        return INETCOREMIME_ENCODING_7BIT;
    if (!INetMIME::startsWithIgnoreCase(p, n, "text"))
        return INETCOREMIME_ENCODING_BASE64;
    if (!INetMIME::startsWithIgnoreCase(p, n, "text/plain"))
        return INETCOREMIME_ENCODING_QUOTED;
    inet::StrLen nEq = rContentType.Search('=');
    if (nEq == inet::STRING_NOTFOUND)
        return INETCOREMIME_ENCODING_7BIT;
    // The value is cut only at the next "=", not at the ";". That is enough because just its
    // beginning is compared: "charset=us-ascii; format=flowed" yields "us-ascii; format", which
    // still starts with us-ascii.
    inet::StrLen nEnd = rContentType.Search('=', nEq + 1);
    inet::String aCharset = rContentType.Copy(
        nEq + 1, nEnd == inet::STRING_NOTFOUND ? inet::STRING_LEN : inet::StrLen(nEnd - nEq - 1));
    const char* c = aCharset.GetBuffer();
    const char* e = c + aCharset.Len();
    while (c < e && (inet::sys::isBlank(*c) || *c == '"'))
        ++c;
    return INetMIME::startsWithIgnoreCase(c, size_t(e - c), "us-ascii")
               ? INETCOREMIME_ENCODING_7BIT
               : INETCOREMIME_ENCODING_QUOTED;
}

inet::String INetCoreMIMEMessageStream::GetBoundaryFromContentType(const inet::String& rContentType)
{
    std::string aValue;
    if (!INetMIME::findParameter(std::string(rContentType.GetBuffer(), rContentType.Len()),
                                 "boundary", aValue))
        return inet::String();
    return inet::String::FromBytes(aValue.data(), aValue.size());
}

// Tests one line against "--" plus the boundary. With boundary "b1", "--b1" opens a part, "--b1--"
// closes the multipart and sets rbClose, and "--b1x" is ordinary text. rbClose may already be true
// when a longer tail makes the result false, so it counts only together with a true result.
bool INetCoreMIMEMessageStream::IsDelimiter(const char* pLine, std::size_t nLen,
                                            const inet::String& rBoundary, bool& rbClose)
{
    rbClose = false;
    size_t nB = rBoundary.Len();
    // An empty boundary is refused, as otherwise a plain "--" line would match. The length is
    // tested before the bytes are compared, which keeps memcmp inside the line.
    if (nB == 0 || nLen < nB + 2 || pLine[0] != '-' || pLine[1] != '-' ||
        std::memcmp(pLine + 2, rBoundary.GetBuffer(), nB) != 0)
        return false;
    size_t i = nB + 2;
    if (i + 1 < nLen + 0 && pLine[i] == '-' && pLine[i + 1] == '-')
    {
        rbClose = true;
        i += 2;
    }
    // Blanks and line break characters may follow the boundary; anything else makes it a
    // different, longer word.
    for (; i < nLen; ++i)
        if (!inet::sys::isBlank(pLine[i]) && pLine[i] != '\r' && pLine[i] != '\n')
            return false;
    return true;
}

// Walks the MIME fields with its own m_nState: 0 is MIME-Version, 1 to 5 the rows of kMIMEOut, 6
// Content-Type, 7 the transfer encoding. It also writes defaults into the message. Content-Type
// has to be settled before step 7, which derives the encoding from it, and before the body, whose
// delimiters use the boundary fixed in step 6.
bool INetCoreMIMEMessageStream::NextMIMEField()
{
    INetCoreMIMEMessage* pMsg = GetMIMESource();
    if (!pMsg)
        return false;
    for (;;)
    {
        std::string aText;
        if (m_nState == 0)
        {
            // MIME-Version only at the top level.
            ++m_nState;
            // The empty version set for a nested message makes GenerateHeaderField return nothing,
            // and the loop goes on to the next field.
            if (pMsg->GetParent())
                pMsg->SetMIMEVersion(inet::String());
            else
                pMsg->SetMIMEVersion("1.0");
            aText = GenerateHeaderField("MIME-Version", pMsg->GetMIMEVersion(),
                                        INetMIME::HEADER_FIELD_STRUCTURED);
        }
        else if (m_nState <= sizeof kMIMEOut / sizeof kMIMEOut[0])
        {
            // State 1 is row 0. The steps 6 and 7 below are tied to the five rows of kMIMEOut:
            // with a sixth row, state 6 would be taken by this branch and Content-Type would be
            // left out, so both numbers must move with the table.
            const FieldDesc& d = kMIMEOut[m_nState - 1];
            ++m_nState;
            aText =
                GenerateHeaderField(d.pName, pMsg->GetMIMEField(d.nIndex), d.eType, d.nLineLimit);
        }
        else if (m_nState == 6)
        {
            ++m_nState;
            // The default is stored in the message, not just written, because step 7 and the tests
            // on the type read it from there.
            if (pMsg->GetContentType().IsEmpty())
                pMsg->SetContentType("text/plain; charset=us-ascii");
            if (pMsg->IsMultipart())
            {
                inet::String aFromType = GetBoundaryFromContentType(pMsg->GetContentType());
                // A boundary named in Content-Type replaces the stored one, so the delimiters in
                // the body agree with the header that announces them.
                if (!aFromType.IsEmpty())
                    pMsg->SetBoundary(aFromType);
                const inet::String& rB = pMsg->GetBoundary();
                const bool bUnsafe = rB.Search('\r') != inet::STRING_NOTFOUND ||
                                     rB.Search('\n') != inet::STRING_NOTFOUND;
                if ((rB.IsEmpty() && pMsg->GetAttachedChildCount() > 0) || bUnsafe)
                {
                    // A fresh boundary when there is none, or when the one
                    // given would put a line break of its own into the body.
                    INetCoreMIMEMessage aTmp;
                    if (!aTmp.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED))
                    {
                        // No boundary can be made: the message cannot go out.
                        m_bGenerateFailed = true;
                        return false;
                    }
                    pMsg->SetBoundary(aTmp.GetBoundary());
                    const inet::String& rType = pMsg->GetContentType();
                    // The type is copied first, since the text is taken apart while a new one is
                    // built, and SetContentType at the end replaces the string rType refers to.
                    const std::string aOld(rType.GetBuffer(), rType.Len());
                    std::vector<INetMIME::Parameter> aParams;
                    // splitParameters fills aParams and returns the length of the part before
                    // them, so aType begins as the bare media type. The parameters are then added
                    // again one by one, leaving out the old boundary.
                    std::string aType = aOld.substr(0, INetMIME::splitParameters(aOld, aParams));
                    for (const INetMIME::Parameter& rParam : aParams)
                    {
                        // The length is tested first because equalIgnoreCase is told to compare 8
                        // characters and a shorter name does not have them.
                        if (rParam.aName.size() == 8 &&
                            INetMIME::equalIgnoreCase(rParam.aName.data(), "boundary", 8))
                            continue;
                        aType += "; ";
                        if (!rParam.aName.empty())
                            aType += rParam.aName + "=";
                        if (!rParam.bQuoted)
                            aType += rParam.aValue;
                        else
                        {
                            aType += '"';
                            for (char c : rParam.aValue)
                            {
                                // Quotes and backslashes within a quoted value are escaped again,
                                // so the value a"b goes out as "a\"b" and does not end early.
                                if (c == '"' || c == '\\')
                                    aType += '\\';
                                aType += c;
                            }
                            aType += '"';
                        }
                    }
                    // The new boundary comes last and in quotes: "multipart/mixed; boundary=x;
                    // charset=y" becomes "multipart/mixed; charset=y; boundary=" followed by the
                    // quoted new one.
                    aType += "; boundary=\"";
                    aType += aTmp.GetBoundary().GetBuffer();
                    aType += "\"";
                    pMsg->SetContentType(inet::String::FromBytes(aType.data(), aType.size()));
                }
            }
            aText = GenerateHeaderField("Content-Type", pMsg->GetContentType(),
                                        INetMIME::HEADER_FIELD_STRUCTURED);
        }
        else if (m_nState == 7)
        {
            ++m_nState;
            m_eEncoding = GetMsgEncoding(pMsg->GetContentType());
            inet::DmStream* pDoc = pMsg->GetDocumentStream();
            const inet::String& rType = pMsg->GetContentType();
            // The type promised 7bit, but the text itself decides. Containers are left out,
            // because their parts carry encodings of their own. The scan keeps the document's
            // position, which GenerateBody depends on after this switch.
            if (m_eEncoding == INETCOREMIME_ENCODING_7BIT && pDoc && !pMsg->IsContainer() &&
                INetMIME::startsWithIgnoreCase(rType.GetBuffer(), rType.Len(), "text") &&
                needsQuotedPrintable(*pDoc))
            {
                m_eEncoding = INETCOREMIME_ENCODING_QUOTED;
                m_bSwitchedToQP = true;
            }
            // Header and body must agree: the field is named from the same m_eEncoding that
            // GenerateBody later uses to choose between plain copy and encoder.
            pMsg->SetContentTransferEncoding(
                m_eEncoding == INETCOREMIME_ENCODING_QUOTED   ? "quoted-printable"
                : m_eEncoding == INETCOREMIME_ENCODING_BASE64 ? "base64"
                                                              : "7bit");
            aText =
                GenerateHeaderField("Content-Transfer-Encoding", pMsg->GetContentTransferEncoding(),
                                    INetMIME::HEADER_FIELD_STRUCTURED);
        }
        else
            return false;
        if (!aText.empty())
        {
            SetPendingField(std::move(aText));
            return true;
        }
    }
}

// Records only that some body byte has gone out. Emit uses it to decide whether a delimiter needs
// a line break in front.
void INetCoreMIMEMessageStream::NoteOutput(const char*, unsigned long n)
{
    if (n > 0)
        m_bBodyOutput = true;
}

void INetCoreMIMEMessageStream::Emit(std::string&& r)
{
    // The CR LF before a delimiter belongs to the delimiter, not to the part
    // before it: every delimiter after the start of the body gets its own,
    // so that a part's last line break survives a round trip.
    if (m_bBodyOutput)
        r.insert(0, "\r\n");
    // This replaces the former text, which is fine because GenerateContainerBody empties m_aEmit
    // before it does anything else.
    m_aEmit = std::move(r);
    m_nEmitPos = 0;
}

// Produces delimiters and parts in turn, one piece per call. With boundary "b" and two children
// the output is "--b\r\n", the first part, "\r\n--b\r\n", the second part, "\r\n--b--\r\n".
// m_aEmit, m_pChildStrm and m_nChildIndex hold the place between calls.
int INetCoreMIMEMessageStream::GenerateContainerBody(char* pData, unsigned long nSize, void* pCtx)
{
    INetCoreMIMEMessage* pMsg = GetMIMESource();
    for (;;)
    {
        if (m_nEmitPos < m_aEmit.size())
        {
            size_t n = m_aEmit.size() - m_nEmitPos;
            if (n > nSize)
                n = nSize;
            std::memcpy(pData, m_aEmit.data() + m_nEmitPos, n);
            m_nEmitPos += n;
            NoteOutput(pData, (unsigned long)n);
            return int(n);
        }
        // State 2 means nothing more will be generated. It is tested after m_aEmit, because the
        // closing delimiter is set up when the state is already 2 and must still go out.
        if (m_nBodyState == 2)
            return 0;
        if (pMsg->GetAttachedChildCount() == 0)
        {
            // A parsed or loaded container: its stored body goes out as it is.
            inet::DmStream* pDoc = pMsg->GetDocumentStream();
            if (!pDoc)
                return 0;
            size_t n = pDoc->Read(pData, nSize);
            if (pDoc->GetError() != inet::ERRCODE_NONE)
                return INETCORESTREAM_STATUS_ERROR;
            if (n == 0)
                m_nBodyState = 2;
            return int(n);
        }
        const bool bMultipart = pMsg->IsMultipart();
        if (!m_pChildStrm)
        {
            // The children are done. Only a multipart gets a closing delimiter; the body of a
            // message container is just its child, without any delimiter lines.
            if (m_nChildIndex >= pMsg->GetAttachedChildCount())
            {
                m_nBodyState = 2;
                if (bMultipart && !m_bCloseEmitted)
                {
                    m_bCloseEmitted = true;
                    Emit("--" + std::string(pMsg->GetBoundary().GetBuffer()) + "--\r\n");
                    continue;
                }
                return 0;
            }
            INetCoreMIMEMessage* pChild = pMsg->GetChild(m_nChildIndex);
            // The child supplies a stream of its own, so nested containers generate themselves
            // through the same code. This stream owns it and deletes it when the part ends or, if
            // reading stops early, in the destructor.
            m_pChildStrm = pChild->CreateMessageStream();
            m_pChildStrm->SetSourceMessage(pChild);
            // The child's document is read from its beginning, wherever earlier use has left its
            // position.
            if (inet::DmStream* pDoc = pChild->GetDocumentStream())
                pDoc->Seek(0);
            if (bMultipart)
            {
                Emit("--" + std::string(pMsg->GetBoundary().GetBuffer()) + "\r\n");
                // The child stream exists already, so once the delimiter is out the loop passes
                // this block and starts reading the part.
                continue;
            }
        }
        int r = m_pChildStrm->Read(pData, nSize, pCtx);
        if (r > 0)
        {
            NoteOutput(pData, (unsigned long)r);
            return r;
        }
        // Zero and failure both end this part. After a zero the loop goes on with the next child;
        // after a failure the body is closed, and GetData keeps reporting the error.
        delete m_pChildStrm;
        m_pChildStrm = nullptr;
        ++m_nChildIndex;
        if (r < 0)
        {
            m_nBodyState = 2;
            return INETCORESTREAM_STATUS_ERROR;
        }
    }
}

// Sends the body along one of three ways: containers through GenerateContainerBody, 7bit through
// CopyBodyCRLF, the others through an encoder. A message without a document has an empty body.
int INetCoreMIMEMessageStream::GenerateBody(char* pData, unsigned long nSize, void* pCtx)
{
    INetCoreMIMEMessage* pMsg = GetMIMESource();
    if (pMsg->IsContainer())
        return GenerateContainerBody(pData, nSize, pCtx);
    inet::DmStream* pDoc = pMsg->GetDocumentStream();
    if (!pDoc || m_nBodyState == 2)
        return 0;
    if (m_eEncoding == INETCOREMIME_ENCODING_7BIT)
        return CopyBodyCRLF(pData, nSize);
    INetCoreMessageIStream* pEncoder = m_pEncodeQP;
    if (m_eEncoding == INETCOREMIME_ENCODING_BASE64)
        pEncoder = m_pEncode64;
    // The encoder is made on the first call and kept until the body ends, as it carries state from
    // one call to the next. The document is positioned only at this moment; a Seek on later calls
    // would start the body again.
    if (!pEncoder)
    {
        if (m_eEncoding == INETCOREMIME_ENCODING_QUOTED)
            pEncoder = m_pEncodeQP = new INetCoreMessageEncodeQPStream(1024);
        else
            pEncoder = m_pEncode64 = new INetCoreMessageEncode64Stream(1536);
        pEncoder->SetSourceMessage(pMsg);
        // A 7bit body made quoted-printable here goes out from where a 7bit
        // body would: the document's current position.
        if (!m_bSwitchedToQP)
            pDoc->Seek(0);
        m_nBodyState = 1;
    }
    int r = pEncoder->Read(pData, nSize, pCtx);
    // End and failure both release the encoder. State 2 then makes a further call return 0 instead
    // of creating a new encoder and sending the body twice.
    if (r <= 0)
    {
        m_nBodyState = 2;
        delete m_pEncodeQP;
        delete m_pEncode64;
        m_pEncodeQP = nullptr;
        m_pEncode64 = nullptr;
    }
    return r;
}

int INetCoreMIMEMessageStream::GetMsgLine(char* pData, unsigned long nSize, void* pCtx)
{
    if (!GetMIMESource())
        return INETCORESTREAM_STATUS_ERROR;
    if (!IsHeaderGenerated())
    {
        // The failure flag is tested first because NextMIMEField has already moved past
        // Content-Type when it gives up; another call would otherwise go on with the transfer
        // encoding.
        if (!m_bGenerateFailed && (HasPendingField() || NextRFC822Field() || NextMIMEField()) &&
            !m_bGenerateFailed)
            return HandOutField(pData, nSize);
        // Both a failure and the end of the fields arrive here, and only the flag tells them
        // apart. A 0 would let GetData write the blank line and start the body.
        return m_bGenerateFailed ? INETCORESTREAM_STATUS_ERROR : 0;
    }
    return GenerateBody(pData, nSize, pCtx);
}

// Stores a MIME field in the target and returns true when a row matched, which tells the caller
// not to try the RFC 822 table. The target's Content-Type and m_eEncoding set here decide later
// how ParseBody treats the body.
bool INetCoreMIMEMessageStream::ParseMIMEField(const char* pLine, unsigned long nLen)
{
    INetCoreMIMEMessage* pMsg = GetMIMETarget();
    if (!pMsg)
        return false;
    for (const FieldDesc& d : kMIMEIn)
    {
        const char* pValue = MatchName(pLine, nLen, d.pName);
        if (!pValue)
            continue;
        inet::String aField;
        StoreValue(aField, pValue, (unsigned long)(pLine + nLen - pValue));
        if (d.nIndex == INETCORE_MSG_MIME_CONTENT_TYPE ||
            d.nIndex == INETCORE_MSG_MIME_CONTENT_DISPOSITION)
        {
            // RFC 2231 parameters are held decoded, as name="value".
            std::string aDecoded = INetMIME::decodeParameters(
                std::string(aField.GetBuffer(), aField.Len()), systemCharsetName());
            aField = inet::String::FromBytes(aDecoded.data(), aDecoded.size());
        }
        pMsg->SetMIMEField(d.nIndex, aField);
        if (d.nIndex == INETCORE_MSG_MIME_CONTENT_TRANSFER_ENCODING)
        {
            // Only the beginning is compared, without regard to case, so "BASE64" counts as well.
            // A value that is neither base64 nor quoted-printable, such as "8bit", is handled as
            // 7bit: the body is stored as it comes.
            const char* p = aField.GetBuffer();
            size_t n = aField.Len();
            if (INetMIME::startsWithIgnoreCase(p, n, "base64"))
                m_eEncoding = INETCOREMIME_ENCODING_BASE64;
            else if (INetMIME::startsWithIgnoreCase(p, n, "quoted-printable"))
                m_eEncoding = INETCOREMIME_ENCODING_QUOTED;
            else
                m_eEncoding = INETCOREMIME_ENCODING_7BIT;
        }
        return true;
    }
    return false;
}

namespace
{
// First CR or LF in [p, e), or null.
const char* findLineEnd(const char* p, const char* e)
{
    // The CR is looked for only in front of the LF, so the earlier of the two is returned. In
    // "ab\r\ncd" the LF is at 3 and the search over the first three characters finds the CR at 2.
    const char* pLF = static_cast<const char*>(std::memchr(p, '\n', size_t(e - p)));
    const char* pCR = static_cast<const char*>(std::memchr(p, '\r', size_t((pLF ? pLF : e) - p)));
    return pCR ? pCR : pLF;
}
} // namespace

// Counts the parts of a multipart body while the bytes themselves are stored elsewhere.
// m_nScanState is 0 at a line start, 1 while a line beginning with "-" is collected and 2 while a
// line is skipped. State and collected text are members, so a delimiter cut into "--b" and "1\r\n"
// by two calls is still recognized.
void INetCoreMIMEMessageStream::ScanMultipartLines(const char* pData, unsigned long nLen)
{
    // Only lines that begin with "-" can be delimiters; the others are skipped
    // to their line end at once.
    const char* p = pData;
    const char* const e = pData + nLen;
    while (p < e && !m_bMultipartClosed)
    {
        if (m_nScanState == 0)
        {
            // After CR LF the scan resumes at the LF, which is passed over here like an empty
            // line.
            if (*p == '\r' || *p == '\n')
                ++p;
            else if (*p == '-')
            {
                // The "-" is not consumed here; the next pass collects it with the rest of the
                // line.
                m_aMultipartLine.clear();
                m_nScanState = 1;
            }
            else
                m_nScanState = 2;
            continue;
        }
        const char* pEnd = findLineEnd(p, e);
        if (m_nScanState == 1)
        {
            size_t nTake = size_t((pEnd ? pEnd : e) - p);
            if (m_aMultipartLine.size() + nTake > MAX_DELIMITER_LINE)
                m_nScanState = 2; // too long for a delimiter line
            else
                m_aMultipartLine.append(p, nTake);
            if (pEnd && m_nScanState == 1)
                CountDelimiterLine();
        }
        // The line goes on in the next block, so the state stays at 1 or 2 and no new line start
        // is assumed.
        if (!pEnd)
            break;
        p = pEnd + 1;
        m_nScanState = 0;
    }
}

// Runs once per stream, from the first header line or from CompleteParse. The target must be a
// MIME message, which both kinds of caller check beforehand.
void INetCoreMIMEMessageStream::BeginParse()
{
    if (m_bParseStarted)
        return;
    m_bParseStarted = true;
    // Parts found in an earlier body of this message are not parts of this one.
    GetMIMETarget()->ForgetParts();
}

void INetCoreMIMEMessageStream::StartBody()
{
    // Set up once, when the first body bytes arrive or, for a part without
    // body, when the stream is deleted.
    INetCoreMIMEMessage* pMsg = GetMIMETarget();
    if (m_bBodyStarted)
        return;
    m_bBodyStarted = true;
    // The child count starts at 0 for a multipart, since CountDelimiterLine adds one for each
    // opening delimiter. The boundary is taken from Content-Type only if the message has none. A
    // message type holds exactly one child.
    if (pMsg->IsMultipart())
    {
        pMsg->SetChildCount(0);
        if (pMsg->GetBoundary().IsEmpty())
            pMsg->SetBoundary(GetBoundaryFromContentType(pMsg->GetContentType()));
    }
    else if (pMsg->IsMessage())
        pMsg->SetChildCount(1);
    else if (pMsg->GetContentType().IsEmpty())
    {
        // A part without Content-Type is plain text, except within a multipart/digest, where the
        // default is message/rfc822.
        const INetCoreMIMEMessage* pParent = pMsg->GetParent();
        pMsg->SetContentType(pParent && mediaTypeIs(pParent->GetContentType(), "multipart/digest")
                                 ? "message/rfc822"
                                 : "text/plain; charset=us-ascii");
        // The default just set may have turned this part into a message, and the branch above that
        // gives a message its one child has already been passed.
        if (pMsg->IsMessage())
            pMsg->SetChildCount(1);
    }
}

// Finishes a parse whose input simply stopped. The flag is set first, so the second call for a
// news stream, from the base class destructor, returns at once. Without a MIME target there is
// nothing to finish.
void INetCoreMIMEMessageStream::CompleteParse(void* pCtx)
{
    if (m_bParseCompleted || !GetMIMETarget())
        return;
    m_bParseCompleted = true;
    // A last header line without line break, then what the body start sets
    // (a part without body still gets its default Content-Type), then a last
    // body line without line break.
    FlushPendingLine(pCtx);
    // Needed for a stream that received nothing at all. It comes before StartBody, because the
    // parts of an earlier body have to be forgotten before the new child count is set.
    BeginParse();
    StartBody();
    // State 1 means the input ended inside a line beginning with "-", for example a final "--b1--"
    // without line break, which still has to be judged.
    if (GetMIMETarget()->IsMultipart() && m_nScanState == 1 && !m_bMultipartClosed)
        CountDelimiterLine();
}

// Judges the collected line. For "--b1", "--b1", "--b1--" the child count becomes 2 and the scan
// is closed, so text after the closing delimiter adds no parts. The line is cleared whether it
// matched or not.
void INetCoreMIMEMessageStream::CountDelimiterLine()
{
    INetCoreMIMEMessage* pMsg = GetMIMETarget();
    bool bClose = false;
    if (IsDelimiterLine(m_aMultipartLine.data(), m_aMultipartLine.size(), pMsg->GetBoundary(),
                        bClose))
    {
        if (bClose)
            m_bMultipartClosed = true;
        else
            pMsg->SetChildCount(pMsg->GetChildCount() + 1);
    }
    m_aMultipartLine.clear();
}

// Stores the body according to the parsed header. Multipart and message bodies are kept as
// received, a multipart being scanned for its parts as well; other bodies are written as they are
// for 7bit or go through a decoder that writes to the same message.
int INetCoreMIMEMessageStream::ParseBody(const char* pData, unsigned long nLen, void* pCtx)
{
    INetCoreMIMEMessage* pMsg = GetMIMETarget();
    StartBody();
    if (m_bBodyDone)
        return INETCORESTREAM_STATUS_LOADPENDING;
    if (pMsg->IsMultipart())
    {
        // The scan follows only a successful write, so no part is counted for bytes the document
        // did not take.
        int r = WriteBody(pData, nLen);
        if (r == INETCORESTREAM_STATUS_LOADPENDING)
            ScanMultipartLines(pData, nLen);
        return r;
    }
    if (pMsg->IsMessage() || m_eEncoding == INETCOREMIME_ENCODING_7BIT)
        return WriteBody(pData, nLen);
    INetCoreMessageOStream* pDecoder = m_pDecodeQP;
    if (m_eEncoding == INETCOREMIME_ENCODING_BASE64)
        pDecoder = m_pDecode64;
    // The decoder can be chosen only now, when the header is complete. It is kept between calls
    // because an encoded unit may be cut by the end of a block, and it is deleted in the
    // destructor.
    if (!pDecoder)
    {
        if (m_eEncoding == INETCOREMIME_ENCODING_QUOTED)
            pDecoder = m_pDecodeQP = new INetCoreMessageDecodeQPStream(1024);
        else
            pDecoder = m_pDecode64 = new INetCoreMessageDecode64Stream(128);
        pDecoder->SetTargetMessage(pMsg);
    }
    int r = pDecoder->Write(pData, nLen, pCtx);
    if (r == INETCORESTREAM_STATUS_LOADED)
    {
        // End of the encoded data: the rest of this body is ignored; only
        // the protocol's own terminator ends the transfer.
        m_bBodyDone = true;
        return INETCORESTREAM_STATUS_LOADPENDING;
    }
    return r;
}

int INetCoreMIMEMessageStream::PutMsgLine(const char* pData, unsigned long nLen, void* pCtx)
{
    if (!GetMIMETarget())
        return INETCORESTREAM_STATUS_ERROR;
    BeginParse();
    if (!IsHeaderParsed())
    {
        // The MIME table is tried first and the RFC 822 table gets what is left. A field known to
        // neither is dropped without an error.
        if (!ParseMIMEField(pData, nLen))
            ParseRFC822Field(pData, nLen);
        return INETCORESTREAM_STATUS_LOADPENDING;
    }
    return ParseBody(pData, nLen, pCtx);
}

// ---------------------------------------------------------------- INetCoreNewsMessageStream

INetCoreNewsMessageStream::INetCoreNewsMessageStream()
    : INetCoreMIMEMessageStream(2048), m_nNewsState(0)
{
}

// While the base class destructor runs, PutMsgLine is already the MIME version, which does not
// look at the news table. The call made there afterwards finds the parse completed and does
// nothing.
INetCoreNewsMessageStream::~INetCoreNewsMessageStream()
{
    // Here, so that a last header line still reaches the news fields.
    CompleteParse(nullptr);
}

// Works like NextRFC822Field, but with a position of its own, m_nNewsState, so the three groups of
// fields advance independently. It returns false when the table is used up or the source is not a
// news message.
bool INetCoreNewsMessageStream::NextNewsField()
{
    auto* pMsg = dynamic_cast<INetCoreNewsMessage*>(GetSourceMessage());
    const size_t nCount = sizeof kNewsOut / sizeof kNewsOut[0];
    while (pMsg && m_nNewsState < nCount)
    {
        const FieldDesc& d = kNewsOut[m_nNewsState++];
        std::string aText =
            GenerateHeaderField(d.pName, pMsg->GetNewsField(d.nIndex), d.eType, d.nLineLimit);
        if (!aText.empty())
        {
            SetPendingField(std::move(aText));
            return true;
        }
    }
    return false;
}

// Writes the RFC 822 fields, then the MIME fields, then the news fields; each group starts when
// the one before returns false. As a failed MIME step returns false too, the second test of
// GenerateFailed is needed to keep a news field from going out after the failure.
int INetCoreNewsMessageStream::GetMsgLine(char* pData, unsigned long nSize, void* pCtx)
{
    if (!dynamic_cast<INetCoreNewsMessage*>(GetSourceMessage()))
        return INETCORESTREAM_STATUS_ERROR;
    if (!IsHeaderGenerated())
    {
        if (!GenerateFailed() &&
            (HasPendingField() || NextRFC822Field() || NextMIMEField() || NextNewsField()) &&
            !GenerateFailed())
            return HandOutField(pData, nSize);
        return GenerateFailed() ? INETCORESTREAM_STATUS_ERROR : 0;
    }
    return GenerateBody(pData, nSize, pCtx);
}

// Returns true when the line was a news field, and the MIME and RFC 822 tables are then not tried.
// The value is trimmed and decoded by StoreValue as for the other groups.
bool INetCoreNewsMessageStream::ParseNewsField(const char* pLine, unsigned long nLen)
{
    auto* pMsg = dynamic_cast<INetCoreNewsMessage*>(GetTargetMessage());
    if (!pMsg)
        return false;
    for (const FieldDesc& d : kNewsIn)
    {
        const char* pValue = MatchName(pLine, nLen, d.pName);
        if (!pValue)
            continue;
        inet::String aField;
        StoreValue(aField, pValue, (unsigned long)(pLine + nLen - pValue));
        pMsg->SetNewsField(d.nIndex, aField);
        return true;
    }
    return false;
}

int INetCoreNewsMessageStream::PutMsgLine(const char* pData, unsigned long nLen, void* pCtx)
{
    if (!dynamic_cast<INetCoreNewsMessage*>(GetTargetMessage()))
        return INETCORESTREAM_STATUS_ERROR;
    BeginParse();
    if (!IsHeaderParsed())
    {
        // News, MIME and RFC 822 tables are tried in this order, and the first that takes the line
        // ends the search. A line that none of them takes is dropped.
        if (!ParseNewsField(pData, nLen) && !ParseMIMEField(pData, nLen))
            ParseRFC822Field(pData, nLen);
        return INETCORESTREAM_STATUS_LOADPENDING;
    }
    return ParseBody(pData, nLen, pCtx);
}
