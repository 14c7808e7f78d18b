// A small lexer over the query texts a report may put around the generated
// clauses: the tables a FROM list names, skipping quoted literals, so that
// the build can check the user may read them; the names a text uses.
#pragma once

#include <string>
#include <vector>

// The table names of a table list ("name alias, name alias"); false for text
// that does not read as one.
bool KPTableListNames(const char *text, std::vector<std::string> &names);
// Adds the tables of the FROM lists of sub-selects in a condition; false for
// text that does not read (an unclosed literal, a FROM without a table).
bool KPConditionTables(const char *text, std::vector<std::string> &names);
// The words of a text outside its quoted literals: names, qualified names
// ("alias.column"), numbers and keywords; false for an unclosed literal.
bool KPClauseWords(const char *text, std::vector<std::string> &words);
