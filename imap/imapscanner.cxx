// The IMAP response tokenizer: a byte-at-a-time state machine whose runs
// (atoms, quoted text, literal data, spaces) are cut with the shared cursor.
#include <inet/imap/imapscanner.hxx>
#include <inet/platform/charclass.hxx>

#include "imap/imapresponsetext.hxx"
#include "platform/cursor.hxx"

namespace inet
{

namespace
{
// Means that no run is open in the current chunk. Zero would not do, as a run carried over from
// the previous chunk starts at position 0.
constexpr std::size_t NONE = SIZE_MAX;
constexpr unsigned char CR = '\r';
constexpr unsigned char LF = '\n';

// The general alphabet: 0x21-0x7E except '"' '%' '(' ')' '*' '\' '{'.
bool isGeneralAtomChar(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E && c != '"' && c != '%' && c != '(' && c != ')' && c != '*' &&
           c != '\\' && c != '{';
}

bool isKeywordChar(unsigned char c)
{
    return c == '-' || sys::isAlnum(c);
}

bool isTextChar(unsigned char c)
{
    return c != CR && c != LF;
}

// Text mode is tested first and takes everything up to the line end, blanks, quotes and braces
// included. For the other modes bit 4 picks the narrower keyword alphabet.
bool isAtomChar(INetIMAPScanner::Mode eMode, unsigned char c)
{
    if (eMode == INetIMAPScanner::MODE_TEXT)
        return isTextChar(c);
    return (eMode & 4) ? isKeywordChar(c) : isGeneralAtomChar(c);
}

// Tells which bytes can be taken over as they are; the excluded ones close the string, start an
// escape or break it off.
bool isQuotedChar(unsigned char c)
{
    return c != '"' && c != '\\' && c != CR && c != LF;
}
} // namespace

INetIMAPScanner::INetIMAPScanner(Callback pCallback, void* pData)
    : m_pCallback(pCallback), m_pData(pData)
{
}

INetIMAPScanner::~INetIMAPScanner() = default;

// Data can only be pushed in, through WriteAt(). This and the five operations after it have
// nothing to work on and refuse.
ErrCode INetIMAPScanner::ReadAt(std::uint64_t, void*, std::size_t, std::size_t*) const
{
    return IO_NOT_SUPPORTED;
}
ErrCode INetIMAPScanner::Flush() const
{
    return IO_NOT_SUPPORTED;
}
ErrCode INetIMAPScanner::SetSize(std::uint64_t)
{
    return IO_NOT_SUPPORTED;
}
ErrCode INetIMAPScanner::Stat(DmLockBytesStat*) const
{
    return IO_NOT_SUPPORTED;
}
ErrCode INetIMAPScanner::LockRegion(std::uint64_t, std::uint64_t, unsigned)
{
    return IO_NOT_SUPPORTED;
}
ErrCode INetIMAPScanner::UnlockRegion(std::uint64_t, std::uint64_t, unsigned)
{
    return IO_NOT_SUPPORTED;
}

// Drops the queued chunks only; the token under way and the state of the machine stay as they are.
void INetIMAPScanner::clearBuffers()
{
    m_aDeferred.clear();
}

// Stopping comes first, so that a detach from within the callback also ends the running loop:
// deliver() sees m_bStopped when the callback returns.
void INetIMAPScanner::detach()
{
    stop();
    m_pCallback = nullptr;
    m_pData = nullptr;
}

// May be called from inside the callback, since deliver() and the loop in WriteAt() both check the
// flag. Later writes still succeed and move the position, but their bytes are discarded.
void INetIMAPScanner::stop()
{
    m_bStopped = true;
    m_aDeferred.clear();
}

// Accepts strictly sequential writes: nPos must equal the number of bytes taken so far. After
// writes of 10 and 5 bytes the next one has to come at 15, or it fails and changes nothing.
ErrCode INetIMAPScanner::WriteAt(std::uint64_t nPos, const void* p, std::size_t nCount,
                                 std::size_t* pWritten)
{
    // Tested before pointer and position, so an empty write succeeds even with a null pointer or a
    // position out of line.
    if (nCount == 0)
    {
        if (pWritten)
            *pWritten = 0;
        return ERRCODE_NONE;
    }
    if (!p)
        return IO_INVALID_PARAMETER;
    if (nPos != m_nPosition || nCount > UINT64_MAX - m_nPosition)
        return IO_CANT_WRITE;
    // The position moves on before any token goes out; a callback that writes in turn must
    // continue behind this chunk.
    m_nPosition += nCount;
    if (pWritten)
        *pWritten = nCount;
    if (m_bStopped)
        return ERRCODE_NONE;
    // The callback wrote to us while a chunk is being cut. Its bytes are copied and wait their
    // turn, because tokenizing them now would mix them into the middle of the outer chunk.
    if (m_bBusy)
    {
        m_aDeferred.emplace_back(static_cast<const char*>(p), nCount);
        return ERRCODE_NONE;
    }

    // A count on ourselves while tokens go out, so that a callback dropping
    // the last outside count does not free us under the loop. An object
    // that was never counted (on the stack, owned by value) is left alone.
    bool bCounted = (GetRefCount() & 0x80000000u) == 0;
    if (bCounted)
        AddRef();
    m_bBusy = true;
    tokenize(static_cast<const unsigned char*>(p), nCount);
    while (!m_bStopped && !m_aDeferred.empty())
    {
        // Moved out of the queue before use: a callback may call stop(), which clears the queue
        // while this chunk is still being read.
        std::string aChunk = std::move(m_aDeferred.front());
        m_aDeferred.pop_front();
        tokenize(reinterpret_cast<const unsigned char*>(aChunk.data()), aChunk.size());
    }
    m_bBusy = false;
    // Has to stay the last access to the object, which may be gone once our count is returned.
    if (bCounted)
        ReleaseRef();
    return ERRCODE_NONE;
}

// Hands over m_aToken and takes the callback's answer as the mode for what follows, so the
// consumer steers how the next byte is read. On false tokenize() must return at once and leave the
// rest of its chunk.
bool INetIMAPScanner::deliver()
{
    m_eMode = m_pCallback ? m_pCallback(m_aToken, m_pData) : MODE_ATOM;
    if (m_eMode == MODE_STOP)
    {
        stop();
        return false;
    }
    if (m_eMode == MODE_BRACE_LITERAL)
    {
        m_eMode = MODE_ASTRING;
        // The consumer was given '{' as a special token and now declares it the start of a
        // literal. This takes effect only in answer to that brace; after another token the answer
        // just means MODE_ASTRING.
        if (m_bAfterBrace)
        {
            m_nLiteral = 0;
            m_eState = State::Count;
        }
    }
    // Stopped from inside the callback (the client's abort).
    return !m_bStopped;
}

// Builds the token from the text held over in m_aPending plus the bytes nStart to nEnd of this
// chunk. With "INB" held over and "OX" here the token reads "INBOX". Without a run in this chunk
// the held text alone counts. Callers set m_eState beforehand, as deliver() may replace it.
bool INetIMAPScanner::emit(INetIMAPScannerToken::Type eType, const unsigned char* p,
                           std::size_t nStart, std::size_t nEnd)
{
    const char* pText = reinterpret_cast<const char*>(p);
    m_aToken.m_eType = eType;
    if (nStart == NONE || nEnd <= nStart)
        imap::setText(m_aToken.m_aText, m_aPending.data(), m_aPending.size());
    else if (m_aPending.empty())
        imap::setText(m_aToken.m_aText, pText + nStart, nEnd - nStart);
    else
    {
        m_aPending.append(pText + nStart, nEnd - nStart);
        imap::setText(m_aToken.m_aText, m_aPending.data(), m_aPending.size());
    }
    m_aPending.clear();
    return deliver();
}

// Cuts one chunk into tokens. Chunks may end at any byte, so what has to survive between calls
// sits in members: the state, the held text, the literal's remaining length and the mode. Several
// branches change the state without consuming the byte, which the next round then reads again.
void INetIMAPScanner::tokenize(const unsigned char* p, std::size_t n)
{
    using T = INetIMAPScannerToken;
    Cursor c(p, n);
    std::size_t nStart = NONE;
    // These states were left in the middle of a run, which goes on with the first byte of this
    // chunk. That holds for Escape too: if the last chunk ended in a backslash, byte 0 is the
    // escaped one.
    if (m_eState == State::Atom || m_eState == State::Quoted || m_eState == State::Escape ||
        m_eState == State::LiteralData)
        nStart = 0;
    // Room left under the chunk limit for the token under way.
    auto room = [&]()
    {
        // Needs an open run, as nStart enters the sum; call it only in states where nStart is set.
        std::size_t nHeld = m_aPending.size() + (c.position() - nStart);
        return nHeld >= CHUNK_LIMIT ? 0 : CHUNK_LIMIT - nHeld;
    };

    while (!c.atEnd())
    {
        unsigned char b = static_cast<unsigned char>(c.peek());
        std::size_t nPos = c.position();
        switch (m_eState)
        {
        case State::Start:
            // Line ends are looked at before text mode, so an empty text line gives a line end and
            // no empty atom.
            if (b == LF)
            {
                c.skip(1);
                if (!emit(T::TOKEN_LINE_END, p, NONE, NONE))
                    return;
            }
            else if (b == CR)
            {
                c.skip(1);
                m_eState = State::CR;
            }
            else if (m_eMode == MODE_TEXT)
            {
                // Nothing is consumed here; the Atom state reads the same byte again as the first
                // of its run.
                nStart = nPos;
                m_eState = State::Atom;
            }
            else if (b == ' ')
            {
                c.skip(1);
                m_eState = State::Spaces;
            }
            else if (b == '"' && (m_eMode & 1))
            {
                c.skip(1);
                nStart = c.position();
                m_eState = State::Quoted;
            }
            else if (b == '{' && (m_eMode & 2))
            {
                c.skip(1);
                m_nLiteral = 0;
                m_eState = State::Count;
            }
            else if (isAtomChar(m_eMode, b))
            {
                nStart = nPos;
                m_eState = State::Atom;
            }
            else
            {
                c.skip(1);
                // Set just for the duration of the callback, so that deliver() can tell whether
                // its answer refers to a brace. The state is still Start at this point, and a
                // switch to Count made there remains in force.
                m_bAfterBrace = b == '{';
                bool bGoOn = emit(T::TOKEN_SPECIAL, p, nPos, nPos + 1);
                m_bAfterBrace = false;
                if (!bGoOn)
                    return;
            }
            break;

        case State::Spaces:
            c.span([](unsigned char x) { return x == ' '; });
            // The token waits for the first byte that is not a blank. Blanks split over two chunks
            // therefore come out as one token.
            if (!c.atEnd())
            {
                m_eState = State::Start;
                if (!emit(T::TOKEN_SPACE, p, NONE, NONE))
                    return;
            }
            break;

        case State::Atom:
        {
            Mode eMode = m_eMode;
            c.span([eMode](unsigned char x) { return isAtomChar(eMode, x); }, room());
            // Even with the limit reached, nothing goes out before the next byte is known. An atom
            // that fills the limit exactly is thus delivered whole and not as a part followed by
            // an empty rest.
            if (c.atEnd())
                break;
            unsigned char x = static_cast<unsigned char>(c.peek());
            if (isAtomChar(m_eMode, x))
            {
                // The chunk limit: hand on what there is, go on from here.
                if (!emit(T::TOKEN_ATOM_PART, p, nStart, c.position()))
                    return;
                nStart = c.position();
            }
            else
            {
                // The delimiter stays unread. Start classifies it under the mode the callback
                // returns for this atom.
                m_eState = State::Start;
                std::size_t nFrom = nStart;
                // Closes the run, so that the copy at the end of the chunk does not hold over text
                // already delivered.
                nStart = NONE;
                if (!emit(T::TOKEN_ATOM, p, nFrom, c.position()))
                    return;
            }
            break;
        }

        case State::Quoted:
        {
            c.span(isQuotedChar, room());
            if (c.atEnd())
                break;
            unsigned char x = static_cast<unsigned char>(c.peek());
            std::size_t nEnd = c.position();
            std::size_t nFrom = nStart;
            if (x == '"')
            {
                c.skip(1);
                m_eState = State::Start;
                nStart = NONE;
                if (!emit(T::TOKEN_QUOTED, p, nFrom, nEnd))
                    return;
            }
            else if (x == '\\')
            {
                // The backslash is left out by closing the run before it and opening a new one
                // behind it. For a\"b the held text is a, the new run is "b, and the token reads
                // a"b.
                m_aPending.append(reinterpret_cast<const char*>(p) + nStart, nEnd - nStart);
                c.skip(1);
                nStart = c.position();
                m_eState = State::Escape;
                // The held text alone may have reached the limit. It goes out without a run,
                // because the new one begins with the escaped byte, which has not been read yet.
                if (m_aPending.size() >= CHUNK_LIMIT)
                {
                    if (!emit(T::TOKEN_STRING_PART, p, NONE, NONE))
                        return;
                }
            }
            else if (x == CR || x == LF)
            {
                // The line break is not consumed, so the consumer gets the line end as a token of
                // its own after the broken string.
                m_eState = State::Start;
                nStart = NONE;
                if (!emit(T::TOKEN_QUOTED_BROKEN, p, nFrom, nEnd))
                    return;
            }
            else
            {
                // The run stopped at an ordinary byte, which means the limit was reached. The
                // state stays Quoted and the rest follows in further tokens.
                if (!emit(T::TOKEN_STRING_PART, p, nFrom, nEnd))
                    return;
                nStart = nEnd;
            }
            break;
        }

        case State::Escape:
            // A line break cannot be escaped. Passing no run keeps the break out of the text, and
            // it is read again as a line end.
            if (b == CR || b == LF)
            {
                m_eState = State::Start;
                nStart = NONE;
                if (!emit(T::TOKEN_QUOTED_BROKEN, p, NONE, NONE))
                    return;
            }
            else
            {
                // The escaped byte is the first of the next run (nStart).
                c.skip(1);
                m_eState = State::Quoted;
            }
            break;

        case State::Count:
            if (sys::isDigit(b))
            {
                c.skip(1);
                // Computed in 64 bits so that the excess can be seen before narrowing: 429496729
                // followed by the digit 6 gives 4294967296, one above the limit.
                std::uint64_t nNext = std::uint64_t(m_nLiteral) * 10 + (b - '0');
                if (nNext > UINT32_MAX)
                {
                    // The literal's end cannot be known: framing is lost.
                    m_aPending.clear();
                    m_aToken.m_eType = T::TOKEN_LITERAL_OVERFLOW;
                    m_aToken.m_aText.Clear();
                    // The consumer is told, but its answer does not matter: the scanner stops in
                    // either case.
                    deliver();
                    stop();
                    return;
                }
                m_nLiteral = std::uint32_t(nNext);
            }
            else if (b == '}')
            {
                c.skip(1);
                m_eState = State::Brace;
            }
            else
            {
                // The unexpected byte is left for Start, so it still counts as ordinary input
                // after the broken literal.
                m_eState = State::Start;
                if (!emit(T::TOKEN_LITERAL_BROKEN, p, NONE, NONE))
                    return;
            }
            break;

        case State::Brace:
            if (b == LF)
            {
                c.skip(1);
                // An empty literal is reported right away. LiteralData acts only when another byte
                // is there, so at the end of a chunk the token would hang until more data came.
                if (m_nLiteral == 0)
                {
                    m_eState = State::Start;
                    if (!emit(T::TOKEN_LITERAL, p, NONE, NONE))
                        return;
                }
                else
                {
                    m_eState = State::LiteralData;
                    nStart = c.position();
                }
            }
            else if (b == CR)
            {
                c.skip(1);
                m_eState = State::BraceCR;
            }
            else
            {
                m_eState = State::Start;
                if (!emit(T::TOKEN_LITERAL_BROKEN, p, NONE, NONE))
                    return;
            }
            break;

        case State::BraceCR:
            // The byte after CR belongs to the header only if it is LF. Anything else stays
            // unread, as the first byte of the data or, for an empty literal, of what follows it.
            if (m_nLiteral == 0)
            {
                if (b == LF)
                    c.skip(1);
                m_eState = State::Start;
                if (!emit(T::TOKEN_LITERAL, p, NONE, NONE))
                    return;
            }
            else
            {
                // A lone CR also ends the literal header.
                if (b == LF)
                    c.skip(1);
                m_eState = State::LiteralData;
                nStart = c.position();
            }
            break;

        case State::LiteralData:
        {
            std::size_t nRoom = room();
            // Literal data is counted, not inspected, so quotes and line breaks in it have no
            // meaning. The step is the smallest of what the chunk holds, what the literal still
            // needs and what the limit allows. With 10 bytes due and 4 here, 4 are taken, 6
            // remain, and no token goes out yet.
            std::size_t nTake = c.remaining();
            if (nTake > m_nLiteral)
                nTake = m_nLiteral;
            if (nTake > nRoom)
                nTake = nRoom;
            c.skip(nTake);
            m_nLiteral -= std::uint32_t(nTake);
            std::size_t nFrom = nStart;
            if (m_nLiteral == 0)
            {
                m_eState = State::Start;
                nStart = NONE;
                if (!emit(T::TOKEN_LITERAL, p, nFrom, c.position()))
                    return;
            }
            else if (nTake == nRoom && !c.atEnd())
            {
                if (!emit(T::TOKEN_STRING_PART, p, nFrom, c.position()))
                    return;
                nStart = c.position();
            }
            break;
        }

        // LF is optional after CR. Waiting for the next byte keeps a CR LF pair split over two
        // chunks from counting as two line ends.
        case State::CR:
            if (b == LF)
                c.skip(1);
            m_eState = State::Start;
            if (!emit(T::TOKEN_LINE_END, p, NONE, NONE))
                return;
            break;
        }
    }
    // The chunk's memory is not kept, so an unfinished run is copied for the next call. If the run
    // has only just been opened at the very end, there is nothing to copy.
    if (nStart != NONE && nStart < n)
        m_aPending.append(reinterpret_cast<const char*>(p) + nStart, n - nStart);
}

} // namespace inet
