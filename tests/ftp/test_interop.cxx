// The FTP connection against vsftpd: logins, directory commands, stores and
// retrieves with restart offsets, listings, the server's refusals, local
// failures on the data connection, ABOR, and all of it through dante.
#include "ftp_recorder.hxx"
#include "support/peers.hxx"

#include <inet/ftp/ftpconnection.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using inet::DmLockBytes;
using inet::DmLockBytesRef;
using inet::INetFTPConnection;
using inet::INetFTPDirentry;
using inet::ORef;
using inet::String;
using inet::test::FtpRecorder;

namespace
{

// The fixed seed gives the same bytes on every run, so a failed comparison can be repeated.
std::string randomBytes(size_t n, unsigned nSeed)
{
    std::mt19937 aGen(nSeed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(aGen());
    return s;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string readFile(const std::string& rPath)
{
    std::ifstream f(rPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string& rPath, const std::string& rData)
{
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // function returns. Existing content is replaced.
    std::ofstream(rPath, std::ios::binary) << rData;
}

std::string bytesOf(DmLockBytes& r)
{
    inet::DmLockBytesStat aStat{0};
    r.Stat(&aStat);
    std::string s(aStat.nSize, '\0');
    size_t nRead = 0;
    r.ReadAt(0, &s[0], s.size(), &nRead);
    // Cuts the string to what was really read, so a short read shows up as a difference in the
    // comparison.
    s.resize(nRead);
    return s;
}

DmLockBytesRef bytes(const std::string& s)
{
    DmLockBytesRef x(new DmLockBytes());
    x->WriteAt(0, s.data(), s.size(), nullptr);
    return x;
}

// Takes nLimit bytes, then refuses.
class RefusingTarget : public DmLockBytes
{
public:
    explicit RefusingTarget(size_t nLimit) : m_nLimit(nLimit) {}
    inet::ErrCode WriteAt(uint64_t nPos, const void* p, size_t n, size_t* pWritten) override
    {
        // A write that would cross the limit is refused whole, not shortened. With a limit of
        // 100000, 4096 bytes at 98304 would end at 102400, so none of them are stored.
        if (nPos + n > m_nLimit)
            return inet::IO_CANT_WRITE;
        return DmLockBytes::WriteAt(nPos, p, n, pWritten);
    }

private:
    size_t m_nLimit;
};

// Gives nLimit bytes, then fails to read.
class FailingSource : public DmLockBytes
{
public:
    explicit FailingSource(size_t nLimit) : m_nLimit(nLimit) {}
    inet::ErrCode ReadAt(uint64_t nPos, void* p, size_t n, size_t* pRead) const override
    {
        // Reads up to the limit succeed, the last one short: with a limit of 200000, 8192 bytes
        // asked for at 196608 give 3392. The next read starts at 200000 and fails.
        if (nPos >= m_nLimit)
            return inet::IO_CANT_READ;
        std::memset(p, 'x', n);
        *pRead = std::min<size_t>(n, m_nLimit - static_cast<size_t>(nPos));
        return inet::ERRCODE_NONE;
    }
    inet::ErrCode Stat(inet::DmLockBytesStat* pStat) const override
    {
        // Claims 1 GiB, far beyond the limit, so the store keeps reading until it meets the error
        // and does not see an ordinary end of data.
        pStat->nSize = 1 << 30;
        return inet::ERRCODE_NONE;
    }

private:
    size_t m_nLimit;
};

// Each test gets a new fixture, and with it a fresh connection and an empty recorder. The files
// and directories on the server are shared, so tests clear leftovers themselves or accept them.
class FtpInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pPeer = std::make_unique<inet::test::Peer>("vsftpd");
        if (!m_pPeer->available())
        {
            // In CI a missing server counts as a failure, so the suite cannot pass there by
            // skipping; elsewhere the tests are skipped. Either macro leaves SetUp(), and
            // GoogleTest then does not run the test body.
            if (inet::test::inCI())
                FAIL() << "peer vsftpd is not running";
            GTEST_SKIP() << "peer vsftpd is not running";
        }
        if (m_pPeer->get("FTP_PASSWORD").empty())
            GTEST_SKIP() << "vsftpd runs without the test account (not started as root)";
        // The server's files are also reachable through this local path, which lets the tests
        // prepare and check them without using FTP.
        m_aHome = m_pPeer->get("FTPHOME");
        ASSERT_TRUE(INetFTPConnection::createInstance(x));
        x->setTerminateCallback(&FtpRecorder::onTerminate, &r);
        x->setTransferCallback(&FtpRecorder::onTransfer, &r);
    }
    void TearDown() override
    {
        // TearDown() also runs after SetUp() has skipped or failed, when x may not have been
        // created. The result of the close is ignored, as the test has already made its checks.
        if (x.is() && x->isOpen())
            r.run([&] { return x->close(&FtpRecorder::onCommand, &r); });
    }
    int open()
    {
        return r.run([&] { return x->open(m_pPeer->host().c_str(), m_pPeer->port(), cb(), &r); });
    }
    // Opens the connection and logs in with the test account. A test that wants the anonymous
    // account calls open() and sends the user name itself.
    void login()
    {
        ASSERT_EQ(open(), 220);
        ASSERT_EQ(run([&] { return x->loginUsername(m_pPeer->get("FTP_USER").c_str(), cb(), &r); }),
                  331);
        ASSERT_EQ(
            run([&] { return x->loginPassword(m_pPeer->get("FTP_PASSWORD").c_str(), cb(), &r); }),
            230);
        ASSERT_TRUE(x->isLoggedIn());
    }
    // Allows 30 s instead of the recorder's 20, since some of the commands move many megabytes.
    template <class F> int run(F&& f, unsigned long nMs = 30000) { return r.run(f, nMs); }
    static INetFTPCallback cb() { return &FtpRecorder::onCommand; }
    // Copies the entries and deletes the originals, so callers have nothing to free. With an empty
    // path it lists the current directory.
    std::vector<INetFTPDirentry> list(const char* pPath = "")
    {
        inet::List aList;
        EXPECT_EQ(run([&] { return x->getNameList(pPath, aList, cb(), &r); }), 226);
        std::vector<INetFTPDirentry> v;
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetFTPDirentry*>(aList.GetObject(i));
            v.push_back(*e);
            delete e;
        }
        return v;
    }
    // The result points into v, so it is valid while that vector exists unchanged. Callers
    // therefore keep the list in a variable.
    static const INetFTPDirentry* find(const std::vector<INetFTPDirentry>& v, const char* pName)
    {
        for (const INetFTPDirentry& e : v)
            if (std::string(e.m_aName.GetBuffer()) == pName)
                return &e;
        return nullptr;
    }

    std::unique_ptr<inet::test::Peer> m_pPeer;
    std::string m_aHome;
    ORef<INetFTPConnection> x;
    FtpRecorder r;
};

TEST_F(FtpInterop, DirectoryCommands)
{
    login();
    // The login says nothing about the form of the server's listings. The type becomes known from
    // the directory in the PWD reply, here "/", which marks Unix.
    EXPECT_EQ(x->getListType(), INetFTPConnection::LISTTYPE_NOTKNOWN);
    EXPECT_EQ(run([&] { return x->getCurDir(cb(), &r); }), 257);
    EXPECT_EQ(std::string(x->getCurDir().GetBuffer()), "/");
    EXPECT_EQ(x->getListType(), INetFTPConnection::LISTTYPE_UNIX);
    run([&] { return x->removeDir("d1", cb(), &r); }); // left from an earlier run
    run([&] { return x->removeDir("d2", cb(), &r); });
    EXPECT_EQ(run([&] { return x->makeDir("d1", cb(), &r); }), 257);
    EXPECT_EQ(run([&] { return x->setCurDir("d1", cb(), &r); }), 250);
    // A change of directory drops the remembered name, which stays empty until the server is asked
    // again.
    EXPECT_TRUE(x->getCurDir().IsEmpty());
    EXPECT_EQ(run([&] { return x->getCurDir(cb(), &r); }), 257);
    EXPECT_EQ(std::string(x->getCurDir().GetBuffer()), "/d1");
    // vsftpd doubles a quote in the name.
    EXPECT_EQ(run([&] { return x->makeDir("q\"d", cb(), &r); }), 257);
    EXPECT_EQ(run([&] { return x->setCurDir("q\"d", cb(), &r); }), 250);
    EXPECT_EQ(run([&] { return x->getCurDir(cb(), &r); }), 257);
    // The client has to turn the doubled quote of the reply back into a single one to get the real
    // name.
    EXPECT_EQ(std::string(x->getCurDir().GetBuffer()), "/d1/q\"d");
    // Leaves the directory before it is removed. The absolute path does not depend on where the
    // session stands.
    EXPECT_EQ(run([&] { return x->setCurDir("/d1", cb(), &r); }), 250);
    EXPECT_EQ(run([&] { return x->removeDir("q\"d", cb(), &r); }), 250);
    EXPECT_EQ(run([&] { return x->setCurDir("/", cb(), &r); }), 250);
    // 350 asks for the second half of the rename, so renameTo() has to be the next command.
    EXPECT_EQ(run([&] { return x->renameFrom("d1", cb(), &r); }), 350);
    EXPECT_EQ(run([&] { return x->renameTo("d2", cb(), &r); }), 250);
    EXPECT_EQ(run([&] { return x->removeDir("d2", cb(), &r); }), 250);
    EXPECT_EQ(run([&] { return x->setCurDir("nowhere", cb(), &r); }), 550);
    EXPECT_EQ(run([&] { return x->setTypeImage(cb(), &r); }), 200);
    EXPECT_EQ(x->getDataType(), INetFTPConnection::DATATYPE_IMAGE);
    EXPECT_EQ(run([&] { return x->setTypeAscii(cb(), &r); }), 200);
    // The stored type follows the successful replies, first to image and then back to ASCII.
    EXPECT_EQ(x->getDataType(), INetFTPConnection::DATATYPE_ASCII);
    EXPECT_EQ(run([&] { return x->noop(cb(), &r); }), 200);
    EXPECT_EQ(r.last().aText, "NOOP ok.\n");
    EXPECT_EQ(run([&] { return x->close(cb(), &r); }), 221);
    EXPECT_FALSE(x->isOpen());
    ASSERT_TRUE(inet::test::pumpUntil([&] { return !r.aTerminate.empty(); }));
    EXPECT_EQ(r.aTerminate, std::vector<int>{421});
}

TEST_F(FtpInterop, StoreRetrieveAndResume)
{
    login();
    // Random bytes contain line-end characters, which an ASCII transfer may convert. Image type
    // keeps them unchanged.
    ASSERT_EQ(run([&] { return x->setTypeImage(cb(), &r); }), 200);
    const std::string aData = randomBytes(300000, 1);
    DmLockBytesRef xSource = bytes(aData);
    EXPECT_EQ(run([&] { return x->store(xSource.get(), "big.bin", 0, cb(), &r); }), 226);
    EXPECT_EQ(x->getStoreCount(), aData.size());
    EXPECT_EQ(readFile(m_aHome + "/big.bin"), aData);

    DmLockBytesRef xTarget(new DmLockBytes());
    EXPECT_EQ(run([&] { return x->retrieve("big.bin", xTarget.get(), 0, cb(), &r); }), 226);
    EXPECT_EQ(x->getRetrieveCount(), aData.size());
    EXPECT_EQ(bytesOf(*xTarget), aData);

    // Resume a retrieve: the target holds the first 100,000 bytes and
    // stale bytes after them.
    DmLockBytesRef xPart = bytes(aData.substr(0, 100000) + std::string(50000, 's'));
    EXPECT_EQ(run([&] { return x->retrieve("big.bin", xPart.get(), 100000, cb(), &r); }), 226);
    // 300000 - 100000 = 200000 bytes travel. They overwrite the 50000 stale ones and bring the
    // target to its full size.
    EXPECT_EQ(x->getRetrieveCount(), aData.size() - 100000);
    EXPECT_EQ(bytesOf(*xPart), aData);

    // Resume a store: the server has the first half.
    DmLockBytesRef xHalf = bytes(aData.substr(0, 150000));
    EXPECT_EQ(run([&] { return x->store(xHalf.get(), "resumed.bin", 0, cb(), &r); }), 226);
    // The offset applies to both sides: the source is read from byte 150000 and the server
    // continues its file there, so 150000 bytes are sent.
    EXPECT_EQ(run([&] { return x->store(xSource.get(), "resumed.bin", 150000, cb(), &r); }), 226);
    EXPECT_EQ(x->getStoreCount(), aData.size() - 150000);
    EXPECT_EQ(readFile(m_aHome + "/resumed.bin"), aData);

    // An empty source.
    DmLockBytesRef xEmpty(new DmLockBytes());
    EXPECT_EQ(run([&] { return x->store(xEmpty.get(), "empty.bin", 0, cb(), &r); }), 226);
    EXPECT_EQ(readFile(m_aHome + "/empty.bin"), "");

    EXPECT_EQ(run([&] { return x->remove("resumed.bin", cb(), &r); }), 250);
    // The 250 also shows that the empty file was really created, which an empty string from
    // readFile() cannot tell.
    EXPECT_EQ(run([&] { return x->remove("empty.bin", cb(), &r); }), 250);
    // The second attempt fails because the first one did delete the file.
    EXPECT_EQ(run([&] { return x->remove("resumed.bin", cb(), &r); }), 550);
}

TEST_F(FtpInterop, ListingsNlstFirstLongFormOnceTheTypeIsKnown)
{
    writeFile(m_aHome + "/listed.txt", "12345");
    login();
    // Before PWD: NLST, names only.
    std::vector<INetFTPDirentry> aNames = list();
    const INetFTPDirentry* e = find(aNames, "listed.txt");
    ASSERT_NE(e, nullptr);
    // NLST gives names without sizes, and the entry has to say so instead of showing 0.
    EXPECT_EQ(e->m_nSize, INetFTPDirentry::SIZE_UNKNOWN);
    ASSERT_EQ(run([&] { return x->getCurDir(cb(), &r); }), 257);
    // The result is ignored because the directory may be left from an earlier run.
    run([&] { return x->makeDir("listdir", cb(), &r); });
    std::vector<INetFTPDirentry> aLong = list();
    e = find(aLong, "listed.txt");
    ASSERT_NE(e, nullptr);
    // The long form carries the size, matching the five bytes written above.
    EXPECT_EQ(e->m_nSize, 5u);
    EXPECT_EQ(e->m_nFlags, 0u);
    e = find(aLong, "listdir");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_nFlags, static_cast<uint32_t>(INetFTPDirentry::FLAG_DIRECTORY));
    EXPECT_EQ(run([&] { return x->removeDir("listdir", cb(), &r); }), 250);
}

