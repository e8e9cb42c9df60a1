// Date field parser: arbitrary text; a successful parse gives a valid date
// and time that generate to a field which parses back to the same values.
#include <inet/message/message.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    inet::String aValue = inet::String::FromBytes(reinterpret_cast<const char*>(pData), nSize);
    INetCoreRFC822Message aMsg;
    inet::Date aDate(1, 1, 2000);
    inet::Time aTime(0, 0, 0);
    if (!aMsg.ParseDateField(aValue, aDate, aTime))
        return 0;
    if (!aDate.IsValid() || !aTime.IsValid())
        std::abort();
    inet::String aText;
    if (!aMsg.GenerateDateField(aDate, aTime, aText))
        std::abort();
    inet::Date aDate2(1, 1, 2000);
    inet::Time aTime2(0, 0, 0);
    if (!aMsg.ParseDateField(aText, aDate2, aTime2) || aDate2 != aDate ||
        aTime2.GetHour() != aTime.GetHour() || aTime2.GetMin() != aTime.GetMin() ||
        aTime2.GetSec() != aTime.GetSec())
        std::abort();
    return 0;
}
