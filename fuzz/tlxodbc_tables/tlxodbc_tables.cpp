// TLXOdbc's readers of a folder of text tables: each input is a schema.ini
// text, a NUL byte and a table file. The schema is parsed, the table read
// record by record, and every cell read as a number and as a date-time in two
// formats.
#include "fuzzsupport.h"

#include "tlxschema.h"
#include "tlxtable.h"
#include "tlxvalue.h"

#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find('\0');
    std::string_view schema = input.substr(0, split);
    std::string_view table = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    std::vector<tlx::SchemaTable> tables;
    std::string error;
    if (tlx::parseSchemaIni(schema, tables, &error)) {
        for (const tlx::SchemaTable &t : tables)
            for (const tlx::SchemaColumn &c : t.columns)
                if (c.name.empty() || c.name.size() > tlx::kMaxNameLength || c.width < 1 || c.width > 255)
                    __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }

    std::string path = qk::fuzz::writeFile("table.csv", std::string(table));
    tlx::CTlxTableReader reader;
    if (!reader.open(path, &error))
        return 0;
    static const tlx::ValueFormat formats[] = {{}, {",", "dddd, d MMMM yy 'AD' g", "hh:mm:ss tt"}};
    std::vector<std::string> cells;
    while (reader.next(cells, &error) == tlx::CTlxTableReader::Read::Record) {
        if (cells.empty() || cells.size() > tlx::kMaxCells)
            __builtin_trap();
        for (const std::string &cell : cells) {
            if (cell.size() > tlx::kMaxCellLength)
                __builtin_trap();
            for (const tlx::ValueFormat &f : formats) {
                double number = 0;
                tlx::parseNumber(cell, f, number);
                tlx::DateTimeParts parts;
                if (tlx::parseDateTime(cell, f, parts) &&
                    (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31 ||
                     parts.hour > 23))
                    __builtin_trap();
            }
        }
    }
    return 0;
}
