// Message model: an RFC 822, MIME or news message held in memory.
//
// Header fields are unfolded, decoded strings (in the system character set),
// one per known field. The body lives in a DmStream the application supplies
// (not owned). A MIME container (message/... or multipart/...) keeps its raw
// body in that stream; DetachChild parses one part of it, AttachChild adds a
// child for generation (children are not owned either: the application keeps
// them alive while the container is used). Messages store themselves in a
// DmStream as a versioned record (magic 0xFEFEFEFE).
//
// Copying deep-copies the header strings, document name and size; never the
// document stream, parent or children (a copy is a stand-alone message).
//
// Plain objects; one thread at a time.
#pragma once

#include <inet/export.hxx>
#include <inet/message/inetmime.hxx>
#include <inet/platform/container.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>
#include <vector>

class INetCoreMIMEMessageStream;

constexpr std::uint32_t INETCOREMESSAGE_MAGIC = 0xFEFEFEFE;

// The body document.
class INET_API INetCoreMessage
{
public:
    INetCoreMessage();
    INetCoreMessage(const INetCoreMessage& r);
    INetCoreMessage& operator=(const INetCoreMessage& r);

    // Store and load the record (see the class comment); false on a stream
    // error. A failed load leaves the message as it was.
    virtual bool operator<<(inet::DmStream& rStrm) const;
    virtual bool operator>>(inet::DmStream& rStrm);
    virtual ~INetCoreMessage();

    const inet::String& GetDocumentName() const { return m_aDocName; }
    void SetDocumentName(const inet::String& r) { m_aDocName = r; }
    std::uint32_t GetDocumentSize() const { return m_nDocSize; }
    void SetDocumentSize(std::uint32_t n) { m_nDocSize = n; }
    inet::DmStream* GetDocumentStream() const { return m_pDocStrm; }
    void SetDocumentStream(inet::DmStream* p) { m_pDocStrm = p; }

protected:
    // Block helpers: the magic and version, or version 0 for an old record.
    static void StoreBlockHead(inet::DmStream& rStrm);
    static bool LoadBlockHead(inet::DmStream& rStrm, std::uint32_t& rVersion);

private:
    inet::String m_aDocName;
    std::uint32_t m_nDocSize;
    inet::DmStream* m_pDocStrm;
};

// Index of each RFC 822 field in the record.
enum INetCoreRFC822Field
{
    INETCORE_MSG_RFC822_BCC,
    INETCORE_MSG_RFC822_CC,
    INETCORE_MSG_RFC822_COMMENTS,
    INETCORE_MSG_RFC822_DATE,
    INETCORE_MSG_RFC822_ENCODING,
    INETCORE_MSG_RFC822_FROM,
    INETCORE_MSG_RFC822_IN_REPLY_TO,
    INETCORE_MSG_RFC822_KEYWORDS,
    INETCORE_MSG_RFC822_MESSAGE_ID,
    INETCORE_MSG_RFC822_RECEIVED,
    INETCORE_MSG_RFC822_REFERENCES,
    INETCORE_MSG_RFC822_REPLY_TO,
    INETCORE_MSG_RFC822_RETURN_PATH,
    INETCORE_MSG_RFC822_SUBJECT,
    INETCORE_MSG_RFC822_SENDER,
    INETCORE_MSG_RFC822_TO,
    INETCORE_MSG_RFC822_X_MAILER,
    INETCORE_MSG_RFC822_X_PRIORITY,
    INETCORE_MSG_RFC822_RETURN_RECEIPT_TO,
    INETCORE_MSG_RFC822_NUMHDR
};

#define INETCORE_MSG_FIELD(Name, Array, Index)                                                     \
    const inet::String& Get##Name() const                                                          \
    {                                                                                              \
        return Array[Index];                                                                       \
    }                                                                                              \
    void Set##Name(const inet::String& r)                                                          \
    {                                                                                              \
        Array[Index] = r;                                                                          \
    }

// A mail message: the RFC 822 header fields (one accessor pair per field)
// above the body document. A plain value owned by the application.
class INET_API INetCoreRFC822Message : public INetCoreMessage
{
public:
    INetCoreRFC822Message();
    INetCoreRFC822Message(const INetCoreRFC822Message& r) = default;
    INetCoreRFC822Message& operator=(const INetCoreRFC822Message& r) = default;

