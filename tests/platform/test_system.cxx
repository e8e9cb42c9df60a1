// System layer: memory, atomics, text helpers, addresses, sockets, socket
// sets and the multiplexing wait.
#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
// Host byte order: 0x7F, 0, 0, 1 read from the top byte down is 127.0.0.1. The address tests below
// expect getAddress() to return numbers in this order.
const uint32_t LOOPBACK = 0x7F000001;

// F_GETFD only reads the descriptor flags, so the probe changes nothing on an open descriptor and
// fails on a number that is closed.
bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// A listening TCP socket on 127.0.0.1 at a free port.
struct Listener
{
    // The member owns the listening handle, so the port stops listening as soon as the Listener
    // goes out of scope. The refused-connect test depends on that.
    inet::OSocket aSocket;
    unsigned short nPort = 0;
    Listener()
    {
        // Fatal ASSERT macros return from the function and cannot be used in a constructor, so a
        // failed step is recorded here and the setup carries on.
        EXPECT_TRUE(aSocket.create(SOCK_STREAM));
        // Port 0 asks the kernel for a free port; the number is known only after the bind and is
        // read back through getLocalAddr() below.
        EXPECT_TRUE(aSocket.bind(inet::OInetSocketAddr("127.0.0.1", 0)));
        EXPECT_EQ(inet::sys::listen(aSocket.getHandle(), 8), inet::sys::SOCKET_RESULT_OK);
        inet::OInetSocketAddr aLocal;
        EXPECT_TRUE(aSocket.getLocalAddr(aLocal));
        nPort = aLocal.getPort();
    }
};

// A connected pair of loopback TCP sockets.
struct TcpPair
{
    // aServer starts out empty and gets its handle only at the end of the constructor.
    inet::OSocket aClient, aServer;
    TcpPair()
    {
        Listener aListener;
        EXPECT_TRUE(aClient.create(SOCK_STREAM));
        // One thread can connect before it accepts, because the kernel completes the handshake
        // into the listen backlog. The blocking connect therefore returns without waiting for
        // accept().
        EXPECT_EQ(inet::sys::connect(aClient.getHandle(),
                                     inet::OInetSocketAddr(LOOPBACK, aListener.nPort)),
                  inet::sys::SOCKET_RESULT_OK);
        inet::OInetSocketAddr aPeer;
        inet::sys::SocketHandle h = inet::sys::accept(aListener.aSocket.getHandle(), &aPeer);
        EXPECT_NE(h, inet::sys::INVALID_SOCKET_HANDLE);
        EXPECT_EQ(aPeer.getAddress(), LOOPBACK);
        inet::OSocket aAccepted(h);
        // Replaces the empty aServer in place with a socket built on the accepted handle.
        // releaseHandle() makes aAccepted give the handle up; otherwise its destructor would close
        // the descriptor that aServer now uses.
        aServer.~OSocket();
        new (&aServer) inet::OSocket(aAccepted.releaseHandle());
    }
};
} // namespace