// The server turns down the file after the client has prepared for a data connection. The command
// must end with the server's code and not wait for a connection that does not come.
TEST_F(FtpInterop, ServerRefusalsEndDataCommands)
{
    login();
    DmLockBytesRef xTarget(new DmLockBytes());
    EXPECT_EQ(run([&] { return x->retrieve("missing.bin", xTarget.get(), 0, cb(), &r); }), 550);
    DmLockBytesRef xSource = bytes("data");
    EXPECT_EQ(run([&] { return x->store(xSource.get(), "/no/such/dir/f", 0, cb(), &r); }), 553);
    // The connection goes on.
    EXPECT_EQ(run([&] { return x->noop(cb(), &r); }), 200);
    // The text proves that this is the NOOP's own reply and not a late one from the failed store.
    EXPECT_EQ(r.last().aText, "NOOP ok.\n");
}

TEST_F(FtpInterop, LocalDataFailuresAreTheResultAndTheRepliesAreDrained)
{
    // 4 MiB is far more than the target's limit of 100000 bytes, so the refusal comes in the
    // middle of the transfer.
    const std::string aData = randomBytes(4 << 20, 2);
    writeFile(m_aHome + "/large.bin", aData);
    login();
    ASSERT_EQ(run([&] { return x->setTypeImage(cb(), &r); }), 200);
    // A target that refuses: -15, whatever vsftpd answers (426 alone, then
    // its reply to ABOR).
    DmLockBytesRef xRefusing(new RefusingTarget(100000));
    // The local error takes the place of the server's code as the result. The replies still due
    // are read and dropped, which the NOOP after it checks.
    EXPECT_EQ(run([&] { return x->retrieve("large.bin", xRefusing.get(), 0, cb(), &r); }), -15);
    EXPECT_EQ(run([&] { return x->noop(cb(), &r); }), 200);
    EXPECT_EQ(r.last().aText, "NOOP ok.\n");
    // A source that fails: -11.
    DmLockBytesRef xFailing(new FailingSource(200000));
    EXPECT_EQ(run([&] { return x->store(xFailing.get(), "failed.bin", 0, cb(), &r); }), -11);
    EXPECT_EQ(run([&] { return x->noop(cb(), &r); }), 200);
    EXPECT_EQ(r.last().aText, "NOOP ok.\n");
    // The server may have kept what arrived before the failure, so the partial file is removed
    // whatever the reply.
    run([&] { return x->remove("failed.bin", cb(), &r); });
    std::remove((m_aHome + "/large.bin").c_str());
}

