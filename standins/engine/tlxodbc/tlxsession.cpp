/*
 * Connects to a folder of text tables and serves their rows to the engine. logon reads the FILEDSN
 * file, accepts only the text driver with an existing folder, checks schema.ini and keeps the
 * user's locale formats for parsing. A CTlxTable describes its columns as malloc'd SQLTableRecord
 * data. CTlxQuery::build binds tables by matching read fields to columns, chaining the links,
 * loading every table after the first into memory by key and opening a reader on the first.
 * advance reads one row of the first table and looks up its linked rows, and copyRow writes a
 * table's current row into the engine's buffer.
 */
#include "tlxsession.h"

#include "tlxdsn.h"
#include "tlxtext.h"

#include "qkengine/tlxodbc.h"
#include "qkwin/locale.h"
#include "qkwin/posixfile.h"
#include "stime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tlx {

namespace {

// The memo texts of one reading are dropped once they pass this size; cells
// handed out before then are no longer served.
constexpr size_t kMemoStoreLimit = 64 * 1024 * 1024;

// A whole file of at most limit bytes; false with *why.
bool readBounded(const std::string &path, size_t limit, std::string &content, std::string &why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // S_ISREG refuses directories and devices, and the size from fstat sets the buffer once; a
    // file that shrinks while being read is cut to the bytes actually read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        why = path + " is no file of at most " + std::to_string(limit) + " bytes";
        return false;
    }
    content.assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        // EINTR retries; end of file or another error ends the loop with what was read so far,
        // which is still reported as success.
        ssize_t n = ::read(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    content.resize(done);
    return true;
}

std::string localeText(LCTYPE type, const char *fallback) {
    char buffer[128];
    // A zero return from GetLocaleInfoA gives the fallback text.
    return GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer) > 0 ? buffer : fallback;
}

// Allocated with malloc, so the copy can be released with free in freeTableRecord; nullptr on
// allocation failure.
char *copyText(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Gives the first column whose name matches without case, or SIZE_MAX when none does or name is
// null.
size_t columnOf(const SchemaTable &schema, const char *name) {
    for (size_t i = 0; name != nullptr && i < schema.columns.size(); ++i)
        if (equalNoCase(schema.columns[i].name, name))
            return i;
    return SIZE_MAX;
}

} // namespace

// CTlxConnection

