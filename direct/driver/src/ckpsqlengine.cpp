/*
 * Turns the engine's tables and links into a chain of bridge queries and runs it company by
 * company. A build groups tables joined by non-lookup links, orders the groups into levels by
 * lookups, and gives level 0 one query and each later group its own. It then has the generator
 * write the texts and binds each lookup to a column of its driving query. Each next row advances
 * the deepest running query that still has one and re-runs those after it. When all are spent,
 * reading moves to the next company.
 */
#include "ckpsqlengine.h"

#include "ckpconverter.h"
#include "ckpsession.h"
#include "ckpsqlgenerator.h"
#include "physdbfilehandle.h"

#include <cstring>
#include <new>

using namespace SAnsiStringOps;

// Rows match when the same columns are set, with values compared only as zero or not zero. After
// the closure, two tables have equal rows exactly when they are joined.
bool CKP2DMatrix::rowEquals(uint32_t a, const CKP2DMatrix &other, uint32_t b) const {
    for (uint32_t c = 0; c < columns_; ++c)
        if ((get(a, c) != 0) != (other.get(b, c) != 0))
            return false;
    return true;
}

CKPSQLEngine::~CKPSQLEngine() { clearQueries(); }

// The engine owns its queries and deletes them here, both on a rebuild and on destruction.
void CKPSQLEngine::clearQueries() {
    for (CKPSQLQuery *q : queries)
        delete q;
    queries.clear();
}

namespace {

KPResult planGroups(const CKPBuildInput &in, const CKPLinkInfoList &links, CKPQueryPlan &plan) {
    uint32_t n = in.tableCount;
    CKP2DMatrix joined(n, n);
    // Each table is joined to itself, so a table with no links still forms a group of one.
    for (uint32_t t = 0; t < n; ++t)
        joined.set(t, t);
    // Only links other than lookups and outer links join tables, and they are set both ways so the
    // matrix stays symmetric.
    for (const CKPLinkInfo &l : links.entries)
        if (l.type != SQL_JOIN_LOOKUP && l.type != SQL_JOIN_LOOKUP_REVERSE && l.type != SQL_JOIN_OUTER) {
            joined.set(l.from, l.to);
            joined.set(l.to, l.from);
        }
    // Transitive closure, row by row.
    for (uint32_t r = 0; r < n; ++r) {
        // A row is repeated until it gains no table. For links 0–1 and 1–2, row 0 gains table 2
        // through row 1.
        for (bool changed = true; changed;) {
            changed = false;
            for (uint32_t c = 0; c < n; ++c) {
                if (!joined.get(r, c))
                    continue;
                for (uint32_t k = 0; k < n; ++k)
                    if (joined.get(c, k) && !joined.get(r, k)) {
                        joined.set(r, k);
                        changed = true;
                    }
            }
        }
    }
    std::vector<uint32_t> firstTableOfGroup;
    plan.groupOf.assign(n, 0);
    for (uint32_t t = 0; t < n; ++t) {
        uint32_t g = 0;
        // A table joins the first group whose first table has an equal row. With three tables and
        // one link 0–2, tables 0 and 2 get group 0 and table 1 gets group 1.
        while (g < firstTableOfGroup.size() && !joined.rowEquals(t, joined, firstTableOfGroup[g]))
            ++g;
        if (g == firstTableOfGroup.size())
            firstTableOfGroup.push_back(t);
        plan.groupOf[t] = g;
    }
    plan.groupCount = uint32_t(firstTableOfGroup.size());

    uint32_t groups = plan.groupCount;
    CKP2DMatrix groupLinks(groups, groups);
    for (const CKPLinkInfo &l : links.entries) {
        // An outer link fails the whole build here, although the joining step above only skipped
        // it.
        if (l.type == SQL_JOIN_OUTER)
            return KP_OUTER_LINK;
        // A lookup points from the driving group to the driven one; a reverse lookup points the
        // other way.
        if (l.type == SQL_JOIN_LOOKUP)
            groupLinks.set(plan.groupOf[l.from], plan.groupOf[l.to]);
        else if (l.type == SQL_JOIN_LOOKUP_REVERSE)
            groupLinks.set(plan.groupOf[l.to], plan.groupOf[l.from]);
    }
    CKP2DMatrix levels(groups + 1, groups);
    std::vector<int> levelOf(groups, -1);
    std::vector<uint32_t> current;
    for (uint32_t g = 0; g < groups; ++g) {
        bool pointedTo = false;
        for (uint32_t f = 0; f < groups && !pointedTo; ++f)
            pointedTo = groupLinks.get(f, g) != 0;
        // Level 0 holds each group no lookup points to. When there is none, every group is driven
        // and the build fails.
        if (!pointedTo) {
            current.push_back(g);
            levels.set(0, g);
            levelOf[g] = 0;
        }
    }
    if (current.empty())
        return KP_NO_LEVELS;
    for (uint32_t level = 0; !current.empty(); ++level) {
        plan.levels.push_back(current);
        std::vector<uint32_t> next;
        for (uint32_t g = 0; g < groups; ++g) {
            bool reached = false;
            for (uint32_t f : current)
                reached = reached || groupLinks.get(f, g) != 0;
            if (!reached)
                continue;
            // A group on two levels: the lookups go round in a circle.
            if (levelOf[g] >= 0 || level + 1 > groups)
                return KP_NO_LEVELS;
            // The check above also rejects a group reached again through two lookup paths of
            // different length, not only one on a cycle.
            levelOf[g] = int(level + 1);
            levels.set(level + 1, g);
            next.push_back(g);
        }
        current = next;
    }
    // A group still without a level can only be reached through a cycle, so the build fails.
    for (int l : levelOf)
        if (l < 0)
            return KP_NO_LEVELS;
    return KP_OK;
}

} // namespace

