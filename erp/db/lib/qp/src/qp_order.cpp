// Table ordering and company numbers: the dependencies between the tables of a query, their cost
// of being read next, the placement passes that give the join order (a cycle is reported), the
// search modes of columns against keys, and the database that serves each table for the
// execution's company.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "dbc.h"
#include "tabledef.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const char *const kModule = "QP_ORDER";

qp_database *g_databases = nullptr;
qp_database g_several = {nullptr, nullptr, nullptr, 1};

bool placed(const QpTable *t) { return (t->flags & QPT_PLACED) != 0; }

// During a replan of the current query, a select's retry tree, when present, replaces its WHERE
// tree. Cost walks, table collection and dependency passes all read through here, so they always
// see the same tree.
QpExprNode *where_of(QpSelect *s) {
    if (qp_current && (qp_current->mode & QPM_REPLAN) && s->retry.tree)
        return s->retry.tree;
    return s->where;
}

// Maps the search modes set by qp_search_mode to read costs: 1 to 3, 2 to 4, 3 and 4 to 5, and 5
// to 6. Any other mode is reported as illegal and gets the ceiling cost 8.
int mode_cost(int mode) {
    switch (mode) {
    case 1:
        return 3;
    case 2:
        return 4;
    case 3:
    case 4:
        return 5;
    case 5:
        return 6;
    default:
        qp_illegal(kModule, __LINE__);
        return 8;
    }
}

// Merges the costs of the two sides of a condition. Either side at 8 or above gives 8, one nonzero
// side passes through, and two nonzero sides give 6. For example, combine(0,3)=3, combine(3,0)=3,
// combine(3,4)=6 and combine(2,8)=8.
int combine(int a, int b) {
    if (a >= 8 || b >= 8)
        return 8;
    if (a <= 0)
        return b;
    if (b > 0)
        return 6;
    return a;
}

// Lifts any cost from 1 to 6 up to 6 and leaves 0 and values above 6 alone: raise6(3)=6,
// raise6(0)=0, raise6(8)=8.
int raise6(int c) { return c >= 1 && c <= 6 ? 6 : c; }

// Walks a WHERE tree to find the cost of reading `table` next. It writes each node's cost into the
// node. Once an illegal company-number use sets `failed`, every level returns 8.
struct CostWalk {
    QpTable *table;
    bool failed = false;

    // An AND list returns its smallest nonzero cost, or 8 if every member is 0 or the list is
    // empty. An OR list returns 0 when all members are 0, else at least 6. For example, AND of
    // 0,5,3 gives 3; OR of 0,3 gives 6; OR of 3,8 gives 8.
    int tree(QpExprNode *list, QpSelect *context) {
        if (!list)
            return 8;
        bool orlist = (list->flags & QPN_OR) != 0;
        int best = 8, worst = 0;
        bool all_zero = true;
        for (QpExprNode *n = list; n; n = n->next) {
            int c = (n->flags & QPN_LEAF) ? leaf(n->child.cond, context) : tree(n->child.list, context);
            if (failed)
                return 8;
            n->cost = static_cast<uint8_t>(c);
            if (c > 0 && c < best)
                best = c;
            if (c > worst)
                worst = c;
            if (c)
                all_zero = false;
        }
        if (orlist)
            return all_zero ? 0 : std::max(6, worst);
        return best;
    }

