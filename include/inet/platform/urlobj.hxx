// INetURLObject: parses "scheme://[user[:pass]@]host[:port][/path][?query][#fragment]"
// (and "scheme:rest" for mailto/news without "//"). A value type; no locking.
// Parts are kept as written (no percent-decoding). HasError() after a failed
// parse; the object then holds nothing but the text.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/string.hxx>

namespace inet
{
enum class INetProtocol
{
    NotValid,
    Ftp,
    Http,
    Https,
    News,
    Imap,
    Pop3,
    Out, // "out": outgoing mail (SMTP)
    Smtp,
    Ldap,
    Hbci,
    File,
    Mailto,
    Nntp,
    Socks,
    Generic // a syntactically valid URL of a scheme not listed here
};

class INET_API INetURLObject
{
public:
    INetURLObject();
    explicit INetURLObject(const String& rURL);

    bool SetURL(const String& rURL); // false (HasError) when it does not parse
    bool HasError() const { return mbError; }

    INetProtocol GetProtocol() const { return meProtocol; }
    String GetScheme() const { return maScheme; } // lower case, e.g. "http"
    String GetUser() const { return maUser; }
    String GetPass() const { return maPass; }
    String GetHost() const { return maHost; }
    unsigned short GetPort() const { return mnPort; } // 0 if none
    bool HasPort() const { return mnPort != 0; }
    String GetPath() const { return maPath; }         // with its leading '/'
    String GetQuery() const { return maQuery; }       // without the '?'
    String GetFragment() const { return maFragment; } // without the '#'
    String GetMainURL() const { return maURL; }       // the complete text

    // 21, 80, 443, 119, 143, 110, 25 (out, smtp), 389, 1080 (socks); 0 otherwise.
    static unsigned short GetDefaultPort(INetProtocol eProt);
    static INetProtocol GetProtocolFromScheme(const String& rScheme);
    static const char* GetSchemeName(INetProtocol eProt); // "" for NotValid/Generic

private:
    void Reset();

    String maURL;
    String maScheme;
    String maUser;
    String maPass;
    String maHost;
    String maPath;
    String maQuery;
    String maFragment;
    unsigned short mnPort;
    INetProtocol meProtocol;
    bool mbError;
};

} // namespace inet
