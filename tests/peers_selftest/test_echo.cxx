// Talks to the echo peer over plain sockets: what is sent comes back
// unchanged, per connection, until the sender's half-close.
#include "support/peers.hxx"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

// Connects to HOST:PORT over TCP; returns the descriptor or -1.
int connectTo(const std::string& host, unsigned short port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<unsigned char> randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> out(n);
    for (auto& b : out)
        b = static_cast<unsigned char>(gen());
    return out;
}

// Sends all of DATA (interleaved with reading, so neither side's buffers
// fill up), half-closes, and reads until the peer closes. Returns what came
// back; sets rOk to false on a socket error or a 10 s stall.
std::vector<unsigned char> echoRoundTrip(int fd, const std::vector<unsigned char>& data, bool& rOk)
{
    std::vector<unsigned char> back;
    std::size_t sent = 0;
    bool writeClosed = false;
    rOk = true;
    for (;;)
    {
        if (!writeClosed && sent == data.size())
        {
            shutdown(fd, SHUT_WR);
            writeClosed = true;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (writeClosed ? 0 : POLLOUT)), 0};
        int r = poll(&p, 1, 10000);
        if (r <= 0)
        {
            rOk = false;
            return back;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR))
        {
            unsigned char buf[16384];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0)
                return back;
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                rOk = false;
                return back;
            }
            back.insert(back.end(), buf, buf + n);
        }
        if (!writeClosed && (p.revents & POLLOUT))
        {
            std::size_t chunk = std::min<std::size_t>(data.size() - sent, 8192);
            ssize_t n = send(fd, data.data() + sent, chunk, MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
            {
                rOk = false;
                return back;
            }
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
    }
}

TEST(EchoPeer, RecordsLoopbackAddressAndPid)
{
    INET_REQUIRE_PEER(peer, "echo");
    EXPECT_EQ(peer.host(), "127.0.0.1");
    // A high port below the ephemeral range, so no client's source port
    // can take it before the server binds.
    EXPECT_GE(peer.port(), 10000);
    EXPECT_LT(peer.port(), 32768);
    const std::string pid = peer.get("PID");
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(access(("/proc/" + pid).c_str(), F_OK), 0)
        << "recorded pid " << pid << " is not running";
}

TEST(EchoPeer, EchoesBinaryDataUntilHalfClose)
{
    INET_REQUIRE_PEER(peer, "echo");
    int fd = connectTo(peer.host(), peer.port());
    ASSERT_GE(fd, 0) << "connect to " << peer.host() << ":" << peer.port() << " failed";
    // Every byte value, then enough to span many socket reads.
    std::vector<unsigned char> data(256);
    for (int i = 0; i < 256; ++i)
        data[i] = static_cast<unsigned char>(i);
    const auto more = randomBytes(300000, 7);
    data.insert(data.end(), more.begin(), more.end());
    bool ok = false;
    const auto back = echoRoundTrip(fd, data, ok);
    close(fd);
    EXPECT_TRUE(ok);
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

TEST(EchoPeer, KeepsConcurrentConnectionsApart)
{
    INET_REQUIRE_PEER(peer, "echo");
    int a = connectTo(peer.host(), peer.port());
    int b = connectTo(peer.host(), peer.port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const auto dataA = randomBytes(5000, 1);
    const auto dataB = randomBytes(7000, 2);
    ASSERT_NE(dataA, std::vector<unsigned char>(dataB.begin(), dataB.begin() + 5000));
    // b's bytes go out before a's, each over its own connection.
    bool okB = false, okA = false;
    const auto backB = echoRoundTrip(b, dataB, okB);
    const auto backA = echoRoundTrip(a, dataA, okA);
    close(a);
    close(b);
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_TRUE(backA == dataA) << "connection a got " << backA.size() << " bytes";
    EXPECT_TRUE(backB == dataB) << "connection b got " << backB.size() << " bytes";
}

} // namespace
