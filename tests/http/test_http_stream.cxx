// The HTTP message, the response parser (fed whole, byte by byte and split at
// every offset) and the request bytes the request stream produces.
#include "http/http_support.hxx"
#include "http/httpstreams.hxx"
#include "support/chunks.hxx"

#include <inet/config/config.hxx>
#include <inet/http/httpmessage.hxx>
#include <inet/http/httprequest.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using inet::INetHTTPMessage;
using inet::INetHTTPOutputStream;
using inet::INetHTTPRequestContext;
using inet::test::Chunks;
using inet::test::ProxySettings;
using inet::test::splits;

// The length is passed explicitly, so NUL bytes in a stored body survive and take part in the
// comparison.
std::string body(const inet::DmMemoryStream& s)
{
    return std::string(static_cast<const char*>(s.GetData()), s.GetSize());
}

// Rows of the table are brace-initialised by position, so a field added or moved here shifts the
// columns of every row.
struct ResponseCase
{
    const char* pName;
    std::string aInput;
    // In the table -4 goes with a response that is complete, -1 with one that is refused, and -2
    // with one that could still take bytes, such as a body that ends only when the connection
    // closes.
    int nResult; // the first answer other than -2 (or -2)
    // Zero marks a response without a status line. A row can expect -1 together with code 200: its
    // status line was accepted and recorded before a later header line was refused.
    int nCode;   // the status code recorded (-1: none)
    std::string aReason;
    std::string aBody;
    // Handed to the output stream. When true, the response is complete at the end of its header,
    // whatever length that header declares: Content-Length 100 with no body still gives -4.
    bool bHead;
};

// Must stay above aResponses, whose initialiser reads it: within one source file these objects are
// initialised in order of definition.
const std::string aLong(300, 'a');

