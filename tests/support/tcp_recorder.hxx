// Records the codes an INetCoreTCPConnection gives its open, receive, send
// and terminate callbacks (pData: the recorder).
#pragma once

#include <inet/tcp/tcpconnection.hxx>

#include <vector>

namespace inet::test
{

struct TcpCodes
{
    std::vector<int> aOpen, aRecv, aSend, aTerm;
    static int onOpen(INetCoreTCPConnection*, int n, void* p)
    {
        static_cast<TcpCodes*>(p)->aOpen.push_back(n);
        return 0;
    }
    static int onRecv(INetCoreTCPConnection*, int n, void* p)
    {
        static_cast<TcpCodes*>(p)->aRecv.push_back(n);
        return 0;
    }
    static int onSend(INetCoreTCPConnection*, int n, void* p)
    {
        static_cast<TcpCodes*>(p)->aSend.push_back(n);
        return 0;
    }
    static int onTerm(INetCoreTCPConnection*, int n, void* p)
    {
        static_cast<TcpCodes*>(p)->aTerm.push_back(n);
        return 0;
    }
};

} // namespace inet::test
