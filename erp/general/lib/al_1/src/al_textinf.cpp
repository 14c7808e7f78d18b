// Message text files and message variables.
#include "al_textinf.h"

#include "al_init.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_user.h"
#include "al_wutil.h"
#include "tss_locale.h"

#include "qkwin/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Expands message variables and reads message text files. hashtext opens a text file chosen by
// base name and language, splits each line into a key and a quoted text through parse_line, and
// passes each pair to the caller's routine until the routine returns non-zero. al_msgvar looks up
// a "name:format" spec in kVars, whose index is the case number in msgvar_value, and fills the
// caller's buffer from the event record, the user record, the porting set or the environment. The
// event record is shared by the whole process, and callers fill it through al_event_ctx before
// they expand event variables.
constexpr int kLineSize = 256; // lines of at most 254 bytes, the line end and the terminator
// Lead byte of a four-byte character code. Inside quoted text this byte and the three after it are
// copied whole, so none of them ends the text or starts a backslash escape.
constexpr int kTssEscape = 155;

// Read by msgvar_value. Because it starts zeroed, before any event the source and keyword expand
// to "<Unknown>", the line to "0" and errnostr to "Errno 0".
al_event_context g_event = {};

// Indexed by severity 0 to 4; al_severity_text uses "UNKNOWN" for any other value.
const char *const kSeverity[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

// scope is 0, 1 or 2. al_msgvar refuses a variable whose scope is above the caller's highest_scope
// and writes an "invalid scope" text instead.
struct MsgVar {
    const char *name;
    int scope;
};

// Each entry's position is its id in msgvar_value's switch, so inserting an entry shifts every
// later id. For example, "date" is entry 17 and is formatted by put_time with the default
// "%y-%m-%d".
constexpr MsgVar kVars[] = {
    {"win", 0},       {"winnt", 0},   {"prog", 0},     {"portset", 0},    {"portno", 0},    {"portdate", 0},
    {"machineid", 0}, {"osrel", 0},   {"dbmsrel", 0},  {"session", 1},    {"keyword", 1},   {"source", 1},
    {"line", 1},      {"level", 1},   {"event", 1},    {"category", 1},   {"evnum", 1},     {"date", 1},
    {"time", 1},      {"pid", 1},     {"user", 1},     {"utype", 1},      {"lang", 1},      {"tty", 1},
    {"locale", 1},    {"tss", 1},     {"nls", 1},      {"uid", 1},        {"euid", 1},      {"gid", 1},
    {"egid", 1},      {"errno", 1},   {"errnostr", 1}, {"kdberror", 1},   {"kdberrstr", 1}, {"winerror", 1},
    {"wsaerror", 1},  {"msg", 1},     {"data", 1},     {"stacktrace", 1}, {"cwd", 1},       {"filter", 2},
    {"file", 2},      {"oldfile", 2},
};
constexpr int kVarCount = sizeof kVars / sizeof kVars[0];

// One text entry: "key", white space, "quoted text". 1 with key and decoded text, 0 for a
// comment, -1 after reporting a format error.
int parse_line(char *line, int lineno, const char *file, char **key, char *text) {
    char *p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    // Blank lines, and lines whose first non-blank byte is '#', are comments.
    if (!*p || *p == '\n' || *p == '\r' || *p == '#')
        return 0;
    *key = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
        p++;
    if (!*p || *p == '\n' || *p == '\r') {
        Log_mesg(__FILE__, __LINE__, "hashtext", 0, "Unexpected eof at %d of %s\n", lineno, file);
        return -1;
    }
    *p++ = '\0';
    while (*p == ' ' || *p == '\t')
        p++;
    if (!*p || *p == '\n' || *p == '\r') {
        Log_mesg(__FILE__, __LINE__, "hashtext", 0, "Unexpected eof at %d of %s\n", lineno, file);
        return -1;
    }
    if (*p != '"') {
        Log_mesg(__FILE__, __LINE__, "hashtext", 0, "Unexpected char at %d of %s, \" expected.\n", lineno,
                 file);
        return -1;
    }
    p++;
    char raw[kLineSize];
    int n = 0;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!c || c == '\n' || c == '\r') {
            Log_mesg(__FILE__, __LINE__, "hashtext", 0, "Unexpected eof at %d of %s\n", lineno, file);
            return -1;
        }
        // Anything after the closing quote on the line is ignored.
        if (c == '"')
            break;
        // A backslash and the byte after it are kept together for al_unescape, so \" does not
        // close the text.
        if (c == '\\' && p[1]) {
            raw[n++] = *p++;
            raw[n++] = *p++;
        } else if (c == kTssEscape && p[1] && p[2] && p[3]) {
            memcpy(raw + n, p, 4);
            n += 4;
            p += 4;
        } else {
            raw[n++] = *p++;
        }
    }
    raw[n] = '\0';
    // Decodes into text, which is the caller's kLineSize buffer.
    al_unescape(raw, text);
    return 1;
}

