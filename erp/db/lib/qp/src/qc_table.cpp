// QC_TABLE: database-view planning. A block's tables, ordered and assigned their databases, are
// cut into database views (runs of tables that one database serves); each view gets the
// conditions it can evaluate, the host variables, sub-query results and input columns they need,
// the columns it must deliver and, where it can, the block's ORDER BY and GROUP BY. What no view
// can do stays on the client: the block's evaluation tree, a chain of DBView steps with the
// remaining conditions between them, closed by the end-of-query step. The conditions of a view
// travel in the expression encoding written here.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_alloc.h"
#include "al_strm.h"
#include "dbc.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Module tag passed to qp_illegal and to the diagnostic messages.
const char *const kModule = "QC_TABLE";

// While the current query is replanning (QPM_REPLAN), a block's retry tree, when it has one, takes
// the place of its WHERE. Every walker here goes through this, so planning, input collection and
// output columns all see the same conditions.
QpExprNode *where_of(QpSelect *s) {
    if (qp_current && (qp_current->mode & QPM_REPLAN) && s->retry.tree)
        return s->retry.tree;
    return s->where;
}

// ---- Tables used by operands and trees ----

void add_unique(std::vector<QpTable *> &out, QpTable *t) {
    // Keeps the first-seen order and ignores null tables.
    if (t && std::find(out.begin(), out.end(), t) == out.end())
        out.push_back(t);
}

void operand_tables(const QpOperand *o, std::vector<QpTable *> &out, std::vector<QpTable *> *own);

void node_tables(const QpExprNode *n, std::vector<QpTable *> &used, std::vector<QpTable *> *own);

void tree_tables(const QpExprNode *list, std::vector<QpTable *> &out, std::vector<QpTable *> *own) {
    for (const QpExprNode *n = list; n; n = n->next)
        node_tables(n, out, own);
}

// The tables a sub-query uses from outside, and (own) its tables and those of sub-queries in it.
void subquery_tables(QpSelect *s, std::vector<QpTable *> &outer, std::vector<QpTable *> *own) {
    // used gathers the tables named in the sub-query's WHERE and select items, and mine gathers
    // its own tables plus, through own, those of nested sub-queries. Whatever is used but not
    // owned is outer. Example: a sub-query over B with B.x = A.y, where A belongs to the enclosing
    // block, has used {B, A} and mine {B}, so A is added to outer.
    std::vector<QpTable *> used, mine;
    for (QpTable *t = s->tables; t; t = t->next)
        mine.push_back(t);
    tree_tables(where_of(s), used, &mine);
    for (QpSelItem *i = s->items; i; i = i->next)
        if (i->column)
            add_unique(used, i->column->table);
    for (QpTable *t : used)
        if (std::find(mine.begin(), mine.end(), t) == mine.end())
            add_unique(outer, t);
    if (own)
        for (QpTable *t : mine)
            add_unique(*own, t);
}

// Only column, aggregate, table and compound operands name tables. Constants, host variables and
// bind variables fall to default and add nothing. A sub-query adds its outer tables to out and its
// own tables to own.
void operand_tables(const QpOperand *o, std::vector<QpTable *> &out, std::vector<QpTable *> *own) {
    switch (o->kind) {
    case QpcCol:
        if (o->v.col)
            add_unique(out, o->v.col->table);
        break;
    case QpcHaving:
        if (o->v.aggr && o->v.aggr->column)
            add_unique(out, o->v.aggr->column->table);
        break;
    case QpcCompnrTbl:
    case QpcRefTable:
        add_unique(out, o->v.table);
        break;
    case QpCompnrOper:
        if (o->v.term)
            operand_tables(&o->v.term->operand, out, own);
        break;
    case QpSubexpr:
        if (o->v.arith)
            for (const QpOperand *x :
                 {&o->v.arith->left, &o->v.arith->right, &o->v.arith->index2, &o->v.arith->size})
                operand_tables(x, out, own);
        break;
    case QpcCombCol:
        if (o->v.comb) {
            operand_tables(&o->v.comb->column, out, own);
            for (QpCombCell *c = o->v.comb->parts; c; c = c->next)
                operand_tables(&c->op, out, own);
        }
        break;
    case QpcCombined:
        for (QpCombCell *c = o->v.cells; c; c = c->next)
            operand_tables(&c->op, out, own);
        break;
    case QpcSubquery:
    case QpcSubqView:
        if (o->v.select)
            subquery_tables(o->v.select, out, own);
        break;
    default:
        break;
    }
}

// A table's rows are reachable once it belongs to an earlier view or to the view being built.
bool available(const QpTable *t) { return (t->flags & (QPT_IN_VIEW | QPT_CUR_VIEW)) != 0; }

// ---- Sub-queries ----

void each_operand(QpExprNode *list, const std::function<void(QpOperand *)> &fn);

// Pre-order walk: fn sees an operand before its parts. It does not enter sub-queries, so callers
// that need them (collect_inputs, mode5_columns) recurse themselves. For a combined column only
// its parts are visited, not its column operand.
void operand_walk(QpOperand *o, const std::function<void(QpOperand *)> &fn) {
    fn(o);
    switch (o->kind) {
    case QpSubexpr:
        if (o->v.arith)
            for (QpOperand *x :
                 {&o->v.arith->left, &o->v.arith->right, &o->v.arith->index2, &o->v.arith->size})
                operand_walk(x, fn);
        break;
    case QpCompnrOper:
        if (o->v.term)
            operand_walk(&o->v.term->operand, fn);
        break;
    case QpcCombined:
        for (QpCombCell *c = o->v.cells; c; c = c->next)
            operand_walk(&c->op, fn);
        break;
    case QpcCombCol:
        if (o->v.comb)
            for (QpCombCell *c = o->v.comb->parts; c; c = c->next)
                operand_walk(&c->op, fn);
        break;
    default:
        break;
    }
}

// The operands of one element (a condition, or a list of them).
void node_operands(QpExprNode *n, const std::function<void(QpOperand *)> &fn) {
    if (n->flags & QPN_LEAF) {
        if (n->child.cond) {
            operand_walk(&n->child.cond->op1, fn);
            operand_walk(&n->child.cond->op2, fn);
        }
    } else {
        each_operand(n->child.list, fn);
    }
}

void each_operand(QpExprNode *list, const std::function<void(QpOperand *)> &fn) {
    for (QpExprNode *n = list; n; n = n->next)
        node_operands(n, fn);
}

// The tables one element uses, and (own) those of the sub-queries in it.
void node_tables(const QpExprNode *n, std::vector<QpTable *> &used, std::vector<QpTable *> *own) {
    if (n->flags & QPN_LEAF) {
        if (n->child.cond) {
            operand_tables(&n->child.cond->op1, used, own);
            operand_tables(&n->child.cond->op2, used, own);
        }
    } else {
        tree_tables(n->child.list, used, own);
    }
}

// Whether the server of one database can run a sub-query as part of a view: its tables, the
// outer tables it uses and those of the condition that holds it are served by that database alone
// and need no company steps.
bool server_subquery(QpSelect *s, const std::vector<QpTable *> &holder = {}) {
    std::vector<QpTable *> outer, own;
    subquery_tables(s, outer, &own);
    for (QpTable *t : holder)
        add_unique(outer, t);
    qp_database *db = nullptr;
    for (std::vector<QpTable *> *list : {&own, &outer}) {
        for (QpTable *t : *list) {
            if (!t->database || t->database->several || t->compnr_spec)
                return false;
            if (db && t->database != db)
                return false;
            db = t->database;
        }
    }
    // Sub-queries that run on the client cannot go inside.
    bool inner_client = false;
    // Nested sub-queries are tested without a holder; one that already became a sub-query view, or
    // that fails the test, keeps the whole sub-query off the server.
    each_operand(where_of(s), [&](QpOperand *o) {
        if (o->kind == QpcSubqView ||
            (o->kind == QpcSubquery && o->v.select && !server_subquery(o->v.select)))
            inner_client = true;
    });
    return !inner_client;
}

// The tables of the server-run sub-queries of a block (they join the block's views).
void server_subquery_tables(QpSelect *s, std::vector<QpTable *> &out) {
    each_operand(where_of(s), [&](QpOperand *o) {
        if (o->kind == QpcSubquery && o->v.select) {
            for (QpTable *t = o->v.select->tables; t; t = t->next)
                add_unique(out, t);
            server_subquery_tables(o->v.select, out);
        }
    });
}

