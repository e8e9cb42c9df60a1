// Preloaded into every test executable (LD_PRELOAD): ends the test at once
// when it would send anything off this machine. A name that is not in
// /etc/hosts reaching getaddrinfo or gethostbyname* (the system would ask a
// name server), or connect, sendto, sendmsg or sendmmsg aimed at an address
// that is not loopback, prints what was attempted and exits with status 86.
// Names the tests resolve come from a name server of their own on a
// loopback address (support/nameserver.hxx) or the resolver's cache.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace
{

// Defines functions with the names and signatures of the C library's, so that calls from the test
// executable arrive here first. Each wrapper looks up the real function once, checks its argument
// and then forwards the call unchanged. Look-ups by name go through checkName, which consults a
// set filled once from /etc/hosts; destinations go through checkAddress, which judges the address
// alone. A failed check ends in refuse(), which never returns, so the real function runs only
// after the check has passed.
constexpr int EXIT_OFF_MACHINE = 86;

[[noreturn]] void refuse(const char* pWhat, const std::string& rDetail)
{
    // The message is formatted into a stack buffer and written straight to descriptor 2, because
    // _exit below does not flush stdio.
    char aLine[512];
    int n = std::snprintf(aLine, sizeof(aLine),
                          "\noff-machine guard: %s %s: tests may only reach loopback\n", pWhat,
                          rDetail.c_str());
    if (n > 0)
    {
        // snprintf returns the length the full text would have had, which can exceed the buffer
        // for a long name, so the count is capped at the buffer size.
        ssize_t nIgnored = ::write(2, aLine, size_t(n) < sizeof(aLine) ? size_t(n) : sizeof(aLine));
        (void)nIgnored;
    }
    // Ends every thread at once without running exit handlers or static destructors, so neither
    // the test nor its framework can carry on or change the status.
    _exit(EXIT_OFF_MACHINE);
}

// Brings a name to the form used as key in the hosts set, for both filling and searching it:
// "LocalHost." becomes "localhost". Only one trailing dot is dropped. The cast to unsigned char is
// needed because tolower is undefined for negative values other than EOF.
std::string lower(const char* p)
{
    std::string a(p);
    for (char& c : a)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!a.empty() && a.back() == '.')
        a.pop_back();
    return a;
}

// The names of /etc/hosts, read once. Never destroyed: threads may still
// look names up while the process exits.
const std::set<std::string>& hostsNames()
{
    static std::set<std::string>& s_aNames = *new std::set<std::string>;
    static std::once_flag s_aOnce;
    // Threads that arrive during the first call wait here until the set is filled. After that it
    // is only read, so look-ups need no lock.
    std::call_once(s_aOnce,
                   []
                   {
                       // Inserted before the file is opened, so "localhost" is accepted even when
                       // /etc/hosts cannot be read.
                       s_aNames.insert("localhost");
                       std::FILE* f = std::fopen("/etc/hosts", "r");
                       if (!f)
                           return;
                       char aLine[1024];
                       while (std::fgets(aLine, sizeof(aLine), f))
                       {
                           // Cuts the line at a comment, so words after '#' do not count as names.
                           char* pHash = std::strchr(aLine, '#');
                           if (pHash)
                               *pHash = 0;
                           char* pSave = nullptr;
                           char* pTok = strtok_r(aLine, " \t\r\n", &pSave);
                           if (!pTok)
                               continue; // the address comes first
                           while ((pTok = strtok_r(nullptr, " \t\r\n", &pSave)))
                               s_aNames.insert(lower(pTok));
                       }
                       std::fclose(f);
                   });
    return s_aNames;
}

bool isAddressText(const char* pName)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; the parsed value is
    // discarded. inet_pton takes only the full dotted form, so "127.1" counts as a name here.
    unsigned char aBuf[16];
    return inet_pton(AF_INET, pName, aBuf) == 1 || inet_pton(AF_INET6, pName, aBuf) == 1;
}

