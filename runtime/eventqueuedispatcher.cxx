// The event-queue dispatcher thread.
#include <inet/runtime/eventqueuedispatcher.hxx>

namespace inet
{

O_IMPLEMENT_CLASSINFO(OEventQueueDispatcher, "inet.OEventQueueDispatcher", OThread)

OEventQueueDispatcher::OEventQueueDispatcher(OEventQueue& rQueue)
    : m_pQueue(&rQueue), m_bIdle(true), m_pDestroyed(nullptr)
{
    createSuspended();
    // Listening last: a post may resume the thread right away.
    m_pQueue->registerListener(this);
}

OEventQueueDispatcher::~OEventQueueDispatcher()
{
    m_pQueue->deregisterListener(this);
    terminate();
    resume();
    if (getCurrentIdentifier() != getIdentifier())
        join();
    else if (m_pDestroyed)
        *m_pDestroyed = true; // run() must not touch the object again
}

void OEventQueueDispatcher::eventPosted(OEventQueue*)
{
    // Resumes are counted, so a post that comes between an empty dispatch
    // and the suspend below is not lost.
    resume();
}

void OEventQueueDispatcher::run()
{
    bool bDestroyed = false;
    m_pDestroyed = &bDestroyed;
    while (schedule())
    {
        m_bIdle = false;
        if (m_pQueue->dispatchEvent(0))
        {
            if (bDestroyed)
                return;
            continue;
        }
        m_bIdle = true;
        suspend();
    }
    m_bIdle = true;
    m_pDestroyed = nullptr;
}

} // namespace inet
