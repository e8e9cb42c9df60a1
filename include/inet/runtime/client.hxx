// The client connection registry.
//
// Every protocol connection derives from INetClientConnection_Impl. While it
// lives it is registered in the process-wide INetClientManager_Impl under a
// 64-bit serial of its own. The connection hands the static trampolines
// onResolverEvent / onSocketEvent (with itself as user data) to the resolver
// and to its sockets; they run on the producing thread (a resolver thread or
// the socket dispatcher) and post the event to the application's main thread
// (Application::PostUserEvent). There, handleResolverEvent or
// handleSocketEvent is called with a count held on the connection for the
// call, provided the same registration is still live and its count is not
// zero. Events for a connection that died, or that was replaced by a new one
// at the same address, are dropped silently.
//
// Posted records are freed in every case: after the call, when the event is
// dropped, when the toolkit refuses it, and when the toolkit discards queued
// events at shutdown (the manager installs Application's discard hook).
//
// No registry lock is held while a connection's handler or destructor runs.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/link.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/oobject.hxx>
#include <inet/platform/oreference.hxx>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

class INetCoreDNSHostEntry;

namespace inet
{

class INetSocket;
class INetClientManager_Impl;

// Base of every protocol connection. Counted (OReference); its protocol code
// runs on the application's main thread only.
class INET_API INetClientConnection_Impl : public OReference, public OObject
{
    O_DECLARE_CLASSINFO();

public:
    // Main thread. pEntry is the event's own copy of the resolver's host
    // entry (null when the resolver gave none), valid during the call only.
    virtual bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry) = 0;
    // Main thread. A connection ignores events of a socket that is not its
    // current one (an event may arrive after the socket was replaced).
    virtual bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent) = 0;

    // Resolver callback: give it with the connection as pData. Any thread.
    // The registration is read when the answer comes: prefer
    // onResolverRequestEvent, which names it when the look-up starts.
    static unsigned char onResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry, void* pData);
    // Resolver callback bound to the registration a look-up was started for:
    // give it with getResolverRequestData() as pData. An answer that comes
    // after this connection died is dropped, also when a new connection has
    // been made at the same address meanwhile. Any thread.
    static unsigned char onResolverRequestEvent(long nStatus, INetCoreDNSHostEntry* pEntry,
                                                void* pRequest);
    // The user data for onResolverRequestEvent: this registration's serial
    // (null when not registered, and then every answer is dropped).
    void* getResolverRequestData() const;
    // Socket event handler: register it with the connection as pData.
    static unsigned char onSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent, void* pData);

    // The serial of this connection's registration; 0 when not registered.
    uint64_t getRegistrationSerial() const;

protected:
    // Registers the connection (unless the registry cannot be created).
    INetClientConnection_Impl();
    // Deregisters it first thing.
    ~INetClientConnection_Impl() override;

    // The registry; null only if it could not be created.
    ORef<INetClientManager_Impl> m_xManager;
};

// The set of registered connections, each with the serial of its
// registration. Holds no counts. Every operation locks m_aMutex.
class INET_API INetClientMap_Impl
{
public:
    using Entry = std::pair<INetClientConnection_Impl*, uint64_t>;

    INetClientMap_Impl();
    virtual ~INetClientMap_Impl();

    // False for null or an already registered connection; else registers it
    // under a new serial (unique for the process).
    bool insert(INetClientConnection_Impl* pConnection);
    // True when it was registered and has been removed.
    bool remove(INetClientConnection_Impl* pConnection);
    // True when registered.
    bool verify(INetClientConnection_Impl* pConnection) const;
    // True when registered under nSerial.
    bool verify(INetClientConnection_Impl* pConnection, uint64_t nSerial) const;
    // The serial of the registration, 0 when not registered.
    uint64_t getSerial(INetClientConnection_Impl* pConnection) const;
    // The connection registered under nSerial, or null.
    INetClientConnection_Impl* find(uint64_t nSerial) const;
    // A count on the connection when it is registered under nSerial and its
    // count is not zero (checked and taken in one step); else null.
    ORef<INetClientConnection_Impl> acquireRegistered(INetClientConnection_Impl* pConnection,
                                                      uint64_t nSerial) const;
    // The registrations at this moment.
    std::vector<Entry> snapshot() const;
    size_t size() const;

    INetClientMap_Impl(const INetClientMap_Impl&) = delete;
    INetClientMap_Impl& operator=(const INetClientMap_Impl&) = delete;

protected:
    std::unordered_map<INetClientConnection_Impl*, uint64_t> m_aSet;
    std::unordered_map<uint64_t, INetClientConnection_Impl*> m_aBySerial;
    mutable OMutex m_aMutex;
};

// The process-wide registry, alive while a connection holds it. All its
// operations are static and may be called from any thread.
class INET_API INetClientManager_Impl : public INetClientMap_Impl, public OReference, public OObject
{
    O_DECLARE_CLASSINFO();

public:
    // The live registry (created if there is none) counted into rxManager;
    // true when rxManager holds it.
    static bool getOrCreate(ORef<INetClientManager_Impl>& rxManager);
    // Releases every still-registered connection once (a connection held
    // only by that count is destroyed). True when none is left registered.
    static bool dispose();

    // Post the event to the main thread; false when it was dropped (pData is
    // not a registered connection) or refused by the toolkit.
    static unsigned char onResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry, void* pData);
    static unsigned char onSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent, void* pData);
    // As onResolverEvent for the registration named by pRequest (its serial).
    static unsigned char onResolverRequestEvent(long nStatus, INetCoreDNSHostEntry* pEntry,
                                                void* pRequest);

    // The posted handlers (toolkit user-event signature), main thread: call
    // the connection when its registration is still live, free the record.
    static long postedResolverEvent(void* pInstance, void* pRecord);
    static long postedSocketEvent(void* pInstance, void* pRecord);

    long acquire() { return OReference::acquire(); }
    long release() { return OReference::release(); }

private:
    INetClientManager_Impl();
    ~INetClientManager_Impl() override;

    static OMutex& getClassMutex();
    // The live registry counted into rxManager, without creating one.
    static bool getCurrent(ORef<INetClientManager_Impl>& rxManager);
    // A count on pConnection when the live registry holds it under nSerial.
    static ORef<INetClientConnection_Impl> acquireLive(INetClientConnection_Impl* pConnection,
                                                       uint64_t nSerial);
    static void discardRecord(const Link& rLink, void* pRecord);
    // Posts a resolver record for that registration.
    static unsigned char postResolverRecord(long nStatus, INetCoreDNSHostEntry* pEntry,
                                            INetClientConnection_Impl* pConnection,
                                            uint64_t nSerial);

    static INetClientManager_Impl* m_pThis;
};

} // namespace inet
