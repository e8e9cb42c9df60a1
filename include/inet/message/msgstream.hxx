// Message streams: generate a message's text from a message object (input
// side, pulled with Read) and parse received text into one (output side,
// pushed with Write), following the core stream results of
// <inet/tcp/corestream.hxx>.
//
// Generation: create (MIME and news messages through CreateMessageStream),
// SetSourceMessage, Read until 0 (or -1 on failure), delete. Generating a MIME
// message sets its MIME-Version (cleared for a child), a default Content-Type
// and its Content-Transfer-Encoding. RFC 822 and 7bit bodies, and 7bit text
// bodies the generator makes quoted-printable (8-bit bytes or lines over 998
// octets), are read from the document stream's current position; bodies
// encoded because their content type asks for it start at 0.
// Parsing: create, SetTargetMessage, Write all received text in any chunks,
// delete. Deleting the stream completes the message: a last header line or
// delimiter line without line break is taken, a message without body gets its
// default Content-Type, and a decoder writes the bytes it still holds into
// the document stream; so delete the stream before the target message and
// before reading the parsed fields and body.
//
// The streams do not own their messages. One thread at a time.
#pragma once

#include <inet/export.hxx>
#include <inet/message/inetmime.hxx>
#include <inet/message/message.hxx>
#include <inet/platform/charset.hxx>
#include <inet/platform/string.hxx>
#include <inet/tcp/corestream.hxx>

#include <cstdint>
#include <string>

// Generating side shared by the message streams and the encoders.
class INET_API INetCoreMessageIStream : public INetCoreIStream
{
public:
    explicit INetCoreMessageIStream(unsigned long nLineBufferSize = 1024);

    // The generated text: the header (GetMsgLine until 0), the blank line,
    // then the body (GetMsgLine until 0).
    int GetData(char* pData, unsigned long nSize, void* pCtx) override;
    ~INetCoreMessageIStream() override;
    // The next header field (with its line break) or body bytes; 0 at the end
    // of the header and again at the end of the body; -1 on failure.
    virtual int GetMsgLine(char* pData, unsigned long nSize, void* pCtx) = 0;

    void SetSourceMessage(INetCoreMessage* p) { m_pSourceMsg = p; }
    INetCoreMessage* GetSourceMessage() const { return m_pSourceMsg; }

protected:
    bool IsHeaderGenerated() const { return m_bHeaderGenerated; }
    void SetHeaderGenerated(bool b) { m_bHeaderGenerated = b; }

    // Copies the source's document stream from its current position with
    // line breaks made CR LF (no dot-stuffing); 0 at its end, -1 on a read
    // error.
    int CopyBodyCRLF(char* pData, unsigned long nSize);
    void SetBodyChunkSize(unsigned long n) { m_nChunkSize = std::uint32_t(n ? n : 1); }

private:
    std::uint32_t m_nLineBufSiz;
    char* m_pLineBuf;
    char* m_pLineEnd;
    char* m_pLineRead;
    INetCoreMessage* m_pSourceMsg;
    bool m_bHeaderGenerated;
    bool m_bDone;
    bool m_bFailed;
    // Body copy: chunk buffer and the line-break state (a CR seen last).
    char* m_pChunk;
    std::uint32_t m_nChunkSize;
    std::uint32_t m_nChunkLen;
    std::uint32_t m_nChunkPos;
    bool m_bAfterCR;
    bool m_bInsertLF;
};

// Parsing side shared by the message streams and the decoders.
class INET_API INetCoreMessageOStream : public INetCoreOStream
{
public:
    explicit INetCoreMessageOStream(unsigned long nLineBufferSize = 1024);

    // Unfolds header lines and hands each to PutMsgLine; after the blank
    // line hands the body bytes on unchanged.
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override;
    ~INetCoreMessageOStream() override;
    // One unfolded, NUL-terminated header line (no line break), or body bytes.
    virtual int PutMsgLine(const char* pData, unsigned long nLen, void* pCtx) = 0;

    void SetTargetMessage(INetCoreMessage* p) { m_pTargetMsg = p; }
    INetCoreMessage* GetTargetMessage() const { return m_pTargetMsg; }

    // Longest header field kept; the excess of a longer field is dropped.
    static constexpr std::size_t MAX_FIELD_LENGTH = 64 * 1024 - 2;

protected:
    bool IsHeaderParsed() const { return m_bHeaderParsed; }
    void SetHeaderParsed(bool b) { m_bHeaderParsed = b; }
    // Hands on a header line still pending when the text ends without its
    // line break (no more input will complete it).
    int FlushPendingLine(void* pCtx);

private:
    int HandLine(void* pCtx);

