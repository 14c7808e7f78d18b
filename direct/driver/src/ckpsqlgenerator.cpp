/*
 * Writes the clause texts of each ERP query of a build and the texts sent on each read. For one
 * CKPSQLQuery the form functions fill the table list, join condition, sort order, selection
 * condition and select columns only from tables that belong to that query. finish then merges the
 * condition parts, applies the build's clause overrides and rejects any reference to the company
 * column. formReadInfo records, for each opened table, where each selected column lands in the
 * table's buffers and which columns its link indexes use. queryTexts adds the lookup condition
 * formed from the driving queries' current values, and displayTexts copies the texts into the
 * engine's packed record.
 */
#include "ckpsqlgenerator.h"

#include "ckpclauselexer.h"
#include "ckpconverter.h"
#include "ckpsession.h"
#include "ckptrace.h"
#include "dafilehelpers.h"
#include "physdbfilehandle.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

using namespace SAnsiStringOps;

namespace {

// The engine runs its queries once per company, so this column is skipped in ranges and sorts and
// rejected in links and in finished clauses.
constexpr const char kCompanyColumn[] = "_compnr";

// Whether a clause text refers to the company-number column, bare or
// qualified, in any case (the ERP reads names in lower case); the values in
// its quoted literals do not count.
bool refersToCompanyColumn(const SAnsiString &text) {
    // When the text cannot be split into words, a plain substring search stands in; it also
    // matches inside literals and longer names, so it reports more rather than less.
    std::vector<std::string> words;
    if (!KPClauseWords(text.c_str(), words))
        return strcasestr(text.c_str(), kCompanyColumn) != nullptr;
    for (const std::string &word : words) {
        // Only the part after the last dot is compared, so a._compnr and _compnr both match while
        // a.my_compnr does not.
        size_t dot = word.rfind('.');
        if (CKPSQLGenerator::isCompanyColumn(word.c_str() + (dot == std::string::npos ? 0 : dot + 1)))
            return true;
    }
    return false;
}

// The joiner goes only between items: a, b and c appended with "," into an empty target give
// "a,b,c".
void appendJoined(SAnsiString &target, const char *joiner, const SAnsiString &item) {
    if (!target.isEmpty())
        target << joiner;
    target << item;
}

// The field of a link side by its index, or null for an index the table
// record does not have.
const SQLFieldRecord *linkField(const SQLTableRecord *record, uint16_t index) {
    return record && record->fields && index < record->fieldCount ? &record->fields[index] : nullptr;
}

// The ERP column of a field: its name with a derived suffix removed (an
// element suffix stays).
void fieldColumn(const SQLFieldRecord &field, SAnsiString &name) {
    if (field.nativeType == KELM_ENUM_TEXT)
        removeStrSuffix(name, field.name);
    else if (field.nativeType == KELM_TEXT_INDEX)
        removeIdxSuffix(name, field.name);
    else
        name = field.name;
}

// The select form of a field: alias "." column.
bool selectColumn(const char *alias, const SQLFieldRecord &field, SAnsiString &out) {
    SAnsiString name;
    fieldColumn(field, name);
    return QualifyColumnName(alias, name.c_str(), out);
}

// The condition form: an element written in the ERP's notation where the
// type allows elements; false (with allowed false) where it does not.
bool conditionColumn(const char *alias, const SQLFieldRecord &field, SAnsiString &out, bool &allowed) {
    SAnsiString column;
    int64_t element;
    allowed = true;
    // columnName splits off an element index, which is negative for a plain column. The written
    // index is one-based, so element 0 appears as column(1).
    if (!CKPSQLGenerator::columnName(alias, field, column, element))
        return false;
    if (element < 0) {
        out = column;
        return true;
    }
    // Returning true with allowed false lets callers tell a failed allocation (false) from a field
    // that cannot take an element in a condition.
    if (!CKPSQLGenerator::allowsElements(field.nativeType)) {
        allowed = false;
        return true;
    }
    out = column;
    out << "(" << static_cast<unsigned long>(element + 1) << ")";
    return true;
}

// Any other link type gives null, which formJoins reports as KP_FAILED.
const char *joinOperator(uint16_t type) {
    switch (type) {
    case SQL_JOIN_EQUAL:
        return "=";
    case SQL_JOIN_GREATER:
        return ">";
    case SQL_JOIN_LESS:
        return "<";
    case SQL_JOIN_GREATER_EQUAL:
        return ">=";
    case SQL_JOIN_LESS_EQUAL:
        return "<=";
    case SQL_JOIN_NOT_EQUAL:
        return "!=";
    default:
        return nullptr;
    }
}

// Whether a word of an override text names table t of the build: a column
// qualified with its alias or, in a table list, the alias itself.
bool namesTable(const std::string &word, const CKPBuildInput &in, uint32_t t, bool tableList) {
    const char *alias = in.tableRecords[t]->alias;
    size_t dot = word.find('.');
    std::string name = dot == std::string::npos ? word : word.substr(0, dot);
    // A bare word can name a table only inside a table list; in condition and sort texts only
    // alias-qualified columns count. Either the handle's effective alias or the record's own
    // non-empty alias matches.
    if (dot == std::string::npos && !tableList)
        return false;
    return name == in.tables[t]->effectiveAlias().c_str() || (alias && *alias && name == alias);
}

// The texts around a clause go to the queries whose tables they name; texts
// that name no table of the build (or do not read) go to the first query,
// the one whose texts the engine shows.
bool overrideTextsApply(const CKPSQLQuery &query, const CKPBuildInput &in, const char *before,
                        const char *after, bool tableList) {
    std::vector<std::string> words;
    // Both texts are split into one word list; if either cannot be split, the texts go to the
    // first query only.
    if (!KPClauseWords(before ? before : "", words) || !KPClauseWords(after ? after : "", words))
        return query.position == 0;
    // named is set when any table of the build is named, even one of another query, which keeps
    // the texts off the first query unless they name none.
    bool named = false;
    for (uint32_t t = 0; t < in.tableCount; ++t)
        for (const std::string &word : words)
            if (namesTable(word, in, t, tableList)) {
                if (query.isMember(t))
                    return true;
                named = true;
            }
    return !named && query.position == 0;
}

// The number of index entries the driver reports for a table record: one
// per field that is not a memo.
uint32_t indexEntryCount(const SQLTableRecord &record) {
    // Types 12 to 14 are not counted: a record of five fields with one of type 13 gives 4, and
    // formReadInfo rejects any index number at or above that.
    uint32_t n = 0;
    for (uint16_t i = 0; i < record.fieldCount && record.fields; ++i)
        if (record.fields[i].type < 12 || record.fields[i].type > 14)
            ++n;
    return n;
}

// Fills out in field order from the fields flagged for the chosen buffer, stopping at count. Each
// taken field also becomes a select column of the query, and addColumn's index records where the
// reader finds its value.
KPResult fillReadFields(CKPSQLQuery &query, const CKPBuildInput &in, uint32_t table, bool indexBuffer,
                        CKPFieldReadInfo *out, uint32_t count, CKPMemoStore **memos, char *errorText) {
    const SQLTableRecord &record = *in.tableRecords[table];
    PhysDbFileHandle *handle = in.tables[table];
    uint32_t taken = 0;
    for (uint16_t i = 0; i < record.fieldCount && taken < count; ++i) {
        const SQLFieldRecord &field = record.fields[i];
        if (!(indexBuffer ? field.inIndexBuffer : field.inReadBuffer))
            continue;
        CKPFieldReadInfo &info = out[taken];
        info.kelmType = field.nativeType;
        info.kelmLength = field.nativeLength;
        info.vorlanType = field.type;
        info.vorlanLength = field.length;
        info.bufferOffset = indexBuffer ? field.indexOffset : field.readOffset;
        info.queryPos = query.position;
        SAnsiString column;
        if (!selectColumn(record.alias, field, column))
            return KP_NO_MEMORY;
        info.columnIndex = query.addColumn(column);
        // An enum-text field needs the ERP's texts for its base field, fetched now through the
        // session; a failure there ends the whole fill.
        if (field.nativeType == KELM_ENUM_TEXT) {
            SAnsiString base;
            removeStrSuffix(base, field.name);
            KPResult r =
                query.session->getEnumTexts(handle->tableName.c_str(), base.c_str(), info.enumMap, errorText);
            if (r != KP_OK)
                return r;
        }
        // A memo or blob field gets a store at the same position as its read entry; the other
        // slots stay as the caller set them.
        if (memos && (field.type == SQL_TYPE_PERSMEMO || field.type == SQL_TYPE_BLOB))
            memos[taken] = query.session->createMemoStore();
        ++taken;
    }
    return KP_OK;
}

} // namespace

