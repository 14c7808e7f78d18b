// Process initialisation, exit handlers, the crash handler and the texts of error numbers.
#include "al_init.h"

#include "al_log.h"
#include "al_wutil.h"

#include "qkwin/error.h"
#include "qkwin/library.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Set elsewhere; kdb_errtext prints it when a number has no text.
int kdb_errno = 0;

namespace {

// Makes al_init run once until al_init_reset_for_test clears it.
bool g_initialised = false;
// Holds at most 31 characters plus the terminator.
char g_progname[32] = "";

struct ExitSlot {
    al_exit_fn fn;
    void *arg;
};
constexpr int kExitSlots = 8;
// A fixed table; a null fn marks a free slot.
ExitSlot g_exit[kExitSlots] = {};

// Crash handling: a handler on its own stack for the fault signals, chaining to the handler
// that was installed before it.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Indexed like kCrashSignals; holds the action that was in place before crash_handler.
struct sigaction g_previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];
// Cleared on the first entry to crash_handler, so a fault during reporting takes the branch that
// restores SIG_DFL.
bool g_armed = false;
// SA_ONSTACK runs the handler here, so a fault caused by an exhausted thread stack can still be
// reported.
alignas(16) char g_altstack[64 * 1024];

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers install their own fault handlers, so install_crash_handler leaves them in place.
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// The steps run in order: disarm, run the exit handlers, write the report, call the previous
// handler for this signal, then _exit(255) if that handler returns.
void crash_handler(int signo, siginfo_t *info, void *context) {
    if (!g_armed) {
        // A fault while reporting: let the system's own handling apply.
        signal(signo, SIG_DFL);
        return;
    }
    // SA_NODEFER lets the same signal arrive again inside this handler. Disarming first sends such
    // a nested fault to the branch above.
    g_armed = false;
    al_run_exit_handlers();
    al_exception_report(signo, context);
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; i++) {
        if (kCrashSignals[i] != signo)
            continue;
        const struct sigaction &prev = g_previous[i];
        // A previous three-argument handler gets the full information. SIG_DFL and SIG_IGN are
        // markers, not functions, so they are never called.
        if (prev.sa_flags & SA_SIGINFO) {
            if (prev.sa_sigaction)
                prev.sa_sigaction(signo, info, context);
        } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
            prev.sa_handler(signo);
        }
    }
    // _exit skips atexit functions and stdio flushing, which are unsafe after a fault.
    _exit(255);
}

void install_crash_handler() {
    if (kUnderSanitizer)
        return;
    stack_t ss = {};
    ss.ss_sp = g_altstack;
    ss.ss_size = sizeof g_altstack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa = {};
    sa.sa_sigaction = crash_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; i++) {
        struct sigaction old = {};
        sigaction(kCrashSignals[i], &sa, &old);
        // When this runs a second time, crash_handler is not recorded as its own predecessor,
        // which would make chaining call itself.
        if (!((old.sa_flags & SA_SIGINFO) && old.sa_sigaction == crash_handler))
            g_previous[i] = old;
    }
    g_armed = true;
}

// The program name: at most 119 characters, cut at "+", without "machine!" and directories,
// at most 31 characters, cut at the first ".".
void set_progname(const char *name) {
    // For "host!/usr/bin/prog.exe+opt": the copy is cut at "+" to "host!/usr/bin/prog.exe", the
    // part after "!" and the last "/" is "prog.exe", and cutting at "." leaves "prog".
    char copy[120];
    snprintf(copy, sizeof copy, "%s", name);
    if (char *plus = strchr(copy, '+'))
        *plus = '\0';
    const char *base = copy;
    if (const char *bang = strchr(base, '!'))
        base = bang + 1;
    for (const char *p = base; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    size_t n = strnlen(base, sizeof g_progname - 1);
    memcpy(g_progname, base, n);
    g_progname[n] = '\0';
    if (char *dot = strchr(g_progname, '.'))
        *dot = '\0';
}

} // namespace

void al_init(const char *progname) {
    if (g_initialised)
        return;
    // With CORE set in the environment no crash handler is installed, so faults keep the system's
    // default action.
    if (!getenv("CORE"))
        install_crash_handler();
    // The character sets start in their built-in identity tables; nothing to load here.
    if (progname)
        set_progname(progname);
    // The program name is set before this so that al_process_affinity receives it; with no name it
    // receives the empty buffer.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    al_process_affinity(g_progname);
    g_initialised = true;
}

