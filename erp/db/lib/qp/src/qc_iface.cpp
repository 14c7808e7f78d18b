// QC_IFACE: the SQL interface. Queries live in a checked table of ids; each call looks its id up
// before anything is touched. Errors are counted per call, reported through the caller's error
// callback and kept in the query (number and message); TT_SQL_TRACE switches the traces.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "al_resource.h"
#include "al_user.h"
#include "dbc.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

// Active trace bits. Bit 0x100 is always masked off when the value is taken from the resource.
uint32_t tt_sql_trace = 0;
// The query the current call works on. Error numbers, messages and allocations go to it.
QpQuery *qp_current = nullptr;
// The query being parsed. It is set only during SqlParse, and allocation falls back to it.
QpQuery *Qpc_top = nullptr;
QpSelect *qp_block = nullptr;
int qp_negation = 0;
// Errors counted since the current parse or execution began. qp_error raises it even in quiet
// mode.
int qp_error_count = 0;
int qp_scan_line = 0;
// Parsed, not yet closed queries, newest first.
QpQuery *qp_live = nullptr;

namespace {

const char *const kModule = "QC_IFACE";
constexpr int kMessageSize = 1024;
constexpr int kErrmsgSize = 3 * 1024;

// g_qid numbers queries for traces, and g_next_id gives their handles. Both only rise, until
// qp_reset_for_test.
uint32_t g_qid = 0;
SqlId g_next_id = 0;
// Maps each handle to its query. A closed or failed query is not in it, so its id is refused.
std::map<SqlId, QpQuery *> g_ids;
bool g_trace_hooked = false;

// ---- Default callbacks ----
void default_error(int, const char *) { fprintf(stderr, "Function SQL_FUNC_ERROR not defined\n"); }
// The default callbacks report that the function is missing and return a neutral result.
int default_unused() { return 0; }
intptr_t default_crt(const char *, uint8_t *, intptr_t *, int *, int) {
    fprintf(stderr, "Function SQL_CRT_EXTVAR not defined\n");
    return 0;
}
int default_get(intptr_t, void *, uint8_t *, int *) {
    fprintf(stderr, "Function SQL_GET_EXTVAR not defined\n");
    return -1;
}
void default_put(intptr_t, const void *, uint16_t, uint16_t, const int32_t *) {
    fprintf(stderr, "Function SQL_PUT_EXTVAR not defined\n");
}
void default_where_used(const char *, int) { fprintf(stderr, "Function SQL_WHERE_USED not defined\n"); }
uint32_t default_for_update(intptr_t, void *, int, int) {
    fprintf(stderr, "Function SQL_FOR_UPDATE not defined\n");
    return 0;
}

// A callback number, the function now in use, and the default that a null installation restores.
struct FuncSlot {
    int number;
    sql_func fn;
    sql_func deflt;
};

FuncSlot sql_func_table[] = {
    {SQL_FUNC_ERROR, reinterpret_cast<sql_func>(default_error), reinterpret_cast<sql_func>(default_error)},
    {SQL_FUNC_UNUSED, reinterpret_cast<sql_func>(default_unused), reinterpret_cast<sql_func>(default_unused)},
    {SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(default_crt), reinterpret_cast<sql_func>(default_crt)},
    {SQL_GET_EXTVAR, reinterpret_cast<sql_func>(default_get), reinterpret_cast<sql_func>(default_get)},
    {SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(default_put), reinterpret_cast<sql_func>(default_put)},
    {SQL_WHERE_USED, reinterpret_cast<sql_func>(default_where_used),
     reinterpret_cast<sql_func>(default_where_used)},
    {SQL_FOR_UPDATE, reinterpret_cast<sql_func>(default_for_update),
     reinterpret_cast<sql_func>(default_for_update)},
};

// Appends text to the query's message, growing the buffer to a multiple of 256. For example, 300
// characters plus 10 need 311 bytes and give a capacity of 512. If realloc fails, the text is
// dropped and the old message stays.
void append_message(QpQuery *q, const char *text) {
    size_t have = q->message ? strlen(q->message) : 0, add = strlen(text);
    if (have + add + 1 > static_cast<size_t>(q->message_capacity)) {
        size_t cap = (have + add + 1 + 255) / 256 * 256;
        char *m = static_cast<char *>(realloc(q->message, cap));
        if (!m)
            return;
        if (!q->message)
            m[0] = '\0';
        q->message = m;
        q->message_capacity = static_cast<int>(cap);
    }
    memcpy(q->message + have, text, add + 1);
}

// The name of the transaction with this id, or null when none matches.
const char *trans_name(uint32_t id) {
    for (dbc_transaction *t = dbc_transaction_list(); t; t = t->next)
        if (t->id == static_cast<int>(id))
            return t->name;
    return nullptr;
}

// Copies the text without trailing spaces, tabs and line ends. A null text gives an empty string.
std::string trimmed(const char *text) {
    std::string s(text ? text : "");
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// qp_current is switched to each query so the header trace shows it, then put back.
void dump_live_queries() {
    fprintf(stderr, "---- start of query dump\n");
    for (QpQuery *q = qp_live; q; q = q->next) {
        QpQuery *saved = qp_current;
        qp_current = q;
        qp_call_header("SqlParse: before parsed", q);
        const char *name = trans_name(q->transaction);
        fprintf(stderr, "Trans %d (%s) Query:\n%s\n", static_cast<int>(q->transaction),
                name ? name : "< unknown >", q->text ? q->text : "");
        qp_call_header("SqlParse: after parsed", q);
        qp_current = saved;
    }
    fprintf(stderr, "---- end of query dump\n");
}

// Zeroes existing timers, or allocates zeroed ones in the query's group. An allocation failure
// sets kdb_errno to 501, logs it and stops with -1.
int init_times() {
    fprintf(stderr, "---- initialize times\n");
    for (QpQuery *q = qp_live; q; q = q->next) {
        if (q->stats) {
            memset(q->stats, 0, sizeof *q->stats);
            continue;
        }
        q->stats = static_cast<QpFetchTimes *>(
            mem_alloc(sizeof(QpFetchTimes), MEM_BY_NUMBER | MEM_ZERO, mem_group_arg(q->group)));
        if (!q->stats) {
            kdb_errno = 501;
            Log_mesg(kModule, __LINE__, "init times", 0, "%s", "timers could not be initialized");
            fprintf(stderr, "\n---- DBG_TIMES Failed\n");
            return -1;
        }
    }
    return 0;
}

// The resource changed at run time.
void trace_changed(res_entry *) {
    // Only bits newly switched on trigger actions. For example, going from 01 to 03 adds 02. A new
    // TT_CALLS dumps the live queries; a new TT_TIMES starts the timers and is switched off again
    // if they cannot be allocated.
    const dbc_resource_values *r = dbc_resources();
    uint32_t now = r->tt_sql_trace > 0 ? static_cast<uint32_t>(r->tt_sql_trace) & ~0x100u : 0;
    uint32_t added = now & ~tt_sql_trace;
    tt_sql_trace = now;
    if (added & TT_CALLS)
        dump_live_queries();
    if ((added & TT_TIMES) && init_times() != 0)
        tt_sql_trace &= ~static_cast<uint32_t>(TT_TIMES);
    fprintf(stderr, "\n---- TT_SQL_TRACE set to %#o\n", tt_sql_trace);
    // The new value is exported only when TT_SQL_TRACE is not already in the environment.
    if (!getenv("TT_SQL_TRACE")) {
        char value[32];
        snprintf(value, sizeof value, "%#o", tt_sql_trace);
        setenv("TT_SQL_TRACE", value, 1);
    }
}

// The query itself lives in its main group. The group number is copied out and the fields cleared
// before the group is deleted, and the cleared magic makes later id checks fail.
void free_groups(QpQuery *q) {
    if (q->run_group && q->run_group != q->group)
        mem_group_delete(q->run_group);
    int group = q->group;
    free(q->message);
    q->message = nullptr;
    q->text = nullptr;
    q->magic = 0;
    if (group)
        mem_group_delete(group);
}

} // namespace

// ---- Allocation ----

void *qp_alloc(int size) {
    // Returns zeroed memory in the main group of the current query, else of the query being
    // parsed. With no query, or a size of 0 or less, the result is null. The memory lasts until
    // the query is freed.
    QpQuery *q = qp_current ? qp_current : Qpc_top;
    if (!q || size <= 0)
        return nullptr;
    return mem_alloc(size, MEM_BY_NUMBER | MEM_ZERO, mem_group_arg(q->group));
}

// Same as qp_alloc, but in the run group, which qp_free_query resets when it keeps the query.
void *qp_run_alloc(int size) {
    QpQuery *q = qp_current ? qp_current : Qpc_top;
    if (!q || size <= 0)
        return nullptr;
    return mem_alloc(size, MEM_BY_NUMBER | MEM_ZERO, mem_group_arg(q->run_group));
}

char *qp_strdup(const char *text) {
    if (!text)
        return nullptr;
    size_t n = strlen(text);
    char *p = static_cast<char *>(qp_alloc(static_cast<int>(n + 1)));
    if (p)
        memcpy(p, text, n + 1);
    return p;
}

// ---- Errors ----

void qp_error(const char *format, ...) {
    // The error is counted even in quiet mode. The text is cut to 1023 characters and goes to the
    // error callback with the current scan line.
    qp_error_count++;
    if (qp_current && (qp_current->mode & SQL_MODE_QUIET))
        return;
    char buffer[kMessageSize];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    reinterpret_cast<sql_error_fn>(qp_callback(SQL_FUNC_ERROR))(qp_scan_line, buffer);
    if (tt_sql_trace)
        fprintf(stderr, "%s\n", buffer);
}

void qp_set_errno(int number) {
    QpQuery *q = qp_current;
    if (!q) {
        if (qp_tracing(TT_ERRORS))
            fprintf(stderr, "Errno %d while no current query\n", number);
        return;
    }
    // Only the first number sticks. For example, 303 and then 505 leave 303; the later number is
    // only traced.
    uint32_t original = q->error;
    if (!q->error)
        q->error = static_cast<uint32_t>(number);
    if (qp_tracing(TT_ERRORS))
        fprintf(stderr, "Errno %d for query QID : %d (original %d)\n", number, static_cast<int>(q->qid),
                static_cast<int>(original));
}

void qp_add_errmsg(const char *format, ...) {
    char buffer[kErrmsgSize];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    QpQuery *q = qp_current;
    // Without a current query the message has nowhere to go: it is an internal error and is only
    // printed.
    if (!q) {
        qp_illegal(kModule, __LINE__);
        fprintf(stderr, "Errmsg '%s' while no current query\n", buffer);
        return;
    }
    append_message(q, buffer);
    if (qp_tracing(TT_ERRORS))
        fprintf(stderr, "Errmsg '%s' for query QID : %d\n", buffer, static_cast<int>(q->qid));
}

void qp_clear_error() {
    if (!qp_current)
        return;
    qp_current->error = 0;
    if (qp_current->message)
        qp_current->message[0] = '\0';
}

// ---- Handles ----

QpQuery *qp_query_of(SqlId id) {
    auto it = g_ids.find(id);
    return it == g_ids.end() ? nullptr : it->second;
}

// A handle counts only if it is in the map, has selects and carries the magic. Otherwise
// qp_current is cleared and an error reported. With clear set, the query's error number and
// message are reset.
QpQuery *qp_check_query(SqlId id, int clear) {
    QpQuery *q = qp_query_of(id);
    if (!q || !q->selects || q->magic != QP_MAGIC) {
        qp_current = nullptr;
        qp_error("Undefined SqlId (%x) .. can't continue", id);
        return nullptr;
    }
    qp_current = q;
    if (clear)
        qp_clear_error();
    return q;
}

void qp_free_query(QpQuery *q, int keep) {
    if (!q)
        return;
    QpQuery *saved = qp_current;
    qp_current = q;
    // Rows are reset and every view not yet closed gets its close queued, in both modes.
    rds_reset_list(q->rds_list, 0);
    for (QpDbView *v = q->views; v; v = v->query_next)
        if (v->send_state != 6)
            dbv_close_view(v, nullptr, 0);
    // When keeping the query, only unkept row sets go, and the run group is emptied. If the run
    // group is still the main group, a new one is made instead, so the main group is never reset.
    if (keep) {
        rds_free_unkept(&q->rds_list);
        if (q->run_group == q->group)
            q->run_group = mem_group_new(0, 1024);
        else
            mem_group_reset(q->run_group);
    } else {
        rds_free_list(&q->rds_list);
        free_groups(q);
    }
    // qp_current is put back, unless it was this query and the query is now freed.
    qp_current = saved == q && !keep ? nullptr : saved;
}

// A null function restores the default. The previous function is returned; an unknown number is
// reported and gives null.
sql_func sql_init_func(int number, sql_func function) {
    for (FuncSlot &s : sql_func_table) {
        if (s.number == number) {
            sql_func previous = s.fn;
            s.fn = function ? function : s.deflt;
            return previous;
        }
    }
    fprintf(stderr, "Unknown function code %d in sql_init_func\n", number);
    return nullptr;
}

sql_func qp_callback(int number) {
    for (FuncSlot &s : sql_func_table)
        if (s.number == number)
            return s.fn;
    return nullptr;
}

// The resource is read only while tracing is off. The change hook is installed once, and tried
// again on later calls if installing it failed.
void qp_init_trace() {
    if (!tt_sql_trace) {
        int32_t value = dbc_resources()->tt_sql_trace;
        tt_sql_trace = value < 1 ? 0 : static_cast<uint32_t>(value) & ~0x100u;
        if (tt_sql_trace)
            fprintf(stderr, "Tracing on: TT_SQL_TRACE = %#o\n", tt_sql_trace);
    }
    if (!g_trace_hooked && change_resource("tt_sql_trace", trace_changed, nullptr) == 0)
        g_trace_hooked = true;
}

// ---- SqlParse ----

SqlId SqlParse(const char *text, int transaction, int mode) {
    qp_current = nullptr;
    // Each query gets its own memory group, and the query is allocated inside it.
    int group = mem_group_new(0, 1024);
    if (!group)
        return 0;
    auto *q =
        static_cast<QpQuery *>(mem_alloc(sizeof(QpQuery), MEM_BY_NUMBER | MEM_ZERO, mem_group_arg(group)));
    if (!q) {
        mem_group_delete(group);
        return 0;
    }
    q->group = q->run_group = group;
    q->transaction = static_cast<uint32_t>(transaction);
    q->magic = QP_MAGIC;
    q->mode = static_cast<uint32_t>(mode);
    // Both counters advance even when parsing later fails.
    q->qid = ++g_qid;
    q->id = ++g_next_id;
    // With a transaction, the timeout is taken from the transaction list; the last entry with that
    // id wins.
    if (transaction)
        for (dbc_transaction *t = dbc_transaction_list(); t; t = t->next)
            if (t->id == transaction)
                q->timeout = t->timeout;
    qp_current = q;
    Qpc_top = q;
    qp_error_count = 0;
    q->selects = nullptr;
    QpSelect *main = qp_new_select(group);
    if (!main) {
        free_groups(q);
        qp_current = Qpc_top = nullptr;
        return 0;
    }
    qp_block = main;
    if (qp_tracing(TT_CALLS)) {
        qp_call_header("SqlParse: before parse", q);
        const char *name = trans_name(q->transaction);
        fprintf(stderr, "Trans %d (%s) Mode %d Query:\n%s\n", transaction, name ? name : "< unknown >", mode,
                trimmed(text).c_str());
    }
    // A failed parse with no counted error is counted, so the failure path is taken.
    if (qp_parse_text(text) != 0 && !qp_error_count)
        qp_error_count++;
    Qpc_top = nullptr;
    qp_block = nullptr;
    if (!qp_error_count) {
        // The text is kept unless bit 2 of dbcinit is set and none of the listed trace bits is on.
        bool keep_text = !(dbc_resources()->dbcinit & 2) || qp_tracing(0x20 | 0x80 | 0x10000);
        if (keep_text)
            q->text = mem_strdup(trimmed(text).c_str(), MEM_BY_NUMBER, mem_group_arg(q->group));
        if (qp_tracing(TT_TIMES))
            q->stats = static_cast<QpFetchTimes *>(qp_alloc(sizeof(QpFetchTimes)));
        // Only a query that parses cleanly is put on the live list and in the map, so only then
        // does its handle work.
        q->next = qp_live;
        qp_live = q;
        g_ids[q->id] = q;
        q->status = QPQ_PARSED;
        if (qp_tracing(TT_CALLS))
            qp_call_header("SqlParse: after parse (e = 0)", q);
        if (qp_tracing(TT_QUERY))
            fprintf(stderr, "Evaluated Query (QID : %d)\n%s\n", static_cast<int>(q->qid),
                    q->text ? q->text : "");
        qp_current = nullptr;
        // Quiet mode covers parsing only. Errors of later calls are reported.
        q->mode &= ~static_cast<uint32_t>(SQL_MODE_QUIET);
        q->error = 0;
        kdb_errno = 0;
        return q->id;
    }
    if (!(q->mode & SQL_MODE_QUIET))
        qp_error("Found %d errors during scanning/parsing .. Stopped.", qp_error_count);
    // The failure leaves the query's error number in kdb_errno, or 301 when none was set, and
    // returns handle 0.
    int error = q->error ? static_cast<int>(q->error) : 301;
    if (qp_tracing(TT_CALLS))
        fprintf(stderr, "SqlParse failed: e = %d\n", qp_error_count);
    rds_free_list(&q->rds_list);
    free_groups(q);
    qp_current = nullptr;
    kdb_errno = error;
    return 0;
}

// ---- Host variables ----

int fill_where_var(QpHostVar *h, const void *cell, int type, int size) {
    // The first numeric value fixes the variable's class as NUMBER. A later value of another class
    // is refused.
    auto number_class = [&]() {
        if (h->cls == 0 || h->cls == QP_UNKNOWN)
            h->cls = QP_NUMBER;
        if (h->cls != QP_NUMBER) {
            qp_error("Illegal type assigned to %s, expected %s", h->name, "[NUMBER]");
            return false;
        }
        return true;
    };
    switch (type) {
    case SQL_TYPE_LONG: {
        if (!number_class())
            return -1;
        int32_t v;
        // The cell is copied out with memcpy, so its alignment does not matter.
        memcpy(&v, cell, sizeof v);
        // An unchanged value returns at once without QPH_CHANGED, so the view's next message does
        // not resend it.
        if (h->value.kind == QpLong && h->value.v.l == v)
            return 0;
        h->value.kind = QpLong;
        h->value.v.l = v;
        if (qp_tracing(TT_CALLS))
            fprintf(stderr, "Value(int): %ld\n", static_cast<long>(v));
        break;
    }
    case SQL_TYPE_DOUBLE: {
        if (!number_class())
            return -1;
        double v;
        memcpy(&v, cell, sizeof v);
        if (h->value.kind == QpDouble && h->value.v.d && h->value.v.d->value == v)
            return 0;
        // The double's value record is allocated once, with digits 255, and reused by later
        // values.
        if (h->value.kind != QpDouble || !h->value.v.d) {
            auto *d = qp_new<QpDoubleVal>();
            if (!d)
                return -1;
            d->digits = 255;
            h->value.v.d = d;
        }
        h->value.kind = QpDouble;
        h->value.v.d->rounded = 1;
        h->value.v.d->value = v;
        if (qp_tracing(TT_CALLS))
            fprintf(stderr, "Value(dbl): %f\n", v);
        break;
    }
    case SQL_TYPE_STRING: {
        if (h->cls == 0 || h->cls == QP_UNKNOWN)
            h->cls = QP_STRING;
        if (h->cls != QP_STRING) {
            qp_error("Illegal type assigned to %s, expected %s", h->name, "[STRING]");
            return -1;
        }
        // Sizes from 0 to 3071 are accepted.
        if (size < 0 || size > 3071) {
            qp_error("Size of bind variable '%s' too large, size %d, max. %d", h->name, size, 3071);
            return -1;
        }
        const char *chars;
        // The cell holds a pointer to the characters, not the characters. Exactly size bytes are
        // taken from it.
        memcpy(&chars, cell, sizeof chars);
        std::string text(chars ? chars : "", chars ? static_cast<size_t>(size) : 0);
        if (h->value.kind == QpString && h->value.v.s && text == h->value.v.s)
            return 0;
        // Strings of bound values are kept in a block of their own, given back at the next value.
        if ((h->flags & QPH_OWNED) && h->value.v.s)
            mem_free(const_cast<char *>(h->value.v.s));
        char *copy =
            static_cast<char *>(mem_alloc(static_cast<int>(text.size() + 1), MEM_BY_NUMBER | MEM_FREEABLE,
                                          mem_group_arg(qp_current->group)));
        if (!copy)
            return -1;
        memcpy(copy, text.c_str(), text.size() + 1);
        h->value.kind = QpString;
        h->value.v.s = copy;
        h->flags |= QPH_OWNED;
        if (qp_tracing(TT_CALLS))
            fprintf(stderr, "Value(str): '%s'\n", copy);
        break;
    }
    default:
        qp_error("Type %d not implemented in fill_where_var", type);
        return -1;
    }
    // Every stored change is marked, so dbv_write_message sends it with the changed host
    // variables.
    h->flags |= QPH_CHANGED;
    return 0;
}

// ---- Execution ----

namespace {

// A shared buffer for filled values, grown to the largest item size plus 1. Each call reuses it,
// so a returned pointer lasts only until the next call.
char *g_fill = nullptr; // the bytes of a value without a row (filled)
int g_fill_size = 0;

// The value of a column item in the current row, and the reference names of missing rows.
const unsigned char *item_value(QpQuery *q, QpSelItem *i) {
    static unsigned char word[4];
    if (i->flags & QPI_DLOCK) {
        uint32_t w = i->table ? i->table->update_word : 0;
        word[0] = static_cast<unsigned char>(w >> 24);
        word[1] = static_cast<unsigned char>(w >> 16);
        word[2] = static_cast<unsigned char>(w >> 8);
        word[3] = static_cast<unsigned char>(w);
        return word;
    }
    if ((i->flags & QPI_COMPNR) && !i->out_column) {
        word[0] = static_cast<unsigned char>(q->company >> 8);
        word[1] = static_cast<unsigned char>(q->company);
        return word;
    }
    int state = 1;
    const unsigned char *bytes = qp_outcol_value(i->out_column, &state);
    if (bytes && state == 1)
        return bytes;
    if (g_fill_size < i->size + 1) {
        char *p = static_cast<char *>(realloc(g_fill, i->size + 1u));
        if (!p)
            return nullptr;
        g_fill = p;
        g_fill_size = i->size + 1;
    }
    bool text = i->type == DD_STRING || i->type == DD_MBSTRING;
    char noref = al_user()->noref_ch ? al_user()->noref_ch : '*';
    memset(g_fill, text ? (state == 3 ? noref : ' ') : 0, i->size);
    // A string of a table reached through a reference whose row is missing names the reference.
    QpTable *t = i->column ? i->column->table : nullptr;
    // Missing references are collected only while the query has no error or already has 303, so
    // any other error is left alone.
    if (text && state == 3 && t && t->ref_column && (!q->error || q->error == 303)) {
        std::string name = std::string(t->ref_column->table->name) + "." + qp_field_of(t->ref_column->dd);
        if (!q->message || !q->message[0]) {
            QpQuery *saved = qp_current;
            qp_current = q;
            qp_add_errmsg("%s", name.c_str());
            qp_current = saved;
            q->error = 303;
        } else {
            // Wrapping the list and the name in commas makes the match exact. For example,
            // "ord.cust" does not match an entry "ord.custno".
            std::string list = std::string(",") + q->message + ",";
            if (list.find("," + name + ",") == std::string::npos) {
                QpQuery *saved = qp_current;
                qp_current = q;
                qp_add_errmsg(",%s", name.c_str());
                qp_current = saved;
            }
        }
    }
    return reinterpret_cast<unsigned char *>(g_fill);
}

// Hands each resolved item to the put callback. A column item gives its value with an info triple
// of depth, digits and rounding; a record item gives the table's whole row.
void deliver(QpQuery *q) {
    auto put = reinterpret_cast<sql_put_extvar_fn>(qp_callback(SQL_PUT_EXTVAR));
    for (QpSelItem *i = q->selects->items; i; i = i->next) {
        if (!(i->flags & QPI_RESOLVED))
            continue;
        // The defaults are depth 1 and no digits or rounding. Aggregates keep them.
        int32_t info[3] = {1, 0, 0};
        uint32_t kind = i->flags & QPI_KIND;
        if (kind == QPI_COLUMN) {
            const dd_column *d = i->column ? i->column->dd : nullptr;
            if (d && !(i->flags & QPI_AGGR)) {
                info[0] = std::max<int>(d->depth, 1);
                if ((d->type == DD_FLOAT || d->type == DD_DOUBLE) && d->domain) {
                    info[1] = d->domain->diga;
                    info[2] = d->domain->rn;
                }
            }
            const unsigned char *value = item_value(q, i);
            if (!value)
                continue;
            QpTable *t = i->table;
            // An expanded table's row is updated in place, copying the smaller of the item size
            // and the column length.
            if (t && (t->flags & QPT_EXPANDED) && t->row && !(i->flags & QPI_DLOCK) && d)
                memcpy(t->row + d->offset, value, std::min<int>(i->size, d->length));
            // In NO_VALUES mode the callbacks are skipped, but rows are still updated.
            if (!(q->mode & SQL_MODE_NO_VALUES))
                put(i->handle, value, i->type, i->size, info);
            if (qp_tracing(TT_CALLS))
                qp_trace_value(i->flags & QPI_AGGR ? nullptr : d, value, i->type, i->size);
        } else if (kind == QPI_RECORD && i->table && i->table->row) {
            QpTable *t = i->table;
            if (t->flags & QPT_FOR_UPDATE) {
                auto update = reinterpret_cast<sql_for_update_fn>(qp_callback(SQL_FOR_UPDATE));
                // For a table read for update, the callback's word is kept for lock items and
                // written big-endian right after the row data at rowlen.
                t->update_word = update(t->caller_word, t->row, 0, 0);
                uint32_t w = t->update_word;
                unsigned char *p = t->row + t->dd->rowlen;
                p[0] = static_cast<unsigned char>(w >> 24);
                p[1] = static_cast<unsigned char>(w >> 16);
                p[2] = static_cast<unsigned char>(w >> 8);
                p[3] = static_cast<unsigned char>(w);
            }
            put(i->handle, t->row, 0, t->dd->reclen, info);
        }
    }
    if (qp_tracing(TT_CALLS))
        fprintf(stderr, "\n");
}

// The values of the last row delivered, for the retry condition.
void keep_retry_values(QpSelect *s) {
    // Keeps the last delivered values. Strings are copied into the query's group on every call. A
    // double is copied only into an existing value record; longs are copied whole. Other kinds are
    // skipped.
    for (QpRetrySlot *r = s->retry.slots; r; r = r->next) {
        QpValueBuf buffer;
        QpOperand v{};
        if (!r->item->out_column || qp_outcol_operand(r->item->out_column, &v, &buffer) != 0)
            continue;
        if (v.kind == QpString) {
            char *copy = qp_strdup(v.v.s);
            if (copy)
                r->value = {QpString, {}};
            if (copy)
                r->value.v.s = copy;
        } else if (v.kind == QpDouble && r->value.kind == QpDouble && r->value.v.d) {
            *r->value.v.d = *v.v.d;
        } else if (v.kind == QpLong) {
            r->value = v;
        }
    }
}

// Process CPU time in milliseconds.
long cpu_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The change flags are cleared first, so after this only variables whose value differs this run
// carry QPH_CHANGED. Every variable is tried even after a failure, so all errors are reported, and
// any failure gives -1.
int bind_host_vars(QpQuery *q) {
    int failed = 0;
    auto crt = reinterpret_cast<sql_crt_extvar_fn>(qp_callback(SQL_CRT_EXTVAR));
    auto get = reinterpret_cast<sql_get_extvar_fn>(qp_callback(SQL_GET_EXTVAR));
    for (QpHostVar *h = q->host_vars; h; h = h->next)
        h->flags &= ~static_cast<uint8_t>(QPH_CHANGED);
    for (QpHostVar *h = q->host_vars; h; h = h->next) {
        if (h->flags & QPH_SKIP)
            continue;
        // A name starting with a digit is a pseudo variable. It is never fetched from the caller
        // and must already hold a value.
        if (isdigit(static_cast<unsigned char>(h->name[0]))) {
            if (!h->value.kind) {
                qp_error("Pseudo var '%s' not binded before sql_exec()", h->name);
                failed = 1;
            }
            continue;
        }
        // The handle is created once and reused by later executions.
        if (!h->handle) {
            uint8_t kind = SQL_KIND_VALUE;
            int work = 0;
            h->handle = crt(h->name, &kind, nullptr, &work, q->group);
            if (!h->handle) {
                qp_error("Extern var '%s' not found", h->name);
                failed = 1;
                continue;
            }
        }
        unsigned char cell[8] = {};
        uint8_t type = 0;
        int size = 0;
        if (get(h->handle, cell, &type, &size) != 0) {
            qp_error("Get value of extern var '%s' failed", h->name);
            failed = 1;
            continue;
        }
        if (qp_tracing(TT_CALLS))
            fprintf(stderr, "Automatic WhereBind for %s\n", h->name);
        if (fill_where_var(h, cell, type, size) != 0)
            failed = 1;
    }
    return failed ? -1 : 0;
}

// Each resolved item without a handle gets one. The name is its extern name, else table.field for
// a column, else the record's name. A COUNT must be bound explicitly.
int bind_select_items(QpQuery *q) {
    auto crt = reinterpret_cast<sql_crt_extvar_fn>(qp_callback(SQL_CRT_EXTVAR));
    int work = 0;
    int failed = 0;
    for (QpSelItem *i = q->selects->items; i; i = i->next) {
        if (!(i->flags & QPI_RESOLVED) || i->handle)
            continue;
        std::string name;
        if (i->extern_name) {
            if (isdigit(static_cast<unsigned char>(i->extern_name[0]))) {
                qp_error("SELECT variable '%s' not bound", i->extern_name);
                failed = 1;
                continue;
            }
            name = i->extern_name;
        } else if ((i->flags & QPI_AGGR) == AG_COUNT) {
            qp_error("COUNT() field must be bound explicitly");
            failed = 1;
            continue;
        } else if ((i->flags & QPI_KIND) == QPI_COLUMN && i->column) {
            name = std::string(i->column->table->name) + "." + qp_field_of(i->column->dd);
        } else if ((i->flags & QPI_KIND) == QPI_RECORD) {
            name = i->name ? i->name : "";
        } else {
            fprintf(stderr, "Unimplemented SELECT flag O%o\n", i->flags);
            failed = 1;
            continue;
        }
        uint8_t kind;
        intptr_t *extra = nullptr;
        if ((i->flags & QPI_KIND) == QPI_COLUMN) {
            kind = SQL_KIND_VALUE;
        } else if ((i->flags & QPI_KIND) == QPI_RECORD && i->table) {
            kind = SQL_KIND_RECORD;
            extra = &i->table->caller_word;
        } else {
            fprintf(stderr, "Select type 0%o is not yet implemented\n", i->flags & QPI_KIND);
            failed = 1;
            continue;
        }
        i->handle = crt(name.c_str(), &kind, extra, &work, q->group);
        if (!i->handle) {
            qp_error("SELECT variable '%s' not defined", name.c_str());
            failed = 1;
        }
    }
    return failed ? -1 : 0;
}

// The row limit of "AS SET WITH n ROWS" for this execution.
int row_limit(QpQuery *q) {
    QpSelect *s = q->selects;
    if (!s->rows)
        return 0;
    QpOperand v = *s->rows;
    if (v.kind == QpcHostvar)
        v = v.v.hv ? v.v.hv->value : QpOperand{};
    if (v.kind != QpLong) {
        qp_error("AS SET WITH x ROWS expects numeric value");
        return -1;
    }
    int32_t n = v.v.l;
    QpEvalView *ev = s->ev;
    if (qp_tracing(TT_ERRORS))
        fprintf(stderr, "Max rows %d\n", n);
    if (ev)
        ev->limit = n;
    // For a straight evaluation, only the first view flagged as last gets the limit. It is marked
    // to be resent only when the limit changed.
    if (ev && (ev->flags & QPE_KIND) == QPE_STRAIGHT) {
        for (QpDbView *v2 = s->eval.views; v2; v2 = v2->next) {
            if (!(v2->flags & QPW_LAST))
                continue;
            if (v2->row_limit != static_cast<uint32_t>(n)) {
                v2->row_limit = static_cast<uint32_t>(n);
                v2->flags |= QPW_SEND_LIMIT;
            }
            break;
        }
    }
    return 0;
}

void header(const char *label, QpQuery *q) {
    if (qp_tracing(TT_CALLS))
        qp_call_header(label, q);
}

} // namespace

// Works in a fixed order: check the id, bind host variables and select items, plan, attach
// sessions, clear the done marks, then apply the row limit. The query becomes executed only if no
// error was counted.
int SqlExec(SqlId id, int company) {
    QpQuery *q = qp_check_query(id, 1);
    if (!q)
        return -1;
    char label[64];
    snprintf(label, sizeof label, "SqlExec before exec: (CompNr %03d)", company);
    header(label, q);
    qp_error_count = 0;
    q->mode &= ~static_cast<uint32_t>(QPM_EXEC);
    // Replan mode resets the plan. A query that was executed or fetching is broken first.
    if (q->mode & QPM_REPLAN) {
        qp_reset_plan(q);
    } else if (q->status != QPQ_PARSED && q->status != QPQ_BROKEN) {
        SqlBreak(id);
        qp_current = q;
    }
    int failed = bind_host_vars(q) != 0;
    if (bind_select_items(q) != 0)
        failed = 1;
    if (failed)
        return -1;
    // On a first plan, the company is stored and the tables are ordered.
    if (!q->planned && !(q->mode & QPM_REPLAN)) {
        q->company = static_cast<uint16_t>(company);
        if (qp_order_tables(q->selects, q->matrix) != 0)
            return -1;
    } else if (q->planned) {
        // On a planned query, a company change clears SAME_COMPANY. Views the server already knows
        // step back to send state 2, so their parameters are resent, and a view whose company
        // changed is flagged to send the new number.
        if (q->company != company) {
            q->mode &= ~static_cast<uint32_t>(QPM_SAME_COMPANY);
            q->company = static_cast<uint16_t>(company);
        } else {
            q->mode |= QPM_SAME_COMPANY;
        }
        for (QpDbView *v = q->views; v; v = v->query_next) {
            if (v->send_state != 1) {
                v->send_state = 2;
                v->fetch_state = 2;
            }
            if (v->company != company) {
                v->company = static_cast<uint16_t>(company);
                v->flags |= QPW_SEND_COMPNR;
            }
        }
    } else {
        q->company = static_cast<uint16_t>(company);
    }
    int planned = qp_plan(q);
    q->mode &= ~static_cast<uint32_t>(QPM_REPLAN);
    if (planned < 0)
        return -1;
    // A plan result of 0 makes the select items mapped again onto the output columns.
    if (planned == 0)
        qp_map_select_items(q);
    if (qp_tracing(TT_DUMP)) {
        fprintf(stderr, "Final dump:\n");
        qp_dump_query(q, 0);
    }
    if (qp_tracing(TT_PLAN))
        qp_dump_plan(q);
    for (QpDbView *v = q->views; v; v = v->query_next) {
        // Every view needs a session. Failure sets the error number, 505 by default, and returns
        // -1.
        if (qp_view_session(v) != 0) {
            qp_set_errno(kdb_errno ? kdb_errno : 505);
            qp_error("No session for the database of table '%s'", v->tables[0]->dd->name);
            return -1;
        }
    }
    for (QpSelect *s = q->selects; s; s = s->next)
        for (QpEvalView *ev = s->eval.evals; ev; ev = ev->next)
            ev->flags &= ~static_cast<uint32_t>(QPE_DONE);
    if (!qp_error_count && row_limit(q) != 0)
        return -1;
    if (qp_error_count)
        return -1;
    q->status = QPQ_EXECUTED;
    snprintf(label, sizeof label, "SqlExec after  exec: (CompNr %03d)", company);
    header(label, q);
    return 0;
}

int SqlFetch(SqlId id) {
    QpQuery *q = qp_check_query(id, 1);
    if (!q)
        return -1;
    header("SqlFetch before fetch", q);
    if (q->status != QPQ_EXECUTED && q->status != QPQ_FETCHING) {
        qp_error("Query should be in Exec Status or Eval Status");
        return -1;
    }
    // The first fetch sets the deadline from the transaction timeout (none when 0) and moves the
    // query to fetching.
    bool first = q->status == QPQ_EXECUTED;
    if (first) {
        q->deadline = q->timeout ? static_cast<long>(time(nullptr)) + q->timeout : 0;
        q->status = QPQ_FETCHING;
    }
    qp_clear_error();
    kdb_errno = 0;
    long started = q->stats ? cpu_ms() : 0;
    int r = qp_fetch_row(q);
    // qp_current is put back to this query after the fetch.
    qp_current = q;
    // Only fetches that return a row are timed; the first one's time is also kept apart.
    if (q->stats && r == 0) {
        uint32_t spent = static_cast<uint32_t>(cpu_ms() - started);
        if (!q->stats->rows)
            q->stats->first = spent;
        q->stats->max = std::max(q->stats->max, spent);
        q->stats->total += spent;
        q->stats->rows++;
    }
    if (qp_tracing(TT_CALLS)) {
        char label[128];
        snprintf(label, sizeof label, "SqlFetch returns %d errno %d msg %s", r, static_cast<int>(q->error),
                 q->message ? q->message : "");
        qp_call_header(label, q);
    }
    if (r == 0) {
        deliver(q);
        if (q->selects->flags & QPS_RETRY)
            keep_retry_values(q->selects);
        // A delivered row can still carry an error number, such as 303 for missing references.
        kdb_errno = static_cast<int>(q->error);
        return 0;
    }
    if (r == 1) {
        // No more rows gives 111 on the first fetch, meaning no rows at all, and 110 on later
        // fetches.
        kdb_errno = first ? 111 : 110;
        return -1;
    }
    if (qp_tracing(TT_CALLS))
        fprintf(stderr, "Error %d Msg '%s'\n", static_cast<int>(q->error), q->message ? q->message : "<nil>");
    kdb_errno = static_cast<int>(q->error);
    return -1;
}

int SqlBreak(SqlId id) {
    QpQuery *q = qp_check_query(id, 0);
    if (!q)
        return -1;
    header("SqlBreak", q);
    if (q->status == QPQ_EXECUTED || q->status == QPQ_FETCHING)
        rds_reset_list(q->rds_list, 0);
    if (qp_tracing(TT_TIMES))
        qp_print_fetch_times(q, "SqlBreak");
    // Sub-query states go back to 1 if planned, else 2; a state of 1 is kept. Counts, marks and
    // results are cleared.
    for (QpEvalView *ev = q->subquery_states; ev; ev = ev->next) {
        if (ev->state != 1)
            ev->state = (ev->flags & QPE_PLANNED) ? 1 : 2;
        ev->top = 0;
        ev->collected = 0;
        if (ev->limit)
            ev->count = 0;
        ev->count = 0;
        ev->flags &= ~static_cast<uint32_t>(QPE_DONE);
        if (ev->result)
            rds_reset(ev->result, 1);
    }
    // Every view not already broken gets a break queued, and its output and input rows are
    // emptied. The query's error number and message are left as they were.
    for (QpDbView *v = q->views; v; v = v->query_next) {
        if (v->send_state != 5)
            dbv_break_view(v, 0);
        v->fetch_state = 2;
        if (v->out_rds)
            rds_reset(v->out_rds, 1);
        if (v->in_rds)
            rds_reset(v->in_rds, 1);
    }
    qp_break_marks(q);
    q->status = QPQ_BROKEN;
    return 0;
}

int SqlClose(SqlId id) {
    QpQuery *q = qp_check_query(id, 0);
    if (!q)
        return -1;
    header("SqlClose", q);
    if (qp_tracing(TT_TIMES))
        qp_print_fetch_times(q, "SqlClose");
    // After unlinking, the id leaves the map and the query is freed, so the id is refused from
    // then on.
    for (QpQuery **l = &qp_live; *l; l = &(*l)->next) {
        if (*l == q) {
            *l = q->next;
            break;
        }
    }
    g_ids.erase(id);
    qp_free_query(q, 0);
    qp_current = nullptr;
    return 0;
}

// ---- Table dependencies ----

void qp_dependency_matrix(QpSelect *select) {
    // Numbers the tables of every select block in one sequence and sets each table's order to its
    // number. With at most one table there is no matrix; a lone table of a select gets order 1.
    QpQuery *q = Qpc_top ? Qpc_top : qp_current;
    if (!q)
        return;
    std::vector<QpTable *> tables;
    for (QpSelect *s = q->selects; s; s = s->next) {
        std::vector<QpTable *> block;
        for (QpTable *t = s->tables; t; t = t->next)
            block.push_back(t);
        tables.insert(tables.end(), block.begin(), block.end());
    }
    for (size_t i = 0; i < tables.size(); i++)
        tables[i]->order = tables[i]->number = static_cast<int16_t>(i);
    if (tables.size() <= 1) {
        q->matrix = nullptr;
        if (!tables.empty() && select)
            tables[0]->order = 1;
        return;
    }
    auto *m = qp_new<QpDepMatrix>();
    if (!m)
        return;
    int n = static_cast<int>(tables.size());
    m->n = static_cast<int16_t>(n);
    // Cell a*n+b holds the highest dependency kind of table a on table b. For example, with 3
    // tables, a dependency of table 2 on table 0 with value 4 sets cell 6 to 4.
    m->cells = static_cast<uint8_t *>(qp_alloc(n * n));
    m->entries =
        static_cast<QpDepMatrix::Entry *>(qp_alloc(static_cast<int>(sizeof(QpDepMatrix::Entry)) * n));
    if (!m->cells || !m->entries)
        return;
    for (int i = 0; i < n; i++)
        m->entries[i].table = tables[i];
    q->matrix = m;
    // Dependencies added earlier are replayed into the new matrix.
    for (int i = 0; i < q->pending_deps.count; i++) {
        const QpDep &d = q->pending_deps.items[i];
        if (d.a && d.b) {
            uint8_t &cell = m->cells[d.a->number * n + d.b->number];
            if (d.kind > cell)
                cell = static_cast<uint8_t>(d.kind);
        }
    }
}

// Every dependency is kept in the query's list (a matrix built again takes them all) and, when
// the matrix exists, entered there at once.
void qp_add_dependency(QpDepMatrix *matrix, QpTable *a, QpTable *b, int value) {
    QpQuery *q = Qpc_top ? Qpc_top : qp_current;
    if (!q || !a || !b || a == b)
        return;
    if (qp_tracing(TT_DEPS))
        fprintf(stderr, "Table '%s' depends on '%s' val %d\n", a->name, b->name, value);
    auto &p = q->pending_deps;
    // The list grows by 10 entries in the query's group. The old array stays in the group until
    // the query is freed.
    if (p.count == p.capacity) {
        int cap = p.capacity + 10;
        auto *items = static_cast<QpDep *>(qp_alloc(static_cast<int>(sizeof(QpDep)) * cap));
        if (!items)
            return;
        if (p.count)
            memcpy(items, p.items, sizeof(QpDep) * p.count);
        p.items = items;
        p.capacity = cap;
    }
    p.items[p.count++] = {a, b, value};
    // The matrix cell is updated only when both numbers fall inside it, and it keeps the highest
    // value.
    if (matrix && a->number < matrix->n && b->number < matrix->n) {
        uint8_t &cell = matrix->cells[a->number * matrix->n + b->number];
        if (value > cell)
            cell = static_cast<uint8_t>(value);
    }
}

// Frees every live query and resets the ids, counters, trace state and callbacks. The cleared hook
// flag lets the next qp_init_trace install the hook again.
void qp_reset_for_test() {
    while (qp_live) {
        QpQuery *q = qp_live;
        qp_live = q->next;
        g_ids.erase(q->id);
        rds_free_list(&q->rds_list);
        free_groups(q);
    }
    g_ids.clear();
    g_qid = 0;
    g_next_id = 0;
    qp_current = Qpc_top = nullptr;
    qp_block = nullptr;
    tt_sql_trace = 0;
    g_trace_hooked = false;
    qp_error_count = 0;
    for (FuncSlot &s : sql_func_table)
        s.fn = s.deflt;
}
