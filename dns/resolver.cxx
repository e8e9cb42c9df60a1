/*
 * Resolves names to addresses and addresses to names through a single shared resolver object. A
 * look-up tries the cache and then query, which launches a request or parks it in the waiting
 * queue; a launch sends a UDP query from a pool socket or starts a system look-up. An answer, a
 * socket error, a time-out or cancel takes the request out of the map under m_aMutex. Except after
 * cancel, its callback then runs in finish with the lock released, while a mark in m_aInFlight
 * lets cancel wait for it.
 */
#include "dns/resolver_impl.hxx"

#include <inet/config/config.hxx>
#include <inet/socket/dispatcher.hxx>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/random.h>
#include <sys/socket.h>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetDNSResolver_Impl, "inet.INetDNSResolver_Impl", OObject)

INetDNSResolver_Impl* INetDNSResolver_Impl::m_pThis = nullptr;

namespace
{

// 16 random bits from the kernel's strong source, drawn 512 bytes at a time
// (one system call per 256 ids). Called under m_aMutex.
uint16_t randomId()
{
    static unsigned char aPool[512];
    // Starts at the full size, so the first call fills the pool.
    static size_t nUsed = sizeof(aPool);
    if (nUsed + 2 > sizeof(aPool))
    {
        size_t nHave = 0;
        while (nHave < sizeof(aPool))
        {
            // getrandom may return fewer bytes than asked or be interrupted by a signal, so it is
            // repeated until the pool is full.
            ssize_t n = getrandom(aPool + nHave, sizeof(aPool) - nHave, 0);
            if (n > 0)
                nHave += size_t(n);
            else if (errno != EINTR)
                break;
        }
        if (nHave < sizeof(aPool))
        {
            // No getrandom: still unpredictable enough for a few ids.
            timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            return uint16_t(t.tv_nsec ^ (t.tv_nsec >> 16));
        }
        nUsed = 0;
    }
    uint16_t n = uint16_t((aPool[nUsed] << 8) | aPool[nUsed + 1]);
    // Used bytes are wiped so they cannot be read back later.
    aPool[nUsed] = aPool[nUsed + 1] = 0;
    nUsed += 2;
    return n;
}

} // namespace

// Guards m_pThis, and with it the choice between taking a count on the current resolver and making
// a new one. It is a different lock from m_aMutex, which guards the state inside one resolver.
OMutex& INetDNSResolver_Impl::getClassMutex()
{
    static OLazyMutex s_aMutex;
    return s_aMutex.get();
}

// Wall-clock seconds, the scale in which cache entries expire. Not comparable with nowMs.
int64_t INetDNSResolver_Impl::now()
{
    return int64_t(std::time(nullptr));
}

// Monotonic milliseconds for deadlines and time-outs, so that setting the system clock neither
// ends a request early nor prolongs it.
int64_t INetDNSResolver_Impl::nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// One timer serves the deadlines of all queries on the wire and of the waiting queue. m_nSweepAt
// is 0 when nothing is armed. An earlier shot is left in place, since sweep works out the next
// deadline itself. Called under m_aMutex.
void INetDNSResolver_Impl::armSweep(int64_t nDeadlineMs)
{
    if (m_nSweepAt != 0 && m_nSweepAt <= nDeadlineMs)
        return;
    m_nSweepAt = nDeadlineMs;
    int64_t nWait = nDeadlineMs - nowMs();
    // A deadline already past gives a wait of 0; a negative value would turn into a huge unsigned
    // one.
    m_aSweeper.start(nWait > 0 ? (unsigned long)(nWait) : 0);
}

// The timer may fire while the resolver is being destroyed. The stored pointer is therefore
// compared with m_pThis and a count taken under the class mutex, and that count keeps the resolver
// alive through sweep.
void INetDNSResolver_Impl::Sweeper::onShot()
{
    ORef<INetDNSResolver_Impl> xResolver;
    {
        OGuard aGuard(getClassMutex());
        if (m_pResolver != m_pThis || !m_pThis->tryAcquire())
            return;
        xResolver = ORef<INetDNSResolver_Impl>::adopt(m_pThis);
    }
    xResolver->sweep();
}

// Works in two phases. Under the lock it sorts requests into those to send again, those out of
// time and those that failed to launch; sending and calling back follow after the lock is
// released, so that a slow callback does not hold up other threads.
void INetDNSResolver_Impl::sweep()
{
    std::vector<INetDNSRequest_Impl*> aResend, aEnded, aFailed;
    std::vector<ORef<INetUDPSocket>> aClose;
    {
        OGuard aGuard(m_aMutex);
        // The timer has fired, so nothing is armed now. Without this reset armSweep would take the
        // old deadline for a pending shot and return early.
        m_nSweepAt = 0;
        int64_t nNow = nowMs();
        int64_t nNext = 0;
        for (auto it = m_aRequests.begin(); it != m_aRequests.end();)
        {
            INetDNSRequest_Impl* p = it->second;
            if (!p->m_xSocket.is())
            {
                ++it; // a system look-up: its own timer ends it
                continue;
            }
            if (p->getDeadline() <= nNow)
            {
                if (!p->advance(nNow))
                {
                    p->m_aEntry.setFailure(INetCoreDNSHostEntry::FAIL_TIMEOUT);
                    takeLocked(p);
                    aEnded.push_back(p);
                    it = m_aRequests.erase(it);
                    continue;
                }
                // A lost query or answer: the same query again, same id.
                p->acquire();
                // The count just taken belongs to this list: it keeps the request valid for the
                // send below even if another thread ends it in between.
                aResend.push_back(p);
            }
            // 0 stands for no deadline found so far.
            if (nNext == 0 || p->getDeadline() < nNext)
                nNext = p->getDeadline();
            ++it;
        }
        // Waiting look-ups count their time from when they were accepted.
        while (!m_aWaiting.empty() &&
               m_aWaiting.front()->m_nAcceptedMs + int64_t(m_nTimeoutMs) <= nNow)
        {
            // The queue runs from the oldest acceptance to the newest and all share one time-out,
            // so the first request still in time ends this loop.
            INetDNSRequest_Impl* p = m_aWaiting.front();
            m_aWaiting.pop_front();
            p->m_aEntry.setFailure(INetCoreDNSHostEntry::FAIL_TIMEOUT);
            takeLocked(p);
            aEnded.push_back(p);
        }
        // The requests ended above have made room. The queue moves up before the next deadline is
        // settled, because newly launched requests bring deadlines of their own; hence the second
        // pass over the map.
        pumpLocked(aFailed);
        for (const auto& r : m_aRequests)
            if (r.second->m_xSocket.is() && (nNext == 0 || r.second->getDeadline() < nNext))
                nNext = r.second->getDeadline();
        if (!m_aWaiting.empty())
        {
            int64_t nEnd = m_aWaiting.front()->m_nAcceptedMs + int64_t(m_nTimeoutMs);
            if (nNext == 0 || nEnd < nNext)
                nNext = nEnd;
        }
        if (nNext)
            armSweep(nNext);
        collectRetiredLocked(aClose);
    }
    for (INetDNSRequest_Impl* p : aResend)
    {
        // Sent on the request's own socket, even if that has been retired from the pool since: an
        // answer is accepted only there.
        p->m_xSocket->sendTo(p->m_aServerAddr, p->m_aQuery.data(), p->m_aQuery.size());
        p->release();
    }
    for (INetDNSRequest_Impl* p : aEnded)
        finish(p, -2);
    afterRemoval(aFailed, aClose);
}

