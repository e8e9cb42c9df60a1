// A Message-ID for a new message, the same generator for every part of the
// system that writes one (the tool, the mail facade).
#pragma once

#include <inet/export.hxx>
#include <inet/platform/string.hxx>

namespace inet
{

// "<TIME.RANDOM@DOMAIN>": the time in seconds (hex), 128 random bits (hex)
// and rDomain. False (rId unchanged) when rDomain is not a dot-atom domain
// ("example.org") or no random source answers: an id is never made from the
// clock alone.
INET_API bool generateMessageId(const String& rDomain, String& rId);

} // namespace inet
