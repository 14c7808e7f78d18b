// The fake bridge (fakebridge.h).
#define QK_BUILDING_BRIDGE
#include "kbapi.h"

#include "fakebridge.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Implements the bridge's C entry points in memory, driven by a JSON scenario from
// FakeBridgeConfigure or the QK_FAKE_BRIDGE_SCENARIO file. Each entry takes one recursive lock
// and, when recording is on, records its call, arguments and the cursor probe's value; a scenario
// "fail" entry can make it fail. Handles are numbers in the objects map, where a failing call
// stores its status for KBGetError. Texts and arrays handed out are malloc'd and released by the
// matching free entries; profile and language texts point into the state instead.
#define FAKE_API extern "C" __attribute__((visibility("default")))

using nlohmann::json;

namespace {

// KBGetError passes on at most the first five arguments; a new object starts with the default
// DS_OK record.
struct Failure {
    uint32_t status = DS_OK;
    std::vector<std::string> args;
};

struct State {
    // Every exported entry holds this lock for its whole body.
    std::recursive_mutex lock;
    json scenario = json::object();
    // Set once a scenario has been adopted or the environment has been looked at, so the
    // environment file is read at most once and never after FakeBridgeConfigure.
    bool configured = false;
    // Read from the scenario once: whether calls are recorded, its failures.
    bool recording = true;
    // Points into scenario; adopt() sets it again whenever the scenario is replaced, because the
    // old pointer would no longer refer to the current scenario.
    const json *failures = nullptr;
    json record = json::array();
    // Owns the text returned by FakeBridgeRecord, which stays valid until the next
    // FakeBridgeRecord call.
    std::string recordText;
    // An optional callback whose value is stored as the cursor of each record entry; without it
    // the cursor is a JSON null.
    uintptr_t (*probe)() = nullptr;
    std::map<uintptr_t, Failure> objects; // live bridge objects and their last failure
    // Starts at 1 so that no handle is 0, which live() treats as no object; FakeBridgeConfigure
    // does not reset it, so handles are never reused.
    uintptr_t nextObject = 1;
    std::map<std::string, int> calls; // calls per entry, for "skip"
    struct Query {
        const json *rows = nullptr; // in the scenario, which outlives its queries
        size_t next = 0;            // the row the next fetch makes current
    };
    std::map<uint32_t, Query> queries; // by transaction id
    // Like nextObject, it only grows, so transaction ids are never reused in the process.
    uint32_t nextTransaction = 1;
    // Backing strings for the pointers that KBGetUserProfile and KBGetUserLangDesc hand out; each
    // call of those entries overwrites them.
    std::string langDesc, userName, packComb;
};

State &state() {
    // Never deleted, so calls made during static destruction still find the state.
    static State *s = new State;
    return *s;
}

// Takes over a new scenario's settings read on every call.
void adopt(State &s, json scenario) {
    s.scenario = std::move(scenario);
    // Recording is on unless the scenario sets "record" to false.
    s.recording = s.scenario.value("record", true);
    auto fail = s.scenario.find("fail");
    // A "fail" member that is not an object counts as no failures.
    s.failures = fail != s.scenario.end() && fail->is_object() ? &*fail : nullptr;
}

void loadScenarioFromEnvironment(State &s) {
    // Only the first call reads the environment; FakeBridgeConfigure sets the flag itself, so the
    // file never overrides a configured scenario.
    if (s.configured)
        return;
    s.configured = true;
    const char *path = std::getenv("QK_FAKE_BRIDGE_SCENARIO");
    // An unset or empty variable keeps the empty default scenario, which records every call and
    // fails none.
    if (!path || !*path)
        return;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions: a missing or malformed file gives a discarded value, and the
    // default scenario stays.
    json parsed = json::parse(text.str(), nullptr, false);
    if (parsed.is_object())
        adopt(s, std::move(parsed));
}

// Whether the call is recorded; the scenario is read on the first call.
bool recording() {
    State &s = state();
    loadScenarioFromEnvironment(s);
    return s.recording;
}

// Records a call (recording() said so).
void record(const char *call, json args) {
    State &s = state();
    json entry = {{"call", call}, {"args", std::move(args)}};
    // Each entry holds call, args and cursor, with the cursor taken from the probe at the moment
    // of the call.
    entry["cursor"] = s.probe ? json(s.probe()) : json(nullptr);
    s.record.push_back(entry);
    // With QK_FAKE_BRIDGE_RECORD set, each entry is also appended to that file as one JSON line,
    // and the file is reopened for every call.
    if (const char *file = std::getenv("QK_FAKE_BRIDGE_RECORD"); file && *file) {
        std::ofstream out(file, std::ios::app);
        out << entry.dump() << "\n";
    }
}

uintptr_t id(KbHandle handle) { return reinterpret_cast<uintptr_t>(handle); }

// Null handles are not live, and neither are handles missing from the objects map, destroyed ones
// included.
bool live(KbHandle handle) { return handle && state().objects.count(id(handle)); }

// The failure the scenario sets for a call, counting the call.
bool failing(const char *call, Failure &failure) {
    State &s = state();
    // Counted only for a scenario with failures, the one reader of the counts.
    if (!s.failures)
        return false;
    // n is the count before this call, so "skip": 2 lets the first two calls pass and fails the
    // third and every later one.
    int n = s.calls[call]++;
    auto it = s.failures->find(call);
    if (it == s.failures->end())
        return false;
    const json &f = *it;
    if (n < f.value("skip", 0))
        return false;
    // A listed entry without a "status" fails with 500.
    failure.status = f.value("status", 500u);
    for (const auto &a : f.value("args", json::array()))
        failure.args.push_back(a.get<std::string>());
    return true;
}

// The status of a failing call on an object, kept for KBGetError.
uint32_t fail(KbHandle handle, Failure failure) {
    // A failure on a dead or null handle is returned but stored nowhere, so KBGetError cannot
    // report it.
    if (live(handle))
        state().objects[id(handle)] = failure;
    return failure.status;
}

char *copy(const std::string &text) {
    // The size plus one takes the terminating zero along; callers release the copy with std::free.
    char *p = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

// A null pointer reads as an empty string.
std::string text(const char *p) { return p ? p : ""; }

// Returns the named table's scenario entry, or null when there is no "tables" member or no such
// table; the pointer lives as long as the scenario.
const json *table(const char *name) {
    const json &scenario = state().scenario;
    auto tables = scenario.find("tables");
    if (tables == scenario.end())
        return nullptr;
    auto it = tables->find(text(name));
    return it == tables->end() ? nullptr : &*it;
}

} // namespace

FAKE_API bool FakeBridgeConfigure(const char *scenarioJson) {
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.lock);
    // Malformed or non-object JSON returns false and leaves the current scenario, record and
    // objects as they were.
    json parsed = json::parse(text(scenarioJson), nullptr, false);
    if (!parsed.is_object())
        return false;
    adopt(s, std::move(parsed));
    // Marks the state configured, so a later call never reads the environment file.
    s.configured = true;
    // Replacing the scenario drops the record, every live object, the skip counts and any open
    // query, while the handle and transaction counters keep counting.
    s.record = json::array();
    s.objects.clear();
    s.calls.clear();
    s.queries.clear();
    return true;
}