INetDNSResolver_Impl::INetDNSResolver_Impl()
    : m_nRotateQueries(ROTATE_QUERIES), m_nRotateMs(ROTATE_MS), m_nServerPort(53), m_nFlags(0),
      m_nTimeoutMs(120000), m_nRetryMs(1000), m_aSweeper(this), m_nSweepAt(0)
{
    // The constructor publishes the object itself, so it has to run under the class mutex, as it
    // does in both forms of getOrCreate.
    m_pThis = this;
    // The read handler only takes a bounded batch of answers and ends their
    // look-ups: a waiting main thread may run it in place, so an answer
    // reaches a callback on the main thread without waking another thread.
    OSocketDispatcher::allowInPlace(&RequestCallback);
}

INetDNSResolver_Impl::~INetDNSResolver_Impl()
{
    {
        OGuard aGuard(getClassMutex());
        // Once the last count is gone, getOrCreate may already have put a new resolver here; its
        // pointer must stay.
        if (m_pThis == this)
            m_pThis = nullptr;
    }
    m_aSweeper.stop();
    // The containers are emptied under the lock, but requests are stopped and sockets closed after
    // it. Look-ups still pending end here without a callback.
    std::vector<INetDNSRequest_Impl*> aPending;
    std::vector<ORef<INetUDPSocket>> aSockets;
    {
        OGuard aGuard(m_aMutex);
        for (auto& r : m_aRequests)
            aPending.push_back(r.second);
        m_aRequests.clear();
        aPending.insert(aPending.end(), m_aWaiting.begin(), m_aWaiting.end());
        m_aWaiting.clear();
        aSockets.swap(m_aSockets);
        aSockets.insert(aSockets.end(), m_aRetired.begin(), m_aRetired.end());
        m_aRetired.clear();
        m_nFlags = 0;
    }
    for (INetDNSRequest_Impl* p : aPending)
    {
        p->m_aExecutor.terminate();
        p->stop();
        p->release();
    }
    for (auto& x : aSockets)
        closeSocket(x);
}

// Returns the current resolver without taking a count, so the pointer is good only as long as
// someone else holds one. The other form hands out a counted reference.
INetDNSResolver_Impl* INetDNSResolver_Impl::getOrCreate()
{
    OGuard aGuard(getClassMutex());
    if (!m_pThis)
        new INetDNSResolver_Impl;
    return m_pThis;
}

bool INetDNSResolver_Impl::getOrCreate(ORef<INetDNSResolver_Impl>& rxResolver)
{
    OGuard aGuard(getClassMutex());
    // A resolver whose last count is gone is being destroyed: make a new one.
    if (!m_pThis || !m_pThis->tryAcquire())
    {
        // The constructor sets m_pThis, so the result of new is not needed. The count taken next
        // is the one that adopt passes on to rxResolver.
        new INetDNSResolver_Impl;
        m_pThis->acquire();
    }
    rxResolver = ORef<INetDNSResolver_Impl>::adopt(m_pThis);
    return rxResolver.is();
}

// Retired sockets belong too, as answers to queries sent before a rotation still arrive on them.
// Reads both lists, so m_aMutex must be held.
bool INetDNSResolver_Impl::ownsSocket(const INetSocket* pSocket) const
{
    for (const auto& x : m_aSockets)
        if (x.get() == pSocket)
            return true;
    for (const auto& x : m_aRetired)
        if (x.get() == pSocket)
            return true;
    return false;
}

ORef<INetUDPSocket> INetDNSResolver_Impl::makeSocket()
{
    // Unbound: the kernel picks a random port at the first send.
    ORef<INetUDPSocket> x(new INetUDPSocket);
    if (!x->isValid())
        return ORef<INetUDPSocket>();
    // ICMP errors (port or host unreachable) are reported on the socket.
    int nOn = 1;
    ::setsockopt(x->getHandle(), IPPROTO_IP, IP_RECVERR, &nOn, sizeof(nOn));
    // The handler gets the plain pointer to this resolver without a count; RequestCallback checks
    // it through acquireLive before use. On failure the caller gets an empty reference.
    if (!x->registerEventHandler(RequestCallback, this))
    {
        x->close();
        return ORef<INetUDPSocket>();
    }
    return x;
}

// The handler is removed first, while the handle is still open.
void INetDNSResolver_Impl::closeSocket(const ORef<INetUDPSocket>& rxSocket)
{
    rxSocket->deregisterEventHandler(RequestCallback);
    rxSocket->close();
}

