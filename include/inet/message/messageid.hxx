// Message-ID values for new messages: the one generator of the library,
// used by the mail facade and the tool.
//
// The form is "<yyyymmdd.hhmmsscc.N.R@domain>": the Greenwich date and time
// of the message (the time as the number hhmmsscc, hundredths of a second
// last, without leading zeros), a counter that rises with every ID this
// process makes, 128 random bits as 32 hex digits, and the domain. Two IDs
// made in the same hundredth of a second differ by the counter; IDs of two
// processes or hosts by the random part.
//
// Any thread.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/string.hxx>

namespace inet
{

// A domain for callers that have none with a dot (the host's own name is
// often a bare "localhost").
constexpr const char* MESSAGE_ID_FALLBACK_DOMAIN = "localhost.localdomain";

// True for a domain an ID may carry after "@": labels of 1 to 63 letters,
// digits and "-", at least two of them joined by single dots, at most 253
// octets.
INET_API bool isMessageIdDomain(const String& rDomain);

// Builds the ID for the given Greenwich date and time into rId. False (rId
// unchanged) when isMessageIdDomain refuses rDomain, the date or time is
// invalid, or the system gives no random bytes: an ID is never made from the
// clock alone.
INET_API bool generateMessageId(const Date& rDate, const Time& rTime, const String& rDomain,
                                String& rId);
// The same for the current time.
INET_API bool generateMessageId(const String& rDomain, String& rId);

} // namespace inet
