// `inet ftp ls|get|put|rm|mkdir|mv [OPTIONS] ftp://[USER@]HOST[:PORT]/PATH`:
// lists a directory, downloads or uploads a file (--resume continues with
// REST), deletes, makes a directory or renames, in active mode. Without a
// user the login is anonymous; otherwise the password comes from
// INET_PASSWORD, a netrc file or a prompt, never from the command line.
#include "command.hxx"
#include "common.hxx"

#include <inet/ftp/ftpconnection.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/tcp/codes.hxx>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using inet::INetFTPConnection;
using inet::INetFTPDirentry;
using namespace inet::tool;

// Runs one FTP job per call: runFtp checks the arguments and opens the local file, logs in, sends
// the commands of the job and turns the result into an exit code. Each command is started on the
// connection with the same FtpSession as callback data; FtpRun::step then waits for FtpSession::on
// to fill it and judges the code. A positive result is the accepted reply code and lets the job go
// on, a negative one is an exit code that ends it. FileBytes is the local end of a transfer and
// keeps the errno of a failed read or write.
constexpr const char* kTool = "inet ftp";

void help()
{
    outf("usage: inet ftp ls [OPTIONS] ftp://[USER@]HOST[:PORT]/[DIR]\n"
         "       inet ftp get [--resume] [OPTIONS] ftp://[USER@]HOST[:PORT]/FILE [LOCAL|-]\n"
         "       inet ftp put [--resume] [OPTIONS] LOCAL ftp://[USER@]HOST[:PORT]/FILE\n"
         "       inet ftp rm|mkdir [OPTIONS] ftp://[USER@]HOST[:PORT]/PATH\n"
         "       inet ftp mv [OPTIONS] ftp://[USER@]HOST[:PORT]/PATH NEWPATH\n"
         "\n"
         "Logs in to an FTP server (port 21 unless given; anonymous without a user)\n"
         "and, with data connections in active mode (PORT):\n"
         "  ls     prints one line per entry: TYPE SIZE DATE TIME NAME, TYPE d (directory),\n"
         "         l (link) or - (file), SIZE in bytes or - when unknown, DATE and TIME\n"
         "         local to the server (YYYY-MM-DD HH:MM)\n"
         "  get    downloads FILE to LOCAL (default: its last name; '-': standard output)\n"
         "  put    uploads LOCAL to FILE\n"
         "  rm     deletes the file PATH;  mkdir  makes the directory PATH\n"
         "  mv     renames PATH to NEWPATH\n"
         "  --resume  get: continue after the bytes LOCAL has; put: after the bytes the\n"
         "            server's FILE has (REST)\n"
         "\n"
         "The password comes from INET_PASSWORD, from --netrc, or from a prompt on the\n"
         "terminal that names the user and host; never from the command line or the URL.\n"
         "\n"
         "options:\n%s\n%s",
         kCommonOptionsHelp, kExitCodesHelp);
}

