// Helpers shared by the connections of the line-protocol family: the one
// guard against line breaks in caller text, command lines, and wiping
// buffers that may have held credentials.
#pragma once

#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>

namespace inet::line
{

// Zeroes n bytes in a way the compiler keeps.
void wipe(void* p, std::size_t n);
// Wipes and frees a buffer from sys::allocate (null is fine).
void wipeAndFree(void* p, std::size_t n);
// Overwrites the text of r, then empties it.
void wipeString(String& r);
// sys::allocate'd copy of n bytes plus a NUL; null on failure.
char* copyText(const char* p, std::size_t n);

// The guard for caller text that goes into a command line: true when it
// holds CR, LF or NUL, which would end the line early or split it in two.
bool hasLineBreakOrNul(const char* p, std::size_t n);
inline bool hasLineBreakOrNul(const String& r)
{
    return hasLineBreakOrNul(r.GetBuffer(), r.Len());
}

// "VERB" or "VERB ARG" with CR LF into rLine; false when the argument fails
// the guard or the line would exceed nMaxLine octets.
bool buildCommand(const char* pVerb, const String* pArg, std::size_t nMaxLine, String& rLine);

// True when the resolved entry carries a usable address (dotted, not 0.0.0.0).
bool hasUsableAddress(const char* pDotted);

} // namespace inet::line
