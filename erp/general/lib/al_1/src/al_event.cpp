// The event reporter: event and parameter tables, message lookup and "$" expansion, reporting.
#include "al_event.h"

#include "al_init.h"
#include "al_testhooks_event.h"
#include "al_textinf.h"
#include "al_user.h"

#include "qkwin/eventlog.h"
#include "qkwin/library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int kMaxDepth = 4;      // events nested as parameters of events
constexpr size_t kMaxFormat = 32; // a "$n(format)" longer than this is ignored
constexpr size_t kMessageSize = 256;

// All reporter state sits in one global so that ev_reset_for_test can destroy it and rebuild it in
// place. Event and parameter slots are pools, and a slot counts as free while its type is
// EV_PT_FREE.
struct EventState {
    bool initialised = false;
    bool started = false;
    // ev_new's loop stops before this last slot, and release_event refuses to free it, so the same
    // slot can be handed out any number of times.
    EV_EVENT events[EV_MAX_EVENTS + 1] = {}; // the last one stands for "no free event"
    EV_PARAM params[EV_PARAM_TABLE] = {};
    // Texts from area_put are packed here one after another. pos goes back to zero only at the end
    // of ev_report or in clear_tables, so the texts stay valid until then.
    char area[EV_TEXT_AREA] = {};
    size_t pos = 0;
    bool library_tried = false;
    HMODULE library = nullptr;
    void *category = nullptr;
    ev_report_event_fn report = nullptr;
    // Set while ev_report runs, so that a report raised from inside it only frees its event and
    // parameter instead of reporting again.
    bool reporting = false;
    long current_msgno = 0; // the event id of the built-in reporter
};

EventState g_ev;

EV_EVENT *no_free_event() {
    EV_EVENT *e = &g_ev.events[EV_MAX_EVENTS];
    e->type = EV_EVENT_NOFREE;
    return e;
}

// Compares pointer identity against the event pool, including the overflow slot; this is how a
// parameter is recognised as an event that was passed as a parameter.
bool is_event(const EV_PARAM *p) {
    for (const EV_EVENT &e : g_ev.events)
        if (p == &e)
            return true;
    return false;
}

bool is_param(const EV_PARAM *p) { return p >= g_ev.params && p < g_ev.params + EV_PARAM_TABLE; }

// First-fit scan; returns nullptr when every slot is taken, and ev_param and ev_param_vfmt pass
// that result on.
EV_PARAM *alloc_param(int kind) {
    for (EV_PARAM &p : g_ev.params)
        if (p.type == EV_PT_FREE) {
            p = EV_PARAM{};
            p.type = kind;
            return &p;
        }
    return nullptr;
}

// Writes a text into the text area (truncated to what is left) and returns it.
const char *area_put(const char *text, size_t len) {
    // Once the area is full, returns an empty literal instead of a pointer into the area. The -1
    // keeps room for the terminator: with 10 bytes left, a 20-byte text keeps 9 characters.
    if (g_ev.pos >= EV_TEXT_AREA)
        return "";
    size_t room = EV_TEXT_AREA - g_ev.pos - 1;
    if (len > room)
        len = room;
    char *start = g_ev.area + g_ev.pos;
    memcpy(start, text, len);
    start[len] = '\0';
    g_ev.pos += len + 1;
    return start;
}

void append(std::string &out, const char *text, size_t len) {
    // Caps the result at EV_TEXT_AREA - 1 characters; any text beyond that is dropped without
    // notice.
    if (out.size() >= EV_TEXT_AREA - 1)
        return;
    out.append(text, std::min(len, EV_TEXT_AREA - 1 - out.size()));
}
void append(std::string &out, const char *text) { append(out, text, strlen(text)); }
void append(std::string &out, const std::string &text) { append(out, text.data(), text.size()); }

