/*
 * Prints benchmark results as they arrive and again as one table, and writes them as CSV. Add
 * stores a result and prints its line at once; PrintTable and WriteCsv later walk the same stored
 * list in the order of adding. Shown picks readable units for the screen, while Value keeps one
 * fixed unit per kind of figure for the CSV. Ratios are worked out from the stored figures on
 * output, and an absent figure becomes a dash on screen or an empty field in the CSV.
 */
#include "bench/Report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace bench {

namespace {

// perRow is tested first because a per-row result may have bytes set too. Seconds keep six
// decimals: 0.0123456 becomes 0.012346.
std::string Value(const std::optional<double>& v, bool bytes, bool perRow)
{
    if (!v) {
        return "";
    }
    char buf[64];
    if (perRow) {
        std::snprintf(buf, sizeof buf, "%.2f", *v);
    } else if (bytes) {
        std::snprintf(buf, sizeof buf, "%.0f", *v);
    } else {
        std::snprintf(buf, sizeof buf, "%.6f", *v);
    }
    return buf;
}

std::string Ratio(const std::optional<double>& a, const std::optional<double>& b)
{
    // A divisor of zero or less gives no ratio; a memory figure is a difference of two readings,
    // so it can come out that way.
    if (!a || !b || *b <= 0) {
        return "";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", *a / *b);
    return buf;
}

std::string Shown(const std::optional<double>& v, bool bytes, bool perRow)
{
    if (!v) {
        return "-";
    }
    char buf[64];
    if (perRow) {
        std::snprintf(buf, sizeof buf, "%.1f B/row", *v);
    } else if (bytes) {
        std::snprintf(buf, sizeof buf, "%.1f MB", *v / 1e6);
    } else if (*v < 1.0) {
        // 0.0345 prints as 34.50 ms, while 1.5 takes the next branch and prints as 1.500 s.
        std::snprintf(buf, sizeof buf, "%.2f ms", *v * 1e3);
    } else {
        std::snprintf(buf, sizeof buf, "%.3f s", *v);
    }
    return buf;
}

std::string Count(const std::optional<long long>& v)
{
    return v ? std::to_string(*v) : "";
}

void PrintLine(const Result& r)
{
    const std::string oR = Ratio(r.ours, r.raw);
    const std::string qO = Ratio(r.qt, r.ours);
    std::printf("%-24s %9ld %12s %12s %12s %8s %8s", r.name.c_str(), r.n, Shown(r.ours, r.bytes, r.perRow).c_str(),
                Shown(r.raw, r.bytes, r.perRow).c_str(), Shown(r.qt, r.bytes, r.perRow).c_str(),
                oR.empty() ? "-" : oR.c_str(), qO.empty() ? "-" : qO.c_str());
    // One present figure brings in the whole tail, with dashes for the rest; other lines end
    // before the header's last columns.
    if (r.block || r.oursTrips || r.rawTrips || r.blockTrips) {
        const std::string oB = Ratio(r.ours, r.block);
        auto trips = [](const std::optional<long long>& v) { return v ? std::to_string(*v) : std::string("-"); };
        std::printf(" %12s %8s %7s/%s/%s", Shown(r.block, r.bytes, r.perRow).c_str(), oB.empty() ? "-" : oB.c_str(),
                    trips(r.oursTrips).c_str(), trips(r.rawTrips).c_str(), trips(r.blockTrips).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
}

void PrintHeader()
{
    std::printf("%-24s %9s %12s %12s %12s %8s %8s %12s %8s %s\n", "case", "n", "ours", "raw", "qt", "ours/raw",
                "qt/ours", "block", "ours/blk", "trips ours/raw/block");
}

} // namespace

void Report::Add(const Result& r)
{
    // Tested before the push, so the header is printed once, ahead of the first line.
    if (m_results.empty()) {
        PrintHeader();
    }
    m_results.push_back(r);
    PrintLine(r);
}

void Report::PrintTable() const
{
    std::printf("\n");
    PrintHeader();
    for (const Result& r : m_results) {
        PrintLine(r);
    }
}

void Report::WriteCsv(const std::string& path) const
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, and then there is no directory to create.
    if (!parent.empty()) {
        std::filesystem::create_directories(parent);
    }
    std::ofstream out(path);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    out << "case,n,ours_s,raw_s,qt_s,ours_over_raw,qt_over_ours,block_s,ours_over_block,ours_trips,raw_trips,"
           "block_trips\n";
    for (const Result& r : m_results) {
        // The fields must stay in the order of the header line above.
        out << r.name << ',' << r.n << ',' << Value(r.ours, r.bytes, r.perRow) << ',' << Value(r.raw, r.bytes, r.perRow)
            << ',' << Value(r.qt, r.bytes, r.perRow) << ',' << Ratio(r.ours, r.raw) << ',' << Ratio(r.qt, r.ours) << ','
            << Value(r.block, r.bytes, r.perRow) << ',' << Ratio(r.ours, r.block) << ',' << Count(r.oursTrips) << ','
            << Count(r.rawTrips) << ',' << Count(r.blockTrips) << '\n';
    }
}

} // namespace bench
