// Builders and readers of the engine records of the driver interface, field
// by field, as the engine stand-in and the drivers' tests make them. Texts
// are the bytes the driver sees (narrow text in the ANSI code page); the
// caller converts.
#pragma once

#include "qkengine/sqldriver.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qkeng {

// The four texts of a logon record.
struct LogonTexts {
    std::string serverType, serverName, databaseName, userName;
    bool operator==(const LogonTexts &) const = default;
};

// A text of a fixed field: up to its NUL, at most the field's size.
std::string fieldText(const char *field, size_t size);
// Copies text into a zero-filled field of size bytes (at most size - 1 and a
// NUL); false when it does not fit.
bool setFieldText(char *field, size_t size, std::string_view text);

// A logon record of four texts; false with *error naming the field that
// holds more than 254 characters.
bool buildLogonRecord(const LogonTexts &texts, SQLLogonRecord &record, std::string *error = nullptr);
// The texts of a logon record, each up to its NUL or 255 bytes.
LogonTexts readLogonRecord(const SQLLogonRecord &record);

// The bytes of a logon options record whose size word is size: at least the
// 12 bytes of SQLLogonOptions, more for a larger size; the prompt mode is
// written when the record is large enough to hold it (size of 8 or more).
std::vector<uint8_t> buildLogonOptions(uint16_t size, uint16_t promptMode);

// A table-list filter; false when the pattern holds more than 128 bytes.
bool buildTableListFilter(std::string_view pattern, bool ask, SQLTableListFilter &filter);

struct JoinOption {
    uint16_t joinType;
    std::string name;
    bool operator==(const JoinOption &) const = default;
};
// A join option, its name up to its NUL or 255 bytes.
JoinOption readJoinOption(const SQLJoinOptionRecord &record);

// The memo cell at a place of a read buffer (no alignment needed), and back.
SQLMemoCell memoCellAt(const void *buffer);
void putMemoCell(void *buffer, const SQLMemoCell &cell);

// What the engine asks of a table record before a build: every field in the
// read buffer, one after the other from offset 0, none in the index buffer.
// Sets the flags, offsets and counts; the read buffer's size.
size_t layoutReadBuffer(SQLTableRecord &record);

// The position of a field of a table record by name (ASCII case ignored), or
// -1.
int fieldIndex(const SQLTableRecord &record, std::string_view name);

// A link record between two table records on pairs of field names; false
// with *error naming a field the record lacks, or a pair count of 0 or over
// 10.
bool buildLinkRecord(SQLTableRecord *first, SQLTableRecord *second,
                     const std::vector<std::pair<std::string, std::string>> &pairs, uint16_t joinType,
                     SQLLinkRecord &link, std::string *error = nullptr);

// A table-information record naming one table (its texts point at name).
SQLTableInfoRecord tableInfoRecord(char *name);

// A value of a read buffer, decoded by its engine type.
struct FieldValue {
    enum class Kind { Null, Number, Boolean, Text, Memo, Date, DateTime, Bytes } kind = Kind::Null;
    double number = 0;  // Number (the engine's value / 100 for Number and Currency), Boolean
    std::string text;   // Text (up to its NUL), Date ("yyyy-mm-dd"), DateTime, Bytes (hex)
    SQLMemoCell memo{}; // Memo
};
FieldValue decodeValue(const SQLFieldRecord &field, const void *at, bool null);

// ---- Records of a build, with the storage they point into ----------------

// A field of a table record as the driver describes it and the engine
// completes it.
struct FieldSpec {
    std::string name;
    uint16_t type = SQL_TYPE_UNKNOWN; // engine type
    uint16_t length = 0;              // engine length
    uint16_t nativeType = 0;          // ERP type
    uint16_t nativeLength = 0;
    bool read = false;  // in the read buffer
    bool index = false; // in the index buffer
};

// An engine value of a range entry or a lookup: the bytes of its engine type.
using EngineValue = std::vector<uint8_t>;
// The day number of a date, or -1 for one that does not exist.
int32_t dayNumberOf(int year, int month, int day);
EngineValue numberValue(double value); // Number: the value times 100 is stored
EngineValue dateValue(int32_t dayNumber);
EngineValue textValue(std::string_view text);
EngineValue dateTimeValue(int32_t dayNumber, int32_t seconds);

