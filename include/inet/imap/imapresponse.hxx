// IMAP responses: one object per complete server response, delivered
// synchronously to the client's Link (as the Link's pointer argument) and
// destroyed when the call returns; copy what you keep. Fields are public
// values; a field whose presence bit is clear means nothing.
#pragma once

#include <inet/export.hxx>
#include <inet/imap/imapargument.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/errcode.hxx>
#include <inet/platform/string.hxx>

#include <cstdint>
#include <memory>
#include <vector>

class INetCoreNewsMessage;

namespace inet
{
class INetIMAPClient;

enum INetIMAPFlags : std::uint32_t
{
    FLAG_ANSWERED = 0x01,
    FLAG_FLAGGED = 0x02,
    FLAG_DELETED = 0x04,
    FLAG_SEEN = 0x08,
    FLAG_DRAFT = 0x10,
    FLAG_RECENT = 0x20
};

enum INetIMAPStatusAttributes : std::uint32_t
{
    STATUS_MESSAGES = 0x01,
    STATUS_RECENT = 0x02,
    STATUS_UIDNEXT = 0x04,
    STATUS_UIDVALIDITY = 0x08,
    STATUS_UNSEEN = 0x10
};

// The base of every response: getType() tells which subclass it is. Lives on
// the stack of the delivering call, on the client's main thread.
class INET_API INetIMAPResponse
{
public:
    enum Type : std::uint32_t
    {
        TYPE_CLOSED = 0,
        TYPE_ERROR = 1,
        TYPE_OPENING = 2,
        TYPE_INVALID = 3,
        TYPE_CONTINUE_CODE = 4,
        TYPE_STATE = 5,
        TYPE_FLAGS = 6,
        TYPE_LIST = 7,
        TYPE_MAILBOX = 8,
        TYPE_SEARCH = 9,
        TYPE_STATUS = 10,
        TYPE_EXISTS = 11,
        TYPE_RECENT = 12,
        TYPE_EXPUNGE = 13,
        TYPE_FETCH = 14,
        TYPE_CAPABILITY = 15,
        TYPE_NAMESPACE = 16
    };

    virtual ~INetIMAPResponse();
    virtual Type getType() const = 0;

    // The client that delivers it (counted during the delivery) and the
    // user data registered with the receiving Link.
    INetIMAPClient* m_pClient = nullptr;
    void* m_pUserData = nullptr;
};

// The connection is gone (closed by either side, or aborted); the last
// response of a session.
class INET_API INetIMAPClosedResponse : public INetIMAPResponse
{
public:
    Type getType() const override { return TYPE_CLOSED; }
};

class INetIMAPFetchResponseBodySection;

// A failure: IO_CANT_WRITE (a command part or a body section could not be
// written), IO_CANT_READ (received data is lost: a body section abandoned
// mid-way, or the byte stream can no longer be framed).
class INET_API INetIMAPErrorResponse : public INetIMAPResponse
{
public:
    explicit INetIMAPErrorResponse(ErrCode nError) : m_nError(nError) {}
    Type getType() const override { return TYPE_ERROR; }

    ErrCode m_nError;
    // For a body section's failure: the FETCH's message number and the
    // section (valid during the call only); 0 and null otherwise.
    std::uint32_t m_nMessageNumber = 0;
    const INetIMAPFetchResponseBodySection* m_pSection = nullptr;
};

// Progress and failure while a session opens: resolving, connecting, and a
// connection on which receiving could not start.
class INET_API INetIMAPOpeningResponse : public INetIMAPResponse
{
public:
    enum Phase : std::uint32_t
    {
        PHASE_RESOLVING = 0,
        PHASE_RESOLVE_FAILED = 1,
        PHASE_RESOLVED = 2,
        PHASE_CONNECTING = 3,
        PHASE_CONNECT_FAILED = 4,
        PHASE_CONNECTED = 5,
        PHASE_RECEIVE_FAILED = 6
    };
    explicit INetIMAPOpeningResponse(Phase ePhase) : m_ePhase(ePhase) {}
    Type getType() const override { return TYPE_OPENING; }

    Phase m_ePhase;
};

// A line the parser could not take; the text is the line as read (runs of
// spaces collapsed, quotes and literal headers dropped, at most 65527 bytes).
class INET_API INetIMAPInvalidResponse : public INetIMAPResponse
{
public:
    explicit INetIMAPInvalidResponse(const String& rText) : m_aText(rText) {}
    Type getType() const override { return TYPE_INVALID; }
    String getText() const { return m_aText; }

    String m_aText;
};

// The text part of a status or continuation line, with its bracketed response
// code and that code's value.
class INET_API INetIMAPCodeResponse : public INetIMAPResponse
{
public:
    enum Code : std::uint32_t
    {
        CODE_NONE = 0,
        CODE_ALERT = 1,
        CODE_PARSE = 2,
        CODE_PERMANENTFLAGS = 3,
        CODE_READ_ONLY = 4,
        CODE_READ_WRITE = 5,
        CODE_TRYCREATE = 6,
        CODE_UIDVALIDITY = 7,
        CODE_UNSEEN = 8
    };