    // Equality and range operators combine both sides as they are. Negated and pattern operators
    // first raise each side to 6. EXISTS looks only at the subquery side. For reference operators,
    // a first-side cost of 1 to 5 counts as 2. Unknown operators and a null condition cost 0.
    int leaf(QpCond *c, QpSelect *context) {
        if (!c)
            return 0;
        switch (c->oper) {
        case OpEq:
        case OpGt:
        case OpGe:
        case OpLt:
        case OpLe:
        case OpEGt:
        case OpEGe:
        case OpELt:
        case OpELe:
        case OpBetween:
        case OpInrange:
            return combine(operand(&c->op1, context), operand(&c->op2, context));
        case OpNe:
        case OpLike:
        case OpNotLike:
        case OpIn:
        case OpNotIn:
        case OpNotBetween:
        case OpNotInrange:
            return combine(raise6(operand(&c->op1, context)), raise6(operand(&c->op2, context)));
        case OpExists:
        case OpNotExists: {
            int s = operand(&c->op2, context);
            return s >= 1 && s <= 6 ? 6 : s;
        }
        case OpRefSkip:
        case OpRefClear:
        case OpRefSetunref:
        case OpRefClrunref: {
            int a = operand(&c->op1, context);
            if (a >= 1 && a <= 5)
                a = 2;
            return combine(a, operand(&c->op2, context));
        }
        case OpCompnr: {
            int b = operand(&c->op2, context);
            // When the company-number test names this very table, the other side must cost 0 or at
            // least 8. Any cost in between is an error that fails the whole walk.
            if (c->op1.kind == QpcCompnrTbl && c->op1.v.table == table) {
                if (b <= 0)
                    return 0;
                if (b >= 8)
                    return 8;
                qp_error("Illegal usage of companynr specification");
                failed = true;
                return 8;
            }
            return b;
        }
        default:
            return 0;
        }
    }

    // A column of this table is costed by its search mode when the tree belongs to the table's own
    // select. Inside a subquery it costs 6 until the table is placed, then 0. A column of another
    // table costs 8 while that table is unplaced and 0 once it is placed.
    int operand(QpOperand *o, QpSelect *context) {
        switch (o->kind) {
        case QpcCol: {
            QpColumn *c = o->v.col;
            if (!c)
                return 0;
            if (c->table == table)
                return context == table->select ? qp_column_cost(c) : (placed(table) ? 0 : 6);
            return placed(c->table) ? 0 : 8;
        }
        case QpcHaving:
            return 0;
        case QpcRefTable:
            return 2;
        case QpcCompnrTbl:
            return o->v.table == table ? 1 : 0;
        case QpCompnrOper:
            return o->v.term ? operand(&o->v.term->operand, context) : 0;
        case QpcSubquery:
            // A subquery is costed over its own tree with itself as the context, so this table's
            // columns inside it count 6 or 0 and never by key.
            return o->v.select ? tree(where_of(o->v.select), o->v.select) : 0;
        // Operands of kind 0 are skipped. Any operand at 8 makes the whole expression 8, except
        // for ArIndex, whose operands are only maximised. Any nonzero result then collapses to 6.
        case QpSubexpr: {
            QpArith *a = o->v.arith;
            if (!a)
                return 0;
            int m = 0;
            bool index = a->oper == ArIndex;
            for (QpOperand *x : {&a->left, &a->right, &a->index2, &a->size}) {
                if (!x->kind)
                    continue;
                int c = operand(x, context);
                if (c >= 8 && !index)
                    return 8;
                m = std::max(m, c);
            }
            return m > 0 ? 6 : 0;
        }
        case QpcCombCol:
            return o->v.comb ? operand(&o->v.comb->column, context) : 0;
        // Gives 6 if any cell costs more than 0, including a cell at 8. Otherwise it gives 0.
        case QpcCombined:
            for (QpCombCell *c = o->v.cells; c; c = c->next)
                if (operand(&c->op, context) > 0)
                    return 6;
            return 0;
        default:
            return 0;
        }
    }
};

// ---- Dependencies ----

// Whether an operand names a column of the table directly.
bool uses_directly(const QpOperand *o, const QpTable *t) {
    if (o->kind == QpcCol)
        return o->v.col && o->v.col->table == t;
    if (o->kind == QpcCombCol && o->v.comb)
        return uses_directly(&o->v.comb->column, t);
    if (o->kind == QpcCombined) {
        for (QpCombCell *c = o->v.cells; c; c = c->next)
            if (uses_directly(&c->op, t))
                return true;
    }
    return false;
}

