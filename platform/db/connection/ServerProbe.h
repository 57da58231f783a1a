#pragma once

#include <QString>

// Whether anything at a server location (see StoreLocation) takes a TCP
// connection in time. A server whose packets are dropped (a cable out, a firewall, a machine
// gone) is otherwise waited for as long as the system retries the connection, two minutes and
// more, whatever the client's connect timeout says: that bounds only the wait for the server's
// answer once the connection is made. A location that is no network address is not probed.
namespace serverprobe {

enum class Result {
    Answers,   // the connection was taken
    Refused,   // refused, or unknown host: the client says so at once itself
    Silent,    // nothing came back in time
    NotProbed, // not a network location, or it could not be tried
};

Result Probe(const QString& location, int timeoutMs);

} // namespace serverprobe