FAKE_API const char *FakeBridgeRecord() {
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.lock);
    // The returned pointer belongs to the state and is replaced by the next call.
    s.recordText = s.record.dump();
    return s.recordText.c_str();
}

FAKE_API void FakeBridgeClearRecord() {
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.lock);
    s.record = json::array();
}

// record() calls the probe once for each recorded call.
FAKE_API void FakeBridgeSetCursorProbe(uintptr_t (*probe)()) { state().probe = probe; }

FAKE_API int FakeBridgeLiveObjects() {
    std::lock_guard<std::recursive_mutex> lock(state().lock);
    return static_cast<int>(state().objects.size());
}

// FAKE_CALL below takes this lock, records the call and, when the scenario fails it, returns the
// failure's status from the enclosing entry before any handle check. Entries returning void lock
// and record by hand, because FAKE_CALL returns a status.
#define FAKE_LOCK std::lock_guard<std::recursive_mutex> guard(state().lock)
// Records the call and answers a scenario failure.
#define FAKE_CALL(name, handle, args)                                                                        \
    FAKE_LOCK;                                                                                               \
    if (recording())                                                                                         \
        record(name, args);                                                                                  \
    if (Failure failure; failing(name, failure))                                                             \
        return fail(handle, failure);

// Initialisation succeeds unless the scenario fails it, and with no handle that failure is stored
// nowhere.
KBAPI uint32_t KBInitFramework(void) {
    FAKE_CALL("KBInitFramework", nullptr, json::object());
    return DS_OK;
}

