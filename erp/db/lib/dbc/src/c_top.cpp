// The top of the database client: logon and logoff, transactions numbered 1 to 255 and named,
// and the session of a transaction on the server of a driver.
#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "al_psmode.h"
#include "al_wutil.h"
#include "c_resrce.h"
#include "dbc.h"
#include "qp.h"
#include "tabledef.h"

#include <cstdio>
#include <cstring>

// Debug bit mask, set from the kdb_debug resource only when that resource is positive; kdb_open
// traces when it reaches KDB_DEBUG_OPEN.
int kdb_debug = 0;

namespace {

const char *const kModule = "C_TOP";

// Set by a successful logon; kdb_logoff leaves it set, so a second logon fails with 502 until
// dbc_reset_for_test clears it.
bool g_logged_on = false;
// Eight characters and a NUL: "averylongname" is kept as "averylon".
char g_user[9];
unsigned char g_ids[32]; // bit n: transaction id n in use (LSB first in each byte)
// Transaction records survive kdb_trans_end, so ending and restarting an id reuses its record and
// sessions.
dbc_transaction *g_transactions = nullptr;
dbc_server *g_servers = nullptr;
// One counter numbers both servers and sessions: server 1, session 2, then a second server 3 and
// its session 4.
int g_numbers = 0;

// The range check comes first, so ids such as 0, 256 and -1 never index g_ids; id 9 tests bit 1 of
// byte 1.
bool id_in_use(int id) { return id >= 1 && id <= 255 && (g_ids[id / 8] & (1u << (id % 8))); }
// No range check here; callers pass only ids from 1 to 255.
void set_id(int id, bool on) {
    if (on)
        g_ids[id / 8] = static_cast<unsigned char>(g_ids[id / 8] | (1u << (id % 8)));
    else
        g_ids[id / 8] = static_cast<unsigned char>(g_ids[id / 8] & ~(1u << (id % 8)));
}

// Zeroed, so every pointer and count of a new record starts null or 0; returns null when
// allocation fails.
template <typename T> T *new_record() {
    auto *r = static_cast<T *>(mem_alloc(sizeof(T), MEM_GENERAL | MEM_FREEABLE | MEM_ZERO, nullptr));
    return r;
}

// Linear search of the record list; null when the id has never had a record.
dbc_transaction *record_of(int id) {
    for (dbc_transaction *t = g_transactions; t; t = t->next)
        if (t->id == id)
            return t;
    return nullptr;
}

// New records go to the head of g_transactions.
dbc_transaction *new_transaction(int id) {
    auto *t = new_record<dbc_transaction>();
    if (!t) {
        kdb_errno = 501;
        return nullptr;
    }
    t->id = id;
    t->next = g_transactions;
    g_transactions = t;
    return t;
}

// Logs the bad id and sets kdb_errno 518 for the caller's -1 or null.
void invalid_id(int id) {
    Log_mesg(kModule, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", id);
    kdb_errno = 518;
}

// Unlinks a session from a list chained through next; false (with the warning) when it is not
// there.
bool unlink_session(dbc_session **head, dbc_session *dbc_session::*next, dbc_session *s,
                    const char *warning) {
    // A null head, as for a session with no transaction, falls straight through to the warning and
    // 215.
    for (dbc_session **l = head; l && *l; l = &((*l)->*next)) {
        if (*l == s) {
            *l = s->*next;
            return true;
        }
    }
    Log_mesg(kModule, __LINE__, "Remove session", 0, "%s", warning);
    kdb_errno = 215;
    return false;
}

// The views are ended before the detach, and the server's count drops even when the detach fails;
// that failure is only passed back.
int destroy_session(dbc_session *s) {
    // The views of the session: their queued closes go out now, their records go.
    dbv_session_ending(s);
    int result = dbc_detach_session(s);
    s->server->nsessions--;
    mem_free(s);
    return result;
}

// A new session of the transaction on the server, attached there.
dbc_session *add_session(dbc_transaction *t, dbc_server *server) {
    // The attach happens before the session is linked, so a failed attach leaves neither list
    // holding a freed record.
    auto *s = new_record<dbc_session>();
    if (!s) {
        kdb_errno = 501;
        return nullptr;
    }
    s->trans = t;
    s->server = server;
    s->number = ++g_numbers;
    if (dbc_attach_session(s) != 0) {
        mem_free(s);
        return nullptr;
    }
    s->next_server = server->sessions;
    server->sessions = s;
    server->nsessions++;
    s->next_trans = t->sessions;
    t->sessions = s;
    return s;
}

} // namespace

const char *dbc_user_name() { return g_user; }
dbc_server *dbc_server_list() { return g_servers; }
dbc_transaction *dbc_transaction_list() { return g_transactions; }

// Resources are loaded before the driver is chosen and before the company mapping; the flag is set
// only at the end, so a failed logon leaves the client logged off and detached.
int kdb_logon(const char *user) {
    if (g_logged_on) {
        kdb_errno = 502;
        return -1;
    }
    snprintf(g_user, sizeof g_user, "%s", user ? user : "");
    // Transaction ids start unused at every logon.
    memset(g_ids, 0, sizeof g_ids);
    if (!determine_psmode()) {
        Log_mesg(kModule, __LINE__, "kdb_logon", 0, "%s", "Could not determine portingset mode");
        return -1;
    }
    dbc_load_resources();
    const dbc_resource_values *res = dbc_resources();
    if (res->kdb_driver[0])
        tabledef_set_server(res->kdb_driver);
    if (kdb_debug)
        fprintf(stderr, al_psmode() ? "Portingset mode: 6.1b\n" : "Portingset mode: 6.1c\n");
    if (dbc_load_company_mapping() != 0) {
        Log_mesg(kModule, __LINE__, "Company number mapping", 0, "%s",
                 "Company number mapping could not be initialised");
        return -1;
    }
    qp_init_trace();
    g_logged_on = true;
    dbc_set_attached(1);
    return 0;
}

// Failures to unlink, detach or free are collected into -1, but teardown always runs to the end.
int kdb_logoff() {
    if (!g_logged_on) {
        kdb_errno = 508;
        return -1;
    }
    int result = 0;
    for (dbc_transaction *t = g_transactions; t; t = t->next) {
        while (dbc_session *s = t->sessions) {
            t->sessions = s->next_trans;
            s->trans = nullptr;
            // Each session is unlinked from its server's list before it is freed, so the server
            // pass below cannot reach it again.
            if (!unlink_session(&s->server->sessions, &dbc_session::next_server, s,
                                "Warning: Session not in server's list."))
                result = -1;
            if (destroy_session(s) != 0)
                result = -1;
        }
        // Each kdb_close has to remove its cursor from t->cursors, or this loop would not end.
        while (kdb_cursor *c = t->cursors)
            kdb_close(c);
    }
    // Catches sessions still on a server's list and then detaches and frees each server.
    for (dbc_server *server = g_servers; server;) {
        while (dbc_session *s = server->sessions) {
            server->sessions = s->next_server;
            if (!unlink_session(s->trans ? &s->trans->sessions : nullptr, &dbc_session::next_trans, s,
                                "Warning: Session not in transaction's list."))
                result = -1;
            if (destroy_session(s) != 0)
                result = -1;
        }
        if (dbc_detach_server(server) != 0)
            result = -1;
        dbc_server *next = server->next;
        mem_free(server);
        server = next;
    }
    g_servers = nullptr;
    for (dbc_transaction *t = g_transactions; t;) {
        dbc_transaction *next = t->next;
        mem_free(t);
        t = next;
    }
    g_transactions = nullptr;
    memset(g_ids, 0, sizeof g_ids);
    return result;
}

// Takes the lowest free id; when all 255 are in use it returns 0 without setting kdb_errno.
int kdb_trans_start(const char *name) {
    int id = 1;
    while (id <= 255 && id_in_use(id))
        id++;
    if (id > 255)
        return 0;
    dbc_transaction *t = record_of(id);
    if (!t && !(t = new_transaction(id)))
        return 0;
    set_id(id, true);
    const char *text = name ? name : "";
    // Names are kept to 15 characters and a NUL, so "a name longer than fifteen" is stored as "a
    // name longer t".
    char stored[16];
    snprintf(stored, sizeof stored, "%s", text);
    // Sessions hear of a rename only when the stored name changes, and they get the full
    // untruncated text; restarting an id under the same name sends nothing.
    if (strcmp(stored, t->name) != 0) {
        memcpy(t->name, stored, sizeof stored);
        if (t->sessions)
            dbc_exe_session_all(2, text, static_cast<int>(strlen(text)), id);
    }
    t->active = 1;
    t->timeout = 0;
    return id;
}

// Freeing the id keeps the record and its sessions for the id's next start.
int kdb_trans_end(int id) {
    if (!id_in_use(id)) {
        invalid_id(id);
        return -1;
    }
    set_id(id, false);
    if (dbc_transaction *t = record_of(id))
        t->active = 0;
    return 0;
}

// Only ids in use are accepted; a missing record is created, and null then means 518 or 501.
dbc_transaction *dbc_find_transaction(int id) {
    if (!id_in_use(id)) {
        invalid_id(id);
        return nullptr;
    }
    dbc_transaction *t = record_of(id);
    return t ? t : new_transaction(id);
}

// Looks in three places in turn: the transaction's own session whose server has an equal driver
// list, then an existing server with that list and room below its session limit, and finally a new
// server for each candidate along or_next.
int dbc_find_session(driver_node *driver, int trans_id, dbc_session **session, dbc_server **server, int) {
    dbc_transaction *t = dbc_find_transaction(trans_id);
    if (!t || !driver)
        return -1;
    for (dbc_session *s = t->sessions; s; s = s->next_trans) {
        if (s->server->driver && tabledef_lists_differ(s->server->driver, driver) == 0) {
            *session = s;
            *server = s->server;
            return 0;
        }
    }
    for (dbc_server *sv = g_servers; sv; sv = sv->next) {
        if (!sv->driver || tabledef_lists_differ(sv->driver, driver) != 0 ||
            sv->nsessions >= sv->session_limit)
            continue;
        dbc_session *s = add_session(t, sv);
        if (!s)
            return -1;
        *session = s;
        *server = sv;
        return 0;
    }
    // A new server: the candidates in order until one attaches a session.
    for (driver_node *candidate = driver; candidate; candidate = candidate->or_next) {
        auto *sv = new_record<dbc_server>();
        if (!sv) {
            kdb_errno = 501;
            return -1;
        }
        // The whole driver list, not the candidate, is stored, so later searches compare the same
        // list whichever candidate answered.
        sv->driver = driver;
        sv->server = candidate->server;
        sv->number = ++g_numbers;
        // A server that cannot be attached is dropped, and the next candidate is tried.
        if (dbc_attach_server(sv) != 0) {
            mem_free(sv);
            continue;
        }
        sv->next = g_servers;
        g_servers = sv;
        dbc_session *s = add_session(t, sv);
        if (s) {
            *session = s;
            *server = sv;
            return 0;
        }
        // kdb_errno is saved so the session's attach failure is reported rather than anything the
        // detach sets.
        int saved = kdb_errno;
        g_servers = sv->next;
        dbc_detach_server(sv);
        mem_free(sv);
        kdb_errno = saved;
    }
    // Every candidate failed, or there were none.
    return -1;
}

void dbc_compnr_reset_for_test();

// Puts every global back to its state before logon, including the logged-on flag; the records in
// the old lists are not visited.
void dbc_reset_for_test() {
    g_logged_on = false;
    g_user[0] = '\0';
    memset(g_ids, 0, sizeof g_ids);
    g_transactions = nullptr;
    g_servers = nullptr;
    g_numbers = 0;
    kdb_debug = 0;
    dbc_set_attached(0);
    dbc_compnr_reset_for_test();
    dbc_resources_reset_for_test();
}
