/*
 * Keeps the admin base store as one JSON document: load parses keys with their records, busy
 * counts, open handles, the next handle number and the save count into Store's maps, and save
 * writes the same shape back. Record data is held as raw bytes, with texts as UTF-16 units and
 * their zero units. valueOf and dataOf convert between those bytes and each type's JSON form,
 * while typeName and typeFromName convert between type numbers and names. Keys are indexed by
 * lower(path), so lookups ignore case and slash style, while Key::name keeps the spelling first
 * given. lockedUpdate holds an exclusive flock on a lock file beside the JSON while it loads, runs
 * the caller's function and saves only when that function returns true.
 */
#include "metabasestore.h"

#include "qkwin/codepage.h"
#include "qkwin/locale.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace mbstand {

using nlohmann::json;

namespace {

// Gives the name stored in a record's "type" field; any other number gives "unknown", which
// typeFromName turns back into 0.
const char *typeName(DWORD t) {
    switch (t) {
    case DWORD_METADATA:
        return "dword";
    case STRING_METADATA:
        return "string";
    case BINARY_METADATA:
        return "binary";
    case EXPANDSZ_METADATA:
        return "expandsz";
    case MULTISZ_METADATA:
        return "multisz";
    }
    return "unknown";
}

// Tries every number from DWORD_METADATA to MULTISZ_METADATA against typeName. A name matching
// none gives 0, which dataOf and valueOf handle in their default, hex-bytes case.
DWORD typeFromName(const std::string &n) {
    for (DWORD t = DWORD_METADATA; t <= MULTISZ_METADATA; ++t)
        if (n == typeName(t))
            return t;
    return 0;
}

// The record's value as JSON: a number, a text, a list of texts or hex bytes.
json valueOf(const Record &r) {
    // The bytes are read as UTF-16 units; count drops an odd last byte.
    const auto *units = reinterpret_cast<const char16_t *>(r.data.data());
    size_t count = r.data.size() / 2;
    switch (r.dataType) {
    case DWORD_METADATA: {
        uint32_t v = 0;
        // At most four bytes are copied into a zeroed value, so shorter data leaves the remaining
        // bytes zero.
        std::copy_n(r.data.begin(), std::min<size_t>(4, r.data.size()), reinterpret_cast<uint8_t *>(&v));
        return v;
    }
    case STRING_METADATA:
    case EXPANDSZ_METADATA:
        // The text ends at its first zero unit, or at the end of the data when it has none.
        return qk::toNarrow(
            CP_UTF8,
            std::u16string_view(units, count).substr(0, std::u16string_view(units, count).find(u'\0')));
    case MULTISZ_METADATA: {
        json list = json::array();
        size_t at = 0;
        // Each text runs to its zero unit, and an empty text or the data's end stops the list. For
        // example, units a,0,b,0,0 give ["a","b"], and a lone zero unit gives [].
        while (at < count && units[at] != 0) {
            size_t end = at;
            while (end < count && units[end] != 0)
                ++end;
            list.push_back(qk::toNarrow(CP_UTF8, std::u16string_view(units + at, end - at)));
            at = end + 1;
        }
        return list;
    }
    // Binary and unknown types become two lower-case hex digits per byte, so bytes 0A FF give
    // "0aff".
    default: {
        std::string hex;
        char b[3];
        for (uint8_t c : r.data) {
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        return hex;
    }
    }
}

// One zero unit (two zero bytes) follows the text; after a multisz whose texts each end in a zero,
// this forms the closing double zero.
std::vector<uint8_t> bytesOf(const std::u16string &units) {
    std::vector<uint8_t> out(units.size() * 2 + 2, 0);
    std::copy_n(reinterpret_cast<const uint8_t *>(units.data()), units.size() * 2, out.begin());
    return out;
}

// The inverse of valueOf. For example, multisz ["a"] becomes units a,0,0 (six bytes), and []
// becomes a single zero unit, which valueOf reads back as []. A JSON value of the wrong kind
// throws, and load's catch turns that into false.
std::vector<uint8_t> dataOf(DWORD type, const json &v) {
    switch (type) {
    case DWORD_METADATA: {
        uint32_t n = v.get<uint32_t>();
        const auto *p = reinterpret_cast<const uint8_t *>(&n);
        return std::vector<uint8_t>(p, p + 4);
    }
    case STRING_METADATA:
    case EXPANDSZ_METADATA:
        return bytesOf(qk::toWide(CP_UTF8, v.get<std::string>()));
    case MULTISZ_METADATA: {
        std::u16string all;
        for (const json &t : v) {
            all += qk::toWide(CP_UTF8, t.get<std::string>());
            all += u'\0';
        }
        return bytesOf(all);
    }
    default: {
        // Digits are read in pairs; a trailing odd digit is ignored, and a non-hex pair throws.
        std::string hex = v.get<std::string>();
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
    }
}

} // namespace

// The JSON lives in the "iis" state folder, the same folder where lockedUpdate keeps
// metabase.lock.
std::string Store::file() { return qk::stateDir("iis") + "/metabase.json"; }

// Splits on both slash kinds and drops empty parts, so "\LM//W3SVC/" gives "/LM/W3SVC", and "/" or
// "" gives the root "". The "/" appended to the input flushes the last part.
std::string Store::normalize(const std::string &path) {
    std::string out;
    std::string part;
    std::istringstream in(path);
    for (char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty())
                out += "/" + part;
            part.clear();
        } else {
            part += c;
        }
    }
    return out;
}