// EXISTS and NOT EXISTS give an exists view, IN and NOT IN an IN view, and every other operator a
// scalar one.
int subquery_kind(uint32_t oper) {
    switch (oper) {
    case OpExists:
    case OpNotExists:
        return QPE_EXISTS;
    case OpIn:
    case OpNotIn:
        return QPE_IN;
    default:
        return QPE_SCALAR;
    }
}

// Sub-queries that no server can run become sub-query views evaluated on the client. Their views
// are made after the block's own, so that what they take from the block comes as inputs.
void client_subqueries(QpSelect *s) {
    std::function<void(QpExprNode *)> walk = [&](QpExprNode *list) {
        for (QpExprNode *n = list; n; n = n->next) {
            if (!(n->flags & QPN_LEAF)) {
                walk(n->child.list);
                continue;
            }
            QpCond *c = n->child.cond;
            if (!c)
                continue;
            // The holder is the tables of the condition's non-sub-query operands. Example: for A.x
            // = (sub-query on db2) with A on db1, the holder is {A}, the databases differ, and the
            // sub-query becomes a sub-query view.
            std::vector<QpTable *> holder;
            for (QpOperand *o : {&c->op1, &c->op2})
                if (o->kind != QpcSubquery)
                    operand_tables(o, holder, nullptr);
            for (QpOperand *o : {&c->op1, &c->op2}) {
                if (o->kind != QpcSubquery || !o->v.select || server_subquery(o->v.select, holder))
                    continue;
                if (qp_tracing(TT_PARSE))
                    fprintf(stderr, "Check if subquery operates on same driver .. not ok\n");
                // The operand kind is changed in place; qp_reset_plan turns it back into
                // QpcSubquery.
                o->kind = QpcSubqView;
                o->v.select->subq_kind = subquery_kind(c->oper);
            }
        }
    };
    walk(where_of(s));
    walk(s->having);
}

// Plans each sub-query view once: one that already has an evaluation view is skipped. A failure is
// remembered, but the remaining sub-queries are still built.
int build_client_subqueries(QpSelect *s) {
    int failed = 0;
    auto build = [&](QpOperand *o) {
        if (o->kind == QpcSubqView && o->v.select && !o->v.select->ev &&
            qp_build_views(o->v.select, o->v.select->subq_kind) != 0)
            failed = 1;
    };
    each_operand(where_of(s), build);
    each_operand(s->having, build);
    return failed ? -1 : 0;
}

bool correlated(QpSelect *s) {
    std::vector<QpTable *> outer;
    subquery_tables(s, outer, nullptr);
    return !outer.empty();
}

// ---- Mode 6: can a condition be evaluated now (in the current view, or on the client) ----

bool evaluable(QpExprNode *n, bool for_view) {
    std::vector<QpTable *> used, own;
    node_tables(n, used, &own);
    for (QpTable *t : used)
        if (!available(t))
            return false;
    bool ok = true;
    node_operands(n, [&](QpOperand *o) {
        if (o->kind == QpcSubqView && o->v.select) {
            int kind = o->v.select->subq_kind;
            if (for_view && (kind == QPE_SCALAR || correlated(o->v.select)))
                ok = false;
        }
        if (o->kind == QpcSubquery && o->v.select) {
            if (!for_view)
                ok = false;
            for (QpTable *t = o->v.select->tables; t; t = t->next)
                if (!(t->flags & QPT_CUR_VIEW))
                    ok = false;
        }
        if (o->kind == QpcHaving && !for_view)
            ok = false;
    });
    return ok;
}

// Besides being evaluable, a condition is given to a view only when it touches one of that view's
// tables, directly or through a sub-query's tables. A condition that only compares columns of
// earlier views stays on the client.
bool uses_current(QpExprNode *n) {
    std::vector<QpTable *> used, own;
    node_tables(n, used, &own);
    for (std::vector<QpTable *> *list : {&used, &own})
        for (QpTable *t : *list)
            if (t->flags & QPT_CUR_VIEW)
                return true;
    return false;
}

// A node of the evaluation tree that points at a WHERE element.
QpExprNode *eval_node(QpExprNode *element) {
    auto *n = static_cast<QpExprNode *>(qp_run_alloc(sizeof(QpExprNode)));
    if (!n)
        return nullptr;
    *n = *element;
    n->next = nullptr;
    n->next_eval = nullptr;
    n->flags = static_cast<uint8_t>((element->flags & (QPN_LEAF | QPN_RESTART)) | QPN_AND);
    return n;
}

// Working state of one qp_build_views call for one block.
struct Builder {
    QpSelect *select;
    QpQuery *query;
    QpEvalView *ev;
    std::vector<QpExprNode *> elements; // the top-level WHERE elements
    std::vector<QpExprNode *> chain;    // the evaluation tree being built
    std::vector<QpTable *> candidates;  // the block's tables and those of its server sub-queries
    // Views made so far, in build order; while it is empty, the view being made is the block's
    // first.
    std::vector<QpDbView *> views;

    // Claims, in element order, the conditions the client can now evaluate and appends them to the
    // chain, so they follow the view step that made them possible. On the first call, before any
    // view exists, only conditions that use no table qualify.
    void move_evaluable() {
        for (QpExprNode *e : elements) {
            if ((e->flags & QPN_CONSUMED) || !evaluable(e, false))
                continue;
            e->flags |= QPN_CONSUMED;
            if (QpExprNode *n = eval_node(e))
                chain.push_back(n);
        }
    }
};

// ---- Output columns ----

int rds_type_of(const dd_column *c, uint16_t *size, uint16_t *depth) {
    int d = std::max<int>(c->depth, 1);
    *depth = static_cast<uint16_t>(d);
    return qp_rds_type(c->type, c->length, d, size, depth);
}

// Types and sizes of an output column with a function.
void type_output(QpOutCol &c) {
    const dd_column *d = c.column ? c.column->dd : nullptr;
    switch (c.function) {
    case FN_COUNT:
    case FN_EXISTS:
    case FN_ROWNR:
    case FN_SUML:
    case FN_AVGL:
        c.type = RT_LONG;
        c.size = 4;
        c.depth = 1;
        return;
    case FN_SUMD:
    case FN_AVGD:
        c.type = RT_DOUBLE;
        c.size = 8;
        c.depth = 1;
        return;
    default:
        break;
    }
    if (!d) {
        c.type = RT_LONG;
        c.size = 4;
        c.depth = 1;
        return;
    }
    c.type = static_cast<uint8_t>(rds_type_of(d, &c.size, &c.depth));
}

// An output is shared when the column, the function and the compnr flag match; for compnr columns
// the table must match too, so one _compnr column may appear once per table. The returned pointer
// points into the vector and holds only until the next addition.
QpOutCol *add_output(std::vector<QpOutCol> &out, QpColumn *column, int function, QpTable *table,
                     bool compnr) {
    for (QpOutCol &c : out)
        if (c.column == column && c.function == function && c.compnr == compnr &&
            (!compnr || c.table == table))
            return &c;
    QpOutCol c{};
    c.column = column;
    c.function = static_cast<uint8_t>(function);
    c.table = table ? table : column ? column->table : nullptr;
    c.compnr = compnr ? 1 : 0;
    type_output(c);
    out.push_back(c);
    return &out.back();
}

QpColumn *compnr_column(QpTable *t) {
    dd_column *d = dd_column_in_table(t->dd, "_compnr");
    return d ? qp_column_of(t, d) : nullptr;
}

bool is_compnr(const QpColumn *c) { return c && c->dd && strcmp(qp_field_of(c->dd), "_compnr") == 0; }

// Makes the layout (a result data set) of output columns; they get their column numbers and
// offsets in it.
rds *layout(std::vector<QpOutCol> &cols, uint32_t flags, unsigned char **rowp, int group) {
    std::vector<rds_col> rc;
    int offset = 0;
    for (size_t i = 0; i < cols.size(); i++) {
        QpOutCol &c = cols[i];
        c.colnr = static_cast<uint16_t>(i + 1);
        c.offset = static_cast<uint16_t>(offset);
        rds_col x{};
        x.type = c.type;
        x.size = c.size;
        x.depth = c.depth;
        x.offset = c.offset;
        rc.push_back(x);
        offset += c.size * std::max<int>(c.depth, 1);
    }
    if (offset > RDS_LIMIT) {
        qp_error("Rds size (%d,%d) exceeds internal limit (%d)\n", offset, offset, RDS_LIMIT);
        return nullptr;
    }
    rds *set = rds_create(offset, offset, static_cast<int>(rc.size()), rc.data(), group, flags);
    if (!set)
        return nullptr;
    *rowp = static_cast<unsigned char *>(qp_run_alloc(offset + 1));
    for (QpOutCol &c : cols) {
        c.set = set;
        c.row = rowp;
    }
    return set;
}

