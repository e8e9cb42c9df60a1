/*
 * Runs TLS client sessions with OpenSSL over an INetSocket, through a custom BIO whose callbacks
 * call the socket's send and recv. A session starts from a counted SSL_CTX, taken from a
 * mutex-guarded cache that is rebuilt when the trust settings change, and from an SSL bound to the
 * expected host name or address. The handshake, read and write steps clear the thread's OpenSSL
 * error queue, make one OpenSSL call and hand a result of zero or less to failure(), which turns
 * it into a TlsStep. A full or empty socket surfaces as a retry, so the caller repeats the step
 * once the socket is ready.
 */
#include "tcp/tls.hxx"

#include <inet/config/config.hxx>
#include <inet/platform/system.hxx>
#include <inet/socket/socket.hxx>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <climits>
#include <mutex>

namespace inet::tcp
{

namespace
{

// ---------------------------------------------------------------- the socket BIO

int bioWrite(BIO* pBio, const char* p, int n)
{
    auto* t = static_cast<TlsSession::Transport*>(BIO_get_data(pBio));
    // Retry flags stay on the BIO until cleared; a stale one would make a hard socket error look
    // like a wait.
    BIO_clear_retry_flags(pBio);
    long nPut = t->pSocket->send(p, static_cast<unsigned long>(n));
    if (nPut > 0)
        return static_cast<int>(nPut);
    if (nPut == -sys::SOCKET_E_WOULDBLOCK || nPut == 0)
        BIO_set_retry_write(pBio); // send armed writing
    return -1;
}

int bioRead(BIO* pBio, char* p, int n)
{
    auto* t = static_cast<TlsSession::Transport*>(BIO_get_data(pBio));
    BIO_clear_retry_flags(pBio);
    long nGot = t->pSocket->recv(p, static_cast<unsigned long>(n));
    if (nGot > 0)
        return static_cast<int>(nGot);
    if (nGot == 0)
    {
        // failure() reads this flag to tell an ended stream from other socket errors.
        t->bEnd = true;
        return 0;
    }
    if (nGot == -sys::SOCKET_E_WOULDBLOCK)
        BIO_set_retry_read(pBio); // recv armed reading
    return -1;
}

long bioCtrl(BIO*, int nCmd, long, void*)
{
    // Nothing is buffered here, so a flush succeeds at once; OpenSSL flushes during the handshake
    // and would fail on 0.
    return nCmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* pBio)
{
    // OpenSSL refuses to read or write through a BIO that is not marked initialised.
    BIO_set_init(pBio, 1);
    return 1;
}

BIO_METHOD* socketMethod()
{
    static BIO_METHOD* s_pMethod = []
    {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "inet socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return s_pMethod;
}

// ---------------------------------------------------------------- shared contexts

// One context per trust setting; a new setting replaces it (sessions keep
// the old one counted while they live).
struct ContextCache
{
    // Guards the fields below. aPath and nLevel are the settings pCtx was built from, so the three
    // change together.
    std::mutex aMutex;
    std::string aPath;
    unsigned short nLevel = 0;
    SSL_CTX* pCtx = nullptr;
};

ContextCache& cache()
{
    static ContextCache s_aCache;
    return s_aCache;
}

SSL_CTX* makeContext(const std::string& rPath, unsigned short nLevel, std::string& rError)
{
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    if (!pCtx)
    {
        rError = "TLS is not available";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(pCtx, TLS1_2_VERSION);
    // Levels above 5, the highest OpenSSL defines, are clamped: 7 becomes 5.
    if (nLevel > 0)
        SSL_CTX_set_security_level(pCtx, nLevel > 5 ? 5 : nLevel);
    // Partial writes let write() report fewer bytes than asked. The moving buffer lets a retry
    // after WantWrite pass the same bytes from another address, which OpenSSL otherwise rejects.
    SSL_CTX_set_mode(pCtx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whole segments from the socket, not a header and a body per record;
    // what is read ahead counts as pending (hasPending).
    SSL_CTX_set_read_ahead(pCtx, 1);
    int nLoaded;
    if (rPath.empty())
        nLoaded = SSL_CTX_set_default_verify_paths(pCtx);
    else
    {
        struct stat aStat;
        // OpenSSL takes a file and a folder in separate arguments. A path that stat() cannot
        // examine is passed as a file, and the load decides.
        bool bFolder = ::stat(rPath.c_str(), &aStat) == 0 && S_ISDIR(aStat.st_mode);
        nLoaded = SSL_CTX_load_verify_locations(pCtx, bFolder ? nullptr : rPath.c_str(),
                                                bFolder ? rPath.c_str() : nullptr);
    }
    if (nLoaded != 1)
    {
        rError = "cannot load the trusted certificates";
        if (!rPath.empty())
            rError += " from " + rPath;
        SSL_CTX_free(pCtx);
        return nullptr;
    }
    return pCtx;
}

// A counted context for INetConfig's current trust settings.
SSL_CTX* sharedContext(std::string& rError)
{
    std::string aPath;
    unsigned short nLevel = 0;
    INetConfigRef xConfig;
    if (INetConfig::getOrCreate(xConfig))
    {
        String aConfigured = xConfig->getSecureSocketCertificatePath();
        aPath.assign(aConfigured.GetBuffer(), aConfigured.Len());
        nLevel = xConfig->getSecureSocketCipherLevel();
    }
    ContextCache& c = cache();
    std::lock_guard<std::mutex> aGuard(c.aMutex);
    if (!c.pCtx || c.aPath != aPath || c.nLevel != nLevel)
    {
        // Built before the old context is dropped: on failure the cache keeps its context and
        // settings, and the next call tries again.
        SSL_CTX* pCtx = makeContext(aPath, nLevel, rError);
        if (!pCtx)
            return nullptr;
        if (c.pCtx)
            SSL_CTX_free(c.pCtx);
        c.pCtx = pCtx;
        c.aPath = aPath;
        c.nLevel = nLevel;
    }
    // The caller's count is taken under the lock; later, another thread could already have
    // replaced and freed the context.
    SSL_CTX_up_ref(c.pCtx);
    return c.pCtx;
}

bool isAddressLiteral(const char* pHost)
{
    // Only whether the text parses matters; the 16 bytes give the larger IPv6 form room. "::1" is
    // a literal, "[::1]" is not.
    unsigned char a[16];
    return inet_pton(AF_INET, pHost, a) == 1 || inet_pton(AF_INET6, pHost, a) == 1;
}

// The cause of a refused certificate in a person's words.
std::string verifyCause(long nResult)
{
    const char* pCause;
    switch (nResult)
    {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        pCause = "unknown issuer";
        break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        pCause = "name mismatch";
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        pCause = "expired";
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        pCause = "not yet valid";
        break;
    case X509_V_ERR_CERT_REVOKED:
        pCause = "revoked";
        break;
    default:
        pCause = "refused";
        break;
    }
    std::string s = "certificate verification failed: ";
    s += pCause;
    s += " (";
    s += X509_verify_cert_error_string(nResult);
    s += ")";
    return s;
}

} // namespace

// ---------------------------------------------------------------- session

TlsSession* TlsSession::create(INetSocket* pSocket, const char* pHost, bool bVerify,
                               std::string& rError)
{
    // An empty name would clear OpenSSL's name check instead of setting one.
    if (!pSocket || !pHost || !*pHost)
    {
        rError = "no server to secure";
        return nullptr;
    }
    SSL_CTX* pCtx = sharedContext(rError);
    if (!pCtx)
        return nullptr;
    SSL* pSsl = SSL_new(pCtx);
    SSL_CTX_free(pCtx); // the session holds its own count
    if (!pSsl)
    {
        rError = "TLS is not available";
        return nullptr;
    }
    bool bAddress = isAddressLiteral(pHost);
    bool bNamed = bAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(pSsl), pHost) == 1
                           : SSL_set1_host(pSsl, pHost) == 1;
    // SNI names a host; an address literal is never sent.
    if (!bNamed || (!bAddress && SSL_set_tlsext_host_name(pSsl, pHost) != 1))
    {
        SSL_free(pSsl);
        rError = "the server's name cannot be checked";
        return nullptr;
    }
    // "*.example.org" can still match a host, "www*.example.org" cannot.
    SSL_set_hostflags(pSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set_verify(pSsl, bVerify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    return new TlsSession(pSsl, pSocket, bVerify);
}

TlsSession::TlsSession(SSL* pSsl, INetSocket* pSocket, bool bVerify)
    : m_pSsl(pSsl), m_bVerify(bVerify), m_bUp(false), m_bShutdown(false), m_bVerifyFailed(false)
{
    m_aTransport.pSocket = pSocket;
    BIO* pBio = BIO_new(socketMethod());
    // The BIO keeps a raw pointer into this object, so the session has to stay at its address;
    // copying is deleted for the class.
    BIO_set_data(pBio, &m_aTransport);
    SSL_set_bio(m_pSsl, pBio, pBio); // one BIO both ways; the session owns it
    SSL_set_connect_state(m_pSsl);
}

TlsSession::~TlsSession()
{
    // Frees the BIO too, but not the socket, and sends no close_notify: shutdown() has to come
    // first for that.
    SSL_free(m_pSsl);
}

TlsStep TlsSession::failure(int nRet, const char* pWhat)
{
    // This also looks at the thread's error queue, so a leftover error would hide a WantRead or
    // WantWrite. That is why the callers clear the queue before their OpenSSL call.
    switch (SSL_get_error(m_pSsl, nRet))
    {
    case SSL_ERROR_WANT_READ:
        return TlsStep::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return TlsStep::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return TlsStep::Closed;
    default:
        break;
    }
    // A refused certificate is looked for before the queued error, so that the text gives the
    // certificate's cause and not a general handshake reason.
    if (!m_bUp && m_bVerify && SSL_get_verify_result(m_pSsl) != X509_V_OK)
    {
        m_bVerifyFailed = true;
        m_aError = verifyCause(SSL_get_verify_result(m_pSsl));
        ERR_clear_error();
        return TlsStep::Failed;
    }
    unsigned long nErr = ERR_peek_error();
    bool bEnd = m_aTransport.bEnd || ERR_GET_REASON(nErr) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    m_aError = pWhat;
    if (bEnd)
        m_aError += ": the server closed the connection";
    else if (nErr)
    {
        const char* pReason = ERR_reason_error_string(nErr);
        m_aError += ": ";
        m_aError += pReason ? pReason : "protocol error";
    }
    else
        m_aError += ": socket error";
    ERR_clear_error();
    // The same end of stream is Truncated once the handshake is done, but Failed while it is still
    // running.
    return m_bUp && bEnd ? TlsStep::Truncated : TlsStep::Failed;
}

TlsStep TlsSession::handshake()
{
    ERR_clear_error();
    int nRet = SSL_do_handshake(m_pSsl);
    if (nRet == 1)
    {
        m_bUp = true;
        return TlsStep::Ok;
    }
    return failure(nRet, "TLS handshake failed");
}

TlsStep TlsSession::read(void* p, std::size_t n, std::size_t& rGot)
{
    ERR_clear_error();
    int nRet = SSL_read(m_pSsl, p, n > INT_MAX ? INT_MAX : static_cast<int>(n));
    if (nRet > 0)
    {
        rGot = static_cast<std::size_t>(nRet);
        return TlsStep::Ok;
    }
    return failure(nRet, "TLS stream failed");
}

TlsStep TlsSession::write(const void* p, std::size_t n, std::size_t& rPut)
{
    ERR_clear_error();
    int nRet = SSL_write(m_pSsl, p, n > INT_MAX ? INT_MAX : static_cast<int>(n));
    if (nRet > 0)
    {
        rPut = static_cast<std::size_t>(nRet);
        return TlsStep::Ok;
    }
    TlsStep e = failure(nRet, "TLS stream failed");
    // Closed and Truncated describe how a read ends; a writer gets Failed for both.
    return e == TlsStep::Truncated || e == TlsStep::Closed ? TlsStep::Failed : e;
}

bool TlsSession::hasPending() const
{
    // SSL_pending counts decrypted bytes only; SSL_has_pending also sees undecrypted ones that
    // read-ahead took off the socket.
    return SSL_pending(m_pSsl) > 0 || SSL_has_pending(m_pSsl) == 1;
}

void TlsSession::shutdown()
{
    if (!m_bUp || m_bShutdown)
        return;
    // Set before the attempt, so close_notify is tried once whatever the result.
    m_bShutdown = true;
    ERR_clear_error();
    SSL_shutdown(m_pSsl); // close_notify; the answer is not awaited
    ERR_clear_error();
}

} // namespace inet::tcp
