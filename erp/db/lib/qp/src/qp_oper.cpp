// QP_OPER: the code table that names every operator, operand kind, expression word and view
// message tag, and the helpers of the query model: blocks, expression nodes, columns of tables,
// value types and aggregates.
#include "qp_int.h"

#include <cstdio>
#include <cstring>

namespace {

// Module name that qp_illegal prints for problems found in this file.
const char *const kModule = "QP_OPER";

// One slot of the code table; a filled slot holds its own index in code, so an empty, zeroed slot
// (code 0) is how slot() tells a code that was never registered.
struct CodeSlot {
    uint16_t code;
    uint16_t flags;
    const char *name;
};

// Indexed directly by code value, 0 to QP_CODES-1; only codes listed in kEntries are filled,
// leaving gaps such as 19 or 53-59.
CodeSlot g_codes[QP_CODES];
// Set on the first qp_init_codes call so the table is filled once.
bool g_codes_made = false;
// Shared by qp_new_node and qp_end_node, so compile-time and run-time nodes draw indexes from one
// sequence.
uint16_t g_node_counter = 0;

struct Entry {
    int code;
    const char *name;
    int flags;
};

// Flags combine QPF_* bits: 25 = PREDICATE+WHERE+HAVING (1+8+16), 9 = predicate for WHERE only, 26
// = operand in WHERE and HAVING, 10 = operand in WHERE only, 18 = operand in HAVING only, 2 =
// operand in neither, 0 = none.
const Entry kEntries[] = {
    {1, "=", 25},
    {2, "<>", 25},
    {3, ">", 25},
    {4, ">=", 25},
    {5, "<", 25},
    {6, "<=", 25},
    {7, "#>", 25},
    {8, "#>=", 25},
    {9, "#<", 25},
    {10, "#<=", 25},
    {11, "LIKE", 25},
    {12, "NOT LIKE", 25},
    {13, "IN", 25},
    {14, "NOT IN", 25},
    {15, "EXISTS", 9},
    {16, "NOT EXISTS", 9},
    {17, "BETWEEN", 25},
    {18, "ChkFilled", 25},
    {20, "NOT BETWEEN", 25},
    {21, "INRANGE", 25},
    {22, "NOT_INRANGE", 25},
    {23, "REF (skip)", 9},
    {24, "REF (clear)", 9},
    {25, "REF (setunref)", 9},
    {26, "REF (clrunref)", 9},
    {27, "DBView", 1},
    {28, "Compnr", 9},
    {29, "QpcSubQueryExpr", 9},
    {30, "CompnrChk", 9},
    {31, "Search", 9},
    {32, "EndQ", 26},
    {33, "QpString", 26},
    {34, "QpLong", 26},
    {35, "QpDouble", 26},
    {36, "QpSet", 26},
    {37, "QpSubexpr", 26},
    {38, "QpNullValue", 9},
    {39, "QpsSubQueryExpr", 9},
    {40, "QpcCol", 10},
    {41, "QpcSelPart", 18},
    {42, "QpcHaving", 18},
    {43, "QpcHostvar", 26},
    {44, "QpEnum", 26},
    {45, "QpcRefTable", 10},
    {46, "QpcCompnrTbl", 10},
    {47, "QpCompnrOper", 10},
    {48, "QpcSubquery", 10},
    {49, "QpcCombCol", 26},
    {50, "QpcCombined", 26},
    {51, "QpcDbView", 2},
    {52, "QpcSubqView", 2},
    {60, "", 10},
    {61, "", 26},
    {62, "", 18},
    {63, "", 18},
    {64, "", 10},
    {65, "", 10},
    {66, "", 26},
    {70, "", 1},
    {71, "TblView", 1},
    {73, "DbSrch", 1},
    {74, "BindVar", 1},
    {75, "QpsCompnrTbl", 10},
    {76, "QpsSubqView", 2},
    {77, "QpsFillChk", 2},
    {78, "QpsFixSet", 2},
    {79, "QpsPermCheck", 9},
    {80, "QpsPermOper", 2},
    {150, "+", 0},
    {151, "-", 0},
    {152, "*", 0},
    {153, "/", 0},
    {154, "\\", 0},
    {155, "&", 0},
    {156, "RNG", 0},
    {157, "()", 0},
    {158, "(,,)", 0},
    {160, "OR", 0},
    {161, "AND", 0},
    {162, "UNION", 0},
    {163, "NOP", 0},
    {164, "EndExpr", 0},
    {165, "INCOL", 0},
    {166, "EndList", 0},
    {170, "DBV_TABLES", 0},
    {171, "DBV_OUTCOLS", 0},
    {172, "DBV_INCOLS", 0},
    {173, "DBV_WHERE", 0},
    {174, "DBV_HAVING", 0},
    {175, "DBV_HOSTVAR", 0},
    {176, "DBV_ORDERBY", 0},
    {177, "DBV_GROUPBY", 0},
    {178, "DBV_END_QUERY", 0},
    {179, "DBV_QUERY_TBL", 0},
    {181, "DBV_MAP_IN_OUT", 0},
    {182, "DBV_SUBQ_VAR", 0},
    {183, "DBV_QID", 0},
    {200, "DBV_SEND_QUERY", 0},
    {201, "DBV_SEND_HVARS", 0},
    {202, "DBV_SEND_INCOLS", 0},
    {203, "DBV_SEND_FETCH", 0},
    {204, "DBV_SEND_BREAK", 0},
    {205, "DBV_SEND_CLOSE", 0},
    {206, "DBV_SEND_END_MSG", 0},
    {207, "DBV_SEND_COMPNR", 0},
    {208, "DBV_SEND_NR_ROWS", 0},
    {209, "DBV_SEND_PREPARED", 0},
    {210, "DBV_SEND_SUBQ_RESULT", 0},
    {211, "AllowedCompnrs", 2},
    {215, "DBV_SEND_TIMEOUT", 0},
    {220, "DBV_RCV_DD_MISSING", 0},
    {221, "DBV_RCV_FETCH_CONT", 0},
    {222, "DBV_RCV_FETCH_END", 0},
    {229, "DBV_RCV_ERROR", 0},
};

// Fills the table on first use, so lookups work without an explicit init. An unregistered code is
// reported; in range it yields its zeroed slot (flags 0, null name), beyond range a static empty
// slot. Example: code 19 has g_codes[19].code == 0, so it is reported and gives flags 0.
const CodeSlot &slot(uint32_t code) {
    qp_init_codes();
    static const CodeSlot none{0, 0, ""};
    if (code >= QP_CODES || g_codes[code].code != code) {
        qp_illegal(kModule, __LINE__);
        return code < QP_CODES ? g_codes[code] : none;
    }
    return g_codes[code];
}

} // namespace