// Adds the columns of the current view's tables that conditions not yet claimed still need, so the
// client or a later view can read them from this view's output. This includes columns that
// sub-queries, nested ones too, take from these tables from outside their own block.
void mode5_columns(Builder &b, QpDbView *v, std::vector<QpOutCol> &out) {
    auto take = [&](QpOperand *o) {
        if (o->kind == QpcCol && o->v.col && (o->v.col->table->flags & QPT_CUR_VIEW))
            add_output(out, o->v.col, 0, nullptr, is_compnr(o->v.col));
        if (o->kind == QpcCompnrTbl && o->v.table && (o->v.table->flags & QPT_CUR_VIEW))
            add_output(out, compnr_column(o->v.table), 0, o->v.table, true);
        if ((o->kind == QpcSubqView || o->kind == QpcSubquery) && o->v.select) {
            // Columns of the view that a sub-query uses from outside.
            std::function<void(QpSelect *)> sub = [&](QpSelect *s) {
                each_operand(where_of(s), [&](QpOperand *x) {
                    if (x->kind == QpcCol && x->v.col && (x->v.col->table->flags & QPT_CUR_VIEW) &&
                        x->v.col->table->select != s)
                        add_output(out, x->v.col, 0, nullptr, is_compnr(x->v.col));
                    if ((x->kind == QpcSubqView || x->kind == QpcSubquery) && x->v.select)
                        sub(x->v.select);
                });
            };
            sub(o->v.select);
        }
    };
    for (QpExprNode *e : b.elements)
        if (!(e->flags & QPN_CONSUMED))
            node_operands(e, take);
    (void)v;
}

} // namespace

// ---- Services ----

int qp_rds_type(int dd_type, int length, int depth, uint16_t *size, uint16_t *count) {
    // Maps a DD type to an RDS type and an element size; count gets the depth, at least 1. For
    // strings the size is the length per element, at least 1. Example: length 30 with depth 3
    // gives size 10 and RT_STRING, while length 30 with depth 1 gives size 30 and RT_LSTRING. An
    // unknown type is reported and treated as a long.
    int d = std::max(depth, 1);
    *count = static_cast<uint16_t>(d);
    switch (dd_type) {
    case DD_BYTE:
    case DD_ENUM:
        *size = 1;
        return RT_BYTE;
    case DD_INT:
        *size = 2;
        return RT_SHORT;
    case DD_LONG:
    case DD_DATE:
    case 8:
    case DD_UNSIGNED:
    case DD_VLONG:
    case DD_SET:
        *size = 4;
        return RT_LONG;
    case DD_FLOAT:
        *size = 4;
        return RT_FLOAT;
    case DD_DOUBLE:
        *size = 8;
        return RT_DOUBLE;
    case DD_STRING:
    case DD_MBSTRING:
        *size = static_cast<uint16_t>(std::max(length / d, 1));
        return d == 1 && length > 8 ? RT_LSTRING : RT_STRING;
    default:
        qp_illegal(kModule, __LINE__);
        *size = 4;
        return RT_LONG;
    }
}

int qp_view_table_index(QpDbView *v, QpTable *t) {
    for (int i = 0; i < v->ntables; i++)
        if (v->tables[i] == t)
            return i;
    return -1;
}

// Finds the input column number of a value coming from an earlier view. A plain column matches
// only entries without a table, and a compnr table matches the entry recorded for that table. When
// nothing matches it reports and returns 0.
int qp_input_position(QpDbView *v, QpColumn *column, QpTable *compnr_table) {
    for (QpInGroup *g = v->in_groups; g; g = g->next)
        for (int i = 0; i < g->count; i++) {
            const QpInEntry &e = g->entries[i];
            if ((column && e.column == column && !e.table) || (compnr_table && e.table == compnr_table))
                return e.colnr;
        }
    qp_illegal(kModule, __LINE__);
    return 0;
}

// Returns the first output with this column and function, or null.
QpOutCol *qp_view_output(QpDbView *v, QpColumn *column, int function) {
    for (int i = 0; i < v->nout; i++)
        if (v->out[i].column == column && v->out[i].function == function)
            return &v->out[i];
    return nullptr;
}

// Returns the candidate, not yet in a view, with the lowest order at or above *position, and
// stores that order back. Candidates are the block's tables, reversed into the order they were
// added, then the tables of server sub-queries. On equal orders the earlier candidate wins because
// the comparison is strict.
QpTable *qp_next_database(QpSelect *select, int *position) {
    std::vector<QpTable *> candidates;
    for (QpTable *t = select->tables; t; t = t->next)
        candidates.insert(candidates.begin(), t);
    server_subquery_tables(select, candidates);
    QpTable *best = nullptr;
    for (QpTable *t : candidates)
        if (!(t->flags & QPT_IN_VIEW) && t->order >= *position && (!best || t->order < best->order))
            best = t;
    if (best)
        *position = best->order;
    return best;
}

// ---- Expression encoding ----

namespace {

// Finds the sub-query result's index in the view by matching the sub-query block.
bool client_view_operand(QpDbView *v, QpOperand *o, int *index) {
    for (int i = 0; i < v->nsubq; i++)
        if (v->subq_results[i]->v.select == o->v.select) {
            *index = i;
            return true;
        }
    return false;
}

int encode_list(QpDbView *v, QpExprNode *chain, uint32_t conn, STRM *out);

// A condition is written as its operator byte followed by both operands. A list takes its
// connector from its first child's OR flag.
int encode_element(QpDbView *v, QpExprNode *n, STRM *out) {
    if (n->flags & QPN_LEAF) {
        QpCond *c = n->child.cond;
        if (!c)
            return -1;
        dbv_put_u8(out, c->oper);
        if (qp_tracing(TT_MESSAGES))
            fprintf(stderr, "%s ", qp_code_name(c->oper));
        if (qp_encode_operand(v, &c->op1, out) != 0)
            return -1;
        return qp_encode_operand(v, &c->op2, out);
    }
    QpExprNode *child = n->child.list;
    return encode_list(v, child, child && (child->flags & QPN_OR) ? WOr : WAnd, out);
}

// Lifts nested lists into one level when they use the same connector, or when they hold a single
// element. Example: with AND, a, AND(b, c), OR(d, e) becomes a, b, c, then the OR node as a single
// element.
void flatten(QpExprNode *chain, uint32_t conn, std::vector<QpExprNode *> &out) {
    for (QpExprNode *n = chain; n; n = n->next) {
        QpExprNode *child = (n->flags & QPN_LEAF) ? nullptr : n->child.list;
        uint32_t c = child && (child->flags & QPN_OR) ? WOr : WAnd;
        if (child && (c == conn || !child->next))
            flatten(child, conn, out);
        else
            out.push_back(n);
    }
}

// A connector precedes every element but the last, so [a, b, c] is written as AND a AND b c,
// followed by WEndList when end is set.
int write_list(QpDbView *v, const std::vector<QpExprNode *> &elements, uint32_t conn, bool end, STRM *out) {
    for (size_t i = 0; i < elements.size(); i++) {
        if (i + 1 < elements.size())
            dbv_put_code(out, conn);
        if (encode_element(v, elements[i], out) != 0)
            return -1;
    }
    if (end)
        dbv_put_code(out, WEndList);
    return 0;
}

// A list that flattens to one element is written bare, without list codes.
int encode_list(QpDbView *v, QpExprNode *chain, uint32_t conn, STRM *out) {
    std::vector<QpExprNode *> elements;
    flatten(chain, conn, elements);
    if (elements.size() == 1)
        return encode_element(v, elements[0], out);
    return write_list(v, elements, conn, true, out);
}

} // namespace

