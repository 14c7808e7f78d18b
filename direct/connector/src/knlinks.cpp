/*
 * Builds the column pairs that join two dictionary tables. Only references of the first table
 * whose parent name has a table part equal to the second table's name are used. Pairs are first
 * collected as std::string, then copied into malloc'd strings and arrays of a KnLinkInfo, which
 * freeContents and FreeLinkInfo release again. Errors are recorded in CKnError and their status is
 * returned.
 */
#include "knlinks.h"

#include "dafilehelpers.h"
#include "kntext.h"
#include "qpd_dd.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

// ignoreCase picks strcasecmp over strcmp; the first match wins.
const dd_column *columnNamed(const dd_table &table, const char *name, bool ignoreCase) {
    for (int i = 0; i < table.ncolumns; i++)
        if ((ignoreCase ? strcasecmp(table.columns[i].name, name) : strcmp(table.columns[i].name, name)) == 0)
            return &table.columns[i];
    return nullptr;
}

bool sameShape(const dd_column &a, const dd_column &b) {
    return a.type == b.type && a.depth == b.depth && a.length == b.length;
}

} // namespace

namespace {

// Frees what a record holds and zeroes it.
void freeContents(KnLinkInfo &record) {
    // Entries that are still null are passed to free, which ignores them, so a half-filled record
    // is released the same way as a full one.
    free(record.fromTable);
    free(record.toTable);
    for (uint32_t i = 0; i < record.count; i++) {
        if (record.fromFields)
            free(record.fromFields[i]);
        if (record.toFields)
            free(record.toFields[i]);
    }
    free(record.fromFields);
    free(record.toFields);
    // Zeroing the record means freeing it twice frees nothing twice.
    record = KnLinkInfo{};
}

} // namespace

void FreeLinkInfo(KnLinkInfo *record) {
    if (!record)
        return;
    freeContents(*record);
    // The record itself must come from malloc or calloc.
    free(record);
}

uint32_t findTableLinks(const dd_table &first, const dd_table &second, KnLinkInfo &record, CKnError &error) {
    std::vector<std::pair<std::string, std::string>> pairs;
    try {
        for (int r = 0; r < first.nrefs; r++) {
            const dd_reference &ref = first.references[r];
            SAnsiString target;
            // TablePart fails only when memory runs out.
            if (!TablePart(ref.parent_name, target))
                return error.set(DS_NO_MEMORY);
            // For example, a parent named "tcmcs010.cuno" matches the table tcmcs010, regardless
            // of case.
            if (strcasecmp(target.c_str(), second.name) != 0)
                continue;
            // The full parent name is looked up among the second table's columns; if it is
            // missing, the whole call fails with DS_LINK.
            const dd_column *to = columnNamed(second, ref.parent_name, true);
            if (!to)
                return error.set(DS_LINK, second.name);
            // The resolved column pointer is preferred, and the name lookup is the fallback. A
            // type mismatch skips the reference without an error.
            const dd_column *from = ref.column ? ref.column : columnNamed(first, ref.column_name, false);
            if (!from || from->type != to->type)
                continue;
            auto add = [&](const dd_column &a, const dd_column &b) {
                SAnsiString fa, fb;
                StripTableQualifier(a.name, fa);
                StripTableQualifier(b.name, fb);
                pairs.emplace_back(fa.c_str(), fb.c_str());
            };
            // A plain column must match depth and length exactly, or the whole call fails.
            // Combined columns are paired component by component.
            if (from->type != DD_COMPOSITE) {
                if (from->depth != to->depth || from->length != to->length)
                    return error.set(DS_LINK, second.name);
                add(*from, *to);
                continue;
            }
            // Both null-terminated child lists are walked in step and the walk stops at the
            // shorter one. Components whose shape differs, and nested combined columns, are
            // skipped.
            for (dd_column **a = from->children, **b = to->children; a && b && *a && *b; a++, b++)
                if (sameShape(**a, **b) && (*a)->type != DD_COMPOSITE)
                    add(**a, **b);
        }
    } catch (...) {
        // Growth of the vector or of a string threw.
        return error.set(DS_NO_MEMORY);
    }
    // With no pairs the record stays zeroed and the status is still DS_OK.
    if (pairs.empty())
        return DS_OK;
    size_t n = pairs.size();
    record.fromTable = DuplicateString(first.name);
    record.toTable = DuplicateString(second.name);
    // calloc zeroes the slots, so freeContents after a partial copy frees only the strings that
    // were made.
    record.fromFields = static_cast<char **>(calloc(n, sizeof(char *)));
    record.toFields = static_cast<char **>(calloc(n, sizeof(char *)));
    bool ok = record.fromTable && record.toTable && record.fromFields && record.toFields;
    // count is set before the copy so that freeContents visits every slot if a copy fails.
    if (ok)
        record.count = static_cast<uint32_t>(n);
    for (size_t i = 0; ok && i < n; i++) {
        record.fromFields[i] = DuplicateString(pairs[i].first.c_str());
        record.toFields[i] = DuplicateString(pairs[i].second.c_str());
        ok = record.fromFields[i] && record.toFields[i];
    }
    if (!ok) {
        freeContents(record);
        return error.set(DS_NO_MEMORY);
    }
    return DS_OK;
}