// A catalogue format with exactly one conversion ("%%" and other text around it allowed),
// rebuilt without length modifiers. Widths and precisions have at most 3 digits; "*" and "%n"
// are refused, so a text from the catalogue never drives printf beyond one value.
bool parse_format(const char *format, std::string &prefix, std::string &spec, std::string &suffix,
                  char &conversion) {
    int conversions = 0;
    std::string *part = &prefix;
    for (const char *p = format; *p; p++) {
        if (*p != '%') {
            part->push_back(*p);
            continue;
        }
        // A literal "%%" is kept doubled in the part, because unpercent in format_param later
        // turns it back into one "%".
        if (p[1] == '%') {
            part->append("%%");
            p++;
            continue;
        }
        if (++conversions > 1)
            return false;
        spec = "%";
        p++;
        while (*p && strchr("-+ #0", *p))
            spec.push_back(*p++);
        // n counts the digits, and a fourth digit refuses the format, so widths and precisions
        // stay below 1000.
        for (int n = 0; *p >= '0' && *p <= '9'; n++, p++) {
            if (n == 3)
                return false;
            spec.push_back(*p);
        }
        if (*p == '.') {
            spec.push_back(*p++);
            for (int n = 0; *p >= '0' && *p <= '9'; n++, p++) {
                if (n == 3)
                    return false;
                spec.push_back(*p);
            }
        }
        // Length modifiers are skipped, not copied, because print_value adds its own "l" for
        // integers. Example: "Id %-5ld!" gives prefix "Id ", spec "%-5", conversion 'd' and suffix
        // "!".
        while (*p && strchr("hlLqjzt", *p))
            p++;
        if (!*p || !strchr("diouxXcfFeEgGaAsp", *p))
            return false;
        conversion = *p;
        part = &suffix;
    }
    return conversions == 1;
}

// Each default has exactly one conversion, so parse_format accepts it in format_param's fallback.
const char *default_format(int kind) {
    switch (kind) {
    case EV_PT_POINTER:
        return "%p";
    case EV_PT_DOUBLE:
        return "%f";
    case EV_PT_LONG:
        return "%ld";
    case EV_PT_ULONG:
        return "%lu";
    case EV_PT_INT:
        return "%d";
    case EV_PT_UINT:
        return "%u";
    default:
        return "%s";
    }
}

std::string format_event(EV_EVENT *event, int depth);

// One value through a printf conversion that parse_format accepted for its kind.
std::string print_value(const EV_PARAM *p, const std::string &spec, char conversion) {
    char buffer[512];
    std::string f = spec;
    switch (p->type) {
    case EV_PT_POINTER:
        f.push_back('p');
        snprintf(buffer, sizeof buffer, f.c_str(), p->value.ref);
        break;
    case EV_PT_DOUBLE:
        f.push_back(conversion);
        snprintf(buffer, sizeof buffer, f.c_str(), p->value.d);
        break;
    case EV_PT_LONG:
    case EV_PT_INT:
        f.push_back('l');
        f.push_back(conversion);
        snprintf(buffer, sizeof buffer, f.c_str(), static_cast<long>(p->value.l));
        break;
    case EV_PT_ULONG:
    case EV_PT_UINT:
        f.push_back('l');
        f.push_back(conversion);
        snprintf(buffer, sizeof buffer, f.c_str(), static_cast<unsigned long>(p->value.ul));
        break;
    default: // a text
        f.push_back('s');
        snprintf(buffer, sizeof buffer, f.c_str(),
                 p->value.ref ? static_cast<const char *>(p->value.ref) : "(NULLSTR)");
        break;
    }
    return buffer;
}

// Makes the argument type match the conversion; for example a "%s" format given for a double is
// refused, and format_param falls back to "%f".
bool conversion_fits(int kind, char conversion) {
    switch (kind) {
    case EV_PT_POINTER:
        return conversion == 'p';
    case EV_PT_DOUBLE:
        return strchr("fFeEgGaA", conversion) != nullptr;
    case EV_PT_LONG:
    case EV_PT_ULONG:
    case EV_PT_INT:
    case EV_PT_UINT:
        return strchr("diouxX", conversion) != nullptr;
    default:
        return conversion == 's';
    }
}

