// The state of a facade client: an integer changed only by compare-and-set
// steps under the client's lock, so that an operation and an event cannot
// both take the client.
#pragma once

#include <inet/platform/omutex.hxx>

namespace inet::mail
{

// State 0 is idle, 1 busy (an operation is being started or an event
// handled) and 2 opening in every client; the others are the client's own.
constexpr int StateIdle = 0;
constexpr int StateBusy = 1;
constexpr int StateOpening = 2;

class ClientState
{
public:
    explicit ClientState(OMutex& rMutex) : m_rMutex(rMutex) {}

    // From nFrom to nTo; false (unchanged) when the state is not nFrom.
    bool step(int nFrom, int nTo)
    {
        OGuard aGuard(m_rMutex);
        if (m_nState != nFrom)
            return false;
        m_nState = nTo;
        return true;
    }
    void set(int n)
    {
        OGuard aGuard(m_rMutex);
        m_nState = n;
    }
    int get() const
    {
        OGuard aGuard(m_rMutex);
        return m_nState;
    }
    // An event claims a running operation: the state becomes busy and the
    // one it had is returned. Idle and busy are left as they are.
    int claim()
    {
        OGuard aGuard(m_rMutex);
        int nOld = m_nState;
        if (nOld != StateIdle && nOld != StateBusy)
            m_nState = StateBusy;
        return nOld;
    }

private:
    OMutex& m_rMutex;
    int m_nState = StateIdle;
};

} // namespace inet::mail
