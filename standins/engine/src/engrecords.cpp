/*
 * Converts between the fixed-size, NUL-terminated text fields and binary layouts of the driver
 * interface's records and plain C++ values. The free functions fill or read one record at a time:
 * logon texts and options, table-list filters, join options, memo cells, link records and
 * read-buffer values decoded by engine type. The value encoders work the other way and give the
 * engine bytes for range entries and lookups. BuildRecords collects every record of one build
 * request. Its add methods append to stores whose existing elements stay in place, so the pointers
 * they return and push onto the public vectors stay valid while more records are added.
 */
#include "engrecords.h"

#include "stime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qkeng {

// Stops at the first NUL inside the field, or takes all size bytes when there is none, so a field
// filled to its last byte still gives its text without reading past the field.
std::string fieldText(const char *field, size_t size) {
    const char *end = static_cast<const char *>(std::memchr(field, '\0', size));
    return std::string(field, end ? static_cast<size_t>(end - field) : size);
}

// Needs room for a terminating NUL, so a text of size - 1 bytes fits and one of size bytes does
// not. When the text does not fit, the field is left untouched. Otherwise the whole field is
// zero-filled first, so no bytes of an earlier, longer text remain after the new NUL.
bool setFieldText(char *field, size_t size, std::string_view text) {
    if (text.size() >= size)
        return false;
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
    return true;
}

// Fills the fields in the order of the table below, each with its record field, its source text
// and its name for the error message. The first text that does not fit stops the loop, so the
// fields before it are already written and the fields after it keep their old contents.
bool buildLogonRecord(const LogonTexts &texts, SQLLogonRecord &record, std::string *error) {
    const struct {
        char *field;
        const std::string &text;
        const char *name;
    } fields[] = {{record.serverType, texts.serverType, "serverType"},
                  {record.serverName, texts.serverName, "serverName"},
                  {record.databaseName, texts.databaseName, "databaseName"},
                  {record.userName, texts.userName, "userName"}};
    for (const auto &f : fields)
        if (!setFieldText(f.field, SQL_LOGON_FIELD_SIZE, f.text)) {
            if (error)
                *error = std::string(f.name) + " holds more than 254 bytes";
            return false;
        }
    return true;
}

// Reads each field through fieldText, so a field without a NUL gives all SQL_LOGON_FIELD_SIZE
// bytes instead of running on into the next field.
LogonTexts readLogonRecord(const SQLLogonRecord &record) {
    return {fieldText(record.serverType, SQL_LOGON_FIELD_SIZE),
            fieldText(record.serverName, SQL_LOGON_FIELD_SIZE),
            fieldText(record.databaseName, SQL_LOGON_FIELD_SIZE),
            fieldText(record.userName, SQL_LOGON_FIELD_SIZE)};
}