void checkName(const char* pFunction, const char* pName)
{
    // None of these needs a name server: a null or empty name holds nothing to ask for, and a
    // literal address is only parsed.
    if (!pName || !*pName || isAddressText(pName))
        return;
    // Passing here settles the look-up only. If the hosts file maps the name to another machine,
    // the address check in connect or the send functions still stops the traffic.
    if (hostsNames().count(lower(pName)))
        return;
    refuse(pFunction, std::string("of \"") + pName + "\" (not in /etc/hosts)");
}

bool isLoopback(const sockaddr* pAddr, socklen_t nLen)
{
    if (!pAddr || nLen == 0)
        return true; // a connected socket: its connect was checked
    // An address too short for its family matches neither branch and reaches the last return,
    // which yields false for both IP families.
    if (pAddr->sa_family == AF_INET && nLen >= socklen_t(sizeof(sockaddr_in)))
    {
        uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(pAddr)->sin_addr.s_addr);
        // 127/8, and 0.0.0.0, which Linux takes as this host.
        return (a >> 24) == 127 || a == 0;
    }
    if (pAddr->sa_family == AF_INET6 && nLen >= socklen_t(sizeof(sockaddr_in6)))
    {
        const in6_addr& r = reinterpret_cast<const sockaddr_in6*>(pAddr)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&r) || IN6_IS_ADDR_UNSPECIFIED(&r))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&r))
            return r.s6_addr[12] == 127;
        return false;
    }
    // Unix sockets, netlink, AF_UNSPEC (dissolving a UDP association).
    return pAddr->sa_family != AF_INET && pAddr->sa_family != AF_INET6;
}

// Called only once isLoopback has returned false, so the pointer is not null and the family is
// AF_INET or AF_INET6. The text stays "?" if the conversion fails.
std::string describe(const sockaddr* pAddr)
{
    char aText[INET6_ADDRSTRLEN] = "?";
    unsigned nPort = 0;
    if (pAddr->sa_family == AF_INET)
    {
        const sockaddr_in* p = reinterpret_cast<const sockaddr_in*>(pAddr);
        inet_ntop(AF_INET, &p->sin_addr, aText, sizeof(aText));
        nPort = ntohs(p->sin_port);
    }
    else if (pAddr->sa_family == AF_INET6)
    {
        const sockaddr_in6* p = reinterpret_cast<const sockaddr_in6*>(pAddr);
        inet_ntop(AF_INET6, &p->sin6_addr, aText, sizeof(aText));
        nPort = ntohs(p->sin6_port);
    }
    return std::string("to ") + aText + " port " + std::to_string(nPort);
}

// Returning at all means that the call may go ahead.
void checkAddress(const char* pFunction, const sockaddr* pAddr, socklen_t nLen)
{
    if (!isLoopback(pAddr, nLen))
        refuse(pFunction, describe(pAddr));
}

template <class F> F next(const char* pName)
{
    // RTLD_NEXT searches the objects loaded after this one, which finds the library's own
    // function; a call by plain name would come back to the wrapper. F must match the real
    // signature exactly, since the cast is unchecked.
    void* p = dlsym(RTLD_NEXT, pName);
    if (!p)
    {
        std::fprintf(stderr, "off-machine guard: no %s to call\n", pName);
        _exit(EXIT_OFF_MACHINE);
    }
    return reinterpret_cast<F>(p);
}

} // namespace

