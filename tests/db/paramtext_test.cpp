// The rewriting of named parameters into positional ones: no server needed.

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/db/sql/ParamText.h"

// Passes SQL text through ParamText and compares the text with its markers turned into ?, the
// names in order of appearance, and the original kept as given.
TEST(ParamText, RewritesMarkersOutsideLiteralsAndQuotedNames)
{
    struct Case {
        const char* sql;
        const char* wire;
        QStringList names;
    };
    // An unquoted name is raised to upper case, so :kodtov gives KODTOV; a quoted one keeps its
    // case and its doubled quotes become one. Markers inside literals, quoted names and comments
    // stay, and so does a colon followed by a blank.
    const Case cases[] = {
        {"update \"T\" set \"A\" = :\"A\" where \"K\" = :\"OLD_K\"",
         "update \"T\" set \"A\" = ? where \"K\" = ?",
         {"A", "OLD_K"}},
        {"select * from t where a = :kodtov and b = :Old_B1",
         "select * from t where a = ? and b = ?",
         {"KODTOV", "OLD_B1"}},
        {"select ':\"X\"', \":Y\" from t where c = :\"Ab\"\"c\"",
         "select ':\"X\"', \":Y\" from t where c = ?",
         {"Ab\"c"}},
        {"select 'it''s :a' from t -- :b\nwhere x = :c /* :d */",
         "select 'it''s :a' from t -- :b\nwhere x = ? /* :d */",
         {"C"}},
        {"select a from t where x = :\"КОД\"", "select a from t where x = ?", {"КОД"}},
        {"select 1 from t", "select 1 from t", {}},
        {"select a from t where x = : y", "select a from t where x = : y", {}},
    };
    for (const Case& c : cases) {
        const ParamText p(QString::fromUtf8(c.sql));
        EXPECT_EQ(p.WireText(), QString::fromUtf8(c.wire)) << c.sql;
        EXPECT_EQ(p.Names(), c.names) << c.sql;
        EXPECT_EQ(p.Original(), QString::fromUtf8(c.sql));
    }
}
