/*
 * Runs a JSON script of driver calls against a table of driver entry points and prints one JSON
 * line per step. Builds, rows, lookups and failed reads print extra lines. parse first checks the
 * whole script against calls(): each step's keys and value types, and that the sessions and table
 * handles it names were logged on or opened by an earlier step. run then walks the steps with a
 * Context holding the driver's minor version, the live sessions and open tables, and the passwords
 * read so far. Each runner fills its output line and throws StepError to end just that step;
 * buffers given to the driver carry guard bytes or sentinel slots checked after the call, and
 * every printed line is scrubbed of passwords first.
 */
#include "engscript.h"

#include "engrecords.h"
#include "engvalues.h"

#include "qkwin/codepage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <type_traits>

namespace qkeng {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Guard bytes after every buffer the driver writes; a changed one means the
// driver wrote past the end.
constexpr size_t kGuard = 16;
// Every guard byte is set to this value, and a buffer counts as intact only while all of them
// still hold it.
constexpr unsigned char kGuardByte = 0xA5;
// Slots for the names of SQLFetchDatabaseNameVer17.
constexpr uint16_t kNameSlots = 16;
// Passwords this short are masked only where a whole text equals them.
constexpr size_t kMinScrubbed = 3;

// A zero-filled buffer of size bytes with guard bytes behind it.
class Guarded {
  public:
    // data() offers size usable zero bytes. kGuard bytes of kGuardByte follow them, and intact()
    // checks those bytes.
    explicit Guarded(size_t size) : size_(size), bytes_(size + kGuard, 0) {
        std::memset(bytes_.data() + size, kGuardByte, kGuard);
    }
    char *data() { return reinterpret_cast<char *>(bytes_.data()); }
    size_t size() const { return size_; }
    bool intact() const {
        for (size_t i = size_; i < bytes_.size(); ++i)
            if (bytes_[i] != kGuardByte)
                return false;
        return true;
    }

  private:
    size_t size_;
    std::vector<unsigned char> bytes_;
};

// Goes through UTF-16, from the ANSI code page to UTF-8.
std::string toUtf8(const std::string &ansi) { return qk::toNarrow(CP_UTF8, qk::toWide(CP_ACP, ansi)); }

// UTF-8 of the script to the driver's ANSI text; false when a character has
// no ANSI form.
bool toAnsi(const std::string &utf8, std::string &ansi) {
    // Returns false when the input is not valid UTF-8, or when a non-empty text converts to
    // nothing. An empty input gives true with an empty ansi.
    bool ok = true, usedDefault = false;
    std::u16string wide = qk::toWide(CP_UTF8, utf8, true, &ok);
    if (!ok)
        return false;
    ansi = qk::toNarrow(CP_ACP, wide, true, &usedDefault);
    return wide.empty() || !ansi.empty();
}

// An open table of the run: its handle and the table record the driver gave
// for it (kept, as the engine keeps it, until the table is closed).
struct OpenTable {
    // The script's session name, empty when the table was opened with a null session; logoffStep
    // matches tables by this name.
    std::string session;
    SQLServerHandle server = nullptr;
    SQLTableHandle handle = nullptr;
    // Null until tableRecord fetches it, and null again after freeTableRecord.
    SQLTableRecord *record = nullptr;
};

struct Context {
    const DriverEntries &driver;
    // Stays 0 when the driver has no PhysSQLVersionNumber entry.
    uint16_t minor = 0; // the driver's interface version
    // Maps script session names to driver handles, and table handle names to open tables.
    std::map<std::string, SQLServerHandle> sessions;
    std::map<std::string, OpenTable> tables;
    std::vector<std::string> passwords; // read in this run; never printed
    // Prints a line of its own before the step's line (scrubbed).
    std::function<void(ojson &)> emit;
};

// A step's failure to run: the reason goes to the step's "error".
struct StepError {
    std::string reason;
};

// Throws StepError. run catches it, writes the reason as the step's error, and counts the run as
// not fully run.
[[noreturn]] void fail(std::string reason) { throw StepError{std::move(reason)}; }

// Returns the entry unchanged, so callers can call the result directly, or ends the step when the
// driver lacks the entry.
template <typename Fn> Fn need(Fn fn, const char *name) {
    if (!fn)
        fail(std::string("the driver has no entry ") + name);
    return fn;
}

// The engine's error-text buffer; its text goes to "errorText" when not empty.
class ErrorText {
  public:
    ErrorText() : buffer_(SQL_ERROR_TEXT_SIZE) {}
    char *data() { return buffer_.data(); }
    // Checks the guard bytes first, then requires a NUL inside the buffer before treating it as a
    // C string, and reports only a non-empty text. A failure here throws, but fields already
    // written to out are still printed with the error.
    void report(ojson &out) {
        if (!buffer_.intact())
            fail("the driver wrote past the 255-byte error-text buffer");
        if (!std::memchr(buffer_.data(), '\0', SQL_ERROR_TEXT_SIZE))
            fail("the driver left the error text without its NUL");
        if (*buffer_.data())
            out["errorText"] = toUtf8(buffer_.data());
    }

