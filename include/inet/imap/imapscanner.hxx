// INetIMAPScanner: the lock-bytes sink the TCP connection writes every
// received IMAP byte into. It cuts the bytes into tokens and hands each one
// to a callback (the client's response parser), which answers with the mode
// that says how to cut the next token. No line is ever held whole: atoms,
// quoted strings and literals longer than CHUNK_LIMIT arrive in pieces.
//
// Thread rule: one thread (the connection's receive path on the main
// thread); no lock. A write made from inside the callback is queued and
// tokenized after the running one, so tokens always follow stream order.
// Ownership: counted (DmRefBase); while tokenizing it holds a count on
// itself when it has been counted at all.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace inet
{

// One token as the scanner hands it to its callback: its kind and its text.
// Valid during the callback only; the scanner reuses it.
struct INET_API INetIMAPScannerToken
{
    enum Type : std::uint32_t
    {
        TOKEN_SPACE = 0,          // a run of spaces; empty text
        TOKEN_SPECIAL = 1,        // one byte that neither starts nor continues anything
        TOKEN_ATOM = 2,           // a whole atom (MODE_TEXT: the rest of the line)
        TOKEN_ATOM_PART = 3,      // a leading piece of a long atom; the last is TOKEN_ATOM
        TOKEN_QUOTED = 4,         // a quoted string, quotes and escapes removed
        TOKEN_QUOTED_BROKEN = 5,  // a quoted string cut off by CR or LF
        TOKEN_STRING_PART = 6,    // a leading piece of a long string or literal
        TOKEN_LITERAL = 7,        // the data of a {n} literal
        TOKEN_LITERAL_BROKEN = 8, // a '{' not followed by digits, '}' and a line end
        TOKEN_LINE_END = 10,      // CR LF, a lone LF or a lone CR
        // A literal count beyond 32 bits: the stream cannot be framed any
        // more; the scanner stops after delivering it.
        TOKEN_LITERAL_OVERFLOW = 11
    };

    Type m_eType = TOKEN_SPACE;
    String m_aText;
};

class INET_API INetIMAPScanner : public DmLockBytes
{
public:
    // How the next token is cut (bit 0: a quoted string may start, bit 1: a
    // literal may start, bit 2: keyword alphabet).
    enum Mode : std::uint32_t
    {
        MODE_ATOM = 0,
        MODE_ATOM_OR_QUOTED = 1,
        MODE_ASTRING = 3,
        MODE_KEYWORD = 4,
        MODE_KEYWORD_OR_STRING = 7,
        MODE_TEXT = 8,  // everything up to the line end, spaces included
        MODE_STOP = 16, // stop for good; later input is dropped
        // Only right after a '{' special: that brace starts a literal after
        // all (its count is read next), then as MODE_ASTRING. Lets a parser
        // that skips a line keep its literals framed.
        MODE_BRACE_LITERAL = 32
    };

    using Callback = Mode (*)(const INetIMAPScannerToken& rToken, void* pData);

    // No token text is longer than this (a String holds at most 65534).
    static constexpr std::size_t CHUNK_LIMIT = 65527;

    INetIMAPScanner(Callback pCallback, void* pData);
    ~INetIMAPScanner() override;

    // Takes the next bytes of the stream. nPos must be the count of bytes
    // taken so far (IO_CANT_WRITE otherwise, nothing taken); null data with a
    // count gives IO_INVALID_PARAMETER; every other write reports the whole
    // count, also once stopped. The token that a write's last byte completes
    // is delivered before the write returns.
    ErrCode WriteAt(std::uint64_t nPos, const void* p, std::size_t nCount,
                    std::size_t* pWritten) override;
    // Not a store: IO_NOT_SUPPORTED.
    ErrCode ReadAt(std::uint64_t nPos, void* p, std::size_t nCount,
                   std::size_t* pRead) const override;
    ErrCode Flush() const override;
    ErrCode SetSize(std::uint64_t nSize) override;
    ErrCode Stat(DmLockBytesStat* pStat) const override;
    ErrCode LockRegion(std::uint64_t nPos, std::uint64_t nCount, unsigned nMode) override;
    ErrCode UnlockRegion(std::uint64_t nPos, std::uint64_t nCount, unsigned nMode) override;

    // Frees the writes queued while busy.
    void clearBuffers();
    // Stops for good (the client's abort); later input is dropped.
    void stop();
    // Stops and forgets the callback (its owner is going away).
    void detach();
    bool isStopped() const { return m_bStopped; }
    // Bytes taken so far (64-bit: a long session never runs out).
    std::uint64_t getPosition() const { return m_nPosition; }
    Mode getMode() const { return m_eMode; }

private:
    enum class State
    {
        Start,
        Spaces,
        Atom,
        Quoted,
        Escape,
        Count,
        Brace,
        BraceCR,
        LiteralData,
        CR
    };

    void tokenize(const unsigned char* p, std::size_t n);
    // Makes a token of the pending text plus p[nStart, nEnd) and delivers
    // it; false when the callback stopped the scanner.
    bool emit(INetIMAPScannerToken::Type eType, const unsigned char* p, std::size_t nStart,
              std::size_t nEnd);
    bool deliver();

    Callback m_pCallback;
    void* m_pData;
    bool m_bStopped = false;
    Mode m_eMode = MODE_ATOM;
    std::string m_aPending; // the unfinished token's bytes from earlier writes
    std::uint64_t m_nPosition = 0;
    State m_eState = State::Start;
    std::uint32_t m_nLiteral = 0; // announced and then still expected literal bytes
    bool m_bAfterBrace = false;   // the last token was a '{' special
    bool m_bBusy = false;
    std::deque<std::string> m_aDeferred;
    INetIMAPScannerToken m_aToken; // reused for every token
};

using INetIMAPScannerRef = DmRef<INetIMAPScanner>;

} // namespace inet
