// The server list of the database client, with the sessions and open tables of each server, on
// standard error (KDB_DEBUG bit 1).
#include "dbc.h"
#include "qpd_dd.h"
#include "tabledef.h"

#include <cstdio>
#include <cstring>
#include <vector>

void dbc_dump_servers(const char *title, int number) {
    fprintf(stderr, "***************** %s %d **************\n", title ? title : "", number);
    for (const dbc_server *sv = dbc_server_list(); sv; sv = sv->next) {
        fprintf(stderr, "--- server %#x, type %d, sessions %d ---\n", sv->number,
                sv->server ? static_cast<int>(sv->server->type & 0xff) : 0, sv->nsessions);
        for (const dbc_session *s = sv->sessions; s; s = s->next_server) {
            const dbc_transaction *t = s->trans;
            fprintf(stderr, "{[%d] ", t ? t->id : 0);
            std::vector<const dd_table *> tables;
            for (const kdb_cursor *c = t ? t->cursors : nullptr; c; c = c->next) {
                bool seen = false;
                for (const dd_table *x : tables)
                    seen = seen || x == c->table;
                if (!seen)
                    tables.push_back(c->table);
            }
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