// A caller's format with exactly one conversion ending in the given letter (flags, width and
// precision allowed) and no other conversion but "%%".
bool single_conversion(const char *format, char letter) {
    int conversions = 0;
    for (const char *p = format; *p; p++) {
        if (*p != '%')
            continue;
        // "%%" takes no argument, so it is not counted.
        if (p[1] == '%') {
            p++;
            continue;
        }
        p++;
        // Only flags, width and precision are skipped. A length modifier, as in "%ld", does not
        // match the letter, so the format is refused.
        while (*p && strchr("-+ #0123456789.", *p))
            p++;
        if (*p != letter)
            return false;
        conversions++;
    }
    // For example, "100%% %-3c" with 'c' gives true, and "%s %s" gives false because it has two
    // conversions.
    return conversions == 1;
}

// A null text becomes empty; longer text is cut to AL_MSGVAR_SIZE - 1 bytes.
void put(char *out, const char *text) { snprintf(out, AL_MSGVAR_SIZE, "%s", text ? text : ""); }

void put_file_head(char *out, const char *file, int limit) {
    out[0] = '\0';
    if (!file || !*file)
        return;
    // Output stays empty when no file is set or the file can't be opened. Only one read of at most
    // limit bytes is made.
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t n = read(fd, out, limit);
    close(fd);
    out[n > 0 ? n : 0] = '\0';
}

void put_time(char *out, const char *format, const char *deflt) {
    struct tm local = {};
    // Formats the event's time, not the current time. strftime returns 0 when the result doesn't
    // fit, and the buffer is then cleared.
    time_t t = g_event.time;
    localtime_r(&t, &local);
    if (strftime(out, AL_MSGVAR_SIZE, format && *format ? format : deflt, &local) == 0)
        out[0] = '\0';
}

