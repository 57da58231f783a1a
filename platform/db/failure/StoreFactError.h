#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// A fact about the store that the program meets and cannot work around: a table whose rows it
// cannot find again to write them (no key, and no column it can compare), or a table whose
// columns changed on the server while the connection was away. Neither a fault of the program
// (UsageError) nor a refusal of the engine (DatabaseError): the user is told what it is
// (failure::Told words each fact), and whoever keeps the store mends it. what() is for the log.
class StoreFactError : public std::runtime_error {
public:
    enum class Fact {
        NoRowKey,       // Table() has neither a key nor a column a row can be found by
        ColumnsChanged, // the dataset's select now gives other columns than it gave at the open
    };

    StoreFactError(Fact fact, std::string table, const std::string& what)
        : std::runtime_error(what), m_fact(fact), m_table(std::move(table))
    {
    }

    Fact GetFact() const { return m_fact; }
    // The table as the store names it; empty when the dataset reads a query of several.
    const std::string& Table() const { return m_table; }

private:
    Fact m_fact;
    std::string m_table;
};
