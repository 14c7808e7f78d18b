// QC_IFACE: the SQL interface. Queries live in a checked table of ids; each call looks its id up
// before anything is touched. Errors are counted per call, reported through the caller's error
// callback and kept in the query (number and message); TT_SQL_TRACE switches the traces.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "al_resource.h"
#include "dbc.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

uint32_t tt_sql_trace = 0;
QpQuery *qp_current = nullptr;
QpQuery *Qpc_top = nullptr;
QpSelect *qp_block = nullptr;
int qp_negation = 0;
int qp_error_count = 0;
int qp_scan_line = 0;
QpQuery *qp_live = nullptr;

namespace {

const char *const kModule = "QC_IFACE";
constexpr int kMessageSize = 1024;
constexpr int kErrmsgSize = 3 * 1024;

uint32_t g_qid = 0;
SqlId g_next_id = 0;
std::map<SqlId, QpQuery *> g_ids;
bool g_trace_hooked = false;

// ---- Default callbacks ----
void default_error(int, const char *) { fprintf(stderr, "Function SQL_FUNC_ERROR not defined\n"); }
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

const char *trans_name(uint32_t id) {
    for (dbc_transaction *t = dbc_transaction_list(); t; t = t->next)
        if (t->id == static_cast<int>(id))
            return t->name;
    return nullptr;
}

std::string trimmed(const char *text) {
    std::string s(text ? text : "");
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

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
    const dbc_resource_values *r = dbc_resources();
    uint32_t now = r->tt_sql_trace > 0 ? static_cast<uint32_t>(r->tt_sql_trace) & ~0x100u : 0;
    uint32_t added = now & ~tt_sql_trace;
    tt_sql_trace = now;
    if (added & TT_CALLS)
        dump_live_queries();
    if ((added & TT_TIMES) && init_times() != 0)
        tt_sql_trace &= ~static_cast<uint32_t>(TT_TIMES);
    fprintf(stderr, "\n---- TT_SQL_TRACE set to %#o\n", tt_sql_trace);
    if (!getenv("TT_SQL_TRACE")) {
        char value[32];
        snprintf(value, sizeof value, "%#o", tt_sql_trace);
        setenv("TT_SQL_TRACE", value, 1);
    }
}

void free_groups(QpQuery *q) {
    if (q->run_group && q->run_group != q->group)
        mem_group_delete(q->run_group);
    int group = q->group;
    free(q->message);
    q->message = nullptr;
    free(q->text);
    q->text = nullptr;
    q->magic = 0;
    if (group)
        mem_group_delete(group);
}

} // namespace

// ---- Allocation ----

void *qp_alloc(int size) {
    QpQuery *q = qp_current ? qp_current : Qpc_top;
    if (!q || size <= 0)
        return nullptr;
    return mem_alloc(size, MEM_BY_NUMBER | MEM_ZERO, mem_group_arg(q->group));
}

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
    rds_reset_list(q->rds_list, 0);
    for (QpDbView *v = q->views; v; v = v->query_next)
        if (v->send_state != 6)
            dbv_close_view(v, nullptr, 0);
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
    qp_current = saved == q && !keep ? nullptr : saved;
}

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
    q->qid = ++g_qid;
    q->id = ++g_next_id;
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
    if (qp_parse_text(text) != 0 && !qp_error_count)
        qp_error_count++;
    Qpc_top = nullptr;
    qp_block = nullptr;
    if (!qp_error_count) {
        bool keep_text = !(dbc_resources()->dbcinit & 2) || qp_tracing(0x20 | 0x80 | 0x10000);
        if (keep_text)
            q->text = strdup(trimmed(text).c_str());
        if (qp_tracing(TT_TIMES))
            q->stats = static_cast<QpFetchTimes *>(qp_alloc(sizeof(QpFetchTimes)));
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
        q->mode &= ~static_cast<uint32_t>(SQL_MODE_QUIET);
        q->error = 0;
        kdb_errno = 0;
        return q->id;
    }
    if (!(q->mode & SQL_MODE_QUIET))
        qp_error("Found %d errors during scanning/parsing .. Stopped.", qp_error_count);
    int error = q->error ? static_cast<int>(q->error) : 301;
    if (qp_tracing(TT_CALLS))
        fprintf(stderr, "SqlParse failed: e = %d\n", qp_error_count);
    rds_free_list(&q->rds_list);
    free_groups(q);
    qp_current = nullptr;
    kdb_errno = error;
    return 0;
}

// ---- Table dependencies ----

void qp_dependency_matrix(QpSelect *select) {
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
    m->cells = static_cast<uint8_t *>(qp_alloc(n * n));
    m->entries =
        static_cast<QpDepMatrix::Entry *>(qp_alloc(static_cast<int>(sizeof(QpDepMatrix::Entry)) * n));
    if (!m->cells || !m->entries)
        return;
    for (int i = 0; i < n; i++)
        m->entries[i].table = tables[i];
    q->matrix = m;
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
    if (matrix && a->number < matrix->n && b->number < matrix->n) {
        uint8_t &cell = matrix->cells[a->number * matrix->n + b->number];
        if (value > cell)
            cell = static_cast<uint8_t>(value);
    }
}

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
