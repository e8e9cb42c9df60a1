// The FTP connection against scripted servers, for what vsftpd never does:
// replies split at every byte, silent servers (time-outs), a data
// connection from a stranger, replies out of the ordinary. Exact command
// bytes are checked.
#include "ftp/connection.hxx"
#include "ftp_recorder.hxx"
#include "support/scripted_server.hxx"

#include <inet/ftp/ftpconnection.hxx>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using inet::INetFTPConnection;
using inet::ORef;
using inet::String;
using inet::test::FtpRecorder;
using inet::test::ScriptedServer;
using Peer = ScriptedServer::Peer;

namespace
{

// Connects to the address of a "PORT h1,h2,h3,h4,p1,p2" line, from the
// source address pFrom; the socket, or -1.
int connectToPort(const std::string& rLine, const char* pFrom = "127.0.0.1")
{
    unsigned h[4], p[2];
    // A line that does not yield all six numbers gives -1 before a socket exists. "PORT
    // 127,0,0,1,4,1" fills h with 127, 0, 0, 1 and p with 4, 1.
    if (std::sscanf(rLine.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0],
                    &p[1]) != 6)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // One structure serves twice: as the source address for bind, then as the destination for
    // connect. Its port is still zero at the bind, so the system picks a free source port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, pFrom, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The four numbers are packed in host order and then swapped to network order: 127,0,0,1
    // becomes 0x7F000001 before htonl.
    a.sin_addr.s_addr = htonl((h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3]);
    // The high byte of the port comes first, so 4,1 means 4 * 256 + 1 = 1025.
    a.sin_port = htons(static_cast<unsigned short>(p[0] * 256 + p[1]));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the client closes fd (reads 0) within 5 s.
bool closedByClient(int fd)
{
    // Without a receive time-out, a client that keeps the socket open would block the server
    // script in recv.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    // recv gives 0 for an orderly close. A time-out or a reset gives -1 and a byte of data gives
    // 1, and these count as not closed.
    return ::recv(fd, &c, 1, 0) == 0;
}

// Pairs a connection with the recorder its callbacks write to. The callbacks hold the address of
// r, so a Client has to stay where it was constructed for as long as the connection can report.
struct Client
{
    ORef<INetFTPConnection> x;
    FtpRecorder r;
    Client()
    {
        // GoogleTest's ASSERT macros contain a return that a constructor does not accept, hence
        // EXPECT_TRUE.
        EXPECT_TRUE(INetFTPConnection::createInstance(x));
        x->setTerminateCallback(&FtpRecorder::onTerminate, &r);
        x->setTransferCallback(&FtpRecorder::onTransfer, &r);
    }
    // Gives the code of the final callback, 220 after a normal greeting, or the recorder's own
    // -100 for a refused call and -101 when no final code came in time.
    int open(unsigned short nPort)
    {
        return r.run([&] { return x->open("127.0.0.1", nPort, &FtpRecorder::onCommand, &r); });
    }
    template <class Start> int run(Start&& s) { return r.run(std::forward<Start>(s)); }
};

// A reply that opens with "220-" ends at the line that has the same code followed by a space. The
// client has to find that line although the bytes arrive one at a time.
TEST(FtpConnection, MultiLineRepliesSplitAtEveryByte)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.sendBytewise("220-Welcome\r\n220-to the\r\n220 server\r\n");
            // An unexpected command ends the script without an answer, so the mistake shows up in
            // the client's result code as well as in the received bytes.
            if (p.line() != "USER u\r\n")
                return;
            p.sendBytewise("331 Password?\r\n");
            if (p.line() != "PASS secret\r\n")
                return;
            // "231 " looks like a last line but carries another code, so it belongs to the text of
            // the 230 reply. Its digits are stripped like those of the other lines.
            p.sendBytewise("230-a\r\n231 not the end\r\n230 in\r\n");
            // Keeps the server side open until the client has gone. If the script returned here,
            // the end of the connection could reach the client in the middle of the checks.
            p.closedWithin(10000);
        });
    // Declared after the server and therefore destroyed before it, while the script may still be
    // waiting for the client to close.
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    EXPECT_EQ(c.r.last().aText, "Welcome\nto the\nserver\n");
    // The open reports its steps first.
    std::vector<int> aSteps;
    for (const FtpRecorder::Call& k : c.r.aCalls)
        aSteps.push_back(k.nCode);
    // The four negative codes are the ones isFinal() leaves out, which is why run() waited past
    // them for the 220.
    EXPECT_EQ(aSteps, (std::vector<int>{-2, -4, -6, -8, 220}));
    EXPECT_TRUE(c.x->isOpen());
    EXPECT_EQ(c.run([&] { return c.x->loginUsername("u", &FtpRecorder::onCommand, &c.r); }), 331);
    // 331 asks for a password, so the user name alone does not count as a login; the 230 below
    // does.
    EXPECT_FALSE(c.x->isLoggedIn());
    EXPECT_EQ(c.run([&] { return c.x->loginPassword("secret", &FtpRecorder::onCommand, &c.r); }),
              230);
    EXPECT_EQ(c.r.last().aText, "a\nnot the end\nin\n");
    EXPECT_TRUE(c.x->isLoggedIn());
    EXPECT_EQ(s.received(), "USER u\r\nPASS secret\r\n");
}

