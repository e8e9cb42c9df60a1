// NNTP replies: arbitrary server bytes, cut into chunks whose sizes come from
// the input, through the status parser followed by the group list,
// message-id list, overview and article data streams.
#include "chunked.hxx"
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
using inet::fuzz::ChunkedInput;

// Pushes the whole input through one reply stream, stopping at the first result other than -2.
// Only -4 has its state checked: the rest the stream reports must fit in the last chunk written,
// so with 10 bytes in chunks of 4 it can be at most 2 after the final write.
void run(INetCoreNNTPReplyStream& rReply, const ChunkedInput& rIn)
{
    inet::line::LineStatus aStatus;
    size_t nLast = 0;
    if (inet::fuzz::writeChunked(rReply, rIn, &aStatus, nLast) == -4 &&
        (rReply.GetRest() > nLast || rReply.GetReplyCode() < 0 || rReply.GetReplyCode() > 999))
        std::abort();
}

// The entry arrives through the String pointer parameter, so it is cast back and only tested for
// null, never used as text.
int onOverview(inet::INetCoreNNTPConnection*, int nCode, inet::String* pText, void*)
{
    auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
    if (nCode != -7 || !e)
        std::abort();
    return 0;
}

// T must be the type the stream stored, as the list hands out untyped pointers. The list keeps
// those pointers after the deletes, so call this last.
template <class T> void freeAll(inet::List& r)
{
    for (size_t i = 0; i < r.Count(); ++i)
        delete static_cast<T*>(r.GetObject(i));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    ChunkedInput aIn;
    if (!inet::fuzz::splitInput(pData, nSize, aIn))
        return 0;
    {
        inet::List aList;
        INetCoreNNTPReplyStream aReply;
        INetCoreNNTPGroupListOutputStream aOut(aList);
        aReply.SetOutputStream(&aOut);
        run(aReply, aIn);
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetCoreNNTPGroupListEntry*>(aList.GetObject(i));
            // An empty group may have its last number below its first: first 5, last 4 passes with
            // count 0 but aborts with count 1.
            if (e->m_nLast < e->m_nFirst && e->m_nCount != 0)
                std::abort();
        }
        freeAll<INetCoreNNTPGroupListEntry>(aList);
    }
    {
        inet::List aList;
        INetCoreNNTPReplyStream aReply;
        INetCoreNNTPMsgListOutputStream aOut(aList);
        aReply.SetOutputStream(&aOut);
        run(aReply, aIn);
        freeAll<inet::String>(aList);
    }
    {
        INetCoreNNTPReplyStream aReply;
        INetCoreNNTPOverListOutputStream aOut(nullptr, &onOverview, nullptr);
        aReply.SetOutputStream(&aOut);
        run(aReply, aIn);
    }
    {
        INetCoreNewsMessage aMsg;
        inet::DmMemoryStream aDoc;
        aMsg.SetDocumentStream(&aDoc);
        // Declared after the message and document it works on, so it is destroyed before them,
        // while aOut, which refers to it, goes earlier still.
        std::unique_ptr<INetCoreMIMEMessageStream> xStrm(aMsg.CreateMessageStream());
        xStrm->SetTargetMessage(&aMsg);
        INetCoreNNTPReplyStream aReply;
        INetCoreNNTPMsgDataOutputStream aOut(*xStrm);
        aReply.SetOutputStream(&aOut);
        run(aReply, aIn);
    }
    {
        INetCoreNNTPSimpleReplyStream aReply(true);
        run(aReply, aIn);
    }
    return 0;
}
