/*
 * Builds an Installation from a JSON fixture and answers the installer's queries from it. read
 * checks each section's keys against a fixed list and seeds standard properties. It then loads
 * properties, SQLite tables, summary fields, component and feature states, products, file versions
 * and windows; any error stops the load with a message. Later calls work on that state: property
 * lookups that depend on the action's phase, template formatting and condition evaluation through
 * callbacks into this object, Error-table messages, and a log with hidden values masked. One
 * process-wide current installation is swapped under a recursive mutex.
 */
#include "msiinstallation.h"

#include "qkwin/filesys.h"
#include "qkwin/messagebox.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"
#include "qkwin/sysdirs.h"
#include "qkwin/sysinfo.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace qkmsi {
namespace {

using json = nlohmann::json;

// The installation that current returns. It is read and replaced only while lock() is held.
std::shared_ptr<Installation> g_current;

// get fills the buffer and returns a length. A length of 0, or one not below 1024, means failure
// or truncation and gives an empty folder.
std::string systemFolder(UINT (*get)(LPSTR, UINT)) {
    char buffer[1024];
    UINT n = get(buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? qk::withTrailingSeparator(buffer) : std::string();
}

// A value of the fixture as a field: numbers as integers, texts, null.
bool toField(const json &value, Field &out) {
    // Floats, booleans, arrays and objects fall to the last branch, and the caller reports the
    // value as neither text, integer nor null.
    if (value.is_null())
        out = std::monostate{};
    else if (value.is_number_integer())
        out = value.get<int>();
    else if (value.is_string())
        out = value.get<std::string>();
    else
        return false;
    return true;
}

// Null, booleans, floats and containers give "". The property loader treats "" as removing the
// property.
std::string asText(const json &value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return {};
}

// Only unknown keys fail; a missing known key is left to the caller. A table holding "colums"
// fails as: table T: unknown key "colums".
bool checkKeys(const json &object, std::initializer_list<const char *> known, const std::string &what,
               std::string &error) {
    if (!object.is_object()) {
        error = what + " is not an object";
        return false;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool ok = false;
        for (const char *k : known)
            ok |= it.key() == k;
        if (!ok) {
            error = what + ": unknown key \"" + it.key() + "\"";
            return false;
        }
    }
    return true;
}

// Each member maps a name to an object with optional installed and action. A value that is not an
// integer is skipped, and that StatePair field keeps its default.
bool readStates(const json &object, std::map<std::string, StatePair> &out, const std::string &what,
                std::string &error) {
    if (!object.is_object()) {
        error = what + " is not an object";
        return false;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const json &entry = it.value();
        if (!checkKeys(entry, {"installed", "action"}, what + " " + it.key(), error))
            return false;
        StatePair pair;
        if (entry.contains("installed") && entry["installed"].is_number_integer())
            pair.installed = entry["installed"].get<int>();
        if (entry.contains("action") && entry["action"].is_number_integer())
            pair.action = entry["action"].get<int>();
        out[it.key()] = pair;
    }
    return true;
}

} // namespace

// Allocated once and never destroyed, so it stays usable during exit. It is recursive, so a thread
// holding it can call current or setCurrent again.
std::recursive_mutex &Installation::lock() {
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

std::shared_ptr<Installation> Installation::current() {
    std::lock_guard guard(lock());
    return g_current;
}

void Installation::setCurrent(std::shared_ptr<Installation> installation) {
    std::lock_guard guard(lock());
    g_current = std::move(installation);
}

// On failure the partly filled object is released and null is returned, with error holding read's
// message.
std::shared_ptr<Installation> Installation::load(const std::string &text, const std::string &logPath,
                                                 std::string &error) {
    std::shared_ptr<Installation> installation(new Installation);
    installation->logPath_ = logPath;
    if (!installation->read(text, error))
        return nullptr;
    return installation;
}

// Runs before fixture properties are read, so the fixture can override any of these or erase one
// with an empty or non-text value.
void Installation::standardProperties() {
    properties_["WindowsFolder"] = systemFolder(GetWindowsDirectoryA);
    properties_["SystemFolder"] = systemFolder(GetSystemDirectoryA);
    char temp[1024];
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n > 0 && n < sizeof temp)
        properties_["TempFolder"] = qk::withTrailingSeparator(temp);
    std::string programs = qk::stateRoot() + "/Program Files/";
    properties_["ProgramFilesFolder"] = programs;
    properties_["CommonFilesFolder"] = programs + "Common Files/";
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // VersionNT is major*100+minor: version 6.1 gives "601".
    if (GetVersionExA(&version))
        properties_["VersionNT"] = std::to_string(version.dwMajorVersion * 100 + version.dwMinorVersion);
    properties_["UILevel"] = "5";
    properties_["UserSID"] = "S-1-5-21-1004336348-1177238915-682003330-1001";
}

bool Installation::read(const std::string &text, std::string &error) {
    // Parsing runs with exceptions off, so bad JSON yields a discarded value instead of throwing.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        error = "the fixture is not JSON";
        return false;
    }
    // Unknown top-level keys stop the load, so a misspelt section is reported instead of ignored.
    if (!checkKeys(root,
                   {"properties", "tables", "summary", "sourceDir", "sequence", "components", "features",
                    "modes", "products", "fileVersions", "windows"},
                   "fixture", error))
        return false;
    standardProperties();
    if (root.contains("properties")) {
        const json &props = root["properties"];
        if (!props.is_object()) {
            error = "properties is not an object";
            return false;
        }
        for (auto it = props.begin(); it != props.end(); ++it) {
            std::string value = asText(it.value());
            if (value.empty())
                properties_.erase(it.key());
            else
                properties_[it.key()] = value;
        }
    }
    // The database must exist before products and fileVersions, whose paths are formatted with
    // filePath lookups into File and Component.
    database_ = Database::create(error);
    if (!database_)
        return false;
    if (root.contains("tables")) {
        const json &tables = root["tables"];
        if (!tables.is_object()) {
            error = "tables is not an object";
            return false;
        }
        for (auto it = tables.begin(); it != tables.end(); ++it) {
            const json &t = it.value();
            if (!checkKeys(t, {"columns", "rows"}, "table " + it.key(), error))
                return false;
            if (!t.contains("columns") || !t["columns"].is_array()) {
                error = "table " + it.key() + " has no columns";
                return false;
            }
            std::vector<Column> columns;
            for (const json &c : t["columns"]) {
                if (!c.is_string()) {
                    error = "table " + it.key() + ": a column is not a name";
                    return false;
                }
                std::string name = c.get<std::string>();
                Column column;
                // A ":i" suffix marks an integer column: "Level:i" makes column Level INTEGER. The
                // name must be longer than the suffix, so ":i" alone stays a text column named
                // ":i".
                if (name.size() > 2 && name.compare(name.size() - 2, 2, ":i") == 0) {
                    column.integer = true;
                    name.resize(name.size() - 2);
                }
                column.name = name;
                columns.push_back(column);
            }
            if (!database_->createTable(it.key(), columns, error))
                return false;
            if (!t.contains("rows"))
                continue;
            if (!t["rows"].is_array()) {
                error = "table " + it.key() + ": rows is not an array";
                return false;
            }
            for (const json &row : t["rows"]) {
                // Rows are positional and must match the column count exactly.
                if (!row.is_array() || row.size() != columns.size()) {
                    error = "table " + it.key() + ": a row does not have " + std::to_string(columns.size()) +
                            " values";
                    return false;
                }
                std::vector<Field> values;
                for (const json &v : row) {
                    Field f;
                    if (!toField(v, f)) {
                        error = "table " + it.key() + ": a value is neither text, integer nor null";
                        return false;
                    }
                    values.push_back(std::move(f));
                }
                if (!database_->insertRow(it.key(), values, error))
                    return false;
            }
        }
    }
    if (root.contains("summary")) {
        const json &s = root["summary"];
        if (!s.is_object()) {
            error = "summary is not an object";
            return false;
        }
        for (auto it = s.begin(); it != s.end(); ++it) {
            Field f;
            char *end = nullptr;
            // Keys are decimal property ids from 0 to 255, read whole: "14" is accepted, while
            // "14a" and "300" are rejected.
            long pid = std::strtol(it.key().c_str(), &end, 10);
            if (*end || pid < 0 || pid > 255 || !toField(it.value(), f)) {
                error = "summary: bad entry \"" + it.key() + "\"";
                return false;
            }
            summary_[static_cast<int>(pid)] = f;
        }
    }
    if (root.contains("sourceDir"))
        sourceDir_ = asText(root["sourceDir"]);
    if (root.contains("sequence")) {
        if (!root["sequence"].is_array()) {
            error = "sequence is not an array";
            return false;
        }
        // Entries that are neither text nor integer become empty action names.
        for (const json &a : root["sequence"])
            sequence_.push_back(asText(a));
    }
    if (root.contains("components") && !readStates(root["components"], components_, "component", error))
        return false;
    if (root.contains("features") && !readStates(root["features"], features_, "feature", error))
        return false;
    if (root.contains("modes")) {
        const json &m = root["modes"];
        if (!m.is_object()) {
            error = "modes is not an object";
            return false;
        }
        // Only members that are true are recorded, and their keys are read with atoi.
        for (auto it = m.begin(); it != m.end(); ++it)
            if (it.value().is_boolean() && it.value().get<bool>())
                modes_.insert(std::atoi(it.key().c_str()));
    }
    if (root.contains("products")) {
        const json &ps = root["products"];
        if (!ps.is_object()) {
            error = "products is not an object";
            return false;
        }
        for (auto it = ps.begin(); it != ps.end(); ++it) {
            const json &p = it.value();
            if (!checkKeys(p, {"state", "upgradeCode", "info", "components", "features"},
                           "product " + it.key(), error))
                return false;
            Product product;
            if (p.contains("state") && p["state"].is_number_integer())
                product.state = p["state"].get<int>();
            if (p.contains("upgradeCode"))
                product.upgradeCode = asText(p["upgradeCode"]);
            // info keeps texts and components keeps formatted POSIX paths. features keeps integer
            // states only and drops other values.
            for (const char *key : {"info", "components", "features"}) {
                if (!p.contains(key))
                    continue;
                if (!p[key].is_object()) {
                    error = "product " + it.key() + ": " + key + " is not an object";
                    return false;
                }
                for (auto e = p[key].begin(); e != p[key].end(); ++e) {
                    if (std::string(key) == "info")
                        product.info[e.key()] = asText(e.value());
                    else if (std::string(key) == "components")
                        product.components[e.key()] = qk::toPosixPath(
                            formatTemplate(asText(e.value()), nullptr, formatContext(nullptr)));
                    else if (e.value().is_number_integer())
                        product.features[e.key()] = e.value().get<int>();
                }
            }
            products_[it.key()] = product;
        }
    }
    if (root.contains("fileVersions")) {
        const json &fv = root["fileVersions"];
        if (!fv.is_object()) {
            error = "fileVersions is not an object";
            return false;
        }
        for (auto it = fv.begin(); it != fv.end(); ++it) {
            FileVersion v;
            if (it.value().is_object()) {
                if (!checkKeys(it.value(), {"version", "language"}, "file version " + it.key(), error))
                    return false;
                v.version = asText(it.value().value("version", json()));
                v.language = asText(it.value().value("language", json()));
            } else {
                v.version = asText(it.value());
            }
            // A version without a language, or one given as a bare value, gets language 1033.
            if (v.language.empty())
                v.language = "1033";
            // Keys are formatted and then converted to POSIX form, the same conversion fileVersion
            // applies to its argument, so both sides of the lookup match.
            std::string path = qk::toPosixPath(formatTemplate(it.key(), nullptr, formatContext(nullptr)));
            fileVersions_[path] = v;
        }
    }
    if (root.contains("windows")) {
        const json &ws = root["windows"];
        if (!ws.is_array()) {
            error = "windows is not an array";
            return false;
        }
        for (const json &w : ws) {
            if (!checkKeys(w, {"class", "title", "visible", "focus", "parent"}, "window", error))
                return false;
            FixtureWindow window;
            window.className = asText(w.value("class", json("")));
            window.title = asText(w.value("title", json("")));
            window.visible = w.value("visible", true);
            window.focus = w.value("focus", false);
            window.parent = w.value("parent", -1);
            // parent is -1 for none or the index of a window already read. A first window with
            // parent 0 fails because no window precedes it.
            if (window.parent >= static_cast<int>(windows_.size()) || window.parent < -1) {
                error = "window: parent " + std::to_string(window.parent) + " is not an earlier window";
                return false;
            }
            windows_.push_back(window);
        }
    }
    return true;
}

