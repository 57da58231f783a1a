#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// A private X server (Xvfb, on a display number it picks itself) with a window manager (openbox)
// on it, for the start-up case under a real X server. Both are stopped by their pids.
class XDisplay {
public:
    // Whether Xvfb and openbox are installed; when not, why not.
    static bool Available(std::string* why);

    explicit XDisplay(const std::string& folder);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Starts the server, then the window manager; returns once the manager has started.
    void Start();
    void Stop();

    // ":N"
    const std::string& Name() const { return m_name; }

private:
    std::string m_folder;
    std::string m_name;
    pid_t m_server = 0;
    pid_t m_manager = 0;
};

} // namespace bench