// The free and kill entries only record; they never fail.
KBAPI void KBFreeFramework(void) {
    FAKE_LOCK;
    if (recording())
        record("KBFreeFramework", json::object());
}

#ifndef QK_FAKE_NO_KILL
KBAPI void KBKillFramework(void) {
    FAKE_LOCK;
    if (recording())
        record("KBKillFramework", json::object());
}
#endif

// KBGetError is itself counted and can be failed by the scenario; its own failure is stored on no
// handle, since nullptr is passed.
KBAPI uint32_t KBGetError(KbHandle handle, KnErrorRecord *out) {
    FAKE_CALL("KBGetError", nullptr, (json{{"handle", id(handle)}}));
    if (!live(handle) || !out)
        return DS_NOT_POSSIBLE;
    const Failure &f = state().objects[id(handle)];
    out->status = f.status;
    // Empty arguments and those past the stored list come back as null; the others point into the
    // stored Failure, valid until the object's next failure or destruction.
    for (size_t i = 0; i < 5; i++)
        out->args[i] = i < f.args.size() && !f.args[i].empty() ? f.args[i].c_str() : nullptr;
    return DS_OK;
}

KBAPI uint32_t KBCreateBridgeObject(KbHandle *handle) {
    FAKE_CALL("KBCreateBridgeObject", nullptr, json::object());
    if (!handle)
        return DS_NOT_POSSIBLE;
    // A new handle comes from the counter and starts with a DS_OK failure record.
    uintptr_t n = state().nextObject++;
    state().objects[n] = Failure{};
    *handle = reinterpret_cast<KbHandle>(n);
    return DS_OK;
}

// Records the handle's number, or 0 for a null pointer; erasing a handle that is not live changes
// nothing, and the caller's handle is nulled either way.
KBAPI void KBDestroyBridgeObject(KbHandle *handle) {
    FAKE_LOCK;
    if (recording())
        record("KBDestroyBridgeObject", {{"handle", handle ? id(*handle) : 0}});
    if (handle) {
        state().objects.erase(id(*handle));
        *handle = nullptr;
    }
}

KBAPI uint32_t KBLogonKelm(KbHandle handle, const KnLogonRecord *logon) {
    json args = {{"handle", id(handle)}};
    // The password is recorded as *** when set and as an empty string when not, so its text never
    // reaches the record.
    if (logon)
        args.update({{"ver", text(logon->ver)},
                     {"srv", text(logon->srv)},
                     {"kse", text(logon->kse)},
                     {"usr", text(logon->usr)},
                     {"pwd", text(logon->pwd).empty() ? "" : "***"},
                     {"impName", text(logon->impName)},
                     {"dbpName", text(logon->dbpName)},
                     {"proto", logon->proto},
                     {"port", logon->port}});
    FAKE_CALL("KBLogonKelm", handle, args);
    if (!live(handle) || !logon)
        return DS_NOT_POSSIBLE;
    const json &sc = state().scenario;
    // With a "password" member the password must match it; without one, any password logs on.
    if (sc.contains("password") && sc["password"].get<std::string>() != text(logon->pwd)) {
        Failure f;
        // On a mismatch, the "wrongPassword" member supplies status and arguments, defaulting to
        // 511 with none; they are stored on the handle for KBGetError.
        json wrong = sc.value("wrongPassword", json{{"status", 511}});
        f.status = wrong.value("status", 511u);
        for (const auto &a : wrong.value("args", json::array()))
            f.args.push_back(a.get<std::string>());
        return fail(handle, f);
    }
    return DS_OK;
}

KBAPI uint32_t KBLogoffKelm(KbHandle handle) {
    FAKE_CALL("KBLogoffKelm", handle, (json{{"handle", id(handle)}}));
    // Succeeds for any live handle and leaves the object alive.
    return live(handle) ? DS_OK : DS_NOT_POSSIBLE;
}

