// HTTP requests against scripted servers: the exact request bytes, responses
// cut anywhere, the ends a response can come to, callbacks that abort or
// drop their request, refusals at start and gateways that cannot be used.
#include "http/http_support.hxx"
#include "support/closed_port.hxx"
#include "support/nameserver.hxx"
#include "support/scripted_server.hxx"

#include <inet/http/httprequest.hxx>
#include <inet/http/httpwrapper.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

// Names resolve at the test's own name server only.
static const bool g_bNames = inet::test::useLoopbackNameServer();

namespace
{

using inet::INetHTTPGetRequest;
using inet::INetHTTPHeadRequest;
using inet::INetHTTPMessage;
using inet::INetHTTPPutRequest;
using inet::INetHTTPRequest;
using inet::ORef;
using inet::test::bodyOf;
using inet::test::closedPort;
using inet::test::HttpExchange;
using inet::test::HttpRecorder;
using inet::test::ProxySettings;
using inet::test::pumpUntil;
using inet::test::runRequest;
using inet::test::ScriptedServer;

// The loopback address is numeric, so these requests need no name lookup. rPath is appended as it
// stands and must begin with a slash; it may carry a query or a fragment, as "/doc?x=1#top" does.
std::string url(unsigned short nPort, const std::string& rPath)
{
    return "http://127.0.0.1:" + std::to_string(nPort) + rPath;
}

// The script does not close after its five body bytes but waits up to 20 seconds for the client to
// do so. A client that ignored Content-Length would therefore hang here instead of finishing with
// 200.
TEST(HttpConnection, SendsTheExactRequestAndCompletesByLength)
{
    bool bClosed = false;
    ScriptedServer aServer(
        [&](ScriptedServer::Peer& p)
        {
            p.until("\r\n\r\n");
            p.send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
            // The response is complete by its length: the client closes.
            bClosed = p.closedWithin(20000);
        });
    HttpExchange<INetHTTPGetRequest> e;
    e.aRequest.SetHeaderField("Accept", "*/*");
    EXPECT_EQ(200, e.run(url(aServer.port(), "/doc?x=1#top")));
    // The comparison covers every byte the server got: the fragment "#top" is cut off while the
    // query stays, and the generated Host line stands before the caller's own Accept field.
    EXPECT_EQ("GET /doc?x=1 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(aServer.port()) +
                  "\r\nAccept: */*\r\n\r\n",
              aServer.received());
    EXPECT_EQ("hello", e.body());
    EXPECT_TRUE(e.r.bText);
    // The text handed over with the final code is the reason phrase of the status line, without
    // the number.
    EXPECT_EQ("OK", e.r.aText);
    EXPECT_EQ(200, e.x->getStatusCode());
    EXPECT_TRUE(e.x->isResponseHeaderParsed());
    EXPECT_FALSE(e.x->isRequestHeaderGenerated());
    EXPECT_EQ(5u, e.x->getResponseDocumentLength());
    EXPECT_EQ(5u, e.x->getExpectedResponseLength());
    // Four leading progress codes, at least one -12 and the final 200 make six. Being an ASSERT,
    // it also stops the test before begin() + 4 below could run past the end of a shorter list.
    ASSERT_GE(e.r.aCodes.size(), 6u);
    EXPECT_EQ((std::vector<int>{-2, -4, -6, -8}),
              std::vector<int>(e.r.aCodes.begin(), e.r.aCodes.begin() + 4));
    EXPECT_TRUE(e.r.saw(-12));
    // The final code comes exactly once and nothing follows it, which is why 200 must also be the
    // last entry.
    EXPECT_EQ(1, e.r.nFinals);
    EXPECT_EQ(200, e.r.aCodes.back());
    inet::String aHost;
    unsigned short nPort = 0;
    ASSERT_TRUE(e.x->getEndpoint(aHost, nPort));
    EXPECT_STREQ("127.0.0.1", aHost.GetBuffer());
    EXPECT_EQ(aServer.port(), nPort);
    // The final code can arrive before the script has noticed the close. bClosed has its value
    // only once the script is done, so it must not be read earlier.
    pumpUntil([&] { return aServer.done(); });
    EXPECT_TRUE(bClosed);
}

TEST(HttpConnection, ResponsesCutAnywhere)
{
    const std::string aWhole = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\nX-A: b\r\n\r\nabcdef";
    // The pieces of each of the first three rows join up to aWhole exactly; a change to aWhole has
    // to be repeated in them. The cuts fall inside the status code, between CR and LF, inside a
    // field name, within the blank line that ends the header, and inside the body.
    const std::vector<std::vector<std::string>> aCuts = {
        {"HTTP/1.0 2", "00 OK\r\nContent-Length: 6\r\nX-A: b\r\n\r\nabcdef"},
        {"HTTP/1.0 200 OK\r", "\nContent-Length: 6\r\nX-A: b\r\n\r\nabcdef"},
        {"HTTP/", "1.0 200 OK\r\nContent-Len", "gth: 6\r\nX-A: b\r\n\r", "\nabc", "def"},
        {"*"}, // byte by byte
    };
    for (const auto& rCut : aCuts)
    {
        SCOPED_TRACE(rCut.front());
        ScriptedServer aServer(
            [&](ScriptedServer::Peer& p)
            {
                p.until("\r\n\r\n");
                // The "*" row is a marker and not data: the whole response goes out here one byte
                // at a time, and the loop below then skips the marker.
                if (rCut.front() == "*")
                    p.sendBytewise(aWhole);
                for (const std::string& s : rCut)
                    if (s != "*")
                    {
                        p.send(s);
                        // Without a pause TCP may join neighbouring pieces into one read, and the
                        // cut would not be tested.
                        usleep(20000);
                    }
                // Holding the connection open means that the six announced bytes, not a close,
                // have to complete the response.
                p.closedWithin(20000);
            });
        HttpExchange<INetHTTPGetRequest> e;
        EXPECT_EQ(200, e.run(url(aServer.port(), "/")));
        EXPECT_EQ("abcdef", e.body());
        EXPECT_EQ("b", e.aResponse.GetHeaderField("X-A"));
    }
}

// The final code and the status code are kept apart because a response can fail after its status
// line was understood: a close after 3 of 10 announced bytes gives the final code -18 while
// getStatusCode still says 200.
struct EndCase
{
    const char* pName;
    std::string aResponse; // sent, then the server closes
    // Chooses a HEAD request, for which a Content-Length of 100 with no bytes after it is a
    // complete answer.
    bool bHead;
    int nFinal;
    int nStatusCode; // getStatusCode afterwards
    std::string aBody;
};

TEST(HttpConnection, HowResponsesEnd)
{
    // A close too early ends in -18 and a malformed header in -15. The status code follows the
    // final code only where no status could be read: "2x0" leaves -15 in both, whereas a bad
    // length after a good status line keeps 200. Input that does not look like a status line gives
    // 0, and all of it, line break included, becomes the body.
    const EndCase aCases[] = {
        {"ends by close", "HTTP/1.0 200 OK\r\n\r\nall of it", false, 200, 200, "all of it"},
        {"close before the length", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, -18,
         200, "abc"},
        {"close inside the header", "HTTP/1.0 200 OK\r\nServer: x\r\n", false, -18, 200, ""},
        {"close after the status line", "HTTP/1.1 404 Not Found\r\n", false, -18, 404, ""},
        {"nothing at all", "", false, -18, -18, ""},
        {"garbage", "garbage\r\nbytes", false, 0, 0, "garbage\r\nbytes"},
        {"malformed code", "HTTP/1.0 2x0 bad\r\n\r\n", false, -15, -15, ""},
        {"malformed length", "HTTP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\n", false, -15, 200, ""},
        {"over-long status line",
         "HTTP/1.0 503 " + std::string(1000, 'r') + "\r\nContent-Length: 2\r\n\r\nok", false, 503,
         503, "ok"},
        {"HEAD", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", true, 200, 200, ""},
    };
    for (const EndCase& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        ScriptedServer aServer(
            [&](ScriptedServer::Peer& p)
            {
                // The request is read to its end before the script returns and the server closes;
                // closing with unread input could reset the connection and lose the response under
                // test.
                p.until("\r\n\r\n");
                p.send(c.aResponse);
            });
        // Both branches need one common pointer type, hence the cast to the base class. Since an
        // object is passed in, the default argument that would create a plain INetHTTPRequest is
        // not used.
        HttpExchange<INetHTTPRequest> e(
            c.bHead ? static_cast<INetHTTPRequest*>(new INetHTTPHeadRequest())
                    : new INetHTTPGetRequest());
        EXPECT_EQ(c.nFinal, e.run(url(aServer.port(), "/")));
        EXPECT_EQ(c.nStatusCode, e.x->getStatusCode());
        EXPECT_EQ(c.aBody, e.body());
        EXPECT_EQ(1, e.r.nFinals);
        if (c.nFinal == 0)
        {
            // Only the garbage row gets here. It brought no header fields, so this content type
            // was supplied by the client.
            EXPECT_EQ("application/octet-stream", e.aResponse.GetContentType());
        }
    }
}

// The 304 announces seven bytes that are never sent. A client that waited for them would sit until
// the script gave up after 20 seconds, and would then see a close before the length was reached.
TEST(HttpConnection, NoBodyAnswersCompleteWithTheirHeader)
{
    // The server keeps the connection open: only the header can end these.
    for (const char* pResponse : {"HTTP/1.1 204 No Content\r\n\r\n",
                                  "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n"})
    {
        SCOPED_TRACE(pResponse);
        ScriptedServer aServer(
            [&](ScriptedServer::Peer& p)
            {
                p.until("\r\n\r\n");
                p.send(pResponse);
                p.closedWithin(20000);
            });
        HttpExchange<INetHTTPGetRequest> e;
        int n = e.run(url(aServer.port(), "/"));
        EXPECT_TRUE(n == 204 || n == 304) << n;
    }
}

TEST(HttpConnection, UploadCountsTheBodyBytesSent)
{
    // The odd 17 bytes keep the size, 3145745, from being a multiple of any likely block size, so
    // the last write is a partial one.
    const std::string aBody(3 * 1024 * 1024 + 17, 'u');
    std::string aHead;
    ScriptedServer aServer(
        [&](ScriptedServer::Peer& p)
        {
            aHead = p.until("\r\n\r\n");
            // The script takes in exactly the announced number of bytes before it answers, so the
            // 201 cannot overtake the upload.
            p.skip(aBody.size());
            p.send("HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n");
            p.closedWithin(20000);
        });
    HttpExchange<INetHTTPPutRequest> e;
    inet::DmMemoryStream aUpload(aBody.data(), aBody.size());
    e.aRequest.SetDocument(&aUpload);
    EXPECT_EQ(201, e.run(url(aServer.port(), "/up")));
    // aHead stops at the blank line, so the body is not part of the comparison. Content-Length
    // comes from the attached document; the test sets no header field itself.
    EXPECT_EQ("PUT /up HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(aServer.port()) +
                  "\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n",
              aHead);
    EXPECT_EQ(aBody.size(), e.x->getRequestDocumentLength());
    EXPECT_TRUE(e.r.saw(-10)); // a few MiB do not fit the socket at once
}

TEST(HttpConnection, ServerThatStopsReadingFailsTheUpload)
{
    // Closing with the body unread resets the connection.
    ScriptedServer aServer([&](ScriptedServer::Peer& p) { p.until("\r\n\r\n"); });
    // The 16 MiB are meant to be far more than the socket buffers take, so that much of the body
    // is still unsent when the server goes away.
    const std::string aBody(16 * 1024 * 1024, 'u');
    HttpExchange<INetHTTPPutRequest> e;
    inet::DmMemoryStream aUpload(aBody.data(), aBody.size());
    e.aRequest.SetDocument(&aUpload);
    int n = e.run(url(aServer.port(), "/up"));
    // Either code is a proper end here: the test does not fix in which way the broken connection
    // is noticed, only that the request fails and does not hang.
    EXPECT_TRUE(n == -1 || n == -18) << n;
    // The count covers body bytes sent, not the size of the document, and so has to stay below
    // 16777216.
    EXPECT_LT(e.x->getRequestDocumentLength(), aBody.size());
}

// With no response to take a status from, getStatusCode repeats the final code -7, and the close
// reason tells that the socket failed.
TEST(HttpConnection, ConnectRefused)
{
    HttpExchange<INetHTTPGetRequest> e;
    EXPECT_EQ(-7, e.run(url(closedPort(), "/")));
    EXPECT_EQ(-7, e.x->getStatusCode());
    EXPECT_EQ(inet::CloseReason::SocketError, e.x->getCloseReason());
}

// Each start breaks one precondition: a response document, a URL, a callback, a usable scheme, or
// a body for PUT. The false return is the only sign of it, as the empty recorder shows at the end;
// a caller must not wait for a final code after a refusal.
TEST(HttpConnection, RefusedAtStart)
{
    // aResponse stays without a document for the first refusal, and aWithDoc serves the others so
    // that they fail for their own reason. aRequest has no document either, which is what the PUT
    // is refused for.
    INetHTTPMessage aRequest, aResponse, aWithDoc;
    inet::DmMemoryStream aDoc;
    aWithDoc.SetDocument(&aDoc);
    HttpRecorder r;
    ORef<INetHTTPGetRequest> xGet(new INetHTTPGetRequest());
    ORef<INetHTTPPutRequest> xPut(new INetHTTPPutRequest());
    ORef<INetHTTPHeadRequest> xHead(new INetHTTPHeadRequest());
    auto cb = &HttpRecorder::onCode;
    EXPECT_FALSE(xGet->start("http://127.0.0.1:1/", aRequest, aResponse, cb, &r)); // no document
    EXPECT_FALSE(xGet->start("", aRequest, aWithDoc, cb, &r));
    EXPECT_FALSE(xGet->start("http://127.0.0.1:1/", aRequest, aWithDoc, nullptr, &r));
    EXPECT_FALSE(xGet->start("https://127.0.0.1/", aRequest, aWithDoc, cb, &r));
    EXPECT_FALSE(xGet->start("ftp://127.0.0.1/", aRequest, aWithDoc, cb, &r));
    EXPECT_FALSE(xPut->start("http://127.0.0.1:1/", aRequest, aWithDoc, cb, &r)); // no body
    EXPECT_EQ(0u, r.aCodes.size());
}

TEST(HttpConnection, RestartOnlyWhenNotRunning)
{
    auto aScript = [](ScriptedServer::Peer& p)
    {
        p.until("\r\n\r\n");
        // The delay keeps the first response back, so the request is still running while the
        // second start is tried.
        usleep(50000);
        p.send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        p.closedWithin(20000);
    };
    ScriptedServer aFirst(aScript), aSecond(aScript);
    HttpExchange<INetHTTPGetRequest> e;
    ASSERT_TRUE(e.x->start(url(aFirst.port(), "/").c_str(), e.aRequest, e.aResponse,
                           &HttpRecorder::onCode, &e.r));
    // The refused start must leave the running request alone: the checks below still expect its
    // 200, and just one final code.
    EXPECT_FALSE(e.x->start(url(aSecond.port(), "/").c_str(), e.aRequest, e.aResponse,
                            &HttpRecorder::onCode, &e.r));
    ASSERT_TRUE(pumpUntil([&] { return e.r.nFinals == 1; }));
    EXPECT_EQ(200, e.r.nFinal);
    // Finished: it may run again, from the final callback's state.
    EXPECT_EQ(200, e.run(url(aSecond.port(), "/")));
    // Both runs write to the same aDoc and nothing empties it between them, so the second "ok" is
    // appended to the first. Whoever reuses an exchange has to allow for that.
    EXPECT_EQ("okok", e.body());
}

// After abort() no callback may follow, not even a final one. The request is therefore started
// directly: run() would wait out its whole time limit for a final code that never comes.
TEST(HttpConnection, AbortInAnyCallbackEndsEverything)
{
    for (int nAt : {-4, -6, -8, -12, -14})
    {
        SCOPED_TRACE(nAt);
        bool bServerSawClose = false;
        ScriptedServer aServer(
            [&](ScriptedServer::Peer& p)
            {
                p.until("\r\n\r\n");
                p.send("HTTP/1.0 200 OK\r\n"); // then waits: -14 comes before the rest
                bServerSawClose = p.closedWithin(20000);
            });
        HttpExchange<INetHTTPGetRequest> e;
        // Serves as a flag as well as a count: zero means that the abort has not happened yet.
        std::size_t nAtAbort = 0;
        e.r.aHook = [&](int n)
        {
            // A progress code may be reported more than once; only its first occurrence aborts, so
            // the noted count is not moved by a later one.
            if (n == nAt && nAtAbort == 0)
            {
                e.x->abort();
                // The recorder stores a code before it calls the hook, so the count includes the
                // callback that aborts. With -2, -4, -6, -8 recorded and nAt at -8 it is 4, and
                // must still be 4 at the end.
                nAtAbort = e.r.aCodes.size();
            }
        };
        ASSERT_TRUE(e.x->start(url(aServer.port(), "/").c_str(), e.aRequest, e.aResponse,
                               &HttpRecorder::onCode, &e.r));
        ASSERT_TRUE(pumpUntil([&] { return nAtAbort > 0; }));
        // The server sees the socket go; aborted before the connect there
        // is none, and a while of quiet has to do.
        if (nAt <= -8)
            pumpUntil([&] { return aServer.done(); });
        else
            pumpUntil([] { return false; }, 300);
        EXPECT_EQ(nAtAbort, e.r.aCodes.size());
        EXPECT_EQ(0, e.r.nFinals);
        if (nAt <= -8)
        {
            // Checked only where the loop waited for the script to finish, since bServerSawClose
            // is set by its last step.
            EXPECT_TRUE(bServerSawClose);
        }
    }
}

// The hook clears the only reference the test holds, from inside the request's own callback.
// Messages, document and recorder belong to e and live on, so a callback that came too late would
// be recorded and would show up in the count.
TEST(HttpConnection, CallbackThatDropsTheLastReference)
{
    ScriptedServer aServer(
        [&](ScriptedServer::Peer& p)
        {
            p.until("\r\n\r\n");
            p.send("HTTP/1.0 200 OK\r\n");
            p.closedWithin(20000);
        });
    HttpExchange<INetHTTPGetRequest> e;
    bool bDropped = false;
    e.r.aHook = [&](int n)
    {
        // -14 comes once the status line is in, while the server still holds back the rest, so the
        // request is dropped in the middle of a response.
        if (n == -14 && !bDropped)
        {
            bDropped = true;
            e.x.clear(); // the request goes once the callback returns
        }
    };
    ASSERT_TRUE(e.x->start(url(aServer.port(), "/").c_str(), e.aRequest, e.aResponse,
                           &HttpRecorder::onCode, &e.r));
    ASSERT_TRUE(pumpUntil([&] { return bDropped; }));
    // Taken after the drop and compared once the server is done: the connection must have ended
    // without another callback.
    std::size_t n = e.r.aCodes.size();
    pumpUntil([&] { return aServer.done(); });
    EXPECT_EQ(n, e.r.aCodes.size());
    EXPECT_EQ(0, e.r.nFinals);
}

TEST(HttpConnection, AbortWhileResolvingThenALateAnswer)
{
    // The name is asked of the test's name server: the answer comes after
    // the abort, and is dropped.
    ScriptedServer aServer(
        [&](ScriptedServer::Peer& p)
        {
            p.until("\r\n\r\n");
            p.send("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nz");
            p.closedWithin(20000);
        });
    inet::test::LoopbackNameServerEnvironment::get()->addHost("web.test", "127.0.0.1");
    std::string aURL = "http://web.test:" + std::to_string(aServer.port()) + "/";
    INetHTTPMessage aRequest, aResponse;
    inet::DmMemoryStream aDoc;
    aResponse.SetDocument(&aDoc);
    // Declared outside the block so that it outlives the request which was given its address, and
    // kept apart from r so that a stray callback can be traced to the aborted request.
    HttpRecorder rAborted;
    {
        ORef<INetHTTPGetRequest> x(new INetHTTPGetRequest());
        ASSERT_TRUE(x->start(aURL.c_str(), aRequest, aResponse, &HttpRecorder::onCode, &rAborted));
        // The main thread has not been run since start, and the recorder is expected to stay
        // empty: not even the first progress code -2 is reported.
        x->abort();
    } // the request is gone; its connection waits for the answer
    ORef<INetHTTPGetRequest> y(new INetHTTPGetRequest());
    HttpRecorder r;
    // Running the second request also gives the late answer to the first lookup time to arrive. A
    // single "z" in the document shows that only one response was stored.
    EXPECT_EQ(200, runRequest(*y, aURL, aRequest, aResponse, r));
    EXPECT_EQ("z", bodyOf(aDoc));
    EXPECT_EQ(0u, rAborted.aCodes.size());
}

// Both rows expect -7, the same code as a refused direct connection. The server named in the URL
// is up and would answer, so an attempt to go around the gateway would show in what it received.
TEST(HttpConnection, GatewayThatCannotBeUsedFailsTheConnect)
{
    ScriptedServer aServer([&](ScriptedServer::Peer& p) { p.until("\r\n\r\n"); });
    const struct
    {
        const char* pName;
        std::string aGateway;
        unsigned short nPort;
    } aCases[] = {
        {"gateway not listening", "127.0.0.1", closedPort()},
        {"gateway name does not resolve", "nosuch.test", 1080},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        // Scoped to one pass of the loop, so the settings of one row do not carry over to the
        // next.
        ProxySettings aSet(inet::test::socksGateway(c.aGateway.c_str(), c.nPort));
        HttpExchange<INetHTTPGetRequest> e;
        EXPECT_EQ(-7, e.run(url(aServer.port(), "/")));
    }
    EXPECT_EQ("", aServer.received()); // never reached directly
}

TEST(HttpConnection, DirectRequestsGoThroughTheSocksGateway)
{
    // The scripted server is the gateway: it checks the SOCKS 4 CONNECT
    // (to 127.0.0.1:4242), grants it and answers as the origin server.
    std::string aConnect;
    ScriptedServer aGateway(
        [&](ScriptedServer::Peer& p)
        {
            // The length is given because the pattern holds zero bytes; built from the bare
            // literal, the string would stop after its first byte.
            aConnect = p.until(std::string("\x7f\0\0\x01", 4)); // up to 127.0.0.1
            aConnect += p.until(std::string(1, '\0'));          // the user id
            // The eight-byte SOCKS 4 reply: a zero byte, 0x5a for "request granted", and six bytes
            // of port and address. HTTP starts only after it.
            p.send(std::string("\0\x5a\0\0\0\0\0\0", 8));
            p.until("\r\n\r\n");
            p.send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nvia");
            p.closedWithin(20000);
        });
    ProxySettings aSet(inet::test::socksGateway("127.0.0.1", aGateway.port()));
    HttpExchange<INetHTTPGetRequest> e;
    // Nothing has to listen on port 4242, since the gateway script plays the origin server as
    // well.
    EXPECT_EQ(200, e.run("http://127.0.0.1:4242/p"));
    EXPECT_EQ("via", e.body());
    // Eight fixed bytes plus at least the zero that ends the user id; an empty user id gives
    // exactly nine.
    ASSERT_GE(aConnect.size(), 9u);
    // Version 4, command 1 for CONNECT, then the port with its high byte first: 0x10 * 256 + 0x92
    // = 4096 + 146 = 4242. The address follows.
    EXPECT_EQ(std::string("\x04\x01\x10\x92\x7f\0\0\x01", 8), aConnect.substr(0, 8));
    // The gateway leaves the HTTP request unchanged: path only in the request line, and the origin
    // server in Host.
    EXPECT_NE(std::string::npos,
              aGateway.received().find("GET /p HTTP/1.0\r\nHost: 127.0.0.1:4242"));
}

// Three of the ten announced bytes arrive and the connection then stays open, so only the client's
// own idle limit can end the request before the script gives up.
TEST(HttpConnection, IdleTimeOutEndsAStalledResponse)
{
    // The server sends the status line and then nothing.
    ScriptedServer aServer(
        [&](ScriptedServer::Peer& p)
        {
            p.until("\r\n\r\n");
            p.send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc");
            p.closedWithin(20000);
        });
    INetConfigRef xConfig;
    ASSERT_TRUE(INetConfig::getOrCreate(xConfig));
    unsigned long nIdle = xConfig->getIdleTimeout();
    xConfig->setIdleTimeout(200);
    HttpExchange<INetHTTPGetRequest> e;
    EXPECT_EQ(-1, e.run(url(aServer.port(), "/")));
    // Put back straight after the run, before the checks, so that the short limit does not stay in
    // the configuration.
    xConfig->setIdleTimeout(nIdle);
    EXPECT_EQ(inet::CloseReason::TimedOut, e.x->getCloseReason());
    // Failing with -1 does not undo what had arrived: the status stays 200 and the three bytes
    // stay in the document.
    EXPECT_EQ(200, e.x->getStatusCode());
    EXPECT_EQ("abc", e.body());
}

TEST(HttpWrapper, FactoriesSetTheirReferences)
{
    inet::INetHTTPWrapper* pWrapper = NewINetHTTPWrapper();
    ASSERT_NE(nullptr, pWrapper);
    ORef<inet::INetHTTPGetRequest> xGet;
    ORef<inet::INetHTTPHeadRequest> xHead;
    ORef<inet::INetHTTPPostRequest> xPost;
    ORef<inet::INetHTTPPutRequest> xPut;
    ORef<inet::INetHTTPDeleteRequest> xDelete;
    ORef<inet::INetHTTPConnection> xConnection;
    ASSERT_TRUE(pWrapper->newHTTPGetRequest(xGet));
    // Holding the first request keeps it alive through the second call. Were it freed, the new
    // object could land at the same address and the comparison below would prove nothing.
    ORef<inet::INetHTTPGetRequest> xFirst = xGet;
    ASSERT_TRUE(pWrapper->newHTTPGetRequest(xGet));
    EXPECT_NE(xFirst.get(), xGet.get()); // overwritten with a new one
    ASSERT_TRUE(pWrapper->newHTTPHeadRequest(xHead));
    ASSERT_TRUE(pWrapper->newHTTPPostRequest(xPost));
    ASSERT_TRUE(pWrapper->newHTTPPutRequest(xPut));
    ASSERT_TRUE(pWrapper->newHTTPDeleteRequest(xDelete));
    ASSERT_TRUE(pWrapper->newHTTPConnection(xConnection));
    // Pins the numeric value of each method, 0 to 4, so reordering the enumeration fails here.
    EXPECT_EQ(INetHTTPRequest::Method(0), xGet->getMethod());
    EXPECT_EQ(INetHTTPRequest::Method(1), xHead->getMethod());
    EXPECT_EQ(INetHTTPRequest::Method(2), xPost->getMethod());
    EXPECT_EQ(INetHTTPRequest::Method(3), xPut->getMethod());
    EXPECT_EQ(INetHTTPRequest::Method(4), xDelete->getMethod());
    EXPECT_STREQ("inet.INetHTTPPutRequest", xPut->getClassInfo().getName());
    // A connection refuses a null request by returning false.
    EXPECT_FALSE(xConnection->startRequest(nullptr));
    delete pWrapper;
    // The objects outlive their wrapper.
    EXPECT_EQ(INetHTTPRequest::Method(4), xDelete->getMethod());
}

} // namespace
