// The query processor's records and services: the compiled query and everything that hangs off
// it (query blocks, tables, columns, select items, expression trees, conditions, operands), the
// code table, the plan (database views, evaluation views, output columns, session-driver
// records, database entries), and the functions that the modules call across each other.
#pragma once

#include "qp.h"
#include "qpd_dd.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct STRM;
struct rds;
struct dbc_session;
struct dbc_server;
struct driver_node;

// ---- Codes ----
enum : uint32_t {
    // Predicates (the operator of a condition).
    OpEq = 1,
    OpNe = 2,
    OpGt = 3,
    OpGe = 4,
    OpLt = 5,
    OpLe = 6,
    OpEGt = 7, // #>
    OpEGe = 8, // #>=
    OpELt = 9, // #<
    OpELe = 10,
    OpLike = 11,
    OpNotLike = 12,
    OpIn = 13,
    OpNotIn = 14,
    OpExists = 15,
    OpNotExists = 16,
    OpBetween = 17,
    OpChkFilled = 18,
    OpNotBetween = 20,
    OpInrange = 21,
    OpNotInrange = 22,
    OpRefSkip = 23,
    OpRefClear = 24,
    OpRefSetunref = 25,
    OpRefClrunref = 26,
    OpDBView = 27,
    OpCompnr = 28,
    OpSubQueryExpr = 29,
    OpCompnrChk = 30,
    OpSearch = 31,
    OpEndQ = 32,
    // Operand kinds.
    QpString = 33,
    QpLong = 34,
    QpDouble = 35,
    QpSet = 36,
    QpSubexpr = 37,
    QpNullValue = 38,
    QpsSubQueryExpr = 39,
    QpcCol = 40,
    QpcSelPart = 41,
    QpcHaving = 42,
    QpcHostvar = 43,
    QpEnum = 44,
    QpcRefTable = 45,
    QpcCompnrTbl = 46,
    QpCompnrOper = 47,
    QpcSubquery = 48,
    QpcCombCol = 49,
    QpcCombined = 50,
    QpcDbView = 51,
    QpcSubqView = 52,
    BindVar = 74,
    // Sub-expression operators.
    ArAdd = 150,
    ArSub = 151,
    ArMul = 152,
    ArDiv = 153,
    ArMod = 154,
    ArConcat = 155,
    ArRange = 156,
    ArParen = 157,
    ArIndex = 158,
    // Words of the expression encoding.
    WOr = 160,
    WAnd = 161,
    WUnion = 162,
    WNop = 163,
    WEndExpr = 164,
    WIncol = 165,
    WEndList = 166,
    // View-message tags.
    DBV_TABLES = 170,
    DBV_OUTCOLS = 171,
    DBV_INCOLS = 172,
    DBV_WHERE = 173,
    DBV_HAVING = 174,
    DBV_HOSTVAR = 175,
    DBV_ORDERBY = 176,
    DBV_GROUPBY = 177,
    DBV_END_QUERY = 178,
    DBV_QUERY_TBL = 179,
    DBV_MAP_IN_OUT = 181,
    DBV_SUBQ_VAR = 182,
    DBV_QID = 183,
    DBV_SEND_QUERY = 200,
    DBV_SEND_HVARS = 201,
    DBV_SEND_INCOLS = 202,
    DBV_SEND_FETCH = 203,
    DBV_SEND_BREAK = 204,
    DBV_SEND_CLOSE = 205,
    DBV_SEND_END_MSG = 206,
    DBV_SEND_COMPNR = 207,
    DBV_SEND_NR_ROWS = 208,
    DBV_SEND_PREPARED = 209,
    DBV_SEND_SUBQ_RESULT = 210,
    AllowedCompnrs = 211,
    DBV_SEND_TIMEOUT = 215,
    DBV_RCV_DD_MISSING = 220,
    DBV_RCV_FETCH_CONT = 221,
    DBV_RCV_FETCH_END = 222,
    DBV_RCV_ERROR = 229,
};

#define QP_CODES 230
#define QP_MAGIC 166

