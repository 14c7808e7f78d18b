// The user environment: the root, installation name and temporary directory, opening files
// relative to the root, the user record with its resource keys, and small services.
#include "al_user.h"

#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "al_resource.h"
#include "al_strm.h"
#include "al_util.h"

#include "qkwin/filesys.h"
#include "qkwin/registry.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Debug bits of the whole runtime: init_user sets every bit from the octal DEBUG_LEVEL variable,
// and the debug_level resource later replaces only the low 16 bits.
uint32_t al_debug_level = 0;

namespace {

// The one user record, holding the values that apply before any resource is loaded; usertype 'S'
// skips the terminal and time checks in read_user_file, and al_user_reset_for_test restores these
// same defaults.
al_user_rec g_user = [] {
    al_user_rec u = {};
    u.usertype = 'S';
    u.language = '2';
    snprintf(u.user_name, sizeof u.user_name, "root");
    snprintf(u.tty, sizeof u.tty, "CON:");
    return u;
}();

// Fields read from the environment by init_user.
char g_user_field[21];
char g_cwd[256];
char g_package_comb[16];
char g_compnr_field[4];
// Octal bits that init_user adds to the process umask; when g_bmask_absolute is nonzero they
// become the whole umask instead.
uint32_t g_bmask = 06;
uint32_t g_bmask_absolute = 0;
// Terminal name that handle_termauth compares the termauth words against and that read_user_file
// copies into the record.
char g_tty[11] = "CON:";

// Root directory as read from KSE; kse_root keeps a copy with forward slashes in g_root, and the
// temporary directory is kept the same way, g_tmp with slashes and g_tmp_raw as found, all cleared
// by kse_root_reset.
char g_root_raw[256];
char *g_root = nullptr; // "/" form, made once
char g_name[256];
char *g_tmp = nullptr;
char *g_tmp_raw = nullptr;

// Copies at most size - 1 characters and always terminates, so with size 4 the text "abcdef"
// becomes "abc"; a zero size writes nothing.
void copy_field(char *dst, size_t size, const char *src) {
    if (size == 0)
        return;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Turns every backslash into a forward slash in place, so "C:\kse\tmp" becomes "C:/kse/tmp".
void to_slashes(char *text) {
    for (; *text; text++)
        if (*text == '\\')
            *text = '/';
}

// Resource handlers of the user record.
void handle_exec_perms(res_entry *, const char *v) {
    // The first character picks the base level, '1' gives 1 and '2' gives 2, anything else 0; a
    // '1' in the second place adds 4 and in the third adds 8, so "211" gives 14. Each later test
    // first checks the characters before it, so a short value is not read past its end.
    unsigned char perms = 0;
    if (v[0] == '1')
        perms = 1;
    else if (v[0] == '2')
        perms = 2;
    if (v[0] && v[1] == '1')
        perms |= 4;
    if (v[0] && v[1] && v[2] == '1')
        perms |= 8;
    g_user.exec_perms = perms;
}

void handle_compauth(res_entry *, const char *v) {
    // Reads the value as three-digit company numbers and sets bit company % 8 of byte company / 8,
    // so "007012" sets bit 7 of byte 0 and bit 4 of byte 1. It stops at the first group with a
    // non-digit or when fewer than three characters remain, and it only adds bits, never clears
    // them.
    for (const char *p = v; p[0] && p[1] && p[2]; p += 3) {
        if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9' || p[2] < '0' || p[2] > '9')
            break;
        int company = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
        g_user.compauth[company / 8] |= static_cast<unsigned char>(1u << (company % 8));
    }
}

void handle_termauth(res_entry *, const char *v) {
    // strtok_r writes into its input, so the const value is split in a local copy of at most 1023
    // characters.
    char list[1024];
    copy_field(list, sizeof list, v);
    al_rtrim(list);
    // An empty list after trimming trailing spaces allows every terminal; otherwise only a listed
    // word equal to g_tty does, which is why init_user sets g_tty before the resources are loaded.
    if (!list[0]) {
        g_user.termauth = 1;
        return;
    }
    g_user.termauth = 0;
    char *save = nullptr;
    for (char *word = strtok_r(list, " ", &save); word; word = strtok_r(nullptr, " ", &save)) {
        while (*word == ' ' || *word == '\t')
            word++;
        if (strcmp(word, g_tty) == 0) {
            g_user.termauth = 1;
            return;
        }
    }
}

// Only the first nonzero value counts; later definitions are ignored once the count is set.
void handle_n_vrc_path(res_entry *, const char *v) {
    if (g_user.n_vrc_path == 0)
        g_user.n_vrc_path = static_cast<int16_t>(atoi(v));
}

void handle_vrc_path(res_entry *, const char *v) {
    // The slot array is allocated zeroed on the first path, with n_vrc_path slots or 20 when the
    // count is not yet set; each path fills the first empty slot, and one beyond the count is
    // logged and dropped.
    if (!g_user.vrc_path) {
        if (g_user.n_vrc_path <= 0) {
            Log_mesg(__FILE__, __LINE__, "user", 0,
                     "resource n_vrc_path should be defined before vrc_path\n");
            g_user.n_vrc_path = 20;
        }
        g_user.vrc_path = static_cast<char **>(mem_alloc(static_cast<int>(sizeof(char *)) * g_user.n_vrc_path,
                                                         MEM_PERMANENT | MEM_ZERO, nullptr));
        if (!g_user.vrc_path)
            return;
    }
    for (int i = 0; i < g_user.n_vrc_path; i++) {
        if (!g_user.vrc_path[i]) {
            g_user.vrc_path[i] = mem_strdup(v, MEM_PERMANENT, nullptr);
            return;
        }
    }
    Log_mesg(__FILE__, __LINE__, "user", 0, "Too many vrc_path entries, maximum %d according to n_vrc_path\n",
             g_user.n_vrc_path);
}

void handle_debug_level(res_entry *, const char *v) {
    // The value is octal and only its low 16 bits replace those of al_debug_level, keeping the
    // upper bits from DEBUG_LEVEL; "17" sets the low bits to 15.
    unsigned long bits = strtoul(v, nullptr, 8) & 0xFFFF;
    al_debug_level = (al_debug_level & ~0xFFFFu) | static_cast<uint32_t>(bits);
}

// The hook starts a program: it is taken only from the local configuration.
void handle_errorhook(res_entry *, const char *v) {
    if (al_resource_loading_remote())
        return;
    // A later definition frees and replaces the earlier hook, and an empty value clears it.
    if (g_user.log_errorhook)
        mem_free(g_user.log_errorhook);
    g_user.log_errorhook = v && *v ? mem_strdup(v, MEM_GENERAL | MEM_FREEABLE, nullptr) : nullptr;
}

// Each macro builds one table row that binds a resource key to a g_user field with its type and
// default text; TEXT passes the buffer with its size, and HANDLER rows have no target and send the
// value to their function instead. Rows written out in full with RES_ENV name an environment
// variable in the seventh slot.
#define CH(key, field, def)                                                                                  \
    { key, &g_user.field, RES_CHAR, def, 0, nullptr, nullptr, nullptr }
#define SHORT(key, field, def)                                                                               \
    { key, &g_user.field, RES_SHORT, def, 0, nullptr, nullptr, nullptr }
#define LONG(key, field, def)                                                                                \
    { key, &g_user.field, RES_LONG, def, 0, nullptr, nullptr, nullptr }
#define BYTE(key, field, def)                                                                                \
    { key, &g_user.field, RES_BYTE, def, 0, nullptr, nullptr, nullptr }
#define TEXT(key, field, def)                                                                                \
    { key, g_user.field, RES_TEXT, def, sizeof g_user.field, nullptr, nullptr, nullptr }
#define STRPTR(key, field, def)                                                                              \
    { key, &g_user.field, RES_STRPTR, def, 0, nullptr, nullptr, nullptr }
#define HANDLER(key, type, def, fn)                                                                          \
    { key, nullptr, (type) | RES_HANDLER, def, 0, fn, nullptr, nullptr }

// Resource keys of the user record, registered by read_user_file; the row with an empty key ends
// the table, and al_user_reset_for_test walks the rows up to it.
res_entry g_user_table[] = {
    CH("ghoststart", ghoststart, "<"),
    CH("ghostend", ghostend, ">"),
    STRPTR("unixuser", unixuser, ""),
    CH("usertype", usertype, "S"),
    HANDLER("exec_perms", RES_BYTE, "1", handle_exec_perms),
    TEXT("startmenu", startmenu, ""),
    SHORT("compnr", compnr, nullptr),
    TEXT("company", company, "Kelm"),
    {"language", &g_user.language, RES_CHAR | RES_ENV, "2", 0, nullptr, "KSE_LANG", nullptr},
    TEXT("dateformat", dateformat, "YYMMDD"),
    CH("datesep", datesep, "/"),
    CH("timesep", timesep, ":"),
    CH("thousep", thousep, "."),
    CH("radixchar", radixchar, ","),
    SHORT("starttime", starttime, "0"),
    SHORT("endtime", endtime, "2400"),
    HANDLER("termauth", RES_SHORT, "", handle_termauth),
    HANDLER("compauth", RES_STRPTR, nullptr, handle_compauth),
    BYTE("history", history, "0"),
    {"passwd", g_user.passwd, RES_TEXT | RES_VERBATIM, nullptr, sizeof g_user.passwd, nullptr, nullptr,
     nullptr},
    SHORT("lockdelay", lockdelay, "-1"),
    CH("1st_dow", first_dow, "1"),
    TEXT("pacc", pacc, nullptr),
    TEXT("shell", shell, nullptr),
    SHORT("domaincheck", domaincheck, "0"),
    CH("overflow_ch", overflow_ch, "!"),
    CH("hide_ch", hide_ch, "+"),
    CH("noref_ch", noref_ch, "*"),
    CH("input_ch", input_ch, "u"),
    SHORT("timer", timer, "0"),
    BYTE("max_main", max_main, "5"),
    {"locale", g_user.locale, RES_TEXT | RES_ENV, "ISO-8859-1", sizeof g_user.locale, nullptr, "KSE_LOCALE",
     nullptr},
    HANDLER("n_vrc_path", RES_SHORT, nullptr, handle_n_vrc_path),
    HANDLER("vrc_path", RES_STRPTR, nullptr, handle_vrc_path),
    LONG("bidi", bidi, "1"),
    HANDLER("debug_level", RES_SHORT | RES_OCTAL, nullptr, handle_debug_level),
    STRPTR("appl_server", appl_server, "kshell"),
    {"std_program", g_user.std_program, RES_TEXT | RES_ENV, "", sizeof g_user.std_program, nullptr,
     "KSE_STD_PROGRAM", nullptr},
    STRPTR("startprogram", startprogram, ""),
    STRPTR("startprogram_gui", startprogram_gui, ""),
    STRPTR("system_shell", system_shell, "/bin/sh"),
    STRPTR("hostname", hostname, nullptr),
    STRPTR("log_mailcmd", log_mailcmd, nullptr),
    HANDLER("log_errorhook", RES_STRPTR, nullptr, handle_errorhook),
    {"unicode_l2d", &g_user.unicode_l2d, RES_LONG | RES_ENV, "1", 0, nullptr, "NEWBIDI", nullptr},
    {"", nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr},
};

// Three derived date formats from dateformat and datesep.
void build_date_formats() {
    // Reads dateformat two characters at a time and uses the first of each pair: date2 doubles it
    // and joins the pairs with datesep, date4 widens Y or y pairs to four letters with no
    // separator, and date4sep widens them with the separator. With "YYMMDD" and '/' the results
    // are "YY/MM/DD", "YYYYMMDD" and "YYYY/MM/DD"; an odd last character is ignored.
    const char *f = g_user.dateformat;
    char sep = g_user.datesep;
    std::string two, four, foursep;
    for (size_t i = 0; f[i] && f[i + 1]; i += 2) {
        char c = f[i];
        std::string pair(2, c);
        std::string wide = c == 'Y' || c == 'y' ? std::string(4, c) : std::string(f + i, 2);
        if (i > 0) {
            two += sep;
            foursep += sep;
        }
        two += pair;
        four += wide;
        foursep += wide;
    }
    copy_field(g_user.date2, sizeof g_user.date2, two.c_str());
    copy_field(g_user.date4, sizeof g_user.date4, four.c_str());
    copy_field(g_user.date4sep, sizeof g_user.date4sep, foursep.c_str());
}

// The name becomes one path component of lib/user/u<name>, so empty names, names with either
// slash, "." and ".." are refused and no user file is read for them.
bool plain_user_name(const char *name) {
    return name[0] && !strchr(name, '/') && !strchr(name, '\\') && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

// Copies the environment's user name into the record, registers the resource table and loads the
// general defaults, the program's defaults and then the user's own file, in that order. Returns 0
// when the user may go on, 1 for an unknown program name or a bad KSE_COMPNR, 2 when the terminal
// is not allowed and 3 outside the permitted hours.
int read_user_file() {
    copy_field(g_user.user_name, sizeof g_user.user_name, g_user_field);
    if (!al_progname()[0]) {
        Log_mesg(__FILE__, __LINE__, "user", 0, "Program error: progname unknown");
        return 1;
    }
    register_resources(g_user_table);
    char path[600];
    snprintf(path, sizeof path, "@%s/lib/defaults/all", kse_root());
    al_load_resources_adding(path);
    snprintf(path, sizeof path, "@%s/lib/defaults/%s", kse_root(), al_progname());
    al_load_resources_adding(path);
    if (plain_user_name(g_user.user_name)) {
        snprintf(path, sizeof path, "lib/user/u%s", g_user.user_name);
        al_load_resources_adding(path);
    }
    // The date formats are derived only after all three loads, so they use the final dateformat
    // and datesep.
    build_date_formats();
    copy_field(g_user.tty, sizeof g_user.tty, g_tty);

    time_t now = time(nullptr);
    struct tm tm = {};
    localtime_r(&now, &tm);
    // Clock time as hours times 100 plus minutes, so 14:05 gives 1405, in the same form as
    // starttime and endtime (defaults 0 and 2400).
    int hhmm = tm.tm_hour * 100 + tm.tm_min;
    if (g_user.usertype != 'S') {
        if (g_user.termauth == 0)
            return 2;
        // When starttime is below endtime the window is inclusive between them; otherwise it wraps
        // midnight, so 2200 to 600 admits 2330 and 500 but not 1200, and equal times admit any
        // hour.
        bool inside = g_user.starttime < g_user.endtime ? hhmm >= g_user.starttime && hhmm <= g_user.endtime
                                                        : hhmm >= g_user.starttime || hhmm <= g_user.endtime;
        if (!inside)
            return 3;
    }
    // These environment values are applied after the resource files, so they override pacc and
    // compnr from any of them.
    if (const char *pc = getenv("PACKAGE_COMB"))
        copy_field(g_user.pacc, sizeof g_user.pacc, pc);
    if (const char *cn = getenv("KSE_COMPNR")) {
        // Only 0 to 999 is accepted; text that is not a number parses as 0 and passes.
        long n = strtol(cn, nullptr, 10);
        if (n < 0 || n > 999) {
            Log_mesg(__FILE__, __LINE__, "user", 0, "Invalid KSE_COMPNR = %d", static_cast<int>(n));
            return 1;
        }
        g_user.compnr = static_cast<int16_t>(n);
    }
    return 0;
}

// An unset variable leaves the field as it was; the value is octal, so "022" stores 18.
void read_octal_env(const char *name, uint32_t *field) {
    if (const char *v = getenv(name))
        *field = static_cast<uint32_t>(strtoul(v, nullptr, 8));
}

void read_text_env(const char *name, char *field, size_t size) {
    if (const char *v = getenv(name))
        copy_field(field, size, v);
}

// The login name of the process's user.
bool login_name(char *out, size_t size) {
    // Takes the name of the effective user from the password database first and falls back to
    // getlogin_r; an empty result from both counts as failure. The name is cut to size - 1
    // characters.
    struct passwd pw, *result = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name[0]) {
        copy_field(out, size, result->pw_name);
        return true;
    }
    if (getlogin_r(out, size) == 0 && out[0])
        return true;
    return false;
}

// The path must be a directory the process can both read and write.
bool accessible_dir(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, R_OK | W_OK) == 0;
}

// Keeps the path in both forms: on success the copies become g_tmp_raw and g_tmp and stay owned
// there until kse_root_reset; on failure the warning is logged with the slash form and both copies
// are freed.
bool try_tmp(const char *raw, const char *warning) {
    char *copy = mem_strdup(raw, MEM_GENERAL | MEM_FREEABLE, nullptr);
    char *normal = mem_strdup(raw, MEM_GENERAL | MEM_FREEABLE, nullptr);
    to_slashes(normal);
    if (accessible_dir(normal)) {
        g_tmp_raw = copy;
        g_tmp = normal;
        return true;
    }
    Log_mesg(__FILE__, __LINE__, "try_kse_tmp", LOG_WARNING | LOG_FILE, warning, normal);
    mem_free(copy);
    mem_free(normal);
    return false;
}

// Builds the registry path from the fixed software prefix and the installation name, kse_name()
// when installation is null, adding subkey after a backslash only when it is non-empty, so it can
// end in \Kse\ProcessAffinity.
std::string reg_key_path(const char *installation, const char *subkey) {
    std::string key = std::string("SOFTWARE\\Kelm\\") + (installation ? installation : kse_name());
    if (subkey && *subkey)
        key += std::string("\\") + subkey;
    return key;
}

} // namespace

