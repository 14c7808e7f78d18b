/*
 * Turns the cell texts of XML records into a list of prepared row store calls and later replays
 * that list into the report tables. prepareWholeRecord cuts a flat value list into slices of
 * kColumnsPerTable, one per report table. For each slice, prepareRecord emits begin, key, one put
 * per field and commit, parsing numbers, currencies and dates and trimming texts as the registry
 * settings say. Texts go into the list's shared buffer and are referred to by offset. makeCalls
 * replays the list in order, stops at the first call the row store refuses, and counts whole
 * records. Field descriptions are read from the layout on first use and cached in fields_;
 * makeCalls takes field names from that cache.
 */
#include "cdextractordb.h"

#include "bdapi.h"
#include "bdbindings.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cregistrykey.h"
#include "cstrbuf.h"
#include "memofile.h"
#include "textutil.h"

#include "qkwin/locale.h"
#include "qkwin/numtext.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <strings.h>

namespace {

// The characters a number or currency text may contain: digits, point, comma, parentheses, both
// signs and the blank.
constexpr const char *kNumberChars = "1234567890.,()+- ";

// A missing value, or any text other than Left, Right or Both in any letter case, means no
// trimming.
int readTrimMode(CRegistryKey &key, const char *name) {
    CStrBuf text;
    if (!key.readString(name, text))
        return TRIM_NONE;
    const char *t = text.getText();
    if (strcasecmp(t, "Left") == 0)
        return TRIM_LEFT;
    if (strcasecmp(t, "Right") == 0)
        return TRIM_RIGHT;
    if (strcasecmp(t, "Both") == 0)
        return TRIM_BOTH;
    return TRIM_NONE;
}

// Only blanks are trimmed, not tabs. An all-blank string becomes empty in every mode that trims.
void trim(std::string &s, int mode) {
    if (mode == TRIM_LEFT || mode == TRIM_BOTH)
        s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
    if (mode == TRIM_RIGHT || mode == TRIM_BOTH) {
        size_t end = s.find_last_not_of(' ');
        s.erase(end == std::string::npos ? 0 : end + 1);
    }
}

// Whether trim(text, mode) would change text (which is not empty).
bool hasBlankToTrim(const char *text, int mode) {
    if ((mode == TRIM_LEFT || mode == TRIM_BOTH) && text[0] == ' ')
        return true;
    // Checking the first and last characters is enough, since trim removes only leading and
    // trailing blanks; text must not be empty.
    return (mode == TRIM_RIGHT || mode == TRIM_BOTH) && text[std::strlen(text) - 1] == ' ';
}

// Reads "%lf" the C way, independent of any locale: '.' is the decimal point,
// and the value is the nearest double to the text.
bool scanDouble(std::string_view text, double *value) {
    // Leading blanks are skipped and all-blank text fails. Success means at least one character
    // was read, so text after the number is ignored.
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos)
        return false;
    const char *first = text.data() + i;
    return qk::readDecimal(first, text.data() + text.size(), *value) != first;
}

} // namespace

// Each name is base, the marker, then the table's index from 0. A count of 0 or less gives no
// names.
std::vector<std::string> reportTableNames(const std::string &base, int count) {
    std::vector<std::string> names;
    for (int j = 0; j < count; ++j)
        names.push_back(base + kReportTableMarker + std::to_string(j));
    return names;
}

