// IMAP scanner: arbitrary bytes in chunks whose size comes from the input,
// under modes that follow the token stream; no token may pass the limit.
#include "chunked.hxx"

#include <inet/imap/imapscanner.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
using inet::INetIMAPScanner;

// Chooses the mode for the next token from a running mix of the token types and lengths so far.
// The mix lives in the caller's unsigned behind p, which starts at 0 for each input, so no state
// carries over from earlier inputs.
INetIMAPScanner::Mode onToken(const inet::INetIMAPScannerToken& r, void* p)
{
    static const INetIMAPScanner::Mode aModes[] = {INetIMAPScanner::MODE_ATOM,
                                                   INetIMAPScanner::MODE_ATOM_OR_QUOTED,
                                                   INetIMAPScanner::MODE_ASTRING,
                                                   INetIMAPScanner::MODE_KEYWORD,
                                                   INetIMAPScanner::MODE_KEYWORD_OR_STRING,
                                                   INetIMAPScanner::MODE_TEXT,
                                                   INetIMAPScanner::MODE_BRACE_LITERAL};
    if (r.m_aText.Len() > INetIMAPScanner::CHUNK_LIMIT)
        std::abort();
    auto& n = *static_cast<unsigned*>(p);
    // Unsigned overflow just wraps. From state 1, type 2 and length 5 give 38, and 38 % 7 is 3,
    // MODE_KEYWORD; the divisor must match the table's size.
    n = n * 31 + r.m_eType + r.m_aText.Len();
    return aModes[n % 7];
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    inet::fuzz::ChunkedInput aIn;
    if (!inet::fuzz::splitInput(pData, nSize, aIn))
        return 0;
    unsigned nState = 0;
    INetIMAPScanner aScanner(&onToken, &nState);
    for (size_t nPos = 0; nPos < aIn.n; nPos += aIn.nChunk)
    {
        size_t n = aIn.n - nPos < aIn.nChunk ? aIn.n - nPos : aIn.nChunk;
        size_t nWritten = 0;
        // Unlike a reply stream, the scanner must take every chunk whole, since the loop advances
        // by nChunk regardless of nWritten.
        if (aScanner.WriteAt(aScanner.getPosition(), aIn.p + nPos, n, &nWritten) != 0 ||
            nWritten != n)
            std::abort();
    }
    return 0;
}
