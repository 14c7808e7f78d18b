// The event log as text files under $QK_ROOT/eventlog/: each log a current
// segment and the one before it, together at most the log's MaxSize.
#include "qkwin/eventlog.h"

#include "qkwin/error.h"
#include "qkwin/lock.h"
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"
#include "qkwin/resource.h"
#include "qkwin/root.h"

#include "handles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Upper bound of one record line. ReportEventA limits raw data to half of it because each byte
// becomes two hex digits, and readSegment skips longer lines.
constexpr size_t kMaxRecord = 1 << 20;
// Key under HKEY_LOCAL_MACHINE whose subkeys are logs; each log's subkeys are its sources.
constexpr const char *kLogsKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog";

// Defaults and bounds of a log's settings.
constexpr DWORD kDefaultMaxSize = 16u << 20;
// settingsOf raises any smaller MaxSize to this floor.
constexpr DWORD kMinMaxSize = 64u << 10;
constexpr DWORD kKeepForever = 0xFFFFFFFF;

struct LogSettings {
    DWORD maxSize = kDefaultMaxSize; // bytes of both segments together
    DWORD retention = 0;             // seconds an event is kept at least; kKeepForever: never overwritten
};

struct EventSource : qk::detail::HandleObject {
    std::string source;
    std::string log;
    LogSettings settings;
};

// Names written into a record's type field and matched back by parseRecord.
const struct {
    WORD type;
    const char *name;
} kTypes[] = {
    {EVENTLOG_SUCCESS, "SUCCESS"},
    {EVENTLOG_ERROR_TYPE, "ERROR"},
    {EVENTLOG_WARNING_TYPE, "WARNING"},
    {EVENTLOG_INFORMATION_TYPE, "INFORMATION"},
    {EVENTLOG_AUDIT_SUCCESS, "AUDIT_SUCCESS"},
    {EVENTLOG_AUDIT_FAILURE, "AUDIT_FAILURE"},
};

const char *typeName(WORD type) {
    for (const auto &t : kTypes)
        if (t.type == type)
            return t.name;
    return nullptr;
}

// Source and log names become file names and tab-separated record fields. A tab or newline in a
// name would split a record's fields or lines, so every control character is refused.
bool isPrintableName(const std::string &name) {
    if (!qk::isPlainName(name) || name.size() > MAX_PATH)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Leading backslashes are stripped. Null, empty, ".", "localhost", the host name, or the host name
// up to its first dot count as local, compared without case; for example "\\\\myhost" becomes
// "myhost".
bool isLocalServer(const char *server) {
    if (!server)
        return true;
    std::string name = server;
    while (!name.empty() && name[0] == '\\')
        name.erase(0, 1);
    if (name.empty() || name == "." || ::strcasecmp(name.c_str(), "localhost") == 0)
        return true;
    char host[256] = {};
    // The size passed is one less than the zeroed buffer, so the name stays terminated even if
    // gethostname fills it.
    if (::gethostname(host, sizeof host - 1) != 0)
        return false;
    std::string shortHost = host;
    shortHost = shortHost.substr(0, shortHost.find('.'));
    return ::strcasecmp(name.c_str(), host) == 0 || ::strcasecmp(name.c_str(), shortHost.c_str()) == 0;
}

// The log whose key holds the source, else "Application".
std::string logOfSource(const std::string &source) {
    HKEY logs = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLogsKey, 0, KEY_READ, &logs) != ERROR_SUCCESS)
        return "Application";
    std::string found;
    // The loop stops at the first log that holds the source, or when enumeration ends. A name too
    // long for the buffer (ERROR_MORE_DATA) is skipped by going on to the next index.
    for (DWORD i = 0; found.empty(); ++i) {
        char name[256];
        DWORD cch = sizeof name;
        LONG err = RegEnumKeyExA(logs, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (err == ERROR_MORE_DATA)
            continue;
        if (err != ERROR_SUCCESS)
            break;
        if (!isPrintableName(name))
            continue;
        HKEY key = nullptr;
        if (RegOpenKeyExA(logs, (std::string(name) + "\\" + source).c_str(), 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            RegCloseKey(key);
            found = name;
        }
    }
    RegCloseKey(logs);
    return found.empty() ? "Application" : found;
}

// The settings under the log's key; the defaults where a value is missing or no DWORD.
LogSettings settingsOf(const std::string &log) {
    LogSettings settings;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kLogsKey) + "\\" + log).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return settings;
    qk::regReadNumber(key, "MaxSize", settings.maxSize);
    qk::regReadNumber(key, "Retention", settings.retention);
    RegCloseKey(key);
    // Example: a MaxSize of 1000 becomes 65536.
    settings.maxSize = std::max(settings.maxSize, kMinMaxSize);
    return settings;
}

