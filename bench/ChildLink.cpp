/*
 * Builds this process's slow link at most once, on the first call, from two environment variables,
 * and lets timing reports append its round-trip count.
 */
#include "bench/ChildLink.h"

#include <cstdlib>
#include <memory>

#include "tests/support/SlowLink.h"

namespace bench {

const fbtest::SlowLink* ChildSlowLink()
{
    static const std::unique_ptr<fbtest::SlowLink> link = []() -> std::unique_ptr<fbtest::SlowLink> {
        const char* port = std::getenv(ChildLinkSettings::kPort);
        const char* drive = std::getenv(ChildLinkSettings::kDrive);
        if (!port || !*port || !drive || !*drive) {
            return nullptr;
        }
        auto made = std::make_unique<fbtest::SlowLink>(std::atoi(port), kSlowOneWay);
        const std::string through = "127.0.0.1/" + std::to_string(made->Port()) + ":" + drive;
        // The 1 replaces any value already set; code that reads the variable before this point
        // would miss the link.
        setenv("SKLAD_DRIVE_C", through.c_str(), 1);
        return made;
    }();
    return link.get();
}

std::string TripsSoFar()
{
    const fbtest::SlowLink* link = ChildSlowLink();
    return link ? " trips " + std::to_string(link->RoundTrips()) : std::string();
}

} // namespace bench