// Writes one operand of a view condition. Enums go as long values, bind variables as their retry
// slot's value (null if there is no slot), host variables and client sub-query results as their
// index in the view, and combined columns and cells as QpcCombined with a part count. Columns,
// aggregates, compnr tables and server sub-queries go through the dbv item writers. Parentheses
// add nothing.
int qp_encode_operand(QpDbView *v, QpOperand *o, STRM *out) {
    switch (o->kind) {
    case 0:
    case QpNullValue:
        dbv_put_code(out, WNop);
        return 0;
    case QpString:
    case QpLong:
    case QpDouble:
    case QpSet:
        return dbv_value(o, out);
    case QpEnum: {
        QpOperand l{};
        l.kind = QpLong;
        l.v.l = o->v.en ? o->v.en->value : 0;
        return dbv_value(&l, out);
    }
    case BindVar: {
        auto *slot = static_cast<QpRetrySlot *>(o->v.p);
        QpOperand n{};
        n.kind = QpNullValue;
        return qp_encode_operand(v, slot ? &slot->value : &n, out);
    }
    case QpcHostvar: {
        // An unknown host variable is written as index 0.
        int index = -1;
        for (int i = 0; i < v->nhost; i++)
            if (v->host_vars[i] == o->v.hv)
                index = i;
        dbv_put_code(out, QpcHostvar);
        dbv_put_u8(out, static_cast<unsigned>(index < 0 ? 0 : index));
        return 0;
    }
    case QpCompnrOper:
        dbv_put_code(out, QpCompnrOper);
        return o->v.term ? qp_encode_operand(v, &o->v.term->operand, out) : 0;
    case QpcCombCol:
    case QpcCombined: {
        QpCombCell *cells = o->kind == QpcCombined ? o->v.cells : o->v.comb ? o->v.comb->parts : nullptr;
        int n = 0;
        for (QpCombCell *c = cells; c; c = c->next)
            n++;
        dbv_put_code(out, QpcCombined);
        dbv_put_u8(out, static_cast<unsigned>(n));
        for (QpCombCell *c = cells; c; c = c->next)
            if (qp_encode_operand(v, &c->op, out) != 0)
                return -1;
        return 0;
    }
    case QpcSubqView: {
        int index = 0;
        if (!client_view_operand(v, o, &index))
            qp_illegal(kModule, __LINE__);
        dbv_put_code(out, QpcSubqView);
        dbv_put_u8(out, static_cast<unsigned>(index));
        return 0;
    }
    case QpcSubquery:
        return dbv_subquery_item(v, o->v.select, out);
    case QpcCol:
        return dbv_column_item(v, o->v.col, 0, out);
    case QpcHaving: {
        QpAggregate *a = o->v.aggr;
        if (!a || !a->column) {
            dbv_put_code(out, WNop);
            return 0;
        }
        int f = a->function ? qp_aggr_function(a->function, a->column->dd) : 0;
        return dbv_column_item(v, a->column, f, out);
    }
    case QpcCompnrTbl:
        return dbv_compnr_item(v, o->v.table, out);
    case QpSubexpr: {
        QpArith *a = o->v.arith;
        if (!a)
            return -1;
        if (a->oper == ArParen)
            return qp_encode_operand(v, &a->left, out);
        dbv_put_u8(out, a->oper);
        if (qp_tracing(TT_MESSAGES))
            fprintf(stderr, "%s ", qp_code_name(a->oper));
        if (qp_encode_operand(v, &a->left, out) != 0 || qp_encode_operand(v, &a->right, out) != 0)
            return -1;
        // An index expression carries two operands more than the other arithmetic operators.
        if (a->oper == ArIndex)
            if (qp_encode_operand(v, &a->index2, out) != 0 || qp_encode_operand(v, &a->size, out) != 0)
                return -1;
        return 0;
    }
    default:
        fprintf(stderr, "Unexpected type %d in do_on_operand in %s, fmode %d \n", static_cast<int>(o->kind),
                "Client", 7);
        dbv_put_code(out, WNop);
        return 0;
    }
}

// Takes a null-terminated array of conditions. Top-level AND lists, and lists of a single element,
// are flattened into one AND list, and OR lists stay whole elements. The node's next link is cut
// during flatten so that its siblings are not pulled in, then restored. With no conditions only
// WEndExpr is written.
int qp_encode_conditions(QpDbView *v, QpExprNode **conditions, STRM *out) {
    std::vector<QpExprNode *> elements;
    for (QpExprNode **c = conditions; c && *c; c++) {
        QpExprNode *n = *c;
        QpExprNode *child = (n->flags & QPN_LEAF) ? nullptr : n->child.list;
        if (child && ((child->flags & QPN_AND) || !child->next) && !(child->flags & QPN_OR)) {
            QpExprNode *save = n->next;
            n->next = nullptr;
            flatten(n, WAnd, elements);
            n->next = save;
        } else {
            elements.push_back(n);
        }
    }
    if (elements.size() == 1) {
        if (encode_element(v, elements[0], out) != 0)
            return -1;
    } else if (elements.size() > 1) {
        if (write_list(v, elements, WAnd, true, out) != 0)
            return -1;
    }
    dbv_put_code(out, WEndExpr);
    return 0;
}

// Only the root node and what hangs under it are encoded, not the nodes after it.
int qp_encode_tree(QpDbView *v, QpExprNode *tree, STRM *out) {
    QpExprNode *list[2] = {tree, nullptr};
    return qp_encode_conditions(v, list, out);
}

// The generic walk over a tree: mode 3 tells whether the tree uses a table (context), mode 7
// encodes it into a view message (context the view, value the stream), mode 13 clears the
// consumed marks. Other modes have walkers of their own in this module.
int qp_tree_walk(QpExprNode *tree, int mode, void *context, void *value) {
    switch (mode) {
    case 3: {
        std::vector<QpTable *> used, own;
        tree_tables(tree, used, &own);
        auto *t = static_cast<QpTable *>(context);
        return std::find(used.begin(), used.end(), t) != used.end() ? 1 : 0;
    }
    case 7:
        return qp_encode_tree(static_cast<QpDbView *>(context), tree, static_cast<STRM *>(value));
    // Clears the consumed mark on every node at every depth, so a new planning pass starts with no
    // condition claimed.
    case 13:
        for (QpExprNode *n = tree; n; n = n->next) {
            n->flags &= ~static_cast<uint8_t>(QPN_CONSUMED);
            if (!(n->flags & QPN_LEAF))
                qp_tree_walk(n->child.list, mode, context, value);
        }
        return 0;
    default:
        fprintf(stderr, "Illegal combination %s:%d: mode %d op %d\n", kModule, __LINE__, mode, 0);
        return 0;
    }
}

// The single-operand form of modes 3 and 7 of qp_tree_walk.
int do_on_operand(QpOperand *operand, int mode, void *context, void *value) {
    switch (mode) {
    case 3: {
        std::vector<QpTable *> used, own;
        operand_tables(operand, used, &own);
        return std::find(used.begin(), used.end(), static_cast<QpTable *>(context)) != used.end() ? 1 : 0;
    }
    case 7:
        return qp_encode_operand(static_cast<QpDbView *>(context), operand, static_cast<STRM *>(value));
    default:
        fprintf(stderr, "Illegal combination %s:%d: mode %d op %d\n", kModule, __LINE__, mode,
                static_cast<int>(operand->kind));
        return 0;
    }
}

// ---- Building the views of a block ----

