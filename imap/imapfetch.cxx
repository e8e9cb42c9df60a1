// FETCH response items: flags, sizes, dates, envelopes rendered as RFC 5322
// address lists, skipped body structures, and body sections streamed into a
// message and the application's stream.
#include "imap/imapclient_parser.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charclass.hxx>
#include <inet/platform/stream.hxx>

#include "imap/imapresponsetext.hxx"
#include "imap/imaptoken.hxx"
#include "platform/cursor.hxx"

#include <cstring>

namespace inet
{
using namespace imap; // the token tests and the text helpers

namespace
{
using T = INetIMAPScannerToken;
using M = INetIMAPScanner;
using BS = INetIMAPBodySectionDescriptor;

// The US-ASCII controls, tab and DEL included; bytes from 0x80 up do not count.
bool isCtl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool hasCtl(const String& r)
{
    const char* p = r.GetBuffer();
    for (StrLen i = 0; i < r.Len(); ++i)
        if (isCtl(static_cast<unsigned char>(p[i])))
            return true;
    return false;
}

// Envelope text goes into a single header line: CR, LF and the other
// controls become spaces. Returns r itself when it has none (the usual
// case), else rCopy made clean.
const String& oneLine(const String& r, String& rCopy)
{
    // The result may refer to rCopy, so it holds good only until rCopy is used again. A caller
    // sharing one copy between fields must use each result before asking for the next.
    if (!hasCtl(r))
        return r;
    rCopy = r;
    for (StrLen i = 0; i < rCopy.Len(); ++i)
        if (isCtl(static_cast<unsigned char>(rCopy[i])))
            rCopy.SetChar(i, ' ');
    return rCopy;
}

// The atext characters of RFC 5322. The dot is not among them; isDotAtom deals with it.
bool isAText(unsigned char c)
{
    return sys::isAlnum(c) || (c < 0x80 && std::string_view("!#$%&'*+-/=?^_`{|}~").find(char(c)) !=
                                               std::string_view::npos);
}

bool isDotAtom(const String& r)
{
    if (r.IsEmpty())
        return false;
    const char* p = r.GetBuffer();
    // Starts as if a dot came before, so a leading dot fails by the same test as a doubled one;
    // the final test catches a trailing dot. "a.b" passes, while ".a", "a..b" and "a." fail.
    bool bPrevDot = true;
    for (StrLen i = 0; i < r.Len(); ++i)
    {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '.')
        {
            if (bPrevDot)
                return false;
            bPrevDot = true;
        }
        else if (isAText(c))
            bPrevDot = false;
        else
            return false;
    }
    return !bPrevDot;
}

// A local part: a dot-atom as it is, anything else as a quoted string.
void appendLocalPart(String& rOut, const String& r)
{
    if (isDotAtom(r))
    {
        imap::appendText(rOut, r);
        return;
    }
    // Double quote and backslash get a backslash before them and other bytes go through unchanged:
    // a"b becomes "a\"b". An empty local part comes out as two quotes.
    imap::appendText(rOut, "\"", 1);
    const char* p = r.GetBuffer();
    for (StrLen i = 0; i < r.Len(); ++i)
    {
        if (p[i] == '"' || p[i] == '\\')
            imap::appendText(rOut, "\\", 1);
        imap::appendText(rOut, p + i, 1);
    }
    imap::appendText(rOut, "\"", 1);
}

// A domain: a dot-atom as it is, an address literal kept, anything else
// made an address literal of its text without brackets and backslashes.
void appendDomain(String& rOut, const String& r)
{
    if (isDotAtom(r))
    {
        imap::appendText(rOut, r);
        return;
    }
    const char* p = r.GetBuffer();
    StrLen n = r.Len();
    // The brackets are written here in either case, so the loop's bounds step over those of an
    // existing literal. Inner brackets are dropped, as one could close the literal early: "[x]"
    // stays "[x]", "a]b" becomes "[ab]" and an empty domain "[]". Asking for n >= 2 keeps a lone
    // bracket from counting as a pair.
    bool bLiteral = n >= 2 && p[0] == '[' && p[n - 1] == ']';
    imap::appendText(rOut, "[", 1);
    for (StrLen i = bLiteral ? 1 : 0; i < n - (bLiteral ? 1 : 0); ++i)
        if (p[i] != '[' && p[i] != ']' && p[i] != '\\')
            imap::appendText(rOut, p + i, 1);
    imap::appendText(rOut, "]", 1);
}

// Characters that force quotes around a word but need no backslash inside them. appendPhrase tests
// for CR, double quote and backslash before it calls this.
bool isPhraseSpecial(unsigned char c)
{
    return isCtl(c) || c >= 0x7F ||
           std::string_view("(),.:;<>@[]").find(char(c)) != std::string_view::npos;
}
} // namespace

