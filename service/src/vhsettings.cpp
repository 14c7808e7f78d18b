// Settings of the request service read with their type checked, and their events.
#include "vhsettings.h"

#include "vh_msg.h"
#include "vhreg.h"

#include "qkwin/registry.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The longest string value read.
constexpr DWORD kMaxString = 1023;

// A value's type and bytes; false when it cannot be read (missing, or the key is).
bool readValue(const char *subkey, const char *name, DWORD &type, std::string &bytes) {
    // Opens the value's key under HKEY_LOCAL_MACHINE with query access only, so a missing key and
    // a missing value both come out as false.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RegKeyPath(kVhProduct, subkey).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // The first query passes no buffer and so only fills in the value's type and its size in
    // bytes.
    LONG err = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (err == ERROR_SUCCESS) {
        bytes.assign(size, '\0');
        // If the value grew between the two queries, this call reports ERROR_MORE_DATA and the
        // read counts as failed.
        err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(bytes.data()), &size);
        // The size written back by the second query replaces the first one, so bytes holds exactly
        // what was read.
        bytes.resize(size);
    }
    // The key is closed on every path once it was opened.
    RegCloseKey(key);
    return err == ERROR_SUCCESS;
}

// The text of a string value's bytes, without its NUL.
std::string textOf(const std::string &bytes) {
    // strnlen stops at the buffer's end, so a value stored without its NUL still yields all its
    // text; "abc\0" gives "abc".
    return bytes.substr(0, ::strnlen(bytes.c_str(), bytes.size()));
}

// A value as an event shows it: its type and its data.
std::string describe(DWORD type, const std::string &bytes) {
    char text[64];
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return std::string(type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ") + " \"" + textOf(bytes) + "\"";
    case REG_DWORD:
        // A REG_DWORD of any size other than 4 falls through to the generic description below.
        if (bytes.size() == 4) {
            uint32_t v;
            std::memcpy(&v, bytes.data(), sizeof v);
            return "REG_DWORD " + std::to_string(v);
        }
        break;
    case REG_MULTI_SZ: {
        std::string out = "REG_MULTI_SZ";
        // Walks the NUL-separated strings and stops at the first empty one or at the end;
        // "a\0bc\0\0" shows as REG_MULTI_SZ "a" "bc".
        for (size_t at = 0; at < bytes.size() && bytes[at];) {
            std::string s = textOf(bytes.substr(at));
            out += " \"" + s + "\"";
            at += s.size() + 1;
        }
        return out;
    }
    default:
        break;
    }
    // For example, a value of type 3 holding 10 bytes shows as "a value of type 3 and 10 bytes".
    std::snprintf(text, sizeof text, "a value of type %u and %zu bytes", type, bytes.size());
    return text;
}

// A value read for a setting whose types are given.
struct Read {
    VhSetting state = VhSetting::Missing;
    std::string bytes;
    std::string stored; // for WrongType: what it holds
};

// Missing when the value cannot be read, Present when its type is one of types, and WrongType
// otherwise; stored is filled only for WrongType.
Read readAs(const char *subkey, const char *name, std::initializer_list<DWORD> types) {
    Read r;
    DWORD type = REG_NONE;
    if (!readValue(subkey, name, type, r.bytes))
        return r;
    r.state = VhSetting::WrongType;
    for (DWORD t : types)
        if (type == t)
            r.state = VhSetting::Present;
    if (r.state == VhSetting::WrongType)
        r.stored = describe(type, r.bytes);
    return r;
}

} // namespace

VhDwordSetting VhReadDword(const char *subkey, const char *name) {
    Read r = readAs(subkey, name, {REG_DWORD});
    VhDwordSetting out{r.state, 0, r.stored};
    // A REG_DWORD whose size is not 4 bytes is treated as WrongType, so value is only copied from
    // exactly 4 bytes.
    if (r.state == VhSetting::Present && r.bytes.size() != 4)
        out = {VhSetting::WrongType, 0, describe(REG_DWORD, r.bytes)};
    if (out.state == VhSetting::Present)
        std::memcpy(&out.value, r.bytes.data(), sizeof out.value);
    return out;
}

