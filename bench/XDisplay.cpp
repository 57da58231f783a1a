/*
 * Runs a virtual X server and a window manager as child processes and learns their state by
 * polling their log files. Start must bring the server up first, since its log supplies the
 * display name that the manager is then given. A child that exits early or stays silent makes
 * Start throw. Stop, also called by the destructor, ends them in reverse order.
 */
#include "bench/XDisplay.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/ChildProcess.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

const char* const kXvfb = "/usr/bin/Xvfb";
const char* const kOpenbox = "/usr/bin/openbox";
// Openbox echoes this text through its startup command, so finding it in the log shows that the
// manager is running.
const char* const kReady = "sklad-bench-openbox-started";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until `found` says yes about the log, or the child exits, or 20 s have passed.
template <class Found>
void WaitFor(pid_t pid, const std::string& log, const char* what, Found found)
{
    for (int i = 0; i < 2000; ++i) {
        // The log is read before the child's state, so a child that wrote its answer and then
        // exited still counts as ready.
        if (found(ReadAll(log))) {
            return;
        }
        int status = 0;
        // WNOHANG makes this a poll: it returns 0 while the child runs and its pid once it has
        // ended.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            throw std::runtime_error(std::string(what) + " exited; see " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error(std::string(what) + " did not start; see " + log);
}

} // namespace

bool XDisplay::Available(std::string* why)
{
    for (const char* tool : {kXvfb, kOpenbox}) {
        if (access(tool, X_OK) != 0) {
            // A caller that needs only the yes or no may pass null.
            if (why) {
                *why = std::string(tool) + " is not installed (apt-get install xvfb openbox)";
            }
            return false;
        }
    }
    return true;
}

// Only fixes the folder as an absolute path; no process runs until Start.
XDisplay::XDisplay(const std::string& folder) : m_folder(fs::absolute(folder).string()) {}

XDisplay::~XDisplay()
{
    Stop();
}

void XDisplay::Start()
{
    // Clears old logs, as a number or ready text left from an earlier run could end a wait too
    // soon.
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    // -displayfd: the server takes the first free display number and writes it on stdout.
    const std::string serverLog = m_folder + "/xvfb.log";
    m_server = ChildProcess::Start({kXvfb, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                   ChildProcess::Environment({}), serverLog);
    WaitFor(m_server, serverLog, "Xvfb", [&](const std::string& text) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            // Only a line made wholly of digits is taken as the display number, so other server
            // messages in the log are passed over; "99" becomes ":99".
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                m_name = ":" + line;
                return true;
            }
        }
        return false;
    });
    const std::string managerLog = m_folder + "/openbox.log";
    m_manager = ChildProcess::Start({kOpenbox, "--sm-disable", "--startup", std::string("echo ") + kReady},
                                    ChildProcess::Environment({{"DISPLAY", m_name}}), managerLog);
    WaitFor(m_manager, managerLog, "openbox",
            [](const std::string& text) { return text.find(kReady) != std::string::npos; });
}

void XDisplay::Stop()
{
    // The manager is a client of the server, so it goes first. Zeroing each pid makes a second
    // call, such as the destructor's after an explicit Stop, do nothing.
    if (m_manager > 0) {
        ChildProcess::Stop(m_manager, 5);
        m_manager = 0;
    }
    if (m_server > 0) {
        ChildProcess::Stop(m_server, 5);
        m_server = 0;
    }
}

} // namespace bench