// Brings the requested parts into place and records them in m_nFlags. The order matters: the name
// server needs the sockets, and the domain look-up needs sockets and host name. Returns -1 without
// sockets, 1 when everything asked for is set, and 0 when something is missing or still being
// looked up. The setters and query lock m_aMutex again on this thread, so it has to allow that.
long INetDNSResolver_Impl::configure(unsigned long nRequest)
{
    OGuard aGuard(m_aMutex);
    if (!(m_nFlags & FLAG_SOCKET))
    {
        // A pool of sockets, each on its own random port; answers are taken
        // only on the socket a query went out on.
        std::vector<ORef<INetUDPSocket>> aSockets;
        // All or nothing: when one socket cannot be made, those made so far are closed and
        // FLAG_SOCKET stays off.
        bool bOk = true;
        for (size_t i = 0; i < SOCKET_POOL && bOk; ++i)
        {
            ORef<INetUDPSocket> x = makeSocket();
            bOk = x.is();
            if (bOk)
                aSockets.push_back(x);
        }
        for (auto& x : m_aSockets)
            x->close();
        m_aSockets.clear();
        // A new pool starts the whole set-up over, so name server, host name and domain have to be
        // set again as well.
        m_nFlags = 0;
        if (bOk)
        {
            m_aSockets.swap(aSockets);
            // Both arrays run parallel to m_aSockets, one slot for each socket: queries sent on it
            // and the time it was made. launchLocked reads them to decide on rotation.
            m_aSocketQueries.assign(m_aSockets.size(), 0);
            m_aSocketBorn.assign(m_aSockets.size(), nowMs());
            m_nFlags = FLAG_SOCKET;
        }
        else
        {
            for (auto& x : aSockets)
                x->close();
        }
    }
    if (nRequest & FLAG_NAMESERVER)
    {
        INetConfigRef xConfig;
        if (INetConfig::getOrCreate(xConfig))
        {
            String aServer = xConfig->getNameServer();
            setNameServer(aServer.GetBuffer(), aServer.Len(), xConfig->getNameServerPort());
        }
    }
    if (nRequest & FLAG_HOSTNAME)
    {
        // The domain is derived from the host name, so the two are dropped together.
        m_nFlags &= ~(FLAG_HOSTNAME | FLAG_DOMAIN);
        String aOverride;
        INetConfigRef xConfig;
        if (INetConfig::getOrCreate(xConfig))
            aOverride = xConfig->getLocalHostName();
        // A configured name takes precedence over the one the system reports.
        if (!aOverride.IsEmpty())
            setLocalHostname(aOverride.GetBuffer(), aOverride.Len());
        else
        {
            char aName[256];
            // With no host name from either source the socket flag goes as well, so this call
            // returns -1 and the next one builds a new pool.
            if (sys::getLocalHostName(aName, sizeof(aName)))
                setLocalHostname(aName, long(std::strlen(aName)));
            else
                m_nFlags &= ~(FLAG_SOCKET | FLAG_NAMESERVER);
        }
    }
    if ((nRequest & FLAG_DOMAIN) && !(m_nFlags & (FLAG_DOMAIN | FLAG_CONFIGLOOKUP)) &&
        hasAll(FLAG_SOCKET | FLAG_HOSTNAME))
    {
        // Ask for the local host name once: its canonical name may carry the
        // domain.
        m_aConfigEntry = INetCoreDNSHostEntry(m_pLocalHostname.c_str(), 0);
        // Set before the query and kept afterwards, so that a later configure call does not start
        // a second look-up.
        m_nFlags |= FLAG_CONFIGLOOKUP;
        long nStatus = query(dns::TYPE_A, m_pLocalHostname.c_str(), &m_aConfigEntry, ConfigCallback,
                             this, this);
        // query makes no callback when it refuses a request, so the handler is told here.
        if (nStatus != 0)
            ConfigHandler(nStatus, &m_aConfigEntry);
    }
    if (!(m_nFlags & FLAG_SOCKET))
        return -1;
    unsigned long nWanted =
        nRequest & (FLAG_SOCKET | FLAG_NAMESERVER | FLAG_HOSTNAME | FLAG_DOMAIN);
    return hasAll(nWanted) ? 1 : 0;
}

void INetDNSResolver_Impl::setNameServer(const char* pName, long nLen, unsigned short nPort)
{
    OGuard aGuard(m_aMutex);
    std::string aName = (pName && nLen > 0) ? std::string(pName, size_t(nLen)) : std::string();
    // Port 0 selects the standard DNS port.
    if (nPort == 0)
        nPort = 53;
    // The same server and port again leaves everything as it is. Names are compared without regard
    // to case.
    if ((m_nFlags & FLAG_NAMESERVER) && dns::equalNames(aName.c_str(), m_pNameServer.c_str()) &&
        nPort == m_nServerPort)
        return;
    // From here the old server no longer counts: unless a valid address is built below,
    // FLAG_NAMESERVER stays off.
    m_nFlags &= ~FLAG_NAMESERVER;
    if (!(m_nFlags & FLAG_SOCKET) || aName.empty())
        return;
    // The handler stays registered on the pool's sockets; answers from any
    // other address are dropped by the source check.
    OInetSocketAddr aAddr(aName.c_str(), nPort);
    if (!aAddr.isValid())
        return;
    m_aServerAddr = aAddr;
    m_nServerPort = nPort;
    m_pNameServer = aName;
    m_nFlags |= FLAG_NAMESERVER;
}

void INetDNSResolver_Impl::setLocalHostname(const char* pName, long nLen)
{
    OGuard aGuard(m_aMutex);
    m_nFlags &= ~(FLAG_HOSTNAME | FLAG_DOMAIN);
    if (!pName || nLen <= 0)
        return;
    std::string aName(pName, size_t(nLen));
    // It ends up in "HELO" lines and Message-IDs: host names only.
    if (!dns::isHostName(aName.c_str()))
        aName = "localhost";
    m_pLocalHostname = aName;
    m_nFlags |= FLAG_HOSTNAME;
    // The domain keeps its leading dot so that it can be appended to a short name as it is:
    // "pc.example.org" gives ".example.org". A name without a dot leaves the domain empty and
    // FLAG_DOMAIN off.
    size_t nDot = aName.find('.');
    if (nDot != std::string::npos && nDot > 0)
    {
        m_pLocalDomain = aName.substr(nDot);
        m_nFlags |= FLAG_DOMAIN;
    }
    else
        m_pLocalDomain.clear();
}

bool INetDNSResolver_Impl::getLocalHostname(INetCoreDNSHostEntry* pEntry)
{
    if (!pEntry)
        return false;
    OGuard aGuard(m_aMutex);
    if (!hasAll(FLAG_SOCKET | FLAG_HOSTNAME))
        configure(FLAG_SOCKET | FLAG_HOSTNAME);
    // Only the host name counts here; a socket pool that could not be made does not prevent the
    // answer.
    if (!(m_nFlags & FLAG_HOSTNAME))
        return false;
    pEntry->setHostName("localhost");
    pEntry->setCanonicalName(m_pLocalHostname.c_str());
    pEntry->setAddress(0x7F000001);
    return true;
}

// The callback comes first with 0, before any work is done, and then with a final status: 1 with a
// result, -2 without one, -1 when the look-up could not be made. The final call may come before
// this method returns or later on another thread. For a request it carries the request's own copy
// of the entry, not pEntry.
bool INetDNSResolver_Impl::getHostByName(INetCoreDNSHostEntry* pEntry,
                                         INetCoreDNSCallback pCallback, void* pData,
                                         const void* pOwner)
{
    if (!pEntry || !pCallback)
        return false;
    pEntry->setFailure(INetCoreDNSHostEntry::FAIL_NONE);
    pCallback(0, pEntry, pData);
    if (!pEntry->m_pHostName || !*pEntry->m_pHostName)
    {
        pCallback(-1, pEntry, pData);
        return false;
    }
    return lookupByName(pEntry, pCallback, pData, pOwner);
}