Outcome CTlxConnection::logon(const std::string &connectText, std::unique_ptr<CTlxConnection> &out) {
    std::string_view prefix = TLX_FILEDSN_PREFIX;
    // The text must start with the prefix, in any case, and carry something after it; the rest is
    // taken as the path unchanged.
    if (!startsNoCase(connectText, prefix) || connectText.size() == prefix.size())
        return Outcome::error("The connect text names no data-source file (FILEDSN=...).");
    std::string dsnPath = connectText.substr(prefix.size()), content, why;
    if (!readBounded(dsnPath, kMaxDsnSize, content, why))
        return Outcome::error(why);
    DataSource source;
    if (!parseDataSource(content, source, &why))
        return Outcome::error(dsnPath + ": " + why);
    if (source.driver == DsnDriver::Access)
        return Outcome::error(
            "The Microsoft Access driver is not available: TLXOdbc reads text tables only.");
    auto connection = std::make_unique<CTlxConnection>();
    // Trailing separators are dropped so that joining with "/" later gives a single separator.
    connection->folder_ = qk::withoutTrailingSeparators(source.folder);
    struct stat st;
    if (::stat(connection->folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Outcome::error("The folder " + connection->folder_ + " of the data source does not exist.");
    std::vector<SchemaTable> tables;
    // The table list is read only to check schema.ini, so a broken one fails the logon; tables()
    // reads it afresh on each later call.
    if (Outcome o = connection->tables(tables); o.result != SQL_OK)
        return o;
    connection->format_.decimal = localeText(LOCALE_SDECIMAL, ".");
    connection->format_.datePicture = localeText(LOCALE_SSHORTDATE, "yyyy-MM-dd");
    connection->format_.timePicture = localeText(LOCALE_STIMEFORMAT, "HH:mm:ss");
    out = std::move(connection);
    return Outcome::ok();
}

// A missing schema.ini gives an empty list, and any other stat failure is left for readBounded to
// report. Parse errors come back as folder/schema.ini line n: reason.
Outcome CTlxConnection::tables(std::vector<SchemaTable> &out) const {
    out.clear();
    std::string path = folder_ + "/schema.ini", content, why;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return Outcome::ok();
    if (!readBounded(path, kMaxSchemaSize, content, why))
        return Outcome::error(why);
    if (!parseSchemaIni(content, out, &why))
        return Outcome::error(folder_ + "/" + why);
    return Outcome::ok();
}

// A table is found by its file name or, for a .csv file, by the name without the extension: orders
// finds Orders.csv. The size test keeps a file named just .csv from matching an empty name.
Outcome CTlxConnection::findTable(std::string_view name, SchemaTable &out) const {
    std::vector<SchemaTable> all;
    if (Outcome o = tables(all); o.result != SQL_OK)
        return o;
    for (SchemaTable &t : all) {
        std::string_view file = t.file;
        if (equalNoCase(file, name) ||
            (file.size() > 4 && equalNoCase(file.substr(file.size() - 4), ".csv") &&
             equalNoCase(file.substr(0, file.size() - 4), name))) {
            out = std::move(t);
            return Outcome::ok();
        }
    }
    return Outcome::error("The table " + std::string(name) + " is not in the data source's schema.ini.");
}

// Types and records

void engineType(const SchemaColumn &column, uint16_t &type, uint16_t &length) {
    // Char gets one byte more than its width for the terminating zero, so Width 255 becomes 256; a
    // Date is the two 32-bit words that copyRow writes.
    switch (column.type) {
    case ColumnType::Float:
        type = SQL_TYPE_NUMBER;
        length = 8;
        return;
    case ColumnType::Date:
        type = SQL_TYPE_DATETIME;
        length = 8;
        return;
    case ColumnType::LongChar:
        type = SQL_TYPE_PERSMEMO;
        length = sizeof(SQLMemoCell);
        return;
    case ColumnType::Char:
        type = SQL_TYPE_STRING;
        length = static_cast<uint16_t>(column.width + 1);
        return;
    }
}

void freeTableRecord(SQLTableRecord *record) {
    if (record == nullptr)
        return;
    // Only the first fieldCount entries are freed; makeTableRecord raises that count before
    // filling each entry, so a half-built record releases what it allocated.
    for (uint16_t i = 0; record->fields != nullptr && i < record->fieldCount; ++i) {
        std::free(record->fields[i].name);
        std::free(record->fields[i].description);
    }
    std::free(record->fields);
    std::free(record->alias);
    std::free(record);
}

// CTlxTable

CTlxTable::CTlxTable(CTlxConnection &connection, SchemaTable schema, std::string alias, uint16_t openValue)
    : connection_(connection), schema_(std::move(schema)), alias_(std::move(alias)), openValue_(openValue) {}

CTlxTable::~CTlxTable() { endReading(); }

std::string CTlxTable::path() const { return connection_.folder() + "/" + schema_.file; }

SQLTableRecord *CTlxTable::makeTableRecord() const {
    auto *record = static_cast<SQLTableRecord *>(std::calloc(1, sizeof(SQLTableRecord)));
    if (record == nullptr)
        return nullptr;
    record->openValue = openValue_;
    record->alias = copyText(alias_);
    size_t n = schema_.columns.size();
    // One element is allocated for a table without columns, so a null result still means
    // allocation failure.
    record->fields = static_cast<SQLFieldRecord *>(std::calloc(n == 0 ? 1 : n, sizeof(SQLFieldRecord)));
    if (record->alias == nullptr || record->fields == nullptr) {
        freeTableRecord(record);
        return nullptr;
    }
    uint16_t offset = 0;
    for (size_t i = 0; i < n; ++i) {
        const SchemaColumn &column = schema_.columns[i];
        SQLFieldRecord &f = record->fields[i];
        record->fieldCount = static_cast<uint16_t>(i + 1);
        f.name = copyText(column.name);
        f.description = copyText(columnTypeText(column));
        if (f.name == nullptr || f.description == nullptr) {
            freeTableRecord(record);
            return nullptr;
        }
        engineType(column, f.type, f.length);
        f.numeric = column.type == ColumnType::Float;
        f.plainValue = column.type != ColumnType::LongChar;
        f.nativeType = static_cast<uint16_t>(column.type);
        // Fields lie back to back in the native row: a Float then a Char Width 10 give offsets 0
        // and 8, and the next starts at 19.
        f.nativeOffset = offset;
        f.nativeLength = f.length;
        offset = static_cast<uint16_t>(offset + f.length);
    }
    return record;
}

void CTlxTable::copyRow(void *buffer, uint16_t *nulls) {
    // The memo store is cleared at the start of a row once it passes the limit, so earlier
    // SQLMemoCell values stop resolving in memoText.
    if (memos_.size() > kMemoStoreLimit)
        memos_.clear();
    auto *bytes = static_cast<unsigned char *>(buffer);
    for (size_t k = 0; k < readFields.size(); ++k) {
        const ReadField &f = readFields[k];
        // A cell is null when there is no current row, when the row is shorter than the column's
        // index, or when the text is empty; with no buffer only the null flags are filled.
        const std::string *cell = hasRow && f.column < row.size() ? &row[f.column] : nullptr;
        bool null = cell == nullptr || cell->empty();
        unsigned char *at = bytes == nullptr ? nullptr : bytes + f.offset;
        if (!null && at != nullptr) {
            switch (f.type) {
            case SQL_TYPE_NUMBER: {
                double value = 0;
                // A number that does not parse becomes null; a parsed one is stored as a double
                // times 100.
                null = !parseNumber(*cell, connection_.format(), value);
                value *= 100.0;
                if (!null)
                    std::memcpy(at, &value, sizeof value);
                break;
            }
            case SQL_TYPE_DATETIME: {
                DateTimeParts parts;
                null = !parseDateTime(*cell, connection_.format(), parts);
                if (!null) {
                    // The date is written as its SDate day number followed by seconds since
                    // midnight: 13:05:09 gives (13*60+5)*60+9 = 47109.
                    int32_t words[2] = {SDate(static_cast<int16_t>(parts.year),
                                              static_cast<uint8_t>(parts.month),
                                              static_cast<uint8_t>(parts.day))
                                            .getDayNumber(),
                                        (parts.hour * 60 + parts.minute) * 60 + parts.second};
                    std::memcpy(at, words, sizeof words);
                }
                break;
            }
            case SQL_TYPE_STRING: {
                // The slot is zero-filled and at most length-1 bytes are copied, so the text stays
                // terminated: length 11 keeps the first 10 bytes of a 15-byte cell.
                std::memset(at, 0, f.length);
                size_t n = f.length == 0 ? 0 : std::min<size_t>(cell->size(), f.length - 1u);
                std::memcpy(at, cell->data(), n);
                break;
            }
            case SQL_TYPE_PERSMEMO: {
                // The memo text is appended to memos_, and the slot gets its column, length and
                // offset there; this check keeps them within 32 bits.
                if (memos_.size() + cell->size() > UINT32_MAX) {
                    null = true;
                    break;
                }
                SQLMemoCell memo{static_cast<uint32_t>(f.column), static_cast<uint32_t>(cell->size()),
                                 static_cast<uint32_t>(memos_.size())};
                memos_ += *cell;
                std::memcpy(at, &memo, sizeof memo);
                break;
            }
            default:
                null = true;
            }
        }
        if (nulls != nullptr)
            nulls[k] = null ? 1 : 0;
    }
}

bool CTlxTable::memoText(const SQLMemoCell &cell, std::string &text) const {
    // The length is compared with the bytes left after offset rather than added to it, so a large
    // offset cannot wrap; cells from before a clear fail here.
    if (cell.index >= schema_.columns.size() || schema_.columns[cell.index].type != ColumnType::LongChar ||
        cell.offset > memos_.size() || cell.length > memos_.size() - cell.offset)
        return false;
    text.assign(memos_, cell.offset, cell.length);
    return true;
}

void CTlxTable::endReading() {
    // Ending any table of a query ends the query for all of them.
    if (query != nullptr) {
        // The first table of a query holds ownedQuery. detach clears the query of every table,
        // then moving ownedQuery into drop destroys the query at the end of this block.
        CTlxQuery *ending = query;
        CTlxTable *owner = ending->tables().front();
        ending->detach();
        std::unique_ptr<CTlxQuery> drop = std::move(owner->ownedQuery);
    }
    query = nullptr;
    readFields.clear();
    row.clear();
    hasRow = false;
    memos_.clear();
}

// CTlxQuery

CTlxQuery::~CTlxQuery() = default;

void CTlxQuery::detach() {
    for (CTlxTable *t : tables_) {
        if (t->query == this) {
            t->query = nullptr;
            t->row.clear();
            t->hasRow = false;
        }
    }
}

// Builds a lookup key from the given columns of a row. Float cells that parse are rewritten with
// %.17g, so 1.50 and 1.5 give the same key; other cells compare as exact bytes, and missing cells
// as empty. The 0x1f byte after each cell keeps ab,c apart from a,bc.
std::string CTlxQuery::keyOf(size_t table, const std::vector<std::string> &row,
                             const std::vector<size_t> &cols) const {
    const SchemaTable &schema = tables_[table]->schema();
    const ValueFormat &format = tables_[table]->connection().format();
    std::string key;
    for (size_t col : cols) {
        std::string cell = col < row.size() ? row[col] : std::string();
        double number = 0;
        if (schema.columns[col].type == ColumnType::Float && parseNumber(cell, format, number)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", number);
            cell = text;
        }
        key += cell;
        key += '\x1f';
    }
    return key;
}

Outcome CTlxQuery::build(const std::vector<CTlxTable *> &tables, SQLTableRecord **records,
                         SQLLinkRecord **links, uint16_t linkCount, std::unique_ptr<CTlxQuery> &out) {
    if (tables.empty() || records == nullptr)
        return {SQL_FAILED, ""};
    auto query = std::unique_ptr<CTlxQuery>(new CTlxQuery);
    query->tables_ = tables;
    std::vector<std::vector<ReadField>> reads(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        const SQLTableRecord *record = records[i];
        const SchemaTable &schema = tables[i]->schema();
        if (record == nullptr || (record->fieldCount > 0 && record->fields == nullptr))
            return {SQL_FAILED, ""};
        // Only fields flagged inReadBuffer are taken, and no more than readCount of them.
        for (uint16_t f = 0; f < record->fieldCount && reads[i].size() < record->readCount; ++f) {
            const SQLFieldRecord &field = record->fields[f];
            if (!field.inReadBuffer)
                continue;
            size_t column = columnOf(schema, field.name);
            if (column == SIZE_MAX)
                return Outcome::error("The table " + tables[i]->alias() + " has no field " +
                                      (field.name ? field.name : "(null)") + ".");
            uint16_t type = 0, length = 0;
            engineType(schema.columns[column], type, length);
            // The type must match the engine type of the schema column. A Char slot may have its
            // own nonzero length, which copyRow truncates to, while other types need the exact
            // length.
            if (type != field.type || field.length == 0 ||
                (type != SQL_TYPE_STRING && field.length != length))
                return Outcome::error("The field " + schema.columns[column].name + " of " +
                                      tables[i]->alias() +
                                      " has another type or length than TLXOdbc gave it.");
            reads[i].push_back({column, type, field.length, field.readOffset});
        }
    }
    // Every table after the first is linked on equal keys to an earlier one.
    auto indexOf = [&](const SQLTableRecord *record) -> size_t {
        for (size_t i = 0; i < tables.size(); ++i)
            if (records[i] == record)
                return i;
        return SIZE_MAX;
    };
    // links_[j-1] holds the link of table j to an earlier table.
    query->links_.resize(tables.size() - 1);
    std::vector<bool> linked(tables.size(), false);
    for (uint16_t l = 0; l < linkCount && links != nullptr; ++l) {
        const SQLLinkRecord *link = links[l];
        if (link == nullptr)
            return {SQL_FAILED, ""};
        size_t a = indexOf(link->first), b = indexOf(link->second);
        if (a == SIZE_MAX || b == SIZE_MAX || a == b)
            return Outcome::error("A link names a table that is not part of the query.");
        if (link->joinType != SQL_JOIN_EQUAL && link->joinType != SQL_JOIN_LOOKUP &&
            link->joinType != SQL_JOIN_LOOKUP_REVERSE)
            return Outcome::error("TLXOdbc links tables only on equal keys.");
        if (link->pairCount == 0 || link->pairCount > 10)
            return Outcome::error("A link has no field pairs, or more than 10.");
        // The lower index becomes from, so each link points back along the table order: first=2,
        // second=0 sets from 0 and to 2, and the pair columns are swapped to match.
        size_t from = std::min(a, b), to = std::max(a, b);
        if (linked[to])
            continue; // the first link of a table counts
        Link built{from, {}, {}};
        for (uint16_t p = 0; p < link->pairCount; ++p) {
            uint16_t fa = link->firstFields[p], fb = link->secondFields[p];
            if (fa >= records[a]->fieldCount || fb >= records[b]->fieldCount)
                return Outcome::error("A link names a field the table does not have.");
            size_t ca = columnOf(tables[a]->schema(), records[a]->fields[fa].name);
            size_t cb = columnOf(tables[b]->schema(), records[b]->fields[fb].name);
            if (ca == SIZE_MAX || cb == SIZE_MAX)
                return Outcome::error("A link names a field the table does not have.");
            built.fromCols.push_back(a == from ? ca : cb);
            built.toCols.push_back(a == from ? cb : ca);
        }
        query->links_[to - 1] = std::move(built);
        linked[to] = true;
    }
    for (size_t j = 1; j < tables.size(); ++j)
        if (!linked[j])
            return Outcome::error(
                "The table " + tables[j]->alias() +
                " is not linked to an earlier table of the query: TLXOdbc reads one table or "
                "a chain of tables linked on their keys.");
    // The linked tables are loaded and found by their key.
    query->loaded_.resize(tables.size() - 1);
    std::string why;
    // Each linked table is read whole: its header line is skipped, and its rows are kept in order
    // and indexed by their toCols key, with emplace keeping the first row of a repeated key. Rows
    // may have fewer cells than columns but not more.
    for (size_t j = 1; j < tables.size(); ++j) {
        CTlxTableReader reader;
        if (!reader.open(tables[j]->path(), &why))
            return Outcome::error(why);
        std::vector<std::string> cells;
        bool header = tables[j]->schema().header;
        for (;;) {
            CTlxTableReader::Read r = reader.next(cells, &why);
            if (r == CTlxTableReader::Read::End)
                break;
            if (r == CTlxTableReader::Read::Error)
                return Outcome::error(tables[j]->schema().file + ", " + why);
            if (header) {
                header = false;
                continue;
            }
            if (cells.size() > tables[j]->schema().columns.size())
                return Outcome::error(tables[j]->schema().file + ", line " + std::to_string(reader.line()) +
                                      ": more cells than the table has columns");
            Loaded &loaded = query->loaded_[j - 1];
            loaded.index.emplace(query->keyOf(j, cells, query->links_[j - 1].toCols), loaded.rows.size());
            loaded.rows.push_back(std::move(cells));
        }
    }
    if (!query->reader_.open(tables[0]->path(), &why))
        return Outcome::error(why);
    // Tables are switched to the new query only after everything above has succeeded, and
    // endReading first ends any query they were part of.
    for (size_t i = 0; i < tables.size(); ++i) {
        tables[i]->endReading();
        tables[i]->readFields = std::move(reads[i]);
        tables[i]->query = query.get();
    }
    out = std::move(query);
    return Outcome::ok();
}

Outcome CTlxQuery::advance(bool *row) {
    *row = false;
    CTlxTable &first = *tables_[0];
    std::string why;
    std::vector<std::string> cells;
    for (;;) {
        CTlxTableReader::Read r = reader_.next(cells, &why);
        if (r == CTlxTableReader::Read::Error)
            return Outcome::error(first.schema().file + ", " + why);
        if (r == CTlxTableReader::Read::End) {
            for (CTlxTable *t : tables_) {
                t->row.clear();
                t->hasRow = false;
            }
            return Outcome::ok();
        }
        // The header row of the first table is skipped only on the very first read.
        if (!started_) {
            started_ = true;
            if (first.schema().header)
                continue;
        }
        break;
    }
    if (cells.size() > first.schema().columns.size())
        return Outcome::error(first.schema().file + ", line " + std::to_string(reader_.line()) +
                              ": more cells than the table has columns");
    first.row = std::move(cells);
    first.hasRow = true;
    // Tables are filled in order, and each link's from is lower than j, so its row is already set
    // for this pass. When it has none, or no row matches the key, table j has no row and its cells
    // read as null.
    for (size_t j = 1; j < tables_.size(); ++j) {
        const Link &link = links_[j - 1];
        CTlxTable &from = *tables_[link.from];
        CTlxTable &to = *tables_[j];
        to.hasRow = false;
        to.row.clear();
        if (!from.hasRow)
            continue;
        auto found = loaded_[j - 1].index.find(keyOf(link.from, from.row, link.fromCols));
        if (found != loaded_[j - 1].index.end()) {
            // The matched row is copied, so the loaded row stays in place for later lookups.
            to.row = loaded_[j - 1].rows[found->second];
            to.hasRow = true;
        }
    }
    *row = true;
    return Outcome::ok();
}

} // namespace tlx
