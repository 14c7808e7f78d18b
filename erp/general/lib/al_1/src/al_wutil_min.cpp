// Escape decoding, built-in message texts, the crash report and the processor affinity.
// The affinity and the stack trace of the report are the least forms: the affinity setting
// and the symbolic stack walk come with the module proper.
#include "al_wutil.h"

#include "al_alloc.h"
#include "al_log.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Turns escaped text into raw bytes and supplies small platform helpers. al_unescape_keep walks
// the input once, using escape_letter for letter escapes and hex_value for hex digits. al_unescape
// and al_decode_messages both go through it; the latter replaces a default message text only when
// decoding changes it. The signal helpers map a signal number to a short phrase and write it to
// the log.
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

// Writes the decoded text to dst and returns its length without the terminator. The output is
// never longer than the input, because each escape consumes at least as many bytes as it writes.
// With keep set, a doubled backslash and a numeric escape of value 0 stay as two characters.
int al_unescape_keep(const char *src, char *dst, int keep) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    char *d = dst;
    while (*s) {
        unsigned char c = *s;
        if (c == '\\') {
            s++;
            // A backslash at the very end throws away everything decoded so far: dst becomes empty
            // and 0 is returned.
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
                if (keep)
                    *d++ = '\\';
                s++;
            } else if (*s >= '0' && *s <= '9') {
                unsigned value = 0;
                // A leading 0x takes up to two hex digits. A leading 0 takes up to four octal
                // digits, counting that 0. Anything else takes up to three decimal digits. So
                // \0x41, \0101 and \65 all give 65, and \300 keeps only its low byte, 44.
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
            // A caret keeps the low five bits of the next byte, so ^A and ^a both give 1. A caret
            // at the end stops decoding.
            s++;
            if (!*s)
                break;
            *d++ = static_cast<char>(*s++ & 0x1F);
        } else if (c == 155) {
            // Byte 155 is copied with its next three bytes unchanged, escapes among them included.
            // With fewer than three bytes left, the rest of the input is dropped.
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

void al_decode_messages(al_message *table) {
    char decoded[1024];
    for (al_message *m = table; m && m->number != 0; m++) {
        // The table ends at an entry numbered 0. A null default, or one of 1024 bytes or more, is
        // used as it stands, which keeps the decoded text within the buffer.
        if (!m->deflt || strlen(m->deflt) >= sizeof decoded) {
            *m->text = m->deflt;
            continue;
        }
        int n = al_unescape(m->deflt, decoded);
        // When decoding leaves the text unchanged, the original pointer is kept. Otherwise a
        // permanent copy, terminator included, is made.
        if (n == static_cast<int>(strlen(m->deflt)) && memcmp(decoded, m->deflt, n) == 0)
            *m->text = m->deflt;
        else
            *m->text = static_cast<char *>(mem_dup(decoded, n + 1, MEM_PERMANENT, nullptr));
    }
}

int al_process_affinity(const char *) { return 1; }

void al_exception_text(int signo, char *buffer, int size) {
    const char *text;
    switch (signo) {
    case SIGSEGV:
        text = "Access violation";
        break;
    case SIGBUS:
        text = "Bus error";
        break;
    case SIGFPE:
        text = "Floating point exception";
        break;
    case SIGILL:
        text = "Illegal instruction";
        break;
    default:
        text = "Unknown error";
        break;
    }
    snprintf(buffer, size, "%s", text);
}

void al_exception_report(int signo, void *) {
    char text[256];
    al_exception_text(signo, text, sizeof text);
    Log_start(__FILE__, __LINE__, "Stack trace", LOG_FILE);
    Log_more("Exception %08X (%s)\n", static_cast<unsigned>(signo), text);
    Log_end();
}
