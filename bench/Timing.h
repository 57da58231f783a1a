#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace bench {

// Wall time of one stretch of work, on the monotonic clock.
class Stopwatch {
public:
    Stopwatch() : m_start(std::chrono::steady_clock::now()) {}
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

// Runs `once` one time to warm up (caches, the engine's metadata, page cache), then `runs`
// times, and returns the median of what each run reports as its own timed part in seconds.
double Median(int runs, const std::function<double()>& once);

double MedianOf(std::vector<double> values);

} // namespace bench