// A local file as lock bytes.
class FileBytes : public inet::DmLockBytes
{
public:
    explicit FileBytes(int fd) : m_nFd(fd) {}
    ~FileBytes() override
    {
        // Descriptors 0 to 2 are the standard streams and stay open; get with '-' hands in 1. A
        // higher one is owned by this object, so the caller must not close it.
        if (m_nFd > 2)
            ::close(m_nFd);
    }
    inet::ErrCode ReadAt(uint64_t nPos, void* p, size_t n, size_t* pRead) const override
    {
        // pread takes its position from nPos and leaves the descriptor's own offset alone. A short
        // read is a success with the true count in *pRead, which is 0 at the end of the file.
        ssize_t k = ::pread(m_nFd, p, n, static_cast<off_t>(nPos));
        if (k < 0)
        {
            m_nErrno = errno;
            return inet::IO_CANT_READ;
        }
        if (pRead)
            *pRead = static_cast<size_t>(k);
        return inet::ERRCODE_NONE;
    }
    inet::ErrCode WriteAt(uint64_t nPos, const void* p, size_t n, size_t* pWritten) override
    {
        size_t nDone = 0;
        // One call may take fewer bytes than asked, so the loop goes on from what is done. With n
        // = 10 and nPos = 100, a first pwrite that takes 4 is followed by one for 6 bytes at
        // position 104. On failure *pWritten holds the bytes written before it.
        while (nDone < n)
        {
            // A pipe has no positions and pwrite fails on it, so there nPos is ignored and the
            // bytes go out in the order of the calls; the caller must write without gaps or steps
            // back.
            ssize_t k = m_bPipe ? ::write(m_nFd, static_cast<const char*>(p) + nDone, n - nDone)
                                : ::pwrite(m_nFd, static_cast<const char*>(p) + nDone, n - nDone,
                                           static_cast<off_t>(nPos + nDone));
            if (k <= 0)
            {
                m_nErrno = errno;
                if (pWritten)
                    *pWritten = nDone;
                return inet::IO_CANT_WRITE;
            }
            nDone += static_cast<size_t>(k);
        }
        if (pWritten)
            *pWritten = n;
        return inet::ERRCODE_NONE;
    }
    inet::ErrCode SetSize(uint64_t nSize) override
    {
        return m_bPipe || ::ftruncate(m_nFd, static_cast<off_t>(nSize)) == 0 ? inet::ERRCODE_NONE
                                                                             : inet::IO_CANT_WRITE;
    }
    inet::ErrCode Stat(inet::DmLockBytesStat* pStat) const override
    {
        struct stat st;
        // Size 0 stands for a pipe and for a failed fstat alike, with success returned in both
        // cases. A resumed get takes this size as its offset, so 0 means fetching the whole file.
        pStat->nSize = !m_bPipe && ::fstat(m_nFd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        return inet::ERRCODE_NONE;
    }
    void setPipe() { m_bPipe = true; }
    int lastErrno() const { return m_nErrno; }

private:
    int m_nFd;
    bool m_bPipe = false;
    // Mutable because the const ReadAt records its errno too. A later success does not clear it.
    mutable int m_nErrno = 0;
};

// The outcome of the latest command. Its address is the callback data of every command, so step
// has to read it before the next command is started.
struct FtpSession
{
    bool bDone = false;
    int nCode = 0;
    std::string aText;
    static bool on(INetFTPConnection*, int32_t nCode, const char* pText, void* p)
    {
        // The stages of resolving and connecting arrive through the same callback. They do not end
        // the command, so bDone stays false and step keeps waiting; any other code is taken as the
        // end.
        if (nCode == inet::FTP_RESOLVING || nCode == inet::FTP_RESOLVED ||
            nCode == inet::FTP_CONNECTING || nCode == inet::FTP_CONNECTED)
            return true;
        auto* s = static_cast<FtpSession*>(p);
        s->nCode = nCode;
        s->aText = pText ? pText : "";
        s->bDone = true;
        return true;
    }
};

class FtpRun
{
public:
    FtpRun(const Options& rOptions, const Server& rServer, INetFTPConnection& rConn)
        : m_rOptions(rOptions), m_rServer(rServer), m_rConn(rConn), m_aLog(rOptions.bVerbose)
    {
    }