  private:
    Guarded buffer_;
};

// A missing or null session gives a null handle and prints null; a named session must be logged
// on. With remove, the name is forgotten before the driver is called, so even a failed logoff
// drops the session.
SQLServerHandle session(Context &c, const json &step, ojson &out, bool remove = false) {
    if (!step.contains("session") || step["session"].is_null()) {
        out["session"] = nullptr;
        return nullptr;
    }
    std::string name = step["session"];
    out["session"] = name;
    auto it = c.sessions.find(name);
    if (it == c.sessions.end())
        fail("session \"" + name + "\" is not logged on");
    SQLServerHandle handle = it->second;
    if (remove)
        c.sessions.erase(it);
    return handle;
}

// ---- Steps -----------------------------------------------------------------

using Runner = void (*)(Context &, const json &step, ojson &out);

void versionStep(Context &c, const json &, ojson &out) {
    uint16_t major = 0, minor = 0;
    // The reserved argument always gets nullptr here.
    out["result"] = need(c.driver.PhysSQLVersionNumber, "PhysSQLVersionNumber")(&major, &minor, nullptr);
    out["major"] = major;
    out["minor"] = minor;
}

// Entries that answer through one or more outputs and a reserved argument.
template <typename T, auto Entry> void answerStep(Context &c, const json &step, ojson &out) {
    T answer = 0;
    out["result"] =
        need(c.driver.*Entry, step["call"].get_ref<const std::string &>().c_str())(&answer, nullptr);
    out["answer"] = answer;
}

template <auto Entry> void twoAnswersStep(Context &c, const json &step, ojson &out) {
    uint16_t a = 0, b = 0;
    out["result"] =
        need(c.driver.*Entry, step["call"].get_ref<const std::string &>().c_str())(&a, &b, nullptr);
    out["answers"] = {a, b};
}

void serverCompatibleStep(Context &c, const json &, ojson &out) {
    uint16_t a = 0, b = 0, d = 0;
    out["result"] = need(c.driver.SQLServerCompatible, "SQLServerCompatible")(&a, &b, &d, nullptr);
    out["answers"] = {a, b, d};
}

// The two leading arguments are always passed as null.
void capabilityStep(Context &c, const json &step, ojson &out) {
    uint32_t id = step["capability"], answer = 0;
    out["capability"] = id;
    out["result"] =
        need(c.driver.SQLGetCapability, "SQLGetCapability")(nullptr, nullptr, id, &answer, nullptr);
    out["answer"] = answer;
}

void initStep(Context &c, const json &, ojson &out) {
    ErrorText error;
    out["result"] = need(c.driver.SQLInitPhysicalDatabase, "SQLInitPhysicalDatabase")(error.data());
    error.report(out);
}

void termStep(Context &c, const json &, ojson &out) {
    out["result"] = need(c.driver.SQLTermPhysicalDatabase, "SQLTermPhysicalDatabase")(nullptr);
}

// Slots the driver fills, guarded by slots it must leave alone.
template <typename T> struct Slots {
    explicit Slots(size_t n) : used(n), all(n + kGuard, sentinel()) { std::fill_n(all.begin(), n, nullptr); }
    static T *sentinel() { return reinterpret_cast<T *>(uintptr_t{0x5A5A5A5A}); }
    T **data() { return all.data(); }
    bool intact() const {
        return std::all_of(all.begin() + static_cast<long>(used), all.end(),
                           [](T *p) { return p == sentinel(); });
    }
    bool cleared(size_t n) const {
        return std::all_of(all.begin(), all.begin() + static_cast<long>(n), [](T *p) { return !p; });
    }
    size_t used;
    std::vector<T *> all;
};

// Guards and count are checked before any name is read, so a count beyond the slots ends the step
// first. Null slots within count print as null. The free call gets the same count, and cleared
// tells whether the driver nulled those slots.
void databaseNameStep(Context &c, const json &, ojson &out) {
    auto fetch = need(c.driver.SQLFetchDatabaseNameVer17, "SQLFetchDatabaseNameVer17");
    Slots<char> names(kNameSlots);
    uint16_t count = 0;
    out["result"] = fetch(names.data(), nullptr, &count, nullptr, nullptr);
    out["count"] = count;
    if (!names.intact() || count > kNameSlots)
        fail("the driver wrote past the engine's " + std::to_string(kNameSlots) + " name slots");
    auto &list = out["names"] = ojson::array();
    for (uint16_t i = 0; i < count; ++i)
        list.push_back(names.all[i] ? ojson(toUtf8(names.all[i])) : ojson(nullptr));
    out["free"] =
        need(c.driver.SQLFreeDatabaseNameVer17, "SQLFreeDatabaseNameVer17")(names.data(), count, nullptr);
    out["cleared"] = names.cleared(count);
}

void bitmapStep(Context &c, const json &, ojson &out) {
    HMODULE module = nullptr;
    char *name = nullptr;
    // The bitmap name is printed as returned; the free call gets only the module's address, and
    // cleared is true when the driver set the module to null.
    out["result"] = need(c.driver.SQLFetchDatabasebitmap, "SQLFetchDatabasebitmap")(&module, &name, nullptr);
    out["module"] = module != nullptr;
    out["bitmap"] = name ? ojson(toUtf8(name)) : ojson(nullptr);
    out["free"] = need(c.driver.SQLFreeDatabasebitmap, "SQLFreeDatabasebitmap")(&module, nullptr);
    out["cleared"] = module == nullptr;
}

void joinOptionsStep(Context &c, const json &step, ojson &out) {
    auto fetch = need(c.driver.SQLFetchJoinOptionInfo, "SQLFetchJoinOptionInfo");
    // Defaults to 16 slots; a capacity of 0 gives no usable slots, so only the guards can be
    // written.
    uint16_t capacity = step.value("capacity", uint16_t{16});
    Slots<SQLJoinOptionRecord> options(capacity);
    uint16_t count = 0;
    out["capacity"] = capacity;
    out["result"] = fetch(options.data(), capacity, &count, nullptr);
    out["count"] = count;
    if (!options.intact() || count > capacity)
        fail("the driver wrote past the capacity of " + std::to_string(capacity) + " join options");
    auto &list = out["options"] = ojson::array();
    for (uint16_t i = 0; i < count; ++i) {
        // A null slot within count prints as null and is not read.
        if (!options.all[i]) {
            list.push_back(nullptr);
            continue;
        }
        JoinOption option = readJoinOption(*options.all[i]);
        list.push_back({{"joinType", option.joinType}, {"name", toUtf8(option.name)}});
    }
    out["free"] =
        need(c.driver.SQLFreeJoinOptionInfo, "SQLFreeJoinOptionInfo")(options.data(), count, nullptr);
    out["cleared"] = options.cleared(count);
}

void quoteStep(Context &c, const json &step, ojson &out) {
    SQLServerHandle server = session(c, step, out);
    auto fetch = need(c.driver.SQLGetQuoteCharInfoFromServer, "SQLGetQuoteCharInfoFromServer");
    char *quote = nullptr;
    // The free call is made even when no text came back.
    out["result"] = fetch(server, &quote, nullptr);
    out["quote"] = quote ? ojson(toUtf8(quote)) : ojson(nullptr);
    out["free"] =
        need(c.driver.SQLFreeQuoteCharInfoFromServer, "SQLFreeQuoteCharInfoFromServer")(quote, nullptr);
}

// The password buffer of a logon: the environment variable's value, or none.
std::unique_ptr<Guarded> password(Context &c, const json &step) {
    if (!step.contains("passwordEnv"))
        return nullptr;
    std::string name = step["passwordEnv"];
    const char *value = std::getenv(name.c_str());
    if (!value)
        fail("the environment variable " + name + " is not set");
    std::string ansi;
    if (!toAnsi(value, ansi))
        fail("the password of " + name + " has a character without an ANSI form");
    auto buffer = std::make_unique<Guarded>(std::max(SQL_PASSWORD_SIZE, ansi.size() + 1));
    std::memcpy(buffer->data(), ansi.data(), ansi.size());
    // Both the ANSI and the UTF-8 forms are remembered, so scrub masks the password in either
    // form. An empty password is not remembered, since it would mask every empty text.
    if (!ansi.empty()) {
        c.passwords.push_back(ansi);
        c.passwords.push_back(value);
    }
    return buffer;
}

// Lays the optional logon texts into a guarded logon record and calls the entry in the form
// matching Entry's type, chosen at compile time. It then checks the record and password guards and
// prints the texts as the driver left them. The session is kept only when the result is SQL_OK and
// a handle came back; a later logon under the same name replaces the handle.
template <auto Entry> void logonStep(Context &c, const json &step, ojson &out) {
    std::string name = step["session"];
    out["session"] = name;
    auto logon = need(c.driver.*Entry, step["call"].get_ref<const std::string &>().c_str());
    LogonTexts texts;
    const json &given = step.value("logon", json::object());
    std::string *fields[] = {&texts.serverType, &texts.serverName, &texts.databaseName, &texts.userName};
    const char *keys[] = {"serverType", "serverName", "databaseName", "userName"};
    for (size_t i = 0; i < 4; ++i)
        if (given.contains(keys[i]) && !toAnsi(given[keys[i]], *fields[i]))
            fail(std::string("logon.") + keys[i] + " has a character without an ANSI form");
    Guarded record(sizeof(SQLLogonRecord));
    auto *rec = reinterpret_cast<SQLLogonRecord *>(record.data());
    std::string why;
    if (!buildLogonRecord(texts, *rec, &why))
        fail("logon." + why);
    auto pw = password(c, step);
    auto noPrompt = step.value("noPrompt", uint16_t{0});
    ErrorText error;
    SQLServerHandle handle = nullptr;
    SQLResult result;
    // SQLLogOnSQLServerVer16 takes the password and the noPrompt flag.
    if constexpr (std::is_same_v<decltype(Entry), decltype(&DriverEntries::SQLLogOnSQLServerVer16)>) {
        result = logon(rec, &handle, pw ? pw->data() : nullptr, noPrompt, error.data());
    } else if constexpr (std::is_same_v<decltype(Entry),
                                        decltype(&DriverEntries::SQLLogOnSQLServerWithExtendableOptions)>) {
        // With no options key, the driver gets a null options pointer. Otherwise the size defaults
        // to sizeof(SQLLogonOptions) and the prompt mode to 0.
        std::vector<uint8_t> options;
        if (step.contains("options")) {
            const json &o = step["options"];
            options = buildLogonOptions(o.value("size", uint16_t{sizeof(SQLLogonOptions)}),
                                        o.value("promptMode", uint16_t{0}));
        }
        result = logon(rec, &handle, pw ? pw->data() : nullptr, noPrompt,
                       options.empty() ? nullptr : reinterpret_cast<const SQLLogonOptions *>(options.data()),
                       error.data());
    } else {
        // The private-info form takes its text in place of a password; a missing privateInfo
        // passes an empty text, not null.
        std::string info;
        if (!toAnsi(step.value("privateInfo", std::string()), info))
            fail("privateInfo has a character without an ANSI form");
        result = logon(rec, &handle, info.c_str(), error.data());
    }
    // The result is written before the guard checks, so it still appears when an overflow then
    // ends the step.
    out["result"] = result;
    out["handle"] = handle != nullptr;
    if (!record.intact())
        fail("the driver wrote past the 1020-byte logon record");
    if (pw && !pw->intact())
        fail("the driver wrote past the password buffer");
    LogonTexts after = readLogonRecord(*rec);
    out["logon"] = {{"serverType", toUtf8(after.serverType)},
                    {"serverName", toUtf8(after.serverName)},
                    {"databaseName", toUtf8(after.databaseName)},
                    {"userName", toUtf8(after.userName)}};
    error.report(out);
    if (result == SQL_OK && handle)
        c.sessions[name] = handle;
}

void freeTableRecord(Context &c, OpenTable &t, ojson &out);

// The name is taken before session() erases it, so the tables opened under this session give their
// records back before the driver's logoff. They are dropped from tables without a close call, and
// with a null session no table matches.
void logoffStep(Context &c, const json &step, ojson &out) {
    std::string name = step["session"].is_null() ? std::string() : step["session"].get<std::string>();
    SQLServerHandle handle = session(c, step, out, true);
    // The engine gives back the table records of the session's tables first.
    for (auto it = c.tables.begin(); it != c.tables.end();) {
        if (!name.empty() && it->second.session == name) {
            ojson ignored;
            // Free results of these records go into a discarded object and are not printed.
            freeTableRecord(c, it->second, ignored);
            it = c.tables.erase(it);
        } else {
            ++it;
        }
    }
    auto logoff = need(c.driver.SQLLogOffSQLServer, "SQLLogOffSQLServer");
    ErrorText error;
    out["result"] = logoff(handle, error.data());
    error.report(out);
}

// A table whose entry exists but has a null handle counts as not open.
OpenTable &openTable(Context &c, const json &step, ojson &out, const char *key = "handle") {
    std::string name = step[key];
    out[key] = name;
    auto it = c.tables.find(name);
    if (it == c.tables.end() || it->second.handle == nullptr)
        fail("table \"" + name + "\" is not open");
    return it->second;
}

void freeTableRecord(Context &c, OpenTable &t, ojson &out) {
    // Returns at once when no record is kept, so calling it twice is harmless.
    if (t.record == nullptr)
        return;
    out["freeInfo"] = need(c.driver.SQLFreeDataFileInfo, "SQLFreeDataFileInfo")(&t.record, nullptr);
    t.record = nullptr; // the driver's record is gone whether it cleared the pointer or not
}

void tableListStep(Context &c, const json &step, ojson &out) {
    SQLServerHandle server = session(c, step, out);
    auto fetch = need(c.driver.SQLFetchTableNameListVer19, "SQLFetchTableNameListVer19");
    uint16_t capacity = step.value("capacity", uint16_t{64});
    out["capacity"] = capacity;
    std::unique_ptr<SQLTableListFilter> filter;
    // A filter is passed only when pattern is given, always with ask false. The pattern must
    // convert to ANSI and fit the filter's field.
    if (step.contains("pattern")) {
        std::string pattern;
        filter = std::make_unique<SQLTableListFilter>();
        if (!toAnsi(step["pattern"], pattern) || !buildTableListFilter(pattern, false, *filter))
            fail("the pattern has no ANSI form or holds more than 128 bytes");
    }
    Slots<char> names(capacity);
    std::vector<uint16_t> kinds(capacity + kGuard, 0);
    uint32_t count = 0;
    ErrorText error;
    out["result"] =
        fetch(server, nullptr, names.data(), kinds.data(), capacity, &count, filter.get(), error.data());
    out["count"] = count;
    if (!names.intact() || count > capacity)
        fail("the driver wrote past the capacity of " + std::to_string(capacity) + " names");
    auto &list = out["names"] = ojson::array();
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(names.all[i] ? ojson(toUtf8(names.all[i])) : ojson(nullptr));
    // The error text is reported after the names, so a missing NUL or an overflow ends the step
    // before the free call.
    error.report(out);
    out["free"] = need(c.driver.SQLFreeTableNameList, "SQLFreeTableNameList")(names.data(), count, nullptr);
    out["cleared"] = names.cleared(count);
}

// The handle name defaults to the table text as written in the script, and the same rule decides
// the name in parse. A name whose entry still has a handle fails; an entry left with a null handle
// is reused.
template <bool Ex> void openStep(Context &c, const json &step, ojson &out) {
    std::string sessionName = step["session"].is_null() ? std::string() : step["session"].get<std::string>();
    SQLServerHandle server = session(c, step, out);
    std::string table, alias;
    if (!toAnsi(step["table"], table) || !toAnsi(step.value("alias", std::string()), alias))
        fail("the table name or alias has no ANSI form");
    std::string name = step.value("handle", step["table"].get<std::string>());
    out["table"] = step["table"];
    out["handle"] = name;
    if (auto it = c.tables.find(name); it != c.tables.end() && it->second.handle != nullptr)
        fail("table \"" + name + "\" is open already");
    // Defaults to 2 and goes to the driver by address, so the driver can read it during the call.
    uint16_t dateTimeMode = step.value("dateTimeMode", uint16_t{2});
    SQLOpenTableRecord record{};
    record.dateTimeMode = &dateTimeMode;
    uint16_t recognised = 0;
    SQLTableHandle handle = nullptr;
    ErrorText error;
    // A writable copy, because tableInfoRecord takes char * and points the record's texts at it.
    std::vector<char> tableText(table.begin(), table.end());
    tableText.push_back('\0');
    // The alias is passed only when the key is present, so an empty alias differs from none.
    const char *aliasText = step.contains("alias") ? alias.c_str() : nullptr;
    if constexpr (Ex) {
        SQLTableInfoRecord info = tableInfoRecord(tableText.data());
        out["result"] = need(c.driver.SQLOpenTableEx, "SQLOpenTableEx")(server, &record, &info, 0, &handle,
                                                                        aliasText, &recognised, error.data());
    } else {
        out["result"] = need(c.driver.SQLOpenDataFileIfRecognizedVer19, "SQLOpenDataFileIfRecognizedVer19")(
            server, &record, tableText.data(), 0, aliasText, &recognised, &handle, error.data());
    }
    out["recognised"] = recognised;
    out["opened"] = handle != nullptr;
    error.report(out);
    // The table is kept whenever a handle came back, whatever the result.
    if (handle != nullptr)
        c.tables[name] = OpenTable{sessionName, server, handle, nullptr};
}

// The driver's table record of an open table (fetched when not kept yet).
SQLTableRecord *tableRecord(Context &c, OpenTable &t, bool ver70, ojson &out) {
    if (t.record != nullptr)
        return t.record;
    ErrorText error;
    SQLResult r;
    if (ver70)
        r = need(c.driver.SQLFetchDataFileInfoVer70,
                 "SQLFetchDataFileInfoVer70")(t.handle, nullptr, &t.record, nullptr, error.data());
    else
        r = need(c.driver.SQLFetchDataFileInfo, "SQLFetchDataFileInfo")(t.handle, nullptr, &t.record,
                                                                        error.data());
    out["result"] = r;
    error.report(out);
    // On a failed result a record the driver gave anyway is freed at once, so nothing is kept and
    // the caller gets null.
    if (r != SQL_OK && t.record != nullptr)
        freeTableRecord(c, t, out);
    if (r == SQL_OK && t.record == nullptr)
        fail("the driver answered 0 without a table record");
    if (t.record != nullptr && t.record->fieldCount > 0 && t.record->fields == nullptr)
        fail("the driver's table record has fields but no field array");
    return r == SQL_OK ? t.record : nullptr;
}

// Frees any kept record first, so this step always fetches a fresh record from the driver.
template <bool Ver70> void dataFileInfoStep(Context &c, const json &step, ojson &out) {
    OpenTable &t = openTable(c, step, out);
    if (t.record != nullptr)
        freeTableRecord(c, t, out);
    SQLTableRecord *record = tableRecord(c, t, Ver70, out);
    if (record == nullptr)
        return;
    out["alias"] = record->alias ? ojson(toUtf8(record->alias)) : ojson(nullptr);
    auto &fields = out["fields"] = ojson::array();
    for (uint16_t i = 0; i < record->fieldCount; ++i) {
        const SQLFieldRecord &f = record->fields[i];
        fields.push_back({{"name", f.name ? ojson(toUtf8(f.name)) : ojson(nullptr)},
                          {"type", f.type},
                          {"length", f.length},
                          {"description", f.description ? ojson(toUtf8(f.description)) : ojson(nullptr)}});
    }
}

// Frees the kept record before closing. The handle goes by address, so cleared tells whether the
// driver nulled it, and the table is forgotten even when the close fails.
void closeStep(Context &c, const json &step, ojson &out) {
    OpenTable &t = openTable(c, step, out);
    freeTableRecord(c, t, out);
    ErrorText error;
    SQLServerHandle server = t.server;
    out["result"] = need(c.driver.SQLCloseDataFile, "SQLCloseDataFile")(server, &t.handle, error.data());
    out["cleared"] = t.handle == nullptr;
    error.report(out);
    c.tables.erase(step["handle"].get<std::string>());
}

// A value of a row as JSON; memo cells are fetched and freed as the engine
// does.
ojson valueJson(Context &c, SQLTableHandle table, const SQLFieldRecord &field, const void *at, bool null,
                bool memos) {
    FieldValue v = decodeValue(field, at, null);
    switch (v.kind) {
    case FieldValue::Kind::Null:
        return nullptr;
    case FieldValue::Kind::Number:
        return v.number;
    case FieldValue::Kind::Boolean:
        return v.number != 0;
    case FieldValue::Kind::Text:
    case FieldValue::Kind::Date:
    case FieldValue::Kind::DateTime:
        return toUtf8(v.text);
    case FieldValue::Kind::Bytes:
        return ojson{{"bytes", v.text}};
    case FieldValue::Kind::Memo:
        break;
    }
    if (!memos)
        return ojson{{"memo", {v.memo.index, v.memo.length, v.memo.offset}}};
    char *text = nullptr;
    ErrorText error;
    SQLResult r = need(c.driver.SQLFetchPersistentMemoField,
                       "SQLFetchPersistentMemoField")(table, &v.memo, &text, error.data());
    ojson result;
    if (r == SQL_OK) {
        result = text ? ojson(toUtf8(text)) : ojson(nullptr);
    } else {
        result = {{"memoResult", r}};
        error.report(result);
    }
    if (text != nullptr)
        need(c.driver.SQLFreePersistentMemoField, "SQLFreePersistentMemoField")(nullptr, &text, nullptr);
    return result;
}

// What one read step holds from its tables' records to the end of its reading:
// the tables in the order the step names them, their read buffers (with guard
// bytes behind them), the links, and the records the build adds.
struct ReadSet {
    explicit ReadSet(Context &context, const json &tableNames) : c(context), names(tableNames) {}
    ReadSet(const ReadSet &) = delete;
    ReadSet &operator=(const ReadSet &) = delete;
    // Runs on every exit, including a StepError thrown partway through, so index information
    // fetched for lookups is given back whenever the driver has the free entry.
    ~ReadSet() {
        if (indexInfo && c.driver.SQLFreeDataFileIndexInfo)
            c.driver.SQLFreeDataFileIndexInfo(&indexInfo, nullptr);
    }

