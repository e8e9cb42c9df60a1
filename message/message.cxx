// Message model: fields, stored record, Date field, container operations.
#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charclass.hxx>
#include <message/boundaryrandom.hxx>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/random.h>

namespace
{

// Record layout of each class level: which fields entered in version 1.
const bool kRFC822SinceV1[INETCORE_MSG_RFC822_NUMHDR] = {
    false, false, false, false, true,  false, false, false, false, false,
    false, false, false, false, false, false, false, true,  false};
const bool kMIMESinceV1[INETCORE_MSG_MIME_NUMHDR] = {false, false, true,  false, false,
                                                     false, true,  false, false};

const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool streamOk(const inet::DmStream& r)
{
    return r.GetError() == inet::ERRCODE_NONE;
}

// Loads nCount strings into a scratch array; the fields skipped by bSkip keep
// their values.
bool loadStrings(inet::DmStream& rStrm, inet::String* pFields, unsigned nCount, const bool* pSkip)
{
    for (unsigned i = 0; i < nCount; ++i)
    {
        if (pSkip && pSkip[i])
            continue;
        rStrm >> pFields[i];
        if (!streamOk(rStrm))
            return false;
    }
    return true;
}

// Date parsing cursor over the value.
struct DateReader
{
    const char* p;
    const char* e;

    bool atEnd() const { return p >= e; }
    void skipBlanks()
    {
        while (p < e && inet::sys::isBlank(*p))
            ++p;
    }
    // Blanks, or one "-" or "," with blanks around it.
    void skipSeparator()
    {
        skipBlanks();
        if (p < e && (*p == '-' || *p == ',' || *p == '/'))
            ++p;
        skipBlanks();
    }
    // A run of at most nMax digits; false when there is none or it is longer.
    bool number(unsigned nMax, unsigned& rValue)
    {
        const char* s = p;
        unsigned v = 0;
        while (p < e && inet::sys::isDigit(*p))
        {
            if (unsigned(p - s) >= nMax)
                return false;
            v = v * 10 + unsigned(*p - '0');
            ++p;
        }
        rValue = v;
        return p > s;
    }
    bool month(unsigned& rMonth)
    {
        if (e - p < 3)
            return false;
        rMonth = 13;
        for (unsigned i = 0; i < 12; ++i)
            if (INetMIME::equalIgnoreCase(p, kMonthNames[i], 3))
                rMonth = i + 1;
        while (p < e && inet::sys::isAlpha(*p))
            ++p;
        return true;
    }
    // hh:mm with optional :ss.
    bool time(unsigned& h, unsigned& m, unsigned& s)
    {
        s = 0;
        if (!number(2, h) || p >= e || *p != ':')
            return false;
        ++p;
        if (!number(2, m))
            return false;
        if (p < e && *p == ':')
        {
            ++p;
            if (!number(2, s))
                return false;
        }
        return true;
    }
};

unsigned short windowYear(unsigned nYear)
{
    if (nYear >= 100)
        return (unsigned short)nYear;
    unsigned nNow = inet::Date().GetYear();
    unsigned cc = nNow / 100, ff = nNow % 100;
    unsigned y = cc * 100 + nYear;
    if (ff < 50 && nYear >= ff + 50)
        y -= 100;
    else if (ff >= 50 && nYear < ff - 50)
        y += 100;
    return (unsigned short)y;
}

const char* const kContainerTypes[6] = {"message/rfc822",        "multipart/mixed",
                                        "multipart/alternative", "multipart/digest",
                                        "multipart/parallel",    "multipart/related"};

} // namespace

namespace inet::message
{

bool systemRandom(void* p, std::size_t n)
{
    if (getrandom(p, n, 0) == ssize_t(n))
        return true;
    FILE* f = std::fopen("/dev/urandom", "rb");
    if (!f)
        return false;
    const bool bOk = std::fread(p, n, 1, f) == 1;
    std::fclose(f);
    return bOk;
}

namespace
{
RandomSource g_pRandomSource = nullptr;
}

void setRandomSource(RandomSource pSource)
{
    g_pRandomSource = pSource;
}

RandomSource randomSource()
{
    return g_pRandomSource ? g_pRandomSource : &systemRandom;
}

} // namespace inet::message

