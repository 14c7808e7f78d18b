// Small shared services: escape decoding, built-in message texts, the crash report, the
// processor affinity of a program, the porting-set information texts and the security
// attributes of named objects.
#pragma once

#include "qkwin/types.h"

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

// Applies the processor affinity configured for the program under the installation's registry
// subkey "ProcessAffinity"; non-zero when nothing had to be done or the mask was set.
int al_process_affinity(const char *progname);

// Exception codes of the crash report; a fault signal maps to the code of its kind.
unsigned al_exception_code(int signo);
// Writes the report of a crash (the code, its text and a stack trace) as one log block.
void al_exception_report(int signo, void *context);
// The text of an exception code into buffer (at most size bytes with the terminator).
void al_exception_text(unsigned code, char *buffer, int size);

// Fills the attributes for a named object that the runtime shares between processes. The
// object's own mode (0600) keeps it to the runtime's user. 1, or 0 after logging.
int WinSecurityAllowAll(SECURITY_ATTRIBUTES *attributes, void *descriptor);

// Porting-set information item (platform, versions); "unknown" above 13. Formatted items share
// one process-wide buffer.
const char *al_psinfo(int item);

// 0 when the database client is attached to a server, else -1 with kdb_errno 508. The client
// reports its state with dbc_set_attached.
int dbc_check_attached();
void dbc_set_attached(int attached);
