// Process initialisation, exit handlers, fatal messages and the texts of error numbers.
#pragma once

// Initialises the process once: crash handler (unless CORE is set or under a sanitizer), the
// program name, the error mode, the processor affinity. Later calls do nothing.
void al_init(const char *progname);

// The program name: base name of the name given to al_init, cut at the first "+" and ".", at
// most 31 characters; empty before al_init.
const char *al_progname();

// Exit handlers (8 slots): run only from the crash handler, never at a normal exit.
typedef void (*al_exit_fn)(void *arg);
int al_on_exit(al_exit_fn fn, void *arg); // 0 registered, 1 table full
void al_run_exit_handlers();

// Logs a fatal condition with keyword "Fatal"; the caller ends the process.
void al_fatal(const char *source, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The database layer's error number (0 = none), set by the database client.
extern int kdb_errno;

// Text of a database error number; "" for 0; numbers above 1000 are folded to (n - 1000) / 100.
const char *kdb_errtext(int number);

// Text of the current errno ("Error %d" when the library has none); errno is unchanged.
const char *al_errno_text();

// System text of a platform error code without its line end; "" when there is none. With no
// buffer a process-wide one of 256 bytes is used.
const char *al_win_errtext(unsigned long code, char *buffer, int size);
