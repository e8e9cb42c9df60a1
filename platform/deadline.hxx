// Deadlines from millisecond time-outs that may lie beyond the clock.
#pragma once

#include <chrono>

namespace inet::detail
{

// The steady-clock time nTimeoutMs from now into rUntil; false when that lies
// beyond what the clock can represent (ULONG_MAX, say): then there is no
// deadline and the caller waits without one.
inline bool deadlineAfter(unsigned long nTimeoutMs, std::chrono::steady_clock::time_point& rUntil)
{
    using namespace std::chrono;
    const steady_clock::time_point aNow = steady_clock::now();
    const milliseconds nLeft = duration_cast<milliseconds>(steady_clock::time_point::max() - aNow);
    if (static_cast<unsigned long long>(nTimeoutMs) >=
        static_cast<unsigned long long>(nLeft.count()))
        return false;
    rUntil = aNow + milliseconds(static_cast<milliseconds::rep>(nTimeoutMs));
    return true;
}

} // namespace inet::detail