// Code flags.
#define QPF_PREDICATE 1
#define QPF_OPERAND 2
#define QPF_WHERE 8
#define QPF_HAVING 16

// Value classes and type details.
#define QP_STRING 2
#define QP_NUMBER 3
#define QP_UNKNOWN 4
#define QP_COMBINED 5
#define QPD_INTEGER 6
#define QPD_FLOAT 7
#define QPD_STRLIT 8
#define QPD_STRCOL 9

// Aggregates of the select list.
#define AG_COUNT 2
#define AG_MIN 3
#define AG_MAX 4
#define AG_AVG 5
#define AG_SUM 6
#define AG_EXISTS 7

// Function codes of views and output columns.
#define FN_NONE 0
#define FN_MIN 1
#define FN_MAX 2
#define FN_SUML 3
#define FN_SUMD 4
#define FN_AVGL 5
#define FN_AVGD 6
#define FN_COUNT 7
#define FN_COMPNR 8
#define FN_ROWNR 9
#define FN_EXISTS 10

// ---- The compiled query ----
struct QpArith;
struct QpColumn;
struct QpSelItem;
struct QpAggregate;
struct QpHostVar;
struct QpTable;
struct QpCompnrTerm;
struct QpSelect;
struct QpCombCol;
struct QpCombCell;
struct QpDbView;
struct QpEnumRef;
struct QpEvalView;
struct QpOutCol;
struct QpQuery;

struct QpDoubleVal {
    uint8_t digits; // decimals that count in comparisons; 255 = not given
    uint8_t rounded;
    double value;
};

union QpValue {
    int32_t l;
    const char *s;
    QpDoubleVal *d;
    rds *set;
    QpArith *arith;
    QpColumn *col;
    QpSelItem *item;
    QpAggregate *aggr;
    QpHostVar *hv;
    QpEnumRef *en;
    QpTable *table;
    QpCompnrTerm *term;
    QpSelect *select;
    QpCombCol *comb;
    QpCombCell *cells;
    QpDbView *view;
    void *p;
};

struct QpOperand {
    uint32_t kind; // 0: none
    QpValue v;
};

struct QpCombCell {
    QpCombCell *next;
    QpOperand op;
};

// A composite column used as a value: the composite and its components.
struct QpCombCol {
    QpOperand column;
    QpCombCell *parts;
};

struct QpEnumRef {
    int32_t value;
    const char *text;
    dd_domain *domain;
    QpColumn *column; // the column it is compared with, when known
};

struct QpArith {
    uint8_t oper;     // 150-158
    QpOperand left;   // (,,): the operand; RNG: the low bound
    QpOperand right;  // (,,): the first index; RNG: the high bound
    QpOperand index2; // (,,): the second index
    QpOperand size;   // (,,): the length
    uint32_t cls;
    QpOperand *cached;
};

struct QpCond {
    QpOperand op1;
    QpOperand op2;
    uint32_t oper;
};

// Node flags: the mark of the list a node belongs to, leaf, consumed.
#define QPN_AND 1
#define QPN_OR 2
#define QPN_RESTART 4
#define QPN_LEAF 8
#define QPN_CONSUMED 16

struct QpExprNode {
    QpExprNode *next;
    QpExprNode *next_eval;
    uint16_t index;
    uint8_t cost;
    uint8_t flags;
    union {
        QpExprNode *list;
        QpCond *cond;
    } child;
};

struct QpColumn {
    QpColumn *next;
    QpTable *table;
    dd_column *dd;
    int16_t key;
    uint8_t search_mode;
    uint8_t equal_count;
    uint8_t marks;
};

struct QpAggregate {
    QpAggregate *next;
    QpColumn *column;
    int16_t function; // select aggregate code; 0 a group column
    QpOutCol *output;
};

struct QpOrderItem {
    QpOrderItem *next;
    QpSelItem *item;
    uint8_t descending;
};

struct QpGroupItem {
    QpGroupItem *next;
    QpSelItem *item;
};

// Host-variable flags.
#define QPH_CHANGED 1
#define QPH_OWNED 2
#define QPH_SKIP 4