    Context &c;
    // Refers to the step's JSON array, so the step must outlive the set.
    const json &names;
    // tables, handles, records, buffers and nulls are parallel: position i is the step's i-th
    // table.
    std::vector<OpenTable *> tables;
    std::vector<SQLTableHandle> handles;
    std::vector<SQLTableRecord *> records;
    // Each buffer is the laid-out read size plus kGuard. Each null array is readCount plus kGuard
    // flags.
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<std::vector<uint16_t>> nulls;
    std::vector<SQLLinkRecord> links;
    std::vector<SQLLinkRecord *> linkPointers;
    std::vector<std::vector<unsigned char>> linkFieldBytes;
    std::vector<SQLLinkFieldRecord *> linkFields;
    BuildRecords extra;
    std::vector<unsigned char> expressionBuffer;
    std::vector<uint16_t> expressionNulls;
    SQLOptionsRecord options{};
    // Record lookups of the first table.
    SQLIndexInfoRecord *indexInfo = nullptr;
    std::vector<unsigned char> lookupFieldBytes;
    std::vector<const SQLFieldRecord *> lookupFields;
    // Shared by every read and lookup; layoutReadBuffer puts no field in the index buffer.
    unsigned char indexBuffer[kGuard] = {};
    uint16_t indexNulls[kGuard] = {};