bool parseNumberText(const char *text, double *value) {
    // Most cells hold digits, points and thousands separators, which the
    // checks below all pass: the separators dropped, they are read at once.
    if (text != nullptr && *text != '\0') {
        char digits[64];
        size_t n = 0;
        const char *p = text;
        bool digit = false;
        // Copies digits and points into digits, dropping commas, so "1,234.5" becomes "1234.5".
        // Any other character stops the loop, and so does a full 64-character buffer; either way p
        // is not at the end, and the slower checks below run instead.
        for (; *p != '\0' && n < sizeof digits; ++p) {
            if (*p >= '0' && *p <= '9')
                digit = true;
            else if (*p == ',')
                continue;
            else if (*p != '.')
                break;
            digits[n++] = *p;
        }
        // At least one digit is needed, so "." or "," alone falls through to the checks below.
        if (*p == '\0' && digit)
            return scanDouble(std::string_view(digits, n), value);
    }
    std::string s = text != nullptr ? text : "";
    trim(s, TRIM_BOTH);
    if (s.empty())
        return false;
    // Text with anything outside kNumberChars, or with no digit at all, is refused: "12a" and "()"
    // both fail.
    if (s.find_first_not_of(kNumberChars) != std::string::npos ||
        s.find_first_of("0123456789") == std::string::npos)
        return false;
    bool negative = false;
    // Parentheses around the whole text mark a negative number, so "(1,200)" reads as -1200.
    if (s.front() == '(' && s.back() == ')') {
        negative = true;
        s = s.substr(1, s.size() - 2);
    } else {
        // Otherwise one sign may stand at the very start or the very end: "-5" and "5-" are both
        // -5, "5+" is 5, and "1-2" is refused. Only the first "-" is looked at, and a "+" only
        // when there is no "-".
        size_t at = s.find('-');
        char sign = '-';
        if (at == std::string::npos) {
            at = s.find('+');
            sign = '+';
        }
        if (at != std::string::npos) {
            if (at != 0 && at != s.size() - 1)
                return false;
            s.erase(at, 1);
            negative = sign == '-';
        }
    }
    // No sign or parenthesis may remain after the sign is removed, so "--5" and "(5" both fail.
    if (s.find_first_not_of("1234567890., ") != std::string::npos)
        return false;
    std::string rest;
    for (char c : s)
        if (c != ',')
            rest += c;
    if (isBlank(rest.c_str()))
        return false;
    double v = 0;
    // A blank inside the digits ends the reading, so "1 000" reads as 1.
    if (!scanDouble(rest, &v))
        return false;
    *value = negative ? -v : v;
    return true;
}

// Keeps the runs of number characters. Each other character is dropped together with the character
// after it, whatever that is: "AB12" keeps "12", and a lone trailing one, as in "12X", is dropped
// alone. What is left is parsed as a number.
bool parseCurrencyText(const char *text, double *value) {
    std::string s = text != nullptr ? text : "";
    trim(s, TRIM_BOTH);
    if (s.empty())
        return false;
    std::string collected;
    size_t i = 0;
    while (i < s.size()) {
        size_t end = i;
        // strchr would match the terminating NUL, so a NUL is excluded explicitly.
        while (end < s.size() && std::strchr(kNumberChars, s[end]) != nullptr && s[end] != '\0')
            ++end;
        collected += s.substr(i, end - i);
        if (s.size() - end <= 1)
            break;
        i = end + 2;
    }
    return parseNumberText(collected.c_str(), value);
}

namespace {

// A date of three numbers of digits alone, as "%d-%d-%d" reads it with
// nothing after it: the form of most date cells, read without sscanf.
bool plainDate(const char *text, int parts[3]) {
    // Each part has 1 to 9 digits, which keeps v within int. The first two parts must be followed
    // by "-" and the last by the end of the text, so "5-3-2024" gives 5, 3, 2024, while "5-3-2024
    // 10:00" is left to sscanf.
    for (int i = 0; i < 3; ++i) {
        int digits = 0, v = 0;
        for (; *text >= '0' && *text <= '9' && digits < 9; ++text, ++digits)
            v = v * 10 + (*text - '0');
        if (digits == 0 || *text != (i < 2 ? '-' : '\0'))
            return false;
        parts[i] = v;
        ++text;
    }
    return true;
}

// Two-digit years pivot at 45: 0 to 45 become 2000 to 2045, and 46 to 99 become 1946 to 1999. All
// other years, negative ones included, stay as they are.
void adjustYear(int &y) {
    if (y >= 0 && y <= 45)
        y += 2000;
    else if (y >= 46 && y <= 99)
        y += 1900;
}

} // namespace

