// The ERP database client: logon, transactions, tables opened into cursors, company-number
// mapping, and the request protocol with the ERP database servers (servers and sessions,
// coded messages, dictionaries sent on demand, column permissions).
#pragma once

#include <cstdint>
#include <vector>

struct STRM;
struct db_server;
struct driver_node;
struct dd_table;
struct dd_column;

// Request types.
#define ATT_SERVER 0
#define DET_SERVER 1
#define ATT_SESSION 2
#define DET_SESSION 3
#define EXE_SESSION 6
#define EXE_SYSTEM 7
#define DD_INFO_TABLE 8
#define SQL_MESSAGE 10
#define EXE_UPDATE 11
#define DBC_REQUEST_TYPES 13

#define DBC_REPLY_SIZE 4096  // the area of every reply block
#define DBC_TEXT_LIMIT 65536 // a text of a reply must end within this many bytes
#define DBC_MISSING_MAX 256  // entries of a 513 list that are kept
#define DBC_PERMISSION_MARK 65534
#define DBC_PERMISSION_END (-3)

// KDB_DEBUG bits.
#define KDB_DEBUG_DUMP 1
#define KDB_DEBUG_TRACE 2
#define KDB_DEBUG_OPEN 128

struct dbc_session;
struct dbc_transaction;
struct kdb_cursor;

struct dbc_server {
    dbc_server *next;
    dbc_session *sessions;
    int32_t session_limit;
    int32_t nsessions;
    int32_t pid;
    driver_node *driver; // the descriptor it was attached for (with its alternatives)
    db_server *server;   // the candidate that answered
    STRM *in;
    STRM *out;
    uint32_t level;
    int broken; // a reply could not be read in step: no request is sent any more
    int number; // shown in traces in place of an address
};

struct dbc_session {
    dbc_session *next_server;
    dbc_session *next_trans;
    dbc_transaction *trans;
    dbc_server *server;
    uint32_t s_id;
    int number;
};

struct dbc_transaction {
    dbc_transaction *next;
    dbc_session *sessions;
    kdb_cursor *cursors;
    int id;
    char name[16];
    int active;
    int timeout; // seconds; 0 at every start
};

// One table's buffered updates of an EXE_UPDATE request: the rows in a result data set of the
// query processor, sent in its transfer form.
struct rds;
struct dbc_update {
    char table[8];
    uint16_t company;
    rds *rows;
};

// The one request buffer; its fields are overwritten by every request.
struct dbc_request {
    uint8_t type;
    uint32_t retval;
    uint32_t s_id;
    uint32_t code;
    uint16_t msglen;
    const char *msg; // the message sent; after a reply with a block, the block (in the reply area)
    uint32_t view_id;
    void *view; // the view layer's records, handed to its writer and reader
    void *sdr;
    void *reply_area; // where the view layer's reader stores what it must keep
    dd_table *table;
    uint16_t compnr;
    char user[9];
    char trans_name[16];
    uint8_t server_type;
    uint16_t fformat;
    uint32_t session_limit, pid, level;
    uint8_t reply_byte;
    // Fields of the request types 4, 5, 9 and 12, which nothing in this system sends.
    uint32_t arg[6];
    uint16_t word;
    char text1[256];
    char text2[256];
    uint32_t reply_value;
    uint32_t missing_count; // a 513 answer: the entries announced (those beyond the area are dropped)
    unsigned char missing[DBC_MISSING_MAX * 10];
    // EXE_UPDATE: the tables sent, and a 520 answer (error number, table, company, text).
    const dbc_update *updates;
    uint16_t nupdates;
    uint32_t update_errno;
    char update_table[9];
    uint16_t update_company;
    char update_text[DBC_REPLY_SIZE];
};

// A column request of kdb_open; a destination of 0 ends the list.
struct kdb_column {
    void *dest;
    uint16_t size;
    uint16_t depth;
    char name[18]; // table.field
    uint8_t type;  // a DD type
};

// A column descriptor built by kdb_open.
struct kdb_coldesc {
    void *dest;
    uint16_t size;
    uint16_t offset;
    uint8_t dd_type;
    uint8_t req_type;
    uint8_t depth;
    uint8_t digits;
    uint8_t rounding;
};

struct kdb_cursor {
    kdb_cursor *next;
    dd_table *table;
    dbc_transaction *trans;
    kdb_column *requests;
    kdb_coldesc *columns;
    kdb_coldesc *compnr;
    int ncolumns;
    uint16_t company;
    int number;
};

// The resources of the database layer (lib/defaults/db_resource and the environment).
struct dbc_resource_values {
    int32_t ssts_set_rows;
    int32_t kdb_max_server_schedule;
    int32_t rds_full;
    int32_t tt_sql_trace;
    int32_t kdb_debug;
    int32_t dbcinit;
    char kdb_driver[256];
};