struct QpHostVar {
    QpHostVar *next;
    const char *name;
    intptr_t handle;
    QpOperand value;
    uint8_t cls;
    uint8_t flags;
};

struct QpCompnrTerm {
    QpOperand operand;
    rds *set;
    uint32_t kind;
    QpCompnrTerm *next;
    QpCond *cond;
    uint8_t keep; // the set is built once
    uint8_t pos;  // the next member of the set in a company-number step
};

struct QpCompnrSpec {
    uint32_t kind;
    uint32_t current;
    QpCompnrTerm *terms;
    // The companies of a table over several databases: the set still to be read (state 2 to be
    // evaluated, 3 evaluated) and those sent with the view's current run.
    rds *companies;
    int state;
    uint16_t *allowed;
    int nallowed;
};

// Table flags.
#define QPT_SELECTED 0x1
#define QPT_COMPNR_SELECTED 0x2
#define QPT_PLACED 0x4
#define QPT_EXPANDED 0x8
#define QPT_MULTI_COMPNR 0x10
#define QPT_COMPNR_SPEC 0x40
#define QPT_REFERENCED 0x80
#define QPT_FOR_UPDATE 0x100
#define QPT_IN_VIEW 0x200
#define QPT_CUR_VIEW 0x400
#define QPT_DB_FIXED 0x800
#define QPT_SEVERAL_DB 0x1000
#define QPT_RUNTIME_DB 0x2000

struct qp_database;

struct QpTable {
    QpTable *next;
    QpSelect *select;
    QpColumn *columns;
    QpAggregate *aggregates;
    dd_table *dd;
    const char *name;
    int16_t cost;
    int16_t order;
    uint32_t flags;
    QpDbView *view;
    qp_database *database;
    unsigned char *row;
    QpColumn *ref_column;
    QpCompnrSpec *compnr_spec;
    uint32_t update_word;
    intptr_t caller_word; // filled through SQL_CRT_EXTVAR's extra, handed to SQL_FOR_UPDATE
    int16_t number;       // index in the dependency matrix
    uint16_t company;     // the company of the current row
};

// Select-item flags.
#define QPI_AGGR 0x7
#define QPI_KIND 0x38
#define QPI_COLUMN 0x8
#define QPI_RECORD 0x10
#define QPI_ALL 0x18
#define QPI_VISIBLE 0x40
#define QPI_RESOLVED 0x100
#define QPI_GROUPID 0x200
#define QPI_UPDATE 0x400
#define QPI_DLOCK 0x1000
#define QPI_COMPNR 0x2000

struct QpSelItem {
    QpSelItem *next;
    const char *name;
    uint32_t flags;
    QpColumn *column;
    QpOutCol *out_column;
    uint16_t type;
    uint16_t size;
    intptr_t handle;
    const char *extern_name;
    QpTable *table; // table.* items and COUNT
};

// Block flags.
#define QPS_FOR_UPDATE 0x4
#define QPS_GROUPED 0x8
#define QPS_ORDER 0x10
#define QPS_PREPARED 0x20
#define QPS_NEG_SAVED 0x40
#define QPS_NO_OUTER 0x80
#define QPS_OUTER 0x100
#define QPS_RETRY 0x200
#define QPS_RETRY_LAST 0x400
#define QPS_OWN_VIEW 0x800

// View-holder flags.
#define QPV_ORDER_VIEW 1
#define QPV_ORDER_CLIENT 2
#define QPV_GROUP_DECIDED 4

struct QpRetrySlot {
    QpRetrySlot *next;
    QpSelItem *item;
    QpOperand value;
};

struct QpSelect {
    QpSelect *outer;
    QpSelect *next;
    QpSelItem *items;
    QpTable *tables;
    QpExprNode *where;
    QpExprNode *having;
    QpGroupItem *group_by;
    QpOrderItem *order_by;
    QpOperand *rows;
    struct {
        QpEvalView *evals;
        QpDbView *views;
        int nviews;
        uint32_t flags;
    } eval;
    struct {
        QpExprNode *tree;
        QpRetrySlot *slots;
    } retry;
    uint32_t flags;
    int number; // of the block in the query (1 the main select)
    QpEvalView *ev;
    int subq_kind; // a sub-query run on the client: the kind of its evaluation view
};

