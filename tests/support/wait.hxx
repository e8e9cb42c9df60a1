// Waiting for another thread without running main-thread events. The bound
// only keeps a broken build from hanging; it is not a timing assertion.
#pragma once

#include <chrono>
#include <thread>

namespace inet::test
{

// Checks rDone() every millisecond until it holds (true) or 30 s passed.
template <class F> bool eventually(F rDone)
{
    auto aEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!rDone())
    {
        if (std::chrono::steady_clock::now() > aEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace inet::test
