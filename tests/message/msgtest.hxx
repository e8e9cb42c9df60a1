// Helpers for the message tests: drive streams whole, in pieces, and read
// generated text back.
#pragma once

#include <inet/message/msgcodec.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charset.hxx>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace msgtest
{

// Header values and encoded words are compared as UTF-8.
class Utf8Environment : public ::testing::Environment
{
public:
    void SetUp() override { inet::SetSystemCharSet(inet::CHARSET_UTF8); }
};

inline std::string docText(const inet::DmMemoryStream& r)
{
    return std::string(static_cast<const char*>(r.GetData()), r.GetSize());
}

// Reads a stream to its end in reads of nChunk bytes; rResult gets the last
// result (0 at a normal end).
inline std::string readAll(INetCoreIStream& rStrm, unsigned long nChunk, int* pResult = nullptr)
{
    std::string aOut;
    std::vector<char> aBuf(nChunk);
    int r;
    while ((r = rStrm.Read(aBuf.data(), nChunk, nullptr)) > 0)
    {
        EXPECT_LE(static_cast<unsigned long>(r), nChunk);
        aOut.append(aBuf.data(), size_t(r));
    }
    if (pResult)
        *pResult = r;
    return aOut;
}

// Writes rText in the given pieces (sizes); returns the last result, stops at
// the first result other than -2.
inline int writePieces(INetCoreOStream& rStrm, const std::string& rText,
                       const std::vector<size_t>& rCuts)
{
    size_t nPos = 0;
    int r = INETCORESTREAM_STATUS_LOADPENDING;
    for (size_t nCut : rCuts)
    {
        if (nCut < nPos || nCut > rText.size())
            continue;
        r = rStrm.Write(rText.data() + nPos, nCut - nPos, nullptr);
        nPos = nCut;
        if (r != INETCORESTREAM_STATUS_LOADPENDING)
            return r;
    }
    if (nPos < rText.size())
        r = rStrm.Write(rText.data() + nPos, rText.size() - nPos, nullptr);
    return r;
}

// The ways a text is split in the chunking tests: whole, at every single
// offset, and byte by byte.
inline std::vector<std::vector<size_t>> splits(const std::string& rText)
{
    std::vector<std::vector<size_t>> a;
    a.push_back({});
    for (size_t i = 1; i < rText.size(); ++i)
        a.push_back({i});
    std::vector<size_t> aBytes;
    for (size_t i = 1; i < rText.size(); ++i)
        aBytes.push_back(i);
    a.push_back(aBytes);
    return a;
}

// Parses rText into rMsg (with a fresh memory document) through its own
// message stream; returns the last write result.
template <class Msg>
int parse(Msg& rMsg, inet::DmMemoryStream& rDoc, const std::string& rText,
          const std::vector<size_t>& rCuts = {})
{
    rMsg.SetDocumentStream(&rDoc);
    INetCoreMIMEMessageStream* pStrm = rMsg.CreateMessageStream();
    pStrm->SetTargetMessage(&rMsg);
    int r = writePieces(*static_cast<INetCoreOStream*>(pStrm), rText, rCuts);
    delete pStrm;
    return r;
}

template <class Msg> std::string generate(Msg& rMsg, unsigned long nChunk = 4096)
{
    INetCoreMIMEMessageStream* pStrm = rMsg.CreateMessageStream();
    pStrm->SetSourceMessage(&rMsg);
    int r = 0;
    std::string aText = readAll(*pStrm, nChunk, &r);
    EXPECT_EQ(r, 0);
    delete pStrm;
    return aText;
}

} // namespace msgtest