namespace
{
// The phrase of rText (see makeRFC822Phrase), appended to rOut.
void appendPhrase(String& rOut, const String& rText)
{
    const char* p = rText.GetBuffer();
    StrLen n = rText.Len();
    StrLen i = 0;
    bool bWord = false;
    // Linear white space at k: its length, or 0.
    auto lws = [p, n](StrLen k) -> StrLen
    {
        if (k >= n)
            return 0;
        char c = p[k];
        if (c == ' ' || c == '\t')
            return 1;
        // A line break counts as white space only when a blank follows, as in a folded header
        // line: CR LF and a blank are 3 bytes, a lone CR or LF and a blank 2. Without the blank it
        // becomes part of a word.
        if (c == '\r' && k + 2 < n && p[k + 1] == '\n' && sys::isBlank(p[k + 2]))
            return 3;
        if ((c == '\r' || c == '\n') && k + 1 < n && sys::isBlank(p[k + 1]))
            return 2;
        return 0;
    };
    // Alternates between white space, copied unchanged, and words, each written by itself as an
    // atom or a quoted string: Dept. of Mail becomes "Dept." of Mail, with quotes around the first
    // word alone.
    while (i < n)
    {
        StrLen w = lws(i);
        if (w)
        {
            imap::appendText(rOut, p + i, w);
            i = StrLen(i + w);
            continue;
        }
        StrLen nStart = i;
        bool bEscape = false, bQuote = false;
        // lws(i) was 0 on entry, so a word takes at least one byte and the outer loop moves on.
        while (i < n && !lws(i))
        {
            unsigned char c = static_cast<unsigned char>(p[i]);
            if (c == '\r' || c == '"' || c == '\\')
                bEscape = true;
            else if (isPhraseSpecial(c))
                bQuote = true;
            ++i;
        }
        bWord = true;
        // The word is written only now, because its last character may still decide between the
        // forms. Escaping includes the quotes, so bQuote matters only in the other branch.
        if (bEscape)
        {
            imap::appendText(rOut, "\"", 1);
            for (StrLen k = nStart; k < i; ++k)
            {
                if (p[k] == '\r' || p[k] == '"' || p[k] == '\\')
                    imap::appendText(rOut, "\\", 1);
                imap::appendText(rOut, p + k, 1);
            }
            imap::appendText(rOut, "\"", 1);
        }
        else
        {
            if (bQuote)
                imap::appendText(rOut, "\"", 1);
            imap::appendText(rOut, p + nStart, i - nStart);
            if (bQuote)
                imap::appendText(rOut, "\"", 1);
        }
    }
    // A phrase needs at least one word, so an empty or all-blank text gets an empty quoted string.
    if (!bWord)
        imap::appendText(rOut, "\"\"", 2);
}
} // namespace

// Folded line breaks in rText are kept as white space. renderAddress cleans its texts with oneLine
// before it uses appendPhrase; this function does not.
String INetIMAPClient_Impl::makeRFC822Phrase(const String& rText)
{
    String aOut;
    appendPhrase(aOut, rText);
    return aOut;
}

// The cast checks nothing, so this may be called only while m_pResponse holds a fetch response.
INetIMAPFetchResponse& INetIMAPClient_Impl::fetch()
{
    return static_cast<INetIMAPFetchResponse&>(*m_pResponse);
}

bool INetIMAPClient_Impl::parseDate(const String& rText, Date& rDate, Time& rTime)
{
    // Made on first use and kept for later dates.
    if (!m_pDateParser)
        m_pDateParser.reset(new INetCoreRFC822Message);
    // An IMAP date-time ("17-Jul-1996 02:44:25 -0700") read as RFC 822.
    String aText(rText);
    // A one-digit day may come padded with a blank, as in " 7-Jul-1996". Left in place, that blank
    // would be the first one found and the hyphens after it would stay.
    aText.EraseLeadingChars(' ');
    StrLen nSpace = aText.Search(' ');
    // Hyphens are replaced only before the first blank, so the sign of a zone such as -0700
    // survives. An envelope date such as "Wed, 17 Jul 1996" has its first blank after the comma
    // and passes unchanged.
    if (nSpace != STRING_NOTFOUND)
        for (StrLen i = 0; i < nSpace; ++i)
            if (aText[i] == '-')
                aText.SetChar(i, ' ');
    // Parsed into locals, so a date that fails leaves the caller's values alone.
    Date aDate(0, 0, 0);
    Time aTime(0, 0);
    if (!m_pDateParser->ParseDateField(aText, aDate, aTime) || !aDate.IsValid() || !aTime.IsValid())
        return false;
    rDate = aDate;
    rTime = aTime;
    return true;
}

