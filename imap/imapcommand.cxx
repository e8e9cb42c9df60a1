// Items of the structured IMAP commands.
#include "imap/imapcommand.hxx"

#include "imap/imapargchar.hxx"
#include "platform/cursor.hxx"

#include <inet/platform/charclass.hxx>

#include <memory>

namespace inet::imap
{

namespace
{
using Arg = INetIMAPCommandArgument;

// In this table and those of the fetch items and flags, the index of a name is its bit number, so
// reordering one changes what the callers' masks mean. Bit 3, 0x08, picks UIDVALIDITY here.
const char* const StatusNames[] = {"MESSAGES", "RECENT", "UIDNEXT", "UIDVALIDITY", "UNSEEN"};
const char* const FetchNames[] = {
    "BODY",          "BODYSTRUCTURE", "ENVELOPE",    "FLAGS",       "INTERNALDATE",     "RFC822",
    "RFC822.HEADER", "RFC822.PEEK",   "RFC822.SIZE", "RFC822.TEXT", "RFC822.TEXT.PEEK", "UID"};
// Indexed by the attribute's value, not by bits: 3 picks +FLAGS.SILENT.
const char* const StoreNames[] = {"FLAGS",         "FLAGS.SILENT", "+FLAGS",
                                  "+FLAGS.SILENT", "-FLAGS",       "-FLAGS.SILENT"};
const char* const FlagNames[] = {"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft"};

constexpr std::uint32_t FetchAll = 0x11C, FetchFull = 0x11D, FetchFast = 0x118;

// One bit per name of a table: 5 names give 0x1F, 12 give 0xFFF. The shift is done in 32 bits, so
// a table must stay below 32 names.
template <std::size_t N> constexpr std::uint32_t mask(const char* const (&)[N])
{
    return (std::uint32_t(1) << N) - 1;
}

// One header field line, or its folded continuation: its bytes before CR LF.
bool isFieldLine(std::string_view aLine, bool bFirst)
{
    Cursor c(aLine);
    // A line starting with a blank continues the one before, so it cannot come first. The span
    // stops at CR, LF or NUL; if it covers the whole line, none of them is inside.
    if (sys::isBlank(c.peek()))
        return !bFirst &&
               c.span([](unsigned char b) { return b != '\r' && b != '\n' && b; }).size() ==
                   aLine.size();
    // A new field needs at least one name character and then a colon, so an empty line, which
    // would end the header early, fails here. The value may be empty: "Subject:" passes, ": x"
    // does not.
    if (c.span([](unsigned char b) { return sys::isPrint(b) && b != ' ' && b != ':'; }).empty() ||
        !c.expect(':'))
        return false;
    c.span([](unsigned char b) { return b != '\r' && b != '\n' && b; });
    return c.atEnd();
}

// Queues text that goes out as it stands. The stream still refuses CR, LF and NUL in it, and takes
// over the new argument whether or not it accepts it.
ErrCode putRaw(INetIMAPCommandStream& r, std::string aText)
{
    return r.appendArgument(new Arg(Arg::ARG_RAW, std::move(aText)));
}

// Shared end of FETCH and STORE: the message set, then the item. The callers have checked the item
// by then, so a bad one leaves no set queued.
ErrCode putSetAndItem(INetIMAPCommandStream& rStream, const INetIMAPMessageNumberSet& rSet,
                      std::string aItem)
{
    if (rSet.isEmpty())
        return rStream.refuse(IO_INVALID_PARAMETER);
    std::string aSet;
    rSet.appendTo(aSet);
    if (ErrCode n = putRaw(rStream, std::move(aSet)))
        return n;
    return putRaw(rStream, std::move(aItem));
}
} // namespace

ErrCode statusItems(std::uint32_t nAttributes, std::string& rOut)
{
    // Unknown bits are dropped first, so a mask made of nothing else counts as empty.
    nAttributes &= mask(StatusNames);
    if (!nAttributes)
        return IO_INVALID_PARAMETER;
    std::string s = "(";
    for (std::size_t i = 0; i < std::size(StatusNames); ++i)
        if (nAttributes & (1u << i))
        {
            // s starts with the parenthesis, so a size above 1 means a name is already there. 0x05
            // gives "(MESSAGES UIDNEXT)".
            if (s.size() > 1)
                s += ' ';
            s += StatusNames[i];
        }
    rOut += s + ')';
    return ERRCODE_NONE;
}

ErrCode fetchItems(std::uint32_t nAttributes, const INetIMAPArgumentBodySectionList* pSections,
                   const INetIMAPHeaderFieldListList* pFieldLists, std::string& rOut)
{
    nAttributes &= mask(FetchNames);
    std::size_t nSections = pSections ? pSections->Count() : 0;
    std::size_t nLists = pFieldLists ? pFieldLists->Count() : 0;
    if (!nSections && !nLists)
    {
        // A macro stands alone in the command, so a mask is shortened only when no section or
        // field list follows; with one, 0x118 is spelled out as its three names. An empty mask is
        // likewise an error only here.
        switch (nAttributes)
        {
        case 0:
            return IO_INVALID_PARAMETER;
        case FetchAll:
            rOut += "ALL";
            return ERRCODE_NONE;
        case FetchFull:
            rOut += "FULL";
            return ERRCODE_NONE;
        case FetchFast:
            rOut += "FAST";
            return ERRCODE_NONE;
        }
    }
    // Built apart from rOut, since a section or field list may fail after other items were
    // written, and the caller's text must stay unchanged then.
    std::string s;
    std::size_t nItems = 0;
    auto next = [&]()
    {
        if (nItems++)
            s += ' ';
    };
    for (std::size_t i = 0; i < std::size(FetchNames); ++i)
        if (nAttributes & (1u << i))
        {
            next();
            s += FetchNames[i];
        }
    for (std::size_t i = 0; i < nSections; ++i)
    {
        next();
        if (!pSections->GetObject(i)->appendTo(s))
            return IO_INVALID_PARAMETER;
    }
    for (std::size_t i = 0; i < nLists; ++i)
    {
        next();
        s += "HEADER.LINES";
        if (!pFieldLists->GetObject(i)->appendTo(s))
            return IO_INVALID_PARAMETER;
    }
    // 0x808 gives "(FLAGS UID)", 0x800 just "UID".
    rOut += nItems > 1 ? '(' + s + ')' : s;
    return ERRCODE_NONE;
}

ErrCode storeItem(std::uint32_t nAttribute, std::uint32_t nFlags,
                  const INetIMAPFlagKeywordList* pKeywords, std::string& rOut)
{
    nFlags &= mask(FlagNames);
    std::size_t nKeywords = pKeywords ? pKeywords->Count() : 0;
    if (nAttribute >= std::size(StoreNames) || (!nFlags && !nKeywords))
        return IO_INVALID_PARAMETER;
    // nAttribute is an index while nFlags is a mask: attribute 2 with flags 0x09 gives "+FLAGS
    // \Answered \Seen".
    std::string s = StoreNames[nAttribute];
    for (std::size_t i = 0; i < std::size(FlagNames); ++i)
        if (nFlags & (1u << i))
            s += std::string(" ") + FlagNames[i];
    for (std::size_t i = 0; i < nKeywords; ++i)
    {
        std::string_view aKeyword = view((*pKeywords)[i]);
        // A keyword goes out unquoted, so one that is not an atom could add arguments of its own
        // to the command.
        if (!isFlagKeyword(aKeyword))
            return IO_INVALID_PARAMETER;
        s += ' ';
        s += aKeyword;
    }
    rOut += s;
    return ERRCODE_NONE;
}

ErrCode mimeMessageText(const String& rHeader, const String& rContentType, std::string& rOut)
{
    std::string_view aHeader = view(rHeader);
    // Takes the header apart line by line. A last line without CR LF is refused, since the MIME
    // fields written next would run into it.
    for (bool bFirst = true; !aHeader.empty(); bFirst = false)
    {
        std::size_t nEnd = aHeader.find("\r\n");
        if (nEnd == std::string_view::npos || !isFieldLine(aHeader.substr(0, nEnd), bFirst))
            return IO_INVALID_PARAMETER;
        aHeader.remove_prefix(nEnd + 2);
    }
    std::string_view aType = view(rContentType);
    // The explicit length 3 makes the search include the NUL. A line break here would start
    // another header field.
    if (aType.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return IO_INVALID_PARAMETER;
    rOut += view(rHeader);
    rOut += "MIME-Version: 1.0\r\nContent-Type: ";
    rOut += aType;
    rOut += "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    return ERRCODE_NONE;
}

ErrCode appendStatusArguments(INetIMAPCommandStream& rStream, const String& rMailbox,
                              std::uint32_t nAttributes)
{
    std::string aItems;
    // The items are checked before the mailbox is queued; refuse then marks the stream itself, so
    // later appends and reads fail too.
    if (ErrCode n = statusItems(nAttributes, aItems))
        return rStream.refuse(n);
    if (ErrCode n = rStream.appendArgument(new Arg(Arg::ARG_ASTRING, rMailbox)))
        return n;
    return putRaw(rStream, std::move(aItems));
}

ErrCode appendFetchArguments(INetIMAPCommandStream& rStream, const INetIMAPMessageNumberSet& rSet,
                             std::uint32_t nAttributes,
                             const INetIMAPArgumentBodySectionList* pSections,
                             const INetIMAPHeaderFieldListList* pFieldLists)
{
    std::string aItems;
    if (ErrCode n = fetchItems(nAttributes, pSections, pFieldLists, aItems))
        return rStream.refuse(n);
    return putSetAndItem(rStream, rSet, std::move(aItems));
}

ErrCode appendStoreArguments(INetIMAPCommandStream& rStream, const INetIMAPMessageNumberSet& rSet,
                             std::uint32_t nAttribute, std::uint32_t nFlags,
                             const INetIMAPFlagKeywordList* pKeywords)
{
    std::string aItem;
    if (ErrCode n = storeItem(nAttribute, nFlags, pKeywords, aItem))
        return rStream.refuse(n);
    return putSetAndItem(rStream, rSet, std::move(aItem));
}

ErrCode appendSearchArguments(INetIMAPCommandStream& rStream, const INetIMAPSearchKeyList& rKeys)
{
    // The keys append their own arguments. refuse keeps an error the stream already has, so the
    // code returned may be that one.
    if (!rKeys.appendCommandArguments(rStream))
        return rStream.refuse(IO_INVALID_PARAMETER);
    return rStream.getError();
}

ErrCode appendAppendArguments(INetIMAPCommandStream& rStream, const String& rMailbox,
                              DmStream* pMessage)
{
    // Holds the message while the mailbox is queued, so a refusal there deletes it; after that the
    // argument owns it.
    std::unique_ptr<DmStream> xMessage(pMessage);
    if (ErrCode n = rStream.appendArgument(new Arg(Arg::ARG_ASTRING, rMailbox)))
        return n;
    return rStream.appendArgument(new Arg(Arg::ARG_STREAM, std::string(), xMessage.release()));
}

ErrCode appendAppendArguments(INetIMAPCommandStream& rStream, const String& rMailbox,
                              const String& rHeader, const String& rContentType, DmStream* pBody)
{
    std::unique_ptr<DmStream> xBody(pBody);
    std::string aText;
    if (ErrCode n = mimeMessageText(rHeader, rContentType, aText))
        return rStream.refuse(n);
    if (ErrCode n = rStream.appendArgument(new Arg(Arg::ARG_ASTRING, rMailbox)))
        return n;
    // The MIME header and the body form one literal: the argument's text goes first, unencoded,
    // and the stream's bytes follow in base64.
    return rStream.appendArgument(
        new Arg(Arg::ARG_BASE64_STREAM, std::move(aText), xBody.release()));
}

} // namespace inet::imap
