// A loopback port that nothing listens on: bound to let the kernel pick a
// free one, then closed, so a connect to it is refused at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace inet::test
{

// The port on 127.0.0.1; 0 when none could be had.
inline unsigned short closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof a;
    unsigned short nPort = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &nLen) == 0)
        nPort = ntohs(a.sin_port);
    ::close(fd);
    return nPort;
}

} // namespace inet::test
