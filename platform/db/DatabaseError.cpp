/*
 * Builds database errors whose message, operation, engine text and row labels have every
 * registered secret masked. Secrets sit in one process-wide list behind a mutex, and masking
 * happens when text is stored, so a secret must be registered before the error is made.
 */
#include "platform/db/DatabaseError.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex& secretsMutex()
{
    static std::mutex m;
    return m;
}

// Callers hold secretsMutex() while they use the returned list.
std::vector<std::string>& secrets()
{
    static std::vector<std::string> s;
    return s;
}

std::string scrubbed(std::string text)
{
    std::lock_guard lock(secretsMutex());
    for (const std::string& secret : secrets()) {
        // The search resumes past the three asterisks, so a secret of "*" turns "a*b" into "a***b"
        // and stops.
        for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
            text.replace(pos, secret.size(), "***");
        }
    }
    return text;
}

} // namespace

// The base class is initialised first, so the message copies both strings before the members move
// them.
DatabaseError::DatabaseError(std::string operation, std::string engineText,
                             std::vector<std::intptr_t> gdsCodes, int sqlCode, std::string sqlState)
    : std::runtime_error(scrubbed(operation + ": " + engineText)),
      m_operation(scrubbed(std::move(operation))),
      m_engineText(scrubbed(std::move(engineText))),
      m_gdsCodes(std::move(gdsCodes)),
      m_sqlCode(sqlCode),
      m_sqlState(std::move(sqlState))
{
}

bool DatabaseError::HasCode(std::intptr_t gdsCode) const
{
    return std::find(m_gdsCodes.begin(), m_gdsCodes.end(), gdsCode) != m_gdsCodes.end();
}

void DatabaseError::AddSecret(const std::string& secret)
{
    // An empty secret would match at every position and keep scrubbed() looping.
    if (secret.empty()) {
        return;
    }
    std::lock_guard lock(secretsMutex());
    if (std::find(secrets().begin(), secrets().end(), secret) == secrets().end()) {
        secrets().push_back(secret);
    }
}

void DatabaseError::SetRow(const std::string& table, const std::string& key)
{
    m_table = scrubbed(table);
    m_rowKey = scrubbed(key);
}

// HasCode(kCode) holds for each conflict.
ConflictError::ConflictError(std::string operation, std::string text)
    : DatabaseError(std::move(operation), std::move(text), {kCode}, -913, "40001")
{
}
