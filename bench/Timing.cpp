#include "bench/Timing.h"

#include <algorithm>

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
    return (values[mid - 1] + values[mid]) / 2.0;
}

std::optional<double> MedianOfAll(const std::vector<double>& values, int runs)
{
    if (values.size() != static_cast<size_t>(runs)) {
        return std::nullopt;
    }
    return MedianOf(values);
}

} // namespace bench
