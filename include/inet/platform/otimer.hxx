// OTimer: one-shot timer. onShot() runs once per start() on the process's
// timer thread (shared by all timers). start/stop/setRemainingTime/isTicking
// may be called from any thread, including from onShot() itself.
//
// A subclass must call stop() in its own destructor (before its members go):
// ~OTimer stops too, but by then onShot() could reach a half-destroyed object.
// A timer may be deleted from its own onShot(). onShot() should return
// quickly: every timer of the process waits for it. Timers fire in deadline
// order.
#pragma once

#include <inet/export.hxx>

#include <cstdint>

namespace inet
{
class INET_API OTimer
{
public:
    OTimer();
    // Stops the timer (see stop()).
    virtual ~OTimer();

    // Arms (or re-arms) the timer to fire once after nMilliseconds.
    void start(unsigned long nMilliseconds);
    // Disarms the timer. When its onShot() is running on another thread, waits
    // until it returns; called on the timer thread (e.g. from onShot()) it
    // only disarms, so it never deadlocks.
    void stop();
    // True while armed (false from the moment onShot() is entered).
    bool isTicking() const;
    // Moves the expiry to nMilliseconds from now; arms a stopped timer.
    void setRemainingTime(unsigned long nMilliseconds);

    OTimer(const OTimer&) = delete;
    OTimer& operator=(const OTimer&) = delete;

protected:
    virtual void onShot() = 0;

private:
    friend class OTimerService;
    // Guarded by the timer service's lock.
    int64_t m_nDeadline;
    uint64_t m_nSequence;
    bool m_bTicking;
};

} // namespace inet