namespace
{

unsigned long nextBoundaryCounter()
{
    static unsigned long s_nCounter = 0;
    return __atomic_add_fetch(&s_nCounter, 1, __ATOMIC_RELAXED);
}

} // namespace

// ---------------------------------------------------------------- INetCoreMessage

INetCoreMessage::INetCoreMessage() : m_nDocSize(0), m_pDocStrm(nullptr) {}

INetCoreMessage::INetCoreMessage(const INetCoreMessage& r)
    : m_aDocName(r.m_aDocName), m_nDocSize(r.m_nDocSize), m_pDocStrm(nullptr)
{
}

INetCoreMessage& INetCoreMessage::operator=(const INetCoreMessage& r)
{
    if (this != &r)
    {
        m_aDocName = r.m_aDocName;
        m_nDocSize = r.m_nDocSize;
    }
    return *this;
}

INetCoreMessage::~INetCoreMessage() = default;

void INetCoreMessage::StoreBlockHead(inet::DmStream& rStrm)
{
    rStrm << std::uint32_t(INETCOREMESSAGE_MAGIC);
    rStrm << std::uint32_t(1);
}

bool INetCoreMessage::LoadBlockHead(inet::DmStream& rStrm, std::uint32_t& rVersion)
{
    std::uint32_t nMagic = 0;
    rStrm >> nMagic;
    if (!streamOk(rStrm))
        return false;
    if (nMagic == INETCOREMESSAGE_MAGIC)
    {
        rStrm >> rVersion;
        return streamOk(rStrm);
    }
    // A record written before the magic existed: step back, version 0.
    rStrm.SeekRel(-4);
    rVersion = 0;
    return streamOk(rStrm);
}

bool INetCoreMessage::operator<<(inet::DmStream& rStrm) const
{
    StoreBlockHead(rStrm);
    rStrm << m_aDocName;
    rStrm << std::uint32_t(m_nDocSize);
    return streamOk(rStrm);
}

bool INetCoreMessage::operator>>(inet::DmStream& rStrm)
{
    std::uint32_t nVersion = 0;
    if (!LoadBlockHead(rStrm, nVersion))
        return false;
    inet::String aName;
    std::uint32_t nSize = 0;
    rStrm >> aName;
    rStrm >> nSize;
    if (!streamOk(rStrm))
        return false;
    m_aDocName = aName;
    m_nDocSize = nSize;
    return true;
}

// ---------------------------------------------------------------- INetCoreRFC822Message

INetCoreRFC822Message::INetCoreRFC822Message() = default;
INetCoreRFC822Message::~INetCoreRFC822Message() = default;

bool INetCoreRFC822Message::operator<<(inet::DmStream& rStrm) const
{
    if (!INetCoreMessage::operator<<(rStrm))
        return false;
    StoreBlockHead(rStrm);
    for (const inet::String& r : m_aFields)
        rStrm << r;
    return streamOk(rStrm);
}

bool INetCoreRFC822Message::operator>>(inet::DmStream& rStrm)
{
    // Load into a copy so that a failure leaves this message as it was.
    INetCoreRFC822Message aTmp(*this);
    if (!aTmp.INetCoreMessage::operator>>(rStrm))
        return false;
    std::uint32_t nVersion = 0;
    if (!LoadBlockHead(rStrm, nVersion) ||
        !loadStrings(rStrm, aTmp.m_aFields, INETCORE_MSG_RFC822_NUMHDR,
                     nVersion == 0 ? kRFC822SinceV1 : nullptr))
        return false;
    inet::DmStream* pDoc = GetDocumentStream();
    *this = aTmp;
    SetDocumentStream(pDoc);
    return true;
}