const char *al_progname() { return g_progname; }

// Returns 0 when a free slot takes the handler, or 1 when all eight are used. The same function
// may be registered more than once.
int al_on_exit(al_exit_fn fn, void *arg) {
    for (ExitSlot &slot : g_exit) {
        if (!slot.fn) {
            slot.fn = fn;
            slot.arg = arg;
            return 0;
        }
    }
    return 1;
}

// Handlers run in registration order, and slots are not emptied, so each call runs them all again.
// crash_handler also calls this.
void al_run_exit_handlers() {
    for (ExitSlot &slot : g_exit)
        if (slot.fn)
            slot.fn(slot.arg);
}

// The message is cut to 1023 characters and logged under "Fatal". Nothing here ends the process.
void al_fatal(const char *source, int line, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Log_mesg(source, line, "Fatal", 0, "%s", text);
}

namespace {

struct ErrText {
    int number;
    const char *text;
};

// First match wins; the repeated numbers after 153 are never reached.
const ErrText kErrTexts[] = {
    {100, "Duplicate value"},
    {101, "Table is not open"},
    {102, "Illegal argument"},
    {103, "Illegal key description"},
    {104, "Too many tables open"},
    {105, "Bad OSTREL Base file format or file not closed correctly"},
    {106, "Table is not exclusively locked"},
    {107, "Record is locked"},
    {108, "Key already exists"},
    {109, "Is primary key; illegal action"},
    {110, "End of file reached"},
    {111, "No record found"},
    {112, "No current record"},
    {113, "Table is locked"},
    {114, "File name too long"},
    {116, "Cannot allocate memory"},
    {117, "Bad custom collating"},
    {123, "No shared memory initialized"},
    {124, "No transaction started"},
    {125, "Cannot use nfs"},
    {126, "Bad row identification"},
    {127, "No primary key specified"},
    {128, "No logging"},
    {129, "Too many users"},
    {130, "No such dbspace defined"},
    {131, "No free disk space"},
    {132, "Row size too big"},
    {133, "Audit trail option on"},
    {134, "No more locks"},
    {135, "No more tables for commit"},
    {136, "No space in shared memory"},
    {137, "No space in address table"},
    {138, "No space for table entry"},
    {139, "No free commits available"},
    {140, "Invalid operation when transaction is on"},
    {141, "Invalid operation when transaction is off"},
    {142, "Some administration process is running"},
    {143, "No flusher entry available"},
    {144, "Bad entry in kisamconfig file"},
    {145, "Not logged on"},
    {146, "Cannot take snapshot of DB; probably locked by another user"},
    {147, "Resource limit is reached"},
    {148, "Error in datatype range check"},
    {149, "Table not registered"},
    {150, "Table in Read Only mode"},
    {151, "User mismatch with OSTREL Base user"},
    {152, "Bad registration information"},
    {153, "Catalog related error"},
    {100, "Duplicate value"},
    {101, "Table is not open"},
    {102, "Illegal argument"},
    {103, "Illegal key description"},
    {106, "Table is not exclusively locked"},
    {107, "Record is locked"},
    {108, "Key already exists"},
    {110, "End of file reached"},
    {111, "No record found"},
    {112, "No current record"},
    {113, "Table is locked"},
    {201, "Record changed after delayed lock"},
    {202, "Database is locked"},
    {203, "Action not allowed within transaction"},
    {204, "Transaction is read only"},
    {205, "Out of range"},
    {206, "Record is not locked"},
    {207, "Error of audit trailer"},
    {208, "Permission denied"},
    {209, "Error on mirroring databases"},
    {210, "Record is locked in mirrored database"},
    {213, "Transaction is started but not updated"},
    {214, "Unallowed operation for mapping company numbers"},
    {215, "Illegal state"},
    {251, "The audit server setup is not correct"},
    {252, "An audit file is corrupt"},
    {253, "Audit file is locked by another user"},
    {254, "Commit transaction has failed in the audit server"},
    {301, "Query not correct"},
    {302, "SQL syntax not correct"},
    {303, "Reference in query not found"},
    {304, "General SQL error"},
    {305, "Wrong row returned"},
    {313, "Query time out error"},
    {401, "A configuration file is corrupt"},
    {402, "Configuration error detected"},
    {501, "Memory error"},
    {502, "Already logged on"},
    {503, "Illegal address"},
    {504, "Undefined column"},
    {505, "No server specified in tabledef6.1 or server cannot be started"},
    {506, "Table does not exist"},
    {507, "Table already exists"},
    {508, "Not logged on to a database"},
    {509, "Bad memory cursor; bad table pointer specified"},
    {510, "Database not on"},
    {511, "Version of client versus server not correct"},
    {512, "Corrupted data dictionary"},
    {513, "Data dictionary not found"},
    {514, "Security error; probably no permission"},
    {516, "Error during making/filling rollback segments; probably disk full"},
    {517, "General error for delayed locking"},
    {518, "Invalid session code specified"},
    {519, "No company number specified or illegal company number"},
    {520, "Error during buffered updates"},
    {521, "Shared memory not loaded"},
    {522, "Database driver lost connection to the database"},
    {523, "Database full, please contact your system administrator"},
    {600, "E_KDB_REFERENCE_START"},
    {600, "General reference error"},
    {601, "Reference table is locked"},
    {602, "Reference is not defined"},
    {604, "Cannot update reference"},
    {605, "Cannot delete record, because reference exists"},
    {606, "Reference does not exist"},
    {607, "Reference table not found"},
    {608, "No reference counter present"},
    {609, "Error when updating reference counter"},
    {649, "E_KDB_REFERENCE_END"},
    {700, "Error when setting locale"},
    {850, "E_KDB_FATAL_START"},
    {850, "Current transaction is aborted"},
    {899, "E_KDB_FATAL_END"},
    {0, nullptr},
};

// Shared result buffers: each call to the matching function overwrites the text returned by the
// previous call.
char g_kdb_text[64];
char g_errno_text[256];
char g_win_text[256];

} // namespace

