/*
 * Maps character sets to names and back through one table, and works out the system character set
 * on first use. GetSystemCharSet caches what FromLocale finds in an atomic, which SetSystemCharSet
 * can override at any time. ResolveCharSet replaces the CHARSET_SYSTEM placeholder with that
 * cached value, and name lookup goes through it first.
 */
#include <inet/platform/charset.hxx>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <strings.h>

namespace inet
{
namespace
{
struct CharSetName
{
    CharSet eCharSet;
    const char* pName;
};

// The first name of each character set is its MIME name; the rest are aliases.
const CharSetName aNames[] = {
    {CHARSET_ASCII, "us-ascii"},
    {CHARSET_ASCII, "ascii"},
    {CHARSET_ASCII, "ansi_x3.4-1968"},
    {CHARSET_ASCII, "us"},
    {CHARSET_ISO_8859_1, "iso-8859-1"},
    {CHARSET_ISO_8859_1, "iso8859-1"},
    {CHARSET_ISO_8859_1, "iso_8859-1"},
    {CHARSET_ISO_8859_1, "latin1"},
    {CHARSET_ISO_8859_1, "l1"},
    {CHARSET_UTF8, "utf-8"},
    {CHARSET_UTF8, "utf8"},
    {CHARSET_ISO_8859_15, "iso-8859-15"},
    {CHARSET_ISO_8859_15, "iso8859-15"},
    {CHARSET_ISO_8859_15, "latin-9"},
    {CHARSET_WINDOWS_1252, "windows-1252"},
    {CHARSET_WINDOWS_1252, "cp1252"},
    {CHARSET_ISO_8859_2, "iso-8859-2"},
    {CHARSET_ISO_8859_2, "iso8859-2"},
    {CHARSET_ISO_8859_2, "latin2"},
    {CHARSET_KOI8_R, "koi8-r"},
    {CHARSET_IBM_850, "ibm850"},
    {CHARSET_IBM_850, "cp850"},
    {CHARSET_ISO_8859_5, "iso-8859-5"},
    {CHARSET_ISO_8859_5, "iso8859-5"},
    {CHARSET_ISO_8859_7, "iso-8859-7"},
    {CHARSET_ISO_8859_7, "iso8859-7"},
    {CHARSET_SHIFT_JIS, "shift_jis"},
    {CHARSET_SHIFT_JIS, "sjis"},
    {CHARSET_EUC_JP, "euc-jp"},
    {CHARSET_EUC_JP, "eucjp"},
    {CHARSET_ISO_2022_JP, "iso-2022-jp"},
    {CHARSET_BIG5, "big5"},
    {CHARSET_GB2312, "gb2312"},
    {CHARSET_EUC_KR, "euc-kr"},
    {CHARSET_EUC_KR, "euckr"},
};

// The codeset part of a locale name such as "de_DE.UTF-8@euro".
CharSet FromLocaleName(const char* pName)
{
    // "de_DE.UTF-8@euro" yields "UTF-8". A name without a dot, such as "C" or "de_DE", says
    // nothing about the codeset and gives CHARSET_DONTKNOW.
    const char* pDot = pName ? strchr(pName, '.') : nullptr;
    if (!pDot)
        return CHARSET_DONTKNOW;
    std::string aSet(pDot + 1);
    size_t nAt = aSet.find('@');
    if (nAt != std::string::npos)
        aSet.resize(nAt);
    return GetCharSetFromName(aSet.c_str());
}

CharSet FromLocale()
{
    CharSet e = CHARSET_DONTKNOW;
    // A null second argument only queries the locale and does not change it.
    const char* pCur = setlocale(LC_CTYPE, nullptr);
    if (pCur && strcmp(pCur, "C") != 0 && strcmp(pCur, "POSIX") != 0)
        e = GetCharSetFromName(nl_langinfo(CODESET));
    else
    {
        // The program did not set its locale: take the one its environment names.
        const char* aVars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
        // The first non-empty variable decides, even if its codeset is unknown: with LC_ALL=C, a
        // LANG of de_DE.UTF-8 is never looked at.
        for (const char* pVar : aVars)
        {
            const char* pVal = getenv(pVar);
            if (pVal && *pVal)
            {
                e = FromLocaleName(pVal);
                break;
            }
        }
    }
    // Unknown and plain ASCII both become ISO 8859-1, which contains ASCII, so callers get a
    // usable 8-bit set.
    if (e == CHARSET_DONTKNOW || e == CHARSET_ASCII)
        e = CHARSET_ISO_8859_1;
    return e;
}

// Negative means not determined yet.
std::atomic<int> nSystemCharSet{-1};
} // namespace

CharSet GetSystemCharSet()
{
    int n = nSystemCharSet.load(std::memory_order_acquire);
    if (n < 0)
    {
        int nNew = FromLocale();
        // Stores only if the value is still unset, so a concurrent SetSystemCharSet or another
        // first caller wins. The reload then gives every caller the stored value.
        nSystemCharSet.compare_exchange_strong(n, nNew, std::memory_order_acq_rel);
        n = nSystemCharSet.load(std::memory_order_acquire);
    }
    return static_cast<CharSet>(n);
}

void SetSystemCharSet(CharSet e)
{
    // The placeholder is ignored because storing it would make ResolveCharSet return
    // CHARSET_SYSTEM itself.
    if (e != CHARSET_SYSTEM)
        nSystemCharSet.store(e, std::memory_order_release);
}

CharSet ResolveCharSet(CharSet e)
{
    return e == CHARSET_SYSTEM ? GetSystemCharSet() : e;
}

const char* GetCharSetName(CharSet e)
{
    e = ResolveCharSet(e);
    // The first match wins, so moving an alias ahead of the MIME name would change the result. A
    // set missing from the table gives an empty string, not null.
    for (const CharSetName& r : aNames)
        if (r.eCharSet == e)
            return r.pName;
    return "";
}

CharSet GetCharSetFromName(const char* pName)
{
    if (!pName)
        return CHARSET_DONTKNOW;
    // Case is ignored, but the whole name must match: "UTF-8" is found, "utf-8 " with a trailing
    // blank is not.
    for (const CharSetName& r : aNames)
        if (strcasecmp(r.pName, pName) == 0)
            return r.eCharSet;
    return CHARSET_DONTKNOW;
}

} // namespace inet
