/*
 * Prepares an HTTP request, hands it to a connection and lets callers query its progress. start()
 * checks the documents, then the context's create() settles the route with the proxy policy,
 * builds the start of the request text and makes one stream for sending and one for receiving. The
 * connection works on the same context through a plain pointer, so the progress getters take its
 * lock and the request aborts before deleting it. A context can be used again once its state is
 * FINISHED.
 */
#include <inet/http/httprequest.hxx>

#include "http/httpstreams.hxx"

#include <inet/config/config.hxx>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetHTTPRequest, "inet.INetHTTPRequest", OObject)
O_IMPLEMENT_CLASSINFO(INetHTTPGetRequest, "inet.INetHTTPGetRequest", INetHTTPRequest)
O_IMPLEMENT_CLASSINFO(INetHTTPHeadRequest, "inet.INetHTTPHeadRequest", INetHTTPRequest)
O_IMPLEMENT_CLASSINFO(INetHTTPPostRequest, "inet.INetHTTPPostRequest", INetHTTPRequest)
O_IMPLEMENT_CLASSINFO(INetHTTPPutRequest, "inet.INetHTTPPutRequest", INetHTTPRequest)
O_IMPLEMENT_CLASSINFO(INetHTTPDeleteRequest, "inet.INetHTTPDeleteRequest", INetHTTPRequest)

INetHTTPGetRequest::~INetHTTPGetRequest() = default;
INetHTTPHeadRequest::~INetHTTPHeadRequest() = default;
INetHTTPPostRequest::~INetHTTPPostRequest() = default;
INetHTTPPutRequest::~INetHTTPPutRequest() = default;
INetHTTPDeleteRequest::~INetHTTPDeleteRequest() = default;

// ---------------------------------------------------------------- context

INetHTTPRequestContext::INetHTTPRequestContext(INetHTTPRequest* pRequest, Method eMethod)
    : m_pRequest(pRequest), m_eMethod(eMethod), m_eScheme(SCHEME_HTTP), m_eMode(MODE_UNDECIDED),
      m_pRequestStream(nullptr), m_nRequestLength(0), m_nRequestCounter(0),
      m_pResponseStream(nullptr), m_nExpectedLength(UINT64_MAX), m_nResponseLength(0),
      m_bResponseHeaderParsed(false), m_ePrevState(STATE_CREATED), m_eState(STATE_CREATED),
      m_nStatus(0), m_nStatusCode(-1), m_bReason(false), m_pCallback(nullptr), m_pData(nullptr)
{
}

INetHTTPRequestContext::~INetHTTPRequestContext()
{
    deleteStreams();
}

// Nulls the pointers, so a second call, such as the destructor's after a failed start(), deletes
// nothing twice.
void INetHTTPRequestContext::deleteStreams()
{
    OGuard aGuard(*this);
    delete m_pRequestStream;
    m_pRequestStream = nullptr;
    delete m_pResponseStream;
    m_pResponseStream = nullptr;
}

void INetHTTPRequestContext::setState(State eState)
{
    OGuard aGuard(*this);
    m_ePrevState = m_eState;
    m_eState = eState;
}

INetHTTPRequestContext::State INetHTTPRequestContext::getState() const
{
    OGuard aGuard(const_cast<INetHTTPRequestContext&>(*this));
    return m_eState;
}

void INetHTTPRequestContext::setStatus(std::int32_t nStatus)
{
    OGuard aGuard(*this);
    m_nStatus = nStatus;
}

std::int32_t INetHTTPRequestContext::getStatus() const
{
    OGuard aGuard(const_cast<INetHTTPRequestContext&>(*this));
    return m_nStatus;
}

// The server's status code wins once there is one; until then m_nStatusCode is -1 and m_nStatus is
// given. A reply without a status line sets the code to 0, so 0 is returned for it.
std::int32_t INetHTTPRequestContext::getResult() const
{
    OGuard aGuard(const_cast<INetHTTPRequestContext&>(*this));
    return m_nStatusCode >= 0 ? m_nStatusCode : m_nStatus;
}