const char *kdb_errtext(int number) {
    if (number == 0)
        return "";
    // Codes above 1000 are reduced: 11100 gives (11100 - 1000) / 100 = 101, "Table is not open".
    if (number > 1000)
        number = (number - 1000) / 100;
    for (const ErrText *e = kErrTexts; e->number != 0; e++)
        if (e->number == number)
            return e->text;
    // The fallback text shows kdb_errno rather than the number looked up.
    snprintf(g_kdb_text, sizeof g_kdb_text, "kdb_errno %d", kdb_errno);
    return g_kdb_text;
}

const char *al_errno_text() {
    // errno is saved before the lookup and formatting and restored after, so callers can still
    // read it. strerrordesc_np returns null for numbers it does not know.
    int saved = errno;
    const char *text = strerrordesc_np(saved);
    if (text)
        snprintf(g_errno_text, sizeof g_errno_text, "%s", text);
    else
        snprintf(g_errno_text, sizeof g_errno_text, "Error %d", saved);
    errno = saved;
    return g_errno_text;
}

const char *al_win_errtext(unsigned long code, char *buffer, int size) {
    // With no buffer, the shared 256-byte buffer is used and the size argument is ignored.
    if (!buffer) {
        buffer = g_win_text;
        size = sizeof g_win_text;
    }
    if (size < 1)
        return "";
    buffer[0] = '\0';
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(size), nullptr);
    // When the system has no text for the code, the result is an empty string.
    if (n == 0) {
        buffer[0] = '\0';
        return buffer;
    }
    // Without the line end.
    size_t len = strnlen(buffer, size);
    // A message ending "text.\r\n" comes back as "text.".
    while (len > 0 && (buffer[len - 1] == '\n' || buffer[len - 1] == '\r'))
        buffer[--len] = '\0';
    return buffer;
}

// For tests: let al_init run again and empty the exit-handler table.
void al_init_reset_for_test() {
    // The crash handler and its saved previous actions stay installed, and a second al_init
    // installs it again unless CORE is set.
    g_initialised = false;
    g_progname[0] = '\0';
    for (ExitSlot &slot : g_exit)
        slot = ExitSlot{};
}
