/*
 * Starts, feeds and reaps child processes through posix_spawn with an explicit argument list and
 * environment. Start hands back a pid that the caller passes to Stop later; Run goes through the
 * whole cycle itself and turns the child's output into a string and its failure into an exception.
 */
#include "bench/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {

namespace {

// The pointers borrow the strings' own buffers, so v must stay alive and unchanged until the spawn
// call has returned. The null at the end marks the end of the list for posix_spawn.
std::vector<char*> Pointers(const std::vector<std::string>& v)
{
    std::vector<char*> p;
    p.reserve(v.size() + 1);
    for (const std::string& s : v) {
        p.push_back(const_cast<char*>(s.c_str()));
    }
    p.push_back(nullptr);
    return p;
}

} // namespace

std::string SelfPath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        throw std::runtime_error("cannot read /proc/self/exe");
    }
    return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> ChildProcess::Environment(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (changes.count(name) == 0) {
            env.push_back(entry);
        }
    }
    // Changed names were left out above, so none of them appears twice: with A empty and B = 2, A
    // is gone and B=2 is added.
    for (const auto& [name, value] : changes) {
        if (!value.empty()) {
            env.push_back(name + "=" + value);
        }
    }
    return env;
}

pid_t ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& logPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!logPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Order matters: descriptor 1 is the log by now, so stderr joins it and shares its file
        // offset.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    std::vector<char*> a = Pointers(argv);
    std::vector<char*> e = Pointers(env);
    const int rc = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    return pid;
}

std::string ChildProcess::Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& input, int timeoutSeconds)
{
    int in[2];
    int out[2];
    // Close-on-exec leaves the child just the copies made on 0 and 1. If it inherited in[1] as
    // well, it would hold its own stdin open and wait for an end that does not come.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = 0;
    std::vector<char*> a = Pointers(argv);
    std::vector<char*> e = Pointers(env);
    const int rc = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here too: while out[1] is open in this process, read cannot
    // report the end of the output.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // Small inputs only: the whole text fits the pipe.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        // The child reads nothing; its exit status tells.
    }
    close(in[1]);

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        // Recomputed each round, so a child that keeps writing little by little cannot stretch the
        // limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        output.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (timedOut) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error(argv[0] + " ran past " + std::to_string(timeoutSeconds) + " s");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The message shows the raw wait status, in which exit code 3 reads as 768.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) + "): " + output);
    }
    return output;
}

void ChildProcess::Stop(pid_t pid, int graceSeconds)
{
    // To kill, 0 or a negative number means a process group or even every process, not one child.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    // Twenty rounds of 50 ms make a second, so a grace of 5 gives 100 tries; 0 goes straight to
    // SIGKILL.
    for (int i = 0; i < graceSeconds * 20; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace bench
