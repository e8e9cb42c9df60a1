// A one-connection TCP server on 127.0.0.1 run by a script in a thread, for
// server behaviour no real server shows. Plain blocking POSIX sockets, so it
// shares nothing with the library under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace inet::test
{

class ScriptedServer
{
public:
    class Peer
    {
    public:
        explicit Peer(int fd, ScriptedServer& rServer) : m_nFd(fd), m_rServer(rServer) {}
        void send(const std::string& s)
        {
            size_t n = 0;
            while (n < s.size())
            {
                ssize_t k = ::send(m_nFd, s.data() + n, s.size() - n, MSG_NOSIGNAL);
                if (k <= 0)
                    return;
                n += static_cast<size_t>(k);
            }
        }
        // Sends each byte on its own (no Nagle), so reads may split anywhere.
        void sendBytewise(const std::string& s)
        {
            for (char c : s)
            {
                send(std::string(1, c));
                usleep(2000);
            }
        }
        // Reads up to and including the next LF; empty at the end.
        std::string line() { return until("\n"); }
        // Reads until the received text ends with rEnd (or the peer closes).
        std::string until(const std::string& rEnd)
        {
            std::string s;
            char c;
            while (s.size() < rEnd.size() || s.compare(s.size() - rEnd.size(), rEnd.size(), rEnd))
            {
                if (!wait(10000) || ::recv(m_nFd, &c, 1, 0) != 1)
                    break;
                s += c;
                m_rServer.record(c);
            }
            return s;
        }
        // Reads n bytes (fewer when the peer closes first), recorded.
        std::string take(size_t n)
        {
            std::string s;
            char c;
            while (s.size() < n && wait(10000) && ::recv(m_nFd, &c, 1, 0) == 1)
            {
                s += c;
                m_rServer.record(c);
            }
            return s;
        }
        // Reads and drops n bytes (fewer when the peer closes first).
        void skip(size_t n)
        {
            char b[65536];
            while (n > 0 && wait(10000))
            {
                ssize_t k = ::recv(m_nFd, b, n < sizeof b ? n : sizeof b, 0);
                if (k <= 0)
                    return;
                n -= static_cast<size_t>(k);
            }
        }
        // True when the client closed (reads 0) within nMs.
        bool closedWithin(int nMs)
        {
            char c;
            while (wait(nMs))
            {
                ssize_t k = ::recv(m_nFd, &c, 1, 0);
                if (k <= 0)
                    return true;
                m_rServer.record(c);
            }
            return false;
        }
        // Ends the connection with a reset (RST) instead of an orderly close.
        void reset()
        {
            linger l{1, 0};
            ::setsockopt(m_nFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close();
        }
        // The connection itself, for a script that speaks TLS on it.
        int fd() const { return m_nFd; }
        void close()
        {
            if (m_nFd >= 0)
                ::close(m_nFd);
            m_nFd = -1;
        }

    private:
        bool wait(int nMs)
        {
            pollfd p{m_nFd, POLLIN, 0};
            return ::poll(&p, 1, nMs) == 1;
        }
        int m_nFd;
        ScriptedServer& m_rServer;
    };

    // nReceiveBuffer: a small socket receive buffer, so that a client's
    // sends block while the script reads slowly (0: the system's).
    explicit ScriptedServer(std::function<void(Peer&)> aScript, int nReceiveBuffer = 0)
        : m_aScript(std::move(aScript))
    {
        m_nListen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_nListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (nReceiveBuffer > 0)
            ::setsockopt(m_nListen, SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof nReceiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_nListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_nListen, 4);
        socklen_t n = sizeof a;
        ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&a), &n);
        m_nPort = ntohs(a.sin_port);
        m_aThread = std::thread([this] { run(); });
    }
    ~ScriptedServer()
    {
        m_bStop = true;
        if (m_aThread.joinable())
            m_aThread.join();
        ::close(m_nListen);
    }
    unsigned short port() const { return m_nPort; }
    // Everything the client sent so far.
    std::string received()
    {
        std::lock_guard<std::mutex> g(m_aMutex);
        return m_aReceived;
    }
    bool done() const { return m_bDone; }
    void record(char c)
    {
        std::lock_guard<std::mutex> g(m_aMutex);
        m_aReceived += c;
    }

private:
    void run()
    {
        pollfd p{m_nListen, POLLIN, 0};
        while (!m_bStop && ::poll(&p, 1, 50) == 0)
            ;
        if (m_bStop)
        {
            m_bDone = true;
            return;
        }
        int fd = ::accept(m_nListen, nullptr, nullptr);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Peer aPeer(fd, *this);
        m_aScript(aPeer);
        aPeer.close();
        m_bDone = true;
    }

    std::function<void(Peer&)> m_aScript;
    int m_nListen = -1;
    unsigned short m_nPort = 0;
    std::thread m_aThread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDone{false};
    std::mutex m_aMutex;
    std::string m_aReceived;
};

} // namespace inet::test