    INetCoreMessage* m_pTargetMsg;
    bool m_bHeaderParsed;
    int m_nLineState;    // 0 line start, 1 in a line, 2 after CR, 3 blank line's CR
    std::string m_aLine; // the pending (unfolded) field line
    bool m_bLineHanded;  // pending line already handed on at a call's end
    bool m_bOverflow;    // pending field passed MAX_FIELD_LENGTH
};

// The base of the message streams that both generate and parse: one object
// with an input and an output buffer.
class INET_API INetCoreMessageIOStream : public INetCoreMessageIStream,
                                         public INetCoreMessageOStream
{
public:
    INetCoreMessageIOStream(unsigned long nIBufferSize = 1024, unsigned long nOBufferSize = 1024);
    ~INetCoreMessageIOStream() override;
};

// Generates and parses an RFC 822 message: the header fields, a blank line,
// then the body copied from or into the document stream as it is.
class INET_API INetCoreRFC822MessageStream : public INetCoreMessageIOStream
{
public:
    explicit INetCoreRFC822MessageStream(unsigned long nBodyChunkSize = 2048);
    ~INetCoreRFC822MessageStream() override;

    int GetMsgLine(char* pData, unsigned long nSize, void* pCtx) override;
    int PutMsgLine(const char* pData, unsigned long nLen, void* pCtx) override;

    // Decodes the encoded words of rValue into eCharset (CHARSET_SYSTEM: the
    // system character set).
    static void ConvertFrom7Bit(inet::String& rValue,
                                unsigned short eCharset = inet::CHARSET_SYSTEM);
    // "Name: value" with encoded words and folding, ending in CR LF, copied
    // into pBuf (at most nSize bytes); returns the number of bytes copied (0
    // for an empty value). The std::string form gives a field of any length.
    static unsigned long GenerateHeaderField(const char* pName, const inet::String& rValue,
                                             INetMIME::HeaderFieldType eType, char* pBuf,
                                             unsigned long nSize, unsigned long nLineLimit = 76);
    static std::string GenerateHeaderField(const char* pName, const inet::String& rValue,
                                           INetMIME::HeaderFieldType eType,
                                           unsigned long nLineLimit = 76);

    // Generation writes the Bcc field unless this is turned off: a sender
    // passes the blind copies to the server as recipients only, and leaves
    // the caller's message as it is.
    void SetGenerateBcc(bool b) { m_bGenerateBcc = b; }
    bool GetGenerateBcc() const { return m_bGenerateBcc; }

protected:
    // Hands out a generated field over as many calls as it needs.
    int HandOutField(char* pData, unsigned long nSize);
    bool HasPendingField() const { return m_nPendingPos < m_aPending.size(); }
    void SetPendingField(std::string&& r);

    // Header table step of this level: the next field into the pending text;
    // false at the end of the table.
    bool NextRFC822Field();
    // Stores a header line when it names one of this level's fields.
    bool ParseRFC822Field(const char* pLine, unsigned long nLen);
    // Body bytes into the target's document stream.
    int WriteBody(const char* pData, unsigned long nLen);

    static void StoreValue(inet::String& rField, const char* pValue, unsigned long nLen);
    // Matches a field name by prefix; returns the value start or null.
    static const char* MatchName(const char* pLine, unsigned long nLen, const char* pName);

private:
    std::uint32_t m_nState;
    std::string m_aPending;
    std::size_t m_nPendingPos;
    bool m_bGenerateBcc = true;
};

enum INetCoreMIMEMessageStreamEncoding
{
    INETCOREMIME_ENCODING_7BIT = 0,
    INETCOREMIME_ENCODING_QUOTED = 3,
    INETCOREMIME_ENCODING_BASE64 = 4
};

class INetCoreMessageEncodeQPStream;
class INetCoreMessageEncode64Stream;
class INetCoreMessageDecodeQPStream;
class INetCoreMessageDecode64Stream;

// Generates and parses a MIME message: encodes or decodes the body by its
// Content-Transfer-Encoding and walks the parts of a multipart body; made by
// INetCoreMIMEMessage::CreateMessageStream.
class INET_API INetCoreMIMEMessageStream : public INetCoreRFC822MessageStream
{
public:
    explicit INetCoreMIMEMessageStream(unsigned long nMultipartBufferSize = 2048);
    ~INetCoreMIMEMessageStream() override;

