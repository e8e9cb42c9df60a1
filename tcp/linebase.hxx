// Helpers shared by every connection of the line-protocol family (the TCP
// byte connection and the SMTP, POP3 and NNTP connections): socket creation
// with the SOCKS decision, dropping a socket, and wiping buffers that may
// have held credentials. Main thread only.
#pragma once

#include <inet/platform/oreference.hxx>
#include <inet/platform/string.hxx>
#include <inet/socket/socket.hxx>

#include <cstddef>
#include <cstdint>

namespace inet::line
{

// Per-event work limits on the main thread: a fast peer must not starve the
// application. After the limit the handler returns; the socket stays armed.
constexpr unsigned MaxReadsPerEvent = 16;
constexpr std::size_t MaxReadBytesPerEvent = 64 * 1024;
constexpr std::size_t MaxSendBytesPerEvent = 1024 * 1024;

// Zeroes n bytes in a way the compiler keeps.
void wipe(void* p, std::size_t n);
// Wipes and frees a buffer from sys::allocate (null is fine).
void wipeAndFree(void* p, std::size_t n);
// Overwrites the text of r, then empties it.
void wipeString(String& r);
// sys::allocate'd copy of n bytes plus a NUL; null on failure.
char* copyText(const char* p, std::size_t n);

// Makes a new socket for scheme://host:port/ (host as the caller gave it to
// Open, never a name from DNS) in rxSocket, first dropping an earlier one.
// When the proxy policy names a SOCKS gateway that is set (name non-empty,
// port not 0) the socket goes through it; false when it cannot (the gateway
// name is not a dotted address nor known to the resolver at once, or the
// socket refuses it). rxSocket is empty after a failure.
bool createSocket(const char* pScheme, const char* pHost, unsigned short nPort,
                  ORef<INetActiveTCPSocket>& rxSocket, INetSocketEventHandler pHandler);

// Deregisters pHandler, closes the socket (bClose) and drops it.
void dropSocket(ORef<INetActiveTCPSocket>& rxSocket, INetSocketEventHandler pHandler,
                bool bClose = true);

// "VERB" or "VERB ARG" with CR LF into rLine; false when the argument holds
// CR, LF or NUL or the line would exceed nMaxLine octets.
bool buildCommand(const char* pVerb, const String* pArg, std::size_t nMaxLine, String& rLine);

// Reads a decimal number at rp (bounded by pEnd) into rValue; false when
// there is no digit or it does not fit 32 bits. rp is left behind the digits.
bool parseNumber(const char*& rp, const char* pEnd, std::uint32_t& rValue);

// True when the resolved entry carries a usable address (dotted, not 0.0.0.0).
bool hasUsableAddress(const char* pDotted);

} // namespace inet::line