    // The response code in brackets (none for CODE_NONE and CODE_ALERT),
    // then the text.
    virtual String getText() const;

    Code m_eCode = CODE_NONE;
    std::uint32_t m_nPermanentFlags = 0; // INetIMAPFlags, with CODE_PERMANENTFLAGS
    // With CODE_PERMANENTFLAGS; belongs to the parser, valid during the call.
    const INetIMAPFlagKeywordList* m_pKeywords = nullptr;
    bool m_bNewKeywordsAllowed = false;
    std::uint32_t m_nNumber = 0; // with CODE_UIDVALIDITY and CODE_UNSEEN
    String m_aText;
};

// A continuation request ("+ text"): the server waits for the rest of the
// command (a literal).
class INET_API INetIMAPContinueCodeResponse : public INetIMAPCodeResponse
{
public:
    Type getType() const override { return TYPE_CONTINUE_CODE; }
};

// A status line: OK, NO, BAD, PREAUTH or BYE, tagged (the end of the running
// command) or untagged.
class INET_API INetIMAPStateResponse : public INetIMAPCodeResponse
{
public:
    enum Result : std::uint32_t
    {
        RESULT_OK = 0,
        RESULT_NO = 1,
        RESULT_BAD = 2,
        RESULT_PREAUTH = 3,
        RESULT_BYE = 4
    };
    Type getType() const override { return TYPE_STATE; }

    bool m_bTagged = false;
    Result m_eResult = RESULT_OK;
};

// An untagged FLAGS line: the flags the selected mailbox knows.
class INET_API INetIMAPFlagsResponse : public INetIMAPResponse
{
public:
    Type getType() const override { return TYPE_FLAGS; }

    std::uint32_t m_nFlags = 0; // INetIMAPFlags (never FLAG_RECENT)
    INetIMAPFlagKeywordList m_aKeywords;
};

// One mailbox of a LIST or LSUB answer: its attributes, hierarchy delimiter
// and name. Owned by the response that carries it.
struct INET_API INetIMAPListEntry
{
    enum Attributes : std::uint32_t
    {
        ATTR_MARKED = 0x1,
        ATTR_NOINFERIORS = 0x2,
        ATTR_NOSELECT = 0x4,
        ATTR_UNMARKED = 0x8
    };
    std::uint32_t m_nAttributes = 0;
    char m_cDelimiter = 0; // 0 for NIL
    String m_aName;
    bool m_bNilName = false; // the name was the bare atom NIL
};

// LIST and LSUB alike.
class INET_API INetIMAPListResponse : public INetIMAPResponse
{
public:
    Type getType() const override { return TYPE_LIST; }

    std::vector<std::unique_ptr<INetIMAPListEntry>> m_aEntries;
};

// An untagged MAILBOX line: a mailbox name the server refers the client to,
// as text.
class INET_API INetIMAPMailboxResponse : public INetIMAPResponse
{
public:
    Type getType() const override { return TYPE_MAILBOX; }
    String m_aText;
};

// An untagged SEARCH line: the numbers (or UIDs, for UID SEARCH) that matched.
class INET_API INetIMAPSearchResponse : public INetIMAPResponse
{
public:
    Type getType() const override { return TYPE_SEARCH; }
    INetIMAPMessageNumberSet m_aNumbers;
};

// An untagged STATUS line: the attributes of one mailbox the server gave;
// m_nPresent says which of the numbers are set.
class INET_API INetIMAPStatusResponse : public INetIMAPResponse
{
public:
    Type getType() const override { return TYPE_STATUS; }