// A parameter's text with the catalogue's format, or its default format when the format is
// empty or does not fit the parameter.
std::string format_param(EV_PARAM *p, const char *format, int depth) {
    // An event parameter is formatted one level deeper and then treated as a string, so the
    // catalogue format still applies to its text. Formatting releases that nested event. From
    // kMaxDepth onward a placeholder is printed instead.
    switch (p->type) {
    case EV_PT_FREE:
        return "Unsupported paramType EV_PT_FREE";
    case EV_PT_DATA:
        return p->value.ref ? "Data not implemented" : "(NULLDATA)";
    case EV_EVENT_USED:
    case EV_EVENT_NOFREE: {
        if (depth >= kMaxDepth)
            return "(nested event)";
        std::string text = format_event(static_cast<EV_EVENT *>(p), depth + 1);
        EV_PARAM as_text{};
        as_text.type = EV_PT_STRING;
        as_text.value.ref = text.c_str();
        return format_param(&as_text, format, depth);
    }
    case EV_PT_POINTER:
    case EV_PT_DOUBLE:
    case EV_PT_LONG:
    case EV_PT_ULONG:
    case EV_PT_INT:
    case EV_PT_UINT:
    case EV_PT_STRING:
        break;
    default:
        return "Unsupported paramType";
    }
    std::string prefix, spec, suffix;
    char conversion = 0;
    if (format && *format && parse_format(format, prefix, spec, suffix, conversion) &&
        conversion_fits(p->type, conversion)) {
        // The text around the conversion is copied, never given to printf.
        auto unpercent = [](const std::string &s) {
            std::string r;
            for (size_t i = 0; i < s.size(); i++) {
                r.push_back(s[i]);
                if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%')
                    i++;
            }
            return r;
        };
        return unpercent(prefix) + print_value(p, spec, conversion) + unpercent(suffix);
    }
    // Fallback: the kind's default format, always without prefix or suffix.
    std::string def = default_format(p->type);
    std::string prefix2, spec2, suffix2;
    parse_format(def.c_str(), prefix2, spec2, suffix2, conversion);
    return print_value(p, spec2, conversion);
}

// The catalogue text of a message number, or "<number>: Message not found."
struct Lookup {
    const char *name;
    char *buffer;
    // Set by lookup_entry, so that lookup_message knows whether hashtext reported a matching key.
    bool found;
};

// hashtext callback: returns 0 for every other key, and 1 once the matching text has been copied,
// truncated to kMessageSize.
int lookup_entry(const char *key, const char *text, void *context) {
    auto *l = static_cast<Lookup *>(context);
    if (strcmp(key, l->name) != 0)
        return 0;
    snprintf(l->buffer, kMessageSize, "%s", text);
    l->found = true;
    return 1;
}

// The catalogue is named "EV_" plus at most the first three characters of the event code, in the
// user's language, or '2' when the user has none. buffer must hold kMessageSize bytes.
void lookup_message(long msgno, char *buffer) {
    char name[16];
    al_event_code(name, msgno);
    snprintf(buffer, kMessageSize, "%s", name);
    char base[16];
    snprintf(base, sizeof base, "EV_%3.3s", name);
    char language = al_user()->language ? al_user()->language : '2';
    Lookup l{name, buffer, false};
    hashtext(base, language, lookup_entry, &l);
    if (!l.found)
        snprintf(buffer, kMessageSize, "%s: Message not found.", name);
}

