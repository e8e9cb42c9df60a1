// Message parse throughput: the library against GMime on the same two corpora
// in the same run: a few large multipart messages (text, alternative and
// base64 attachments) and many small messages. Full parse: header fields
// decoded and every leaf part's body decoded into memory. Prints MB/s of each
// and the ratio (library / GMime, above 1 means the library is faster); the
// library runs twice, with its documents in the platform's DmMemoryStream and
// in a stream that grows by realloc as GMime's memory streams do.
#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charset.hxx>

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr int ROUNDS = 5;

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Lines(const std::string& r)
{
    // 54 bytes give a line of 72 characters, within MIME's limit of 76. 500,000 bytes make 9,259
    // full lines and a last one of 14 bytes, which becomes 20 characters with one = at the end.
    std::string a;
    for (size_t i = 0; i < r.size(); i += 54)
    {
        size_t n = std::min<size_t>(54, r.size() - i);
        for (size_t j = 0; j < n; j += 3)
        {
            // Up to three bytes are packed into 24 bits and read out as four 6-bit indexes into
            // kB64. Missing bytes stay zero and their characters become =.
            unsigned v = unsigned(static_cast<unsigned char>(r[i + j])) << 16;
            if (j + 1 < n)
                v |= unsigned(static_cast<unsigned char>(r[i + j + 1])) << 8;
            if (j + 2 < n)
                v |= static_cast<unsigned char>(r[i + j + 2]);
            a += kB64[v >> 18];
            a += kB64[(v >> 12) & 63];
            a += j + 1 < n ? kB64[(v >> 6) & 63] : '=';
            a += j + 2 < n ? kB64[v & 63] : '=';
        }
        a += "\r\n";
    }
    return a;
}

// nBytes is a lower bound: whole words are added until it is reached, then a line break. With bQP
// false there are no escapes or soft breaks, so the text can stand in a part without transfer
// encoding.
std::string textLines(std::mt19937& rRand, size_t nBytes, bool bQP)
{
    const char* const kWords[] = {"message", "network", "the",  "stream", "of",
                                  "library", "a",       "part", "header"};
    const char* const kQPWords[] = {"caf=C3=A9", "Gr=C3=BC=C3=9Fe", "a=3Db"};
    std::string a;
    size_t nLine = 0;
    while (a.size() < nBytes)
    {
        const char* w = (bQP && rRand() % 8 == 0) ? kQPWords[rRand() % 3] : kWords[rRand() % 9];
        a += w;
        nLine += std::strlen(w) + 1;
        // A line takes another word while its count is 60 or less. The longest word has 15
        // characters, so a line reaches at most 75, or 76 with the = of a soft break, which is the
        // limit of quoted-printable.
        if (nLine > 60)
        {
            // The form with = is a soft break, which a decoder removes to join the two lines.
            // About one break in three is soft when bQP is set.
            a += bQP && rRand() % 3 == 0 ? "=\r\n" : "\r\n";
            nLine = 0;
        }
        else
            a += ' ';
    }
    return a + "\r\n";
}

// Returns the fields all messages share, without the empty line that ends a header, so the caller
// adds Content-Type and then that empty line. The encoded words in From and Subject and the folded
// Received field give the parsers something to decode and unfold.
std::string header(std::mt19937& rRand, int n)
{
    char aBuf[1024];
    // Eight conversions take eight arguments, each of them n except the fifth. snprintf would cut
    // the text rather than write past aBuf.
    std::snprintf(aBuf, sizeof aBuf,
                  "Return-Path: <sender%d@example.test>\r\n"
                  "Received: from relay%d.example.test by mx.example.test;\r\n"
                  "\tTue, 01 Feb 2000 10:05:09 +0200\r\n"
                  "From: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <juergen%d@example.test>\r\n"
                  "To: Bob <bob@example.test>, Carol <carol@example.test>\r\n"
                  "Subject: =?utf-8?b?R3LDvMOfZSBhdXMgS8O2bG4=?= number %d about %u\r\n"
                  "Date: Tue, 01 Feb 2000 10:05:09 +0200\r\n"
                  "Message-ID: <msg-%d@example.test>\r\n"
                  "References: <a-%d@example.test> <b-%d@example.test>\r\n"
                  "X-Mailer: bench\r\nMIME-Version: 1.0\r\n",
                  n, n, n, n, unsigned(rRand()), n, n, n);
    return aBuf;
}