bool CKPSQLGenerator::isCompanyColumn(const char *name) {
    return name && strcasecmp(name, kCompanyColumn) == 0;
}

// The range check relies on the native codes from KELM_DATE to KELM_TEXT_INDEX being contiguous.
bool CKPSQLGenerator::allowsElements(uint16_t t) {
    return t == KELM_INTEGER || t == KELM_FLOAT || (t >= KELM_DATE && t <= KELM_TEXT_INDEX) ||
           t == KELM_DATETIME;
}

bool CKPSQLGenerator::columnName(const char *alias, const SQLFieldRecord &field, SAnsiString &out,
                                 int64_t &element) {
    SAnsiString name, base;
    fieldColumn(field, name);
    // Fails only when splitting or qualifying fails; splitElement sets element, negative when the
    // name has none.
    if (!splitElement(name.c_str(), base, element))
        return false;
    return QualifyColumnName(alias, base.c_str(), out);
}

int CKPSQLGenerator::findTable(const CKPBuildInput &in, const char *alias) {
    if (!alias)
        return -1;
    // Aliases are compared case-sensitively, and the first table with a matching alias wins.
    for (uint16_t t = 0; t < in.tableCount; ++t)
        if (in.tableRecords[t] && in.tableRecords[t]->alias &&
            std::strcmp(in.tableRecords[t]->alias, alias) == 0)
            return t;
    return -1;
}

