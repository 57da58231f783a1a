#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace bench {

// Wall time of one stretch of work, on the monotonic clock.
class Stopwatch {
public:
    Stopwatch() : m_start(std::chrono::steady_clock::now()) {}
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }

private:
    std::chrono::steady_clock::time_point m_start;
};

// The median of the timed runs (the warm-up run is not among them).
double MedianOf(std::vector<double> values);
// The median when every one of the `runs` timed runs counted, else none: a contender that failed
// part-way through a case has no figure for it.
std::optional<double> MedianOfAll(const std::vector<double>& values, int runs);

// The resident size of this process now (VmRSS) and its peak (VmHWM), in bytes; -1 when unknown.
long ResidentBytes();
long PeakResidentBytes();

} // namespace bench
