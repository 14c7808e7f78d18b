// Private profile files, read whole and written whole.
#include "qkwin/profile.h"

#include "qkwin/posixfile.h"
#include "qkwin/root.h"
#include "qkwin/sysdirs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMaxProfile = 16 * 1024 * 1024;

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool same(const std::string &a, const char *b) { return ::strcasecmp(a.c_str(), b) == 0; }

std::string profilePath(LPCSTR name) {
    std::string path = name ? name : "";
    if (path.find('/') == std::string::npos && path.find('\\') == std::string::npos) {
        char folder[4096];
        UINT n = GetWindowsDirectoryA(folder, sizeof folder);
        if (n > 0 && n < sizeof folder)
            return std::string(folder) + "/" + path;
    }
    return qk::toPosixPath(path);
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The text's lines without their line ends; a UTF-8 byte-order mark at its
// start is no part of the first (bom tells whether there was one).
std::vector<std::string> splitLines(std::string_view text, bool *bom = nullptr) {
    bool marked = text.substr(0, 3) == kByteOrderMark;
    if (marked)
        text.remove_prefix(3);
    if (bom)
        *bom = marked;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// The file's lines; nullopt when it cannot be read.
std::optional<std::vector<std::string>> readLines(const std::string &path, bool *bom = nullptr) {
    std::optional<std::string> read = qk::readBoundedFile(path, kMaxProfile);
    if (!read)
        return std::nullopt;
    return splitLines(*read, bom);
}

// The name of a section line, or nullopt.
std::optional<std::string> sectionOf(const std::string &line) {
    std::string t = trim(line);
    if (t.empty() || t[0] != '[')
        return std::nullopt;
    size_t close = t.find(']');
    return trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

struct Entry {
    std::string key, value;
};

// Key and value of a line inside a section; false for comments and blank lines.
bool entryOf(const std::string &line, Entry &out) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';')
        return false;
    size_t eq = t.find('=');
    out.key = trim(t.substr(0, eq));
    out.value = eq == std::string::npos ? std::string() : trim(t.substr(eq + 1));
    return true;
}

std::string unquoted(const std::string &v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

// The lines of the section whose name matches (the first one).
template <class F> void forSection(const std::vector<std::string> &lines, LPCSTR app, F f) {
    bool inside = false, seen = false;
    for (const std::string &line : lines) {
        if (auto name = sectionOf(line)) {
            if (inside)
                return;
            inside = !seen && same(*name, app);
            seen |= inside;
            continue;
        }
        if (inside)
            f(line);
    }
}

DWORD copyValue(const std::string &value, LPSTR out, DWORD size) {
    if (value.size() < size) {
        std::memcpy(out, value.c_str(), value.size() + 1);
        return static_cast<DWORD>(value.size());
    }
    std::memcpy(out, value.data(), size - 1);
    out[size - 1] = '\0';
    return size - 1;
}

DWORD copyList(const std::vector<std::string> &names, LPSTR out, DWORD size) {
    std::string list;
    for (const std::string &n : names)
        list.append(n).push_back('\0');
    if (list.size() + 1 <= size) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, list.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

// The entries of a section as GetPrivateProfileSectionA lists them.
std::vector<std::string> sectionEntries(const std::vector<std::string> &lines, LPCSTR app) {
    std::vector<std::string> entries;
    forSection(lines, app, [&](const std::string &line) {
        Entry e;
        if (entryOf(line, e))
            entries.push_back(line.find('=') == std::string::npos ? e.key : e.key + "=" + e.value);
    });
    return entries;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether a section or key name reads back as written: no blank at either
// end (names are trimmed), and a key that starts no comment.
bool readsBackAsName(std::string_view name, bool key) {
    if (!name.empty() && (isBlank(name.front()) || isBlank(name.back())))
        return false;
    return !(key && !name.empty() && name.front() == ';');
}

// A value as written so that it reads back as it is: a value with a blank
// at either end, or enclosed in matching quotes, is quoted once more (the
// reader trims blanks and takes one pair of quotes off).
std::string writtenValue(const char *value) {
    std::string_view v(value);
    bool quote =
        !v.empty() && (isBlank(v.front()) || isBlank(v.back()) ||
                       (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()));
    return quote ? "\"" + std::string(v) + "\"" : std::string(v);
}

std::vector<std::string> sectionNames(const std::vector<std::string> &lines) {
    std::vector<std::string> names;
    for (const std::string &line : lines)
        if (auto name = sectionOf(line))
            names.push_back(*name);
    return names;
}

} // namespace

extern "C" {

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0)
        return 0;
    auto lines = readLines(profilePath(lpFileName));
    if (!lines)
        lines.emplace();
    if (!lpAppName)
        return copyList(sectionNames(*lines), lpReturnedString, nSize);
    if (!lpKeyName) {
        std::vector<std::string> keys;
        forSection(*lines, lpAppName, [&](const std::string &line) {
            Entry e;
            if (entryOf(line, e))
                keys.push_back(e.key);
        });
        return copyList(keys, lpReturnedString, nSize);
    }
    std::optional<std::string> value;
    forSection(*lines, lpAppName, [&](const std::string &line) {
        Entry e;
        if (!value && entryOf(line, e) && same(e.key, lpKeyName))
            value = unquoted(e.value);
    });
    if (!value) {
        std::string fallback = lpDefault ? lpDefault : "";
        value = fallback.substr(0, fallback.find_last_not_of(' ') + 1);
    }
    return copyValue(*value, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    char buffer[64];
    const char *unset = "\x01";
    GetPrivateProfileStringA(lpAppName, lpKeyName, unset, buffer, sizeof buffer, lpFileName);
    if (std::strcmp(buffer, unset) == 0 || !lpAppName || !lpKeyName)
        return static_cast<UINT>(nDefault);
    const char *p = buffer;
    bool negative = *p == '-';
    if (negative)
        ++p;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    UINT value = 0;
    for (;; ++p) {
        int d = base == 16 ? qk::hexDigitValue(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (d < 0)
            break;
        value = value * static_cast<UINT>(base) + static_cast<UINT>(d);
    }
    return negative ? 0u - value : value;
}

DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0)
        return 0;
    if (!lpAppName || !lpFileName) {
        lpReturnedString[0] = '\0';
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto lines = readLines(profilePath(lpFileName));
    if (!lines)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return copyList(lines ? sectionEntries(*lines, lpAppName) : std::vector<std::string>(), lpReturnedString,
                    nSize);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer, DWORD nSize, LPCSTR lpFileName) {
    return GetPrivateProfileStringA(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    if (!lpAppName || !lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each part must read back as what it was: a line end would start a line of its own (a section or an
    // entry that no one wrote), a ']' would end the section's name, a '=' would end the key, a ';' start a
    // comment; blanks around a name are trimmed. A value is quoted where it needs it (writtenValue).
    auto lineEnd = [](LPCSTR text) { return text && std::strpbrk(text, "\r\n") != nullptr; };
    if (lineEnd(lpAppName) || lineEnd(lpKeyName) || lineEnd(lpString) || std::strchr(lpAppName, ']') ||
        !readsBackAsName(lpAppName, false) ||
        (lpKeyName &&
         (std::strchr(lpKeyName, '=') || lpKeyName[0] == '[' || !readsBackAsName(lpKeyName, true)))) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const std::string value = lpString ? writtenValue(lpString) : std::string();
    std::string path = profilePath(lpFileName);
    bool bom = false;
    auto read = readLines(path, &bom);
    if (!read) {
        // There, but not readable, too large, or no file (a FIFO, a device, a folder): left as it is. A
        // link is replaced as a link always is.
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        read.emplace();
    }
    std::vector<std::string> &lines = *read;
    // The section: [begin, end) holds its lines after the header.
    size_t header = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = sectionOf(lines[i]);
        if (!name)
            continue;
        if (header != lines.size()) {
            end = i;
            break;
        }
        if (same(*name, lpAppName))
            header = i;
    }
    if (header == lines.size()) {
        if (!lpKeyName || !lpString)
            return TRUE;
        lines.push_back("[" + std::string(lpAppName) + "]");
        lines.push_back(std::string(lpKeyName) + "=" + value);
    } else if (!lpKeyName) {
        lines.erase(lines.begin() + static_cast<long>(header), lines.begin() + static_cast<long>(end));
    } else {
        size_t found = end, last = header;
        for (size_t i = header + 1; i < end; ++i) {
            Entry e;
            if (!trim(lines[i]).empty())
                last = i;
            if (found == end && entryOf(lines[i], e) && same(e.key, lpKeyName))
                found = i;
        }
        if (found != end) {
            if (lpString)
                lines[found] = std::string(lpKeyName) + "=" + value;
            else
                lines.erase(lines.begin() + static_cast<long>(found));
        } else if (lpString) {
            lines.insert(lines.begin() + static_cast<long>(last + 1), std::string(lpKeyName) + "=" + value);
        } else {
            return TRUE;
        }
    }
    // A file that began with a byte-order mark keeps it.
    std::string text = bom ? kByteOrderMark : "";
    for (const std::string &line : lines)
        text += line + "\r\n";
    return qk::rewriteFile(path, text) ? TRUE : FALSE;
}

} // extern "C"

std::vector<std::string> qk::profileSection(std::string_view text, const char *section) {
    return section ? sectionEntries(splitLines(text), section) : std::vector<std::string>();
}