bool INetDNSResolver_Impl::lookupByName(INetCoreDNSHostEntry* pEntry, INetCoreDNSCallback pCallback,
                                        void* pData, const void* pOwner)
{
    long nStatus;
    uint32_t nAddr = dns::parseDottedQuad(pEntry->m_pHostName);
    if (nAddr != 0xFFFFFFFFu)
    {
        pEntry->setAddress(nAddr);
        nStatus = 1;
    }
    else
    {
        // One trailing dot marks a name as complete: it is dropped for the
        // cache and the query, and no local domain is appended to it.
        std::string aName(pEntry->m_pHostName);
        bool bAbsolute = aName.size() > 1 && aName.back() == '.';
        if (bAbsolute)
            aName.pop_back();
        // "host.." has lost one dot above and still ends in another; a lone "." was not shortened
        // and stops here too.
        if (aName.back() == '.')
        {
            // More than one: no name.
            pCallback(-1, pEntry, pData);
            return false;
        }
        OGuard aGuard(m_aMutex);
        const unsigned long nNeeded = FLAG_SOCKET | FLAG_HOSTNAME | FLAG_DOMAIN;
        // A result of 0 from configure is good enough: the domain may still be on its way, and a
        // short name is then tried as it stands.
        if (!hasAll(nNeeded) && configure(nNeeded) == -1)
            nStatus = -1;
        else
        {
            int64_t nNow = now();
            nStatus = lookup(aName.c_str(), dns::TYPE_A, pEntry, nNow);
            if (nStatus == -2 && !bAbsolute && aName.find('.') == std::string::npos &&
                (m_nFlags & FLAG_DOMAIN))
            {
                // With the domain ".example.org", "pc" is sought in the cache first as "pc" and
                // then as "pc.example.org", and only the longer name is queried. The entry's host
                // name changes with it.
                aName += m_pLocalDomain;
                pEntry->setHostName(aName.c_str());
                nStatus = lookup(aName.c_str(), dns::TYPE_A, pEntry, nNow);
            }
            if (nStatus == -2)
                nStatus = query(dns::TYPE_A, aName.c_str(), pEntry, pCallback, pData, pOwner);
        }
    }
    // Status 0 means that a request is pending and finish will call back. The lock taken above has
    // been released by now, so the callback does not run under it.
    if (nStatus != 0)
        pCallback(nStatus, pEntry, pData);
    return nStatus != -1;
}

bool INetDNSResolver_Impl::getHostByAddr(INetCoreDNSHostEntry* pEntry,
                                         INetCoreDNSCallback pCallback, void* pData,
                                         const void* pOwner)
{
    if (!pEntry || !pCallback)
        return false;
    pEntry->setFailure(INetCoreDNSHostEntry::FAIL_NONE);
    pCallback(0, pEntry, pData);
    long nStatus = -1;
    // Empty text is sorted out here, because parseDottedQuad would turn it into 0, which is a
    // valid address to this method.
    uint32_t nAddr = (pEntry->m_pHostName && *pEntry->m_pHostName)
                         ? dns::parseDottedQuad(pEntry->m_pHostName)
                         : 0xFFFFFFFFu;
    if (nAddr != 0xFFFFFFFFu)
    {
        OGuard aGuard(m_aMutex);
        const unsigned long nNeeded = FLAG_SOCKET | FLAG_HOSTNAME | FLAG_DOMAIN;
        if (hasAll(nNeeded) || configure(nNeeded) != -1)
        {
            // The longest reverse name has 15 characters for the quad and 13 for ".IN-ADDR.ARPA",
            // so 29 bytes with the NUL.
            char aReverse[32];
            dns::reverseName(nAddr, aReverse);
            pEntry->setAddress(nAddr);
            // The host name that held the address text is replaced by the reverse name; the
            // address itself remains in the dotted field.
            pEntry->setHostName(aReverse);
            nStatus = lookup(aReverse, dns::TYPE_PTR, pEntry, now());
            if (nStatus == -2)
                nStatus = query(dns::TYPE_PTR, aReverse, pEntry, pCallback, pData, pOwner);
        }
    }
    if (nStatus != 0)
        pCallback(nStatus, pEntry, pData);
    return nStatus != -1;
}

// Returns 0 when the request is accepted, whether launched or waiting, and its callback then
// follows. Returns -1 when it is refused; no callback is made in that case, so the caller has to
// report it.
long INetDNSResolver_Impl::query(unsigned short nType, const char* pName,
                                 const INetCoreDNSHostEntry* pEntry, INetCoreDNSCallback pCallback,
                                 void* pData, const void* pOwner)
{
    if (!pName || !pCallback)
        return -1;
    OGuard aGuard(m_aMutex);
    bool bOwn = ownPath();
    // The system look-up only turns names into addresses, so a PTR question needs the resolver's
    // own sockets.
    if (!bOwn && nType != dns::TYPE_A)
        return -1;
    if (bOwn)
    {
        // A name that cannot be encoded fails at once, waiting or not.
        uint16_t nLen = 0;
        // Without a buffer the call cannot succeed, but it still sets nLen to the size needed, and
        // 0 marks a name that cannot be encoded. The limit of 512 matches the buffer in
        // launchLocked.
        dns::generateQuery(0, nType, 1, pName, nullptr, 0, nLen);
        if (nLen == 0 || nLen > 512)
            return -1;
    }
    INetDNSRequest_Impl* pRequest = new INetDNSRequest_Impl(0);
    pRequest->m_nType = nType;
    pRequest->m_aQuestion = pName;
    // The request keeps its own copies of name and entry, so the caller's need not outlive this
    // call. pData is passed back as it came.
    if (pEntry)
        pRequest->m_aEntry = *pEntry;
    else
        pRequest->m_aEntry = INetCoreDNSHostEntry(pName, 0);
    pRequest->m_aEntry.setFailure(INetCoreDNSHostEntry::FAIL_NONE);
    pRequest->m_pCallback = pCallback;
    pRequest->m_pData = pData;
    pRequest->m_pOwner = pOwner;
    pRequest->m_nAcceptedMs = nowMs();
    pRequest->setExecuteCallback(ExecuteCallback, this);

    // A free place in the map is not enough: while others wait, a new request lines up behind
    // them.
    if (m_aRequests.size() >= MAX_PENDING || !m_aWaiting.empty())
    {
        // The wire is full: wait for a request to end (first come, first
        // sent), within the same time-out.
        if (m_aWaiting.size() >= MAX_WAITING)
        {
            // Nothing has taken a count on it yet, so it is deleted directly.
            delete pRequest;
            return -1;
        }
        // This count belongs to the queue. pumpLocked gives it up after a launch, or hands it to
        // finish when the launch fails.
        pRequest->acquire();
        m_aWaiting.push_back(pRequest);
        armSweep(pRequest->m_nAcceptedMs + int64_t(m_nTimeoutMs));
        return 0;
    }
    // The caller's count for the launch: on failure it is the last one.
    ORef<INetDNSRequest_Impl> xRequest(pRequest);
    return launchLocked(pRequest) ? 0 : -1;
}

