/*
 * Computes medians of timed runs and reads this process's memory figures from Linux's /proc.
 */
#include "bench/Timing.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

double MedianOf(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    if (values.size() % 2 == 1) {
        return values[mid];
    }
    // An even count averages the middle pair: 1, 2, 4, 9 gives 3.
    return (values[mid - 1] + values[mid]) / 2.0;
}

std::optional<double> MedianOfAll(const std::vector<double>& values, int runs)
{
    // One missing run voids the figure, so medians over different numbers of runs are never
    // compared.
    if (values.size() != static_cast<size_t>(runs)) {
        return std::nullopt;
    }
    return MedianOf(values);
}

namespace {

long StatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string key = field;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            // The kernel reports kB and atol skips the padding: "VmRSS:   2048 kB" gives 2097152.
            return std::atol(line.c_str() + key.size()) * 1024;
        }
    }
    return -1;
}

} // namespace

long ResidentBytes()
{
    return StatusBytes("VmRSS:");
}

long PeakResidentBytes()
{
    return StatusBytes("VmHWM:");
}

} // namespace bench