void tables_of(const QpOperand *o, std::vector<QpTable *> &out);

// Gathers the tables of both operands of every leaf, descending into nested lists.
void tables_of_tree(const QpExprNode *list, std::vector<QpTable *> &out) {
    for (const QpExprNode *n = list; n; n = n->next) {
        if (n->flags & QPN_LEAF) {
            if (n->child.cond) {
                tables_of(&n->child.cond->op1, out);
                tables_of(&n->child.cond->op2, out);
            }
        } else {
            tables_of_tree(n->child.list, out);
        }
    }
}

// Keeps `out` free of nulls and duplicates by a linear scan, in order of first appearance.
void add_table(std::vector<QpTable *> &out, QpTable *t) {
    if (!t)
        return;
    for (QpTable *x : out)
        if (x == t)
            return;
    out.push_back(t);
}

// Collects every table an operand mentions, including the tables in a subquery's WHERE tree. A
// subquery's select items are not collected here.
void tables_of(const QpOperand *o, std::vector<QpTable *> &out) {
    switch (o->kind) {
    case QpcCol:
        if (o->v.col)
            add_table(out, o->v.col->table);
        break;
    case QpcRefTable:
    case QpcCompnrTbl:
        add_table(out, o->v.table);
        break;
    case QpCompnrOper:
        if (o->v.term)
            tables_of(&o->v.term->operand, out);
        break;
    case QpSubexpr:
        if (o->v.arith)
            for (const QpOperand *x :
                 {&o->v.arith->left, &o->v.arith->right, &o->v.arith->index2, &o->v.arith->size})
                tables_of(x, out);
        break;
    case QpcCombCol:
        if (o->v.comb)
            tables_of(&o->v.comb->column, out);
        break;
    case QpcCombined:
        for (QpCombCell *c = o->v.cells; c; c = c->next)
            tables_of(&c->op, out);
        break;
    case QpcSubquery:
        if (o->v.select)
            tables_of_tree(where_of(o->v.select), out);
        break;
    default:
        break;
    }
}

void subquery_deps(QpDepMatrix *m, const QpOperand *o, QpTable *t);

void subquery_deps_tree(QpDepMatrix *m, QpExprNode *list, QpTable *t) {
    for (QpExprNode *n = list; n; n = n->next) {
        if (n->flags & QPN_LEAF) {
            if (n->child.cond) {
                subquery_deps(m, &n->child.cond->op1, t);
                subquery_deps(m, &n->child.cond->op2, t);
            }
        } else {
            subquery_deps_tree(m, n->child.list, t);
        }
    }
}

// Each table of a sub-query that refers to the table depends on it.
void subquery_deps(QpDepMatrix *m, const QpOperand *o, QpTable *t) {
    if (o->kind == QpSubexpr && o->v.arith) {
        for (const QpOperand *x :
             {&o->v.arith->left, &o->v.arith->right, &o->v.arith->index2, &o->v.arith->size})
            subquery_deps(m, x, t);
        return;
    }
    if (o->kind != QpcSubquery || !o->v.select)
        return;
    QpSelect *s = o->v.select;
    std::vector<QpTable *> used;
    tables_of_tree(where_of(s), used);
    for (QpSelItem *i = s->items; i; i = i->next)
        if (i->column)
            add_table(used, i->column->table);
    bool refers = false;
    for (QpTable *x : used)
        refers = refers || x == t;
    if (refers)
        for (QpTable *x = s->tables; x; x = x->next)
            qp_add_dependency(m, x, t, 4);
    subquery_deps_tree(m, where_of(s), t);
}

