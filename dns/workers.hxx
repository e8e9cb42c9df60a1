// A small bounded pool of threads for the blocking system host look-ups.
#pragma once

#include "dns/resolver_impl.hxx"

namespace inet::dns
{

// Number of look-up threads and of queued jobs at most.
constexpr size_t LOOKUP_THREADS = 4;
constexpr size_t LOOKUP_QUEUE = 1024;

// Queues pExecutor->run() for a worker thread; false when the queue is full
// or no thread could be started. The executor must stay alive until run
// returns (it holds a count on its request while queued).
bool submitLookup(INetDNSRequest_Impl::executor* pExecutor);

} // namespace inet::dns
