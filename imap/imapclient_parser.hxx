// INetIMAPClient_Impl, response side: the parser that the client's scanner
// feeds token by token, the session facts the responses change, and the
// routing of every response to the unsolicited or the command Link.
// The connection and the command in progress are reached through
// INetIMAPParserPort, so the parser runs without sockets.
//
// Thread rule: main thread. The mutex guards the state against re-entrant
// use from a Link; it is never held while a Link runs.
// Ownership: counted (DmRefBase). Responses live only during their delivery.
#pragma once

#include <inet/imap/imapclient.hxx>
#include <inet/imap/imapcommandstream.hxx>
#include <inet/imap/imapresponse.hxx>
#include <inet/imap/imapscanner.hxx>
#include <inet/platform/link.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>
#include <memory>

class INetCoreNewsMessageStream;
class INetCoreTCPConnection;
class INetCoreRFC822Message;

namespace inet
{
class DmStream;

// What the parser needs of the connection and the command in progress.
class INetIMAPParserPort
{
public:
    virtual ~INetIMAPParserPort() = default;
    // A command runs and waits for the server's continuation request.
    virtual bool isWaitingForContinuation() = 0;
    // Sends the command's next part after a continuation request; false
    // when the connection refuses it.
    virtual bool continueCommand() = 0;
    // The command in progress is over; its stream is no longer needed.
    virtual void releaseCommand() = 0;
    // Ends the connection at once, without callbacks.
    virtual void abortTransport() = 0;
};

class INetIMAPClient_Impl : public INetIMAPClient, private INetIMAPParserPort
{
public:
    enum State : std::uint32_t
    {
        STATE_DISCONNECTED = 0,
        STATE_CONNECTING = 1,
        STATE_IDLE = 2,
        STATE_CAPABILITY = 3,
        STATE_NOOP,
        STATE_LOGOUT,
        STATE_LOGIN,
        STATE_SELECT,
        STATE_EXAMINE,
        STATE_CREATE,
        STATE_DELETE,
        STATE_RENAME,
        STATE_SUBSCRIBE,
        STATE_UNSUBSCRIBE,
        STATE_LIST,
        STATE_LSUB,
        STATE_STATUS,
        STATE_APPEND,
        STATE_CHECK,
        STATE_CLOSE,
        STATE_EXPUNGE,
        STATE_SEARCH,
        STATE_UID_SEARCH,
        STATE_FETCH,
        STATE_UID_FETCH,
        STATE_STORE,
        STATE_UID_STORE,
        STATE_COPY,
        STATE_UID_COPY,
        STATE_NAMESPACE,
        STATE_CLOSED = 30
    };

    enum CallbackType
    {
        CALLBACK_BY_STATE = 0, // unsolicited while idle, else command
        CALLBACK_UNSOLICITED = 1,
        CALLBACK_COMMAND = 2
    };

    // Caps on what one response may retain; a line that passes one is
    // invalid.
    static constexpr std::size_t MAX_KEYWORDS = 1024;
    static constexpr std::size_t MAX_BODY_SECTIONS = 256;
    static constexpr std::size_t MAX_HEADER_FIELDS = 256;
    static constexpr std::size_t MAX_NAMESPACES = 256;
    static constexpr std::size_t MAX_SEARCH_RANGES = 1u << 20;

    INetIMAPClient_Impl();
    ~INetIMAPClient_Impl() override;

