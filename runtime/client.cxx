// Client connection registry: registration, the event trampolines and their
// delivery on the main thread.
#include <inet/dns/hostentry.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/runtime/client.hxx>
#include <inet/socket/dispatcher.hxx>
#include <inet/socket/socket.hxx>

#include <cstdint>
#include <new>

namespace inet
{

namespace
{

// Serials of registrations, unique for the process (also across registries).
std::atomic<uint64_t> g_nNextSerial{1};

// Guards m_pThis and the step from that pointer to a counted reference. It is locked again on the
// same thread (getOrCreate calls getCurrent and the constructor, which lock it too), so it has to
// be recursive. acquireLive takes it before the map's m_aMutex; keep that order.
OLazyMutex g_aManagerMutex;

// Carries one resolver event from the posting thread to the main thread. pData is not counted and
// may dangle by delivery, so it is used only after acquireLive has matched it with nSerial.
struct ResolverRecord
{
    long nStatus;
    INetCoreDNSHostEntry* pEntry; // owned copy, or null
    INetClientConnection_Impl* pData;
    uint64_t nSerial;

    ~ResolverRecord() { delete pEntry; }
};

// The socket counterpart of ResolverRecord; the same rule holds for pData and nSerial.
struct SocketRecord
{
    long nEvent;
    ORef<INetSocket> xSocket; // the record's count on the socket
    INetClientConnection_Impl* pData;
    uint64_t nSerial;
};

} // namespace

// ---------------------------------------------------------------- connection

O_IMPLEMENT_CLASSINFO(INetClientConnection_Impl, "inet.INetClientConnection_Impl", OObject)

INetClientConnection_Impl::INetClientConnection_Impl()
{
    // Without a registry the connection still exists, but it has serial 0 and the trampolines post
    // nothing for it.
    if (INetClientManager_Impl::getOrCreate(m_xManager))
        m_xManager->insert(this);
}

INetClientConnection_Impl::~INetClientConnection_Impl()
{
    if (m_xManager)
    {
        // Unregistering comes first, so records still queued for this connection fail their
        // lookup. Clearing the reference may drop the last count on the registry and destroy it.
        m_xManager->remove(this);
        m_xManager.clear();
    }
}

uint64_t INetClientConnection_Impl::getRegistrationSerial() const
{
    // 0 means not registered; it is never a real serial because counting starts at 1.
    return m_xManager ? m_xManager->getSerial(const_cast<INetClientConnection_Impl*>(this)) : 0;
}

void* INetClientConnection_Impl::getResolverRequestData() const
{
    // Serials are never reused in a process, so the value names this
    // registration and no later one.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(getRegistrationSerial()));
}

unsigned char INetClientConnection_Impl::onResolverRequestEvent(long nStatus,
                                                                INetCoreDNSHostEntry* pEntry,
                                                                void* pRequest)
{
    return INetClientManager_Impl::onResolverRequestEvent(nStatus, pEntry, pRequest);
}

unsigned char INetClientConnection_Impl::onResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry,
                                                         void* pData)
{
    return INetClientManager_Impl::onResolverEvent(nStatus, pEntry, pData);
}

unsigned char INetClientConnection_Impl::onSocketEvent(const ORef<INetSocket>& rxSocket,
                                                       long nEvent, void* pData)
{
    return INetClientManager_Impl::onSocketEvent(rxSocket, nEvent, pData);
}

// ---------------------------------------------------------------- map

INetClientMap_Impl::INetClientMap_Impl()
{
    m_aSet.reserve(100);
}

INetClientMap_Impl::~INetClientMap_Impl() = default;

// Adds the connection to both indexes, pointer to serial and serial to pointer, which must always
// change together under m_aMutex. A second insert returns false and keeps the first serial.
bool INetClientMap_Impl::insert(INetClientConnection_Impl* pConnection)
{
    if (!pConnection)
        return false;
    OGuard aGuard(m_aMutex);
    if (m_aSet.count(pConnection))
        return false;
    const uint64_t nSerial = g_nNextSerial.fetch_add(1);
    m_aSet.emplace(pConnection, nSerial);
    m_aBySerial.emplace(nSerial, pConnection);
    return true;
}