struct RangeEntrySpec {
    std::optional<EngineValue> low;
    bool lowInclusive = true;
    std::optional<EngineValue> high;
    bool highInclusive = true;
};

// Every record of one build request and the storage behind its pointers.
// Pointers handed out stay valid as long as the object.
class BuildRecords {
  public:
    BuildRecords() = default;
    BuildRecords(const BuildRecords &) = delete;
    BuildRecords &operator=(const BuildRecords &) = delete;

    // A table record: the fields with their buffer offsets laid out one
    // after the other (read and index buffers apart), the counts set to the
    // number of flagged fields; an empty link-field record for it.
    SQLTableRecord *addTable(const std::string &alias, const std::vector<FieldSpec> &fields);
    // The link fields of a table for record lookups: index entries of its
    // non-memo fields as the driver reports them, and the numbers of the
    // entries of the named fields. False for a name the table lacks.
    bool setLinkFields(SQLTableRecord *table, const std::vector<std::string> &fields,
                       std::string *error = nullptr);
    // A link on pairs of field names; false with *error as buildLinkRecord.
    bool addLink(SQLTableRecord *first, SQLTableRecord *second,
                 const std::vector<std::pair<std::string, std::string>> &pairs, uint16_t joinType,
                 std::string *error = nullptr);
    SQLRangeRecord *addRange(const std::string &alias, const std::string &field, uint16_t valueType,
                             bool include, const std::vector<RangeEntrySpec> &entries);
    // Selection nodes: a leaf over a range record's index, and AND/OR (or
    // any other kind) over children.
    SQLSelectionNode *leaf(uint16_t rangeIndex);
    SQLSelectionNode *node(uint16_t kind, const std::vector<SQLSelectionNode *> &children);
    void addSort(const std::string &alias, const std::string &field, bool ascending);
    struct Overrides {
        bool dropTables = false, dropCondition = false, dropSort = false;
        std::optional<std::string> beforeTables, afterTables, beforeCondition, afterCondition, beforeSort,
            afterSort;
    };
    SQLClauseOverride *setOverrides(const Overrides &overrides);
    SQLExpressionField *addExpressionField(const std::string &name, bool onServer, uint16_t type,
                                           uint16_t length, uint16_t bufferOffset);
    SQLExpressionDefinition *addExpressionDefinition(const std::string &name, const std::string &expression);

    std::vector<SQLTableRecord *> tables;
    std::vector<SQLLinkFieldRecord *> linkFields;
    std::vector<SQLLinkRecord *> links;
    std::vector<SQLRangeRecord *> ranges;
    std::vector<SQLExpressionField *> expressionFields;
    std::vector<SQLExpressionDefinition *> expressionDefinitions;
    SQLSortList sort{};
    SQLClauseOverride *overrides = nullptr;
    SQLSelectionNode *selection = nullptr;
    // Sizes of the read and index buffers of each table.
    std::vector<size_t> readSizes, indexSizes;

  private:
    char *keep(const std::string &text);
    std::deque<std::string> texts_;
    std::deque<std::vector<uint8_t>> bytes_;
    std::deque<SQLTableRecord> tableStore_;
    std::deque<std::vector<SQLFieldRecord>> fieldStore_;
    std::deque<SQLLinkRecord> linkStore_;
    std::deque<SQLRangeRecord> rangeStore_;
    std::deque<std::vector<SQLRangeEntry>> entryStore_;
    std::deque<SQLSelectionNode> nodeStore_;
    std::deque<std::vector<SQLSelectionNode *>> childStore_;
    std::vector<SQLSortEntry> sortStore_;
    std::deque<SQLClauseOverride> overrideStore_;
    std::deque<SQLExpressionField> exprStore_;
    std::deque<SQLExpressionDefinition> defStore_;
    std::deque<std::vector<SQLIndexEntry>> indexStore_;
    std::deque<std::vector<uint16_t>> keyStore_;
};

} // namespace qkeng