// C linkage keeps the names unmangled and default visibility exports them, both of which the
// dynamic linker needs to bind callers to these definitions.
extern "C"
{

    __attribute__((visibility("default"))) int getaddrinfo(const char* pNode, const char* pService,
                                                           const addrinfo* pHints,
                                                           addrinfo** ppResult)
    {
        using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
        // A function-local static is initialised once, even when threads race to the first call,
        // so dlsym is not repeated.
        static Fn s_pReal = next<Fn>("getaddrinfo");
        // With AI_NUMERICHOST the library accepts only literal addresses and fails on anything
        // else, so no name server can be asked.
        if (!(pHints && (pHints->ai_flags & AI_NUMERICHOST)))
            checkName("getaddrinfo", pNode);
        return s_pReal(pNode, pService, pHints, ppResult);
    }

    __attribute__((visibility("default"))) hostent* gethostbyname(const char* pName)
    {
        using Fn = hostent* (*)(const char*);
        static Fn s_pReal = next<Fn>("gethostbyname");
        checkName("gethostbyname", pName);
        return s_pReal(pName);
    }

    __attribute__((visibility("default"))) hostent* gethostbyname2(const char* pName, int nFamily)
    {
        using Fn = hostent* (*)(const char*, int);
        static Fn s_pReal = next<Fn>("gethostbyname2");
        // The family does not matter to the check, as a query for either kind of address would
        // leave the machine.
        checkName("gethostbyname2", pName);
        return s_pReal(pName, nFamily);
    }

    __attribute__((visibility("default"))) int gethostbyname_r(const char* pName, hostent* pResult,
                                                               char* pBuf, size_t nBuf,
                                                               hostent** ppResult, int* pErr)
    {
        using Fn = int (*)(const char*, hostent*, char*, size_t, hostent**, int*);
        static Fn s_pReal = next<Fn>("gethostbyname_r");
        // The check comes before the caller's buffers are touched; from there the real function
        // fills them and reports its errors as usual.
        checkName("gethostbyname_r", pName);
        return s_pReal(pName, pResult, pBuf, nBuf, ppResult, pErr);
    }

    __attribute__((visibility("default"))) int gethostbyname2_r(const char* pName, int nFamily,
                                                                hostent* pResult, char* pBuf,
                                                                size_t nBuf, hostent** ppResult,
                                                                int* pErr)
    {
        using Fn = int (*)(const char*, int, hostent*, char*, size_t, hostent**, int*);
        static Fn s_pReal = next<Fn>("gethostbyname2_r");
        checkName("gethostbyname2_r", pName);
        return s_pReal(pName, nFamily, pResult, pBuf, nBuf, ppResult, pErr);
    }

    __attribute__((visibility("default"))) int connect(int hSocket, const sockaddr* pAddr,
                                                       socklen_t nLen)
    {
        using Fn = int (*)(int, const sockaddr*, socklen_t);
        static Fn s_pReal = next<Fn>("connect");
        // This must precede the real call: even a non-blocking connect on a TCP socket sends its
        // first packet at once.
        checkAddress("connect", pAddr, nLen);
        return s_pReal(hSocket, pAddr, nLen);
    }

    __attribute__((visibility("default"))) ssize_t sendto(int hSocket, const void* pBuf,
                                                          size_t nLen, int nFlags,
                                                          const sockaddr* pAddr, socklen_t nAddrLen)
    {
        using Fn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
        static Fn s_pReal = next<Fn>("sendto");
        // Takes nAddrLen, the length of the address, not nLen, which is that of the payload. A
        // null address, as used on a connected socket, passes.
        checkAddress("sendto", pAddr, nAddrLen);
        return s_pReal(hSocket, pBuf, nLen, nFlags, pAddr, nAddrLen);
    }

    __attribute__((visibility("default"))) ssize_t sendmsg(int hSocket, const msghdr* pMsg,
                                                           int nFlags)
    {
        using Fn = ssize_t (*)(int, const msghdr*, int);
        static Fn s_pReal = next<Fn>("sendmsg");
        // A null message has no address to check and is left to the real function to deal with.
        if (pMsg)
            checkAddress("sendmsg", static_cast<const sockaddr*>(pMsg->msg_name),
                         pMsg->msg_namelen);
        return s_pReal(hSocket, pMsg, nFlags);
    }

    __attribute__((visibility("default"))) int sendmmsg(int hSocket, mmsghdr* pMsgs,
                                                        unsigned int nMsgs, int nFlags)
    {
        using Fn = int (*)(int, mmsghdr*, unsigned int, int);
        static Fn s_pReal = next<Fn>("sendmmsg");
        // The whole batch is checked before any of it is sent, so if the third of three messages
        // has a refused destination, the first two do not go out either.
        for (unsigned i = 0; pMsgs && i < nMsgs; ++i)
            checkAddress("sendmmsg", static_cast<const sockaddr*>(pMsgs[i].msg_hdr.msg_name),
                         pMsgs[i].msg_hdr.msg_namelen);
        return s_pReal(hSocket, pMsgs, nMsgs, nFlags);
    }

} // extern "C"