KBAPI uint32_t KBGetUserProfile(KbHandle handle, KnUserRecord *out) {
    FAKE_CALL("KBGetUserProfile", handle, (json{{"handle", id(handle)}}));
    if (!live(handle) || !out)
        return DS_NOT_POSSIBLE;
    State &s = state();
    // Missing members fall back to the name admin, packComb B40, type U and language code 2.
    json user = s.scenario.value("user", json::object());
    // The strings are kept in the state so the returned pointers outlive the call, until the next
    // profile call overwrites them.
    s.userName = user.value("name", "admin");
    s.packComb = user.value("packComb", "B40");
    std::string lang = s.scenario.value("language", json::object()).value("code", "2");
    out->packComb = s.packComb.c_str();
    out->userName = s.userName.c_str();
    out->userType = user.value("type", "U")[0];
    // Only the first character of the language code is returned, and an empty code gives a zero
    // byte.
    out->userLang = lang.empty() ? '\0' : lang[0];
    out->userLocale = nullptr;
    out->userZone = nullptr;
    return DS_OK;
}

KBAPI uint32_t KBGetUserLangDesc(KbHandle handle, const char **description) {
    FAKE_CALL("KBGetUserLangDesc", handle, (json{{"handle", id(handle)}}));
    if (!live(handle) || !description)
        return DS_NOT_POSSIBLE;
    State &s = state();
    // The description defaults to English and stays in the state until the next call.
    s.langDesc = s.scenario.value("language", json::object()).value("description", "English");
    *description = s.langDesc.c_str();
    return DS_OK;
}

KBAPI uint32_t KBCheckCompNumAndGetDesc(KbHandle handle, int32_t company, char **description) {
    FAKE_CALL("KBCheckCompNumAndGetDesc", handle, (json{{"handle", id(handle)}, {"company", company}}));
    if (!live(handle) || !description)
        return DS_NOT_POSSIBLE;
    // Companies are keyed by their number as text, e.g. company 100 looks up "100"; an unknown
    // company fails with DS_COMPANY_UNKNOWN, stored on the handle.
    const json &companies = state().scenario.value("companies", json::object());
    auto it = companies.find(std::to_string(company));
    if (it == companies.end())
        return fail(handle, Failure{DS_COMPANY_UNKNOWN, {}});
    *description = copy(it->get<std::string>());
    return DS_OK;
}

KBAPI void KBFreeCompDesc(char **text) {
    FAKE_LOCK;
    if (recording())
        record("KBFreeCompDesc", json::object());
    // A null pointer to the text does nothing; otherwise the text is freed and nulled.
    if (text) {
        std::free(*text);
        *text = nullptr;
    }
}

KBAPI uint32_t KBFetchTableList(KbHandle handle, char ***names, char ***descriptions, uint32_t *count,
                                int32_t company, const char *const *patterns, uint32_t patternCount,
                                uint8_t withDescriptions) {
    // Patterns are recorded as texts, with a null entry recorded as empty.
    json pats = json::array();
    for (uint32_t i = 0; patterns && i < patternCount; i++)
        pats.push_back(text(patterns[i]));
    FAKE_CALL("KBFetchTableList", handle,
              (json{{"handle", id(handle)},
                    {"company", company},
                    {"patterns", pats},
                    {"withDescriptions", withDescriptions}}));
    if (!live(handle) || !names || !count)
        return DS_NOT_POSSIBLE;
    std::vector<std::pair<std::string, std::string>> found;
    // The tables are held while their items are walked.
    const json tables = state().scenario.value("tables", json::object());
    for (const auto &[name, t] : tables.items()) {
        // With no patterns every table matches; otherwise a name must match one pattern as a whole
        // regular expression, e.g. "AB.*" takes ABC but not XABC.
        bool match = pats.empty();
        for (const auto &p : pats)
            match = match || std::regex_match(name, std::regex(p.get<std::string>()));
        if (match)
            found.emplace_back(name, t.value("description", ""));
    }
    *count = static_cast<uint32_t>(found.size());
    *names = static_cast<char **>(std::calloc(found.size() + 1, sizeof(char *)));
    // Descriptions are allocated only when withDescriptions is set and a place for them is given,
    // and are null otherwise. Both arrays are calloc'd one slot longer than the count, so each
    // ends with a null.
    if (descriptions)
        *descriptions =
            withDescriptions ? static_cast<char **>(std::calloc(found.size() + 1, sizeof(char *))) : nullptr;
    for (size_t i = 0; i < found.size(); i++) {
        (*names)[i] = copy(found[i].first);
        if (descriptions && *descriptions)
            (*descriptions)[i] = copy(found[i].second);
    }
    return DS_OK;
}

