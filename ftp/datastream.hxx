// The streams between a data connection and the caller's storage: the
// source of STOR, the target of RETR, and the listing target of LIST/NLST
// that turns lines into directory entries.
#pragma once

#include "tcp/replyline.hxx"

#include <inet/ftp/ftplisting.hxx>
#include <inet/platform/container.hxx>
#include <inet/platform/lockbytes.hxx>

#include <cstddef>
#include <cstdint>

namespace inet
{

// A listing line longer than this is dropped (a cut line would give a
// wrong name).
constexpr std::size_t FtpMaxListingLine = 4096;

class INetFTPInputStream
{
public:
    virtual ~INetFTPInputStream() = default;
    virtual uint64_t getOffset() const = 0;
    // Bytes delivered into p; 0 at the end, < 0 when the source failed.
    virtual long getData(char* p, std::size_t n) = 0;
};

class INetFTPOutputStream
{
public:
    virtual ~INetFTPOutputStream() = default;
    virtual uint64_t getOffset() const = 0;
    // True when every byte was taken.
    virtual bool putData(const char* p, std::size_t n) = 0;
    // The data ended normally.
    virtual void finish() {}
};

// Reads the source from the offset (lowered to its size).
class INetFTPStoreStream : public INetFTPInputStream
{
public:
    INetFTPStoreStream(DmLockBytes& rSource, uint64_t nOffset);
    uint64_t getOffset() const override { return m_nOffset; }
    long getData(char* p, std::size_t n) override;

private:
    DmLockBytesRef m_xSource;
    uint64_t m_nOffset;
    uint64_t m_nPos;
};

// Writes the target from the offset (lowered to its size), cutting it to
// the offset first. Open lock bytes are terminated when the stream goes.
class INetFTPRetrieveStream : public INetFTPOutputStream
{
public:
    INetFTPRetrieveStream(DmLockBytes& rTarget, uint64_t nOffset);
    ~INetFTPRetrieveStream() override;
    uint64_t getOffset() const override { return m_nOffset; }
    bool putData(const char* p, std::size_t n) override;

private:
    DmLockBytesRef m_xTarget;
    uint64_t m_nOffset;
    uint64_t m_nPos;
};

// Cuts the data into lines (CR, LF or both end a line) and appends the
// entry of every accepted line to the list; the caller owns the entries.
class INetFTPDirectoryStream : public INetFTPOutputStream
{
public:
    INetFTPDirectoryStream(List& rList, INetFTPDirectoryParser::Dialect eDialect);
    explicit INetFTPDirectoryStream(List& rList, INetFTPDirectoryParser::Dialect eDialect,
                                    const Date& rToday);
    uint64_t getOffset() const override { return 0; }
    bool putData(const char* p, std::size_t n) override;
    // Parses a last line that had no break.
    void finish() override;
    void putLine(const char* p, std::size_t n);

private:
    List& m_rList;
    INetFTPDirectoryParser::Dialect m_eDialect;
    INetFTPDirectoryParser m_aParser;
    line::ReplyLine m_aLine;
};

} // namespace inet