    // Matches the step's JSON name, not an alias. fail does not return, so the function never
    // falls off its end.
    SQLTableRecord *recordOf(const json &name) const {
        for (size_t i = 0; i < tables.size(); ++i)
            if (names[i] == name)
                return records[i];
        fail("a link names the table \"" + name.get<std::string>() + "\" that the read does not");
    }
    // The driver's alias for the table, or the script's name when the record has none.
    std::string aliasOf(const json &name) const {
        SQLTableRecord *r = recordOf(name);
        return r->alias ? r->alias : name.get<std::string>();
    }
    uint16_t expressionCount() const { return static_cast<uint16_t>(extra.expressionFields.size()); }
};

std::string ansiName(const json &text) {
    std::string a;
    if (!toAnsi(text, a))
        fail("a name has no ANSI form");
    return a;
}

// The open tables the step names, each once, with their table records and
// read buffers. False (with the driver's answer in "info") when a table gives
// no record.
bool openReadSet(ReadSet &s, bool old, ojson &out) {
    for (const json &name : s.names) {
        auto it = s.c.tables.find(name.get<std::string>());
        if (it == s.c.tables.end() || it->second.handle == nullptr)
            fail("table \"" + name.get<std::string>() + "\" is not open");
        for (OpenTable *earlier : s.tables)
            if (earlier == &it->second)
                fail("table \"" + name.get<std::string>() + "\" is named twice");
        s.tables.push_back(&it->second);
        s.handles.push_back(it->second.handle);
        ojson fetched;
        SQLTableRecord *record = tableRecord(s.c, it->second, !old, fetched);
        if (record == nullptr) {
            out["info"] = fetched;
            out["info"]["handle"] = name;
            return false;
        }
        s.records.push_back(record);
    }
    // Layout runs only once all records are in. It rewrites the read offsets and clears the index
    // flags in the driver's kept records, and those changes stay for later steps.
    for (SQLTableRecord *record : s.records) {
        // The whole buffer is filled with kGuardByte and the null flags with 0xA5A5; checkGuards
        // only looks past the used part of each.
        s.buffers.emplace_back(layoutReadBuffer(*record) + kGuard, kGuardByte);
        s.nulls.emplace_back(record->readCount + kGuard, 0xA5A5);
    }
    return true;
}

// The step's links between its tables, and an empty link-field record for each table.
void buildLinks(ReadSet &s, const json &step) {
    const json &linkSteps = step.value("links", json::array());
    s.links.reserve(linkSteps.size());
    for (const json &l : linkSteps) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const json &p : l["fields"]) {
            std::string a, b;
            if (!toAnsi(p[0], a) || !toAnsi(p[1], b))
                fail("a link field has no ANSI form");
            pairs.emplace_back(a, b);
        }
        SQLLinkRecord link;
        std::string why;
        if (!buildLinkRecord(s.recordOf(l["first"]), s.recordOf(l["second"]), pairs,
                             l.value("joinType", uint16_t{SQL_JOIN_EQUAL}), link, &why))
            fail(why);
        s.links.push_back(link);
    }
    // The pointers are taken only after every link is pushed, so no later growth of links can move
    // them.
    for (SQLLinkRecord &l : s.links)
        s.linkPointers.push_back(&l);
    for (size_t i = 0; i < s.tables.size(); ++i) {
        s.linkFieldBytes.emplace_back(SQLLinkFieldRecord::sizeFor(0), 0);
        s.linkFields.push_back(reinterpret_cast<SQLLinkFieldRecord *>(s.linkFieldBytes.back().data()));
    }
}

// What the engine selects, sorts and asks of the server, from the step.
void buildExtras(ReadSet &s, const json &step) {
    BuildRecords &extra = s.extra;
    for (const json &r : step.value("ranges", json::array())) {
        std::vector<RangeEntrySpec> entries;
        // Starts as SQL_TYPE_NUMBER, is passed to scriptValue for each bound, and what it then
        // holds becomes the range's valueType.
        uint16_t type = SQL_TYPE_NUMBER;
        for (const json &e : r.value("entries", json::array())) {
            RangeEntrySpec spec;
            if (e.contains("low"))
                spec.low = scriptValue(e["low"], type);
            if (e.contains("high"))
                spec.high = scriptValue(e["high"], type);
            spec.lowInclusive = e.value("lowInclusive", true);
            spec.highInclusive = e.value("highInclusive", true);
            entries.push_back(spec);
        }
        extra.addRange(s.aliasOf(r.at("table")), ansiName(r.at("field")), type, r.value("include", true),
                       entries);
    }
    if (step.contains("selection"))
        extra.selection = selectionNode(extra, step["selection"]);
    for (const json &e : step.value("sort", json::array()))
        extra.addSort(s.aliasOf(e.at("table")), ansiName(e.at("field")), e.value("ascending", true));
    if (step.contains("overrides"))
        extra.setOverrides(scriptOverrides(step["overrides"]));
    // Expression fields are laid out back to back: lengths 4 and 8 give offsets 0 and 4 and a
    // buffer of 12 bytes plus the guard.
    uint16_t expressionSize = 0;
    for (const json &e : step.value("expressions", json::array())) {
        uint16_t length = e.at("length");
        extra.addExpressionField(ansiName(e.at("name")), true, e.at("type"), length, expressionSize);
        extra.addExpressionDefinition(ansiName(e.at("name")), ansiName(e.at("expression")));
        expressionSize = static_cast<uint16_t>(expressionSize + length);
    }
    s.expressionBuffer.assign(expressionSize + kGuard, 0);
    s.expressionNulls.assign(extra.expressionFields.size() + kGuard, 0);
    s.options.size = sizeof s.options;
    // Every options pointer refers to storage owned by s, so options is only valid while s lives.
    s.options.reserved2 = 0xFFFFFFFFu;
    s.options.selection = extra.selection;
    s.options.expressionBuffer = s.expressionBuffer.data();
    s.options.expressionNulls = s.expressionNulls.data();
}

// Record lookups of the first table go through its link fields: index
// entries of the driver's index information whose key is a lookup field.
void prepareLookups(ReadSet &s, const json &lookups) {
    SQLResult r = need(s.c.driver.SQLFetchDataFileIndexInfo,
                       "SQLFetchDataFileIndexInfo")(s.handles[0], s.records[0], &s.indexInfo, nullptr);
    if (r != SQL_OK || s.indexInfo == nullptr)
        fail("the driver gave no index information for the lookups");
    std::vector<uint16_t> numbers;
    for (const json &name : lookups[0].at("fields")) {
        int f = fieldIndex(*s.records[0], ansiName(name));
        int entry = -1;
        // A name the table lacks leaves f at -1, which skips the scan and fails below.
        for (uint16_t i = 0; f >= 0 && i < s.indexInfo->count; ++i)
            if (s.indexInfo->entries[i].keyCount > 0 && s.indexInfo->entries[i].keyFields[0] == f)
                entry = i;
        if (entry < 0)
            fail("the lookup field " + name.dump() + " has no index entry");
        numbers.push_back(static_cast<uint16_t>(entry));
        s.lookupFields.push_back(&s.records[0]->fields[f]);
    }
    s.lookupFieldBytes.assign(SQLLinkFieldRecord::sizeFor(numbers.size()), 0);
    auto *record = reinterpret_cast<SQLLinkFieldRecord *>(s.lookupFieldBytes.data());
    // Points into the driver's index information, which ReadSet's destructor frees, so this record
    // must not outlive s.
    record->indexEntries = s.indexInfo->entries;
    record->indexCount = static_cast<uint16_t>(numbers.size());
    std::memcpy(s.lookupFieldBytes.data() + offsetof(SQLLinkFieldRecord, indexNumbers), numbers.data(),
                numbers.size() * sizeof(uint16_t));
    // Replaces the first table's empty link-field record, so the build sees the lookup fields.
    s.linkFields[0] = record;
}

// The texts of a query built with textOnly, freed as the engine frees them.
ojson queryTextJson(const SQLQueryTextRecord &queryText) {
    auto text = [](const char *t) { return t ? ojson(toUtf8(t)) : ojson(nullptr); };
    ojson out = {{"select", text(queryText.selectList)}, {"from", text(queryText.tableList)},
                 {"where", text(queryText.condition)},   {"orderBy", text(queryText.sortOrder)},
                 {"groupBy", text(queryText.groupBy)},   {"keywords", ojson::array()}};
    for (const char *k : {queryText.selectKeyword, queryText.fromKeyword, queryText.whereKeyword,
                          queryText.orderKeyword, queryText.groupKeyword})
        out["keywords"].push_back(text(k));
    return out;
}