namespace {

void trace_decision(const char *text) {
    if (qp_tracing(TT_PARSE))
        fprintf(stderr, "%s", text);
}

// Mode 4: the host variables, sub-query results and input columns of a view's conditions.
int collect_inputs(QpDbView *v, std::vector<QpExprNode *> &conds, std::vector<QpHostVar *> &hosts,
                   std::vector<QpOperand *> &subqs) {
    // One value the view reads from an earlier view: the source view, its output column, the
    // column, and the table when the value is a compnr.
    struct Want {
        QpDbView *source;
        QpOutCol *src;
        QpColumn *column;
        QpTable *table;
    };
    std::vector<Want> wants;
    bool failed = false;
    std::function<void(QpOperand *)> take = [&](QpOperand *o) {
        switch (o->kind) {
        case QpcHostvar:
            if (o->v.hv && std::find(hosts.begin(), hosts.end(), o->v.hv) == hosts.end())
                hosts.push_back(o->v.hv);
            break;
        case QpcSubqView: {
            bool there = false;
            for (QpOperand *x : subqs)
                there = there || x->v.select == o->v.select;
            if (!there)
                subqs.push_back(o);
            break;
        }
        // A server-run sub-query goes with this view, so what its WHERE and select items take from
        // other views must come in as inputs as well.
        case QpcSubquery:
            if (o->v.select) {
                each_operand(where_of(o->v.select), take);
                for (QpSelItem *i = o->v.select->items; i; i = i->next) {
                    if (!i->column)
                        continue;
                    QpOperand c{};
                    c.kind = QpcCol;
                    c.v.col = i->column;
                    take(&c);
                }
            }
            break;
        case QpcCol:
        case QpcCompnrTbl: {
            QpTable *t = o->kind == QpcCol ? (o->v.col ? o->v.col->table : nullptr) : o->v.table;
            // Tables of the current view need no input. Tables not yet in a view are skipped,
            // since no earlier view can deliver them.
            if (!t || (t->flags & QPT_CUR_VIEW) || !t->view)
                break;
            QpColumn *col = o->kind == QpcCol ? o->v.col : nullptr;
            bool compnr = o->kind == QpcCompnrTbl || is_compnr(col);
            // Each column (or compnr table) is wanted once, however many conditions use it.
            for (const Want &w : wants)
                if (w.column == col && w.table == (compnr ? t : nullptr))
                    return;
            QpOutCol *src = nullptr;
            QpDbView *s = t->view;
            for (int i = 0; i < s->nout && !src; i++) {
                const QpOutCol &c = s->out[i];
                if (compnr ? (c.compnr && c.table == t) : (c.column == col && c.function == 0))
                    src = &s->out[i];
            }
            if (!src) {
                qp_illegal(kModule, __LINE__);
                failed = true;
                return;
            }
            wants.push_back({s, src, col, compnr ? t : nullptr});
            break;
        }
        default:
            break;
        }
    };
    for (QpExprNode *n : conds)
        node_operands(n, take);
    if (failed)
        return -1;
    if (wants.empty())
        return 0;
    // One group per source view.
    std::vector<QpDbView *> sources;
    // Inputs are grouped per source view, in first-seen order. Column numbers run on across the
    // groups and offsets are packed. Example: A.x and A.z from view 1 and B.y from view 2, first
    // seen in the order A.x, B.y, A.z, give group 1 with columns 1 and 2 and group 2 with column
    // 3, so nin is 3.
    for (const Want &w : wants)
        if (std::find(sources.begin(), sources.end(), w.source) == sources.end())
            sources.push_back(w.source);
    std::vector<rds_col> cols;
    int offset = 0, colnr = 0;
    QpInGroup **l = &v->in_groups;
    for (QpDbView *s : sources) {
        auto *g = qp_run_new<QpInGroup>();
        if (!g)
            return -1;
        g->source = s;
        s->flags |= QPW_FEEDS;
        for (const Want &w : wants)
            if (w.source == s)
                g->count++;
        g->entries = static_cast<QpInEntry *>(qp_run_alloc(static_cast<int>(sizeof(QpInEntry)) * g->count));
        if (!g->entries)
            return -1;
        int k = 0;
        for (const Want &w : wants) {
            if (w.source != s)
                continue;
            QpInEntry &e = g->entries[k++];
            e.src = w.src;
            e.column = w.column;
            e.table = w.table;
            e.colnr = static_cast<uint16_t>(++colnr);
            rds_col c{};
            c.type = w.src->type;
            c.size = w.src->size;
            c.depth = w.src->depth;
            c.offset = static_cast<uint16_t>(offset);
            offset += c.size * std::max<int>(c.depth, 1);
            cols.push_back(c);
        }
        // rds_in is the first input column of the group.
        g->rds_in = g->entries[0].colnr;
        *l = g;
        l = &g->next;
    }
    v->nin = colnr;
    v->in_rds = rds_create(offset, offset, static_cast<int>(cols.size()), cols.data(),
                           v->query ? v->query->run_group : 0, RDS_SEQ | RDS_KEEP);
    v->in_row = static_cast<unsigned char *>(qp_run_alloc(offset + 1));
    return v->in_rds ? 0 : -1;
}

// Chooses what the view delivers. For each resolved column item of the current view's tables:
// system columns are skipped, and compnr columns are kept only when the table has a compnr spec. A
// grouping view delivers the aggregate itself and an EXISTS view delivers FN_EXISTS; otherwise the
// raw column is delivered, except for COUNT and EXISTS items, which need no value. Then come
// values that the client needs for grouping, columns for later conditions, compnr columns and a
// row number per input group.
int build_outputs(Builder &b, QpDbView *v) {
    std::vector<QpOutCol> out;
    QpSelect *s = b.select;
    bool grouping = (v->flags & QPW_GROUPS) != 0;
    bool client_group = (s->flags & QPS_GROUPED) && !grouping;
    for (QpSelItem *i = s->items; i; i = i->next) {
        if (!(i->flags & QPI_RESOLVED) || (i->flags & QPI_KIND) != QPI_COLUMN || (i->flags & QPI_DLOCK))
            continue;
        QpColumn *c = i->column;
        if (!c || !(c->table->flags & QPT_CUR_VIEW))
            continue;
        int aggr = static_cast<int>(i->flags & QPI_AGGR);
        if (is_compnr(c)) {
            if (c->table->compnr_spec)
                add_output(out, c, 0, c->table, true);
            continue;
        }
        if (c->dd->flags & DDC_SYSTEM)
            continue;
        if (aggr && grouping)
            add_output(out, c, qp_aggr_function(aggr, c->dd), nullptr, false);
        else if (aggr == AG_EXISTS && (v->flags & QPW_EXISTS))
            add_output(out, c, FN_EXISTS, nullptr, false);
        else if (!aggr || (aggr != AG_COUNT && aggr != AG_EXISTS))
            add_output(out, c, 0, nullptr, false);
    }
    // When grouping is left to the client, the columns that the block's aggregates work on travel
    // as plain values.
    if (client_group)
        for (int t = 0; t < v->ntables; t++)
            for (QpAggregate *a = v->tables[t]->aggregates; a; a = a->next)
                if (a->function != AG_COUNT && a->function != AG_EXISTS && a->column &&
                    v->tables[t]->select == s)
                    add_output(out, a->column, 0, nullptr, false);
    mode5_columns(b, v, out);
    for (int t = 0; t < v->ntables; t++) {
        QpTable *table = v->tables[t];
        if (table->select == s && (table->flags & (QPT_COMPNR_SELECTED | QPT_COMPNR_SPEC)) &&
            compnr_column(table))
            add_output(out, compnr_column(table), 0, table, true);
    }
    // An EXISTS evaluation view with nothing else to deliver still gets one FN_EXISTS column on
    // its first table, so that its rows arrive.
    if (b.ev && (b.ev->flags & QPE_KIND) == QPE_EXISTS && out.empty() && v->ntables)
        add_output(out, nullptr, FN_EXISTS, v->tables[0], false);
    // A row number per input group ties each output row to its input row.
    for (QpInGroup *g = v->in_groups; g; g = g->next) {
        QpOutCol c{};
        c.function = FN_ROWNR;
        type_output(c);
        out.push_back(c);
    }
    rds *set = layout(out, RDS_SEQ | RDS_KEEP, &v->out_row, b.query->run_group);
    if (!set)
        return -1;
    v->out_rds = set;
    v->nout = static_cast<int>(out.size());
    v->out = static_cast<QpOutCol *>(
        qp_run_alloc(static_cast<int>(sizeof(QpOutCol) * std::max<size_t>(out.size(), 1))));
    if (!v->out)
        return -1;
    std::copy(out.begin(), out.end(), v->out);
    // The row-number columns are the last outputs: the first input group gets the last column, the
    // second the one before it, and so on. Example: with nout 7 and two groups, they get 7 and 6.
    int k = 0;
    for (QpInGroup *g = v->in_groups; g; g = g->next)
        g->rds_out = v->out[v->nout - 1 - k++].colnr;
    return 0;
}

// Decided once per block, at its first view, because this first call always sets one of the two
// flags unless allocation fails. With no ORDER BY the client flag is set, and the evaluation view
// then has nothing to sort. The view sorts only when every order item is a column of its tables,
// when grouping is not left to the client and when the view does not depend on company numbers.
void decide_order(Builder &b, QpDbView *v) {
    QpSelect *s = b.select;
    if (s->eval.flags & (QPV_ORDER_VIEW | QPV_ORDER_CLIENT))
        return;
    trace_decision("Try to eliminatie OrderBy:\n");
    if (!s->order_by) {
        s->eval.flags |= QPV_ORDER_CLIENT;
        return;
    }
    if (((s->flags & QPS_GROUPED) && !(v->flags & QPW_GROUPS)) || (v->flags & QPW_COMPNR_DEP)) {
        s->eval.flags |= QPV_ORDER_CLIENT;
        trace_decision("-> OrderBy at client level\n");
        return;
    }
    int n = 0;
    for (QpOrderItem *o = s->order_by; o; o = o->next) {
        n++;
        QpColumn *c = o->item ? o->item->column : nullptr;
        if (!c || qp_view_table_index(v, c->table) < 0) {
            s->eval.flags |= QPV_ORDER_CLIENT;
            trace_decision("-> OrderBy at client level\n");
            return;
        }
    }
    v->order_by =
        static_cast<QpOrderItem **>(qp_run_alloc(static_cast<int>(sizeof(QpOrderItem *)) * (n + 1)));
    if (!v->order_by)
        return;
    int i = 0;
    for (QpOrderItem *o = s->order_by; o; o = o->next)
        v->order_by[i++] = o;
    v->norder = n;
    s->eval.flags |= QPV_ORDER_VIEW;
    trace_decision("-> OrderBy done by db_view\n");
}

// The view groups when it is the block's only view and holds all its tables: a later view would
// group the rows of each input row apart.
void decide_group(Builder &b, QpDbView *v) {
    QpSelect *s = b.select;
    if (!(s->flags & QPS_GROUPED) || (s->eval.flags & QPV_GROUP_DECIDED))
        return;
    s->eval.flags |= QPV_GROUP_DECIDED;
    trace_decision("Try to eliminatie GroupBy:\n");
    // Grouping stays on the client when a HAVING sub-query exists or when the view depends on
    // company numbers. When the view groups it also takes the HAVING tree.
    bool all = b.views.empty() && !(v->flags & QPW_COMPNR_DEP);
    each_operand(s->having, [&](QpOperand *o) {
        if (o->kind == QpcSubquery || o->kind == QpcSubqView)
            all = false; // sub-queries of HAVING run on the client
    });
    for (QpTable *t = s->tables; t && all; t = t->next)
        all = (t->flags & QPT_CUR_VIEW) != 0;
    if (!all) {
        trace_decision("-> GroupBy done at client level\n");
        return;
    }
    v->flags |= QPW_GROUPS;
    int n = 0;
    for (QpGroupItem *g = s->group_by; g; g = g->next)
        n++;
    v->group_by =
        static_cast<QpGroupItem **>(qp_run_alloc(static_cast<int>(sizeof(QpGroupItem *)) * (n + 1)));
    int i = 0;
    for (QpGroupItem *g = s->group_by; g && v->group_by; g = g->next)
        v->group_by[i++] = g;
    v->ngroup = n;
    v->having = s->having;
    trace_decision("-> GroupBy done by db_view\n");
}

// Creates a view for the given tables, which must not be empty, and numbers views per query from
// 1. QPW_INPUT is set when this block already has a view or an enclosing block has views, since
// then values may come from them. The view is appended to the block's list in build order and
// prepended to the query's list.
QpDbView *make_view(Builder &b, const std::vector<QpTable *> &tables) {
    auto *v = qp_run_new<QpDbView>();
    if (!v)
        return nullptr;
    QpQuery *q = b.query;
    v->query = q;
    v->select = b.select;
    v->send_state = 1;
    v->fetch_state = 2;
    v->company = q->company;
    v->row_limit = v->query_row_limit = q->row_limit;
    v->flags = QPW_SEND_COMPNR;
    v->number = ++q->nviews;
    bool earlier = !b.views.empty();
    for (QpSelect *o = b.select->outer; o && !earlier; o = o->outer)
        earlier = o->eval.views != nullptr;
    if (earlier)
        v->flags |= QPW_INPUT;
    if (b.select->items && (b.select->items->flags & QPI_AGGR) == AG_EXISTS)
        v->flags |= QPW_EXISTS;
    QpTable *first = tables[0];
    if (first->compnr_spec || (first->flags & (QPT_SEVERAL_DB | QPT_RUNTIME_DB)))
        v->flags |= QPW_COMPNR_DEP;
    v->ntables = static_cast<int>(tables.size());
    v->tables = static_cast<QpTable **>(qp_run_alloc(static_cast<int>(sizeof(QpTable *)) * (v->ntables + 1)));
    if (!v->tables)
        return nullptr;
    std::copy(tables.begin(), tables.end(), v->tables);
    v->database = first->database;
    QpDbView **l = &b.select->eval.views;
    while (*l)
        l = &(*l)->next;
    *l = v;
    b.select->eval.nviews++;
    v->query_next = q->views;
    q->views = v;
    return v;
}

// The tables of the next view: from the lowest pass number not yet in a view, pass by pass, those
// of one database.
std::vector<QpTable *> next_tables(Builder &b) {
    std::vector<QpTable *> taken;
    int pass = 0;
    QpTable *start = qp_next_database(b.select, &pass);
    if (!start)
        return taken;
    qp_database *db = start->database;
    // A start table with no database, several databases, a compnr spec or a several or runtime
    // database flag gets a view of its own.
    bool alone =
        !db || db->several || start->compnr_spec || (start->flags & (QPT_SEVERAL_DB | QPT_RUNTIME_DB));
    // Takes every table of the pass that is served by the start's database. Only when the whole
    // pass was taken does it move on to the next higher pass. Example: pass 0 {A db1}, pass 1 {B
    // db1, C db2}, pass 2 {D db1} give the view {A, B}; D waits for a later view.
    for (;;) {
        bool all = true;
        for (QpTable *t : b.candidates) {
            if ((t->flags & QPT_IN_VIEW) || t->order != pass ||
                std::find(taken.begin(), taken.end(), t) != taken.end())
                continue;
            bool single = !t->database || t->database->several || t->compnr_spec ||
                          (t->flags & (QPT_SEVERAL_DB | QPT_RUNTIME_DB));
            if (alone) {
                if (taken.empty() && t == start)
                    taken.push_back(t);
                else
                    all = false;
                continue;
            }
            if (t->database == db && !single)
                taken.push_back(t);
            else
                all = false;
        }
        if (alone || !all)
            break;
        int next = -1;
        for (QpTable *t : b.candidates)
            if (!(t->flags & QPT_IN_VIEW) && std::find(taken.begin(), taken.end(), t) == taken.end() &&
                t->order > pass && (next < 0 || t->order < next))
                next = t->order;
        if (next < 0)
            break;
        pass = next;
    }
    // The view's tables in join order.
    std::stable_sort(taken.begin(), taken.end(), [](QpTable *a, QpTable *c) { return a->order < c->order; });
    return taken;
}

void output_of_eval_view(Builder &b);

} // namespace

