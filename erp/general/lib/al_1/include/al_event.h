// The event reporter: events with up to 16 numbered parameters, formatted from the message
// catalogue (lib/textinf/EV_<category>0<language>) and handed to the event-message library.
//
// The event-message library is the one named by the environment variable KSE_EVENTLIB, which
// must be an absolute path; a relative path or a plain name is refused and nothing is reported.
// It exports "ReriRedFindCategory" and "ReriRedReportEvent" (ev_find_category_fn and
// ev_report_event_fn below). Without the variable, events go to the platform event log under
// the program's name, with the message number as the event id.
//
// Process-wide state used from one thread; tables are fixed (16 events, 256 parameters) and
// parameter texts share one 4096-byte text area that is reset after every report.
#pragma once

#include <cstdarg>
#include <cstdint>

// Parameter kinds.
#define EV_PT_FREE 0
#define EV_PT_POINTER 1
#define EV_PT_DOUBLE 2
#define EV_PT_LONG 3
#define EV_PT_ULONG 4
#define EV_PT_INT 5
#define EV_PT_UINT 6
#define EV_PT_STRING 7
#define EV_PT_DATA 8
// Kinds of an event (an event may stand as a parameter of another).
#define EV_EVENT_USED 9
#define EV_EVENT_NOFREE 10

#define EV_MAX_EVENTS 16
#define EV_MAX_PARAMS 16
#define EV_PARAM_TABLE 256
#define EV_TEXT_AREA 4096

struct EV_PARAM {
    int32_t type;
    union {
        int32_t l;
        uint32_t ul;
        const void *ref; // pointer, string (not copied: it must live until the event is formatted), data
        double d;
    } value;
    uint16_t length; // of a data parameter
};

struct EV_EVENT : EV_PARAM {
    int32_t msgno;
    int32_t count;
    EV_PARAM *params[EV_MAX_PARAMS];
    int32_t used[EV_MAX_PARAMS];
};

// The event-message library's functions.
typedef void *(*ev_find_category_fn)(const char *program);
typedef int (*ev_report_event_fn)(void *category, int type, const char *text);

// Once per process: process initialisation with the program name, a (no-op) exit handler and
// empty tables. ev_started marks the reporter as started.
void ev_init(const char *progname, int destinations);
void ev_started();

// A new event without parameters, or the no-free entry (kind EV_EVENT_NOFREE) when all are in use.
EV_EVENT *ev_new(long msgno);

// A parameter of the kind with its value: a pointer (EV_PT_POINTER), a double, a long, an
// unsigned long, an int, an unsigned int, a text, a data pointer followed by an int length,
// or an event (kinds 9 and 10, returned unchanged). Null when the table is full; an unknown
// kind gives the text "Unknown param type <kind>".
EV_PARAM *ev_param(int kind, ...);
// A text parameter formatted into the text area (truncated when the area is full), or null.
EV_PARAM *ev_param_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
EV_PARAM *ev_param_vfmt(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

// Appends the parameter to an event in use with fewer than 16; otherwise nothing.
void ev_add_param(EV_EVENT *event, EV_PARAM *param);

// Releases a parameter (an event given as a parameter is released as an event) and an event
// with its parameters.
void ev_param_free(EV_PARAM *param);
void ev_free(EV_EVENT *event);

// The event's text, in the text area; the event is released.
const char *ev_format(EV_EVENT *event);

// Formats and reports the event; takes over the event and the extra parameter. The first two
// arguments are not read. Severity: below 0 error, 0 and 1 information, 2 warning, above error.
void ev_report(const char *first, int second, int severity, EV_EVENT *event, EV_PARAM *extra);