bool parseDateText(const char *text, DateTimeValue *out) {
    if (text == nullptr)
        return false;
    // The parts are day, month, year, so "5-3-24" becomes 2024-03-05.
    if (int parts[3]; plainDate(text, parts)) {
        adjustYear(parts[2]);
        *out = {parts[2], parts[1], parts[0], 0, 0, 0};
        return true;
    }
    int d = 0, m = 0, y = 0, hh = 0, mm = 0, ss = 0;
    char marker[64] = {};
    int consumed = 0;
    // The full form is day-month-year, then a time and a marker: "5-3-24 1:30:00 pm" gives
    // 2024-03-05 13:30:00. Any marker other than am or pm leaves the hour as read.
    int n = std::sscanf(text, "%d-%d-%d %d:%d:%d %63s", &d, &m, &y, &hh, &mm, &ss, marker);
    bool ok = false;
    if (n == 7) {
        // 12 pm is hour 12 and 12 am hour 0.
        if (strcasecmp(marker, "pm") == 0 && hh < 12)
            hh += 12;
        else if (strcasecmp(marker, "am") == 0 && hh == 12)
            hh = 0;
        ok = true;
    } else if (n >= 3) {
        // Stops right after the third number, or with a 24-hour time alone.
        if (std::sscanf(text, "%d-%d-%d%n", &d, &m, &y, &consumed) == 3) {
            const char *rest = text + consumed;
            int h2, m2, s2, c2 = 0;
            // A 24-hour time followed by nothing but blanks is taken. A date alone, n of 3, gets
            // midnight, even when other text follows it, as in "5-3-24x". A date with an
            // incomplete time, n of 4 to 6, is not taken here.
            if (std::sscanf(rest, " %d:%d:%d%n", &h2, &m2, &s2, &c2) == 3 && isBlank(rest + c2)) {
                hh = h2, mm = m2, ss = s2;
                ok = true;
            } else if (n == 3) {
                hh = mm = ss = 0;
                ok = true;
            }
        }
    }
    if (ok) {
        adjustYear(y);
        *out = {y, m, d, hh, mm, ss};
        return true;
    }
    // Last resort: a leading integer read as yyyymmdd, so "20240305" gives 2024, 3, 5 with no year
    // adjustment. Text that only begins with a number lands here too: "5-3-24 1:30" gives year 0,
    // month 0, day 5.
    int number = 0;
    if (std::sscanf(text, "%d", &number) == 1) {
        *out = {number / 10000, (number % 10000) / 100, number % 100, 0, 0, 0};
        return true;
    }
    return false;
}

namespace {

// What the row store can write: a number whose fixed form with fifteen
// decimals fits its 64-character area, and a valid date and time (each
// number taken as 16 bits, as the row store takes it). Other values are written as
// null and logged, as values that are no number or date are; every put is
// then one the row store takes.
bool storableNumber(double value) {
    // Magnitudes under 1e15 always fit. Larger values are checked by formatting them with fifteen
    // decimals into 63 characters.
    if (std::fabs(value) < 1e15)
        return true;
    char text[64];
    return std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 15).ec == std::errc();
}

bool storableDate(const DateTimeValue &d) {
    SYSTEMTIME st = {};
    // Each part is cut to 16 bits and sign-extended before the check, so a year of 70000 is
    // checked as 4464.
    st.wYear = static_cast<WORD>(static_cast<int16_t>(d.year));
    st.wMonth = static_cast<WORD>(static_cast<int16_t>(d.month));
    st.wDay = static_cast<WORD>(static_cast<int16_t>(d.day));
    st.wHour = static_cast<WORD>(static_cast<int16_t>(d.hour));
    st.wMinute = static_cast<WORD>(static_cast<int16_t>(d.minute));
    st.wSecond = static_cast<WORD>(static_cast<int16_t>(d.second));
    return qk::isValidDateTime(st);
}

} // namespace