std::string olderSegment(const std::string &path) { return path + ".1"; }

// The log's lock file: writers hold it exclusively to append and to begin a new segment; readers hold it
// shared to open both segments at one moment (without it when no writer made it yet).
std::string lockFile(const std::string &path) { return path + ".lock"; }

// Whether the older segment may be dropped for a new one: always when it does not exist; by the
// retention otherwise (its newest event, written when the file was last changed, old enough).
bool mayDropOlder(const std::string &older, DWORD retention) {
    // A failed stat means there is no older segment. A retention of 0 allows a drop at any time.
    // Example: with retention 3600 and the older segment last changed 7200 seconds ago, 7200 >=
    // 3600 allows the drop.
    struct stat st;
    if (::stat(older.c_str(), &st) != 0 || retention == 0)
        return true;
    if (retention == kKeepForever)
        return false;
    return std::time(nullptr) - st.st_mtime >= static_cast<time_t>(retention);
}

// Appends one record (a whole line) to the log's current segment under the writers' lock. When the
// line would take the current segment past half the log's size, the current segment becomes the older
// one first, dropping what was older still, as the retention allows (else ERROR_LOG_FILE_FULL). A
// write that fails leaves no part of the line behind.
bool appendRecord(const std::string &path, const std::string &line, const LogSettings &settings) {
    qk::LockFile lock(lockFile(path), true);
    if (!lock.held()) {
        qk::setLastErrorFromErrno(errno);
        return false;
    }
    // A missing or empty current segment is never rotated, so a line longer than half the size
    // still goes into an empty segment. Example: maxSize 64 KiB gives a half of 32768, so 32000
    // bytes plus a 1000-byte line (33000) rotates first.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) + line.size() > settings.maxSize / 2) {
        if (!mayDropOlder(olderSegment(path), settings.retention)) {
            SetLastError(ERROR_LOG_FILE_FULL);
            return false;
        }
        // rename replaces the older segment in one step, and its events are dropped with it.
        if (::rename(path.c_str(), olderSegment(path).c_str()) != 0) {
            qk::setLastErrorFromErrno(errno);
            return false;
        }
    }
    int fd = qk::createPrivateFile(path, qk::PrivateOpen::append);
    if (fd < 0) {
        qk::setLastErrorFromErrno(errno);
        return false;
    }
    off_t before = ::lseek(fd, 0, SEEK_END);
    bool ok = qk::writeAll(fd, line);
    // errno is saved here because ftruncate and close may change it before it is reported.
    int err = errno;
    if (!ok && before >= 0)
        (void)!::ftruncate(fd, before);
    ::close(fd);
    if (!ok)
        qk::setLastErrorFromErrno(err);
    return ok;
}

// Backslash, tab, newline and carriage return are escaped so a record stays one line of
// tab-separated fields; unescape reverses this.
void appendEscaped(std::string &out, const char *text) {
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += *p;
        }
    }
}

// A lone trailing backslash is kept as it is. An unknown escape keeps only the character after the
// backslash: "\\x" becomes "x".
std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// UTC with milliseconds in the form YYYY-MM-DDTHH:MM:SS.mmmZ, 24 characters, which is the length
// parseTime requires.
std::string timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    return buf;
}

