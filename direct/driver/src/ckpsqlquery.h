// One ERP query of a build: the tables it covers, its clause texts, the
// lookups that re-run it per driving row, and its current row.
#pragma once

#include "ckpreadinfo.h"
#include "ckpresult.h"
#include "piarray.h"
#include "sstring.h"

#include <cstdint>
#include <vector>

class CKPSession;
class CKPSQLEngine;

// One column pair of a lookup: the driven column of this query takes the
// value of a column of the driving query's current row.
struct CKPSQLQueryLookup {
    SAnsiString column; // qualified column of the driven table
    uint16_t kelmType = 0;
    uint32_t kelmLength = 0;
    uint16_t drivingType = 0;
    uint32_t drivingLength = 0;
    uint32_t drivingQuery = 0;
    uint32_t drivingColumn = 0;
    const CKPEnumTexts *enumMap = nullptr;
};

class CKPSQLQuery {
  public:
    CKPSQLQuery(CKPSession *session, CKPSQLEngine *engine, uint32_t tableCount, uint32_t position);
    CKPSQLQuery(const CKPSQLQuery &) = delete;
    CKPSQLQuery &operator=(const CKPSQLQuery &) = delete;
    virtual ~CKPSQLQuery();

    bool isMember(uint32_t table) const { return table < member.size() && member[table] != 0; }
    // The index of a qualified column, added when missing.
    uint32_t addColumn(const SAnsiString &column);
    // The index of a column, or -1.
    int findColumn(const SAnsiString &column) const;

    KPResult execute(int32_t company, char *errorText);
    KPResult fetch(bool &atEnd, char *errorText);
    // The current value of a column; 7 for a column beyond the row.
    KPResult value(uint32_t column, const void *&data, uint32_t &length, bool &isNull) const;
    bool running() const { return handle != 0; }
    void end();

    CKPSession *session;
    CKPSQLEngine *engine;
    PIArray<SAnsiString> columns;
    std::vector<CKPSQLQueryLookup> lookups;
    std::vector<uint8_t> member;
    uint32_t handle = 0;
    uint32_t valueCount = 0;
    void **values = nullptr;
    uint32_t *valueSizes = nullptr;
    bool atEnd = true;
    uint32_t position;

    // Clause texts.
    SAnsiString selectList, tableList, joinCondition, selectionCondition, sortOrder, lookupCondition;
    // A record lookup's value equals nothing its field holds: no record.
    bool lookupMatchesNothing = false;
    // The condition after the final merge.
    SAnsiString condition;

  private:
    void freeValues();
};