// Resets per-run state and names the report tables from table and the layout's table count. If the
// count cannot be read, tables_ stays empty and every openTable and prepareRecord call then fails.
// The trim modes are read from the registry once, here.
void CDExtractorDB::init(LAHANDLE layout, XMHANDLE rowStore, const char *table, char kind, bool fakeMode) {
    layout_ = layout;
    rowStore_ = rowStore;
    table_ = table != nullptr ? table : "";
    keyName_ = table_ + "_KEY";
    fields_.clear();
    kind_ = kind;
    fakeMode_ = fakeMode;
    wholeRecords_ = 0;
    int32_t count = 0;
    tables_.clear();
    if (bd::laGetNumDBTable(layout, &count) == LA_SUCCESS)
        tables_ = reportTableNames(table_, count);
    std::string sub = std::string(kXmlLineKey) + "\\Extractor Options";
    CRegistryKey key(HKEY_LOCAL_MACHINE, sub.c_str());
    trimString_ = readTrimMode(key, "Trim String");
    trimMemo_ = readTrimMode(key, "Trim Memo");
    key.close();
}

// Leaves the trim modes, wholeRecords_ and the cached date as they are.
void CDExtractorDB::reset() {
    layout_ = 0;
    rowStore_ = 0;
    tables_.clear();
    table_.clear();
    keyName_.clear();
    fields_.clear();
    kind_ = 0;
    fakeMode_ = false;
}

int CDExtractorDB::openTable(int j) {
    // j indexes tables_. A missing row store or an index out of range is an internal error, not a
    // database one.
    if (rowStore_ == 0 || j < 0 || j >= static_cast<int>(tables_.size()))
        return BD_INTERNAL_ERROR;
    return bd::xmOpenTable(rowStore_, tables_[j].c_str()) == XM_SUCCESS ? BD_SUCCESS : BD_DATABASE_ERROR;
}

int CDExtractorDB::closeTable() {
    return bd::xmCloseActiveTable(rowStore_) == XM_SUCCESS ? BD_SUCCESS : BD_DATABASE_ERROR;
}

// Grows fields_ to cover index and asks the layout only the first time each index is used. A
// failed lookup is cached as unknown and not retried. A later call that grows fields_ invalidates
// the returned reference.
const CDExtractorDB::Field &CDExtractorDB::field(int index) {
    if (static_cast<size_t>(index) >= fields_.size())
        fields_.resize(static_cast<size_t>(index) + 1);
    Field &f = fields_[static_cast<size_t>(index)];
    if (!f.read) {
        LA_DBFIELD record{};
        f.read = true;
        f.known = bd::laGetDBField(layout_, index, &record) == LA_SUCCESS;
        if (f.known) {
            f.name = record.name;
            f.type = static_cast<char>(record.type);
            f.zeroForBlank = record.zeroForBlank;
        }
    }
    return f;
}

int CDExtractorDB::prepareWholeRecord(uint32_t recordNumber, int tables,
                                      std::span<const std::string_view> values, bool openEach,
                                      CDRowCalls &calls) {
    // Sizes are recorded first, so a failure in any table's part cuts calls, texts and the record
    // count back to where this record began.
    const size_t start = calls.calls.size(), texts = calls.texts.size(), records = calls.records;
    int status = BD_SUCCESS;
    try {
        for (int j = 0; j < tables && status == BD_SUCCESS; ++j) {
            // Table j takes values from j*kColumnsPerTable on, at most kColumnsPerTable of them.
            // With too few values, later tables get an empty slice, so their part holds only
            // begin, key and commit.
            size_t from = std::min(values.size(), static_cast<size_t>(j) * kColumnsPerTable);
            size_t n = std::min(values.size() - from, static_cast<size_t>(kColumnsPerTable));
            // With openEach, each part is wrapped in open and close calls; without it the commits
            // go to whatever table is active when the list is replayed.
            if (openEach)
                calls.calls.push_back({CDRowCalls::kOpen, j, 0, 0, {}});
            status = prepareRecord(recordNumber, j, values.subspan(from, n), calls);
            if (openEach)
                calls.calls.push_back({CDRowCalls::kClose, -1, 0, 0, {}});
        }
    } catch (const std::bad_alloc &) {
        status = BD_NO_MEMORY;
    }
    // No part of a record is written unless all of it can be.
    if (status != BD_SUCCESS) {
        calls.calls.resize(start);
        calls.texts.resize(texts);
        calls.records = records;
    }
    return status;
}