TEST(SysMemory, AllocateCopyMoveZero)
{
    char* p = static_cast<char*>(inet::sys::allocate(8));
    ASSERT_NE(p, nullptr);
    // Eight bytes are the seven letters plus the NUL, so the block can be compared as a string
    // from here on.
    inet::sys::copy(p, "abcdefg", 8);
    p = static_cast<char*>(inet::sys::reallocate(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdefg");   // content kept
    // Source and target share six bytes, so a plain front-to-back copy would overwrite letters
    // before reading them. The first two bytes stay, which gives "ab" followed by "abcdefg".
    inet::sys::move(p + 2, p, 8); // overlapping, with the NUL
    EXPECT_STREQ(p, "ababcdefg");
    // The same overlap in the other direction, moving down by two.
    inet::sys::move(p, p + 2, 8);
    EXPECT_STREQ(p, "abcdefg");
    inet::sys::zero(p, 4096);
    // Checks the whole enlarged block, not just the eight bytes that were written before.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(p[i], 0);
    inet::sys::free(p);
    void* pEmpty = inet::sys::allocate(0); // a freeable pointer, not null
    EXPECT_NE(pEmpty, nullptr);
    inet::sys::free(pEmpty);
}

TEST(SysAtomic, IncrementDecrementCompareAndSwap)
{
    std::atomic<long> n{5};
    EXPECT_EQ(inet::sys::increment(n), 6);
    EXPECT_EQ(inet::sys::decrement(n), 5);
    // The overload for a pointer to a plain volatile long. Like the atomic one it returns the new
    // value, here stepping from -1 to 0 and back.
    volatile long v = -1;
    EXPECT_EQ(inet::sys::increment(&v), 0);
    EXPECT_EQ(inet::sys::decrement(&v), -1);
    std::atomic<uint32_t> u{0x80000000u};
    // The expected value 1 does not match, so the swap must report false and leave the stored
    // value alone. The stored value has its top bit set, so the matching swap below also covers
    // numbers beyond the signed 32-bit range.
    EXPECT_FALSE(inet::sys::compareAndSwap(u, 1, 2));
    EXPECT_EQ(u.load(), 0x80000000u);
    EXPECT_TRUE(inet::sys::compareAndSwap(u, 0x80000000u, 1));
    EXPECT_EQ(u.load(), 1u);
}

TEST(SysText, CharacterClassesAreAsciiOnly)
{
    struct Row
    {
        // An int rather than a char, so that a row can hold both 0xE9 and -23, which are the same
        // byte seen as unsigned and as signed char.
        int c;
        bool alpha, digit, space, upper, lower, print, xdigit;
    };
    // The rows sit on the edges of the classes: '@' and '[' are the neighbours of 'A' and 'Z', 'g'
    // is the first letter that is no hex digit, and '~' is the last printable character before
    // 0x7F. 0xE9 and 0xC9 are letters in Latin-1 but must belong to no class here.
    const Row aRows[] = {
        {'a', 1, 0, 0, 0, 1, 1, 1},  {'F', 1, 0, 0, 1, 0, 1, 1},  {'g', 1, 0, 0, 0, 1, 1, 0},
        {'Z', 1, 0, 0, 1, 0, 1, 0},  {'0', 0, 1, 0, 0, 0, 1, 1},  {'9', 0, 1, 0, 0, 0, 1, 1},
        {' ', 0, 0, 1, 0, 0, 1, 0},  {'\t', 0, 0, 1, 0, 0, 0, 0}, {'\r', 0, 0, 1, 0, 0, 0, 0},
        {'\n', 0, 0, 1, 0, 0, 0, 0}, {'~', 0, 0, 0, 0, 0, 1, 0},  {0x7F, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},    {0xE9, 0, 0, 0, 0, 0, 0, 0}, {0xC9, 0, 0, 0, 0, 0, 0, 0},
        {-23, 0, 0, 0, 0, 0, 0, 0},  {'@', 0, 0, 0, 0, 0, 1, 0},  {'[', 0, 0, 0, 0, 0, 1, 0},
    };
    for (const Row& r : aRows)
    {
        SCOPED_TRACE(r.c);
        EXPECT_EQ(inet::sys::isAlpha(r.c), r.alpha);
        EXPECT_EQ(inet::sys::isDigit(r.c), r.digit);
        // The table has no column for this class, since it must be exactly the union of letters
        // and digits.
        EXPECT_EQ(inet::sys::isAlnum(r.c), r.alpha || r.digit);
        EXPECT_EQ(inet::sys::isSpace(r.c), r.space);
        EXPECT_EQ(inet::sys::isUpper(r.c), r.upper);
        EXPECT_EQ(inet::sys::isLower(r.c), r.lower);
        EXPECT_EQ(inet::sys::isPrint(r.c), r.print);
        EXPECT_EQ(inet::sys::isXDigit(r.c), r.xdigit);
    }
    EXPECT_EQ(inet::sys::toLower('Q'), 'q');
    EXPECT_EQ(inet::sys::toLower('q'), 'q');
    EXPECT_EQ(inet::sys::toUpper('q'), 'Q');
    EXPECT_EQ(inet::sys::toUpper('['), '[');
    // Bytes outside ASCII come back unchanged, including negative ones. Adding the ASCII case
    // distance of 0x20 to 0xC9 would give 0xE9.
    EXPECT_EQ(inet::sys::toLower(0xC9), 0xC9);
    EXPECT_EQ(inet::sys::toUpper(-23), -23);
}

TEST(SysText, CompareIgnoreCase)
{
    struct Row
    {
        const char* a;
        const char* b;
        int sign;
    };
    // Some rows fix the ordering rule. "[" (0x5B) sorts before "a" (0x61) only if letters are
    // folded to lower case, as 'A' is 0x41. "\xE9" sorts after "e" and "A" before "\x80" only if
    // bytes compare as unsigned. "\xC9" and "\xE9" must not be folded together.
    const Row aRows[] = {
        {"", "", 0},        {"abc", "ABC", 0},    {"Content-Type", "content-type", 0},
        {"abc", "abd", -1}, {"ab", "abc", -1},    {"abc", "ab", 1},
        {"[", "a", -1},     {"\xC9", "\xE9", -1}, {"\xE9", "e", 1},
        {"A", "\x80", -1},
    };
    // Only the sign of the result is checked, so the comparison is free to return any magnitude.
    auto sign = [](int n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); };
    for (const Row& r : aRows)
    {
        SCOPED_TRACE(std::string(r.a) + " / " + r.b);
        EXPECT_EQ(sign(inet::sys::compareIgnoreCase(r.a, r.b)), r.sign);
        // Swapping the arguments must flip the sign, which also covers every row in the opposite
        // order.
        EXPECT_EQ(sign(inet::sys::compareIgnoreCase(r.b, r.a)), -r.sign);
    }
    // The limit of 10 ends just before the "!", so the longer text still counts as equal.
    EXPECT_EQ(inet::sys::compareIgnoreCase("HELO there", "helo THERE!", 10), 0);
    EXPECT_EQ(inet::sys::compareIgnoreCase("abc", "abd", 2), 0);
    // A limit beyond the end of the shorter text does not make them equal: "ab" ends at its NUL,
    // which sorts before 'c'.
    EXPECT_LT(inet::sys::compareIgnoreCase("ab", "abc", 3), 0);
    EXPECT_EQ(inet::sys::compareIgnoreCase("x", "y", 0), 0);
}

TEST(SysSocketError, FoldsRelatedErrors)
{
    struct Row
    {
        int nErrno;
        inet::sys::SocketError nExpected;
    };
    // Several system errors share one result, so callers need to test only one code per situation.
    // EAGAIN and EWOULDBLOCK are the same number on Linux but may differ elsewhere, hence both
    // rows. EACCES and EINVAL show errors that end up as SOCKET_E_INVALID.
    const Row aRows[] = {
        {0, inet::sys::SOCKET_E_NONE},
        {ENOTSOCK, inet::sys::SOCKET_E_NOTSOCK},
        {EBADF, inet::sys::SOCKET_E_NOTSOCK},
        {EMSGSIZE, inet::sys::SOCKET_E_MSGSIZE},
        {ENETDOWN, inet::sys::SOCKET_E_NETDOWN},
        {ENETUNREACH, inet::sys::SOCKET_E_NETDOWN},
        {ENETRESET, inet::sys::SOCKET_E_NETDOWN},
        {EHOSTDOWN, inet::sys::SOCKET_E_NETDOWN},
        {EHOSTUNREACH, inet::sys::SOCKET_E_NETDOWN},
        {EISCONN, inet::sys::SOCKET_E_ISCONN},
        {EWOULDBLOCK, inet::sys::SOCKET_E_WOULDBLOCK},
        {EAGAIN, inet::sys::SOCKET_E_WOULDBLOCK},
        {EALREADY, inet::sys::SOCKET_E_WOULDBLOCK},
        {EINPROGRESS, inet::sys::SOCKET_E_WOULDBLOCK},
        {ECONNREFUSED, inet::sys::SOCKET_E_CONNREFUSED},
        {ETIMEDOUT, inet::sys::SOCKET_E_TIMEDOUT},
        {ECONNRESET, inet::sys::SOCKET_E_CONNRESET},
        {EPIPE, inet::sys::SOCKET_E_CONNRESET},
        {EADDRINUSE, inet::sys::SOCKET_E_ADDRINUSE},
        {ENOTCONN, inet::sys::SOCKET_E_NOTCONN},
        {EACCES, inet::sys::SOCKET_E_INVALID},
        {EINVAL, inet::sys::SOCKET_E_INVALID},
    };
    for (const Row& r : aRows)
    {
        SCOPED_TRACE(r.nErrno);
        EXPECT_EQ(inet::sys::toSocketError(r.nErrno), r.nExpected);
    }
    // The numbers callers rely on.
    EXPECT_EQ(inet::sys::SOCKET_E_NOTSOCK, 1);
    EXPECT_EQ(inet::sys::SOCKET_E_MSGSIZE, 3);
    EXPECT_EQ(inet::sys::SOCKET_E_NETDOWN, 13);
    EXPECT_EQ(inet::sys::SOCKET_E_ISCONN, 19);
    EXPECT_EQ(inet::sys::SOCKET_E_WOULDBLOCK, 27);
    EXPECT_EQ(inet::sys::SOCKET_E_INVALID, 30);
    // For these three only the difference from SOCKET_E_INVALID is checked, so that a caller can
    // tell a failed connection from a general error.
    for (inet::sys::SocketError e : {inet::sys::SOCKET_E_CONNREFUSED, inet::sys::SOCKET_E_TIMEDOUT,
                                     inet::sys::SOCKET_E_CONNRESET})
        EXPECT_NE(e, inet::sys::SOCKET_E_INVALID);
}

TEST(OInetSocketAddr, DottedTextAndPort)
{
    inet::OInetSocketAddr aAddr("192.168.10.254", 8080);
    ASSERT_TRUE(aAddr.isValid());
    EXPECT_EQ(aAddr.getPort(), 8080);
    // 192 is C0, 168 is A8, 10 is 0A and 254 is FE, with the first part of the text in the top
    // byte.
    EXPECT_EQ(aAddr.getAddress(), 0xC0A80AFEu);
    // The longest dotted address has 15 characters, so 16 bytes with the NUL hold any of them.
    char aBuf[16];
    ASSERT_TRUE(aAddr.getDottedAddr(aBuf, sizeof(aBuf)));
    EXPECT_STREQ(aBuf, "192.168.10.254");
    // The text needs 15 bytes and cannot fit in 8. Filling the buffer first shows that the NUL at
    // the front was written by the failing call.
    char aSmall[8] = "xxxxxxx";
    EXPECT_FALSE(aAddr.getDottedAddr(aSmall, sizeof(aSmall)));
    EXPECT_EQ(aSmall[0], '\0'); // never left unterminated
    EXPECT_EQ(aAddr.getLength(), sizeof(sockaddr_in));
    const sockaddr_in* pIn = reinterpret_cast<const sockaddr_in*>(aAddr.getSockAddr());
    EXPECT_EQ(pIn->sin_family, AF_INET);
    // The raw structure holds the port in network byte order, while getPort() returns it in host
    // order.
    EXPECT_EQ(pIn->sin_port, htons(8080));

    aAddr.setPort(25);
    EXPECT_EQ(aAddr.getPort(), 25);
    EXPECT_EQ(inet::OInetSocketAddr(LOOPBACK, 25), inet::OInetSocketAddr("127.0.0.1", 25));
    EXPECT_NE(inet::OInetSocketAddr(LOOPBACK, 25), inet::OInetSocketAddr("127.0.0.1", 26));
    EXPECT_NE(inet::OInetSocketAddr(LOOPBACK, 25), inet::OInetSocketAddr("127.0.0.2", 25));
    // pIn was taken before setPort(25), so the two are equal only if it points into aAddr's own
    // storage and sees the new port.
    EXPECT_EQ(inet::OInetSocketAddr(*pIn), aAddr);
}

TEST(OInetSocketAddr, RejectsWhatIsNotDottedQuad)
{
    // "1.2.3" and "0x7f.0.0.1" matter most: the classic inet_aton() accepts such short and
    // hexadecimal forms, but here exactly four decimal parts are required.
    const char* aBad[] = {"",         "1.2.3",    "256.1.1.1",  "1.2.3.4.5", "localhost",
                          " 1.2.3.4", "1.2.3.4 ", "0x7f.0.0.1", "1.2.3.-4",  "::1"};
    for (const char* p : aBad)
    {
        SCOPED_TRACE(p);
        inet::OInetSocketAddr aAddr(p, 80);
        EXPECT_FALSE(aAddr.isValid());
        EXPECT_EQ(aAddr.getAddress(), 0u);
        char aBuf[16];
        EXPECT_FALSE(aAddr.getDottedAddr(aBuf, sizeof(aBuf)));
    }
    EXPECT_FALSE(inet::OInetSocketAddr(nullptr, 80).isValid());
    EXPECT_EQ(inet::OInetSocketAddr(), inet::OInetSocketAddr("bad", 1)); // both hold nothing
    EXPECT_NE(inet::OInetSocketAddr(), inet::OInetSocketAddr("0.0.0.0", 0));
    inet::OInetSocketAddr aAddr;
    // A failed setAddress() leaves the object invalid, yet it can still be given a proper address
    // afterwards.
    EXPECT_FALSE(aAddr.setAddress("1.2.3"));
    EXPECT_FALSE(aAddr.isValid());
    EXPECT_TRUE(aAddr.setAddress("10.0.0.1"));
    EXPECT_EQ(aAddr.getAddress(), 0x0A000001u);
}

TEST(OSocket, CloseForgetsTheHandle)
{
    inet::OSocket aSocket;
    EXPECT_FALSE(aSocket.isValid());
    EXPECT_FALSE(aSocket.setNonBlocking(true));
    ASSERT_TRUE(aSocket.create(SOCK_DGRAM));
    EXPECT_FALSE(aSocket.create(SOCK_DGRAM)); // holds one already
    // The number is kept separately because the object forgets it on close(), and the check below
    // needs it.
    int h = aSocket.getHandle();
    // Close-on-exec keeps the descriptor from being inherited by a program started with exec.
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    aSocket.close();
    EXPECT_FALSE(aSocket.isValid());
    EXPECT_FALSE(isOpen(h));
    aSocket.close(); // nothing to close twice
}

// The classic double close: a descriptor number reused after close() must not
// be closed by the old owner's destructor.
TEST(OSocket, DestroyAfterCloseLeavesAReusedDescriptorAlone)
{
    // Declared outside the block because the check has to come after aSocket's destructor has run.
    int nReused;
    {
        inet::OSocket aSocket;
        ASSERT_TRUE(aSocket.create(SOCK_STREAM));
        int h = aSocket.getHandle();
        aSocket.close();
        nReused = inet::sys::createSocket(SOCK_STREAM);
        ASSERT_EQ(nReused, h); // the lowest free number comes back
    }
    EXPECT_TRUE(isOpen(nReused));
    inet::sys::close(nReused);

    // The other way to part with a handle: after releaseHandle() the destructor must not close it,
    // and the caller has to.
    inet::OSocket* p = new inet::OSocket(inet::sys::createSocket(SOCK_STREAM));
    int h = p->releaseHandle();
    EXPECT_FALSE(p->isValid());
    delete p;
    EXPECT_TRUE(isOpen(h));
    inet::sys::close(h);
}

TEST(OSocket, AddressesAndReuse)
{
    inet::OSocket aSocket;
    ASSERT_TRUE(aSocket.create(SOCK_STREAM));
    EXPECT_TRUE(aSocket.setReuseAddr(true));
    int nOn = 0;
    socklen_t nLen = sizeof(nOn);
    getsockopt(aSocket.getHandle(), SOL_SOCKET, SO_REUSEADDR, &nOn, &nLen);
    EXPECT_EQ(nOn, 1);
    // An empty address is refused without binding anything, so the proper bind on the next line
    // can still succeed.
    EXPECT_FALSE(aSocket.bind(inet::OInetSocketAddr()));
    ASSERT_TRUE(aSocket.bind(inet::OInetSocketAddr("127.0.0.1", 0)));
    inet::OInetSocketAddr aLocal, aPeer;
    ASSERT_TRUE(aSocket.getLocalAddr(aLocal));
    EXPECT_EQ(aLocal.getAddress(), LOOPBACK);
    EXPECT_NE(aLocal.getPort(), 0);
    // The socket is bound but not connected, so there is no peer. The output address stays
    // invalid, and the reason is available from getLastSocketError().
    EXPECT_FALSE(aSocket.getPeerAddr(aPeer));
    EXPECT_FALSE(aPeer.isValid());
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_NOTCONN);

    Listener aTaken;
    inet::OSocket aSecond;
    ASSERT_TRUE(aSecond.create(SOCK_STREAM));
    // aTaken is still alive and listening on that port, which makes this bind clash.
    EXPECT_FALSE(aSecond.bind(inet::OInetSocketAddr(LOOPBACK, aTaken.nPort)));
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_ADDRINUSE);

    TcpPair aPair;
    ASSERT_TRUE(aPair.aClient.getPeerAddr(aPeer));
    ASSERT_TRUE(aPair.aServer.getLocalAddr(aLocal));
    // Both ends must agree: the address the client is connected to is the server's own local
    // address.
    EXPECT_EQ(aPeer, aLocal);
    EXPECT_TRUE(fcntl(aPair.aServer.getHandle(), F_GETFD) & FD_CLOEXEC); // accepted too
}