// Copies into m_aProxyConfig the proxy that suits the scheme. For FTP, the FTP proxy or failing
// that the HTTP proxy lands in the HTTP slot, because that slot alone makes create() choose proxy
// mode.
void INetHTTPRequestContext::destination(const INetProxyConfig& rConfig)
{
    switch (m_eScheme)
    {
    case SCHEME_FTP:
        if (rConfig.isFtpProxySet())
        {
            m_aProxyConfig.m_aHttpProxyName = rConfig.m_aFtpProxyName;
            m_aProxyConfig.m_nHttpProxyPort = rConfig.m_nFtpProxyPort;
        }
        else if (rConfig.isHttpProxySet())
        {
            m_aProxyConfig.m_aHttpProxyName = rConfig.m_aHttpProxyName;
            m_aProxyConfig.m_nHttpProxyPort = rConfig.m_nHttpProxyPort;
        }
        return;
    case SCHEME_HTTP:
        if (rConfig.isHttpProxySet())
        {
            m_aProxyConfig.m_aHttpProxyName = rConfig.m_aHttpProxyName;
            m_aProxyConfig.m_nHttpProxyPort = rConfig.m_nHttpProxyPort;
        }
        else if (rConfig.isSocksProxySet())
        {
            m_aProxyConfig.m_aSocksProxyName = rConfig.m_aSocksProxyName;
            m_aProxyConfig.m_nSocksProxyPort = rConfig.m_nSocksProxyPort;
        }
        return;
    case SCHEME_HTTPS:
        // Recorded only: nothing connects through a secure proxy.
        if (rConfig.isSecureProxySet())
        {
            m_aProxyConfig.m_aSecureProxyName = rConfig.m_aSecureProxyName;
            m_aProxyConfig.m_nSecureProxyPort = rConfig.m_nSecureProxyPort;
        }
        else if (rConfig.isSocksProxySet())
        {
            m_aProxyConfig.m_aSocksProxyName = rConfig.m_aSocksProxyName;
            m_aProxyConfig.m_nSocksProxyPort = rConfig.m_nSocksProxyPort;
        }
        return;
    case SCHEME_OTHER:
        if (rConfig.isHttpProxySet())
        {
            m_aProxyConfig.m_aHttpProxyName = rConfig.m_aHttpProxyName;
            m_aProxyConfig.m_nHttpProxyPort = rConfig.m_nHttpProxyPort;
        }
        return;
    }
}

namespace
{
// The document's size from its position; false when it cannot be measured.
bool documentSize(DmStream& rDoc, std::uint64_t& rSize)
{
    // Seeks to the end and back, so the position is unchanged on success. Only what lies after it
    // counts: at 100 in a document of 250 bytes the size is 150, which is what Read() will
    // deliver.
    std::size_t nPos = rDoc.Tell();
    std::size_t nEnd = rDoc.Seek(STREAM_SEEK_TO_END);
    std::size_t nBack = rDoc.Seek(nPos);
    if (nBack != nPos || nEnd < nPos || rDoc.GetError() != ERRCODE_NONE)
        return false;
    rSize = nEnd - nPos;
    return true;
}
} // namespace