// The index of keys, busy and Handle paths: the path is normalized, then lower-cased byte by byte,
// so "/LM/W3svc" and "lm\w3svc" find the same key.
std::string Store::lower(const std::string &path) {
    std::string out = normalize(path);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Every load starts from just the root key, so a missing file counts as an empty store and
// succeeds. A parse error or a missing field throws and returns false, with the maps left as far
// as they were filled.
bool Store::load() {
    keys.clear();
    busy.clear();
    handles.clear();
    keys[""] = Key{};
    std::ifstream in(file());
    if (!in)
        return true;
    try {
        json j = json::parse(in);
        json keyList = j.value("keys", json::array());
        for (const json &k : keyList) {
            Key key;
            key.name = normalize(k.at("path").get<std::string>());
            json records = k.value("records", json::array());
            for (const json &r : records) {
                Record rec;
                rec.id = r.at("id").get<DWORD>();
                rec.attributes = r.value("attributes", 0u);
                rec.userType = r.value("userType", 0u);
                rec.dataType = typeFromName(r.at("type").get<std::string>());
                rec.data = dataOf(rec.dataType, r.at("value"));
                key.records[rec.id] = rec;
            }
            // A later entry whose path differs only in case replaces the earlier one.
            keys[lower(key.name)] = key;
        }
        json busyCounts = j.value("busy", json::object()), openHandles = j.value("handles", json::object());
        for (auto &[path, count] : busyCounts.items())
            busy[path == "(save)" ? path : lower(path)] = count.get<int>();
        for (auto &[id, h] : openHandles.items())
            handles[static_cast<DWORD>(std::stoul(id))] =
                Handle{h.at("path").get<std::string>(), h.at("write").get<bool>(), h.value("owner", 0ull)};
        // nextHandle defaults to 1 and saves to 0 when the file lacks them.
        nextHandle = j.value("nextHandle", 1u);
        saves = j.value("saves", 0);
        // Keys on the way to a key exist.
        std::vector<std::string> names;
        // Names are gathered first so the ancestor loop does not walk keys that it adds itself.
        for (auto &[path, key] : keys)
            names.push_back(key.name);
        // Each "/" after the first marks an ancestor. For example, "/LM/W3SVC/1/ROOT" yields
        // "/LM", "/LM/W3SVC" and "/LM/W3SVC/1", and each absent one is created empty in the deeper
        // key's spelling.
        for (const std::string &name : names)
            for (size_t at = name.find('/', 1); at != std::string::npos; at = name.find('/', at + 1))
                if (!keys.count(lower(name.substr(0, at))))
                    keys[lower(name.substr(0, at))] = Key{name.substr(0, at), {}};
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Writes every key except a root without records; a root that has records is written as "/", which
// normalize reads back as "". Output order follows the maps: keys by lower-case path, records by
// id.
bool Store::save() const {
    json j;
    j["keys"] = json::array();
    for (const auto &[path, key] : keys) {
        if (path.empty() && key.records.empty())
            continue;
        json records = json::array();
        for (const auto &[id, r] : key.records)
            records.push_back({{"id", r.id},
                               {"attributes", r.attributes},
                               {"userType", r.userType},
                               {"type", typeName(r.dataType)},
                               {"value", valueOf(r)}});
        j["keys"].push_back({{"path", key.name.empty() ? "/" : key.name}, {"records", records}});
    }
    j["busy"] = json::object();
    for (const auto &[path, count] : busy)
        j["busy"][path] = count;
    j["handles"] = json::object();
    for (const auto &[id, h] : handles)
        j["handles"][std::to_string(id)] = {{"path", h.path}, {"write", h.write}, {"owner", h.owner}};
    j["nextHandle"] = nextHandle;
    j["saves"] = saves;
    // The file is rewritten with mode 0600, and the outcome of that rewrite is save's result.
    return qk::rewriteFile(file(), j.dump(1) + "\n", 0600);
}

// Prints one "[path]" line per key, then one line per record: id, attributes, user type, type name
// and the value as JSON. Attributes are shown as "inherit", any other bits as a number joined with
// "|", or "none". The texts of a multisz are separated by spaces, and an empty multisz prints no
// value, as in "2168 none server multisz".
std::string Store::dump() const {
    std::string out;
    for (const auto &[path, key] : keys) {
        if (path.empty() && key.records.empty())
            continue;
        out += "[" + (key.name.empty() ? std::string("/") : key.name) + "]\n";
        for (const auto &[id, r] : key.records) {
            std::string attributes;
            if (r.attributes & METADATA_INHERIT)
                attributes = "inherit";
            if (r.attributes & ~static_cast<DWORD>(METADATA_INHERIT))
                attributes += (attributes.empty() ? "" : "|") + std::to_string(r.attributes & ~1u);
            if (attributes.empty())
                attributes = "none";
            std::string user = r.userType == IIS_MD_UT_SERVER ? "server"
                               : r.userType == IIS_MD_UT_FILE ? "file"
                                                              : std::to_string(r.userType);
            json v = valueOf(r);
            std::string value;
            if (v.is_array())
                for (const json &t : v)
                    value += (value.empty() ? "" : " ") + t.dump();
            else
                value = v.dump();
            out += std::to_string(id) + " " + attributes + " " + user + " " + typeName(r.dataType) +
                   (value.empty() ? "" : " " + value) + "\n";
        }
    }
    return out;
}

// Every process locks the same file, so whole load-change-save rounds never interleave. A failed
// load returns false without calling f, and f returning false skips the save. The result reports
// only the load.
bool lockedUpdate(bool (*f)(Store &, void *), void *context) {
    std::string lockPath = qk::stateDir("iis") + "/metabase.lock";
    int fd = qk::createPrivateFile(lockPath, qk::PrivateOpen::keep, true);
    if (fd < 0)
        return false;
    ::flock(fd, LOCK_EX);
    Store store;
    bool ok = store.load();
    if (ok && f(store, context))
        store.save();
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

// A null pointer gives ""; otherwise the text runs to its first zero unit.
std::string utf8(const char16_t *text) {
    if (!text)
        return "";
    return qk::toNarrow(CP_UTF8, std::u16string_view(text));
}

std::u16string utf16(const std::string &text) { return qk::toWide(CP_UTF8, text); }

} // namespace mbstand