    bool operator<<(inet::DmStream& rStrm) const override;
    bool operator>>(inet::DmStream& rStrm) override;
    ~INetCoreRFC822Message() override;

    // "Day, DD Mon YYYY HH:MM:SS GMT" of the given (Greenwich) date and time;
    // false (rOut unchanged) for an invalid date or time.
    virtual bool GenerateDateField(const inet::Date& rDate, const inet::Time& rTime,
                                   inet::String& rOut) const;
    // Parses an RFC 822 or asctime-style date into Greenwich date and time;
    // false when the value is not a valid date.
    virtual bool ParseDateField(const inet::String& rValue, inet::Date& rDate,
                                inet::Time& rTime) const;

    INETCORE_MSG_FIELD(BCC, m_aFields, INETCORE_MSG_RFC822_BCC)
    INETCORE_MSG_FIELD(CC, m_aFields, INETCORE_MSG_RFC822_CC)
    INETCORE_MSG_FIELD(Comments, m_aFields, INETCORE_MSG_RFC822_COMMENTS)
    INETCORE_MSG_FIELD(Date, m_aFields, INETCORE_MSG_RFC822_DATE)
    INETCORE_MSG_FIELD(Encoding, m_aFields, INETCORE_MSG_RFC822_ENCODING)
    INETCORE_MSG_FIELD(From, m_aFields, INETCORE_MSG_RFC822_FROM)
    INETCORE_MSG_FIELD(InReplyTo, m_aFields, INETCORE_MSG_RFC822_IN_REPLY_TO)
    INETCORE_MSG_FIELD(Keywords, m_aFields, INETCORE_MSG_RFC822_KEYWORDS)
    INETCORE_MSG_FIELD(MessageID, m_aFields, INETCORE_MSG_RFC822_MESSAGE_ID)
    INETCORE_MSG_FIELD(Received, m_aFields, INETCORE_MSG_RFC822_RECEIVED)
    INETCORE_MSG_FIELD(References, m_aFields, INETCORE_MSG_RFC822_REFERENCES)
    INETCORE_MSG_FIELD(ReplyTo, m_aFields, INETCORE_MSG_RFC822_REPLY_TO)
    INETCORE_MSG_FIELD(ReturnPath, m_aFields, INETCORE_MSG_RFC822_RETURN_PATH)
    INETCORE_MSG_FIELD(Subject, m_aFields, INETCORE_MSG_RFC822_SUBJECT)
    INETCORE_MSG_FIELD(Sender, m_aFields, INETCORE_MSG_RFC822_SENDER)
    INETCORE_MSG_FIELD(To, m_aFields, INETCORE_MSG_RFC822_TO)
    INETCORE_MSG_FIELD(XMailer, m_aFields, INETCORE_MSG_RFC822_X_MAILER)
    INETCORE_MSG_FIELD(XPriority, m_aFields, INETCORE_MSG_RFC822_X_PRIORITY)
    INETCORE_MSG_FIELD(ReturnReceiptTo, m_aFields, INETCORE_MSG_RFC822_RETURN_RECEIPT_TO)

    // Field by record index (INetCoreRFC822Field).
    const inet::String& GetField(unsigned n) const { return m_aFields[n]; }
    void SetField(unsigned n, const inet::String& r) { m_aFields[n] = r; }

private:
    inet::String m_aFields[INETCORE_MSG_RFC822_NUMHDR];
};

// Any other value stands for multipart/mixed.
enum INetCoreMessageContainerType : int
{
    INETCORE_MSG_MESSAGE_RFC822 = 0,
    INETCORE_MSG_MULTIPART_MIXED = 1,
    INETCORE_MSG_MULTIPART_ALTERNATIVE = 2,
    INETCORE_MSG_MULTIPART_DIGEST = 3,
    INETCORE_MSG_MULTIPART_PARALLEL = 4,
    INETCORE_MSG_MULTIPART_RELATED = 5
};

enum INetCoreMIMEField
{
    INETCORE_MSG_MIME_BOUNDARY,
    INETCORE_MSG_MIME_VERSION,
    INETCORE_MSG_MIME_CONTENT_BASE,
    INETCORE_MSG_MIME_CONTENT_DESCRIPTION,
    INETCORE_MSG_MIME_CONTENT_DISPOSITION,
    INETCORE_MSG_MIME_CONTENT_ID,
    INETCORE_MSG_MIME_CONTENT_LOCATION,
    INETCORE_MSG_MIME_CONTENT_TYPE,
    INETCORE_MSG_MIME_CONTENT_TRANSFER_ENCODING,
    INETCORE_MSG_MIME_NUMHDR
};

