// Quoted-printable and base64 streams: vectors both ways, independent of how
// the input is chunked.
#include "msgtest.hxx"

#include <inet/message/msgcodec.hxx>

using msgtest::docText;
using msgtest::readAll;

namespace
{

// Tests the two codecs from both sides: encode() reads an encoder dry over a memory document, and
// decode() writes pieces into a decoder and returns what reached its document. Tables of plain and
// encoded pairs are run at many buffer sizes, read sizes or split points, so state lost at a
// boundary shows as a difference. Longer generated texts are checked by a round trip. The last
// tests cover the status codes for a missing message, a missing document and a failing one.
struct Vector
{
    std::string aPlain;
    std::string aEncoded;
};

// nChunkSize goes to the encoder's constructor and nRead is the size of the caller's reads; the
// output must depend on neither.
template <class Encoder>
std::string encode(const std::string& rPlain, unsigned long nChunkSize, unsigned long nRead)
{
    inet::DmMemoryStream aDoc(rPlain.data(), rPlain.size());
    INetCoreMessage aMsg;
    aMsg.SetDocumentStream(&aDoc);
    Encoder aEnc(nChunkSize);
    aEnc.SetSourceMessage(&aMsg);
    // Starts at a value that fails the check below, so a result that was never filled in can't
    // pass as a normal end.
    int r = 1;
    std::string aOut = readAll(aEnc, nRead, &r);
    EXPECT_EQ(r, 0);
    return aOut;
}

template <class Decoder>
std::string decode(const std::string& rEncoded, const std::vector<size_t>& rCuts,
                   int* pResult = nullptr, unsigned long nBuf = 64)
{
    inet::DmMemoryStream aDoc;
    INetCoreMessage aMsg;
    // The inner block destroys the decoder before the document is examined, because the decoder
    // may hold bytes that it writes out only on destruction.
    aMsg.SetDocumentStream(&aDoc);
    {
        Decoder aDec(nBuf);
        aDec.SetTargetMessage(&aMsg);
        int r = msgtest::writePieces(aDec, rEncoded, rCuts);
        if (pResult)
            *pResult = r;
    }
    // The size the message keeps must match what really reached the document, including that last
    // flush.
    EXPECT_EQ(aMsg.GetDocumentSize(), aDoc.GetSize());
    return docText(aDoc);
}

// Has to be defined before kQPEncode, which uses it during its own initialisation.
const std::string k100(100, 'x');

// The encoder ends every text with CR LF, even an empty one, and turns a bare CR or LF into CR LF.
// A blank before a line break is escaped. A soft break comes once a line has 72 or more characters
// and more follow: 100 x's split into 72 and 28, while exactly 72 stay whole. With 71 x's, the
// first =E9 brings the line to 74, so the second moves to the next line.
const Vector kQPEncode[] = {
    {"", "\r\n"},
    {"abc", "abc\r\n"},
    {"abc\r\n", "abc\r\n"},
    {"caf\xE9\r\n", "caf=E9\r\n"},
    {"a=b\r\n", "a=3Db\r\n"},
    {"trailing \r\nnext", "trailing=20\r\nnext\r\n"},
    {"tab\t\nx", "tab=09\r\nx\r\n"},
    {"end blank ", "end blank=20\r\n"},
    {"lf\nonly\n", "lf\r\nonly\r\n"},
    {"bare\rcr", "bare\r\ncr\r\n"},
    {"cr at end\r", "cr at end\r\n"},
    {"nul\x01\x7F", "nul=01=7F\r\n"},
    {k100 + "\r\n", std::string(72, 'x') + "=\r\n" + std::string(28, 'x') + "\r\n"},
    {std::string(71, 'x') + "\xE9\xE9", std::string(71, 'x') + "=E9=\r\n=E9\r\n"},
    {std::string(72, 'x') + "\r\n", std::string(72, 'x') + "\r\n"},
};

TEST(QuotedPrintable, EncodesVectorsRegardlessOfChunking)
{
    for (const Vector& v : kQPEncode)
        for (unsigned long nChunk : {1ul, 3ul, 1024ul})
            for (unsigned long nRead : {1ul, 5ul, 4096ul})
                EXPECT_EQ(encode<INetCoreMessageEncodeQPStream>(v.aPlain, nChunk, nRead),
                          v.aEncoded)
                    << "plain [" << v.aPlain << "] chunk " << nChunk << " read " << nRead;
}

TEST(QuotedPrintable, EncodedLinesStayWithinLimitsAndHaveNoBareCR)
{
    std::string aPlain;
    // 37 is odd, so the low byte runs through all 256 values in every 256 steps, control
    // characters and the equals sign included.
    for (int i = 0; i < 2000; ++i)
        aPlain += char((i * 37) & 0xFF);
    std::string aEnc = encode<INetCoreMessageEncodeQPStream>(aPlain, 1024, 4096);
    size_t nStart = 0;
    for (size_t i = 0; i < aEnc.size(); ++i)
    {
        if (aEnc[i] == '\r')
        {
            ASSERT_LT(i + 1, aEnc.size());
            ASSERT_EQ(aEnc[i + 1], '\n') << "bare CR at " << i;
            // The length excludes CR LF but includes the "=" of a soft break; 76 is the limit
            // quoted-printable sets for a line.
            EXPECT_LE(i - nStart, 76u);
            if (i > nStart)
            {
                // Transports may strip a blank at the end of a line, so the encoder has to escape
                // it. An empty line has no character to look at.
                EXPECT_NE(aEnc[i - 1], ' ');
            }
            nStart = i + 2;
            // Steps over the LF of the pair, which would otherwise be reported as bare.
            ++i;
        }
        else
            ASSERT_NE(aEnc[i], '\n') << "bare LF at " << i;
    }
    // And it decodes back (line breaks of the text become CR LF).
    std::string aBack = decode<INetCoreMessageDecodeQPStream>(aEnc, {});
    std::string aExpected;
    for (size_t i = 0; i < aPlain.size(); ++i)
    {
        char c = aPlain[i];
        if (c == '\r')
        {
            aExpected += "\r\n";
            if (i + 1 < aPlain.size() && aPlain[i + 1] == '\n')
                ++i;
        }
        else if (c == '\n')
            aExpected += "\r\n";
        else
            aExpected += c;
    }
    // The last byte is 1999 * 37 = 73963, which is 235 modulo 256 and no line break, so the
    // encoder adds one.
    aExpected += "\r\n";
    EXPECT_EQ(aBack, aExpected);
}

// Soft breaks vanish, even with blanks after the "=" or with a bare LF, and lower-case hex digits
// count. An invalid or unfinished escape comes out as written. Unlike the encoder, the decoder
// adds no final line break and leaves a bare LF alone.
const Vector kQPDecode[] = {
    {"=\r\n", "=3D\r\n"},
    {"abcdef\r\n", "abc=\r\ndef\r\n"},
    {"abcdef\r\n", "abc=  \r\ndef\r\n"},
    {"abcdef\n", "abc=\ndef\n"},
    {"\xE9\xE9|", "=E9=e9|"},
    {"=XY", "=XY"},
    {"=4", "=4"},
    {"a=G1b", "a=G1b"},
    {"last line", "last line"},
    {"x= y", "x= y"},
    {"tail=", "tail="},
};

// Text long enough to pass many read and chunk boundaries, with blanks
// before line breaks, 8-bit bytes, equals signs, bare CR and LF: the same
// text whatever the read size, and it decodes to the original.
TEST(QuotedPrintable, LongTextIsTheSameAtEveryReadSize)
{
    std::string aPlain;
    unsigned nSeed = 7;
    // No piece starts with LF, so the CR of "x\r" stays bare whatever follows it.
    const char* const kPieces[] = {"word ", "caf\xC3\xA9 ", "a=b ", "tail \r\n", "\t\n", "x\r"};
    // Longer than an encoded line, so each run forces a soft break.
    const std::string aLongRun(90, 'L');
    while (aPlain.size() < 200000)
    {
        // The fixed seed gives the same text on every run, and unsigned arithmetic wraps by
        // definition. From 7 the first step gives 3429651764; its upper 16 bits are 52332, which
        // is 0 modulo 7, so the text starts with "word ".
        nSeed = nSeed * 1103515245 + 12345;
        // The low bits of such a generator repeat quickly, so the upper ones are used. The value 6
        // selects the long run and 0 to 5 index kPieces.
        const unsigned k = (nSeed >> 16) % 7;
        aPlain += k == 6 ? aLongRun : std::string(kPieces[k]);
    }
    const std::string aWhole = encode<INetCoreMessageEncodeQPStream>(aPlain, 1024, 65536);
    // The reads range from one byte to more than the whole encoded text. Comparing inside
    // EXPECT_TRUE keeps a failure from printing both long strings.
    for (unsigned long nRead : {1ul, 77ul, 4096ul, 1000000ul})
        EXPECT_TRUE(encode<INetCoreMessageEncodeQPStream>(aPlain, 1024, nRead) == aWhole) << nRead;
    std::string aExpected;
    for (size_t i = 0; i < aPlain.size(); ++i)
    {
        // Line breaks come back as CR LF.
        if (aPlain[i] == '\r' || aPlain[i] == '\n')
        {
            aExpected += "\r\n";
            // CR LF is one break, so its LF is skipped here and not counted again.
            if (aPlain[i] == '\r' && i + 1 < aPlain.size() && aPlain[i + 1] == '\n')
                ++i;
        }
        else
            aExpected += aPlain[i];
    }
    // A text without a final line break gets one.
    if (aExpected.size() < 2 || aExpected.compare(aExpected.size() - 2, 2, "\r\n") != 0)
        aExpected += "\r\n";
    const std::string aDecoded = decode<INetCoreMessageDecodeQPStream>(aWhole, {});
    EXPECT_TRUE(aDecoded == aExpected)
        << aDecoded.size() << " bytes, expected " << aExpected.size();
}

TEST(QuotedPrintable, DecodesVectorsAtEverySplit)
{
    for (const Vector& v : kQPDecode)
        for (const auto& aCuts : msgtest::splits(v.aEncoded))
        {
            int r = 0;
            // The buffer size of 4 is shorter than most of these texts, so the decoder's own
            // buffer fills up in the middle of them.
            EXPECT_EQ(decode<INetCoreMessageDecodeQPStream>(v.aEncoded, aCuts, &r, 4), v.aPlain)
                << "encoded [" << v.aEncoded << "] cuts " << aCuts.size();
            // Quoted-printable has no end marker, so the decoder asks for more even after the last
            // piece.
            EXPECT_EQ(r, INETCORESTREAM_STATUS_LOADPENDING);
        }
}

TEST(QuotedPrintable, NoNulByteFromAnInvalidEscape)
{
    // Neither the control bytes nor "zz" are hex digits, so both sequences must pass through
    // unchanged instead of becoming a byte computed from failed lookups.
    std::string aOut = decode<INetCoreMessageDecodeQPStream>("a=\x01\x02=zz\r\n", {});
    EXPECT_EQ(aOut.find('\0'), std::string::npos);
    EXPECT_EQ(aOut, "a=\x01\x02=zz\r\n");
}

// The lengths 0 to 4 cover each remainder modulo 3, and so each amount of padding. Empty input
// still gives a line break.
const Vector kBase64[] = {
    {"", "\r\n"},        {"a", "YQ==\r\n"},        {"ab", "YWI=\r\n"},
    {"abc", "YWJj\r\n"}, {"abcd", "YWJjZA==\r\n"},
};

TEST(Base64, EncodesVectorsRegardlessOfChunking)
{
    std::vector<Vector> aVectors(std::begin(kBase64), std::end(kBase64));
    // 54 bytes fill one 72-character line exactly; a 55th starts another.
    std::string aLine;
    // Three z's encode to "enp6", so 18 groups stand for 54 bytes and fill 72 characters.
    for (int i = 0; i < 18; ++i)
        aLine += "enp6";
    aVectors.push_back({std::string(54, 'z'), aLine + "\r\n"});
    aVectors.push_back({std::string(55, 'z'), aLine + "\r\neg==\r\n"});
    for (const Vector& v : aVectors)
        for (unsigned long nChunk : {1ul, 2ul, 1536ul})
            for (unsigned long nRead : {1ul, 7ul, 4096ul})
                EXPECT_EQ(encode<INetCoreMessageEncode64Stream>(v.aPlain, nChunk, nRead),
                          v.aEncoded)
                    << v.aPlain.size() << " bytes, chunk " << nChunk << " read " << nRead;
}

TEST(Base64, DecodesAtEverySplitAndStopsAtPadding)
{
    // Padding ends the data: the result becomes LOADED and the text after it is ignored. Without
    // padding the decoder keeps waiting. Characters outside the alphabet are skipped, so "Y
    // W\tJ*j" reads as "YWJj". An unfinished group is completed on destruction: the "ZA" left over
    // from "YWJjZA" yields the final "d".
    const struct
    {
        std::string aEncoded;
        std::string aPlain;
        int nResult;
    } kCases[] = {
        {"YWJj\r\n", "abc", INETCORESTREAM_STATUS_LOADPENDING},
        {"YW\r\nJj\r\n", "abc", INETCORESTREAM_STATUS_LOADPENDING},
        {"YQ==\r\n", "a", INETCORESTREAM_STATUS_LOADED},
        {"YWI=\r\nrest", "ab", INETCORESTREAM_STATUS_LOADED},
        {"Y W\tJ*j", "abc", INETCORESTREAM_STATUS_LOADPENDING},
        {"YWJjZA", "abcd", INETCORESTREAM_STATUS_LOADPENDING}, // flushed when deleted
        {"YWJjZGU", "abcde", INETCORESTREAM_STATUS_LOADPENDING},
    };
    for (const auto& c : kCases)
        for (const auto& aCuts : msgtest::splits(c.aEncoded))
        {
            int r = 0;
            EXPECT_EQ(decode<INetCoreMessageDecode64Stream>(c.aEncoded, aCuts, &r, 3), c.aPlain)
                << c.aEncoded;
            EXPECT_EQ(r, c.nResult) << c.aEncoded;
        }
}

TEST(Base64, RoundTripsBinaryData)
{
    std::string aPlain;
    // The odd factor again reaches every byte value. 5000 is 2 modulo 3, so the encoded text ends
    // in a single "=".
    for (int i = 0; i < 5000; ++i)
        aPlain += char((i * 131 + 7) & 0xFF);
    std::string aEnc = encode<INetCoreMessageEncode64Stream>(aPlain, 1536, 4096);
    EXPECT_EQ(decode<INetCoreMessageDecode64Stream>(aEnc, {}), aPlain);
}

TEST(CodecStreams, MissingMessageOrDocument)
{
    char aBuf[16];
    INetCoreMessageEncodeQPStream aQP(16);
    EXPECT_EQ(aQP.Read(aBuf, sizeof aBuf, nullptr), INETCORESTREAM_STATUS_ERROR);
    INetCoreMessage aNoDoc;
    INetCoreMessageEncode64Stream a64(16);
    a64.SetSourceMessage(&aNoDoc);
    // A message without a document reads as a normal end with no output at all, whereas an empty
    // document gives a line break.
    EXPECT_EQ(a64.Read(aBuf, sizeof aBuf, nullptr), 0);

    INetCoreMessageDecodeQPStream aDQP(16);
    EXPECT_EQ(aDQP.Write("a", 1, nullptr), INETCORESTREAM_STATUS_ERROR);
    aDQP.SetTargetMessage(&aNoDoc);
    // With a target set but no document behind it, the status differs from the plain error for a
    // missing target.
    EXPECT_EQ(aDQP.Write("a", 1, nullptr), INETCORESTREAM_STATUS_NODATASTREAM);
    INetCoreMessageDecode64Stream aD64(16);
    aD64.SetTargetMessage(&aNoDoc);
    EXPECT_EQ(aD64.Write("YQ==", 4, nullptr), INETCORESTREAM_STATUS_NODATASTREAM);
}

TEST(CodecStreams, ReadErrorOfTheDocumentIsAFailure)
{
    inet::DmStream aBroken; // no backing store: reads fail
    INetCoreMessage aMsg;
    aMsg.SetDocumentStream(&aBroken);
    char aBuf[16];
    INetCoreMessageEncodeQPStream aQP(16);
    aQP.SetSourceMessage(&aMsg);
    EXPECT_EQ(aQP.Read(aBuf, sizeof aBuf, nullptr), INETCORESTREAM_STATUS_ERROR);
    INetCoreMessageEncode64Stream a64(16);
    a64.SetSourceMessage(&aMsg);
    EXPECT_EQ(a64.Read(aBuf, sizeof aBuf, nullptr), INETCORESTREAM_STATUS_ERROR);
    INetCoreMessageDecode64Stream aD64(16);
    aD64.SetTargetMessage(&aMsg);
    // The failure has to be reported by this Write itself, since a flush on destruction has no
    // result to return.
    EXPECT_EQ(aD64.Write("YWJj", 4, nullptr), INETCORESTREAM_STATUS_ERROR);
}

} // namespace