TEST(SysSocket, SendRecvAndDatagrams)
{
    TcpPair aPair;
    EXPECT_EQ(inet::sys::send(aPair.aClient.getHandle(), "hello", 5, 0), 5);
    // Zeroed so that the five bytes received are followed by a NUL and can be compared as a
    // string.
    char aBuf[16] = {};
    EXPECT_EQ(inet::sys::recv(aPair.aServer.getHandle(), aBuf, sizeof(aBuf), 0), 5);
    EXPECT_STREQ(aBuf, "hello");
    // The data has been read and a blocking recv() would now wait forever, so the empty case is
    // tested in non-blocking mode.
    ASSERT_TRUE(aPair.aServer.setNonBlocking(true));
    EXPECT_EQ(inet::sys::recv(aPair.aServer.getHandle(), aBuf, sizeof(aBuf), 0), -1);
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_WOULDBLOCK);
    EXPECT_TRUE(inet::sys::shutdown(aPair.aClient.getHandle(), SHUT_WR));
    // A result of 0 means the peer has finished sending, as opposed to the -1 with
    // SOCKET_E_WOULDBLOCK above, where more may still come.
    EXPECT_EQ(inet::sys::recv(aPair.aServer.getHandle(), aBuf, sizeof(aBuf), 0), 0); // orderly end

    inet::OSocket a, b;
    ASSERT_TRUE(a.create(SOCK_DGRAM));
    ASSERT_TRUE(b.create(SOCK_DGRAM));
    ASSERT_TRUE(b.bind(inet::OInetSocketAddr("127.0.0.1", 0)));
    // The sender is bound as well, so that its address is known in advance and can be compared
    // with what recvFrom() reports.
    ASSERT_TRUE(a.bind(inet::OInetSocketAddr("127.0.0.1", 0)));
    inet::OInetSocketAddr aTo, aFromExpected, aFrom;
    b.getLocalAddr(aTo);
    a.getLocalAddr(aFromExpected);
    EXPECT_EQ(inet::sys::sendTo(a.getHandle(), "dgram", 5, 0, aTo), 5);
    EXPECT_EQ(inet::sys::recvFrom(b.getHandle(), aBuf, sizeof(aBuf), 0, &aFrom), 5);
    EXPECT_EQ(aFrom, aFromExpected);
    // Socket a is not connected, so without a destination there is nowhere to send the datagram.
    EXPECT_EQ(inet::sys::sendTo(a.getHandle(), "x", 1, 0, inet::OInetSocketAddr()), -1);
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_DESTADDRREQ);
    // A datagram larger than any IPv4 packet.
    std::vector<char> aHuge(70000, 'x');
    // The IPv4 length field has 16 bits, which limits a packet to 65535 bytes with headers; 70000
    // can never fit.
    EXPECT_EQ(inet::sys::sendTo(a.getHandle(), aHuge.data(), aHuge.size(), 0, aTo), -1);
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_MSGSIZE);
}

