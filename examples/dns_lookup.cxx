// Looks up the IPv4 address of a host name.
//
//   dns_lookup NAME [NAMESERVER [PORT]]
//
// With NAMESERVER (an IPv4 address) the library's own DNS client asks that
// server; without it the system's host look-up answers.
#include <inet/inet.hxx>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

struct Answer
{
    bool bDone = false;
    long nStatus = 0;
    std::string aAddress, aCanonical, aFailure;
};

// Main thread: takes the answer the resolver's callback posted.
long onAnswer(void* pInst, void* pArg)
{
    std::unique_ptr<Answer> pPosted(static_cast<Answer*>(pArg));
    *static_cast<Answer*>(pInst) = *pPosted;
    return 0;
}

// Called on the caller's thread for answers known at once, later on a
// resolver thread or on the waiting main thread; the entry is valid only
// during the call, so the answer is copied and posted to the main thread.
unsigned char onResolved(long nStatus, INetCoreDNSHostEntry* pEntry, void* pData)
{
    if (nStatus == 0) // accepted: the result follows
        return 1;
    auto* pAnswer = new Answer;
    pAnswer->bDone = true;
    pAnswer->nStatus = nStatus;
    pAnswer->aAddress = pEntry->getDottedAddr();
    if (pEntry->getCanonicalName())
        pAnswer->aCanonical = pEntry->getCanonicalName();
    pAnswer->aFailure = INetCoreDNSHostEntry::getFailureText(pEntry->getFailure());
    if (!inet::Application::PostUserEvent(inet::Link(pData, &onAnswer), pAnswer))
        delete pAnswer;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4)
    {
        std::fprintf(stderr, "usage: dns_lookup NAME [NAMESERVER [PORT]]\n");
        return 2;
    }

    inet::INetModule_Impl* pModule = INetModuleInitialize();
    if (!pModule)
        return 1;
    pModule->acquire();
    INetConfigRef xConfig;
    if (argc > 2 && pModule->getINetConfig(xConfig))
    {
        xConfig->setNameServer(argv[2]);
        xConfig->setNameServerPort(static_cast<unsigned short>(argc > 3 ? std::atoi(argv[3]) : 53));
        // The own client is used once the local domain is known: give the
        // local host name one when the system's has none.
        char aHost[256] = "localhost";
        gethostname(aHost, sizeof aHost - 1);
        if (std::string(aHost).find('.') == std::string::npos)
            xConfig->setLocalHostName((std::string(aHost) + ".localdomain").c_str());
    }

    Answer aAnswer;
    {
        INetCoreDNSResolver aResolver;
        INetCoreDNSHostEntry aEntry(argv[1]);
        // A look-up that could not start has posted its -1 already: either
        // way the answer comes through the main thread's queue.
        aResolver.GetHostByName(&aEntry, onResolved, &aAnswer);
        if (!inet::Application::RunUntil([&] { return aAnswer.bDone; }, 130000))
            std::fprintf(stderr, "dns_lookup: %s: no answer\n", argv[1]);
        // Destroying the resolver cancels a look-up still running.
    }
    xConfig.clear();
    pModule->release();

    if (aAnswer.nStatus == 1 || aAnswer.nStatus == 2)
    {
        std::printf("%s has address %s\n", argv[1], aAnswer.aAddress.c_str());
        if (!aAnswer.aCanonical.empty())
            std::printf("%s is an alias for %s\n", argv[1], aAnswer.aCanonical.c_str());
        return 0;
    }
    if (aAnswer.bDone)
        std::fprintf(stderr, "dns_lookup: cannot resolve %s: %s (%s)\n", argv[1],
                     inet::describe(inet::CodeFamily::Dns, static_cast<int>(aAnswer.nStatus)),
                     aAnswer.aFailure.c_str());
    return 1;
}
