// INetFTPConnection_Impl: the control connection on one tcp::Channel, and
// the active-mode data connection on a listening and an accepted socket of
// its own (the Channel covers outgoing connections only; the data sockets
// follow the same rules: the registry's trampoline as handler, stale events
// dropped by socket identity, deregistered before dropped, per-event read
// and send budgets).
#pragma once

#include "ftp/commandstream.hxx"
#include "ftp/datastream.hxx"
#include "tcp/channel.hxx"

#include <inet/ftp/ftpconnection.hxx>
#include <inet/socket/socket.hxx>

#include <memory>
#include <string>
#include <vector>

namespace inet
{

class INetFTPConnection_Impl : public INetFTPConnection, private tcp::Channel::Owner
{
public:
    INetFTPConnection_Impl();

    bool open(const String& rHost, unsigned short nPort, INetFTPCallback pCallback,
              void* pData) override;
    bool isOpen() const override { return m_bOpen; }
    bool loginUsername(const String& rName, INetFTPCallback pCallback, void* pData) override;
    bool loginPassword(const String& rPassword, INetFTPCallback pCallback, void* pData) override;
    bool loginAccount(const String& rAccount, INetFTPCallback pCallback, void* pData) override;
    bool isLoggedIn() const override { return m_bLoggedIn; }
    bool close(INetFTPCallback pCallback, void* pData) override;
    bool abort() override;
    bool noop(INetFTPCallback pCallback, void* pData) override;
    bool setCurDir(const String& rDirectory, INetFTPCallback pCallback, void* pData) override;
    bool getCurDir(INetFTPCallback pCallback, void* pData) override;
    String getCurDir() const override { return String(m_aCurDir.c_str()); }
    bool makeDir(const String& rName, INetFTPCallback pCallback, void* pData) override;
    bool removeDir(const String& rName, INetFTPCallback pCallback, void* pData) override;
    bool remove(const String& rName, INetFTPCallback pCallback, void* pData) override;
    bool renameFrom(const String& rName, INetFTPCallback pCallback, void* pData) override;
    bool renameTo(const String& rName, INetFTPCallback pCallback, void* pData) override;
    bool setTypeAscii(INetFTPCallback pCallback, void* pData) override;
    bool setTypeImage(INetFTPCallback pCallback, void* pData) override;
    DataType getDataType() const override { return m_eDataType; }
    bool getNameList(const String& rPath, List& rList, INetFTPCallback pCallback,
                     void* pData) override;
    ListType getListType() const override { return m_eListType; }
    bool retrieve(const String& rPath, DmLockBytes* pTarget, uint64_t nOffset,
                  INetFTPCallback pCallback, void* pData) override;
    uint64_t getRetrieveCount() const override { return m_nRetrieveCount; }
    bool store(DmLockBytes* pSource, const String& rPath, uint64_t nOffset,
               INetFTPCallback pCallback, void* pData) override;
    uint64_t getStoreCount() const override { return m_nStoreCount; }
    bool abortTransfer(bool bForce) override;
    bool setTransferCallback(INetFTPCallback pCallback, void* pData) override;
    bool setTerminateCallback(INetFTPCallback pCallback, void* pData) override;
    String getSocksGatewayName() const override { return String(m_aGatewayHost.c_str()); }
    unsigned short getSocksGatewayPort() const override { return m_nGatewayPort; }
    bool hasSocksGateway() const override { return !m_aGatewayHost.empty() && m_nGatewayPort; }
    void setSocksGateway(const String& rHost, unsigned short nPort) override;
    void setTimeouts(unsigned long nConnectMs, unsigned long nIdleMs) override;
    CloseReason getCloseReason() const override { return m_aChannel.reason(); }

    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry) override;
    bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent) override;

    // The list type a directory name from PWD implies.
    static ListType listTypeOf(const std::string& rDirectory);

protected:
    ~INetFTPConnection_Impl() override;

