// schema.ini of a folder of text tables, as the body extractor writes it: one
// section per table file ("[name.csv]"), with ColNameHeader, Format (only
// TabDelimited is read), MaxScanRows, CharacterSet (ANSI) and one line
// Col<n>="<name>" <type> per column, numbered from 1 without gaps. A name in
// quotes doubles its quotes; an unquoted name is the first word. Types:
// Float, Date, LongChar (a memo), Char [Width n] (n from 1 to 255, default
// 255); an empty type is Char Width 255. Lines end with CR LF or LF; blank
// lines and lines starting with ';' are skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tlx {

inline constexpr size_t kMaxSchemaSize = 16 * 1024 * 1024;
inline constexpr int kMaxColumns = 4096;
inline constexpr size_t kMaxNameLength = 255;

enum class ColumnType { Float, Date, LongChar, Char };

struct SchemaColumn {
    std::string name;
    ColumnType type = ColumnType::Char;
    int width = 255; // Char only
    bool operator==(const SchemaColumn &) const = default;
};

struct SchemaTable {
    std::string file; // the section name: the table's file name ("x.csv")
    bool header = true;
    std::vector<SchemaColumn> columns;
};

// The tables of a schema.ini text in section order; false with *error naming
// the line at fault.
bool parseSchemaIni(std::string_view text, std::vector<SchemaTable> &tables, std::string *error);

// The schema type text of a column ("Char Width 255").
std::string columnTypeText(const SchemaColumn &column);

} // namespace tlx
