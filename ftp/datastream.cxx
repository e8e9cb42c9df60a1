/*
 * Moves the bytes of a data connection to and from the caller's storage. Sending reads lock bytes
 * in sequence from a running position, receiving appends to them after cutting them at the offset,
 * and a listing is cut into lines that the parser turns into entries. Offsets are lowered in the
 * constructors, so getOffset() gives the usable value before the first byte moves. A listing needs
 * finish() after its last putData(), or a final line without a break is lost.
 */
#include "ftp/datastream.hxx"

#include <string>

namespace inet
{

namespace
{
uint64_t sizeOf(const DmLockBytes& r)
{
    DmLockBytesStat aStat{0};
    // A failed Stat counts as size 0, which lowers any offset to 0.
    return r.Stat(&aStat) == ERRCODE_NONE ? aStat.nSize : 0;
}

const line::ReplyLine::Policy s_aListingPolicy{
    FtpMaxListingLine, line::ReplyLine::Overlong::KeepStart, line::ReplyLine::Break::CROrLF};
} // namespace

INetFTPStoreStream::INetFTPStoreStream(DmLockBytes& rSource, uint64_t nOffset)
    : m_xSource(&rSource), m_nOffset(nOffset)
{
    if (m_nOffset)
    {
        uint64_t nSize = sizeOf(rSource);
        if (m_nOffset > nSize)
            m_nOffset = nSize;
    }
    m_nPos = m_nOffset;
}

long INetFTPStoreStream::getData(char* p, std::size_t n)
{
    std::size_t nRead = 0;
    if (m_xSource->ReadAt(m_nPos, p, n, &nRead) != ERRCODE_NONE)
        return -1;
    // A count above n would move the position past bytes that p cannot hold, so it counts as a
    // failed read.
    if (nRead > n)
        return -1;
    m_nPos += nRead;
    return static_cast<long>(nRead);
}

INetFTPRetrieveStream::INetFTPRetrieveStream(DmLockBytes& rTarget, uint64_t nOffset)
    : m_xTarget(&rTarget), m_nOffset(nOffset)
{
    uint64_t nSize = sizeOf(rTarget);
    if (m_nOffset > nSize)
        m_nOffset = nSize;
    // No stale bytes after the offset: the new data follows it directly.
    if (nSize > m_nOffset)
        m_xTarget->SetSize(m_nOffset);
    // Open lock bytes are filled by FillAppend, which takes no position, so the place is set once
    // here.
    if (auto* pOpen = dynamic_cast<DmOpenLockBytes*>(&rTarget))
        pOpen->Seek(m_nOffset);
    m_nPos = m_nOffset;
}

INetFTPRetrieveStream::~INetFTPRetrieveStream()
{
    m_xTarget->Flush();
    if (auto* pOpen = dynamic_cast<DmOpenLockBytes*>(m_xTarget.get()))
        pOpen->Terminate();
}

bool INetFTPRetrieveStream::putData(const char* p, std::size_t n)
{
    std::size_t nWritten = 0;
    ErrCode e;
    if (auto* pOpen = dynamic_cast<DmOpenLockBytes*>(m_xTarget.get()))
        e = pOpen->FillAppend(p, n, &nWritten);
    else
        e = m_xTarget->WriteAt(m_nPos, p, n, &nWritten);
    // A short write is a failure too, and m_nPos stays where it was.
    if (e != ERRCODE_NONE || nWritten != n)
        return false;
    m_nPos += n;
    return true;
}

INetFTPDirectoryStream::INetFTPDirectoryStream(List& rList,
                                               INetFTPDirectoryParser::Dialect eDialect)
    : m_rList(rList), m_eDialect(eDialect), m_aLine(s_aListingPolicy)
{
}

INetFTPDirectoryStream::INetFTPDirectoryStream(List& rList,
                                               INetFTPDirectoryParser::Dialect eDialect,
                                               const Date& rToday)
    : m_rList(rList), m_eDialect(eDialect), m_aParser(rToday), m_aLine(s_aListingPolicy)
{
}

bool INetFTPDirectoryStream::putData(const char* p, std::size_t n)
{
    std::size_t nDone = 0;
    while (nDone < n)
    {
        std::size_t nUsed = 0;
        line::ReplyLine::Result e = m_aLine.feed(p + nDone, n - nDone, nUsed);
        // One block can hold several lines or a piece of one; the rest of a piece waits in m_aLine
        // for the next call.
        nDone += nUsed;
        if (e == line::ReplyLine::Result::Line && !m_aLine.cut() && !m_aLine.line().empty())
        {
            std::string aLine(m_aLine.line()); // NUL-terminated for the parser
            putLine(aLine.c_str(), aLine.size());
        }
    }
    return true;
}

void INetFTPDirectoryStream::finish()
{
    // Text and cut flag are taken before clear() resets the line.
    std::string aLine(m_aLine.partial());
    bool bCut = m_aLine.cut();
    m_aLine.clear();
    if (!aLine.empty() && !bCut)
        putLine(aLine.c_str(), aLine.size());
}

void INetFTPDirectoryStream::putLine(const char* p, std::size_t n)
{
    // A NUL inside a line would cut the name short: such lines are dropped.
    if (std::char_traits<char>::find(p, n, '\0'))
        return;
    auto* pEntry = new INetFTPDirentry();
    // An accepted entry passes to the list; a refused one is freed here.
    if (m_aParser.parse(m_eDialect, *pEntry, p, n))
        m_rList.Insert(pEntry);
    else
        delete pEntry;
}

} // namespace inet