// The over-long row keeps 255 characters of the status line: "HTTP/1.0 200 " takes 13, so 242 of
// the 300 letters remain as the reason. The NUL row passes its size, 17 + 6 + 4 = 27, because a
// plain literal would be cut at the NUL. With a transfer coding the declared length is ignored and
// the chunk framing stays in the body.
const ResponseCase aResponses[] = {
    {"status, length", "HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", -4, 404,
     "Not Found", "abc", false},
    {"ends by close", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nhello", -2, 200, "OK", "hello", false},
    {"bare LF lines", "HTTP/1.0 200 OK\nContent-Length: 2\n\nhi", -4, 200, "OK", "hi", false},
    // After an LF nothing more is part of the status line: the next LF is
    // the empty line that ends the header.
    {"LF then empty line", "HTTP/1.0 200 OK\n\nbody", -2, 200, "OK", "body", false},
    {"no reason", "HTTP/1.0 200\r\nContent-Length: 0\r\n\r\n", -4, 200, "", "", false},
    {"lower-case prefix", "http/1.0 201 Created\r\n\r\nx", -2, 201, "Created", "x", false},
    {"no status line", "hello world", -2, 0, "", "hello world", false},
    // Every byte of a response without a status line is body, the 6th too.
    {"LF after fifth byte", "abcde\nxyz", -2, 0, "", "abcde\nxyz", false},
    {"CR after fifth byte", "abcde\r\nxyz", -2, 0, "", "abcde\r\nxyz", false},
    {"short first line", "ab\r\nrest", -2, 0, "", "ab\r\nrest", false},
    {"prefix only", "HTTP\r\nrest", -2, 0, "", "HTTP\r\nrest", false},
    {"over-long status line", "HTTP/1.0 200 " + aLong + "\r\nContent-Length: 1\r\n\r\nZ", -4, 200,
     std::string(255 - 13, 'a'), "Z", false},
    {"two-digit code", "HTTP/1.0 20 OK\r\n\r\n", -1, -1, "", "", false},
    {"four-digit code", "HTTP/1.0 2000 OK\r\n\r\n", -1, -1, "", "", false},
    {"code below 100", "HTTP/1.0 099 x\r\n\r\n", -1, -1, "", "", false},
    {"code above 599", "HTTP/1.0 600 x\r\n\r\n", -1, -1, "", "", false},
    {"letters for a code", "HTTP/1.0 abc\r\n\r\n", -1, -1, "", "", false},
    {"no code", "HTTP/1.0\r\n\r\n", -1, -1, "", "", false},
    {"content-length letters", "HTTP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\n", -1, 200, "OK", "",
     false},
    {"content-length negative", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", -1, 200, "OK", "",
     false},
    {"content-length beyond 64 bits",
     "HTTP/1.0 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", -1, 200, "OK", "", false},
    {"content-length conflicting",
     "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", -1, 200, "OK", "",
     false},
    {"content-length repeated equal",
     "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", -4, 200, "OK", "ab",
     false},
    {"only the declared length stored", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", -4,
     200, "OK", "ab", false},
    {"HEAD ends with its header", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", -4, 200, "OK",
     "", true},
    {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", -4, 204, "No Content", "", false},
    {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", -4, 304,
     "Not Modified", "", false},
    {"transfer coding: to the end",
     "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n1\r\nx", -2, 200,
     "OK", "1\r\nx", false},
    {"NUL in the header", std::string("HTTP/1.0 200 OK\r\nX: a\0b\r\n\r\n", 27), -1, 200, "OK", "",
     false},
    {"header line without colon", "HTTP/1.0 200 OK\r\ngarbage\r\n\r\n", -1, 200, "OK", "", false},
    {"header line over the cap", "HTTP/1.0 200 OK\r\nX: " + std::string(20000, 'v') + "\r\n\r\n",
     -1, 200, "OK", "", false},
};

// The outcome must not depend on how the bytes are cut, so a row keeps the same expectations for
// each of its splits.
TEST(HttpResponseStream, ParsesEveryCaseAtEverySplit)
{
    for (const ResponseCase& c : aResponses)
    {
        // Only the row with the 20000-byte header line exceeds the limit of 400. The over-long
        // status line makes an input of 337 bytes and so still runs at every split.
        std::vector<Chunks> aSplits = splits(c.aInput);
        // The long inputs are cut at a few places only: the byte-wise feed
        // and the single cuts around the line ends cover them.
        if (c.aInput.size() > 400)
            aSplits = {aSplits.front(), aSplits.back()};
        for (const Chunks& ch : aSplits)
        {
            SCOPED_TRACE(std::string(c.pName) + " in " + std::to_string(ch.size()) + " pieces");
            // Context, message, document and stream are new for each split, so no parser state,
            // status code or body bytes carry over into the next run.
            INetHTTPRequestContext aContext(nullptr, INetHTTPRequestContext::METHOD_GET);
            INetHTTPMessage aResponse;
            inet::DmMemoryStream aDoc;
            aResponse.SetDocument(&aDoc);
            INetHTTPOutputStream aStream(aResponse, c.bHead);
            // Stays -2 when no piece settles the response, which is what rows that end by close
            // expect.
            int r = -2;
            for (const std::string& s : ch)
            {
                // The first answer other than -2 is final and later pieces are not offered. With
                // length 2 and "abcdef" fed byte by byte, the loop ends at "b"; fed whole, the
                // stream itself has to leave "cdef" out.
                r = aStream.Write(s.data(), s.size(), &aContext);
                if (r != -2)
                    break;
            }
            EXPECT_EQ(c.nResult, r);
            EXPECT_EQ(c.nCode, aContext.m_nStatusCode);
            // The reason is compared only where a status code was read; for codes 0 and -1 that
            // column is not used.
            if (c.nCode > 0)
            {
                EXPECT_EQ(c.aReason, aContext.m_aReason);
            }
            // After a refusal neither the document nor the length is checked, so these rows
            // promise nothing about partly stored bodies.
            if (r != -1)
            {
                EXPECT_EQ(c.aBody, body(aDoc));
                // The count covers stored body bytes only, not the header and not bytes beyond the
                // declared length.
                EXPECT_EQ(c.aBody.size(), aContext.m_nResponseLength);
            }
            // Without a status line there is no header to name a type, so the parser has to supply
            // this default.
            if (c.nCode == 0)
            {
                EXPECT_EQ("application/octet-stream", aResponse.GetContentType());
            }
        }
    }
}

TEST(HttpResponseStream, KeepsHeaderFieldsAndFoldsContinuations)
{
    INetHTTPRequestContext aContext(nullptr, INetHTTPRequestContext::METHOD_GET);
    INetHTTPMessage aResponse;
    inet::DmMemoryStream aDoc;
    aResponse.SetDocument(&aDoc);
    // A field left in the message beforehand has to be gone after parsing, or a reused message
    // would mix two responses.
    aResponse.SetHeaderField("X-Old", "from an earlier response");
    INetHTTPOutputStream aStream(aResponse, false);
    // The line starting with a blank continues X-A, so the line break and blank collapse to one
    // space: "one" and "two" become "one two".
    std::string s = "HTTP/1.0 200 OK\r\nX-A: one\r\n two\r\nSet-Cookie: a\r\nSet-Cookie: b\r\n"
                    "Content-Length: 0\r\n\r\n";
    // A declared length of 0 completes the response at the empty line, so a single write already
    // answers -4.
    EXPECT_EQ(-4, aStream.Write(s.data(), s.size(), &aContext));
    EXPECT_EQ("one two", aResponse.GetHeaderField("x-a"));
    EXPECT_FALSE(aResponse.HasHeaderField("X-Old"));
    // X-A, two Set-Cookie and Content-Length make four; the continuation line is not a field of
    // its own. This is an ASSERT because the lookups by index below need those entries.
    ASSERT_EQ(4u, aResponse.GetHeaderFieldCount());
    // Repeated fields stay apart, in order.
    EXPECT_EQ("a", aResponse.GetHeaderValue(1));
    EXPECT_EQ("b", aResponse.GetHeaderValue(2));
    EXPECT_TRUE(aContext.m_bResponseHeaderParsed);
    EXPECT_EQ(0u, aContext.m_nExpectedLength);
}

// The same valid status line, 17 bytes with its CR LF, is refused first for a missing context and
// then for one that has already finished.
TEST(HttpResponseStream, RefusesWithoutALiveContext)
{
    INetHTTPMessage aResponse;
    INetHTTPOutputStream aStream(aResponse, false);
    EXPECT_EQ(-1, aStream.Write("HTTP/1.0 200 OK\r\n", 17, nullptr));
    INetHTTPRequestContext aContext(nullptr, INetHTTPRequestContext::METHOD_GET);
    aContext.setState(INetHTTPRequestContext::STATE_FINISHED);
    EXPECT_EQ(-1, aStream.Write("HTTP/1.0 200 OK\r\n", 17, &aContext));
}

// A CR, LF or NUL in a value, or a blank or colon in a name, could change how the header splits
// into lines and fields, so the setter has to return false.
TEST(HttpMessage, RefusesFieldsThatWouldAddLines)
{
    INetHTTPMessage m;
    EXPECT_TRUE(m.SetHeaderField("Accept", "text/plain"));
    EXPECT_FALSE(m.SetHeaderField("Accept", "a\r\nX-Injected: 1"));
    EXPECT_FALSE(m.SetHeaderField("Accept", "a\nb"));
    // The explicit size of 3 keeps the NUL and the "b" in the string; a plain literal would arrive
    // as just "a".
    EXPECT_FALSE(m.SetHeaderField("Accept", std::string("a\0b", 3)));
    EXPECT_FALSE(m.SetHeaderField("Bad Name", "x"));
    EXPECT_FALSE(m.SetHeaderField("", "x"));
    EXPECT_FALSE(m.SetHeaderField("A:B", "x"));
    // Refused calls must leave the earlier value in place and add no field.
    EXPECT_EQ("text/plain", m.GetHeaderField("accept"));
    EXPECT_EQ(1u, m.GetHeaderFieldCount());
}

// Surrounding blanks and a list of equal numbers are accepted; signs, hex and unequal lists are
// not. The largest valid value is 2^64 - 1, and one more must be reported as invalid rather than
// wrap to 0.
TEST(HttpMessage, ContentLengthIsStrict)
{
    struct
    {
        const char* pValue;
        INetHTTPMessage::Length e;
        // Compared only for Valid rows; in the others it is a filler.
        std::uint64_t n;
    } aCases[] = {
        {"0", INetHTTPMessage::Length::Valid, 0},
        {" 42 ", INetHTTPMessage::Length::Valid, 42},
        {"18446744073709551615", INetHTTPMessage::Length::Valid, UINT64_MAX},
        {"18446744073709551616", INetHTTPMessage::Length::Invalid, 0},
        {"5, 5", INetHTTPMessage::Length::Valid, 5},
        {"5, 6", INetHTTPMessage::Length::Invalid, 0},
        {"+5", INetHTTPMessage::Length::Invalid, 0},
        {"0x10", INetHTTPMessage::Length::Invalid, 0},
        {"", INetHTTPMessage::Length::Missing, 0},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pValue);
        INetHTTPMessage m;
        m.SetHeaderField("Content-Length", c.pValue);
        std::uint64_t n = 0;
        EXPECT_EQ(c.e, m.GetContentLength(n));
        if (c.e == INetHTTPMessage::Length::Valid)
        {
            EXPECT_EQ(c.n, n);
        }
    }
}

// Everything the request stream hands out for rURL, or "(refused)".
std::string requestBytes(INetHTTPRequestContext::Method eMethod, const std::string& rURL,
                         INetHTTPMessage& rRequest, std::string* pEndpoint = nullptr)
{
    INetHTTPRequestContext c(nullptr, eMethod);
    INetHTTPMessage aResponse;
    // A refusal by create becomes plain text, so the tables can list refused URLs beside real
    // request bytes.
    if (!c.create(rURL.c_str(), rRequest, aResponse, nullptr, nullptr))
        return "(refused)";
    // Filled only after create succeeds; for a refused URL the caller's string stays as it was.
    if (pEndpoint)
        *pEndpoint = std::string(c.m_aDestination.m_pHostName) + ":" +
                     std::to_string(c.m_aDestination.m_nPort);
    std::string s;
    char aBuf[7]; // small, so every piece boundary is crossed
    for (;;)
    {
        // A positive result is a byte count and anything else ends the loop. The shortest request
        // here, "GET / HTTP/1.0" with "Host: h", is 27 bytes and so needs at least four reads.
        int n = c.m_pRequestStream->Read(aBuf, sizeof aBuf, &c);
        if (n <= 0)
            break;
        s.append(aBuf, static_cast<std::size_t>(n));
    }
    return s;
}

// The target sent is path and query only: the fragment and the login are dropped, and a URL
// without a path gives "/". Host keeps the spelling of the URL and the port it names.
TEST(HttpRequestStream, DirectRequestBytes)
{
    using M = INetHTTPRequestContext;
    struct
    {
        M::Method e;
        const char* pURL;
        const char* pBytes;
    } aCases[] = {
        {M::METHOD_GET, "http://example.test/a/b?x=1#frag",
         "GET /a/b?x=1 HTTP/1.0\r\nHost: example.test\r\n\r\n"},
        {M::METHOD_GET, "http://example.test:8080",
         "GET / HTTP/1.0\r\nHost: example.test:8080\r\n\r\n"},
        {M::METHOD_HEAD, "HTTP://Example.test/x", "HEAD /x HTTP/1.0\r\nHost: Example.test\r\n\r\n"},
        {M::METHOD_DELETE, "http://h/f", "DELETE /f HTTP/1.0\r\nHost: h\r\n\r\n"},
        // Bytes above 0x7F are %-encoded; CTLs and blanks refused.
        {M::METHOD_GET, "http://h/b\xc3\xa9?\xff", "GET /b%C3%A9?%FF HTTP/1.0\r\nHost: h\r\n\r\n"},
        {M::METHOD_GET, "http://h/a b", "(refused)"},
        {M::METHOD_GET, "http://h/a\r\nX:y", "(refused)"},
        {M::METHOD_GET, "http://h/?q=\x7f", "(refused)"},
        {M::METHOD_GET, "http://h\xc3\xa9/", "(refused)"},
        {M::METHOD_GET, "http://u:secret@h/p", "GET /p HTTP/1.0\r\nHost: h\r\n\r\n"},
        {M::METHOD_GET, "https://h/", "(refused)"},
        {M::METHOD_GET, "ftp://h/f", "(refused)"},
        {M::METHOD_GET, "mailto:a@b", "(refused)"},
        {M::METHOD_GET, "http:///nohost", "(refused)"},
        {M::METHOD_GET, "no url", "(refused)"},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pURL);
        // A new message for each row keeps header fields from one request out of the next.
        INetHTTPMessage aRequest;
        EXPECT_EQ(c.pBytes, requestBytes(c.e, c.pURL, aRequest));
    }
}