// format matters only for level, date and time. Several ids expand to fixed texts: empty, or "0"
// for the ids and the WSA error.
void msgvar_value(char *out, int id, const char *format) {
    al_user_rec *u = al_user();
    switch (id) {
    case 0:
    case 1:
    case 37:
    case 38:
    case 41:
    case 42:
    case 43:
        put(out, "");
        break;
    case 2:
        put(out, al_progname());
        break;
    case 3:
        put(out, al_psinfo(8));
        break;
    case 4:
        put(out, al_psinfo(0));
        break;
    case 5:
        put(out, al_psinfo(1));
        break;
    case 6:
        put(out, al_psinfo(3));
        break;
    case 7:
        put(out, al_psinfo(4));
        break;
    case 8:
        put(out, al_psinfo(7));
        break;
    case 9:
        put(out, g_event.session ? g_event.session() : "");
        break;
    case 10:
        put(out, g_event.keyword ? g_event.keyword : "<Unknown>");
        break;
    case 11:
        put(out, g_event.source ? g_event.source : "<Unknown>");
        break;
    case 12:
        snprintf(out, AL_MSGVAR_SIZE, "%d", g_event.line);
        break;
    case 13:
        al_severity_text(out, format, g_event.severity);
        break;
    case 14:
        al_event_code(out, g_event.event);
        break;
    case 15:
        // Event 10042 gives category 1, which prints as "@@A", and evnum 42, which prints as
        // "0042".
        al_event_category(out, g_event.event / 10000);
        break;
    case 16:
        al_event_number(out, g_event.event % 10000);
        break;
    case 17:
        put_time(out, format, "%y-%m-%d");
        break;
    case 18:
        put_time(out, format, "%H:%M:%S");
        break;
    case 19:
        snprintf(out, AL_MSGVAR_SIZE, "%d", static_cast<int>(getpid()));
        break;
    case 20:
        put(out, u->user_name);
        break;
    case 21:
        // Prints the one-character field, or nothing when it is zero.
        snprintf(out, AL_MSGVAR_SIZE, "%.1s", u->usertype ? &u->usertype : "");
        break;
    case 22:
        snprintf(out, AL_MSGVAR_SIZE, "%.1s", u->language ? &u->language : "");
        break;
    case 23:
        put(out, u->tty);
        break;
    case 24:
        snprintf(out, AL_MSGVAR_SIZE, "%s/%s", tss_current_locale_name(), "");
        break;
    case 25:
        put(out, tss_current_locale_name());
        break;
    case 26:
        put(out, "");
        break;
    case 27:
    case 28:
    case 29:
    case 30:
        put(out, "0");
        break;
    case 31:
        snprintf(out, AL_MSGVAR_SIZE, "%d", g_event.saved_errno);
        break;
    case 32:
        if (g_event.saved_errno)
            snprintf(out, AL_MSGVAR_SIZE, "Errno %d (%s)", g_event.saved_errno,
                     strerror(g_event.saved_errno));
        else
            snprintf(out, AL_MSGVAR_SIZE, "Errno %d", 0);
        break;
    case 33:
        snprintf(out, AL_MSGVAR_SIZE, "%d", kdb_errno);
        break;
    case 34:
        if (kdb_errno)
            snprintf(out, AL_MSGVAR_SIZE, "kdb_errno %d (%s)", kdb_errno, kdb_errtext(kdb_errno));
        else
            snprintf(out, AL_MSGVAR_SIZE, "kdb_errno %d", 0);
        break;
    case 35:
        snprintf(out, AL_MSGVAR_SIZE, "%d", static_cast<int>(GetLastError()));
        break;
    case 36:
        snprintf(out, AL_MSGVAR_SIZE, "%d", 0);
        break;
    case 39:
        put_file_head(out, g_event.stacktrace_file, 256);
        break;
    case 40:
        if (!getcwd(out, 257))
            out[0] = '\0';
        break;
    default:
        snprintf(out, AL_MSGVAR_SIZE, "Unknown varId %d", id);
        break;
    }
}

} // namespace

al_event_context *al_event_ctx() { return &g_event; }

// Returns -1 when routine or base is missing or the file can't be opened. Otherwise it returns 0
// after reading the whole file, or the first non-zero value of routine, which stops reading.
int hashtext(const char *base, int language, hashtext_fn routine, void *context) {
    if (!routine || !base)
        return -1;
    char name[300];
    // For example, base "msg" and language 'e' open "lib/textinf/msg0e".
    snprintf(name, sizeof name, "lib/textinf/%s0%c", base, language);
    STRM *s = sopen_kse("%s", name);
    if (!s)
        return -1;
    char line[kLineSize];
    char text[kLineSize];
    int lineno = 0;
    int result = 0;
    while (result == 0 && sgets(line, sizeof line, s)) {
        lineno++;
        size_t len = strlen(line);
        // When sgets filled the buffer without reaching the line end, the rest of the line is
        // dropped so it isn't read as a new line; the cut head is still parsed.
        if (len > 0 && line[len - 1] != '\n' && len == sizeof line - 1) {
            // Too long: skip the rest of the line.
            int c;
            while ((c = sgetc(s)) != -1 && c != '\n') {
            }
        }
        char *key = nullptr;
        // A malformed line is logged by parse_line and skipped, and reading goes on.
        if (parse_line(line, lineno, name, &key, text) == 1)
            result = routine(key, text, context);
    }
    sclose(s);
    return result;
}

