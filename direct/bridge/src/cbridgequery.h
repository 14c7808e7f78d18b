// CBridgeQuery: the six texts of one ERP query (select, from, where, groupBy,
// orderBy, misc), the form that travels to the host, and the select list
// split into its column names.
#pragma once

#include "ikelmlink.h"

#include <string>
#include <vector>

class CBridgeQuery {
  public:
    virtual ~CBridgeQuery() = default;

    // Stores the texts (null counts as empty), builds the remote form and the
    // column list; false when out of memory.
    bool setup(const char *select, const char *from, const char *where, const char *groupBy,
               const char *orderBy, const char *misc);
    // Copies the texts and rebuilds the column list; the remote form is not built.
    bool copyFrom(const CBridgeQuery &other);
    // The remote form; null before setup built it.
    const KelmRemoteQuery *getIdlQuery() const;
    // The column list; null when not built.
    const std::vector<std::string> *getColumns() const { return m_columnsBuilt ? &m_columns : nullptr; }

    // The select text split at commas, blanks around each name dropped; a
    // comma at the end adds no column, an empty text gives one empty name.
    static std::vector<std::string> splitColumns(const std::string &select);

  private:
    // The remote form of the six texts.
    void buildIdlQuery();

    std::string m_texts[6];
    std::vector<std::string> m_columns;
    bool m_columnsBuilt = false;
    bool m_KnQuerySetup = false;
    KelmRemoteQuery m_idlQuery;
};
