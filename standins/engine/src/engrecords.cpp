#include "engrecords.h"

#include <algorithm>
#include <cstring>

namespace qkeng {

std::string fieldText(const char *field, size_t size) {
    const char *end = static_cast<const char *>(std::memchr(field, '\0', size));
    return std::string(field, end ? static_cast<size_t>(end - field) : size);
}

bool setFieldText(char *field, size_t size, std::string_view text) {
    if (text.size() >= size)
        return false;
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
    return true;
}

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

LogonTexts readLogonRecord(const SQLLogonRecord &record) {
    return {fieldText(record.serverType, SQL_LOGON_FIELD_SIZE),
            fieldText(record.serverName, SQL_LOGON_FIELD_SIZE),
            fieldText(record.databaseName, SQL_LOGON_FIELD_SIZE),
            fieldText(record.userName, SQL_LOGON_FIELD_SIZE)};
}

std::vector<uint8_t> buildLogonOptions(uint16_t size, uint16_t promptMode) {
    std::vector<uint8_t> bytes(std::max<size_t>(size, sizeof(SQLLogonOptions)), 0);
    auto put16 = [&](size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(offsetof(SQLLogonOptions, size), size);
    if (size >= offsetof(SQLLogonOptions, promptMode) + sizeof(uint16_t))
        put16(offsetof(SQLLogonOptions, promptMode), promptMode);
    return bytes;
}

bool buildTableListFilter(std::string_view pattern, bool ask, SQLTableListFilter &filter) {
    filter = SQLTableListFilter{};
    if (!setFieldText(filter.pattern, sizeof filter.pattern, pattern))
        return false;
    filter.ask = ask ? 1 : 0;
    return true;
}

JoinOption readJoinOption(const SQLJoinOptionRecord &record) {
    return {record.joinType, fieldText(record.name, sizeof record.name)};
}

SQLMemoCell memoCellAt(const void *buffer) {
    SQLMemoCell cell;
    std::memcpy(&cell, buffer, sizeof cell);
    return cell;
}

void putMemoCell(void *buffer, const SQLMemoCell &cell) { std::memcpy(buffer, &cell, sizeof cell); }

} // namespace qkeng