// Gives the request an id, enters it into the map and sends its query or starts its system
// look-up. The caller holds m_aMutex and a count of its own, since a failed launch drops the map's
// count again. On false the request is not in the map and no callback has been made.
bool INetDNSResolver_Impl::launchLocked(INetDNSRequest_Impl* pRequest)
{
    bool bOwn = ownPath();
    if (!bOwn && pRequest->m_nType != dns::TYPE_A)
        return false;
    // A random id not in use (RFC 5452).
    uint16_t nId = randomId();
    // If 64 further draws find no free id, enqueue refuses the request because of the duplicate.
    for (int i = 0; i < 64 && m_aRequests.count(nId); ++i)
        nId = randomId();
    pRequest->setId(nId);
    if (bOwn)
    {
        unsigned char aQuery[512];
        uint16_t nLen = 0;
        if (!dns::generateQuery(nId, pRequest->m_nType, 1, pRequest->m_aQuestion.c_str(), aQuery,
                                sizeof(aQuery), nLen))
            return false;
        // Kept in the request so that sweep can send the same bytes again.
        pRequest->m_aQuery.assign(aQuery, aQuery + nLen);
        // A random pool socket; after a bounded number of queries or
        // seconds it is replaced by a fresh one on a new random port (RFC
        // 5452, 9.2). The old one stays open for the answers still due.
        size_t nSlot = randomId() % m_aSockets.size();
        int64_t nNow = nowMs();
        if (m_aSocketQueries[nSlot] >= m_nRotateQueries ||
            nNow - m_aSocketBorn[nSlot] >= int64_t(m_nRotateMs))
        {
            // When no fresh socket can be had, the old one stays in use past its limit.
            ORef<INetUDPSocket> xFresh = makeSocket();
            if (xFresh.is())
            {
                // Requests still using the old socket hold references to it; collectRetiredLocked
                // gives it up for closing once none in the map does.
                m_aRetired.push_back(m_aSockets[nSlot]);
                m_aSockets[nSlot] = xFresh;
                m_aSocketQueries[nSlot] = 0;
                m_aSocketBorn[nSlot] = nNow;
            }
        }
        ++m_aSocketQueries[nSlot];
        pRequest->m_xSocket = m_aSockets[nSlot];
        // Kept with the request, because an answer is checked against the server that was asked,
        // even if setNameServer changes the current one later.
        pRequest->m_aServerAddr = m_aServerAddr;
    }
    INetDNSRequest_Impl* pQueued = pRequest;
    // The map takes a count of its own here, which the failure path below gives back.
    if (!enqueue(nId, pQueued))
        return false;
    bool bPending;
    if (bOwn)
    {
        long nSent = pRequest->m_xSocket->sendTo(m_aServerAddr, pRequest->m_aQuery.data(),
                                                 pRequest->m_aQuery.size());
        // A send also reports an unreachable error an earlier query left on
        // the socket (that query is ended by the read handler): once more.
        if (nSent <= 0)
            nSent = pRequest->m_xSocket->sendTo(m_aServerAddr, pRequest->m_aQuery.data(),
                                                pRequest->m_aQuery.size());
        bPending = nSent > 0;
        if (bPending)
            pRequest->m_xSocket->enableEvent(INetSocket::EVENT_READ);
    }
    else
        bPending = pRequest->getHostByName(pRequest->m_aQuestion.c_str());
    if (!bPending)
    {
        // The timer was never started: the map's count goes under the lock,
        // the caller's stays.
        INetDNSRequest_Impl* pGone = nullptr;
        // On success this hands over the map's count without releasing it; the release below does
        // that.
        dequeue(nId, pRequest, pGone);
        pRequest->m_aExecutor.terminate();
        pRequest->release();
        return false;
    }
    // Answers wait for m_aMutex, so the timer is armed before any can end it.
    // The time-out counts from when the caller asked.
    int64_t nLeft = pRequest->m_nAcceptedMs + int64_t(m_nTimeoutMs) - nowMs();
    // A request that used up its time in the queue gets 1 ms, so it still ends through the usual
    // time-out path.
    unsigned long nTimeout = nLeft > 0 ? (unsigned long)(nLeft) : 1;
    // Queries on the sockets share the sweep timer, while a system look-up runs on the timer of
    // its own request.
    if (bOwn)
    {
        pRequest->schedule(nTimeout, m_nRetryMs, nowMs());
        armSweep(pRequest->getDeadline());
    }
    else
        pRequest->start(nTimeout);
    return true;
}

// Launches waiting requests, oldest first, while the map has room. Those that fail go into rFailed
// with the queue's count and an in-flight mark. The caller holds m_aMutex, and after releasing it
// must pass the list to afterRemoval, which ends them.
void INetDNSResolver_Impl::pumpLocked(std::vector<INetDNSRequest_Impl*>& rFailed)
{
    while (!m_aWaiting.empty() && m_aRequests.size() < MAX_PENDING)
    {
        INetDNSRequest_Impl* p = m_aWaiting.front();
        m_aWaiting.pop_front();
        if (launchLocked(p))
            p->release(); // the map holds it now
        else
        {
            takeLocked(p);
            rFailed.push_back(p);
        }
    }
}

// Moves retired sockets that no request in the map uses any longer to rClose. Only the lists
// change here, under m_aMutex; the closing is left to afterRemoval.
void INetDNSResolver_Impl::collectRetiredLocked(std::vector<ORef<INetUDPSocket>>& rClose)
{
    for (auto it = m_aRetired.begin(); it != m_aRetired.end();)
    {
        bool bUsed = false;
        for (const auto& r : m_aRequests)
            if (r.second->m_xSocket.get() == it->get())
            {
                bUsed = true;
                break;
            }
        if (bUsed)
            ++it;
        else
        {
            rClose.push_back(*it);
            it = m_aRetired.erase(it);
        }
    }
}

// The second half of each removal, run after m_aMutex is released because finish calls back to the
// users. Requests that could not be launched end with -1, the same status a direct refusal by
// query gives.
void INetDNSResolver_Impl::afterRemoval(std::vector<INetDNSRequest_Impl*>& rFailed,
                                        std::vector<ORef<INetUDPSocket>>& rClose)
{
    for (INetDNSRequest_Impl* p : rFailed)
        finish(p, -1);
    rFailed.clear();
    for (auto& x : rClose)
        closeSocket(x);
    rClose.clear();
}

// On true the map holds its own count on the request. A null request, an id in use or a full map
// gives false and leaves the counts as they are.
bool INetDNSResolver_Impl::enqueue(unsigned short nId, INetDNSRequest_Impl*& rpRequest)
{
    OGuard aGuard(m_aMutex);
    if (!rpRequest || m_aRequests.count(nId) || m_aRequests.size() >= MAX_PENDING)
        return false;
    rpRequest->acquire();
    m_aRequests.emplace(nId, rpRequest);
    return true;
}

// Passes the map's count on to the caller through rpRequest. With pRequest given, the id must
// still belong to that very request: a late system result must not end a newer request that was
// given the same id. A null pRequest accepts whichever request has the id.
bool INetDNSResolver_Impl::dequeue(unsigned short nId, INetDNSRequest_Impl* pRequest,
                                   INetDNSRequest_Impl*& rpRequest)
{
    OGuard aGuard(m_aMutex);
    rpRequest = nullptr;
    auto it = m_aRequests.find(nId);
    if (it == m_aRequests.end() || (pRequest && it->second != pRequest))
        return false;
    rpRequest = it->second;
    m_aRequests.erase(it);
    return true;
}

