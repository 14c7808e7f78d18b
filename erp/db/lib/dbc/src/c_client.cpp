// Servers and sessions of the database client: connecting and identifying a server, attaching
// sessions, coded messages, view messages, dictionaries sent on demand, and the end of the
// process when a server connection is lost.
#include "al_init.h"
#include "al_log.h"
#include "al_psmode.h"
#include "al_strm.h"
#include "dbc.h"
#include "dbc_wire.h"
#include "ipc.h"
#include "qpd_dd.h"
#include "tabledef.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *const kModule = "C_CLIENT";

// Tracing to stderr is on only when the KDB_DEBUG trace bit is set.
bool tracing() { return (kdb_debug & KDB_DEBUG_TRACE) != 0; }

// Treats a null source as empty, copies at most room-1 bytes and always ends with a NUL, so room
// must be at least 1. For example, a 13-character user name in the 9-byte field keeps its first 8
// characters.
void copy_cut(char *dst, const char *src, size_t room) {
    size_t n = std::min(strlen(src ? src : ""), room - 1);
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

void close_streams(dbc_server *server) {
    if (server->in)
        sclose(server->in);
    if (server->out)
        sclose(server->out);
    // The pointers are cleared so that dbc_detach_server and later checks see a server with no
    // streams.
    server->in = server->out = nullptr;
}

int exe(dbc_server *server, int type, uint32_t s_id, int code, const char **msg, int *len) {
    // This is the one shared request buffer, so any request sent after this one overwrites the
    // reply read here.
    dbc_request *r = dbc_request_buffer();
    r->type = static_cast<uint8_t>(type);
    r->s_id = s_id;
    r->code = static_cast<uint32_t>(code);
    r->msg = *msg;
    // The length field is 16 bits, so a negative length becomes 0 and anything above 65535 is cut
    // to 65535.
    r->msglen = static_cast<uint16_t>(std::clamp(*len, 0, 65535));
    int result = dbc_request_send(server);
    if (result != 0) {
        // Only a trace is written here; kdb_errno still holds the error that dbc_request_send set.
        if (tracing())
            fprintf(stderr, type == EXE_SESSION ? "<- EXE_SESSION error %d\n" : "<- EXE_SYSTEM error %d\n",
                    kdb_errno);
        return -1;
    }
    // *msg and *len change only when the buffer holds a nonzero length after the send. *msg then
    // points into the buffer's reply area and stays valid only until the next request.
    if (r->msglen) {
        *msg = r->msg;
        *len = r->msglen;
        if (tracing())
            fprintf(stderr,
                    type == EXE_SESSION ? "<- EXE_SESSION answer len %d (%.*s)\n"
                                        : "<- EXE_SYSTEM answer len %d (%.*s)\n",
                    r->msglen, r->msglen, r->msg);
    }
    return 0;
}

} // namespace

[[noreturn]] void server_death() {
    // Installed as the streams' loss hook, so losing any server connection logs this message and
    // ends the whole process with status 1.
    Log_mesg(kModule, __LINE__, "server_death", 0, "%s", "Detected server disconnection");
    exit(1);
}

int dbc_exe_system(dbc_server *server, int code, const char **msg, int *len) {
    if (tracing())
        fprintf(stderr, "-> EXE_SYSTEM on server %x code %d msglen %d (%.*s)\n", server->number, code, *len,
                *len, *msg ? *msg : "");
    // System codes address the server itself, so the session id is 0.
    return exe(server, EXE_SYSTEM, 0, code, msg, len);
}

int dbc_exe_session(dbc_session *session, int code, const char **msg, int *len) {
    if (tracing())
        fprintf(stderr, "-> EXE_SESSION on server %#x s_id %d code %d msglen %d (%.*s)\n",
                session->server->number, session->s_id, code, *len, *len, *msg ? *msg : "");
    return exe(session->server, EXE_SESSION, session->s_id, code, msg, len);
}

int dbc_exe_session_all(int code, const char *msg, int len, int trans_id) {
    dbc_transaction *t = nullptr;
    // The loop does not stop at a match, so if two records share an id, the last one is used.
    for (dbc_transaction *x = dbc_transaction_list(); x; x = x->next)
        if (x->id == trans_id)
            t = x;
    if (!t) {
        Log_mesg(kModule, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.",
                 trans_id);
        kdb_errno = 518;
        return -1;
    }
    int result = 0;
    for (dbc_session *s = t->sessions; s; s = s->next_trans) {
        // Each session gets a fresh copy of the message and length, because exe may point them at
        // the previous session's reply.
        const char *m = msg;
        int l = len;
        // A failing session does not stop the others. The result is -1 if any failed, and
        // kdb_errno holds the last failure.
        if (dbc_exe_session(s, code, &m, &l) != 0)
            result = -1;
    }
    return result;
}

