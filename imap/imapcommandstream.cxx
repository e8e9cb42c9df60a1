// The IMAP command stream: lazy rendering of queued arguments.
#include <inet/imap/imapcommandstream.hxx>

#include "imap/imapargchar.hxx"
#include "platform/cursor.hxx"

#include <algorithm>
#include <cstring>

namespace inet
{

namespace
{
// Longest text sent as a quoted string; longer goes as a literal.
constexpr std::size_t MaxQuotedText = 65525;
// Bytes of input per base64 line (76 characters).
constexpr std::size_t Base64LineInput = 57;
// Largest byte count a literal may announce: an IMAP number is an unsigned 32-bit value.
constexpr std::uint64_t MaxLiteral = 0xFFFFFFFF;

const char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Overwrites every byte the string holds or held in its buffer (command
// text may carry a password), then empties it.
void wipe(std::string& s)
{
    // Growing to the capacity brings bytes left over from longer, earlier contents into reach
    // without a reallocation. The volatile pointer keeps the compiler from dropping writes to
    // memory that is not read again.
    s.resize(s.capacity());
    volatile char* p = &s[0];
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

// Reads n bytes, going on after short reads; fewer only when the stream
// ends or fails.
std::size_t readFull(DmStream& r, char* p, std::size_t n)
{
    std::size_t nGot = 0;
    while (nGot < n)
    {
        std::size_t k = r.Read(p + nGot, n - nGot);
        nGot += k;
        // A read of 0 bytes must end the loop, or it would spin at the end of the stream. Bytes
        // that came with an error are still counted, so callers test GetError as well as the
        // count.
        if (k == 0 || r.GetError())
            break;
    }
    return nGot;
}

// Encoded size with a CR LF after each line, the last included. 58 bytes give 4 * 20 + 2 * 2 = 84:
// a line of 76 + 2 and one of 4 + 2. It must agree with encodeLine, because the size is announced
// before the data is read.
std::uint64_t base64Size(std::uint64_t n)
{
    return 4 * ((n + 2) / 3) + 2 * ((n + Base64LineInput - 1) / Base64LineInput);
}

bool hasLineBreakOrNul(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}
} // namespace

// ---------------------------------------------------------------- argument

INetIMAPCommandArgument::INetIMAPCommandArgument(Kind eKind, const String& rText, DmStream* pStream)
    : INetIMAPCommandArgument(eKind, std::string(imap::view(rText)), pStream)
{
}

// Takes pStream over; it is deleted with the argument unless takeLiteral has moved it to the
// command stream.
INetIMAPCommandArgument::INetIMAPCommandArgument(Kind eKind, std::string aText, DmStream* pStream)
    : m_eKind(eKind), m_aText(std::move(aText)), m_pStream(pStream)
{
}

INetIMAPCommandArgument::~INetIMAPCommandArgument()
{
    wipe(m_aText);
    wipe(m_aRendered);
    delete m_pStream;
}

// ---------------------------------------------------------------- stream

INetIMAPCommandStream::INetIMAPCommandStream(const String& rPrefix, bool bLiteralPlus)
    : m_bLiteralPlus(bLiteralPlus), m_aOut(imap::view(rPrefix))
{
    m_nTextSize = m_aOut.size() + 2; // and the final CR LF
    // A constructor cannot return the error, so it is kept in the stream, and appendArgument and
    // ReadAt report it.
    if (hasLineBreakOrNul(m_aOut))
        refuse(IO_INVALID_PARAMETER);
}

INetIMAPCommandStream::~INetIMAPCommandStream()
{
    wipe(m_aOut);
    wipe(m_aPending);
    delete m_pLiteral;
}

// The first error wins, so the code returned may differ from n.
ErrCode INetIMAPCommandStream::refuse(ErrCode n)
{
    if (m_nError == ERRCODE_NONE)
        m_nError = n;
    return m_nError;
}

// One pass sorts the text: a character of the Literal class rules out both forms, one of the
// Quoted class forces quotes, and a wildcard does so unless it is allowed bare. An empty text must
// be quoted, as nothing at all would be no argument. rOut is written only on success.
bool INetIMAPCommandStream::isAtomOrQuoted(std::string_view aText, bool bAllowWildcards,
                                           std::string& rOut)
{
    bool bQuote = aText.empty();
    for (unsigned char c : aText)
    {
        imap::ArgChar e = imap::argChar(c);
        if (e == imap::ArgChar::Literal)
            return false;
        if (e == imap::ArgChar::Quoted || (e == imap::ArgChar::Wildcard && !bAllowWildcards))
            bQuote = true;
    }
    if (!bQuote)
    {
        rOut.assign(aText);
        return true;
    }
    if (aText.size() > MaxQuotedText)
        return false;
    // The double quote and backslash need a literal, so nothing is escaped.
    rOut.assign(1, '"');
    rOut += aText;
    rOut += '"';
    return true;
}

bool INetIMAPCommandStream::isAtomOrQuoted(const String& rText, bool bAllowWildcards, String& rOut)
{
    std::string s;
    if (!isAtomOrQuoted(imap::view(rText), bAllowWildcards, s))
        return false;
    rOut = String::FromBytes(s.data(), s.size());
    return true;
}

// 12 bytes are announced as {12+} with literal plus, where the data follows at once, and as {12}
// without it, where the server has to answer first.
std::string INetIMAPCommandStream::announce(std::uint64_t n) const
{
    return '{' + std::to_string(n) + (m_bLiteralPlus ? "+}\r\n" : "}\r\n");
}

ErrCode INetIMAPCommandStream::appendArgument(INetIMAPCommandArgument* p)
{
    // Owns the argument from the first line on, so a refused one is deleted on every return,
    // together with its stream.
    ArgumentPtr xArg(p);
    if (m_nError)
        return m_nError;
    if (!p)
        return refuse(IO_INVALID_PARAMETER);
    // Sizes are worked out while queueing, although rendering waits for ReadAt, so a command that
    // is too long is refused before any of it is sent.
    std::size_t nText = 0; // what the argument adds outside literal data
    switch (p->m_eKind)
    {
    case INetIMAPCommandArgument::ARG_LIST_BEGIN:
    case INetIMAPCommandArgument::ARG_LIST_END:
        nText = 1;
        break;
    case INetIMAPCommandArgument::ARG_RAW:
        if (hasLineBreakOrNul(p->m_aText))
            return refuse(IO_INVALID_PARAMETER);
        nText = p->m_aText.size();
        break;
    case INetIMAPCommandArgument::ARG_ASTRING:
    case INetIMAPCommandArgument::ARG_LIST_MAILBOX:
        // An atom or quoted string that would make the line too long goes
        // as a literal instead.
        if (isAtomOrQuoted(p->m_aText, p->m_eKind == INetIMAPCommandArgument::ARG_LIST_MAILBOX,
                           p->m_aRendered) &&
            m_nTextSize + 1 + p->m_aRendered.size() <= MaxCommandText)
        {
            nText = p->m_aRendered.size();
            break;
        }
        p->m_aRendered.clear();
        p->m_bLiteral = true;
        p->m_nLiteralSize = p->m_aText.size();
        if (p->m_nLiteralSize > MaxLiteral)
            return refuse(IO_INVALID_PARAMETER);
        nText = announce(p->m_nLiteralSize).size();
        break;
    case INetIMAPCommandArgument::ARG_STREAM:
    case INetIMAPCommandArgument::ARG_BASE64_STREAM:
    {
        if (DmStream* s = p->m_pStream)
        {
            // The size is fixed here and announced later, so the stream must still deliver that
            // many bytes when it is read; fewer make ReadAt fail. Reading starts from position 0,
            // wherever the stream stood.
            p->m_nStreamSize = s->Seek(STREAM_SEEK_TO_END);
            s->Seek(0);
            if (s->GetError())
                return refuse(IO_CANT_READ);
        }
        std::uint64_t n = p->m_nStreamSize;
        if (p->m_eKind == INetIMAPCommandArgument::ARG_BASE64_STREAM)
        {
            // Tested before encoding too, so that the arithmetic in base64Size cannot overflow.
            if (n > MaxLiteral)
                return refuse(IO_INVALID_PARAMETER);
            n = base64Size(n);
        }
        // The subtraction avoids an overflow in the sum, and is itself valid because n was
        // compared first.
        if (n > MaxLiteral || p->m_aText.size() > MaxLiteral - n)
            return refuse(IO_INVALID_PARAMETER);
        p->m_bLiteral = true;
        p->m_nLiteralSize = p->m_aText.size() + n;
        nText = announce(p->m_nLiteralSize).size();
        break;
    }
    default:
        return refuse(IO_INVALID_PARAMETER);
    }
    m_nTextSize += 1 + nText; // the blank before it, at most
    if (m_nTextSize > MaxCommandText)
        return refuse(IO_INVALID_PARAMETER);
    m_aArguments.push_back(std::move(xArg));
    return ERRCODE_NONE;
}

// Moves the front argument's data into the reading state: its text becomes m_aOut, which ReadAt
// drains before it turns to the stream. The stream pointer is cleared in the argument, or its
// destructor would delete the stream now in use.
void INetIMAPCommandStream::takeLiteral() const
{
    ArgumentPtr xArg = std::move(m_aArguments.front());
    m_aArguments.pop_front();
    wipe(m_aOut);
    m_aOut = std::move(xArg->m_aText);
    m_nOutPos = 0;
    delete m_pLiteral;
    m_pLiteral = xArg->m_pStream;
    xArg->m_pStream = nullptr;
    m_nRemaining = m_pLiteral ? xArg->m_nStreamSize : 0;
    m_bBase64 = xArg->m_eKind == INetIMAPCommandArgument::ARG_BASE64_STREAM;
    m_aPending.clear();
    m_nPendingPos = 0;
}

// Goes on after the server has accepted an announced literal. Positions start again at 0, so the
// next ReadAt must ask for position 0.
bool INetIMAPCommandStream::continueWithLiteral()
{
    if (m_eState != STATE_AWAIT_CONTINUATION || m_aArguments.empty())
        return false;
    takeLiteral();
    m_eState = STATE_BETWEEN;
    m_nPosition = 0;
    return true;
}

// Puts the next piece of the command into m_aOut, which must have been read to its end, as it is
// wiped first. False means nothing can follow now: a literal awaits continueWithLiteral, or the
// command is complete. The arguments list begin, FLAGS, UID, list end give " (FLAGS UID)" and CR
// LF.
bool INetIMAPCommandStream::advance() const
{
    wipe(m_aOut);
    m_nOutPos = 0;
    switch (m_eState)
    {
    case STATE_BETWEEN:
        if (!m_aArguments.empty() &&
            m_aArguments.front()->m_eKind != INetIMAPCommandArgument::ARG_LIST_END)
            m_aOut = ' ';
        // Opening parentheses are taken together with the blank before them, so the first item
        // inside follows without one.
        while (!m_aArguments.empty() &&
               m_aArguments.front()->m_eKind == INetIMAPCommandArgument::ARG_LIST_BEGIN)
        {
            m_aOut += '(';
            m_aArguments.pop_front();
        }
        if (m_aArguments.empty())
        {
            m_aOut += "\r\n";
            m_eState = STATE_DONE;
        }
        else
            m_eState = STATE_ARGUMENT;
        return true;
    case STATE_ARGUMENT:
    {
        INetIMAPCommandArgument& r = *m_aArguments.front();
        if (r.m_bLiteral)
        {
            // The argument stays queued: its data follows the announcement.
            m_aOut = announce(r.m_nLiteralSize);
            m_eState = m_bLiteralPlus ? STATE_LITERAL_DATA : STATE_AWAIT_CONTINUATION;
            return true;
        }
        if (r.m_eKind == INetIMAPCommandArgument::ARG_LIST_END)
            m_aOut = ')';
        else if (r.m_eKind == INetIMAPCommandArgument::ARG_RAW)
            m_aOut = std::move(r.m_aText);
        else
            m_aOut = std::move(r.m_aRendered);
        m_aArguments.pop_front();
        m_eState = STATE_BETWEEN;
        return true;
    }
    case STATE_LITERAL_DATA:
        takeLiteral();
        m_eState = STATE_BETWEEN;
        return true;
    case STATE_AWAIT_CONTINUATION:
    case STATE_DONE:
        break;
    }
    return false;
}

// Encodes up to 57 input bytes as one line. 57 is a multiple of 3, so padding can occur only in
// the last line. A short read is a failure, as the announced size could no longer be met.
bool INetIMAPCommandStream::encodeLine() const
{
    char aIn[Base64LineInput];
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_nRemaining, sizeof aIn));
    if (readFull(*m_pLiteral, aIn, n) != n || m_pLiteral->GetError())
        return false;
    m_nRemaining -= n;
    m_aPending.clear();
    m_nPendingPos = 0;
    Cursor c(aIn, n);
    while (!c.atEnd())
    {
        std::uint8_t b[3] = {0, 0, 0};
        std::size_t k = std::min<std::size_t>(3, c.remaining());
        for (std::size_t i = 0; i < k; ++i)
            c.u8(b[i]);
        // Three bytes form 24 bits, cut into four groups of 6. A single byte 0x4D gives v =
        // 0x4D0000 and the indexes 19 and 16, so "TQ" and two padding signs.
        unsigned v = (unsigned(b[0]) << 16) | (unsigned(b[1]) << 8) | b[2];
        m_aPending += Base64Digits[v >> 18];
        m_aPending += Base64Digits[(v >> 12) & 63];
        m_aPending += k > 1 ? Base64Digits[(v >> 6) & 63] : '=';
        m_aPending += k > 2 ? Base64Digits[v & 63] : '=';
    }
    m_aPending += "\r\n";
    return true;
}

ErrCode INetIMAPCommandStream::ReadAt(uint64_t nPos, void* p, size_t nCount, size_t* pRead) const
{
    if (pRead)
        *pRead = 0;
    if (nCount == 0)
        return ERRCODE_NONE;
    if (!p)
        return IO_INVALID_PARAMETER;
    // Reading the literal's stream may lead back into this call; the flag turns such a nested read
    // away before it can disturb the state.
    if (m_bBusy)
        return IO_PENDING;
    if (m_nError)
        return m_nError;
    // Reading is strictly sequential: nPos must be where the last read ended, and a failed stream
    // stays failed.
    if (m_bFailed || nPos != m_nPosition)
        return IO_CANT_READ;
    m_bBusy = true;
    char* pOut = static_cast<char*>(p);
    std::size_t nDone = 0;
    auto copy = [&](const std::string& s, std::size_t& rFrom)
    {
        std::size_t n = std::min(s.size() - rFrom, nCount - nDone);
        std::memcpy(pOut + nDone, s.data() + rFrom, n);
        rFrom += n;
        nDone += n;
    };
    // The order of the tests is the order of the bytes: finished text, encoded base64, the
    // literal's stream, then the next piece from advance. A short count without an error means the
    // end or a wait for the server.
    while (nDone < nCount && !m_bFailed)
    {
        if (m_nOutPos < m_aOut.size())
            copy(m_aOut, m_nOutPos);
        else if (m_nPendingPos < m_aPending.size())
            copy(m_aPending, m_nPendingPos);
        else if (m_pLiteral && m_nRemaining == 0)
        {
            delete m_pLiteral;
            m_pLiteral = nullptr;
        }
        else if (m_pLiteral && m_bBase64)
            m_bFailed = !encodeLine();
        else if (m_pLiteral)
        {
            std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_nRemaining, nCount - nDone));
            // Unencoded data goes straight into the caller's buffer, limited to what was announced
            // even if the stream has grown.
            std::size_t nGot = readFull(*m_pLiteral, pOut + nDone, n);
            nDone += nGot;
            m_nRemaining -= nGot;
            m_bFailed = nGot != n || m_pLiteral->GetError();
        }
        else if (!advance())
            break;
    }
    m_nPosition += nDone;
    if (pRead)
        *pRead = nDone;
    m_bBusy = false;
    return m_bFailed ? IO_CANT_READ : ERRCODE_NONE;
}

ErrCode INetIMAPCommandStream::WriteAt(uint64_t, const void*, size_t, size_t* pWritten)
{
    if (pWritten)
        *pWritten = 0;
    return IO_NOT_SUPPORTED;
}

ErrCode INetIMAPCommandStream::Flush() const
{
    return IO_NOT_SUPPORTED;
}

ErrCode INetIMAPCommandStream::SetSize(uint64_t)
{
    return IO_NOT_SUPPORTED;
}

ErrCode INetIMAPCommandStream::Stat(DmLockBytesStat*) const
{
    return IO_NOT_SUPPORTED;
}

ErrCode INetIMAPCommandStream::LockRegion(uint64_t, uint64_t, unsigned)
{
    return IO_NOT_SUPPORTED;
}

ErrCode INetIMAPCommandStream::UnlockRegion(uint64_t, uint64_t, unsigned)
{
    return IO_NOT_SUPPORTED;
}

} // namespace inet