// A missing property reads as "", the same as one set to empty, since setProperty erases empties.
std::string Installation::property(const std::string &name) const {
    auto it = properties_.find(name);
    return it == properties_.end() ? std::string() : it->second;
}

// Only the immediate phase sees all properties. Other phases see CustomActionData from the view
// plus ProductCode and UserSID, and "" for the rest.
std::string Installation::property(const ActionView &view, const std::string &name) const {
    if (view.phase == Phase::Immediate)
        return property(name);
    if (name == "CustomActionData")
        return view.customActionData;
    if (name == "ProductCode" || name == "UserSID")
        return property(name);
    return {};
}

void Installation::setProperty(const std::string &name, const std::string &value) {
    if (value.empty())
        properties_.erase(name);
    else
        properties_[name] = value;
    // Logged after the change. log masks the value if the property is listed as hidden.
    log("Property(C): " + name + " = " + value);
}

// The lambdas capture this, so the context must not outlive the installation. Outside the
// immediate phase, filePath and componentFolder stay empty, and the formatter turns [#key] and
// [$key] into "".
FormatContext Installation::formatContext(const ActionView *view) const {
    FormatContext c;
    c.property = [this, view](const std::string &name) {
        return view ? property(*view, name) : property(name);
    };
    c.environment = [](const std::string &name) {
        const char *v = std::getenv(name.c_str());
        return std::string(v ? v : "");
    };
    bool immediate = !view || view->phase == Phase::Immediate;
    if (immediate) {
        c.filePath = [this](const std::string &key) { return filePath(key); };
        c.componentFolder = [this](const std::string &key) { return componentFolder(key); };
    }
    return c;
}