TEST(HttpRequestStream, CallerFieldsAndBodies)
{
    using M = INetHTTPRequestContext;
    {
        INetHTTPMessage r;
        r.SetHeaderField("Accept", "text/plain");
        // A Host set by the caller takes the place of the generated one and keeps its position
        // after Accept.
        r.SetHeaderField("Host", "other.test");
        EXPECT_EQ("GET / HTTP/1.0\r\nAccept: text/plain\r\nHost: other.test\r\n\r\n",
                  requestBytes(M::METHOD_GET, "http://h/", r));
    }
    {
        INetHTTPMessage r;
        inet::DmMemoryStream aDoc("hello", 5);
        // With no Content-Length from the caller, the stream derives it from the document, here 5
        // bytes.
        r.SetDocument(&aDoc);
        EXPECT_EQ("PUT /f HTTP/1.0\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
                  requestBytes(M::METHOD_PUT, "http://h/f", r));
    }
    {
        // The document is sent from where it stands.
        INetHTTPMessage r;
        inet::DmMemoryStream aDoc("xxhello", 7);
        // Five of the seven bytes remain after the seek, which is why the declared length of 5 is
        // accepted.
        aDoc.Seek(2);
        r.SetDocument(&aDoc);
        r.SetHeaderField("Content-Length", "5");
        EXPECT_EQ("POST /e HTTP/1.0\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
                  requestBytes(M::METHOD_POST, "http://h/e", r));
    }
    // The document has 5 bytes: 4 would cut it short, 6 would leave the server waiting, and "five"
    // is no number. The request has to be refused before any byte is sent.
    for (const char* pLength : {"4", "6", "five"})
    {
        SCOPED_TRACE(pLength);
        INetHTTPMessage r;
        inet::DmMemoryStream aDoc("hello", 5);
        r.SetDocument(&aDoc);
        r.SetHeaderField("Content-Length", pLength);
        EXPECT_EQ("(refused)", requestBytes(M::METHOD_PUT, "http://h/f", r));
    }
    {
        // A GET carries no body even when the message has a document.
        INetHTTPMessage r;
        inet::DmMemoryStream aDoc("hello", 5);
        r.SetDocument(&aDoc);
        EXPECT_EQ("GET / HTTP/1.0\r\nHost: h\r\n\r\n", requestBytes(M::METHOD_GET, "http://h/", r));
    }
}