TEST(SysSocket, InvalidHandleIsNotASocket)
{
    char c = 0;
    EXPECT_EQ(inet::sys::send(inet::sys::INVALID_SOCKET_HANDLE, &c, 1, 0), -1);
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_NOTSOCK);
    // Resets the last error so that the next check cannot pass on the value left behind by send().
    inet::sys::setLastSocketError(inet::sys::SOCKET_E_NONE);
    EXPECT_EQ(inet::sys::recv(inet::sys::INVALID_SOCKET_HANDLE, &c, 1, 0), -1);
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_NOTSOCK);
    // Here the error is the return value itself, so a bad handle is reported as a code and not as
    // -1.
    EXPECT_EQ(inet::sys::getSocketError(inet::sys::INVALID_SOCKET_HANDLE),
              inet::sys::SOCKET_E_NOTSOCK);
    EXPECT_FALSE(inet::sys::close(inet::sys::INVALID_SOCKET_HANDLE));
}

TEST(SysSocket, RefusedConnectIsFoldedToRefused)
{
    unsigned short nPort;
    {
        Listener aGone; // a port that nobody listens on any more
        nPort = aGone.nPort;
    }
    inet::OSocket aBlocking;
    ASSERT_TRUE(aBlocking.create(SOCK_STREAM));
    EXPECT_EQ(inet::sys::connect(aBlocking.getHandle(), inet::OInetSocketAddr(LOOPBACK, nPort)),
              inet::sys::SOCKET_RESULT_ERROR);
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_CONNREFUSED);

    // Non-blocking: in progress first, the refusal comes through the wait.
    inet::OSocket aSocket;
    ASSERT_TRUE(aSocket.create(SOCK_STREAM));
    ASSERT_TRUE(aSocket.setNonBlocking(true));
    int nResult = inet::sys::connect(aSocket.getHandle(), inet::OInetSocketAddr(LOOPBACK, nPort));
    // A non-blocking connect has two valid outcomes, and which one occurs depends on how fast the
    // refusal arrives.
    if (nResult == inet::sys::SOCKET_RESULT_IN_PROGRESS)
    {
        EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_WOULDBLOCK);
        inet::sys::SocketSet aWrite;
        aWrite.add(aSocket.getHandle());
        // A connect that has finished makes the socket writable even when it failed, so the write
        // set is the one to wait on.
        ASSERT_EQ(inet::sys::wait(nullptr, &aWrite, nullptr, -1), 1);
        EXPECT_TRUE(aWrite.contains(aSocket.getHandle()));
        // Being writable does not mean connected; the outcome has to be fetched from the socket's
        // own pending error.
        EXPECT_EQ(inet::sys::getSocketError(aSocket.getHandle()), inet::sys::SOCKET_E_CONNREFUSED);
    }
    else
    {
        // Loopback may refuse at once.
        EXPECT_EQ(nResult, inet::sys::SOCKET_RESULT_ERROR);
        EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_CONNREFUSED);
    }
    // An empty address is an error at once and never counts as in progress.
    EXPECT_EQ(inet::sys::connect(aSocket.getHandle(), inet::OInetSocketAddr()),
              inet::sys::SOCKET_RESULT_ERROR);
}