// The build through the entry the step names; its line is printed.
SQLResult buildQuery(ReadSet &s, SQLServerHandle server, const std::string &query, bool textOnly,
                     const ojson &stepNumber) {
    Context &c = s.c;
    ojson built = {{"step", stepNumber}, {"call", query}, {"tables", s.names}};
    ErrorText buildError;
    SQLQueryTextRecord queryText{};
    SQLSortList *sortList = s.extra.sort.count ? &s.extra.sort : nullptr;
    auto count = static_cast<uint16_t>(s.tables.size());
    auto linkCount = static_cast<uint16_t>(s.links.size());
    auto rangeCount = static_cast<uint16_t>(s.extra.ranges.size());
    uint16_t exprCount = s.expressionCount();
    SQLResult result;
    if (query == "SQLBuildAndExecSQLQueryVer20") {
        result = need(c.driver.SQLBuildAndExecSQLQueryVer20, "SQLBuildAndExecSQLQueryVer20")(
            server, nullptr, s.handles.data(), s.records.data(), nullptr, sortList, nullptr,
            s.linkFields.data(), count, s.extra.ranges.data(), rangeCount, s.linkPointers.data(), linkCount,
            nullptr, textOnly ? 1 : 0, s.extra.overrides, &queryText, buildError.data());
    } else {
        auto entry = query == "SQLBuildAndExecSQLQueryVer60"
                         ? need(c.driver.SQLBuildAndExecSQLQueryVer60, "SQLBuildAndExecSQLQueryVer60")
                         : need(c.driver.SQLBuildAndExecSQLQueryVer70, "SQLBuildAndExecSQLQueryVer70");
        result = entry(server, nullptr, s.handles.data(), s.records.data(), nullptr, sortList, nullptr,
                       s.linkFields.data(), count, s.extra.ranges.data(), rangeCount, s.linkPointers.data(),
                       linkCount, nullptr, textOnly ? 1 : 0, s.extra.overrides, &queryText, nullptr,
                       s.extra.expressionFields.data(), exprCount, nullptr,
                       s.extra.expressionDefinitions.data(), exprCount, &s.options, buildError.data());
    }
    built["result"] = result;
    buildError.report(built);
    // In text-only mode the query texts are printed and then freed through SQLFreeSQLQueryVer70,
    // whichever build entry ran.
    if (textOnly) {
        built["queryText"] = queryTextJson(queryText);
        built["free"] = need(c.driver.SQLFreeSQLQueryVer70, "SQLFreeSQLQueryVer70")(&queryText, nullptr);
    }
    c.emit(built);
    return result;
}

// The read entry the step names, called the same way whichever it is.
class RowReader {
  public:
    // One pointer is set and read tries them in order. A name other than the three checked first
    // selects SQLReadNextRecurringRecord20, the one name left that parse accepts.
    RowReader(Context &c, const std::string &name) {
        if (name == "SQLReadNextRecurringRecord")
            readNext_ = need(c.driver.SQLReadNextRecurringRecord, "SQLReadNextRecurringRecord");
        else if (name == "SQLReadFlatRecord")
            readFlat_ = need(c.driver.SQLReadFlatRecord, "SQLReadFlatRecord");
        else if (name == "SQLReadFlatRecord20")
            read20_ = need(c.driver.SQLReadFlatRecord20, "SQLReadFlatRecord20");
        else
            read20_ = need(c.driver.SQLReadNextRecurringRecord20, "SQLReadNextRecurringRecord20");
    }
    // Whether the entry also fills the expression fields.
    bool readsExpressions() const { return read20_ != nullptr; }

    SQLResult read(ReadSet &s, SQLServerHandle server, size_t i, uint16_t &recordRead, char *error) const {
        // An output of the recurring reads that is not printed.
        uint32_t value = 0;
        if (readNext_)
            return readNext_(server, s.handles[i], s.buffers[i].data(), s.nulls[i].data(), s.indexBuffer,
                             s.indexNulls, &recordRead, &value, error);
        if (readFlat_)
            return readFlat_(server, s.handles[i], s.buffers[i].data(), s.nulls[i].data(), s.indexBuffer,
                             s.indexNulls, &recordRead, error);
        return read20_(server, s.handles[i], s.buffers[i].data(), s.nulls[i].data(), s.indexBuffer,
                       s.indexNulls, &recordRead, &value, s.extra.expressionFields.data(),
                       s.expressionCount(), &s.options, error);
    }

  private:
    using ReadNext = SQLResult (*)(SQLServerHandle, SQLTableHandle, void *, uint16_t *, void *, uint16_t *,
                                   uint16_t *, uint32_t *, char *);
    ReadNext readNext_ = nullptr;
    decltype(DriverEntries::SQLReadFlatRecord) readFlat_ = nullptr;
    decltype(DriverEntries::SQLReadNextRecurringRecord20) read20_ = nullptr;
};

// A driver that writes past a table's read buffer or its null flags fails the step.
void checkGuards(const ReadSet &s, size_t i) {
    if (!std::all_of(s.buffers[i].end() - kGuard, s.buffers[i].end(),
                     [](unsigned char b) { return b == kGuardByte; }) ||
        !std::all_of(s.nulls[i].begin() + s.records[i]->readCount, s.nulls[i].end(),
                     [](uint16_t n) { return n == 0xA5A5; }))
        fail("the driver wrote past the read buffer or its null flags");
}

// The values of the row in table i's read buffer, named "alias.field".
void addRowValues(ReadSet &s, size_t i, bool memos, ojson &values) {
    SQLTableRecord &record = *s.records[i];
    std::string alias = record.alias ? toUtf8(record.alias) : s.names[i].get<std::string>();
    for (uint16_t f = 0; f < record.fieldCount; ++f) {
        const SQLFieldRecord &field = record.fields[f];
        std::string name = alias + "." + (field.name ? toUtf8(field.name) : std::to_string(f));
        // The null flag is taken by field position and the value by the field's read offset.
        values[name] = valueJson(s.c, s.handles[i], field, s.buffers[i].data() + field.readOffset,
                                 s.nulls[i][f] != 0, memos);
    }
}

// The values of the expression fields the last read filled.
void addExpressionValues(ReadSet &s, ojson &values) {
    for (size_t e = 0; e < s.extra.expressionFields.size(); ++e) {
        const SQLExpressionField &f = *s.extra.expressionFields[e];
        SQLFieldRecord field{};
        field.type = f.type;
        field.length = f.length;
        values[std::string("expression.") + toUtf8(f.name)] =
            valueJson(s.c, s.handles[0], field, s.expressionBuffer.data() + f.bufferOffset,
                      s.expressionNulls[e] != 0, false);
    }
}

// Reads row after row (the first table advances, the others follow), each
// printed as a line; returns the rows read. *end tells whether the reading
// came to its end (or failed, with the result in out).
uint32_t readRows(ReadSet &s, SQLServerHandle server, const std::string &read, bool memos, uint32_t maxRows,
                  ojson &out, bool &end) {
    RowReader reader(s.c, read);
    uint32_t rows = 0;
    end = false;
    while (!end && rows < maxRows) {
        ojson values = ojson::object();
        for (size_t i = 0; i < s.tables.size(); ++i) {
            uint16_t recordRead = 0;
            ErrorText error;
            SQLResult r = reader.read(s, server, i, recordRead, error.data());
            // Guards are checked before the result, so an overflow ends the step even when the
            // read failed.
            checkGuards(s, i);
            if (r != SQL_OK) {
                ojson failed = {{"step", out["step"]}, {"call", read}, {"handle", s.names[i]}, {"result", r}};
                error.report(failed);
                s.c.emit(failed);
                // Overwrites the step's result with the failed read's result, which also keeps
                // readLookups from starting.
                out["result"] = r;
                end = true;
                break;
            }
            if (!recordRead) {
                if (i == 0) {
                    end = true;
                    break;
                }
                continue; // no row of this table goes with the first one's
            }
            addRowValues(s, i, memos, values);
        }
        if (end)
            break;
        if (reader.readsExpressions())
            addExpressionValues(s, values);
        // Rows are numbered from 1.
        ojson line = {{"step", out["step"]}, {"call", read}, {"row", ++rows}, {"values", values}};
        s.c.emit(line);
    }
    return rows;
}

// A lookup's values in the driver's own form (ConvertVorlan2Native), one
// after the other, with their null flags; a value that does not convert is
// reported and looked up as null.
void nativeLookupValues(ReadSet &s, const json &lookup, size_t number, const ojson &stepNumber,
                        std::vector<unsigned char> &native, std::vector<uint16_t> &nulls) {
    for (size_t f = 0; f < s.lookupFields.size(); ++f) {
        const json &v = lookup.at("values").at(f);
        size_t at = native.size();
        native.resize(at + s.lookupFields[f]->nativeLength, 0);
        nulls.push_back(v.is_null() ? 1 : 0);
        if (v.is_null())
            continue;
        uint16_t valueType = 0;
        EngineValue value = scriptValue(v, valueType);
        ErrorText error;
        SQLResult r = need(s.c.driver.ConvertVorlan2Native,
                           "ConvertVorlan2Native")(s.handles[0], value.data(), valueType, nullptr,
                                                   s.lookupFields[f], native.data() + at, error.data());
        if (r != SQL_OK) {
            ojson failed = {
                {"step", stepNumber}, {"call", "ConvertVorlan2Native"}, {"lookup", number}, {"result", r}};
            error.report(failed);
            s.c.emit(failed);
            // A failed conversion is printed with the lookup's 1-based number, and the value is
            // then looked up as null.
            nulls.back() = 1;
        }
    }
}

// Record lookups: the values become the driver's own, then the first table is
// looked up and read on, each row printed as a line.
void readLookups(ReadSet &s, SQLServerHandle server, const json &lookups, bool memos, uint32_t maxRows,
                 ojson &out) {
    for (size_t l = 0; l < lookups.size() && out["result"] == SQL_OK; ++l) {
        std::vector<unsigned char> native;
        std::vector<uint16_t> lookupNulls;
        uint16_t type = s.lookupFields.empty() ? 0 : s.lookupFields[0]->nativeType;
        nativeLookupValues(s, lookups[l], l + 1, out["step"], native, lookupNulls);
        auto lookup = need(s.c.driver.SQLLookupMatchingRecurringRecord, "SQLLookupMatchingRecurringRecord");
        for (uint32_t n = 0; n < maxRows; ++n) {
            uint16_t recordRead = 0;
            ErrorText error;
            SQLResult r = lookup(server, s.handles[0], native.data(), lookupNulls.data(), type,
                                 n == 0 ? 1 : 0, s.buffers[0].data(), s.nulls[0].data(), s.indexBuffer,
                                 s.indexNulls, &recordRead, error.data());
            ojson line = {{"step", out["step"]},
                          {"call", "SQLLookupMatchingRecurringRecord"},
                          {"lookup", l + 1},
                          {"result", r}};
            error.report(line);
            // A failed call is printed and ends this lookup; no record also ends it, but prints
            // nothing.
            if (r != SQL_OK || !recordRead) {
                if (r != SQL_OK)
                    s.c.emit(line);
                break;
            }
            ojson values = ojson::object();
            addRowValues(s, 0, memos, values);
            line["row"] = n + 1;
            line["values"] = values;
            s.c.emit(line);
        }
    }
}