// Plans one block. It marks the client sub-queries, clears the consumed marks and collects the
// top-level WHERE elements. Then each next_tables run becomes a view: its conditions, inputs,
// grouping, outputs and a DBView step in the chain, followed by the client conditions that have
// become evaluable. What is left goes to the client, sub-query views are planned, and the chain is
// closed and linked under a new root. kind becomes the evaluation view's kind.
int qp_build_views(QpSelect *select, int kind) {
    QpQuery *q = qp_current;
    if (!q || !select)
        return -1;
    Builder b{select, q, nullptr, {}, {}, {}, {}};
    QpEvalView *ev = qp_eval_view_new(q->run_group);
    if (!ev)
        return -1;
    ev->flags = QPE_PLANNED | static_cast<uint32_t>(kind);
    ev->select = select;
    ev->state = 1;
    select->ev = ev;
    ev->next = select->eval.evals;
    select->eval.evals = ev;
    b.ev = ev;
    client_subqueries(select);
    QpExprNode *where = where_of(select);
    qp_tree_walk(where, 13, nullptr, nullptr);
    // A WHERE joined by OR cannot be split into conditions, so it is wrapped with qp_wrap_node and
    // the loop below sees a single element.
    if (where && (where->flags & QPN_OR))
        where = qp_wrap_node(where, 0);
    for (QpExprNode *n = where; n; n = n->next) {
        // Nested AND lists are taken apart: their elements are the block's conditions too.
        if (!(n->flags & QPN_LEAF) && n->child.list && !(n->child.list->flags & QPN_OR)) {
            for (QpExprNode *x = n->child.list; x; x = x->next)
                b.elements.push_back(x);
        } else {
            b.elements.push_back(n);
        }
    }
    for (QpTable *t = select->tables; t; t = t->next)
        b.candidates.insert(b.candidates.begin(), t);
    server_subquery_tables(select, b.candidates);
    b.move_evaluable();
    for (;;) {
        std::vector<QpTable *> tables = next_tables(b);
        if (tables.empty())
            break;
        // The current-view mark must be set before conditions are picked, because evaluable,
        // uses_current, mode5_columns and build_outputs all test it.
        for (QpTable *t : tables)
            t->flags |= QPT_CUR_VIEW;
        QpDbView *v = make_view(b, tables);
        if (!v)
            return -1;
        std::vector<QpExprNode *> conds;
        for (QpExprNode *e : b.elements) {
            if ((e->flags & QPN_CONSUMED) || !evaluable(e, true) || !uses_current(e))
                continue;
            e->flags |= QPN_CONSUMED;
            conds.push_back(e);
        }
        v->nexpr = static_cast<int>(conds.size());
        v->expressions =
            static_cast<QpExprNode **>(qp_run_alloc(static_cast<int>(sizeof(QpExprNode *)) * (v->nexpr + 1)));
        if (!v->expressions)
            return -1;
        std::copy(conds.begin(), conds.end(), v->expressions);
        std::vector<QpHostVar *> hosts;
        std::vector<QpOperand *> subqs;
        if (collect_inputs(v, conds, hosts, subqs) != 0)
            return -1;
        v->nhost = static_cast<int>(hosts.size());
        v->host_vars =
            static_cast<QpHostVar **>(qp_run_alloc(static_cast<int>(sizeof(QpHostVar *)) * (v->nhost + 1)));
        std::copy(hosts.begin(), hosts.end(), v->host_vars);
        v->nsubq = static_cast<int>(subqs.size());
        v->subq_results =
            static_cast<QpOperand **>(qp_run_alloc(static_cast<int>(sizeof(QpOperand *)) * (v->nsubq + 1)));
        std::copy(subqs.begin(), subqs.end(), v->subq_results);
        // Grouping is decided before the outputs, because build_outputs chooses between aggregated
        // and plain values from QPW_GROUPS.
        decide_group(b, v);
        if (build_outputs(b, v) != 0)
            return -1;
        // The tables move from current to done and record their view, which later views use as the
        // source of their inputs.
        for (QpTable *t : tables) {
            t->flags &= ~static_cast<uint32_t>(QPT_CUR_VIEW);
            t->flags |= QPT_IN_VIEW;
            t->view = v;
        }
        // The view's step in the chain is a leaf condition with OpDBView, indexed by the view
        // number.
        auto *c = qp_run_new<QpCond>();
        auto *leaf = qp_run_new<QpExprNode>();
        if (!c || !leaf)
            return -1;
        c->oper = OpDBView;
        c->op1.kind = QpcDbView;
        c->op1.v.view = v;
        leaf->flags = QPN_LEAF | QPN_AND;
        leaf->child.cond = c;
        leaf->index = static_cast<uint16_t>(v->number);
        b.chain.push_back(leaf);
        decide_order(b, v);
        b.views.push_back(v);
        b.move_evaluable();
    }
    // What is left is evaluated on the client.
    for (QpExprNode *e : b.elements) {
        if (e->flags & QPN_CONSUMED)
            continue;
        e->flags |= QPN_CONSUMED;
        if (QpExprNode *n = eval_node(e))
            b.chain.push_back(n);
    }
    if (!b.views.empty())
        b.views.back()->flags |= QPW_LAST;
    if (build_client_subqueries(select) != 0)
        return -1;
    QpExprNode *end = qp_end_node();
    if (!end)
        return -1;
    b.chain.push_back(end);
    // The chain is linked through next in the order built, with the end node last.
    for (size_t i = 0; i + 1 < b.chain.size(); i++)
        b.chain[i]->next = b.chain[i + 1];
    auto *root = qp_run_new<QpExprNode>();
    if (!root)
        return -1;
    root->flags = QPN_AND;
    root->child.list = b.chain[0];
    ev->tree = root;
    qp_link_next_eval(root, nullptr);
    // A sub-query block planned as exactly one view is marked QPW_SUBQ_ONLY.
    if (b.views.size() == 1 && select->outer)
        b.views[0]->flags |= QPW_SUBQ_ONLY;
    output_of_eval_view(b);
    if (qp_tracing(TT_TREE)) {
        fprintf(stderr, "Expression Tree (QID : %d):\n", static_cast<int>(q->qid));
        qp_dump_expr(root, 1);
        fprintf(stderr, "-- End of Tree --\n");
    }
    return 0;
}

