// `inet imap list|status|select|search|fetch|store|copy|append ...
// imap://USER@HOST[:PORT]/MAILBOX`: logs in to an IMAP server and runs one
// command, printing the responses as they arrive. The password comes from
// INET_PASSWORD, a netrc file or a prompt on the terminal, never from the
// command line or the URL.
#include "command.hxx"
#include "common.hxx"

#include <inet/imap/imapclient.hxx>
#include <inet/message/message.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/toolkit.hxx>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace inet;
using namespace inet::tool;

// Prefix of the messages this command prints, also handed to the shared helpers for arguments,
// password and output.
constexpr const char* kTool = "inet imap";

// Handed to readArguments, which needs it as a function without arguments. The two %s take the
// texts on common options and exit codes.
void help()
{
    outf("usage: inet imap COMMAND [ARGS] [OPTIONS] imap://USER@HOST[:PORT]/[MAILBOX]\n"
         "\n"
         "Logs in to an IMAP server (port 143 unless given) and runs one command:\n"
         "  list               one line per mailbox: NAME\n"
         "  status             MAILBOX messages=N recent=N uidnext=N uidvalidity=N unseen=N\n"
         "  select             the mailbox's data as it arrives: exists N, recent N,\n"
         "                     flags (...), uidvalidity N, unseen N\n"
         "  search [KEY...]    the matching message numbers, one per line; keys: all,\n"
         "                     seen, unseen, answered, flagged, deleted, draft, new, old,\n"
         "                     recent, from|to|cc|bcc|subject|body|text WORD,\n"
         "                     larger|smaller N (all when none)\n"
         "  fetch N            message N: its header fields as the library reads them, a\n"
         "                     blank line, then the body as the server sends it\n"
         "  store N +|-|=FLAG...  adds, removes or sets flags (\\Seen, \\Answered,\n"
         "                     \\Flagged, \\Deleted, \\Draft, keywords) and prints\n"
         "                     N flags (...) for each message the server reports\n"
         "  copy N TARGET      copies message N to mailbox TARGET and prints 'copied N'\n"
         "  append FILE        appends the message in FILE and prints 'appended'\n"
         "N is a message number or a range FIRST:LAST (LAST may be *). Every command but\n"
         "list wants the MAILBOX in the URL.\n"
         "\n"
         "The password comes from INET_PASSWORD, from --netrc, or from a prompt on the\n"
         "terminal that names the user and host; never from the command line or the URL.\n"
         "\n"
         "options:\n%s\n%s",
         kCommonOptionsHelp, kExitCodesHelp);
}

// Copies by length, so the text need not end at the first zero byte.
std::string text(const String& r)
{
    return std::string(r.GetBuffer(), r.Len());
}

// A message file read as the APPEND goes; counts what was read.
// The client owns the stream and deletes it when the command ends, so the
// count of bytes read lives with the caller (rRead), who may still read it.
class FileStream : public DmStream
{
public:
    // Takes over the open file and closes it in the destructor. The counter is only referred to
    // and must outlive the stream.
    FileStream(std::FILE* pFile, std::size_t nSize, std::uint64_t& rRead)
        : m_pFile(pFile), m_nSize(nSize), m_rRead(rRead)
    {
        m_rRead = 0;
    }
    ~FileStream() override { std::fclose(m_pFile); }
    std::size_t GetData(void* p, std::size_t n) override
    {
        std::size_t k = std::fread(p, 1, n, m_pFile);
        // Reaching the end also gives a short count; only a real read error is put on the stream.
        if (k < n && std::ferror(m_pFile))
            SetError(IO_CANT_READ);
        // The count is what step watches as progress and what the meter shows during an APPEND.
        m_rRead += k;
        return k;
    }
    std::size_t SeekPos(std::size_t nPos) override
    {
        // Positions past the end are cut to the size: in a 500-byte file, 9999 lands on 500. That
        // also lets a caller learn the length by seeking far ahead. A failed seek reports the old
        // position.
        std::size_t n = nPos < m_nSize ? nPos : m_nSize;
        return std::fseek(m_pFile, long(n), SEEK_SET) == 0 ? n : Tell();
    }

private:
    std::FILE* m_pFile;
    std::size_t m_nSize;
    std::uint64_t& m_rRead;
};

