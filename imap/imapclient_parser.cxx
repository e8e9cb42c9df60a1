// The IMAP response grammar: one step per token, the session effects of
// status responses, and the routing of responses to the Links.
#include "imap/imapclient_parser.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charclass.hxx>
#include <inet/platform/stream.hxx>

#include "imap/imapresponsetext.hxx"
#include "imap/imaptoken.hxx"
#include "platform/cursor.hxx"

namespace inet
{
using namespace imap; // the token tests

namespace
{
using T = INetIMAPScannerToken;
using M = INetIMAPScanner;

// Caps two things in this file: the line text that appendToLine collects and a mailbox name that
// appendToName joins from several tokens.
constexpr std::size_t LINE_LIMIT = INetIMAPScanner::CHUNK_LIMIT;

// %, * and DEL: the list wildcards that arrive as specials inside names.
bool isNameSpecial(const T& r)
{
    return r.m_eType == T::TOKEN_SPECIAL && r.m_aText.Len() == 1 &&
           (r.m_aText[0] == '%' || r.m_aText[0] == '*' || r.m_aText[0] == '\x7F');
}

// Characters that end a code word or a flag word in response text.
bool isWordChar(unsigned char c)
{
    // Space, control characters and bytes from 0x7F up are out, but ']' is in. A flag word may
    // therefore contain ']', while the code word in parseResponseText has to exclude it with a
    // test of its own.
    return c > 0x20 && c < 0x7F && c != '"' && c != '%' && c != '(' && c != ')' && c != '*' &&
           c != '\\' && c != '{';
}
} // namespace

bool INetIMAPClient_Impl::isAuthenticated() const
{
    OGuard aGuard(m_aMutex);
    return m_bAuthenticated;
}

bool INetIMAPClient_Impl::hasDeterminedCapabilities() const
{
    // This flag is set when a complete CAPABILITY line has been read, so it tells a server that
    // named no known capability from one whose capabilities have not been read yet.
    OGuard aGuard(m_aMutex);
    return m_bCapabilitiesDetermined;
}

INetIMAPClient::Capabilities INetIMAPClient_Impl::getCapabilities() const
{
    OGuard aGuard(m_aMutex);
    return m_eCapabilities;
}

const String& INetIMAPClient_Impl::getSelectedMailbox() const
{
    return m_aSelectedMailbox;
}

INetIMAPClient_Impl::State INetIMAPClient_Impl::getState() const
{
    OGuard aGuard(m_aMutex);
    return m_eState;
}

void INetIMAPClient_Impl::setUnsolicitedLink(const Link& rLink, void* pData)
{
    m_aUnsolicitedLink = rLink;
    m_pUnsolicitedData = pData;
}

// Puts the session into STATE_CONNECTING, in which parseKeyword lets just OK, PREAUTH and BYE
// through. Setting m_eParse to Begin makes the next token clear whatever an earlier line left
// behind.
void INetIMAPClient_Impl::beginGreeting(const Link& rOpening, void* pData)
{
    OGuard aGuard(m_aMutex);
    m_eState = STATE_CONNECTING;
    m_aCommandLink = rOpening;
    m_pCommandData = pData;
    m_eParse = PS::Begin;
}

// Sets the tag that parse compares with the first atom of a line, and the Link that gets responses
// until the tagged status line returns the state to STATE_IDLE. The parse state is left alone, so
// a line already under way is not cut short.
void INetIMAPClient_Impl::beginCommand(State eState, const String& rTag, const Link& rDone,
                                       void* pData)
{
    OGuard aGuard(m_aMutex);
    m_eState = eState;
    m_aTag = rTag;
    m_aCommandLink = rDone;
    m_pCommandData = pData;
}

// Sends one response to the unsolicited or the command Link and tells the caller whether parsing
// may go on. False means that the client is being destroyed, in which case no Link is called, or
// that the state is STATE_CLOSED after the call. Callers turn false into MODE_STOP.
bool INetIMAPClient_Impl::callBack(INetIMAPResponse& rResponse, CallbackType eType)
{
    if (m_bDestroying)
        return false;
    {
        // The mutex covers just the look at the state and is released before the Link runs, so the
        // Link is not called with this guard held.
        OGuard aGuard(m_aMutex);
        if (eType == CALLBACK_BY_STATE)
            eType = m_eState == STATE_IDLE ? CALLBACK_UNSOLICITED : CALLBACK_COMMAND;
    }
    // Link and data are copied first, so a Link that starts the next command through beginCommand,
    // and so replaces m_aCommandLink, does not change the call in progress.
    Link aLink = eType == CALLBACK_UNSOLICITED ? m_aUnsolicitedLink : m_aCommandLink;
    void* pData = eType == CALLBACK_UNSOLICITED ? m_pUnsolicitedData : m_pCommandData;
    // A count for the call, so that a Link dropping the last one does not
    // free the client under the parser (an uncounted client is left alone).
    bool bCounted = (GetRefCount() & 0x80000000u) == 0;
    if (bCounted)
        AddRef();
    rResponse.m_pClient = this;
    rResponse.m_pUserData = pData;
    aLink.Call(&rResponse);
    bool bOpen;
    {
        // The state is read after the Link has returned, so a close that happens during the call
        // also ends the parsing.
        OGuard aGuard(m_aMutex);
        bOpen = m_eState != STATE_CLOSED;
    }
    if (bCounted)
        ReleaseRef();
    return bOpen;
}

// The scanner knows the client as a plain pointer. The mode returned here tells it how to cut the
// next token, so each grammar step also steers the scanner.
INetIMAPScanner::Mode INetIMAPClient_Impl::scannerCallback(const INetIMAPScannerToken& rToken,
                                                           void* pClient)
{
    return static_cast<INetIMAPClient_Impl*>(pClient)->step(rToken);
}

// Rebuilds the line from its tokens, because status text, mailbox referrals and invalid responses
// are later taken from m_aLine. The line end is left out, and once LINE_LIMIT is reached further
// text is dropped without an error.
void INetIMAPClient_Impl::appendToLine(const Token& rToken)
{
    if (rToken.m_eType == T::TOKEN_LINE_END || m_aLine.Len() >= LINE_LIMIT)
        return;
    if (rToken.m_eType == T::TOKEN_SPACE)
    {
        imap::appendText(m_aLine, " ", 1);
        return;
    }
    // The last token to fit is cut to the room left: with 10 bytes free, a token of 25 bytes adds
    // its first 10, and the tokens after it meet the early return above.
    std::size_t nRoom = LINE_LIMIT - m_aLine.Len();
    std::size_t n = rToken.m_aText.Len() < nRoom ? rToken.m_aText.Len() : nRoom;
    imap::appendText(m_aLine, rToken.m_aText.GetBuffer(), n);
}

// Clears the text and long-string state of one line. A response, list entry or section under
// construction is not released here; deliverOwned and destroyLineState do that.
void INetIMAPClient_Impl::resetLine()
{
    m_aLine.Clear();
    m_nTextStart = 0;
    m_bLongString = false;
    m_aLongString.Clear();
    m_eParse = PS::Begin;
}

// Handles one scanner token: starts a new line if needed, records the text, folds long strings
// into one token and passes the result to parse. The mode it returns is also kept in m_eMode.
INetIMAPScanner::Mode INetIMAPClient_Impl::step(const Token& rToken)
{
    if (m_eParse == PS::Begin)
        resetLine();
    // The text is recorded before the token is parsed. When parseKeyword or the '+' case sets
    // m_nTextStart to the line length, that offset therefore lies just behind the token being
    // parsed.
    appendToLine(rToken);
    // This goes to framingLost and not to invalid: the session is closed, where a mere grammar
    // error skips to the end of the line and carries on.
    if (rToken.m_eType == T::TOKEN_LITERAL_OVERFLOW)
        return framingLost();

    // A string longer than one token where the grammar wants a string: its
    // first piece (65527 bytes) stands for the whole; body section data and
    // skipped text take the pieces themselves.
    bool bStreams = m_eParse == PS::SectionValueStart || m_eParse == PS::SectionValue ||
                    m_eParse == PS::Rfc822 || m_eParse == PS::SectionData ||
                    m_eParse == PS::SkipStructure || m_eParse == PS::Skip;
    if (rToken.m_eType == T::TOKEN_STRING_PART && !bStreams)
    {
        // Just the first piece is kept for the grammar. Later pieces still reach m_aLine through
        // appendToLine, and the unchanged mode is returned while the string goes on.
        if (!m_bLongString)
        {
            m_aLongString = rToken.m_aText;
            m_bLongString = true;
        }
        return m_eMode;
    }
    Mode eMode;
    if (m_bLongString)
    {
        m_bLongString = false;
        // The substitute has the type of the closing token and the text of the first piece, so the
        // grammar sees one ordinary string. If the token that follows the pieces is no string, it
        // is parsed as it stands and the saved piece is dropped.
        Token aLong;
        aLong.m_eType = rToken.m_eType;
        aLong.m_aText = std::move(m_aLongString);
        m_aLongString.Clear();
        eMode = parse(isString(rToken) ? aLong : rToken);
    }
    else
        eMode = parse(rToken);
    // States that merely step over a space, such as LineEnd and most namespace states, return
    // m_eMode to ask for the same kind of token again.
    m_eMode = eMode;
    return eMode;
}

// Releases the section parser first, then the stream behind the message, then the section. The
// message's stream pointer is set to null after the delete, so the message is not left with a
// dangling pointer when the section is destroyed.
void INetIMAPClient_Impl::destroySection()
{
    if (m_pSectionParser)
        m_pSectionParser.reset();
    if (m_pSection && m_pSection->m_pMessage)
    {
        delete m_pSection->m_pMessage->GetDocumentStream();
        m_pSection->m_pMessage->SetDocumentStream(nullptr);
    }
    m_pSection.reset();
    m_bSectionWriteFailed = false;
}

// Drops everything half built for the current line but keeps m_aLine, which invalid and
// framingLost still need for the response they send.
void INetIMAPClient_Impl::destroyLineState()
{
    m_pListEntry.reset();
    destroySection();
    m_pResponse.reset();
}

// The line is reset after the Link returns, so m_aLine and the parse state still describe the
// delivered line during the call.
INetIMAPScanner::Mode INetIMAPClient_Impl::deliver(INetIMAPResponse& rResponse)
{
    bool bOpen = callBack(rResponse, CALLBACK_BY_STATE);
    resetLine();
    return bOpen ? M::MODE_ATOM : M::MODE_STOP;
}

INetIMAPScanner::Mode INetIMAPClient_Impl::deliverOwned()
{
    // Ownership moves to a local before the Link runs. m_pResponse is then empty during the call,
    // and the response is freed when this method returns.
    std::unique_ptr<INetIMAPResponse> xResponse(std::move(m_pResponse));
    return deliver(*xResponse);
}

// Common exit for a token that does not fit the grammar. It drops the partial response and
// switches to Skip, so the rest of the line is collected and delivered as one invalid response. If
// the offending token is the line end itself, that response goes out at once.
INetIMAPScanner::Mode INetIMAPClient_Impl::invalid(const Token& rToken)
{
    // A section whose data had begun is lost: say so before the line.
    bool bAbandoned = m_eParse == PS::SectionData && m_pSection;
    std::uint32_t nNumber = 0;
    // The message number is fetched now because destroyLineState below frees the fetch response
    // that holds it. The type test is what permits the cast.
    if (bAbandoned && m_pResponse && m_pResponse->getType() == INetIMAPResponse::TYPE_FETCH)
        nNumber = static_cast<INetIMAPFetchResponse*>(m_pResponse.get())->m_nMessageNumber;
    if (bAbandoned)
    {
        // The section's stream is closed first: what it got is all there is.
        m_pSectionParser.reset();
        if (m_pSection->m_pMessage)
        {
            delete m_pSection->m_pMessage->GetDocumentStream();
            m_pSection->m_pMessage->SetDocumentStream(nullptr);
        }
        INetIMAPErrorResponse aError(IO_CANT_READ);
        aError.m_nMessageNumber = nNumber;
        // The section stays owned by the client and is destroyed right after this call, so the
        // Link can use the pointer during the call but must not keep it.
        aError.m_pSection = m_pSection.get();
        if (!callBack(aError, CALLBACK_BY_STATE))
        {
            destroyLineState();
            return M::MODE_STOP;
        }
    }
    destroyLineState();
    m_eParse = PS::Skip;
    if (rToken.m_eType == T::TOKEN_LINE_END)
    {
        INetIMAPInvalidResponse aInvalid(m_aLine);
        return deliver(aInvalid);
    }
    // Literals stay literals while the rest of the line is skipped, so
    // their data is never read as responses.
    return isSpecial(rToken, '{') ? M::MODE_BRACE_LITERAL : M::MODE_ASTRING;
}

// Ends the session when the token stream can no longer be followed. The Link gets the invalid
// line, then a read error, then the closed response. The first two calls can each end the sequence
// early by returning false.
INetIMAPScanner::Mode INetIMAPClient_Impl::framingLost()
{
    destroyLineState();
    INetIMAPInvalidResponse aInvalid(m_aLine);
    if (!callBack(aInvalid, CALLBACK_BY_STATE))
        return M::MODE_STOP;
    INetIMAPErrorResponse aError(IO_CANT_READ);
    if (!callBack(aError, CALLBACK_BY_STATE))
        return M::MODE_STOP;
    State eWas;
    {
        OGuard aGuard(m_aMutex);
        // The old state is saved before it is overwritten, because the closed response must go to
        // the unsolicited Link if the session was idle. CALLBACK_BY_STATE would see STATE_CLOSED
        // and pick the command Link.
        eWas = m_eState;
        m_eState = STATE_CLOSED;
    }
    // Scanner and transport are stopped before the closed response is sent, so the Link is told
    // about a connection that has already been shut down here.
    m_xScanner->stop();
    if (m_pPort)
    {
        m_pPort->releaseCommand();
        m_pPort->abortTransport();
    }
    INetIMAPClosedResponse aClosed;
    callBack(aClosed, eWas == STATE_IDLE ? CALLBACK_UNSOLICITED : CALLBACK_COMMAND);
    return M::MODE_STOP;
}

// Dispatches on m_eParse, which next sets together with the mode for the following token. The
// casts of m_pResponse below rely on parseKeyword having created the response type that belongs to
// the state it enters.
INetIMAPScanner::Mode INetIMAPClient_Impl::parse(const Token& rToken)
{
    bool bSpace = rToken.m_eType == T::TOKEN_SPACE;
    switch (m_eParse)
    {
    case PS::Begin:
        if (isSpecial(rToken, '*'))
        {
            m_bTagged = false;
            return next(PS::Keyword, M::MODE_ATOM);
        }
        if (rToken.m_eType == T::TOKEN_ATOM && rToken.m_aText.Equals("+"))
        {
            // A '+' line is accepted just while the port waits for one; at other times it is
            // skipped as invalid.
            if (!m_pPort || !m_pPort->isWaitingForContinuation())
                return invalid(rToken);
            m_nTextStart = m_aLine.Len();
            return next(PS::Continue, M::MODE_TEXT);
        }
        if (rToken.m_eType == T::TOKEN_ATOM)
        {
            // The tag is compared under the mutex because beginCommand writes it there. The guard
            // is cleared before invalid can run, since that may call a Link.
            OClearableGuard aGuard(m_aMutex);
            // The tag of a finished command stays in m_aTag, so the state test is what keeps a
            // late line with the old tag from being taken as a tagged response.
            bool bCommand = m_eState > STATE_IDLE && m_eState < STATE_CLOSED;
            bool bTag = bCommand && rToken.m_aText.Equals(m_aTag);
            aGuard.clear();
            if (bTag)
            {
                m_bTagged = true;
                return next(PS::Keyword, M::MODE_ATOM);
            }
        }
        return invalid(rToken);

    case PS::Keyword:
        if (bSpace)
            return M::MODE_ATOM;
        return parseKeyword(rToken);

    case PS::Status:
    case PS::Continue:
    case PS::Referral:
        // Nothing is parsed until the line end, because appendToLine is already collecting the
        // text. The three states then read it back from m_nTextStart.
        if (rToken.m_eType != T::TOKEN_LINE_END)
            return M::MODE_TEXT;
        if (m_eParse == PS::Status)
            return parseStatusLine();
        if (m_eParse == PS::Continue)
            return parseContinuation();
        {
            INetIMAPMailboxResponse aMailbox;
            // For "* MAILBOX a b " the text starts at offset 9, just behind the keyword. The copy
            // is " a b " and the trimmed result is "a b".
            aMailbox.m_aText = m_aLine.Copy(m_nTextStart);
            aMailbox.m_aText.EraseLeadingChars(' ').EraseTrailingChars(' ');
            return deliver(aMailbox);
        }

    case PS::Skip:
        if (rToken.m_eType != T::TOKEN_LINE_END)
            return isSpecial(rToken, '{') ? M::MODE_BRACE_LITERAL : M::MODE_ASTRING;
        {
            INetIMAPInvalidResponse aInvalid(m_aLine);
            return deliver(aInvalid);
        }

    case PS::LineEnd:
        // Trailing spaces are accepted before the line end; any other token makes an otherwise
        // complete response invalid.
        if (bSpace)
            return m_eMode;
        if (rToken.m_eType == T::TOKEN_LINE_END)
            return deliverOwned();
        return invalid(rToken);

    case PS::FlagsOpen:
    case PS::FlagList:
    case PS::FlagName:
    {
        auto& r = static_cast<INetIMAPFlagsResponse&>(*m_pResponse);
        if (bSpace && m_eParse != PS::FlagName)
            return M::MODE_ATOM;
        if (m_eParse == PS::FlagsOpen && isSpecial(rToken, '('))
            return next(PS::FlagList, M::MODE_ATOM);
        if (m_eParse == PS::FlagList)
        {
            if (isSpecial(rToken, ')'))
                return next(PS::LineEnd, M::MODE_ATOM);
            if (isSpecial(rToken, '\\'))
                return next(PS::FlagName, M::MODE_ATOM);
            // An atom beyond MAX_KEYWORDS falls through to invalid, so the whole line is refused
            // and no shortened list is delivered. The PERMANENTFLAGS code differs: it ignores the
            // surplus keywords.
            if (rToken.m_eType == T::TOKEN_ATOM && r.m_aKeywords.Count() < MAX_KEYWORDS)
            {
                r.m_aKeywords.append(rToken.m_aText);
                return M::MODE_ATOM;
            }
        }
        if (m_eParse == PS::FlagName && rToken.m_eType == T::TOKEN_ATOM)
        {
            r.m_nFlags |= imap::systemFlag(rToken.m_aText, false);
            return next(PS::FlagList, M::MODE_ATOM);
        }
        return invalid(rToken);
    }

    case PS::ListOpen:
    case PS::Attributes:
    case PS::AttributeName:
    case PS::Delimiter:
    case PS::Name:
    case PS::AfterName:
        return parseList(rToken);

    case PS::SearchNumbers:
    {
        if (bSpace)
            return M::MODE_ATOM;
        auto& r = static_cast<INetIMAPSearchResponse&>(*m_pResponse);
        std::uint32_t n = 0;
        // A line with no numbers is valid and delivers an empty result, which is how IMAP reports
        // a search without matches.
        if (rToken.m_eType == T::TOKEN_LINE_END)
            return deliverOwned();
        // Zero is refused because message numbers start at 1. The limit counts the ranges held,
        // not the numbers read, and is checked before the new number is added.
        if (isNumber(rToken, n) && n != 0 && r.m_aNumbers.getRangeCount() < MAX_SEARCH_RANGES)
        {
            r.m_aNumbers.add_Impl(n, n);
            return M::MODE_ATOM;
        }
        return invalid(rToken);
    }

    case PS::StatusMailbox:
    case PS::StatusAfterMailbox:
    case PS::StatusItems:
    case PS::StatusValue:
        return parseStatusItems(rToken);

    case PS::Capabilities:
    case PS::SkipAtom:
    {
        auto& r = static_cast<INetIMAPCapabilityResponse&>(*m_pResponse);
        if (m_eParse == PS::SkipAtom)
        {
            // A name too long for one token comes as parts followed by a closing atom. That atom
            // is consumed here without being compared, so the tail of a long unknown name cannot
            // be mistaken for a known capability.
            if (rToken.m_eType == T::TOKEN_ATOM)
                m_eParse = PS::Capabilities;
            if (rToken.m_eType == T::TOKEN_ATOM || rToken.m_eType == T::TOKEN_ATOM_PART)
                return M::MODE_ATOM;
            return invalid(rToken);
        }
        if (bSpace)
            return M::MODE_ATOM;
        if (rToken.m_eType == T::TOKEN_ATOM)
        {
            // The order of this table fixes the bits and must match the Capabilities flags: "IDLE"
            // at index 5 sets 1 << 5, which is 32. Names not in the table are ignored.
            static const char* const aNames[] = {"IMAP4",
                                                 "IMAP4REV1",
                                                 "ACL",
                                                 "QUOTA",
                                                 "LITERAL+",
                                                 "IDLE",
                                                 "MAILBOX-REFERRALS",
                                                 "LOGIN-REFERRALS",
                                                 "NAMESPACE",
                                                 "UIDPLUS",
                                                 "LOGINDISABLED"};
            for (unsigned i = 0; i < 11; ++i)
                if (imap::isWord(rToken.m_aText, aNames[i]))
                    r.m_nCapabilities |= 1u << i;
            return M::MODE_ATOM;
        }
        if (rToken.m_eType == T::TOKEN_ATOM_PART)
            return next(PS::SkipAtom, M::MODE_ATOM);
        if (rToken.m_eType == T::TOKEN_LINE_END)
        {
            {
                // The new set replaces the old one before the response goes out, so a Link that
                // calls getCapabilities already sees it.
                OGuard aGuard(m_aMutex);
                m_eCapabilities = Capabilities(r.m_nCapabilities);
                m_bCapabilitiesDetermined = true;
            }
            return deliverOwned();
        }
        return invalid(rToken);
    }

    case PS::NamespaceGroup:
    case PS::NamespaceList:
    case PS::NamespacePrefix:
    case PS::NamespaceDelimiter:
    case PS::NamespaceAfter:
    case PS::NamespaceExtension:
    case PS::NamespaceExtensionValues:
        return parseNamespace(rToken);

    case PS::Numeric:
    {
        if (bSpace)
            return M::MODE_ATOM;
        // EXISTS and RECENT carry a count, which may be 0. EXPUNGE and FETCH carry a message
        // number, so 0 is refused for them.
        if (isAtom(rToken, "EXISTS"))
            m_pResponse.reset(new INetIMAPExistsResponse(m_nNumber));
        else if (isAtom(rToken, "RECENT"))
            m_pResponse.reset(new INetIMAPRecentResponse(m_nNumber));
        else if (m_nNumber != 0 && isAtom(rToken, "EXPUNGE"))
            m_pResponse.reset(new INetIMAPExpungeResponse(m_nNumber));
        else if (m_nNumber != 0 && isAtom(rToken, "FETCH"))
        {
            m_pResponse.reset(new INetIMAPFetchResponse(m_nNumber));
            return next(PS::FetchOpen, M::MODE_ATOM);
        }
        else
            return invalid(rToken);
        return next(PS::LineEnd, M::MODE_ATOM);
    }

    default:
        // States without a case above end up here, so a new state that does not belong to FETCH
        // needs its own case.
        return parseFetch(rToken);
    }
}

// Turns the first word after '*' or the tag into m_eKeyword, checks that it may appear in the
// present state, and creates the response object that the following states fill.
INetIMAPScanner::Mode INetIMAPClient_Impl::parseKeyword(const Token& rToken)
{
    static const char* const aWords[] = {"OK",     "NO",         "BAD",      "PREAUTH", "BYE",
                                         "FLAGS",  "LIST",       "LSUB",     "MAILBOX", "SEARCH",
                                         "STATUS", "CAPABILITY", "NAMESPACE"};
    if (rToken.m_eType != T::TOKEN_ATOM)
        return invalid(rToken);
    bool bFound = false;
    for (unsigned i = 0; i < 13 && !bFound; ++i)
        if (imap::isWord(rToken.m_aText, aWords[i]))
        {
            // The table index is cast straight to Keyword, so table and enum must keep the same
            // order. The range tests against BYE and BAD below depend on it too.
            m_eKeyword = Keyword(i);
            bFound = true;
        }
    if (!bFound)
    {
        if (!isNumber(rToken, m_nNumber))
            return invalid(rToken);
        m_eKeyword = Keyword::Number;
    }
    bool bStatus = m_eKeyword <= Keyword::BYE;
    {
        OClearableGuard aGuard(m_aMutex);
        State eState = m_eState;
        aGuard.clear();
        bool bValid;
        // The greeting may be just OK, PREAUTH or BYE. Later PREAUTH is refused, and a tagged line
        // must be OK, NO or BAD: the command's tag followed by BYE, at index 4, lies above BAD at
        // index 2 and is invalid.
        if (eState == STATE_CONNECTING)
            bValid = m_eKeyword == Keyword::OK || m_eKeyword == Keyword::PREAUTH ||
                     m_eKeyword == Keyword::BYE;
        else
            bValid = m_eKeyword != Keyword::PREAUTH && (!m_bTagged || m_eKeyword <= Keyword::BAD);
        if (!bValid)
            return invalid(rToken);
    }
    if (bStatus)
    {
        m_nTextStart = m_aLine.Len();
        return next(PS::Status, M::MODE_TEXT);
    }
    switch (m_eKeyword)
    {
    case Keyword::FLAGS:
        m_pResponse.reset(new INetIMAPFlagsResponse);
        return next(PS::FlagsOpen, M::MODE_ATOM);
    case Keyword::LIST:
    case Keyword::LSUB:
        // LIST and LSUB share the response type and the grammar. m_eKeyword keeps them apart for
        // the one place in parseList where they differ.
        m_pResponse.reset(new INetIMAPListResponse);
        m_pListEntry.reset(new INetIMAPListEntry);
        return next(PS::ListOpen, M::MODE_ATOM);
    case Keyword::MAILBOX:
        m_nTextStart = m_aLine.Len();
        return next(PS::Referral, M::MODE_TEXT);
    case Keyword::SEARCH:
        m_pResponse.reset(new INetIMAPSearchResponse);
        return next(PS::SearchNumbers, M::MODE_ATOM);
    case Keyword::STATUS:
        m_pResponse.reset(new INetIMAPStatusResponse);
        return next(PS::StatusMailbox, M::MODE_ASTRING);
    case Keyword::CAPABILITY:
        m_pResponse.reset(new INetIMAPCapabilityResponse);
        return next(PS::Capabilities, M::MODE_ATOM);
    case Keyword::NAMESPACE:
        m_pResponse.reset(new INetIMAPNamespaceResponse);
        m_nNamespaceKind = 0;
        return next(PS::NamespaceGroup, M::MODE_ATOM);
    default:
        return next(PS::Numeric, M::MODE_ATOM);
    }
}

// Completes a status line in a fixed order: read the code, update the session under the mutex,
// release the port, then call the Link. By then a finished command has left the state idle, or
// closed after a logout.
INetIMAPScanner::Mode INetIMAPClient_Impl::parseStatusLine()
{
    INetIMAPStateResponse aResponse;
    readCode(aResponse);
    aResponse.m_bTagged = m_bTagged;
    static const INetIMAPStateResponse::Result aResults[] = {
        INetIMAPStateResponse::RESULT_OK, INetIMAPStateResponse::RESULT_NO,
        INetIMAPStateResponse::RESULT_BAD, INetIMAPStateResponse::RESULT_PREAUTH,
        INetIMAPStateResponse::RESULT_BYE};
    aResponse.m_eResult = aResults[unsigned(m_eKeyword) <= 4 ? unsigned(m_eKeyword) : 0];

    State eWas;
    bool bAbort = false;
    {
        OGuard aGuard(m_aMutex);
        // Routing uses the state from before the change. A tagged response sets STATE_IDLE, so a
        // choice by the current state would send the command's own result to the unsolicited Link.
        eWas = m_eState;
        bool bOK = m_eKeyword == Keyword::OK;
        if (eWas == STATE_CONNECTING)
        {
            if (!m_bTagged && m_eKeyword == Keyword::PREAUTH)
                m_bAuthenticated = true;
            m_eState = STATE_IDLE;
        }
        if (m_bTagged)
        {
            // Just a tagged OK to a logout closes the session. The test further down then keeps
            // STATE_CLOSED from being overwritten, while NO or BAD returns the state to idle and
            // leaves the transport open.
            if (eWas == STATE_LOGOUT && bOK)
            {
                m_eState = STATE_CLOSED;
                bAbort = true;
            }
            if (eWas == STATE_LOGIN && bOK)
                m_bAuthenticated = true;
            // A failed SELECT leaves no mailbox selected on an IMAP server, not even the earlier
            // one, so the name is cleared. For CLOSE it is the other way round: the name goes when
            // the command succeeds.
            if (eWas == STATE_SELECT && !bOK)
                m_aSelectedMailbox.Clear();
            if (eWas == STATE_CLOSE && bOK)
                m_aSelectedMailbox.Clear();
            // The body stream Link serves a single fetch and is dropped whatever the result, so it
            // cannot carry over to the next one.
            if (eWas == STATE_FETCH || eWas == STATE_UID_FETCH)
                m_aBodyStreamLink = Link();
            if (m_eState != STATE_CLOSED)
                m_eState = STATE_IDLE;
        }
    }
    if (bAbort)
        m_xScanner->stop();
    if (m_pPort)
    {
        // A tagged response ends the command, the greeting the opening.
        if (m_bTagged || eWas == STATE_CONNECTING)
            m_pPort->releaseCommand();
        if (bAbort)
            m_pPort->abortTransport();
    }
    bool bOpen = callBack(aResponse, eWas == STATE_IDLE ? CALLBACK_UNSOLICITED : CALLBACK_COMMAND);
    // The response may point at m_aCodeKeywords, so the list is emptied after the Link has
    // returned, not before.
    m_aCodeKeywords.clear();
    resetLine();
    return bOpen ? M::MODE_ATOM : M::MODE_STOP;
}

// Answers a '+' line. A recognised response code is reported first, then the port continues the
// waiting command; plain text without a code is not reported.
INetIMAPScanner::Mode INetIMAPClient_Impl::parseContinuation()
{
    INetIMAPContinueCodeResponse aResponse;
    readCode(aResponse);
    bool bOpen = true;
    if (aResponse.m_eCode != INetIMAPCodeResponse::CODE_NONE)
        bOpen = callBack(aResponse, CALLBACK_BY_STATE);
    m_aCodeKeywords.clear();
    if (!bOpen)
        return M::MODE_STOP;
    if (m_pPort && !m_pPort->continueCommand())
    {
        m_pPort->releaseCommand();
        {
            OGuard aGuard(m_aMutex);
            // The state goes back to idle before the error is sent, which is why the command Link
            // is named explicitly below. A state that is already closed is left closed.
            if (m_eState != STATE_CLOSED)
                m_eState = STATE_IDLE;
        }
        INetIMAPErrorResponse aError(IO_CANT_WRITE);
        if (!callBack(aError, CALLBACK_COMMAND))
            return M::MODE_STOP;
    }
    resetLine();
    return M::MODE_ATOM;
}

// Runs parseResponseText on the current line and copies its results into the response. m_pKeywords
// is set for PERMANENTFLAGS alone and points to a member list that the callers clear after the
// Link, so a Link that wants the keywords later must copy them.
void INetIMAPClient_Impl::readCode(INetIMAPCodeResponse& rResponse)
{
    unsigned char bNew = 0;
    unsigned long nNumber = 0;
    rResponse.m_eCode = parseResponseText(rResponse.m_nPermanentFlags, m_aCodeKeywords, bNew,
                                          nNumber, rResponse.m_aText);
    rResponse.m_bNewKeywordsAllowed = bNew != 0;
    rResponse.m_nNumber = std::uint32_t(nNumber);
    if (rResponse.m_eCode == INetIMAPCodeResponse::CODE_PERMANENTFLAGS)
        rResponse.m_pKeywords = &m_aCodeKeywords;
}

// Splits status text into a bracketed code and the readable text. " [UNSEEN 12] First unseen"
// gives CODE_UNSEEN, number 12 and text "First unseen". An unknown or malformed code is no error:
// "[UNSEEN 0] x" gives CODE_NONE and keeps the whole text, bracket included.
INetIMAPCodeResponse::Code
INetIMAPClient_Impl::parseResponseText(std::uint32_t& rFlags, INetIMAPFlagKeywordList& rKeywords,
                                       unsigned char& rNewKeywordsAllowed, unsigned long& rNumber,
                                       String& rText)
{
    using C = INetIMAPCodeResponse;
    const char* pLine = m_aLine.GetBuffer();
    // The start is held within the line, so the length passed to the cursor cannot wrap below
    // zero.
    StrLen nStart = m_nTextStart < m_aLine.Len() ? m_nTextStart : m_aLine.Len();
    Cursor c(pLine + nStart, m_aLine.Len() - nStart);
    auto skipSpaces = [&c]() { c.span([](unsigned char x) { return x == ' '; }); };
    skipSpaces();
    std::size_t nPlain = c.position(); // text start when no code is recognised
    C::Code eCode = C::CODE_NONE;
    std::size_t nTextAt = nPlain;
    if (c.expect('['))
    {
        skipSpaces();
        std::string_view aWord = c.span([](unsigned char x) { return isWordChar(x) && x != ']'; });
        static const char* const aCodes[] = {"ALERT",       "PARSE",      "PERMANENTFLAGS",
                                             "READ-ONLY",   "READ-WRITE", "TRYCREATE",
                                             "UIDVALIDITY", "UNSEEN"};
        String aName(aWord.data(), StrLen(aWord.size()));
        for (unsigned i = 0; i < 8 && !aWord.empty(); ++i)
            if (imap::isWord(aName, aCodes[i]))
                eCode = C::Code(i + 1);
        skipSpaces();
        if (eCode == C::CODE_PERMANENTFLAGS)
        {
            rFlags = 0;
            rNewKeywordsAllowed = 0;
            rKeywords.clear();
            bool bDone = false;
            if (!c.expect('('))
                eCode = C::CODE_NONE;
            bool bBackslash = false;
            // Reads the flags up to ')'. In "(\Seen \* Work)" the backslash makes Seen a system
            // flag and '*' the permission for new keywords, while Work is a plain keyword. The
            // loop ends because each branch consumes a character or gives up the code; a second
            // backslash or a ')' straight after one gives it up.
            while (eCode != C::CODE_NONE && !bDone)
            {
                skipSpaces();
                int x = c.peek();
                if (x < 0)
                    eCode = C::CODE_NONE; // the line ended inside the list
                else if (x == ')')
                {
                    c.skip(1);
                    if (bBackslash)
                        eCode = C::CODE_NONE;
                    bDone = true;
                }
                else if (x == '\\')
                {
                    c.skip(1);
                    if (bBackslash)
                        eCode = C::CODE_NONE;
                    bBackslash = true;
                }
                else if (x == '*')
                {
                    c.skip(1);
                    if (bBackslash)
                        rNewKeywordsAllowed = 1;
                    bBackslash = false;
                }
                else if (!isWordChar(static_cast<unsigned char>(x)))
                    c.skip(1);
                else
                {
                    std::string_view aFlag = c.span(isWordChar);
                    String aText(aFlag.data(), StrLen(aFlag.size()));
                    if (bBackslash)
                        rFlags |= imap::systemFlag(aText, false);
                    else if (rKeywords.Count() < MAX_KEYWORDS)
                        rKeywords.append(aText);
                    bBackslash = false;
                }
            }
        }
        else if (eCode == C::CODE_UIDVALIDITY || eCode == C::CODE_UNSEEN)
        {
            std::uint32_t n = 0;
            // A number that is missing, unreadable or 0 turns the code into plain text, so rNumber
            // is written just for a usable value.
            if (c.number(n) && n != 0)
                rNumber = n;
            else
                eCode = C::CODE_NONE;
        }
        skipSpaces();
        // The code counts once its ']' has been found. A missing bracket or extra words before it
        // fall back to CODE_NONE.
        if (eCode != C::CODE_NONE && !c.failed() && c.expect(']'))
        {
            skipSpaces();
            nTextAt = c.position();
        }
        else
            eCode = C::CODE_NONE;
        // A list that broke off may already have filled flags and keywords. They are cleared here,
        // so partial results do not reach the response.
        if (eCode != C::CODE_PERMANENTFLAGS)
        {
            rFlags = 0;
            rNewKeywordsAllowed = 0;
            rKeywords.clear();
        }
    }
    if (eCode == C::CODE_NONE)
        nTextAt = nPlain;
    rText = String(pLine + nStart + nTextAt, StrLen(m_aLine.Len() - nStart - nTextAt));
    rText.EraseTrailingChars(' ');
    return eCode;
}

// Adds a further token to a mailbox name. If the result would exceed LINE_LIMIT the name stays
// unchanged and false is returned, which the callers turn into an invalid line.
bool INetIMAPClient_Impl::appendToName(String& rName, const Token& rToken)
{
    if (std::size_t(rName.Len()) + rToken.m_aText.Len() > LINE_LIMIT)
        return false;
    rName += rToken.m_aText;
    return true;
}

// Reads attributes, delimiter and name of a LIST or LSUB line into m_pListEntry. A case that
// cannot use its token breaks out of the switch and reaches the shared invalid at the end.
INetIMAPScanner::Mode INetIMAPClient_Impl::parseList(const Token& rToken)
{
    bool bSpace = rToken.m_eType == T::TOKEN_SPACE;
    INetIMAPListEntry& rEntry = *m_pListEntry;
    switch (m_eParse)
    {
    case PS::ListOpen:
        if (bSpace)
            return M::MODE_ATOM;
        if (isSpecial(rToken, '('))
            return next(PS::Attributes, M::MODE_ATOM);
        break;
    case PS::Attributes:
        if (bSpace)
            return M::MODE_ATOM;
        if (isSpecial(rToken, ')'))
            return next(PS::Delimiter, M::MODE_ATOM_OR_QUOTED);
        if (isSpecial(rToken, '\\'))
            return next(PS::AttributeName, M::MODE_ATOM);
        break;
    case PS::AttributeName:
        if (rToken.m_eType == T::TOKEN_ATOM)
        {
            // The index gives the attribute bit, so "NOSELECT" at 2 sets 4. Unknown attributes are
            // skipped without failing the line.
            static const char* const aNames[] = {"MARKED", "NOINFERIORS", "NOSELECT", "UNMARKED"};
            for (unsigned i = 0; i < 4; ++i)
                if (imap::isWord(rToken.m_aText, aNames[i]))
                    rEntry.m_nAttributes |= 1u << i;
            return next(PS::Attributes, M::MODE_ATOM);
        }
        break;
    case PS::Delimiter:
        if (bSpace)
            return M::MODE_ATOM_OR_QUOTED;
        if (isAtom(rToken, "NIL") ||
            (rToken.m_eType == T::TOKEN_QUOTED && rToken.m_aText.Len() == 1))
        {
            // NIL is stored as delimiter 0, meaning that there is no hierarchy. A quoted delimiter
            // must be exactly one character long.
            rEntry.m_cDelimiter = rToken.m_eType == T::TOKEN_QUOTED ? rToken.m_aText[0] : 0;
            return next(PS::Name, M::MODE_ASTRING);
        }
        break;
    case PS::Name:
        if (bSpace)
            return M::MODE_ASTRING;
        if (rToken.m_eType == T::TOKEN_LINE_END && m_eKeyword == Keyword::LSUB)
        {
            // An LSUB line that ends at the name is dropped.
            destroyLineState();
            resetLine();
            return M::MODE_ATOM;
        }
        if (isNameSpecial(rToken) || rToken.m_eType == T::TOKEN_ATOM || isString(rToken))
        {
            rEntry.m_aName = rToken.m_aText;
            // Just the bare atom NIL marks the name as nil; a quoted "NIL" is an ordinary mailbox
            // name.
            rEntry.m_bNilName = isAtom(rToken, "NIL");
            // An unquoted name such as foo%bar arrives as the tokens foo, % and bar, so it may go
            // on in AfterName. A quoted or literal name is complete with its one token.
            m_bNameContinues = !isString(rToken);
            return next(PS::AfterName, M::MODE_ATOM);
        }
        break;
    case PS::AfterName:
        if (bSpace)
        {
            // A space ends the name: after it the line end is still accepted, but another atom
            // makes the line invalid.
            m_bNameContinues = false;
            return M::MODE_ATOM;
        }
        if (m_bNameContinues && (isNameSpecial(rToken) || rToken.m_eType == T::TOKEN_ATOM))
        {
            if (!appendToName(rEntry.m_aName, rToken))
                break;
            // Further text proves that a leading NIL was just the start of a longer name, such as
            // NIL%.
            rEntry.m_bNilName = false;
            return M::MODE_ATOM;
        }
        if (rToken.m_eType == T::TOKEN_LINE_END)
        {
            // The entry moves into the response and leaves m_pListEntry empty; parseKeyword
            // creates a new one for the next line.
            static_cast<INetIMAPListResponse&>(*m_pResponse)
                .m_aEntries.push_back(std::move(m_pListEntry));
            return deliverOwned();
        }
        break;
    default:
        break;
    }
    return invalid(rToken);
}

// Reads the mailbox name and then pairs of item and number up to ')'. An empty pair of brackets is
// accepted and leaves m_nPresent without additions.
INetIMAPScanner::Mode INetIMAPClient_Impl::parseStatusItems(const Token& rToken)
{
    bool bSpace = rToken.m_eType == T::TOKEN_SPACE;
    auto& r = static_cast<INetIMAPStatusResponse&>(*m_pResponse);
    switch (m_eParse)
    {
    case PS::StatusMailbox:
        if (bSpace)
            return M::MODE_ASTRING;
        if (isNameSpecial(rToken) || rToken.m_eType == T::TOKEN_ATOM || isString(rToken))
        {
            r.m_aMailbox = rToken.m_aText;
            m_bNameContinues = !isString(rToken);
            return next(PS::StatusAfterMailbox, M::MODE_ATOM);
        }
        break;
    case PS::StatusAfterMailbox:
        if (bSpace)
        {
            m_bNameContinues = false;
            return M::MODE_ATOM;
        }
        // The opening bracket ends the name even when no space stands before it.
        if (isSpecial(rToken, '('))
            return next(PS::StatusItems, M::MODE_ATOM);
        if (m_bNameContinues && (isNameSpecial(rToken) || rToken.m_eType == T::TOKEN_ATOM) &&
            appendToName(r.m_aMailbox, rToken))
            return M::MODE_ATOM;
        break;
    case PS::StatusItems:
        if (bSpace)
            return M::MODE_ATOM;
        if (isSpecial(rToken, ')'))
            return next(PS::LineEnd, M::MODE_ATOM);
        if (rToken.m_eType == T::TOKEN_ATOM)
        {
            static const char* const aNames[] = {"MESSAGES", "RECENT", "UIDNEXT", "UIDVALIDITY",
                                                 "UNSEEN"};
            // An item outside the table fails the line, in contrast to unknown capabilities and
            // list attributes, which are skipped.
            for (unsigned i = 0; i < 5; ++i)
                if (imap::isWord(rToken.m_aText, aNames[i]))
                {
                    m_nStatusAttribute = 1u << i;
                    return next(PS::StatusValue, M::MODE_ATOM);
                }
        }
        break;
    case PS::StatusValue:
    {
        if (bSpace)
            return M::MODE_ATOM;
        std::uint32_t n = 0;
        if (!isNumber(rToken, n))
            break;
        // The fields stand in the same order as the item names above. For "UIDNEXT 4392" the index
        // is 2, so bit 4 was remembered, m_nUidNext becomes 4392 and bit 4 is set in m_nPresent.
        // That bit tells a reported 0 from an item that was not sent. If an item is repeated, the
        // last value stays.
        std::uint32_t* aFields[] = {&r.m_nMessages, &r.m_nRecent, &r.m_nUidNext, &r.m_nUidValidity,
                                    &r.m_nUnseen};
        for (unsigned i = 0; i < 5; ++i)
            if (m_nStatusAttribute == (1u << i))
                *aFields[i] = n;
        r.m_nPresent |= m_nStatusAttribute;
        return next(PS::StatusItems, M::MODE_ATOM);
    }
    default:
        break;
    }
    return invalid(rToken);
}

// Called when a group is closed or given as NIL. It moves on to the next kind, and after
// KIND_SHARED just the line end may follow.
INetIMAPScanner::Mode INetIMAPClient_Impl::endNamespaceGroup()
{
    if (m_nNamespaceKind >= INetIMAPNamespaceResponse::KIND_SHARED)
        return next(PS::LineEnd, M::MODE_ATOM);
    ++m_nNamespaceKind;
    return next(PS::NamespaceGroup, M::MODE_ATOM);
}

// Reads the namespace groups in the order of their kinds. Prefix and delimiter wait in members
// until the ')' of their entry, because extension data may still come between.
INetIMAPScanner::Mode INetIMAPClient_Impl::parseNamespace(const Token& rToken)
{
    bool bSpace = rToken.m_eType == T::TOKEN_SPACE;
    if (bSpace && m_eParse != PS::NamespaceExtensionValues)
        return m_eMode;
    auto& r = static_cast<INetIMAPNamespaceResponse&>(*m_pResponse);
    switch (m_eParse)
    {
    case PS::NamespaceGroup:
        if (isAtom(rToken, "NIL"))
            return endNamespaceGroup();
        if (isSpecial(rToken, '('))
            return next(PS::NamespaceList, M::MODE_ATOM);
        break;
    case PS::NamespaceList:
        if (isSpecial(rToken, '('))
            return next(PS::NamespacePrefix, M::MODE_ASTRING);
        if (isSpecial(rToken, ')'))
            return endNamespaceGroup();
        break;
    case PS::NamespacePrefix:
        // The prefix must be a quoted string or a literal; an unquoted atom makes the line
        // invalid.
        if (isString(rToken))
        {
            m_aNamespacePrefix = rToken.m_aText;
            return next(PS::NamespaceDelimiter, M::MODE_ATOM_OR_QUOTED);
        }
        break;
    case PS::NamespaceDelimiter:
        if (isAtom(rToken, "NIL") ||
            (rToken.m_eType == T::TOKEN_QUOTED && rToken.m_aText.Len() == 1))
        {
            m_cNamespaceDelimiter = rToken.m_eType == T::TOKEN_QUOTED ? rToken.m_aText[0] : 0;
            return next(PS::NamespaceAfter, M::MODE_ASTRING);
        }
        break;
    case PS::NamespaceAfter:
        if (isSpecial(rToken, ')'))
        {
            // The limit applies to all groups of the response together. One entry too many makes
            // the whole line invalid.
            if (r.count() >= MAX_NAMESPACES)
                break;
            auto* pNamespace = new INetIMAPNamespace;
            pNamespace->m_aPrefix = m_aNamespacePrefix;
            pNamespace->m_cDelimiter = m_cNamespaceDelimiter;
            r.addNamespace(INetIMAPNamespaceResponse::NamespaceKind(m_nNamespaceKind), pNamespace);
            return next(PS::NamespaceList, M::MODE_ATOM);
        }
        // A string after the delimiter opens an extension: a name followed by a bracketed list of
        // strings. In ("a." "." "X" ("1" "2")) the parts "X", "1" and "2" are checked for form and
        // dropped, and the state returns here for a further extension or the closing bracket.
        if (isString(rToken))
            return next(PS::NamespaceExtension, M::MODE_ATOM);
        break;
    case PS::NamespaceExtension:
        if (isSpecial(rToken, '('))
            return next(PS::NamespaceExtensionValues, M::MODE_ASTRING);
        break;
    case PS::NamespaceExtensionValues:
        if (bSpace || isString(rToken))
            return M::MODE_ASTRING;
        if (isSpecial(rToken, ')'))
            return next(PS::NamespaceAfter, M::MODE_ASTRING);
        break;
    default:
        break;
    }
    return invalid(rToken);
}

} // namespace inet