// Callers get the single shared record, so they see every value the resources and environment put
// there.
al_user_rec *al_user() { return &g_user; }

// Reads the environment first, sets the umask, finds the login name, and only then loads the
// user's resources through read_user_file, whose result it returns; a login name that cannot be
// found returns 4.
int init_user() {
    uint32_t value;
    if (const char *v = getenv("DEBUG_LEVEL"))
        al_debug_level = static_cast<uint32_t>(strtoul(v, nullptr, 8));
    read_octal_env("BMASK", &g_bmask);
    value = g_bmask_absolute;
    read_octal_env("USE_BMASK_AS_ABSOLUTE", &value);
    g_bmask_absolute = value;
    read_text_env("USER", g_user_field, sizeof g_user_field);
    // KSE_USER is read after USER, so it wins when both are set.
    read_text_env("KSE_USER", g_user_field, sizeof g_user_field);
    read_text_env("GETCWD", g_cwd, sizeof g_cwd);
    read_text_env("PACKAGE_COMB", g_package_comb, sizeof g_package_comb);
    read_text_env("KSE_COMPNR", g_compnr_field, sizeof g_compnr_field);

    // Both tty copies start as "CON:" before the resources load, so termauth compares against this
    // name.
    copy_field(g_tty, sizeof g_tty, "CON:");
    copy_field(g_user.tty, sizeof g_user.tty, "CON:");

    // With an absolute mask BMASK replaces the umask; otherwise the current mask is read with
    // umask(0) and put back with BMASK and 06 added, so a mask of 022 with BMASK 06 gives 026.
    if (g_bmask_absolute) {
        umask(g_bmask);
    } else {
        mode_t current = umask(0);
        umask(current | g_bmask | 06);
    }

    char login[21];
    if (!login_name(login, sizeof login)) {
        Log_mesg(__FILE__, __LINE__, "user", 0, "GetUserName() failed (error %d)", errno);
        return 4;
    }
    // USERNAME and LOGNAME are exported only when missing, while USER is always replaced by the
    // chosen name.
    if (!getenv("USERNAME"))
        al_setenv("USERNAME", login, 1);
    if (!getenv("LOGNAME"))
        al_setenv("LOGNAME", login, 1);
    if (!g_user_field[0])
        copy_field(g_user_field, sizeof g_user_field, login);
    // File names under the root use the lower-case form, whatever its source.
    al_strlower(g_user_field);
    al_setenv("USER", g_user_field, 1);
    return read_user_file();
}

