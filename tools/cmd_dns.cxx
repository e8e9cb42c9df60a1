// `inet dns NAME [--server ADDR[:PORT]] [--domain DOMAIN] [--reverse]`:
// resolves a host name (or, with --reverse, the name of a dotted address)
// through the library's resolver and prints what was found; a failure is
// told on standard error with its reason and an exit code of its own.
#include "command.hxx"
#include "common.hxx"

#include <inet/config/config.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/tcp/codes.hxx>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace
{

using namespace inet::tool;

constexpr const char* kTool = "inet dns";

// The text is a format string whose last %s takes the shared exit code help, so a literal percent
// sign must be doubled. The exit codes it lists have to be kept in step with exitForFailure and
// the end of runDns.
void help()
{
    outf("usage: inet dns NAME [--server ADDR[:PORT]] [--domain DOMAIN] [--reverse] [OPTIONS]\n"
         "\n"
         "Resolves NAME through the library's resolver: with --server by its own DNS\n"
         "client (UDP), else by the system's look-up. On success it prints\n"
         "  name:      NAME as given\n"
         "  status:    1 (resolved) or 2 (resolved from an expired record)\n"
         "  address:   the IPv4 address                (not with --reverse)\n"
         "  asked as:  the name queried, when the domain was added\n"
         "  canonical: the canonical name of an alias\n"
         "  host:      the name of the address          (with --reverse)\n"
         "A failure is told on standard error with its reason (no such name, refused\n"
         "by the name server, name server failure, no address for the name, no answer\n"
         "in time, name server unreachable, ...).\n"
         "\n"
         "  --server ADDR[:PORT]  the name server: an IPv4 address, port 53 unless given\n"
         "                        (ADDR#PORT works too)\n"
         "  --domain DOMAIN       the local domain added to a name without a dot\n"
         "  --reverse             NAME is a dotted IPv4 address; look up its name\n"
         "  --timeout SEC         give up after SEC seconds without an answer (default\n"
         "                        60; the resolver itself gives up after 120)\n"
         "  -v                    the name server and the query on standard error\n"
         "  -h, --help            this text\n"
         "\n"
         "exit codes: 0 resolved; 2 usage; 3 no such name or no address for it;\n"
         "4 name server unreachable; 6 refused by the name server or a server failure;\n"
         "8 no answer in time; 10 an answer that could not be read; 1 anything else.\n"
         "\n%s",
         kExitCodesHelp);
}

// The final callback, copied off the resolver's thread.
struct Outcome
{
    // Guards the fields below while the resolver may still call back. The waiting side tests bDone
    // and does not rely on the notification, so a result that comes before the wait starts is not
    // lost.
    std::mutex aMutex;
    std::condition_variable aDone;
    bool bDone = false;
    long nStatus = 0;
    INetCoreDNSHostEntry::Failure eFailure = INetCoreDNSHostEntry::FAIL_NONE;
    // Copies of the entry's text, so that printing does not depend on the entry, which is gone by
    // then.
    std::string aHost, aCanonical, aAddr;
};

unsigned char onResolved(long nStatus, INetCoreDNSHostEntry* pEntry, void* pData)
{
    // Status 0 is not a final result; recording it would set bDone and end the wait too early.
    if (nStatus == 0)
        return 1;
    auto* pOut = static_cast<Outcome*>(pData);
    std::lock_guard<std::mutex> aLock(pOut->aMutex);
    pOut->nStatus = nStatus;
    pOut->eFailure = pEntry->getFailure();
    // A missing name becomes an empty string, because a std::string must not be built from a null
    // pointer.
    pOut->aHost = pEntry->m_pHostName ? pEntry->m_pHostName : "";
    pOut->aCanonical = pEntry->m_pCanonicalName ? pEntry->m_pCanonicalName : "";
    pOut->aAddr = pEntry->m_aDottedAddr;
    pOut->bDone = true;
    pOut->aDone.notify_all();
    return 1;
}

// Groups the resolver's failures into the tool's exit codes. There is no default label, so a
// compiler that warns about switches can point out an enumerator added later; until it is placed,
// it falls through to kExitFailure, as FAIL_NONE does.
int exitForFailure(INetCoreDNSHostEntry::Failure e)
{
    switch (e)
    {
    case INetCoreDNSHostEntry::FAIL_NXDOMAIN:
    case INetCoreDNSHostEntry::FAIL_NODATA:
    case INetCoreDNSHostEntry::FAIL_NOTFOUND:
        return kExitResolve;
    case INetCoreDNSHostEntry::FAIL_UNREACHABLE:
        return kExitConnect;
    case INetCoreDNSHostEntry::FAIL_REFUSED:
    case INetCoreDNSHostEntry::FAIL_SERVFAIL:
    case INetCoreDNSHostEntry::FAIL_RCODE:
        return kExitRefused;
    case INetCoreDNSHostEntry::FAIL_TIMEOUT:
        return kExitTimeout;
    case INetCoreDNSHostEntry::FAIL_MALFORMED:
    case INetCoreDNSHostEntry::FAIL_TRUNCATED:
        return kExitProtocol;
    case INetCoreDNSHostEntry::FAIL_NONE:
        break;
    }
    return kExitFailure;
}

// ADDR, ADDR:PORT or ADDR#PORT, with ADDR a dotted IPv4 address.
bool parseNameServer(const std::string& rText, Server& rServer, std::string& rError)
{
    std::string aText = rText;
    // Only the first '#' is turned into ':', so ADDR#5353 is read as ADDR:5353. A second one stays
    // in the text and is refused by the character check below.
    size_t nHash = aText.find('#');
    if (nHash != std::string::npos)
        aText[nHash] = ':';
    // These characters would let the URL parser see a path, a query, a user part or a bracketed
    // host in what must be a bare address. Whatever error parseUrl gave is replaced by one that
    // speaks of --server.
    if (aText.find_first_of("/?#@[") != std::string::npos ||
        !parseUrl("dns://" + aText, {inet::INetProtocol::Generic}, false, rServer, rError))
    {
        rError = "--server '" + rText + "' is not ADDR[:PORT] (an IPv4 address, port 1-65535)";
        return false;
    }
    in_addr aAddr{};
    // Used purely as a check, the parsed address is dropped. inet_pton takes nothing but the full
    // dotted form, so host names are refused here.
    if (inet_pton(AF_INET, rServer.aHost.c_str(), &aAddr) != 1)
    {
        rError = "--server '" + rText + "': the name server must be an IPv4 address";
        return false;
    }
    // Port 0 stands for no port given.
    if (!rServer.nPort)
        rServer.nPort = 53;
    return true;
}

// Gives the local host name a domain. With pDomain the machine's own domain is replaced: "box.old"
// and "new" give "box.new". Without it, a name that has a dot is kept and "box" becomes
// "box.localdomain".
std::string localHostName(const char* pDomain)
{
    // The array starts zeroed and gethostname is given one byte less than its size, so the text is
    // terminated even when a long name is cut.
    char aHost[256] = "";
    if (gethostname(aHost, sizeof(aHost) - 1) != 0 || !aHost[0])
        std::strcpy(aHost, "localhost");
    std::string aLocal = aHost;
    if (pDomain)
        return aLocal.substr(0, aLocal.find('.')) + "." + pDomain;
    if (aLocal.find('.') == std::string::npos)
        aLocal += ".localdomain";
    return aLocal;
}

int runDns(int argc, char** argv)
{
    Options aOptions;
    const char* pName = nullptr;
    const char* pServer = nullptr;
    const char* pDomain = nullptr;
    bool bReverse = false;
    // Takes one argument and returns 0 to go on or the exit code of a usage error. The index is a
    // reference, so an option with a value can step over that value.
    const auto take = [&](int& i)
    {
        // Checked before either ++i below, so a trailing --server or --domain never reads past the
        // arguments.
        if ((!std::strcmp(argv[i], "--server") || !std::strcmp(argv[i], "--domain")) &&
            i + 1 >= argc)
            return usageError(kTool, "%s needs a value", argv[i]);
        if (!std::strcmp(argv[i], "--server"))
            pServer = argv[++i];
        else if (!std::strcmp(argv[i], "--domain"))
            pDomain = argv[++i];
        else if (!std::strcmp(argv[i], "--reverse"))
            bReverse = true;
        else if (argv[i][0] == '-')
            return usageError(kTool, "unknown option %s", argv[i]);
        else if (pName)
            return usageError(kTool, "one NAME only ('%s' is one too many)", argv[i]);
        else
            pName = argv[i];
        return 0;
    };
    // The result is an optional exit code: when it holds one, even 0, the tool ends here.
    if (auto nExit = readArguments(argc, argv, 1, kTool, help, aOptions, take))
        return *nExit;
    if (!pName)
        return usageError(kTool, "no NAME given");
    Server aServer;
    std::string aError;
    if (pServer && !parseNameServer(pServer, aServer, aError))
        return usageError(kTool, "%s", aError.c_str());
    if (bReverse && !pServer)
        return usageError(kTool, "--reverse needs --server (the system look-up has no reverse "
                                 "form here)");

    INetConfigRef xConfig;
    if (!INetConfig::getOrCreate(xConfig))
    {
        error(kTool, "no configuration");
        return kExitFailure;
    }
    Dialogue aLog(aOptions.bVerbose);
    if (pServer)
    {
        // The own UDP client needs the local domain: give the local host name
        // one when the system's has none.
        xConfig->setNameServer(inet::String(aServer.aHost.c_str()));
        xConfig->setNameServerPort(aServer.nPort);
        xConfig->setLocalHostName(inet::String(localHostName(pDomain).c_str()));
        aLog.note("name server " + aServer.name());
    }
    else
    {
        // No name server: the system's look-up, never one left in the
        // configuration.
        xConfig->setNameServer(inet::String());
        // Without --domain the configured local host name is left as it is.
        if (pDomain)
            xConfig->setLocalHostName(inet::String(localHostName(pDomain).c_str()));
        aLog.note("the system's look-up");
    }
    aLog.sent(std::string(bReverse ? "PTR " : "A ") + pName);

    // The outcome outlives the resolver: a look-up still running when the
    // tool gives up is cancelled with the resolver, but never writes into
    // freed memory.
    static Outcome aOutcome;
    long nStatus = 0;
    INetCoreDNSHostEntry::Failure eFailure = INetCoreDNSHostEntry::FAIL_NONE;
    bool bTimedOut = false;
    {
        INetCoreDNSResolver aResolver;
        INetCoreDNSHostEntry aEntry(pName, 0);
        bool bStarted = bReverse ? aResolver.GetHostByAddress(&aEntry, onResolved, &aOutcome)
                                 : aResolver.GetHostByName(&aEntry, onResolved, &aOutcome);
        // Locked only after the look-up has been started, because a callback made during that call
        // would need the same mutex. Being declared last, the lock is also released first, so a
        // callback waiting for it can finish while the resolver is taken down.
        std::unique_lock<std::mutex> aLock(aOutcome.aMutex);
        // If the look-up did not start and nothing was reported, no callback is awaited; the
        // status stays 0 and is treated as a failure below. Otherwise wait_for returns the value
        // of bDone, so false means the time ran out.
        if (bStarted || aOutcome.bDone)
            bTimedOut =
                !aOutcome.aDone.wait_for(aLock, std::chrono::milliseconds(aOptions.nTimeoutMs),
                                         [&] { return aOutcome.bDone; });
        nStatus = aOutcome.nStatus;
        eFailure = aOutcome.eFailure;
    }
    // Must come before the status is looked at, since after a time-out it is still 0.
    if (bTimedOut)
    {
        error(kTool, "%s: no answer in %lu s", pName, aOptions.nTimeoutMs / 1000);
        return kExitTimeout;
    }
    aLog.received(inet::describe(inet::CodeFamily::Dns, int(nStatus)));
    if (nStatus != 1 && nStatus != 2)
    {
        std::string aWhy = inet::describe(inet::CodeFamily::Dns, int(nStatus));
        // Only status -2 carries a Failure with a more exact reason; it selects both the text here
        // and the exit code below.
        if (nStatus == -2)
            aWhy = INetCoreDNSHostEntry::getFailureText(eFailure);
        // The temporary string with the server's name lives until the end of the whole call, so
        // its c_str() stays valid inside error().
        error(kTool, "cannot resolve %s: %s%s", pName, aWhy.c_str(),
              pServer ? (" (name server " + aServer.name() + ")").c_str() : "");
        if (nStatus == -2)
            return exitForFailure(eFailure);
        return nStatus == -1 ? kExitUsage : kExitFailure;
    }

    outf("name:      %s\n", pName);
    outf("status:    %ld (%s)\n", nStatus, inet::describe(inet::CodeFamily::Dns, int(nStatus)));
    // For a reverse look-up the name that was found is in the canonical field, not in aHost.
    if (bReverse)
        outf("host:      %s\n", aOutcome.aCanonical.c_str());
    else
    {
        outf("address:   %s\n", aOutcome.aAddr.c_str());
        // The queried name differs from the one given when a domain was added, and only then is it
        // worth a line.
        if (aOutcome.aHost != pName)
            outf("asked as:  %s\n", aOutcome.aHost.c_str());
        if (!aOutcome.aCanonical.empty())
            outf("canonical: %s\n", aOutcome.aCanonical.c_str());
    }
    return kExitOk;
}

} // namespace

// runDns has internal linkage, so the command has to be registered in this file.
INET_TOOL_COMMAND(dns, "resolve a host name or address (--server ADDR[:PORT], --reverse)", runDns);
