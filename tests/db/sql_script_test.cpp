// Splitting a script into the statements it runs: a ";" ends a statement only as the last thing
// on its line, and never inside a string, a quoted name or a comment. No server needed.
#include "platform/db/sql/SqlLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SplitScript, EndsStatementsAtALastSemicolonOutsideQuotesAndComments)
{
    using List = std::vector<std::string>;
    struct Case {
        const char* script;
        List statements;
    } cases[] = {
        {"create table a (x int);\ncreate table b (y int);\n", {"create table a (x int)", "create table b (y int)"}},
        {"-- a comment\ncreate table a (\n  x int -- first\n);\r\n\n-- the end;\n",
         {"create table a (\n  x int -- first\n)"}},
        {"insert into t values ('a;\nb;');\n", {"insert into t values ('a;\nb;')"}},
        {"insert into \"T;\" values (1); -- done\ninsert into t values (2);",
         {"insert into \"T;\" values (1)", "insert into t values (2)"}},
        {"insert into t values (1);  /* one */ \n", {"insert into t values (1)"}},
        {"select 1, 2; select 3 from t;\n", {"select 1, 2; select 3 from t"}},
        {"/* select 1;\n*/ select 2;\n", {"select 2"}},
        {"select 1 from t\n", {"select 1 from t"}},
        {";\n  ;\n-- nothing\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sql::SplitScript(c.script), c.statements) << c.script;
    }
}

} // namespace