// The first non-empty KSE value is cached; while KSE is unset the empty result is not kept and the
// variable is checked again on the next call.
const char *kse_root_raw() {
    if (!g_root_raw[0]) {
        if (const char *v = getenv("KSE"))
            copy_field(g_root_raw, sizeof g_root_raw, v);
    }
    return g_root_raw;
}

// Gives an empty string while KSE is unset and otherwise builds the slash form once, so "C:\kse"
// becomes "C:/kse"; later calls return the same pointer until kse_root_reset.
const char *kse_root() {
    if (g_root)
        return g_root;
    const char *raw = kse_root_raw();
    if (!raw[0])
        return "";
    g_root = mem_strdup(raw, MEM_GENERAL | MEM_FREEABLE, nullptr);
    to_slashes(g_root);
    return g_root;
}

// Forgets the root and temporary directory so the next calls read the environment again; the
// installation name from kse_name stays cached.
void kse_root_reset() {
    g_root_raw[0] = '\0';
    if (g_root)
        mem_free(g_root);
    g_root = nullptr;
    if (g_tmp)
        mem_free(g_tmp);
    if (g_tmp_raw)
        mem_free(g_tmp_raw);
    g_tmp = g_tmp_raw = nullptr;
}

// KSE_NAME, or "Kse" when it is unset or empty, read once and cached.
const char *kse_name() {
    if (!g_name[0]) {
        const char *v = getenv("KSE_NAME");
        copy_field(g_name, sizeof g_name, v && *v ? v : "Kse");
    }
    return g_name;
}

