// Opening a table for a company into a cursor: each column request is matched with its
// dictionary column and becomes a descriptor of where and how its value is delivered.
#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "dbc.h"
#include "qpd_dd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Module tag passed to Log_mesg with each message this file logs.
const char *const kModule = "C_OPEN";
// Counter behind cursor numbers; it is shared by every transaction and only grows, so the first
// cursor opened gets 1 and numbers are never reused.
int g_cursor_numbers = 0;

// Dates, unsigned, long values and sets are handled as 4-byte integers, enumerations as bytes.
int storage_type(int type) {
    switch (type) {
    case DD_DATE:
    case DD_UNSIGNED:
    case DD_VLONG:
    case DD_SET:
        return DD_LONG;
    case DD_ENUM:
        return DD_BYTE;
    default:
        return type;
    }
}

// Equal codes always match, and so does any pair within the codes 1 to 3 or within 4 and 5; the
// codes are compared after storage_type, so a date column requested as a long compares DD_LONG
// with DD_LONG.
bool compatible(int a, int b) {
    return a == b || (a >= 1 && a <= 3 && b >= 1 && b <= 3) || (a >= 4 && a <= 5 && b >= 4 && b <= 5);
}

void free_cursor(kdb_cursor *c) {
    if (c->columns)
        mem_free(c->columns);
    mem_free(c);
}

} // namespace

// Returns 0 with *out set, or -1 with kdb_errno set and *out untouched; an invalid trans_id fails
// with the 518 that dbc_find_transaction sets.
int kdb_open(kdb_cursor **out, const char *name, uint16_t company, kdb_column *requests, int count,
             int trans_id) {
    if (!name || !*name) {
        kdb_errno = 215;
        Log_mesg(kModule, __LINE__, "No table-name", 0, "%s", "No table-name specified");
        return -1;
    }
    dd_table *t = srdd(name);
    if (!t) {
        kdb_errno = 513;
        Log_mesg(kModule, __LINE__, "No DD", 0, "No DD found for %s", name);
        return -1;
    }
    dbc_transaction *trans = dbc_find_transaction(trans_id);
    if (!trans)
        return -1;
    // MEM_ZERO leaves columns, ncolumns and compnr null or zero, so free_cursor can test columns
    // and an open without requests has no descriptors.
    auto *c = static_cast<kdb_cursor *>(
        mem_alloc(sizeof(kdb_cursor), MEM_GENERAL | MEM_FREEABLE | MEM_ZERO, nullptr));
    if (!c) {
        kdb_errno = 501;
        return -1;
    }
    c->requests = requests;
    if (requests && count > 0) {
        c->columns = static_cast<kdb_coldesc *>(mem_alloc(count * static_cast<int>(sizeof(kdb_coldesc)),
                                                          MEM_GENERAL | MEM_FREEABLE | MEM_ZERO, nullptr));
        if (!c->columns) {
            free_cursor(c);
            kdb_errno = 501;
            return -1;
        }
        for (int i = 0; i < count; i++) {
            kdb_column &rq = requests[i];
            // A request without a destination ends the list early: asking for two requests when
            // the second is all zero fails with 503, and the descriptors already built go with the
            // cursor.
            if (!rq.dest) {
                free_cursor(c);
                kdb_errno = 503;
                return -1;
            }
            // The name field need not hold a NUL, so it is copied with one added before strchr and
            // logging read it.
            char full[sizeof rq.name + 1];
            memcpy(full, rq.name, sizeof rq.name);
            full[sizeof rq.name] = '\0';
            const char *dot = strchr(full, '.');
            // A qualified name is looked up by the part after its first dot, so "tcmcs010.cuno"
            // finds column "cuno"; the table part is not checked against t.
            dd_column *col = dd_column_in_table(t, dot ? dot + 1 : full);
            if (!col) {
                Log_mesg(kModule, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", full);
                free_cursor(c);
                kdb_errno = 504;
                return -1;
            }
            int dd = storage_type(col->type), want = storage_type(rq.type);
            // Composite columns are refused even when the types match; they have children rather
            // than a single stored value.
            if (col->type == DD_COMPOSITE || !compatible(dd, want)) {
                free_cursor(c);
                kdb_errno = 504;
                return -1;
            }
            kdb_coldesc &d = c->columns[i];
            d.dest = rq.dest;
            // Strings deliver at most the column's length: a request of 10 bytes on a 6-byte
            // column gets size 6, while other types keep the requested size.
            d.size = (col->type == DD_STRING || col->type == DD_MBSTRING)
                         ? std::min<uint16_t>(rq.size, col->length)
                         : rq.size;
            d.offset = col->offset;
            d.dd_type = static_cast<uint8_t>(dd);
            d.req_type = static_cast<uint8_t>(want);
            // Array depth is capped by the column's own depth.
            d.depth = static_cast<uint8_t>(std::min<int>(rq.depth, col->depth));
            // Only float and double columns with a domain take digits and rounding; the others
            // keep the zeroed values.
            if ((col->type == DD_FLOAT || col->type == DD_DOUBLE) && col->domain) {
                d.digits = col->domain->diga;
                d.rounding = col->domain->rn;
            }
            // The column stored four bytes past the row length (the company-number column in the
            // tests) is remembered as compnr; if several requests name it, the last one wins.
            if (col->offset == t->rowlen + 4)
                c->compnr = &d;
        }
        c->ncolumns = count;
    }
    c->table = t;
    c->trans = trans;
    c->company = company;
    // The new cursor goes to the head of its transaction's list, which kdb_logoff empties by
    // closing cursors from the head.
    c->number = ++g_cursor_numbers;
    c->next = trans->cursors;
    trans->cursors = c;
    if (kdb_debug >= KDB_DEBUG_OPEN)
        fprintf(stderr, "kdb_open       on %8s company %03d (cursor %08x)\n", t->name, company, c->number);
    *out = c;
    return 0;
}
