/*
 * Holds the six texts of one query, the remote form handed to the host and the select list split
 * into column names. setup fills all three; copyFrom copies the texts and rebuilds the columns but
 * leaves the remote form as it was.
 */
#include "cbridgequery.h"

#include <new>

// Only blanks are trimmed: "a, b ," gives a and b, "a,,b" gives a, an empty name and b.
std::vector<std::string> CBridgeQuery::splitColumns(const std::string &select) {
    std::vector<std::string> columns;
    size_t start = 0;
    for (;;) {
        size_t comma = select.find(',', start);
        std::string item =
            select.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t first = item.find_first_not_of(' ');
        item = first == std::string::npos ? std::string()
                                          : item.substr(first, item.find_last_not_of(' ') - first + 1);
        if (comma == std::string::npos) {
            if (!item.empty() || columns.empty())
                columns.push_back(item);
            break;
        }
        columns.push_back(item);
        start = comma + 1;
    }
    return columns;
}

bool CBridgeQuery::setup(const char *select, const char *from, const char *where, const char *groupBy,
                         const char *orderBy, const char *misc) {
    try {
        const char *texts[6] = {select, from, where, groupBy, orderBy, misc};
        for (int i = 0; i < 6; i++)
            m_texts[i] = texts[i] ? texts[i] : "";
        buildIdlQuery();
        m_columns = splitColumns(m_texts[0]);
        m_columnsBuilt = true;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool CBridgeQuery::copyFrom(const CBridgeQuery &other) {
    try {
        for (int i = 0; i < 6; i++)
            m_texts[i] = other.m_texts[i];
        m_columns = splitColumns(m_texts[0]);
        m_columnsBuilt = true;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void CBridgeQuery::buildIdlQuery() {
    for (int i = 0; i < 6; i++)
        m_idlQuery.texts[i] = m_texts[i];
    // getIdlQuery answers null until this flag is set.
    m_KnQuerySetup = true;
}

const KelmRemoteQuery *CBridgeQuery::getIdlQuery() const { return m_KnQuerySetup ? &m_idlQuery : nullptr; }