struct QpDep {
    QpTable *a;
    QpTable *b;
    int kind;
};

struct QpDepMatrix {
    int16_t n;
    uint8_t *cells;
    struct Entry {
        QpTable *table;
        uint8_t level;
    } * entries;
};

#define QP_PLACED_MARK 255

struct QpFetchTimes {
    uint32_t first;
    uint32_t max;
    uint32_t total;
    uint32_t rows;
};

struct QpQuery {
    QpQuery *next;
    rds *rds_list;
    QpEvalView *subquery_states;
    QpDbView *views;
    QpSelect *selects;
    int32_t group;
    int32_t run_group;
    uint32_t qid;
    uint32_t status;
    uint32_t transaction;
    uint32_t clause;
    QpExprNode *retry_tree;
    QpHostVar *host_vars;
    QpDepMatrix *matrix;
    struct {
        QpDep *items;
        int capacity;
        int count;
    } pending_deps;
    uint16_t company;
    uint32_t error;
    char *message;
    int message_capacity;
    char *text;
    uint32_t mode;
    uint32_t magic;
    QpFetchTimes *stats;
    uint32_t row_limit;
    int timeout;
    long deadline;
    SqlId id;
    int planned; // a plan exists
    int nviews;
};

// Query mode bits beyond those of SqlParse.
#define QPM_REPLAN 4
#define QPM_EXEC 8
#define QPM_SAME_COMPANY 16

// Query states.
#define QPQ_PARSED 2
#define QPQ_EXECUTED 3
#define QPQ_FETCHING 4
#define QPQ_BROKEN 7

// ---- The plan ----

// An output column: a value of a row of a result data set (a view's output rows or the rows
// an evaluation view collects).
struct QpOutCol {
    QpColumn *column;    // the source column, or none (COUNT, RowNr, EXISTS)
    QpAggregate *aggr;   // the aggregate it delivers
    QpOutCol *from;      // in an evaluation view: the view column it copies
    QpTable *table;      // its table (a _compnr column)
    rds *set;            // the set whose row holds it
    unsigned char **row; // that set's current row
    uint16_t colnr;      // from 1
    uint8_t function;    // FN_*
    uint8_t type;        // result-set column type
    uint16_t size;
    uint16_t depth;
    uint16_t offset;
    uint8_t compnr; // the _compnr column
};

struct QpInEntry {
    QpOutCol *src;    // the source view's output column
    QpColumn *column; // the column it carries (none for a counting or company column)
    QpTable *table;   // the table of a company column
    uint16_t colnr;   // in the input row
};

struct QpInGroup {
    QpInGroup *next;
    QpDbView *source;
    uint16_t rds_in;
    uint16_t rds_out;
    int count;
    QpInEntry *entries;
};

struct dbv_sdr;

// View flags.
#define QPW_GROUPS 0x2
#define QPW_SEND_COMPNR 0x8
#define QPW_SEND_LIMIT 0x10
#define QPW_LAST 0x20
#define QPW_INPUT 0x40
#define QPW_EXISTS 0x80
#define QPW_SUBQ_ONLY 0x100
#define QPW_COMPNR_DEP 0x200
#define QPW_FEEDS 0x400

struct QpDbView {
    QpDbView *next;
    QpDbView *query_next;
    QpTable **tables; // null-terminated, in join order
    int ntables;
    QpExprNode **expressions; // null-terminated
    int nexpr;
    QpHostVar **host_vars;
    int nhost;
    QpInGroup *in_groups;
    int nin;
    QpOperand **subq_results; // QpcSubqView operands whose values the view uses
    int nsubq;
    QpSelect *select;
    QpOutCol *out;
    int nout;
    rds *in_rds;
    rds *out_rds;
    uint16_t company;
    dbv_sdr *sdr;
    QpOrderItem **order_by;
    int norder;
    QpGroupItem **group_by;
    int ngroup;
    QpExprNode *having;
    unsigned char *out_row;
    unsigned char *in_row;
    int fetch_state;
    int send_state;
    uint32_t flags;
    uint32_t server_id;
    uint32_t row_limit;
    uint32_t query_row_limit;
    qp_database *database;
    QpQuery *query;
    int number;
    int level; // the nesting depth of its block
};