namespace {

// Checks the engine's records of a build and lists its links by table index.
KPResult collectLinks(const CKPBuildInput &in, CKPLinkInfoList &links) {
    // Fails on an empty table set or on any missing table, record or alias, since the later steps
    // use them all.
    if (in.tableCount == 0 || !in.tables || !in.tableRecords)
        return KP_FAILED;
    for (uint16_t t = 0; t < in.tableCount; ++t)
        if (!in.tables[t] || !in.tableRecords[t] || !in.tableRecords[t]->alias)
            return KP_FAILED;
    for (uint16_t i = 0; i < in.linkCount; ++i) {
        const SQLLinkRecord *record = in.links ? in.links[i] : nullptr;
        if (!record || !record->first || !record->second)
            return KP_FAILED;
        // Link ends are matched to tables by alias, so an alias not in the set fails the build.
        int from = CKPSQLGenerator::findTable(in, record->first->alias);
        int to = CKPSQLGenerator::findTable(in, record->second->alias);
        if (from < 0 || to < 0)
            return KP_FAILED;
        links.entries.push_back({uint32_t(from), uint32_t(to), record->joinType, record});
    }
    return KP_OK;
}

// Writes every clause text of one query, in the order the generator needs:
// the read columns first, the select list after the lookup drivers joined it.
KPResult formClauses(CKPSQLQuery &query, const CKPBuildInput &in, const CKPLinkInfoList &links,
                     char *errorText) {
    KPResult r;
    // Every member table's read info is written before the clauses that follow; the first failing
    // step ends the query with its result.
    for (uint32_t t = 0; t < in.tableCount; ++t)
        if (query.isMember(t) && (r = CKPSQLGenerator::formReadInfo(query, in, t, errorText)) != KP_OK)
            return r;
    if ((r = CKPSQLGenerator::formTableList(query, in)) != KP_OK ||
        (r = CKPSQLGenerator::formJoins(query, in, links)) != KP_OK ||
        (r = CKPSQLGenerator::formSortOrder(query, in)) != KP_OK ||
        (r = CKPSQLGenerator::formSelection(query, in, errorText)) != KP_OK ||
        (r = CKPSQLGenerator::formLookupDrivers(query, in, links)) != KP_OK ||
        (r = CKPSQLGenerator::formSelectList(query)) != KP_OK ||
        (r = CKPSQLGenerator::finish(query, in)) != KP_OK)
        return r;
    return CKPSQLGenerator::checkOverrideTables(query, in, errorText);
}

// The driven column of a lookup pair as its condition names it: an array
// element in the ERP's notation, where the type allows elements.
KPResult drivenColumn(const char *alias, const SQLFieldRecord &field, SAnsiString &column) {
    int64_t element;
    if (!CKPSQLGenerator::columnName(alias, field, column, element))
        return KP_NO_MEMORY;
    if (element >= 0) {
        if (!CKPSQLGenerator::allowsElements(field.nativeType))
            return KP_ELEMENT_NOT_ALLOWED;
        // Elements are counted from 1 here, so element 2 is written as "(3)".
        column << "(" << static_cast<unsigned long>(element + 1) << ")";
    }
    return KP_OK;
}

// The driving column of a lookup pair as the driving query selects it: an
// array element keeps its "[n]" form.
bool drivingColumn(const char *alias, const SQLFieldRecord &field, SAnsiString &column) {
    int64_t element;
    if (!CKPSQLGenerator::columnName(alias, field, column, element))
        return false;
    // Element 2 stays "[2]", the form the driving query's select list carries, so that findColumn
    // can match it.
    if (element >= 0)
        column << "[" << static_cast<unsigned long>(element) << "]";
    return true;
}

} // namespace

