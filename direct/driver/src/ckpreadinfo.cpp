/*
 * Frees a table's read plan and builds the derived names of its fields. clear releases the memo
 * stores and each array and zeroes the counts. The name helpers split "name[n]" through
 * SplitTableName, then put a suffix or the display form before the element.
 */
#include "ckpreadinfo.h"

#include "dafilehelpers.h"

#include <cstring>

using namespace SAnsiStringOps;

void CKPReadInfo::clear() {
    if (memos) {
        // memos is walked with readCount, so it must be freed before readCount is zeroed.
        for (uint32_t i = 0; i < readCount; ++i)
            delete memos[i];
        delete[] memos;
        memos = nullptr;
    }
    delete[] readFields;
    readFields = nullptr;
    readCount = 0;
    delete[] indexFields;
    indexFields = nullptr;
    indexCount = 0;
    delete[] linkFields;
    linkFields = nullptr;
    linkCount = 0;
    delete[] exprs;
    exprs = nullptr;
    exprCount = 0;
}

bool splitElement(const char *name, SAnsiString &base, int64_t &element) {
    uint32_t n = kNoCompany;
    if (!SplitTableName(name, base, n))
        return false;
    // kNoCompany from SplitTableName means the name has no element, which is reported as -1.
    element = n == kNoCompany ? -1 : static_cast<int64_t>(n);
    return true;
}

static bool addSuffix(SAnsiString &out, const char *column, const char *suffix) {
    SAnsiString base;
    int64_t element;
    if (!splitElement(column, base, element))
        return false;
    out = base;
    out << suffix;
    if (element >= 0)
        out << "[" << static_cast<unsigned long>(element) << "]";
    return true;
}

bool addStrSuffix(SAnsiString &out, const char *column) { return addSuffix(out, column, "_STR"); }
bool addIdxSuffix(SAnsiString &out, const char *column) { return addSuffix(out, column, "_IDX"); }

static bool removeSuffix(SAnsiString &out, const char *field, const char *suffix) {
    const char *at = std::strstr(field, suffix);
    if (!at) {
        out = field;
        return true;
    }
    // Joins the text before and after the first match, so "AMOUNT_STR[2]" gives "AMOUNT[2]". This
    // never fails.
    out = SAnsiString(field, at);
    out << at + std::strlen(suffix);
    return true;
}

bool removeStrSuffix(SAnsiString &out, const char *field) { return removeSuffix(out, field, "_STR"); }
bool removeIdxSuffix(SAnsiString &out, const char *field) { return removeSuffix(out, field, "_IDX"); }

bool elementDisplayName(SAnsiString &out, const char *name) {
    SAnsiString base;
    int64_t element;
    if (!splitElement(name, base, element))
        return false;
    out = base;
    if (element >= 0)
        out << "(" << static_cast<unsigned long>(element + 1) << ")";
    return true;
}
