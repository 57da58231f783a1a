#include "platform/db/fb/DatabaseError.h"

#include <algorithm>

#include "platform/core/Secrets.h"

namespace {

std::string scrubbed(std::string text)
{
    return secrets::Scrubbed(std::move(text));
}

} // namespace

DatabaseError::DatabaseError(std::string operation, std::string engineText, std::vector<std::intptr_t> gdsCodes,
                             int sqlCode, std::string sqlState)
    : std::runtime_error(scrubbed(operation + ": " + engineText)), m_operation(scrubbed(std::move(operation))),
      m_engineText(scrubbed(std::move(engineText))), m_gdsCodes(std::move(gdsCodes)), m_sqlCode(sqlCode),
      m_sqlState(std::move(sqlState))
{
    if (m_sqlState == "40001") {
        m_cause = Cause::Conflict;
    }
}

void DatabaseError::SetCause(Cause cause, std::string subject)
{
    m_cause = cause;
    m_subject = scrubbed(std::move(subject));
}

DatabaseError DatabaseError::Reworded(std::string operation, std::string engineText) const
{
    DatabaseError e(std::move(operation), std::move(engineText), m_gdsCodes, m_sqlCode, m_sqlState);
    e.m_table = m_table;
    e.m_rowKey = m_rowKey;
    e.m_cause = m_cause;
    e.m_subject = m_subject;
    e.m_userText = m_userText;
    return e;
}

bool DatabaseError::HasCode(std::intptr_t gdsCode) const
{
    return std::find(m_gdsCodes.begin(), m_gdsCodes.end(), gdsCode) != m_gdsCodes.end();
}

void DatabaseError::AddSecret(const std::string& secret)
{
    secrets::Add(secret);
}

void DatabaseError::SetRow(const std::string& table, const std::string& key)
{
    m_table = scrubbed(table);
    m_rowKey = scrubbed(key);
}

ConflictError::ConflictError(std::string operation, std::string text)
    : DatabaseError(std::move(operation), std::move(text), {kCode}, -913, "40001")
{
}

namespace {

std::vector<std::intptr_t> WithCode(std::vector<std::intptr_t> codes, std::intptr_t code)
{
    codes.insert(codes.begin(), code);
    return codes;
}

} // namespace

CommitInDoubt::CommitInDoubt(const DatabaseError& loss)
    : DatabaseError(loss.Operation(), loss.EngineText(), WithCode(loss.GdsCodes(), kCode), loss.SqlCode(),
                    loss.SqlState())
{
    SetCause(Cause::ConnectionLost, loss.Subject());
    SetUserText("Связь с сервером прервалась после того, как ему было отправлено подтверждение записи: "
                "сервер мог сохранить изменения. Они оставлены в таблице и будут проверены на сервере, "
                "как только связь восстановится.");
}