// Body data into a file (the header is printed first, once it is read),
// counted; a failed write refuses the rest.
class SpoolStream : public DmStream
{
public:
    // Borrows the file, which runImap opens and closes. A null file is allowed and makes every
    // write fail.
    SpoolStream(std::FILE* pFile, std::uint64_t& rBytes) : m_pFile(pFile), m_rBytes(rBytes) {}
    std::size_t PutData(const void* p, std::size_t n) override
    {
        // All or nothing: a partial write is reported as 0 bytes and is not counted.
        if (!m_pFile || std::fwrite(p, 1, n, m_pFile) != n)
        {
            SetError(IO_CANT_WRITE);
            return 0;
        }
        // This total feeds both the meter and the idle check in step.
        m_rBytes += n;
        return n;
    }

private:
    std::FILE* m_pFile;
    std::uint64_t& m_rBytes;
};

// Copies the spool file to standard output; false when a write failed.
bool copySpool(std::FILE* pFile)
{
    // The file was being written, and C requires a flush or a seek before it is read. It is then
    // read from its start.
    if (!pFile || std::fflush(pFile) != 0 || std::fseek(pFile, 0, SEEK_SET) != 0)
        return false;
    char a[65536];
    std::size_t n;
    while ((n = std::fread(a, 1, sizeof a, pFile)) > 0)
        if (!out(a, n))
            return false;
    // fread returns 0 both at the end and on an error; only the end counts as success.
    return !std::ferror(pFile);
}

// One session: each command to its end, the responses to a printer.
class ImapRun
{
public:
    // Keeps references to the options and the server, so both must outlive the run.
    ImapRun(const Options& rOptions, const Server& rServer)
        : m_rOptions(rOptions), m_rServer(rServer), m_aLog(rOptions.bVerbose)
    {
        // The client gets the same limits that step applies to its own waiting.
        m_xClient->setTimeouts(rOptions.nConnectTimeoutMs, rOptions.nTimeoutMs);
    }
    // runImap returns early in several places after connecting; this is what drops the connection
    // then, without a LOGOUT.
    ~ImapRun()
    {
        if (m_xClient->hasOpenConnection())
            m_xClient->abortConnection();
    }

    INetIMAPClient& client() { return *m_xClient; }
    const Dialogue& log() const { return m_aLog; }
    // The link given to each command; it brings every response to onResponse.
    Link done() { return LINK(this, ImapRun, onResponse); }
    // The link that supplies a stream for body data; only the FETCH of a message's content uses
    // it.
    Link body() { return LINK(this, ImapRun, onBody); }
    std::uint64_t& bytes() { return m_nBytes; }
    // Where body sections go until the response is complete.
    void setSpool(std::FILE* p) { m_pSpool = p; }

    // 0 when the command ended in OK; otherwise the exit code, the cause
    // printed. bLogin: a refusal is a refused login.
    int step(const char* pName, unsigned long nStarted,
             const std::function<void(const INetIMAPResponse&)>& rPrint = {}, bool bLogin = false,
             Meter* pMeter = nullptr, const std::function<std::uint64_t()>& rProgress = {})
    {
        // The command was started while the arguments of this call were evaluated. The reset
        // therefore relies on responses arriving later, during waitFor; one delivered earlier
        // would be forgotten here.
        m_aPrint = rPrint;
        m_bDone = false;
        m_eEnd = End::None;
        // The client's start codes are sorted out first: these two get a message and an exit code
        // of their own, and anything else but IO_PENDING ends as not started.
        if (nStarted == IO_INVALID_PARAMETER)
        {
            error(kTool, "%s cannot be sent as given", pName);
            return kExitUsage;
        }
        if (nStarted == IO_NOT_SUPPORTED)
        {
            error(kTool, "%s: the server does not allow LOGIN", pName);
            return kExitLogin;
        }
        // While the connection is being opened the connect timeout applies, afterwards the idle
        // one.
        unsigned long nLimit = m_bOpening ? m_rOptions.nConnectTimeoutMs : m_rOptions.nTimeoutMs;
        // The sum grows with each response, each spooled body byte and, for APPEND, each byte read
        // from the file. It shows waitFor that a long transfer is still moving.
        Wait w = waitFor(
            nStarted == IO_PENDING, m_bDone, nLimit,
            [&] { return m_nResponses + m_nBytes + (rProgress ? rProgress() : 0); }, nullptr);
        // Brings the meter to the final count before closing its display, also when the command
        // failed.
        if (pMeter && rProgress)
            pMeter->update(rProgress());
        if (pMeter)
            pMeter->finish();
        // The printers may refer to locals of runImap, so none may stay callable once the step is
        // over.
        m_aPrint = {};
        if (w == Wait::NotStarted)
        {
            error(kTool, "%s could not be started", pName);
            return kExitFailure;
        }
        if (w == Wait::TimedOut)
        {
            error(kTool, "timed out after %lu s while waiting for %s from %s", nLimit / 1000, pName,
                  m_rServer.name().c_str());
            return kExitTimeout;
        }
        // Printers do not report failed writes themselves. The error is picked up here, and it
        // wins over an OK from the server.
        if (int e = outputError())
        {
            error(kTool, "%s: cannot write standard output: %s", pName, std::strerror(e));
            return kExitWrite;
        }
        // Turns the way the command ended into a message and an exit code.
        switch (m_eEnd)
        {
        case End::Ok:
            m_aLog.received("OK " + m_aText);
            return 0;
        case End::Refused:
            m_aLog.received(m_aText);
            // The server's own words are shown, passed through printable because they come from
            // outside.
            error(kTool, "%s refused: %s", pName, printable(m_aText).c_str());
            return bLogin ? kExitLogin : kExitRefused;
        case End::NotResolved:
            error(kTool, "cannot resolve host %s", m_rServer.aHost.c_str());
            return kExitResolve;
        case End::NotConnected:
            error(kTool, "cannot connect to %s", m_rServer.name().c_str());
            return kExitConnect;
        // Covers Closed, and None as well.
        default:
            error(kTool, "%s: connection closed (%s)", pName, m_rServer.name().c_str());
            return kExitProtocol;
        }
    }