// Evaluation-view kinds and flags.
#define QPE_KIND 0x7
#define QPE_SCALAR 1
#define QPE_IN 2
#define QPE_EXISTS 3
#define QPE_ROWS 4
#define QPE_STRAIGHT 5
#define QPE_PLANNED 0x8
#define QPE_SORT 0x40
#define QPE_GROUP 0x80
#define QPE_SUBQ 0x100
#define QPE_ONCE 0x200
#define QPE_DONE 0x400
#define QPE_KEEP_VIEWS 0x8000
#define QPE_EXHAUST 0x10000

struct QpEvalView {
    QpEvalView *next;
    QpExprNode *tree;
    QpExprNode *having;
    rds *result;
    int32_t limit;
    int32_t count;
    unsigned char *row;
    QpOperand value;
    QpOutCol *out;
    int16_t nout;
    QpExprNode **stack;
    int16_t top;
    int16_t capacity;
    uint32_t flags;
    uint8_t state;
    QpSelect *select;
    QpDbView *last_view;
    char *text;      // the value's text (scalar subquery of strings)
    QpDoubleVal dbl; // the value's double
    int collected;   // the result was filled
};

// A database entry: the database (read driver) that serves tables, with the session-driver
// records of its sessions. One fixed entry stands for several databases or one not yet known.
struct qp_database {
    qp_database *next;
    driver_node *driver;
    dbv_sdr *records;
    int several;
};

#define DBV_QUEUE 128

struct dbv_sdr {
    dbv_sdr *next;
    qp_database *database;
    dbc_session *session;
    dbc_server *server;
    uint32_t close_queue[DBV_QUEUE];
    uint32_t break_queue[DBV_QUEUE];
    int nclose;
    int nbreak;
};

// The area of a DD_MISSING list: the count, then at most 64 entries of 10 bytes.
#define DBV_MISSING_MAX 64
struct dbv_missing {
    uint32_t count;
    unsigned char entries[DBV_MISSING_MAX * 10];
};

// ---- Process-wide state ----
extern QpQuery *qp_current; // the query whose errors are recorded
extern QpQuery *Qpc_top;    // the query being parsed
extern QpSelect *qp_block;  // the block being parsed
extern int qp_negation;     // the parser's negation flag
extern int qp_error_count;  // errors of the current call
extern int qp_scan_line;    // line of the query text while parsing; 0 outside
extern QpQuery *qp_live;    // live queries, newest first

// TT_SQL_TRACE bits.
#define TT_TOKENS 0x1
#define TT_PARSE 0x2
#define TT_DUMP 0x4
#define TT_EVAL 0x10
#define TT_QUERY 0x20
#define TT_ERRORS 0x40
#define TT_TIMES 0x80
#define TT_DEPS 0x200
#define TT_CALLS 0x400
#define TT_TREE 0x800
#define TT_MESSAGES 0x4000
#define TT_PLAN 0x10000
#define TT_STAMP 0x20000
inline bool qp_tracing(uint32_t bits) { return (tt_sql_trace & bits) != 0; }

// "Illegal condition at %s:%d\n" on standard error.
void qp_illegal(const char *module, int line);

// ---- QC_IFACE ----
void qp_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qp_set_errno(int number);
void qp_add_errmsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qp_clear_error();
QpQuery *qp_check_query(SqlId id, int clear);
void qp_free_query(QpQuery *query, int keep);
int fill_where_var(QpHostVar *var, const void *cell, int type, int size);
void qp_dependency_matrix(QpSelect *select);
void qp_add_dependency(QpDepMatrix *matrix, QpTable *a, QpTable *b, int value);
int qp_order_tables(QpSelect *tree, QpDepMatrix *matrix);
QpQuery *qp_query_of(SqlId id); // the live query of an id, or none
sql_func qp_callback(int number);
void qp_reset_for_test();