TEST_F(FtpInterop, AbortTransferEndsWithTheServersReplyAndDrainsTheRest)
{
    // 32 MiB make it likely that data is still flowing when the abort goes out.
    const std::string aData = randomBytes(32 << 20, 3);
    writeFile(m_aHome + "/huge.bin", aData);
    login();
    ASSERT_EQ(run([&] { return x->setTypeImage(cb(), &r); }), 200);
    DmLockBytesRef xTarget(new DmLockBytes());
    bool bAborted = false;
    // The callback is a plain function pointer and cannot capture variables, so its state travels
    // through the data pointer.
    struct Hook
    {
        INetFTPConnection* p;
        bool* pAborted;
        static bool onTransfer(INetFTPConnection* pConnection, int32_t, const char*, void* pData)
        {
            auto* h = static_cast<Hook*>(pData);
            // Aborts a single time, and not before the first bytes have arrived, so the data
            // connection is known to be in use.
            if (!*h->pAborted && pConnection->getRetrieveCount() > 0)
                *h->pAborted = pConnection->abortTransfer(true);
            return true;
        }
    } aHook{x.get(), &bAborted};
    x->setTransferCallback(&Hook::onTransfer, &aHook);
    int nCode = run([&] { return x->retrieve("huge.bin", xTarget.get(), 0, cb(), &r); });
    EXPECT_TRUE(bAborted);
    // Either code is right: the server may notice the abort during the transfer or after it has
    // sent its last data.
    EXPECT_TRUE(nCode == 426 || nCode == 226) << nCode;
    EXPECT_LT(x->getRetrieveCount(), aData.size());
    // aHook is a local and is gone by the time TearDown() closes the connection, so the callback
    // must not keep pointing to it.
    x->setTransferCallback(nullptr, nullptr);
    EXPECT_EQ(run([&] { return x->noop(cb(), &r); }), 200);
    EXPECT_EQ(r.last().aText, "NOOP ok.\n");
    std::remove((m_aHome + "/huge.bin").c_str());
}