const char *kse_tmp_dir() { return kse_tmp_dir_for(0); }

// Tries KSE_TMP, then the tmp directory under the root, then the system temporary path; the first
// two must be readable and writable directories, while the last is taken without that check and
// falls back to "/tmp" when the call fails or does not fit. A nonzero form returns the path as
// found, zero the slash form, and the result is cached until kse_root_reset.
const char *kse_tmp_dir_for(int form) {
    if (!g_tmp) {
        const char *env = getenv("KSE_TMP");
        bool found = env && try_tmp(env, "%s: not accessable; defaulting to $KSE/tmp");
        if (!found) {
            // With KSE unset the root is empty, so this tries "/tmp".
            std::string root_tmp = std::string(kse_root()) + "/tmp";
            found = try_tmp(root_tmp.c_str(), "%s: not accessable; defaulting to TEMP directory");
        }
        if (!found) {
            char tmp[600];
            DWORD n = GetTempPathA(sizeof tmp, tmp);
            if (n == 0 || n >= sizeof tmp)
                snprintf(tmp, sizeof tmp, "/tmp");
            size_t len = strlen(tmp);
            // Trailing separators are stripped, but a one-character path such as "/" is kept.
            while (len > 1 && (tmp[len - 1] == '/' || tmp[len - 1] == '\\'))
                tmp[--len] = '\0';
            g_tmp_raw = mem_strdup(tmp, MEM_GENERAL | MEM_FREEABLE, nullptr);
            g_tmp = mem_strdup(tmp, MEM_GENERAL | MEM_FREEABLE, nullptr);
            to_slashes(g_tmp);
        }
    }
    return form ? g_tmp_raw : g_tmp;
}