// Ends the look-ups of one owner without callbacks, both those in the map and those waiting.
// Callbacks already under way on other threads are waited for, so the owner may be destroyed once
// this returns.
void INetDNSResolver_Impl::cancel(const void* pOwner)
{
    std::vector<INetDNSRequest_Impl*> aCancelled, aFailed;
    std::vector<ORef<INetUDPSocket>> aClose;
    {
        OGuard aGuard(m_aMutex);
        for (auto it = m_aRequests.begin(); it != m_aRequests.end();)
        {
            if (it->second->m_pOwner == pOwner)
            {
                // The map's count moves into the list and is released below, after the lock.
                aCancelled.push_back(it->second);
                it = m_aRequests.erase(it);
            }
            else
                ++it;
        }
        for (auto it = m_aWaiting.begin(); it != m_aWaiting.end();)
        {
            if ((*it)->m_pOwner == pOwner)
            {
                aCancelled.push_back(*it);
                it = m_aWaiting.erase(it);
            }
            else
                ++it;
        }
        // The places set free go to waiting requests of other owners at once, not only at the next
        // sweep.
        pumpLocked(aFailed);
        collectRetiredLocked(aClose);
    }
    for (INetDNSRequest_Impl* p : aCancelled)
    {
        p->m_aExecutor.terminate();
        p->stop();
        p->release();
    }
    afterRemoval(aFailed, aClose);
    // A callback of pOwner's already taken out of the map may still run on
    // another thread: after this returns, none runs.
    std::thread::id aSelf = std::this_thread::get_id();
    std::unique_lock<std::mutex> aLock(m_aFlightMutex);
    m_aFlightDone.wait(aLock,
                       [&]
                       {
                           // Marks of this thread are passed over: a callback that cancels its own
                           // owner would otherwise wait for itself to end.
                           for (const auto& r : m_aInFlight)
                               if (r.first == pOwner && r.second != aSelf)
                                   return false;
                           return true;
                       });
}

// Marks that a callback for this owner is about to run on this thread. It must be called in the
// same m_aMutex section that takes the request out of its container; in a gap between the two,
// cancel would find neither the request nor the mark. The same thread must then call finish, which
// removes the mark by owner and thread.
void INetDNSResolver_Impl::takeLocked(INetDNSRequest_Impl* pRequest)
{
    std::lock_guard<std::mutex> aLock(m_aFlightMutex);
    m_aInFlight.emplace_back(pRequest->m_pOwner, std::this_thread::get_id());
}

// Ends a request that takeLocked has marked: stops its job and timer, calls back, removes the mark
// and drops the count that came from the map or queue. Callers release m_aMutex first, so the
// user's callback does not run under it.
void INetDNSResolver_Impl::finish(INetDNSRequest_Impl* pRequest, long nStatus)
{
    if (!pRequest)
        return;
    pRequest->m_aExecutor.terminate();
    pRequest->stop();
    if (pRequest->m_pCallback)
        pRequest->m_pCallback(nStatus, &pRequest->m_aEntry, pRequest->m_pData);
    {
        std::lock_guard<std::mutex> aLock(m_aFlightMutex);
        std::pair<const void*, std::thread::id> aMark(pRequest->m_pOwner,
                                                      std::this_thread::get_id());
        // Just one mark is removed, as the same owner may have several on this thread, one for
        // each request of a batch.
        for (auto it = m_aInFlight.begin(); it != m_aInFlight.end(); ++it)
            if (*it == aMark)
            {
                m_aInFlight.erase(it);
                break;
            }
    }
    // Wakes a cancel that waits for this callback; it then checks the remaining marks again.
    m_aFlightDone.notify_all();
    // Comes last, since it may destroy the request whose owner was read above.
    pRequest->release();
}

// pData is only compared with m_pThis and not followed, because the resolver it was registered for
// may be gone. On true rxThis holds a count that keeps the resolver alive for the whole callback.
bool INetDNSResolver_Impl::acquireLive(void* pData, ORef<INetDNSResolver_Impl>& rxThis)
{
    OGuard aGuard(getClassMutex());
    if (!pData || pData != m_pThis || !m_pThis->tryAcquire())
        return false;
    rxThis = ORef<INetDNSResolver_Impl>::adopt(m_pThis);
    return true;
}

// Called by the worker job or by the request's own timer. A null pHostAddr means no result, either
// because the name was not found or because time ran out.
unsigned char INetDNSResolver_Impl::ExecuteCallback(unsigned short nId, const void* pHostAddr,
                                                    void* pData, INetDNSRequest_Impl* pRequest)
{
    ORef<INetDNSResolver_Impl> xThis;
    if (!acquireLive(pData, xThis))
        return 0;
    xThis->onResponse(nId, pHostAddr, pRequest);
    return 1;
}

unsigned char INetDNSResolver_Impl::RequestCallback(const ORef<INetSocket>& rxSocket, long nEvent,
                                                    void* pData)
{
    ORef<INetDNSResolver_Impl> xThis;
    if (!acquireLive(pData, xThis))
        return 0;
    xThis->RequestHandler(rxSocket, nEvent);
    return 1;
}

// Receives the answer to the look-up of the local host name that configure starts.
unsigned char INetDNSResolver_Impl::ConfigCallback(long nStatus, INetCoreDNSHostEntry* pEntry,
                                                   void* pData)
{
    ORef<INetDNSResolver_Impl> xThis;
    if (!acquireLive(pData, xThis))
        return 0;
    xThis->ConfigHandler(nStatus, pEntry);
    return 1;
}

void INetDNSResolver_Impl::ConfigHandler(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    if (nStatus == 0)
        return;
    OGuard aGuard(m_aMutex);
    if (nStatus == 1 && pEntry)
    {
        // A canonical name such as "pc.example.org" replaces the short local name and brings the
        // domain with it. Without one, the host name of the entry is set again. After a failed
        // look-up the local name stays as it was.
        const char* pName =
            pEntry->m_pCanonicalName ? pEntry->m_pCanonicalName : pEntry->m_pHostName;
        if (pName)
            setLocalHostname(pName, long(std::strlen(pName)));
    }
    m_nFlags |= FLAG_CONFIGLOOKUP;
}