int CKPSQLGenerator::findField(const SQLTableRecord &record, const char *name) {
    if (!name || !record.fields)
        return -1;
    for (uint16_t i = 0; i < record.fieldCount; ++i)
        if (record.fields[i].name && std::strcmp(record.fields[i].name, name) == 0)
            return i;
    return -1;
}

// Rebuilds the handle's read information from scratch: the read-buffer fields, then for a handle
// flagged lastTable the index-buffer fields, then one condition column per link index.
KPResult CKPSQLGenerator::formReadInfo(CKPSQLQuery &query, const CKPBuildInput &in, uint32_t table,
                                       char *errorText) {
    const SQLTableRecord &record = *in.tableRecords[table];
    PhysDbFileHandle *handle = in.tables[table];
    CKPReadInfo &info = handle->readInfo;
    info.clear();
    info.readCount = record.readCount;
    info.readFields = new CKPFieldReadInfo[info.readCount];
    // The trailing () zeroes the array, so fields that are not memos keep a null store.
    info.memos = new CKPMemoStore *[info.readCount]();
    KPResult r =
        fillReadFields(query, in, table, false, info.readFields, info.readCount, info.memos, errorText);
    // On failure the partly filled info stays on the handle; clear() at the start of the next call
    // resets it.
    if (r != KP_OK)
        return r;
    if (handle->lastTable) {
        info.indexCount = record.indexCount;
        info.indexFields = new CKPFieldReadInfo[info.indexCount];
        r = fillReadFields(query, in, table, true, info.indexFields, info.indexCount, nullptr, errorText);
        if (r != KP_OK)
            return r;
    }
    // A table without a link-field record, or with no link index in it, needs no link columns.
    const SQLLinkFieldRecord *links = in.linkFields ? in.linkFields[table] : nullptr;
    if (!links || links->indexCount == 0)
        return KP_OK;
    if (!links->indexEntries)
        return KP_FAILED;
    // Index numbers count only fields that are not memos, so each one must be below this count
    // before it selects an index entry.
    uint32_t entries = indexEntryCount(record);
    info.linkFields = new CKPFieldLinkInfo[links->indexCount];
    info.linkCount = links->indexCount;
    for (uint16_t i = 0; i < links->indexCount; ++i) {
        uint16_t number = links->indexNumbers[i];
        if (number >= entries)
            return KP_FAILED;
        const SQLIndexEntry &entry = links->indexEntries[number];
        if (entry.keyCount < 1 || !entry.keyFields)
            return KP_FAILED;
        // Only the first key field of each index becomes the link column.
        const SQLFieldRecord *field = linkField(&record, entry.keyFields[0]);
        if (!field)
            return KP_FAILED;
        // A link on the company column cannot be written, since each run already fixes the
        // company.
        if (isCompanyColumn(field->name))
            return KP_COMPNR_IN_LINK;
        bool allowed;
        if (!conditionColumn(record.alias, *field, info.linkFields[i].column, allowed))
            return KP_NO_MEMORY;
        if (!allowed)
            return KP_ELEMENT_NOT_ALLOWED;
        info.linkFields[i].kelmType = field->nativeType;
        info.linkFields[i].kelmLength = field->nativeLength;
    }
    return KP_OK;
}

KPResult CKPSQLGenerator::formTableList(CKPSQLQuery &query, const CKPBuildInput &in) {
    for (uint16_t t = 0; t < in.tableCount; ++t) {
        if (!query.isMember(t))
            continue;
        const PhysDbFileHandle *handle = in.tables[t];
        SAnsiString item = handle->tableName;
        // Items are "name alias" joined by commas: tables T1 and T2 with aliases a and b give "T1
        // a,T2 b".
        item << " " << handle->effectiveAlias();
        appendJoined(query.tableList, ",", item);
    }
    return KP_OK;
}