// Returns bytes, not MiB; a stored 64 gives 64 << 20 = 67108864. A stored 0 or a wrong type is
// reported and the default is used; a missing value falls back silently.
long long VhReadMiB(int category, const char *subkey, const char *name, long long defaultMiB) {
    VhDwordSetting setting = VhReadDword(subkey, name);
    // At most 2^32 - 1 MiB: below 2^52 bytes, so the shift cannot overflow.
    if (setting.state == VhSetting::Present && setting.value >= 1)
        return static_cast<long long>(setting.value) << 20;
    std::string instead = std::to_string(defaultMiB) + " is used";
    if (setting.state == VhSetting::Present)
        VhReportWrongType(category, subkey, name, "REG_DWORD " + std::to_string(setting.value),
                          "a number of MiB of at least 1", instead);
    else if (setting.state == VhSetting::WrongType)
        VhReportWrongType(category, subkey, name, setting.stored, "a DWORD", instead);
    return defaultMiB << 20;
}

VhTextsSetting VhReadMultiString(const char *subkey, const char *name) {
    Read r = readAs(subkey, name, {REG_MULTI_SZ});
    VhTextsSetting out{r.state, {}, r.stored};
    // Unlike describe, an empty string in the middle is skipped rather than ending the walk;
    // "a\0\0b\0" gives {"a", "b"}.
    for (size_t at = 0; out.state == VhSetting::Present && at < r.bytes.size();) {
        std::string s = textOf(r.bytes.substr(at));
        if (!s.empty())
            out.values.push_back(s);
        at += s.size() + 1;
    }
    return out;
}

VhTextsSetting VhReadString(const char *subkey, const char *name) {
    Read r = readAs(subkey, name, {REG_SZ, REG_EXPAND_SZ});
    std::string text = textOf(r.bytes);
    // The length limit applies to the text as stored, before any expansion.
    if (r.state == VhSetting::Present && text.size() > kMaxString)
        return {VhSetting::WrongType, {}, "a text of " + std::to_string(text.size()) + " characters"};
    if (r.state != VhSetting::Present)
        return {r.state, {}, r.stored};
    // A present setting always carries exactly one value, the stored text with its environment
    // references expanded; callers rely on that when they use front().
    return {VhSetting::Present, {qk::expandEnvironment(text)}, ""};
}

std::vector<std::string> VhUnsetVariables(const char *subkey, const char *name) {
    Read r = readAs(subkey, name, {REG_SZ, REG_EXPAND_SZ});
    // Reads the value again and checks the unexpanded stored text, so names come from what is
    // written; Missing or WrongType gives an empty list.
    return r.state == VhSetting::Present ? qk::unsetVariables(textOf(r.bytes)) : std::vector<std::string>();
}

std::vector<std::string> VhEmptyVariables(const char *subkey, const char *name) {
    Read r = readAs(subkey, name, {REG_SZ, REG_EXPAND_SZ});
    return r.state == VhSetting::Present ? qk::emptyVariables(textOf(r.bytes)) : std::vector<std::string>();
}

bool VhWriteMultiString(const char *subkey, const char *name, const std::vector<std::string> &values) {
    std::string bytes;
    for (const std::string &v : values)
        bytes.append(v).push_back('\0');
    bytes.push_back('\0');
    HKEY key = nullptr;
    // RegCreateKeyExA also creates the key when it is absent, so writing the default works on a
    // fresh install.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, RegKeyPath(kVhProduct, subkey).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG err = RegSetValueExA(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(bytes.data()),
                              static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return err == ERROR_SUCCESS;
}

std::string VhSettingPath(const char *subkey, const char *name) {
    return "HKLM\\" + RegKeyPath(kVhProduct, subkey) + "\\" + name;
}

std::string VhSettingProblem(const char *subkey, const char *name, const std::string &stored,
                             const char *kind, const std::string &outcome) {
    // The shape is "Setting <path> is <stored>, not <kind>: <outcome>", and the same text also
    // appears in error events.
    return "Setting " + VhSettingPath(subkey, name) + " is " + stored + ", not " + kind + ": " + outcome;
}

void VhReportWrongType(int category, const char *subkey, const char *name, const std::string &stored,
                       const char *kind, const std::string &outcome) {
    VhReportEvent(category, EVENTLOG_WARNING_TYPE, kVhEventText,
                  VhSettingProblem(subkey, name, stored, kind, outcome).c_str());
}

void VhReportEvent(int category, int type, int eventId, const char *text, void *user) {
    // An event source is registered and deregistered for each event; when registration fails, the
    // event is dropped without a trace.
    HANDLE source = RegisterEventSourceA(nullptr, kVhEventSource);
    if (!source)
        return;
    LPCSTR strings[] = {text ? text : ""};
    ReportEventA(source, static_cast<WORD>(type), static_cast<WORD>(category), static_cast<DWORD>(eventId),
                 user, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}
