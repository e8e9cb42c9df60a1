// SMTP command texts built from caller input, with the checks that keep the
// caller's text from changing what a command does.
#pragma once

#include <inet/platform/string.hxx>

namespace inet::smtp
{

// The bare address of "Name <addr>", "<addr>" or "addr (comment)": the text
// between the first "<" and the next ">", or else the address with its
// parenthesised comments removed and blanks trimmed.
String normalizeAddress(const String& rAddress);

// Builds pVerb + "<" + normalised address + ">\r\n" (pVerb "MAIL FROM:" or
// "RCPT TO:"). False, and rCommand untouched, when the address holds a CR, LF
// or NUL (before or after normalisation), its path ("<" address ">") is over
// 256 octets or the line over 512.
bool buildPathCommand(const char* pVerb, const String& rAddress, String& rCommand);

// A name HELO may carry: an LDH host name ("mail.example.org") or an address
// literal ("[127.0.0.1]", "[IPv6:::1]").
bool isValidHeloName(const String& rName);

constexpr unsigned MaxPathLength = 256;
constexpr unsigned MaxCommandLine = 512;

} // namespace inet::smtp
