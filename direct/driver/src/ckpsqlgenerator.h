// Writes the ERP query texts of one query of a build from the engine's
// records: select list, table list, join and selection conditions, sort
// order, lookup columns, the final merge with clause overrides, the texts
// per execution and the texts shown to the engine.
#pragma once

#include "ckpresult.h"
#include "ckpsqlengine.h"
#include "qkengine/sqldriver.h"
#include "sstring.h"

class CKPSQLGenerator {
  public:
    // The read information of one table of the query; adds its columns.
    static KPResult formReadInfo(CKPSQLQuery &query, const CKPBuildInput &in, uint32_t table,
                                 char *errorText);
    static KPResult formTableList(CKPSQLQuery &query, const CKPBuildInput &in);
    static KPResult formJoins(CKPSQLQuery &query, const CKPBuildInput &in, const CKPLinkInfoList &links);
    static KPResult formSortOrder(CKPSQLQuery &query, const CKPBuildInput &in);
    // The selection condition. A bound on a date-and-time field that cannot
    // be converted refuses the query (3031 with the field); any other bound
    // that cannot be converted drops its entry.
    static KPResult formSelection(CKPSQLQuery &query, const CKPBuildInput &in, char *errorText);
    static KPResult formOneRange(CKPSQLQuery &query, const CKPBuildInput &in, const SQLRangeRecord &range,
                                 uint32_t table, SAnsiString &out, bool &handled, char *errorText);
    static KPResult formLookupDrivers(CKPSQLQuery &query, const CKPBuildInput &in,
                                      const CKPLinkInfoList &links);
    static KPResult formSelectList(CKPSQLQuery &query);
    static KPResult finish(CKPSQLQuery &query, const CKPBuildInput &in);
    // After the finish: every table that the final table list or a
    // sub-select of the condition names and the build did not open must be
    // readable in every company of the session (3007 otherwise; 7 for text
    // that does not read).
    static KPResult checkOverrideTables(const CKPSQLQuery &query, const CKPBuildInput &in, char *errorText);

    // Appends "column=literal" of one lookup value to items (" AND " between
    // items): the value of its ERP type as the column's literal, or the
    // column's empty literal for a null value. A value that equals nothing
    // a column holds sets matchesNothing and appends nothing; one without a
    // literal gives 3016.
    static KPResult appendLookupItem(SAnsiString &items, const SAnsiString &column, uint16_t kelmType,
                                     uint16_t valueType, const void *value, uint32_t size,
                                     const CKPEnumTexts *enumMap, bool &matchesNothing);
    // The texts of one execution, with the driving rows' values; noRows
    // when a driving query has no current row or a lookup value matches no
    // record (the query is not to be sent).
    struct Texts {
        SAnsiString select, from, where, orderBy;
    };
    static KPResult queryTexts(const CKPSQLQuery &query, const CKPSQLEngine &engine, Texts &out,
                               bool &noRows);
    // Fills the engine's query-text record; 2 (nothing left in it) when
    // memory runs out.
    static KPResult displayTexts(const CKPSQLQuery &query, SQLQueryTextRecord &record);
    static void freeDisplayTexts(SQLQueryTextRecord &record);

    // The column of a field in conditions: alias "." name, derived suffixes
    // removed; element is the "[n]" of the name or -1.
    static bool columnName(const char *alias, const SQLFieldRecord &field, SAnsiString &out,
                           int64_t &element);
    // Whether a name is the company-number column "_compnr", in any case
    // (the ERP reads names in lower case).
    static bool isCompanyColumn(const char *name);
    // Whether the ERP type allows array elements.
    static bool allowsElements(uint16_t kelmType);
    // The table of an alias among the engine's records, or -1.
    static int findTable(const CKPBuildInput &in, const char *alias);
    // The field of a name in a table record, or -1.
    static int findField(const SQLTableRecord &record, const char *name);
};