// Allocates at least sizeof(SQLLogonOptions) bytes even for a smaller size, so the size word can
// always be written, but stores the size as requested, which lets a caller describe a short or a
// long record. put16 writes little-endian one byte at a time, so no aligned access is needed.
std::vector<uint8_t> buildLogonOptions(uint16_t size, uint16_t promptMode) {
    std::vector<uint8_t> bytes(std::max<size_t>(size, sizeof(SQLLogonOptions)), 0);
    auto put16 = [&](size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(offsetof(SQLLogonOptions, size), size);
    // The prompt mode is written only when the stated size covers both of its bytes; a smaller
    // size leaves those bytes zero.
    if (size >= offsetof(SQLLogonOptions, promptMode) + sizeof(uint16_t))
        put16(offsetof(SQLLogonOptions, promptMode), promptMode);
    return bytes;
}

bool buildTableListFilter(std::string_view pattern, bool ask, SQLTableListFilter &filter) {
    // Resets the whole filter first, so a pattern that does not fit leaves the filter all zeros
    // with ask unset.
    filter = SQLTableListFilter{};
    if (!setFieldText(filter.pattern, sizeof filter.pattern, pattern))
        return false;
    filter.ask = ask ? 1 : 0;
    return true;
}

JoinOption readJoinOption(const SQLJoinOptionRecord &record) {
    return {record.joinType, fieldText(record.name, sizeof record.name)};
}

// Uses memcpy because the cell can sit at any offset of a read buffer, where a cast pointer could
// be misaligned.
SQLMemoCell memoCellAt(const void *buffer) {
    SQLMemoCell cell;
    std::memcpy(&cell, buffer, sizeof cell);
    return cell;
}

void putMemoCell(void *buffer, const SQLMemoCell &cell) { std::memcpy(buffer, &cell, sizeof cell); }

// Packs every field back to back by its engine length. For example, fields of lengths 4, 10 and 8
// get offsets 0, 4 and 14, and the function returns 22. Each offset is cast to uint16_t, so the
// layout assumes the running total stays within 65535. The index-buffer flags, offsets and count
// are cleared.
size_t layoutReadBuffer(SQLTableRecord &record) {
    size_t offset = 0;
    for (uint16_t i = 0; i < record.fieldCount; ++i) {
        SQLFieldRecord &f = record.fields[i];
        f.inReadBuffer = 1;
        f.readOffset = static_cast<uint16_t>(offset);
        f.inIndexBuffer = 0;
        f.indexOffset = 0;
        offset += f.length;
    }
    record.readCount = record.fieldCount;
    record.indexCount = 0;
    return offset;
}

// Lengths are compared first, so std::equal never reads past either text. Fields with a null name
// are skipped. Only ASCII A to Z are folded to lower case; every other byte must match exactly.
// The first match wins, so with duplicate names the lower position is returned.
int fieldIndex(const SQLTableRecord &record, std::string_view name) {
    for (uint16_t i = 0; i < record.fieldCount; ++i) {
        const char *field = record.fields[i].name;
        if (field != nullptr && std::strlen(field) == name.size() &&
            std::equal(name.begin(), name.end(), field, [](char a, char b) {
                auto lower = [](char c) {
                    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                };
                return lower(a) == lower(b);
            }))
            return i;
    }
    return -1;
}

// Resets link first. A pair count outside 1 to 10 is rejected before any pair array is touched. On
// a missing field the link already holds its tables, joinType and the pairs resolved so far, but
// pairCount stays 0.
bool buildLinkRecord(SQLTableRecord *first, SQLTableRecord *second,
                     const std::vector<std::pair<std::string, std::string>> &pairs, uint16_t joinType,
                     SQLLinkRecord &link, std::string *error) {
    link = SQLLinkRecord{};
    if (pairs.empty() || pairs.size() > 10) {
        if (error)
            *error = "a link has 1 to 10 field pairs";
        return false;
    }
    link.first = first;
    link.second = second;
    link.joinType = joinType;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Both table pointers are dereferenced without a check, so they must point at table
        // records.
        int a = fieldIndex(*first, pairs[i].first), b = fieldIndex(*second, pairs[i].second);
        if (a < 0 || b < 0) {
            if (error)
                *error = "no field " + (a < 0 ? pairs[i].first : pairs[i].second) + " to link on";
            return false;
        }
        link.firstFields[i] = static_cast<uint16_t>(a);
        link.secondFields[i] = static_cast<uint16_t>(b);
    }
    // Set only after every pair has resolved, so a link that failed never reports pairs.
    link.pairCount = static_cast<uint16_t>(pairs.size());
    return true;
}

// Both texts point at the caller's buffer without a copy, so the buffer must outlive the record.
// size carries the record's own size.
SQLTableInfoRecord tableInfoRecord(char *name) {
    SQLTableInfoRecord info{};
    info.size = sizeof info;
    info.tableName = name;
    info.fullName = name;
    info.kind = 100;
    return info;
}