std::string Installation::format(const ActionView *view, const Record &record) const {
    return formatRecord(record, formatContext(view));
}

// Condition terms read properties and the environment as templates do. '$' and '?' look in
// components, '&' and '!' in features. '$' and '&' take the action state, '?' and '!' the
// installed state, so "&Main" reads features_["Main"].action.
MSICONDITION Installation::condition(const ActionView &view, const std::string &text) const {
    ConditionContext c;
    FormatContext f = formatContext(&view);
    c.property = f.property;
    c.environment = f.environment;
    c.state = [this](char prefix, const std::string &name) -> std::optional<int> {
        const auto &table = prefix == '$' || prefix == '?' ? components_ : features_;
        auto it = table.find(name);
        if (it == table.end())
            return std::nullopt;
        return prefix == '$' || prefix == '&' ? it->second.action : it->second.installed;
    };
    return evaluateCondition(text, c);
}

void Installation::log(const std::string &line) const {
    // Nothing is written without a log path.
    if (logPath_.empty())
        return;
    std::string text = line;
    // Hidden properties: their values never reach the log.
    std::string hidden = property("MsiHiddenProperties");
    size_t start = 0;
    // Walks the ';'-separated MsiHiddenProperties list; the <= bound still visits an empty last
    // segment, and empty names are skipped. Each listed value found in the line becomes ten
    // asterisks. The search resumes 10 past the start of each replacement, so the mask itself is
    // never matched. With PASS hidden and set to abc, "x = abc" becomes "x = **********".
    while (start <= hidden.size()) {
        size_t end = hidden.find(';', start);
        std::string name = hidden.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string value = name.empty() ? std::string() : property(name);
        if (!value.empty())
            for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 10))
                text.replace(at, value.size(), "**********");
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string out;
    // Line breaks are escaped so that each log call stays one line in the file.
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    out += '\n';
    qk::appendToPrivateFile(logPath_, out);
}