// For each leaf condition, records which tables `t` must wait for. Company-number conditions give
// kind 5, reference operators give kind 3 and ordinary comparisons give kind 2. `t` itself is
// never recorded as its own dependency.
void deps_tree(QpDepMatrix *m, QpExprNode *list, QpTable *t) {
    for (QpExprNode *n = list; n; n = n->next) {
        if (!(n->flags & QPN_LEAF)) {
            deps_tree(m, n->child.list, t);
            continue;
        }
        QpCond *c = n->child.cond;
        if (!c)
            continue;
        subquery_deps(m, &c->op1, t);
        subquery_deps(m, &c->op2, t);
        std::vector<QpTable *> other;
        if (c->oper == OpCompnr) {
            // A company-number operator whose term is itself another table's company-number
            // specification is rejected, and the condition is skipped.
            if (c->op1.kind == QpcCompnrTbl && c->op1.v.table == t) {
                if (c->op2.kind == QpCompnrOper && c->op2.v.term &&
                    c->op2.v.term->operand.kind == QpcCompnrTbl) {
                    qp_error("Illegal usage of companynr specification");
                    continue;
                }
                tables_of(&c->op2, other);
                for (QpTable *x : other)
                    if (x != t)
                        qp_add_dependency(m, t, x, 5);
            }
            continue;
        }
        // Relies on the reference operators lying contiguously in the enum from OpRefSkip to
        // OpRefClrunref.
        bool ref = c->oper >= OpRefSkip && c->oper <= OpRefClrunref;
        if (ref) {
            // The table reached through the reference depends on the referring one.
            if (uses_directly(&c->op2, t)) {
                tables_of(&c->op1, other);
                for (QpTable *x : other)
                    if (x != t)
                        qp_add_dependency(m, t, x, 3);
            }
            continue;
        }
        // If `t` appears directly on both sides, the tables of both sides are gathered.
        if (uses_directly(&c->op1, t))
            tables_of(&c->op2, other);
        if (uses_directly(&c->op2, t))
            tables_of(&c->op1, other);
        for (QpTable *x : other)
            if (x != t)
                qp_add_dependency(m, t, x, 2);
    }
}

// A row's largest cell is the strongest pending dependency of that table. It is 0 when every table
// it waited on has been placed, because place() zeroes their columns.
int level_of(QpDepMatrix *m, int i) {
    int level = 0;
    for (int j = 0; j < m->n; j++)
        level = std::max<int>(level, m->cells[i * m->n + j]);
    return level;
}

void trace_matrix(QpDepMatrix *m, const char *title) {
    if (!qp_tracing(TT_DEPS))
        return;
    fprintf(stderr, "%s", title);
    qp_dump_matrix(m);
}

// Placing a table marks it, stores the pass number as its order and zeroes its column, so no other
// row waits on it any longer. Tables placed in the same pass share the same order value.
void place(QpDepMatrix *m, int i, int pass) {
    QpTable *t = m->entries[i].table;
    m->entries[i].level = QP_PLACED_MARK;
    t->flags |= QPT_PLACED;
    t->order = static_cast<int16_t>(pass);
    for (int r = 0; r < m->n; r++)
        m->cells[r * m->n + i] = 0;
    if (qp_tracing(TT_DEPS)) {
        fprintf(stderr, "New Matrix after handling Table: %s\n", t->name);
        qp_dump_matrix(m);
    }
}

const char *kind_name(int kind) {
    switch (kind) {
    case 3:
        return "Refers to";
    case 4:
        return "Subquery";
    case 5:
        return "Compnr";
    default:
        return "Fixed order";
    }
}

