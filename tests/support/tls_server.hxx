// TLS for the scripted servers: the test certificates (made once per peers
// folder with tests/peers/make-certs) and TlsPeer, the server side of a TLS
// session on a ScriptedServer connection. TlsPeer runs the session over
// memory buffers and moves the records itself, so a script can split them,
// cut them short or put plaintext in front of them.
#pragma once

#include "support/scripted_server.hxx"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#ifndef INET_TEST_SOURCE_DIR
#error "INET_TEST_SOURCE_DIR must name the source folder"
#endif

namespace inet::test
{

// The folder holding ca.pem and the good, wrong, expired and unknown
// certificates (NAME.pem, NAME.key); made at first use.
inline const std::string& certDir()
{
    static const std::string s_aDir = []
    {
        const char* pBase = std::getenv("INET_PEERS_DIR");
        std::string aBase = pBase && *pBase ? pBase : "/tmp";
        ::mkdir(aBase.c_str(), 0755);
        std::string aDir = aBase + "/test-certs";
        struct stat st;
        if (::stat((aDir + "/expired.pem").c_str(), &st) != 0)
        {
            // Made aside and renamed, so parallel tests never see half a set.
            std::string aTmp = aDir + ".tmp." + std::to_string(::getpid());
            std::string aCmd = std::string(INET_TEST_SOURCE_DIR) + "/tests/peers/make-certs '" +
                               aTmp + "' >/dev/null 2>&1";
            if (std::system(aCmd.c_str()) == 0 && ::rename(aTmp.c_str(), aDir.c_str()) != 0)
                std::system(("rm -rf '" + aTmp + "'").c_str());
        }
        return aDir;
    }();
    return s_aDir;
}

inline std::string certFile(const std::string& rName)
{
    return certDir() + "/" + rName + ".pem";
}

class TlsPeer
{
public:
    // rCert: "good", "wrong", "expired" or "unknown".
    TlsPeer(ScriptedServer::Peer& rPeer, const std::string& rCert) : m_rPeer(rPeer)
    {
        m_pCtx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_pCtx, certFile(rCert).c_str());
        SSL_CTX_use_PrivateKey_file(m_pCtx, (certDir() + "/" + rCert + ".key").c_str(),
                                    SSL_FILETYPE_PEM);
        SSL_CTX_set_tlsext_servername_callback(m_pCtx, &TlsPeer::onServerName);
        SSL_CTX_set_tlsext_servername_arg(m_pCtx, this);
        m_pSsl = SSL_new(m_pCtx);
        m_pIn = BIO_new(BIO_s_mem());
        m_pOut = BIO_new(BIO_s_mem());
        SSL_set_bio(m_pSsl, m_pIn, m_pOut);
        SSL_set_accept_state(m_pSsl);
    }
    ~TlsPeer()
    {
        SSL_free(m_pSsl);
        SSL_CTX_free(m_pCtx);
    }

    // Runs the handshake; false when the client gave up (a refused
    // certificate) or the connection ended.
    bool accept()
    {
        for (;;)
        {
            int n = SSL_do_handshake(m_pSsl);
            flush();
            if (n == 1)
                return true;
            if (SSL_get_error(m_pSsl, n) != SSL_ERROR_WANT_READ || !fill())
                return false;
        }
    }
    // The name the client sent with SNI ("" for none).
    const std::string& serverName() const { return m_aServerName; }

    // Application data, as one record per call.
    void send(const std::string& s)
    {
        SSL_write(m_pSsl, s.data(), static_cast<int>(s.size()));
        flush();
    }
    // s in records of nRecord bytes, handed to the socket in one send.
    void sendRecords(const std::string& s, std::size_t nRecord)
    {
        for (std::size_t i = 0; i < s.size(); i += nRecord)
            SSL_write(m_pSsl, s.data() + i, static_cast<int>(std::min(nRecord, s.size() - i)));
        flush();
    }
    // One record sent a byte at a time.
    void sendBytewise(const std::string& s)
    {
        SSL_write(m_pSsl, s.data(), static_cast<int>(s.size()));
        std::string aRecord = pending();
        m_rPeer.sendBytewise(aRecord);
    }
    // A record cut after nKeep of its bytes.
    void sendCut(const std::string& s, std::size_t nKeep)
    {
        SSL_write(m_pSsl, s.data(), static_cast<int>(s.size()));
        std::string aRecord = pending();
        m_rPeer.send(aRecord.substr(0, nKeep));
    }
    void closeNotify()
    {
        SSL_shutdown(m_pSsl);
        flush();
    }
    // Application data up to and including the next LF; empty at the end.
    std::string line()
    {
        std::string s;
        while (s.empty() || s.back() != '\n')
        {
            char c;
            int n = SSL_read(m_pSsl, &c, 1);
            if (n == 1)
            {
                s += c;
                continue;
            }
            if (SSL_get_error(m_pSsl, n) != SSL_ERROR_WANT_READ || !fill())
                break;
        }
        return s;
    }
    // n bytes of application data (fewer when the stream ends).
    std::string read(std::size_t n)
    {
        std::string s;
        char b[16384];
        while (s.size() < n)
        {
            int k = SSL_read(m_pSsl, b, static_cast<int>(std::min(sizeof b, n - s.size())));
            if (k > 0)
            {
                s.append(b, static_cast<std::size_t>(k));
                continue;
            }
            if (SSL_get_error(m_pSsl, k) != SSL_ERROR_WANT_READ || !fill())
                break;
        }
        return s;
    }
    // True when the client's close_notify arrives before the connection ends.
    bool closeNotifyReceived()
    {
        char c;
        for (;;)
        {
            int n = SSL_read(m_pSsl, &c, 1);
            if (n > 0)
                continue;
            int e = SSL_get_error(m_pSsl, n);
            if (e == SSL_ERROR_ZERO_RETURN)
                return true;
            if (e != SSL_ERROR_WANT_READ || !fill())
                return false;
        }
    }

private:
    static int onServerName(SSL* pSsl, int*, void* pArg)
    {
        const char* p = SSL_get_servername(pSsl, TLSEXT_NAMETYPE_host_name);
        static_cast<TlsPeer*>(pArg)->m_aServerName = p ? p : "";
        return SSL_TLSEXT_ERR_OK;
    }
    std::string pending()
    {
        std::string s;
        char b[16384];
        int n;
        while ((n = BIO_read(m_pOut, b, sizeof b)) > 0)
            s.append(b, static_cast<std::size_t>(n));
        return s;
    }
    void flush()
    {
        std::string s = pending();
        if (!s.empty())
            m_rPeer.send(s);
    }
    bool fill()
    {
        pollfd p{m_rPeer.fd(), POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return false;
        char b[16384];
        ssize_t n = ::recv(m_rPeer.fd(), b, sizeof b, 0);
        if (n <= 0)
            return false;
        BIO_write(m_pIn, b, static_cast<int>(n));
        return true;
    }

    ScriptedServer::Peer& m_rPeer;
    SSL_CTX* m_pCtx;
    SSL* m_pSsl;
    BIO* m_pIn;
    BIO* m_pOut;
    std::string m_aServerName;
};

} // namespace inet::test