bool INetCoreRFC822Message::GenerateDateField(const inet::Date& rDate, const inet::Time& rTime,
                                              inet::String& rOut) const
{
    if (!rDate.IsValid() || rTime.IsNegative() || rTime.GetHour() > 23 || rTime.GetMin() > 59 ||
        rTime.GetSec() > 59)
        return false;
    char aBuf[64];
    std::snprintf(aBuf, sizeof aBuf, "%s, %02u %s %u %02u:%02u:%02u GMT",
                  kDayNames[rDate.GetDayOfWeek()], unsigned(rDate.GetDay()),
                  kMonthNames[rDate.GetMonth() - 1], unsigned(rDate.GetYear()), rTime.GetHour(),
                  rTime.GetMin(), rTime.GetSec());
    rOut = aBuf;
    return true;
}

bool INetCoreRFC822Message::ParseDateField(const inet::String& rValue, inet::Date& rDate,
                                           inet::Time& rTime) const
{
    if (rValue.IsEmpty())
        return false;
    DateReader r{rValue.GetBuffer(), rValue.GetBuffer() + rValue.Len()};
    if (rValue.Search(':') == inet::STRING_NOTFOUND)
    {
        // Digits only: an offset in seconds from now.
        inet::String aTrim(rValue);
        aTrim.EraseLeadingChars(' ').EraseTrailingChars(' ');
        if (!aTrim.IsNumeric() || aTrim.Len() > 9)
            return false;
        inet::DateTime aNow;
        aNow += inet::Time::FromHundredths((long long)aTrim.ToLong() * 100);
        aNow -= inet::Time::GetUTCOffset();
        rDate = aNow.GetDatePart();
        rTime = aNow.GetTimePart();
        return true;
    }
    r.skipBlanks();
    while (!r.atEnd() && (inet::sys::isAlpha(*r.p) || *r.p == ','))
        ++r.p;
    r.skipBlanks();
    if (r.atEnd())
        return false;
    unsigned nDay = 0, nMonth = 0, nYear = 0, h = 0, m = 0, s = 0;
    long nZoneMinutes = 0;
    if (inet::sys::isAlpha(*r.p))
    {
        // Month day hh:mm[:ss] year
        if (!r.month(nMonth))
            return false;
        r.skipBlanks();
        if (!r.number(2, nDay))
            return false;
        r.skipBlanks();
        if (!r.time(h, m, s))
            return false;
        r.skipBlanks();
        // A zone name may stand between the time and the year; it is ignored.
        if (!r.atEnd() && inet::sys::isAlpha(*r.p))
        {
            while (!r.atEnd() && inet::sys::isAlpha(*r.p))
                ++r.p;
            r.skipBlanks();
        }
        if (!r.number(4, nYear))
            return false;
    }
    else
    {
        // day month year hh:mm[:ss] zone
        if (!r.number(2, nDay))
            return false;
        r.skipSeparator();
        if (!r.month(nMonth))
            return false;
        r.skipSeparator();
        if (!r.number(4, nYear))
            return false;
        r.skipBlanks();
        if (!r.time(h, m, s))
            return false;
        r.skipBlanks();
        if (!r.atEnd() && (*r.p == '+' || *r.p == '-'))
        {
            bool bPlus = *r.p == '+';
            ++r.p;
            // hhmm, or hh:mm
            unsigned nZone = 0;
            const char* pStart = r.p;
            if (!r.number(4, nZone))
                return false;
            if (r.p - pStart == 2 && !r.atEnd() && *r.p == ':')
            {
                ++r.p;
                unsigned nMin = 0;
                const char* pMin = r.p;
                if (!r.number(2, nMin) || r.p - pMin != 2)
                    return false;
                nZone = nZone * 100 + nMin;
            }
            else if (r.p - pStart != 4)
                return false;
            if (nZone % 100 > 59)
                return false;
            nZoneMinutes = long(nZone / 100) * 60 + long(nZone % 100);
            if (!bPlus)
                nZoneMinutes = -nZoneMinutes;
        }
    }
    if (h > 23 || m > 59 || s > 59)
        return false;
    inet::Date aDate((unsigned short)nDay, (unsigned short)nMonth, windowYear(nYear));
    if (!aDate.IsValid())
        return false;
    inet::DateTime aDT(aDate, inet::Time(h, m, s));
    if (nZoneMinutes > 0)
        aDT -= inet::Time::FromHundredths((long long)nZoneMinutes * 6000);
    else if (nZoneMinutes < 0)
        aDT += inet::Time::FromHundredths((long long)-nZoneMinutes * 6000);
    if (!aDT.IsValid())
        return false;
    rDate = aDT.GetDatePart();
    rTime = aDT.GetTimePart();
    return true;
}

