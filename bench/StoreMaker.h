#pragma once

#include <string>

namespace bench {

// The benchmark's stores, kept between runs under <bench dir>/stores/<name>/dbase1/VARNOSTEL.GDB,
// so that SKLAD_DRIVE_C=<bench dir>/stores/<name> maps the program's database name onto it.
// A store is made when missing or when its deliveries count is not the one asked for, with the
// sklad-db next to sklad-bench: the demo store, its demo deliveries replaced by generated ones.
class StoreMaker {
public:
    explicit StoreMaker(const std::string& benchDir);

    // A store holding exactly `deliveries` rows of PRODUCTION. Returns the database file.
    std::string Deliveries(long deliveries);
    // The demo store, as `sklad-db --demo` makes it.
    std::string Demo();
    // A separate store for the posting cases, which change it and put it back after each run.
    std::string ForPosting(long deliveries);

    static std::string DriveC(const std::string& databaseFile); // the folder that maps C:

private:
    std::string Make(const std::string& name, long deliveries, bool demo);

    std::string m_dir;
    std::string m_tool; // sklad-db, or empty when it is missing
};

long CountDeliveries(const std::string& databaseFile);

} // namespace bench