TEST(HttpRequestStream, LongTargetsAreSentWhole)
{
    // The target is 5001 bytes long, so a fixed-size line buffer that cut it would show in the
    // comparison.
    std::string aPath = "/" + std::string(5000, 'p');
    INetHTTPMessage r;
    EXPECT_EQ("GET " + aPath + " HTTP/1.0\r\nHost: h\r\n\r\n",
              requestBytes(INetHTTPRequestContext::METHOD_GET, "http://h" + aPath, r));
}

// Through a proxy the request line carries the absolute URL, while Host still names the origin
// server. The login is removed from http URLs but kept in ftp ones, and https is refused.
TEST(HttpRequestStream, ProxyRequestBytes)
{
    using M = INetHTTPRequestContext;
    INetProxyConfig aProxies;
    aProxies.m_aHttpProxyName = "proxy.test";
    aProxies.m_nHttpProxyPort = 3128;
    aProxies.m_aFtpProxyName = "ftpproxy.test";
    aProxies.m_nFtpProxyPort = 3129;
    // Nothing reads this object again, but the settings reach create through it, so it has to live
    // until the loop is done.
    ProxySettings aSet(aProxies);
    struct
    {
        const char* pURL;
        const char* pBytes;
        const char* pEndpoint;
    } aCases[] = {
        {"http://u:secret@h:81/p?q#frag", "GET http://h:81/p?q HTTP/1.0\r\nHost: h:81\r\n\r\n",
         "proxy.test:3128"},
        {"http://h", "GET http://h/ HTTP/1.0\r\nHost: h\r\n\r\n", "proxy.test:3128"},
        // The FTP proxy learns the login from the URL.
        {"ftp://u:p%40w@h/f.txt", "GET ftp://u:p%40w@h/f.txt HTTP/1.0\r\nHost: h\r\n\r\n",
         "ftpproxy.test:3129"},
        {"ftp://h/\xe9", "GET ftp://h/%E9 HTTP/1.0\r\nHost: h\r\n\r\n", "ftpproxy.test:3129"},
        {"https://h/", "(refused)", ""},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pURL);
        INetHTTPMessage aRequest;
        std::string aEndpoint;
        EXPECT_EQ(c.pBytes, requestBytes(M::METHOD_GET, c.pURL, aRequest, &aEndpoint));
        // A refused row has no endpoint to compare, because requestBytes returns before it writes
        // one.
        if (*c.pEndpoint)
        {
            EXPECT_EQ(c.pEndpoint, aEndpoint);
        }
    }
}

