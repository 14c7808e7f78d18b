// TLXOdbc's connections, open tables and the reading of a table or a chain of
// tables linked on their keys. The exported entries (tlxapi.cpp) check their
// handles and arguments and call in here; nothing here calls an exported name.
#pragma once

#include "tlxschema.h"
#include "tlxtable.h"
#include "tlxvalue.h"

#include "qkengine/sqldriver.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tlx {

// An outcome: an engine result and the text for the error-text buffer.
struct Outcome {
    SQLResult result = SQL_OK;
    std::string text;
    static Outcome ok() { return {}; }
    static Outcome error(std::string why) { return {SQL_ERROR, std::move(why)}; }
};

class CTlxConnection {
  public:
    // Logs on with a connect text "FILEDSN=<path>": reads the data-source file
    // and the folder's schema.ini.
    static Outcome logon(const std::string &connectText, std::unique_ptr<CTlxConnection> &out);

    const std::string &folder() const { return folder_; }
    // The tables of the folder's schema.ini as it is now (a text driver reads
    // it when asked, so tables made after the logon are found): none without
    // the file.
    Outcome tables(std::vector<SchemaTable> &out) const;
    // The table of a name, with or without its ".csv" (case ignored).
    Outcome findTable(std::string_view name, SchemaTable &out) const;
    const ValueFormat &format() const { return format_; }
    uint16_t threadSafeMode = 0;

  private:
    std::string folder_;
    ValueFormat format_;
};

class CTlxQuery;

// One field the engine reads, as its table record asks.
struct ReadField {
    size_t column;   // in the schema table
    uint16_t type;   // engine type
    uint16_t length; // engine length
    uint16_t offset; // in the read buffer
};

class CTlxTable {
  public:
    CTlxTable(CTlxConnection &connection, SchemaTable schema, std::string alias, uint16_t openValue);
    ~CTlxTable();

    CTlxConnection &connection() const { return connection_; }
    const SchemaTable &schema() const { return schema_; }
    const std::string &alias() const { return alias_; }
    std::string path() const;

    // A new table record (freeTableRecord frees it); null when out of memory.
    SQLTableRecord *makeTableRecord() const;

    // Reading: the query this table is part of (the first table owns it).
    CTlxQuery *query = nullptr;
    std::unique_ptr<CTlxQuery> ownedQuery;
    std::vector<ReadField> readFields;
    // The current row (empty when none: past the end or no matching row).
    std::vector<std::string> row;
    bool hasRow = false;

    // Writes the current row's read fields into the engine's buffer and null
    // flags; memo cells point into the memo store.
    void copyRow(void *buffer, uint16_t *nulls);
    // The text of a memo cell this table handed out; false for a cell it did
    // not hand out.
    bool memoText(const SQLMemoCell &cell, std::string &text) const;
    void endReading();

  private:
    CTlxConnection &connection_;
    SchemaTable schema_;
    std::string alias_;
    uint16_t openValue_;
    std::string memos_; // the memo cells' texts of this reading
};

// The engine type and length of a column.
void engineType(const SchemaColumn &column, uint16_t &type, uint16_t &length);
void freeTableRecord(SQLTableRecord *record);

// The tables of one build: the first is read from its file row by row; every
// other one is loaded and found by the key it is linked on.
class CTlxQuery {
  public:
    // Builds the reading of the tables from the engine's records.
    static Outcome build(const std::vector<CTlxTable *> &tables, SQLTableRecord **records,
                         SQLLinkRecord **links, uint16_t linkCount, std::unique_ptr<CTlxQuery> &out);
    ~CTlxQuery();

    // The next row of the first table and the matching rows of the others;
    // *row false at the end.
    Outcome advance(bool *row);
    const std::vector<CTlxTable *> &tables() const { return tables_; }
    // The tables no longer point at this query (its owner still holds it).
    void detach();

  private:
    struct Link {
        size_t from;                  // an earlier table of the build
        std::vector<size_t> fromCols; // its columns
        std::vector<size_t> toCols;   // this table's columns
    };
    struct Loaded {
        std::vector<std::vector<std::string>> rows;
        std::unordered_multimap<std::string, size_t> index; // key text to row
    };
    std::string keyOf(size_t table, const std::vector<std::string> &row,
                      const std::vector<size_t> &cols) const;

    std::vector<CTlxTable *> tables_;
    std::vector<Link> links_;    // per table from 1 on (index - 1)
    std::vector<Loaded> loaded_; // per table from 1 on
    CTlxTableReader reader_;
    bool started_ = false;
};

} // namespace tlx
