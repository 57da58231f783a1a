#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// Child processes of the benchmark: the private server, isql for its setup, and fresh copies of
// sklad-bench itself for the memory and start-up cases (each measured in a process of its own).
class ChildProcess {
public:
    // The environment of this process with `changes` applied (an empty value removes a name).
    static std::vector<std::string> Environment(const std::map<std::string, std::string>& changes);

    // Starts argv[0] (a path) with `env`; its stdout and stderr go to `logPath` (or are inherited
    // when empty). Returns the pid.
    static pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& logPath);

    // Runs a command to its end, feeding `input` on stdin, and returns what it wrote on stdout.
    // Throws when it cannot start, exits with a failure or runs past `timeoutSeconds` (then it is
    // killed).
    static std::string Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& input, int timeoutSeconds);

    // Stops a child: SIGTERM, then SIGKILL after `graceSeconds`; reaps it.
    static void Stop(pid_t pid, int graceSeconds);
};

// The path of the running executable.
std::string SelfPath();

} // namespace bench
