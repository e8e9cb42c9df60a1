/*
 * Runs one DNS request in either of two ways. A query on the resolver's sockets uses the
 * retransmission clock kept by schedule and advance, which the resolver's sweep reads. A system
 * look-up runs in the executor as a worker job, with the request's own timer as its limit; job and
 * timer report through the same execute callback.
 */
#include "dns/resolver_impl.hxx"
#include "dns/workers.hxx"

#include <inet/platform/system.hxx>

#include <string>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetDNSRequest_Impl, "inet.INetDNSRequest_Impl", OObject)

namespace
{
constexpr int MAX_RETRANSMITS = 4;
}

bool INetDNSRequest_Impl::executor::getHostByName(INetDNSRequest_Impl* pRequest, const char* pName)
{
    if (!pRequest || !pName)
        return false;
    // The name is copied, and the counted reference keeps the request, and with it this executor,
    // alive until run is done.
    m_pHostName = pName;
    m_pRequest = pRequest;
    if (dns::submitLookup(this))
        return true;
    // No job was accepted, so run will not come to drop this count.
    m_pRequest.clear();
    return false;
}

void INetDNSRequest_Impl::executor::run()
{
    // The job owns the count; dropping it may destroy the request and this
    // executor with it, so it is the last thing done here.
    ORef<INetDNSRequest_Impl> xRequest(std::move(m_pRequest));
    if (!isTerminated())
    {
        uint32_t nAddr = 0;
        std::string aCanonical;
        bool bFound = sys::getHostByName(m_pHostName.c_str(), &nAddr, &aCanonical);
        INetDNSHostAddr_Impl aAddr{nAddr, aCanonical.empty() ? nullptr : aCanonical.c_str()};
        // The request may have been ended while the system look-up blocked; its late result is
        // then dropped.
        if (!isTerminated() && m_pExecuteCallback)
            m_pExecuteCallback(m_nId, bFound ? &aAddr : nullptr, m_pExecuteData, xRequest.get());
    }
}

INetDNSRequest_Impl::INetDNSRequest_Impl(unsigned short nId)
    : m_nId(nId), m_nType(0), m_pCallback(nullptr), m_pData(nullptr), m_pOwner(nullptr),
      m_nAcceptedMs(0), m_nTimeoutMs(0), m_nRetryMs(0), m_nElapsedMs(0), m_nRetries(0),
      m_nDeadlineMs(0)
{
    m_aExecutor.m_nId = nId;
}

INetDNSRequest_Impl::~INetDNSRequest_Impl()
{
    stop();
}

void INetDNSRequest_Impl::setExecuteCallback(INetDNSExecuteCallback pCallback, void* pData)
{
    m_aExecutor.m_pExecuteCallback = pCallback;
    m_aExecutor.m_pExecuteData = pData;
}

void INetDNSRequest_Impl::start(unsigned long nTimeoutMs)
{
    m_nTimeoutMs = nTimeoutMs;
    OTimer::start(nTimeoutMs);
}

void INetDNSRequest_Impl::schedule(unsigned long nTimeoutMs, unsigned long nFirstMs, int64_t nNowMs)
{
    m_nTimeoutMs = nTimeoutMs;
    m_nElapsedMs = 0;
    m_nRetries = 0;
    // A first interval of 0, or one not shorter than the time-out, gives a single wait of the full
    // time-out with no retransmission.
    m_nRetryMs = (nFirstMs && nFirstMs < nTimeoutMs) ? nFirstMs : nTimeoutMs;
    m_nDeadlineMs = nNowMs + int64_t(m_nRetryMs);
}

bool INetDNSRequest_Impl::advance(int64_t nNowMs)
{
    m_nElapsedMs += m_nRetryMs;
    if (m_nRetries >= MAX_RETRANSMITS || m_nElapsedMs >= m_nTimeoutMs)
        return false;
    ++m_nRetries;
    unsigned long nLeft = m_nTimeoutMs - m_nElapsedMs;
    // Intervals double until the last, which takes all the time left: 120000 ms in all with a
    // first interval of 1000 ms gives waits of 1000, 2000, 4000, 8000 and 105000 ms.
    unsigned long nNext = m_nRetries < MAX_RETRANSMITS ? m_nRetryMs * 2 : nLeft;
    m_nRetryMs = nNext < nLeft ? nNext : nLeft;
    m_nDeadlineMs = nNowMs + int64_t(m_nRetryMs);
    return true;
}

bool INetDNSRequest_Impl::getHostByName(const char* pName)
{
    return m_aExecutor.getHostByName(this, pName);
}

void INetDNSRequest_Impl::onShot()
{
    // A system look-up out of time: its result no longer counts.
    ORef<INetDNSRequest_Impl> xHold(this);
    // Set before the callback, because onResponse reads it to tell a time-out from a name that was
    // not found.
    m_bTimedOut.store(true);
    m_aExecutor.terminate();
    if (m_aExecutor.m_pExecuteCallback)
        m_aExecutor.m_pExecuteCallback(m_nId, nullptr, m_aExecutor.m_pExecuteData, this);
}

} // namespace inet
