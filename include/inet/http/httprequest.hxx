// HTTP/1.0 requests: INetHTTPRequest (and one subclass per method) runs one
// request at a time over a fresh INetHTTPConnection: it resolves the origin
// server (or the proxy the proxy policy chose), connects (through a SOCKS
// gateway when the policy names one), sends the request line and the
// request message, and stores the response's status, header fields and body
// into the response message. No keep-alive, redirects or authentication.
//
// Threads: start, abort and the destructor on the application's main thread,
// where every callback runs; the getters may be called from any thread.
//
// Ownership: requests and connections are counted (hold them through ORef).
// The messages and their document streams are borrowed: they must outlive
// the request, or the request must be aborted first.
//
// Callback codes (inet/tcp/codes.hxx, HttpCode): progress codes arrive as the
// request goes (-2 resolving, -4 resolved, -6 connecting, -8 connected,
// -10 sending and waiting, -12 sent, -14 receiving and waiting, once per read
// cycle); then exactly one final callback: the HTTP status code (100-599, 0
// for a response without status line) when the response is complete, or the
// failure (-1 socket error, -3 not resolved, -7 cannot connect, -11 the
// request document failed, -15 the response could not be stored or is
// malformed, -18 closed by the server before the response was complete)
// also when a status line was parsed (getStatusCode still gives its code).
// After abort no callback follows. The connect time-out fails the request
// with -7, the idle time-out (no byte of progress while it runs) with -1;
// getCloseReason tells which.
//
// What is sent: "METHOD target HTTP/1.0", then the request message's fields,
// plus "Host: host[:port]" when none was set, and for POST and PUT
// "Content-Length: N" (the document's size from its position) when none was
// set (a Content-Length that differs from the size is refused at start).
// The target is the URL's path and query, with CTLs, blanks and bytes above
// 0x7F %-encoded; through a proxy the whole URL without its fragment, and for
// http and https without user and password. For ftp URLs through a proxy the
// user and password stay in the URL: the proxy needs them for the FTP login,
// and they reach it in clear.
//
// https is refused at start (no encryption layer).
#pragma once

#include <inet/config/proxy.hxx>
#include <inet/dns/hostentry.hxx>
#include <inet/export.hxx>
#include <inet/http/httpmessage.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/oobject.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/string.hxx>
#include <inet/platform/urlobj.hxx>
#include <inet/runtime/client.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdint>
#include <string>

namespace inet
{

class INetHTTPRequest;
class INetHTTPConnection;
class INetHTTPInputStream;
class INetHTTPOutputStream;

// Return value ignored. pText: the reason phrase on the final callback of a
// response with a status line, else null.
typedef bool (*INetHTTPRequestCallback)(INetHTTPRequest* pRequest, std::int32_t nCode,
                                        const char* pText, void* pData);

// The state of one request, owned by its INetHTTPRequest. The mutex guards
// every state and status update; each update holds it for that update only.
class INET_API INetHTTPRequestContext : public OMutex
{
public:
    enum Method : std::int32_t
    {
        METHOD_GET = 0,
        METHOD_HEAD = 1,
        METHOD_POST = 2,
        METHOD_PUT = 3,
        METHOD_DELETE = 4
    };
    enum Scheme : std::int32_t
    {
        SCHEME_FTP = 0,
        SCHEME_HTTP = 1,
        SCHEME_HTTPS = 2,
        SCHEME_OTHER = 3
    };
    enum Mode : std::int32_t
    {
        MODE_DIRECT = 0,
        MODE_PROXY = 1,
        MODE_UNDECIDED = 2
    };
    enum State : std::int32_t
    {
        STATE_CREATED = 0,
        STATE_RESOLVING = 1,
        STATE_CONNECTING = 2,
        STATE_SENDING = 3,
        STATE_RECEIVING = 4,
        STATE_COMPLETE = 5,
        STATE_FAILED = -1,
        STATE_FINISHED = -2
    };

    INetHTTPRequestContext(INetHTTPRequest* pRequest, Method eMethod);
    virtual ~INetHTTPRequestContext();

    // Parses the URL, decides direct or proxy and the destination, and makes
    // the request and response streams. False (nothing kept) for an invalid
    // URL, https, a scheme other than http without a proxy, a request target
    // that cannot be sent, or a caller-set Content-Length that differs from
    // the document's size.
    bool create(const String& rURL, INetHTTPMessage& rRequest, INetHTTPMessage& rResponse,
                INetHTTPRequestCallback pCallback, void* pData);
    // Copies the entry of rConfig that applies to the scheme into the
    // context's own proxy configuration.
    void destination(const INetProxyConfig& rConfig);
    // Deletes both streams.
    void deleteStreams();

    void setState(State eState);
    State getState() const;
    void setStatus(std::int32_t nStatus);
    std::int32_t getStatus() const;
    // The HTTP status code when one was parsed (>= 0), else the status.
    std::int32_t getResult() const;