// A MIME message or body part: the RFC 822 fields plus the MIME ones, and the
// tree of parts a container holds (the parent and children are borrowed).
class INET_API INetCoreMIMEMessage : public INetCoreRFC822Message
{
public:
    INetCoreMIMEMessage();
    // Copies the fields, not parent, children or child count.
    INetCoreMIMEMessage(const INetCoreMIMEMessage& r);
    INetCoreMIMEMessage& operator=(const INetCoreMIMEMessage& r);

    bool operator<<(inet::DmStream& rStrm) const override;
    bool operator>>(inet::DmStream& rStrm) override;
    ~INetCoreMIMEMessage() override;

    // A new stream for generating or parsing this message's class of text
    // (2048-byte buffers); owned by the caller, which sets source or target.
    virtual INetCoreMIMEMessageStream* CreateMessageStream() const;
    // Makes this message a container of the given type (Content-Type, a fresh
    // boundary for multipart, MIME-Version, 7bit); false when it already is one
    // or, for multipart, when the system gives no random bytes for the boundary.
    virtual bool EnableAttachChild(INetCoreMessageContainerType eType);
    // Adds a child for generation; false when this is no container, the child
    // has no Content-Type, is already attached to a container (this one or
    // another), or is this message or one of its ancestors.
    virtual bool AttachChild(INetCoreMIMEMessage& rChild);
    // Parses part nIndex of the stored body into rChild (and sets rChild's
    // parent to this message); false when there is no such part or rChild is
    // attached to a container.
    virtual bool DetachChild(unsigned long nIndex, INetCoreMIMEMessage& rChild) const;

    INETCORE_MSG_FIELD(Boundary, m_aMIMEFields, INETCORE_MSG_MIME_BOUNDARY)
    INETCORE_MSG_FIELD(MIMEVersion, m_aMIMEFields, INETCORE_MSG_MIME_VERSION)
    INETCORE_MSG_FIELD(ContentBase, m_aMIMEFields, INETCORE_MSG_MIME_CONTENT_BASE)
    INETCORE_MSG_FIELD(ContentDescription, m_aMIMEFields, INETCORE_MSG_MIME_CONTENT_DESCRIPTION)
    INETCORE_MSG_FIELD(ContentDisposition, m_aMIMEFields, INETCORE_MSG_MIME_CONTENT_DISPOSITION)
    INETCORE_MSG_FIELD(ContentID, m_aMIMEFields, INETCORE_MSG_MIME_CONTENT_ID)
    INETCORE_MSG_FIELD(ContentLocation, m_aMIMEFields, INETCORE_MSG_MIME_CONTENT_LOCATION)
    INETCORE_MSG_FIELD(ContentType, m_aMIMEFields, INETCORE_MSG_MIME_CONTENT_TYPE)
    INETCORE_MSG_FIELD(ContentTransferEncoding, m_aMIMEFields,
                       INETCORE_MSG_MIME_CONTENT_TRANSFER_ENCODING)

    const inet::String& GetMIMEField(unsigned n) const { return m_aMIMEFields[n]; }
    void SetMIMEField(unsigned n, const inet::String& r) { m_aMIMEFields[n] = r; }

    INetCoreMIMEMessage* GetParent() const { return m_pParent; }
    void SetParent(INetCoreMIMEMessage* p) { m_pParent = p; }
    // Parts counted by the last parse or load (may exceed the attached children).
    std::uint32_t GetChildCount() const { return m_nChildCount; }
    void SetChildCount(std::uint32_t n) { m_nChildCount = n; }
    // Attached children: the one at nIndex, null beyond them.
    INetCoreMIMEMessage* GetChild(unsigned long nIndex) const;
    unsigned long GetAttachedChildCount() const { return (unsigned long)m_aChildren.Count(); }

    // True when Content-Type begins with "message/" or "multipart/".
    bool IsContainer() const;
    bool IsMessage() const;   // "message/"
    bool IsMultipart() const; // "multipart/"

private:
    friend class INetCoreMIMEMessageStream;
    // A new body is being parsed into this message: the part starts found
    // in the old one are dropped.
    void ForgetParts() const
    {
        m_pPartsDoc = nullptr;
        m_aPartStarts.clear();
    }

