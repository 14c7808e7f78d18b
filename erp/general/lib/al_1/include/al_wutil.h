// Small shared services: escape decoding, built-in message texts, the crash report and the
// processor affinity of a program.
#pragma once

// Decodes escape sequences (\n, \t, \0x41, \065, \65, ^G ...) from source into destination;
// the length of the decoded text. keep leaves escaped backslashes and NULs escaped.
int al_unescape(const char *source, char *destination);
int al_unescape_keep(const char *source, char *destination, int keep);

// A table of built-in message texts; a zero number ends it.
struct al_message {
    int number;
    const char **text;
    const char *deflt;
};
void al_decode_messages(al_message *table);

// Applies the processor affinity configured for the program; non-zero when nothing had to be
// done or the mask was set.
int al_process_affinity(const char *progname);

// Writes the report of a crash (signal number and, where available, a stack trace) as one
// log block.
void al_exception_report(int signo, void *context);
void al_exception_text(int signo, char *buffer, int size);
