// How IMAP command arguments treat each byte: which bytes may stand in an
// atom, which need a quoted string, which only a literal can carry.
#pragma once

#include <inet/platform/charclass.hxx>
#include <inet/platform/string.hxx>

#include <string_view>

namespace inet::imap
{

enum class ArgChar
{
    Atom,     // 0x21-0x7E except the bytes below
    Wildcard, // % and *, which LIST patterns may carry unquoted
    Quoted,   // controls other than NUL, CR, LF; space, ( ) { and DEL
    Literal   // NUL, CR, LF, the double quote, backslash, 8-bit bytes
};

inline ArgChar argChar(unsigned char c)
{
    if (c == 0 || c == '\r' || c == '\n' || c == '"' || c == '\\' || c >= 0x80)
        return ArgChar::Literal;
    if (c == '%' || c == '*')
        return ArgChar::Wildcard;
    if (!sys::isPrint(c) || c == ' ' || c == '(' || c == ')' || c == '{')
        return ArgChar::Quoted;
    return ArgChar::Atom;
}

// An atom character in the strict sense of a flag keyword: no ']' either.
inline bool isKeywordChar(unsigned char c)
{
    return argChar(c) == ArgChar::Atom && c != ']';
}

// A flag keyword that may go raw on a command line: one or more keyword
// characters (so never a system flag, which starts with a backslash).
bool isFlagKeyword(std::string_view s);

inline std::string_view view(const String& r)
{
    return {r.GetBuffer(), r.Len()};
}

} // namespace inet::imap