private:
    // Where a data command stands on the control connection.
    enum class DataStep
    {
        Listen, // waiting for the listener; PORT follows
        Port,   // PORT sent
        Rest,   // REST sent
        Command // the command itself sent
    };
    // The data connection.
    enum class DataState
    {
        Idle,
        Listening,   // listen requested or established, PORT under way
        Transferring // accepted
    };

    struct Command
    {
        std::unique_ptr<INetFTPCommandStream> pStream;
        std::unique_ptr<INetFTPInputStream> pInput;
        std::unique_ptr<INetFTPOutputStream> pOutput;
        INetFTPCallback pCallback = nullptr;
        void* pData = nullptr;
        unsigned long nSerial = 0;
        DataStep eStep = DataStep::Listen;
        std::string aDataLine; // the data command's own line, sent after PORT/REST
        int nFinal = 0;        // the first final reply of the command
        int nLocalError = 0;   // a data-side failure, reported in place of the reply
        bool bOpen = false;    // the open: resolving, connecting, greeting
    };

    // tcp::Channel::Owner
    void onOpenStep(tcp::OpenStep eStep) override;
    void onReady(long nEvent) override;
    void onClosed() override;

    bool startCommand(const char* pVerb, const String* pArg, INetFTPCommandStream::Command e,
                      INetFTPCallback pCallback, void* pData);
    bool startCommand(std::unique_ptr<INetFTPCommandStream> pStream,
                      std::unique_ptr<INetFTPInputStream> pInput,
                      std::unique_ptr<INetFTPOutputStream> pOutput, const std::string& rDataLine,
                      INetFTPCallback pCallback, void* pData);
    bool canStart(INetFTPCallback pCallback) const;
    // What every data transfer starts with: the checks, its command line into
    // rDataLine, a count on this connection into rxHold (kept by the caller
    // until its startCommand returned) and the listening socket.
    bool beginTransfer(const char* pVerb, const String* pArg, INetFTPCallback pCallback,
                       std::string& rDataLine, ORef<INetFTPConnection_Impl>& rxHold);
    void queueLine(const std::string& rLine);
    void flush();
    void readReplies();
    void onReply(int nCode);
    void onDataReply(int nCode);
    void tryFinish();
    void finish(int nCode);
    void failCommand(int nCode);
    void progress(int nCode);
    void completed(INetFTPCommandStream& rStream);

    bool startListening();
    void listenerEvent(long nEvent);
    void dataEvent(long nEvent);
    void receiveData();
    void sendData();
    void dataFailed(int nCode);
    void closeData();
    void updateAwaiting();

    tcp::Channel m_aChannel;
    std::unique_ptr<Command> m_pCommand;
    unsigned long m_nSerial = 0;
    std::string m_aOut; // lines queued for the control connection
    std::size_t m_nOutPos = 0;
    unsigned m_nOwed = 0;    // final replies still owed to lines sent
    unsigned m_nDiscard = 0; // of those, owed to an abandoned command (they come first)
    bool m_bAwaiting = false;
    // Parses replies nobody waits for (owed to an abandoned command).
    std::unique_ptr<INetFTPCommandStream> m_pDiscard;
    bool m_bOpen = false;
    bool m_bLoggedIn = false;
    bool m_bQuitting = false;  // QUIT answered: the client closes
    bool m_bConnected = false; // the control socket is (or was) up: 421 once
    std::string m_aCurDir;
    DataType m_eDataType = DATATYPE_NONE;
    ListType m_eListType = LISTTYPE_NOTKNOWN;
    std::string m_aGatewayHost;
    unsigned short m_nGatewayPort = 0;

    // Data connection.
    DataState m_eDataState = DataState::Idle;
    ORef<INetPassiveTCPSocket> m_xListener;
    ORef<INetTCPSocket> m_xData;
    OInetSocketAddr m_aControlLocal;
    OInetSocketAddr m_aAcceptFrom; // the only peer a data connection may come from
    uint64_t m_nRetrieveCount = 0;
    uint64_t m_nStoreCount = 0;
    std::vector<char> m_aDataBuffer;
    std::size_t m_nDataFill = 0;
    std::size_t m_nDataPos = 0;
    std::vector<char> m_aReadBuffer; // control connection reads

    INetFTPCallback m_pTransferCallback = nullptr;
    void* m_pTransferData = nullptr;
    INetFTPCallback m_pTerminateCallback = nullptr;
    void* m_pTerminateData = nullptr;
};

} // namespace inet