// Query 0 takes every table of level 0; every group of a later level gets a
// query of its own, which its lookups re-run per driving row.
void CKPSQLEngine::createQueries(const CKPBuildInput &in, const CKPQueryPlan &plan) {
    // With levels [[0, 1], [2], [3]], the queries cover groups {0, 1}, {2} and {3}, and query q
    // gets number q.
    std::vector<std::vector<uint32_t>> queryGroups{plan.levels[0]};
    for (size_t level = 1; level < plan.levels.size(); ++level)
        for (uint32_t g : plan.levels[level])
            queryGroups.push_back({g});
    for (size_t q = 0; q < queryGroups.size(); ++q) {
        auto *query = new CKPSQLQuery(session, this, in.tableCount, uint32_t(q));
        queries.push_back(query);
        for (uint32_t t = 0; t < in.tableCount; ++t)
            for (uint32_t g : queryGroups[q])
                if (plan.groupOf[t] == g)
                    query->member[t] = 1;
    }
}

// The lookup list of a query: for each lookup link that drives one of its
// tables from another query, the driven columns and where their values come
// from (the driving query and its column).
KPResult CKPSQLEngine::formLookups(CKPSQLQuery &query, const CKPBuildInput &in, const CKPLinkInfoList &links,
                                   char *errorText) {
    for (const CKPLinkInfo &link : links.entries) {
        if (link.type != SQL_JOIN_LOOKUP && link.type != SQL_JOIN_LOOKUP_REVERSE)
            continue;
        bool reverse = link.type == SQL_JOIN_LOOKUP_REVERSE;
        uint32_t driving = reverse ? link.to : link.from, driven = reverse ? link.from : link.to;
        // Only links whose driving table lies outside this query and whose driven table lies
        // inside it apply.
        if (query.isMember(driving) || !query.isMember(driven))
            continue;
        uint32_t source = 0;
        // The source is the first query holding the driving table; by the level order it was
        // created before this one.
        while (source < queries.size() && !queries[source]->isMember(driving))
            ++source;
        if (source == queries.size())
            return KP_FAILED;
        // At most ten column pairs of a link are used, and a reverse lookup swaps which side's
        // fields drive.
        for (uint16_t i = 0; i < link.record->pairCount && i < 10; ++i) {
            uint16_t di = reverse ? link.record->secondFields[i] : link.record->firstFields[i];
            uint16_t vi = reverse ? link.record->firstFields[i] : link.record->secondFields[i];
            KPResult r = addLookup(query, in, driving, di, driven, vi, source, errorText);
            if (r != KP_OK)
                return r;
        }
    }
    return KP_OK;
}