KBAPI void KBFreeTableList(char ***names, char ***descriptions, uint32_t count) {
    FAKE_LOCK;
    if (recording())
        record("KBFreeTableList", {{"count", count}});
    // One count frees both lists; a null or already freed list is skipped, and each freed list is
    // nulled.
    for (char ***list : {names, descriptions}) {
        if (list && *list) {
            for (uint32_t i = 0; i < count; i++)
                std::free((*list)[i]);
            std::free(*list);
            *list = nullptr;
        }
    }
}

KBAPI uint32_t KBGetTableDescription(KbHandle handle, const char *name, char **description) {
    FAKE_CALL("KBGetTableDescription", handle, (json{{"handle", id(handle)}, {"table", text(name)}}));
    if (!live(handle) || !description)
        return DS_NOT_POSSIBLE;
    // An unknown table, or one without a description, yields an allocated empty string.
    const json *t = table(name);
    *description = copy(t ? t->value("description", "") : "");
    return DS_OK;
}

KBAPI void KBFreeTableDescription(char *description) {
    FAKE_LOCK;
    if (recording())
        record("KBFreeTableDescription", json::object());
    // The caller's pointer is left as it is, and freeing null does nothing.
    std::free(description);
}

KBAPI uint32_t KBCheckTablePermissionBySession(KbHandle handle, const char *name, int32_t company,
                                               uint8_t *verdict) {
    FAKE_CALL("KBCheckTablePermissionBySession", handle,
              (json{{"handle", id(handle)}, {"table", text(name)}, {"company", company}}));
    if (!live(handle) || !verdict)
        return DS_NOT_POSSIBLE;
    // With no entry for the table every company is allowed; an entry lists the allowed companies,
    // e.g. [100] gives 1 for company 100 and 0 for 200.
    const json &permissions = state().scenario.value("permissions", json::object());
    auto it = permissions.find(text(name));
    *verdict = 1;
    if (it != permissions.end()) {
        *verdict = 0;
        for (const auto &c : *it)
            if (c.get<int32_t>() == company)
                *verdict = 1;
    }
    return DS_OK;
}

KBAPI uint32_t KBFetchTableInfo(KbHandle handle, const char *name, KbTableInfo **info, uint8_t expand,
                                uint8_t labels) {
    FAKE_CALL("KBFetchTableInfo", handle,
              (json{{"handle", id(handle)}, {"table", text(name)}, {"expand", expand}, {"labels", labels}}));
    if (!live(handle) || !info)
        return DS_NOT_POSSIBLE;
    const json *t = table(name);
    // An unknown table fails with DS_ERP_GENERAL, stored on the handle.
    if (!t)
        return fail(handle, Failure{DS_ERP_GENERAL, {}});
    // One entry per element of an array field.
    std::vector<const json *> fields;
    std::vector<int> elements;
    const json fieldList = t->value("fields", json::array());
    for (const auto &f : fieldList) {
        // Without expand an array field is one entry; with it, one entry per element, e.g.
        // elements 3 gives entries for elements 0, 1 and 2.
        int n = expand ? f.value("elements", 1) : 1;
        for (int e = 0; e < n; e++) {
            fields.push_back(&f);
            elements.push_back(e);
        }
    }
    auto *result = static_cast<KbTableInfo *>(std::calloc(1, sizeof(KbTableInfo)));
    result->fieldCount = static_cast<uint32_t>(fields.size());
    // One zeroed spare entry follows the last field.
    result->fields = static_cast<KbFieldInfo *>(std::calloc(fields.size() + 1, sizeof(KbFieldInfo)));
    for (size_t i = 0; i < fields.size(); i++) {
        const json &f = *fields[i];
        KbFieldInfo &out = result->fields[i];
        std::string fieldName = f.value("name", "");
        int elementCount = f.value("elements", 1);
        // The suffix depends only on the element count, so a field "A" with 3 elements is named
        // A[0] even without expand.
        if (elementCount > 1)
            fieldName += "[" + std::to_string(elements[i]) + "]";
        out.name = copy(fieldName);
        // Only element 0 carries the label, and only when labels are asked for.
        out.label = labels && elements[i] == 0 ? copy(f.value("label", "")) : nullptr;
        // Defaults: kind 3, size 4, digits 0, with left alignment always.
        out.kind = f.value("kind", 3);
        out.size = f.value("size", 4u);
        out.digits = f.value("digits", 0);
        out.align = 'l';
        out.elementCount = elementCount;
        out.elementIndex = static_cast<uint32_t>(elements[i]);
        // Later elements point back to element 0 of the same field: an entry i with element index
        // 2 at i=5 points to fields[3].
        out.firstElement = elements[i] > 0 ? &result->fields[i - elements[i]] : nullptr;
        const json &enums = f.value("enums", json::array());
        out.enumCount = static_cast<uint32_t>(enums.size());
        // Each enum is a two-item array holding the value and then the text.
        out.enums = enums.empty()
                        ? nullptr
                        : static_cast<KbEnumConst *>(std::calloc(enums.size(), sizeof(KbEnumConst)));
        for (size_t k = 0; k < enums.size(); k++) {
            out.enums[k].value = enums[k][0].get<int32_t>();
            out.enums[k].text = copy(enums[k][1].get<std::string>());
        }
    }
    *info = result;
    return DS_OK;
}