// The engine reads a set of open tables: it builds the query, then reads row
// after row and fetches every memo, looks records up, then ends the reading.
void readStep(Context &c, const json &step, ojson &out) {
    SQLServerHandle server = session(c, step, out);
    bool old = c.minor == SQL_VERSION_MINOR_17;
    std::string query =
        step.value("query", old ? "SQLBuildAndExecSQLQueryVer20" : "SQLBuildAndExecSQLQueryVer70");
    std::string read =
        step.value("read", old ? "SQLReadNextRecurringRecord" : "SQLReadNextRecurringRecord20");
    bool memos = step.value("memos", true);
    uint32_t maxRows = step.value("maxRows", uint32_t{1000000});
    out["tables"] = step["tables"];

    ReadSet s(c, step["tables"]);
    if (!openReadSet(s, old, out))
        return;
    buildLinks(s, step);
    buildExtras(s, step);
    const json &lookups = step.value("lookups", json::array());
    if (!lookups.empty())
        prepareLookups(s, lookups);

    bool textOnly = step.value("textOnly", false);
    SQLResult result = buildQuery(s, server, query, textOnly, out["step"]);
    out["result"] = result;
    // A failed or text-only build ends here with rows 0, so no table gets
    // SQLTermDataFileForReading.
    if (result != SQL_OK || textOnly) {
        out["rows"] = 0;
        return;
    }
    bool end = false;
    uint32_t rows = readRows(s, server, read, memos, maxRows, out, end);
    readLookups(s, server, lookups, memos, maxRows, out);
    out["rows"] = rows;
    out["end"] = end;
    // After rows and lookups every table gets a term call, with the results listed in table order.
    auto &terms = out["term"] = ojson::array();
    auto term = need(c.driver.SQLTermDataFileForReading, "SQLTermDataFileForReading");
    for (SQLTableHandle h : s.handles)
        terms.push_back(term(h, nullptr));
}

void tableListWithDescriptionsStep(Context &c, const json &step, ojson &out) {
    SQLServerHandle server = session(c, step, out);
    auto fetch =
        need(c.driver.SQLFetchTableNameListWithDescriptions, "SQLFetchTableNameListWithDescriptions");
    uint16_t capacity = step.value("capacity", uint16_t{64});
    out["capacity"] = capacity;
    std::unique_ptr<SQLTableListFilter> filter;
    // A filter is passed when either pattern or ask is given, and the pattern defaults to empty.
    if (step.contains("pattern") || step.contains("ask")) {
        std::string pattern;
        filter = std::make_unique<SQLTableListFilter>();
        if (!toAnsi(step.value("pattern", std::string()), pattern) ||
            !buildTableListFilter(pattern, step.value("ask", false), *filter))
            fail("the pattern has no ANSI form or holds more than 128 bytes");
    }
    Slots<char> names(capacity), descriptions(capacity);
    std::vector<uint16_t> kinds(capacity + kGuard, 0);
    uint32_t count = 0;
    ErrorText error;
    out["result"] = fetch(server, nullptr, names.data(), descriptions.data(), kinds.data(), capacity, &count,
                          filter.get(), error.data());
    out["count"] = count;
    if (!names.intact() || !descriptions.intact() || count > capacity)
        fail("the driver wrote past the capacity of " + std::to_string(capacity) + " names");
    auto &list = out["tables"] = ojson::array();
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(
            {{"name", names.all[i] ? ojson(toUtf8(names.all[i])) : ojson(nullptr)},
             {"description", descriptions.all[i] ? ojson(toUtf8(descriptions.all[i])) : ojson(nullptr)},
             {"kind", kinds[i]}});
    // The pattern is read back from the filter after the call, so it shows what the driver left in
    // the field.
    if (filter)
        out["pattern"] = toUtf8(fieldText(filter->pattern, sizeof filter->pattern));
    error.report(out);
    out["free"] = need(c.driver.SQLFreeTableNameListWithDescriptions, "SQLFreeTableNameListWithDescriptions")(
        names.data(), descriptions.data(), count, nullptr);
    out["cleared"] = names.cleared(count) && descriptions.cleared(count);
}

void tableInfoStep(Context &c, const json &step, ojson &out) {
    SQLServerHandle server = session(c, step, out);
    std::string table;
    if (!toAnsi(step["table"], table))
        fail("the table name has no ANSI form");
    SQLTableInfoRecord *info = nullptr;
    out["result"] = need(c.driver.SQLGetTableInfoFromFullTableName,
                         "SQLGetTableInfoFromFullTableName")(server, table.c_str(), &info, nullptr);
    // Printed and freed only when the driver returned a record.
    if (info) {
        out["tableName"] = info->tableName ? ojson(toUtf8(info->tableName)) : ojson(nullptr);
        out["fullName"] = info->fullName ? ojson(toUtf8(info->fullName)) : ojson(nullptr);
        out["kind"] = info->kind;
        out["free"] = need(c.driver.SQLFreeTableInfo, "SQLFreeTableInfo")(&info, nullptr);
    }
}

void extendedInfoStep(Context &c, const json &step, ojson &out) {
    OpenTable &t = openTable(c, step, out);
    SQLExtendedInfoRecord *info = nullptr;
    out["result"] = need(c.driver.SQLFetchDataFileExtendedInfo,
                         "SQLFetchDataFileExtendedInfo")(t.handle, nullptr, &info, nullptr);
    if (info) {
        out["description"] = info->description ? ojson(toUtf8(info->description)) : ojson(nullptr);
        out["free"] =
            need(c.driver.SQLFreeDataFileExtendedInfo, "SQLFreeDataFileExtendedInfo")(&info, nullptr);
    }
}

// A kept table record is reused, or fetched with Ver70 unless the minor version is 17. Each index
// entry shows its first key field's name, or the number when that field is out of range or
// unnamed; an entry without keys gives 65535.
void indexInfoStep(Context &c, const json &step, ojson &out) {
    OpenTable &t = openTable(c, step, out);
    ojson fetched;
    SQLTableRecord *record = tableRecord(c, t, c.minor != SQL_VERSION_MINOR_17, fetched);
    if (record == nullptr) {
        out["info"] = fetched;
        return;
    }
    SQLIndexInfoRecord *info = nullptr;
    out["result"] = need(c.driver.SQLFetchDataFileIndexInfo, "SQLFetchDataFileIndexInfo")(t.handle, record,
                                                                                          &info, nullptr);
    if (!info)
        return;
    auto &keys = out["keys"] = ojson::array();
    for (uint16_t i = 0; i < info->count; ++i) {
        const SQLIndexEntry &e = info->entries[i];
        uint16_t f = e.keyCount && e.keyFields ? e.keyFields[0] : uint16_t{0xFFFF};
        keys.push_back(f < record->fieldCount && record->fields[f].name
                           ? ojson(toUtf8(record->fields[f].name))
                           : ojson(f));
    }
    out["free"] = need(c.driver.SQLFreeDataFileIndexInfo, "SQLFreeDataFileIndexInfo")(&info, nullptr);
}

void linkPathStep(Context &c, const json &step, ojson &out) {
    SQLServerHandle server = session(c, step, out);
    std::string first, second;
    if (!toAnsi(step["first"], first) || !toAnsi(step["second"], second))
        fail("a table name has no ANSI form");
    SQLLinkPathRecord *paths = nullptr;
    ErrorText error;
    out["result"] = need(c.driver.SQLGetTableLinkPathInfo, "SQLGetTableLinkPathInfo")(
        server, first.c_str(), second.c_str(), nullptr, nullptr, &paths, error.data());
    error.report(out);
    auto &list = out["paths"] = ojson::array();
    // Walks the chain of records through next; a record with a null entry array adds nothing.
    for (SQLLinkPathRecord *r = paths; r; r = r->next)
        for (uint16_t i = 0; i < r->count && r->entries; ++i) {
            const SQLLinkPathEntry &e = r->entries[i];
            ojson pairs = ojson::array();
            for (uint16_t p = 0; p < e.pairCount; ++p)
                pairs.push_back({toUtf8(e.firstFields[p]), toUtf8(e.secondFields[p]), e.joinTypes[p]});
            list.push_back(
                {{"first", toUtf8(e.firstTable)}, {"second", toUtf8(e.secondTable)}, {"pairs", pairs}});
        }
    // Freed only when the driver returned at least one record.
    if (paths)
        out["free"] = need(c.driver.SQLFreeTableLinkPathInfo, "SQLFreeTableLinkPathInfo")(&paths, nullptr);
}

