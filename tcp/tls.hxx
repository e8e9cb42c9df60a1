// inet::tcp::TlsSession: one TLS client session over a connection's socket,
// for the channel (tcp/channel.hxx), which is its only user.
//
// The session reads and writes through the socket's own recv and send, so
// the socket's event rules hold unchanged: a read that finds nothing arms
// reading, a send that finds the socket full arms writing. What OpenSSL
// wants next (WantRead, WantWrite) tells the channel which readiness to
// wait for; a read may need a write and the reverse.
//
// Trust: verification is on unless the connection turns it off. The trusted
// certificates are INetConfig's certificate path (a PEM file or a hashed
// folder) or, when that is empty, the system's store; the server's name is
// checked against its certificate (an address literal as an IP address);
// SNI goes out for host names only; TLS 1.2 is the lowest version offered;
// INetConfig's cipher level is the OpenSSL security level (0: OpenSSL's
// default). The contexts are shared between sessions of the same settings.
//
// Main thread only (the error queue of OpenSSL is per thread).
#pragma once

#include <cstddef>
#include <string>

typedef struct ssl_st SSL;

namespace inet
{
class INetSocket;
}

namespace inet::tcp
{

enum class TlsStep
{
    Ok,        // done (handshake) or bytes moved (read, write)
    WantRead,  // nothing now; reading is armed
    WantWrite, // nothing now; writing is armed
    Closed,    // read: the server ended the session with close_notify
    Truncated, // read: the stream ended without close_notify
    Failed     // a TLS or socket failure; error() says which
};

class TlsSession
{
public:
    // A session for the server pHost (the name the caller gave, checked
    // against the certificate). Null, with the cause in rError, when the
    // trust settings cannot be loaded.
    static TlsSession* create(INetSocket* pSocket, const char* pHost, bool bVerify,
                              std::string& rError);
    ~TlsSession();

    TlsStep handshake();
    TlsStep read(void* p, std::size_t n, std::size_t& rGot);
    TlsStep write(const void* p, std::size_t n, std::size_t& rPut);
    // Decrypted bytes (or a whole record) wait inside the session: the
    // socket will not signal them.
    bool hasPending() const;
    // Sends close_notify once, as far as the socket takes it now.
    void shutdown();

    bool isUp() const { return m_bUp; }
    // After Failed: the certificate was refused (else the handshake or the
    // stream failed), and a few words on the cause.
    bool verifyFailed() const { return m_bVerifyFailed; }
    const std::string& error() const { return m_aError; }

    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // What the socket gave the session last (the BIO's state).
    struct Transport
    {
        INetSocket* pSocket = nullptr;
        bool bEnd = false; // recv saw the end of the stream
    };

private:
    TlsSession(SSL* pSsl, INetSocket* pSocket, bool bVerify);
    TlsStep failure(int nRet, const char* pWhat);

    Transport m_aTransport;
    SSL* m_pSsl;
    bool m_bVerify;
    bool m_bUp;
    bool m_bShutdown;
    bool m_bVerifyFailed;
    std::string m_aError;
};

} // namespace inet::tcp