    int GetMsgLine(char* pData, unsigned long nSize, void* pCtx) override;
    int PutMsgLine(const char* pData, unsigned long nLen, void* pCtx) override;

    // Encoding for a content type: 7bit for message/multipart and us-ascii
    // text/plain, base64 outside text, quoted-printable for other text.
    static INetCoreMIMEMessageStreamEncoding GetMsgEncoding(const inet::String& rContentType);

    // The boundary parameter of a multipart content type; empty when none.
    static inet::String GetBoundaryFromContentType(const inet::String& rContentType);
    // True when the line is "--" + boundary (+ "--" when bClose), then only
    // blanks up to the line end.
    static bool IsDelimiter(const char* pLine, std::size_t nLen, const inet::String& rBoundary,
                            bool& rbClose);
    // Longest line text (without its break) that can be a delimiter line: a
    // longer line is taken in pieces and never opens or closes a part. The
    // part counter of the parser and DetachChild both hold to it.
    static constexpr std::size_t MAX_DELIMITER_LINE = 510;
    // IsDelimiter for a whole line of at most MAX_DELIMITER_LINE bytes.
    static bool IsDelimiterLine(const char* pLine, std::size_t nLen, const inet::String& rBoundary,
                                bool& rbClose)
    {
        rbClose = false;
        return nLen <= MAX_DELIMITER_LINE && IsDelimiter(pLine, nLen, rBoundary, rbClose);
    }

protected:
    INetCoreMIMEMessage* GetMIMESource() const;
    INetCoreMIMEMessage* GetMIMETarget() const;
    bool NextMIMEField();
    bool GenerateFailed() const { return m_bGenerateFailed; }
    bool ParseMIMEField(const char* pLine, unsigned long nLen);
    int GenerateBody(char* pData, unsigned long nSize, void* pCtx);
    int ParseBody(const char* pData, unsigned long nLen, void* pCtx);
    // The first header line or body bytes of a parse.
    void BeginParse();
    // The end of the parsed text (the stream is deleted): see the file comment.
    void CompleteParse(void* pCtx);

private:
    int GenerateContainerBody(char* pData, unsigned long nSize, void* pCtx);
    void Emit(std::string&& r);
    void NoteOutput(const char* p, unsigned long n);
    void ScanMultipartLines(const char* pData, unsigned long nLen);
    void CountDelimiterLine();
    void StartBody();

    std::string m_aMultipartLine; // start of the current body line (delimiter test)
    int m_nScanState;             // 0 line start, 1 in a line beginning with "-", 2 in another line
    bool m_bMultipartClosed;      // close delimiter seen
    std::uint32_t m_nState;
    std::uint32_t m_nBodyState; // 0 not started, 1 running, 2 done
    bool m_bCloseEmitted;
    std::uint32_t m_nChildIndex;
    INetCoreMIMEMessageStream* m_pChildStrm;
    INetCoreMessageEncodeQPStream* m_pEncodeQP;
    INetCoreMessageEncode64Stream* m_pEncode64;
    INetCoreMessageDecodeQPStream* m_pDecodeQP;
    INetCoreMessageDecode64Stream* m_pDecode64;
    INetCoreMIMEMessageStreamEncoding m_eEncoding;
    bool m_bBodyStarted;
    bool m_bBodyDone;    // decoded body ended (base64 "="): the rest is ignored
    std::string m_aEmit; // delimiter text waiting to be handed out
    std::size_t m_nEmitPos;
    bool m_bBodyOutput;     // body bytes were handed out
    bool m_bParseStarted;   // a header line or body bytes were taken
    bool m_bParseCompleted; // CompleteParse ran
    bool m_bSwitchedToQP;   // a 7bit text body that needs quoted-printable
    bool m_bGenerateFailed; // no boundary could be made
};

// Generates and parses a news article: the MIME message stream plus the news
// header fields; made by INetCoreNewsMessage::CreateMessageStream.
class INET_API INetCoreNewsMessageStream : public INetCoreMIMEMessageStream
{
public:
    INetCoreNewsMessageStream();
    ~INetCoreNewsMessageStream() override;

    int GetMsgLine(char* pData, unsigned long nSize, void* pCtx) override;
    int PutMsgLine(const char* pData, unsigned long nLen, void* pCtx) override;

private:
    bool NextNewsField();
    bool ParseNewsField(const char* pLine, unsigned long nLen);

    std::uint32_t m_nNewsState;
};