bool INetClientMap_Impl::remove(INetClientConnection_Impl* pConnection)
{
    OGuard aGuard(m_aMutex);
    auto it = m_aSet.find(pConnection);
    if (it == m_aSet.end())
        return false;
    // The serial is read through the iterator, so this erase must come before the one that
    // invalidates it.
    m_aBySerial.erase(it->second);
    m_aSet.erase(it);
    return true;
}

// The pointer returned carries no count and may go stale once the lock is released. Use
// acquireRegistered before calling into the connection.
INetClientConnection_Impl* INetClientMap_Impl::find(uint64_t nSerial) const
{
    OGuard aGuard(m_aMutex);
    auto it = m_aBySerial.find(nSerial);
    return it != m_aBySerial.end() ? it->second : nullptr;
}

bool INetClientMap_Impl::verify(INetClientConnection_Impl* pConnection) const
{
    OGuard aGuard(m_aMutex);
    return m_aSet.find(pConnection) != m_aSet.end();
}

// Also tells apart two connections that had the same address: if one with serial 5 is gone and a
// new one there got 9, asking for 5 gives false, while the overload without a serial gives true.
bool INetClientMap_Impl::verify(INetClientConnection_Impl* pConnection, uint64_t nSerial) const
{
    OGuard aGuard(m_aMutex);
    auto it = m_aSet.find(pConnection);
    return it != m_aSet.end() && it->second == nSerial;
}

uint64_t INetClientMap_Impl::getSerial(INetClientConnection_Impl* pConnection) const
{
    OGuard aGuard(m_aMutex);
    auto it = m_aSet.find(pConnection);
    return it != m_aSet.end() ? it->second : 0;
}

ORef<INetClientConnection_Impl>
INetClientMap_Impl::acquireRegistered(INetClientConnection_Impl* pConnection,
                                      uint64_t nSerial) const
{
    // Under m_aMutex the connection cannot finish its destructor (which
    // removes it first), so a registered pointer is safe to count; a count
    // of zero means its destruction has begun.
    OGuard aGuard(m_aMutex);
    auto it = m_aSet.find(pConnection);
    // The order of the tests matters: tryAcquire touches the object, so it may run only once the
    // lookup has shown that the pointer is registered under this serial.
    if (it == m_aSet.end() || it->second != nSerial || !pConnection->tryAcquire())
        return ORef<INetClientConnection_Impl>();
    // Takes over the count that tryAcquire added, without adding another.
    return ORef<INetClientConnection_Impl>::adopt(pConnection);
}

// Returns a copy so that the caller can walk it without holding m_aMutex. Entries may be outdated
// by the time they are used and need acquireRegistered.
std::vector<INetClientMap_Impl::Entry> INetClientMap_Impl::snapshot() const
{
    OGuard aGuard(m_aMutex);
    return std::vector<Entry>(m_aSet.begin(), m_aSet.end());
}

size_t INetClientMap_Impl::size() const
{
    OGuard aGuard(m_aMutex);
    return m_aSet.size();
}

// ---------------------------------------------------------------- manager

O_IMPLEMENT_CLASSINFO(INetClientManager_Impl, "inet.INetClientManager_Impl", OObject)

INetClientManager_Impl* INetClientManager_Impl::m_pThis = nullptr;

OMutex& INetClientManager_Impl::getClassMutex()
{
    return g_aManagerMutex.get();
}

INetClientManager_Impl::INetClientManager_Impl()
{
    // Records still queued when the toolkit shuts down come back here.
    Application::SetDiscardHook(&INetClientManager_Impl::discardRecord);
    // The trampolines only post to the main thread: a thread waiting on the
    // sockets may run them in place of the dispatcher thread.
    OSocketDispatcher::allowInPlace(&INetClientConnection_Impl::onSocketEvent);
    OSocketDispatcher::allowInPlace(&INetClientManager_Impl::onSocketEvent);
    OGuard aGuard(getClassMutex());
    m_pThis = this;
}