// A refused call returns false at once and its callback stays silent. The script answers a single
// line, and the final check on the received bytes shows that nothing but the one accepted NOOP
// went out.
TEST(FtpConnection, RefusedCallsSendNothing)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("220 ready\r\n");
            p.line();
            p.send("200 ok\r\n");
            p.closedWithin(10000);
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    INetFTPCallback cb = &FtpRecorder::onCommand;
    inet::DmLockBytesRef xBytes(new inet::DmLockBytes());
    xBytes->WriteAt(0, "abc", 3, nullptr);
    inet::List aList;
    // Each of these would put a line break inside a command, so the server could read "NOOP" as a
    // command of its own. A lone CR or LF is refused as well as the pair.
    for (const char* pBad : {"x\r\nNOOP", "x\nNOOP", "x\rNOOP"})
    {
        SCOPED_TRACE(pBad);
        String aBad(pBad);
        EXPECT_FALSE(c.x->setCurDir(aBad, cb, &c.r));
        EXPECT_FALSE(c.x->loginUsername(aBad, cb, &c.r));
        EXPECT_FALSE(c.x->loginPassword(aBad, cb, &c.r));
        EXPECT_FALSE(c.x->loginAccount(aBad, cb, &c.r));
        EXPECT_FALSE(c.x->makeDir(aBad, cb, &c.r));
        EXPECT_FALSE(c.x->removeDir(aBad, cb, &c.r));
        EXPECT_FALSE(c.x->remove(aBad, cb, &c.r));
        EXPECT_FALSE(c.x->renameFrom(aBad, cb, &c.r));
        EXPECT_FALSE(c.x->renameTo(aBad, cb, &c.r));
        EXPECT_FALSE(c.x->getNameList(aBad, aList, cb, &c.r));
        EXPECT_FALSE(c.x->retrieve(aBad, xBytes.get(), 1, cb, &c.r));
        EXPECT_FALSE(c.x->store(xBytes.get(), aBad, 0, cb, &c.r));
    }
    // The explicit length keeps the zero byte and the "b" after it. Built from a plain C string,
    // the name would end at "a" and be acceptable.
    String aNul = String::FromBytes("a\0b", 3);
    EXPECT_FALSE(c.x->setCurDir(aNul, cb, &c.r));
    // Empty arguments, null callbacks and targets.
    EXPECT_FALSE(c.x->loginPassword("", cb, &c.r));
    EXPECT_FALSE(c.x->setCurDir("", cb, &c.r));
    EXPECT_FALSE(c.x->noop(nullptr, &c.r));
    EXPECT_FALSE(c.x->retrieve("f", nullptr, 0, cb, &c.r));
    EXPECT_FALSE(c.x->retrieve("", xBytes.get(), 1, cb, &c.r));
    // A refused retrieve leaves the target alone.
    inet::DmLockBytesStat aStat{0};
    xBytes->Stat(&aStat);
    // The refused retrieves with this target asked for offset 1. Had one of them cut the target
    // before checking its arguments, 1 byte would be left instead of 3.
    EXPECT_EQ(aStat.nSize, 3u);
    // One command at a time; open while connected.
    ASSERT_TRUE(c.x->noop(cb, &c.r));
    // No events are pumped between the two calls, so the first NOOP is certain to be pending
    // still.
    EXPECT_FALSE(c.x->noop(cb, &c.r));
    EXPECT_FALSE(c.x->open("127.0.0.1", s.port(), cb, &c.r));
    EXPECT_FALSE(c.x->abortTransfer(true));
    // The greeting's 220 is the first final callback and the 200 for the accepted NOOP is the
    // second. The refused calls add none.
    ASSERT_TRUE(inet::test::pumpUntil([&] { return c.r.finals() == 2; }));
    EXPECT_EQ(c.r.last().nCode, 200);
    EXPECT_FALSE(c.x->abort()); // nothing current
    EXPECT_EQ(s.received(), "NOOP\r\n");
}

