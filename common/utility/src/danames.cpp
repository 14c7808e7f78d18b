// The name helpers of dafilehelpers.h: qualified column names and table names with a company
// number (texts only, no file access).
#include "dafilehelpers.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

const char *orEmpty(const char *text) { return text ? text : ""; }

} // namespace

bool StripTableQualifier(const char *qualified, SAnsiString &out) {
    try {
        SAnsiString text(qualified);
        // Only the first '.' counts: "t.a.b" gives "a.b", and a text without a dot is returned
        // whole.
        const char *dot = text.findChar(SAnsiChar('.'));
        out = dot == text.end() ? text : SAnsiString(dot + 1, text.end());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool QualifyColumnName(const char *table, const char *column, SAnsiString &out) {
    try {
        SAnsiString text(table);
        // The dot is always written, so a null column gives "table.".
        text.append(".");
        text.append(orEmpty(column));
        out = text;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool SplitTableName(const char *fullName, SAnsiString &name, uint32_t &company) {
    try {
        SAnsiString text(fullName);
        name = text;
        company = kNoCompany;
        // Without '[', name stays the whole text and company stays kNoCompany, which is still
        // success.
        const char *open = text.findChar(SAnsiChar('['));
        if (open == text.end())
            return true;
        SAnsiString rest(open + 1, text.end());
        const char *close = rest.findChar(SAnsiChar(']'));
        // The ']' must be the last character and the digits non-empty: "T[]" and "T[1]x" stay
        // unsplit.
        if (close == rest.end() || close + 1 != rest.end() || close == rest.begin())
            return true;
        uint64_t value = 0;
        for (const char *p = rest.begin(); p < close; ++p) {
            if (*p < '0' || *p > '9')
                return true;
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            // The check runs after each digit, so value is below kNoCompany before the next
            // multiply by 10 and the uint64_t cannot overflow.
            if (value >= kNoCompany) // all ones is no company; above it overflows
                return true;
        }
        // Only a full match splits: "ORDERS[12]" gives "ORDERS" and 12.
        name = SAnsiString(text.begin(), open);
        company = static_cast<uint32_t>(value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool MakeCompanyTableName(SAnsiString &out, const char *name, uint32_t company) {
    try {
        SAnsiString text(name);
        // kNoCompany writes no suffix, so SplitTableName of the result returns the same name and
        // company.
        if (company != kNoCompany) {
            text.append("[");
            text.append(SAnsiString(static_cast<unsigned long>(company)));
            text.append("]");
        }
        out = text;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}