    // Filled by create, read by the connection.
    INetHTTPRequest* m_pRequest;
    Method m_eMethod;
    Scheme m_eScheme;
    INetURLObject m_aURL;
    INetProxyConfig m_aProxyConfig;
    INetCoreDNSHostEntry m_aDestination;
    Mode m_eMode;
    INetHTTPInputStream* m_pRequestStream;
    std::uint64_t m_nRequestLength;  // the request document's length at start
    std::uint64_t m_nRequestCounter; // body bytes sent
    INetHTTPOutputStream* m_pResponseStream;
    std::uint64_t m_nExpectedLength; // UINT64_MAX: unknown
    std::uint64_t m_nResponseLength;
    bool m_bResponseHeaderParsed;
    State m_ePrevState;
    State m_eState;
    std::int32_t m_nStatus;
    std::int32_t m_nStatusCode; // -1 until a status line, 0 without one
    std::string m_aReason;
    bool m_bReason;
    INetHTTPRequestCallback m_pCallback;
    void* m_pData;
    CloseReason m_eCloseReason; // why the last request ended, when it failed

    INetHTTPRequestContext(const INetHTTPRequestContext&) = delete;
    INetHTTPRequestContext& operator=(const INetHTTPRequestContext&) = delete;
};

// One HTTP/1.0 request and its response: made as one of the method
// subclasses below (or through INetHTTPWrapper), counted (hold it through
// ORef), started and aborted on the main thread, where its callbacks run.
class INET_API INetHTTPRequest : public OReference, public OObject
{
    O_DECLARE_CLASSINFO();

public:
    using Method = INetHTTPRequestContext::Method;

    explicit INetHTTPRequest(Method eMethod);

    // Starts the request. False when: the method's messages lack their
    // documents (GET, DELETE: the response needs one; POST, PUT: both do;
    // HEAD: none), the URL is empty, pCallback is null, the request is still
    // running (only a created or finished request starts), create refuses,
    // or the connection refuses. Progress callbacks may run before it returns.
    virtual bool start(const String& rURL, INetHTTPMessage& rRequest, INetHTTPMessage& rResponse,
                       INetHTTPRequestCallback pCallback, void* pData);
    // Stops the request without any further callback and closes its socket.
    virtual void abort();

    // The host and port connected to (the proxy's when one is used).
    virtual bool getEndpoint(String& rHost, unsigned short& rPort) const;
    virtual std::int32_t getStatusCode() const;
    // Always false: the request's header is not reported separately.
    virtual bool isRequestHeaderGenerated() const;
    virtual bool isResponseHeaderParsed() const;
    // Body bytes sent so far.
    virtual std::uint64_t getRequestDocumentLength() const;
    // Body bytes stored in the response message so far.
    virtual std::uint64_t getResponseDocumentLength() const;
    // The response's declared length; UINT64_MAX while unknown.
    std::uint64_t getExpectedResponseLength() const;
    // Why the last request failed: the peer closed, a socket error, or the
    // connect or idle time-out (both from INetConfig) ran out; None while it
    // runs and after a complete response.
    CloseReason getCloseReason() const;

    Method getMethod() const;

protected:
    ~INetHTTPRequest() override;

private:
    ORef<INetHTTPConnection> m_xConnection;
    INetHTTPRequestContext* m_pContext;
};

#define INET_HTTP_METHOD_CLASS(NAME, METHOD)                                                       \
    class INET_API NAME : public INetHTTPRequest                                                   \
    {                                                                                              \
        O_DECLARE_CLASSINFO();                                                                     \
                                                                                                   \
    public:                                                                                        \
        NAME() : INetHTTPRequest(INetHTTPRequestContext::METHOD) {}                                \
                                                                                                   \
    protected:                                                                                     \
        ~NAME() override;                                                                          \
    }
// GET: the response's document receives the body.
INET_HTTP_METHOD_CLASS(INetHTTPGetRequest, METHOD_GET);
// HEAD: the response's status and header fields only; no documents.
INET_HTTP_METHOD_CLASS(INetHTTPHeadRequest, METHOD_HEAD);
// POST: the request's document is sent as the body, the response's receives
// the answer.
INET_HTTP_METHOD_CLASS(INetHTTPPostRequest, METHOD_POST);
// PUT: as POST, the request's document stored at the URL.
INET_HTTP_METHOD_CLASS(INetHTTPPutRequest, METHOD_PUT);
// DELETE: no body sent; the response's document receives the answer.
INET_HTTP_METHOD_CLASS(INetHTTPDeleteRequest, METHOD_DELETE);
#undef INET_HTTP_METHOD_CLASS

// One connection carries one request. Main thread only.
class INET_API INetHTTPConnection : public INetClientConnection_Impl
{
    O_DECLARE_CLASSINFO();

public:
    // A new connection into rxConnection (releasing what it held); true when
    // it is set.
    static bool createInstance(ORef<INetHTTPConnection>& rxConnection);

    // Starts pContext's request; false when one is current or pContext is
    // null, or the resolver refuses (then the context is finished, no
    // callback).
    virtual bool startRequest(INetHTTPRequestContext* pContext) = 0;
    // Ends pContext's request without a callback; false unless it is the
    // current one.
    virtual bool abortRequest(INetHTTPRequestContext* pContext) = 0;

protected:
    INetHTTPConnection();
    ~INetHTTPConnection() override;
};

} // namespace inet