    // Set only around the connect step. It selects the connect timeout and lets the untagged
    // greeting end the step.
    void setOpening(bool b) { m_bOpening = b; }

private:
    // Set by finish and read by step. None means no end has been seen; NotResolved and
    // NotConnected arise only while connecting.
    enum class End
    {
        None,
        Ok,
        Refused,
        NotResolved,
        NotConnected,
        Closed
    };

    long onResponse(void* p)
    {
        auto& r = *static_cast<INetIMAPResponse*>(p);
        // Counted before any sorting, so even a response that is otherwise ignored shows that the
        // server is alive.
        ++m_nResponses;
        using R = INetIMAPResponse;
        using O = INetIMAPOpeningResponse;
        switch (r.getType())
        {
        case R::TYPE_OPENING:
        {
            // Only the failing phases end the step; the others are passed over and the wait goes
            // on.
            O::Phase e = static_cast<O&>(r).m_ePhase;
            if (e == O::PHASE_RESOLVE_FAILED)
                finish(End::NotResolved, "");
            else if (e == O::PHASE_CONNECT_FAILED || e == O::PHASE_RECEIVE_FAILED)
                finish(End::NotConnected, "");
            return 0;
        }
        case R::TYPE_STATE:
        {
            auto& s = static_cast<INetIMAPStateResponse&>(r);
            // In IMAP the tagged state response completes a command, while the greeting is
            // untagged and counts only during opening. Other untagged states leave the switch and
            // reach the printer, which is how select gets UIDVALIDITY and UNSEEN.
            if (!s.m_bTagged && !m_bOpening)
                break;
            // PREAUTH is a greeting that says the session is already logged in, so it counts as
            // success; runImap then skips LOGIN.
            bool bOk = s.m_eResult == INetIMAPStateResponse::RESULT_OK ||
                       s.m_eResult == INetIMAPStateResponse::RESULT_PREAUTH;
            finish(bOk ? End::Ok : End::Refused, text(s.getText()));
            return 0;
        }
        case R::TYPE_CLOSED:
            // A close that follows the command's completion, as after LOGOUT, must not overwrite
            // the result.
            if (!m_bDone)
                finish(End::Closed, "");
            return 0;
        default:
            break;
        }
        // Commands without output pass no printer, and calling an empty std::function would throw.
        if (m_aPrint)
            m_aPrint(r);
        return 0;
    }
    // The new stream travels back as the link's return value and is not kept here. It takes the
    // spool file that is set at this moment.
    long onBody(void*) { return reinterpret_cast<long>(new SpoolStream(m_pSpool, m_nBytes)); }
    void finish(End e, const std::string& rText)
    {
        m_eEnd = e;
        m_aText = rText;
        m_bDone = true;
    }

    const Options& m_rOptions;
    const Server& m_rServer;
    Dialogue m_aLog;
    // Initialised before the constructor's body, which already sets the timeouts on it.
    INetIMAPClientRef m_xClient{NewINetImapMailer()};
    std::function<void(const INetIMAPResponse&)> m_aPrint;
    bool m_bDone = false;
    bool m_bOpening = false;
    End m_eEnd = End::None;
    std::string m_aText;
    // These two counters run on through the whole session; step only needs them to change.
    std::uint64_t m_nResponses = 0;
    std::uint64_t m_nBytes = 0;
    // Borrowed from runImap, which replaces it after each fetched message.
    std::FILE* m_pSpool = nullptr;
};

