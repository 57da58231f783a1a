#pragma once

#include <chrono>
#include <string>

namespace fbtest {
class SlowLink;
}

namespace bench {

// The slow link of the slow_* cases: 10 ms each way, a round trip of 20 ms, as a shop's VPN.
inline constexpr std::chrono::milliseconds kSlowOneWay{10};

// The environment that makes a child of the benchmark reach the private server on `port`
// through a slow link of its own, the store's drive folder `driveC` as the server sees it.
struct ChildLinkSettings {
    static constexpr const char* kPort = "SKLAD_BENCH_SLOW_PORT";
    static constexpr const char* kDrive = "SKLAD_BENCH_SLOW_DRIVE";
};

// In a child given those settings: starts the link inside this process (so that the child itself
// can tell the round trips of what it times), points SKLAD_DRIVE_C at the server through it, and
// returns it; nullptr in any other process. Call before the first attachment; the link lives
// until the process ends.
const fbtest::SlowLink* ChildSlowLink();

// " trips N" with the link's round trips so far, or nothing without a link.
std::string TripsSoFar();

} // namespace bench