// ---------------------------------------------------------------- INetCoreMIMEMessage

INetCoreMIMEMessage::INetCoreMIMEMessage()
    : m_pParent(nullptr), m_bAttached(false), m_nChildCount(0)
{
}

INetCoreMIMEMessage::INetCoreMIMEMessage(const INetCoreMIMEMessage& r)
    : INetCoreRFC822Message(r), m_pParent(nullptr), m_bAttached(false), m_nChildCount(0)
{
    for (unsigned i = 0; i < INETCORE_MSG_MIME_NUMHDR; ++i)
        m_aMIMEFields[i] = r.m_aMIMEFields[i];
}

INetCoreMIMEMessage& INetCoreMIMEMessage::operator=(const INetCoreMIMEMessage& r)
{
    if (this != &r)
    {
        INetCoreRFC822Message::operator=(r);
        for (unsigned i = 0; i < INETCORE_MSG_MIME_NUMHDR; ++i)
            m_aMIMEFields[i] = r.m_aMIMEFields[i];
    }
    return *this;
}

INetCoreMIMEMessage::~INetCoreMIMEMessage() = default;

bool INetCoreMIMEMessage::operator<<(inet::DmStream& rStrm) const
{
    if (!INetCoreRFC822Message::operator<<(rStrm))
        return false;
    StoreBlockHead(rStrm);
    rStrm << std::uint32_t(m_nChildCount);
    for (const inet::String& r : m_aMIMEFields)
        rStrm << r;
    return streamOk(rStrm);
}

bool INetCoreMIMEMessage::operator>>(inet::DmStream& rStrm)
{
    INetCoreRFC822Message aBase(*this);
    if (!aBase.INetCoreRFC822Message::operator>>(rStrm))
        return false;
    std::uint32_t nVersion = 0, nCount = 0;
    inet::String aFields[INETCORE_MSG_MIME_NUMHDR];
    for (unsigned i = 0; i < INETCORE_MSG_MIME_NUMHDR; ++i)
        aFields[i] = m_aMIMEFields[i];
    if (!LoadBlockHead(rStrm, nVersion))
        return false;
    rStrm >> nCount;
    if (!streamOk(rStrm) || !loadStrings(rStrm, aFields, INETCORE_MSG_MIME_NUMHDR,
                                         nVersion == 0 ? kMIMESinceV1 : nullptr))
        return false;
    inet::DmStream* pDoc = GetDocumentStream();
    INetCoreRFC822Message::operator=(aBase);
    SetDocumentStream(pDoc);
    // The count says how many parts the stored body has; readers never take
    // it as the number of attached children.
    m_nChildCount = nCount;
    for (unsigned i = 0; i < INETCORE_MSG_MIME_NUMHDR; ++i)
        m_aMIMEFields[i] = aFields[i];
    return true;
}

INetCoreMIMEMessageStream* INetCoreMIMEMessage::CreateMessageStream() const
{
    return new INetCoreMIMEMessageStream(2048);
}

bool INetCoreMIMEMessage::IsMessage() const
{
    const inet::String& r = GetContentType();
    return INetMIME::startsWithIgnoreCase(r.GetBuffer(), r.Len(), "message/");
}

bool INetCoreMIMEMessage::IsMultipart() const
{
    const inet::String& r = GetContentType();
    return INetMIME::startsWithIgnoreCase(r.GetBuffer(), r.Len(), "multipart/");
}

