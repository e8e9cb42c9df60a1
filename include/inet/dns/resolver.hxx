// INetCoreDNSResolver: the resolver facade each connection owns. All facades
// share one process-wide resolver with a cache; a look-up is answered from
// the cache or a dotted quad at once, or by the library's own UDP client
// (when a name server is configured and the local domain is known), or else
// by the system's host look-up on a small worker pool.
//
// Callback statuses: 0 accepted (always first, before the call returns);
// 1 resolved (m_aDottedAddr; m_pCanonicalName for an alias or the name a
// reverse look-up found); 2 resolved from an address that had just expired
// (treat like 1); 3 the name is cached with a type that is not resolved;
// -1 could not start; -2 no answer (no usable record, an error answer, cut
// short, or no answer within 120 s).
//
// Threads: any thread may call. Status 0 and every result known without a
// query arrive on the caller's thread, with the caller's entry, before the
// call returns. Later results arrive on a resolver thread (the socket
// dispatcher, a look-up worker or the timer thread), or on the main thread
// when it is idle in Application::Run/RunUntil and takes the answer off the
// socket itself (so never block there waiting for the main thread), with a
// pointer to the
// request's own copy of the entry, valid only during the call: copy what you
// need. The caller's entry is never written after the call returned, so it
// may be freed while the look-up is pending. Destroying the facade cancels
// the look-ups it started; their callbacks are then not called.
#pragma once

#include <inet/dns/hostentry.hxx>
#include <inet/export.hxx>

typedef unsigned char (*INetCoreDNSCallback)(long nStatus, INetCoreDNSHostEntry* pEntry,
                                             void* pData);

namespace inet
{
class INetDNSResolver_Impl;
}

class INET_API INetCoreDNSResolver
{
public:
    INetCoreDNSResolver();
    virtual ~INetCoreDNSResolver();

    // pEntry gets "localhost" as host name, the local host name as
    // canonical name and "127.0.0.1"; false when the local host name is not
    // known or there is no resolver.
    virtual bool GetHostName(INetCoreDNSHostEntry* pEntry);
    // Resolves pEntry->m_pHostName. True when the look-up started or was
    // answered at once (callback 0, then the result); false after 0 and -1.
    virtual bool GetHostByName(INetCoreDNSHostEntry* pEntry, INetCoreDNSCallback pCallback,
                               void* pData);
    // Reverse look-up of the dotted quad in pEntry->m_pHostName (rewritten to
    // the reverse-lookup name); needs the own UDP client. A host name that is
    // no dotted quad gives 0, then -1 and false.
    virtual bool GetHostByAddress(INetCoreDNSHostEntry* pEntry, INetCoreDNSCallback pCallback,
                                  void* pData);
    // Mail exchanger look-ups are not offered: always false, no callback.
    virtual bool GetMailExchangerByName(INetCoreDNSHostEntry* pEntry, INetCoreDNSCallback pCallback,
                                        void* pData);

    INetCoreDNSResolver(const INetCoreDNSResolver&) = delete;
    INetCoreDNSResolver& operator=(const INetCoreDNSResolver&) = delete;

private:
    inet::INetDNSResolver_Impl* m_pImpl;
};