namespace {

// Turns a day number into a date through SDate and prints it zero-padded, so a year below 1000
// shows leading zeros, as in 0999-01-02.
std::string dateText(int32_t dayNumber) {
    int16_t year = 0;
    uint8_t month = 0, day = 0;
    SDate::fromDayNumber(dayNumber).getYMD(year, month, day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// Splits seconds since midnight into hours, minutes and seconds: 3725 gives 01:02:05. Hours are
// not wrapped, so 90000 prints 25:00:00.
std::string timeText(int32_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// Reads through memcpy, so the value may sit at any offset of a buffer.
template <typename T> T load(const void *at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

// A null flag or a null address gives a Null value. Each typed case checks the field's declared
// length first and falls through to the hex dump when the field is too short, so no value is read
// past field.length.
FieldValue decodeValue(const SQLFieldRecord &field, const void *at, bool null) {
    FieldValue v;
    if (null || at == nullptr)
        return v;
    auto fits = [&](size_t n) { return field.length >= n; };
    switch (field.type) {
    case SQL_TYPE_INT8S:
    case SQL_TYPE_INT8U:
    case SQL_TYPE_INT16S:
    case SQL_TYPE_INT16U:
    case SQL_TYPE_INT32S:
    case SQL_TYPE_INT32U: {
        // sizes is indexed by field.type, and signedness comes from an even field.type. These six
        // cases therefore assume the integer type codes run from 0 to 5 in this order, with the
        // signed ones even.
        static const size_t sizes[] = {1, 1, 2, 2, 4, 4};
        size_t n = sizes[field.type];
        if (!fits(n))
            break;
        v.kind = FieldValue::Kind::Number;
        bool isSigned = field.type % 2 == 0;
        // Widens into int64_t, so an unsigned 32-bit value such as 4294967295 keeps its magnitude
        // before the conversion to double.
        int64_t value = 0;
        if (n == 1)
            value = isSigned ? load<int8_t>(at) : load<uint8_t>(at);
        else if (n == 2)
            value = isSigned ? load<int16_t>(at) : load<uint16_t>(at);
        else
            value = isSigned ? load<int32_t>(at) : load<uint32_t>(at);
        v.number = static_cast<double>(value);
        return v;
    }
    case SQL_TYPE_NUMBER:
    case SQL_TYPE_CURRENCY:
        if (!fits(8))
            break;
        v.kind = FieldValue::Kind::Number;
        // The stored double is the value times 100, so a stored 12345.0 decodes to 123.45.
        v.number = load<double>(at) / 100.0;
        return v;
    case SQL_TYPE_BOOLEAN:
        if (!fits(1))
            break;
        v.kind = FieldValue::Kind::Boolean;
        // True when the first byte is non-zero, or when the field has two bytes and its 16-bit
        // word is non-zero. The result is kept in number as 1 or 0.
        v.number = *static_cast<const uint8_t *>(at) != 0 || (fits(2) && load<uint16_t>(at) != 0);
        return v;
    case SQL_TYPE_DATE:
        if (!fits(4))
            break;
        v.kind = FieldValue::Kind::Date;
        v.text = dateText(load<int32_t>(at));
        return v;
    case SQL_TYPE_TIME:
        if (!fits(4))
            break;
        // A time is reported with the Date kind, its text in the form hh:mm:ss.
        v.kind = FieldValue::Kind::Date;
        v.text = timeText(load<int32_t>(at));
        return v;
    case SQL_TYPE_DATETIME:
        if (!fits(8))
            break;
        v.kind = FieldValue::Kind::DateTime;
        // The day number is in the first four bytes and the seconds in the next four; the two
        // texts are joined by a space.
        v.text =
            dateText(load<int32_t>(at)) + " " + timeText(load<int32_t>(static_cast<const char *>(at) + 4));
        return v;
    case SQL_TYPE_STRING:
        v.kind = FieldValue::Kind::Text;
        // Needs no length check, because fieldText stops at field.length even when there is no
        // NUL.
        v.text = fieldText(static_cast<const char *>(at), field.length);
        return v;
    case SQL_TYPE_PERSMEMO:
        if (!fits(sizeof(SQLMemoCell)))
            break;
        v.kind = FieldValue::Kind::Memo;
        v.memo = memoCellAt(at);
        return v;
    default:
        break;
    }
    // Unknown types and fields too short for their type end here as lowercase hex of all
    // field.length bytes; for example, bytes 0x0A and 0xFF give 0aff.
    v.kind = FieldValue::Kind::Bytes;
    static const char hex[] = "0123456789abcdef";
    for (uint16_t i = 0; i < field.length; ++i) {
        auto b = static_cast<const uint8_t *>(at)[i];
        v.text += hex[b >> 4];
        v.text += hex[b & 15];
    }
    return v;
}

} // namespace qkeng

namespace qkeng {

// Out-of-range parts are rejected before they are narrowed to int16_t and uint8_t, so truncation
// cannot turn, say, month 257 into 1. SDate then rejects dates that do not exist, such as 31
// April.
int32_t dayNumberOf(int year, int month, int day) {
    if (year < -4713 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31)
        return -1;
    SDate date(static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day));
    return date.IsValid() ? date.getDayNumber() : -1;
}

EngineValue numberValue(double value) {
    EngineValue v(8);
    // Scales by 100 to mirror decodeValue, so 1.5 is stored as 150.0.
    double stored = value * 100.0;
    std::memcpy(v.data(), &stored, 8);
    return v;
}

EngineValue dateValue(int32_t dayNumber) {
    EngineValue v(4);
    std::memcpy(v.data(), &dayNumber, 4);
    return v;
}

// The text's bytes followed by a NUL, so "ab" gives three bytes.
EngineValue textValue(std::string_view text) {
    EngineValue v(text.begin(), text.end());
    v.push_back(0);
    return v;
}

// Uses the layout that decodeValue reads for a date-time: the day number in bytes 0 to 3 and the
// seconds in bytes 4 to 7.
EngineValue dateTimeValue(int32_t dayNumber, int32_t seconds) {
    EngineValue v(8);
    std::memcpy(v.data(), &dayNumber, 4);
    std::memcpy(v.data() + 4, &seconds, 4);
    return v;
}

// Copies the text into a deque, whose existing elements stay in place on emplace_back, so the
// returned pointer stays valid and NUL-terminated for the object's life.
char *BuildRecords::keep(const std::string &text) { return texts_.emplace_back(text).data(); }

// Read offsets advance by engine length and index offsets by native length, each only over flagged
// fields, while native offsets advance over every field. For example, A (length 4, native 2, read)
// and B (length 8, native 6, read and index) get read offsets 0 and 4, giving a read size of 12.
// They get native offsets 0 and 2, and B's index offset is 0, giving an index size of 6.
SQLTableRecord *BuildRecords::addTable(const std::string &alias, const std::vector<FieldSpec> &fields) {
    auto &records = fieldStore_.emplace_back(fields.size());
    SQLTableRecord &table = tableStore_.emplace_back();
    table = SQLTableRecord{};
    table.alias = keep(alias);
    table.fieldCount = static_cast<uint16_t>(fields.size());
    table.fields = records.data();
    size_t readOffset = 0, indexOffset = 0, nativeOffset = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldSpec &f = fields[i];
        SQLFieldRecord &r = records[i];
        r = SQLFieldRecord{};
        r.name = keep(f.name);
        r.type = f.type;
        r.length = f.length;
        r.nativeType = f.nativeType;
        r.nativeLength = f.nativeLength;
        r.nativeOffset = static_cast<uint16_t>(nativeOffset);
        nativeOffset += f.nativeLength;
        r.description = keep(f.name);
        if (f.read) {
            r.inReadBuffer = 1;
            r.readOffset = static_cast<uint16_t>(readOffset);
            readOffset += f.length;
            ++table.readCount;
        }
        if (f.index) {
            r.inIndexBuffer = 1;
            r.indexOffset = static_cast<uint16_t>(indexOffset);
            indexOffset += f.nativeLength;
            ++table.indexCount;
        }
    }
    // Keeps tables, linkFields, readSizes and indexSizes parallel, one entry per table.
    // setLinkFields later replaces the empty link-field record at the same position.
    tables.push_back(&table);
    auto &link = bytes_.emplace_back(SQLLinkFieldRecord::sizeFor(0), 0);
    linkFields.push_back(reinterpret_cast<SQLLinkFieldRecord *>(link.data()));
    readSizes.push_back(readOffset);
    indexSizes.push_back(indexOffset);
    return &table;
}

// Finds the table's position among tables by pointer; a record not added here fails without error
// text.
bool BuildRecords::setLinkFields(SQLTableRecord *table, const std::vector<std::string> &fields,
                                 std::string *error) {
    size_t t = 0;
    while (t < tables.size() && tables[t] != table)
        ++t;
    if (t == tables.size())
        return false;
    // The driver's index entries: one per field that is not a memo, in order.
    auto &entries = indexStore_.emplace_back();
    std::vector<int> entryOf(table->fieldCount, -1);
    for (uint16_t i = 0; i < table->fieldCount; ++i) {
        uint16_t type = table->fields[i].type;
        // Fields of types 12 to 14 get no index entry. entryOf maps each field position to its
        // entry number, so for fields A, a skipped field, and B, the entries are A→0 and B→1, and
        // naming B stores 1.
        if (type >= 12 && type <= 14)
            continue;
        auto &key = keyStore_.emplace_back(1, i);
        SQLIndexEntry entry{};
        entry.keyCount = 1;
        entry.keyFields = key.data();
        entry.flags1[2] = entry.flags1[3] = 1;
        entry.flags2[0] = entry.flags2[1] = 1;
        entryOf[i] = static_cast<int>(entries.size());
        entries.push_back(entry);
    }
    // The record lives in a byte buffer of sizeFor(fields.size()) bytes, so it has room for one
    // index number per named field. The numbers are copied to offsetof(indexNumbers) + 2 * i and
    // are not assigned through the member.
    auto &bytes = bytes_.emplace_back(SQLLinkFieldRecord::sizeFor(fields.size()), 0);
    auto *record = reinterpret_cast<SQLLinkFieldRecord *>(bytes.data());
    record->indexEntries = entries.data();
    record->indexCount = static_cast<uint16_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        int f = fieldIndex(*table, fields[i]);
        // On failure the entries and bytes already stored stay in place, but linkFields[t] keeps
        // the record it had before.
        if (f < 0 || entryOf[size_t(f)] < 0) {
            if (error)
                *error = "no index entry for " + fields[i];
            return false;
        }
        uint16_t number = static_cast<uint16_t>(entryOf[size_t(f)]);
        std::memcpy(reinterpret_cast<uint8_t *>(record) + offsetof(SQLLinkFieldRecord, indexNumbers) + 2 * i,
                    &number, 2);
    }
    linkFields[t] = record;
    return true;
}

bool BuildRecords::addLink(SQLTableRecord *first, SQLTableRecord *second,
                           const std::vector<std::pair<std::string, std::string>> &pairs, uint16_t joinType,
                           std::string *error) {
    // Emplaced first, so buildLinkRecord writes straight into stable storage. It is popped again
    // on failure, so links only ever points at complete records.
    SQLLinkRecord &link = linkStore_.emplace_back();
    if (!buildLinkRecord(first, second, pairs, joinType, link, error)) {
        linkStore_.pop_back();
        return false;
    }
    links.push_back(&link);
    return true;
}

// Bound bytes are copied into bytes_, so the entry pointers outlive the caller's specs; a missing
// bound leaves its pointer null. An empty list gives entries nullptr instead of the data pointer
// of an empty vector.
SQLRangeRecord *BuildRecords::addRange(const std::string &alias, const std::string &field, uint16_t valueType,
                                       bool include, const std::vector<RangeEntrySpec> &entries) {
    auto &stored = entryStore_.emplace_back(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SQLRangeEntry &e = stored[i];
        e = SQLRangeEntry{};
        if (entries[i].low)
            e.low = bytes_.emplace_back(*entries[i].low).data();
        e.lowInclusive = entries[i].lowInclusive ? 1 : 0;
        if (entries[i].high)
            e.high = bytes_.emplace_back(*entries[i].high).data();
        e.highInclusive = entries[i].highInclusive ? 1 : 0;
    }
    SQLRangeRecord &range = rangeStore_.emplace_back();
    range = SQLRangeRecord{};
    range.alias = keep(alias);
    range.field = keep(field);
    range.valueType = valueType;
    range.include = include ? 1 : 0;
    range.entryCount = static_cast<uint16_t>(entries.size());
    range.entries = entries.empty() ? nullptr : stored.data();
    ranges.push_back(&range);
    return &range;
}

SQLSelectionNode *BuildRecords::leaf(uint16_t rangeIndex) {
    SQLSelectionNode &n = nodeStore_.emplace_back();
    // A leaf has no children; its count slot carries the range index.
    n = SQLSelectionNode{SQL_NODE_LEAF, rangeIndex, nullptr};
    return &n;
}

SQLSelectionNode *BuildRecords::node(uint16_t kind, const std::vector<SQLSelectionNode *> &children) {
    // The child list is copied into childStore_, so the array outlives the caller's vector.
    auto &stored = childStore_.emplace_back(children);
    SQLSelectionNode &n = nodeStore_.emplace_back();
    n = SQLSelectionNode{kind, static_cast<uint16_t>(children.size()), stored.data()};
    return &n;
}

// sortStore_ is a vector, so a push_back can move its entries. The pointer and count in sort are
// therefore refreshed on every call, and an earlier copy of sort.entries is stale after a later
// addSort.
void BuildRecords::addSort(const std::string &alias, const std::string &field, bool ascending) {
    sortStore_.push_back(SQLSortEntry{keep(field), keep(alias), static_cast<uint16_t>(ascending ? 1 : 0)});
    sort.entries = sortStore_.data();
    sort.count = static_cast<uint16_t>(sortStore_.size());
}

// Texts that are absent stay null. A second call points overrides at the new record, while the
// older one stays stored.
SQLClauseOverride *BuildRecords::setOverrides(const Overrides &o) {
    SQLClauseOverride &r = overrideStore_.emplace_back();
    r = SQLClauseOverride{};
    auto text = [&](const std::optional<std::string> &t) { return t ? keep(*t) : nullptr; };
    r.dropTables = o.dropTables;
    r.beforeTables = text(o.beforeTables);
    r.afterTables = text(o.afterTables);
    r.dropCondition = o.dropCondition;
    r.beforeCondition = text(o.beforeCondition);
    r.afterCondition = text(o.afterCondition);
    r.dropSort = o.dropSort;
    r.beforeSort = text(o.beforeSort);
    r.afterSort = text(o.afterSort);
    overrides = &r;
    return &r;
}

// bufferOffset is stored as given; the caller lays out the expression buffer.
SQLExpressionField *BuildRecords::addExpressionField(const std::string &name, bool onServer, uint16_t type,
                                                     uint16_t length, uint16_t bufferOffset) {
    SQLExpressionField &f = exprStore_.emplace_back();
    f = SQLExpressionField{};
    f.name = keep(name);
    f.onServer = onServer ? 1 : 0;
    f.type = type;
    f.length = length;
    f.bufferOffset = bufferOffset;
    expressionFields.push_back(&f);
    return &f;
}

SQLExpressionDefinition *BuildRecords::addExpressionDefinition(const std::string &name,
                                                               const std::string &expression) {
    SQLExpressionDefinition &d = defStore_.emplace_back();
    d = SQLExpressionDefinition{};
    d.name = keep(name);
    d.expression = keep(expression);
    expressionDefinitions.push_back(&d);
    return &d;
}

} // namespace qkeng
