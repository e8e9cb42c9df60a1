// Core stream contract: forwarding, context pass-through, buffer handling.
#include <inet/tcp/corestream.hxx>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class RecordingIStream : public INetCoreIStream
{
public:
    explicit RecordingIStream(unsigned long n) : INetCoreIStream(n) {}
    int GetData(char* pData, unsigned long nSize, void* pCtx) override
    {
        m_pSeenCtx = pCtx;
        unsigned long n = 0;
        // m_nPos lives on between calls, so reads continue where the last one stopped. With
        // "hello", a read of 3 gives "hel", a read of 8 then gives "lo" and returns 2, and the
        // next returns 0.
        while (n < nSize && m_nPos < m_aText.size())
            pData[n++] = m_aText[m_nPos++];
        return int(n);
    }
    char* buffer() const { return m_pBuffer; }
    std::uint32_t size() const { return m_nBufSiz; }
    std::uint32_t length() const { return m_nBufLen; }

    std::string m_aText = "hello";
    size_t m_nPos = 0;
    void* m_pSeenCtx = nullptr;
};

// Assembles lines and hands each to PutLine; stops at a result other than -2.
class LineOStream : public INetCoreOStream
{
public:
    LineOStream() : INetCoreOStream(64) {}
    int PutData(const char* pData, unsigned long nLen, void* pCtx) override
    {
        for (unsigned long i = 0; i < nLen; ++i)
        {
            // The partial line is a member, so a line that is split over two PutData calls is
            // still handed on whole.
            m_aLine += pData[i];
            if (pData[i] == '\n')
            {
                int r = PutLine(m_aLine, pCtx);
                // Cleared before the result is looked at, so that an early return leaves no
                // finished line behind to be prefixed to the next one.
                m_aLine.clear();
                if (r != INETCORESTREAM_STATUS_LOADPENDING)
                    return r;
            }
        }
        return INETCORESTREAM_STATUS_LOADPENDING;
    }
    virtual int PutLine(const std::string& rLine, void* pCtx)
    {
        m_pSeenCtx = pCtx;
        // Recorded before the result is chosen, so the "." line that ends the data is in m_aLines
        // too.
        m_aLines.push_back(rLine);
        return rLine == ".\r\n" ? INETCORESTREAM_STATUS_LOADED : INETCORESTREAM_STATUS_LOADPENDING;
    }

    std::string m_aLine;
    std::vector<std::string> m_aLines;
    void* m_pSeenCtx = nullptr;
};

class BothStream : public INetCoreIOStream
{
public:
    BothStream() : INetCoreIOStream(0, 16) {}
    int GetData(char* pData, unsigned long nSize, void*) override
    {
        // A request for no bytes must not touch pData, which may have no room for even one.
        if (!nSize)
            return 0;
        pData[0] = 'i';
        return 1;
    }
    int PutData(const char*, unsigned long nLen, void*) override
    {
        m_nPut += nLen;
        return INETCORESTREAM_STATUS_LOADPENDING;
    }
    unsigned long m_nPut = 0;
};

TEST(CoreStream, ZeroSizedBufferIsValidAndReadForwards)
{
    RecordingIStream s(0);
    EXPECT_NE(s.buffer(), nullptr);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.length(), 0u);
    char buf[8];
    int ctx = 0;
    // Read is called through the base, so the test covers the forwarding to the overridden GetData
    // and not just the override itself.
    INetCoreIStream& base = s;
    EXPECT_EQ(base.Read(buf, 3, &ctx), 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(s.m_pSeenCtx, &ctx);
    EXPECT_EQ(base.Read(buf, sizeof buf, nullptr), 2);
    EXPECT_EQ(s.m_pSeenCtx, nullptr);
    EXPECT_EQ(base.Read(buf, sizeof buf, nullptr), 0);
}

TEST(CoreStream, PutDataStopsAtFirstNonPendingLineResult)
{
    LineOStream s;
    int ctx = 0;
    INetCoreOStream& base = s;
    // The second line is ".", for which PutLine returns LOADED. PutData returns at once, so the
    // text after it never becomes a third line.
    const std::string in = "250 ok\r\n.\r\nnot consumed\r\n";
    EXPECT_EQ(base.Write(in.data(), in.size(), &ctx), INETCORESTREAM_STATUS_LOADED);
    ASSERT_EQ(s.m_aLines.size(), 2u);
    EXPECT_EQ(s.m_aLines[1], ".\r\n");
    EXPECT_EQ(s.m_pSeenCtx, &ctx);
}

TEST(CoreStream, IOStreamReachesBothSidesThroughEitherBase)
{
    BothStream s;
    char c = 0;
    INetCoreIStream& in = s;
    EXPECT_EQ(in.Read(&c, 1, nullptr), 1);
    EXPECT_EQ(c, 'i');
    INetCoreOStream* out = &s; // second base
    EXPECT_EQ(out->Write("abc", 3, nullptr), INETCORESTREAM_STATUS_LOADPENDING);
    EXPECT_EQ(s.m_nPut, 3u);
    INetCoreOStream* heap = new BothStream;
    delete heap; // virtual destructor through the second base
}

} // namespace
