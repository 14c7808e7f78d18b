// The runtime logger: the log file under <root>/log with stamped lines and one block per
// message, standard error and output, and the error-hook program.
#include "al_log.h"

#include "al_alloc.h"
#include "al_fcntl.h"
#include "al_init.h"
#include "al_strm.h"
#include "al_tss.h"
#include "al_user.h"
#include "al_wutil.h"

#include "qkwin/clock.h"
#include "qkwin/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Bits of a kind that change how a message is reported rather than naming a destination;
// destinations_of passes them through unchanged.
constexpr int kModifiers = 0x1E0;
constexpr int kMessageMax = 16384; // 16383 bytes and the terminator
constexpr int kHookWaitMs = 30000;

// Logger state shared by every entry point. current holds the destinations of the block in
// progress and goes back to defaults in Log_end. busy keeps Log_vmesg from running again while it
// is handling a message. at_line_start carries across log_write calls, so each line starts with
// one stamp.
struct LogState {
    int defaults = 0;
    int current = 0;
    int kind = 0;
    bool all_logs = false;
    const char *path = nullptr;
    STRM *stream = nullptr;
    bool at_line_start = true;
    int busy = 0;
    bool suppressed = false;
    bool opened = false;
    int saved_errno = 0;
    unsigned long saved_lasterror = 0;
};
LogState g_log;

// A kind with no destination bits takes all the default destinations. Otherwise only the named
// destinations that are also defaults are used: with defaults LOG_FILE|LOG_STDERR, a kind of
// LOG_STDOUT reaches nowhere but keeps its modifiers.
int destinations_of(int kind) {
    int modifiers = kind & kModifiers;
    if ((kind & ~kModifiers) == 0)
        return g_log.defaults | modifiers;
    return (kind & g_log.defaults) | modifiers;
}

// Warning wins when both bits are set; any other kind counts as an error.
const char *kind_name(int kind) {
    if (kind & LOG_WARNING)
        return "Warning";
    if (kind & LOG_INFO)
        return "Information";
    return "Error";
}

// Gives 'W', 'I' or 'E' for the stamp.
char kind_letter(int kind) { return kind_name(kind)[0]; }

void raw_write(const char *text, size_t n) {
    if (g_log.stream && n > 0)
        swrite(text, static_cast<int>(n), g_log.stream);
}

// The stamp shows the local date and time, the kind letter of the current block and the user name.
void write_stamp() {
    time_t now = time(nullptr);
    struct tm tm = {};
    localtime_r(&now, &tm);
    char stamp[96];
    int n = snprintf(stamp, sizeof stamp, "%04d-%02d-%02d[%02d:%02d:%02d]:%c:%s: ", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, kind_letter(g_log.kind),
                     al_user()->user_name);
    raw_write(stamp, static_cast<size_t>(n < 0 ? 0 : n));
}

void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into 1024 bytes, cutting longer text, and goes through log_write so line stamps apply.
void log_printf(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_write(text);
}

// Whole-file write lock (type 2) or unlock (type 0); a lock held elsewhere is retried for
// five attempts in all. A lock that cannot be taken is reported and the block goes on without.
void lock_log(int type) {
    if (!g_log.stream)
        return;
    al_flock request = {static_cast<int16_t>(type), 0, 0, 0};
    int fd = stream_fd(g_log.stream);
    // F_SETLK does not block; EACCES or EAGAIN mean the lock is held elsewhere, so up to four
    // waits are made before giving up.
    for (int attempt = 1;; attempt++) {
        if (al_fcntl(fd, AL_F_SETLK, &request) == 0)
            return;
        int err = errno;
        if ((err == EACCES || err == EAGAIN) && attempt < 5) {
            Sleep(1000);
            continue;
        }
        fprintf(stderr, "\a\rlock problem; lock type %d errno %d: %s\n", type, err, strerror(err));
        return;
    }
}

void open_log_file() {
    // Log files hold user data: owner only.
    mode_t old = umask(077);
    std::string name = std::string("{nolog}") + g_log.path;
    g_log.stream = sopen(name.c_str(), "at+");
    // When the file cannot be opened, LOG_FILE is dropped from the defaults, so later messages go
    // only to the other destinations.
    if (!g_log.stream) {
        g_log.defaults &= ~LOG_FILE;
        umask(old);
        return;
    }
    // Clears errno and the last error left by the open, so they do not show up in the Errno line
    // of the next block.
    errno = 0;
    SetLastError(0);
    al_noinherit(stream_fd(g_log.stream));
    umask(old);
}

void log_exit_handler(void *) {
    // The mail routine of the original sends nothing; only the log is flushed.
    if (g_log.stream)
        sflush(g_log.stream);
}

