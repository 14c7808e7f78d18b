// A small database driver for the engine stand-in's tests. It exports a
// subset of the interface (QK_FAKE_FULL adds the logon with options) and
// answers with interface version 1.QK_FAKE_MINOR. Its logon takes the
// password "s3cret"; a wrong one is refused with a text that repeats it, so
// the tests see that the stand-in never prints a password.
#include "qkengine/sqldriver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

// The object a successful logon allocates; SQLLogOffSQLServer deletes it through the handle.
struct SQLServerObject {
    std::string server;
};

namespace {

// Zero-fills the whole field, then copies at most size - 1 bytes, so the result always ends in a
// NUL; size must be at least 1. For example, a 300-byte text going into a 256-byte field keeps 255
// bytes.
void copyText(char *to, size_t size, const std::string &text) {
    std::memset(to, 0, size);
    std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

// The handle is cleared first, so each refusal leaves none: a null password gives SQL_FAILED, an
// empty one SQL_EMPTY_PASSWORD and a wrong one SQL_ERROR.
SQLResult logon(SQLLogonRecord *record, SQLServerHandle *server, const char *password,
                const SQLLogonOptions *options, char *errorText) {
    *server = nullptr;
    if (!password)
        return SQL_FAILED;
    if (!*password)
        return SQL_EMPTY_PASSWORD;
    if (std::strcmp(password, "s3cret") != 0) {
        // The error text quotes the password it was given, together with the user name read up to
        // 255 bytes.
        copyText(errorText, SQL_ERROR_TEXT_SIZE,
                 std::string("wrong password '") + password + "' for " +
                     std::string(record->userName, strnlen(record->userName, 255)));
        return SQL_ERROR;
    }
    // On success the server name gains ";100", so an empty name becomes ";100".
    std::string name(record->serverName, strnlen(record->serverName, 255));
    *server = new SQLServerObject{name};
    copyText(record->serverName, sizeof record->serverName, name + ";100");
    // Only the options logon passes options. databaseName then shows "size=N", with the prompt
    // mode added only when the size is at least 8, so size 6 gives just "size=6".
    if (options) {
        uint16_t size = options->size;
        std::string seen = "size=" + std::to_string(size);
        if (size >= 8)
            seen += " promptMode=" + std::to_string(options->promptMode);
        copyText(record->databaseName, sizeof record->databaseName, seen);
    }
    return SQL_OK;
}

} // namespace

// A QK_FAKE_MINOR of 0 reports 2.0; any other value reports 1.QK_FAKE_MINOR.
SQLResult PhysSQLVersionNumber(uint16_t *major, uint16_t *minor, void *) {
    *major = QK_FAKE_MINOR == 0 ? 2 : 1;
    *minor = QK_FAKE_MINOR;
    return SQL_OK;
}

SQLResult SQLInitPhysicalDatabase(char *) { return SQL_OK; }
SQLResult SQLTermPhysicalDatabase(void *) { return SQL_OK; }

// Capabilities 1 to 15 answer 1; every other number answers 3.
SQLResult SQLGetCapability(void *, void *, uint32_t capability, uint32_t *answer, void *) {
    *answer = capability >= 1 && capability <= 15 ? 1 : 3;
    return SQL_OK;
}

SQLResult SQLCanReadSortedOrder(uint16_t *answer, void *) {
    *answer = 1;
    return SQL_OK;
}

SQLResult SQLServerCompatible(uint16_t *a, uint16_t *b, uint16_t *c, void *) {
    *a = 1;
    *b = 1;
    *c = 0;
    return SQL_OK;
}

SQLResult SQLFetchDatabaseNameVer17(char **names, void *, uint16_t *count, void *, void *) {
    // The name is made by strdup, so SQLFreeDatabaseNameVer17 releases it with free; names must
    // have room for one slot.
    names[0] = strdup("Fake database");
    *count = 1;
    return SQL_OK;
}

SQLResult SQLFreeDatabaseNameVer17(char **names, uint16_t count, void *) {
    for (uint16_t i = 0; i < count; ++i) {
        free(names[i]);
        names[i] = nullptr;
    }
    return SQL_OK;
}

SQLResult SQLFetchDatabasebitmap(HMODULE *module, char **name, void *) {
    *module = reinterpret_cast<HMODULE>(1);
    *name = const_cast<char *>("FAKELOGO");
    return SQL_OK;
}

SQLResult SQLFreeDatabasebitmap(HMODULE *module, void *) {
    *module = nullptr;
    return SQL_OK;
}

// Makes up to capacity records with new, in table order, so a capacity of 1 gives only the equal
// join; SQLFreeJoinOptionInfo deletes them.
SQLResult SQLFetchJoinOptionInfo(SQLJoinOptionRecord **options, uint16_t capacity, uint16_t *count, void *) {
    const struct {
        uint16_t type;
        const char *name;
    } kOptions[] = {{SQL_JOIN_EQUAL, "Equal"}, {SQL_JOIN_GREATER, "Greater \xfc"}};
    *count = 0;
    for (const auto &o : kOptions) {
        if (*count == capacity)
            break;
        auto *record = new SQLJoinOptionRecord{};
        record->joinType = o.type;
        copyText(record->name, sizeof record->name, o.name);
        options[(*count)++] = record;
    }
    return SQL_OK;
}

SQLResult SQLFreeJoinOptionInfo(SQLJoinOptionRecord **options, uint16_t count, void *) {
    for (uint16_t i = 0; i < count; ++i) {
        delete options[i];
        options[i] = nullptr;
    }
    return SQL_OK;
}

// No SQLFreeQuoteCharInfoFromServer: the step names the missing entry.
SQLResult SQLGetQuoteCharInfoFromServer(SQLServerHandle, char **quote, void *) {
    // A static text, so nothing is allocated that a free entry would have to release.
    static char text[] = "\"";
    *quote = text;
    return SQL_OK;
}

SQLResult SQLLogOnSQLServerVer16(SQLLogonRecord *record, SQLServerHandle *server, char *password, uint16_t,
                                 char *errorText) {
    return logon(record, server, password, nullptr, errorText);
}

#if QK_FAKE_FULL
SQLResult SQLLogOnSQLServerWithExtendableOptions(SQLLogonRecord *record, SQLServerHandle *server,
                                                 char *password, uint16_t, const SQLLogonOptions *options,
                                                 char *errorText) {
    return logon(record, server, password, options, errorText);
}
#endif

SQLResult SQLLogOffSQLServer(SQLServerHandle server, char *) {
    // Deletes the object that logon allocated; deleting a null handle does nothing.
    delete server;
    return SQL_OK;
}
