// C_COMMU, the request sender: one request buffer and one reply area per process, every request written,
// flushed and answered in turn, with the timing log line of each.
#include "al_chkpnt.h"
#include "al_init.h"
#include "dbc.h"
#include "dbc_wire.h"

#include <cstdio>
#include <unistd.h>

namespace {

dbc_request g_request;
char g_reply[DBC_REPLY_SIZE];
char g_trace_name[32];

} // namespace

dbc_request *dbc_request_buffer() { return &g_request; }

char *dbc_reply_area() { return g_reply; }

int dbc_request_send(dbc_server *server) {
    dbc_request *r = &g_request;
    if (!server || server->broken || !server->in || !server->out) {
        kdb_errno = 215;
        return -1;
    }
    if (!g_trace_name[0])
        snprintf(g_trace_name, sizeof g_trace_name, "db.%d", static_cast<int>(getpid()));
    int started = 0;
    if (dbc_write_request(r, server->out, &started) != 0) {
        if (started)
            server->broken = 1; // part of a request went out: the conversation is out of step
        return -1;
    }
    sflush(server->out);
    struct tm_stamp stamp;
    tm_stamp(&stamp);
    int in_step = 1;
    int result = dbc_read_reply(r, server->in, &in_step);
    if (!in_step)
        server->broken = 1;
    tm_log(&stamp, g_trace_name, "DBC request type %2d: retval = %d", r->type, static_cast<int>(r->retval));
    if (result != 0)
        return -1;
    kdb_errno = static_cast<int>(r->retval);
    return r->retval ? -1 : 0;
}
