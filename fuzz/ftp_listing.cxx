// FTP listing parser: arbitrary data-connection bytes, cut into chunks whose
// sizes come from the input, through a directory stream of each layout.
#include "ftp/datastream.hxx"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const size_t nChunk = 1 + pData[0] % 64;
    const char* p = reinterpret_cast<const char*>(pData + 1);
    const size_t n = nSize - 1;
    for (int eDialect = 0; eDialect <= 3; ++eDialect)
    {
        inet::List aList;
        {
            inet::INetFTPDirectoryStream aStream(
                aList, static_cast<inet::INetFTPDirectoryParser::Dialect>(eDialect),
                inet::Date(15, 6, 2024));
            for (size_t nPos = 0; nPos < n; nPos += nChunk)
                aStream.putData(p + nPos, n - nPos < nChunk ? n - nPos : nChunk);
            aStream.finish();
        }
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<inet::INetFTPDirentry*>(aList.GetObject(i));
            if (e->m_aName.Len() > inet::FtpMaxListingLine)
                std::abort();
            delete e;
        }
    }
    return 0;
}
