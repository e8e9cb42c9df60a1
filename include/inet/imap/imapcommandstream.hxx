// INetIMAPCommandStream: one IMAP command as a lock-bytes source that the TCP
// connection's Send reads with ReadAt until it yields no more bytes. The
// client creates it with the command prefix ("T4 LOGIN") and queues
// arguments; ReadAt renders them lazily: atoms, quoted strings, literals,
// parenthesised groups, and literal data copied from the argument's text and
// stream, raw or base64-encoded on the fly. Message data of any size is never
// held in memory as a whole.
//
// Literals are synchronising: after "{n}" CR LF the stream yields no more
// bytes (state AWAIT_CONTINUATION) until continueWithLiteral(), called on the
// server's continuation request; the next Send then reads from position 0
// again. In literal-plus mode "{n+}" CR LF is followed by the data at once.
//
// Arguments are checked when appended, so a command that cannot be sent is
// refused before a byte of it goes out: raw text holding CR, LF or NUL, a
// stream that cannot be sized, a literal above 2^32-1 bytes, or command text
// outside literals above MaxCommandText bytes. A refused stream keeps the
// first error (getError()) and ReadAt yields nothing but that error.
//
// Threads: one thread at a time (the TCP connection's send path, the main
// thread); a nested ReadAt gets IO_PENDING. Ownership: counted through
// DmRefBase; it owns the queued arguments and their streams.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/errcode.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace inet
{

// One queued argument. Owns its stream (deleted with it unless the command
// stream has taken it over for copying).
class INET_API INetIMAPCommandArgument
{
public:
    enum Kind : std::uint32_t
    {
        ARG_LIST_BEGIN = 0,   // "("; the next argument follows without a space
        ARG_LIST_END = 1,     // ")"; no space before it
        ARG_RAW = 2,          // the text as given (no CR, LF or NUL)
        ARG_ASTRING = 3,      // atom, quoted string or literal
        ARG_LIST_MAILBOX = 4, // as ARG_ASTRING, but % and * may stay unquoted
        ARG_STREAM = 5,       // a literal: the text, then every byte of the stream
        ARG_BASE64_STREAM = 6 // a literal: the text, then the stream in base64
                              // lines of 76 characters, each ended by CR LF
    };

    INetIMAPCommandArgument(Kind eKind, const String& rText, DmStream* pStream = nullptr);
    INetIMAPCommandArgument(Kind eKind, std::string aText, DmStream* pStream = nullptr);
    INetIMAPCommandArgument(Kind eKind, const char* pText, DmStream* pStream = nullptr)
        : INetIMAPCommandArgument(eKind, std::string(pText ? pText : ""), pStream)
    {
    }
    ~INetIMAPCommandArgument();
    INetIMAPCommandArgument(const INetIMAPCommandArgument&) = delete;
    INetIMAPCommandArgument& operator=(const INetIMAPCommandArgument&) = delete;

    Kind getKind() const { return m_eKind; }
    const std::string& getText() const { return m_aText; }
    DmStream* getStream() const { return m_pStream; }

private:
    friend class INetIMAPCommandStream;

    Kind m_eKind;
    std::string m_aText;
    DmStream* m_pStream;
    // Set when appended: the atom or quoted form, or a literal instead.
    std::string m_aRendered;
    bool m_bLiteral = false;
    std::uint64_t m_nStreamSize = 0;  // bytes of m_pStream
    std::uint64_t m_nLiteralSize = 0; // announced length
};

class INET_API INetIMAPCommandStream : public DmLockBytes
{
public:
    enum State : std::uint32_t
    {
        STATE_BETWEEN = 0,
        STATE_ARGUMENT = 1,
        STATE_LITERAL_DATA = 2,
        STATE_AWAIT_CONTINUATION = 3,
        STATE_DONE = 4
    };

    // The most command text outside literal data (servers refuse longer
    // command lines; dovecot's limit is 64 KiB).
    static constexpr std::size_t MaxCommandText = 64 * 1024;

    INetIMAPCommandStream(const String& rPrefix, bool bLiteralPlus);
    ~INetIMAPCommandStream() override;

    // Queues p at the tail and takes it over in every case. IO_INVALID_PARAMETER
    // (null, unknown kind, raw text with CR/LF/NUL, literal above 2^32-1,
    // command text above MaxCommandText) or IO_CANT_READ (a stream that
    // cannot be sized) refuse the whole command; the first error stays.
    ErrCode appendArgument(INetIMAPCommandArgument* p);
    ErrCode getError() const { return m_nError; }
    // Refuses the command with n (or the error it has already); returns that.
    ErrCode refuse(ErrCode n);

    // The server asked for the announced literal: its data and the rest of
    // the command follow from position 0. False (nothing changed) unless the
    // state is AWAIT_CONTINUATION.
    bool continueWithLiteral();

    State getState() const { return m_eState; }
    bool isLiteralPlus() const { return m_bLiteralPlus; }

    // Yields the next bytes of the command; 0 bytes: complete for now (done,
    // or waiting for a continuation). Errors: null buffer IO_INVALID_PARAMETER;
    // nested call IO_PENDING; a position other than the bytes handed out so
    // far IO_CANT_READ; a literal stream that fails or ends early IO_CANT_READ
    // (then and on every later call; the command cannot be completed);
    // a refused command its error.
    ErrCode ReadAt(uint64_t nPos, void* p, size_t nCount, size_t* pRead) const override;
    // Not a writable or lockable store: IO_NOT_SUPPORTED.
    ErrCode WriteAt(uint64_t nPos, const void* p, size_t nCount, size_t* pWritten) override;
    ErrCode Flush() const override;
    ErrCode SetSize(uint64_t nSize) override;
    ErrCode Stat(DmLockBytesStat* pStat) const override;
    ErrCode LockRegion(uint64_t nPos, uint64_t nCount, unsigned nMode) override;
    ErrCode UnlockRegion(uint64_t nPos, uint64_t nCount, unsigned nMode) override;

    // The atom (text itself) or quoted form ("text") of rText, or false when
    // only a literal can carry it (NUL, CR, LF, '"', '\', 8-bit bytes, or a
    // quoted form above 65525 bytes of text). Empty text is quoted; % and *
    // need quotes unless bAllowWildcards.
    static bool isAtomOrQuoted(std::string_view aText, bool bAllowWildcards, std::string& rOut);
    static bool isAtomOrQuoted(const String& rText, bool bAllowWildcards, String& rOut);

private:
    // Moves to the next piece of output; false when production stops.
    bool advance() const;
    // The head argument's text becomes the output, its stream the literal source.
    void takeLiteral() const;
    // Encodes the next base64 line of the literal stream into m_aPending.
    bool encodeLine() const;
    std::string announce(std::uint64_t n) const;

    using ArgumentPtr = std::unique_ptr<INetIMAPCommandArgument>;

    bool m_bLiteralPlus;
    ErrCode m_nError = ERRCODE_NONE;
    std::size_t m_nTextSize; // command text outside literal data, an upper bound

    // Production state: ReadAt is const (a lock-bytes read), but it consumes.
    mutable State m_eState = STATE_BETWEEN;
    mutable std::uint64_t m_nPosition = 0;
    mutable std::string m_aOut; // text not handed out yet, from m_nOutPos
    mutable std::size_t m_nOutPos = 0;
    mutable DmStream* m_pLiteral = nullptr; // owned
    mutable std::uint64_t m_nRemaining = 0; // literal stream bytes still to copy
    mutable bool m_bBase64 = false;
    mutable std::string m_aPending; // base64 characters not handed out yet
    mutable std::size_t m_nPendingPos = 0;
    mutable std::deque<ArgumentPtr> m_aArguments;
    mutable bool m_bBusy = false;
    mutable bool m_bFailed = false; // the literal source failed
};

using INetIMAPCommandStreamRef = DmRef<INetIMAPCommandStream>;

} // namespace inet