// Appends one address structure to m_aAddressText. A NIL host marks group syntax: with a mailbox
// it opens a group of that name, without one it closes the group. m_eSeparator remembers what was
// written last and so decides what goes before the next entry.
void INetIMAPClient_Impl::renderAddress(const String& rHost, bool bHostNil)
{
    // Indexed by the numeric value of m_eSeparator, so the order must follow the Separator
    // enumeration.
    static const char* const aSeparators[] = {"", " ", ", "};
    String& rText = m_aAddressText;
    String aCopy;
    if (bHostNil && m_bMailboxNil)
    {
        // The semicolon that closes a group takes no separator before it, so this case comes ahead
        // of the lookup.
        imap::appendText(rText, ";", 1);
        m_eSeparator = Separator::AfterAddress;
        return;
    }
    const char* pSeparator = aSeparators[unsigned(m_eSeparator)];
    imap::appendText(rText, pSeparator, std::strlen(pSeparator));
    if (bHostNil)
    {
        appendPhrase(rText, oneLine(m_aAddrMailbox, aCopy));
        imap::appendText(rText, ":", 1);
        m_eSeparator = Separator::AfterGroupName;
        return;
    }
    // Name "Help Desk", mailbox "help" and host "h" give Help Desk <help@h>. A route goes inside
    // the angle brackets, with a colon after it.
    if (!m_aAddrName.IsEmpty())
    {
        appendPhrase(rText, oneLine(m_aAddrName, aCopy));
        imap::appendText(rText, " ", 1);
    }
    imap::appendText(rText, "<", 1);
    if (!m_aAddrRoute.IsEmpty())
    {
        imap::appendText(rText, oneLine(m_aAddrRoute, aCopy));
        imap::appendText(rText, ":", 1);
    }
    appendLocalPart(rText, oneLine(m_aAddrMailbox, aCopy));
    imap::appendText(rText, "@", 1);
    appendDomain(rText, oneLine(rHost, aCopy));
    imap::appendText(rText, ">", 1);
    m_eSeparator = Separator::AfterAddress;
}

// Ends one of the envelope's six address lists, numbered 0 to 5 by m_nAddressList, and picks what
// is read next. With bNonNil false the field and its bit are left alone, while an empty pair of
// parentheses sets the bit with an empty text.
INetIMAPScanner::Mode INetIMAPClient_Impl::doneFetchResponseEnvelopeAdr(bool bNonNil)
{
    INetIMAPFetchResponse& r = fetch();
    if (bNonNil)
    {
        if (String* pField = r.addressField(m_nAddressList))
            *pField = m_aAddressText;
        // The shift needs the ENV_ bits of the six lists to be adjacent and in the order in which
        // the envelope sends them.
        r.m_nEnvelope |= INetIMAPFetchResponse::ENV_FROM << m_nAddressList;
    }
    m_aAddressText.Clear();
    // After list 5 comes In-Reply-To, a string and not a parenthesis, so the scanner mode changes
    // along with the state.
    if (m_nAddressList < 5)
    {
        ++m_nAddressList;
        return next(PS::AddressList, M::MODE_ATOM);
    }
    return next(PS::EnvInReplyTo, M::MODE_ASTRING);
}

// Starts the section that the following tokens fill, dropping one left unfinished. False at the
// limit makes the callers reject the token. SECTION_NONE leaves the kind to be set while the
// bracketed part is parsed.
bool INetIMAPClient_Impl::newBodySection(BS::SectionText eText)
{
    if (fetch().m_aBodySections.size() >= MAX_BODY_SECTIONS)
        return false;
    destroySection();
    m_pSection.reset(new INetIMAPFetchResponseBodySection);
    if (eText != BS::SECTION_NONE)
        m_pSection->appendSectionText(eText);
    return true;
}

