// Quoted-printable and base64 encoder and decoder streams.
#include <inet/message/msgcodec.hxx>
#include <inet/platform/charclass.hxx>

#include <cstring>

// Both decoders write through here. The document size grows only after all n bytes went out
// without a stream error, and the result is the byte count, capped at 0x7FFFFFFF so that it can't
// turn negative and look like a status to callers that test for r < 0.
int INetCoreMessageWriteDocument(INetCoreMessage& rMsg, const char* p, std::size_t n)
{
    inet::DmStream* pDoc = rMsg.GetDocumentStream();
    if (!pDoc)
        return INETCORESTREAM_STATUS_NODATASTREAM;
    if (n == 0)
        return 0;
    size_t nWritten = pDoc->Write(p, n);
    if (nWritten != n || pDoc->GetError() != inet::ERRCODE_NONE)
        return INETCORESTREAM_STATUS_ERROR;
    rMsg.SetDocumentSize(rMsg.GetDocumentSize() + std::uint32_t(n));
    return int(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
}

// ---------------------------------------------------------------- tables

const char INetCoreMessageEncodeQPStream::hex2pr[17] = "0123456789ABCDEF";
const char INetCoreMessageEncode64Stream::six2pr[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

#define X16 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16
// 16 marks a byte that is no hex digit; upper and lower case give the same value. There are just
// 128 entries, so a caller must sort out bytes from 128 up before indexing, as qpHex does.
const unsigned char INetCoreMessageDecodeQPStream::pr2hex[128] = {
    X16, X16, X16, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  16, 16, 16, 16, 16, 16, // '0'..'9'
    16,  10,  11,  12, 13, 14, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16,             // 'A'..'F'
    X16, 16,  10,  11, 12, 13, 14, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16,         // 'a'..'f'
    X16};
#undef X16

#define S16 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64
// Covers all 256 byte values, so input bytes can index it unchecked. 64 marks whatever is outside
// the alphabet, "=" included; valid values stay below it, which leaves bit 6 free as the "not
// valid" flag.
const unsigned char INetCoreMessageDecode64Stream::pr2six[256] = {
    S16, S16, 64,  64,  64,  64,  64,  64, 64, 64, 64, 64, 64, 62, 64, 64, 64, 63, // '+' '/'
    52,  53,  54,  55,  56,  57,  58,  59, 60, 61, 64, 64, 64, 64, 64, 64,         // '0'..'9'
    64,  0,   1,   2,   3,   4,   5,   6,  7,  8,  9,  10, 11, 12, 13, 14,         // 'A'..
    15,  16,  17,  18,  19,  20,  21,  22, 23, 24, 25, 64, 64, 64, 64, 64,         // ..'Z'
    64,  26,  27,  28,  29,  30,  31,  32, 33, 34, 35, 36, 37, 38, 39, 40,         // 'a'..
    41,  42,  43,  44,  45,  46,  47,  48, 49, 50, 51, 64, 64, 64, 64, 64,         // ..'z'
    S16, S16, S16, S16, S16, S16, S16, S16};
#undef S16

namespace
{

// Hands out queued output; compacts the queue once it is used up.
int handOut(std::string& rOut, std::size_t& rPos, char* pData, unsigned long nSize)
{
    size_t n = rOut.size() - rPos;
    if (n > nSize)
        n = nSize;
    std::memcpy(pData, rOut.data() + rPos, n);
    rPos += n;
    // Once everything is handed out, both the string and the position return to zero. The encoders
    // rely on this: position equal to size means that nothing is waiting.
    if (rPos == rOut.size())
    {
        rOut.clear();
        rPos = 0;
    }
    return int(n);
}

} // namespace

// ---------------------------------------------------------------- QP encoder

namespace
{
// Whole chunks, at least 48 KiB a read: fewer calls into the document.
std::uint32_t qpReadSize(unsigned long nChunkSize)
{
    // Rounds up to a multiple of the chunk size: 1000 gives 50000, the first multiple not below
    // 49152. A size of 0 is taken as 1, since adding 0 would never end the loop.
    std::uint32_t n = std::uint32_t(nChunkSize ? nChunkSize : 1);
    std::uint32_t nRead = n;
    while (nRead < 48 * 1024)
        nRead += n;
    return nRead;
}

// How the fast path takes a byte: as it is, as "=XX", or not at all (line
// breaks and the blanks, which depend on what follows, go the long way).
enum : unsigned char
{
    QP_LITERAL = 0,
    QP_ESCAPE = 1,
    QP_OTHER = 2
};

// One lookup per byte replaces the chain of comparisons in EncodeByte. Both must agree on which
// bytes are escaped, because a byte can take either way depending on where it falls in the line.
struct QPClassTable
{
    unsigned char a[256];
    constexpr QPClassTable() : a()
    {
        for (int c = 0; c < 256; ++c)
            a[c] = (c < 32 || c >= 127 || c == '=') ? QP_ESCAPE : QP_LITERAL;
        // Has to follow the loop, which marked these control characters as escapes. Tab, like
        // space, counts as literal here; if it ends up last on a line, EscapeTrailingBlank
        // rewrites it.
        a[int('\r')] = a[int('\n')] = QP_OTHER;
        a[int('\t')] = QP_LITERAL;
    }
};
constexpr QPClassTable kQPClass;
} // namespace

// m_pChunk is allocated with m_nChunkSize, and members are initialised in the order the class
// declares them, so m_nChunkSize must stay declared ahead of m_pChunk.
INetCoreMessageEncodeQPStream::INetCoreMessageEncodeQPStream(unsigned long nChunkSize)
    : INetCoreMessageIStream(4096), m_nChunkSize(qpReadSize(nChunkSize)),
      m_pChunk(new char[m_nChunkSize]), m_nChunkEnd(0), m_nChunkPos(0), m_nLine(0), m_nOutPos(0),
      m_pDirect(nullptr), m_nDirectLen(0), m_nDirectSize(0), m_bPendingCR(false), m_bEmitted(false),
      m_bSourceEnded(false)
{
    SetHeaderGenerated(true);
}

INetCoreMessageEncodeQPStream::~INetCoreMessageEncodeQPStream()
{
    delete[] m_pChunk;
}

// Works in place on the unfinished line and makes it two characters longer: "a " becomes "a=20".
// It must run before FinishLine adds a hard break, as the blank is no longer last after that. Soft
// breaks don't need it, because their "=" follows the blank.
void INetCoreMessageEncodeQPStream::EscapeTrailingBlank()
{
    // White space is never left before a line break.
    if (m_nLine > 0 && (m_aLine[m_nLine - 1] == ' ' || m_aLine[m_nLine - 1] == '\t'))
    {
        unsigned char c = static_cast<unsigned char>(m_aLine[m_nLine - 1]);
        m_aLine[m_nLine - 1] = '=';
        m_aLine[m_nLine++] = hex2pr[c >> 4];
        m_aLine[m_nLine++] = hex2pr[c & 15];
    }
}

// Adds the break and passes the line on, straight into the caller's buffer if it fits there whole,
// otherwise into m_aOut. Once something is queued, later lines are queued as well, even short ones
// that would fit; otherwise they would overtake the waiting output.
void INetCoreMessageEncodeQPStream::FinishLine(const char* pBreak)
{
    while (*pBreak)
        m_aLine[m_nLine++] = *pBreak++;
    if (m_nOutPos == m_aOut.size() && m_nDirectSize - m_nDirectLen >= m_nLine)
    {
        std::memcpy(m_pDirect + m_nDirectLen, m_aLine, m_nLine);
        m_nDirectLen += m_nLine;
    }
    else
        m_aOut.append(m_aLine, m_nLine);
    m_nLine = 0;
    m_bEmitted = true;
}

// The slow way for one byte, which handles line breaks and full lines. A CR is only remembered in
// m_bPendingCR, since its LF may come with the next chunk; the following byte then finishes the
// line. So CR LF gives one break, CR CR gives two, and a lone LF becomes CR LF.
void INetCoreMessageEncodeQPStream::EncodeByte(unsigned char c)
{
    if (m_bPendingCR)
    {
        // CR LF stays a hard line break; a bare CR is completed to one.
        m_bPendingCR = false;
        FinishLine("\r\n");
        if (c == '\n')
            return;
    }
    if (c == '\r')
    {
        EscapeTrailingBlank();
        m_bPendingCR = true;
        return;
    }
    if (c == '\n')
    {
        EscapeTrailingBlank();
        FinishLine("\r\n");
        return;
    }
    // Checked after the line break cases, so a full line followed by a real break gets no needless
    // soft break. An escape begun at 71 brings the line to 74 characters; with "=" CR LF that
    // makes 77, which m_aLine has to hold.
    if (m_nLine >= 72)
        FinishLine("=\r\n");
    if (c == '=' || (c < 32 && c != '\t') || c >= 127)
    {
        m_aLine[m_nLine++] = '=';
        m_aLine[m_nLine++] = hex2pr[c >> 4];
        m_aLine[m_nLine++] = hex2pr[c & 15];
    }
    else
        m_aLine[m_nLine++] = char(c);
}

// Fills pData with encoded lines, reading the document as needed. Lines go directly into pData
// through m_pDirect while they fit, and the surplus waits in m_aOut for the next call. The
// unfinished line, a pending CR and the queue all live in members, so output can be cut at any
// byte between calls.
int INetCoreMessageEncodeQPStream::GetMsgLine(char* pData, unsigned long nSize, void*)
{
    INetCoreMessage* pMsg = GetSourceMessage();
    if (!pMsg)
        return INETCORESTREAM_STATUS_ERROR;
    inet::DmStream* pDoc = pMsg->GetDocumentStream();
    if (!pDoc)
        return 0;
    // Lines left over from the last call first.
    m_pDirect = pData;
    m_nDirectSize = nSize;
    m_nDirectLen = 0;
    if (m_nOutPos < m_aOut.size())
        m_nDirectLen = size_t(handOut(m_aOut, m_nOutPos, pData, nSize));
    // Queued bytes count as well as direct ones. A chunk is encoded to its end once read, so
    // m_aOut can grow far beyond nSize, and later calls are then served from it without touching
    // the document.
    while (m_nDirectLen + (m_aOut.size() - m_nOutPos) < nSize && !m_bSourceEnded)
    {
        if (m_nChunkPos == m_nChunkEnd)
        {
            size_t n = pDoc->Read(m_pChunk, m_nChunkSize);
            if (pDoc->GetError() != inet::ERRCODE_NONE)
            {
                // m_pDirect points into the caller's buffer and must not outlast this call, so
                // each way out after it was set clears it.
                m_pDirect = nullptr;
                m_nDirectSize = m_nDirectLen = 0;
                return INETCORESTREAM_STATUS_ERROR;
            }
            m_nChunkEnd = std::uint32_t(n);
            m_nChunkPos = 0;
            if (n == 0)
            {
                // Closes the last line. "abc" gets a final CR LF, "abc" with its own line break
                // gets no second one, and an empty document gives a single CR LF because
                // m_bEmitted is still false.
                m_bSourceEnded = true;
                if (m_bPendingCR)
                {
                    m_bPendingCR = false;
                    FinishLine("\r\n");
                }
                else if (m_nLine > 0 || !m_bEmitted)
                {
                    EscapeTrailingBlank();
                    FinishLine("\r\n");
                }
                break;
            }
        }
        while (m_nChunkPos < m_nChunkEnd)
        {
            // Bytes inside a line take the short way (a blank that ends up
            // before a line break is escaped then).
            if (!m_bPendingCR)
            {
                // Works on local copies, as a store through a char pointer might alias the members
                // and force them to be reloaded for each byte. They are written back below, before
                // EncodeByte uses the same line.
                std::size_t nLine = m_nLine, nPos = m_nChunkPos;
                const std::size_t nEnd = m_nChunkEnd;
                const unsigned char* pIn = reinterpret_cast<const unsigned char*>(m_pChunk);
                const unsigned char* const pClass = kQPClass.a;
                char* pLine = m_aLine;
                while (nPos < nEnd && nLine < 72)
                {
                    const unsigned char c = pIn[nPos];
                    const unsigned char k = pClass[c];
                    if (k == QP_LITERAL)
                        pLine[nLine++] = char(c);
                    else if (k == QP_ESCAPE)
                    {
                        pLine[nLine] = '=';
                        pLine[nLine + 1] = hex2pr[c >> 4];
                        pLine[nLine + 2] = hex2pr[c & 15];
                        nLine += 3;
                    }
                    else
                        break;
                    ++nPos;
                }
                m_nLine = nLine;
                m_nChunkPos = std::uint32_t(nPos);
                // The chunk is used up, perhaps in the middle of a line; the line stays in m_aLine
                // until the next read. Going on would make the call below read past the chunk.
                if (nPos == nEnd)
                    break;
            }
            // Takes the byte that stopped the loop above: a line break, the first byte after a
            // full line, or the one that follows a pending CR.
            EncodeByte(static_cast<unsigned char>(m_pChunk[m_nChunkPos++]));
        }
    }
    // What did not fit straight into the caller's buffer.
    if (m_nOutPos < m_aOut.size() && m_nDirectLen < nSize)
        m_nDirectLen +=
            size_t(handOut(m_aOut, m_nOutPos, pData + m_nDirectLen, nSize - m_nDirectLen));
    // The buffer is full here unless the source has ended. With 10 bytes free and a line of 74,
    // the line was queued and its first 10 bytes were handed out just now. With a nonzero nSize, 0
    // therefore means that all output has been delivered.
    const int n = int(m_nDirectLen);
    m_pDirect = nullptr;
    m_nDirectSize = m_nDirectLen = 0;
    return n;
}

// ---------------------------------------------------------------- base64 encoder

INetCoreMessageEncode64Stream::INetCoreMessageEncode64Stream(unsigned long nChunkSize)
    : INetCoreMessageIStream(4096), m_nChunkSize(std::uint32_t(nChunkSize ? nChunkSize : 1)),
      m_pIn(nullptr), m_nInSize(0), m_nInLen(0), m_nInPos(0), m_nOutPos(0), m_bEmitted(false),
      m_bSourceEnded(false)
{
    SetHeaderGenerated(true);
}

INetCoreMessageEncode64Stream::~INetCoreMessageEncode64Stream()
{
    delete[] m_pIn;
}

// Encodes n bytes and adds CR LF, without a terminating zero. pOut needs four characters for each
// started group of three bytes plus two: 54 bytes take 74. A rest of one byte, 0x4D, gives "TQ==",
// and a rest of two, 0x4D 0x61, gives "TWE=".
std::size_t INetCoreMessageEncode64Stream::EncodeLine(const unsigned char* p, std::size_t n,
                                                      char* pOut)
{
    char* q = pOut;
    size_t i = 0;
    for (; i + 3 <= n; i += 3)
    {
        unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
        q[0] = six2pr[v >> 18];
        q[1] = six2pr[(v >> 12) & 63];
        q[2] = six2pr[(v >> 6) & 63];
        q[3] = six2pr[v & 63];
        q += 4;
    }
    if (n - i == 1)
    {
        unsigned v = unsigned(p[i]) << 16;
        q[0] = six2pr[v >> 18];
        q[1] = six2pr[(v >> 12) & 63];
        q[2] = q[3] = '=';
        q += 4;
    }
    else if (n - i == 2)
    {
        unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8);
        q[0] = six2pr[v >> 18];
        q[1] = six2pr[(v >> 12) & 63];
        q[2] = six2pr[(v >> 6) & 63];
        q[3] = '=';
        q += 4;
    }
    q[0] = '\r';
    q[1] = '\n';
    return size_t(q + 2 - pOut);
}

// Encodes the document in lines of 54 bytes, writing into pData where a whole line fits. Unused
// input stays in m_pIn between m_nInPos and m_nInLen, and a line cut off by the end of pData
// continues from m_aOut in the next call.
int INetCoreMessageEncode64Stream::GetMsgLine(char* pData, unsigned long nSize, void*)
{
    INetCoreMessage* pMsg = GetSourceMessage();
    if (!pMsg)
        return INETCORESTREAM_STATUS_ERROR;
    inet::DmStream* pDoc = pMsg->GetDocumentStream();
    if (!pDoc)
        return 0;
    // Must be a multiple of 3, so that full lines end on a group boundary and "=" padding can
    // appear only in the last line.
    const size_t nLineBytes = 54; // 72 characters
    unsigned long n = 0;
    if (m_nOutPos < m_aOut.size())
        n = (unsigned long)handOut(m_aOut, m_nOutPos, pData, nSize);
    while (n < nSize)
    {
        size_t nAvail = m_nInLen - m_nInPos;
        if (nAvail < nLineBytes && !m_bSourceEnded)
        {
            // Whole chunks, at least 48 KiB a read, after the unused rest.
            if (!m_pIn)
            {
                size_t nWant = m_nChunkSize;
                while (nWant < 48 * 1024)
                    nWant += m_nChunkSize;
                // The extra 54 bytes leave room for the unused rest, which is always shorter than
                // a line when a read starts, in front of a full read.
                m_nInSize = nWant + nLineBytes;
                m_pIn = new char[m_nInSize];
            }
            // Source and target may overlap, hence memmove.
            std::memmove(m_pIn, m_pIn + m_nInPos, nAvail);
            m_nInLen = nAvail;
            m_nInPos = 0;
            size_t nRead = pDoc->Read(m_pIn + m_nInLen, m_nInSize - nLineBytes);
            m_nInLen += nRead;
            if (pDoc->GetError() != inet::ERRCODE_NONE)
                return INETCORESTREAM_STATUS_ERROR;
            // Only a read of zero bytes is taken as the end. After a short read the loop comes
            // back here until a full line is there; after the end, the remaining bytes go out as a
            // short last line.
            if (nRead == 0)
                m_bSourceEnded = true;
            continue;
        }
        if (nAvail == 0)
        {
            // The end; an empty document still gives one line break.
            if (!m_bEmitted)
            {
                m_bEmitted = true;
                m_aOut.assign("\r\n");
                m_nOutPos = 0;
                n += (unsigned long)handOut(m_aOut, m_nOutPos, pData + n, nSize - n);
            }
            break;
        }
        // Shorter than a line only once the source has ended, as the refill above runs otherwise.
        const size_t nTake = nAvail < nLineBytes ? nAvail : nLineBytes;
        const auto* p = reinterpret_cast<const unsigned char*>(m_pIn) + m_nInPos;
        m_nInPos += nTake;
        m_bEmitted = true;
        // 72 characters and CR LF; the test assumes a full line even for the shorter last one.
        if (nSize - n >= 74)
            n += (unsigned long)EncodeLine(p, nTake, pData + n);
        else
        {
            char aLine[80];
            // Nothing is lost by overwriting m_aOut: with n still below nSize, the last handOut
            // emptied it.
            m_aOut.assign(aLine, EncodeLine(p, nTake, aLine));
            m_nOutPos = 0;
            n += (unsigned long)handOut(m_aOut, m_nOutPos, pData + n, nSize - n);
        }
    }
    return int(n);
}

// ---------------------------------------------------------------- QP decoder

INetCoreMessageDecodeQPStream::INetCoreMessageDecodeQPStream(unsigned long nBufferSize)
    : INetCoreMessageOStream(0),
      // Decoded bytes are collected in at least 64 KiB before each write.
      m_nBufSiz(std::uint32_t(nBufferSize < 65536 ? 65536 : nBufferSize)),
      m_pBuf(new char[m_nBufSiz]), m_nBufLen(0), m_nState(0)
{
    SetHeaderParsed(true);
}

// Writes to the target message, which must therefore still exist when this stream is destroyed. An
// unfinished "=4" or "=" with blanks is also put out as it stands.
INetCoreMessageDecodeQPStream::~INetCoreMessageDecodeQPStream()
{
    // An "=" left at the very end stays literally.
    if (GetTargetMessage())
    {
        for (char c : m_aEscape)
            Append(c);
        Flush();
    }
    delete[] m_pBuf;
}

// Needs a target message; PutMsgLine and the destructor check for one first. The buffer is emptied
// even if the write fails, so callers can count on free space afterwards. Returns 0 or a negative
// status, never a byte count.
int INetCoreMessageDecodeQPStream::Flush()
{
    if (m_nBufLen == 0)
        return 0;
    int r = INetCoreMessageWriteDocument(*GetTargetMessage(), m_pBuf, m_nBufLen);
    m_nBufLen = 0;
    return r < 0 ? r : 0;
}

int INetCoreMessageDecodeQPStream::Append(char c)
{
    if (m_nBufLen == m_nBufSiz)
    {
        int r = Flush();
        if (r < 0)
            return r;
    }
    m_pBuf[m_nBufLen++] = c;
    return 0;
}

namespace
{
int qpHex(unsigned char c)
{
    return c < 128 ? (INetCoreMessageDecodeQPStream::pr2hex[c] < 16
                          ? INetCoreMessageDecodeQPStream::pr2hex[c]
                          : -1)
                   : -1;
}
} // namespace

// Decodes as a state machine whose state and collected escape (m_nState, m_aEscape) survive
// between calls, so the input may be split anywhere: "=4" at the end of one call and "1" at the
// start of the next give "A". Some branches leave i where it is to look at the byte again; they go
// back to state 0, which is sure to advance.
int INetCoreMessageDecodeQPStream::PutMsgLine(const char* pData, unsigned long nLen, void*)
{
    INetCoreMessage* pMsg = GetTargetMessage();
    if (!pMsg)
        return INETCORESTREAM_STATUS_ERROR;
    if (!pMsg->GetDocumentStream())
        return INETCORESTREAM_STATUS_NODATASTREAM;
    int r = 0;
    for (unsigned long i = 0; i < nLen && r >= 0;)
    {
        unsigned char c = static_cast<unsigned char>(pData[i]);
        switch (m_nState)
        {
        case 0:
        {
            // Copy the run up to the next "=" at once.
            const char* pEq = static_cast<const char*>(std::memchr(pData + i, '=', nLen - i));
            unsigned long nRun = pEq ? (unsigned long)(pEq - (pData + i)) : nLen - i;
            while (nRun > 0 && r >= 0)
            {
                // A run can be longer than the free space. With 6 bytes free and a run of 10, 6
                // are copied, the buffer is flushed and the other 4 follow.
                if (m_nBufLen == m_nBufSiz)
                    r = Flush();
                unsigned long nCopy = m_nBufSiz - m_nBufLen;
                if (nCopy > nRun)
                    nCopy = nRun;
                std::memcpy(m_pBuf + m_nBufLen, pData + i, nCopy);
                m_nBufLen += nCopy;
                i += nCopy;
                nRun -= nCopy;
            }
            if (pEq && r >= 0)
            {
                ++i;
                // The common escapes need no state: "=" and two hex digits,
                // and the soft break "=" CR LF.
                int h1 = i + 1 < nLen ? qpHex(static_cast<unsigned char>(pData[i])) : -1;
                // h1 is valid only if two characters remain after the "=", so this access stays
                // inside the data.
                int h2 = h1 >= 0 ? qpHex(static_cast<unsigned char>(pData[i + 1])) : -1;
                if (h2 >= 0)
                {
                    // For "=3D" this is 3 * 16 + 13 = 61, the "=" itself. It is appended as data
                    // and not scanned again.
                    r = Append(char(h1 * 16 + h2));
                    i += 2;
                }
                else if (i + 1 < nLen && pData[i] == '\r' && pData[i + 1] == '\n')
                    i += 2;
                else
                {
                    // Everything else is left to the states below, with i already behind the "=":
                    // escapes cut off by the end of the data, blanks before a break, bare CR or
                    // LF, and invalid escapes.
                    m_nState = 1;
                    m_aEscape = "=";
                }
            }
            break;
        }
        case 1: // after "=": two hex digits, or blanks and a line break
            if (m_aEscape.size() == 1 && (c == '\r' || c == '\n'))
            {
                // A soft break disappears from the output. After CR, state 3 waits for an LF,
                // which may arrive only with the next call.
                ++i;
                m_aEscape.clear();
                m_nState = c == '\r' ? 3 : 0;
            }
            else if (m_aEscape.size() == 1 && inet::sys::isBlank(c))
            {
                // Allowed only directly after "="; a blank after "=4" makes the escape invalid.
                ++i;
                m_aEscape += char(c);
                m_nState = 2;
            }
            else if (qpHex(c) >= 0 && m_aEscape.size() < 3)
            {
                ++i;
                m_aEscape += char(c);
                if (m_aEscape.size() == 3)
                {
                    r = Append(char(qpHex(static_cast<unsigned char>(m_aEscape[1])) * 16 +
                                    qpHex(static_cast<unsigned char>(m_aEscape[2]))));
                    m_aEscape.clear();
                    m_nState = 0;
                }
            }
            else
            {
                // Any other "=" stays literally; this byte is taken afresh.
                for (char e : m_aEscape)
                    if (r >= 0)
                        r = Append(e);
                // "=4X" comes out unchanged, with "X" read again in state 0. In "==41" the first
                // "=" is literal and the second starts a new escape, giving "=A".
                m_aEscape.clear();
                m_nState = 0;
            }
            break;
        case 2: // "=" and blanks
            if (c == '\r' || c == '\n')
            {
                // Blanks between "=" and the line break are dropped together with the break.
                ++i;
                m_aEscape.clear();
                m_nState = c == '\r' ? 3 : 0;
            }
            else if (inet::sys::isBlank(c) && m_aEscape.size() < 256)
            {
                // The limit keeps a long row of blanks from growing m_aEscape without bound. At
                // 256 characters, the "=" and 255 blanks, the next blank turns them all into
                // literal text.
                ++i;
                m_aEscape += char(c);
            }
            else
            {
                for (char e : m_aEscape)
                    if (r >= 0)
                        r = Append(e);
                m_aEscape.clear();
                m_nState = 0;
            }
            break;
        case 3: // soft break CR: its LF belongs to it
            // Any other byte stays in place and is read in state 0, so a bare CR also works as a
            // soft break.
            if (c == '\n')
                ++i;
            m_nState = 0;
            break;
        }
    }
    // Decoded bytes don't wait in the buffer between calls; only an unfinished escape does.
    if (r >= 0)
        r = Flush();
    return r < 0 ? r : INETCORESTREAM_STATUS_LOADPENDING;
}

// ---------------------------------------------------------------- base64 decoder

INetCoreMessageDecode64Stream::INetCoreMessageDecode64Stream(unsigned long nBufferSize)
    : INetCoreMessageOStream(0),
      m_nBufSiz(std::uint32_t(nBufferSize < 65536 ? 65536 : nBufferSize)),
      m_pBuf(new char[m_nBufSiz]), m_nBufLen(0), m_nGroup(0), m_nQuantum(0), m_bEnded(false)
{
    SetHeaderParsed(true);
}

// Like its quoted-printable counterpart, this writes to the target message, which has to outlive
// the stream. PutMsgLine always leaves the buffer empty, so the two bytes a partial group can
// yield fit without a flush.
INetCoreMessageDecode64Stream::~INetCoreMessageDecode64Stream()
{
    // A final group without "=" padding still carries its bytes.
    if (GetTargetMessage() && GetTargetMessage()->GetDocumentStream() && !m_bEnded)
    {
        DecodePartialGroup();
        Flush();
    }
    delete[] m_pBuf;
}

int INetCoreMessageDecode64Stream::Flush()
{
    if (m_nBufLen == 0)
        return 0;
    int r = INetCoreMessageWriteDocument(*GetTargetMessage(), m_pBuf, m_nBufLen);
    m_nBufLen = 0;
    return r < 0 ? r : 0;
}

// Moves the collected bits to where they would be in a full group of 24. "TQ" holds 19 and 16, so
// m_nGroup is 1232; shifted left by 12, its top byte is 77. Leftover low bits are dropped. With
// fewer than two bytes free nothing is stored, so the caller has to make room first.
void INetCoreMessageDecode64Stream::DecodePartialGroup()
{
    // 2 characters give 1 byte, 3 give 2; 1 carries none.
    if (m_nQuantum >= 2 && m_nBufLen + 2 <= m_nBufSiz)
    {
        unsigned v = m_nGroup << (6 * (4 - m_nQuantum));
        m_pBuf[m_nBufLen++] = char((v >> 16) & 0xFF);
        if (m_nQuantum == 3)
            m_pBuf[m_nBufLen++] = char((v >> 8) & 0xFF);
    }
    m_nQuantum = 0;
    m_nGroup = 0;
}

// Alternates between a fast loop for unbroken groups and a slow path that takes one character at a
// time. m_nGroup and m_nQuantum keep a started group across line breaks, skipped bytes and calls.
// The first "=" ends the data for good, and later calls return at once.
int INetCoreMessageDecode64Stream::PutMsgLine(const char* pData, unsigned long nLen, void*)
{
    INetCoreMessage* pMsg = GetTargetMessage();
    if (!pMsg)
        return INETCORESTREAM_STATUS_ERROR;
    if (!pMsg->GetDocumentStream())
        return INETCORESTREAM_STATUS_NODATASTREAM;
    if (m_bEnded)
        return INETCORESTREAM_STATUS_LOADED;
    const auto* u = reinterpret_cast<const unsigned char*>(pData);
    for (unsigned long i = 0; i < nLen; ++i)
    {
        // Whole groups of four alphabet characters take the short way (with
        // locals: stores through the char buffer could alias the members).
        if (m_nQuantum == 0)
        {
            char* pOut = m_pBuf + m_nBufLen;
            // The last position at which three bytes still fit. When it is passed, the slow path
            // takes the next group and flushes, after which the fast loop can run again.
            char* const pOutEnd = m_pBuf + m_nBufSiz - 3;
            const unsigned char* const six = pr2six;
            while (i + 4 <= nLen && pOut <= pOutEnd)
            {
                unsigned a = six[u[i]], b = six[u[i + 1]], c = six[u[i + 2]], d = six[u[i + 3]];
                // Valid values are at most 63, so the combined value reaches 64 exactly when at
                // least one of the four is invalid.
                if ((a | b | c | d) >= 64)
                    break;
                // "TWFu" gives 19, 22, 5 and 46, joined to 0x4D616E, the bytes of "Man".
                unsigned g = (a << 18) | (b << 12) | (c << 6) | d;
                pOut[0] = char(g >> 16);
                pOut[1] = char((g >> 8) & 0xFF);
                pOut[2] = char(g & 0xFF);
                pOut += 3;
                i += 4;
            }
            m_nBufLen = std::uint32_t(pOut - m_pBuf);
        }
        // The fast loop may have used up the input, in which case u[i] would lie past its end.
        if (i >= nLen)
            break;
        unsigned char c = u[i];
        unsigned v = pr2six[c];
        if (v < 64)
        {
            m_nGroup = (m_nGroup << 6) | v;
            if (++m_nQuantum == 4)
            {
                if (m_nBufLen + 3 > m_nBufSiz)
                {
                    int r = Flush();
                    if (r < 0)
                        return r;
                }
                m_pBuf[m_nBufLen++] = char((m_nGroup >> 16) & 0xFF);
                m_pBuf[m_nBufLen++] = char((m_nGroup >> 8) & 0xFF);
                m_pBuf[m_nBufLen++] = char(m_nGroup & 0xFF);
                m_nGroup = 0;
                m_nQuantum = 0;
            }
        }
        else if (c == '=')
        {
            // DecodePartialGroup stores nothing without two free bytes, so space is made first.
            if (m_nBufLen + 2 > m_nBufSiz)
            {
                int r = Flush();
                if (r < 0)
                    return r;
            }
            DecodePartialGroup();
            m_bEnded = true;
            int r = Flush();
            return r < 0 ? r : INETCORESTREAM_STATUS_LOADED;
        }
        // Line breaks and any other byte are skipped.
    }
    int r = Flush();
    return r < 0 ? r : INETCORESTREAM_STATUS_LOADPENDING;
}
