// OQueue<T>: unbounded FIFO for any number of producer and consumer threads.
// add() never blocks; take() blocks until an item is there; tryTake() drains
// without blocking.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace inet
{
template <class T> class OQueue
{
public:
    OQueue() = default;

    void add(T aItem)
    {
        {
            std::lock_guard<std::mutex> aGuard(m_aMutex);
            m_aItems.push_back(std::move(aItem));
        }
        m_aCond.notify_one();
    }

    T take()
    {
        std::unique_lock<std::mutex> aGuard(m_aMutex);
        m_aCond.wait(aGuard, [this] { return !m_aItems.empty(); });
        T aItem = std::move(m_aItems.front());
        m_aItems.pop_front();
        return aItem;
    }

    bool tryTake(T& rItem)
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        if (m_aItems.empty())
            return false;
        rItem = std::move(m_aItems.front());
        m_aItems.pop_front();
        return true;
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        return m_aItems.size();
    }

    bool isEmpty() const { return size() == 0; }

    OQueue(const OQueue&) = delete;
    OQueue& operator=(const OQueue&) = delete;

private:
    mutable std::mutex m_aMutex;
    std::condition_variable m_aCond;
    std::deque<T> m_aItems;
};

} // namespace inet