namespace {

// The view output that delivers a column (plain, or with a function when a view groups).
QpOutCol *delivering(QpColumn *c, int function) {
    if (!c || !c->table || !c->table->view)
        return nullptr;
    return qp_view_output(c->table->view, c, function);
}

// Maps an aggregate's function to the grouping code of the result set; any other function gives 0.
int group_function(int aggr, const dd_column *c) {
    switch (qp_aggr_function(aggr, c)) {
    case FN_MIN:
        return RG_MIN;
    case FN_MAX:
        return RG_MAX;
    case FN_SUML:
        return RG_SUML;
    case FN_SUMD:
        return RG_SUMD;
    case FN_AVGL:
        return RG_AVGL;
    case FN_AVGD:
        return RG_AVGD;
    case FN_COUNT:
        return RG_COUNT;
    default:
        return 0;
    }
}

// The output column of a select item among the collected outputs of an evaluation view.
QpOutCol *item_output(QpEvalView *ev, QpSelItem *i) {
    QpColumn *c = i->column;
    int aggr = static_cast<int>(i->flags & QPI_AGGR);
    int f = aggr && c ? qp_aggr_function(aggr, c->dd) : 0;
    for (int k = 0; k < ev->nout; k++) {
        QpOutCol &o = ev->out[k];
        if (o.aggr) {
            if (o.aggr->function == aggr && (aggr == AG_COUNT || o.aggr->column == c))
                return &o;
        } else if (o.column == c && o.function == f) {
            return &o;
        }
    }
    return nullptr;
}

// Decides how the client collects the block's rows. Sorting is needed unless the view already
// sorts or the query is a prepared main block with one view; grouping is needed unless a single
// view groups. A main block that needs neither reads the last view directly (QPE_STRAIGHT) and
// gets no result set. A main block that needs either becomes QPE_ROWS, and a sub-query keeps its
// kind, so both get a result set here.
void output_of_eval_view(Builder &b) {
    QpSelect *s = b.select;
    QpEvalView *ev = b.ev;
    int kind = static_cast<int>(ev->flags & QPE_KIND);
    bool main = !s->outer;
    bool needs_sort = !(main && (s->flags & QPS_PREPARED) && b.query->nviews == 1);
    bool sort = needs_sort && s->order_by && !(s->eval.flags & QPV_ORDER_VIEW);
    bool group = (s->flags & QPS_GROUPED) && !(b.views.size() == 1 && (b.views[0]->flags & QPW_GROUPS));
    if (s->outer)
        ev->flags |= QPE_SUBQ;
    if (sort)
        ev->flags |= QPE_SORT;
    if (group)
        ev->flags |= QPE_GROUP;
    if (!s->outer && !sort && !group) {
        ev->flags = (ev->flags & ~static_cast<uint32_t>(QPE_KIND)) | QPE_STRAIGHT;
        ev->last_view = b.views.empty() ? nullptr : b.views.back();
        return;
    }
    if (!s->outer)
        ev->flags = (ev->flags & ~static_cast<uint32_t>(QPE_KIND)) | QPE_ROWS;
    std::vector<QpOutCol> out;
    std::vector<rds_func> funcs;
    std::vector<int16_t> keys;
    // Grouping on the client: one output per aggregate of the block's tables, EXISTS excepted.
    // Outputs without a function are the group keys. MIN, MAX and plain values copy the type of
    // the view output they come from; COUNT has no source and the other functions are typed by
    // type_output.
    if (group) {
        ev->having = s->having;
        for (QpTable *t = s->tables; t; t = t->next) {
            for (QpAggregate *a = t->aggregates; a; a = a->next) {
                if (a->function == AG_EXISTS)
                    continue;
                QpOutCol c{};
                c.aggr = a;
                c.column = a->column;
                c.table = t;
                c.from = a->function == AG_COUNT ? nullptr : delivering(a->column, 0);
                int f = a->function ? qp_aggr_function(a->function, a->column ? a->column->dd : nullptr) : 0;
                c.function = static_cast<uint8_t>(f);
                if (a->function == AG_MIN || a->function == AG_MAX || !a->function) {
                    if (c.from) {
                        c.type = c.from->type;
                        c.size = c.from->size;
                        c.depth = c.from->depth;
                    } else {
                        type_output(c);
                    }
                } else {
                    type_output(c);
                }
                out.push_back(c);
            }
        }
    } else {
        // One output per resolved column item, typed like the view output that delivers it; two
        // items fed by the same view output share one column.
        for (QpSelItem *i = s->items; i; i = i->next) {
            if (!(i->flags & QPI_RESOLVED) || (i->flags & QPI_KIND) != QPI_COLUMN || (i->flags & QPI_DLOCK))
                continue;
            QpColumn *c = i->column;
            if (is_compnr(c) && !c->table->compnr_spec)
                continue;
            int aggr = static_cast<int>(i->flags & QPI_AGGR);
            if (aggr == AG_EXISTS)
                continue;
            int f = aggr && c ? qp_aggr_function(aggr, c->dd) : 0;
            QpOutCol x{};
            x.column = c;
            x.from = is_compnr(c) ? nullptr : delivering(c, f);
            if (is_compnr(c) && c->table->view)
                for (int k = 0; k < c->table->view->nout && !x.from; k++)
                    if (c->table->view->out[k].compnr && c->table->view->out[k].table == c->table)
                        x.from = &c->table->view->out[k];
            x.function = static_cast<uint8_t>(f);
            if (!x.from) {
                qp_illegal(kModule, __LINE__);
                continue;
            }
            x.type = x.from->type;
            x.size = x.from->size;
            x.depth = x.from->depth;
            bool there = false;
            for (const QpOutCol &o : out)
                there = there || o.from == x.from;
            if (!there)
                out.push_back(x);
        }
    }
    // Rows keep their column states; the values of an IN sub-query form a set of plain entries,
    // which may travel to a view.
    uint32_t flags = RDS_INDEXED | RDS_PLAIN | RDS_REDUCED;
    if (kind == QPE_SCALAR && !group)
        flags = RDS_PLAIN | RDS_REDUCED;
    if (kind == QPE_IN && !group)
        flags = RDS_INDEXED | RDS_PLAIN;
    ev->result = layout(out, flags, &ev->row, b.query->run_group);
    if (!ev->result)
        return;
    ev->nout = static_cast<int16_t>(out.size());
    ev->out = static_cast<QpOutCol *>(
        qp_run_alloc(static_cast<int>(sizeof(QpOutCol) * std::max<size_t>(out.size(), 1))));
    if (!ev->out)
        return;
    std::copy(out.begin(), out.end(), ev->out);
    // Each aggregate points to its collected column so later lookups can read it.
    for (int i = 0; i < ev->nout; i++)
        if (ev->out[i].aggr)
            ev->out[i].aggr->output = &ev->out[i];
    // Keys are column numbers ending in 0; with no key column, null is passed. funcs pairs each
    // aggregate column with its grouping code.
    if (group) {
        for (int i = 0; i < ev->nout; i++) {
            QpOutCol &c = ev->out[i];
            if (!c.aggr->function)
                keys.push_back(static_cast<int16_t>(c.colnr));
            else
                funcs.push_back({static_cast<int16_t>(c.colnr),
                                 static_cast<int16_t>(
                                     group_function(c.aggr->function, c.column ? c.column->dd : nullptr))});
        }
        keys.push_back(0);
        rds_set_group(ev->result, keys.size() > 1 ? keys.data() : nullptr, static_cast<int>(funcs.size()),
                      funcs.data());
    } else if (kind == QPE_IN) {
        // An IN set is keyed on its first column.
        const int16_t all[] = {1, 0};
        rds_set_keys(ev->result, all);
    }
    // Sort keys end in 0, and a descending item takes its negated column number. Example: ORDER BY
    // a, b DESC with a in column 1 and b in column 3 gives {1, -3, 0}.
    if (sort) {
        std::vector<int16_t> order;
        for (QpOrderItem *o = s->order_by; o; o = o->next) {
            QpOutCol *c = o->item ? item_output(ev, o->item) : nullptr;
            if (!c) {
                qp_illegal(kModule, __LINE__);
                continue;
            }
            order.push_back(static_cast<int16_t>(o->descending ? -c->colnr : c->colnr));
        }
        order.push_back(0);
        rds_set_keys(ev->result, order.data());
    }
}

} // namespace

