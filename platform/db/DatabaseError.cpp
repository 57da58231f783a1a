#include "platform/db/DatabaseError.h"

#include <algorithm>

DatabaseError::DatabaseError(std::string operation, std::string engineText,
                             std::vector<std::intptr_t> gdsCodes, int sqlCode, std::string sqlState)
    : std::runtime_error(operation + ": " + engineText),
      m_operation(std::move(operation)),
      m_engineText(std::move(engineText)),
      m_gdsCodes(std::move(gdsCodes)),
      m_sqlCode(sqlCode),
      m_sqlState(std::move(sqlState))
{
}

bool DatabaseError::HasCode(std::intptr_t gdsCode) const
{
    return std::find(m_gdsCodes.begin(), m_gdsCodes.end(), gdsCode) != m_gdsCodes.end();
}
