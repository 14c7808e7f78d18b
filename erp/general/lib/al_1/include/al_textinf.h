// Message text files under <root>/lib/textinf, the message variables (${user}, ${kdberror}
// ...), severity words, the event-number notation and base names of paths.
#pragma once

#include <ctime>

// Called for each entry of a text file; a non-zero result ends the reading.
typedef int (*hashtext_fn)(const char *key, const char *text, void *context);

// Reads lib/textinf/<base>0<language>: the routine's non-zero result, 0 at the end of the
// file, -1 without a routine or when the file does not open.
int hashtext(const char *base, int language, hashtext_fn routine, void *context);

// Scopes of the message variables.
#define MSGVAR_ANY 0
#define MSGVAR_EVENT 1
#define MSGVAR_FILE 2

// Size of the buffer that receives a variable's value.
#define AL_MSGVAR_SIZE 512

// The event context that the event reporter fills; empty unless it does.
struct al_event_context {
    const char *(*session)(); // names the ERP session, or null
    const char *source;
    int line;
    int severity;
    long event;
    const char *keyword;
    int saved_errno;
    time_t time;
    const char *stacktrace_file;
};
al_event_context *al_event_ctx();

// Writes the value of the variable named by spec ("name" or "name:format") into out
// (AL_MSGVAR_SIZE bytes). al_msgvar_event uses the highest scope MSGVAR_EVENT.
void al_msgvar(char *out, const char *spec, int highest_scope);
void al_msgvar_event(char *out, const char *spec);

// The severity word (DEBUG, INFO, WARNING, ERROR, FATAL) through a format ending in c, d or s,
// or the word itself. out holds at least 64 bytes.
void al_severity_text(char *out, const char *format, int severity);

// Event notation: three letters of n / 10000 and four digits of n % 10000 ("@@A0000").
void al_event_code(char *out, long n);
void al_event_category(char *out, long category);
void al_event_number(char *out, long number);

// The text after the last "/" or "\" (past a "machine!" prefix); the first and the last
// separator of a path, or null.
const char *al_basename(const char *path);
const char *al_first_sep(const char *path);
const char *al_last_sep(const char *path);