bool INetCoreMIMEMessage::IsContainer() const
{
    return IsMessage() || IsMultipart();
}

INetCoreMIMEMessage* INetCoreMIMEMessage::GetChild(unsigned long nIndex) const
{
    return static_cast<INetCoreMIMEMessage*>(m_aChildren.GetObject(nIndex));
}

bool INetCoreMIMEMessage::EnableAttachChild(INetCoreMessageContainerType eType)
{
    if (IsContainer())
        return false;
    unsigned n = unsigned(eType);
    if (n > 5)
        n = 1;
    inet::String aType(kContainerTypes[n]);
    if (n != 0)
    {
        // 64 random bits make the boundary one no part text will hold; without
        // them the message is not made a container.
        unsigned long long nRandom = 0;
        if (!inet::message::randomSource()(&nRandom, sizeof nRandom))
            return false;
        char aBuf[64];
        std::snprintf(aBuf, sizeof aBuf, "------------=_4D48%016llX%08lX", nRandom,
                      nextBoundaryCounter());
        SetBoundary(aBuf);
        aType += "; boundary=\"";
        aType += GetBoundary();
        aType += "\"";
    }
    SetContentType(aType);
    SetMIMEVersion("1.0");
    SetContentTransferEncoding("7bit");
    return true;
}

bool INetCoreMIMEMessage::AttachChild(INetCoreMIMEMessage& rChild)
{
    // A child belongs to one container at a time: with a second parent the
    // ancestor chain would no longer show every way back to it, and a cycle
    // could be built. The parent of a part DetachChild made is only where it
    // came from; such a part may be attached.
    if (!IsContainer() || rChild.GetContentType().IsEmpty() || rChild.m_bAttached)
        return false;
    for (const INetCoreMIMEMessage* p = this; p; p = p->m_bAttached ? p->m_pParent : nullptr)
        if (p == &rChild)
            return false;
    rChild.m_pParent = this;
    rChild.m_bAttached = true;
    m_aChildren.Insert(&rChild);
    m_nChildCount = std::uint32_t(m_aChildren.Count());
    return true;
}