KPResult CKPSQLGenerator::formJoins(CKPSQLQuery &query, const CKPBuildInput &, const CKPLinkInfoList &links) {
    for (const CKPLinkInfo &link : links.entries) {
        // Links with an end outside this query add no join condition here.
        if (!query.isMember(link.from) || !query.isMember(link.to))
            continue;
        const SQLLinkRecord &record = *link.record;
        const char *op = joinOperator(link.type);
        if (!op)
            return KP_FAILED;
        // At most ten field pairs of a link are written; each adds "left op right" with AND, as in
        // a.x=b.y AND a.z=b.w.
        for (uint16_t i = 0; i < record.pairCount && i < 10; ++i) {
            const SQLFieldRecord *left = linkField(record.first, record.firstFields[i]);
            const SQLFieldRecord *right = linkField(record.second, record.secondFields[i]);
            if (!left || !right)
                return KP_FAILED;
            bool leftCompany = isCompanyColumn(left->name), rightCompany = isCompanyColumn(right->name);
            // A pair whose sides are both the company column is dropped, since each run fixes one
            // company; a pair with only one side on it is rejected.
            if (leftCompany && rightCompany)
                continue;
            if (leftCompany || rightCompany)
                return KP_COMPNR_IN_LINK;
            SAnsiString l, r;
            int64_t le, re;
            if (!columnName(record.first->alias, *left, l, le) ||
                !columnName(record.second->alias, *right, r, re))
                return KP_NO_MEMORY;
            // Join columns may not carry an element index.
            if (le >= 0 || re >= 0)
                return KP_ELEMENT_NOT_ALLOWED;
            SAnsiString item = l;
            item << op << r;
            appendJoined(query.joinCondition, " AND ", item);
        }
    }
    return KP_OK;
}

KPResult CKPSQLGenerator::formSortOrder(CKPSQLQuery &query, const CKPBuildInput &in) {
    if (!in.sort || !in.sort->entries)
        return KP_OK;
    for (uint16_t i = 0; i < in.sort->count; ++i) {
        const SQLSortEntry &entry = in.sort->entries[i];
        // Entries of tables outside this query are skipped, but an unknown alias or field anywhere
        // fails the whole build.
        int t = findTable(in, entry.alias);
        if (t < 0)
            return KP_FAILED;
        if (!query.isMember(uint32_t(t)))
            continue;
        const SQLTableRecord &record = *in.tableRecords[t];
        int f = findField(record, entry.field);
        if (f < 0)
            return KP_FAILED;
        // The company column is dropped from the sort rather than rejected; finish still rejects
        // it if an override text brings it back.
        if (isCompanyColumn(entry.field))
            continue;
        SAnsiString column;
        int64_t element;
        if (!columnName(record.alias, record.fields[f], column, element))
            return KP_NO_MEMORY;
        // Only a plain column or element 0 is sorted, written as the base column without an index;
        // higher elements are skipped.
        if (element >= 1)
            continue;
        column << (entry.ascending ? " ASC" : " DESC");
        appendJoined(query.sortOrder, ",", column);
    }
    return KP_OK;
}

namespace {

// "column op literal" of one bound, op as the bound and the range need it
// (the complement where the range leaves its rows out). A date-and-time bound
// at a time the clock shows twice holds the rows of both passes whose shown
// time passes it: a lower bound those from its first instant up to the change
// and those from its second on, an upper bound those up to its first instant
// and those from the change up to its second.
void appendBound(SAnsiString &out, const SAnsiString &column, const SAnsiString &literal,
                 const CKPDateTimeBound &time, bool lower, bool inclusive, bool include) {
    // The operator keeps the rows past the bound, or gives its complement when the range leaves
    // them out: an inclusive lower bound gives >= when included and < when left out.
    const char *op = lower ? (inclusive ? (include ? ">=" : "<") : (include ? ">" : "<="))
                           : (inclusive ? (include ? "<=" : ">") : (include ? "<" : ">="));
    // Without a fold the converter's literal is used as written; the folded form compares the
    // bound's second values instead.
    if (!time.fold) {
        out << column << op << literal;
        return;
    }
    auto seconds = [](int64_t v) { return SAnsiString(static_cast<long>(v)); };
    // Left out, each part is the complement of the kept one: and and or swap.
    const char *both = include ? " AND " : " OR ", *either = include ? " OR " : " AND ";
    const char *beforeChange = include ? "<" : ">=", *fromChange = include ? ">=" : "<";
    SAnsiString first, second;
    first << column << op << seconds(time.utc);
    second << column << op << seconds(time.later);
    // For an included inclusive lower bound with instants u and l and change c this writes
    // ((col>=u AND col<c) OR col>=l); the upper form is (col<=u OR (col>=c AND col<=l)).
    if (lower)
        out << "((" << first << both << column << beforeChange << seconds(time.change) << ")" << either
            << second << ")";
    else
        out << "(" << first << either << "(" << column << fromChange << seconds(time.change) << both << second
            << "))";
}

} // namespace