// Unlike abortTransfer(), abort() gives up the command itself: it reports no final code, and
// whatever the server still sends for it is discarded.
TEST_F(FtpInterop, AbortMidTransferDropsTheCommandAndItsReplies)
{
    const std::string aData = randomBytes(32 << 20, 4);
    writeFile(m_aHome + "/abort.bin", aData);
    login();
    ASSERT_EQ(run([&] { return x->setTypeImage(cb(), &r); }), 200);
    DmLockBytesRef xTarget(new DmLockBytes());
    struct Hook
    {
        bool bAborted = false;
        static bool onTransfer(INetFTPConnection* pConnection, int32_t, const char*, void* pData)
        {
            auto* h = static_cast<Hook*>(pData);
            // Calls abort() from inside the connection's own callback, so the connection has to
            // survive losing its current command there.
            if (!h->bAborted)
                h->bAborted = pConnection->abort();
            return true;
        }
    } aHook;
    x->setTransferCallback(&Hook::onTransfer, &aHook);
    size_t nFinals = r.finals();
    // Started directly, because run() would wait for a final callback that an aborted command does
    // not get.
    ASSERT_TRUE(x->retrieve("abort.bin", xTarget.get(), 0, cb(), &r));
    ASSERT_TRUE(inet::test::pumpUntil([&] { return aHook.bAborted; }));
    x->setTransferCallback(nullptr, nullptr);
    // No callback for the aborted command; the next one gets its own reply.
    EXPECT_EQ(run([&] { return x->noop(cb(), &r); }), 200);
    EXPECT_EQ(r.last().aText, "NOOP ok.\n");
    // The one new final callback is the NOOP's. A late reply to the retrieve would have made it
    // two.
    EXPECT_EQ(r.finals(), nFinals + 1);
    std::remove((m_aHome + "/abort.bin").c_str());
}