int dbc_attach_server(dbc_server *server) {
    // errno is cleared so that the failure trace shows only what ipc_open_server set.
    errno = 0;
    STRM *streams[2] = {nullptr, nullptr};
    const char *name = server->server ? server->server->name : "";
    if (ipc_open_server(name, streams, 1, 0, nullptr) != 0) {
        if (tracing())
            fprintf(stderr, "Client %s failed to connect %d\n", name, errno);
        return -1;
    }
    // The first stream is for reading replies and the second for sending requests.
    server->in = streams[0];
    server->out = streams[1];
    // Both streams get the hook, so a loss on either ends the process through server_death.
    ipc_control(server->in, IPC_CTL_LOSS_HOOK, reinterpret_cast<void *>(server_death));
    ipc_control(server->out, IPC_CTL_LOSS_HOOK, reinterpret_cast<void *>(server_death));
    // Once the streams are connected, the identification and ATT_SERVER follow in
    // dbc_server_handshake.
    return dbc_server_handshake(server);
}

int dbc_server_handshake(dbc_server *server) {
    // A fresh handshake allows requests again on a server record that was marked broken.
    server->broken = 0;
    const char *name = server->server ? server->server->name : "";

    // Identify the client: the porting-set mode, then the server's name and specification.
    unsigned char mode[4] = {0, 0, 0, static_cast<unsigned char>(al_psmode() ? 144 : 156)};
    // The four-byte message carries the porting-set mode in its last byte, and system code 5 sends
    // it.
    const char *msg = reinterpret_cast<const char *>(mode);
    int len = 4;
    if (dbc_exe_system(server, 5, &msg, &len) != 0) {
        int saved = kdb_errno;
        // Detaching sends its own request, which may overwrite kdb_errno, so the handshake's error
        // is saved and restored around it.
        dbc_detach_server(server);
        kdb_errno = saved;
        return -1;
    }
    std::string ident;
    // The identification is one length byte, the name cut to 255 bytes, then the specification
    // text cut to DBC_REPLY_SIZE bytes. For example, a name "kdb1" gives the bytes 4, k, d, b, 1,
    // followed by the specs.
    size_t n = std::min<size_t>(strlen(name), 255);
    ident += static_cast<char>(n);
    ident.append(name, n);
    const char *specs = server->server && server->server->specs ? server->server->specs : "";
    ident.append(specs, std::min<size_t>(strlen(specs), DBC_REPLY_SIZE));
    msg = ident.data();
    len = static_cast<int>(ident.size());
    dbc_exe_system(server, 6, &msg, &len);

    dbc_request *r = dbc_request_buffer();
    r->type = ATT_SERVER;
    // Only the low byte of the candidate's type is sent. A record without a candidate sends 0.
    r->server_type = static_cast<uint8_t>(server->server ? server->server->type & 0xff : 0);
    r->fformat = 2;
    // The user field holds 8 characters and a NUL.
    copy_cut(r->user, dbc_user_name(), sizeof r->user);
    if (tracing())
        fprintf(stderr, "-> ATT_SERVER: name '%s' type %d fformat %d\n", name, r->server_type, r->fformat);
    if (dbc_request_send(server) != 0) {
        int saved = kdb_errno;
        if (tracing())
            fprintf(stderr, "<- ATT_SERVER failed error %d => do detach\n", saved);
        dbc_detach_server(server);
        kdb_errno = saved;
        return -1;
    }
    // The reply's process id, session limit and level are kept on the server record. Traces and
    // dictionary sends show the level.
    server->pid = static_cast<int32_t>(r->pid);
    server->session_limit = static_cast<int32_t>(r->session_limit);
    server->level = r->level;
    if (tracing())
        fprintf(stderr, "<- ATT_SERVER ok: id %x pid %d sessions %d level %#o\n", server->number, server->pid,
                server->session_limit, server->level);
    if (kdb_debug & KDB_DEBUG_DUMP)
        dbc_dump_servers("attach server", server->number);
    return 0;
}

int dbc_detach_server(dbc_server *server) {
    if (tracing())
        fprintf(stderr, "-> DET_SERVER %x\n", server->number);
    int result = 0;
    // DET_SERVER is sent only while both streams are open and the server is not marked broken. The
    // streams are closed in every case, and the result is the send's result.
    if (server->in && server->out && !server->broken) {
        dbc_request_buffer()->type = DET_SERVER;
        result = dbc_request_send(server);
    }
    close_streams(server);
    return result;
}

int dbc_attach_session(dbc_session *session) {
    dbc_request *r = dbc_request_buffer();
    r->type = ATT_SESSION;
    // The transaction name is cut to 15 characters. A session without a transaction sends an empty
    // name.
    copy_cut(r->trans_name, session->trans ? session->trans->name : "", sizeof r->trans_name);
    if (tracing())
        fprintf(stderr, "-> ATT_SESSION trans_id %d name '%s' on server %x\n",
                session->trans ? session->trans->id : 0, r->trans_name, session->server->number);
    if (dbc_request_send(session->server) != 0) {
        if (tracing())
            fprintf(stderr, "<- ATT_SESSION on server %x failed, error %d\n", session->server->number,
                    kdb_errno);
        return -1;
    }
    // The server assigns the session id in its reply, and every later request for this session
    // carries it.
    session->s_id = r->s_id;
    if (tracing())
        fprintf(stderr, "<- ATT_SESSION ok s_id %d on server %x\n", session->s_id, session->server->number);
    return 0;
}

