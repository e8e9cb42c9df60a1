// OThread: a thread running the subclass's run(), then onTerminated() on the
// same thread. Control operations may be called from any thread unless noted.
//
// Suspension counts like a semaphore: each resume() lets one suspend() (or
// the start of a createSuspended thread) pass, so a resume() that comes first
// is not lost. terminate() wakes a suspended thread for good.
//
// Lifetime: delete the object only after join() returned, or from its own
// onTerminated() (the thread then touches nothing of the object again). A
// join() already waiting on another thread when the object deletes itself
// returns safely; no other member may be called once the object is gone.
// The destructor neither stops nor joins a running thread.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/oobject.hxx>

#include <memory>

namespace inet
{
class INET_API OThread
{
    O_DECLARE_ROOT_CLASSINFO();

public:
    using Identifier = unsigned long;

    OThread();
    virtual ~OThread();

    // Starts the thread; false when it was already started or cannot start.
    bool create();
    // Starts the thread asleep: run() begins after the first resume(); a
    // terminate() before that skips run() (onTerminated() is still called).
    bool createSuspended();
    // Lets a suspended thread go on; counted when nobody sleeps yet.
    void resume();
    // Called on the thread itself: sleeps until resume() or terminate().
    // Called from another thread: the thread sleeps at its next schedule().
    void suspend();
    // For run()'s loop: true until terminate() was requested. Sleeps here
    // first when another thread asked for a suspend.
    bool schedule();
    // Requests a stop (schedule() turns false) and wakes a sleeping thread.
    void terminate();
    // Waits until run() and onTerminated() have returned. Returns at once on
    // the thread itself and for a thread never started.
    void join();
    // Stops as hard as the platform safely allows: terminate() without
    // waiting. Code that never calls schedule() is not interrupted.
    void kill();
    // True from create() until onTerminated() has returned.
    bool isRunning() const;

    // Unique per thread, never 0, never reused; 0 before create().
    Identifier getIdentifier() const;
    // Identifier of the calling thread (OThread or not).
    static Identifier getCurrentIdentifier();

    struct State;

protected:
    virtual void run() = 0;
    // Called on the thread after run() returns; may delete this. Not called
    // when the object was already deleted on its own thread inside run().
    virtual void onTerminated();

private:
    bool start(bool bSuspended);
    static void threadMain(OThread* pThis, std::shared_ptr<State> xState);

    std::shared_ptr<State> m_xState;

    OThread(const OThread&) = delete;
    OThread& operator=(const OThread&) = delete;
};

} // namespace inet