    // The reply code when the command ended with one of the accepted codes
    // (nOk, nAlso); otherwise the exit code as a negative number, with the
    // cause printed.
    int step(const char* pName, bool bStarted, int nOk, int nAlso = 0, bool bLogin = false,
             Meter* pMeter = nullptr, unsigned long nLimitMs = 0)
    {
        // The command was started before step began, as its start is the argument bStarted. Adding
        // the two counts lets one lambda show progress for downloads and uploads; nLimitMs 0
        // selects the general time-out.
        Wait w = waitFor(
            bStarted, m_aSession.bDone, nLimitMs ? nLimitMs : m_rOptions.nTimeoutMs,
            [this] { return m_rConn.getRetrieveCount() + m_rConn.getStoreCount(); }, pMeter);
        if (pMeter)
            pMeter->finish();
        if (w == Wait::NotStarted)
        {
            error(kTool, "%s could not be started", pName);
            return -kExitFailure;
        }
        if (w == Wait::TimedOut)
        {
            // Remembered so that runFtp leaves out QUIT, which would cost another wait on a silent
            // server.
            m_bTimedOut = true;
            error(kTool, "timed out after %lu s while waiting for %s from %s",
                  (nLimitMs ? nLimitMs : m_rOptions.nTimeoutMs) / 1000, pName,
                  m_rServer.name().c_str());
            return -kExitTimeout;
        }
        const FtpSession& s = m_aSession;
        // FTP replies begin at 100, so lower codes come from the connection itself and are not
        // logged as something the server said.
        if (s.nCode >= 100 && s.nCode != inet::FTP_UNPARSABLE)
            m_aLog.received(std::to_string(s.nCode) + " " + printable(s.aText));
        // Testing nAlso first keeps its default 0 from matching a code of 0.
        if (s.nCode == nOk || (nAlso && s.nCode == nAlso))
            return s.nCode;
        switch (s.nCode)
        {
        case inet::FTP_NOT_RESOLVED:
            error(kTool, "%s: cannot resolve host %s", pName, m_rServer.aHost.c_str());
            return -kExitResolve;
        case inet::FTP_CONNECT_FAILED:
            error(kTool, "%s: cannot connect to %s", pName, m_rServer.name().c_str());
            return -kExitConnect;
        case inet::FTP_CLOSED:
            // The connection's own timer may fire before waitFor gives up. The close reason keeps
            // that a time-out, with the same exit code as above, and not a protocol error.
            if (m_rConn.getCloseReason() == inet::CloseReason::TimedOut)
            {
                m_bTimedOut = true;
                error(kTool, "timed out while waiting for %s from %s", pName,
                      m_rServer.name().c_str());
                return -kExitTimeout;
            }
            error(kTool, "%s: connection closed (%s)", pName, m_rServer.name().c_str());
            return -kExitProtocol;
        case inet::FTP_SEND_FAILED:
            error(kTool, "%s: %s", pName, inet::describe(inet::CodeFamily::Ftp, s.nCode));
            return -kExitFailure;
        case inet::FTP_TARGET_REFUSED:
            error(kTool, "%s: cannot write the file", pName);
            return -kExitWrite;
        case inet::FTP_UNPARSABLE:
            error(kTool, "%s: unreadable reply from %s", pName, m_rServer.name().c_str());
            return -kExitProtocol;
        }
        error(kTool, "%s refused: %d %s", pName, s.nCode, printable(s.aText).c_str());
        // 530 counts as a failed login for USER and PASS, which set bLogin: after PASS it gives
        // -kExitLogin, after RETR -kExitRefused.
        return bLogin && s.nCode == 530 ? -kExitLogin : -kExitRefused;
    }