bool INetCoreMIMEMessage::DetachChild(unsigned long nIndex, INetCoreMIMEMessage& rChild) const
{
    inet::DmStream* pDoc = GetDocumentStream();
    if (!IsContainer() || !pDoc || &rChild == this || rChild.m_bAttached)
        return false;
    pDoc->Seek(0);
    if (!streamOk(*pDoc))
        return false;
    rChild.m_pParent = const_cast<INetCoreMIMEMessage*>(this);
    INetCoreMIMEMessageStream* pStrm = rChild.CreateMessageStream();
    pStrm->SetTargetMessage(&rChild);
    char aChunk[1024];
    bool bResult = false;

    if (IsMessage())
    {
        bResult = true;
        for (;;)
        {
            size_t n = pDoc->Read(aChunk, sizeof aChunk);
            if (!streamOk(*pDoc))
            {
                bResult = false;
                break;
            }
            if (n == 0)
                break;
            int r = pStrm->Write(aChunk, n, nullptr);
            if (r != INETCORESTREAM_STATUS_LOADPENDING)
            {
                bResult = r != INETCORESTREAM_STATUS_ERROR;
                break;
            }
        }
        delete pStrm;
        return bResult;
    }

    // Multipart: cut the body into lines (at most 512 bytes) and pass the
    // lines of part nIndex on. The line break before a delimiter belongs to
    // the delimiter, so each line's break is held back until the next line
    // shows it is not one.
    inet::String aBoundary = GetBoundary();
    if (aBoundary.IsEmpty())
        aBoundary = INetCoreMIMEMessageStream::GetBoundaryFromContentType(GetContentType());
    if (aBoundary.IsEmpty())
    {
        delete pStrm;
        return false;
    }
    long nPart = -1;
    bool bOpen = false, bFinished = false, bFailed = false;
    char aHeldBreak[2];
    size_t nHeldBreak = 0;
    // Read and not yet cut into lines: at most one unfinished line (under 512
    // bytes and its CR) is carried over in front of the next read.
    std::unique_ptr<char[]> pBuf(new char[64 * 1024 + 1024]);
    size_t nBufLen = 0;
    size_t nBufBase = 0; // document offset of pBuf[0]
    const size_t nReadSize = 64 * 1024;

    // Start at the part, or the last part start known from earlier calls,
    // instead of reading the body from its beginning each time.
    const size_t nDocSize = pDoc->Seek(inet::STREAM_SEEK_TO_END);
    if (m_pPartsDoc != pDoc || m_nPartsDocSize != nDocSize || m_aPartsBoundary != aBoundary)
    {
        m_pPartsDoc = pDoc;
        m_nPartsDocSize = nDocSize;
        m_aPartsBoundary = aBoundary;
        m_aPartStarts.clear();
    }
    if (nIndex < m_aPartStarts.size())
    {
        nBufBase = m_aPartStarts[nIndex];
        nPart = long(nIndex);
        bOpen = true;
    }
    else if (!m_aPartStarts.empty())
    {
        nBufBase = m_aPartStarts.back();
        nPart = long(m_aPartStarts.size()) - 1;
    }
    pDoc->Seek(nBufBase);
    if (!streamOk(*pDoc))
    {
        delete pStrm;
        return false;
    }

    bool bWriteStopped = false;
    auto write = [&](const char* p, size_t n)
    {
        if (n == 0 || bWriteStopped)
            return;
        int r = pStrm->Write(p, n, nullptr);
        if (r != INETCORESTREAM_STATUS_LOADPENDING)
        {
            // The child stream ends the part: its answer decides.
            bWriteStopped = bFinished = true;
            bResult = r != INETCORESTREAM_STATUS_ERROR;
            bFailed = !bResult;
        }
    };
    // The part's lines of the current chunk are contiguous: [pRun, pRunEnd)
    // runs from the first one to the text of the last one, whose break is held.
    const char* pRun = nullptr;
    const char* pRunEnd = nullptr;
    auto flushOut = [&]()
    {
        if (pRun)
            write(pRun, size_t(pRunEnd - pRun));
        pRun = pRunEnd = nullptr;
    };
    // One piece of a line: its text [s, s + nText) and its break
    // [s + nText, s + nLen). Only a piece that starts a line can be a
    // delimiter: the later pieces of a long line never are.
    bool bLineStart = true;
    auto handleLine = [&](const char* s, size_t nText, size_t nLen)
    {
        bool bClose = false;
        const bool bStart = bLineStart;
        bLineStart = nLen > nText;
        if (bStart && nText >= 2 && s[0] == '-' && s[1] == '-' &&
            INetCoreMIMEMessageStream::IsDelimiterLine(s, nText, aBoundary, bClose))
        {
            if (bOpen || bClose)
            {
                // The next delimiter ends the part; a close before it opened
                // means there is no such part.
                flushOut();
                bFinished = true;
                if (!bWriteStopped)
                    bResult = bOpen;
                return;
            }
            if (size_t(++nPart) == m_aPartStarts.size())
                m_aPartStarts.push_back(nBufBase + size_t(s + nLen - pBuf.get()));
            if ((unsigned long)nPart == nIndex)
                bOpen = true;
            return;
        }
        if (!bOpen)
            return;
        if (!pRun)
        {
            // The held break of the previous chunk's last line goes first.
            write(aHeldBreak, nHeldBreak);
            pRun = s;
        }
        pRunEnd = s + nText;
        nHeldBreak = nLen - nText;
        std::memcpy(aHeldBreak, s + nText, nHeldBreak);
    };

    bool bEnd = false;
    while (!bFinished && !bEnd)
    {
        size_t n = pDoc->Read(pBuf.get() + nBufLen, nReadSize);
        nBufLen += n;
        if (!streamOk(*pDoc))
        {
            bFailed = true;
            break;
        }
        bEnd = n == 0;
        // Complete lines: ended by LF, CR LF, or a CR with another byte after
        // it; lines over 512 bytes are cut (they cannot be delimiters).
        const char* p = pBuf.get();
        const char* const e = p + nBufLen;
        while (p < e && !bFinished)
        {
            const char* pLimit = e - p > 512 ? p + 512 : e;
            const char* pLF = static_cast<const char*>(std::memchr(p, '\n', size_t(pLimit - p)));
            const char* pCR =
                static_cast<const char*>(std::memchr(p, '\r', size_t((pLF ? pLF : pLimit) - p)));
            const char* pBreak = pCR ? pCR : pLF;
            if (!pBreak)
            {
                if (pLimit - p == 512)
                {
                    handleLine(p, 512, 512);
                    p += 512;
                    continue;
                }
                if (bEnd)
                {
                    handleLine(p, size_t(e - p), size_t(e - p));
                    p = e;
                }
                break;
            }
            size_t nBreak = 1;
            if (*pBreak == '\r')
            {
                if (pBreak + 1 == e && !bEnd)
                    break; // the LF may follow in the next chunk
                if (pBreak + 1 < e && pBreak[1] == '\n')
                    nBreak = 2;
            }
            handleLine(p, size_t(pBreak - p), size_t(pBreak - p) + nBreak);
            p = pBreak + nBreak;
        }
        flushOut();
        const size_t nUsed = size_t(p - pBuf.get());
        nBufBase += nUsed;
        nBufLen -= nUsed;
        std::memmove(pBuf.get(), p, nBufLen);
    }
    if (!bFinished && !bFailed && bOpen)
    {
        // End of the body while the part is open.
        write(aHeldBreak, nHeldBreak);
        if (!bFinished)
            bResult = true;
    }
    delete pStrm;
    return bResult && !bFailed;
}