void qp_illegal(const char *module, int line) {
    fprintf(stderr, "Illegal condition at %s:%d\n", module, line);
}

void qp_set_code(int code, const char *name, int flags) {
    if (code < 0 || code >= QP_CODES)
        return;
    // A repeated code is only warned about; the later entry still overwrites the earlier one.
    if (g_codes[code].code)
        fprintf(stderr, "Dumplicate entry %d\n", code);
    g_codes[code] = {static_cast<uint16_t>(code), static_cast<uint16_t>(flags), name};
}

void qp_init_codes() {
    if (g_codes_made)
        return;
    // Set before filling, so the lookups inside qp_set_code cannot re-enter the fill.
    g_codes_made = true;
    for (const Entry &e : kEntries)
        qp_set_code(e.code, e.name, e.flags);
}

// The name of an unregistered slot is null, so "" is returned instead; slot() runs twice, so an
// unknown code is reported twice.
const char *qp_code_name(uint32_t code) { return slot(code).name ? slot(code).name : ""; }
int qp_code_flags(uint32_t code) { return slot(code).flags; }
// Example: EXISTS (15) has flags 9, so it is allowed in WHERE (bit 8) but not in HAVING (bit 16).
int qp_allowed_in_where(uint32_t code) { return (qp_code_flags(code) & QPF_WHERE) ? 1 : 0; }
int qp_allowed_in_having(uint32_t code) { return (qp_code_flags(code) & QPF_HAVING) ? 1 : 0; }

// Appends the block to the current query's list and numbers it by position from 1, so the first
// block made is the main select. With no current query the block is neither linked nor numbered
// (number stays 0). The group argument is not used.
QpSelect *qp_new_select(int) {
    auto *s = qp_new<QpSelect>();
    if (!s || !qp_current)
        return s;
    int n = 1;
    QpSelect **l = &qp_current->selects;
    while (*l) {
        l = &(*l)->next;
        n++;
    }
    *l = s;
    s->number = n;
    return s;
}

