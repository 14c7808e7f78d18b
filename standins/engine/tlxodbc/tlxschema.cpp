/*
 * Parses schema.ini text into SchemaTable records and prints column types back. parseSchemaIni
 * walks the lines and opens a Pending for each section. Col<n> values go through parseColumn into
 * a map keyed by n, and finish checks the numbering and appends the table when the next section or
 * the end of the text is reached. Other known keys are checked against the one value each accepts.
 * On any failure tables is emptied and the reason, with the line number where known, goes to
 * *error. columnTypeText writes a type in the form parseColumn reads.
 */
#include "tlxschema.h"

#include "tlxtext.h"

#include <cstdlib>
#include <map>

namespace tlx {

namespace {

// A decimal number of at most 9 digits; false otherwise.
bool smallNumber(std::string_view text, long &out) {
    // Nine digits at most keep the value below 1,000,000,000, so the running sum never overflows a
    // long.
    if (text.empty() || text.size() > 9)
        return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// The column of a Col<n> value: a quoted or bare name, then the type text.
bool parseColumn(std::string_view value, SchemaColumn &column, std::string &why) {
    std::string name;
    std::string_view rest;
    // A quoted name ends at a lone quote, and a doubled quote stands for one quote, so "a""b" Char
    // yields the name a"b.
    if (!value.empty() && value.front() == '"') {
        size_t i = 1;
        for (;; ++i) {
            if (i >= value.size()) {
                why = "a column name without its closing quote";
                return false;
            }
            if (value[i] == '"') {
                if (i + 1 < value.size() && value[i + 1] == '"') {
                    name += '"';
                    ++i;
                    continue;
                }
                break;
            }
            name += value[i];
        }
        rest = value.substr(i + 1);
        // The closing quote must be followed by a blank, a tab or the end of the value.
        if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') {
            why = "text right after a quoted column name";
            return false;
        }
    } else {
        // An unquoted name runs to the first blank or tab, and everything after it is the type.
        size_t end = value.find_first_of(" \t");
        name = std::string(value.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : value.substr(end);
    }
    if (name.empty() || name.size() > kMaxNameLength) {
        why = name.empty() ? "an empty column name" : "a column name longer than 255 bytes";
        return false;
    }
    column.name = std::move(name);
    std::string_view type = trimBlanks(rest);
    column.width = 255;
    if (type.empty()) {
        column.type = ColumnType::Char;
        return true;
    }
    if (equalNoCase(type, "Float")) {
        column.type = ColumnType::Float;
        return true;
    }
    if (equalNoCase(type, "Date")) {
        column.type = ColumnType::Date;
        return true;
    }
    if (equalNoCase(type, "LongChar")) {
        column.type = ColumnType::LongChar;
        return true;
    }
    // Any type beginning with Char lands here, so Character leaves acter as the width text and
    // fails, while Char Width 10 gives width 10.
    if (startsNoCase(type, "Char")) {
        column.type = ColumnType::Char;
        std::string_view width = trimBlanks(type.substr(4));
        if (width.empty())
            return true;
        long n = 0;
        if (startsNoCase(width, "Width") && smallNumber(trimBlanks(width.substr(5)), n) && n >= 1 &&
            n <= 255) {
            column.width = static_cast<int>(n);
            return true;
        }
        why = "a Char width other than \"Width n\" with n from 1 to 255";
        return false;
    }
    why = "unknown column type \"" + std::string(type) + "\"";
    return false;
}

// A table's columns by number, checked when its section ends.
struct Pending {
    SchemaTable table;
    std::map<long, SchemaColumn> columns;
};

// The map is ordered, so columns arrive by number and any gap stops the walk: Col1 and Col3 fail
// at n 3 with no Col2. A section without Col lines yields a table without columns.
bool finish(Pending &p, std::vector<SchemaTable> &tables, std::string &why) {
    long expected = 1;
    for (auto &[n, column] : p.columns) {
        if (n != expected) {
            why = "[" + p.table.file + "] has no Col" + std::to_string(expected);
            return false;
        }
        p.table.columns.push_back(std::move(column));
        ++expected;
    }
    tables.push_back(std::move(p.table));
    return true;
}

} // namespace

bool parseSchemaIni(std::string_view text, std::vector<SchemaTable> &tables, std::string *error) {
    tables.clear();
    std::string why;
    int number = 0;
    auto fail = [&](const std::string &reason) {
        if (error)
            *error = number > 0 ? "schema.ini line " + std::to_string(number) + ": " + reason : reason;
        tables.clear();
        return false;
    };
    if (text.size() > kMaxSchemaSize)
        return fail("schema.ini is larger than 16 MiB");
    Pending pending;
    bool inTable = false;
    std::string_view rest = text, line;
    while (nextIniLine(rest, line, number)) {
        if (hasControl(line))
            return fail("a control character");
        if (line.front() == '[') {
            // Requiring three characters rejects [] with nothing between the brackets.
            if (line.back() != ']' || line.size() < 3)
                return fail("a section name without its ']'");
            // The previous table is finished when the next section starts, so its numbering fault
            // is reported against this section's line.
            if (inTable && !finish(pending, tables, why))
                return fail(why);
            pending = Pending{};
            pending.table.file = std::string(trimBlanks(line.substr(1, line.size() - 2)));
            if (pending.table.file.empty() || pending.table.file.find_first_of("/\\") != std::string::npos ||
                pending.table.file == "." || pending.table.file == "..")
                return fail("a table file name that is not a plain name");
            // tables holds every earlier section at this point, so this comparison, without case,
            // catches any repeat.
            for (const SchemaTable &t : tables)
                if (equalNoCase(t.file, pending.table.file))
                    return fail("[" + pending.table.file + "] appears twice");
            inTable = true;
            continue;
        }
        if (!inTable)
            return fail("a line before the first section");
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return fail("no key=value line");
        std::string_view key = trimBlanks(line.substr(0, eq));
        std::string_view value = trimBlanks(line.substr(eq + 1));
        long n = 0;
        // ColNameHeader fails smallNumber on its letters and so falls to the branches below; Col0
        // parses as 0 and is refused by the range check.
        if (startsNoCase(key, "Col") && smallNumber(key.substr(3), n)) {
            if (n < 1 || n > kMaxColumns)
                return fail("a column number outside 1 to " + std::to_string(kMaxColumns));
            SchemaColumn column;
            if (!parseColumn(value, column, why))
                return fail(why);
            // emplace leaves an existing entry in place and reports false, which flags the
            // duplicate.
            if (!pending.columns.emplace(n, std::move(column)).second)
                return fail("Col" + std::to_string(n) + " appears twice");
        } else if (equalNoCase(key, "ColNameHeader")) {
            if (!equalNoCase(value, "True") && !equalNoCase(value, "False"))
                return fail("ColNameHeader is neither True nor False");
            pending.table.header = equalNoCase(value, "True");
        } else if (equalNoCase(key, "Format")) {
            if (!equalNoCase(value, "TabDelimited"))
                return fail("only the format TabDelimited is read");
        } else if (equalNoCase(key, "CharacterSet")) {
            if (!equalNoCase(value, "ANSI"))
                return fail("only the character set ANSI is read");
        }
        // Other keys (MaxScanRows, DateTimeFormat, ...) change nothing here.
    }
    number = 0;
    if (inTable && !finish(pending, tables, why))
        return fail(why);
    return true;
}

// The reverse of parseColumn's type reading; Char columns always print their width, e.g. Char
// Width 255.
std::string columnTypeText(const SchemaColumn &column) {
    switch (column.type) {
    case ColumnType::Float:
        return "Float";
    case ColumnType::Date:
        return "Date";
    case ColumnType::LongChar:
        return "LongChar";
    case ColumnType::Char:
        break;
    }
    return "Char Width " + std::to_string(column.width);
}

} // namespace tlx