void functionInfoStep(Context &c, const json &step, ojson &out) {
    SQLServerHandle server = session(c, step, out);
    SQLFunctionInfoRecord *info = nullptr;
    ErrorText error;
    out["result"] = need(c.driver.SQLGetFunctionInfoFromServer, "SQLGetFunctionInfoFromServer")(
        server, &info, step["selector"].get<uint16_t>(), error.data());
    error.report(out);
    if (!info)
        return;
    auto &lists = out["lists"] = ojson::array();
    // Goes through every list of the record's fixed list array; a list with a null entry array
    // adds nothing.
    for (const SQLFunctionList &list : info->lists) {
        ojson entries = ojson::array();
        for (uint16_t i = 0; i < list.count && list.entries; ++i) {
            const SQLFunctionInfoEntry &e = *list.entries[i];
            ojson params = ojson::array();
            for (uint16_t p = 0; p < e.paramCount; ++p)
                params.push_back(e.params[p]->type);
            entries.push_back({{"text", e.text ? ojson(toUtf8(e.text)) : ojson(nullptr)},
                               {"resultType", e.resultType},
                               {"params", params},
                               {"trailer", uint32_t{e.trailer}}});
        }
        lists.push_back(entries);
    }
    out["free"] =
        need(c.driver.SQLFreeFunctionInfoFromServer, "SQLFreeFunctionInfoFromServer")(info, nullptr);
}

void parseExpressionStep(Context &c, const json &step, ojson &out) {
    SQLServerHandle server = session(c, step, out);
    std::string expression;
    if (!toAnsi(step["expression"], expression))
        fail("the expression has no ANSI form");
    uint16_t type = 0, length = 0;
    ErrorText error;
    out["result"] = need(c.driver.SQLParseSQLExpressionOnServer, "SQLParseSQLExpressionOnServer")(
        server, expression.c_str(), nullptr, nullptr, nullptr, &type, &length, error.data());
    out["type"] = type;
    out["length"] = length;
    error.report(out);
}

void profileDialogStep(Context &c, const json &, ojson &out) {
    out["result"] = need(c.driver.KelmShowDBPDlg, "KelmShowDBPDlg")();
}

void testFcnStep(Context &c, const json &, ojson &out) {
    need(c.driver.TestFcn, "TestFcn")();
    out["called"] = true;
}

// ---- The calls a script may make, and their keys ---------------------------

enum KeyKind {
    Uint16,
    Uint32,
    Text,
    Bool,
    SessionName,
    SessionOrNull,
    LogonObject,
    OptionsObject,
    NullOnly,
    TableName,  // a table handle that an earlier step opens
    TableNames, // a non-empty array of them
    Links,      // an array of links between tables of the step
    QueryEntry, // a build entry's name
    JsonArray,  // an array, its items checked by the step
    JsonObject, // an object, checked by the step
    ReadEntry,  // a read entry's name
};

struct KeySpec {
    const char *key;
    KeyKind kind;
    // Required keys must be present. Every other key listed may be left out, and keys not listed
    // are rejected.
    bool required = false;
};

struct CallSpec {
    const char *call;
    Runner run;
    std::vector<KeySpec> keys;
    // A successful parse of such a step lets later steps name its session.
    bool logsOn = false;
    bool opens = false; // opens a table under the name of "handle", else "table"
};

// password accepts only null, so a script never holds a password text.
const std::vector<KeySpec> kLogonKeys = {{"session", SessionName, true},
                                         {"logon", LogonObject},
                                         {"passwordEnv", Text},
                                         {"password", NullOnly},
                                         {"noPrompt", Uint16}};

// Built once, on first use. Each call name maps to its runner and the keys it allows; the
// extendable logon adds options, and the private-info logon takes privateInfo in place of
// passwordEnv, password and noPrompt.
const std::vector<CallSpec> &calls() {
    static const std::vector<CallSpec> specs = [] {
        std::vector<KeySpec> extendable = kLogonKeys;
        extendable.push_back({"options", OptionsObject});
        std::vector<KeySpec> privateInfo = {
            {"session", SessionName, true}, {"logon", LogonObject}, {"privateInfo", Text}};
        std::vector<KeySpec> openKeys = {{"session", SessionOrNull, true},
                                         {"table", Text, true},
                                         {"alias", Text},
                                         {"handle", Text},
                                         {"dateTimeMode", Uint16}};
        return std::vector<CallSpec>{
            {"PhysSQLVersionNumber", versionStep, {}},
            {"SQLCanRecognizeDataFile", answerStep<uint16_t, &DriverEntries::SQLCanRecognizeDataFile>, {}},
            {"SQLCanFetchDataFileInfo", answerStep<uint16_t, &DriverEntries::SQLCanFetchDataFileInfo>, {}},
            {"SQLCanFetchDataFileIndexInfo",
             answerStep<uint32_t, &DriverEntries::SQLCanFetchDataFileIndexInfo>,
             {}},
            {"SQLCanBuildIndex", answerStep<uint32_t, &DriverEntries::SQLCanBuildIndex>, {}},
            {"SQLCanFetchNRecurringRecords",
             answerStep<uint16_t, &DriverEntries::SQLCanFetchNRecurringRecords>,
             {}},
            {"SQLCanReadSortedOrder", answerStep<uint16_t, &DriverEntries::SQLCanReadSortedOrder>, {}},
            {"SQLCanReadRangeOfValues", answerStep<uint16_t, &DriverEntries::SQLCanReadRangeOfValues>, {}},
            {"SQLCanDoServerSideProcess",
             answerStep<uint16_t, &DriverEntries::SQLCanDoServerSideProcess>,
             {}},
            {"SQLCanProcessSelection", answerStep<uint16_t, &DriverEntries::SQLCanProcessSelection>, {}},
            {"SQLCanProcessSorting", answerStep<uint16_t, &DriverEntries::SQLCanProcessSorting>, {}},
            {"SQLCheckThreadSafeModeForDriver",
             answerStep<uint16_t, &DriverEntries::SQLCheckThreadSafeModeForDriver>,
             {}},
            {"SQLServerCompatible", serverCompatibleStep, {}},
            {"SQLCanUseRecordLocking", twoAnswersStep<&DriverEntries::SQLCanUseRecordLocking>, {}},
            {"SQLCanUseFileLocking", twoAnswersStep<&DriverEntries::SQLCanUseFileLocking>, {}},
            {"SQLGetCapability", capabilityStep, {{"capability", Uint32, true}}},
            {"SQLInitPhysicalDatabase", initStep, {}},
            {"SQLTermPhysicalDatabase", termStep, {}},
            {"SQLFetchDatabaseNameVer17", databaseNameStep, {}},
            {"SQLFetchDatabasebitmap", bitmapStep, {}},
            {"SQLFetchJoinOptionInfo", joinOptionsStep, {{"capacity", Uint16}}},
            {"SQLGetQuoteCharInfoFromServer", quoteStep, {{"session", SessionOrNull}}},
            {"SQLLogOnSQLServerVer16", logonStep<&DriverEntries::SQLLogOnSQLServerVer16>, kLogonKeys, true},
            {"SQLLogOnSQLServerWithExtendableOptions",
             logonStep<&DriverEntries::SQLLogOnSQLServerWithExtendableOptions>, extendable, true},
            {"SQLLogOnSQLServerWithPrivateInfo", logonStep<&DriverEntries::SQLLogOnSQLServerWithPrivateInfo>,
             privateInfo, true},
            {"SQLLogOffSQLServer", logoffStep, {{"session", SessionOrNull, true}}},
            {"SQLFetchTableNameListVer19",
             tableListStep,
             {{"session", SessionOrNull, true}, {"capacity", Uint16}, {"pattern", Text}}},
            {"SQLOpenDataFileIfRecognizedVer19", openStep<false>, openKeys, false, true},
            {"SQLOpenTableEx", openStep<true>, openKeys, false, true},
            {"SQLFetchDataFileInfo", dataFileInfoStep<false>, {{"handle", TableName, true}}},
            {"SQLFetchDataFileInfoVer70", dataFileInfoStep<true>, {{"handle", TableName, true}}},
            {"SQLCloseDataFile", closeStep, {{"handle", TableName, true}}},
            {"read",
             readStep,
             {{"session", SessionOrNull, true},
              {"tables", TableNames, true},
              {"links", Links},
              {"query", QueryEntry},
              {"read", ReadEntry},
              {"memos", Bool},
              {"maxRows", Uint32},
              {"ranges", JsonArray},
              {"selection", JsonObject},
              {"sort", JsonArray},
              {"overrides", JsonObject},
              {"textOnly", Bool},
              {"expressions", JsonArray},
              {"lookups", JsonArray}}},
            {"SQLFetchTableNameListWithDescriptions",
             tableListWithDescriptionsStep,
             {{"session", SessionOrNull, true}, {"capacity", Uint16}, {"pattern", Text}, {"ask", Bool}}},
            {"SQLGetTableInfoFromFullTableName",
             tableInfoStep,
             {{"session", SessionOrNull, true}, {"table", Text, true}}},
            {"SQLFetchDataFileExtendedInfo", extendedInfoStep, {{"handle", TableName, true}}},
            {"SQLFetchDataFileIndexInfo", indexInfoStep, {{"handle", TableName, true}}},
            {"SQLGetTableLinkPathInfo",
             linkPathStep,
             {{"session", SessionOrNull, true}, {"first", Text, true}, {"second", Text, true}}},
            {"SQLGetFunctionInfoFromServer",
             functionInfoStep,
             {{"session", SessionOrNull, true}, {"selector", Uint16, true}}},
            {"SQLParseSQLExpressionOnServer",
             parseExpressionStep,
             {{"session", SessionOrNull, true}, {"expression", Text, true}}},
            {"KelmShowDBPDlg", profileDialogStep, {}},
            {"TestFcn", testFcnStep, {}},
        };
    }();
    return specs;
}

const CallSpec *findCall(const std::string &name) {
    for (const auto &c : calls())
        if (name == c.call)
            return &c;
    return nullptr;
}