void CDExtractorDB::lookUpColumns(int j, size_t count) {
    // Fills the field cache for the first count columns of table j in advance; the results are not
    // used here.
    for (size_t c = 0; c < count; ++c)
        field(tableColumnToFieldIndex(j, static_cast<int>(c)));
}

uint32_t CDExtractorDB::addText(CDRowCalls &out, const char *text, size_t length) {
    // Texts are stored back to back, each ending in a NUL, and referred to by offset. Offsets stay
    // valid when texts grows and reallocates, as pointers into it would not.
    auto at = static_cast<uint32_t>(out.texts.size());
    out.texts.append(text, length);
    out.texts.push_back('\0');
    return at;
}

void CDExtractorDB::addLog(CDRowCalls &out, const char *fmt, ...) {
    // Formatted only when it would be printed.
    if (!bd::logEnabled())
        return;
    va_list args;
    va_start(args, fmt);
    CStrBuf text;
    bool ok = text.vformat(fmt, args);
    va_end(args);
    // A format failure drops the log line without a trace.
    if (ok)
        out.calls.push_back({CDRowCalls::kLog, -1, addText(out, text.getText(), text.length()), 0, {}});
}

int CDExtractorDB::prepareRecord(uint32_t recordNumber, int j, std::span<const std::string_view> values,
                                 CDRowCalls &out) {
    if (layout_ == 0)
        return BD_INTERNAL_ERROR;
    if (rowStore_ == 0 || j < 0 || j >= static_cast<int>(tables_.size()))
        return BD_INTERNAL_ERROR;
    // A record whose calls cannot all be prepared leaves none behind.
    size_t calls = out.calls.size(), texts = out.texts.size();
    try {
        out.calls.push_back({CDRowCalls::kBegin, -1, 0, 0, {}});
        // Each part starts with the record number as its key, so a record's rows carry the same
        // key in every table.
        out.calls.push_back({CDRowCalls::kKey, -1, 0, static_cast<double>(recordNumber), {}});
        for (size_t c = 0; c < values.size(); ++c) {
            int index = tableColumnToFieldIndex(j, static_cast<int>(c));
            const Field &f = field(index);
            if (f.known) {
                // The view's data is passed on as a C string, so each value must be NUL-terminated
                // in its storage.
                prepareField(index, f, values[c].data(), out);
            } else {
                // A null cell keeps the record as wide as its header.
                addLog(out, "CDExtractorDB::insertRecord: Unknown field index %d\n", static_cast<int>(c));
                out.calls.push_back({CDRowCalls::kNull, -1, 0, 0, {}});
            }
        }
        // The commit carries the table index in number; makeCalls uses it to recognise the commit
        // that completes a record.
        out.calls.push_back({CDRowCalls::kCommit, -1, 0, static_cast<double>(j), {}});
    } catch (const std::bad_alloc &) {
        out.calls.resize(calls);
        out.texts.resize(texts);
        return BD_NO_MEMORY;
    }
    // records counts table parts prepared, not whole records.
    ++out.records;
    return BD_SUCCESS;
}

// Logs the refused put with the row store's text and always returns BD_DATABASE_ERROR.
int CDExtractorDB::refused(const char *what, const char *name, XMStatus status) {
    bd::logPrint("** Error ** The %s of field <%s> could not be written (database status %d): %s\n", what,
                 name, static_cast<int>(status), bd::xmErrorText(rowStore_, status).c_str());
    return BD_DATABASE_ERROR;
}