int Installation::message(const ActionView &view, int type, const Record &record) {
    // Only the message kind picked out by INSTALLMESSAGE_TYPEMASK chooses the branch. Info and
    // unknown kinds answer 0, the others IDOK.
    switch (type & static_cast<int>(INSTALLMESSAGE_TYPEMASK)) {
    case INSTALLMESSAGE_INFO:
        log("Info: " + format(&view, record));
        return 0;
    case INSTALLMESSAGE_ACTIONDATA:
        log("ActionData: " + format(&view, record));
        return IDOK;
    case INSTALLMESSAGE_PROGRESS:
        log("Progress: " + record.text(1) + " " + record.text(2) + " " + record.text(3));
        return IDOK;
    case INSTALLMESSAGE_ERROR:
    case INSTALLMESSAGE_WARNING:
    case INSTALLMESSAGE_USER: {
        const char *kind =
            (type & static_cast<int>(INSTALLMESSAGE_TYPEMASK)) == INSTALLMESSAGE_ERROR     ? "Error"
            : (type & static_cast<int>(INSTALLMESSAGE_TYPEMASK)) == INSTALLMESSAGE_WARNING ? "Warning"
                                                                                           : "User";
        // A record without a template whose field 1 names an entry of the Error table.
        if (record.isNull(0) && !record.isNull(1)) {
            // The Error table's Message serves as the template over this record's fields, so [2]
            // in it reads field 2. If the table or row is missing, firstRow gives null and the
            // plain format below is used.
            std::string id = record.text(1);
            if (auto row = firstRow(database_, "SELECT Message FROM Error WHERE Error = ?", id)) {
                log(std::string(kind) + " " + id + ": " +
                    formatTemplate(row->text(1), &record, formatContext(&view)));
                return IDOK;
            }
        }
        log(std::string(kind) + ": " + format(&view, record));
        return IDOK;
    }
    default:
        // The kind's top byte is logged as a number: type 0x0B000000 logs "Message 11".
        log("Message " + std::to_string((type >> 24) & 0xFF) + ": " + format(&view, record));
        return 0;
    }
}