// handled is false only for a range on a table of another query, which lets an enclosing OR node
// drop itself.
KPResult CKPSQLGenerator::formOneRange(CKPSQLQuery &query, const CKPBuildInput &in,
                                       const SQLRangeRecord &range, uint32_t table, SAnsiString &out,
                                       bool &handled, char *errorText) {
    out = SAnsiString();
    handled = true;
    if (!query.isMember(table)) {
        handled = false;
        return KP_OK;
    }
    const SQLTableRecord &record = *in.tableRecords[table];
    int f = findField(record, range.field);
    if (f < 0)
        return KP_FAILED;
    // A range on the company column gives no text and counts as handled.
    if (isCompanyColumn(range.field))
        return KP_OK;
    const SQLFieldRecord &field = record.fields[f];
    // The entries of an included range are alternatives joined by OR; an excluded range keeps rows
    // outside every entry, so its complements are joined by AND.
    const char *joiner = range.include ? " OR " : " AND ";
    SAnsiString column;
    bool allowed;
    if (!conditionColumn(record.alias, field, column, allowed))
        return KP_NO_MEMORY;
    // A field that cannot take an element in a condition is left unfiltered, with no error.
    if (!allowed)
        return KP_OK;
    bool include = range.include != 0;
    SAnsiString comparisons;
    for (uint16_t i = 0; i < range.entryCount && range.entries; ++i) {
        const SQLRangeEntry &entry = range.entries[i];
        SAnsiString low, high;
        bool pattern = false, ignored = false;
        bool lowInclusive = entry.lowInclusive != 0, highInclusive = entry.highInclusive != 0;
        CKPDateTimeBound lowTime, highTime;
        bool ok = true;
        if (entry.low)
            ok = CKPConverter::vorlanVal2KelmStr(query.session, range.valueType, entry.low, field.nativeType,
                                                 true, lowInclusive, low, pattern, &lowTime);
        if (ok && entry.high)
            ok = CKPConverter::vorlanVal2KelmStr(query.session, range.valueType, entry.high, field.nativeType,
                                                 false, highInclusive, high, ignored, &highTime);
        // An entry with neither bound stands for a null value, written as the type's null literal.
        if (ok && !entry.low && !entry.high)
            ok = CKPConverter::nullVal2KelmStr(field.nativeType, low);
        if (!ok && field.nativeType == KELM_DATETIME) {
            // Dropping the entry would widen the selection to rows outside it.
            SAnsiString name(in.tables[table]->tableName);
            name << "." << range.field;
            return query.session->mapDriverStatus(KP_DATETIME_BOUND, errorText, name.c_str());
        }
        // Other conversion failures drop only this entry, leaving a trace.
        if (!ok) {
            KPTrace("######## CKPSQLGenerator::formOneRange - Unable to form filter for %s.%s. Possible type "
                    "mismatch.\n",
                    range.alias, range.field);
            continue;
        }
        SAnsiString item;
        if (!entry.low && !entry.high) {
            item << column << (include ? "=" : "!=") << low;
        } else if (entry.low && !entry.high) {
            appendBound(item, column, low, lowTime, true, lowInclusive, include);
        } else if (!entry.low) {
            appendBound(item, column, high, highTime, false, highInclusive, include);
        } else if (low == high && !lowTime.fold && (pattern || (lowInclusive && highInclusive))) {
            const char *op = pattern ? (include ? " LIKE " : " NOT LIKE ") : (include ? "=" : "!=");
            item << column << op << low;
        } else {
            item << "(";
            appendBound(item, column, low, lowTime, true, lowInclusive, include);
            // Inside one entry the bounds are ANDed when included and ORed when left out, because
            // each bound is then already its complement.
            item << (include ? " AND " : " OR ");
            appendBound(item, column, high, highTime, false, highInclusive, include);
            item << ")";
        }
        appendJoined(comparisons, joiner, item);
    }
    // A range whose entries all dropped out gives an empty text, which callers skip.
    if (!comparisons.isEmpty()) {
        out << "(" << comparisons << ")";
    }
    return KP_OK;
}