TEST(SysSocket, ConnectAgainWhenConnectedReportsAlreadyConnected)
{
    TcpPair aPair;
    inet::OInetSocketAddr aPeer;
    ASSERT_TRUE(aPair.aClient.getPeerAddr(aPeer));
    // A second connect is an error even to the same peer. SOCKET_E_ISCONN lets the caller tell
    // this from a real failure.
    EXPECT_EQ(inet::sys::connect(aPair.aClient.getHandle(), aPeer), inet::sys::SOCKET_RESULT_ERROR);
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_ISCONN);
}

// With SIGPIPE at its default the process dies if send() raises it.
TEST(SysSocket, SendToAResetPeerFailsWithoutSigpipe)
{
    TcpPair aPair;
    // Lingering switched on with a time of zero makes close() drop the connection with a reset
    // instead of an orderly end.
    linger aLinger{1, 0}; // close with a reset
    ASSERT_EQ(
        setsockopt(aPair.aServer.getHandle(), SOL_SOCKET, SO_LINGER, &aLinger, sizeof(aLinger)), 0);
    aPair.aServer.close();
    long nResult = 0;
    // The first sends may still succeed if the reset has not been noticed yet, so the loop goes on
    // until one fails. The limit of 100 keeps the test from running forever.
    for (int i = 0; i < 100 && nResult >= 0; ++i)
        nResult = inet::sys::send(aPair.aClient.getHandle(), "data", 4, 0);
    EXPECT_EQ(nResult, -1);
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_CONNRESET);
    // And again after the reset has been reported (EPIPE on Linux).
    EXPECT_EQ(inet::sys::send(aPair.aClient.getHandle(), "data", 4, 0), -1);
    // ECONNRESET and EPIPE are folded into one code, so the caller sees the same error on each
    // further attempt.
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_CONNRESET);
}