INetClientManager_Impl::~INetClientManager_Impl()
{
    OGuard aGuard(getClassMutex());
    // Between the count reaching 0 and this lock, getOrCreate may already have installed a
    // successor, whose pointer must stay.
    if (m_pThis == this)
        m_pThis = nullptr;
}

// m_pThis itself holds no count, so the registry lives only as long as its references, chiefly
// those of the connections. The pointer is tested and counted under one lock, which keeps the
// registry from going away in between.
bool INetClientManager_Impl::getCurrent(ORef<INetClientManager_Impl>& rxManager)
{
    OGuard aGuard(getClassMutex());
    // A registry at count 0 is being destroyed: it is not handed out.
    if (m_pThis && m_pThis->tryAcquire())
        rxManager = ORef<INetClientManager_Impl>::adopt(m_pThis);
    else
        rxManager.clear();
    return rxManager.is();
}

bool INetClientManager_Impl::getOrCreate(ORef<INetClientManager_Impl>& rxManager)
{
    // Held over both the lookup and the creation, so that two threads cannot each create a
    // registry.
    OGuard aGuard(getClassMutex());
    if (getCurrent(rxManager))
        return true;
    // The constructor makes the new registry the live one.
    INetClientManager_Impl* pNew = new (std::nothrow) INetClientManager_Impl;
    rxManager = pNew;
    return rxManager.is();
}

// Drops one count on each registered connection and returns true when none is left or there is no
// live registry. A connection at count 1 goes to 2 on acquiring, 1 on release and 0 when
// xConnection ends, so it unregisters itself; one that started at 2 ends at 1, stays registered
// and makes the result false.
bool INetClientManager_Impl::dispose()
{
    // This count keeps the registry alive through the walk even if the last connection goes.
    ORef<INetClientManager_Impl> xManager;
    if (!getCurrent(xManager))
        return true;
    // Destructors may release or create connections while this runs, so the
    // walk goes over a snapshot and re-checks each registration; a
    // connection whose destruction has begun is left alone.
    for (const Entry& rEntry : xManager->snapshot())
    {
        ORef<INetClientConnection_Impl> xConnection =
            xManager->acquireRegistered(rEntry.first, rEntry.second);
        if (xConnection)
            xConnection->release(); // the one count dispose drops
        // xConnection's own count goes here; that may destroy it.
    }
    return xManager->size() == 0;
}

// pData serves only as a lookup key here and is not dereferenced. An unregistered pointer yields
// serial 0, which postResolverRecord refuses.
unsigned char INetClientManager_Impl::onResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry,
                                                      void* pData)
{
    INetClientConnection_Impl* pConnection = static_cast<INetClientConnection_Impl*>(pData);
    ORef<INetClientManager_Impl> xManager;
    if (!pConnection || !getCurrent(xManager))
        return 0;
    return postResolverRecord(nStatus, pEntry, pConnection, xManager->getSerial(pConnection));
}

unsigned char INetClientManager_Impl::onResolverRequestEvent(long nStatus,
                                                             INetCoreDNSHostEntry* pEntry,
                                                             void* pRequest)
{
    // Reverses getResolverRequestData: the request value is a serial, not an address. If that
    // registration is gone, find returns null and nothing is posted.
    const uint64_t nSerial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pRequest));
    ORef<INetClientManager_Impl> xManager;
    if (nSerial == 0 || !getCurrent(xManager))
        return 0;
    return postResolverRecord(nStatus, pEntry, xManager->find(nSerial), nSerial);
}

// Returns 1 when the record was queued, which says nothing about its later handling, and 0 when
// nothing was posted. Once queued, the record belongs to postedResolverEvent or, at shutdown, to
// discardRecord.
unsigned char INetClientManager_Impl::postResolverRecord(long nStatus, INetCoreDNSHostEntry* pEntry,
                                                         INetClientConnection_Impl* pConnection,
                                                         uint64_t nSerial)
{
    if (!pConnection || nSerial == 0)
        return 0;
    ResolverRecord* pRecord =
        new (std::nothrow) ResolverRecord{nStatus, nullptr, pConnection, nSerial};
    if (!pRecord)
        return 0;
    // The resolver may reuse or free its entry once this returns.
    if (pEntry)
    {
        pRecord->pEntry = new (std::nothrow) INetCoreDNSHostEntry(*pEntry);
        if (!pRecord->pEntry)
        {
            delete pRecord;
            return 0;
        }
    }
    if (Application::PostUserEvent(Link(nullptr, &INetClientManager_Impl::postedResolverEvent),
                                   pRecord) == 0)
    {
        // A result of 0 means the queue did not take the record, so it is still owned here; its
        // destructor frees the copied entry too.
        delete pRecord;
        return 0;
    }
    return 1;
}