namespace {

// Walks the selection tree: a leaf is one range by index, AND and OR nodes wrap their children's
// non-empty texts in parentheses, and other node kinds give no text.
KPResult evaluateNode(CKPSQLQuery &query, const CKPBuildInput &in, const SQLSelectionNode *node,
                      SAnsiString &out, bool &handled, char *errorText) {
    out = SAnsiString();
    handled = true;
    if (!node)
        return KP_OK;
    if (node->kind == SQL_NODE_LEAF) {
        if (node->countOrIndex >= in.rangeCount || !in.ranges[node->countOrIndex])
            return KP_FAILED;
        const SQLRangeRecord &range = *in.ranges[node->countOrIndex];
        int t = CKPSQLGenerator::findTable(in, range.alias);
        if (t < 0)
            return KP_FAILED;
        return CKPSQLGenerator::formOneRange(query, in, range, uint32_t(t), out, handled, errorText);
    }
    if (node->kind != SQL_NODE_AND && node->kind != SQL_NODE_OR)
        return KP_OK;
    if (node->countOrIndex > 0 && !node->children)
        return KP_FAILED;
    const char *joiner = node->kind == SQL_NODE_AND ? " AND " : " OR ";
    SAnsiString text;
    for (uint16_t i = 0; i < node->countOrIndex; ++i) {
        SAnsiString child;
        // handled is shared with each child and holds the last child's value after the call.
        KPResult r = evaluateNode(query, in, node->children[i], child, handled, errorText);
        if (r != KP_OK)
            return r;
        // If a child of an OR belongs to another query, the whole OR gives no text for this query,
        // since keeping only some alternatives would drop rows the others keep.
        if (node->kind == SQL_NODE_OR && !handled)
            return KP_OK;
        if (!child.isEmpty())
            appendJoined(text, joiner, child);
    }
    if (!text.isEmpty())
        out << "(" << text << ")";
    return KP_OK;
}

} // namespace

KPResult CKPSQLGenerator::formSelection(CKPSQLQuery &query, const CKPBuildInput &in, char *errorText) {
    // With a selection tree its result is the whole condition; without one each range's text is
    // added with AND, and ranges of other queries give empty texts that are skipped.
    if (in.selection && in.rangeCount > 0) {
        bool handled = true;
        return evaluateNode(query, in, in.selection, query.selectionCondition, handled, errorText);
    }
    for (uint16_t i = 0; i < in.rangeCount; ++i) {
        if (!in.ranges[i])
            return KP_FAILED;
        int t = findTable(in, in.ranges[i]->alias);
        if (t < 0)
            return KP_FAILED;
        SAnsiString text;
        bool handled;
        KPResult r = formOneRange(query, in, *in.ranges[i], uint32_t(t), text, handled, errorText);
        if (r != KP_OK)
            return r;
        if (!text.isEmpty())
            appendJoined(query.selectionCondition, " AND ", text);
    }
    return KP_OK;
}

// For each lookup link driven from this query into a table outside it, the driving link fields
// become select columns so the driven query can read their values. An outer link anywhere in the
// build fails it.
KPResult CKPSQLGenerator::formLookupDrivers(CKPSQLQuery &query, const CKPBuildInput &in,
                                            const CKPLinkInfoList &links) {
    for (const CKPLinkInfo &link : links.entries) {
        if (link.type == SQL_JOIN_OUTER)
            return KP_OUTER_LINK;
        if (link.type != SQL_JOIN_LOOKUP && link.type != SQL_JOIN_LOOKUP_REVERSE)
            continue;
        bool reverse = link.type == SQL_JOIN_LOOKUP_REVERSE;
        // A reverse lookup drives from the link's second table, so its fields come from
        // secondFields.
        uint32_t driving = reverse ? link.to : link.from, driven = reverse ? link.from : link.to;
        if (!query.isMember(driving) || query.isMember(driven) || link.record->pairCount == 0)
            continue;
        const SQLTableRecord *record = in.tableRecords[driving];
        for (uint16_t i = 0; i < link.record->pairCount && i < 10; ++i) {
            const SQLFieldRecord *field =
                linkField(record, reverse ? link.record->secondFields[i] : link.record->firstFields[i]);
            if (!field)
                return KP_FAILED;
            if (isCompanyColumn(field->name))
                return KP_COMPNR_IN_LINK;
            SAnsiString column;
            if (!selectColumn(record->alias, *field, column))
                return KP_NO_MEMORY;
            query.addColumn(column);
        }
    }
    return KP_OK;
}

KPResult CKPSQLGenerator::formSelectList(CKPSQLQuery &query) {
    // Rebuilt from scratch, so a second call does not repeat columns; columns added after it are
    // not listed.
    query.selectList = SAnsiString();
    for (const SAnsiString &column : query.columns)
        appendJoined(query.selectList, ",", column);
    return KP_OK;
}