// Makes the one put a call stands for and sets what to the description refused needs if the put
// fails. Ops without a put return success.
XMStatus CDExtractorDB::putValue(const CDRowCalls::Call &call, const char *name, const char *texts,
                                 const char *&what) {
    switch (call.op) {
    case CDRowCalls::kKey:
        what = "record number";
        return bd::xmPutNumericField(rowStore_, keyName_.c_str(), call.number);
    case CDRowCalls::kNull:
        what = "null value";
        return bd::xmPutNullField(rowStore_, name);
    case CDRowCalls::kNumber:
        what = "number";
        return bd::xmPutNumericField(rowStore_, name, call.number);
    case CDRowCalls::kBoolean:
        what = "boolean value";
        return bd::xmPutBooleanField(rowStore_, name, call.number != 0 ? 1 : 0);
    case CDRowCalls::kDate: {
        const int32_t *d = call.date;
        what = "date";
        return bd::xmPutDateTimeField(rowStore_, name, d[0], d[1], d[2], d[3], d[4], d[5]);
    }
    case CDRowCalls::kString:
    case CDRowCalls::kMemo: {
        XMStatus put = call.op == CDRowCalls::kString
                           ? bd::xmPutStringField(rowStore_, name, texts + call.text)
                           : bd::xmPutMemoField(rowStore_, name, texts + call.text);
        // Described only when it fails: most puts are texts.
        if (put != XM_SUCCESS) {
            // described_ is a member buffer, so what stays valid after return, until the next
            // failing text put.
            std::snprintf(described_, sizeof described_, "%s of %zu bytes",
                          call.op == CDRowCalls::kString ? "text" : "memo", std::strlen(texts + call.text));
            what = described_;
        }
        return put;
    }
    default:
        return XM_SUCCESS;
    }
}

int CDExtractorDB::makeCalls(const CDRowCalls &calls, size_t *done) {
    *done = 0;
    const char *texts = calls.texts.data();
    // Every put is checked: one that the row store does not take ends the
    // writing. The row store drops a record that is begun and not committed
    // with the lines of its key in the other tables; so when the writing
    // stops inside a record of which a table's part is committed, the record
    // is left begun with its key.
    double key = 0;
    int committedParts = 0;
    bool partOpen = false, keyPut = false;
    // committedParts > 0 means the current record is partly committed. Unless a part is already
    // begun with its key put, a new part is begun and given the key. These calls are not checked,
    // and the status passes through unchanged.
    auto stop = [&](int status) {
        if (committedParts > 0 && !(partOpen && keyPut) && bd::xmBeginNewRecord(rowStore_) == XM_SUCCESS)
            bd::xmPutNumericField(rowStore_, keyName_.c_str(), key);
        return status;
    };
    const char *what = "value";
    for (const CDRowCalls::Call &call : calls.calls) {
        // Names come from the field cache, so every field index in the list must have gone through
        // field(). Open calls hold a table index in field, not a field index.
        const char *name = call.field >= 0 && call.op != CDRowCalls::kOpen
                               ? fields_[static_cast<size_t>(call.field)].name.c_str()
                               : "";
        switch (call.op) {
        case CDRowCalls::kOpen:
            if (int status = openTable(call.field); status != BD_SUCCESS)
                return stop(status);
            break;
        case CDRowCalls::kClose:
            if (int status = closeTable(); status != BD_SUCCESS)
                return stop(status);
            break;
        case CDRowCalls::kBegin:
            if (bd::xmBeginNewRecord(rowStore_) != XM_SUCCESS) {
                // A failed begin also closes the active table before returning.
                stop(BD_DATABASE_ERROR);
                bd::xmCloseActiveTable(rowStore_);
                return BD_DATABASE_ERROR;
            }
            partOpen = true;
            keyPut = false;
            break;
        case CDRowCalls::kLog:
            bd::logPrint("%s", texts + call.text);
            break;
        case CDRowCalls::kCommit:
            if (XMStatus committed = bd::xmCommitRecord(rowStore_); committed != XM_SUCCESS) {
                bd::logPrint("** Error ** A record could not be committed (database status %d): %s\n",
                             static_cast<int>(committed), bd::xmErrorText(rowStore_, committed).c_str());
                return stop(BD_DATABASE_ERROR);
            }
            // done counts committed table parts, not whole records.
            ++*done;
            partOpen = keyPut = false;
            // The commit carries its table: the last table's ends the record.
            if (static_cast<size_t>(call.number) + 1 == tables_.size()) {
                committedParts = 0;
                ++wholeRecords_;
            } else {
                ++committedParts;
            }
            break;
        default:
            // The key is remembered before its put, so stop can repeat it even when that very put
            // is refused.
            if (call.op == CDRowCalls::kKey)
                key = call.number;
            if (XMStatus put = putValue(call, name, texts, what); put != XM_SUCCESS)
                return stop(refused(what, call.op == CDRowCalls::kKey ? keyName_.c_str() : name, put));
            keyPut = keyPut || call.op == CDRowCalls::kKey;
        }
    }
    return BD_SUCCESS;
}