int dbc_detach_session(dbc_session *session) {
    if (tracing())
        fprintf(stderr, "-> DET_SESSION t_id %d s_id %d server %x\n", session->trans ? session->trans->id : 0,
                session->s_id, session->server->number);
    dbc_request *r = dbc_request_buffer();
    r->type = DET_SESSION;
    r->s_id = session->s_id;
    // On failure the session keeps its id, and the caller gets -1 with kdb_errno from the send.
    if (dbc_request_send(session->server) != 0)
        return -1;
    if (tracing())
        fprintf(stderr, "<- DET_SESSION s_id %d ok on server %x\n", session->s_id, session->server->number);
    return 0;
}

int dbc_sql_message(dbc_server *server, dbc_session *session, void *view, void *sdr, uint32_t *view_id,
                    void *area) {
    dbc_request *r = dbc_request_buffer();
    r->type = SQL_MESSAGE;
    r->view_id = *view_id;
    r->s_id = session->s_id;
    r->view = view;
    r->sdr = sdr;
    r->reply_area = area;
    // A view id of 0 asks the server for a new view. Only then is the id from the reply written
    // back; a nonzero id stays as the caller gave it.
    uint32_t was = *view_id;
    if (tracing())
        fprintf(stderr, "-> SQL_MESSAGE: do sql_function on view %x from session %x\n", was, session->number);
    int result = dbc_request_send(server);
    if (result == 0 && was == 0)
        *view_id = r->view_id;
    if (tracing())
        fprintf(stderr, "<- SQL_MESSAGE returns %d view_id %d (was %d)\n", result, r->view_id, was);
    return result;
}

int dbc_dd_info_table(dbc_session *session, dd_table *table, int company) {
    dbc_server *server = session->server;
    if (tracing())
        fprintf(stderr, "-> DD_INFO_TABLE: send DD of %s compnr %03d to server %x level %#o\n", table->name,
                company, server->number, server->level);
    dbc_request *r = dbc_request_buffer();
    r->type = DD_INFO_TABLE;
    r->s_id = session->s_id;
    r->table = table;
    // The company number is sent in 16 bits.
    r->compnr = static_cast<uint16_t>(company);
    return dbc_request_send(server);
}

int dbc_send_missing_dds(dbc_session *session, int count, const unsigned char *list, int company) {
    for (int i = 0; i < count; i++) {
        // Each entry takes 10 bytes: an 8-byte table name, then the company with its most
        // significant byte first. For example, the bytes 0x01 0x2C give company 300.
        const unsigned char *e = list + 10 * i;
        char name[9];
        memcpy(name, e, 8);
        name[8] = '\0';
        int c = company < 0 ? (e[8] << 8) | e[9] : company;
        int previous = get_dd_mode();
        // A name starting with an upper-case letter is looked up in lower case under dictionary
        // mode 3; other names use mode 1.
        bool upper = isupper(static_cast<unsigned char>(name[0])) != 0;
        if (upper)
            name[0] = static_cast<char>(tolower(static_cast<unsigned char>(name[0])));
        set_dd_mode(upper ? 3 : 1);
        dd_table *t = srdd(name);
        int result = 0;
        if (!t) {
            // The original capital is restored before logging, so the message shows the name as
            // the server sent it.
            if (upper)
                name[0] = static_cast<char>(toupper(static_cast<unsigned char>(name[0])));
            Log_mesg(kModule, __LINE__, "NO DD", 0, "Tname '%s' not found\n", name);
            kdb_errno = 513;
            result = -1;
        } else if (tabledef_serves(name, session->server->server)) {
            if (dbc_dd_info_table(session, t, c) != 0) {
                Log_mesg(kModule, __LINE__, "Sending DD", 0, "Sending DD '%s' failed\n", t->name);
                result = -1;
            }
        } else if (tracing()) {
            fprintf(stderr, "-- DD_INFO_TABLE: no send DD of %s to server %x level %#o\n", name,
                    session->server->number, session->server->level);
        }
        // The earlier dictionary mode is restored before a failure returns. A previous mode of 0
        // is restored as 1.
        set_dd_mode(previous == 0 ? 1 : previous);
        // The loop stops at the first entry that fails, so the entries after it are not sent.
        if (result != 0)
            return -1;
    }
    return 0;
}

int dbc_exe_update(dbc_session *session, const dbc_update *updates, int count) {
    if (tracing())
        fprintf(stderr, "-> EXE_UPDATE on server %x s_id %d tables %d\n", session->server->number,
                session->s_id, count);
    dbc_request *r = dbc_request_buffer();
    r->type = EXE_UPDATE;
    r->s_id = session->s_id;
    r->updates = updates;
    // The table count is sent in 16 bits, so it is clamped to the range 0 to 65535.
    r->nupdates = static_cast<uint16_t>(std::clamp(count, 0, 65535));
    int result = dbc_request_send(session->server);
    if (result != 0 && tracing())
        fprintf(stderr, "<- EXE_UPDATE error %d\n", kdb_errno);
    return result;
}