namespace {

// Expands the format (cut to 511 characters), splits it at ';' and turns each piece into two
// candidates for sopen, one under ${KSE} and one prefixed with ${KSE_REM}!, so "lib/a;lib/b" gives
// "${KSE}/lib/a;${KSE_REM}!${KSE}/lib/a;${KSE}/lib/b;${KSE_REM}!${KSE}/lib/b". Text with no pieces
// returns null without calling sopen.
STRM *vsopen_kse(const char *mode, const char *format, va_list args) {
    char relative[512];
    vsnprintf(relative, sizeof relative, format, args);
    std::string list;
    char *save = nullptr;
    for (char *alt = strtok_r(relative, ";", &save); alt; alt = strtok_r(nullptr, ";", &save)) {
        if (!list.empty())
            list += ";";
        list += std::string("${KSE}/") + alt + ";${KSE_REM}!${KSE}/" + alt;
    }
    if (list.empty())
        return nullptr;
    return sopen(list.c_str(), mode);
}

} // namespace

// Opens in "rt" mode; sopen_kse_mode takes the mode from the caller instead.
STRM *sopen_kse(const char *format, ...) {
    va_list args;
    va_start(args, format);
    STRM *s = vsopen_kse("rt", format, args);
    va_end(args);
    return s;
}

