// The server list of the database client, with the sessions and open tables of each server, on
// standard error (KDB_DEBUG bit 1), and the value printer of traces.
#include "al_date.h"
#include "al_isutl.h"
#include "dbc.h"
#include "qpd_dd.h"
#include "tabledef.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

// The title and number only label the banner, for example "attach server 2".
void dbc_dump_servers(const char *title, int number) {
    fprintf(stderr, "***************** %s %d **************\n", title ? title : "", number);
    for (const dbc_server *sv = dbc_server_list(); sv; sv = sv->next) {
        // Only the low byte of the server's type is printed, and 0 when no server record is
        // attached.
        fprintf(stderr, "--- server %#x, type %d, sessions %d ---\n", sv->number,
                sv->server ? static_cast<int>(sv->server->type & 0xff) : 0, sv->nsessions);
        for (const dbc_session *s = sv->sessions; s; s = s->next_server) {
            const dbc_transaction *t = s->trans;
            fprintf(stderr, "{[%d] ", t ? t->id : 0);
            // Each table a session's transaction has open is gathered once, in the order of the
            // cursor list (newest cursor first), and then printed with the companies of all its
            // cursors, as in "{[2] tdsls041(100) }".
            std::vector<const dd_table *> tables;
            for (const kdb_cursor *c = t ? t->cursors : nullptr; c; c = c->next) {
                bool seen = false;
                for (const dd_table *x : tables)
                    seen = seen || x == c->table;
                if (!seen)
                    tables.push_back(c->table);
            }
            // The list is empty without a transaction, so t is never null in this loop.
            for (const dd_table *table : tables) {
                fprintf(stderr, "%s(", table->name);
                bool first = true;
                for (const kdb_cursor *c = t->cursors; c; c = c->next) {
                    if (c->table != table)
                        continue;
                    fprintf(stderr, "%s%03d", first ? "" : ", ", c->company);
                    first = false;
                }
                fprintf(stderr, ") ");
            }
            fprintf(stderr, "}\n");
        }
    }
    fprintf(stderr, "*******************************************\n");
}

namespace {

// Appends formatted text at *text without passing end, advancing *text and *written by the
// characters actually stored.
void append(char **text, char *end, int *written, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void append(char **text, char *end, int *written, const char *format, ...) {
    // Once the buffer is full, later appends do nothing.
    if (*text >= end)
        return;
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the length the whole text would have needed, not what fitted.
    int n = vsnprintf(*text, static_cast<size_t>(end - *text), format, ap);
    va_end(ap);
    if (n < 0)
        return;
    // Clamps to what was stored before the NUL: with 5 bytes left, "1234567 " makes n 8, cut to 4,
    // so *text stops on the NUL and the next append can store only a NUL.
    n = std::min<int>(n, static_cast<int>(end - *text) - 1);
    *text += n;
    *written += n;
}

} // namespace

// Prints one column's value from *value and moves *value past it, so successive calls walk the
// columns of a row; it returns the characters written, and 0 on any null argument or a full
// buffer.
int c_print(const dd_column *column, const unsigned char **value, char **text, char *end) {
    int written = 0;
    if (!column || !value || !*value || !text || !*text || *text >= end)
        return 0;
    if (column->type == DD_COMPOSITE) {
        // The children share the value pointer, so each one continues where the previous child
        // ended.
        for (dd_column **c = column->children; c && *c; c++)
            written += c_print(*c, value, text, end);
        return written;
    }
    // A depth of 0 prints one element.
    int depth = std::max<int>(column->depth, 1);
    // The element width comes from the domain when there is one, otherwise from the column: a
    // length of 12 at depth 3 gives 4 bytes per element.
    int one = column->domain ? column->domain->length : column->length / depth;
    for (int i = 0; i < depth; i++) {
        const unsigned char *p = *value;
        switch (column->type) {
        case DD_BYTE:
        case DD_ENUM:
            append(text, end, &written, "%d ", p[0]);
            break;
        case DD_INT:
            // The value is stored big-endian and signed: bytes 0xFF 0xFE print -2.
            append(text, end, &written, "%d ", static_cast<int16_t>((p[0] << 8) | p[1]));
            break;
        case DD_LONG:
        case 8:
        case DD_UNSIGNED:
        case DD_VLONG:
        case DD_SET:
            // Four big-endian bytes read as a signed 32-bit value, so 0x00 0x00 0x00 0x07 prints
            // 7.
            append(text, end, &written, "%ld ",
                   static_cast<long>(static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                                          (uint32_t(p[2]) << 8) | p[3])));
            break;
        case DD_FLOAT:
            append(text, end, &written, "%f ", static_cast<double>(al_load_float(p)));
            break;
        case DD_DOUBLE:
            append(text, end, &written, "%f ", al_load_double(p));
            break;
        case DD_STRING:
        case DD_MBSTRING:
            // A string prints at most its element width and stops early at a NUL.
            append(text, end, &written, "'%.*s' ", one, reinterpret_cast<const char *>(p));
            break;
        case DD_DATE: {
            int32_t n = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                             (uint32_t(p[2]) << 8) | p[3]);
            char date[16];
            // The 32-bit day number is turned into text in the MMDDYYYY layout.
            al_date_to_text(n, "MMDDYYYY", date);
            append(text, end, &written, "%s ", date);
            break;
        }
        // Other types print nothing, but the value pointer still moves past their width.
        default:
            break;
        }
        *value += one;
    }
    return written;
}