KPResult CKPSQLGenerator::finish(CKPSQLQuery &query, const CKPBuildInput &in) {
    // The condition becomes (join) AND (selection), or only the non-empty part, before any
    // override is applied.
    SAnsiString condition;
    if (!query.joinCondition.isEmpty())
        condition << "(" << query.joinCondition << ")";
    if (!query.joinCondition.isEmpty() && !query.selectionCondition.isEmpty())
        condition << " AND ";
    if (!query.selectionCondition.isEmpty())
        condition << "(" << query.selectionCondition << ")";
    if (const SQLClauseOverride *o = in.overrides) {
        // A drop flag holds for every query of the build; only the texts
        // follow the tables they name.
        auto apply = [&](SAnsiString &clause, uint16_t drop, const char *before, const char *after,
                         bool tableList) {
            // Each clause becomes before, clause and after: the texts are added only where they
            // apply to this query, and a drop flag removes the clause while keeping the texts.
            bool texts = overrideTextsApply(query, in, before, after, tableList);
            SAnsiString text;
            if (texts)
                text << before;
            if (!drop)
                text << clause;
            if (texts)
                text << after;
            clause = text;
        };
        apply(query.tableList, o->dropTables, o->beforeTables, o->afterTables, true);
        apply(condition, o->dropCondition, o->beforeCondition, o->afterCondition, false);
        apply(query.sortOrder, o->dropSort, o->beforeSort, o->afterSort, false);
    }
    query.condition = condition;
    // Checked after the overrides so that an override text cannot bring the company column back.
    if (refersToCompanyColumn(query.condition))
        return KP_COMPNR_IN_LINK;
    if (refersToCompanyColumn(query.sortOrder))
        return KP_COMPNR_IN_SORT;
    return KP_OK;
}

// Tables that override texts add to the table list or condition must be allowed for every company
// of the session; tables the build opened are not checked.
KPResult CKPSQLGenerator::checkOverrideTables(const CKPSQLQuery &query, const CKPBuildInput &in,
                                              char *errorText) {
    if (!in.overrides)
        return KP_OK;
    std::vector<std::string> names;
    if (!KPTableListNames(query.tableList.c_str(), names) ||
        !KPConditionTables(query.condition.c_str(), names))
        return KP_FAILED;
    CKPSession *session = query.session;
    for (const std::string &name : names) {
        bool opened = false;
        for (uint16_t t = 0; t < in.tableCount && !opened; ++t)
            opened = in.tables[t]->tableName == name.c_str();
        if (opened)
            continue;
        for (int c = 0; c < session->getCompanyCount(); ++c) {
            bool allowed = false;
            uint32_t status =
                session->checkTablePermission(name.c_str(), session->getCompanyNumber(c), allowed);
            // Any bridge status other than 200 ends the check with that status mapped to an error.
            if (status != 200)
                return session->mapBridgeStatus(status, errorText);
            if (!allowed) {
                SAnsiString company(static_cast<long>(session->getCompanyNumber(c)));
                return session->mapDriverStatus(KP_TABLE_NOT_PERMITTED, errorText, name.c_str(),
                                                company.c_str());
            }
        }
    }
    return KP_OK;
}

KPResult CKPSQLGenerator::appendLookupItem(SAnsiString &items, const SAnsiString &column, uint16_t kelmType,
                                           uint16_t valueType, const void *value, uint32_t size,
                                           const CKPEnumTexts *enumMap, bool &matchesNothing) {
    // A value no ERP record can hold means nothing matches, so the caller skips the query instead
    // of sending a literal that cannot be written.
    if (value && CKPConverter::matchesNoKelmValue(valueType, value, size)) {
        matchesNothing = true;
        return KP_OK;
    }
    SAnsiString literal;
    // A null value is written as the type's null literal, so a null driving value still gives
    // column=literal.
    bool ok = value ? CKPConverter::kelmVal2KelmStr(valueType, value, kelmType, literal, enumMap, size)
                    : CKPConverter::nullVal2KelmStr(kelmType, literal);
    if (!ok)
        return KP_LOOKUP_VALUE;
    SAnsiString item = column;
    item << "=" << literal;
    appendJoined(items, " AND ", item);
    return KP_OK;
}