TEST_F(FtpInterop, AnonymousReadsAndMayNotWrite)
{
    ASSERT_EQ(open(), 220);
    // This account needs no password: the user name alone brings the 230.
    ASSERT_EQ(run([&] { return x->loginUsername("anonymous", cb(), &r); }), 230);
    DmLockBytesRef xTarget(new DmLockBytes());
    EXPECT_EQ(run([&] { return x->retrieve("hello.txt", xTarget.get(), 0, cb(), &r); }), 226);
    EXPECT_EQ(bytesOf(*xTarget), "Hello over FTP.\n");
    DmLockBytesRef xSource = bytes("x");
    // The refusal comes as the result of the store, so the data command ends properly although no
    // file is written.
    EXPECT_EQ(run([&] { return x->store(xSource.get(), "up.txt", 0, cb(), &r); }), 550);
}

// The retrieve and the listing need data connections of their own, so this covers more than the
// control connection behind the gateway.
TEST_F(FtpInterop, ThroughDante)
{
    INET_REQUIRE_PEER(aDante, "dante");
    // Set before the open, since that is when the connection to the server is made.
    x->setSocksGateway(aDante.host().c_str(), aDante.port());
    EXPECT_TRUE(x->hasSocksGateway());
    ASSERT_EQ(open(), 220);
    ASSERT_EQ(run([&] { return x->loginUsername("anonymous", cb(), &r); }), 230);
    DmLockBytesRef xTarget(new DmLockBytes());
    EXPECT_EQ(run([&] { return x->retrieve("hello.txt", xTarget.get(), 0, cb(), &r); }), 226);
    EXPECT_EQ(bytesOf(*xTarget), "Hello over FTP.\n");
    // Makes the list type known, so the listing that follows uses the long form.
    ASSERT_EQ(run([&] { return x->getCurDir(cb(), &r); }), 257);
    std::vector<INetFTPDirentry> v = list();
    EXPECT_NE(find(v, "hello.txt"), nullptr);
}

TEST_F(FtpInterop, AGatewayThatIsNotThereFailsTheOpen)
{
    x->setSocksGateway("127.0.0.1", 1); // nothing listens on port 1
    // The server itself is running, so a result other than 220 shows that the client does not fall
    // back to a direct connection. The code is the same -7 as for a server that cannot be reached.
    EXPECT_EQ(open(), -7);
}

} // namespace