// The whole string must be consumed and must not be empty: "12x" and "" both fail.
template <class T> bool parseNumber(const std::string &s, T &value) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

bool parseTime(const std::string &s, int64_t &seconds) {
    tm utc{};
    int ms = 0;
    char z = 0;
    if (s.size() != 24 ||
        std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &ms, &z) != 8 ||
        z != 'Z')
        return false;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    // timegm reads the fields as UTC; the milliseconds are not kept in seconds.
    seconds = static_cast<int64_t>(::timegm(&utc));
    return true;
}

// Fields are time, type, source, category, event id and string count, then count strings, then hex
// data, 7 + count fields in all. Example: count 2 gives 9 fields, with the strings at 6 and 7 and
// the hex at 8; no data leaves the last field empty.
bool parseRecord(const std::string &line, qk::EventRecord &r) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    size_t count = 0;
    if (fields.size() < 7 || !parseNumber(fields[5], count) || fields.size() != 7 + count)
        return false;
    r.time = fields[0];
    if (!parseTime(r.time, r.timeGenerated))
        return false;
    bool typeKnown = false;
    // The type names are distinct, so at most one entry matches.
    for (const auto &t : kTypes)
        if (fields[1] == t.name) {
            r.type = t.type;
            typeKnown = true;
        }
    r.source = fields[2];
    if (!typeKnown || !parseNumber(fields[3], r.category) || !parseNumber(fields[4], r.eventId))
        return false;
    for (size_t i = 0; i < count; ++i)
        r.strings.push_back(unescape(fields[6 + i]));
    const std::string &hex = fields.back();
    if (hex.size() % 2)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = qk::hexDigitValue(hex[i]), lo = qk::hexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        r.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Audit failures are raised to warnings; success, information and audit success all go out as
// information.
int syslogPriority(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
        return LOG_WARNING;
    default:
        return LOG_INFO;
    }
}

// The system log's tag of a source: its name, blanks as '-' (a tag is one word).
std::string syslogTag(const std::string &source) {
    std::string tag = source;
    for (char &c : tag)
        if (c == ' ' || c == '\t')
            c = '-';
    return tag;
}

// Sends an event to the system log, tagged with its source: its message as an event viewer shows it,
// on one line (its insert strings when its source has no message table). Nothing fails where there is
// no system log.
void toSystemLog(const qk::EventRecord &record) {
    std::string line = qk::eventMessageLine(record, " ");
    // openlog keeps the tag's pointer: each tag is kept for the life of the process.
    static std::mutex *mutex = new std::mutex;
    static std::set<std::string> *tags = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    // The set keeps one string per tag, so a repeated source reuses it. openlog is called every
    // time because another source may have changed the tag, and the lock keeps the tag and its
    // message together.
    const std::string &tag = *tags->insert(syslogTag(record.source)).first;
    ::openlog(tag.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(syslogPriority(record.type), "%s", line.c_str());
}

} // namespace

