// INetConfig: the library's one process-wide configuration object.
//
// The application fills in the public fields (name server, local host name,
// user agent, proxies, no-proxy list), normally right after
// INetModuleInitialize and before it opens connections. The library reads
// them from its own threads, always through the locked copies below
// (getNameServer, getProxyConfig, ...); an application that changes the
// settings while connections run uses the matching set* operations, which
// write under the same lock. Writing a field directly is only safe while no
// connection is open.
//
// Counting: INetConfig is counted through DmRefBase (INetConfigRef). It is
// created by the first getOrCreate and destroyed when its last count goes; a
// later getOrCreate gives a fresh object with default fields.
#pragma once

#include <inet/config/proxy.hxx>
#include <inet/export.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/string.hxx>

namespace inet
{
class OMutex;
}
class INetConfig;

using INetConfigRef = inet::DmRef<INetConfig>;

class INET_API INetConfig : public virtual inet::DmRefBase
{
public:
    // The live object, created if there is none. No count is taken: a caller
    // that keeps the pointer beyond the current call counts it. Prefer the
    // counted form below on threads other than the one owning the module.
    static INetConfig* getOrCreate();
    // Finds or creates the object and counts it into rxConfig in one step
    // under the class lock (so it cannot vanish in between); true when
    // rxConfig holds it.
    static bool getOrCreate(INetConfigRef& rxConfig);

    // The shared proxy policy (an INetSimpleProxyPolicy made on first use).
    virtual INetProxyPolicyRef getProxyPolicy() const;
    // The process-wide trust settings of TLS connections, read when a
    // connection opens. The path names a PEM file of trusted certificates
    // or a folder of them (hashed names, as c_rehash makes); empty: the
    // system's trust store. The cipher level is the OpenSSL security level
    // of every handshake: 0 keeps OpenSSL's default (2 on Debian 12),
    // 1 to 5 set that level (5 for anything above); level 1 allows 80-bit
    // security, 2 demands 112 bits (RSA keys of 2048 bits), 3 128 bits.
    virtual void setSecureSocketCertificatePath(const inet::String& rPath);
    virtual void setSecureSocketCipherLevel(unsigned short nLevel);
    inet::String getSecureSocketCertificatePath() const;
    unsigned short getSecureSocketCipherLevel() const;

    // Copies and updates of the fields under the class lock; any thread.
    inet::String getNameServer() const;
    void setNameServer(const inet::String& rServer);
    // The name server's UDP port (53 when 0 is given).
    unsigned short getNameServerPort() const;
    void setNameServerPort(unsigned short nPort);
    inet::String getUserAgent() const;
    void setUserAgent(const inet::String& rAgent);
    // m_aUserAgent, or the library's fixed identification when it is empty.
    inet::String getEffectiveUserAgent() const;
    static const char* getDefaultUserAgent();
    inet::String getLocalHostName() const;
    void setLocalHostName(const inet::String& rName);
    void getProxyConfig(INetProxyConfig& rConfig) const;
    void setProxyConfig(const INetProxyConfig& rConfig);
    // Time-outs of every TCP connection in milliseconds, read when it opens
    // (each connection class can override them); 0 turns one off. Connect:
    // resolving, connecting, the SOCKS exchange and the greeting. Idle: no
    // byte received while a reply is awaited, or none sent while the socket
    // is full; every byte of progress starts it afresh.
    unsigned long getConnectTimeout() const;
    void setConnectTimeout(unsigned long nMilliseconds);
    unsigned long getIdleTimeout() const;
    void setIdleTimeout(unsigned long nMilliseconds);
    static constexpr unsigned long DefaultConnectTimeout = 30000;
    static constexpr unsigned long DefaultIdleTimeout = 60000;

    // "scheme://host:port/" for shouldUseProxy. rScheme may be given as
    // "ldap", "ldap:" or "ldap://"; the result has exactly one "://".
    static inet::String makeProxyURL(const inet::String& rScheme, const inet::String& rHost,
                                     unsigned short nPort);
    // What a connection does before it opens: asks the configuration's
    // policy about scheme://host:port/ and, when a proxy applies, leaves the
    // settings in rConfig and returns true. rConfig holds the defaults or the
    // configured settings otherwise.
    static bool queryProxy(const inet::String& rScheme, const inet::String& rHost,
                           unsigned short nPort, INetProxyConfig& rConfig);
    // For connections that can only use a SOCKS gateway (line protocols,
    // LDAP, HBCI): true and the gateway's host and port when one applies.
    static bool getSocksGateway(const inet::String& rScheme, const inet::String& rHost,
                                unsigned short nPort, inet::String& rGatewayHost,
                                unsigned short& rGatewayPort);

    // The name server as a dotted IPv4 address (queried on
    // m_nNameServerPort); empty: the resolver uses the system's look-up.
    inet::String m_aNameServer;
    // The name server's UDP port, 53 by default.
    unsigned short m_nNameServerPort;
    // Mailer identification for "X-Mailer"; empty: the mail facade's own.
    inet::String m_aUserAgent;
    // Proxy servers and the no-proxy list.
    INetProxyConfig m_aProxyConfig;
    // The policy, made on the first getProxyPolicy.
    mutable INetProxyPolicyRef m_xProxyPolicy;
    // The local host name the resolver uses in place of the system's host
    // name (for the local domain, "HELO" and Message-IDs); empty: the
    // system's host name.
    inet::String m_aLocalHostName;
    // The time-outs above.
    unsigned long m_nConnectTimeout = DefaultConnectTimeout;
    unsigned long m_nIdleTimeout = DefaultIdleTimeout;
    // The trust settings above.
    inet::String m_aCertificatePath;
    unsigned short m_nCipherLevel = 0;

    // Drops a count under the class lock, so that getOrCreate never counts
    // an object whose last count is going (hides DmRefBase::ReleaseRef for
    // every caller holding an INetConfig*, INetConfigRef included).
    void ReleaseRef();

    INetConfig(const INetConfig&) = delete;
    INetConfig& operator=(const INetConfig&) = delete;

protected:
    INetConfig();
    ~INetConfig() override;
    void QueryDelete() override;

private:
    static inet::OMutex& getClassMutex();
    static INetConfig* findOrCreate();

    static INetConfig* m_pThis;
};
