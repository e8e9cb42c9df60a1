// Records the codes an INetCoreTCPConnection gives its open, receive, send,
// terminate and StartTLS callbacks (pData: the recorder).
#pragma once

#include <inet/tcp/tcpconnection.hxx>

#include <string>
#include <vector>

namespace inet::test
{

struct TcpCodes
{
    std::vector<int> aOpen, aRecv, aSend, aTerm, aSecure;
    std::vector<std::string> aOrder; // "recv", "send", "term" as each ends (-1)

    static int onOpen(INetCoreTCPConnection*, int n, void* p)
    {
        static_cast<TcpCodes*>(p)->aOpen.push_back(n);
        return 0;
    }
    static int onRecv(INetCoreTCPConnection*, int n, void* p)
    {
        auto* c = static_cast<TcpCodes*>(p);
        c->aRecv.push_back(n);
        if (n == -1)
            c->aOrder.push_back("recv");
        return 0;
    }
    static int onSend(INetCoreTCPConnection*, int n, void* p)
    {
        auto* c = static_cast<TcpCodes*>(p);
        c->aSend.push_back(n);
        if (n == -1)
            c->aOrder.push_back("send");
        return 0;
    }
    static int onTerm(INetCoreTCPConnection*, int n, void* p)
    {
        auto* c = static_cast<TcpCodes*>(p);
        c->aTerm.push_back(n);
        c->aOrder.push_back("term");
        return 0;
    }
    static int onSecure(INetCoreTCPConnection*, int n, void* p)
    {
        static_cast<TcpCodes*>(p)->aSecure.push_back(n);
        return 0;
    }
    // The open has ended: connected (2), or failed (4, 5).
    bool openEnded() const
    {
        return !aOpen.empty() && (aOpen.back() == 2 || aOpen.back() == 4 || aOpen.back() == 5);
    }
};

} // namespace inet::test
