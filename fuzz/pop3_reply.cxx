// POP3 replies: arbitrary server bytes, cut into chunks whose sizes come from
// the input, through the status parser followed by the LIST, UIDL and
// message data streams (the latter into a MIME message stream).
#include "pop3/pop3stream.hxx"
#include "tcp/linestatus.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/stream.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
void run(INetCorePOP3ReplyStream& rReply, const char* p, size_t n, size_t nChunk)
{
    inet::line::LineStatus aStatus;
    size_t nPos = 0;
    while (nPos < n)
    {
        size_t nLen = n - nPos < nChunk ? n - nPos : nChunk;
        int r = rReply.Write(p + nPos, nLen, &aStatus);
        if (r != -2)
        {
            if (r == -4 && rReply.GetRest() > nLen)
                std::abort();
            if (r == -4 && rReply.GetStatus() != 0 && rReply.GetStatus() != 1)
                std::abort();
            break;
        }
        nPos += nLen;
    }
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
        INetCorePOP3ReplyStream aReply;
        INetCorePOP3ListOutputStream aOut(aList);
        aReply.SetOutputStream(&aOut);
        run(aReply, p, n, nChunk);
        for (size_t i = 0; i < aList.Count(); ++i)
            delete static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
    }
    {
        List aList;
        INetCorePOP3ReplyStream aReply;
        INetCorePOP3UIDListOutputStream aOut(aList);
        aReply.SetOutputStream(&aOut);
        run(aReply, p, n, nChunk);
        for (size_t i = 0; i < aList.Count(); ++i)
            delete static_cast<String*>(aList.GetObject(i));
    }
    {
        INetCoreMIMEMessage aMsg;
        DmMemoryStream aDoc;
        aMsg.SetDocumentStream(&aDoc);
        std::unique_ptr<INetCoreMIMEMessageStream> xStrm(aMsg.CreateMessageStream());
        xStrm->SetTargetMessage(&aMsg);
        INetCorePOP3ReplyStream aReply;
        INetCorePOP3MailOutputStream aOut(*xStrm);
        aReply.SetOutputStream(&aOut);
        run(aReply, p, n, nChunk);
    }
    {
        INetCorePOP3MailListEntry aEntry;
        INetCorePOP3EntryReplyStream aReply(aEntry);
        run(aReply, p, n, nChunk);
    }
    return 0;
}