// nlohmann json keeps negative integers signed and fractions as floats, so -1 and 1.5 both fail
// here.
bool fitsUnsigned(const json &v, uint64_t max) { return v.is_number_unsigned() && v.get<uint64_t>() <= max; }

bool knownTable(const json &v, const std::set<std::string> &tables) {
    return v.is_string() && tables.count(v.get<std::string>()) != 0;
}

// "" when value suits the key, else why not.
std::string checkValue(const KeySpec &k, const json &v, const std::set<std::string> &sessions,
                       const std::set<std::string> &tables) {
    switch (k.kind) {
    case Bool:
        return v.is_boolean() ? "" : "must be true or false";
    case TableName:
        return knownTable(v, tables) ? "" : "names no table that an earlier step opens";
    case TableNames:
        if (!v.is_array() || v.empty() || v.size() > 64)
            return "must be an array of 1 to 64 tables";
        for (const json &t : v)
            if (!knownTable(t, tables))
                return "names a table that no earlier step opens";
        return "";
    case Links:
        if (!v.is_array())
            return "must be an array of links";
        for (const json &l : v) {
            if (!l.is_object() || !l.contains("first") || !l.contains("second") || !l.contains("fields"))
                return "must hold links {\"first\", \"second\", \"fields\", \"joinType\"}";
            for (const auto &[key, value] : l.items())
                if (key != "first" && key != "second" && key != "fields" && key != "joinType")
                    return "has a link with an unknown key \"" + key + "\"";
            if (!knownTable(l["first"], tables) || !knownTable(l["second"], tables))
                return "has a link naming a table that no earlier step opens";
            if (l.contains("joinType") && !fitsUnsigned(l["joinType"], UINT16_MAX))
                return "has a link whose joinType is no number from 0 to 65535";
            if (!l["fields"].is_array() || l["fields"].empty() || l["fields"].size() > 10)
                return "has a link without 1 to 10 field pairs";
            for (const json &p : l["fields"])
                if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
                    return "has a link field pair that is not two names";
        }
        return "";
    case QueryEntry:
        return v == "SQLBuildAndExecSQLQueryVer20" || v == "SQLBuildAndExecSQLQueryVer60" ||
                       v == "SQLBuildAndExecSQLQueryVer70"
                   ? ""
                   : "must name SQLBuildAndExecSQLQueryVer20, Ver60 or Ver70";
    case ReadEntry:
        return v == "SQLReadNextRecurringRecord" || v == "SQLReadNextRecurringRecord20" ||
                       v == "SQLReadFlatRecord" || v == "SQLReadFlatRecord20"
                   ? ""
                   : "must name SQLReadNextRecurringRecord(20) or SQLReadFlatRecord(20)";
    case JsonArray:
        return v.is_array() ? "" : "must be an array";
    case JsonObject:
        return v.is_object() ? "" : "must be an object";
    case Uint16:
        return fitsUnsigned(v, UINT16_MAX) ? "" : "must be a number from 0 to 65535";
    case Uint32:
        return fitsUnsigned(v, UINT32_MAX) ? "" : "must be a number from 0 to 4294967295";
    case Text:
        return v.is_string() ? "" : "must be a text";
    case SessionName:
        // A logon's own session only has to be a non-empty name; steps that use a session must
        // name one already logged on.
        return v.is_string() && !v.get<std::string>().empty() ? "" : "must name a session";
    case SessionOrNull:
        if (v.is_null())
            return "";
        if (!v.is_string())
            return "must name a session or be null";
        return sessions.count(v.get<std::string>()) ? "" : "names no session that an earlier step logs on";
    case NullOnly:
        return v.is_null()
                   ? ""
                   : "is never written in a script: name an environment variable with passwordEnv, or "
                     "give null for no password";
    case LogonObject:
        if (!v.is_object())
            return "must be an object";
        for (const auto &[key, value] : v.items()) {
            if (key != "serverType" && key != "serverName" && key != "databaseName" && key != "userName")
                return "has an unknown key \"" + key + "\"";
            if (!value.is_string())
                return "." + key + " must be a text";
        }
        return "";
    case OptionsObject:
        if (!v.is_object())
            return "must be an object";
        for (const auto &[key, value] : v.items()) {
            if (key != "size" && key != "promptMode")
                return "has an unknown key \"" + key + "\"";
            if (!fitsUnsigned(value, UINT16_MAX))
                return "." + key + " must be a number from 0 to 65535";
        }
        return "";
    }
    return "";
}

// Masks every password in the texts of an output.
void scrub(ojson &j, const std::vector<std::string> &passwords) {
    if (j.is_string()) {
        std::string text = j.get<std::string>();
        for (const std::string &p : passwords) {
            if (text == p) {
                text = "***";
                continue;
            }
            if (p.size() < kMinScrubbed)
                continue;
            for (size_t at = text.find(p); at != std::string::npos; at = text.find(p, at + 3))
                text.replace(at, p.size(), "***");
        }
        j = text;
    } else if (j.is_structured()) {
        for (auto &child : j)
            scrub(child, passwords);
    }
}

// Prints compact JSON on one line. Invalid UTF-8 is replaced instead of throwing, and each line is
// flushed before the next driver call.
void print(std::ostream &out, const ojson &j) {
    out << j.dump(-1, ' ', false, ojson::error_handler_t::replace) << '\n';
    out.flush();
}

} // namespace

// Prints its line as step 0; supportedVersion decides whether the run may go on.
bool checkVersion(const DriverEntries &driver, std::ostream &out) {
    ojson line = {{"step", 0}, {"call", "PhysSQLVersionNumber"}};
    bool ok = false;
    if (!driver.PhysSQLVersionNumber) {
        line["error"] = "the driver has no entry PhysSQLVersionNumber";
    } else {
        uint16_t major = 0, minor = 0;
        line["result"] = driver.PhysSQLVersionNumber(&major, &minor, nullptr);
        line["major"] = major;
        line["minor"] = minor;
        ok = supportedVersion(major, minor);
        if (!ok)
            line["error"] = "the engine works with drivers of version 1.52 or 1.17, not " +
                            std::to_string(major) + "." + std::to_string(minor);
    }
    print(out, line);
    return ok;
}

// Checks the whole script before anything runs, tracking names across steps: logon steps add
// sessions, and open steps add their handle, or the table when there is no handle. Names are never
// removed here, so a step after a logoff or close passes parse and fails only at run time.
std::optional<CEngineScript> CEngineScript::parse(std::string_view text, std::string *error) {
    auto reject = [&](const std::string &reason) -> std::optional<CEngineScript> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error &e) {
        return reject(std::string("not JSON: ") + e.what());
    }
    if (!doc.is_object() || !doc.contains("steps") || !doc["steps"].is_array())
        return reject("a script is an object with an array \"steps\"");
    for (const auto &[key, value] : doc.items())
        if (key != "steps")
            return reject("unknown key \"" + key + "\" (a script has only \"steps\")");
    std::set<std::string> sessions, tables;
    size_t number = 0;
    for (const json &step : doc["steps"]) {
        std::string where = "step " + std::to_string(++number);
        if (!step.is_object() || !step.contains("call") || !step["call"].is_string())
            return reject(where + ": a step is an object with a \"call\" text");
        std::string call = step["call"];
        where += " (" + call + ")";
        const CallSpec *spec = findCall(call);
        if (!spec)
            return reject(where + ": the engine stand-in does not make this call");
        for (const auto &[key, value] : step.items()) {
            if (key == "call")
                continue;
            auto k = std::find_if(spec->keys.begin(), spec->keys.end(),
                                  [&](const KeySpec &s) { return key == s.key; });
            if (k == spec->keys.end())
                return reject(where + ": unknown key \"" + key + "\"");
            if (std::string why = checkValue(*k, value, sessions, tables); !why.empty())
                return reject(where + ": \"" + key + "\" " + why);
        }
        for (const KeySpec &k : spec->keys)
            if (k.required && !step.contains(k.key))
                return reject(where + ": \"" + k.key + "\" is missing");
        if (spec->logsOn)
            sessions.insert(step["session"].get<std::string>());
        if (spec->opens)
            tables.insert(step.value("handle", step["table"].get<std::string>()));
    }
    CEngineScript script;
    // Only the steps are kept; run looks each call up again by name, and parse guarantees that it
    // exists.
    script.steps_ = std::move(doc["steps"]);
    return script;
}

// Reads the minor version first and ignores that call's result; a driver without the entry leaves
// minor at 0. emit prints extra lines at once, so they come before the line of the step that made
// them.
bool CEngineScript::run(const DriverEntries &driver, std::ostream &out) const {
    Context context{driver, 0, {}, {}, {}, {}};
    if (driver.PhysSQLVersionNumber != nullptr) {
        uint16_t major = 0;
        driver.PhysSQLVersionNumber(&major, &context.minor, nullptr);
    }
    context.emit = [&](ojson &line) {
        scrub(line, context.passwords);
        print(out, line);
    };
    bool allRan = true;
    size_t number = 0;
    for (const json &step : steps_) {
        ojson line = {{"step", ++number}, {"call", step["call"].get<std::string>()}};
        // A StepError or ScriptValueError ends only its own step; later steps still run and run
        // returns false. Other exceptions are not caught here.
        try {
            findCall(step["call"])->run(context, step, line);
        } catch (const ScriptValueError &e) {
            line["error"] = e.what();
            allRan = false;
        } catch (const StepError &e) {
            line["error"] = e.reason;
            allRan = false;
        }
        // The line is scrubbed after the step, so passwords read during the step are masked in its
        // own line too.
        scrub(line, context.passwords);
        print(out, line);
    }
    return allRan;
}

} // namespace qkeng