TEST(SocketSet, Membership)
{
    inet::sys::SocketSet aSet;
    EXPECT_EQ(aSet.size(), 0u);
    aSet.add(5);
    aSet.add(7);
    aSet.add(5);
    aSet.add(inet::sys::INVALID_SOCKET_HANDLE);
    // Four adds leave two members: the second 5 is a duplicate, and the invalid handle is ignored.
    EXPECT_EQ(aSet.size(), 2u);
    EXPECT_TRUE(aSet.contains(5));
    EXPECT_TRUE(aSet.contains(7));
    EXPECT_FALSE(aSet.contains(6));
    EXPECT_FALSE(aSet.isInvalid(5));
    aSet.add(9);
    aSet.remove(5); // the last member fills the hole
    // Removing a handle that is not a member changes nothing.
    aSet.remove(42);
    EXPECT_FALSE(aSet.contains(5));
    EXPECT_TRUE(aSet.contains(9));
    EXPECT_TRUE(aSet.contains(7));
    ASSERT_EQ(aSet.size(), 2u);
    // Removal may reorder the members, so the test checks 7 + 9 = 16 instead of fixed positions.
    EXPECT_EQ(aSet.at(0) + aSet.at(1), 16);
    inet::sys::SocketSet aCopy(aSet);
    aSet.clear();
    EXPECT_EQ(aSet.size(), 0u);
    EXPECT_FALSE(aSet.contains(7));
    // The copy has its own members and is not affected by clearing the source.
    EXPECT_TRUE(aCopy.contains(7));
}

