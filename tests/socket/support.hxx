// Helpers for the socket tests: event recording, a scripted TCP peer and
// waiting with a generous limit (a hang guard, not a timing assertion).
#pragma once

#include "support/closed_port.hxx"
#include "support/wait.hxx"

#include <inet/socket/dispatcher.hxx>
#include <inet/socket/monitor.hxx>
#include <inet/socket/socket.hxx>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace inet::test
{

constexpr auto HANG_LIMIT = std::chrono::seconds(20);

// Records the events a handler receives, from any thread.
class Recorder
{
public:
    static unsigned char onEvent(const ORef<INetSocket>& rxSocket, long nEvent, void* pData)
    {
        Recorder* pThis = static_cast<Recorder*>(pData);
        Reaction aReaction;
        {
            std::lock_guard<std::mutex> aGuard(pThis->m_aMutex);
            pThis->m_aEvents.push_back(nEvent);
            pThis->m_aSockets.push_back(rxSocket.get());
            aReaction = pThis->m_aReaction;
        }
        if (aReaction)
            aReaction(rxSocket, nEvent);
        pThis->m_aCond.notify_all();
        return 1;
    }

    // Waits until at least n events arrived; false at the hang limit.
    bool waitCount(size_t n)
    {
        std::unique_lock<std::mutex> aGuard(m_aMutex);
        return m_aCond.wait_for(aGuard, HANG_LIMIT, [&] { return m_aEvents.size() >= n; });
    }
    // Waits for an event with these exact bits.
    bool waitFor(long nEvent)
    {
        std::unique_lock<std::mutex> aGuard(m_aMutex);
        return m_aCond.wait_for(aGuard, HANG_LIMIT,
                                [&]
                                {
                                    for (long e : m_aEvents)
                                        if (e == nEvent)
                                            return true;
                                    return false;
                                });
    }
    std::vector<long> events()
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        return m_aEvents;
    }
    size_t count(long nEvent)
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        size_t n = 0;
        for (long e : m_aEvents)
            n += e == nEvent;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        m_aEvents.clear();
        m_aSockets.clear();
    }
    using Reaction = std::function<void(const ORef<INetSocket>&, long)>;
    // Runs on the handler's thread after recording.
    void setReaction(Reaction aReaction)
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        m_aReaction = std::move(aReaction);
    }
    Reaction reaction()
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        return m_aReaction;
    }

private:
    Reaction m_aReaction;
    std::mutex m_aMutex;
    std::condition_variable m_aCond;
    std::vector<long> m_aEvents;
    std::vector<INetSocket*> m_aSockets;
};

// Lets the monitor and dispatcher finish what is under way: a helper socket
// that is always writable is watched and its event awaited, twice (so every
// monitor pass begun before the call has posted, and the dispatcher has
// delivered what was posted).
inline bool flushEngine()
{
    ORef<INetUDPSocket> xHelper(new INetUDPSocket);
    Recorder aRecorder;
    if (!xHelper->registerEventHandler(&Recorder::onEvent, &aRecorder))
        return false;
    bool bOk = true;
    for (size_t i = 1; i <= 2 && bOk; ++i)
    {
        xHelper->enableEvent(EVENT_WRITE);
        bOk = aRecorder.waitCount(i);
    }
    xHelper->deregisterEventHandler(&Recorder::onEvent);
    return bOk;
}

inline sockaddr_in loopback(unsigned short nPort)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(nPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A blocking listening socket on 127.0.0.1 at a free port.
class Listener
{
public:
    Listener()
    {
        m_h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int nOn = 1;
        ::setsockopt(m_h, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
        sockaddr_in a = loopback(0);
        ::bind(m_h, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(m_h, 128);
        socklen_t n = sizeof(a);
        ::getsockname(m_h, reinterpret_cast<sockaddr*>(&a), &n);
        m_nPort = ntohs(a.sin_port);
    }
    ~Listener() { close(); }
    void close()
    {
        if (m_h >= 0)
            ::close(m_h);
        m_h = -1;
    }
    unsigned short port() const { return m_nPort; }
    int handle() const { return m_h; }
    // Accepts one connection (waits at most the hang limit); -1 on failure.
    int acceptOne()
    {
        pollfd p{m_h, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(HANG_LIMIT).count())) != 1)
            return -1;
        return ::accept4(m_h, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_h = -1;
    unsigned short m_nPort = 0;
};

// Reads exactly n bytes from a blocking socket; false on end or error.
inline bool readExactly(int h, void* p, size_t n)
{
    unsigned char* q = static_cast<unsigned char*>(p);
    while (n)
    {
        ssize_t r = ::recv(h, q, n, 0);
        if (r <= 0)
            return false;
        q += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool writeAll(int h, const void* p, size_t n)
{
    const unsigned char* q = static_cast<const unsigned char*>(p);
    while (n)
    {
        ssize_t r = ::send(h, q, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        q += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

} // namespace inet::test
