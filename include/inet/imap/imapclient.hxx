// INetIMAPClient: the asynchronous IMAP4rev1 client. One object per server
// connection, one command at a time; every result arrives as an
// INetIMAPResponse at a Link (the response's m_pClient and m_pUserData say
// from where and for whom).
//
// Return codes: 0, IO_PENDING (started; the responses follow through the
// Link, ending with the command's tagged INetIMAPStateResponse or an
// INetIMAPClosedResponse), IO_ACCESS_DENIED (not allowed in this state: one
// command at a time), IO_INVALID_PARAMETER (nothing sent), IO_NOT_SUPPORTED
// (LOGIN while the server has announced LOGINDISABLED), IO_CANT_WRITE (the
// connection did not take the command; the client is idle again).
//
// Counting: the client is a DmRefBase. Hold it through an INetIMAPClientRef
// from the start (newINetIMAPClient does); then it lives while counted and
// during every delivery, so a Link may drop the last reference. A client
// from NewINetImapMailer that is never counted is never freed by the
// library: the caller deletes it, never from inside one of its Links.
//
// FETCH sections come back under the server's names: FETCH_RFC822_PEEK asks
// for BODY.PEEK[] and yields SECTION_NONE, FETCH_RFC822_TEXT_PEEK asks for
// BODY.PEEK[TEXT] and yields SECTION_TEXT, a header field list asks for
// BODY.PEEK[HEADER.FIELDS (...)] (.NOT when negated) and yields
// SECTION_HEADER_FIELDS (SECTION_HEADER_FIELDS_NOT).
//
// Threads: main thread only (the connection's callbacks run there).
#pragma once

#include <inet/export.hxx>
#include <inet/imap/imapargument.hxx>
#include <inet/imap/imapresponse.hxx>
#include <inet/imap/imapsearchkey.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/link.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/string.hxx>

#include <cstdint>

namespace inet
{
class DmStream;

class INET_API INetIMAPClient : public virtual DmRefBase
{
public:
    enum Capabilities : std::uint32_t
    {
        CAP_IMAP4 = 0x001,
        CAP_IMAP4REV1 = 0x002,
        CAP_ACL = 0x004,
        CAP_QUOTA = 0x008,
        CAP_LITERALPLUS = 0x010,
        CAP_IDLE = 0x020,
        CAP_MAILBOX_REFERRALS = 0x040,
        CAP_LOGIN_REFERRALS = 0x080,
        CAP_NAMESPACE = 0x100,
        CAP_UIDPLUS = 0x200,
        CAP_LOGINDISABLED = 0x400
    };

    enum FetchAttributes : std::uint32_t
    {
        FETCH_BODY = 0x001,
        FETCH_BODYSTRUCTURE = 0x002,
        FETCH_ENVELOPE = 0x004,
        FETCH_FLAGS = 0x008,
        FETCH_INTERNALDATE = 0x010,
        FETCH_RFC822 = 0x020,
        FETCH_RFC822_HEADER = 0x040,
        FETCH_RFC822_PEEK = 0x080, // sent as BODY.PEEK[]
        FETCH_RFC822_SIZE = 0x100,
        FETCH_RFC822_TEXT = 0x200,
        FETCH_RFC822_TEXT_PEEK = 0x400, // sent as BODY.PEEK[TEXT]
        FETCH_UID = 0x800
    };

    enum StoreAttribute : std::uint32_t
    {
        STORE_FLAGS = 0,
        STORE_FLAGS_SILENT = 1,
        STORE_ADD_FLAGS = 2,
        STORE_ADD_FLAGS_SILENT = 3,
        STORE_REMOVE_FLAGS = 4,
        STORE_REMOVE_FLAGS_SILENT = 5
    };

    ~INetIMAPClient() override;

    virtual bool hasOpenConnection() const = 0;
    virtual bool hasClosedConnection() const = 0;
    // Port 0 means 143. The third and fourth arguments are ignored. An empty
    // or invalid host name: IO_INVALID_PARAMETER. After a failed look-up or
    // connect (or an Open that did not start) the call may be repeated.
    virtual unsigned long openConnection(const String& rHost, unsigned short nPort, const String&,
                                         unsigned short, const Link& rUnsolicited,
                                         void* pUnsolicitedData, const Link& rOpening,
                                         void* pOpeningData) = 0;
    // Ends the connection without any further delivery.
    virtual unsigned long abortConnection() = 0;
    // As abortConnection, allowed only while a command runs.
    virtual unsigned long cancelCommand() = 0;

