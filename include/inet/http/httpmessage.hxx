// INetHTTPMessage: an HTTP request or response message: its header fields
// (in order, names compared case-insensitively), Content-Length,
// Content-Type and the document (the body) as a caller's DmStream.
// INetHTTPMessageStream generates a message's header block and body as bytes
// (request side) and parses header fields and body from bytes (response
// side), with the header-parsed flag.
//
// Threads: one thread at a time per message and per stream.
//
// Ownership: the document stream is borrowed; it must outlive every request
// that uses the message. The stream binds to a message it does not own.
//
// Header values set by the caller never carry CR, LF or NUL (SetHeaderField
// refuses them), so no caller text can add a header line of its own.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/string.hxx>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace inet
{

class INET_API INetHTTPMessage
{
public:
    INetHTTPMessage();
    virtual ~INetHTTPMessage();

    // Replaces every field named rName by one with rValue, or appends it.
    // False (nothing changed) when the name is not an HTTP token or the value
    // holds CR, LF or NUL.
    bool SetHeaderField(const std::string& rName, const std::string& rValue);
    // Appends a field (a repeated name stays repeated); the same checks.
    bool AppendHeaderField(const std::string& rName, const std::string& rValue);
    // Removes every field named rName; true when one was there.
    bool RemoveHeaderField(const std::string& rName);
    bool HasHeaderField(const std::string& rName) const;
    // The first field named rName; empty when there is none.
    std::string GetHeaderField(const std::string& rName) const;
    std::size_t GetHeaderFieldCount() const { return m_aFields.size(); }
    const std::string& GetHeaderName(std::size_t i) const { return m_aFields[i].first; }
    const std::string& GetHeaderValue(std::size_t i) const { return m_aFields[i].second; }
    void ClearHeaderFields() { m_aFields.clear(); }

    enum class Length
    {
        Missing, // no Content-Length field (or an empty one)
        Valid,   // one decimal value, or several equal ones
        Invalid  // not a decimal number, beyond 64 bits, or conflicting values
    };
    void SetContentLength(std::uint64_t n);
    Length GetContentLength(std::uint64_t& rLength) const;
    void SetContentType(const std::string& rType) { SetHeaderField("Content-Type", rType); }
    std::string GetContentType() const { return GetHeaderField("Content-Type"); }

    // The body: read from its current position when the message is sent,
    // written at its current position when a response is stored. Borrowed.
    void SetDocument(DmStream* pDocument) { m_pDocument = pDocument; }
    DmStream* GetDocument() const { return m_pDocument; }

    INetHTTPMessage(const INetHTTPMessage&) = delete;
    INetHTTPMessage& operator=(const INetHTTPMessage&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> m_aFields;
    DmStream* m_pDocument;
};

// Generates (Read) or parses (Write) one message. Results follow the core
// streams: Read gives > 0 bytes, 0 at the end, -1 on a document read error;
// Write answers -2 (more wanted), -4 (the body limit is reached; bytes past
// it are not consumed) or -1 (a malformed or over-long header, or the
// document failed to store).
class INET_API INetHTTPMessageStream
{
public:
    // A header line longer than this, or a header block longer than
    // MaxHeaderBytes, is malformed: it bounds what a server can make us hold.
    static constexpr std::size_t MaxHeaderLine = 16 * 1024;
    static constexpr std::size_t MaxHeaderBytes = 256 * 1024;
    static constexpr std::uint64_t NoLimit = UINT64_MAX;

    explicit INetHTTPMessageStream(INetHTTPMessage& rMessage);
    ~INetHTTPMessageStream();

    // Generating: the header block ("Name: value\r\n" per field, then an
    // empty line), followed by the document when bBody is set.
    void beginGenerate(bool bBody);
    // The header block as Read hands it out.
    const std::string& headerBlock() const { return m_aHead; }
    int Read(char* pData, unsigned long nSize);
    // Document bytes handed out by Read so far.
    std::uint64_t bodyRead() const { return m_nBody; }

    // Parsing: header lines (CR LF or LF ended, continuation lines folded
    // into the field before them) until the empty line; then the body.
    int Write(const char* pData, unsigned long nLen);
    // When the header is parsed, the body's length is decided: 0 when
    // expectNoBody was set (the answer to HEAD, 204, 304); unknown (up to
    // the end of the stream) when Transfer-Encoding is present or
    // Content-Length missing; else Content-Length, and an invalid one makes
    // the message malformed. Only that many body bytes are stored; Write
    // answers -4 once they are.
    void expectNoBody(bool b) { m_bNoBody = b; }
    // From now on every byte is body, up to the end of the stream (a
    // response without header).
    void setBodyMode() { m_bHeaderParsed = true; }
    bool isHeaderParsed() const { return m_bHeaderParsed; }
    // The body length decided (NoLimit: unknown).
    std::uint64_t expectedLength() const { return m_nLimit; }
    // Body bytes stored so far.
    std::uint64_t bodySize() const { return m_nBody; }
    // Bytes of the last Write that were not consumed (after -4).
    unsigned long GetRest() const { return m_nRest; }

    INetHTTPMessageStream(const INetHTTPMessageStream&) = delete;
    INetHTTPMessageStream& operator=(const INetHTTPMessageStream&) = delete;

private:
    bool endHeaderLine();
    bool decideLength();
    int storeBody(const char* pData, unsigned long nLen);

    INetHTTPMessage& m_rMessage;
    std::string m_aHead;
    std::size_t m_nHeadPos;
    bool m_bBody;
    std::string m_aLine;
    std::size_t m_nHeaderBytes;
    bool m_bHeaderParsed;
    bool m_bNoBody;
    std::uint64_t m_nLimit;
    std::uint64_t m_nBody;
    unsigned long m_nRest;
};

} // namespace inet