    String m_aMailbox;
    std::uint32_t m_nPresent = 0; // INetIMAPStatusAttributes
    std::uint32_t m_nMessages = 0;
    std::uint32_t m_nRecent = 0;
    std::uint32_t m_nUidNext = 0;
    std::uint32_t m_nUidValidity = 0;
    std::uint32_t m_nUnseen = 0;
};

// The base of the untagged lines that carry one message count or number.
class INET_API INetIMAPNumberResponse : public INetIMAPResponse
{
public:
    explicit INetIMAPNumberResponse(std::uint32_t n) : m_nNumber(n) {}
    std::uint32_t m_nNumber;
};

// "n EXISTS": the selected mailbox now holds n messages.
class INET_API INetIMAPExistsResponse : public INetIMAPNumberResponse
{
public:
    using INetIMAPNumberResponse::INetIMAPNumberResponse;
    Type getType() const override { return TYPE_EXISTS; }
};

// "n RECENT": n messages of the selected mailbox are new to this session.
class INET_API INetIMAPRecentResponse : public INetIMAPNumberResponse
{
public:
    using INetIMAPNumberResponse::INetIMAPNumberResponse;
    Type getType() const override { return TYPE_RECENT; }
};

// "n EXPUNGE": message n is gone; the numbers above it move down by one.
class INET_API INetIMAPExpungeResponse : public INetIMAPNumberResponse
{
public:
    using INetIMAPNumberResponse::INetIMAPNumberResponse;
    Type getType() const override { return TYPE_EXPUNGE; }
};

// An untagged CAPABILITY line: the capabilities this client knows, as bits.
class INET_API INetIMAPCapabilityResponse : public INetIMAPResponse
{
public:
    Type getType() const override { return TYPE_CAPABILITY; }
    std::uint32_t m_nCapabilities = 0; // INetIMAPClient::Capabilities
};

// One namespace of a NAMESPACE answer: its prefix and hierarchy delimiter.
// Owned by the response's list.
struct INET_API INetIMAPNamespace
{
    String m_aPrefix;
    char m_cDelimiter = 0; // 0 for NIL
};

using INetIMAPNamespaceList = std::vector<std::unique_ptr<INetIMAPNamespace>>;

// An untagged NAMESPACE line: the personal, other users' and shared
// namespaces, each a list that owns its entries.
class INET_API INetIMAPNamespaceResponse : public INetIMAPResponse
{
public:
    enum NamespaceKind : std::uint32_t
    {
        KIND_PERSONAL = 0,
        KIND_OTHER_USERS = 1,
        KIND_SHARED = 2
    };
    Type getType() const override { return TYPE_NAMESPACE; }

    // Takes ownership; the kind's list is made on first use. A kind out of
    // range is refused (the namespace is freed).
    void addNamespace(NamespaceKind eKind, INetIMAPNamespace* pNamespace);
    std::size_t count() const;

    // Null until the first namespace of that kind.
    std::unique_ptr<INetIMAPNamespaceList> m_aLists[3];
};

// One body section of a FETCH response: what it names, where it starts
// (<n>) and the message parsed from it (null for NIL).
class INET_API INetIMAPFetchResponseBodySection : public INetIMAPBodySectionDescriptor
{
public:
    INetIMAPFetchResponseBodySection();
    ~INetIMAPFetchResponseBodySection() override;

    bool m_bOriginPresent = false;
    std::uint32_t m_nOrigin = 0;
    std::unique_ptr<INetCoreNewsMessage> m_pMessage;
};

// An untagged FETCH line for one message: m_nItems and m_nEnvelope say which
// of the fields the server sent; the body sections own their parsed messages.
class INET_API INetIMAPFetchResponse : public INetIMAPResponse
{
public:
    enum Items : std::uint32_t
    {
        ITEM_ENVELOPE = 0x001,
        ITEM_FLAGS = 0x002,
        ITEM_INTERNALDATE = 0x004,
        ITEM_RFC822_SIZE = 0x040,
        ITEM_UID = 0x200
    };
    enum EnvelopeParts : std::uint32_t
    {
        ENV_DATE = 0x001,
        ENV_SUBJECT = 0x002,
        ENV_FROM = 0x004,
        ENV_SENDER = 0x008,
        ENV_REPLY_TO = 0x010,
        ENV_TO = 0x020,
        ENV_CC = 0x040,
        ENV_BCC = 0x080,
        ENV_IN_REPLY_TO = 0x100,
        ENV_MESSAGE_ID = 0x200
    };

    explicit INetIMAPFetchResponse(std::uint32_t nMessageNumber);
    ~INetIMAPFetchResponse() override;
    Type getType() const override { return TYPE_FETCH; }

    std::uint32_t m_nMessageNumber;
    std::uint32_t m_nItems = 0;    // Items
    std::uint32_t m_nEnvelope = 0; // EnvelopeParts
    Date m_aEnvelopeDate{0, 0, 0};
    Time m_aEnvelopeTime{0, 0};
    String m_aSubject;
    // Rendered RFC 5322 address lists (at most 65534 bytes; IsTruncated()
    // marks a longer list that was cut).
    String m_aFrom;
    String m_aSender;
    String m_aReplyTo;
    String m_aTo;
    String m_aCC;
    String m_aBCC;
    String m_aInReplyTo;
    String m_aMessageId;
    std::uint32_t m_nFlags = 0; // INetIMAPFlags (FLAG_RECENT counts here)
    INetIMAPFlagKeywordList m_aKeywords;
    Date m_aInternalDate{0, 0, 0};
    Time m_aInternalTime{0, 0};
    std::uint32_t m_nRFC822Size = 0;
    std::vector<std::unique_ptr<INetIMAPFetchResponseBodySection>> m_aBodySections;
    std::uint32_t m_nUID = 0;

    // The address list field for index 0 (from) to 5 (bcc); null beyond.
    String* addressField(unsigned nIndex);
};

} // namespace inet
