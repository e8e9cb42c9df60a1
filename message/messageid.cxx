/*
 * Builds message ids in angle brackets from date, time, a counter and random bits, followed by the
 * domain, and checks that domain. The call that takes just a domain reads the UTC clock and passes
 * on to the one with date and time, which rejects bad input before it asks for random bytes. A
 * failing call leaves rId unchanged.
 */
#include <inet/message/messageid.hxx>

#include "message/boundaryrandom.hxx"

#include <inet/platform/charclass.hxx>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace inet
{

namespace
{
std::atomic<unsigned long> g_nMessageIdCounter{0};
}

bool isMessageIdDomain(const String& rDomain)
{
    const char* p = rDomain.GetBuffer();
    const StrLen n = rDomain.Len();
    if (n == 0 || n > 253 || rDomain.Search('.') == STRING_NOTFOUND)
        return false;
    StrLen nLabel = 0;
    // Runs one step past the end so that the last label is checked too; an empty label, as in
    // "a..b" or after a trailing dot, fails.
    for (StrLen i = 0; i <= n; ++i)
    {
        if (i == n || p[i] == '.')
        {
            if (nLabel == 0 || nLabel > 63)
                return false;
            nLabel = 0;
        }
        else if (sys::isAlnum(p[i]) || p[i] == '-')
            ++nLabel;
        else
            return false;
    }
    return true;
}

bool generateMessageId(const Date& rDate, const Time& rTime, const String& rDomain, String& rId)
{
    if (!isMessageIdDomain(rDomain) || !rDate.IsValid() || rTime.IsNegative() ||
        rTime.GetHour() > 23)
        return false;
    std::uint64_t aRandom[2] = {0, 0};
    if (!message::randomSource()(aRandom, sizeof aRandom))
        return false;
    // Packed as decimal digit pairs: 14:05:09.37 becomes 14050937.
    const unsigned long nTime = rTime.GetHour() * 1000000ul + rTime.GetMin() * 10000ul +
                                rTime.GetSec() * 100ul + rTime.Get100Sec();
    const unsigned long nCount = ++g_nMessageIdCounter;
    char aBuf[112];
    std::snprintf(aBuf, sizeof aBuf, "<%lu.%lu.%lu.%016" PRIx64 "%016" PRIx64 "@", rDate.GetDate(),
                  nTime, nCount, aRandom[0], aRandom[1]);
    String aId(aBuf);
    aId += rDomain;
    aId += '>';
    rId = aId;
    return true;
}

bool generateMessageId(const String& rDomain, String& rId)
{
    const DateTime aNow = DateTime::NowUTC();
    return generateMessageId(aNow.GetDatePart(), aNow.GetTimePart(), rDomain, rId);
}

} // namespace inet