TEST(HttpRequestStream, FtpNeedsAnFtpProxyOrSocksEntry)
{
    using M = INetHTTPRequestContext;
    {
        // Only an HTTP proxy: the policy keeps ftp URLs away from it.
        INetProxyConfig a;
        a.m_aHttpProxyName = "proxy.test";
        a.m_nHttpProxyPort = 3128;
        // Limited to this block, so the next block starts from its own configuration.
        ProxySettings aSet(a);
        INetHTTPMessage r;
        EXPECT_EQ("(refused)", requestBytes(M::METHOD_GET, "ftp://h/f", r));
    }
    {
        // A SOCKS entry makes the policy answer; the HTTP proxy carries it.
        INetProxyConfig a;
        a.m_aHttpProxyName = "proxy.test";
        a.m_nHttpProxyPort = 3128;
        a.m_aSocksProxyName = "socks.test";
        a.m_nSocksProxyPort = 1080;
        ProxySettings aSet(a);
        INetHTTPMessage r;
        std::string aEndpoint;
        EXPECT_EQ("GET ftp://h/f HTTP/1.0\r\nHost: h\r\n\r\n",
                  requestBytes(M::METHOD_GET, "ftp://h/f", r, &aEndpoint));
        // The connection goes to the HTTP proxy on 3128, not to the SOCKS entry on 1080.
        EXPECT_EQ("proxy.test:3128", aEndpoint);
    }
}

} // namespace