// A parsed value too large to store is written as null and logged with the field's name. Text that
// did not parse is logged with kind, currency or numeric.
void CDExtractorDB::putNumber(CDRowCalls &out, int index, const Field &f, const char *value, bool parsed,
                              double number, const char *kind) {
    if (parsed && storableNumber(number)) {
        out.calls.push_back({CDRowCalls::kNumber, index, 0, number, {}});
        return;
    }
    out.calls.push_back({CDRowCalls::kNull, index, 0, 0, {}});
    if (parsed)
        addLog(out, "The number %s is out of the range of the field %s; it is written as null.\n", value,
               f.name.c_str());
    else
        addLog(out, "The string %s does not represent a %s value.\n", value, kind);
}

void CDExtractorDB::prepareField(int index, const Field &f, const char *value, CDRowCalls &out) {
    char type = f.type;
    auto put = [&out, index](CDRowCalls::Op op, double number = 0, uint32_t text = 0) {
        out.calls.push_back({op, index, text, number, {}});
    };
    // Blank cells are never parsed. A zeroForBlank field gets the number 0 whatever its type, even
    // a string field; any other field gets null.
    if (isBlank(value)) {
        if (f.zeroForBlank)
            put(CDRowCalls::kNumber, 0.0);
        else
            put(CDRowCalls::kNull);
        return;
    }
    // In fake mode, kind e writes memo fields as strings.
    if (type == 'M' && kind_ == 'e' && fakeMode_)
        type = 'S';
    double number = 0;
    switch (type) {
    case 'B':
        // Only the exact text "T" is true; anything else, "t" and "True" included, is false.
        put(CDRowCalls::kBoolean, std::strcmp(value, "T") == 0 ? 1 : 0);
        break;
    case 'C':
    case 'N': {
        bool parsed = type == 'C' ? parseCurrencyText(value, &number) : parseNumberText(value, &number);
        putNumber(out, index, f, value, parsed, number, type == 'C' ? "currency" : "numeric");
        break;
    }
    case 'D': {
        // Reports repeat their dates: the last text read is kept.
        if (lastDateText_ != value) {
            lastDateText_ = value;
            lastDateOk_ = parseDateText(value, &lastDate_) && storableDate(lastDate_);
        }
        const DateTimeValue &dt = lastDate_;
        if (lastDateOk_) {
            out.calls.push_back({CDRowCalls::kDate,
                                 index,
                                 addText(out, value, std::strlen(value)),
                                 0,
                                 {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second}});
        } else {
            put(CDRowCalls::kNull);
            addLog(out, "The string %s does not represent a date value.\n", value);
        }
        break;
    }
    case 'S':
    case 'M': {
        // Most values have no blank to trim: they are taken as they are.
        int mode = type == 'S' ? trimString_ : trimMemo_;
        size_t length = std::strlen(value);
        uint32_t at;
        if (hasBlankToTrim(value, mode)) {
            std::string text(value, length);
            trim(text, mode);
            at = addText(out, text.data(), text.size());
        } else {
            at = addText(out, value, length);
        }
        put(type == 'S' ? CDRowCalls::kString : CDRowCalls::kMemo, 0, at);
        break;
    }
    default:
        // A type letter other than B, C, N, D, S or M is written as null and logged.
        put(CDRowCalls::kNull);
        addLog(out, "fillField: %s has type %c which is unknown\n", f.name.c_str(), type);
    }
}