TEST(SysWait, NarrowsSetsToReadyMembers)
{
    TcpPair aPair;
    // Plain copies of the handles; the pair keeps ownership and closes them.
    int hClient = aPair.aClient.getHandle(), hServer = aPair.aServer.getHandle();
    inet::sys::SocketSet aRead, aWrite, aExcept;
    aRead.add(hClient);
    aRead.add(hServer);
    aWrite.add(hClient);
    aExcept.add(hServer);
    // Nothing to read yet: only the writable client counts.
    EXPECT_EQ(inet::sys::wait(&aRead, &aWrite, &aExcept, 0), 1);
    EXPECT_EQ(aRead.size(), 0u);
    EXPECT_EQ(aExcept.size(), 0u);
    EXPECT_TRUE(aWrite.contains(hClient));

    ASSERT_EQ(inet::sys::send(hClient, "x", 1, 0), 1);
    // The wait before removed both handles from aRead because neither was ready. A set has to be
    // filled again before each wait.
    aRead.add(hClient);
    aRead.add(hServer);
    EXPECT_EQ(inet::sys::wait(&aRead, nullptr, nullptr, -1), 1);
    EXPECT_TRUE(aRead.contains(hServer));
    EXPECT_FALSE(aRead.contains(hClient));

    inet::sys::SocketSet aNone;
    aNone.add(hClient);
    // The byte is waiting at the server, so the client stays quiet and the time-out expires. The
    // set comes back empty, just as it does for members that are not ready.
    EXPECT_EQ(inet::sys::wait(&aNone, nullptr, nullptr, 1), 0); // time-out
    EXPECT_EQ(aNone.size(), 0u);
    EXPECT_EQ(inet::sys::wait(nullptr, nullptr, nullptr, 0), 0);
}

TEST(SysWait, UrgentDataReachesTheExceptSet)
{
    TcpPair aPair;
    // MSG_OOB sends the byte as urgent data, which poll reports as a priority event instead of
    // ordinary input.
    ASSERT_EQ(inet::sys::send(aPair.aClient.getHandle(), "!", 1, MSG_OOB), 1);
    inet::sys::SocketSet aExcept;
    aExcept.add(aPair.aServer.getHandle());
    EXPECT_EQ(inet::sys::wait(nullptr, nullptr, &aExcept, -1), 1);
    EXPECT_TRUE(aExcept.contains(aPair.aServer.getHandle()));
}

// A pipe whose writer closed reports POLLHUP without POLLIN; a reader must
// still be told so it can read the end.
TEST(SysWait, HangUpAloneReachesTheReader)
{
    int aPipe[2];
    ASSERT_EQ(pipe(aPipe), 0);
    ::close(aPipe[1]);
    // Asks poll directly first, to prove that this platform really reports the hang-up without
    // POLLIN. Otherwise the check on wait() below would show nothing.
    pollfd aCheck{aPipe[0], POLLIN, 0};
    ASSERT_EQ(poll(&aCheck, 1, 0), 1);
    EXPECT_EQ(aCheck.revents & POLLIN, 0); // the case that matters
    inet::sys::SocketSet aRead;
    aRead.add(aPipe[0]);
    EXPECT_EQ(inet::sys::wait(&aRead, nullptr, nullptr, 0), 1);
    EXPECT_TRUE(aRead.contains(aPipe[0]));
    ::close(aPipe[0]);

    // A TCP peer's reset reaches both a reader and a writer.
    TcpPair aPair;
    linger aLinger{1, 0};
    setsockopt(aPair.aServer.getHandle(), SOL_SOCKET, SO_LINGER, &aLinger, sizeof(aLinger));
    aPair.aServer.close();
    inet::sys::SocketSet aR, aW;
    aR.add(aPair.aClient.getHandle());
    aW.add(aPair.aClient.getHandle());
    // The result counts set entries, not sockets: one client in two sets gives 2.
    EXPECT_EQ(inet::sys::wait(&aR, &aW, nullptr, -1), 2);
}

TEST(SysWait, ClosedDescriptorIsReportedAloneWithoutFailingTheWait)
{
    TcpPair aPair;
    ASSERT_EQ(inet::sys::send(aPair.aClient.getHandle(), "x", 1, 0), 1);
    // Duplicating and closing yields a number that is known to be closed while the client itself
    // stays open. Nothing may open a descriptor before the wait, or the number could be taken
    // again.
    int hClosed = dup(aPair.aClient.getHandle());
    ASSERT_GE(hClosed, 0);
    ::close(hClosed);
    inet::sys::SocketSet aRead, aWrite;
    aRead.add(hClosed);
    aRead.add(aPair.aServer.getHandle());
    aWrite.add(hClosed);
    // The closed handle counts once in the read set and once in the write set, and the readable
    // server makes three. A bad member must not hide the ready one.
    EXPECT_EQ(inet::sys::wait(&aRead, &aWrite, nullptr, -1), 3);
    EXPECT_TRUE(aRead.contains(hClosed));
    EXPECT_TRUE(aRead.isInvalid(hClosed));
    EXPECT_TRUE(aWrite.isInvalid(hClosed));
    EXPECT_TRUE(aRead.contains(aPair.aServer.getHandle()));
    EXPECT_FALSE(aRead.isInvalid(aPair.aServer.getHandle()));
    aRead.remove(hClosed);
    aRead.add(hClosed); // a member added again starts valid
    EXPECT_FALSE(aRead.isInvalid(hClosed));
}