// spec is a name, optionally followed by ':' and a format, such as "time:%H%M" for an event at
// 14:05, which gives "1405". A name is cut to 63 bytes. An unknown name is read from the
// environment and is empty if unset.
void al_msgvar(char *out, const char *spec, int highest_scope) {
    out[0] = '\0';
    if (!spec)
        return;
    char name[64];
    const char *colon = strchr(spec, ':');
    size_t n = colon ? static_cast<size_t>(colon - spec) : strlen(spec);
    if (n >= sizeof name)
        n = sizeof name - 1;
    memcpy(name, spec, n);
    name[n] = '\0';
    const char *format = colon ? colon + 1 : nullptr;
    for (int id = 0; id < kVarCount; id++) {
        if (strcmp(kVars[id].name, name) != 0)
            continue;
        if (kVars[id].scope > highest_scope)
            snprintf(out, AL_MSGVAR_SIZE, "${%s: invalid scope}", name);
        else
            msgvar_value(out, id, format);
        return;
    }
    put(out, getenv(name));
}

void al_msgvar_event(char *out, const char *spec) { al_msgvar(out, spec, MSGVAR_EVENT); }

void al_severity_text(char *out, const char *format, int severity) {
    const char *word = severity >= 0 && severity <= 4 ? kSeverity[severity] : "UNKNOWN";
    size_t n = format ? strlen(format) : 0;
    char last = n ? format[n - 1] : '\0';
    // The caller's format is used only when its single conversion fits the argument passed. For
    // severity 2, "%c" gives "W" and "%d" gives "2"; "[%s]" ends in ']' and gives plain "WARNING".
    if ((last == 'c' || last == 'd' || last == 's') && single_conversion(format, last)) {
        if (last == 'c')
            snprintf(out, 64, format, word[0]);
        else if (last == 'd')
            snprintf(out, 64, format, severity);
        else
            snprintf(out, 64, format, word);
        return;
    }
    snprintf(out, 64, "%s", word);
}

void al_event_category(char *out, long category) {
    // Three 5-bit fields, each added to '@', so each letter lies between '@' and '_'. Category
    // 1057 (1*1024 + 1*32 + 1) gives "AAA".
    out[0] = static_cast<char>(((category >> 10) & 0x1F) + '@');
    out[1] = static_cast<char>(((category >> 5) & 0x1F) + '@');
    out[2] = static_cast<char>((category & 0x1F) + '@');
    out[3] = '\0';
}

// Zero-padded to four digits, so 42 becomes "0042".
void al_event_number(char *out, long number) { snprintf(out, 8, "%04d", static_cast<int>(number % 10000)); }

// out needs at least 11 bytes, since the number is written with a limit of 8 at out + 3. For
// example, 10042 gives "@@A0042".
void al_event_code(char *out, long n) {
    al_event_category(out, n / 10000);
    al_event_number(out + 3, n % 10000);
}

// Both '/' and '\\' count as separators, here and in al_last_sep.
const char *al_first_sep(const char *path) {
    if (!path)
        return nullptr;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            return p;
    return nullptr;
}

const char *al_last_sep(const char *path) {
    if (!path)
        return nullptr;
    const char *last = nullptr;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            last = p;
    return last;
}

const char *al_basename(const char *path) {
    if (!path)
        return "";
    // Everything up to the first '!' is dropped before the last separator is found, so
    // "node!/a/b/prog" gives "prog".
    if (const char *bang = strchr(path, '!'))
        path = bang + 1;
    const char *sep = al_last_sep(path);
    return sep ? sep + 1 : path;
}
