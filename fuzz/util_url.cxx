// URL parser: arbitrary text (URLs arrive in redirects and documents). A URL
// that parses keeps its text, and none of its parts carries a blank or a
// control character.
#include <inet/platform/urlobj.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
void CheckPart(const inet::String& r)
{
    for (inet::StrLen i = 0; i < r.Len(); ++i)
    {
        unsigned char c = static_cast<unsigned char>(r[i]);
        if (c <= 0x20 || c == 0x7F)
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    inet::String aText = inet::String::FromBytes(reinterpret_cast<const char*>(pData), nSize);
    inet::INetURLObject aURL(aText);
    if (aURL.HasError())
    {
        if (aURL.GetProtocol() != inet::INetProtocol::NotValid || !aURL.GetHost().IsEmpty())
            std::abort();
        return 0;
    }
    if (aURL.GetMainURL() != aText || aURL.GetScheme().IsEmpty())
        std::abort();
    CheckPart(aURL.GetUser());
    CheckPart(aURL.GetPass());
    CheckPart(aURL.GetHost());
    CheckPart(aURL.GetPath());
    CheckPart(aURL.GetQuery());
    CheckPart(aURL.GetFragment());
    if (aURL.GetProtocol() == inet::INetProtocol::NotValid)
        std::abort();
    return 0;
}