// Reads "3" as 3 to 3, "2:7" as 2 to 7 and "5:*" as 5 to the end. Each number must lie between 1
// and 4294967294, so "0" is refused, and rSet stays untouched on failure.
bool parseSet(const std::string& rText, INetIMAPMessageNumberSet& rSet)
{
    std::size_t n = rText.find(':');
    unsigned long long a = 0, b = 0;
    // Without a colon n is npos, and substr then yields the whole text.
    if (!parseNumber(rText.substr(0, n).c_str(), 1, 0xFFFFFFFEu, a))
        return false;
    if (n == std::string::npos)
        b = a;
    else if (rText.substr(n + 1) == "*")
        b = INetIMAPMessageNumberSet::ToEnd;
    else if (!parseNumber(rText.substr(n + 1).c_str(), 1, 0xFFFFFFFEu, b))
        return false;
    rSet.add_Impl(static_cast<unsigned long>(a), static_cast<unsigned long>(b));
    return true;
}

// Bit i of nFlags belongs to entry i of the table, so the order must not change. 9 is bits 0 and 3
// and gives "(\Answered \Seen)"; no flags at all give "()".
std::string flagText(std::uint32_t nFlags, const INetIMAPFlagKeywordList& rKeywords)
{
    static const char* const aNames[] = {"\\Answered", "\\Flagged", "\\Deleted",
                                         "\\Seen",     "\\Draft",   "\\Recent"};
    std::string s;
    for (unsigned i = 0; i < 6; ++i)
        if (nFlags & (1u << i))
            s += (s.empty() ? "" : " ") + std::string(aNames[i]);
    for (std::size_t i = 0; i < rKeywords.Count(); ++i)
        s += (s.empty() ? "" : " ") + text(rKeywords[i]);
    return "(" + s + ")";
}

// The search words as keys; false (message printed) for a word it does not know.
bool searchKeys(INetIMAPClient& c, const std::vector<std::string>& rWords,
                INetIMAPSearchKeyList& rKeys)
{
    using K = INetIMAPSimpleSearchKey;
    using T = INetIMAPTextSearchKey;
    static const std::pair<const char*, K::Criterium> aSimple[] = {
        {"all", K::ALL},           {"seen", K::SEEN},       {"unseen", K::UNSEEN},
        {"answered", K::ANSWERED}, {"flagged", K::FLAGGED}, {"deleted", K::DELETED},
        {"draft", K::DRAFT},       {"new", K::NEW},         {"old", K::OLD},
        {"recent", K::RECENT}};
    static const std::pair<const char*, T::Property> aText[] = {
        {"from", T::FROM},       {"to", T::TO},     {"cc", T::CC},    {"bcc", T::BCC},
        {"subject", T::SUBJECT}, {"body", T::BODY}, {"text", T::TEXT}};
    // Each turn makes one key from one or two words: "from news unseen" takes words 0 and 1 for
    // the first key and goes on at word 2.
    for (std::size_t i = 0; i < rWords.size(); ++i)
    {
        const std::string& w = rWords[i];
        INetIMAPSearchKey* pKey = nullptr;
        for (auto& r : aSimple)
            if (w == r.first)
                pKey = c.createSimpleSearchKey(r.second);
        // Steps i past the value, while w still refers to the key word. Without a following word
        // no key is made, and the check below refuses the search.
        for (auto& r : aText)
            if (w == r.first && i + 1 < rWords.size())
                pKey = c.createTextSearchKey(r.second, rWords[++i].c_str());
        unsigned long long n = 0;
        // The number is tested before i moves on, so "larger big" makes no key and is reported
        // under the name "larger".
        if ((w == "larger" || w == "smaller") && i + 1 < rWords.size() &&
            parseNumber(rWords[i + 1].c_str(), 0, 0xFFFFFFFFu, n))
        {
            ++i;
            pKey = c.createRFC822SizeSearchKey(w == "larger" ? INetIMAPRFC822SizeSearchKey::LARGER
                                                             : INetIMAPRFC822SizeSearchKey::SMALLER,
                                               static_cast<unsigned long>(n));
        }
        if (!pKey)
        {
            usageError(kTool, "search key '%s' is not known or lacks its value", w.c_str());
            return false;
        }
        // Several keys narrow the search: IMAP returns the messages that match all of them.
        rKeys.Insert(pKey);
    }
    return true;
}

