// Transfer-encoding streams: quoted-printable and base64 encoders (reading the
// source message's document stream) and decoders (writing the target
// message's document stream). Created and deleted by the MIME message stream;
// usable directly. A decoder writes what it still holds when deleted.
// One thread at a time.
#pragma once

#include <inet/export.hxx>
#include <inet/message/msgstream.hxx>

#include <cstdint>
#include <string>

// Reads the source message's body as quoted-printable text: long lines cut
// with soft breaks ("=" at the end), the body's line breaks as CR LF.
class INET_API INetCoreMessageEncodeQPStream : public INetCoreMessageIStream
{
public:
    explicit INetCoreMessageEncodeQPStream(unsigned long nChunkSize = 1024);
    ~INetCoreMessageEncodeQPStream() override;
    // Encoded text; 0 at the end (and without a document stream), -1 without
    // a source message or on a read error.
    int GetMsgLine(char* pData, unsigned long nSize, void* pCtx) override;

    static const char hex2pr[17];

private:
    void EncodeByte(unsigned char c);
    void FinishLine(const char* pBreak);
    void EscapeTrailingBlank();

    std::uint32_t m_nChunkSize;
    char* m_pChunk;
    std::uint32_t m_nChunkEnd;
    std::uint32_t m_nChunkPos;
    char m_aLine[96]; // the output line being built (at most 74 + "=" CR LF)
    std::size_t m_nLine;
    std::string m_aOut; // finished lines waiting to be handed out
    std::size_t m_nOutPos;
    // The caller's buffer during GetMsgLine: finished lines go straight into
    // it while they fit and nothing waits in m_aOut.
    char* m_pDirect;
    std::size_t m_nDirectLen;
    std::size_t m_nDirectSize;
    bool m_bPendingCR;
    bool m_bEmitted;
    bool m_bSourceEnded;
};

// Reads the source message's body as base64 text in lines of 72 characters.
class INET_API INetCoreMessageEncode64Stream : public INetCoreMessageIStream
{
public:
    explicit INetCoreMessageEncode64Stream(unsigned long nChunkSize = 1536);
    ~INetCoreMessageEncode64Stream() override;
    int GetMsgLine(char* pData, unsigned long nSize, void* pCtx) override;

    static const char six2pr[65];

private:
    // One line of up to 54 bytes as 72 characters and CR LF; returns its length.
    static std::size_t EncodeLine(const unsigned char* p, std::size_t n, char* pOut);

    std::uint32_t m_nChunkSize;
    char* m_pIn;           // owned; bytes read and not yet encoded
    std::size_t m_nInSize; // capacity of m_pIn
    std::size_t m_nInLen;  // bytes in m_pIn
    std::size_t m_nInPos;  // next byte to encode
    std::string m_aOut;    // the rest of a line that did not fit the caller's buffer
    std::size_t m_nOutPos;
    bool m_bEmitted;
    bool m_bSourceEnded;
};

// Takes quoted-printable text in any chunks and writes the decoded bytes into
// the target message's document stream.
class INET_API INetCoreMessageDecodeQPStream : public INetCoreMessageOStream
{
public:
    explicit INetCoreMessageDecodeQPStream(unsigned long nBufferSize = 1024);
    ~INetCoreMessageDecodeQPStream() override;
    // -2 normally; -1 without a target message or on a write error; -3 when
    // the target has no document stream.
    int PutMsgLine(const char* pData, unsigned long nLen, void* pCtx) override;

    static const unsigned char pr2hex[128];

private:
    int Flush();
    int Append(char c);

    std::uint32_t m_nBufSiz;
    char* m_pBuf;
    std::uint32_t m_nBufLen;
    int m_nState;          // 0 text, 1 after "=", 2 after "=" + blanks, 3 soft break CR
    std::string m_aEscape; // bytes after "=" not yet decided
};

// Takes base64 text in any chunks and writes the decoded bytes into the
// target message's document stream, up to the closing "=".
class INET_API INetCoreMessageDecode64Stream : public INetCoreMessageOStream
{
public:
    explicit INetCoreMessageDecode64Stream(unsigned long nBufferSize = 128);
    ~INetCoreMessageDecode64Stream() override;
    // -2 normally; -4 at "=" (end of the encoded data; the rest of the call is
    // not consumed); -1 without a target or on a write error; -3 without a
    // document stream.
    int PutMsgLine(const char* pData, unsigned long nLen, void* pCtx) override;

    static const unsigned char pr2six[256];

private:
    int Flush();
    void DecodePartialGroup();

    std::uint32_t m_nBufSiz;
    char* m_pBuf;
    std::uint32_t m_nBufLen;
    unsigned m_nGroup;   // bits of the current group
    unsigned m_nQuantum; // characters in the current group (0..3)
    bool m_bEnded;
};

// Writes decoded bytes into a message's document stream and counts them in its
// document size: the byte count, -1 on a write error, -3 without a stream.
int INetCoreMessageWriteDocument(INetCoreMessage& rMsg, const char* p, std::size_t n);