    INetCoreMIMEMessage* m_pParent;
    bool m_bAttached; // m_pParent lists this message among its children
    std::uint32_t m_nChildCount;
    inet::Container m_aChildren;
    inet::String m_aMIMEFields[INETCORE_MSG_MIME_NUMHDR];
    // Where the parts of the stored body start, as DetachChild found them;
    // kept while the document stream, its size and the boundary stay the same.
    mutable inet::DmStream* m_pPartsDoc = nullptr;
    mutable std::size_t m_nPartsDocSize = 0;
    mutable inet::String m_aPartsBoundary;
    mutable std::vector<std::size_t> m_aPartStarts;
};

enum INetCoreNewsField
{
    INETCORE_MSG_NEWS_NEWSGROUPS,
    INETCORE_MSG_NEWS_PATH,
    INETCORE_MSG_NEWS_APPROVED,
    INETCORE_MSG_NEWS_BYTES,
    INETCORE_MSG_NEWS_CONTROL,
    INETCORE_MSG_NEWS_DISTRIBUTION,
    INETCORE_MSG_NEWS_EXPIRES,
    INETCORE_MSG_NEWS_FOLLOWUP_TO,
    INETCORE_MSG_NEWS_LINES,
    INETCORE_MSG_NEWS_ORGANIZATION,
    INETCORE_MSG_NEWS_SUMMARY,
    INETCORE_MSG_NEWS_XREF,
    INETCORE_MSG_NEWS_X_NEWSREADER,
    INETCORE_MSG_NEWS_NUMHDR
};

// A news article: the MIME message plus the news header fields (Newsgroups,
// Path, References and the others below).
class INET_API INetCoreNewsMessage : public INetCoreMIMEMessage
{
public:
    INetCoreNewsMessage();
    INetCoreNewsMessage(const INetCoreNewsMessage& r) = default;
    INetCoreNewsMessage& operator=(const INetCoreNewsMessage& r) = default;

    bool operator<<(inet::DmStream& rStrm) const override;
    bool operator>>(inet::DmStream& rStrm) override;
    ~INetCoreNewsMessage() override;

    INetCoreMIMEMessageStream* CreateMessageStream() const override;

    INETCORE_MSG_FIELD(Newsgroups, m_aNewsFields, INETCORE_MSG_NEWS_NEWSGROUPS)
    INETCORE_MSG_FIELD(Path, m_aNewsFields, INETCORE_MSG_NEWS_PATH)
    INETCORE_MSG_FIELD(Approved, m_aNewsFields, INETCORE_MSG_NEWS_APPROVED)
    INETCORE_MSG_FIELD(Bytes, m_aNewsFields, INETCORE_MSG_NEWS_BYTES)
    INETCORE_MSG_FIELD(Control, m_aNewsFields, INETCORE_MSG_NEWS_CONTROL)
    INETCORE_MSG_FIELD(Distribution, m_aNewsFields, INETCORE_MSG_NEWS_DISTRIBUTION)
    INETCORE_MSG_FIELD(Expires, m_aNewsFields, INETCORE_MSG_NEWS_EXPIRES)
    INETCORE_MSG_FIELD(FollowupTo, m_aNewsFields, INETCORE_MSG_NEWS_FOLLOWUP_TO)
    INETCORE_MSG_FIELD(Lines, m_aNewsFields, INETCORE_MSG_NEWS_LINES)
    INETCORE_MSG_FIELD(Organization, m_aNewsFields, INETCORE_MSG_NEWS_ORGANIZATION)
    INETCORE_MSG_FIELD(Summary, m_aNewsFields, INETCORE_MSG_NEWS_SUMMARY)
    INETCORE_MSG_FIELD(Xref, m_aNewsFields, INETCORE_MSG_NEWS_XREF)
    INETCORE_MSG_FIELD(XNewsreader, m_aNewsFields, INETCORE_MSG_NEWS_X_NEWSREADER)

    const inet::String& GetNewsField(unsigned n) const { return m_aNewsFields[n]; }
    void SetNewsField(unsigned n, const inet::String& r) { m_aNewsFields[n] = r; }

private:
    inet::String m_aNewsFields[INETCORE_MSG_NEWS_NUMHDR];
};

#undef INETCORE_MSG_FIELD