// Returns false as soon as something does not fit, and start() then makes no connection. The order
// matters: the scheme picks the proxy, the proxy picks the mode, and the mode decides the form of
// the target. Both messages are referenced by the new streams and must outlive them.
bool INetHTTPRequestContext::create(const String& rURL, INetHTTPMessage& rRequest,
                                    INetHTTPMessage& rResponse, INetHTTPRequestCallback pCallback,
                                    void* pData)
{
    OGuard aGuard(*this);
    if (!m_aURL.SetURL(rURL))
        return false;
    switch (m_aURL.GetProtocol())
    {
    case INetProtocol::Ftp:
        m_eScheme = SCHEME_FTP;
        break;
    case INetProtocol::Http:
        m_eScheme = SCHEME_HTTP;
        break;
    case INetProtocol::Https:
        m_eScheme = SCHEME_HTTPS;
        break;
    default:
        m_eScheme = SCHEME_OTHER;
        break;
    }
    // No encryption layer here: never plain text where TLS is expected.
    if (m_eScheme == SCHEME_HTTPS)
        return false;
    unsigned short nPort = m_aURL.GetPort();
    if (!m_aURL.HasPort())
        nPort = m_eScheme == SCHEME_FTP ? 21 : m_eScheme == SCHEME_HTTPS ? 443 : 80;

    // A context may be reused, so the route of an earlier run is cleared before the policy is
    // asked. Without a configuration or policy the proxy stays unset.
    m_aProxyConfig = INetProxyConfig();
    m_eMode = MODE_UNDECIDED;
    m_aDestination = INetCoreDNSHostEntry();
    INetConfigRef xConfig;
    if (INetConfig::getOrCreate(xConfig))
    {
        INetProxyPolicyRef xPolicy = xConfig->getProxyPolicy();
        INetProxyConfig aAnswer;
        if (xPolicy.Is() && xPolicy->shouldUseProxy(rURL, aAnswer))
            destination(aAnswer);
    }
    if (m_aProxyConfig.isHttpProxySet())
    {
        // The connection goes to the proxy; the URL's own host then appears only in the request
        // text.
        m_eMode = MODE_PROXY;
        m_aDestination = INetCoreDNSHostEntry(m_aProxyConfig.m_aHttpProxyName.GetBuffer(),
                                              m_aProxyConfig.m_nHttpProxyPort);
    }
    else if (m_eScheme == SCHEME_HTTP)
    {
        m_eMode = MODE_DIRECT;
        m_aDestination = INetCoreDNSHostEntry(m_aURL.GetHost().GetBuffer(), nPort);
    }
    else
        return false; // such URLs work only through a proxy

    std::string aTarget;
    if (!http::requestTarget(m_aURL, m_eMode == MODE_PROXY, aTarget) || m_aURL.GetHost().IsEmpty())
        return false;
    std::string aHead = http::requestLine(m_eMethod, aTarget);
    if (aHead.empty())
        return false;
    // aHead is sent ahead of the message's own fields, so a line is added only for a field the
    // caller has not set; otherwise it would go out twice. No empty line may end aHead, as
    // beginGenerate() supplies it after the fields.
    if (!rRequest.HasHeaderField("Host"))
        aHead += "Host: " + http::hostField(m_aURL) + "\r\n";

    bool bBody = m_eMethod == METHOD_POST || m_eMethod == METHOD_PUT;
    m_nRequestLength = 0;
    if (bBody)
    {
        std::uint64_t nSize = 0, nGiven = 0;
        if (!rRequest.GetDocument() || !documentSize(*rRequest.GetDocument(), nSize))
            return false;
        switch (rRequest.GetContentLength(nGiven))
        {
        case INetHTTPMessage::Length::Missing:
            aHead += "Content-Length: " + std::to_string(nSize) + "\r\n";
            break;
        case INetHTTPMessage::Length::Valid:
            if (nGiven != nSize)
                return false; // the server would wait for bytes that never come
            break;
        case INetHTTPMessage::Length::Invalid:
            return false;
        }
        m_nRequestLength = nSize;
    }

    // Nothing below refuses the request, so the streams of an earlier run are replaced only now.
    // The output stream's constructor also clears the response's old header fields.
    delete m_pRequestStream;
    delete m_pResponseStream;
    m_pRequestStream = new INetHTTPInputStream(rRequest, aHead, bBody);
    m_pResponseStream = new INetHTTPOutputStream(rResponse, m_eMethod == METHOD_HEAD);
    m_nRequestCounter = 0;
    m_nExpectedLength = UINT64_MAX;
    m_nResponseLength = 0;
    m_bResponseHeaderParsed = false;
    m_nStatus = 0;
    m_nStatusCode = -1;
    m_aReason.clear();
    m_bReason = false;
    m_pCallback = pCallback;
    m_pData = pData;
    m_eCloseReason = CloseReason::None;
    return true;
}

// ---------------------------------------------------------------- request

INetHTTPRequest::INetHTTPRequest(Method eMethod)
    : m_pContext(new INetHTTPRequestContext(this, eMethod))
{
}

// abort() comes first, because the connection may still hold the context that is deleted here.
INetHTTPRequest::~INetHTTPRequest()
{
    abort();
    delete m_pContext;
}

