// Escape decoding, built-in message texts, the crash report with its stack trace, the processor
// affinity of a program, the porting-set information texts and the attached check of the
// database client.
#include "al_wutil.h"

#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "al_user.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <sched.h>

namespace {

// Letters of the escapes, in either case, map to control codes, 'b' 8, 'e' 27, 'f' 12, 'n' 10, 'r'
// 13, 't' 9, 'v' 11, and 's' to a space; '^' stands for itself, and anything else gives -1.
int escape_letter(int c) {
    switch (c) {
    case 'b':
    case 'B':
        return 8;
    case 'e':
    case 'E':
        return 27;
    case 'f':
    case 'F':
        return 12;
    case 'n':
    case 'N':
        return 10;
    case 'r':
    case 'R':
        return 13;
    case 's':
    case 'S':
        return ' ';
    case 't':
    case 'T':
        return 9;
    case 'v':
    case 'V':
        return 11;
    case '^':
        return '^';
    default:
        return -1;
    }
}

int hex_value(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Decodes backslash escapes and caret control characters into dst and returns the length written;
// no rule writes more bytes than it reads, so dst with room for src suffices. "\e[1m" gives
// escape, '[', '1', 'm' and returns 4.
int al_unescape_keep(const char *src, char *dst, int keep) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    char *d = dst;
    while (*s) {
        unsigned char c = *s;
        if (c == '\\') {
            s++;
            // A backslash at the very end empties dst and returns 0.
            if (!*s) {
                *dst = '\0';
                return 0;
            }
            int e = escape_letter(*s);
            if (e >= 0) {
                *d++ = static_cast<char>(e);
                s++;
            } else if (*s == '\\') {
                *d++ = '\\';
                // With keep an escaped backslash stays two backslashes.
                if (keep)
                    *d++ = '\\';
                s++;
            } else if (*s >= '0' && *s <= '9') {
                // Numbers take three forms: "0x" with up to two hex digits, a leading 0 with up to
                // four octal digits counting that 0, or up to three decimal digits, so "\065"
                // gives '5' and "\65" gives 'A'; only the low 8 bits are kept.
                unsigned value = 0;
                if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
                    s += 2;
                    for (int i = 0; i < 2 && hex_value(*s) >= 0; i++, s++)
                        value = value * 16 + static_cast<unsigned>(hex_value(*s));
                } else if (s[0] == '0') {
                    for (int i = 0; i < 4 && *s >= '0' && *s <= '7'; i++, s++)
                        value = value * 8 + (*s - '0');
                } else {
                    for (int i = 0; i < 3 && *s >= '0' && *s <= '9'; i++, s++)
                        value = value * 10 + (*s - '0');
                }
                value &= 0xFF;
                // With keep a zero value is written as backslash and '0', so the result is not cut
                // short there.
                if (value == 0 && keep) {
                    *d++ = '\\';
                    *d++ = '0';
                } else {
                    *d++ = static_cast<char>(value);
                }
            } else {
                *d++ = static_cast<char>(*s++);
            }
        } else if (c == '^') {
            // A caret keeps only the low 5 bits of the next character, so "^M" gives 13; a caret
            // at the end stops decoding.
            s++;
            if (!*s)
                break;
            *d++ = static_cast<char>(*s++ & 0x1F);
        } else if (c == 155) {
            // Byte 155 is copied with the three bytes after it unchanged; with fewer than three
            // left, decoding ends.
            if (s[1] && s[2] && s[3]) {
                memcpy(d, s, 4);
                d += 4;
                s += 4;
            } else {
                break;
            }
        } else {
            *d++ = static_cast<char>(c);
            s++;
        }
    }
    *d = '\0';
    return static_cast<int>(d - dst);
}

int al_unescape(const char *src, char *dst) { return al_unescape_keep(src, dst, 0); }

// Walks the table up to the entry numbered 0 and points each text at its decoded default; a
// default that is null, 1024 bytes or longer, or decodes to itself is used as it stands, and any
// other gets a permanent copy of the decoded bytes.
void al_decode_messages(al_message *table) {
    char decoded[1024];
    for (al_message *m = table; m && m->number != 0; m++) {
        if (!m->deflt || strlen(m->deflt) >= sizeof decoded) {
            *m->text = m->deflt;
            continue;
        }
        int n = al_unescape(m->deflt, decoded);
        if (n == static_cast<int>(strlen(m->deflt)) && memcmp(decoded, m->deflt, n) == 0)
            *m->text = m->deflt;
        else
            *m->text = static_cast<char *>(mem_dup(decoded, n + 1, MEM_PERMANENT, nullptr));
    }
}

