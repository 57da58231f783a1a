#include "platform/core/Secrets.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Both are made once and never destroyed: the log still hides the secrets when it is written
// from an exit handler, after static objects have begun to go.
std::mutex& secretsMutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

std::vector<std::string>& known()
{
    static std::vector<std::string>& s = *new std::vector<std::string>;
    return s;
}

} // namespace

namespace secrets {

void Add(const std::string& secret)
{
    if (secret.empty()) {
        return;
    }
    std::lock_guard lock(secretsMutex());
    if (std::find(known().begin(), known().end(), secret) == known().end()) {
        known().push_back(secret);
    }
}

std::string Scrubbed(std::string text)
{
    std::lock_guard lock(secretsMutex());
    for (const std::string& secret : known()) {
        // The search resumes past the three stars just written; otherwise a secret of "*" would
        // loop forever.
        for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
            text.replace(pos, secret.size(), "***");
        }
    }
    return text;
}

} // namespace secrets
