// C_CLOSE: closing a cursor; it leaves its transaction's open tables and is freed.
#include "al_alloc.h"
#include "dbc.h"
#include "qpd_dd.h"

#include <cstdio>

// Returns 0 whether or not a cursor was given; once it returns the cursor and its column block are
// freed, so the caller must drop every pointer to them.
int kdb_close(kdb_cursor *cursor) {
    if (!cursor)
        return 0;
    if (kdb_debug >= KDB_DEBUG_OPEN)
        fprintf(stderr, "kdb_close      on %8s             (cursor %08x)\n",
                cursor->table ? cursor->table->name : "", cursor->number);
    if (cursor->trans) {
        // The walk keeps the address of each link, so unlinking the head and an inner cursor is
        // the same assignment; a cursor missing from the list is left out of it.
        for (kdb_cursor **l = &cursor->trans->cursors; *l; l = &(*l)->next) {
            if (*l == cursor) {
                *l = cursor->next;
                break;
            }
        }
    }
    if (cursor->columns)
        mem_free(cursor->columns);
    mem_free(cursor);
    return 0;
}
