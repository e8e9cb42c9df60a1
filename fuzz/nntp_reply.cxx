// NNTP replies: arbitrary server bytes, cut into chunks whose sizes come from
// the input, through the status parser followed by the group list,
// message-id list, overview and article data streams.
#include "nntp/nntpstream.hxx"
#include "tcp/linestatus.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/stream.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
void run(INetCoreNNTPReplyStream& rReply, const char* p, size_t n, size_t nChunk)
{
    inet::line::LineStatus aStatus;
    size_t nPos = 0;
    while (nPos < n)
    {
        size_t nLen = n - nPos < nChunk ? n - nPos : nChunk;
        int r = rReply.Write(p + nPos, nLen, &aStatus);
        if (r != -2)
        {
            if (r == -4 && (rReply.GetRest() > nLen || rReply.GetReplyCode() < 0 ||
                            rReply.GetReplyCode() > 999))
                std::abort();
            break;
        }
        nPos += nLen;
    }
}

int onOverview(inet::INetCoreNNTPConnection*, int nCode, String* pText, void*)
{
    auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
    if (nCode != -7 || !e)
        std::abort();
    return 0;
}

template <class T> void freeAll(List& r)
{
    for (size_t i = 0; i < r.Count(); ++i)
        delete static_cast<T*>(r.GetObject(i));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const size_t nChunk = 1 + pData[0] % 64;
    const char* p = reinterpret_cast<const char*>(pData + 1);
    size_t n = nSize - 1;
    {
        List aList;
        INetCoreNNTPReplyStream aReply;
        INetCoreNNTPGroupListOutputStream aOut(aList);
        aReply.SetOutputStream(&aOut);
        run(aReply, p, n, nChunk);
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetCoreNNTPGroupListEntry*>(aList.GetObject(i));
            if (e->m_nLast < e->m_nFirst && e->m_nCount != 0)
                std::abort();
        }
        freeAll<INetCoreNNTPGroupListEntry>(aList);
    }
    {
        List aList;
        INetCoreNNTPReplyStream aReply;
        INetCoreNNTPMsgListOutputStream aOut(aList);
        aReply.SetOutputStream(&aOut);
        run(aReply, p, n, nChunk);
        freeAll<String>(aList);
    }
    {
        INetCoreNNTPReplyStream aReply;
        INetCoreNNTPOverListOutputStream aOut(nullptr, &onOverview, nullptr);
        aReply.SetOutputStream(&aOut);
        run(aReply, p, n, nChunk);
    }
    {
        INetCoreNewsMessage aMsg;
        DmMemoryStream aDoc;
        aMsg.SetDocumentStream(&aDoc);
        std::unique_ptr<INetCoreMIMEMessageStream> xStrm(aMsg.CreateMessageStream());
        xStrm->SetTargetMessage(&aMsg);
        INetCoreNNTPReplyStream aReply;
        INetCoreNNTPMsgDataOutputStream aOut(*xStrm);
        aReply.SetOutputStream(&aOut);
        run(aReply, p, n, nChunk);
    }
    {
        INetCoreNNTPSimpleReplyStream aReply(true);
        run(aReply, p, n, nChunk);
    }
    return 0;
}