// Builds eight messages of about 2.26 MB each. "outer" holds five parts: a text, the "inner"
// alternative with two more texts, and three attachments of 500,000 bytes, which take 685,188
// characters in base64 with their line breaks.
std::vector<std::string> largeCorpus()
{
    std::mt19937 r(7);
    std::vector<std::string> a;
    for (int m = 0; m < 8; ++m)
    {
        std::string s = header(r, m);
        s += "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\npreamble\r\n--outer\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
             "quoted-printable\r\n\r\n";
        s += textLines(r, 100000, true);
        // In MIME the line break before a delimiter belongs to the delimiter, not to the body.
        // Neither the word lists nor base64 contain a hyphen, so no body can hold a delimiter by
        // chance.
        s += "\r\n--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
             "--inner\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
        s += textLines(r, 50000, false);
        s += "\r\n--inner\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
             "quoted-printable\r\n\r\n";
        s += textLines(r, 50000, true);
        s += "\r\n--inner--\r\n";
        for (int k = 0; k < 3; ++k)
        {
            std::string aData(500000, '\0');
            for (char& c : aData)
                c = char(r());
            s += "\r\n--outer\r\nContent-Type: application/octet-stream; name=\"f" +
                 std::to_string(k) + ".bin\"\r\nContent-Disposition: attachment; filename=\"f" +
                 std::to_string(k) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                 base64Lines(aData);
        }
        s += "\r\n--outer--\r\n";
        a.push_back(s);
    }
    return a;
}

std::vector<std::string> smallCorpus()
{
    std::mt19937 r(8);
    std::vector<std::string> a;
    for (int m = 0; m < 20000; ++m)
    {
        std::string s = header(r, m);
        // One message in four (m = 3, 7, 11 and so on) has two alternatives of at least 400 bytes;
        // the others have one text of at least 800, so the amount of text stays about the same.
        if (m % 4 == 3)
            s += "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
                 "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
                 textLines(r, 400, false) +
                 "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n"
                 "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                 textLines(r, 400, true) + "\r\n--alt--\r\n";
        else
            s += "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + textLines(r, 800, false);
        a.push_back(s);
    }
    return a;
}

size_t totalSize(const std::vector<std::string>& r)
{
    size_t n = 0;
    for (const std::string& s : r)
        n += s.size();
    return n;
}

// A document stream growing with realloc, as GMime's memory streams do (the
// platform's DmMemoryStream moves its bytes on each growth).
class ReallocStream : public inet::DmStream
{
public:
    ~ReallocStream() override { std::free(m_p); }
    size_t GetSize() const { return m_nSize; }

protected:
    size_t GetData(void* p, size_t n) override
    {
        // At or past the end nothing is read, and the test keeps the subtraction below from
        // wrapping. mnPos is not moved here.
        if (mnPos >= m_nSize)
            return 0;
        n = std::min(n, m_nSize - mnPos);
        std::memcpy(p, m_p + mnPos, n);
        return n;
    }
    size_t PutData(const void* p, size_t n) override
    {
        if (mnPos + n > m_nCap)
        {
            // Doubling keeps the number of moves low, while one large write gets just what it
            // needs. With writes of 16,384 bytes the capacity goes from 16,384 to 32,768 and then
            // to 65,536.
            size_t nCap = std::max(mnPos + n, m_nCap * 2);
            // realloc leaves the old block alone when it fails, so m_p is replaced only after the
            // test and the destructor can still free it.
            char* pNew = static_cast<char*>(std::realloc(m_p, nCap));
            if (!pNew)
                return 0;
            m_p = pNew;
            m_nCap = nCap;
        }
        std::memcpy(m_p + mnPos, p, n);
        // Writing over existing bytes must not shorten the stream, hence the maximum.
        m_nSize = std::max(m_nSize, mnPos + n);
        return n;
    }
    // A position past the end is pulled back to it, so a later write cannot leave a gap of unset
    // bytes.
    size_t SeekPos(size_t nPos) override { return std::min(nPos, m_nSize); }
    bool FlushData() override { return true; }

private:
    char* m_p = nullptr;
    size_t m_nSize = 0, m_nCap = 0;
};