// ---- Logon, transactions, tables ----
int kdb_logon(const char *user);
int kdb_logoff();
int kdb_trans_start(const char *name);
int kdb_trans_end(int id);
int kdb_open(kdb_cursor **out, const char *table, uint16_t company, kdb_column *requests, int count,
             int trans_id);
int kdb_close(kdb_cursor *cursor);
int dbc_find_session(driver_node *driver, int trans_id, dbc_session **session, dbc_server **server,
                     int flags);
// The transaction of an id: 518 for an id not in use; a known id without a record gets one.
dbc_transaction *dbc_find_transaction(int id);

extern int kdb_debug; // the KDB_DEBUG flags
const dbc_resource_values *dbc_resources();
const char *dbc_user_name();
dbc_server *dbc_server_list();
dbc_transaction *dbc_transaction_list();

// ---- Company-number mapping ----
struct dbc_company_entry {
    uint16_t company;
    std::vector<uint16_t> numbers; // the companies that read this company's data
};
int dbc_map_company(const char *table, int company);
// The table's mapping as DD_INFO_TABLE sends it, head first; the number of entries.
int dbc_company_list(const char *table, std::vector<dbc_company_entry> &list);
// Loads lib/compnr6.1 (once): 0, or -1 when it cannot be read.
int dbc_load_company_mapping();

// ---- Request protocol ----
dbc_request *dbc_request_buffer();
int dbc_request_send(dbc_server *server);
// Reads the reply of the buffer's request from a stream: 0, -1 with kdb_errno (the reply's
// retval is left in the buffer). *in_step is cleared when the reply cannot be read in step.
int dbc_read_reply(dbc_request *request, STRM *in, int *in_step);
int dbc_attach_server(dbc_server *server);
// The identification and ATT_SERVER on a server whose streams are connected (the second half of
// dbc_attach_server).
int dbc_server_handshake(dbc_server *server);
int dbc_detach_server(dbc_server *server);
int dbc_attach_session(dbc_session *session);
int dbc_detach_session(dbc_session *session);
int dbc_exe_session(dbc_session *session, int code, const char **msg, int *len);
int dbc_exe_system(dbc_server *server, int code, const char **msg, int *len);
int dbc_exe_session_all(int code, const char *msg, int len, int trans_id);
int dbc_sql_message(dbc_server *server, dbc_session *session, void *view, void *sdr, uint32_t *view_id,
                    void *area);
int dbc_dd_info_table(dbc_session *session, dd_table *table, int company);
// Sends buffered table updates of a session (EXE_UPDATE): 0, or -1 with the server's answer in
// kdb_errno (513 with the missing dictionaries, 520 with the error in the request buffer).
int dbc_exe_update(dbc_session *session, const dbc_update *updates, int count);
// Sends the dictionaries of a missing list: count entries of 8 bytes table name and u16 company
// (most significant first); a negative company takes each entry's own.
int dbc_send_missing_dds(dbc_session *session, int count, const unsigned char *list, int company);
[[noreturn]] void server_death();

// The view layer's writer of a database-view message and reader of its reply items.
typedef int (*dbc_view_writer)(void *view, void *sdr, STRM *out);
typedef int (*dbc_view_reader)(void *view, void *area, STRM *in);
void dbc_set_view_io(dbc_view_writer writer, dbc_view_reader reader);

// ---- Traces ----
void dbc_dump_servers(const char *title, int number);
// Appends a column's value of a row image to a text (depth times; a composite column child by
// child), advancing the value by the column's length and the text by what was written (never
// past end). Returns the characters written.
int c_print(const dd_column *column, const unsigned char **value, char **text, char *end);

// ---- System services ----
// The platform kind: 1 the NT family.
int al_os_kind();
// The current directory (read once, at most 1024 characters): copied into buffer (at most size
// characters and a NUL), or into a new block of 1025 bytes (freed with free) without one.
char *al_getcwd(char *buffer, int size);
struct al_time {
    int32_t sec;  // seconds since 1970
    int32_t nsec; // milliseconds x 1000000
};
int al_time_ms(al_time *stamp);

// ---- The query processor's part in the request protocol ----
// The session's session-driver records send their queued view closes and go (a session that is
// being destroyed).
void dbv_session_ending(dbc_session *session);
// The view layer's writer and reader of SQL_MESSAGE bodies (the defaults of dbc_set_view_io).
int dbv_write_message_io(void *view, void *sdr, STRM *out);
int dbv_read_reply_io(void *view, void *area, STRM *in);

// For tests: forgets the logon, the servers, transactions and the company mapping.
void dbc_reset_for_test();
