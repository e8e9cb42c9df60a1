// INetFTPConnection: an asynchronous FTP client (RFC 959) with active-mode
// data connections. One command runs at a time; every started command ends
// with exactly one final callback.
//
// Threads: main thread only. Resolver and socket events reach the
// connection through the client registry on the main thread, and every
// callback runs there.
//
// Ownership: reference counted (hold it through ORef; createInstance makes
// one). retrieve and store hold a count on the caller's lock bytes until
// the command ends (so pass heap lock bytes held through a DmRef; open lock
// bytes are terminated at the end); getNameList appends INetFTPDirentry objects, owned by
// the caller, to the caller's list, which must outlive the command.
//
// Data connections: the client listens and announces the address with PORT
// (the control connection's local address), optionally sends REST, then the
// command; it accepts only a connection from the control connection's peer
// (through a SOCKS gateway: from the peer the gateway reports). Bytes are
// never converted, in either type.
//
// Refusals: an operation returns false, sends nothing and calls nothing
// when a command is current, when not connected (open excepted), when the
// callback is null (close excepted), when a required argument is empty, or
// when an argument holds CR, LF or NUL.
//
// Callback codes (INetFTPCallback's nCode; see also inet/tcp/codes.hxx,
// FtpCode, and describe(CodeFamily::Ftp, code)):
//   -2 resolving  -4 resolved  -6 connecting  -8 connected, awaiting the
//      greeting: progress of open
//   -3 not resolved, -7 connect failed: open ended
//   -1 the connection closed or a socket error (also a receive error on the
//      data connection); -11 a store's source could not be read or the data
//      connection failed while sending; -15 the target refused data:
//      command ended
//   500 a reply whose first line had no code
//   100-599 the command's last reply code (class 2: success; 331 after USER
//      and 350 after RNFR ask for the next step)
//   -18 data moved (transfer callback, once per data event)
//   421 the control connection ended (terminate callback, once)
// The text of a final callback is every reply line of the command (without
// codes, each ending in LF), or null when there was none.
#pragma once

#include <inet/export.hxx>
#include <inet/ftp/ftplisting.hxx>
#include <inet/platform/container.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/string.hxx>
#include <inet/runtime/client.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdint>

namespace inet
{
class INetFTPConnection;
}

// The callback of every operation; the result is ignored.
typedef bool (*INetFTPCallback)(inet::INetFTPConnection* pConnection, int32_t nCode,
                                const char* pText, void* pData);

namespace inet
{

class INET_API INetFTPConnection : public INetClientConnection_Impl
{
public:
    enum DataType
    {
        DATATYPE_NONE = 0,
        DATATYPE_ASCII = 1,
        DATATYPE_IMAGE = 2
    };
    enum ListType
    {
        LISTTYPE_NOTKNOWN = -1, // no PWD reply yet
        LISTTYPE_UNKNOWN = 0,
        LISTTYPE_DOS = 1,
        LISTTYPE_UNIX = 2,
        LISTTYPE_VMS = 3
    };

    // A new connection in rxConnection (what it held is released).
    static bool createInstance(ORef<INetFTPConnection>& rxConnection);

    // Resolves, connects and reads the greeting; port 0 means 21. Refused
    // while a command is current or while connected.
    virtual bool open(const String& rHost, unsigned short nPort, INetFTPCallback pCallback,
                      void* pData) = 0;
    virtual bool isOpen() const = 0;
    virtual bool loginUsername(const String& rName, INetFTPCallback pCallback, void* pData) = 0;
    virtual bool loginPassword(const String& rPassword, INetFTPCallback pCallback, void* pData) = 0;
    virtual bool loginAccount(const String& rAccount, INetFTPCallback pCallback, void* pData) = 0;
    virtual bool isLoggedIn() const = 0;
    // QUIT; after the reply the client closes the control connection. A
    // null callback is allowed.
    virtual bool close(INetFTPCallback pCallback, void* pData) = 0;
    // Gives up the current command without a callback; replies still owed
    // to it are read and dropped. False when no command is current.
    virtual bool abort() = 0;
    virtual bool noop(INetFTPCallback pCallback, void* pData) = 0;
    virtual bool setCurDir(const String& rDirectory, INetFTPCallback pCallback, void* pData) = 0;
    // PWD; the directory is remembered (getCurDir() const).
    virtual bool getCurDir(INetFTPCallback pCallback, void* pData) = 0;
    virtual String getCurDir() const = 0;
    virtual bool makeDir(const String& rName, INetFTPCallback pCallback, void* pData) = 0;
    virtual bool removeDir(const String& rName, INetFTPCallback pCallback, void* pData) = 0;
    virtual bool remove(const String& rName, INetFTPCallback pCallback, void* pData) = 0;
    virtual bool renameFrom(const String& rName, INetFTPCallback pCallback, void* pData) = 0;
    virtual bool renameTo(const String& rName, INetFTPCallback pCallback, void* pData) = 0;
    virtual bool setTypeAscii(INetFTPCallback pCallback, void* pData) = 0;
    virtual bool setTypeImage(INetFTPCallback pCallback, void* pData) = 0;
    virtual DataType getDataType() const = 0;
    // NLST while the list type is not known, LIST afterwards; each line the
    // parser accepts becomes an entry appended to rList.
    virtual bool getNameList(const String& rPath, List& rList, INetFTPCallback pCallback,
                             void* pData) = 0;
    virtual ListType getListType() const = 0;
    // RETR into pTarget from nOffset (REST), lowered to the target's size;
    // the target is cut to the offset first.
    virtual bool retrieve(const String& rPath, DmLockBytes* pTarget, uint64_t nOffset,
                          INetFTPCallback pCallback, void* pData) = 0;
    virtual uint64_t getRetrieveCount() const = 0;
    // STOR of pSource from nOffset (REST), lowered to the source's size.
    virtual bool store(DmLockBytes* pSource, const String& rPath, uint64_t nOffset,
                       INetFTPCallback pCallback, void* pData) = 0;
    virtual uint64_t getStoreCount() const = 0;
    // Ends a running transfer: closes the data connection and sends ABOR;
    // the command then ends with the server's reply to it (426 or 226; the
    // reply to ABOR itself is read and dropped). False unless a data
    // connection is transferring.
    virtual bool abortTransfer(bool bForce) = 0;
    virtual bool setTransferCallback(INetFTPCallback pCallback, void* pData) = 0;
    virtual bool setTerminateCallback(INetFTPCallback pCallback, void* pData) = 0;

    // A SOCKS 4 gateway for the connections opened afterwards: the control
    // connection goes through it and data connections use BIND on it
    // (the server must then accept a PORT naming the gateway).
    virtual String getSocksGatewayName() const = 0;
    virtual unsigned short getSocksGatewayPort() const = 0;
    virtual bool hasSocksGateway() const = 0;
    virtual void setSocksGateway(const String& rHost, unsigned short nPort) = 0;

    // Time-outs in milliseconds for the next open, in place of INetConfig's
    // (0: off). The connect time-out runs until the greeting, the idle one
    // while a reply is awaited; either ends the command with -1.
    virtual void setTimeouts(unsigned long nConnectMs, unsigned long nIdleMs) = 0;
    virtual CloseReason getCloseReason() const = 0;

protected:
    INetFTPConnection() = default;
    ~INetFTPConnection() override = default;
};

} // namespace inet