// Nodes come zero-filled from qp_alloc; only the index is set.
QpExprNode *qp_new_node(int) {
    auto *n = qp_new<QpExprNode>();
    if (n)
        n->index = ++g_node_counter;
    return n;
}

// A leaf carries a condition instead of a child list; it is marked as belonging to an AND list.
QpExprNode *qp_leaf(QpCond *cond) {
    QpExprNode *n = qp_new_node(0);
    if (n) {
        n->flags = QPN_LEAF | QPN_AND;
        n->child.cond = cond;
    }
    return n;
}

// Not in place: returns a new AND node whose child list is node. In place: node keeps its pointer,
// its next and so its place among its siblings, while a copy of it (with the new node's own index)
// becomes its only child.
QpExprNode *qp_wrap_node(QpExprNode *node, int in_place) {
    QpExprNode *w = qp_new_node(0);
    if (!w || !node)
        return w;
    if (!in_place) {
        w->flags = QPN_AND;
        w->child.list = node;
        return w;
    }
    uint16_t index = w->index;
    *w = *node;
    w->index = index;
    // The copy is alone in its list, so OR and restart marks no longer apply to it and it is
    // marked AND.
    w->flags = static_cast<uint8_t>((w->flags & ~(QPN_OR | QPN_RESTART)) | QPN_AND);
    w->next = nullptr;
    node->child.list = w;
    // A former leaf's condition has moved into the copy, which stays a leaf; the original now
    // holds a list.
    node->flags = static_cast<uint8_t>(node->flags & ~QPN_LEAF);
    return node;
}

// Built from run-time allocations: an end-of-query leaf whose condition has operator OpEndQ and
// empty operands. Gives null if either allocation fails.
QpExprNode *qp_end_node() {
    auto *c = qp_run_new<QpCond>();
    auto *n = static_cast<QpExprNode *>(qp_run_alloc(sizeof(QpExprNode)));
    if (!c || !n)
        return nullptr;
    n->index = ++g_node_counter;
    c->oper = OpEndQ;
    n->flags = QPN_LEAF | QPN_AND;
    n->child.cond = c;
    return n;
}

// Sets each leaf's next_eval: in an AND-marked node with a sibling it is that sibling, otherwise
// (last node or OR-marked) it is follow; inner lists inherit the chosen successor. Example:
// A(AND)->B(AND) with follow F gives A->B, B->F; if A were OR-marked, A->F.
void qp_link_next_eval(QpExprNode *tree, QpExprNode *follow) {
    for (QpExprNode *n = tree; n; n = n->next) {
        QpExprNode *after = (n->flags & QPN_AND) && n->next ? n->next : follow;
        if (n->flags & QPN_LEAF)
            n->next_eval = after;
        else
            qp_link_next_eval(n->child.list, after);
    }
}

// Keeps one QpColumn per dictionary column per table, matched by pointer; a new one is appended at
// the end of the list.
QpColumn *qp_column_of(QpTable *table, dd_column *column) {
    QpColumn **l = &table->columns;
    for (; *l; l = &(*l)->next)
        if ((*l)->dd == column)
            return *l;
    auto *c = qp_new<QpColumn>();
    if (!c)
        return nullptr;
    c->table = table;
    c->dd = column;
    *l = c;
    return c;
}

// Type 8 is grouped with the integer types. An unlisted type is reported and gives 1, which is no
// detail or class defined here.
int qp_dd_type_detail(int type) {
    switch (type) {
    case DD_BYTE:
    case DD_INT:
    case DD_LONG:
    case DD_DATE:
    case 8:
    case DD_UNSIGNED:
    case DD_VLONG:
    case DD_ENUM:
    case DD_SET:
        return QPD_INTEGER;
    case DD_FLOAT:
    case DD_DOUBLE:
        return QPD_FLOAT;
    case DD_STRING:
        return QPD_STRCOL;
    case DD_COMPOSITE:
        // A composite gives a class, not a detail; qp_detail_class passes it through unchanged.
        return QP_COMBINED;
    case DD_MBSTRING:
        return QPD_STRLIT;
    default:
        qp_illegal(kModule, __LINE__);
        return 1;
    }
}

int qp_detail_class(int detail) {
    switch (detail) {
    case QPD_INTEGER:
    case QPD_FLOAT:
        return QP_NUMBER;
    case QPD_STRLIT:
    case QPD_STRCOL:
        return QP_STRING;
    default:
        // QP_UNKNOWN, QP_COMBINED and any other value pass through unchanged.
        return detail;
    }
}