    bool hasOpenConnection() const override;
    bool hasClosedConnection() const override;
    unsigned long openConnection(const String& rHost, unsigned short nPort, const String&,
                                 unsigned short, const Link& rUnsolicited, void* pUnsolicitedData,
                                 const Link& rOpening, void* pOpeningData) override;
    unsigned long abortConnection() override;
    unsigned long cancelCommand() override;
    unsigned long commandCapability(const Link& rDone, void* pData) override;
    unsigned long commandNoOp(const Link& rDone, void* pData) override;
    unsigned long commandLogOut(const Link& rDone, void* pData) override;
    unsigned long commandLogIn(const Link& rDone, void* pData, const String& rUser,
                               const String& rPassword) override;
    unsigned long commandSelect(const Link& rDone, void* pData, const String& rMailbox) override;
    unsigned long commandExamine(const Link& rDone, void* pData, const String& rMailbox) override;
    unsigned long commandCreate(const Link& rDone, void* pData, const String& rMailbox) override;
    unsigned long commandDelete(const Link& rDone, void* pData, const String& rMailbox) override;
    unsigned long commandRename(const Link& rDone, void* pData, const String& rFrom,
                                const String& rTo) override;
    unsigned long commandSubscribe(const Link& rDone, void* pData, const String& rMailbox) override;
    unsigned long commandUnSubscribe(const Link& rDone, void* pData,
                                     const String& rMailbox) override;
    unsigned long commandList(const Link& rDone, void* pData, const String& rReference,
                              const String& rPattern) override;
    unsigned long commandLSub(const Link& rDone, void* pData, const String& rReference,
                              const String& rPattern) override;
    unsigned long commandStatus(const Link& rDone, void* pData, const String& rMailbox,
                                INetIMAPStatusAttributes eAttributes) override;
    unsigned long commandAppend(const Link& rDone, void* pData, const String& rMailbox,
                                const String& rHeader, const String& rContentType,
                                DmStream* pBody) override;
    unsigned long commandCheck(const Link& rDone, void* pData) override;
    unsigned long commandClose(const Link& rDone, void* pData) override;
    unsigned long commandExpunge(const Link& rDone, void* pData) override;
    unsigned long commandSearch(const Link& rDone, void* pData, unsigned char bUid,
                                const INetIMAPSearchKeyList& rKeys) override;
    unsigned long commandFetch(const Link& rDone, void* pData, unsigned char bUid,
                               const INetIMAPMessageNumberSet& rSet, FetchAttributes eAttributes,
                               const INetIMAPArgumentBodySectionList* pSections,
                               const INetIMAPHeaderFieldListList* pFieldLists,
                               const Link& rBodyStream) override;
    unsigned long commandStore(const Link& rDone, void* pData, unsigned char bUid,
                               const INetIMAPMessageNumberSet& rSet, StoreAttribute eAttribute,
                               INetIMAPFlags eFlags,
                               const INetIMAPFlagKeywordList* pKeywords) override;
    unsigned long commandCopy(const Link& rDone, void* pData, unsigned char bUid,
                              const INetIMAPMessageNumberSet& rSet,
                              const String& rMailbox) override;
    unsigned long commandNamespace(const Link& rDone, void* pData) override;
    unsigned long commandAppend(const Link& rDone, void* pData, const String& rMailbox,
                                DmStream* pMessage) override;
    void setTimeouts(unsigned long nConnectMs, unsigned long nIdleMs) override;

    // Starts a command: IO_ACCESS_DENIED unless idle; then a command stream
    // with the next tag and the command's name.
    unsigned long startCommand(const Link& rDone, void* pData, State eState);
    // Hands the command stream to the connection: IO_PENDING, or
    // IO_CANT_WRITE with the client idle again.
    unsigned long sendCommand();
    // Appends to the command stream of the command being built.
    ErrCode appendCommandArgument(INetIMAPCommandArgument* pArgument);
    // The next tag: T0, T1, ...
    void freshTag();

    static int connectionOpenCallback(INetCoreTCPConnection* pConnection, int nCode, void* pClient);
    static int connectionReceiveCallback(INetCoreTCPConnection* pConnection, int nCode,
                                         void* pClient);
    static int connectionSendCallback(INetCoreTCPConnection* pConnection, int nCode, void* pClient);
    static int connectionTerminationCallback(INetCoreTCPConnection* pConnection, int nCode,
                                             void* pClient);

    bool isAuthenticated() const override;
    bool hasDeterminedCapabilities() const override;
    Capabilities getCapabilities() const override;
    const String& getSelectedMailbox() const override;

    static INetIMAPScanner::Mode scannerCallback(const INetIMAPScannerToken& rToken, void* pClient);
    // Reads the response line from the text start: an optional [code] and
    // the text (trailing spaces removed).
    INetIMAPCodeResponse::Code parseResponseText(std::uint32_t& rFlags,
                                                 INetIMAPFlagKeywordList& rKeywords,
                                                 unsigned char& rNewKeywordsAllowed,
                                                 unsigned long& rNumber, String& rText);
    // Routes a response to a Link; false when the client is closed after the
    // call.
    bool callBack(INetIMAPResponse& rResponse, CallbackType eType);
    // A display or group name as an RFC 822 phrase, quoted word by word.
    static String makeRFC822Phrase(const String& rText);

