#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace fbtest {

// An environment variable of this process, set (or unset) while the object lives, then put back
// as it was. Objects for one name nest: the inner one goes first and restores what the outer set.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : ScopedEnv(name) { ::setenv(name, value.constData(), 1); }
    // Set to value, or unset while the object lives when value is null (a case table's "none").
    ScopedEnv(const char* name, const char* value) : ScopedEnv(name)
    {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Unset while the object lives.
    ScopedEnv(const char* name, std::nullptr_t) : ScopedEnv(name) { ::unsetenv(name); }
    ~ScopedEnv()
    {
        if (m_had) {
            ::setenv(m_name, m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    explicit ScopedEnv(const char* name) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
    }

    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace fbtest