STRM *sopen_kse_mode(const char *mode, const char *format, ...) {
    va_list args;
    va_start(args, format);
    STRM *s = vsopen_kse(mode, format, args);
    va_end(args);
    return s;
}

// Release 61 is split into its tens and units digits, giving "6.1"; the text lives in a static
// buffer.
const char *al_release_text() {
    static char text[8];
    const int release = 61;
    snprintf(text, sizeof text, "%1d.%1d", release / 10, release % 10);
    return text;
}

const char *al_getenv(const char *name) { return name ? getenv(name) : nullptr; }

// Rejects a null or empty name or one containing '=' with -1; with overwrite zero an existing
// variable is left alone and 0 is returned, and a null value is stored as an empty string.
int al_setenv(const char *name, const char *value, int overwrite) {
    if (!name || !*name || strchr(name, '='))
        return -1;
    if (!overwrite && getenv(name))
        return 0;
    return setenv(name, value ? value : "", 1) == 0 ? 0 : -1;
}

// Fills one static record that each call overwrites; the month is counted from 1 while the year is
// tm_year unchanged. A failed clock read is logged and gives null.
const al_date *al_getdate() {
    static al_date date;
    time_t now = time(nullptr);
    struct tm tm = {};
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &tm)) {
        Log_mesg(__FILE__, __LINE__, "al_getdate", 0, "Fatal error getting current time (error %d)", errno);
        return nullptr;
    }
    date = {tm.tm_sec,  tm.tm_min,  tm.tm_hour, tm.tm_mday, tm.tm_mon + 1,
            tm.tm_year, tm.tm_wday, tm.tm_yday, tm.tm_isdst};
    return &date;
}