// Expands "$$", "$n", "$n(format)" and "${name}" of a message text.
void expand(EV_EVENT *event, const char *text, std::string &out, int depth) {
    for (const char *p = text; *p;) {
        if (*p != '$') {
            append(out, p++, 1);
            continue;
        }
        p++;
        if (*p == '\0')
            break;
        if (*p >= '0' && *p <= '9') {
            long n = 0;
            while (*p >= '0' && *p <= '9') {
                // Digits past the cap are consumed but no longer added, so a long index stays a
                // large number that ends in the "$n?" branch.
                if (n < 100000)
                    n = n * 10 + (*p - '0');
                p++;
            }
            char format[kMaxFormat + 1] = "";
            bool format_ok = true;
            // A "(" with no ")" is not consumed, so it and the text after it are copied as they
            // stand.
            if (*p == '(') {
                if (const char *close = strchr(p + 1, ')')) {
                    size_t len = static_cast<size_t>(close - p - 1);
                    if (len <= kMaxFormat)
                        memcpy(format, p + 1, len), format[len] = '\0';
                    else
                        format_ok = false; // too long to be a format: the default one
                    p = close + 1;
                }
            }
            // A format starting with "-" marks the parameter as used without printing it, which
            // also keeps it out of the list that format_event appends.
            bool hidden = format[0] == '-';
            if (n == 0) {
                char code[16];
                al_event_code(code, event->msgno);
                append(out, code);
            } else if (n <= event->count) {
                // Marked so that format_event does not append this parameter again after the
                // message text.
                event->used[n - 1] = 1;
                if (!hidden)
                    append(out, format_param(event->params[n - 1], format_ok ? format : "", depth));
            } else if (!hidden) {
                append(out, "$" + std::to_string(n) + "?");
            }
            continue;
        }
        // Without a closing brace only the "{" is skipped, and al_msgvar_event is asked for an
        // empty name.
        if (*p == '{') {
            char name[AL_MSGVAR_SIZE] = "";
            const char *close = strchr(p + 1, '}');
            if (close) {
                size_t len = std::min(static_cast<size_t>(close - p - 1), sizeof name - 1);
                memcpy(name, p + 1, len);
                name[len] = '\0';
                p = close + 1;
            } else {
                p++;
            }
            char value[AL_MSGVAR_SIZE];
            al_msgvar_event(value, name);
            append(out, value);
            continue;
        }
        append(out, p++, 1); // "$$" and "$" before any other character
    }
}

void release_event(EV_EVENT *event);

// Pool parameters go back to the pool, and event parameters are released together with their own
// parameters; any other pointer is left alone.
void release_param(EV_PARAM *p) {
    if (!p)
        return;
    if (is_param(p))
        p->type = EV_PT_FREE;
    else if (is_event(p))
        release_event(static_cast<EV_EVENT *>(p));
}

void release_event(EV_EVENT *event) {
    // Events that are not in use, and the overflow slot, are ignored, so releasing twice does
    // nothing.
    if (!event || event->type != EV_EVENT_USED || event == &g_ev.events[EV_MAX_EVENTS])
        return;
    event->type = EV_PT_FREE; // first, so that an event among its own parameters ends here
    for (int i = 0; i < event->count && i < EV_MAX_PARAMS; i++)
        release_param(event->params[i]);
    event->count = 0;
}

// Formats the event and then releases it with all its parameters, so an event can be formatted
// only once; a second call gives "Event already free".
std::string format_event(EV_EVENT *event, int depth) {
    char line[64];
    if (!event)
        return "NULL event";
    if (event->type == EV_PT_FREE)
        return "Event already free";
    if (event->type == EV_EVENT_NOFREE) {
        snprintf(line, sizeof line, "No free event (%d used)", EV_MAX_EVENTS);
        return line;
    }
    if (event->type != EV_EVENT_USED) {
        snprintf(line, sizeof line, "Invalid event type %d", static_cast<int>(event->type));
        return line;
    }
    // Mark the event as being formatted so that it cannot reach itself through its parameters.
    event->type = EV_PT_FREE;
    std::string out;
    if (event->msgno != 0) {
        char message[kMessageSize];
        lookup_message(event->msgno, message);
        if (message[0])
            expand(event, message, out, depth);
    }
    // Parameters that the message text did not reference are appended, separated by a space unless
    // the text so far ends in a newline.
    for (int i = 0; i < event->count; i++) {
        if (event->used[i])
            continue;
        if (!out.empty() && out.back() != '\n')
            append(out, " ");
        append(out, format_param(event->params[i], "", depth));
    }
    // The type is restored first, because release_event only frees events marked as in use.
    event->type = EV_EVENT_USED;
    release_event(event);
    return out;
}

