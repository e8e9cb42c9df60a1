// ASCII character classes, one set for every parser in the library.
#pragma once

namespace inet::sys
{

// ASCII character classes, independent of the locale; values outside ASCII
// (including negative char values) belong to no class and map to themselves.
inline bool isUpper(int c)
{
    return c >= 'A' && c <= 'Z';
}
inline bool isLower(int c)
{
    return c >= 'a' && c <= 'z';
}
inline bool isAlpha(int c)
{
    return isUpper(c) || isLower(c);
}
inline bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}
inline bool isAlnum(int c)
{
    return isAlpha(c) || isDigit(c);
}
// Space or horizontal tab: what separates words on a header or reply line.
inline bool isBlank(int c)
{
    return c == ' ' || c == '\t';
}
// A blank, CR or LF: what is trimmed around a value taken from a line.
inline bool isBlankOrEol(int c)
{
    return isBlank(c) || c == '\r' || c == '\n';
}
// Space and \t, \n, \v, \f, \r.
inline bool isSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool isPrint(int c)
{
    return c >= 0x20 && c < 0x7F;
}
inline bool isXDigit(int c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int toLower(int c)
{
    return isUpper(c) ? c + ('a' - 'A') : c;
}
inline int toUpper(int c)
{
    return isLower(c) ? c - ('a' - 'A') : c;
}

} // namespace inet::sys
