#pragma once

#include "platform/core/Progress.h"

namespace fbtest {

// The process's progress handler while it lives (the one before it again afterwards): calls to a
// server are handed to the waiting thread and waited for, as the window does.
class ServerWaiter : public progress::Handler {
public:
    ServerWaiter() : m_before(progress::CurrentHandler()) { progress::SetHandler(this); }
    ~ServerWaiter() override { progress::SetHandler(m_before); }
    ServerWaiter(const ServerWaiter&) = delete;
    ServerWaiter& operator=(const ServerWaiter&) = delete;

    void Begin(progress::Work, std::size_t) override {}
    bool Step(std::size_t) override { return true; }
    void End() override {}
    bool WaitsForServer() const override { return true; }

private:
    progress::Handler* m_before;
};

} // namespace fbtest