bool plain_absolute(const char *path) { return path && path[0] == '/'; }

void *builtin_find_category(const char *program) {
    return RegisterEventSourceA(nullptr, program && *program ? program : "kse");
}

// The event id is taken from g_ev.current_msgno, which ev_report sets just before it calls this
// function.
int builtin_report(void *category, int type, const char *text) {
    LPCSTR strings[1] = {text};
    return ReportEventA(category, static_cast<WORD>(type), 0, static_cast<DWORD>(g_ev.current_msgno), nullptr,
                        1, 0, strings, nullptr);
}

// Finds the event-message library once: the configured absolute path, or the platform event log.
void load_library() {
    // library_tried is set first, so a failed lookup is never tried again. When g_ev.report stays
    // null, ev_report only frees events.
    if (g_ev.library_tried)
        return;
    g_ev.library_tried = true;
    const char *path = getenv("KSE_EVENTLIB");
    if (!path || !*path) {
        g_ev.category = builtin_find_category(al_progname());
        if (g_ev.category)
            g_ev.report = builtin_report;
        return;
    }
    if (!plain_absolute(path))
        return; // only an absolute path is trusted
    g_ev.library = LoadLibraryA(path);
    if (!g_ev.library)
        return;
    auto find = reinterpret_cast<ev_find_category_fn>(GetProcAddress(g_ev.library, "ReriRedFindCategory"));
    if (find)
        g_ev.category = find(al_progname());
    g_ev.report = reinterpret_cast<ev_report_event_fn>(GetProcAddress(g_ev.library, "ReriRedReportEvent"));
}

// Negative severities and those above 2 are errors, 0 and 1 are information, and 2 is a warning.
int event_type(int severity) {
    if (severity < 0)
        return EVENTLOG_ERROR_TYPE;
    if (severity <= 1)
        return EVENTLOG_INFORMATION_TYPE;
    if (severity == 2)
        return EVENTLOG_WARNING_TYPE;
    return EVENTLOG_ERROR_TYPE;
}

void clear_tables() {
    for (EV_EVENT &e : g_ev.events)
        e = EV_EVENT{};
    for (EV_PARAM &p : g_ev.params)
        p = EV_PARAM{};
    g_ev.pos = 0;
}

void nothing_on_exit(void *) {}

} // namespace

// Only the first call has any effect; later calls with another progname change nothing.
void ev_init(const char *progname, int /*destinations*/) {
    if (g_ev.initialised)
        return;
    g_ev.initialised = true;
    al_init(progname);
    al_on_exit(nothing_on_exit, nullptr);
    clear_tables();
}

void ev_started() { g_ev.started = true; }

// msgno is stored in 32 bits. When all EV_MAX_EVENTS slots are in use, the shared overflow event
// is returned; ev_add_param then refuses parameters for it, because its type is not EV_EVENT_USED.
EV_EVENT *ev_new(long msgno) {
    for (int i = 0; i < EV_MAX_EVENTS; i++) {
        EV_EVENT &e = g_ev.events[i];
        if (e.type != EV_PT_FREE)
            continue;
        e = EV_EVENT{};
        e.type = EV_EVENT_USED;
        e.msgno = static_cast<int32_t>(msgno);
        return &e;
    }
    return no_free_event();
}