// ---------------------------------------------------------------- INetCoreNewsMessage

INetCoreNewsMessage::INetCoreNewsMessage() = default;
INetCoreNewsMessage::~INetCoreNewsMessage() = default;

bool INetCoreNewsMessage::operator<<(inet::DmStream& rStrm) const
{
    if (!INetCoreMIMEMessage::operator<<(rStrm))
        return false;
    StoreBlockHead(rStrm);
    for (unsigned i = 0; i < INETCORE_MSG_NEWS_NUMHDR; ++i)
        if (i != INETCORE_MSG_NEWS_BYTES)
            rStrm << m_aNewsFields[i];
    return streamOk(rStrm);
}

bool INetCoreNewsMessage::operator>>(inet::DmStream& rStrm)
{
    INetCoreMIMEMessage aBase(*this);
    if (!aBase.INetCoreMIMEMessage::operator>>(rStrm))
        return false;
    std::uint32_t nVersion = 0;
    if (!LoadBlockHead(rStrm, nVersion))
        return false;
    inet::String aFields[INETCORE_MSG_NEWS_NUMHDR];
    for (unsigned i = 0; i < INETCORE_MSG_NEWS_NUMHDR; ++i)
        aFields[i] = m_aNewsFields[i];
    for (unsigned i = 0; i < INETCORE_MSG_NEWS_NUMHDR; ++i)
    {
        if (i == INETCORE_MSG_NEWS_BYTES && nVersion <= 1)
            continue;
        rStrm >> aFields[i];
        if (!streamOk(rStrm))
            return false;
    }
    inet::DmStream* pDoc = GetDocumentStream();
    INetCoreMIMEMessage::operator=(aBase);
    SetChildCount(aBase.GetChildCount());
    SetDocumentStream(pDoc);
    for (unsigned i = 0; i < INETCORE_MSG_NEWS_NUMHDR; ++i)
        m_aNewsFields[i] = aFields[i];
    return true;
}

INetCoreMIMEMessageStream* INetCoreNewsMessage::CreateMessageStream() const
{
    return new INetCoreNewsMessageStream();
}
