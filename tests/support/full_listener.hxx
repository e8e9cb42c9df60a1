// A listener that never accepts: its accept queue (backlog 0) is already
// full, so the kernel drops further SYNs and a connect to it never
// completes, without a firewall rule or privileges.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace inet::test
{

// A listener with backlog 0 whose accept queue two connections already
// fill: the kernel drops further SYNs, so a connect to it never completes.
class FullListener
{
public:
    FullListener()
    {
        m_nListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_nListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_nListen, 0);
        socklen_t n = sizeof a;
        ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&a), &n);
        m_nPort = ntohs(a.sin_port);
        for (int& fd : m_aFillers)
        {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        usleep(100000); // let the fillers take the queue
    }
    ~FullListener()
    {
        for (int fd : m_aFillers)
            ::close(fd);
        ::close(m_nListen);
    }
    unsigned short port() const { return m_nPort; }

private:
    int m_nListen = -1;
    int m_aFillers[2] = {-1, -1};
    unsigned short m_nPort = 0;
};

} // namespace inet::test