// An event is passed through as its own parameter and is not allocated. EV_PT_LONG and EV_PT_ULONG
// are stored in 32 bits. EV_PT_DATA reads a pointer and then an int length. An unknown kind gives
// a text parameter that names it. Returns nullptr when the pool is full.
EV_PARAM *ev_param(int kind, ...) {
    va_list ap;
    va_start(ap, kind);
    EV_PARAM *p = nullptr;
    switch (kind) {
    case EV_EVENT_USED:
    case EV_EVENT_NOFREE:
        p = va_arg(ap, EV_EVENT *);
        break;
    case EV_PT_POINTER:
    case EV_PT_STRING:
    case EV_PT_DATA:
    case EV_PT_DOUBLE:
    case EV_PT_LONG:
    case EV_PT_ULONG:
    case EV_PT_INT:
    case EV_PT_UINT:
        p = alloc_param(kind);
        if (!p)
            break;
        if (kind == EV_PT_DOUBLE)
            p->value.d = va_arg(ap, double);
        else if (kind == EV_PT_LONG)
            p->value.l = static_cast<int32_t>(va_arg(ap, long));
        else if (kind == EV_PT_ULONG)
            p->value.ul = static_cast<uint32_t>(va_arg(ap, unsigned long));
        else if (kind == EV_PT_INT)
            p->value.l = va_arg(ap, int);
        else if (kind == EV_PT_UINT)
            p->value.ul = va_arg(ap, unsigned int);
        else
            p->value.ref = va_arg(ap, const void *);
        if (kind == EV_PT_DATA)
            p->length = static_cast<uint16_t>(va_arg(ap, int));
        break;
    default:
        p = ev_param_fmt("Unknown param type %d", kind);
        break;
    }
    va_end(ap);
    return p;
}

EV_PARAM *ev_param_vfmt(const char *format, va_list args) {
    EV_PARAM *p = alloc_param(EV_PT_STRING);
    if (!p)
        return nullptr;
    char text[EV_TEXT_AREA];
    // The text is formatted into a stack buffer and then copied into the shared area, where it
    // lives until the current ev_report ends; a null format gives an empty text.
    int n = format ? vsnprintf(text, sizeof text, format, args) : 0;
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1);
    p->value.ref = area_put(text, len);
    return p;
}

EV_PARAM *ev_param_fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    EV_PARAM *p = ev_param_vfmt(format, ap);
    va_end(ap);
    return p;
}

void ev_add_param(EV_EVENT *event, EV_PARAM *param) {
    // Refuses null arguments, events that are not in the pool or not in use, and a full list. An
    // added parameter is released together with the event.
    if (!event || !param || !is_event(event) || event->type != EV_EVENT_USED || event->count >= EV_MAX_PARAMS)
        return;
    event->used[event->count] = 0;
    event->params[event->count++] = param;
}

void ev_param_free(EV_PARAM *param) { release_param(param); }

void ev_free(EV_EVENT *event) {
    if (is_event(event))
        release_event(event);
}

const char *ev_format(EV_EVENT *event) {
    // A non-null pointer that is not in the pool gives "Invalid event", and null gives "NULL
    // event". The returned text lives in the shared text area.
    std::string text = event && !is_event(event) ? "Invalid event" : format_event(event, 0);
    return area_put(text.data(), text.size());
}

void ev_report(const char * /*first*/, int /*second*/, int severity, EV_EVENT *event, EV_PARAM *extra) {
    if (g_ev.reporting) {
        ev_free(event);
        ev_param_free(extra);
        return;
    }
    g_ev.reporting = true;
    load_library();
    if (g_ev.report) {
        // Set before the callback runs, because builtin_report reads the id from here.
        g_ev.current_msgno = is_event(event) ? event->msgno : 0;
        const char *formatted = ev_format(event);
        std::string text = formatted;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        g_ev.report(g_ev.category, event_type(severity), text.c_str());
    } else {
        ev_free(event);
    }
    ev_param_free(extra);
    // Makes the whole text area reusable, so texts returned earlier by ev_format or ev_param_fmt
    // must not be used after this point.
    g_ev.pos = 0;
    g_ev.reporting = false;
}

// Frees the loaded library or deregisters the built-in source, then destroys g_ev and builds it
// again in place, so every field takes its default initialiser.
void ev_reset_for_test() {
    if (g_ev.library)
        FreeLibrary(g_ev.library);
    if (g_ev.category && g_ev.report == builtin_report)
        DeregisterEventSource(g_ev.category);
    g_ev.~EventState();
    new (&g_ev) EventState();
}
