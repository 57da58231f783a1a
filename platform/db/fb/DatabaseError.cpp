/*
 * Builds the failure objects of the data layer. Construction ends in the constructor that takes a
 * Meaning, which replaces registered secrets in the operation, the engine text, the subject, the
 * table and the row key before they are kept. The derived failures only choose codes and a
 * meaning, and leave the rest to that path.
 */
#include "platform/db/fb/DatabaseError.h"

#include <algorithm>

#include "platform/core/Secrets.h"

namespace {

std::string scrubbed(std::string text)
{
    return secrets::Scrubbed(std::move(text));
}

DatabaseError::Meaning scrubbed(DatabaseError::Meaning meaning)
{
    meaning.subject = scrubbed(std::move(meaning.subject));
    meaning.table = scrubbed(std::move(meaning.table));
    meaning.rowKey = scrubbed(std::move(meaning.rowKey));
    return meaning;
}

} // namespace

DatabaseError::DatabaseError(std::string operation, std::string engineText, std::vector<std::intptr_t> gdsCodes,
                             int sqlCode, std::string sqlState)
    : DatabaseError(std::move(operation), std::move(engineText), std::move(gdsCodes), sqlCode, std::move(sqlState),
                    Meaning{})
{
}

// The base is initialised before the members, so what() is joined while operation and engineText
// are still whole; only then are they moved from. Putting a move into the base's argument would
// leave the members empty.
DatabaseError::DatabaseError(std::string operation, std::string engineText, std::vector<std::intptr_t> gdsCodes,
                             int sqlCode, std::string sqlState, Meaning meaning)
    : std::runtime_error(scrubbed(operation + ": " + engineText)), m_operation(scrubbed(std::move(operation))),
      m_engineText(scrubbed(std::move(engineText))), m_gdsCodes(std::move(gdsCodes)), m_sqlCode(sqlCode),
      m_sqlState(std::move(sqlState)), m_meaning(scrubbed(std::move(meaning)))
{
    // SQLSTATE only fills in a cause nobody worked out: Other with 40001 becomes Conflict, while a
    // given cause such as ConnectionLost stays.
    if (m_meaning.cause == Cause::Other && m_sqlState == "40001") {
        m_meaning.cause = Cause::Conflict;
    }
}

DatabaseError::DatabaseError(const DatabaseError& same, std::string operation, std::string engineText, Meaning meaning)
    : DatabaseError(std::move(operation), std::move(engineText), same.m_gdsCodes, same.m_sqlCode, same.m_sqlState,
                    std::move(meaning))
{
}

bool DatabaseError::HasCode(std::intptr_t gdsCode) const
{
    return std::find(m_gdsCodes.begin(), m_gdsCodes.end(), gdsCode) != m_gdsCodes.end();
}

void DatabaseError::AddSecret(const std::string& secret)
{
    secrets::Add(secret);
}

ConflictError::ConflictError(std::string operation, std::string text, std::string table, std::string rowKey)
    : DatabaseError(std::move(operation), std::move(text), {kCode}, -913, "40001",
                    {Cause::Conflict, {}, {}, std::move(table), std::move(rowKey)})
{
}

namespace {

// Works on its own copy, so the loss keeps its list. The new code goes first: {a, b} becomes
// {code, a, b}, and HasCode finds all three.
std::vector<std::intptr_t> WithCode(std::vector<std::intptr_t> codes, std::intptr_t code)
{
    codes.insert(codes.begin(), code);
    return codes;
}

} // namespace

// Table and row key stay empty, since the doubt is about the whole post and not one row.
CommitInDoubt::CommitInDoubt(const DatabaseError& loss)
    : DatabaseError(loss.Operation(), loss.EngineText(), WithCode(loss.GdsCodes(), kCode), loss.SqlCode(),
                    loss.SqlState(),
                    {Cause::ConnectionLost,
                     loss.Subject(),
                     "Связь с сервером прервалась после того, как ему было отправлено подтверждение записи: "
                     "сервер мог сохранить изменения. Они оставлены в таблице и будут проверены на сервере, "
                     "как только связь восстановится.",
                     {},
                     {}})
{
}