// Allocation in the current query's groups (zero-filled): compile-time and run-time records.
void *qp_alloc(int size);
void *qp_run_alloc(int size);
char *qp_strdup(const char *text);
template <typename T> T *qp_new() { return static_cast<T *>(qp_alloc(sizeof(T))); }
template <typename T> T *qp_run_new() { return static_cast<T *>(qp_run_alloc(sizeof(T))); }

// ---- QP_OPER: code table, model helpers ----
void qp_init_codes();
void qp_set_code(int code, const char *name, int flags);
const char *qp_code_name(uint32_t code);
int qp_code_flags(uint32_t code);
int qp_allowed_in_where(uint32_t code);
int qp_allowed_in_having(uint32_t code);
QpSelect *qp_new_select(int group);
QpExprNode *qp_new_node(int group);
QpExprNode *qp_wrap_node(QpExprNode *node, int in_place);
QpExprNode *qp_end_node();
void qp_link_next_eval(QpExprNode *tree, QpExprNode *follow);
QpColumn *qp_column_of(QpTable *table, dd_column *column);
int get_qp_type_detail(const QpOperand *operand);
int qp_type_class(const QpOperand *operand);
int qp_detail_class(int detail);
int qp_dd_type_detail(int type);
uint32_t kdbtype_to_qpctype(int type);
int qp_aggr_function(int code, const dd_column *column);
const char *qp_class_name(int cls);
const char *qp_aggregate_name(int code); // COUNT, MIN, ...
QpExprNode *qp_leaf(QpCond *cond);
// A table's full column name of a dictionary column: the alias when it differs.
const char *qp_field_of(const dd_column *column);

// ---- Scanner and parser actions (QC_DBV) ----
int qp_parse_text(const char *text);
int qp_scan();
// Points the scanner at a text (what qp_parse_text does before the grammar runs).
void qp_scan_begin(const char *text);
void qp_syntax_error(const char *message);
const char *qp_token_text();
QpTable *qp_add_table(QpSelect *select, const char *dd_name, const char *alias, int mode, int mark);
QpSelItem *qp_new_item(const char *name, int value);
void qp_append_item(QpSelItem **list, QpSelItem *item, const char *text);
int qpc_parse(); // the generated parser
void qp_parser_reset();

// Scanner tokens.
#define QT_LPAREN 258
#define QT_RPAREN 259
#define QT_LBRACE 260
#define QT_RBRACE 261
#define QT_OR 262
#define QT_AND 263
#define QT_NOT 264
#define QT_PLUS 265
#define QT_MINUS 266
#define QT_AMP 267
#define QT_STAR 268
#define QT_SLASH 269
#define QT_BSLASH 270
#define QT_EQ 281
#define QT_NE 282
#define QT_HOSTVAR 310
#define QT_NAME 311
#define QT_STRING 312
#define QT_FLOAT 313
#define QT_INTEGER 314
#define QT_NAME_STAR 315
#define QT_REFERRED 296
#define QT_REFERS 297

// ---- QC_PARSE: semantic checks ----
QpSelItem *qp_find_item(QpSelect *select, const char *name, uint32_t flags);
QpColumn *qp_find_column(QpSelect *select, const char *name, int outer, int add);
void qp_name_operand(QpOperand *operand, const char *name);
void complete_select1(QpSelect *select);
void qp_complete_select2(QpSelect *select);
void qp_check_condition(QpCond *cond);
void qp_check_types(QpOperand *a, QpOperand *b, int *ok);
void make_sub_expr(QpOperand *result, const QpOperand *left, const QpOperand *right, int oper);
QpExprNode *qp_connect(QpExprNode *tree1, QpExprNode *tree2, int connective);
void qp_set_element(QpCond *cond, int token, const char *text);
void qp_check_subquery_op(QpSelect *subquery, uint32_t oper);
void qp_check_compnr(QpCond *cond);
struct QpRefRequest {
    int kind; // 297 REFERS, 296 REFERRED
    QpOperand operand;
    const char *table;
    const char *from;
    const char *path[32];
    int npath;
    int action;
};
QpExprNode *qp_reference(QpRefRequest *request);
QpHostVar *qp_host_var(QpQuery *query, const char *name);
QpOrderItem *qp_order_item(QpSelect *select, const char *argument, int descending);
QpGroupItem *qp_group_item(QpSelect *select, const char *argument);
void qp_check_group_rules(QpSelect *select);
QpAggregate *qp_aggregate_of(QpTable *table, QpColumn *column, int function);
void qp_having_column(QpOperand *result, QpSelect *select, int function, const char *name);
int qp_check_operand_clause(const QpOperand *operand);
int qp_check_operator_clause(uint32_t oper);
int qp_check_index(QpArith *arith);
void qp_combined_to_key(QpOperand *operand);
QpColumn *qp_count_column(QpTable *table);
void qp_set_retry(QpSelect *select, int inclusive);