bool INetHTTPRequest::start(const String& rURL, INetHTTPMessage& rRequest,
                            INetHTTPMessage& rResponse, INetHTTPRequestCallback pCallback,
                            void* pData)
{
    // Keeps this object alive until the return, even if the caller's last reference is dropped
    // during the call.
    ORef<INetHTTPRequest> xHold(this);
    INetHTTPRequestContext* c = m_pContext;
    if (!c || rURL.IsEmpty() || !pCallback)
        return false;
    // create() replaces the streams and resets the counters, which must not happen while a
    // connection is using them.
    INetHTTPRequestContext::State eState = c->getState();
    if (eState != INetHTTPRequestContext::STATE_CREATED &&
        eState != INetHTTPRequestContext::STATE_FINISHED)
        return false; // still running
    // A response body needs a document to go to, or storeBody() fails at its first byte. HEAD
    // sends no body and expects none, so it needs neither document.
    switch (c->m_eMethod)
    {
    case INetHTTPRequestContext::METHOD_GET:
    case INetHTTPRequestContext::METHOD_DELETE:
        if (!rResponse.GetDocument())
            return false;
        break;
    case INetHTTPRequestContext::METHOD_POST:
    case INetHTTPRequestContext::METHOD_PUT:
        if (!rResponse.GetDocument() || !rRequest.GetDocument())
            return false;
        break;
    case INetHTTPRequestContext::METHOD_HEAD:
        break;
    }
    if (!c->create(rURL, rRequest, rResponse, pCallback, pData))
        return false;
    ORef<INetHTTPConnection> xConnection;
    // Without a connection nothing will use the streams, so they are dropped with their references
    // to the caller's messages.
    if (!INetHTTPConnection::createInstance(xConnection))
    {
        c->deleteStreams();
        return false;
    }
    // Stored before startRequest(), so that an abort() made during that call finds the connection.
    m_xConnection = xConnection;
    return xConnection->startRequest(c);
}

// Clears the member before calling out, so a nested abort() returns at once; the local reference
// keeps the connection alive for the call. Does nothing if no connection was stored.
void INetHTTPRequest::abort()
{
    if (!m_xConnection.is())
        return;
    ORef<INetHTTPConnection> xConnection = m_xConnection;
    m_xConnection.clear();
    xConnection->abortRequest(m_pContext);
}

// Gives the address to connect to, which is the proxy's in proxy mode. Until create() has chosen a
// destination it fails and leaves both arguments untouched.
bool INetHTTPRequest::getEndpoint(String& rHost, unsigned short& rPort) const
{
    if (!m_pContext)
        return false;
    OGuard aGuard(*m_pContext);
    const INetCoreDNSHostEntry& e = m_pContext->m_aDestination;
    if (!e.m_pHostName || !*e.m_pHostName || e.m_nPort == 0)
        return false;
    rHost = e.m_pHostName;
    rPort = e.m_nPort;
    return true;
}

std::int32_t INetHTTPRequest::getStatusCode() const
{
    return m_pContext ? m_pContext->getResult() : -1;
}

bool INetHTTPRequest::isRequestHeaderGenerated() const
{
    return false;
}

// Turns true when putBody() sees the end of the header fields, and false again with the next
// successful create().
bool INetHTTPRequest::isResponseHeaderParsed() const
{
    if (!m_pContext)
        return false;
    OGuard aGuard(*m_pContext);
    return m_pContext->m_bResponseHeaderParsed;
}

std::uint64_t INetHTTPRequest::getRequestDocumentLength() const
{
    if (!m_pContext)
        return 0;
    OGuard aGuard(*m_pContext);
    return m_pContext->m_nRequestCounter;
}

std::uint64_t INetHTTPRequest::getResponseDocumentLength() const
{
    if (!m_pContext)
        return 0;
    OGuard aGuard(*m_pContext);
    return m_pContext->m_nResponseLength;
}

// UINT64_MAX means not known, both without a context and before the response header is parsed.
std::uint64_t INetHTTPRequest::getExpectedResponseLength() const
{
    if (!m_pContext)
        return UINT64_MAX;
    OGuard aGuard(*m_pContext);
    return m_pContext->m_nExpectedLength;
}

CloseReason INetHTTPRequest::getCloseReason() const
{
    if (!m_pContext)
        return CloseReason::None;
    OGuard aGuard(*m_pContext);
    return m_pContext->m_eCloseReason;
}

INetHTTPRequest::Method INetHTTPRequest::getMethod() const
{
    return m_pContext ? m_pContext->m_eMethod : INetHTTPRequestContext::METHOD_GET;
}

} // namespace inet