// Formats with the percent bytes of four-byte characters protected.
void format_message(char *out, const char *format, va_list args) {
    // Both work buffers are static and shared by every call; the text is protected, formatted,
    // then restored.
    static char protected_format[kMessageMax];
    tss_protect_percent(protected_format, format, sizeof protected_format, 1);
    vsnprintf(out, kMessageMax, protected_format, args);
    static char restored[kMessageMax];
    tss_protect_percent(restored, out, kMessageMax, 0);
    // Copies the restored text back so the caller's buffer holds the final form.
    memcpy(out, restored, strlen(restored) + 1);
}

// Runs the hook program with its argument vector and waits for it, at most kHookWaitMs.
void run_hook(const char *source, int line, const char *keyword, const char *message) {
    const char *hook = al_user()->log_errorhook;
    // With no hook configured nothing runs.
    if (!hook || !*hook)
        return;
    std::string args[] = {al_progname(),
                          source ? source : "",
                          std::to_string(line),
                          keyword ? keyword : "",
                          al_user()->user_name,
                          "0",
                          std::to_string(getpid()),
                          std::to_string(g_log.saved_errno),
                          std::to_string(kdb_errno),
                          message};
    // The ten arguments follow the hook path, so argv needs 12 slots including the terminating
    // null.
    char *argv[12];
    argv[0] = const_cast<char *>(hook);
    int i = 1;
    for (std::string &a : args)
        argv[i++] = a.data();
    argv[i] = nullptr;
    pid_t pid;
    if (posix_spawn(&pid, hook, nullptr, nullptr, argv, environ) != 0)
        return;
    // Polls every 10 ms. A child still running after kHookWaitMs is killed and reaped. A wait
    // interrupted by a signal is retried; any other wait failure gives up.
    for (int waited = 0;; waited += 10) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (waited >= kHookWaitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        usleep(10000);
    }
}

char g_message[kMessageMax];
// Four times the size of g_message, for the text tss_log_text makes from it.
char g_external[kMessageMax * 4];

} // namespace

// May be called more than once: the exit handler and the path are set up only the first time. The
// defaults change with each call, and the file is opened whenever LOG_FILE is asked for and no
// stream exists yet.
void al_log_open(const char *progname, int destinations) {
    g_log.defaults = destinations;
    g_log.current = destinations;
    g_log.all_logs = getenv("ENABLE_ALL_LOGS") != nullptr;
    // The log is always a file here (no event reporter).
    al_init(progname);
    if (!g_log.opened) {
        static al_message no_messages[] = {{0, nullptr, nullptr}};
        al_decode_messages(no_messages);
        al_on_exit(log_exit_handler, nullptr);
        char path[600];
        // With root /srv and program app, the path is /srv/log/app.log.
        snprintf(path, sizeof path, "%s/log/%s.log", kse_root(), al_progname());
        g_log.path = mem_strdup(path, MEM_PERMANENT, nullptr);
        g_log.opened = true;
    }
    if ((g_log.defaults & LOG_FILE) && !g_log.stream)
        open_log_file();
}

const char *al_log_path() { return g_log.path; }

void Log_vmesg(const char *source, int line, const char *keyword, int kind, const char *format,
               va_list args) {
    // A message raised while another is being handled, for instance from code this one calls, is
    // dropped rather than nested.
    if (g_log.busy || g_log.suppressed)
        return;
    g_log.busy++;
    // errno is saved first because formatting, the hook and output can change it. It is put back
    // before each use and at the end, so the caller sees it unchanged.
    int saved = errno;
    g_log.saved_errno = saved;
    int dest = destinations_of(kind);

    format_message(g_message, format ? format : "", args);
    size_t len = strlen(g_message);
    // One trailing newline is removed, since each destination adds its own line end.
    if (len > 0 && g_message[len - 1] == '\n')
        g_message[--len] = '\0';
    tss_log_text(g_external, g_message);

    // The hook runs before any output and gets the converted text.
    run_hook(source, line, keyword, g_external);

    for (int bit : {LOG_STDERR, LOG_STDOUT}) {
        if (!(dest & bit))
            continue;
        FILE *out = bit == LOG_STDERR ? stderr : stdout;
        fprintf(out, "%s: %s", al_progname(), g_external);
        // The error suffix appears only when the kind carries LOG_ERRNO and errno was nonzero on
        // entry.
        if ((dest & LOG_ERRNO) && saved != 0) {
            errno = saved;
            fprintf(out, " - error %d (%s)\n", saved, al_errno_text());
        } else {
            fputc('\n', out);
        }
        fflush(out);
    }

    if ((dest & LOG_FILE) && g_log.stream) {
        errno = saved;
        // The file copy is a full block from Log_start to Log_end, written under the file lock.
        Log_start(source, line, keyword, kind);
        log_write("Log_mesg: ");
        log_write(g_external);
        Log_end();
    }
    errno = saved;
    // busy is reset rather than decremented, since calls never nest.
    g_log.busy = 0;
}

