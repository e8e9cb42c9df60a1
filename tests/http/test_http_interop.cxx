// HTTP requests against real servers: a private nginx (files, PUT and DELETE,
// a POST echo), and the same nginx through tinyproxy and through a SOCKS 4
// gateway (dante); ftp:// URLs through squid to a private vsftpd.
#include "http/http_support.hxx"
#include "support/peers.hxx"

#include <inet/http/httprequest.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace
{

using inet::INetHTTPMessage;
using inet::ORef;
using inet::test::bodyOf;
using inet::test::HttpRecorder;
using inet::test::ProxySettings;
using inet::test::runRequest;

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened yields an
// empty string and no error, so a comparison with an expected empty text would not notice a
// missing file.
std::string readFile(const std::string& rPath)
{
    std::ifstream f(rPath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// True for anything stat can reach, directories included; false for every failure of stat, not
// only for a missing file.
bool exists(const std::string& rPath)
{
    struct stat st;
    return ::stat(rPath.c_str(), &st) == 0;
}

// The stream is a temporary that is flushed and closed at the end of the statement, so a server
// asked for the file afterwards finds all of it. Existing content is replaced.
void writeFile(const std::string& rPath, const std::string& rText)
{
    std::ofstream(rPath, std::ios::binary) << rText;
}

// Has no trailing slash; callers append a path that begins with one.
std::string base(const inet::test::Peer& rPeer)
{
    return "http://" + rPeer.host() + ":" + std::to_string(rPeer.port());
}

// One request of class T; rBody is sent for POST and PUT. The final code.
template <class T>
int request(const std::string& rURL, inet::DmMemoryStream& rDoc, const std::string* pBody = nullptr,
            INetHTTPMessage* pResponse = nullptr, ORef<T>* pKeep = nullptr)
{
    ORef<T> x(new T());
    INetHTTPMessage aRequest, aLocalResponse;
    // A caller that wants to see header fields passes its own message; otherwise a local one does.
    // Either way it is pointed at rDoc below, so rDoc has to stay alive as long as the caller goes
    // on using that message.
    INetHTTPMessage& rResponse = pResponse ? *pResponse : aLocalResponse;
    // Built even without a body, because it has to live until the request is over, but attached
    // only when pBody is given. An empty string is still a body; a null pointer means none.
    inet::DmMemoryStream aUpload(pBody ? pBody->data() : "", pBody ? pBody->size() : 0);
    if (pBody)
        aRequest.SetDocument(&aUpload);
    rResponse.SetDocument(&rDoc);
    HttpRecorder r;
    int n = runRequest(*x, rURL, aRequest, rResponse, r);
    // The request outlives the messages, the upload and the recorder of this function. Callers use
    // it afterwards only to ask for lengths or the endpoint and must not start it again with them.
    if (pKeep)
        *pKeep = x;
    return n;
}

// The blocks build on each other: the first PUT creates put.bin, the second replaces it, DELETE
// removes it. Their order decides the codes, 201 and then twice 204, and the removal lets the next
// run against the same root start with 201 again.
TEST(HttpNginx, GetHeadPutDeletePost)
{
    INET_REQUIRE_PEER(aNginx, "nginx");
    const std::string aRoot = aNginx.get("DOCROOT");
    {
        inet::DmMemoryStream aDoc;
        INetHTTPMessage aResponse;
        EXPECT_EQ(200, request<inet::INetHTTPGetRequest>(base(aNginx) + "/hello.txt", aDoc, nullptr,
                                                         &aResponse));
        EXPECT_EQ(readFile(aRoot + "/hello.txt"), bodyOf(aDoc));
        EXPECT_EQ(std::to_string(aDoc.GetSize()), aResponse.GetHeaderField("Content-Length"));
    }
    {
        inet::DmMemoryStream aDoc;
        INetHTTPMessage aResponse;
        EXPECT_EQ(200, request<inet::INetHTTPHeadRequest>(base(aNginx) + "/hello.txt", aDoc,
                                                          nullptr, &aResponse));
        // The header arrives complete, yet no body byte may be stored for HEAD.
        EXPECT_EQ(0u, aDoc.GetSize());
        EXPECT_FALSE(aResponse.GetHeaderField("Last-Modified").empty());
    }
    {
        inet::DmMemoryStream aDoc;
        EXPECT_EQ(404, request<inet::INetHTTPGetRequest>(base(aNginx) + "/missing", aDoc));
    }
    const std::string aPath = aRoot + "/dav/sub/put.bin";
    std::string aBody;
    // As 7 is odd, i * 7 takes on all 256 byte values before it repeats (i = 37 gives 259, stored
    // as 3). Zero bytes and line ends thus occur in the body and would expose any text handling.
    for (int i = 0; i < 70000; ++i)
        aBody += static_cast<char>(i * 7);
    {
        inet::DmMemoryStream aDoc;
        ORef<inet::INetHTTPPutRequest> x;
        EXPECT_EQ(201, request<inet::INetHTTPPutRequest>(base(aNginx) + "/dav/sub/put.bin", aDoc,
                                                         &aBody, nullptr, &x));
        // Compared on disk, so it proves what the server stored and not merely what it answered.
        EXPECT_EQ(aBody, readFile(aPath));
        EXPECT_EQ(aBody.size(), x->getRequestDocumentLength());
    }
    {
        // Replacing answers 204 without Content-Length.
        std::string aOther = "replaced\n";
        inet::DmMemoryStream aDoc;
        EXPECT_EQ(204, request<inet::INetHTTPPutRequest>(base(aNginx) + "/dav/sub/put.bin", aDoc,
                                                         &aOther));
        EXPECT_EQ(aOther, readFile(aPath));
    }
    {
        inet::DmMemoryStream aDoc;
        EXPECT_EQ(204,
                  request<inet::INetHTTPDeleteRequest>(base(aNginx) + "/dav/sub/put.bin", aDoc));
        EXPECT_FALSE(exists(aPath));
    }
    {
        // The echo has no Content-Length: it ends when nginx closes.
        inet::DmMemoryStream aDoc;
        // The POST sends the same 70000 bytes, so both directions carry every byte value.
        EXPECT_EQ(200, request<inet::INetHTTPPostRequest>(base(aNginx) + "/echo", aDoc, &aBody));
        EXPECT_EQ(aBody, bodyOf(aDoc));
    }
}

TEST(HttpNginx, LargeGetIsStoredWhole)
{
    INET_REQUIRE_PEER(aNginx, "nginx");
    // The odd three bytes make the size 5242883, so the last read cannot be a full block.
    std::string aBody(5 * 1024 * 1024 + 3, '\0');
    // The pattern repeats only after 2048 bytes, so a lost or doubled stretch of another length
    // shifts what follows. For example, i = 8 gives 1048 >> 3 = 131.
    for (std::size_t i = 0; i < aBody.size(); ++i)
        aBody[i] = static_cast<char>((i * 131) >> 3);
    writeFile(aNginx.get("DOCROOT") + "/large.bin", aBody);
    inet::DmMemoryStream aDoc;
    ORef<inet::INetHTTPGetRequest> x;
    EXPECT_EQ(200, request<inet::INetHTTPGetRequest>(base(aNginx) + "/large.bin", aDoc, nullptr,
                                                     nullptr, &x));
    // EXPECT_TRUE instead of EXPECT_EQ keeps a mismatch from printing two strings of 5 MiB.
    EXPECT_TRUE(aBody == bodyOf(aDoc));
    EXPECT_EQ(aBody.size(), x->getResponseDocumentLength());
}

TEST(HttpProxies, ThroughTinyproxy)
{
    INET_REQUIRE_PEER(aNginx, "nginx");
    INET_REQUIRE_PEER(aProxy, "tinyproxy");
    INetProxyConfig aConfig;
    aConfig.m_aHttpProxyName = aProxy.host().c_str();
    aConfig.m_nHttpProxyPort = aProxy.port();
    ProxySettings aSet(aConfig);
    inet::DmMemoryStream aDoc;
    ORef<inet::INetHTTPGetRequest> x;
    // The user and password never reach the proxy for http.
    std::string aURL = "http://someone:secret@" + aNginx.host() + ":" +
                       std::to_string(aNginx.port()) + "/hello.txt#part";
    EXPECT_EQ(200, request<inet::INetHTTPGetRequest>(aURL, aDoc, nullptr, nullptr, &x));
    EXPECT_EQ(readFile(aNginx.get("DOCROOT") + "/hello.txt"), bodyOf(aDoc));
    inet::String aHost;
    unsigned short nPort = 0;
    ASSERT_TRUE(x->getEndpoint(aHost, nPort));
    // With an HTTP proxy the endpoint is the proxy itself, unlike the SOCKS case further down.
    EXPECT_EQ(aProxy.port(), nPort);
    std::string aLog = readFile(std::string(getenv("INET_PEERS_DIR")) + "/tinyproxy/tinyproxy.log");
    // Finding the path first shows that the log did record this request; without that, the two
    // absences below would mean nothing.
    EXPECT_NE(std::string::npos, aLog.find("/hello.txt"));
    EXPECT_EQ(std::string::npos, aLog.find("secret"));
    EXPECT_EQ(std::string::npos, aLog.find("#part"));
}

TEST(HttpProxies, FtpThroughSquid)
{
    INET_REQUIRE_PEER(aFtp, "vsftpd");
    INET_REQUIRE_PEER(aSquid, "squid");
    INetProxyConfig aConfig;
    aConfig.m_aFtpProxyName = aSquid.host().c_str();
    aConfig.m_nFtpProxyPort = aSquid.port();
    ProxySettings aSet(aConfig);
    inet::DmMemoryStream aDoc;
    INetHTTPMessage aResponse;
    // The login travels in the URL: the proxy has no other way to learn it.
    std::string aURL =
        "ftp://anonymous:guest@" + aFtp.host() + ":" + std::to_string(aFtp.port()) + "/hello.txt";
    EXPECT_EQ(200, request<inet::INetHTTPGetRequest>(aURL, aDoc, nullptr, &aResponse));
    EXPECT_EQ(readFile(aFtp.get("FTPROOT") + "/hello.txt"), bodyOf(aDoc));
    inet::DmMemoryStream aMissing;
    // The same proxy has to turn a missing FTP file into a 404, this time for a URL without a
    // login.
    EXPECT_EQ(404, request<inet::INetHTTPGetRequest>("ftp://" + aFtp.host() + ":" +
                                                         std::to_string(aFtp.port()) + "/nothing",
                                                     aMissing));
}

TEST(HttpProxies, ThroughASocksGateway)
{
    INET_REQUIRE_PEER(aNginx, "nginx");
    INET_REQUIRE_PEER(aDante, "dante");
    ProxySettings aSet(inet::test::socksGateway(aDante.host().c_str(), aDante.port()));
    inet::DmMemoryStream aDoc;
    ORef<inet::INetHTTPGetRequest> x;
    EXPECT_EQ(200, request<inet::INetHTTPGetRequest>(base(aNginx) + "/hello.txt", aDoc, nullptr,
                                                     nullptr, &x));
    EXPECT_EQ(readFile(aNginx.get("DOCROOT") + "/hello.txt"), bodyOf(aDoc));
    // The endpoint is the origin server: the gateway is the transport's.
    inet::String aHost;
    unsigned short nPort = 0;
    ASSERT_TRUE(x->getEndpoint(aHost, nPort));
    EXPECT_EQ(aNginx.port(), nPort);
}

} // namespace