void INetDNSResolver_Impl::RequestHandler(const ORef<INetSocket>& rxSocket, long nEvent)
{
    if (!rxSocket.is())
        return;
    if (nEvent & INetSocket::EVENT_READ)
    {
        {
            // The lock covers this check only. Reading goes on without it, and onDatagram and
            // onSocketErrors lock again for each item.
            OGuard aGuard(m_aMutex);
            if (!ownsSocket(rxSocket.get()))
                return;
        }
        // Up to BATCH datagrams per system call and READ_BUDGET per event:
        // fewer than BATCH means the socket is drained; either way read
        // watching is re-armed, so a flood at this socket waits its turn
        // behind the other sockets' events.
        constexpr unsigned BATCH = 16;
        // 16 buffers of 2048 bytes are 32768 bytes for each thread, kept off the stack. A longer
        // datagram is cut and marked with MSG_TRUNC.
        static thread_local unsigned char aBuffers[BATCH][2048];
        unsigned nRead = 0;
        for (;;)
        {
            if (nRead >= READ_BUDGET)
            {
                rxSocket->enableEvent(INetSocket::EVENT_READ);
                break;
            }
            sockaddr_in aFrom[BATCH];
            iovec aVec[BATCH];
            mmsghdr aMsgs[BATCH];
            std::memset(aMsgs, 0, sizeof(aMsgs));
            // Set up afresh for each call, as the kernel writes the actual address length and
            // flags back into these headers.
            for (unsigned i = 0; i < BATCH; ++i)
            {
                aVec[i] = iovec{aBuffers[i], sizeof(aBuffers[i])};
                aMsgs[i].msg_hdr.msg_name = &aFrom[i];
                aMsgs[i].msg_hdr.msg_namelen = sizeof(aFrom[i]);
                aMsgs[i].msg_hdr.msg_iov = &aVec[i];
                aMsgs[i].msg_hdr.msg_iovlen = 1;
            }
            int n = ::recvmmsg(rxSocket->getHandle(), aMsgs, BATCH, MSG_DONTWAIT, nullptr);
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                {
                    // Errors are queued apart from the data.
                    onSocketErrors(rxSocket);
                    rxSocket->enableEvent(INetSocket::EVENT_READ);
                    break;
                }
                if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH ||
                    errno == EHOSTDOWN || errno == ENETDOWN)
                {
                    // An ICMP report: the query it answers ends; read on.
                    onSocketErrors(rxSocket);
                    // Counted as a datagram, so that a run of error reports also comes to an end
                    // at READ_BUDGET.
                    ++nRead;
                    continue;
                }
                // Unusable socket: the next configure makes a new pool.
                {
                    OGuard aGuard(m_aMutex);
                    // Only a socket of the current pool clears the flags. A retired one is closed
                    // without disturbing the set-up.
                    for (const auto& x : m_aSockets)
                        if (x.get() == rxSocket.get())
                            m_nFlags &= ~(FLAG_SOCKET | FLAG_NAMESERVER);
                }
                rxSocket->close();
                break;
            }
            for (int i = 0; i < n; ++i)
            {
                const msghdr& rMsg = aMsgs[i].msg_hdr;
                // 12 bytes are the length of a DNS header. onDatagram reads the id from the first
                // two without checking the length itself.
                if (rMsg.msg_namelen < sizeof(sockaddr_in) || aFrom[i].sin_family != AF_INET ||
                    aMsgs[i].msg_len < 12)
                    continue;
                onDatagram(rxSocket, OInetSocketAddr(aFrom[i]), aBuffers[i], aMsgs[i].msg_len,
                           (rMsg.msg_flags & MSG_TRUNC) != 0);
            }
            nRead += unsigned(n);
            if (unsigned(n) < BATCH)
            {
                onSocketErrors(rxSocket);
                rxSocket->enableEvent(INetSocket::EVENT_READ);
                break;
            }
        }
    }
    // When a pool socket closes, both flags go, and the next configure call for the sockets builds
    // a new pool. For a retired socket they stay.
    if (!(nEvent & INetSocket::EVENT_WRITE) && (nEvent & INetSocket::EVENT_CLOSE))
    {
        OGuard aGuard(m_aMutex);
        for (const auto& x : m_aSockets)
            if (x.get() == rxSocket.get())
                m_nFlags &= ~(FLAG_SOCKET | FLAG_NAMESERVER);
    }
}

// Ends queries whose server is reported unreachable, without waiting for their time-out.
// IP_RECVERR makes the kernel queue such reports on the socket, and MSG_ERRQUEUE reads that queue
// instead of the answers. Requests are only collected in the loop; their callbacks run after it,
// when no lock is held.
void INetDNSResolver_Impl::onSocketErrors(const ORef<INetSocket>& rxSocket)
{
    std::vector<INetDNSRequest_Impl*> aEnded, aFailed;
    std::vector<ORef<INetUDPSocket>> aClose;
    // The bound keeps a long error queue from holding the thread; interrupted calls count towards
    // it as well.
    for (unsigned nReports = 0; nReports < BATCH_ERRORS; ++nReports)
    {
        // The kernel hands back the start of the datagram that failed (the
        // query, so its id) and where it was going.
        unsigned char aData[64];
        unsigned char aControl[512];
        sockaddr_in aTo{};
        iovec aVec{aData, sizeof(aData)};
        msghdr aMsg{};
        aMsg.msg_name = &aTo;
        aMsg.msg_namelen = sizeof(aTo);
        aMsg.msg_iov = &aVec;
        aMsg.msg_iovlen = 1;
        aMsg.msg_control = aControl;
        aMsg.msg_controllen = sizeof(aControl);
        ssize_t n = ::recvmsg(rxSocket->getHandle(), &aMsg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        bool bUnreachable = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&aMsg); c; c = CMSG_NXTHDR(&aMsg, c))
        {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err aErr;
            // Copied out, so the alignment of the control buffer does not matter.
            std::memcpy(&aErr, CMSG_DATA(c), sizeof(aErr));
            bUnreachable = aErr.ee_origin == SO_EE_ORIGIN_ICMP &&
                           (aErr.ee_errno == ECONNREFUSED || aErr.ee_errno == EHOSTUNREACH ||
                            aErr.ee_errno == ENETUNREACH);
        }
        // Without two bytes of the query there is no id, and without an IPv4 destination there is
        // nothing to compare with the server asked. Such a report is passed over and the next one
        // read.
        if (!bUnreachable || n < 2 || aMsg.msg_namelen < sizeof(sockaddr_in) ||
            aTo.sin_family != AF_INET)
            continue;
        unsigned short nId = uint16_t((aData[0] << 8) | aData[1]);
        OGuard aGuard(m_aMutex);
        auto it = m_aRequests.find(nId);
        if (it == m_aRequests.end())
            continue;
        INetDNSRequest_Impl* p = it->second;
        // The id alone does not prove the match, as it may have gone to a newer request since.
        // Socket and destination have to agree as well.
        if (p->m_xSocket.get() != rxSocket.get() || OInetSocketAddr(aTo) != p->m_aServerAddr)
            continue;
        m_aRequests.erase(it);
        p->m_aEntry.setFailure(INetCoreDNSHostEntry::FAIL_UNREACHABLE);
        takeLocked(p);
        aEnded.push_back(p);
        // Run for each report, so that a freed place is refilled while the lock is still held.
        pumpLocked(aFailed);
        collectRetiredLocked(aClose);
    }
    for (INetDNSRequest_Impl* p : aEnded)
        finish(p, -2);
    afterRemoval(aFailed, aClose);
}

