/*
 * Converts the six wide query texts to multibyte, builds the connector's record pointing into
 * them, and formats the query as one log line.
 */
#include "cqueryconverter.h"

#include "orbcompat.h"

bool CQueryConverter::convert(const KelmQuery &query) {
    // Stops at the first failing text. Texts converted before it keep their new value.
    return corbaWStringToAnsi(query.selectStr, select) && corbaWStringToAnsi(query.fromStr, from) &&
           corbaWStringToAnsi(query.whereStr, where) && corbaWStringToAnsi(query.orderByStr, orderBy) &&
           corbaWStringToAnsi(query.groupByStr, groupBy) && corbaWStringToAnsi(query.miscStr, misc);
}

const KnQueryRecord &CQueryConverter::record() {
    // The record holds pointers into the members, so it is valid only until a member changes or
    // the object goes.
    m_record = {select.c_str(), from.c_str(), where.c_str(), orderBy.c_str(), groupBy.c_str(), misc.c_str()};
    return m_record;
}

SAnsiString CQueryConverter::logLine() const {
    SAnsiString line("SELECT ");
    const std::pair<const char *, const SAnsiString *> parts[] = {{" FROM ", &from},
                                                                  {" WHERE ", &where},
                                                                  {" GROUP BY ", &groupBy},
                                                                  {" ORDER BY ", &orderBy},
                                                                  {" MISC ", &misc}};
    // An empty part still writes its keyword. For example, select "a" with all else empty gives
    // "SELECT a FROM  WHERE  GROUP BY  ORDER BY  MISC ".
    line.append(select);
    for (const auto &[keyword, text] : parts) {
        line.append(keyword);
        line.append(*text);
    }
    return line;
}