std::string Installation::filePath(const std::string &fileKey) const {
    // Joins File with Component. The component's Directory_ names a property that holds the
    // folder, and an unset folder property gives "".
    auto row = firstRow(database_,
                        "SELECT Component.Directory_, File.FileName FROM File, Component "
                        "WHERE File.File = ? AND File.Component_ = Component.Component",
                        fileKey);
    if (!row)
        return {};
    std::string folder = property(row->text(1));
    if (folder.empty())
        return {};
    std::string name = row->text(2);
    // FileName may be "short|long": "ABCDEF~1.TXT|Abcdefgh.txt" yields Abcdefgh.txt.
    if (size_t bar = name.find('|'); bar != std::string::npos)
        name = name.substr(bar + 1); // the long name
    return qk::withTrailingSeparator(folder) + name;
}

std::string Installation::componentFolder(const std::string &component) const {
    auto state = components_.find(component);
    // Only components whose action is local or source have a folder. Any other state, or an
    // unknown component, gives "".
    if (state == components_.end() ||
        (state->second.action != INSTALLSTATE_LOCAL && state->second.action != INSTALLSTATE_SOURCE))
        return {};
    auto row = firstRow(database_, "SELECT Directory_ FROM Component WHERE Component = ?", component);
    if (!row)
        return {};
    std::string folder = property(row->text(1));
    return folder.empty() ? folder : qk::withTrailingSeparator(folder);
}

void Installation::setMode(int mode, bool on) {
    if (on)
        modes_.insert(mode);
    else
        modes_.erase(mode);
    log("Mode: " + std::to_string(mode) + " = " + (on ? "1" : "0"));
}

void Installation::setInstallLevel(int level) {
    // The property is replaced directly, not through setProperty, so only the InstallLevel line is
    // logged.
    properties_["INSTALLLEVEL"] = std::to_string(level);
    log("InstallLevel: " + std::to_string(level));
    // Features of the Feature table whose level is within the new one are
    // installed; the others are not.
    std::unique_ptr<View> view;
    if (View::open(database_, "SELECT Feature, Level FROM Feature", view) != ERROR_SUCCESS ||
        view->execute(nullptr) != ERROR_SUCCESS)
        return;
    std::unique_ptr<Record> row;
    while (view->fetch(row) == ERROR_SUCCESS) {
        // A null or zero Level is never installed. With level 3, Level 1 becomes LOCAL and Level 5
        // ABSENT. Features not yet in features_ are added.
        int featureLevel = row->isNull(2) ? 0 : std::atoi(row->text(2).c_str());
        features_[row->text(1)].action =
            featureLevel > 0 && featureLevel <= level ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
    }
}

// Handles only ResolveSource and returns false for any other name, leaving it to the caller. An
// empty sourceDir gives ERROR_INSTALL_SOURCE_ABSENT. Otherwise SourceDir becomes the formatted
// POSIX form with a trailing separator.
bool Installation::standardAction(const std::string &name, UINT &result) {
    if (name != "ResolveSource")
        return false;
    log("DoAction: " + name);
    if (sourceDir_.empty()) {
        result = ERROR_INSTALL_SOURCE_ABSENT;
        return true;
    }
    setProperty("SourceDir", qk::withTrailingSeparator(qk::toPosixPath(
                                 formatTemplate(sourceDir_, nullptr, formatContext(nullptr)))));
    result = ERROR_SUCCESS;
    return true;
}

const FileVersion *Installation::fileVersion(const std::string &path) const {
    // The argument is converted the same way as the stored keys. The returned pointer refers into
    // fileVersions_.
    auto it = fileVersions_.find(qk::toPosixPath(path));
    return it == fileVersions_.end() ? nullptr : &it->second;
}

} // namespace qkmsi