extern "C" {

// The log and settings are read once, when the handle is made; registry changes made later do not
// reach this handle.
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
    if (!isLocalServer(lpUNCServerName)) {
        SetLastError(ERROR_BAD_NETPATH);
        return nullptr;
    }
    if (!lpSourceName || !isPrintableName(lpSourceName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto source = std::make_shared<EventSource>();
    source->source = lpSourceName;
    source->log = logOfSource(source->source);
    source->settings = settingsOf(source->log);
    return qk::detail::addHandle(source);
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
    if (!qk::detail::handleAs<EventSource>(hEventLog))
        return FALSE;
    return qk::detail::removeHandle(hEventLog) ? TRUE : FALSE;
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID, WORD wNumStrings,
                  DWORD dwDataSize, LPCSTR *lpStrings, LPVOID lpRawData) {
    auto source = qk::detail::handleAs<EventSource>(hEventLog);
    if (!source)
        return FALSE;
    const char *type = typeName(wType);
    // Each raw byte becomes two hex digits, so more than half of kMaxRecord could never fit.
    if (!type || (wNumStrings && !lpStrings) || (dwDataSize && !lpRawData) || dwDataSize > kMaxRecord / 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string line = timestamp() + "\t" + type + "\t" + source->source + "\t" + std::to_string(wCategory) +
                       "\t" + std::to_string(dwEventID) + "\t" + std::to_string(wNumStrings);
    for (WORD i = 0; i < wNumStrings; ++i) {
        if (!lpStrings[i]) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        line += '\t';
        appendEscaped(line, lpStrings[i]);
        // Checked after each string, so an oversized record is refused before the rest is
        // appended.
        if (line.size() > kMaxRecord) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    line += '\t';
    static const char kHex[] = "0123456789abcdef";
    const auto *bytes = static_cast<const uint8_t *>(lpRawData);
    for (DWORD i = 0; i < dwDataSize; ++i) {
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 0xF];
    }
    line += '\n';
    if (line.size() > kMaxRecord) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    // The system log receives the event before the file append, whatever the append's outcome.
    // Only the fields that syslogPriority and eventMessageLine read are filled.
    qk::EventRecord record;
    record.type = wType;
    record.source = source->source;
    record.eventId = dwEventID;
    // With no strings the range is empty, so a null lpStrings is allowed here.
    record.strings.assign(lpStrings, lpStrings + wNumStrings);
    toSystemLog(record);

    std::string path = qk::stateDir("eventlog") + "/" + source->log + ".log";
    return appendRecord(path, line, source->settings) ? TRUE : FALSE;
}

} // extern "C"

namespace qk {

std::string eventLogPath(const std::string &log) { return stateRoot() + "/eventlog/" + log + ".log"; }

namespace {

// The records of an open segment from an offset on.
void readSegment(int fd, uint64_t offset, std::vector<EventRecord> &records) {
    // The duplicate lets fclose close only its own copy; the segment's descriptor is closed by
    // Segments.
    int own = fd < 0 ? -1 : ::dup(fd);
    FILE *in = own < 0 ? nullptr : ::fdopen(own, "rb");
    if (!in) {
        if (own >= 0)
            ::close(own);
        return;
    }
    char *text = nullptr;
    size_t capacity = 0;
    if (::fseeko(in, static_cast<off_t>(offset), SEEK_SET) == 0)
        for (ssize_t n; (n = ::getline(&text, &capacity, in)) >= 0;) {
            std::string line(text, static_cast<size_t>(n));
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            EventRecord r;
            if (line.size() <= kMaxRecord && parseRecord(line, r))
                records.push_back(std::move(r));
        }
    std::free(text);
    std::fclose(in);
}

// Both segments of a log, opened at one moment (-1 for one that is missing), and their identities.
struct Segments {
    using Stat = struct stat;
    int older = -1, current = -1;
    Stat olderStat{}, currentStat{};

    // The shared lock is held only while both files are opened. A rotation after that leaves these
    // descriptors on the same files, because a rename keeps the inode.
    explicit Segments(const std::string &log) {
        std::string path = eventLogPath(log);
        LockFile lock(lockFile(path), false);
        older = open(olderSegment(path), olderStat);
        current = open(path, currentStat);
    }
    ~Segments() {
        for (int fd : {older, current})
            if (fd >= 0)
                ::close(fd);
    }
    Segments(const Segments &) = delete;
    Segments &operator=(const Segments &) = delete;

    static int open(const std::string &path, struct stat &st) {
        // Symbolic links and anything other than a regular file are refused, leaving -1.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    }
    // A position matches when its inode and device are those of this segment and its offset is not
    // past the end. file 0 is the default position and matches nothing.
    static bool holds(const struct stat &st, int fd, const EventLogPosition &at) {
        return fd >= 0 && at.file != 0 && static_cast<uint64_t>(st.st_ino) == at.file &&
               static_cast<uint64_t>(st.st_dev) == at.device &&
               at.offset <= static_cast<uint64_t>(st.st_size);
    }
};

} // namespace

std::vector<EventRecord> readEventLog(const std::string &log) {
    return readEventLog(log, EventLogPosition{});
}

std::vector<EventRecord> readEventLog(const std::string &log, const EventLogPosition &from) {
    std::vector<EventRecord> records;
    if (!isPrintableName(log))
        return records;
    Segments segments(log);
    // The position is in the current segment, so only records after its offset are read.
    if (Segments::holds(segments.currentStat, segments.current, from)) {
        readSegment(segments.current, from.offset, records);
        return records;
    }
    // The position is in the older segment, or in one dropped since (or none): all that is newer.
    bool inOlder = Segments::holds(segments.olderStat, segments.older, from);
    readSegment(segments.older, inOlder ? from.offset : 0, records);
    readSegment(segments.current, 0, records);
    return records;
}

// With no current segment the position stays the default, which readEventLog treats as no position
// at all.
EventLogPosition eventLogEnd(const std::string &log) {
    EventLogPosition end;
    if (!isPrintableName(log))
        return end;
    Segments segments(log);
    if (segments.current >= 0) {
        end.device = static_cast<uint64_t>(segments.currentStat.st_dev);
        end.file = static_cast<uint64_t>(segments.currentStat.st_ino);
        end.offset = static_cast<uint64_t>(segments.currentStat.st_size);
    }
    return end;
}

} // namespace qk

namespace qk {

// The message file is found from the source's EventMessageFile value: environment references are
// expanded, backslashes become slashes, and the last extension is removed before the resource file
// is loaded and searched by event id.
std::string eventMessageText(const EventRecord &record) {
    if (!isPrintableName(record.source))
        return {};
    std::string keyPath = std::string(kLogsKey) + "\\" + logOfSource(record.source) + "\\" + record.source;
    std::string library;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    bool found = qk::regReadString(key, "EventMessageFile", library);
    RegCloseKey(key);
    if (!found)
        return {};
    std::string path = qk::expandEnvironment(library);
    std::replace(path.begin(), path.end(), '\\', '/');
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    // Only a dot after the last slash counts, so "C:\\x\\msgs.dll" becomes "C:/x/msgs" while
    // "dir.d/file" is left unchanged.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.erase(dot);
    auto table = ResourceFile::load(resourceFilePath(path));
    if (!table)
        return {};
    auto text = table->findString(record.eventId);
    if (!text)
        return {};
    // "%%" gives "%", and "%n" gives string n (counted from 1), or nothing when there are fewer
    // strings. Example: "Disk %1 is %2%%" with {"C","full"} gives "Disk C is full%".
    std::string out;
    for (size_t i = 0; i < text->size(); ++i) {
        char c = (*text)[i];
        if (c != '%' || i + 1 == text->size()) {
            out += c;
            continue;
        }
        if ((*text)[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t digits = i + 1, number = 0;
        while (digits < text->size() && std::isdigit(static_cast<unsigned char>((*text)[digits])))
            number = number * 10 + static_cast<size_t>((*text)[digits++] - '0');
        // "%0", or a '%' with no digit after it, is copied literally and the following characters
        // are handled as text.
        if (digits == i + 1 || number == 0) {
            out += c;
            continue;
        }
        if (number <= record.strings.size())
            out += record.strings[number - 1];
        // Jumps past the digits just read; the loop's ++i then moves to the next character.
        i = digits - 1;
    }
    return out;
}

// Without message text, the insert strings are joined with " | ". Trailing line breaks are dropped
// and each remaining CRLF, CR or LF becomes lineBreak: "a\r\nb\n" with " " gives "a b".
std::string eventMessageLine(const EventRecord &record, const std::string &lineBreak) {
    std::string text = eventMessageText(record);
    if (text.empty())
        for (const std::string &s : record.strings)
            text += (text.empty() ? "" : " | ") + s;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            line += text[i];
            continue;
        }
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        line += lineBreak;
    }
    return line;
}

} // namespace qk