// Matches a datagram to its request, puts a usable answer into the cache and reads the result back
// from there. Whatever does not match is dropped and leaves the request pending.
void INetDNSResolver_Impl::onDatagram(const ORef<INetSocket>& rxSocket,
                                      const OInetSocketAddr& rFrom, const unsigned char* pMsg,
                                      size_t nLen, bool bTruncated)
{
    // The id comes first in the header, high byte first: the bytes 0x12 0x34 give 0x1234.
    unsigned short nId = uint16_t((pMsg[0] << 8) | pMsg[1]);
    INetDNSRequest_Impl* pRequest = nullptr;
    long nStatus = -2;
    std::vector<INetDNSRequest_Impl*> aFailed;
    std::vector<ORef<INetUDPSocket>> aClose;
    {
        OGuard aGuard(m_aMutex);
        auto it = m_aRequests.find(nId);
        if (it == m_aRequests.end())
            return;
        INetDNSRequest_Impl* p = it->second;
        // Only the server the query went to, from its port, on the socket
        // it left from.
        if (p->m_xSocket.get() != rxSocket.get() || rFrom != p->m_aServerAddr)
            return;
        int64_t nNow = now();
        std::vector<INetDNSEntry_Impl*> aChain;
        INetCoreDNSHostEntry::Failure eFailure = INetCoreDNSHostEntry::FAIL_NONE;
        dns::Verdict eVerdict = dns::checkResponse(pMsg, nLen, nId, p->m_nType,
                                                   p->m_aQuestion.c_str(), nNow, aChain, &eFailure);
        // The request stays in the map, so the proper answer can still arrive before the time-out.
        if (eVerdict == dns::Verdict::Ignore)
            return;
        // From here a duplicate of this answer finds no request and is dropped.
        m_aRequests.erase(it);
        pRequest = p;
        if (bTruncated)
        {
            // Cut short: nothing of it is trusted or cached.
            for (INetDNSEntry_Impl* pEntry : aChain)
                delete pEntry;
            // The entries belong to this method until insertChain gets them, so they are deleted
            // above. nStatus stays at -2 and the request ends as failed.
            aChain.clear();
            eFailure = INetCoreDNSHostEntry::FAIL_TRUNCATED;
        }
        else if (eVerdict == dns::Verdict::Answered)
        {
            // The result takes the same way as a cached one: the chain goes in first, then lookup
            // fills the request's entry from it. If that finds nothing, the failure is reported as
            // FAIL_NODATA.
            insertChain(aChain, nNow);
            nStatus = lookup(p->m_aQuestion.c_str(), p->m_nType, &p->m_aEntry, nNow);
            if (nStatus == -2)
                eFailure = INetCoreDNSHostEntry::FAIL_NODATA;
        }
        // For an answer that checkResponse judged Failed, the reason is the one it stored in
        // eFailure.
        if (nStatus == -2)
            p->m_aEntry.setFailure(eFailure);
        takeLocked(p);
        pumpLocked(aFailed);
        collectRetiredLocked(aClose);
    }
    finish(pRequest, nStatus);
    afterRemoval(aFailed, aClose);
}

// Ends a system look-up, with the worker's result or with null. The result goes through the cache
// just as an answer from the name server does.
void INetDNSResolver_Impl::onResponse(unsigned short nId, const void* pHostAddr,
                                      INetDNSRequest_Impl* pRequest)
{
    INetDNSRequest_Impl* p = nullptr;
    long nStatus = -2;
    std::vector<INetDNSRequest_Impl*> aFailed;
    std::vector<ORef<INetUDPSocket>> aClose;
    {
        OGuard aGuard(m_aMutex);
        // The worker and the timer may both report. Whichever takes the request out of the map
        // first ends it; the other finds nothing and returns.
        if (!dequeue(nId, pRequest, p))
            return;
        if (pHostAddr)
        {
            // The system result carries no TTL, so it is cached under the fixed SYSTEM_TTL.
            const INetDNSHostAddr_Impl* pAddr = static_cast<const INetDNSHostAddr_Impl*>(pHostAddr);
            int64_t nNow = now();
            insertHostAddr(p->m_aQuestion.c_str(), pAddr->m_pCanonical, pAddr->m_nAddr, SYSTEM_TTL,
                           nNow);
            nStatus = lookup(p->m_aQuestion.c_str(), p->m_nType, &p->m_aEntry, nNow);
        }
        if (nStatus == -2)
            p->m_aEntry.setFailure(p->isTimedOut() ? INetCoreDNSHostEntry::FAIL_TIMEOUT
                                                   : INetCoreDNSHostEntry::FAIL_NOTFOUND);
        takeLocked(p);
        pumpLocked(aFailed);
        collectRetiredLocked(aClose);
    }
    finish(p, nStatus);
    afterRemoval(aFailed, aClose);
}

// A total of 0 becomes 1 ms, while a first interval of 0 turns retransmission off. Queries already
// launched keep their times; waiting requests are measured by the new total.
void INetDNSResolver_Impl::setTimeouts(unsigned long nTimeoutMs, unsigned long nRetryMs)
{
    OGuard aGuard(m_aMutex);
    m_nTimeoutMs = nTimeoutMs ? nTimeoutMs : 1;
    m_nRetryMs = nRetryMs;
}

// Values of 0 become 1. With nQueries at 1, a socket is due for replacement before its second
// query.
void INetDNSResolver_Impl::setRotation(unsigned long nQueries, unsigned long nMs)
{
    OGuard aGuard(m_aMutex);
    m_nRotateQueries = nQueries ? nQueries : 1;
    m_nRotateMs = nMs ? nMs : 1;
}

// Counts launched requests only, those on the sockets and system look-ups alike; the waiting queue
// is counted apart.
size_t INetDNSResolver_Impl::getPendingCount()
{
    OGuard aGuard(m_aMutex);
    return m_aRequests.size();
}

size_t INetDNSResolver_Impl::getWaitingCount()
{
    OGuard aGuard(m_aMutex);
    return m_aWaiting.size();
}

// Covers the current pool without the retired sockets. An index past its end gives an empty
// reference.
ORef<INetUDPSocket> INetDNSResolver_Impl::getSocket(size_t nIndex)
{
    OGuard aGuard(m_aMutex);
    return nIndex < m_aSockets.size() ? m_aSockets[nIndex] : ORef<INetUDPSocket>();
}

unsigned long INetDNSResolver_Impl::getFlags()
{
    OGuard aGuard(m_aMutex);
    return m_nFlags;
}

// Takes the lock around the base class's method, because answers and look-ups on other threads use
// the cache under m_aMutex.
void INetDNSResolver_Impl::clearCache()
{
    OGuard aGuard(m_aMutex);
    INetDNSCache_Impl::clearCache();
}

} // namespace inet