// A cycle among the unplaced tables over cells of at least the level: reported and logged.
void report_cycle(QpDepMatrix *m, int level) {
    int start = -1;
    for (int i = 0; i < m->n && start < 0; i++)
        if (m->entries[i].level != QP_PLACED_MARK && level_of(m, i) >= level)
            start = i;
    std::vector<int> path, state(m->n, 0);
    std::vector<int> cycle;
    std::function<bool(int)> dfs = [&](int i) {
        state[i] = 1;
        path.push_back(i);
        for (int j = 0; j < m->n; j++) {
            if (m->cells[i * m->n + j] < level || m->entries[j].level == QP_PLACED_MARK)
                continue;
            // State 1 means `j` is on the current path, so the search below always finds it. The
            // cycle runs from `j` to the end of the path.
            if (state[j] == 1) {
                size_t k = 0;
                while (path[k] != j)
                    k++;
                cycle.assign(path.begin() + static_cast<long>(k), path.end());
                return true;
            }
            if (state[j] == 0 && dfs(j))
                return true;
        }
        path.pop_back();
        state[i] = 2;
        return false;
    };
    if (start >= 0)
        dfs(start);
    std::string text = "Unsupported cross dependency detected in query:";
    qp_error("Unsupported cross dependency detected in query:");
    if (qp_current && qp_current->text)
        text += std::string("\n") + qp_current->text;
    for (size_t k = 0; k < cycle.size(); k++) {
        // The modulo closes the loop, so the last table is printed as depending on the first.
        int a = cycle[k], b = cycle[(k + 1) % cycle.size()];
        const char *kind = kind_name(m->cells[a * m->n + b]);
        char edge[256];
        snprintf(edge, sizeof edge, "\nTable %s depends on table %s (%s)", m->entries[a].table->name,
                 m->entries[b].table->name, kind);
        qp_error("%s", edge);
        text += edge;
    }
    Log_mesg(kModule, __LINE__, "SQL cross dependency", 0, "%s", text.c_str());
    kdb_errno = 301;
    qp_set_errno(301);
}

// Finds the entry whose driver is the same pointer or serves the same server. Otherwise it
// allocates a zeroed entry and puts it at the head of the list. It returns null only when
// allocation fails.
qp_database *entry_of(driver_node *d) {
    for (qp_database *e = g_databases; e; e = e->next)
        if (e->driver == d || (e->driver && d && e->driver->server == d->server))
            return e;
    auto *e = static_cast<qp_database *>(calloc(1, sizeof(qp_database)));
    if (!e)
        return nullptr;
    e->driver = d;
    e->next = g_databases;
    g_databases = e;
    return e;
}

// The companies of a company-number term at this execution: -1 when they are known only at run
// time.
int term_companies(QpCompnrTerm *term, std::vector<int> &out, bool *hostvar) {
    QpOperand *o = &term->operand;
    if (o->kind == QpcHostvar && o->v.hv) {
        *hostvar = true;
        o = &o->v.hv->value;
    }
    switch (o->kind) {
    case QpLong:
        out.push_back(o->v.l);
        return 0;
    case QpString: {
        rds *set = nullptr;
        if (qp_compnr_text_set(term, o->v.s, &set) != 0)
            return -2;
        rds_rewind(set);
        unsigned char row[4];
        while (rds_next(set, row) == 0)
            out.push_back(rds_get_long(&set->cols[0], row));
        return 0;
    }
    case QpSet: {
        rds *set = o->v.set;
        if (!set || set->ncols != 1 || set->cols[0].type > RT_LONG)
            return -1;
        std::vector<unsigned char> row(set->row_size + 1);
        rds_rewind(set);
        while (rds_next(set, row.data()) == 0)
            out.push_back(rds_get_long(&set->cols[0], row.data()));
        return 0;
    }
    default:
        return -1;
    }
}

} // namespace

// ---- Search modes and costs ----