// One column pair of a lookup: field vi of the driven table takes the value
// of field di of the driving table in query source's current row.
KPResult CKPSQLEngine::addLookup(CKPSQLQuery &query, const CKPBuildInput &in, uint32_t driving, uint16_t di,
                                 uint32_t driven, uint16_t vi, uint32_t source, char *errorText) {
    const SQLTableRecord *drivingRecord = in.tableRecords[driving];
    const SQLTableRecord *drivenRecord = in.tableRecords[driven];
    // Field indexes outside their records' ranges fail the build.
    if (di >= drivingRecord->fieldCount || vi >= drivenRecord->fieldCount)
        return KP_FAILED;
    const SQLFieldRecord &df = drivingRecord->fields[di], &vf = drivenRecord->fields[vi];
    // A company column on either side refuses the link with its own status.
    if (CKPSQLGenerator::isCompanyColumn(df.name) || CKPSQLGenerator::isCompanyColumn(vf.name))
        return KP_COMPNR_IN_LINK;
    CKPSQLQueryLookup lookup;
    KPResult r = drivenColumn(drivenRecord->alias, vf, lookup.column);
    if (r != KP_OK)
        return r;
    SAnsiString column;
    if (!drivingColumn(drivingRecord->alias, df, column))
        return KP_NO_MEMORY;
    // The driving column must already be in the source query's select list, which is why build
    // runs this step only after every formClauses.
    int index = queries[source]->findColumn(column);
    if (index < 0)
        return KP_FAILED;
    lookup.kelmType = vf.nativeType;
    lookup.kelmLength = vf.nativeLength;
    lookup.drivingType = df.nativeType;
    lookup.drivingLength = df.nativeLength;
    lookup.drivingQuery = source;
    lookup.drivingColumn = uint32_t(index);
    if (df.nativeType == KELM_ENUM_TEXT) {
        // The driving value is an enumeration's text: the lookup needs its map.
        SAnsiString field;
        removeStrSuffix(field, df.name);
        r = session->getEnumTexts(in.tables[driving]->tableName.c_str(), field.c_str(), lookup.enumMap,
                                  errorText);
        if (r != KP_OK)
            return r;
    }
    query.lookups.push_back(lookup);
    return KP_OK;
}

// A build: plan the queries of the engine's tables, write their texts and
// link the lookup queries to the rows that drive them.
KPResult CKPSQLEngine::build(const CKPBuildInput &in, char *errorText) {
    // The queries of any earlier build are dropped first.
    clearQueries();
    try {
        CKPLinkInfoList links;
        KPResult r = collectLinks(in, links);
        if (r != KP_OK)
            return r;
        // Tables joined by equal or comparison links form groups; lookup
        // links order the groups into levels.
        CKPQueryPlan plan;
        if ((r = planGroups(in, links, plan)) != KP_OK)
            return r;
        createQueries(in, plan);
        for (CKPSQLQuery *query : queries)
            if ((r = formClauses(*query, in, links, errorText)) != KP_OK)
                return r;
        // After every query's select list is complete: the lookups find
        // their driving columns there.
        for (CKPSQLQuery *query : queries)
            if ((r = formLookups(*query, in, links, errorText)) != KP_OK)
                return r;
    } catch (const std::bad_alloc &) {
        // Running out of memory anywhere in planning or writing leaves no queries.
        clearQueries();
        return KP_NO_MEMORY;
    }
    return KP_OK;
}

KPResult CKPSQLEngine::execute(char *errorText) {
    // Only query 0 is started here; the later queries start when readChain first advances it.
    companyIndex = 0;
    if (session->getCompanyCount() == 0 || queries.empty())
        return KP_FAILED;
    endAll();
    return queries[0]->execute(session->getCompanyNumber(0), errorText);
}