// Points each column item of the query's first block to where its value is read. That is the
// collected result when the block does not read straight from a view; otherwise it is the output
// of the view that holds the column's table, where a COUNT item matches any FN_COUNT output.
// Skipped items stay null, and an item that finds no column is reported.
void qp_map_select_items(QpQuery *q) {
    QpSelect *s = q->selects;
    QpEvalView *ev = s ? s->ev : nullptr;
    if (!ev)
        return;
    bool collected = (ev->flags & QPE_KIND) != QPE_STRAIGHT;
    for (QpSelItem *i = s->items; i; i = i->next) {
        i->out_column = nullptr;
        if (!(i->flags & QPI_RESOLVED) || (i->flags & QPI_KIND) != QPI_COLUMN || (i->flags & QPI_DLOCK))
            continue;
        QpColumn *c = i->column;
        if (is_compnr(c) && !c->table->compnr_spec)
            continue;
        int aggr = static_cast<int>(i->flags & QPI_AGGR);
        int f = aggr && c ? qp_aggr_function(aggr, c->dd) : 0;
        if (collected) {
            i->out_column = item_output(ev, i);
        } else if (c && c->table->view) {
            QpDbView *v = c->table->view;
            for (int k = 0; k < v->nout && !i->out_column; k++) {
                QpOutCol &o = v->out[k];
                if (is_compnr(c)
                        ? (o.compnr && o.table == c->table)
                        : (o.column == c && o.function == f) || (aggr == AG_COUNT && o.function == FN_COUNT))
                    i->out_column = &o;
            }
        }
        if (!i->out_column)
            qp_illegal(kModule, __LINE__);
    }
}

// Undoes a plan so that qp_build_views can run again. It closes views not in send state 6, clears
// view lists, table marks, company lists and consumed marks in both the WHERE and the retry tree,
// drops item and aggregate outputs, and turns sub-query views back into sub-queries. The run group
// is freed and reset only when it differs from q->group.
void qp_reset_plan(QpQuery *q) {
    for (QpDbView *v = q->views; v; v = v->query_next)
        if (v->send_state != 6)
            dbv_close_view(v, nullptr, 0);
    q->views = nullptr;
    q->nviews = 0;
    q->subquery_states = nullptr;
    for (QpSelect *s = q->selects; s; s = s->next) {
        s->eval.evals = nullptr;
        s->eval.views = nullptr;
        s->eval.nviews = 0;
        s->eval.flags = 0;
        s->ev = nullptr;
        for (QpTable *t = s->tables; t; t = t->next) {
            t->flags &= ~static_cast<uint32_t>(QPT_IN_VIEW | QPT_CUR_VIEW);
            t->view = nullptr;
            if (t->compnr_spec) {
                t->compnr_spec->companies = nullptr;
                t->compnr_spec->state = 2;
            }
        }
        qp_tree_walk(s->where, 13, nullptr, nullptr);
        qp_tree_walk(s->retry.tree, 13, nullptr, nullptr);
        for (QpSelItem *i = s->items; i; i = i->next)
            i->out_column = nullptr;
        for (QpTable *t = s->tables; t; t = t->next)
            for (QpAggregate *a = t->aggregates; a; a = a->next)
                a->output = nullptr;
        // Sub-query views go back to the sub-queries they came from.
        each_operand(s->where, [](QpOperand *o) {
            if (o->kind == QpcSubqView)
                o->kind = QpcSubquery;
        });
    }
    if (q->run_group != q->group) {
        rds_free_group(&q->rds_list, q->run_group);
        mem_group_reset(q->run_group);
    }
    q->planned = 0;
}
