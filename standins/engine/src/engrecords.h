// Builders and readers of the engine records of the driver interface, field
// by field, as the engine stand-in and the drivers' tests make them. Texts
// are the bytes the driver sees (narrow text in the ANSI code page); the
// caller converts.
#pragma once

#include "qkengine/sqldriver.h"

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

} // namespace qkeng
