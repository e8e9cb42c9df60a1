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

#include <string>
#include <vector>

namespace inet::smtp
{

// The service extensions of an EHLO reply: the reply text ("\n" after each
// line), whose first line is the server's greeting; one upper-cased line
// per extension ("STARTTLS", "AUTH PLAIN LOGIN", "SIZE 10240000").
std::vector<std::string> parseExtensions(const char* pText, std::size_t nLen);
// The keyword is offered (compared without case); pParam, when given, must
// be one of its parameters ("AUTH" with "PLAIN").
bool offers(const std::vector<std::string>& rExtensions, const char* pKeyword,
            const char* pParam = nullptr);

// Base64 of n bytes (RFC 4648, with padding).
std::string base64(const char* p, std::size_t n);
// "AUTH PLAIN " + base64(NUL user NUL password) + CR LF (RFC 4954, 4616);
// false when either holds a NUL. Temporaries are wiped.
bool buildAuthPlain(const String& rUser, const String& rPassword, std::string& rLine);

} // namespace inet::smtp
