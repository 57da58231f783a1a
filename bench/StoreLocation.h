#pragma once

#include <string>

namespace bench {

// Where one store database is and how a client reaches it: through the embedded engine (a plain
// path) or through the private server on 127.0.0.1 ("127.0.0.1/port:path").
struct StoreLocation {
    std::string path; // the database file
    std::string host; // empty: embedded
    int port = 0;
    std::string password; // the private server's; the embedded engine checks none

    bool Remote() const { return !host.empty(); }
    std::string ClientName() const
    {
        if (!Remote()) {
            return path;
        }
        return host + "/" + std::to_string(port) + ":" + path;
    }
};

} // namespace bench