namespace {

// Processors that the mask's 32 bits can name.
constexpr int kMaskBits = 32;

} // namespace

// Uses the program's own ProcessAffinity mask, or the "default" one when the program's is 0,
// creating either value as 0 when it is missing. A zero mask returns 1 and changes nothing;
// otherwise only processors both in the mask and in the current affinity are kept, so mask 5 on
// processors 0 to 3 keeps 0 and 2. An empty result or a failed call gives 0.
int al_process_affinity(const char *progname) {
    uint32_t own = 0, deflt = 0;
    if (progname && *progname && !kse_reg_get_dword("ProcessAffinity", progname, &own)) {
        own = 0;
        kse_reg_set_dword("ProcessAffinity", progname, 0);
    }
    if (!kse_reg_get_dword("ProcessAffinity", "default", &deflt)) {
        deflt = 0;
        kse_reg_set_dword("ProcessAffinity", "default", 0);
    }
    uint32_t mask = own ? own : deflt;
    if (mask == 0)
        return 1;
    cpu_set_t system;
    CPU_ZERO(&system);
    if (sched_getaffinity(0, sizeof system, &system) != 0)
        return 0;
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    for (int cpu = 0; cpu < kMaskBits; cpu++)
        if ((mask & (1u << cpu)) && CPU_ISSET(cpu, &system))
            CPU_SET(cpu, &wanted);
    if (CPU_COUNT(&wanted) == 0)
        return 0;
    return sched_setaffinity(0, sizeof wanted, &wanted) == 0 ? 1 : 0;
}

namespace {

struct ExceptionName {
    unsigned code;
    const char *text;
};

// Exception codes with their texts, searched by al_exception_text.
constexpr ExceptionName kExceptionNames[] = {
    {0xC0000005, "Access violation"},
    {0x80000002, "Datatype misalignment"},
    {0x80000003, "Breakpoint"},
    {0x80000004, "Single step"},
    {0xC000008C, "Array bounds exceeded"},
    {0xC000008D, "Float denormal operand"},
    {0xC000008E, "Float divide by zero"},
    {0xC000008F, "Float inexact result"},
    {0xC0000090, "Float invalid operation"},
    {0xC0000091, "Float overflow"},
    {0xC0000092, "Float stack check"},
    {0xC0000093, "Float underflow"},
    {0xC0000094, "Integer divide by zero"},
    {0xC0000095, "Integer overflow"},
    {0xC0000096, "Privileged instruction"},
    {0xC0000006, "In page error"},
    {0xC000001D, "Illegal instruction"},
    {0xC0000025, "Noncontinuable exception"},
    {0xC00000FD, "Stack overflow"},
    {0xC0000026, "Invalid disposition"},
    {0x80000001, "Guard page"},
    {0xC0000008, "Invalid handle"},
};

constexpr int kMaxFrames = 100;

// Text buffer of the stack trace: starts with 1024 bytes and grows in steps of 1024.
struct TextBuffer {
    char *data = nullptr;
    int used = 0;
    int capacity = 0;
    static constexpr int kStep = 1024;

    void append(const char *text) {
        int n = static_cast<int>(strlen(text));
        if (used + n + 1 > capacity) {
            // The shortfall is rounded up to whole steps: at capacity 1024 with 1000 used,
            // appending 100 bytes needs 1101 and grows to 2048. If realloc fails the text is
            // dropped and the earlier contents stay.
            int grown = capacity + ((used + n + 1 - capacity + kStep - 1) / kStep) * kStep;
            char *p = static_cast<char *>(realloc(data, grown));
            if (!p)
                return;
            data = p;
            capacity = grown;
        }
        memcpy(data + used, text, n + 1);
        used += n;
    }
    ~TextBuffer() { free(data); }
};

} // namespace