// Without a command callback the 221 goes unreported, and the terminate callback is the one sign
// that the connection has ended.
TEST(FtpConnection, QuitClosesTheConnectionAndTheTerminateCallbackHears421Once)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("220 ready\r\n");
            p.line();
            p.send("221 Goodbye.\r\n");
            p.closedWithin(10000); // the client closes, not the server
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    EXPECT_TRUE(c.x->close(nullptr, nullptr)); // no callback: nothing reported
    ASSERT_TRUE(inet::test::pumpUntil([&] { return !c.r.aTerminate.empty(); }));
    EXPECT_EQ(c.r.aTerminate, std::vector<int>{421});
    EXPECT_FALSE(c.x->isOpen());
    EXPECT_EQ(s.received(), "QUIT\r\n");
    // The condition is never true, so this pumps events for the full 100 ms and gives a second
    // terminate callback the chance to show up.
    inet::test::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(c.r.aTerminate.size(), 1u);
}

// With a callback, the 221 is the result of the command and the terminate callback still gets its
// 421.
TEST(FtpConnection, QuitWithACallback)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("220 ready\r\n");
            p.line();
            p.send("221 Goodbye.\r\n");
            p.closedWithin(10000);
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    EXPECT_EQ(c.run([&] { return c.x->close(&FtpRecorder::onCommand, &c.r); }), 221);
    // Checked before any further pumping: the connection already counts as closed once the 221 has
    // been reported, while the 421 may follow later.
    EXPECT_FALSE(c.x->isOpen());
    ASSERT_TRUE(inet::test::pumpUntil([&] { return !c.r.aTerminate.empty(); }));
    EXPECT_EQ(c.r.aTerminate, std::vector<int>{421});
}

// abort() frees the connection for a new command, but the server still owes a reply to the old
// one. That reply has to be counted and thrown away, or the next command would take it as its own.
TEST(FtpConnection, AbortDropsTheRepliesStillOwed)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("220 ready\r\n");
            p.line();
            p.line(); // the second NOOP comes before the first is answered
            // Both replies go out together and carry the same code, so the text is what tells them
            // apart.
            p.send("200 first\r\n200 second\r\n");
            p.closedWithin(10000);
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    ASSERT_TRUE(c.x->noop(&FtpRecorder::onCommand, &c.r));
    EXPECT_TRUE(c.x->abort());
    EXPECT_EQ(c.run([&] { return c.x->noop(&FtpRecorder::onCommand, &c.r); }), 200);
    EXPECT_EQ(c.r.last().aText, "second\n");
    EXPECT_EQ(c.r.finals(), 2u); // the greeting and the second NOOP
}

