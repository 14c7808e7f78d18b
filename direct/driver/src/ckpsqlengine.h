// The query engine of a build: decides how many ERP queries a set of open
// tables needs and in which order, has their texts written, runs them
// through the bridge once per company and hands out the current values.
#pragma once

#include "ckpresult.h"
#include "ckpsqlquery.h"
#include "qkengine/sqldriver.h"

#include <cstdint>
#include <vector>

class CKPSession;
class PhysDbFileHandle;

// The engine's records of one build.
struct CKPBuildInput {
    PhysDbFileHandle **tables = nullptr;
    SQLTableRecord **tableRecords = nullptr;
    SQLLinkFieldRecord **linkFields = nullptr;
    uint16_t tableCount = 0;
    const SQLSortList *sort = nullptr;
    SQLRangeRecord **ranges = nullptr;
    uint16_t rangeCount = 0;
    const SQLSelectionNode *selection = nullptr;
    SQLLinkRecord **links = nullptr;
    uint16_t linkCount = 0;
    const SQLClauseOverride *overrides = nullptr;
};

// A rows-by-columns matrix of flags.
class CKP2DMatrix {
  public:
    CKP2DMatrix(uint32_t rows, uint32_t columns)
        : rows_(rows), columns_(columns), flags_(size_t(rows) * columns) {}
    virtual ~CKP2DMatrix() = default;
    uint32_t rows() const { return rows_; }
    uint32_t columns() const { return columns_; }
    int32_t get(uint32_t r, uint32_t c) const { return flags_[size_t(r) * columns_ + c]; }
    void set(uint32_t r, uint32_t c, int32_t v = 1) { flags_[size_t(r) * columns_ + c] = v; }
    bool rowEquals(uint32_t a, const CKP2DMatrix &other, uint32_t b) const;

  private:
    uint32_t rows_, columns_;
    std::vector<int32_t> flags_;
};

struct CKPLinkInfo {
    uint32_t from = 0xFFFFFFFFu;
    uint32_t to = 0xFFFFFFFFu;
    uint16_t type = 3;
    const SQLLinkRecord *record = nullptr;
};

class CKPLinkInfoList {
  public:
    virtual ~CKPLinkInfoList() = default;
    std::vector<CKPLinkInfo> entries;
};

// How the tables of a build are split into queries: the group of each table
// (tables joined by equal or comparison links) and the groups of each level
// of lookups.
struct CKPQueryPlan {
    std::vector<uint32_t> groupOf; // per table
    uint32_t groupCount = 0;
    std::vector<std::vector<uint32_t>> levels; // groups per level
};

class CKPSQLEngine {
  public:
    explicit CKPSQLEngine(CKPSession *session) : session(session) {}
    CKPSQLEngine(const CKPSQLEngine &) = delete;
    CKPSQLEngine &operator=(const CKPSQLEngine &) = delete;
    virtual ~CKPSQLEngine();

    KPResult build(const CKPBuildInput &input, char *errorText);
    KPResult execute(char *errorText);
    KPResult readNext(bool &atEnd, char *errorText);
    KPResult value(uint32_t query, uint32_t column, const void *&data, uint32_t &length, bool &isNull) const;
    int32_t getCompanyNumber() const;
    SAnsiString getCompanyName() const;
    // Sets the lookup condition of the first query from the engine's values
    // of the table's link fields, one after the other, each in its field's
    // ERP format.
    KPResult lookup(PhysDbFileHandle *table, const void *values, const uint16_t *nulls, char *errorText);
    void endAll();

    uint32_t queryCount() const { return uint32_t(queries.size()); }
    CKPSQLQuery &query(uint32_t i) { return *queries[i]; }

    CKPSession *session;
    std::vector<CKPSQLQuery *> queries;
    int companyIndex = 0;

  private:
    void createQueries(const CKPBuildInput &in, const CKPQueryPlan &plan);
    KPResult formLookups(CKPSQLQuery &query, const CKPBuildInput &in, const CKPLinkInfoList &links,
                         char *errorText);
    KPResult addLookup(CKPSQLQuery &query, const CKPBuildInput &in, uint32_t driving, uint16_t di,
                       uint32_t driven, uint16_t vi, uint32_t source, char *errorText);
    KPResult readChain(bool &atEnd, char *errorText);
    void clearQueries();
};