// Returns 1 only when the value exists under HKEY_LOCAL_MACHINE and is a REG_DWORD; value may be
// null to test for it alone.
int kse_reg_get_dword(const char *subkey, const char *name, uint32_t *value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, reg_key_path(nullptr, subkey).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return 0;
    DWORD type = 0, data = 0, size = sizeof data;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD)
        return 0;
    if (value)
        *value = data;
    return 1;
}

// Creates the key when it is missing and returns 1 only when the value was written.
int kse_reg_set_dword(const char *subkey, const char *name, uint32_t value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, reg_key_path(nullptr, subkey).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    DWORD data = value;
    LONG rc = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data), sizeof data);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

// Returns 1 with text in out for REG_SZ, cut to size - 1, for REG_EXPAND_SZ with environment
// references expanded, failing when the result does not fit, and for a four-byte REG_DWORD written
// as decimal; other types and read failures return 0.
int kse_reg_query_value(const char *installation, const char *subkey, const char *name, char *out, int size) {
    if (!out || size < 1)
        return 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, reg_key_path(installation, subkey).c_str(), 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return 0;
    char data[2048];
    // One byte is held back so the terminator below always fits even when the stored data has
    // none.
    DWORD type = 0, len = sizeof data - 1;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data), &len);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return 0;
    data[len < sizeof data ? len : sizeof data - 1] = '\0';
    if (type == REG_SZ) {
        copy_field(out, static_cast<size_t>(size), data);
    } else if (type == REG_EXPAND_SZ) {
        DWORD n = ExpandEnvironmentStringsA(data, out, static_cast<DWORD>(size));
        if (n == 0 || n > static_cast<DWORD>(size))
            return 0;
    } else if (type == REG_DWORD && len == 4) {
        uint32_t v;
        memcpy(&v, data, 4);
        snprintf(out, static_cast<size_t>(size), "%u", v);
    } else {
        return 0;
    }
    return 1;
}

// pacc comes from the resources unless PACKAGE_COMB overrides it in read_user_file.
const char *user_package_comb() { return g_user.pacc; }

// For tests: forget the environment's caches and the record's values.
void al_user_reset_for_test() {
    kse_root_reset();
    g_name[0] = '\0';
    g_user_field[0] = '\0';
    al_debug_level = 0;
    g_user = al_user_rec{};
    g_user.usertype = 'S';
    g_user.language = '2';
    snprintf(g_user.user_name, sizeof g_user.user_name, "root");
    snprintf(g_user.tty, sizeof g_user.tty, "CON:");
    // Clears RES_CHANGED and RES_CALLBACK on every row up to the empty-key terminator.
    for (res_entry *e = g_user_table; e->key[0]; e++)
        e->flags &= ~(RES_CHANGED | RES_CALLBACK);
}

// Gives callers the table itself, not a copy.
res_entry *al_user_table() { return g_user_table; }