void qp_search_mode(dd_table *table, dd_column **columns, int n, uint8_t *mode, uint8_t *equal,
                    int16_t *key) {
    *mode = 5;
    *equal = 0;
    *key = 1;
    // The defaults of mode 5, no equal columns and key 1 stand when there is no table or no
    // columns.
    if (!table || n <= 0)
        return;
    // A single indexed column takes its key number from the digits starting at the seventh
    // character of its field name. Mode is 2 for a key whose du is 2 and 1 otherwise, and `equal`
    // counts the key's leaf columns (at most 63). If the key is not found, the defaults stand.
    if (n == 1 && columns[0] && (columns[0]->flags & DDC_INDEX)) {
        int k = atoi(qp_field_of(columns[0]) + 6);
        dd_key *dk = dd_find_key(table, k);
        if (dk) {
            dd_column *leaves[64] = {};
            dd_key_leaf_columns(table, k, leaves);
            int count = 0;
            while (count < 63 && leaves[count])
                count++;
            *mode = dk->du != 2 ? 1 : 2;
            *equal = static_cast<uint8_t>(count);
            *key = static_cast<int16_t>(k);
        }
        return;
    }
    // Composite columns are flattened into their leaf columns, and null entries are skipped, so
    // the comparison below runs on leaves.
    std::vector<dd_column *> given;
    for (int i = 0; i < n; i++) {
        if (!columns[i])
            continue;
        if (columns[i]->type == DD_COMPOSITE) {
            dd_column *leaves[64] = {};
            dd_column_leaves(columns[i], leaves);
            for (int k = 0; k < 63 && leaves[k]; k++)
                given.push_back(leaves[k]);
        } else {
            given.push_back(columns[i]);
        }
    }
    // Each key is scored by how many of its leading leaves equal the given columns in order. A
    // full match on a key whose du is not 2 ends the search at mode 1. Otherwise a full match
    // gives 2; a partial match gives 3 when every given column is used and 4 when some are left
    // over. For example, with key (a,b,c), columns (a,b) give mode 3 with 2 equal, and (a,x) give
    // mode 4 with 1 equal.
    int best_k = 0;
    for (int k = 0; k < table->nkeys; k++) {
        dd_key *dk = &table->keys[k];
        dd_column *leaves[64] = {};
        dd_key_leaf_columns(table, dk->number, leaves);
        int nleaves = 0;
        while (nleaves < 63 && leaves[nleaves])
            nleaves++;
        int match = 0;
        while (match < nleaves && match < static_cast<int>(given.size()) && leaves[match] == given[match])
            match++;
        if (match == 0)
            continue;
        uint8_t candidate;
        if (match == nleaves) {
            if (dk->du != 2) {
                *mode = 1;
                *equal = static_cast<uint8_t>(given.size());
                *key = dk->number;
                break;
            }
            candidate = 2;
        } else {
            candidate = match == static_cast<int>(given.size()) ? 3 : 4;
        }
        // A lower mode wins. Among equal modes 3 or 4, the longer match wins; for mode 2, the
        // first key found is kept.
        if (candidate < *mode || (candidate == *mode && candidate >= 3 && match > best_k)) {
            *mode = candidate;
            *key = dk->number;
            *equal = static_cast<uint8_t>(match);
            best_k = match;
        }
    }
    if (qp_tracing(TT_ERRORS))
        fprintf(stderr, "Srch mode for %s: index %d mode %d eq %d\n", given.empty() ? "" : given[0]->name,
                *key, *mode, *equal);
}

// A search mode of 0 means not yet computed. It is computed once for the column alone and cached
// on it, so later cost walks reuse it.
int qp_column_cost(QpColumn *column) {
    if (!column->search_mode) {
        dd_column *c = column->dd;
        qp_search_mode(column->table->dd, &c, 1, &column->search_mode, &column->equal_count, &column->key);
    }
    return mode_cost(column->search_mode);
}

// The first argument is ignored. The cost comes from the table's own select tree, and a failed
// walk stores 8.
void qp_table_cost(QpSelect *, QpTable *table) {
    CostWalk walk{table};
    int c = walk.tree(where_of(table->select), table->select);
    table->cost = static_cast<int16_t>(walk.failed ? 8 : c);
}

// Dependencies go into the current query's matrix; with no current query, a null matrix is passed
// on.
void qp_table_deps(QpSelect *, QpTable *table) {
    if (qp_tracing(TT_DEPS))
        fprintf(stderr, "Dependencies for table '%s'.\n", table->name);
    QpQuery *q = qp_current;
    deps_tree(q ? q->matrix : nullptr, where_of(table->select), table);
}