// A retrieve begins with local work, so there is a moment when it is current but the server has
// not heard of it. An abort at that point must not wait for a reply, since the one reply in this
// script belongs to the NOOP.
TEST(FtpConnection, AbortBeforeAnythingWasSentIsIdleAtOnce)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("220 ready\r\n");
            p.line();
            p.send("200 ok\r\n");
            p.closedWithin(10000);
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    inet::DmLockBytesRef xTarget(new inet::DmLockBytes());
    // The listener is up, PORT not yet sent: nothing is owed.
    ASSERT_TRUE(c.x->retrieve("f", xTarget.get(), 0, &FtpRecorder::onCommand, &c.r));
    EXPECT_TRUE(c.x->abort());
    EXPECT_EQ(c.run([&] { return c.x->noop(&FtpRecorder::onCommand, &c.r); }), 200);
    EXPECT_EQ(s.received(), "NOOP\r\n"); // the listener's late event sent no PORT
    EXPECT_EQ(c.r.finals(), 2u);
}

TEST(FtpConnection, RetrieveWithAnOffsetSendsPortRestRetrAndCutsTheTarget)
{
    // Declared before the server, whose script writes to it by reference, so that it outlives the
    // script.
    std::string aPort;
    ScriptedServer s(
        [&](Peer& p)
        {
            p.send("220 ready\r\n");
            aPort = p.line();
            p.send("200 PORT command successful.\r\n");
            if (p.line() != "REST 300\r\n")
                return;
            p.send("350 Restart position accepted (300).\r\n");
            if (p.line() != "RETR f\r\n")
                return;
            // The data connection is made after RETR has arrived. Closing it marks the end of the
            // file, and the 226 follows on the control connection.
            int fd = connectToPort(aPort);
            p.send("150 Opening BINARY mode data connection.\r\n");
            ::send(fd, "NEW", 3, MSG_NOSIGNAL);
            ::close(fd);
            p.send("226 Transfer complete.\r\n");
            p.closedWithin(10000);
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    inet::DmLockBytesRef xTarget(new inet::DmLockBytes());
    std::string aOld(500, 'o');
    xTarget->WriteAt(0, aOld.data(), aOld.size(), nullptr);
    // Offset 1000 on a 500-byte target: lowered to 500. Ask 300: the rest
    // of the old bytes must go.
    EXPECT_EQ(
        c.run([&]
              { return c.x->retrieve("f", xTarget.get(), 300, &FtpRecorder::onCommand, &c.r); }),
        226);
    // The final callback carries the text of the replies to PORT, REST and RETR joined in order,
    // not just that of the 226.
    EXPECT_EQ(c.r.last().aText,
              "PORT command successful.\nRestart position accepted (300).\nOpening BINARY mode "
              "data connection.\nTransfer complete.\n");
    inet::DmLockBytesStat aStat{0};
    xTarget->Stat(&aStat);
    // 300 kept bytes plus the 3 received ones. Without the cut, the old tail would keep the size
    // at 500.
    EXPECT_EQ(aStat.nSize, 303u);
    char aTail[3];
    xTarget->ReadAt(300, aTail, 3, nullptr);
    EXPECT_EQ(std::string(aTail, 3), "NEW");
    // Counts the bytes of this transfer and leaves out the 300 that were already there.
    EXPECT_EQ(c.x->getRetrieveCount(), 3u);
    // PORT names the control connection's own address.
    EXPECT_EQ(aPort.compare(0, 15, "PORT 127,0,0,1,"), 0) << aPort;
    EXPECT_GE(c.r.nTransfers, 1);
}

// Offset 500 on a target of 300 bytes would leave a gap of 200, so the client asks for a restart
// at 300 instead. The 550 then ends the command without a data connection.
TEST(FtpConnection, OffsetPastTheTargetIsLoweredToItsSize)
{
    ScriptedServer s(
        [&](Peer& p)
        {
            p.send("220 ready\r\n");
            p.line();
            p.send("200 ok\r\n");
            if (p.line() != "REST 300\r\n")
                return;
            p.send("350 ok\r\n");
            p.line();
            p.send("550 Failed to open file.\r\n");
            p.closedWithin(10000);
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    inet::DmLockBytesRef xTarget(new inet::DmLockBytes());
    std::string aOld(300, 'o');
    xTarget->WriteAt(0, aOld.data(), aOld.size(), nullptr);
    EXPECT_EQ(
        c.run([&]
              { return c.x->retrieve("f", xTarget.get(), 500, &FtpRecorder::onCommand, &c.r); }),
        550);
    // Starts at REST because the PORT line before it contains a port that changes.
    EXPECT_EQ(s.received().substr(s.received().find("REST")), "REST 300\r\nRETR f\r\n");
}

// A retrieve with an offset is a chain of PORT, REST and RETR. A refusal at either of the first
// two steps has to end the chain with that reply's code and leave the connection ready for the
// NOOP.
TEST(FtpConnection, PortAndRestFailuresEndTheDataCommand)
{
    for (bool bRest : {false, true})
    {
        SCOPED_TRACE(bRest ? "REST" : "PORT");
        ScriptedServer s(
            [&](Peer& p)
            {
                p.send("220 ready\r\n");
                p.line();
                if (!bRest)
                {
                    p.send("500 Illegal PORT command.\r\n");
                }
                else
                {
                    p.send("200 ok\r\n");
                    p.line();
                    p.send("502 REST not implemented.\r\n");
                }
                p.line();
                p.send("200 still here\r\n");
                p.closedWithin(10000);
            });
        Client c;
        ASSERT_EQ(c.open(s.port()), 220);
        inet::DmLockBytesRef xTarget(new inet::DmLockBytes());
        xTarget->WriteAt(0, "12345", 5, nullptr);
        // The offset equals the target's size of 5 and is not zero, so REST is part of the chain.
        EXPECT_EQ(
            c.run([&]
                  { return c.x->retrieve("f", xTarget.get(), 5, &FtpRecorder::onCommand, &c.r); }),
            bRest ? 502 : 500);
        EXPECT_EQ(c.run([&] { return c.x->noop(&FtpRecorder::onCommand, &c.r); }), 200);
        EXPECT_EQ(s.received().find("RETR"), std::string::npos);
    }
}

TEST(FtpConnection, DataConnectionsFromAnotherAddressAreTurnedAway)
{
    std::string aPort;
    bool bStrangerClosed = false;
    ScriptedServer s(
        [&](Peer& p)
        {
            p.send("220 ready\r\n");
            aPort = p.line();
            p.send("200 ok\r\n");
            p.line(); // NLST
            int fdStranger = connectToPort(aPort, "127.0.0.2");
            // Stays false when the connection could not be made, so the test cannot pass without
            // the stranger having been tried.
            bStrangerClosed = fdStranger >= 0 && closedByClient(fdStranger);
            if (fdStranger >= 0)
                ::close(fdStranger);
            // The same port is used again: turning the stranger away must leave the listener open
            // for the real server.
            int fd = connectToPort(aPort);
            p.send("150 Here comes the directory listing.\r\n");
            ::send(fd, "a\r\nb\r\n", 6, MSG_NOSIGNAL);
            ::close(fd);
            p.send("226 Directory send OK.\r\n");
            p.closedWithin(10000);
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    inet::List aList;
    EXPECT_EQ(c.run([&] { return c.x->getNameList("", aList, &FtpRecorder::onCommand, &c.r); }),
              226);
    EXPECT_TRUE(bStrangerClosed);
    ASSERT_EQ(aList.Count(), 2u);
    // The list holds untyped pointers and the entries belong to the caller, so they are cast back
    // and deleted here.
    for (size_t i = 0; i < aList.Count(); ++i)
        delete static_cast<inet::INetFTPDirentry*>(aList.GetObject(i));
    // An empty path sends the bare command, with no space after it.
    EXPECT_EQ(s.received().substr(s.received().find("NLST")), "NLST\r\n");
}

TEST(FtpConnection, ServerClosingWhileIdleReaches421AndClearsTheFlags)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("220 ready\r\n");
            p.line();
            p.send("230 in\r\n");
            // The pause lets the client handle the 230 and go idle, so the end of the connection
            // arrives with no command pending.
            usleep(100000);
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    EXPECT_EQ(c.run([&] { return c.x->loginUsername("anonymous", &FtpRecorder::onCommand, &c.r); }),
              230);
    ASSERT_TRUE(inet::test::pumpUntil([&] { return !c.r.aTerminate.empty(); }));
    EXPECT_EQ(c.r.aTerminate, std::vector<int>{421});
    EXPECT_FALSE(c.x->isOpen());
    EXPECT_FALSE(c.x->isLoggedIn());
    // After the server has gone, a command is refused at once instead of waiting for a reply.
    EXPECT_FALSE(c.x->noop(&FtpRecorder::onCommand, &c.r));
}

TEST(FtpConnection, UnparsableFirstLineEndsTheCommandWith500)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("220 ready\r\n");
            p.line();
            p.send("hello there\r\n");
            p.closedWithin(10000);
        });
    Client c;
    ASSERT_EQ(c.open(s.port()), 220);
    // The server sent no code at all; the 500 is the client's own answer to a line it cannot
    // parse.
    EXPECT_EQ(c.run([&] { return c.x->noop(&FtpRecorder::onCommand, &c.r); }), 500);
}

TEST(FtpConnection, SilentServerEndsTheOpenWithTheConnectTimeout)
{
    ScriptedServer s([](Peer& p) { p.closedWithin(10000); });
    Client c;
    // The first value limits the open, which includes the wait for the greeting. It has to run out
    // well before the 20000 ms limit of run(), or the result would be -101.
    c.x->setTimeouts(300, 0);
    EXPECT_EQ(c.open(s.port()), -1);
    EXPECT_EQ(c.x->getCloseReason(), inet::CloseReason::TimedOut);
    EXPECT_FALSE(c.x->isOpen());
}

TEST(FtpConnection, SilentServerEndsACommandWithTheIdleTimeout)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("220 ready\r\n");
            p.closedWithin(10000);
        });
    Client c;
    // Here the second value is set, which limits the wait for a reply once the connection is open.
    c.x->setTimeouts(0, 300);
    ASSERT_EQ(c.open(s.port()), 220);
    EXPECT_EQ(c.run([&] { return c.x->noop(&FtpRecorder::onCommand, &c.r); }), -1);
    EXPECT_EQ(c.x->getCloseReason(), inet::CloseReason::TimedOut);
    // The NOOP gets -1 through its own callback, and the terminate callback reports the loss of
    // the connection separately.
    ASSERT_TRUE(inet::test::pumpUntil([&] { return !c.r.aTerminate.empty(); }));
    EXPECT_EQ(c.r.aTerminate, std::vector<int>{421});
}