KBAPI void KBFreeTableInfo(KbTableInfo **info) {
    FAKE_LOCK;
    if (recording())
        record("KBFreeTableInfo", json::object());
    if (!info || !*info)
        return;
    // Labels and enum arrays may be null, which free accepts.
    for (uint32_t i = 0; i < (*info)->fieldCount; i++) {
        KbFieldInfo &f = (*info)->fields[i];
        std::free(f.name);
        std::free(f.label);
        for (uint32_t k = 0; k < f.enumCount; k++)
            std::free(f.enums[k].text);
        std::free(f.enums);
    }
    std::free((*info)->fields);
    std::free(*info);
    *info = nullptr;
}

KBAPI uint32_t KBBeginQuery(KbHandle handle, uint32_t *transaction, const KnQueryRecord *query,
                            int32_t company) {
    json args = {{"handle", id(handle)}, {"company", company}};
    // The four query texts are recorded only when a query is given.
    if (query)
        args.update({{"select", text(query->select)},
                     {"from", text(query->from)},
                     {"where", text(query->where)},
                     {"orderBy", text(query->orderBy)}});
    FAKE_CALL("KBBeginQuery", handle, args);
    if (!live(handle) || !transaction || !query)
        return DS_NOT_POSSIBLE;
    // The rows of the first query entry whose table list (and condition and
    // company, when it names them) match.
    static const json noRows = json::array();
    // By default there are no rows, so a query that no entry matches still opens, and its first
    // fetch reports end of file.
    State::Query found{&noRows};
    const json &scenario = state().scenario;
    auto queries = scenario.find("queries");
    // Only the first matching entry counts; a match without a rows array leaves no rows.
    for (const json &q : queries != scenario.end() && queries->is_array() ? *queries : noRows) {
        if (q.value("from", "") == text(query->from) &&
            (!q.contains("where") || q["where"].get<std::string>() == text(query->where)) &&
            (!q.contains("company") || q["company"].get<int32_t>() == company)) {
            auto rows = q.find("rows");
            if (rows != q.end() && rows->is_array())
                found.rows = &*rows;
            break;
        }
    }
    *transaction = state().nextTransaction++;
    // Each successful call opens a new transaction whose row cursor starts at 0.
    state().queries[*transaction] = found;
    return DS_OK;
}

KBAPI uint32_t KBEndQuery(KbHandle handle, uint32_t transaction) {
    FAKE_CALL("KBEndQuery", handle, (json{{"handle", id(handle)}, {"transaction", transaction}}));
    if (!live(handle))
        return DS_NOT_POSSIBLE;
    // Ending an unknown transaction still succeeds on a live handle.
    state().queries.erase(transaction);
    return DS_OK;
}

// Each fetch makes the next row of the query current; past the last one 536.
KBAPI uint32_t KBFetchQuery(KbHandle handle, uint32_t transaction) {
    FAKE_CALL("KBFetchQuery", handle, (json{{"handle", id(handle)}, {"transaction", transaction}}));
    auto it = state().queries.find(transaction);
    if (!live(handle) || it == state().queries.end())
        return DS_NOT_POSSIBLE;
    // End of file is stored on the handle, so KBGetError reports DS_END_OF_FILE.
    if (it->second.next >= it->second.rows->size())
        return fail(handle, Failure{DS_END_OF_FILE, {}});
    it->second.next++;
    return DS_OK;
}

