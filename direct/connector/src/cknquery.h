// One running ERP query: its transaction, the parsed query, the FROM tables
// opened with column records of the connector's own into which the query
// processor's callbacks decode every fetched row, and the bindings of the
// processor's column variables to those records.
#pragma once

#include "cknerror.h"
#include "cknquerydef.h"
#include "dbc.h"
#include "qp.h"

#include <memory>
#include <vector>

// The column record handed to the database layer's open call.
using KnColumn = kdb_column;

class CKnTable {
  public:
    CKnTable(const SAnsiString &alias, const SAnsiString &name) : alias(alias), name(name) {}
    ~CKnTable();
    CKnTable(const CKnTable &) = delete;
    CKnTable &operator=(const CKnTable &) = delete;

    // One record per dictionary column that is not combined and has
    // elements, each with a zeroed buffer. DS_COLUMN_NAME (refused names the
    // column) for a name longer than the record holds, DS_NO_MEMORY when
    // memory runs out.
    uint32_t buildColumns(const struct dd_table &dd, SAnsiString &refused);
    // The record of that qualified name, or null.
    KnColumn *findColumn(const char *qualifiedName);

    kdb_cursor *handle = nullptr;
    std::vector<KnColumn> columns;
    SAnsiString alias;
    SAnsiString name;
};

struct CKnFieldBinding {
    SAnsiString qualifiedName;      // table.column
    std::vector<SAnsiString> names; // alias.column select names, in select order
    size_t next = 0;                // the next select name to hand out
};

class CKnQuery {
  public:
    explicit CKnQuery(CKnError &error) : m_error(error) {}
    ~CKnQuery();
    CKnQuery(const CKnQuery &) = delete;
    CKnQuery &operator=(const CKnQuery &) = delete;

    // Parses the query, opens its tables and binds its select names; every
    // failure clears the query and records its status.
    uint32_t prepare(const KnQueryRecord &record, int32_t company);
    uint32_t execute();
    uint32_t fetch();
    void stop();
    void clear();
    uint32_t openTable(const SAnsiString &table, const SAnsiString &alias);
    // The open table of that alias; null (532 recorded) when there is none.
    CKnTable *findTable(const char *alias, bool record = true);

    // The processor's callbacks on this query.
    intptr_t createVariable(const char *name, uint8_t kind, intptr_t *tableHandle);
    // Decodes received bytes into the record: never past its buffer (element
    // size x count), never past the byte count given. The placeholder and
    // null are ignored.
    static void columnData(KnColumn *record, const unsigned char *bytes, uint16_t count);
    // What createVariable answers when it binds nothing.
    static KnColumn *placeholder() { return &s_placeholder; }

    int transaction = 0;
    SqlId queryId = 0;
    int32_t company = -1;
    bool executed = false;
    CKnQueryDef definition;

  private:
    static KnColumn s_placeholder;
    CKnError &m_error;
    std::vector<std::unique_ptr<CKnTable>> m_tables;
    std::vector<std::unique_ptr<CKnFieldBinding>> m_bindings;
};