TEST(FtpConnection, OpenThatCannotResolveOrConnect)
{
    // One client makes all three attempts, so a failed open must leave it able to try again.
    Client c;
    // Port 0 means 21, where nothing listens here.
    EXPECT_EQ(c.open(0), -7);
    // An empty host name is refused by the call itself, hence the recorder's -100 and no callback.
    EXPECT_EQ(c.r.run([&] { return c.x->open("", 21, &FtpRecorder::onCommand, &c.r); }), -100);
    EXPECT_EQ(c.r.run([&] { return c.x->open("0.0.0.0", 21, &FtpRecorder::onCommand, &c.r); }), -3);
    EXPECT_FALSE(c.x->isOpen());
}

TEST(FtpConnection, ListTypeFromTheDirectory)
{
    using C = inet::INetFTPConnection;
    // One letter before the colon makes a drive, so "C:" is DOS, while "Cx:/y" has two and counts
    // as Unix for its slash. An empty name gives NOTKNOWN, a name without any mark UNKNOWN.
    struct Dir
    {
        const char* pName;
        C::ListType e;
    } aCases[] = {
        {"/home/u", C::LISTTYPE_UNIX},    {"C:/x", C::LISTTYPE_DOS},
        {"C:", C::LISTTYPE_DOS},          {"a\\b", C::LISTTYPE_DOS},
        {"DISK$U:[ME]", C::LISTTYPE_VMS}, {"plain", C::LISTTYPE_UNKNOWN},
        {"", C::LISTTYPE_NOTKNOWN},       {"Cx:/y", C::LISTTYPE_UNIX},
    };
    for (const Dir& d : aCases)
        EXPECT_EQ(inet::INetFTPConnection_Impl::listTypeOf(d.pName), d.e) << d.pName;
}

} // namespace