// The current row's values in select order: an integer as 4 bytes, another
// number as a double, a text with its terminating 0 (the size without it),
// null as no buffer.
KBAPI uint32_t KBGetFieldValues(KbHandle handle, uint32_t transaction, uint32_t *count, void ***buffers,
                                uint32_t **sizes, uint32_t trimMode) {
    // The outputs are cleared before anything else, so on every failure the caller sees zero and
    // nulls.
    if (count)
        *count = 0;
    if (buffers)
        *buffers = nullptr;
    if (sizes)
        *sizes = nullptr;
    FAKE_CALL("KBGetFieldValues", handle,
              (json{{"handle", id(handle)}, {"transaction", transaction}, {"trimMode", trimMode}}));
    auto it = state().queries.find(transaction);
    // Values need a fetch first: next stays 0 until KBFetchQuery succeeds, and row next-1 is the
    // current one.
    if (!live(handle) || !count || !buffers || !sizes || it == state().queries.end() || it->second.next == 0)
        return DS_NOT_POSSIBLE;
    const json &row = (*it->second.rows)[it->second.next - 1];
    // One block per row: the buffer pointers, then each cell's bytes at an
    // 8-byte boundary (KBFreeFieldValues frees the block).
    auto place = [](size_t bytes) { return (bytes + 7) & ~size_t{7}; };
    // place() rounds up to a multiple of 8, e.g. 13 to 16. On 64-bit, a three-cell row reserves 32
    // bytes of pointers, then 8 bytes for a text "Main" and 8 for each number.
    size_t total = place((row.size() + 1) * sizeof(void *));
    for (const json &cell : row)
        total += cell.is_string()   ? place(cell.get_ref<const std::string &>().size() + 1)
                 : cell.is_number() ? 8
                                    : 0;
    // calloc zeroes the block, so null cells keep a null buffer pointer and the slot after the
    // last cell is null.
    char *block = static_cast<char *>(std::calloc(1, total));
    char *next = block + place((row.size() + 1) * sizeof(void *));
    *count = static_cast<uint32_t>(row.size());
    *buffers = reinterpret_cast<void **>(block);
    *sizes = static_cast<uint32_t *>(std::calloc(row.size() + 1, sizeof(uint32_t)));
    for (size_t i = 0; i < row.size(); i++) {
        const json &cell = row[i];
        if (cell.is_number_integer()) {
            // Integers are narrowed to int32_t.
            int32_t v = cell.get<int32_t>();
            std::memcpy(next, &v, sizeof v);
            (*sizes)[i] = sizeof v;
        } else if (cell.is_number()) {
            double v = cell.get<double>();
            std::memcpy(next, &v, sizeof v);
            (*sizes)[i] = sizeof v;
        } else if (cell.is_string()) {
            const std::string &v = cell.get_ref<const std::string &>();
            std::memcpy(next, v.c_str(), v.size() + 1);
            (*sizes)[i] = static_cast<uint32_t>(v.size());
        } else {
            // Null and other cells keep a null buffer and size 0, and take no space.
            continue;
        }
        (*buffers)[i] = next;
        // Moves past the value and, for a text, its zero byte: "Main" has size 4 and takes
        // place(5) = 8 bytes.
        next += place((*sizes)[i] + (cell.is_string() ? 1 : 0));
    }
    return DS_OK;
}

KBAPI void KBFreeFieldValues(uint32_t count, void ***buffers, uint32_t **sizes) {
    FAKE_LOCK;
    if (recording())
        record("KBFreeFieldValues", {{"count", count}});
    // One free releases the pointers and every cell's bytes, because they share one block; count
    // is only recorded.
    if (buffers && *buffers) {
        std::free(*buffers);
        *buffers = nullptr;
    }
    if (sizes) {
        std::free(*sizes);
        *sizes = nullptr;
    }
}

KBAPI uint32_t KBGetMemoText(KbHandle handle, int32_t company, uint32_t textNumber, uint32_t trimMode,
                             char **out) {
    FAKE_CALL(
        "KBGetMemoText", handle,
        (json{{"handle", id(handle)}, {"company", company}, {"text", textNumber}, {"trimMode", trimMode}}));
    if (!live(handle) || !out)
        return DS_NOT_POSSIBLE;
    const json &memos = state().scenario.value("memos", json::object());
    // Memo texts are keyed by number as text, and an unknown number yields an allocated empty
    // string.
    auto it = memos.find(std::to_string(textNumber));
    *out = copy(it == memos.end() ? "" : it->get<std::string>());
    return DS_OK;
}