// poll has no FD_SETSIZE limit: descriptors above 1023 and sets larger than
// 1024 members work.
TEST(SysWait, DescriptorsAbove1023)
{
    // Holds the original limits, which are put back at the end so that later tests run under the
    // same conditions.
    rlimit aLimit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &aLimit), 0);
    // The limit must exceed the highest descriptor number used below, which is 2090.
    const rlim_t nNeed = 2100;
    if (aLimit.rlim_cur < nNeed)
    {
        // A process may raise its soft limit only up to the hard one unless it is privileged.
        ASSERT_GE(aLimit.rlim_max, nNeed) << "hard descriptor limit too low for this test";
        rlimit aRaised = aLimit;
        aRaised.rlim_cur = nNeed;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &aRaised), 0);
    }
    TcpPair aPair;
    ASSERT_EQ(inet::sys::send(aPair.aClient.getHandle(), "x", 1, 0), 1);
    std::vector<int> aOpened;
    inet::sys::SocketSet aRead;
    // 1024 to 2073 makes 1050 descriptors, so both the numbers and the size of the set pass the
    // 1024 mark.
    for (int fd = 1024; fd < 2074; ++fd)
    {
        ASSERT_EQ(dup2(aPair.aClient.getHandle(), fd), fd);
        aOpened.push_back(fd);
        aRead.add(fd); // quiet: nothing to read on the client
    }
    // Lies outside the range of the loop, so it does not replace any of the quiet duplicates.
    const int hHigh = 2090;
    ASSERT_EQ(dup2(aPair.aServer.getHandle(), hHigh), hHigh);
    aRead.add(hHigh);
    ASSERT_GT(aRead.size(), 1000u);
    // Only the member added last is ready, so the wait has to look through all 1051 entries to
    // find it.
    EXPECT_EQ(inet::sys::wait(&aRead, nullptr, nullptr, -1), 1);
    EXPECT_TRUE(aRead.contains(hHigh));
    EXPECT_EQ(aRead.size(), 1u);
    for (int fd : aOpened)
        ::close(fd);
    ::close(hHigh);
    setrlimit(RLIMIT_NOFILE, &aLimit);
}

TEST(WakeUp, SignalledBeforeTheWaitCutsItAndIsCleared)
{
    inet::sys::WakeUp aWake;
    ASSERT_TRUE(aWake.isValid());
    EXPECT_TRUE(aWake.signal());
    EXPECT_TRUE(aWake.signal()); // several count as one
    TcpPair aPair;
    inet::sys::SocketSet aRead;
    aRead.add(aPair.aServer.getHandle());
    // The signal came before the wait and must be remembered, or this call would block forever on
    // a quiet socket. A wake-up returns 0 like a time-out and is not counted as a ready member.
    EXPECT_EQ(inet::sys::wait(&aRead, nullptr, nullptr, -1, &aWake), 0);
    EXPECT_EQ(aRead.size(), 0u);
    // Polls the wake-up's own handle with a zero time-out: it is readable only while a signal is
    // pending.
    pollfd aCheck{aWake.getHandle(), POLLIN, 0};
    EXPECT_EQ(poll(&aCheck, 1, 0), 0); // cleared by the wait
    aWake.signal();
    // clear() drops a pending signal without any wait.
    aWake.clear();
    EXPECT_EQ(poll(&aCheck, 1, 0), 0);
    EXPECT_TRUE(fcntl(aWake.getHandle(), F_GETFD) & FD_CLOEXEC);
}

TEST(SysHost, LookUpLoopbackNamesAndAddresses)
{
    uint32_t nAddr = 0;
    std::string aCanonical;
    // The form that returns a single address; the next lookup uses the overload that fills a
    // vector.
    ASSERT_TRUE(inet::sys::getHostByName("localhost", &nAddr, &aCanonical));
    EXPECT_EQ(nAddr, LOOPBACK);
    EXPECT_FALSE(aCanonical.empty());
    std::vector<uint32_t> aAddrs;
    ASSERT_TRUE(inet::sys::getHostByName("127.0.0.2", aAddrs, nullptr)); // numeric
    EXPECT_EQ(aAddrs, std::vector<uint32_t>{0x7F000002u});
    EXPECT_FALSE(inet::sys::getHostByName("", &nAddr, nullptr));
    EXPECT_FALSE(inet::sys::getHostByName(nullptr, aAddrs, nullptr));
    EXPECT_TRUE(aAddrs.empty());
    std::string aName;
    ASSERT_TRUE(inet::sys::getHostByAddr(LOOPBACK, aName));
    EXPECT_EQ(aName, "localhost");
}

TEST(SysHost, LocalHostNameIsAlwaysTerminated)
{
    char aFull[300];
    ASSERT_TRUE(inet::sys::getLocalHostName(aFull, sizeof(aFull)));
    size_t nLen = std::strlen(aFull);
    ASSERT_GT(nLen, 0u);
    // Tries each size from 1 up to an exact fit. For a three-letter name "abc", size 3 gives "ab"
    // and false, while size 4 has room for the NUL and gives "abc" and true.
    for (size_t nSize = 1; nSize <= nLen + 1; ++nSize)
    {
        // One byte more than the call is told about; the '#' in it shows whether the call wrote
        // too far.
        std::vector<char> aBuf(nSize + 1, '#');
        bool bFits = inet::sys::getLocalHostName(aBuf.data(), nSize);
        EXPECT_EQ(bFits, nSize > nLen);
        EXPECT_EQ(std::strlen(aBuf.data()), std::min(nLen, nSize - 1));
        EXPECT_EQ(aBuf[nSize], '#'); // nothing written past the size given
        EXPECT_EQ(std::string(aBuf.data()), std::string(aFull).substr(0, nSize - 1));
    }
    // With size 0 there is no room even for the terminator, so the call can only fail.
    EXPECT_FALSE(inet::sys::getLocalHostName(aFull, 0));
}