KPResult CKPSQLGenerator::queryTexts(const CKPSQLQuery &query, const CKPSQLEngine &engine, Texts &out,
                                     bool &noRows) {
    // A query whose lookup already matched nothing is not sent.
    noRows = query.lookupMatchesNothing;
    if (noRows)
        return KP_OK;
    out.select = query.selectList;
    out.from = query.tableList;
    out.where = query.condition;
    out.orderBy = query.sortOrder;
    if (!query.lookupCondition.isEmpty()) {
        if (!out.where.isEmpty())
            out.where << " AND ";
        out.where << "(" << query.lookupCondition << ")";
    }
    if (query.lookups.empty())
        return KP_OK;
    SAnsiString items;
    bool matchesNothing = false;
    for (const CKPSQLQueryLookup &lookup : query.lookups) {
        const CKPSQLQuery *driving =
            lookup.drivingQuery < engine.queries.size() ? engine.queries[lookup.drivingQuery] : nullptr;
        // Without a current row in the driving query there is no value to look up, so this query
        // gives no rows.
        if (!driving || driving->atEnd) {
            noRows = true;
            return KP_OK;
        }
        const void *data = nullptr;
        uint32_t length = 0;
        bool isNull = true;
        if (driving->value(lookup.drivingColumn, data, length, isNull) != KP_OK)
            return KP_FAILED;
        KPResult r =
            appendLookupItem(items, lookup.column, lookup.kelmType, lookup.drivingType,
                             isNull || length == 0 ? nullptr : data, length, lookup.enumMap, matchesNothing);
        if (r != KP_OK)
            return r;
    }
    // A driving value that no record holds: the query is not sent.
    noRows = matchesNothing;
    if (noRows)
        return KP_OK;
    // The lookup items are added last with AND: a condition X with items b.x=v1 and b.y=v2 becomes
    // X AND (b.x=v1 AND b.y=v2).
    if (!out.where.isEmpty())
        out.where << " AND ";
    out.where << "(" << items << ")";
    return KP_OK;
}

namespace {

// The record is packed: its text pointers are read and written by offset,
// never through a char ** that would be misaligned.
char *textAt(const SQLQueryTextRecord &record, size_t offset) {
    char *text;
    std::memcpy(&text, reinterpret_cast<const char *>(&record) + offset, sizeof text);
    return text;
}
void setTextAt(SQLQueryTextRecord &record, size_t offset, char *text) {
    std::memcpy(reinterpret_cast<char *>(&record) + offset, &text, sizeof text);
}

} // namespace

// Every pointer, groupBy included, is freed and set to null, so a second call frees nothing and
// the record can be filled again.
void CKPSQLGenerator::freeDisplayTexts(SQLQueryTextRecord &record) {
    for (size_t offset :
         {offsetof(SQLQueryTextRecord, selectKeyword), offsetof(SQLQueryTextRecord, selectList),
          offsetof(SQLQueryTextRecord, fromKeyword), offsetof(SQLQueryTextRecord, tableList),
          offsetof(SQLQueryTextRecord, whereKeyword), offsetof(SQLQueryTextRecord, condition),
          offsetof(SQLQueryTextRecord, orderKeyword), offsetof(SQLQueryTextRecord, sortOrder),
          offsetof(SQLQueryTextRecord, groupKeyword), offsetof(SQLQueryTextRecord, groupBy)}) {
        std::free(textAt(record, offset));
        setTextAt(record, offset, nullptr);
    }
}

KPResult CKPSQLGenerator::displayTexts(const CKPSQLQuery &query, SQLQueryTextRecord &record) {
    struct {
        size_t field;
        const char *text;
        bool keyword;
    } texts[] = {
        {offsetof(SQLQueryTextRecord, selectKeyword), "SELECT\r\n\t", true},
        {offsetof(SQLQueryTextRecord, selectList), query.selectList.c_str(), false},
        {offsetof(SQLQueryTextRecord, fromKeyword), "\r\nFROM\r\n\t", true},
        {offsetof(SQLQueryTextRecord, tableList), query.tableList.c_str(), false},
        {offsetof(SQLQueryTextRecord, whereKeyword), "\r\nWHERE\r\n\t", true},
        {offsetof(SQLQueryTextRecord, condition), query.condition.c_str(), false},
        {offsetof(SQLQueryTextRecord, orderKeyword), "\r\nORDER BY\r\n\t", true},
        {offsetof(SQLQueryTextRecord, sortOrder), query.sortOrder.c_str(), false},
        {offsetof(SQLQueryTextRecord, groupKeyword), "\r\nGROUP BY\r\n\t", true},
    };
    record.groupBy = nullptr;
    // All pointers start null so that freeDisplayTexts after a failed copy frees only the copies
    // already made; groupBy is never filled here.
    for (auto &t : texts)
        setTextAt(record, t.field, nullptr);
    for (auto &t : texts) {
        // Keywords are always copied, even when the clause after them is empty; an empty clause
        // stays null.
        if (!t.keyword && !*t.text)
            continue;
        char *copy = DuplicateString(t.text);
        if (!copy) {
            freeDisplayTexts(record);
            return KP_NO_MEMORY;
        }
        setTextAt(record, t.field, copy);
    }
    return KP_OK;
}