    FtpSession& session() { return m_aSession; }
    const Dialogue& log() const { return m_aLog; }
    bool timedOut() const { return m_bTimedOut; }

private:
    const Options& m_rOptions;
    const Server& m_rServer;
    INetFTPConnection& m_rConn;
    Dialogue m_aLog;
    FtpSession m_aSession;
    bool m_bTimedOut = false;
};

// Aborts a command still current when the scope ends (a sink outlives it).
struct AbortGuard
{
    INetFTPConnection* p;
    ~AbortGuard() { p->abort(); }
};

std::string lastName(const std::string& rPath)
{
    // 'pub/a.txt' gives 'a.txt', and a path without a slash comes back whole. 'pub/' gives an
    // empty string, which runFtp refuses as a local name.
    size_t n = rPath.find_last_of('/');
    return n == std::string::npos ? rPath : rPath.substr(n + 1);
}

int runFtp(int argc, char** argv)
{
    Options aOptions;
    bool bResume = false;
    std::vector<std::string> aArgs;
    const auto take = [&](int& i)
    {
        std::string a = argv[i];
        if (a == "--resume")
            bResume = true;
        else if (a.size() > 1 && a[0] == '-')
            return usageError(kTool, "unknown option %s", a.c_str());
        else
            aArgs.push_back(a);
        return 0;
    };
    if (auto nExit = readArguments(argc, argv, 1, kTool, help, aOptions, take))
        return *nExit;
    if (aArgs.empty())
        return usageError(kTool, "no command given");
    const std::string aCmd = aArgs[0];
    // The number of arguments with the command itself counted: 'ls URL' makes 2, 'put LOCAL URL'
    // makes 3. For get, 2 is the least, and the check below allows a third, LOCAL. 0 marks an
    // unknown command.
    size_t nWant = aCmd == "ls" || aCmd == "rm" || aCmd == "mkdir" ? 2
                   : aCmd == "mv" || aCmd == "put"                 ? 3
                   : aCmd == "get"                                 ? 2
                                                                   : 0;
    if (!nWant)
        return usageError(kTool, "unknown command '%s'", aCmd.c_str());
    if (aArgs.size() < nWant || aArgs.size() > (aCmd == "get" ? 3 : nWant))
        return usageError(kTool, "%s: wrong number of arguments (see --help)", aCmd.c_str());
    if (bResume && aCmd != "get" && aCmd != "put")
        return usageError(kTool, "--resume goes with get and put only");
    const std::string& aUrl = aCmd == "put" ? aArgs[2] : aArgs[1];
    Server aServer;
    std::string aError;
    if (!parseUrl(aUrl, {inet::INetProtocol::Ftp}, true, aServer, aError))
        return usageError(kTool, "%s", aError.c_str());
    // The path as the server takes it: relative to the login directory
    // after the URL's first slash.
    std::string aPath = aServer.aPath.size() > 1 ? aServer.aPath.substr(1) : "";
    // '/pub/a' has become 'pub/a', and '//pub/a' the absolute '/pub/a'. '/' leaves an empty path,
    // which is good for ls alone.
    if (aPath.empty() && aCmd != "ls")
        return usageError(kTool, "%s needs a path in the URL", aCmd.c_str());

    // The local file before the connection.
    inet::DmRef<FileBytes> xFile;
    std::string aLocal;
    if (aCmd == "get")
    {
        aLocal = aArgs.size() == 3 ? aArgs[2] : lastName(aPath);
        if (aLocal.empty())
            return usageError(kTool, "no local file name in '%s'", aPath.c_str());
        if (aLocal == "-")
        {
            if (bResume)
                return usageError(kTool, "--resume needs a file, not standard output");
            xFile = new FileBytes(1);
            xFile->setPipe();
        }
        else
        {
            // --resume leaves out O_TRUNC because the bytes already there set the offset later.
            // O_CREAT lets it start with a missing file too, which then counts as 0 bytes.
            int fd = ::open(aLocal.c_str(), O_RDWR | O_CREAT | (bResume ? 0 : O_TRUNC), 0644);
            if (fd < 0)
            {
                error(kTool, "cannot open %s: %s", aLocal.c_str(), std::strerror(errno));
                return kExitWrite;
            }
            xFile = new FileBytes(fd);
        }
    }
    else if (aCmd == "put")
    {
        aLocal = aArgs[1];
        int fd = ::open(aLocal.c_str(), O_RDONLY);
        if (fd < 0)
        {
            error(kTool, "cannot open %s: %s", aLocal.c_str(), std::strerror(errno));
            return kExitFailure;
        }
        xFile = new FileBytes(fd);
    }

    std::string aPassword;
    // With --netrc, getPassword is asked even when the URL names no user. An anonymous login skips
    // it, and aPassword stays empty.
    bool bAnonymous = aServer.aUser.empty() && !aOptions.bNetrc;
    if (bAnonymous)
        aServer.aUser = "anonymous";
    else if (!getPassword(aOptions, kTool, aServer, aPassword))
        return kExitUsage;

    inet::ORef<INetFTPConnection> x;
    INetFTPConnection::createInstance(x);
    // Declared after xFile and x, so on every later way out the abort runs while the file and the
    // connection still exist.
    AbortGuard aGuard{x.get()};
    x->setTimeouts(aOptions.nConnectTimeoutMs, aOptions.nTimeoutMs);
    FtpRun run(aOptions, aServer, *x);
    FtpSession& s = run.session();
    INetFTPCallback cb = &FtpSession::on;

    run.log().note("connecting to " + aServer.name());
    // 220 is the greeting a server sends unasked after the connect, so this step covers both.
    int r = run.step("connect", x->open(aServer.aHost.c_str(), aServer.nPort, cb, &s), 220, 0,
                     false, nullptr, aOptions.nConnectTimeoutMs);
    if (r > 0)
    {
        run.log().sent("USER " + aServer.aUser);
        // 230 means logged in without a password, 331 that one is wanted. On 230 the PASS block is
        // skipped and the job goes on.
        r = run.step("USER", x->loginUsername(aServer.aUser.c_str(), cb, &s), 230, 331, true);
    }
    if (r == 331)
    {
        run.log().sent("PASS ****");
        // Anonymous servers that want a password take any address-like one.
        const char* pPass = bAnonymous ? "anonymous@" : aPassword.c_str();
        r = run.step("PASS", x->loginPassword(pPass, cb, &s), 230, 202, true);
    }
    std::fill(aPassword.begin(), aPassword.end(), '\0');
    if (r > 0 && (aCmd == "get" || aCmd == "put"))
    {
        run.log().sent("TYPE I");
        // Image type moves bytes unchanged, so the offsets of --resume match on both sides; ASCII
        // type may convert line ends.
        r = run.step("TYPE", x->setTypeImage(cb, &s), 200);
    }
    if (r > 0 && (aCmd == "ls" || (aCmd == "put" && bResume)))
    {
        // PWD tells the listing's layout; LIST follows.
        run.log().sent("PWD");
        r = run.step("PWD", x->getCurDir(cb, &s), 257);
    }
    if (r > 0 && aCmd == "ls")
    {
        inet::List aList;
        run.log().sent("LIST " + aPath);
        r = run.step("LIST", x->getNameList(aPath.c_str(), aList, cb, &s), 226, 250);
        // Runs after a failed LIST as well: the list holds plain pointers, and entries read before
        // the failure must be deleted though they are not printed.
        for (size_t i = 0; i < aList.Count(); ++i)
        {
            auto* e = static_cast<INetFTPDirentry*>(aList.GetObject(i));
            if (r > 0)
            {
                const inet::DateTime& d = e->m_aDateTime;
                // The largest 64-bit number has 20 digits, so 24 bytes hold it with its
                // terminator.
                char aSize[24] = "-";
                if (e->m_nSize != INetFTPDirentry::SIZE_UNKNOWN)
                    std::snprintf(aSize, sizeof aSize, "%llu",
                                  static_cast<unsigned long long>(e->m_nSize));
                outf("%c %s %04u-%02u-%02u %02u:%02u %s\n",
                     (e->m_nFlags & INetFTPDirentry::FLAG_DIRECTORY) ? 'd'
                     : (e->m_nFlags & INetFTPDirentry::FLAG_LINK)    ? 'l'
                                                                     : '-',
                     aSize, d.GetYear(), d.GetMonth(), d.GetDay(), d.GetHour(), d.GetMin(),
                     printable(std::string(e->m_aName.GetBuffer(), e->m_aName.Len())).c_str());
            }
            delete e;
        }
    }
    else if (r > 0 && aCmd == "get")
    {
        inet::DmLockBytesStat aStat{0};
        xFile->Stat(&aStat);
        // With 1000 bytes in LOCAL, --resume hands 1000 to retrieve and the dialogue shows REST
        // 1000. A new or empty file gives 0 and a plain RETR.
        uint64_t nOffset = bResume ? aStat.nSize : 0;
        Meter aMeter(aOptions, 0);
        run.log().sent(nOffset ? "REST " + std::to_string(nOffset) + ", RETR " + aPath
                               : "RETR " + aPath);
        r = run.step("RETR", x->retrieve(aPath.c_str(), xFile.get(), nOffset, cb, &s), 226, 250,
                     false, &aMeter);
        if (r == -kExitWrite && xFile->lastErrno())
            error(kTool, "%s: %s", aLocal.c_str(), std::strerror(xFile->lastErrno()));
    }
    else if (r > 0 && aCmd == "put")
    {
        uint64_t nOffset = 0;
        if (bResume)
        {
            // The server's size, from its listing of the file.
            inet::List aList;
            run.log().sent("LIST " + aPath);
            // The result goes to k and not to r, so a refused LIST, as for a file not there yet,
            // does not stop the upload; it then starts at 0.
            int k = run.step("LIST", x->getNameList(aPath.c_str(), aList, cb, &s), 226, 250);
            for (size_t i = 0; i < aList.Count(); ++i)
            {
                auto* e = static_cast<INetFTPDirentry*>(aList.GetObject(i));
                // The size is taken when the listing has exactly one entry, not a directory and of
                // known size; otherwise nOffset stays 0.
                if (k > 0 && aList.Count() == 1 && e->m_nSize != INetFTPDirentry::SIZE_UNKNOWN &&
                    !(e->m_nFlags & INetFTPDirentry::FLAG_DIRECTORY))
                    nOffset = e->m_nSize;
                delete e;
            }
        }
        inet::DmLockBytesStat aStat{0};
        xFile->Stat(&aStat);
        // The meter gets the bytes still to send: 5000 local and 2000 on the server make 3000. The
        // comparison keeps the unsigned difference from wrapping when the server's file is longer.
        Meter aMeter(aOptions, aStat.nSize > nOffset ? aStat.nSize - nOffset : 0);
        run.log().sent(nOffset ? "REST " + std::to_string(nOffset) + ", STOR " + aPath
                               : "STOR " + aPath);
        r = run.step("STOR", x->store(xFile.get(), aPath.c_str(), nOffset, cb, &s), 226, 250, false,
                     &aMeter);
        // step has named the failed command; when reading LOCAL failed, FileBytes has the errno
        // and the system's reason is added.
        if (r == -kExitFailure && xFile->lastErrno())
            error(kTool, "%s: %s", aLocal.c_str(), std::strerror(xFile->lastErrno()));
    }
    else if (r > 0 && aCmd == "rm")
    {
        run.log().sent("DELE " + aPath);
        r = run.step("DELE", x->remove(aPath.c_str(), cb, &s), 250);
    }
    else if (r > 0 && aCmd == "mkdir")
    {
        run.log().sent("MKD " + aPath);
        r = run.step("MKD", x->makeDir(aPath.c_str(), cb, &s), 257);
    }
    else if (r > 0 && aCmd == "mv")
    {
        run.log().sent("RNFR " + aPath);
        // Renaming takes two commands: 350 says the server holds the old path and waits for the
        // new one, so RNTO must follow directly. NEWPATH goes out as typed, without the treatment
        // aPath had.
        r = run.step("RNFR", x->renameFrom(aPath.c_str(), cb, &s), 350);
        if (r > 0)
        {
            run.log().sent("RNTO " + aArgs[2]);
            r = run.step("RNTO", x->renameTo(aArgs[2].c_str(), cb, &s), 250);
        }
    }
    int nExit = r > 0 ? kExitOk : -r;
    if (!run.timedOut() && x->isOpen())
    {
        run.log().sent("QUIT");
        // The result is not used, so a bad answer to QUIT leaves the exit code of the finished job
        // as it is.
        run.step("QUIT", x->close(cb, &s), 221);
    }
    if (!nExit)
        nExit = flushOrReport(kTool);
    return nExit;
}

} // namespace

INET_TOOL_COMMAND(ftp, "list, get, put, delete, make or rename files on an FTP server", runFtp);
