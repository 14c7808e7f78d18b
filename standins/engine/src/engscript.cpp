#include "engscript.h"

#include "engrecords.h"

#include "qkwin/codepage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
constexpr unsigned char kGuardByte = 0xA5;
// Slots for the names of SQLFetchDatabaseNameVer17.
constexpr uint16_t kNameSlots = 16;
// Passwords this short are masked only where a whole text equals them.
constexpr size_t kMinScrubbed = 3;

// A zero-filled buffer of size bytes with guard bytes behind it.
class Guarded {
  public:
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

std::string toUtf8(const std::string &ansi) { return qk::toNarrow(CP_UTF8, qk::toWide(CP_ACP, ansi)); }

// UTF-8 of the script to the driver's ANSI text; false when a character has
// no ANSI form.
bool toAnsi(const std::string &utf8, std::string &ansi) {
    bool ok = true, usedDefault = false;
    std::u16string wide = qk::toWide(CP_UTF8, utf8, true, &ok);
    if (!ok)
        return false;
    ansi = qk::toNarrow(CP_ACP, wide, true, &usedDefault);
    return wide.empty() || !ansi.empty();
}

struct Context {
    const DriverEntries &driver;
    std::map<std::string, SQLServerHandle> sessions;
    std::vector<std::string> passwords; // read in this run; never printed
};

// A step's failure to run: the reason goes to the step's "error".
struct StepError {
    std::string reason;
};

[[noreturn]] void fail(std::string reason) { throw StepError{std::move(reason)}; }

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
    out["result"] = need(c.driver.SQLFetchDatabasebitmap, "SQLFetchDatabasebitmap")(&module, &name, nullptr);
    out["module"] = module != nullptr;
    out["bitmap"] = name ? ojson(toUtf8(name)) : ojson(nullptr);
    out["free"] = need(c.driver.SQLFreeDatabasebitmap, "SQLFreeDatabasebitmap")(&module, nullptr);
    out["cleared"] = module == nullptr;
}

void joinOptionsStep(Context &c, const json &step, ojson &out) {
    auto fetch = need(c.driver.SQLFetchJoinOptionInfo, "SQLFetchJoinOptionInfo");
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
    if (!ansi.empty()) {
        c.passwords.push_back(ansi);
        c.passwords.push_back(value);
    }
    return buffer;
}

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
    if constexpr (std::is_same_v<decltype(Entry), decltype(&DriverEntries::SQLLogOnSQLServerVer16)>) {
        result = logon(rec, &handle, pw ? pw->data() : nullptr, noPrompt, error.data());
    } else if constexpr (std::is_same_v<decltype(Entry),
                                        decltype(&DriverEntries::SQLLogOnSQLServerWithExtendableOptions)>) {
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
        std::string info;
        if (!toAnsi(step.value("privateInfo", std::string()), info))
            fail("privateInfo has a character without an ANSI form");
        result = logon(rec, &handle, info.c_str(), error.data());
    }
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

void logoffStep(Context &c, const json &step, ojson &out) {
    SQLServerHandle handle = session(c, step, out, true);
    auto logoff = need(c.driver.SQLLogOffSQLServer, "SQLLogOffSQLServer");
    ErrorText error;
    out["result"] = logoff(handle, error.data());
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

enum KeyKind { Uint16, Uint32, Text, SessionName, SessionOrNull, LogonObject, OptionsObject, NullOnly };

struct KeySpec {
    const char *key;
    KeyKind kind;
    bool required = false;
};

struct CallSpec {
    const char *call;
    Runner run;
    std::vector<KeySpec> keys;
    bool logsOn = false;
};

const std::vector<KeySpec> kLogonKeys = {{"session", SessionName, true},
                                         {"logon", LogonObject},
                                         {"passwordEnv", Text},
                                         {"password", NullOnly},
                                         {"noPrompt", Uint16}};

const std::vector<CallSpec> &calls() {
    static const std::vector<CallSpec> specs = [] {
        std::vector<KeySpec> extendable = kLogonKeys;
        extendable.push_back({"options", OptionsObject});
        std::vector<KeySpec> privateInfo = {
            {"session", SessionName, true}, {"logon", LogonObject}, {"privateInfo", Text}};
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

bool fitsUnsigned(const json &v, uint64_t max) { return v.is_number_unsigned() && v.get<uint64_t>() <= max; }

// "" when value suits the key, else why not.
std::string checkValue(const KeySpec &k, const json &v, const std::set<std::string> &sessions) {
    switch (k.kind) {
    case Uint16:
        return fitsUnsigned(v, UINT16_MAX) ? "" : "must be a number from 0 to 65535";
    case Uint32:
        return fitsUnsigned(v, UINT32_MAX) ? "" : "must be a number from 0 to 4294967295";
    case Text:
        return v.is_string() ? "" : "must be a text";
    case SessionName:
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

void print(std::ostream &out, const ojson &j) {
    out << j.dump(-1, ' ', false, ojson::error_handler_t::replace) << '\n';
    out.flush();
}

} // namespace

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
    std::set<std::string> sessions;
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
            if (std::string why = checkValue(*k, value, sessions); !why.empty())
                return reject(where + ": \"" + key + "\" " + why);
        }
        for (const KeySpec &k : spec->keys)
            if (k.required && !step.contains(k.key))
                return reject(where + ": \"" + k.key + "\" is missing");
        if (spec->logsOn)
            sessions.insert(step["session"].get<std::string>());
    }
    CEngineScript script;
    script.steps_ = std::move(doc["steps"]);
    return script;
}

bool CEngineScript::run(const DriverEntries &driver, std::ostream &out) const {
    Context context{driver, {}, {}};
    bool allRan = true;
    size_t number = 0;
    for (const json &step : steps_) {
        ojson line = {{"step", ++number}, {"call", step["call"].get<std::string>()}};
        try {
            findCall(step["call"])->run(context, step, line);
        } catch (const StepError &e) {
            line["error"] = e.reason;
            allRan = false;
        }
        scrub(line, context.passwords);
        print(out, line);
    }
    return allRan;
}

} // namespace qkeng
