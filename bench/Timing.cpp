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

double Median(int runs, const std::function<double()>& once)
{
    once();
    std::vector<double> values;
    values.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        values.push_back(once());
    }
    return MedianOf(std::move(values));
}

} // namespace bench