void Log_mesg(const char *source, int line, const char *keyword, int kind, const char *format, ...) {
    va_list args;
    va_start(args, format);
    Log_vmesg(source, line, keyword, kind, format, args);
    va_end(args);
}

// Opens a block that Log_more extends and Log_end closes. current is set even when the file is not
// used, so Log_more still reaches the console. errno and the last error are read before anything
// else, so the header reports the caller's values.
void Log_start(const char *source, int line, const char *keyword, int kind) {
    if (g_log.suppressed)
        return;
    int saved = errno;
    unsigned long lasterror = GetLastError();
    g_log.kind = kind;
    g_log.current = destinations_of(kind);
    if (!(g_log.current & LOG_FILE) || !g_log.stream)
        return;
    // The lock is held from here until Log_end, so blocks from several processes do not
    // interleave.
    lock_log(AL_F_WRLCK);
    const al_user_rec *user = al_user();
    const char *name = kind_name(kind);
    log_write("\n");
    log_printf("******* S T A R T of %s message *******\n", name);
    log_printf("Log message called from %s: #%d keyword: %s\n", source ? source : "", line,
               keyword ? keyword : "");
    log_printf("user_type %c language %c user_name %s tty %ss\n", user->usertype ? user->usertype : ' ',
               user->language ? user->language : ' ', user->user_name, user->tty);
    errno = saved;
    const char *errtext = saved ? al_errno_text() : "";
    std::string kdb = kdb_errno ? std::string(" (") + kdb_errtext(kdb_errno) + ")" : std::string();
    log_printf("Errno %d%s%s%s kdb_errno %d%s\n", saved, saved ? " (" : "", errtext, saved ? ")" : "",
               kdb_errno, kdb.c_str());
    log_printf("Windows error %lu (%s)\n", lasterror, al_win_errtext(lasterror, nullptr, 0));
    errno = saved;
}

// Writes to the destinations chosen by the last Log_start; after Log_end these are the defaults.
void Log_more(const char *format, ...) {
    if (g_log.suppressed)
        return;
    static char text[kMessageMax];
    va_list args;
    va_start(args, format);
    format_message(text, format ? format : "", args);
    va_end(args);
    if (g_log.current & LOG_STDERR) {
        fputs(text, stderr);
        fflush(stderr);
    }
    if (g_log.current & LOG_STDOUT) {
        fputs(text, stdout);
        fflush(stdout);
    }
    if ((g_log.current & LOG_FILE) && g_log.stream)
        log_write(text);
}

// The text is flushed before the unlock, so no other process can write in between; fsync then
// pushes it to disk. current returns to the defaults even when nothing was written.
void Log_end() {
    if ((g_log.current & LOG_FILE) && g_log.stream && !g_log.suppressed) {
        log_write("\n");
        char trailer[64];
        snprintf(trailer, sizeof trailer, "******* E N D of %s message *******\n", kind_name(g_log.kind));
        log_write(trailer);
        sflush(g_log.stream);
        lock_log(AL_F_UNLCK);
        fsync(stream_fd(g_log.stream));
    }
    g_log.current = g_log.defaults;
}

// Each line gets a stamp before its first byte. For "a\nb" at a line start: stamp, "a\n", then
// stamp and "b", leaving at_line_start false so the next call continues that line. Leading
// newlines each write the newline followed by a fresh stamp. The stream is flushed after every
// call.
void log_write(const char *text) {
    if (!g_log.stream)
        return;
    if (text && *text) {
        for (;;) {
            if (g_log.at_line_start) {
                write_stamp();
                g_log.at_line_start = false;
            }
            while (*text == '\n') {
                raw_write("\n", 1);
                write_stamp();
                text++;
            }
            if (!*text)
                break;
            const char *lf = strchr(text, '\n');
            if (!lf) {
                raw_write(text, strlen(text));
                break;
            }
            raw_write(text, static_cast<size_t>(lf - text + 1));
            g_log.at_line_start = true;
            text = lf + 1;
            if (!*text)
                break;
        }
    }
    sflush(g_log.stream);
}

// For tests: forget the logger's state (the log stream is closed).
void al_log_reset_for_test() {
    if (g_log.stream)
        sclose(g_log.stream);
    // Every field goes back to its initial value.
    g_log = LogState();
}

// Drops the stream without closing it and stops file output, both in the defaults and in the
// current block.
void al_log_detach() {
    g_log.stream = nullptr;
    g_log.defaults &= ~LOG_FILE;
    g_log.current &= ~LOG_FILE;
}
