// Transfer-encoding throughput: the library's base64 and quoted-printable
// encoder and decoder streams against GMime's basic filters on the same
// 16 MiB of data in the same run (decoders keep their output in memory, the
// encoders' output is read and dropped); prints
// MB/s of each and the ratio (library / GMime, above 1 means the library is
// faster). Best of five rounds each.
#include <inet/message/msgcodec.hxx>

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace
{

constexpr size_t DATA_SIZE = 16 << 20;
constexpr size_t CHUNK = 64 << 10;
constexpr int ROUNDS = 5;

const std::string& binaryData()
{
    // Built once and from a fixed seed, so each run encodes the same bytes.
    static const std::string s = []
    {
        std::mt19937 r(1);
        std::string a(DATA_SIZE, '\0');
        for (char& c : a)
            c = char(r());
        return a;
    }();
    return s;
}

// Mostly text with line breaks, some 8-bit letters and equals signs.
const std::string& textData()
{
    static const std::string s = []
    {
        std::mt19937 r(2);
        std::string a;
        a.reserve(DATA_SIZE);
        // One literal is split because a hex escape takes in all hex digits that follow, so the e
        // would become part of \x9F. The modulus 9 below is the number of words and has to change
        // with the list.
        const char* const kWords[] = {"message",
                                      "the",
                                      "of",
                                      "caf\xC3\xA9",
                                      "a=b",
                                      "network",
                                      "stream",
                                      "Gr\xC3\xBC\xC3\x9F"
                                      "e",
                                      "line"};
        size_t nLine = 0;
        while (a.size() < DATA_SIZE)
        {
            const char* w = kWords[r() % 9];
            a += w;
            nLine += std::strlen(w) + 1;
            // The limit is drawn anew after each word, between 60 and 99, so the lines break at
            // varying lengths.
            if (nLine > 60 + r() % 40)
            {
                a += "\r\n";
                nLine = 0;
            }
            else
                a += ' ';
        }
        // The last word can run past the end; the cut brings the text to exactly 16,777,216 bytes.
        a.resize(DATA_SIZE);
        return a;
    }();
    return s;
}

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Library encoder: the whole document read out in CHUNK-sized reads.
template <class Encoder>
double libEncode(const std::string& rData, unsigned long nChunk, size_t& rOut)
{
    double fBest = 1e9;
    std::string aBuf(CHUNK, '\0');
    for (int i = 0; i < ROUNDS; ++i)
    {
        // Document and message are new in each round and made before the clock starts. The encoder
        // is built inside the timed part.
        inet::DmMemoryStream aDoc(rData.data(), rData.size());
        INetCoreMessage aMsg;
        aMsg.SetDocumentStream(&aDoc);
        auto t0 = std::chrono::steady_clock::now();
        Encoder aEnc(nChunk);
        aEnc.SetSourceMessage(&aMsg);
        size_t nOut = 0;
        int r;
        // Read returns the number of bytes, and zero or a negative value ends the loop. Each read
        // overwrites the buffer, so just the length is kept.
        while ((r = aEnc.Read(&aBuf[0], CHUNK, nullptr)) > 0)
            nOut += size_t(r);
        fBest = std::min(fBest, seconds(t0));
        rOut = nOut;
    }
    return fBest;
}

template <class Decoder> double libDecode(const std::string& rEncoded, size_t& rOut)
{
    double fBest = 1e9;
    for (int i = 0; i < ROUNDS; ++i)
    {
        inet::DmMemoryStream aDoc;
        INetCoreMessage aMsg;
        aMsg.SetDocumentStream(&aDoc);
        auto t0 = std::chrono::steady_clock::now();
        {
            // The inner block destroys the decoder before the clock is read and the size is taken,
            // so whatever its destructor still does is included in both.
            Decoder aDec(Decoder::kBench);
            aDec.SetTargetMessage(&aMsg);
            for (size_t p = 0; p < rEncoded.size(); p += CHUNK)
                aDec.Write(rEncoded.data() + p, std::min(CHUNK, rEncoded.size() - p), nullptr);
        }
        fBest = std::min(fBest, seconds(t0));
        rOut = aDoc.GetSize();
    }
    return fBest;
}

// Adds the constructor argument used for this benchmark, so that libDecode can build either
// decoder with the same expression.
struct QPDecoder : INetCoreMessageDecodeQPStream
{
    static constexpr unsigned long kBench = 1024;
    using INetCoreMessageDecodeQPStream::INetCoreMessageDecodeQPStream;
};
struct B64Decoder : INetCoreMessageDecode64Stream
{
    static constexpr unsigned long kBench = 128;
    using INetCoreMessageDecode64Stream::INetCoreMessageDecode64Stream;
};

// GMime filter over the data in CHUNK pieces, then completed.
double gmimeFilter(GMimeContentEncoding eEnc, bool bEncode, const std::string& rIn,
                   std::string* pOut)
{
    double fBest = 1e9;
    for (int i = 0; i < ROUNDS; ++i)
    {
        auto t0 = std::chrono::steady_clock::now();
        GMimeFilter* f = g_mime_filter_basic_new(eEnc, bEncode);
        size_t nOut = 0;
        std::string aOut;
        for (size_t p = 0; p < rIn.size(); p += CHUNK)
        {
            char* pOutBuf = nullptr;
            size_t nOutLen = 0, nPre = 0;
            size_t n = std::min(CHUNK, rIn.size() - p);
            // The last piece goes to complete, which also writes out what the filter has held
            // back. Base64 encoding needs this: a full piece of 65,536 bytes is 3 * 21,845 + 1, so
            // one byte waits for the next piece.
            if (p + n < rIn.size())
                g_mime_filter_filter(f, const_cast<char*>(rIn.data() + p), n, 0, &pOutBuf, &nOutLen,
                                     &nPre);
            else
                g_mime_filter_complete(f, const_cast<char*>(rIn.data() + p), n, 0, &pOutBuf,
                                       &nOutLen, &nPre);
            // The output buffer belongs to the filter and may be reused by its next call, so bytes
            // that are kept have to be copied now.
            nOut += nOutLen;
            // Decoded bytes are kept in memory, as the library keeps them in a
            // document; encoded text is handed on (kept once, to decode).
            if (!bEncode || (pOut && i == 0))
                aOut.append(pOutBuf, nOutLen);
        }
        g_object_unref(f);
        fBest = std::min(fBest, seconds(t0));
        // Handed over after the time is taken. Just the first round collects encoded text, and the
        // other four rounds can still give the best time.
        if (pOut && i == 0)
            *pOut = aOut;
    }
    return fBest;
}

void report(benchmark::State& state, const char* pWhat, double fLib, double fGMime)
{
    // Both directions are measured against the plain data, 16.78 MB, and not against the longer
    // encoded text, so encode and decode figures can be compared.
    const double fMB = double(DATA_SIZE) / 1e6;
    state.counters["library_MBps"] = fMB / fLib;
    state.counters["gmime_MBps"] = fMB / fGMime;
    // Speed is the inverse of time, so the ratio of the MB/s figures is GMime's seconds over the
    // library's: 0.02 s against 0.01 s gives 2.
    state.counters["ratio"] = fGMime / fLib;
    std::printf("%s: library %.0f MB/s, GMime %.0f MB/s, ratio %.2f\n", pWhat, fMB / fLib,
                fMB / fGMime, fGMime / fLib);
}

void BM_Base64(benchmark::State& state)
{
    g_mime_init();
    const std::string& rData = binaryData();
    std::string aEncoded;
    double fLibEnc = 0, fGEnc = 0, fLibDec = 0, fGDec = 0;
    for (auto _ : state)
    {
        size_t nOut = 0;
        fLibEnc = libEncode<INetCoreMessageEncode64Stream>(rData, 1536, nOut);
        // GMime's encoded text becomes the input of both decoders, so they work on the same bytes.
        // nOut is then overwritten by libDecode and compared with the plain size.
        fGEnc = gmimeFilter(GMIME_CONTENT_ENCODING_BASE64, true, rData, &aEncoded);
        fLibDec = libDecode<B64Decoder>(aEncoded, nOut);
        if (nOut != rData.size())
            state.SkipWithError("library base64 decode size differs");
        fGDec = gmimeFilter(GMIME_CONTENT_ENCODING_BASE64, false, aEncoded, nullptr);
    }
    report(state, "base64 encode", fLibEnc, fGEnc);
    report(state, "base64 decode", fLibDec, fGDec);
}
// One iteration is enough, as the helpers repeat the work ROUNDS times and keep the best.
BENCHMARK(BM_Base64)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintable(benchmark::State& state)
{
    g_mime_init();
    // Quoted-printable passes most ASCII characters through and spends three characters on an
    // escaped byte, so the speed depends on the mix of the text.
    const std::string& rData = textData();
    std::string aEncoded;
    double fLibEnc = 0, fGEnc = 0, fLibDec = 0, fGDec = 0;
    for (auto _ : state)
    {
        size_t nOut = 0;
        fLibEnc = libEncode<INetCoreMessageEncodeQPStream>(rData, 1024, nOut);
        fGEnc = gmimeFilter(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, true, rData, &aEncoded);
        fLibDec = libDecode<QPDecoder>(aEncoded, nOut);
        fGDec = gmimeFilter(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, false, aEncoded, nullptr);
    }
    report(state, "quoted-printable encode", fLibEnc, fGEnc);
    report(state, "quoted-printable decode", fLibDec, fGDec);
}
BENCHMARK(BM_QuotedPrintable)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