// Prints a fixed choice of fields in a fixed order, not the header as it was sent. Empty fields
// are skipped.
void printHeader(const INetCoreNewsMessage& rMsg)
{
    const std::pair<const char*, const String*> aFields[] = {
        {"Date", &rMsg.GetDate()},
        {"From", &rMsg.GetFrom()},
        {"Sender", &rMsg.GetSender()},
        {"Reply-To", &rMsg.GetReplyTo()},
        {"To", &rMsg.GetTo()},
        {"CC", &rMsg.GetCC()},
        {"Subject", &rMsg.GetSubject()},
        {"Message-ID", &rMsg.GetMessageID()},
        {"MIME-Version", &rMsg.GetMIMEVersion()},
        {"Content-Type", &rMsg.GetContentType()},
        {"Content-Transfer-Encoding", &rMsg.GetContentTransferEncoding()},
        {"Content-Disposition", &rMsg.GetContentDisposition()},
    };
    for (auto& r : aFields)
        if (r.second->Len())
            outf("%s: %s\n", r.first, printable(text(*r.second)).c_str());
    // The blank line separates the header from the body that copySpool writes next.
    outf("\n");
}

// Checks everything that can be checked locally, gets the password, then connects and logs in
// through step. A first chain of branches handles list, status and select, and opens the mailbox
// for the other commands; a second chain runs those. Each stage starts only while nExit is 0, so
// the first failure decides the exit code.
int runImap(int argc, char** argv)
{
    Options aOptions;
    std::vector<std::string> aArgs;
    const auto take = [&](int& i)
    {
        std::string a = argv[i];
        // After "store" and its message number a leading '-' removes a flag, as in store 3 -\Seen,
        // so it is no longer taken for an option. A lone "-" passes everywhere.
        if (a.size() > 1 && a[0] == '-' && !(aArgs.size() >= 2 && aArgs[0] == "store"))
            return usageError(kTool, "unknown option %s", a.c_str());
        aArgs.push_back(a);
        return 0;
    };
    // A value here means the run is over, with that exit code.
    if (auto nExit = readArguments(argc, argv, 1, kTool, help, aOptions, take))
        return *nExit;
    if (aArgs.empty())
        return usageError(kTool, "no command given");
    const std::string aCmd = aArgs[0];
    static const char* const aKnown[] = {"list",  "status", "select", "search",
                                         "fetch", "store",  "copy",   "append"};
    if (std::find_if(std::begin(aKnown), std::end(aKnown),
                     [&](const char* p) { return aCmd == p; }) == std::end(aKnown))
        return usageError(kTool, "unknown command '%s'", aCmd.c_str());
    if (aArgs.size() < 2)
        return usageError(kTool, "no server URL given");
    const std::string aUrl = aArgs.back();
    // The URL comes last and the command first; what lies between are the arguments. For copy 5
    // Archive URL these are "5" and "Archive". The size check above keeps this range valid.
    std::vector<std::string> aRest(aArgs.begin() + 1, aArgs.end() - 1);
    Server aServer;
    std::string aError;
    if (!parseUrl(aUrl, {INetProtocol::Imap}, aCmd != "list", aServer, aError))
        return usageError(kTool, "%s", aError.c_str());
    // Drops the leading slash: "/INBOX" becomes "INBOX", and "/" alone leaves no mailbox.
    std::string aMailbox = aServer.aPath.size() > 1 ? aServer.aPath.substr(1) : "";
    if (aCmd != "list" && aMailbox.empty())
        return usageError(kTool, "%s wants a mailbox in the URL", aCmd.c_str());

    INetIMAPMessageNumberSet aSet;
    // The number of arguments before the URL; list, status and select take none. search and store
    // take a varying number and are exempt below.
    std::size_t nWant = aCmd == "fetch" ? 1 : aCmd == "copy" ? 2 : aCmd == "append" ? 1 : 0;
    if (aCmd == "store" && aRest.size() < 2)
        return usageError(kTool, "store wants N and +FLAG, -FLAG or =FLAG");
    if (aCmd != "search" && aCmd != "store" && aRest.size() != nWant)
        return usageError(kTool, "%s takes %zu argument(s) before the URL", aCmd.c_str(), nWant);
    // Relies on the counts checked above, which guarantee that aRest[0] exists for these commands.
    if ((aCmd == "fetch" || aCmd == "store" || aCmd == "copy") && !parseSet(aRest[0], aSet))
        return usageError(kTool, "'%s' is not a message number or FIRST:LAST", aRest[0].c_str());
    std::FILE* pAppend = nullptr;
    std::size_t nAppendSize = 0;
    if (aCmd == "append")
    {
        // Opened before the password is asked for and the server contacted, so an unreadable file
        // costs no login.
        pAppend = std::fopen(aRest[0].c_str(), "rb");
        if (!pAppend || std::fseek(pAppend, 0, SEEK_END) != 0)
        {
            error(kTool, "cannot read %s: %s", aRest[0].c_str(), std::strerror(errno));
            if (pAppend)
                std::fclose(pAppend);
            return kExitFailure;
        }
        // The size is taken at the end of the file; the seek back matters because the APPEND reads
        // from the current position.
        nAppendSize = static_cast<std::size_t>(std::ftell(pAppend));
        std::fseek(pAppend, 0, SEEK_SET);
    }
    // Declared before run, so it outlives the client and the stream that counts into it.
    std::uint64_t nAppendRead = 0;
    // Owns the file until the APPEND hands it over; an early return before that closes it.
    std::unique_ptr<FileStream> xAppend(pAppend ? new FileStream(pAppend, nAppendSize, nAppendRead)
                                                : nullptr);

    std::string aPassword;
    if (!getPassword(aOptions, kTool, aServer, aPassword))
        return kExitUsage;

    ImapRun run(aOptions, aServer);
    INetIMAPClient& c = run.client();
    run.log().note("connecting to " + aServer.name());
    // Must be on for the connect step and off again before LOGIN, or any untagged state would end
    // later commands.
    run.setOpening(true);
    int nExit = run.step("connect", c.openConnection(aServer.aHost.c_str(), aServer.nPort, String(),
                                                     0, Link(), nullptr, run.done(), nullptr));
    run.setOpening(false);
    // A greeting with PREAUTH has already logged the session in, so LOGIN is left out.
    if (!nExit && !c.isAuthenticated())
    {
        // The log gets asterisks in place of the password.
        run.log().sent("LOGIN " + aServer.aUser + " ****");
        nExit = run.step(
            "LOGIN", c.commandLogIn(run.done(), nullptr, aServer.aUser.c_str(), aPassword.c_str()),
            {}, true);
    }
    // Overwrites this copy as soon as LOGIN is over, whether it succeeded or was skipped.
    std::fill(aPassword.begin(), aPassword.end(), '\0');
    const String aBox(aMailbox.c_str());

    // LIST needs no open mailbox; the pattern "*" matches names at every level.
    if (!nExit && aCmd == "list")
    {
        run.log().sent("LIST \"\" *");
        nExit = run.step("LIST", c.commandList(run.done(), nullptr, "", "*"),
                         [](const INetIMAPResponse& r)
                         {
                             if (r.getType() != INetIMAPResponse::TYPE_LIST)
                                 return;
                             for (auto& e : static_cast<const INetIMAPListResponse&>(r).m_aEntries)
                                 outf("%s\n", printable(text(e->m_aName)).c_str());
                         });
    }
    else if (!nExit && aCmd == "status")
    {
        // STATUS asks about a mailbox without selecting it.
        run.log().sent("STATUS " + aMailbox);
        auto eAll = INetIMAPStatusAttributes(STATUS_MESSAGES | STATUS_RECENT | STATUS_UIDNEXT |
                                             STATUS_UIDVALIDITY | STATUS_UNSEEN);
        nExit =
            run.step("STATUS", c.commandStatus(run.done(), nullptr, aBox, eAll),
                     [](const INetIMAPResponse& r)
                     {
                         if (r.getType() != INetIMAPResponse::TYPE_STATUS)
                             return;
                         auto& s = static_cast<const INetIMAPStatusResponse&>(r);
                         outf("%s messages=%lu recent=%lu uidnext=%lu uidvalidity=%lu "
                              "unseen=%lu\n",
                              printable(text(s.m_aMailbox)).c_str(), (unsigned long)s.m_nMessages,
                              (unsigned long)s.m_nRecent, (unsigned long)s.m_nUidNext,
                              (unsigned long)s.m_nUidValidity, (unsigned long)s.m_nUnseen);
                     });
    }
    else if (!nExit && aCmd == "select")
    {
        // The printer shows the data in the order the server sends it, so lines may come in a
        // different order or be absent.
        run.log().sent("SELECT " + aMailbox);
        nExit = run.step(
            "SELECT", c.commandSelect(run.done(), nullptr, aBox),
            [](const INetIMAPResponse& r)
            {
                using R = INetIMAPResponse;
                switch (r.getType())
                {
                case R::TYPE_EXISTS:
                    outf("exists %lu\n",
                         (unsigned long)static_cast<const INetIMAPNumberResponse&>(r).m_nNumber);
                    break;
                case R::TYPE_RECENT:
                    outf("recent %lu\n",
                         (unsigned long)static_cast<const INetIMAPNumberResponse&>(r).m_nNumber);
                    break;
                case R::TYPE_FLAGS:
                {
                    auto& f = static_cast<const INetIMAPFlagsResponse&>(r);
                    outf("flags %s\n", flagText(f.m_nFlags, f.m_aKeywords).c_str());
                    break;
                }
                case R::TYPE_STATE:
                {
                    // Only untagged states arrive here, since onResponse keeps the tagged one that
                    // ends the command.
                    auto& s = static_cast<const INetIMAPStateResponse&>(r);
                    using Cd = INetIMAPCodeResponse;
                    if (s.m_eCode == Cd::CODE_UIDVALIDITY)
                        outf("uidvalidity %lu\n", (unsigned long)s.m_nNumber);
                    else if (s.m_eCode == Cd::CODE_UNSEEN)
                        outf("unseen %lu\n", (unsigned long)s.m_nNumber);
                    break;
                }
                default:
                    break;
                }
            });
    }
    else if (!nExit)
    {
        run.log().sent("EXAMINE " + aMailbox);
        // Changing flags needs the mailbox open for writing, which is what SELECT does; EXAMINE
        // opens it read-only and is enough for the other commands here. A mailbox that cannot be
        // opened ends the run at this point.
        nExit = aCmd == "store" ? run.step("SELECT", c.commandSelect(run.done(), nullptr, aBox))
                                : run.step("EXAMINE", c.commandExamine(run.done(), nullptr, aBox));
    }

    if (!nExit && aCmd == "search")
    {
        INetIMAPSearchKeyList aKeys;
        // Without words the search is for "all". On a bad word the message is already printed, and
        // run's destructor drops the connection.
        if (!searchKeys(c, aRest.empty() ? std::vector<std::string>{"all"} : aRest, aKeys))
            return kExitUsage;
        run.log().sent("SEARCH");
        nExit = run.step("SEARCH", c.commandSearch(run.done(), nullptr, 0, aKeys),
                         [](const INetIMAPResponse& r)
                         {
                             if (r.getType() != INetIMAPResponse::TYPE_SEARCH)
                                 return;
                             auto& s = static_cast<const INetIMAPSearchResponse&>(r).m_aNumbers;
                             for (unsigned long i = 0; i < s.getRangeCount(); ++i)
                             {
                                 // The numbers come as ranges and are written out singly: 4 to 6
                                 // prints three lines. A range open to the end has no last number
                                 // and prints nothing.
                                 unsigned char bToEnd = 0;
                                 unsigned long a = 0, b = 0;
                                 s.getRange(i, bToEnd, a, b);
                                 for (unsigned long n = a; n <= b && !bToEnd; ++n)
                                     outf("%lu\n", n);
                             }
                         });
    }
    else if (!nExit && aCmd == "fetch")
    {
        // The size first, for the meter's percentage.
        std::uint64_t nSize = 0;
        run.log().sent("FETCH " + aRest[0] + " RFC822.SIZE");
        nExit =
            run.step("FETCH",
                     c.commandFetch(run.done(), nullptr, 0, aSet, INetIMAPClient::FETCH_RFC822_SIZE,
                                    nullptr, nullptr, Link()),
                     [&](const INetIMAPResponse& r)
                     {
                         // Adds up over a range: two messages of 1000 and 500 bytes make a total
                         // of 1500.
                         if (r.getType() == INetIMAPResponse::TYPE_FETCH)
                             nSize += static_cast<const INetIMAPFetchResponse&>(r).m_nRFC822Size;
                     });
        std::FILE* pSpool = std::tmpfile();
        // A failed size request keeps its own exit code.
        if (!nExit && !pSpool)
        {
            error(kTool, "cannot make a temporary file: %s", std::strerror(errno));
            nExit = kExitFailure;
        }
        if (!nExit)
        {
            Meter aMeter(aOptions, nSize);
            // Must be set before the FETCH starts, because onBody takes the file when a body
            // section begins.
            run.setSpool(pSpool);
            bool bWritten = true;
            // The PEEK form does not set the \Seen flag.
            run.log().sent("FETCH " + aRest[0] + " BODY.PEEK[]");
            // The printer runs once per FETCH response. By then the body is in the spool file, so
            // the header can go out ahead of it.
            nExit = run.step(
                "FETCH",
                c.commandFetch(run.done(), nullptr, 0, aSet, INetIMAPClient::FETCH_RFC822_PEEK,
                               nullptr, nullptr, run.body()),
                [&](const INetIMAPResponse& r)
                {
                    if (r.getType() != INetIMAPResponse::TYPE_FETCH)
                        return;
                    // One message: its header as read, then its body.
                    for (auto& b : static_cast<const INetIMAPFetchResponse&>(r).m_aBodySections)
                        if (b->m_pMessage)
                            printHeader(*b->m_pMessage);
                    // copySpool stands first so that it runs for every message, even after an
                    // earlier one has failed.
                    bWritten = copySpool(pSpool) && bWritten;
                    std::fclose(pSpool);
                    // Each message gets an empty file; otherwise the next copy would repeat the
                    // previous body. The run must learn of the new file before the next body
                    // section begins.
                    pSpool = std::tmpfile();
                    run.setSpool(pSpool);
                },
                false, &aMeter, [&] { return run.bytes(); });
            // A failed standard output has been reported by step already; this covers the spool
            // file itself.
            if (!nExit && !bWritten && !outputError())
            {
                error(kTool, "FETCH: the message could not be spooled");
                nExit = kExitFailure;
            }
            run.setSpool(nullptr);
        }
        // Closes the last spool file, also when a step failed. A file from tmpfile disappears when
        // closed.
        if (pSpool)
            std::fclose(pSpool);
    }
    else if (!nExit && aCmd == "store")
    {
        std::uint32_t nFlags = 0;
        INetIMAPFlagKeywordList aKeywords;
        // An empty word gives a zero character here and is refused like any other wrong sign.
        char cMode = aRest[1][0];
        if (cMode != '+' && cMode != '-' && cMode != '=')
            return usageError(kTool, "store wants +FLAG, -FLAG or =FLAG, not '%s'",
                              aRest[1].c_str());
        static const char* const aNames[] = {"\\answered", "\\flagged", "\\deleted", "\\seen",
                                             "\\draft"};
        for (std::size_t i = 1; i < aRest.size(); ++i)
        {
            // Only the first word carries the sign, and it holds for all of them: +\Seen \Flagged
            // adds both flags.
            std::string f = i == 1 ? aRest[i].substr(1) : aRest[i];
            // The lower-case copy serves only for comparing; a keyword is sent with the spelling
            // that was typed.
            std::string l = f;
            for (char& ch : l)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            bool bSystem = false;
            for (unsigned k = 0; k < 5; ++k)
                if (l == aNames[k])
                {
                    // The table has the same order as the one in flagText: \Seen is entry 3 and
                    // sets 8, \Flagged is entry 1 and sets 2, together 10.
                    nFlags |= 1u << k;
                    bSystem = true;
                }
            if (!bSystem)
                aKeywords.append(f.c_str());
        }
        auto eMode = cMode == '+'   ? INetIMAPClient::STORE_ADD_FLAGS
                     : cMode == '-' ? INetIMAPClient::STORE_REMOVE_FLAGS
                                    : INetIMAPClient::STORE_FLAGS;
        run.log().sent("STORE " + aRest[0]);
        nExit = run.step(
            "STORE",
            c.commandStore(run.done(), nullptr, 0, aSet, eMode, INetIMAPFlags(nFlags), &aKeywords),
            [](const INetIMAPResponse& r)
            {
                // The server reports the new flags of a message as a FETCH response.
                if (r.getType() != INetIMAPResponse::TYPE_FETCH)
                    return;
                auto& f = static_cast<const INetIMAPFetchResponse&>(r);
                outf("%lu flags %s\n", (unsigned long)f.m_nMessageNumber,
                     flagText(f.m_nFlags, f.m_aKeywords).c_str());
            });
    }
    else if (!nExit && aCmd == "copy")
    {
        run.log().sent("COPY " + aRest[0] + " " + aRest[1]);
        nExit = run.step("COPY", c.commandCopy(run.done(), nullptr, 0, aSet, aRest[1].c_str()));
        if (!nExit)
            outf("copied %s\n", aRest[0].c_str());
    }
    else if (!nExit && aCmd == "append")
    {
        // The file's size is the meter's total, and the bytes read by the stream are its progress.
        Meter aMeter(aOptions, nAppendSize);
        run.log().sent("APPEND " + aMailbox);
        // Ownership passes to the client. The stream may be gone when the step reads the count for
        // the last time, so the count comes from the local variable.
        nExit = run.step("APPEND", c.commandAppend(run.done(), nullptr, aBox, xAppend.release()),
                         {}, false, &aMeter, [&nAppendRead] { return nAppendRead; });
        if (!nExit)
            outf("appended\n");
    }

    // Only a successful session says goodbye. A LOGOUT that fails still decides the exit code,
    // although the command itself was done.
    if (!nExit && c.hasOpenConnection())
    {
        run.log().sent("LOGOUT");
        nExit = run.step("LOGOUT", c.commandLogOut(run.done(), nullptr));
    }
    // Output may still sit in the buffer, so a write error can show up only here.
    if (!nExit)
        nExit = flushOrReport(kTool);
    return nExit;
}

} // namespace

INET_TOOL_COMMAND(imap, "list, search, read, flag, copy or append mail on an IMAP server", runImap);
