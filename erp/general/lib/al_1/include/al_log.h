// The runtime logger: one call, Log_mesg, for every message of the runtime, and the block calls
// Log_start / Log_more / Log_end for multi-line reports. The log file is
// <root>/log/<program>.log (created 0600), each line stamped with the date, time, kind letter
// and user name. Not thread-safe: the runtime is used from one thread.
#pragma once

#include <cstdarg>

// Kind and destination bits.
#define LOG_FILE 0x1
#define LOG_STDERR 0x2
#define LOG_STDOUT 0x4
#define LOG_ERRNO 0x20
#define LOG_WARNING 0x80
#define LOG_INFO 0x100

// Opens the logger once per process: runs al_init with the program name, builds the log path
// and opens the log file when the default destinations ask for LOG_FILE.
void al_log_open(const char *progname, int destinations);

// Logs one message; errno is unchanged for the caller. A nested call (from inside logging) is
// dropped.
void Log_mesg(const char *source, int line, const char *keyword, int kind, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void Log_vmesg(const char *source, int line, const char *keyword, int kind, const char *format, va_list args);

// A block of several lines under one header and trailer.
void Log_start(const char *source, int line, const char *keyword, int kind);
void Log_more(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Log_end();

// Writes text to the log file, stamping every line; flushes after every call.
void log_write(const char *text);

// The log file path (null before al_log_open built it).
const char *al_log_path();

// Tells the logger that its stream was closed behind its back (by sclose_all): it forgets it
// and writes no more to the log file.
void al_log_detach();
