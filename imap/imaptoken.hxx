// Tests on scanner tokens that the response parser and the FETCH parser
// share.
#pragma once

#include <inet/imap/imapscanner.hxx>

#include "imap/imapresponsetext.hxx"
#include "platform/cursor.hxx"

#include <cstdint>

namespace inet::imap
{

// The atom pWord (ASCII letters in any case).
inline bool isAtom(const INetIMAPScannerToken& r, const char* pWord)
{
    return r.m_eType == INetIMAPScannerToken::TOKEN_ATOM && isWord(r.m_aText, pWord);
}

inline bool isSpecial(const INetIMAPScannerToken& r, char c)
{
    return r.m_eType == INetIMAPScannerToken::TOKEN_SPECIAL && r.m_aText.Len() == 1 &&
           r.m_aText[0] == c;
}

inline bool isString(const INetIMAPScannerToken& r)
{
    return r.m_eType == INetIMAPScannerToken::TOKEN_QUOTED ||
           r.m_eType == INetIMAPScannerToken::TOKEN_LITERAL;
}

// A number is an atom of digits that fits 32 bits.
inline bool isNumber(const INetIMAPScannerToken& r, std::uint32_t& n)
{
    if (r.m_eType != INetIMAPScannerToken::TOKEN_ATOM || r.m_aText.IsEmpty())
        return false;
    Cursor c(r.m_aText.GetBuffer(), r.m_aText.Len());
    return c.number(n) && c.atEnd();
}

// The INetIMAPFlags bit of a system flag name (without its backslash), or
// 0; \Recent counts only with bRecent.
inline std::uint32_t systemFlag(const String& rName, bool bRecent)
{
    static const char* const aNames[] = {"ANSWERED", "FLAGGED", "DELETED",
                                         "SEEN",     "DRAFT",   "RECENT"};
    for (unsigned i = 0; i < (bRecent ? 6u : 5u); ++i)
        if (isWord(rName, aNames[i]))
            return 1u << i;
    return 0;
}

} // namespace inet::imap