// Library: parse, then detach (and so decode) every part, depth first.
template <class Doc> size_t libDetach(const INetCoreMIMEMessage& r, int nDepth)
{
    // Adds up the document sizes of everything below r. A message that is no container gives 0,
    // since the caller has already counted its document. The recursion ends beyond depth 8.
    size_t n = 0;
    if (!r.IsContainer() || nDepth > 8)
        return n;
    for (unsigned long i = 0; i < r.GetChildCount(); ++i)
    {
        INetCoreMIMEMessage aChild;
        Doc aDoc;
        // The child needs its document before DetachChild, as its content is put there and
        // measured below.
        aChild.SetDocumentStream(&aDoc);
        if (!r.DetachChild(i, aChild))
            break;
        n += aDoc.GetSize() + libDetach<Doc>(aChild, nDepth + 1);
    }
    return n;
}

template <class Doc> size_t libParse(const std::string& rText)
{
    INetCoreMIMEMessage aMsg;
    Doc aDoc;
    aMsg.SetDocumentStream(&aDoc);
    {
        // The block destroys the stream before the document's size and the parts are read.
        std::unique_ptr<INetCoreMIMEMessageStream> pStrm(aMsg.CreateMessageStream());
        pStrm->SetTargetMessage(&aMsg);
        // As a connection delivers it: 16 KiB at a time.
        for (size_t p = 0; p < rText.size(); p += 16384)
            static_cast<INetCoreOStream*>(pStrm.get())
                ->Write(rText.data() + p, std::min<size_t>(16384, rText.size() - p), nullptr);
    }
    return aDoc.GetSize() + libDetach<Doc>(aMsg, 0) + aMsg.GetSubject().Len();
}

size_t gmimeHeaders(GMimeObject* pObj)
{
    size_t n = 0;
    GMimeHeaderList* pList = g_mime_object_get_header_list(pObj);
    int nCount = g_mime_header_list_get_count(pList);
    for (int i = 0; i < nCount; ++i)
    {
        // GMime hands out the value decoded, so this call makes it do its header work. A null
        // value counts as 0.
        const char* v = g_mime_header_get_value(g_mime_header_list_get_header_at(pList, i));
        n += v ? std::strlen(v) : 0;
    }
    return n;
}

size_t gmimePart(GMimeObject* pObj, int nDepth)
{
    size_t n = gmimeHeaders(pObj);
    // Tested after the headers, so an object beyond depth 8 still has them counted, but nothing
    // below them.
    if (nDepth > 8)
        return n;
    if (GMIME_IS_MULTIPART(pObj))
    {
        GMimeMultipart* mp = GMIME_MULTIPART(pObj);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
            n += gmimePart(g_mime_multipart_get_part(mp, i), nDepth + 1);
        return n;
    }
    if (GMIME_IS_MESSAGE_PART(pObj))
    {
        GMimeMessage* pInner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(pObj));
        if (pInner)
            n += gmimeHeaders(GMIME_OBJECT(pInner)) +
                 gmimePart(g_mime_message_get_mime_part(pInner), nDepth + 1);
        return n;
    }
    if (GMIME_IS_PART(pObj))
        if (GMimeDataWrapper* pContent = g_mime_part_get_content(GMIME_PART(pObj)))
        {
            GByteArray* pBytes = g_byte_array_new();
            GMimeStream* pMem = g_mime_stream_mem_new_with_byte_array(pBytes);
            // The stream must not own the array: pBytes is read after the stream is released and
            // then freed on its own. Writing the content to the stream is what decodes it.
            g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(pMem), FALSE);
            g_mime_data_wrapper_write_to_stream(pContent, pMem);
            g_object_unref(pMem);
            n += pBytes->len;
            g_byte_array_free(pBytes, TRUE);
        }
    return n;
}

