// Stored-form loader: arbitrary bytes read back as the values a stored record
// holds (strings, 32-, 16- and 8-bit numbers), in an order the input picks.
// Loading never reads past the data, and a failed load leaves an error set.
#include <inet/platform/stream.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const uint8_t nPlan = pData[0];
    inet::DmMemoryStream aStream(pData + 1, nSize - 1);
    for (int i = 0; i < 64 && !aStream.GetError(); ++i)
    {
        size_t nBefore = aStream.Tell();
        switch ((nPlan >> (i % 4 * 2)) & 3)
        {
        case 0:
        {
            inet::String a;
            aStream >> a;
            if (!aStream.GetError() && aStream.Tell() != nBefore + 2 + a.Len())
                std::abort();
            break;
        }
        case 1:
        {
            long n = 0;
            aStream >> n;
            if (n > 2147483647L || n < -2147483647L - 1)
                std::abort();
            break;
        }
        case 2:
        {
            uint16_t n = 0;
            aStream >> n;
            break;
        }
        default:
        {
            unsigned char c = 0;
            aStream >> c;
            break;
        }
        }
        if (aStream.Tell() > nSize - 1)
            std::abort();
    }
    return 0;
}