// ---- QP_DUMP ----
void qp_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void qp_separator(int c);
void qp_call_header(const char *label, QpQuery *query);
void qp_dump_query(QpQuery *query, int level);
void qp_dump_expr(QpExprNode *node, int level);
void qp_dump_operand(const QpOperand *operand, int level);
void qp_dump_plan(QpQuery *query);
void qp_print_fetch_times(QpQuery *query, const char *label);
void qp_trace_value(const dd_column *column, const void *value, int type, int size);
void qp_dump_matrix(QpDepMatrix *matrix);
void qp_dump_select_list(QpSelect *select, int level);
void qp_dump_eval_view(QpEvalView *ev, int level);
const char *qp_function_name(int function);

// ---- Ordering and databases ----
int qp_place_tables(QpSelect *tree, QpDepMatrix *matrix);
void qp_table_cost(QpSelect *tree, QpTable *table);
void qp_table_deps(QpSelect *tree, QpTable *table);
void qp_search_mode(dd_table *table, dd_column **columns, int n, uint8_t *mode, uint8_t *equal, int16_t *key);
int qp_column_cost(QpColumn *column);
qp_database *qp_database_of(QpTable *table, int company);
qp_database *qp_several_databases();
qp_database *qp_database_list(); // the process-wide database entries
int qp_assign_databases(QpQuery *query);
int qp_plan(QpQuery *query);
int qp_compnr_text_set(QpCompnrTerm *term, const char *text, rds **set);
void qp_databases_reset_for_test();

// ---- QC_TABLE: planning ----
int qp_build_views(QpSelect *select, int kind);
void qp_reset_plan(QpQuery *query);
int qp_tree_walk(QpExprNode *tree, int mode, void *context, void *value);
int do_on_operand(QpOperand *operand, int mode, void *context, void *value);
int qp_encode_conditions(QpDbView *view, QpExprNode **conditions, STRM *out);
int qp_encode_tree(QpDbView *view, QpExprNode *tree, STRM *out);
int qp_encode_operand(QpDbView *view, QpOperand *operand, STRM *out);
void qp_map_select_items(QpQuery *query);
int qp_rds_type(int dd_type, int length, int depth, uint16_t *size, uint16_t *count);
QpOutCol *qp_view_output(QpDbView *view, QpColumn *column, int function);
int qp_input_position(QpDbView *view, QpColumn *column, QpTable *compnr_table);
int qp_view_table_index(QpDbView *view, QpTable *table);
QpTable *qp_next_database(QpSelect *select, int *position);

// ---- QC_DBV: view messages ----
int dbv_write_message(QpDbView *view, dbv_sdr *record, STRM *out);
int dbv_read_reply(QpDbView *view, dbv_missing *area, STRM *in);
int dbv_break_view(QpDbView *view, int now);
int dbv_close_view(QpDbView *view, dbv_sdr *record, int now);
int dbv_column_item(QpDbView *view, QpColumn *column, int function, STRM *out);
int dbv_compnr_item(QpDbView *view, QpTable *table, STRM *out);
int dbv_value_item(int index, const QpOperand *value, STRM *out);
int dbv_value(const QpOperand *value, STRM *out);
int dbv_subquery_item(QpDbView *view, QpSelect *sub, STRM *out);
int dbv_selection(QpDbView *view, QpExprNode **where, int nwhere, QpExprNode *where_tree, QpGroupItem **group,
                  int ngroup, QpExprNode *having, QpOrderItem **order, int norder, QpTable **query_tables,
                  int nquery, STRM *out);