void INetIMAPClient_Impl::createFetchResponseBodySectionParser()
{
    // The parser points to the message, so it must go before the message is replaced.
    m_pSectionParser.reset();
    if (m_pSection->m_pMessage)
    {
        delete m_pSection->m_pMessage->GetDocumentStream();
        m_pSection->m_pMessage->SetDocumentStream(nullptr);
    }
    m_bSectionWriteFailed = false;
    m_pSection->m_pMessage.reset(new INetCoreNewsMessage);
    if (m_aBodyStreamLink.IsSet())
    {
        // By now the section holds its kind, part numbers and origin, so the application can
        // choose the stream by them. Without a link there is no stream, and data outside header
        // mode is then dropped.
        long nStream = m_aBodyStreamLink.Call(m_pSection.get());
        m_pSection->m_pMessage->SetDocumentStream(reinterpret_cast<DmStream*>(nStream));
    }
    // A header is parsed only where the section has one: the whole message,
    // its HEADER forms, MIME and the RFC822 forms. TEXT and part bodies go
    // to the stream unchanged.
    BS::SectionText eText = m_pSection->m_eSectionText;
    // BODY[] and BODY[1.HEADER] are parsed, BODY[1] and BODY[TEXT] are not. Without a section text
    // the part numbers must be empty too, since BODY[1] is the bare body of a part.
    m_bSectionHeaderMode = (eText == BS::SECTION_NONE && m_pSection->m_aSectionNumbers.empty()) ||
                           eText == BS::SECTION_HEADER || eText == BS::SECTION_HEADER_FIELDS ||
                           eText == BS::SECTION_HEADER_FIELDS_NOT || eText == BS::SECTION_MIME ||
                           eText == BS::SECTION_RFC822 || eText == BS::SECTION_RFC822_HEADER;
    if (m_bSectionHeaderMode)
    {
        m_pSectionParser.reset(new INetCoreNewsMessageStream);
        m_pSectionParser->SetTargetMessage(m_pSection->m_pMessage.get());
    }
}

// Writes one piece of the section's data. A failure is only remembered, and true is returned all
// the same, so the rest of the data is still taken from the server and the parse stays in step;
// finishSection reports the failure.
bool INetIMAPClient_Impl::writeSection(const String& rData)
{
    DmStream* pDoc = m_pSection->m_pMessage->GetDocumentStream();
    if (m_bSectionHeaderMode)
        m_pSectionParser->Write(rData.GetBuffer(), rData.Len(), nullptr);
    else if (pDoc && pDoc->Write(rData.GetBuffer(), rData.Len()) != rData.Len())
        m_bSectionWriteFailed = true;
    // In header mode no write result is looked at, so a failure of the stream shows up only in its
    // error state.
    if (pDoc && pDoc->GetError() != ERRCODE_NONE)
        m_bSectionWriteFailed = true;
    return true;
}

INetIMAPScanner::Mode INetIMAPClient_Impl::finishSection()
{
    // The parser first: deleting it completes the body in the stream.
    m_pSectionParser.reset();
    INetCoreNewsMessage* pMessage = m_pSection->m_pMessage.get();
    bool bFailed = m_bSectionWriteFailed;
    if (pMessage)
    {
        // Tested once more, because completing the body may have failed as well. The message lives
        // on in the response, so its pointer to the deleted stream is cleared.
        DmStream* pDoc = pMessage->GetDocumentStream();
        if (pDoc && pDoc->GetError() != ERRCODE_NONE)
            bFailed = true;
        delete pDoc;
        pMessage->SetDocumentStream(nullptr);
    }
    m_bSectionWriteFailed = false;
    INetIMAPFetchResponse& r = fetch();
    // From here the response owns the section and m_pSection is empty, which is why the error
    // below takes its pointer from the stored one. The state moves on before the callback runs.
    r.m_aBodySections.push_back(std::move(m_pSection));
    m_eParse = PS::FetchItem;
    if (bFailed)
    {
        INetIMAPErrorResponse aError(IO_CANT_WRITE);
        aError.m_nMessageNumber = r.m_nMessageNumber;
        aError.m_pSection = r.m_aBodySections.back().get();
        // The failed section stays in the response, and parsing goes on unless the callback
        // returns false.
        if (!callBack(aError, CALLBACK_BY_STATE))
            return M::MODE_STOP;
    }
    return M::MODE_KEYWORD;
}

