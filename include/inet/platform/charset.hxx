// The system character set: what 8-bit text of the application is in.
// Get/Set are atomic and may be called from any thread.
#pragma once

#include <inet/export.hxx>

namespace inet
{
enum CharSet
{
    CHARSET_DONTKNOW = 0,
    CHARSET_ASCII = 1,
    CHARSET_ISO_8859_1 = 2,
    CHARSET_UTF8 = 3,
    CHARSET_ISO_8859_15 = 4,
    CHARSET_WINDOWS_1252 = 5,
    CHARSET_ISO_8859_2 = 6,
    CHARSET_KOI8_R = 7,
    CHARSET_IBM_850 = 8,
    CHARSET_SYSTEM = 9, // stands for whatever GetSystemCharSet() reports
    CHARSET_ISO_8859_5 = 10,
    CHARSET_ISO_8859_7 = 11,
    CHARSET_SHIFT_JIS = 12,
    CHARSET_EUC_JP = 13,
    CHARSET_ISO_2022_JP = 14,
    CHARSET_BIG5 = 15,
    CHARSET_GB2312 = 16,
    CHARSET_EUC_KR = 17
};

// Initially taken from the locale's codeset (nl_langinfo), ISO-8859-1 when
// that is unknown or plain ASCII.
INET_API CharSet GetSystemCharSet();
INET_API void SetSystemCharSet(CharSet e); // CHARSET_SYSTEM is ignored
// CHARSET_SYSTEM resolved to the system character set; others unchanged.
INET_API CharSet ResolveCharSet(CharSet e);
// MIME name ("us-ascii", "iso-8859-1", "utf-8", ...); "" for CHARSET_DONTKNOW.
INET_API const char* GetCharSetName(CharSet e);
// Case-insensitive, knows the common aliases; CHARSET_DONTKNOW when unknown.
INET_API CharSet GetCharSetFromName(const char* pName);

} // namespace inet