// Maps the listed signals to codes that kExceptionNames names; any other signal number is returned
// as it is, and for positive ones al_exception_text finds no entry and reports "Unknown error".
unsigned al_exception_code(int signo) {
    switch (signo) {
    case SIGSEGV:
        return 0xC0000005;
    case SIGBUS:
        return 0x80000002;
    case SIGFPE:
        return 0xC0000094;
    case SIGILL:
        return 0xC000001D;
    case SIGTRAP:
        return 0x80000003;
    default:
        return static_cast<unsigned>(signo);
    }
}

// A code not in the table gives "Unknown error"; the text is cut to fit size.
void al_exception_text(unsigned code, char *buffer, int size) {
    if (!buffer || size < 1)
        return;
    const char *text = "Unknown error";
    for (const ExceptionName &e : kExceptionNames) {
        if (e.code == code) {
            text = e.text;
            break;
        }
    }
    snprintf(buffer, size, "%s", text);
}

// Logs one entry with the exception line and one line per stack frame, collected first in a
// TextBuffer and written with a single Log_more. A frame with a known symbol shows its name, the
// offset into it and 1 with the offset from the module base; one without a symbol shows only the
// module part, and one outside any module shows 0 with the raw address.
void al_exception_report(int signo, void *) {
    unsigned code = al_exception_code(signo);
    char text[256];
    al_exception_text(code, text, sizeof text);
    Log_start(__FILE__, __LINE__, "Stack trace", LOG_FILE);
    Log_more("Exception %08X (%s)\n", code, text);
    void *frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    if (n <= 0) {
        Log_more("\t Can't generate stacktrace: unable to initialize symbol table");
        Log_end();
        return;
    }
    TextBuffer lines;
    char line[600];
    // Stops at the first null frame as well as at the count.
    for (int i = 0; i < n && frames[i]; i++) {
        Dl_info info = {};
        uintptr_t addr = reinterpret_cast<uintptr_t>(frames[i]);
        if (dladdr(frames[i], &info) && info.dli_fbase) {
            // Module-relative offsets stand for the section and offset of the address.
            unsigned offset = static_cast<unsigned>(addr - reinterpret_cast<uintptr_t>(info.dli_fbase));
            if (info.dli_sname && info.dli_saddr)
                snprintf(line, sizeof line, "\t %.512s+%X (%x:%08x)\n", info.dli_sname,
                         static_cast<unsigned>(addr - reinterpret_cast<uintptr_t>(info.dli_saddr)), 1,
                         offset);
            else
                snprintf(line, sizeof line, "\t %x:%08x\n", 1, offset);
        } else {
            snprintf(line, sizeof line, "\t %x:%08x\n", 0, static_cast<unsigned>(addr));
        }
        lines.append(line);
    }
    if (lines.data)
        Log_more("%s", lines.data);
    Log_end();
}

namespace {

// Shared result buffer of items 9, 11, 12 and 13, overwritten by each such call.
char g_psinfo[128];

const char *const kPsNotice = "Kelm 4 porting set 6.1c for Linux";

} // namespace

// Returns fixed texts by item number from 0 to 13, empty for items 1, 2, 5, 6 and 7 and "unknown"
// for any other number.
const char *al_psinfo(int item) {
    switch (item) {
    case 0:
        return "PA.2037";
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
        return "";
    case 3:
        return "Intel";
    case 4:
        return "Win32";
    case 8:
        return "6.1c.06.05";
    case 9:
        snprintf(g_psinfo, sizeof g_psinfo, "%1d.%1d", 6, 1);
        return g_psinfo;
    case 10:
        return kPsNotice;
    case 11:
        snprintf(g_psinfo, sizeof g_psinfo, "%s", "Kelm 4");
        return g_psinfo;
    case 12:
    case 13:
        snprintf(g_psinfo, sizeof g_psinfo, "%d.%d.%d.%d", 6, 1, 3, 6);
        return g_psinfo;
    default:
        return "unknown";
    }
}

namespace {
int g_dbc_attached = 0;
}

void dbc_set_attached(int attached) { g_dbc_attached = attached; }

// Returns 0 and clears kdb_errno while dbc_set_attached has marked the client attached; otherwise
// sets kdb_errno to 508 and returns -1.
int dbc_check_attached() {
    if (g_dbc_attached) {
        kdb_errno = 0;
        return 0;
    }
    kdb_errno = 508;
    return -1;
}