// Takes a section's value in one of three forms. NIL stores the section without making a message,
// a complete string is written and finished at once, and the first part of a split string opens
// the message and leaves the rest to PS::SectionData.
INetIMAPScanner::Mode INetIMAPClient_Impl::sectionValue(const Token& rToken)
{
    if (isAtom(rToken, "NIL"))
    {
        fetch().m_aBodySections.push_back(std::move(m_pSection));
        return next(PS::FetchItem, M::MODE_KEYWORD);
    }
    if (isString(rToken))
    {
        createFetchResponseBodySectionParser();
        writeSection(rToken.m_aText);
        return finishSection();
    }
    if (rToken.m_eType == T::TOKEN_STRING_PART)
    {
        createFetchResponseBodySectionParser();
        writeSection(rToken.m_aText);
        return next(PS::SectionData, M::MODE_ASTRING);
    }
    return invalid(rToken);
}

// Takes one token in the state m_eParse, stores what it carries and returns the mode for scanning
// the next. A case that cannot use its token breaks out to invalid() at the end, so exceeded
// limits and syntax errors share one exit.
INetIMAPScanner::Mode INetIMAPClient_Impl::parseFetch(const Token& rToken)
{
    if (rToken.m_eType == T::TOKEN_SPACE)
    {
        if (m_eParse == PS::OriginClose)
            return M::MODE_KEYWORD_OR_STRING;
        // A blank between tokens is skipped without a change of mode. Between a backslash and its
        // flag name, or in the middle of a split string, it is an error.
        if (m_eParse != PS::SectionData && m_eParse != PS::FetchFlagName)
            return m_eMode;
        return invalid(rToken);
    }
    INetIMAPFetchResponse& r = fetch();
    std::uint32_t n = 0;
    switch (m_eParse)
    {
    case PS::FetchOpen:
        if (isSpecial(rToken, '('))
            return next(PS::FetchItem, M::MODE_KEYWORD);
        break;

    case PS::FetchItem:
    {
        // Each item's value leads back to this state, and the closing parenthesis is the way out
        // of the list.
        if (isSpecial(rToken, ')'))
            return next(PS::LineEnd, M::MODE_ATOM);
        if (rToken.m_eType != T::TOKEN_ATOM)
            break;
        // Each item name, the state that reads its value and how.
        static const struct
        {
            std::string_view aName;
            PS eNext;
            Mode eMode;
        } aItems[] = {{"ENVELOPE", PS::EnvelopeOpen, M::MODE_ATOM},
                      {"FLAGS", PS::FetchFlagsOpen, M::MODE_ATOM},
                      {"INTERNALDATE", PS::InternalDate, M::MODE_ATOM_OR_QUOTED},
                      {"RFC822", PS::Rfc822, M::MODE_KEYWORD_OR_STRING},
                      {"BODY", PS::Body, M::MODE_KEYWORD},
                      {"BODYSTRUCTURE", PS::BodyStructure, M::MODE_ATOM},
                      {"UID", PS::Uid, M::MODE_ATOM}};
        // BODY stands before BODYSTRUCTURE in the table, so the comparison must be of whole words.
        // RFC822 and BODY go on in keyword modes because a dot or bracket may follow, which has to
        // arrive as a token of its own.
        for (const auto& rItem : aItems)
            if (imap::isWord(rToken.m_aText, rItem.aName))
                return next(rItem.eNext, rItem.eMode);
        break;
    }

    case PS::FetchFlagsOpen:
        if (isSpecial(rToken, '('))
        {
            r.m_nItems |= INetIMAPFetchResponse::ITEM_FLAGS;
            r.m_nFlags = 0;
            return next(PS::FetchFlagList, M::MODE_ATOM);
        }
        break;

    case PS::FetchFlagList:
        if (isSpecial(rToken, ')'))
            return next(PS::FetchItem, M::MODE_KEYWORD);
        // A system flag comes as two tokens, the backslash and the name, so the name gets a state
        // of its own.
        if (isSpecial(rToken, '\\'))
            return next(PS::FetchFlagName, M::MODE_ATOM);
        if (rToken.m_eType == T::TOKEN_ATOM)
        {
            // The limit stops new keywords; one already in the list still passes.
            if (!r.m_aKeywords.contains(rToken.m_aText) && r.m_aKeywords.Count() >= MAX_KEYWORDS)
                break;
            r.m_aKeywords.append(rToken.m_aText);
            return M::MODE_ATOM;
        }
        break;

    case PS::FetchFlagName:
        if (rToken.m_eType == T::TOKEN_ATOM)
        {
            r.m_nFlags |= imap::systemFlag(rToken.m_aText, true);
            return next(PS::FetchFlagList, M::MODE_ATOM);
        }
        break;

    case PS::InternalDate:
        if (rToken.m_eType == T::TOKEN_QUOTED)
        {
            // A date that cannot be read is passed over: its item bit is not set, and parsing goes
            // on.
            if (parseDate(rToken.m_aText, r.m_aInternalDate, r.m_aInternalTime))
                r.m_nItems |= INetIMAPFetchResponse::ITEM_INTERNALDATE;
            return next(PS::FetchItem, M::MODE_KEYWORD);
        }
        break;

    case PS::Uid:
        // Zero is refused as a UID, though it is accepted as a size below.
        if (isNumber(rToken, n) && n != 0)
        {
            r.m_nItems |= INetIMAPFetchResponse::ITEM_UID;
            r.m_nUID = n;
            return next(PS::FetchItem, M::MODE_KEYWORD);
        }
        break;

    case PS::Rfc822:
        if (isSpecial(rToken, '.'))
            return next(PS::Rfc822Suffix, M::MODE_ATOM);
        // Without a dot this token is already the value, so the section is made first and the same
        // token is handed on.
        if (!newBodySection(BS::SECTION_RFC822))
            break;
        return sectionValue(rToken);

    case PS::Rfc822Suffix:
        if (isAtom(rToken, "HEADER") || isAtom(rToken, "TEXT"))
        {
            if (!newBodySection(isAtom(rToken, "HEADER") ? BS::SECTION_RFC822_HEADER
                                                         : BS::SECTION_RFC822_TEXT))
                break;
            return next(PS::SectionValue, M::MODE_ASTRING);
        }
        if (isAtom(rToken, "SIZE"))
            return next(PS::Rfc822Size, M::MODE_ATOM);
        break;

    case PS::Rfc822Size:
        if (isNumber(rToken, n))
        {
            r.m_nItems |= INetIMAPFetchResponse::ITEM_RFC822_SIZE;
            r.m_nRFC822Size = n;
            return next(PS::FetchItem, M::MODE_KEYWORD);
        }
        break;

    case PS::Body:
    case PS::BodyStructure:
        if (isSpecial(rToken, '('))
        {
            // Counts the parentheses open inside the outer pair; the outer one itself is not
            // counted.
            m_nDepth = 0;
            return next(PS::SkipStructure, M::MODE_ASTRING);
        }
        if (m_eParse == PS::Body && isSpecial(rToken, '['))
        {
            if (!newBodySection(BS::SECTION_NONE))
                break;
            return next(PS::Section, M::MODE_KEYWORD);
        }
        break;

    case PS::SkipStructure:
        // The structure is read past and nothing of it is stored. In ((a)(b)) the depth goes 0, 1,
        // 0, 1, 0, and the last parenthesis, met at 0, ends it. Strings arrive as tokens of their
        // own, so parentheses inside them do not count.
        if (isSpecial(rToken, '('))
        {
            ++m_nDepth;
            return M::MODE_ASTRING;
        }
        if (isSpecial(rToken, ')'))
        {
            if (m_nDepth == 0)
                return next(PS::FetchItem, M::MODE_KEYWORD);
            --m_nDepth;
            return M::MODE_ASTRING;
        }
        if (rToken.m_eType == T::TOKEN_ATOM || rToken.m_eType == T::TOKEN_ATOM_PART ||
            isString(rToken) || rToken.m_eType == T::TOKEN_STRING_PART)
            return M::MODE_ASTRING;
        break;

    case PS::EnvelopeOpen:
        if (isSpecial(rToken, '('))
        {
            r.m_nItems |= INetIMAPFetchResponse::ITEM_ENVELOPE;
            r.m_nEnvelope = 0;
            return next(PS::EnvDate, M::MODE_ASTRING);
        }
        break;

    case PS::EnvDate:
    case PS::EnvSubject:
    case PS::EnvInReplyTo:
    case PS::EnvMessageId:
    {
        // The envelope's four plain strings share this test. Date leads to subject, subject to the
        // address lists, In-Reply-To to Message-ID and that to the closing parenthesis. NIL leaves
        // the field and its bit alone; it is tested as an atom, so a quoted "NIL" is ordinary
        // text.
        bool bNil = isAtom(rToken, "NIL");
        if (!bNil && !isString(rToken))
            break;
        PS eNext = PS::EnvSubject;
        if (m_eParse == PS::EnvDate)
        {
            // A date that fails to parse is treated as if NIL had been sent.
            if (!bNil && parseDate(rToken.m_aText, r.m_aEnvelopeDate, r.m_aEnvelopeTime))
                r.m_nEnvelope |= INetIMAPFetchResponse::ENV_DATE;
        }
        else if (m_eParse == PS::EnvSubject)
        {
            if (!bNil)
            {
                r.m_nEnvelope |= INetIMAPFetchResponse::ENV_SUBJECT;
                r.m_aSubject = rToken.m_aText;
            }
            m_nAddressList = 0;
            return next(PS::AddressList, M::MODE_ATOM);
        }
        else if (m_eParse == PS::EnvInReplyTo)
        {
            if (!bNil)
            {
                r.m_nEnvelope |= INetIMAPFetchResponse::ENV_IN_REPLY_TO;
                r.m_aInReplyTo = rToken.m_aText;
            }
            eNext = PS::EnvMessageId;
        }
        else
        {
            if (!bNil)
            {
                r.m_nEnvelope |= INetIMAPFetchResponse::ENV_MESSAGE_ID;
                r.m_aMessageId = rToken.m_aText;
            }
            return next(PS::EnvClose, M::MODE_ATOM);
        }
        m_eParse = eNext;
        return M::MODE_ASTRING;
    }

    case PS::AddressList:
        if (isSpecial(rToken, '('))
        {
            // The text and separator are shared by all six lists, so each list has to start them
            // afresh.
            m_aAddressText.Clear();
            m_eSeparator = Separator::Start;
            return next(PS::AddressOpen, M::MODE_ATOM);
        }
        if (isAtom(rToken, "NIL"))
            return doneFetchResponseEnvelopeAdr(false);
        break;

    case PS::AddressOpen:
        // Reached at the start of a list and again after each address, so the parenthesis read
        // here either opens the next address or ends the list.
        if (isSpecial(rToken, '('))
            return next(PS::AddrName, M::MODE_ASTRING);
        if (isSpecial(rToken, ')'))
            return doneFetchResponseEnvelopeAdr(true);
        break;

    case PS::AddrName:
    case PS::AddrRoute:
    case PS::AddrMailbox:
    case PS::AddrHost:
    {
        bool bNil = isAtom(rToken, "NIL");
        if (!bNil && !isString(rToken))
            break;
        static const String s_aNone;
        // NIL and an empty string both become empty text. The difference matters for mailbox and
        // host, where it marks a group, so it is kept in m_bMailboxNil and passed on as bNil.
        const String& rText = bNil ? s_aNone : rToken.m_aText;
        if (m_eParse == PS::AddrName)
        {
            m_aAddrName = rText;
            m_eParse = PS::AddrRoute;
        }
        else if (m_eParse == PS::AddrRoute)
        {
            m_aAddrRoute = rText;
            m_eParse = PS::AddrMailbox;
        }
        else if (m_eParse == PS::AddrMailbox)
        {
            m_bMailboxNil = bNil;
            m_aAddrMailbox = rText;
            m_eParse = PS::AddrHost;
        }
        else
        {
            // The host is the last of the four strings, so the address can be rendered now from
            // the three stored members and this token.
            renderAddress(rText, bNil);
            return next(PS::AddressClose, M::MODE_ATOM);
        }
        return M::MODE_ASTRING;
    }

    case PS::AddressClose:
        if (isSpecial(rToken, ')'))
            return next(PS::AddressOpen, M::MODE_ATOM);
        break;

    case PS::EnvClose:
        if (isSpecial(rToken, ')'))
            return next(PS::FetchItem, M::MODE_KEYWORD);
        break;

    case PS::Section:
    case PS::SectionDot:
        // After "[" or a part number's dot: HEADER, TEXT, a part number;
        // MIME only after a dot, "]" only after "[".
        if (m_eParse == PS::Section && isSpecial(rToken, ']'))
            return next(PS::SectionValueStart, M::MODE_KEYWORD_OR_STRING);
        if (isAtom(rToken, "HEADER"))
        {
            // Set at once, because HEADER is complete if the bracket follows; when FIELDS comes
            // after it, a later call gives the narrower kind.
            m_pSection->appendSectionText(BS::SECTION_HEADER);
            return next(PS::SectionHeader, M::MODE_KEYWORD);
        }
        if (isAtom(rToken, "TEXT") || (m_eParse == PS::SectionDot && isAtom(rToken, "MIME")))
        {
            m_pSection->appendSectionText(isAtom(rToken, "TEXT") ? BS::SECTION_TEXT
                                                                 : BS::SECTION_MIME);
            return next(PS::SectionEnd, M::MODE_KEYWORD);
        }
        // The limit for header fields bounds the number of part numbers as well.
        if (isNumber(rToken, n) && m_pSection->m_aSectionNumbers.size() < MAX_HEADER_FIELDS)
        {
            m_pSection->appendSectionNumber(n);
            return next(PS::SectionPart, M::MODE_KEYWORD);
        }
        break;

    // BODY[1.2.HEADER.FIELDS (SUBJECT)] runs through Section, SectionPart, SectionDot,
    // SectionPart, SectionDot, SectionHeader, SectionHeaderDot, SectionFields, FieldNames and
    // SectionEnd.
    case PS::SectionPart:
    case PS::SectionHeader:
    case PS::SectionEnd:
        // "]" ends the section; a dot goes on after a part number or HEADER.
        if (isSpecial(rToken, ']'))
            return next(PS::SectionValueStart, M::MODE_KEYWORD_OR_STRING);
        if (m_eParse != PS::SectionEnd && isSpecial(rToken, '.'))
            return next(m_eParse == PS::SectionPart ? PS::SectionDot : PS::SectionHeaderDot,
                        M::MODE_KEYWORD);
        break;

    case PS::SectionHeaderDot:
        if (isAtom(rToken, "FIELDS"))
            return next(PS::SectionFields, M::MODE_KEYWORD);
        break;

    case PS::SectionFields:
        if (isSpecial(rToken, '('))
        {
            // The kind is settled only at the parenthesis, since a dot in its place leads to
            // FIELDS.NOT.
            m_pSection->appendSectionText(BS::SECTION_HEADER_FIELDS);
            return next(PS::FieldNames, M::MODE_ASTRING);
        }
        if (isSpecial(rToken, '.'))
            return next(PS::SectionNot, M::MODE_KEYWORD);
        break;

    case PS::SectionNot:
        if (isAtom(rToken, "NOT"))
        {
            m_pSection->appendSectionText(BS::SECTION_HEADER_FIELDS_NOT);
            return next(PS::SectionNotOpen, M::MODE_ATOM);
        }
        break;

    case PS::SectionNotOpen:
        if (isSpecial(rToken, '('))
            return next(PS::FieldNames, M::MODE_ASTRING);
        break;

    case PS::FieldNames:
        if (rToken.m_eType == T::TOKEN_ATOM || isString(rToken))
        {
            if (m_pSection->m_aHeaderFields.Count() >= MAX_HEADER_FIELDS)
                break;
            m_pSection->appendHeaderField(rToken.m_aText);
            return M::MODE_ASTRING;
        }
        // At least one field name is required, so an empty pair of parentheses is refused.
        if (isSpecial(rToken, ')') && m_pSection->m_aHeaderFields.Count() > 0)
            return next(PS::SectionEnd, M::MODE_KEYWORD);
        break;

    case PS::SectionValueStart:
        // After the bracket comes either the origin of a partial fetch or the value itself, whose
        // token is handed on.
        if (isSpecial(rToken, '<'))
            return next(PS::Origin, M::MODE_KEYWORD);
        return sectionValue(rToken);

    case PS::Origin:
        if (isNumber(rToken, n))
        {
            // Stored before the value is read, so the origin is known when the application is
            // asked for a stream.
            m_pSection->m_bOriginPresent = true;
            m_pSection->m_nOrigin = n;
            return next(PS::OriginClose, M::MODE_KEYWORD);
        }
        break;

    case PS::OriginClose:
        if (isSpecial(rToken, '>'))
            return next(PS::SectionValue, M::MODE_ASTRING);
        break;

    case PS::SectionValue:
        return sectionValue(rToken);

    case PS::SectionData:
        // Further parts are written as they come. The last one arrives as a string token, which
        // completes the section.
        if (rToken.m_eType == T::TOKEN_STRING_PART)
        {
            writeSection(rToken.m_aText);
            return M::MODE_ASTRING;
        }
        if (isString(rToken))
        {
            writeSection(rToken.m_aText);
            return finishSection();
        }
        break;

    default:
        break;
    }
    return invalid(rToken);
}

} // namespace inet
