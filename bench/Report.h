#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One line of the results: a case at one size, our value beside the raw client's and the Qt
// model's. Seconds, or bytes for the memory cases, or bytes a row; a missing value stays empty.
struct Result {
    Result(std::string caseName, long size) : name(std::move(caseName)), n(size) {}

    std::string name;
    long n = 0;
    std::optional<double> ours;
    std::optional<double> raw;
    std::optional<double> qt;
    // The raw client with many rows per EXECUTE BLOCK (the floor of a post over a slow link).
    std::optional<double> block;
    // Over the slow link: the round trips each contender waited for (the median run's).
    std::optional<long long> oursTrips;
    std::optional<long long> rawTrips;
    std::optional<long long> blockTrips;
    bool bytes = false;
    bool perRow = false; // with bytes: bytes a row
};

// Collects the results, prints each as it comes and the whole table at the end, and writes the
// CSV (case,n,ours_s,raw_s,qt_s,ours_over_raw,qt_over_ours,block_s,ours_over_block,ours_trips,
// raw_trips,block_trips).
class Report {
public:
    void Add(const Result& r);
    void PrintTable() const;
    void WriteCsv(const std::string& path) const;

private:
    std::vector<Result> m_results;
};

} // namespace bench