KBAPI void KBFreeMemoText(char **out) {
    FAKE_LOCK;
    if (recording())
        record("KBFreeMemoText", json::object());
    if (out) {
        std::free(*out);
        *out = nullptr;
    }
}

KBAPI uint32_t KBGetTableLinkPathInfo(KbHandle handle, const char *fromTable, const char *toTable,
                                      KbLinkPathInfo **info) {
    FAKE_CALL("KBGetTableLinkPathInfo", handle,
              (json{{"handle", id(handle)}, {"from", text(fromTable)}, {"to", text(toTable)}}));
    if (!live(handle) || !info)
        return DS_NOT_POSSIBLE;
    // A result is always allocated; without a matching "links" entry it has a count of 0 and no
    // links.
    auto *result = static_cast<KbLinkPathInfo *>(std::calloc(1, sizeof(KbLinkPathInfo)));
    const json &links = state().scenario.value("links", json::object());
    // Tables A and B look up "A>B", so the reverse direction is a separate key.
    auto it = links.find(text(fromTable) + ">" + text(toTable));
    if (it != links.end()) {
        const json &from = (*it)["from"], &to = (*it)["to"];
        result->count = 1;
        result->links = static_cast<KbLink *>(std::calloc(1, sizeof(KbLink)));
        KbLink &link = result->links[0];
        link.fromTable = copy(text(fromTable));
        link.toTable = copy(text(toTable));
        // The from list sets the field count, and a shorter to list is padded with empty names.
        link.fieldCount = static_cast<uint32_t>(from.size());
        link.fromFields = static_cast<char **>(std::calloc(from.size() + 1, sizeof(char *)));
        link.toFields = static_cast<char **>(std::calloc(from.size() + 1, sizeof(char *)));
        for (size_t i = 0; i < from.size(); i++) {
            link.fromFields[i] = copy(from[i].get<std::string>());
            link.toFields[i] = copy(i < to.size() ? to[i].get<std::string>() : "");
        }
    }
    *info = result;
    return DS_OK;
}

KBAPI void KBFreeTableLinkPathInfo(KbLinkPathInfo **info) {
    FAKE_LOCK;
    if (recording())
        record("KBFreeTableLinkPathInfo", json::object());
    if (!info || !*info)
        return;
    // Frees each link's field names, both lists and both table names, then the links and the
    // record, and finally nulls the caller's pointer.
    for (uint32_t i = 0; i < (*info)->count; i++) {
        KbLink &link = (*info)->links[i];
        for (uint32_t k = 0; k < link.fieldCount; k++) {
            std::free(link.fromFields[k]);
            std::free(link.toFields[k]);
        }
        std::free(link.fromFields);
        std::free(link.toFields);
        std::free(link.fromTable);
        std::free(link.toTable);
    }
    std::free((*info)->links);
    std::free(*info);
    *info = nullptr;
}

KBAPI uint32_t KBDateTimeLocalToUTC(KbHandle handle, uint32_t year, uint32_t month, uint32_t day,
                                    uint32_t hour, uint32_t minute, uint32_t second, int32_t *value) {
    FAKE_CALL("KBDateTimeLocalToUTC", handle, (json{{"handle", id(handle)}}));
    // With "utcOffset" in the scenario the local time is that many seconds
    // ahead of UTC; without it the conversion is refused.
    const json &offset = state().scenario.value("utcOffset", json());
    if (!live(handle) || !value || !offset.is_number_integer())
        return DS_NOT_POSSIBLE;
    std::chrono::sys_days days{std::chrono::year(static_cast<int>(year)) / std::chrono::month(month) /
                               std::chrono::day(day)};
    // Days since the epoch times 86400, plus the clock time, minus the offset: 1970-01-02 00:00:00
    // with utcOffset 3600 gives 86400 - 3600 = 82800.
    int64_t seconds = int64_t{days.time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60 + second;
    *value = static_cast<int32_t>(seconds - offset.get<int64_t>());
    return DS_OK;
}

// Accepts and ignores its format and arguments, and records nothing.
KBAPI void KBTest(const char *format, ...) { (void)format; }
