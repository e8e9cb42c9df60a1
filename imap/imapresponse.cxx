// IMAP response objects.
#include <inet/imap/imapclient.hxx>
#include <inet/imap/imapresponse.hxx>
#include <inet/message/message.hxx>

namespace inet
{

INetIMAPClient::~INetIMAPClient() = default;

INetIMAPResponse::~INetIMAPResponse() = default;

// Joins two independent parts with one space: the bracketed code, if the code has one, and the
// free text, if not empty. With CODE_UIDVALIDITY, m_nNumber 42 and the text "ok" the result is
// "[UIDVALIDITY 42] ok"; with neither part it is empty.
String INetIMAPCodeResponse::getText() const
{
    // Indexed by the code's numeric value, so the order has to follow the enumeration. A null
    // entry adds no prefix, and an entry that ends in a blank is still open: its number and the
    // closing bracket are appended below.
    static const char* const aPrefix[] = {nullptr,       nullptr,         "[PARSE]",
                                          nullptr,       "[READ-ONLY]",   "[READ-WRITE]",
                                          "[TRYCREATE]", "[UIDVALIDITY ", "[UNSEEN "};
    String aText;
    // A code from outside the table has no prefix.
    std::uint32_t nCode = m_eCode < sizeof(aPrefix) / sizeof(aPrefix[0]) ? m_eCode : CODE_NONE;
    if (nCode == CODE_PERMANENTFLAGS)
    {
        static const char* const aNames[] = {"\\Answered", "\\Flagged", "\\Deleted", "\\Seen",
                                             "\\Draft"};
        aText = "[PERMANENTFLAGS (";
        bool bFirst = true;
        auto add = [&](const String& r)
        {
            if (!bFirst)
                aText += ' ';
            aText += r;
            bFirst = false;
        };
        // Bit i of the mask stands for aNames[i], so the two orders are tied together. A mask of 9
        // has bits 0 and 3 set and gives "\Answered \Seen".
        for (unsigned i = 0; i < 5; ++i)
            if (m_nPermanentFlags & (1u << i))
                add(aNames[i]);
        if (m_pKeywords)
            for (std::size_t i = 0; i < m_pKeywords->Count(); ++i)
                add((*m_pKeywords)[i]);
        if (m_bNewKeywordsAllowed)
            add("\\*");
        aText += ")]";
    }
    else if (aPrefix[nCode])
    {
        aText = aPrefix[nCode];
        if (nCode == CODE_UIDVALIDITY || nCode == CODE_UNSEEN)
        {
            aText.AppendNumber(static_cast<unsigned long>(m_nNumber));
            aText += ']';
        }
    }
    if (!m_aText.IsEmpty())
    {
        if (!aText.IsEmpty())
            aText += ' ';
        aText += m_aText;
    }
    return aText;
}

// Takes ownership of pNamespace whatever the outcome: an object with an unknown kind is deleted on
// the early return, so the caller must not touch it afterwards.
void INetIMAPNamespaceResponse::addNamespace(NamespaceKind eKind, INetIMAPNamespace* pNamespace)
{
    std::unique_ptr<INetIMAPNamespace> xNamespace(pNamespace);
    if (eKind > KIND_SHARED || !xNamespace)
        return;
    // A list comes into being with its first entry, which is why count() has to skip the null
    // ones.
    if (!m_aLists[eKind])
        m_aLists[eKind].reset(new INetIMAPNamespaceList);
    m_aLists[eKind]->push_back(std::move(xNamespace));
}

std::size_t INetIMAPNamespaceResponse::count() const
{
    std::size_t n = 0;
    for (const auto& r : m_aLists)
        if (r)
            n += r->size();
    return n;
}

INetIMAPFetchResponseBodySection::INetIMAPFetchResponseBodySection() = default;
INetIMAPFetchResponseBodySection::~INetIMAPFetchResponseBodySection() = default;

INetIMAPFetchResponse::INetIMAPFetchResponse(std::uint32_t nMessageNumber)
    : m_nMessageNumber(nMessageNumber)
{
}

INetIMAPFetchResponse::~INetIMAPFetchResponse() = default;

// Gives index access to the address members in the order of the table below. The pointer leads
// into this object and must not outlive it; an index of 6 or more yields null.
String* INetIMAPFetchResponse::addressField(unsigned nIndex)
{
    String* aFields[] = {&m_aFrom, &m_aSender, &m_aReplyTo, &m_aTo, &m_aCC, &m_aBCC};
    return nIndex < 6 ? aFields[nIndex] : nullptr;
}

} // namespace inet