    // For the connection and command side.
    INetIMAPScanner& getScanner() { return *m_xScanner; }
    void setParserPort(INetIMAPParserPort* pPort) { m_pPort = pPort; }
    void setUnsolicitedLink(const Link& rLink, void* pData);
    // The connection is up: the greeting comes next, for the opening Link.
    void beginGreeting(const Link& rOpening, void* pData);
    // A command was sent with this tag; its responses go to rDone.
    void beginCommand(State eState, const String& rTag, const Link& rDone, void* pData);
    // Called for each body section of the running FETCH; returns the
    // DmStream* (null allowed) the section's body goes to, owned from then.
    void setBodyStreamLink(const Link& rLink) { m_aBodyStreamLink = rLink; }
    State getState() const;

private:
    using Mode = INetIMAPScanner::Mode;

    // INetIMAPParserPort, for the parser.
    bool isWaitingForContinuation() override;
    bool continueCommand() override;
    void releaseCommand() override;
    void abortTransport() override;
    // Gives up a command that startCommand began but that could not be
    // built: idle again, the tag as before; returns nError.
    unsigned long abandonCommand(unsigned long nError);
    // The connection ended or was ended with a command or the greeting
    // running; the state is closed from here.
    void endedWhile(State eWas);
    // abortConnection and cancelCommand: closed, the connection aborted.
    unsigned long abortIf(bool bCommandOnly);

    using Token = INetIMAPScannerToken;

    enum class PS
    {
        Begin,
        Keyword,
        Status,
        Continue,
        FlagsOpen,
        FlagList,
        FlagName,
        LineEnd,
        ListOpen,
        Attributes,
        AttributeName,
        Delimiter,
        Name,
        AfterName,
        Referral,
        SearchNumbers,
        StatusMailbox,
        StatusAfterMailbox,
        StatusItems,
        StatusValue,
        Capabilities,
        SkipAtom,
        NamespaceGroup,
        NamespaceList,
        NamespacePrefix,
        NamespaceDelimiter,
        NamespaceAfter,
        NamespaceExtension,
        NamespaceExtensionValues,
        Numeric,
        Skip,
        // FETCH items
        FetchOpen,
        FetchItem,
        FetchFlagsOpen,
        FetchFlagList,
        FetchFlagName,
        InternalDate,
        Uid,
        Rfc822,
        Rfc822Suffix,
        Rfc822Size,
        Body,
        BodyStructure,
        SkipStructure,
        EnvelopeOpen,
        EnvDate,
        EnvSubject,
        AddressList,
        AddressOpen,
        AddrName,
        AddrRoute,
        AddrMailbox,
        AddrHost,
        AddressClose,
        EnvInReplyTo,
        EnvMessageId,
        EnvClose,
        Section,
        SectionPart,
        SectionDot,
        SectionHeader,
        SectionHeaderDot,
        SectionFields,
        SectionNot,
        SectionNotOpen,
        FieldNames,
        SectionEnd,
        SectionValueStart,
        Origin,
        OriginClose,
        SectionValue,
        SectionData
    };

    enum class Keyword
    {
        OK,
        NO,
        BAD,
        PREAUTH,
        BYE,
        FLAGS,
        LIST,
        LSUB,
        MAILBOX,
        SEARCH,
        STATUS,
        CAPABILITY,
        NAMESPACE,
        Number
    };

    enum class Separator
    {
        Start,
        AfterGroupName,
        AfterAddress
    };

    // Every state change of the grammar: the next state and what the scanner
    // reads for it.
    Mode next(PS eNext, Mode eMode)
    {
        m_eParse = eNext;
        return eMode;
    }
    Mode step(const Token& rToken);
    Mode parse(const Token& rToken);
    Mode parseFetch(const Token& rToken);
    Mode parseKeyword(const Token& rToken);
    Mode parseStatusLine();
    // The code, its values and the text of a status or continuation line;
    // PERMANENTFLAGS keywords go to m_aCodeKeywords.
    void readCode(INetIMAPCodeResponse& rResponse);
    Mode parseContinuation();
    Mode parseNamespace(const Token& rToken);
    Mode parseList(const Token& rToken);
    Mode parseStatusItems(const Token& rToken);
    // Ends a namespace group: the next kind, or the line end after shared.
    Mode endNamespaceGroup();
    bool appendToName(String& rName, const Token& rToken);