    virtual unsigned long commandCapability(const Link& rDone, void* pData) = 0;
    virtual unsigned long commandNoOp(const Link& rDone, void* pData) = 0;
    virtual unsigned long commandLogOut(const Link& rDone, void* pData) = 0;
    virtual unsigned long commandLogIn(const Link& rDone, void* pData, const String& rUser,
                                       const String& rPassword) = 0;
    virtual unsigned long commandSelect(const Link& rDone, void* pData, const String& rMailbox) = 0;
    virtual unsigned long commandExamine(const Link& rDone, void* pData,
                                         const String& rMailbox) = 0;
    virtual unsigned long commandCreate(const Link& rDone, void* pData, const String& rMailbox) = 0;
    virtual unsigned long commandDelete(const Link& rDone, void* pData, const String& rMailbox) = 0;
    virtual unsigned long commandRename(const Link& rDone, void* pData, const String& rFrom,
                                        const String& rTo) = 0;
    virtual unsigned long commandSubscribe(const Link& rDone, void* pData,
                                           const String& rMailbox) = 0;
    virtual unsigned long commandUnSubscribe(const Link& rDone, void* pData,
                                             const String& rMailbox) = 0;
    virtual unsigned long commandList(const Link& rDone, void* pData, const String& rReference,
                                      const String& rPattern) = 0;
    virtual unsigned long commandLSub(const Link& rDone, void* pData, const String& rReference,
                                      const String& rPattern) = 0;
    virtual unsigned long commandStatus(const Link& rDone, void* pData, const String& rMailbox,
                                        INetIMAPStatusAttributes eAttributes) = 0;
    // The message is a single-part MIME message: rHeader (whole header lines
    // each ended by CR LF, or empty), the MIME lines, then pBody in base64.
    // Takes pBody over in every case.
    virtual unsigned long commandAppend(const Link& rDone, void* pData, const String& rMailbox,
                                        const String& rHeader, const String& rContentType,
                                        DmStream* pBody) = 0;
    virtual unsigned long commandCheck(const Link& rDone, void* pData) = 0;
    virtual unsigned long commandClose(const Link& rDone, void* pData) = 0;
    virtual unsigned long commandExpunge(const Link& rDone, void* pData) = 0;
    // An empty list sends a bare SEARCH.
    virtual unsigned long commandSearch(const Link& rDone, void* pData, unsigned char bUid,
                                        const INetIMAPSearchKeyList& rKeys) = 0;
    // rBodyStream is called for each body section received (the argument is
    // the INetIMAPFetchResponseBodySection*); it returns the DmStream* the
    // section's data goes to (taken over), or 0 to keep it in memory.
    virtual unsigned long commandFetch(const Link& rDone, void* pData, unsigned char bUid,
                                       const INetIMAPMessageNumberSet& rSet,
                                       FetchAttributes eAttributes,
                                       const INetIMAPArgumentBodySectionList* pSections,
                                       const INetIMAPHeaderFieldListList* pFieldLists,
                                       const Link& rBodyStream) = 0;
    // Only \Answered, \Flagged, \Deleted, \Seen, \Draft and keywords (atoms)
    // are sent; with none of them: IO_INVALID_PARAMETER.
    virtual unsigned long commandStore(const Link& rDone, void* pData, unsigned char bUid,
                                       const INetIMAPMessageNumberSet& rSet,
                                       StoreAttribute eAttribute, INetIMAPFlags eFlags,
                                       const INetIMAPFlagKeywordList* pKeywords) = 0;
    virtual unsigned long commandCopy(const Link& rDone, void* pData, unsigned char bUid,
                                      const INetIMAPMessageNumberSet& rSet,
                                      const String& rMailbox) = 0;
    virtual unsigned long commandNamespace(const Link& rDone, void* pData) = 0;

    virtual bool isAuthenticated() const = 0;
    virtual bool hasDeterminedCapabilities() const = 0;
    virtual Capabilities getCapabilities() const = 0;
    virtual const String& getSelectedMailbox() const = 0;

    // Argument factories: the caller owns what they return; keys and sets
    // handed to them become owned by the new object.
    virtual INetIMAPMessageNumberSet* createMessageNumberSet();
    virtual INetIMAPSearchKeyList* createSearchKeyList(INetIMAPSearchKey* pKey);
    virtual INetIMAPSearchKey* createSimpleSearchKey(INetIMAPSimpleSearchKey::Criterium e);
    virtual INetIMAPSearchKey* createTextSearchKey(INetIMAPTextSearchKey::Property e,
                                                   const String& rText);
    virtual INetIMAPSearchKey* createRFC822SizeSearchKey(INetIMAPRFC822SizeSearchKey::Conditional e,
                                                         unsigned long nSize);
    virtual INetIMAPSearchKey* createDateSearchKey(INetIMAPDateSearchKey::Conditional e,
                                                   const Date& rDate);
    virtual INetIMAPSearchKey* createKeywordSearchKey(INetIMAPKeywordSearchKey::Conditional e,
                                                      const String& rKeyword);
    virtual INetIMAPSearchKey* createHeaderSearchKey(const String& rField, const String& rValue);
    virtual INetIMAPSearchKey* createSetSearchKey(INetIMAPMessageNumberSet* pSet);
    virtual INetIMAPSearchKey* createListSearchKey(INetIMAPSearchKey* pKey);
    virtual INetIMAPSearchKey* createNegationSearchKey(INetIMAPSearchKey* pKey);
    virtual INetIMAPSearchKey* createDisjunctionSearchKey(INetIMAPSearchKey* pLeft,
                                                          INetIMAPSearchKey* pRight);
    virtual INetIMAPArgumentBodySection* createArgumentBodySection();
    virtual INetIMAPArgumentBodySectionList* createArgumentBodySectionList();
    virtual INetIMAPHeaderFieldList* createHeaderFieldList();
    virtual INetIMAPHeaderFieldListList* createHeaderFieldListList();

    // The message as a literal of the stream's bytes, unchanged. Takes
    // pMessage over in every case.
    virtual unsigned long commandAppend(const Link& rDone, void* pData, const String& rMailbox,
                                        DmStream* pMessage) = 0;

    // Connect and idle time-outs in milliseconds for the next
    // openConnection, in place of the configured ones (0 turns one off).
    virtual void setTimeouts(unsigned long nConnectMs, unsigned long nIdleMs) = 0;
};

using INetIMAPClientRef = DmRef<INetIMAPClient>;

} // namespace inet

// The client factory (unmangled name): a new, not yet counted client.
extern "C" INET_API inet::INetIMAPClient* NewINetImapMailer();