// Runs on the thread that reports the event and only queues a record, with the same results and
// ownership as postResolverRecord.
unsigned char INetClientManager_Impl::onSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent,
                                                    void* pData)
{
    INetClientConnection_Impl* pConnection = static_cast<INetClientConnection_Impl*>(pData);
    ORef<INetClientManager_Impl> xManager;
    if (!pConnection || !getCurrent(xManager))
        return 0;
    uint64_t nSerial = xManager->getSerial(pConnection);
    if (nSerial == 0)
        return 0;
    // The serial is stored at posting time, so a connection registered later at the same address
    // does not receive this event.
    SocketRecord* pRecord = new (std::nothrow) SocketRecord{nEvent, rxSocket, pConnection, nSerial};
    if (!pRecord)
        return 0;
    if (Application::PostUserEvent(Link(nullptr, &INetClientManager_Impl::postedSocketEvent),
                                   pRecord) == 0)
    {
        delete pRecord; // also drops its count on the socket
        return 0;
    }
    return 1;
}

// Turns a record's pointer and serial into a counted reference, or an empty one if the registry or
// that registration is gone. The posted handlers must go through here before touching the
// connection.
ORef<INetClientConnection_Impl>
INetClientManager_Impl::acquireLive(INetClientConnection_Impl* pConnection, uint64_t nSerial)
{
    OGuard aGuard(getClassMutex());
    ORef<INetClientManager_Impl> xManager;
    if (!getCurrent(xManager))
        return ORef<INetClientConnection_Impl>();
    return xManager->acquireRegistered(pConnection, nSerial);
}

// Runs from the event queue and owns the record. Returns 1 only if the connection was still live
// and its handler reported success.
long INetClientManager_Impl::postedResolverEvent(void*, void* pRecordData)
{
    ResolverRecord* pRecord = static_cast<ResolverRecord*>(pRecordData);
    if (!pRecord)
        return 0;
    // The inner block ends the reference before the record is deleted. The connection may be
    // destroyed at that point if everyone else let go during the handler.
    long nResult = 0;
    {
        ORef<INetClientConnection_Impl> xConnection = acquireLive(pRecord->pData, pRecord->nSerial);
        // The entry is only lent to the handler; it is freed with the record below.
        if (xConnection)
            nResult = xConnection->handleResolverEvent(pRecord->nStatus, pRecord->pEntry) ? 1 : 0;
    }
    delete pRecord;
    return nResult;
}

long INetClientManager_Impl::postedSocketEvent(void*, void* pRecordData)
{
    SocketRecord* pRecord = static_cast<SocketRecord*>(pRecordData);
    if (!pRecord)
        return 0;
    long nResult = 0;
    {
        ORef<INetClientConnection_Impl> xConnection = acquireLive(pRecord->pData, pRecord->nSerial);
        // The connection stays counted during the call, so the handler may drop other references
        // to it.
        if (xConnection)
            nResult = xConnection->handleSocketEvent(pRecord->xSocket, pRecord->nEvent) ? 1 : 0;
    }
    delete pRecord;
    return nResult;
}

// The link's function is the only clue to the type behind the void pointer. Records of other
// functions are left alone, so a new kind of posted record needs its own branch here or it leaks
// at shutdown.
void INetClientManager_Impl::discardRecord(const Link& rLink, void* pRecord)
{
    if (rLink.GetFunction() == &INetClientManager_Impl::postedResolverEvent)
        delete static_cast<ResolverRecord*>(pRecord);
    else if (rLink.GetFunction() == &INetClientManager_Impl::postedSocketEvent)
        delete static_cast<SocketRecord*>(pRecord);
}

} // namespace inet