    void appendToLine(const Token& rToken);
    Mode deliver(INetIMAPResponse& rResponse);
    Mode deliverOwned(); // the response under construction
    Mode invalid(const Token& rToken);
    Mode framingLost();
    void destroyLineState();
    void resetLine();

    // FETCH helpers.
    Mode doneFetchResponseEnvelopeAdr(bool bNonNil);
    void createFetchResponseBodySectionParser();
    void renderAddress(const String& rHost, bool bHostNil);
    bool newBodySection(INetIMAPBodySectionDescriptor::SectionText eText);
    Mode sectionValue(const Token& rToken);
    bool writeSection(const String& rData);
    Mode finishSection();
    void destroySection();
    INetIMAPFetchResponse& fetch();
    // An IMAP or RFC 822 date; false (nothing stored) when it is not a valid one.
    bool parseDate(const String& rText, Date& rDate, Time& rTime);

    mutable OMutex m_aMutex;
    INetIMAPScannerRef m_xScanner;
    // What the connection writes into: the scanner, with a count on the
    // client held for the whole of each write.
    DmRef<DmLockBytes> m_xFeed;
    ORef<INetCoreTCPConnection> m_xConnection;
    DmRef<INetIMAPCommandStream> m_xCommand;
    String m_aPreviousTag;     // restored when a command is abandoned
    String m_aPreviousMailbox; // restored when a SELECT cannot be sent
    bool m_bDestroying = false;
    unsigned long m_nConnectTimeout = 0, m_nIdleTimeout = 0;
    bool m_bTimeoutsSet = false;
    State m_eState = STATE_DISCONNECTED;
    INetIMAPParserPort* m_pPort = nullptr;
    Link m_aUnsolicitedLink;
    void* m_pUnsolicitedData = nullptr;
    Link m_aCommandLink;
    void* m_pCommandData = nullptr;
    Link m_aBodyStreamLink;
    bool m_bAuthenticated = false;
    bool m_bCapabilitiesDetermined = false;
    Capabilities m_eCapabilities = Capabilities(0);
    String m_aSelectedMailbox;
    String m_aTag;

    // Parser state.
    PS m_eParse = PS::Begin;
    Mode m_eMode = INetIMAPScanner::MODE_ATOM; // the mode last returned
    String m_aLine;                            // the response line so far
    StrLen m_nTextStart = 0;
    bool m_bTagged = false;
    Keyword m_eKeyword = Keyword::OK;
    std::uint32_t m_nNumber = 0;
    std::unique_ptr<INetIMAPResponse> m_pResponse;
    bool m_bNameContinues = false;
    std::unique_ptr<INetIMAPListEntry> m_pListEntry;
    std::uint32_t m_nStatusAttribute = 0;
    unsigned m_nAddressList = 0;
    String m_aAddressText;
    Separator m_eSeparator = Separator::Start;
    String m_aAddrName;
    String m_aAddrRoute;
    String m_aAddrMailbox;
    bool m_bMailboxNil = false;
    std::unique_ptr<INetIMAPFetchResponseBodySection> m_pSection;
    std::unique_ptr<INetCoreNewsMessageStream> m_pSectionParser;
    bool m_bSectionHeaderMode = false;
    bool m_bSectionWriteFailed = false;
    std::uint32_t m_nDepth = 0;
    unsigned m_nNamespaceKind = 0;
    String m_aNamespacePrefix;
    char m_cNamespaceDelimiter = 0;
    INetIMAPFlagKeywordList m_aCodeKeywords; // PERMANENTFLAGS keywords
    bool m_bLongString = false;              // a string longer than a token is arriving
    String m_aLongString;                    // its first piece
    std::unique_ptr<INetCoreRFC822Message> m_pDateParser;
};

} // namespace inet