// Each pass recomputes the level of every unplaced table. A smallest level of 0 places all ready
// tables in this pass. A smallest level of 2 places only the cheapest such table and starts a new
// pass. Any other smallest level is reported as a cycle and returns -1. For example, if B depends
// on A with kind 2, A gets order 1 and B order 2.
int qp_place_tables(QpSelect *, QpDepMatrix *m) {
    for (int pass = 1;; pass++) {
        // 256 exceeds any stored uint8 level, so it remaining here means every table is placed.
        int smallest = 256;
        for (int i = 0; i < m->n; i++) {
            if (m->entries[i].level == QP_PLACED_MARK)
                continue;
            m->entries[i].level = static_cast<uint8_t>(level_of(m, i));
            smallest = std::min<int>(smallest, m->entries[i].level);
        }
        if (smallest == 256)
            return 0;
        if (smallest == 0) {
            std::vector<int> ready;
            for (int i = 0; i < m->n; i++)
                if (m->entries[i].level == 0)
                    ready.push_back(i);
            while (!ready.empty()) {
                int best = -1, cost = 9999;
                for (size_t k = 0; k < ready.size(); k++) {
                    QpTable *t = m->entries[ready[k]].table;
                    // Costs are re-evaluated before each pick, because placing a table turns its
                    // columns' cost to 0 for the tables still waiting.
                    qp_table_cost(nullptr, t);
                    if (t->cost < cost) {
                        cost = t->cost;
                        best = static_cast<int>(k);
                    }
                }
                if (best < 0)
                    best = 0;
                place(m, ready[best], pass);
                ready.erase(ready.begin() + best);
            }
            continue;
        }
        if (smallest == 2) {
            int best = -1, cost = 9999;
            for (int i = 0; i < m->n; i++) {
                if (m->entries[i].level != 2)
                    continue;
                QpTable *t = m->entries[i].table;
                qp_table_cost(nullptr, t);
                if (t->cost < cost) {
                    cost = t->cost;
                    best = i;
                }
            }
            if (best < 0) {
                kdb_errno = 215;
                Log_mesg(kModule, __LINE__, "Illegal", 0, "%s", "No cheapest table");
                return -1;
            }
            place(m, best, pass);
            continue;
        }
        report_cycle(m, smallest);
        return -1;
    }
}

// A null matrix is a no-op success. Dependencies must be recorded before levels and placed flags
// are cleared. Costs during placement then treat every table as unplaced until place() marks it.
int qp_order_tables(QpSelect *tree, QpDepMatrix *m) {
    if (!m)
        return 0;
    trace_matrix(m, "Initial Matrix\n");
    for (int i = 0; i < m->n; i++)
        qp_table_deps(tree, m->entries[i].table);
    trace_matrix(m, "After Calculating Dependencies\n");
    for (int i = 0; i < m->n; i++) {
        m->entries[i].level = 0;
        m->entries[i].table->flags &= ~static_cast<uint32_t>(QPT_PLACED);
    }
    if (qp_place_tables(tree, m) < 0)
        return -1;
    trace_matrix(m, "After Ordering Tables\n");
    return 0;
}

// ---- Databases ----

qp_database *qp_several_databases() { return &g_several; }

// The shared entry heads the returned list. Its link is refreshed on every call, because new
// entries are put at the head of g_databases.
qp_database *qp_database_list() {
    g_several.next = g_databases;
    return &g_several;
}

// A negative mapped company falls back to the company itself. The error shows the company as at
// least three zero-padded digits.
qp_database *qp_database_of(QpTable *table, int company) {
    int data = dbc_map_company(table->dd->name, company);
    driver_node *d = tabledef_read_driver(table->dd->name, data < 0 ? company : data);
    if (!d) {
        qp_error("No database specified for '%s' (company %03d)", table->dd->name, company);
        return nullptr;
    }
    return entry_of(d);
}