size_t gmimeParse(const std::string& rText)
{
    GMimeStream* pStrm = g_mime_stream_mem_new_with_buffer(rText.data(), rText.size());
    GMimeParser* pParser = g_mime_parser_new_with_stream(pStrm);
    GMimeMessage* pMsg = g_mime_parser_construct_message(pParser, nullptr);
    size_t n = 0;
    // A message that could not be built counts as 0 bytes; parser and stream are released in both
    // cases.
    if (pMsg)
    {
        n = gmimeHeaders(GMIME_OBJECT(pMsg)) + gmimePart(g_mime_message_get_mime_part(pMsg), 0);
        g_object_unref(pMsg);
    }
    g_object_unref(pParser);
    g_object_unref(pStrm);
    return n;
}

template <class F> double best(const std::vector<std::string>& rCorpus, F f, size_t& rCheck)
{
    double fBest = 1e9;
    for (int i = 0; i < ROUNDS; ++i)
    {
        // A round is the whole corpus, so the clock is read twice per round and not around each
        // short parse.
        auto t0 = std::chrono::steady_clock::now();
        size_t n = 0;
        for (const std::string& s : rCorpus)
            n += f(s);
        fBest = std::min(
            fBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        rCheck = n;
    }
    return fBest;
}

void run(benchmark::State& state, const char* pName, const std::vector<std::string>& rCorpus)
{
    inet::SetSystemCharSet(inet::CHARSET_UTF8);
    g_mime_init();
    // Counts the raw message text and not the decoded bytes, so the three runs are measured
    // against the same number.
    const double fMB = double(totalSize(rCorpus)) / 1e6;
    double fLib = 0, fLibRealloc = 0, fGMime = 0;
    size_t nLib = 0, nGMime = 0;
    for (auto _ : state)
    {
        fLib = best(rCorpus, libParse<inet::DmMemoryStream>, nLib);
        fLibRealloc = best(rCorpus, libParse<ReallocStream>, nLib);
        fGMime = best(rCorpus, gmimeParse, nGMime);
    }
    state.counters["library_MBps"] = fMB / fLib;
    state.counters["gmime_MBps"] = fMB / fGMime;
    // The counter uses the time with DmMemoryStream; the ratio for ReallocStream appears in the
    // printed line.
    state.counters["ratio"] = fGMime / fLib;
    std::printf("%s (%zu messages, %.1f MB): library %.1f MB/s (documents in DmMemoryStream), "
                "%.1f MB/s (documents growing by realloc), GMime %.1f MB/s, ratio %.2f / %.2f\n",
                pName, rCorpus.size(), fMB, fMB / fLib, fMB / fLibRealloc, fMB / fGMime,
                fGMime / fLib, fGMime / fLibRealloc);
}

void BM_ParseLargeMultipart(benchmark::State& state)
{
    // Built on the first call, before run() starts a clock.
    static const std::vector<std::string> s_aCorpus = largeCorpus();
    run(state, "large multipart", s_aCorpus);
}
BENCHMARK(BM_ParseLargeMultipart)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ParseSmallMessages(benchmark::State& state)
{
    static const std::vector<std::string> s_aCorpus = smallCorpus();
    run(state, "small messages", s_aCorpus);
}
// A single iteration, because best() already repeats the corpus.
BENCHMARK(BM_ParseSmallMessages)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
