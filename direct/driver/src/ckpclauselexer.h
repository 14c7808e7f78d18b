// A small lexer over the query texts a report may put around the generated
// clauses: the tables a FROM list names, skipping quoted literals, so that
// the build can check the user may read them.
#pragma once

#include <string>
#include <vector>

// The table names of a table list ("name alias, name alias"); false for text
// that does not read as one.
bool KPTableListNames(const char *text, std::vector<std::string> &names);
// Adds the tables of the FROM lists of sub-selects in a condition; false for
// text that does not read (an unclosed literal, a FROM without a table).
bool KPConditionTables(const char *text, std::vector<std::string> &names);