// A term that keeps its set reuses it without parsing. Otherwise the text is parsed into the term
// and the term's new set is returned.
int qp_compnr_text_set(QpCompnrTerm *term, const char *text, rds **set) {
    if (term && term->set && term->keep) {
        *set = term->set;
        return 0;
    }
    if (qp_parse_compnr_text(term, text, 0) != 0)
        return -1;
    *set = term->set;
    return 0;
}

// Tables already marked fixed, several or runtime are never reconsidered. A table without a
// specification takes the query's company, or keeps its database under QPM_SAME_COMPANY. A common
// driver fixes the database. Otherwise the companies of all terms decide: any unknown company
// means runtime, companies on different databases mean several, and a single database is fixed
// unless a host variable fed it. The result is 1 if any table changed database, 0 if none did, and
// -1 on error.
int qp_assign_databases(QpQuery *q) {
    int changed = 0;
    for (QpSelect *s = q->selects; s; s = s->next) {
        for (QpTable *t = s->tables; t; t = t->next) {
            if (t->flags & (QPT_DB_FIXED | QPT_SEVERAL_DB | QPT_RUNTIME_DB))
                continue;
            qp_database *was = t->database;
            if (!t->compnr_spec) {
                if ((q->mode & QPM_SAME_COMPANY) && t->database)
                    continue;
                qp_database *d = qp_database_of(t, q->company);
                if (!d)
                    return -1;
                t->database = d;
            } else if (driver_node *common = tabledef_common_driver(t->dd->name)) {
                t->database = entry_of(common);
                t->flags |= QPT_DB_FIXED;
            } else {
                bool hostvar = false, runtime = false;
                std::vector<int> companies;
                for (QpCompnrTerm *term = t->compnr_spec->terms; term; term = term->next) {
                    int r = term_companies(term, companies, &hostvar);
                    if (r == -2)
                        return -1;
                    if (r < 0)
                        runtime = true;
                }
                if (runtime) {
                    t->database = &g_several;
                    t->flags |= QPT_RUNTIME_DB;
                } else {
                    qp_database *one = nullptr;
                    bool several = false;
                    for (int c : companies) {
                        qp_database *d = qp_database_of(t, c);
                        if (!d)
                            return -1;
                        if (one && d != one)
                            several = true;
                        one = d;
                    }
                    if (several) {
                        t->database = &g_several;
                        t->flags |= QPT_SEVERAL_DB;
                    } else if (one) {
                        t->database = one;
                        if (!hostvar)
                            t->flags |= QPT_DB_FIXED;
                    } else {
                        t->database = &g_several;
                        t->flags |= QPT_RUNTIME_DB;
                    }
                }
            }
            if (t->database != was)
                changed = 1;
        }
    }
    return changed;
}

int qp_plan(QpQuery *q) {
    int changed = qp_assign_databases(q);
    if (changed < 0)
        return -1;
    // An existing plan is kept, returning 1, when no database changed and no replan is asked.
    // Otherwise any old plan is reset and the views are built again, returning 0.
    if (q->planned && !changed && !(q->mode & QPM_REPLAN))
        return 1;
    if (q->planned)
        qp_reset_plan(q);
    // Plans live in a group of their own, emptied when the plan is made again.
    if (q->run_group == q->group && !(q->run_group = mem_group_new(0, 1024)))
        return -1;
    if (qp_build_views(q->selects, QPE_ROWS) != 0)
        return -1;
    q->planned = 1;
    return 0;
}

// Frees every list entry and its records. The shared entry is static, so only its records and link
// are cleared.
void qp_databases_reset_for_test() {
    auto drop = [](qp_database *d) {
        while (d->records) {
            dbv_sdr *next = d->records->next;
            free(d->records);
            d->records = next;
        }
    };
    while (g_databases) {
        qp_database *next = g_databases->next;
        drop(g_databases);
        free(g_databases);
        g_databases = next;
    }
    drop(&g_several);
    g_several.next = nullptr;
}