KPResult CKPSQLEngine::readChain(bool &atEnd, char *errorText) {
    atEnd = true;
    int32_t company = session->getCompanyNumber(companyIndex);
    // Walks from the last query back. The deepest running query that still yields a row supplies
    // the change, and a query at its end passes the turn to the one before it. With three queries
    // and query 2 spent, query 1 advances and query 2 restarts.
    for (size_t q = queries.size(); q-- > 0;) {
        if (!queries[q]->running())
            continue;
        bool end = true;
        KPResult r = queries[q]->fetch(end, errorText);
        if (r != KP_OK)
            return r;
        if (end)
            continue;
        // Every query after the advanced one is re-run for the same company and moved to its first
        // row, so its lookup values follow the new driving row.
        for (size_t k = q + 1; k < queries.size(); ++k) {
            bool ignored;
            if ((r = queries[k]->execute(company, errorText)) != KP_OK ||
                (r = queries[k]->fetch(ignored, errorText)) != KP_OK)
                return r;
        }
        atEnd = false;
        return KP_OK;
    }
    return KP_OK;
}

KPResult CKPSQLEngine::readNext(bool &atEnd, char *errorText) {
    atEnd = true;
    for (;;) {
        // Past the last company there are no more rows, and atEnd stays true.
        if (companyIndex >= session->getCompanyCount())
            return KP_OK;
        bool end = true;
        KPResult r = readChain(end, errorText);
        if (r != KP_OK)
            return r;
        if (!end) {
            atEnd = false;
            return KP_OK;
        }
        // When a company is spent, every query of it is ended and query 0 starts for the next
        // company; the loop then reads again.
        if (++companyIndex >= session->getCompanyCount())
            return KP_OK;
        endAll();
        if ((r = queries[0]->execute(session->getCompanyNumber(companyIndex), errorText)) != KP_OK)
            return r;
    }
}

KPResult CKPSQLEngine::value(uint32_t query, uint32_t column, const void *&data, uint32_t &length,
                             bool &isNull) const {
    // A query number out of range answers a null value and KP_FAILED.
    if (query >= queries.size()) {
        data = nullptr;
        length = 0;
        isNull = true;
        return KP_FAILED;
    }
    return queries[query]->value(column, data, length, isNull);
}

int32_t CKPSQLEngine::getCompanyNumber() const {
    // Answers -1 once the reads have moved past the last company.
    return companyIndex < session->getCompanyCount() ? session->getCompanyNumber(companyIndex) : -1;
}

SAnsiString CKPSQLEngine::getCompanyName() const {
    return companyIndex < session->getCompanyCount() ? session->getCompanyName(companyIndex) : SAnsiString();
}

KPResult CKPSQLEngine::lookup(PhysDbFileHandle *table, const void *values, const uint16_t *nulls, char *) {
    if (queries.empty() || !table)
        return KP_FAILED;
    CKPSQLQuery &first = *queries[0];
    // The previous lookup's condition and its match-nothing flag are cleared, so only this call's
    // values count.
    first.lookupCondition = SAnsiString();
    first.lookupMatchesNothing = false;
    const CKPReadInfo &info = table->readInfo;
    const char *at = static_cast<const char *>(values);
    for (uint32_t i = 0; i < info.linkCount; ++i) {
        const CKPFieldLinkInfo &field = info.linkFields[i];
        // Each value is read as its own field's: keys of several types mix.
        KPResult r = CKPSQLGenerator::appendLookupItem(first.lookupCondition, field.column, field.kelmType,
                                                       field.kelmType, (nulls && nulls[i]) ? nullptr : at,
                                                       field.kelmLength, nullptr, first.lookupMatchesNothing);
        if (r != KP_OK)
            return r;
        // Values lie end to end, each taking its field's length, so for lengths 4 and 8 the second
        // starts at byte 4. A nonzero null flag passes no value for that field but still skips its
        // bytes.
        if (at)
            at += field.kelmLength;
    }
    return KP_OK;
}

void CKPSQLEngine::endAll() {
    for (CKPSQLQuery *q : queries)
        q->end();
}