int get_qp_type_detail(const QpOperand *o) {
    if (!o || !o->kind)
        return QP_UNKNOWN;
    switch (o->kind) {
    case QpSet:
    case QpcSubquery:
    case QpcSubqView:
        return QP_UNKNOWN;
    case QpString:
        return QPD_STRLIT;
    case QpLong:
    case QpEnum:
    case QpcCompnrTbl:
    case QpCompnrOper:
        return QPD_INTEGER;
    case QpDouble:
        return QPD_FLOAT;
    case QpSubexpr:
        // A sub-expression's type is the cls stored in it when it was built.
        return o->v.arith ? static_cast<int>(o->v.arith->cls) : QP_UNKNOWN;
    case QpcCol:
        return o->v.col && o->v.col->dd ? qp_dd_type_detail(o->v.col->dd->type) : QP_UNKNOWN;
    case QpcHaving:
        // COUNT, or a HAVING value without a dictionary column, counts as an integer.
        if (!o->v.aggr || o->v.aggr->function == AG_COUNT || !o->v.aggr->column || !o->v.aggr->column->dd)
            return QPD_INTEGER;
        return qp_dd_type_detail(o->v.aggr->column->dd->type);
    case QpcHostvar:
        // A host variable with cls 0 is unknown.
        return o->v.hv && o->v.hv->cls ? o->v.hv->cls : QP_UNKNOWN;
    case QpcCombCol:
    case QpcCombined:
        return QP_COMBINED;
    default:
        fprintf(stderr, "Unexpected type %d in get_qp_type_detail()\n", static_cast<int>(o->kind));
        return QP_UNKNOWN;
    }
}

int qp_type_class(const QpOperand *operand) { return qp_detail_class(get_qp_type_detail(operand)); }

const char *qp_class_name(int cls) {
    switch (cls) {
    case QP_STRING:
        return "[STRING]";
    case QP_NUMBER:
        return "[NUMBER]";
    case QP_UNKNOWN:
        return "[UNKNOWN]";
    case QP_COMBINED:
        return "[COMBINED]";
    default:
        return "[UNKNOWN]";
    }
}

uint32_t kdbtype_to_qpctype(int type) {
    // Composite types and types outside the DD_BYTE..DD_MBSTRING range are sent to the default
    // (result 0) before qp_dd_type_detail is called, so that function does not report them.
    switch (type == DD_COMPOSITE || type < DD_BYTE || type > DD_MBSTRING ? 0 : qp_dd_type_detail(type)) {
    case QPD_INTEGER:
        return QpLong;
    case QPD_FLOAT:
        return QpDouble;
    case QPD_STRLIT:
    case QPD_STRCOL:
        return QpString;
    default:
        fprintf(stderr, "Undefined type %d in kdbtype_to_qpctype\n", type);
        return 0;
    }
}

// AVG and SUM pick the long or double variant from the column type, e.g. SUM over DD_DOUBLE gives
// FN_SUMD (4); any other type, or no column, gives 0.
int qp_aggr_function(int code, const dd_column *column) {
    switch (code) {
    case AG_COUNT:
        return FN_COUNT;
    case AG_MIN:
        return FN_MIN;
    case AG_MAX:
        return FN_MAX;
    case AG_EXISTS:
        return FN_EXISTS;
    case AG_AVG:
    case AG_SUM: {
        int t = column ? column->type : 0;
        bool integer = t == DD_BYTE || t == DD_INT || t == DD_LONG || t == DD_DATE || t == 8 ||
                       t == DD_VLONG || t == DD_ENUM;
        if (integer)
            return code == AG_AVG ? FN_AVGL : FN_SUML;
        if (t == DD_FLOAT || t == DD_DOUBLE)
            return code == AG_AVG ? FN_AVGD : FN_SUMD;
        return 0;
    }
    default:
        return 0;
    }
}

const char *qp_aggregate_name(int code) {
    switch (code) {
    case AG_COUNT:
        return "COUNT";
    case AG_MIN:
        return "MIN";
    case AG_MAX:
        return "MAX";
    case AG_AVG:
        return "AVG";
    case AG_SUM:
        return "SUM";
    case AG_EXISTS:
        return "EXISTS";
    default:
        return "Unknown QP function";
    }
}

const char *qp_field_of(const dd_column *column) {
    // When the ninth character of the name is '.', returns the text after it; otherwise "", and a
    // null column also gives "".
    return column && column->name[8] == '.' ? column->name + 9 : "";
}