int dbv_build_input(QpDbView *view);
int dbv_eval_compnr_set(QpDbView *view);
void dbv_reset_view(QpDbView *view);
void dbv_forget_view(QpDbView *view);
dbv_sdr *dbv_session_record(qp_database *driver, dbc_session *session, dbc_server *server);
int dbv_view_session(QpDbView *view);
int dbv_attach_session(QpDbView *view, qp_database *database);
int dbv_send(QpDbView *view, dbv_missing *missing); // one SQL_MESSAGE for the view
void dbv_session_ending(dbc_session *session);
// Trace writers of the message items (bit 0x4000).
void dbv_put_code(STRM *out, uint32_t code);
void dbv_put_u8(STRM *out, unsigned v);
void dbv_put_u16(STRM *out, unsigned v);
void dbv_put_u32(STRM *out, uint32_t v);
void dbv_put_text(STRM *out, const char *text);
void dbv_put_bytes(STRM *out, const void *bytes, int n);

// ---- Evaluation (3.123) ----
int qp_eval_tree(QpExprNode *node);
int eval_expression(QpExprNode *leaf);
int qp_compare(QpOperand *a, QpOperand *b, uint32_t oper, int reversed);
int do_compare(const QpOperand *a, const QpOperand *b);
int qp_strcmp(const char *a, const char *b);
int qp_strcmp_len(const char *a, const char *b, int n);
// A value's storage for strings and doubles, kept by the caller during one comparison.
struct QpValueBuf {
    char text[3100];
    QpDoubleVal dbl;
};
int qp_eval_operand(QpOperand *result, QpOperand *operand, QpValueBuf *buffer);
int qp_eval_subexpr(QpArith *arith, QpOperand *result, QpValueBuf *buffer);
int qp_set_member(rds *set, const QpOperand *value);
int qp_compnr_in_text(int company, const char *text);
int qp_parse_compnr_text(QpCompnrTerm *term, const char *text, int keep);
void qp_make_retry(QpSelect *select, int inclusive);

// ---- View execution (3.124) and conversions (QP_CONV) ----
QpEvalView *qp_eval_view_new(int group);
int qp_eval_next(QpEvalView *ev);
int qp_push_path(QpEvalView *ev, QpExprNode *node);
void qp_backtrack(QpEvalView *ev);
int qp_view_fetch(QpDbView *view);
int qp_subquery_fetch(QpEvalView *ev);
int qp_subquery_run(QpEvalView *ev);
int qp_finish_groups(QpEvalView *ev);
void qp_reset_view(QpEvalView *ev);
int qp_view_session(QpDbView *view);
void qp_break_marks(QpQuery *query);
int qp_fetch_row(QpQuery *query); // the main block's next row: 0 row, 1 none, -1 error
// A double as a long: truncated, kept within the long's range (NaN gives 0).
int32_t qp_long_of_double(double d);
int32_t get_long_value(const QpOperand *operand);
double get_dbl_value(const QpOperand *operand, int *digits);
int qp_cmp_rounded(int digits, double a, double b);
int kdbcol_to_iqcol(const unsigned char *stored, int type, int size, void *target, uint32_t wanted,
                    QpOperand *out);
int qp_row_value(QpOperand *out, rds *layout, int column, const unsigned char *row, QpValueBuf *buffer);
int qp_compnr_values(rds *set, QpCompnrTerm *terms);
// The value of an output column in its set's current row: bytes and state (1 value, 2 null,
// 3 no referenced row, 4 clear).
const unsigned char *qp_outcol_value(const QpOutCol *column, int *state);
int qp_outcol_operand(const QpOutCol *column, QpOperand *out, QpValueBuf *buffer);
