// POP3 replies: arbitrary server bytes, cut into chunks whose sizes come from
// the input, through the status parser followed by the LIST, UIDL and
// message data streams (the latter into a MIME message stream).
#include "chunked.hxx"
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
using inet::fuzz::ChunkedInput;

// Plays the whole input into one reply stream and checks the state it ends in. Only a result of -4
// is examined: the unread rest may then not exceed nLast, and the status has to be 0 or 1. Other
// results pass unchecked.
void run(INetCorePOP3ReplyStream& rReply, const ChunkedInput& rIn)
{
    inet::line::LineStatus aStatus;
    size_t nLast = 0;
    if (inet::fuzz::writeChunked(rReply, rIn, &aStatus, nLast) == -4 &&
        (rReply.GetRest() > nLast || (rReply.GetStatus() != 0 && rReply.GetStatus() != 1)))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    ChunkedInput aIn;
    if (!inet::fuzz::splitInput(pData, nSize, aIn))
        return 0;
    {
        // Each block builds fresh streams over the same aIn, so one input exercises four targets
        // with no parser state carried over. The list is declared first and so outlives both
        // streams.
        inet::List aList;
        INetCorePOP3ReplyStream aReply;
        INetCorePOP3ListOutputStream aOut(aList);
        aReply.SetOutputStream(&aOut);
        run(aReply, aIn);
        // The list hands back untyped pointers, so the cast has to name the type its output stream
        // put in: list entries here, strings in the UIDL block.
        for (size_t i = 0; i < aList.Count(); ++i)
            delete static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
    }
    {
        inet::List aList;
        INetCorePOP3ReplyStream aReply;
        INetCorePOP3UIDListOutputStream aOut(aList);
        aReply.SetOutputStream(&aOut);
        run(aReply, aIn);
        for (size_t i = 0; i < aList.Count(); ++i)
            delete static_cast<inet::String*>(aList.GetObject(i));
    }
    {
        INetCoreMIMEMessage aMsg;
        inet::DmMemoryStream aDoc;
        aMsg.SetDocumentStream(&aDoc);
        // The message and its document stream are declared earlier, so they are still alive when
        // this pointer destroys the message stream.
        std::unique_ptr<INetCoreMIMEMessageStream> xStrm(aMsg.CreateMessageStream());
        xStrm->SetTargetMessage(&aMsg);
        INetCorePOP3ReplyStream aReply;
        INetCorePOP3MailOutputStream aOut(*xStrm);
        aReply.SetOutputStream(&aOut);
        run(aReply, aIn);
    }
    {
        // This reply stream gets its target entry through the constructor, so no output stream is
        // set.
        INetCorePOP3MailListEntry aEntry;
        INetCorePOP3EntryReplyStream aReply(aEntry);
        run(aReply, aIn);
    }
    return 0;
}
