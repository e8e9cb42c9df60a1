// `inet dns NAME [--server ADDR] [--domain DOMAIN] [--reverse]`: resolves a
// host name (or, with --reverse, the name of a dotted address) through the
// library's resolver and prints the final status and what was found.
#include "command.hxx"

#include <inet/config/config.hxx>
#include <inet/dns/resolver.hxx>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace
{

// The final callback, copied off the resolver's thread.
struct Outcome
{
    std::mutex aMutex;
    std::condition_variable aDone;
    bool bDone = false;
    long nStatus = 0;
    std::string aHost, aCanonical, aAddr;
};

unsigned char onResolved(long nStatus, INetCoreDNSHostEntry* pEntry, void* pData)
{
    if (nStatus == 0)
        return 1;
    auto* pOut = static_cast<Outcome*>(pData);
    std::lock_guard<std::mutex> aLock(pOut->aMutex);
    pOut->nStatus = nStatus;
    pOut->aHost = pEntry->m_pHostName ? pEntry->m_pHostName : "";
    pOut->aCanonical = pEntry->m_pCanonicalName ? pEntry->m_pCanonicalName : "";
    pOut->aAddr = pEntry->m_aDottedAddr;
    pOut->bDone = true;
    pOut->aDone.notify_all();
    return 1;
}

const char* statusText(long nStatus)
{
    switch (nStatus)
    {
    case 1:
        return "resolved";
    case 2:
        return "resolved (expired record)";
    case 3:
        return "cached with a type that is not resolved";
    case -1:
        return "could not start";
    case -2:
        return "no answer";
    default:
        return "unknown";
    }
}

int usage()
{
    std::fprintf(stderr, "usage: inet dns NAME [--server ADDR] [--domain DOMAIN] [--reverse]\n");
    return inet::tool::kExitUsage;
}

int runDns(int argc, char** argv)
{
    const char* pName = nullptr;
    const char* pServer = nullptr;
    const char* pDomain = nullptr;
    bool bReverse = false;
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "--server") && i + 1 < argc)
            pServer = argv[++i];
        else if (!std::strcmp(argv[i], "--domain") && i + 1 < argc)
            pDomain = argv[++i];
        else if (!std::strcmp(argv[i], "--reverse"))
            bReverse = true;
        else if (argv[i][0] != '-' && !pName)
            pName = argv[i];
        else
            return usage();
    }
    if (!pName)
        return usage();

    INetConfigRef xConfig;
    if (!INetConfig::getOrCreate(xConfig))
    {
        std::fprintf(stderr, "inet dns: no configuration\n");
        return inet::tool::kExitFailure;
    }
    if (pServer)
    {
        // The own UDP client needs the local domain: give the local host name
        // one when the system's has none.
        char aHost[256] = "";
        if (gethostname(aHost, sizeof(aHost) - 1) != 0 || !aHost[0])
            std::strcpy(aHost, "localhost");
        std::string aLocal = aHost;
        if (pDomain)
            aLocal = aLocal.substr(0, aLocal.find('.')) + "." + pDomain;
        else if (aLocal.find('.') == std::string::npos)
            aLocal += ".localdomain";
        xConfig->setNameServer(inet::String(pServer));
        xConfig->setLocalHostName(inet::String(aLocal.c_str()));
    }
    else if (pDomain)
    {
        char aHost[256] = "";
        if (gethostname(aHost, sizeof(aHost) - 1) != 0 || !aHost[0])
            std::strcpy(aHost, "localhost");
        std::string aLocal = std::string(aHost).substr(0, std::string(aHost).find('.'));
        xConfig->setLocalHostName(inet::String((aLocal + "." + pDomain).c_str()));
    }

    Outcome aOutcome;
    long nStatus;
    {
        INetCoreDNSResolver aResolver;
        INetCoreDNSHostEntry aEntry(pName, 0);
        bool bStarted = bReverse ? aResolver.GetHostByAddress(&aEntry, onResolved, &aOutcome)
                                 : aResolver.GetHostByName(&aEntry, onResolved, &aOutcome);
        std::unique_lock<std::mutex> aLock(aOutcome.aMutex);
        if (bStarted)
            aOutcome.aDone.wait(aLock, [&] { return aOutcome.bDone; });
        nStatus = aOutcome.nStatus;
    }

    std::printf("name:      %s\n", pName);
    std::printf("status:    %ld (%s)\n", nStatus, statusText(nStatus));
    if (nStatus == 1 || nStatus == 2)
    {
        if (bReverse)
            std::printf("host:      %s\n", aOutcome.aCanonical.c_str());
        else
        {
            std::printf("address:   %s\n", aOutcome.aAddr.c_str());
            if (aOutcome.aHost != pName)
                std::printf("asked as:  %s\n", aOutcome.aHost.c_str());
            if (!aOutcome.aCanonical.empty())
                std::printf("canonical: %s\n", aOutcome.aCanonical.c_str());
        }
    }
    return (nStatus == 1 || nStatus == 2) ? inet::tool::kExitOk : inet::tool::kExitFailure;
}

} // namespace

INET_TOOL_COMMAND(dns, "resolve a host name or address (--server ADDR, --domain D, --reverse)",
                  runDns);
