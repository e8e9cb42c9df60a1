// A scripted DNS server for the tests: binds a UDP port (53 unless told
// otherwise; 0 for any free one) on a loopback address of its own
// (127.53.x.y) and hands each query to a script that returns the datagrams
// to send back (from its port, or from a second socket on another port to
// play a spoofer; to the asker, or to an earlier asker's address).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace inet::test
{

struct DnsReply
{
    std::vector<uint8_t> aBytes;
    bool bFromOtherPort = false;
    // Where to send it when set (sin_family AF_INET), else to the asker.
    sockaddr_in aTo{};
};

class DnsResponder
{
public:
    using Script = std::function<std::vector<DnsReply>(const std::vector<uint8_t>& rQuery)>;

    explicit DnsResponder(Script aScript, unsigned short nPort = 53) : m_aScript(std::move(aScript))
    {
        std::random_device aRandom;
        for (int nTry = 0; nTry < 50 && m_hSocket < 0; ++nTry)
        {
            unsigned nHost = 2 + aRandom() % 250, nNet = 100 + aRandom() % 150;
            std::string aAddr = "127.53." + std::to_string(nNet) + "." + std::to_string(nHost);
            int h = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(nPort);
            inet_pton(AF_INET, aAddr.c_str(), &a.sin_addr);
            socklen_t nLen = sizeof(a);
            if (bind(h, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
                getsockname(h, reinterpret_cast<sockaddr*>(&a), &nLen) == 0)
            {
                m_hSocket = h;
                m_aAddress = aAddr;
                m_aBound = a;
            }
            else
                close(h);
        }
        m_hOther = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in b = m_aBound;
        b.sin_port = 0;
        bind(m_hOther, reinterpret_cast<sockaddr*>(&b), sizeof(b));
        m_aThread = std::thread([this] { serve(); });
    }

    ~DnsResponder()
    {
        m_bStop = true;
        m_aThread.join();
        if (m_hSocket >= 0)
            close(m_hSocket);
        close(m_hOther);
    }

    bool ok() const { return m_hSocket >= 0; }
    const std::string& address() const { return m_aAddress; }
    unsigned short port() const { return ntohs(m_aBound.sin_port); }
    std::vector<std::vector<uint8_t>> queries()
    {
        std::lock_guard<std::mutex> aLock(m_aMutex);
        return m_aQueries;
    }
    // Where each query came from, in the order received.
    std::vector<sockaddr_in> senders()
    {
        std::lock_guard<std::mutex> aLock(m_aMutex);
        return m_aSenders;
    }

private:
    void serve()
    {
        while (!m_bStop)
        {
            pollfd p{m_hSocket, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint8_t aBuf[4096];
            sockaddr_in aFrom{};
            socklen_t nFrom = sizeof(aFrom);
            ssize_t n = recvfrom(m_hSocket, aBuf, sizeof(aBuf), 0,
                                 reinterpret_cast<sockaddr*>(&aFrom), &nFrom);
            if (n <= 0)
                continue;
            std::vector<uint8_t> aQuery(aBuf, aBuf + n);
            {
                std::lock_guard<std::mutex> aLock(m_aMutex);
                m_aQueries.push_back(aQuery);
                m_aSenders.push_back(aFrom);
            }
            for (const DnsReply& r : m_aScript(aQuery))
            {
                const sockaddr_in& rTo = r.aTo.sin_family == AF_INET ? r.aTo : aFrom;
                sendto(r.bFromOtherPort ? m_hOther : m_hSocket, r.aBytes.data(), r.aBytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&rTo), sizeof(rTo));
            }
        }
    }

    Script m_aScript;
    int m_hSocket = -1;
    int m_hOther = -1;
    std::string m_aAddress;
    sockaddr_in m_aBound{};
    std::atomic<bool> m_bStop{false};
    std::mutex m_aMutex;
    std::vector<std::vector<uint8_t>> m_aQueries;
    std::vector<sockaddr_in> m_aSenders;
    std::thread m_aThread;
};

// The question of a query (name as dotted text, type) for scripts.
inline std::string questionName(const std::vector<uint8_t>& rQuery)
{
    std::string aName;
    size_t p = 12;
    while (p < rQuery.size() && rQuery[p] != 0)
    {
        size_t n = rQuery[p];
        if (!aName.empty())
            aName += '.';
        aName.append(reinterpret_cast<const char*>(&rQuery[p + 1]), n);
        p += n + 1;
    }
    return aName;
}

inline uint16_t queryId(const std::vector<uint8_t>& rQuery)
{
    return uint16_t((rQuery[0] << 8) | rQuery[1]);
}

} // namespace inet::test
