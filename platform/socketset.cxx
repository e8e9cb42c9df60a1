// Socket sets and the multiplexing wait over poll(2): any descriptor value,
// any number of descriptors.
#include <inet/platform/system.hxx>

#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace inet
{
namespace sys
{

// Keeps sets of socket handles and waits on up to three of them at once with poll. Each set holds
// a dense handle array, a parallel array of invalid marks and an index from handle to position;
// the three must change together. wait() merges the sets into one poll array, then narrows each
// set in place to the sockets that are ready or not open. A WakeUp adds an eventfd to the same
// poll, so another thread can end the wait.
SocketSet::SocketSet() {}

SocketSet::~SocketSet() {}

SocketSet::SocketSet(const SocketSet&) = default;

SocketSet& SocketSet::operator=(const SocketSet&) = default;

void SocketSet::add(SocketHandle hSocket)
{
    // Negative handles are ignored, and so are duplicates, as a second entry would break the
    // one-to-one index.
    if (hSocket < 0 || m_aIndex.count(hSocket))
        return;
    m_aIndex.emplace(hSocket, m_aHandles.size());
    m_aHandles.push_back(hSocket);
    m_aInvalid.push_back(false);
}

void SocketSet::remove(SocketHandle hSocket)
{
    auto it = m_aIndex.find(hSocket);
    if (it == m_aIndex.end())
        return;
    // Removal takes constant time but does not keep the order: removing 5 from {5, 7, 9} leaves
    // {9, 7}. A caller looping by position must allow for the moved member.
    size_t nAt = it->second;
    size_t nLast = m_aHandles.size() - 1;
    m_aIndex.erase(it);
    if (nAt != nLast)
    {
        // Move the last member into the hole.
        m_aHandles[nAt] = m_aHandles[nLast];
        m_aInvalid[nAt] = m_aInvalid[nLast];
        m_aIndex[m_aHandles[nAt]] = nAt;
    }
    m_aHandles.pop_back();
    m_aInvalid.pop_back();
}

bool SocketSet::contains(SocketHandle hSocket) const
{
    return m_aIndex.count(hSocket) != 0;
}

void SocketSet::clear()
{
    m_aHandles.clear();
    m_aInvalid.clear();
    m_aIndex.clear();
}

bool SocketSet::isInvalid(SocketHandle hSocket) const
{
    auto it = m_aIndex.find(hSocket);
    return it != m_aIndex.end() && m_aInvalid[it->second];
}

// Non-blocking, so clear() returns at once when no signal is pending and signal() does not block
// on a full counter.
WakeUp::WakeUp() : m_hEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeUp::~WakeUp()
{
    if (m_hEvent >= 0)
        ::close(m_hEvent);
}

bool WakeUp::signal()
{
    if (m_hEvent < 0)
        return false;
    uint64_t nOne = 1;
    for (;;)
    {
        if (::write(m_hEvent, &nOne, sizeof(nOne)) == static_cast<ssize_t>(sizeof(nOne)))
            return true;
        if (errno == EAGAIN) // counter saturated: a signal is pending anyway
            return true;
        if (errno != EINTR)
            return false;
    }
}

void WakeUp::clear()
{
    if (m_hEvent < 0)
        return;
    uint64_t nValue;
    // One read resets the eventfd counter to 0, however many signals were added. Only an
    // interrupted read is repeated.
    while (::read(m_hEvent, &nValue, sizeof(nValue)) < 0 && errno == EINTR)
    {
    }
}

namespace
{
// Keeps the members of rSet whose poll result matches nMask, or that are not
// open; returns how many remain.
int narrow(SocketSet& rSet, const std::vector<pollfd>& rPoll,
           const std::unordered_map<SocketHandle, size_t>& rWhere, short nMask,
           std::vector<SocketHandle>& rKeep, std::vector<bool>& rKeepInvalid)
{
    // The survivors are gathered first because the set cannot be changed while it is walked by
    // position.
    rKeep.clear();
    rKeepInvalid.clear();
    for (size_t i = 0; i < rSet.size(); ++i)
    {
        SocketHandle h = rSet.at(i);
        short nRevents = rPoll[rWhere.at(h)].revents;
        bool bInvalid = (nRevents & POLLNVAL) != 0;
        // A handle that is not open is kept whatever the mask, so the caller can find it with
        // isInvalid().
        if (bInvalid || (nRevents & nMask))
        {
            rKeep.push_back(h);
            rKeepInvalid.push_back(bInvalid);
        }
    }
    rSet.clear();
    for (size_t i = 0; i < rKeep.size(); ++i)
    {
        // clear() dropped the marks and add() starts with an unset one, so the mark has to be set
        // again.
        rSet.add(rKeep[i]);
        if (rKeepInvalid[i])
            rSet.markInvalid(rKeep[i]);
    }
    return static_cast<int>(rKeep.size());
}
} // namespace

void SocketSet::markInvalid(SocketHandle hSocket)
{
    auto it = m_aIndex.find(hSocket);
    if (it != m_aIndex.end())
        m_aInvalid[it->second] = true;
}

// Returns the number of ready entries, 0 on timeout or a bare wakeup, or -1 on error. A socket
// ready in two sets counts twice.
int wait(SocketSet* pRead, SocketSet* pWrite, SocketSet* pExcept, long nTimeoutMs, WakeUp* pWake)
{
    std::vector<pollfd> aPoll;
    std::unordered_map<SocketHandle, size_t> aWhere;
    auto collect = [&](SocketSet* pSet, short nEvents)
    {
        if (!pSet)
            return;
        for (size_t i = 0; i < pSet->size(); ++i)
        {
            SocketHandle h = pSet->at(i);
            // A socket in several sets gets one pollfd with the combined events; aWhere leads each
            // set back to it.
            auto it = aWhere.find(h);
            if (it == aWhere.end())
            {
                aWhere.emplace(h, aPoll.size());
                aPoll.push_back(pollfd{h, nEvents, 0});
            }
            else
                aPoll[it->second].events |= nEvents;
        }
    };
    collect(pRead, POLLIN);
    collect(pWrite, POLLOUT);
    collect(pExcept, POLLPRI);
    // The wake handle, if any, goes right after the sockets, so this count is also its index.
    const size_t nSockets = aPoll.size();
    if (pWake && pWake->isValid())
        aPoll.push_back(pollfd{pWake->getHandle(), POLLIN, 0});

    using Clock = std::chrono::steady_clock;
    // Negative: no limit; a year or more is as good as no limit too (and keeps
    // the deadline from overflowing).
    const long nYearMs = 1000L * 60 * 60 * 24 * 365;
    const bool bForever = nTimeoutMs < 0 || nTimeoutMs >= nYearMs;
    const Clock::time_point aDeadline =
        bForever ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    int nResult;
    for (;;)
    {
        int nWait = -1;
        if (!bForever)
        {
            auto nLeft =
                std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - Clock::now())
                    .count();
            nWait = nLeft <= 0 ? 0 : (nLeft > INT_MAX ? INT_MAX : static_cast<int>(nLeft));
        }
        nResult = ::poll(aPoll.data(), aPoll.size(), nWait);
        // A signal handler interrupting poll restarts it with the time left to the deadline, not
        // the full timeout.
        if (nResult >= 0 || errno != EINTR)
            break;
    }
    if (nResult < 0)
    {
        // On error the sets stay as the caller passed them, since narrowing comes later.
        setLastSocketError(toSocketError(errno));
        return -1;
    }
    // Clearing here keeps an old signal from ending the next wait at once.
    if (aPoll.size() > nSockets && aPoll[nSockets].revents)
        pWake->clear();

    std::vector<SocketHandle> aKeep;
    std::vector<bool> aKeepInvalid;
    int nReady = 0;
    // Hangup and error count as readable, and below as writable, so that the caller's next call on
    // the socket reports the condition.
    if (pRead)
        nReady += narrow(*pRead, aPoll, aWhere, POLLIN | POLLHUP | POLLERR, aKeep, aKeepInvalid);
    if (pWrite)
        nReady += narrow(*pWrite, aPoll, aWhere, POLLOUT | POLLHUP | POLLERR, aKeep, aKeepInvalid);
    if (pExcept)
        nReady += narrow(*pExcept, aPoll, aWhere, POLLPRI, aKeep, aKeepInvalid);
    return nReady;
}

} // namespace sys

} // namespace inet
