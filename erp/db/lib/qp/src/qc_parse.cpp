// QC_PARSE: the semantic checks that the grammar calls while it builds a query: names resolved
// against the dictionary, select lists completed, company numbers, IN lists, sub-queries,
// arithmetic, REFERENCE predicates, ORDER BY, GROUP BY and HAVING, and the clause rules of
// operands and operators. Every violation is reported once and counted; the parse goes on.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_isutl.h"
#include "qkwin/numtext.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Module name handed to qp_illegal when a clause check meets a clause value other than WHERE (1)
// or HAVING (2).
const char *const kModule = "QC_PARSE";
// Shared by every parse in the process and only ever incremented. Each intermediate table on a
// dictionary reference path takes the next value in its alias, such as "name#3", so aliases made
// by separate REFERENCE predicates stay distinct.
int g_alias_counter = 0;

// The name of a column as the query writes it: the table's name (alias) and the field.
std::string column_name(const QpColumn *c) {
    // Without a column or a dictionary entry the result is empty. A column without a table gives
    // ".field".
    if (!c || !c->dd)
        return "";
    return std::string(c->table ? c->table->name : "") + "." + qp_field_of(c->dd);
}

// Only a plain column operand counts here. A combined operand that contains _compnr is not
// detected.
bool is_compnr_column(const QpOperand *o) {
    return o->kind == QpcCol && o->v.col && o->v.col->dd && strcmp(qp_field_of(o->v.col->dd), "_compnr") == 0;
}

// The first FROM entry is the default table for COUNT() without argument, for EXISTS sub-queries,
// for HAVING COUNT and for the COUNT that AVG gets added.
QpTable *first_table(QpSelect *select) { return select ? select->tables : nullptr; }

// The leaf columns of a composite dictionary column.
std::vector<dd_column *> leaves_of(dd_column *c) {
    // dd_column_leaves fills a null-terminated array. The returned list keeps the entries up to
    // the first null, in the order given.
    std::vector<dd_column *> out(256, nullptr);
    dd_column_leaves(c, out.data());
    std::vector<dd_column *> list;
    for (dd_column *x : out) {
        if (!x)
            break;
        list.push_back(x);
    }
    return list;
}

// Any column item marks its table as selected. A _compnr item also flags the table with
// QPT_COMPNR_SELECTED and the item with QPI_COMPNR.
void mark_selected(QpSelItem *item) {
    if (!item->column || !item->column->table)
        return;
    item->column->table->flags |= QPT_SELECTED;
    if (item->column->dd && strcmp(qp_field_of(item->column->dd), "_compnr") == 0) {
        item->column->table->flags |= QPT_COMPNR_SELECTED;
        item->flags |= QPI_COMPNR;
    }
}

// Prints the list before (0) and after (1) resolution, only when parse tracing is on.
void trace_list(QpSelect *select, int after) {
    if (!qp_tracing(TT_PARSE))
        return;
    fprintf(stderr, "Select after complete_select1(%d):\n", after);
    qp_dump_select_list(select, 1);
}

// These are the types for which SUM and AVG yield a 4-byte DD_LONG result. DD_FLOAT and DD_DOUBLE
// are handled apart and give DD_DOUBLE.
bool is_integer_type(int t) {
    return t == DD_BYTE || t == DD_INT || t == DD_LONG || t == DD_DATE || t == 8 || t == DD_UNSIGNED ||
           t == DD_VLONG || t == DD_ENUM || t == DD_SET;
}

// Expands a table.* item: one column item per ordinary column, then _compnr and (FOR UPDATE)
// _dlock; the table gets its row buffer.
void expand_table(QpSelect *select, QpSelItem *item, QpTable *t, std::vector<QpSelItem *> &out) {
    // The QPT_EXPANDED flag makes a table expand at most once, even when both * and table.* name
    // it.
    if (t->flags & QPT_EXPANDED)
        return; // a repeated table.* produces nothing
    t->flags |= QPT_EXPANDED;
    // The extra slot leaves room for a terminating null, which ends the loop below.
    std::vector<dd_column *> cols(t->dd->ncolumns + 1u, nullptr);
    dd_sorted_columns(t->dd, cols.data());
    // When the FROM entry carries an alias, items are named "alias.field". Otherwise the bare
    // dictionary column name is used, so two aliases of one table give differently named items.
    bool alias = strcmp(t->name, t->dd->name) != 0;
    auto add = [&](dd_column *c, uint32_t extra) {
        std::string name = alias ? std::string(t->name) + "." + qp_field_of(c) : std::string(c->name);
        QpSelItem *x = qp_new_item(name.c_str(), QPI_COLUMN | QPI_RESOLVED | extra);
        if (!x)
            return;
        x->column = qp_column_of(t, c);
        x->type = c->type;
        x->size = c->length;
        x->table = t;
        mark_selected(x);
        out.push_back(x);
    };
    for (dd_column *c : cols) {
        if (!c)
            break;
        add(c, 0);
    }
    if (dd_column *c = dd_column_in_table(t->dd, "_compnr"))
        add(c, QPI_COMPNR);
    // _dlock is added only for FOR UPDATE tables, and only when the dictionary defines it.
    if (t->flags & QPT_FOR_UPDATE)
        if (dd_column *c = dd_column_in_table(t->dd, "_dlock"))
            add(c, QPI_DLOCK);
    // The row buffer is the dictionary record length, or one byte when that length is zero. It
    // starts as a copy of the default row when one exists and is zeroed only by whatever qp_alloc
    // does.
    t->row = static_cast<unsigned char *>(qp_alloc(t->dd->reclen ? t->dd->reclen : 1));
    if (t->row && t->dd->default_row)
        memcpy(t->row, t->dd->default_row, t->dd->reclen);
    // The table.* item itself stays in the output, resolved and linked to its table. The final
    // ordering moves its columns ahead of it.
    item->flags |= QPI_RESOLVED;
    item->table = t;
    (void)select;
}

// Sort key for the final ordering in complete_select1: 0 for plain and aggregate columns (expanded
// table columns included), 1 for table.*, 2 for _dlock columns, 3 for * and for any unexpected
// kind, which is also printed.
int item_group(const QpSelItem *item) {
    if ((item->flags & QPI_KIND) == QPI_COLUMN && (item->flags & QPI_DLOCK))
        return 2;
    switch (item->flags & QPI_KIND) {
    case QPI_COLUMN:
        return 0;
    case QPI_RECORD:
        return 1;
    case QPI_ALL:
        return 3;
    default:
        fprintf(stderr, "Unexpected flag %d in SELECT\n", static_cast<int>(item->flags));
        return 3;
    }
}

// ---- Company-number usage ----

// Whether a condition gives the company number of the table.
bool gives_compnr(const QpExprNode *n, const QpTable *t) {
    // Counts only a leaf that qp_check_compnr has already rewritten to OpCompnr for this very
    // table.
    if (!(n->flags & QPN_LEAF) || !n->child.cond)
        return false;
    const QpCond *c = n->child.cond;
    return c->oper == OpCompnr && c->op1.kind == QpcCompnrTbl && c->op1.v.table == t;
}

// Checks a list for the table; returns 1 when the list gives its company, 0 when not, -1 on a
// violation (reported).
int compnr_usage(QpExprNode *list, QpTable *t) {
    if (!list)
        return 0;
    // A list whose first node carries QPN_OR is an OR list. Any other list is treated as an AND
    // list.
    bool orlist = (list->flags & QPN_OR) != 0;
    int givers = 0, count = 0;
    // Nested lists are checked recursively, and a violation anywhere below ends the check at once
    // with -1.
    for (QpExprNode *n = list; n; n = n->next) {
        int g;
        if (n->flags & QPN_LEAF)
            g = gives_compnr(n, t) ? 1 : 0;
        else
            g = compnr_usage(n->child.list, t);
        if (g < 0)
            return -1;
        givers += g;
        count++;
    }
    // Under OR, either every branch gives the company or none does. For example, 2 of 3 branches
    // is an error, while 3 of 3 yields 1.
    if (orlist) {
        if (givers && givers != count) {
            qp_error("Incorrect usage of OR for %s.%s", t->name, "_compnr");
            return -1;
        }
        return givers ? 1 : 0;
    }
    // Under AND at most one term may give the company, so two ANDed _compnr conditions on one
    // table are rejected.
    if (givers > 1) {
        qp_error("Multiple AND's for %s.%s not allowed", t->name, "_compnr");
        return -1;
    }
    return givers;
}

// Counts the values of an operand (1, or the elements of a combined value).
int degree(const QpOperand *o) {
    int n = 0;
    // A combined value counts its cells and a combined column counts its parts. A combined column
    // without a node counts 0.
    if (o->kind == QpcCombined) {
        for (QpCombCell *c = o->v.cells; c; c = c->next)
            n++;
        return n;
    }
    if (o->kind == QpcCombCol) {
        for (QpCombCell *c = o->v.comb ? o->v.comb->parts : nullptr; c; c = c->next)
            n++;
        return n;
    }
    return 1;
}

bool is_combined(const QpOperand *o) { return o->kind == QpcCombined || o->kind == QpcCombCol; }

// Gives the first cell of either combined form. Any other operand, and a combined column without a
// node, gives null.
QpCombCell *cells_of(const QpOperand *o) {
    if (o->kind == QpcCombined)
        return o->v.cells;
    if (o->kind == QpcCombCol && o->v.comb)
        return o->v.comb->parts;
    return nullptr;
}

// Value-initialised, so every operand field other than kind and column is zero.
QpOperand column_operand(QpColumn *c) {
    QpOperand o{};
    o.kind = QpcCol;
    o.v.col = c;
    return o;
}

// A combined operand over the leaf columns of a composite column of a table.
void composite_operand(QpOperand *result, QpColumn *column) {
    // The result's kind and value are set only at the end. If an allocation fails, the result
    // keeps its old content and the partly built cells are left unused.
    auto *comb = qp_new<QpCombCol>();
    if (!comb)
        return;
    comb->column = column_operand(column);
    // l always points at the link still to be filled, so the cells keep the leaf order.
    QpCombCell **l = &comb->parts;
    for (dd_column *leaf : leaves_of(column->dd)) {
        auto *cell = qp_new<QpCombCell>();
        if (!cell)
            return;
        cell->op = column_operand(qp_column_of(column->table, leaf));
        *l = cell;
        l = &cell->next;
    }
    result->kind = QpcCombCol;
    result->v.comb = comb;
}

} // namespace

// ---- Names ----

QpSelItem *qp_find_item(QpSelect *select, const char *name, uint32_t flags) {
    // Walks the links so that a missing item can be appended at the tail. Items bound to an
    // external variable are skipped, the kind must match, and two null names count as equal. For
    // example, asking for "orders" as QPI_RECORD returns an existing orders.* item or appends a
    // new one.
    QpSelItem **l = &select->items;
    for (; *l; l = &(*l)->next) {
        QpSelItem *i = *l;
        if (i->extern_name || (i->flags & QPI_KIND) != (flags & QPI_KIND))
            continue;
        if ((i->name && name && strcmp(i->name, name) == 0) || (!i->name && !name))
            return i;
    }
    QpSelItem *item = qp_new_item(name, static_cast<int>(flags));
    *l = item;
    return item;
}

QpColumn *qp_find_column(QpSelect *select, const char *name, int outer, int add) {
    if (!select || !name)
        return nullptr;
    // Marks the select as making no outer reference unless an earlier lookup already went outward.
    // The outer branch below swaps the two flags.
    if (!(select->flags & QPS_OUTER))
        select->flags |= QPS_NO_OUTER;
    // A qualified name is matched against the FROM names (aliases), and the first match decides.
    // If that table lacks the column, the result is an error and null. If no table matches, the
    // outer and add steps below still apply.
    const char *dot = strchr(name, '.');
    if (dot) {
        std::string table(name, dot - name);
        std::string field(dot + 1);
        for (QpTable *t = select->tables; t; t = t->next) {
            if (table != t->name)
                continue;
            dd_column *c = dd_column_in_table(t->dd, field.c_str());
            if (!c) {
                qp_error("Table '%s' has no column '%s'", table.c_str(), field.c_str());
                return nullptr;
            }
            return qp_column_of(t, c);
        }
    }
    QpColumn *found = nullptr;
    // An unqualified name is searched in every table. A second table that also has it makes the
    // name ambiguous, which is reported, and the result is null.
    if (!dot) {
        dd_column *hit = nullptr;
        QpTable *at = nullptr;
        for (QpTable *t = select->tables; t; t = t->next) {
            dd_column *c = dd_column_in_table(t->dd, name);
            if (!c)
                continue;
            if (hit) {
                qp_error("Column '%s' not uniquely defined ('%s' and '%s')", name, hit->name, c->name);
                return nullptr;
            }
            hit = c;
            at = t;
        }
        if (hit)
            found = qp_column_of(at, hit);
    }
    if (found)
        return found;
    // Only when the caller allows it is the enclosing select searched, recursively and without
    // adding tables. The current select is then flagged as making an outer reference even if the
    // search fails.
    if (outer && select->outer) {
        select->flags |= QPS_OUTER;
        select->flags &= ~QPS_NO_OUTER;
        QpColumn *c = qp_find_column(select->outer, name, outer, 0);
        if (c)
            return c;
    }
    // With add, a qualified name whose table is not yet listed adds that table, with its own name
    // as alias. An unqualified name cannot add anything and is reported as unknown.
    if (add) {
        if (!dot) {
            qp_error("Unknown column '%s'", name);
            return nullptr;
        }
        std::string table(name, dot - name);
        QpTable *t = qp_add_table(select, table.c_str(), table.c_str(), 6, 0);
        if (!t)
            return nullptr;
        dd_column *c = dd_column_in_table(t->dd, dot + 1);
        if (!c) {
            qp_error("Unknown column '%s'", name);
            return nullptr;
        }
        return qp_column_of(t, c);
    }
    return nullptr;
}

void qp_name_operand(QpOperand *operand, const char *name) {
    // Looks up the name in the current block, allowing outer references but never adding tables.
    QpColumn *c = qp_find_column(qp_block, name, 1, 0);
    if (c) {
        // In HAVING (clause 2) a column becomes a reference to its plain aggregate entry (function
        // 0). This test comes before the composite test, so a composite column in HAVING is not
        // split.
        if (Qpc_top && Qpc_top->clause == 2) {
            operand->kind = QpcHaving;
            operand->v.aggr = qp_aggregate_of(c->table, c, 0);
        } else if (c->dd && c->dd->type == DD_COMPOSITE) {
            composite_operand(operand, c);
        } else {
            operand->kind = QpcCol;
            operand->v.col = c;
        }
        return;
    }
    // A name that is no column may be an enumeration constant. It becomes a QpEnum operand
    // carrying the value, the text and the domain.
    int32_t value = 0;
    dd_domain *domain = dd_enum_constant(name, &value);
    if (domain) {
        auto *e = qp_new<QpEnumRef>();
        if (!e)
            return;
        e->value = value;
        e->text = qp_strdup(name);
        e->domain = domain;
        operand->kind = QpEnum;
        operand->v.en = e;
        return;
    }
    qp_error("Unknown column '%s'", name);
}

// ---- Select lists ----

void complete_select1(QpSelect *select) {
    // Resolves every item in one pass into out, then relinks the list in group order. An item
    // whose resolution fails is not pushed, so it drops out of the list.
    if (!select)
        return;
    trace_list(select, 0);
    // FOR UPDATE tables are fetched whole.
    std::vector<QpTable *> tables;
    // The vector holds the FROM list reversed; for example, tables a then b give b, a. This fixes
    // the order in which the table.* items for FOR UPDATE and * are appended.
    for (QpTable *t = select->tables; t; t = t->next)
        tables.insert(tables.begin(), t);
    for (QpTable *t : tables) {
        if (!(t->flags & QPT_FOR_UPDATE))
            continue;
        // The found or newly appended table.* item sits in the list, so the resolving loop below
        // reaches it and expands the whole table.
        QpSelItem *i = qp_find_item(select, t->name, QPI_RECORD);
        if (i)
            i->flags |= QPI_UPDATE;
    }
    std::vector<QpSelItem *> out;
    for (QpSelItem *item = select->items; item; item = item->next) {
        uint32_t kind = item->flags & QPI_KIND;
        int aggr = static_cast<int>(item->flags & QPI_AGGR);
        // Items already resolved, such as columns created by expansion or earlier passes, are kept
        // unchanged.
        if (item->flags & QPI_RESOLVED) {
            out.push_back(item);
            continue;
        }
        // The * item is kept and marked resolved. Appending one table.* item per table at the tail
        // makes the loop expand each table when it gets there.
        if (kind == QPI_ALL) {
            out.push_back(item);
            for (QpTable *t : tables) {
                QpSelItem *r = qp_find_item(select, t->name, QPI_RECORD);
                (void)r; // resolved when the loop reaches it
            }
            item->flags |= QPI_RESOLVED;
            continue;
        }
        // Only an unqualified, non-aggregate name is a candidate. srdd lets a dictionary table
        // that is not yet in FROM become table.*, and qp_add_table then adds it.
        if (kind == QPI_COLUMN && !aggr && item->name && !strchr(item->name, '.')) {
            // A name that is a table and no column becomes a table.* item.
            bool column = false;
            for (QpTable *t = select->tables; t && !column; t = t->next)
                column = dd_column_in_table(t->dd, item->name) != nullptr;
            bool table = false;
            for (QpTable *t = select->tables; t && !table; t = t->next)
                table = strcmp(t->name, item->name) == 0;
            if (!column && (table || srdd(item->name)))
                item->flags = (item->flags & ~QPI_KIND) | QPI_RECORD;
            kind = item->flags & QPI_KIND;
        }
        if (kind == QPI_RECORD) {
            // qp_add_table finds or adds the table. A null result drops the item without a message
            // here.
            QpTable *t = qp_add_table(select, item->name, item->name, 7, 0);
            if (!t)
                continue;
            if (item->extern_name) {
                qp_error("'%s.*' can not be bound to external variable", item->name);
                continue;
            }
            out.push_back(item);
            // The table.* item goes into out ahead of its expanded columns. The final ordering
            // later puts the columns first.
            std::vector<QpSelItem *> cols;
            expand_table(select, item, t, cols);
            out.insert(out.end(), cols.begin(), cols.end());
            continue;
        }
        if (kind != QPI_COLUMN) {
            out.push_back(item);
            continue;
        }
        // With no argument, COUNT() counts the first FROM table. With an argument, the part before
        // any dot names the table, so COUNT(t.col) and COUNT(t) both count table t using the
        // column chosen by qp_count_column.
        if (aggr == AG_COUNT) {
            QpTable *t = nullptr;
            if (!item->name) {
                t = first_table(select);
                if (!t) {
                    qp_error("COUNT() requires argument or FROM clause");
                    continue;
                }
            } else {
                std::string table = item->name;
                if (size_t dot = table.find('.'); dot != std::string::npos)
                    table.resize(dot);
                t = qp_add_table(select, table.c_str(), table.c_str(), 3, 0);
                if (!t) {
                    qp_error("Unknown table '%s'", table.c_str());
                    continue;
                }
            }
            item->table = t;
            item->column = qp_count_column(t);
            item->type = DD_LONG;
            item->size = 4;
            item->flags |= QPI_RESOLVED;
            qp_aggregate_of(t, item->column, AG_COUNT);
            t->flags |= QPT_SELECTED;
            out.push_back(item);
            continue;
        }
        // qp_find_column may add the table of a qualified name. An item without a name is dropped
        // here without a message.
        QpColumn *c = item->name ? qp_find_column(select, item->name, 0, 1) : nullptr;
        if (!c)
            continue; // reported by the lookup
        dd_column *d = c->dd;
        // The composite item itself is not kept. Only its per-leaf items, named table.field, enter
        // the list, and an aggregate over a composite is rejected.
        if (d->type == DD_COMPOSITE) {
            if (aggr) {
                qp_error("Can not apply aggregate function to combined column '%s'", item->name);
                continue;
            }
            // One item per component.
            for (dd_column *leaf : leaves_of(d)) {
                std::string name = std::string(c->table->name) + "." + qp_field_of(leaf);
                QpSelItem *x = qp_new_item(name.c_str(), static_cast<int>(item->flags | QPI_RESOLVED));
                if (!x)
                    continue;
                x->column = qp_column_of(c->table, leaf);
                x->type = leaf->type;
                x->size = leaf->length;
                x->table = c->table;
                mark_selected(x);
                out.push_back(x);
            }
            continue;
        }
        if (aggr && (d->flags & DDC_ARRAY)) {
            qp_error("Can not apply aggregate function to array column '%s'", item->name);
            continue;
        }
        item->column = c;
        item->table = c->table;
        // MIN, MAX and plain columns keep the column type and length, and EXISTS gives a 4-byte
        // long. SUM and AVG give a 4-byte long for integer types, an 8-byte double for float or
        // double, and reject any other type. For example, AVG over a DD_INT column yields DD_LONG
        // of size 4.
        switch (aggr) {
        case 0:
        case AG_MIN:
        case AG_MAX:
            item->type = d->type;
            item->size = d->length;
            break;
        case AG_EXISTS:
            item->type = DD_LONG;
            item->size = 4;
            break;
        case AG_AVG:
        case AG_SUM:
            if (is_integer_type(d->type)) {
                item->type = DD_LONG;
                item->size = 4;
            } else if (d->type == DD_FLOAT || d->type == DD_DOUBLE) {
                item->type = DD_DOUBLE;
                item->size = 8;
            } else {
                qp_error("Type incompatibility for %s (type %d expected [NUMBER])", qp_aggregate_name(aggr),
                         qp_dd_type_detail(d->type));
                continue;
            }
            break;
        default:
            break;
        }
        // Registers the aggregate on the column's table. qp_aggregate_of reuses an entry with the
        // same column and function.
        if (aggr)
            qp_aggregate_of(c->table, c, aggr);
        item->flags |= QPI_RESOLVED;
        mark_selected(item);
        out.push_back(item);
    }
    // Column and aggregate items first, then table.*, then _dlock, then *.
    std::vector<QpSelItem *> ordered;
    // Makes four passes over out, so items keep their relative order within each group.
    for (int g = 0; g < 4; g++)
        for (QpSelItem *i : out)
            if (item_group(i) == g)
                ordered.push_back(i);
    // Relinks in the new order. Clearing the last link cuts off any items that were dropped above.
    QpSelItem **l = &select->items;
    for (QpSelItem *i : ordered) {
        *l = i;
        l = &i->next;
    }
    *l = nullptr;
    trace_list(select, 1);
}

QpColumn *qp_count_column(QpTable *t) {
    if (!t || !t->dd)
        return nullptr;
    // Picks the first that exists: the refcnt_u column, then the refcnt_d column, then the first
    // leaf column of key 1, then the first sorted column. Null results only when all of these are
    // missing.
    dd_column *c = t->dd->refcnt_u ? t->dd->refcnt_u : t->dd->refcnt_d;
    if (!c) {
        dd_column *leaves[64] = {};
        if (dd_key_leaf_columns(t->dd, 1, leaves) && leaves[0])
            c = leaves[0];
    }
    if (!c) {
        std::vector<dd_column *> cols(t->dd->ncolumns + 1u, nullptr);
        dd_sorted_columns(t->dd, cols.data());
        c = cols[0];
    }
    return c ? qp_column_of(t, c) : nullptr;
}

QpAggregate *qp_aggregate_of(QpTable *table, QpColumn *column, int function) {
    if (!table)
        return nullptr;
    // COUNT always uses the table's count column, so all COUNT requests on a table share one entry
    // whatever column they pass.
    if (function == AG_COUNT)
        column = qp_count_column(table);
    // One entry per column and function pair on each table. A new pair is appended at the tail.
    QpAggregate **l = &table->aggregates;
    for (; *l; l = &(*l)->next)
        if ((*l)->column == column && (*l)->function == function)
            return *l;
    auto *a = qp_new<QpAggregate>();
    if (!a)
        return nullptr;
    a->column = column;
    a->function = static_cast<int16_t>(function);
    *l = a;
    return a;
}

// ---- Grouping, ordering, HAVING ----

void qp_complete_select2(QpSelect *select) {
    if (!select)
        return;
    // Each table with a company-number specification is checked against the WHERE tree. The first
    // violation ends completion, skipping the dependency matrix and the added COUNT.
    for (QpTable *t = select->tables; t; t = t->next)
        if (t->compnr_spec && compnr_usage(select->where, t) < 0)
            return;
    // Only a select without an enclosing select builds the dependency matrix.
    if (!select->outer)
        qp_dependency_matrix(select);
    // AVG needs a row count. When the list has an AVG but no COUNT item, the shared COUNT entry of
    // the first table is found or created, and the trace line appears only when it is new.
    bool avg = false, count = false;
    for (QpSelItem *i = select->items; i; i = i->next) {
        avg = avg || (i->flags & QPI_AGGR) == AG_AVG;
        count = count || (i->flags & QPI_AGGR) == AG_COUNT;
    }
    if (avg && !count && first_table(select)) {
        bool had = false;
        for (QpAggregate *a = first_table(select)->aggregates; a; a = a->next)
            had = had || a->function == AG_COUNT;
        qp_aggregate_of(first_table(select), nullptr, AG_COUNT);
        if (!had && qp_tracing(TT_PARSE))
            fprintf(stderr, "Select COUNT() added\n");
    }
}

QpOrderItem *qp_order_item(QpSelect *select, const char *argument, int descending) {
    if (!select || !argument)
        return nullptr;
    std::vector<QpSelItem *> chosen;
    // A leading digit selects by position among visible items, counting from 1. atoi reads only
    // the leading digits, so "2x" picks the second visible item.
    if (isdigit(static_cast<unsigned char>(argument[0]))) {
        int n = atoi(argument);
        if (n < 1) {
            qp_error("Illegal ORDER BY argument: %s\n", argument);
            return nullptr;
        }
        int k = 0;
        QpSelItem *hit = nullptr;
        for (QpSelItem *i = select->items; i && !hit; i = i->next)
            if ((i->flags & QPI_VISIBLE) && ++k == n)
                hit = i;
        if (!hit) {
            qp_error("Illegal ORDER BY <nr> argument: %s", argument);
            return nullptr;
        }
        chosen.push_back(hit);
    } else {
        // A name is looked up without outer references or adding tables. A composite column yields
        // one order entry per leaf, and each leaf must appear as a plain, non-aggregate column
        // item.
        QpColumn *c = qp_find_column(select, argument, 0, 0);
        if (!c) {
            qp_error("Unknown column '%s'", argument);
            return nullptr;
        }
        std::vector<QpColumn *> cols;
        if (c->dd->type == DD_COMPOSITE)
            for (dd_column *leaf : leaves_of(c->dd))
                cols.push_back(qp_column_of(c->table, leaf));
        else
            cols.push_back(c);
        for (QpColumn *col : cols) {
            QpSelItem *hit = nullptr;
            for (QpSelItem *i = select->items; i && !hit; i = i->next)
                if ((i->flags & QPI_RESOLVED) && (i->flags & QPI_KIND) == QPI_COLUMN &&
                    !(i->flags & QPI_AGGR) && i->column == col)
                    hit = i;
            if (!hit) {
                qp_error("Illegal ORDER BY argument: %s", argument);
                return nullptr;
            }
            chosen.push_back(hit);
        }
    }
    QpOrderItem *first = nullptr;
    for (QpSelItem *i : chosen) {
        // A position can pick a table.* or * item, which is rejected here. Entries already
        // appended for earlier leaves stay, and the first of them is returned.
        if ((i->flags & QPI_KIND) != QPI_COLUMN) {
            qp_error("Illegal type of ORDER BY argument: %s", argument);
            return first;
        }
        auto *o = qp_new<QpOrderItem>();
        if (!o)
            return first;
        o->item = i;
        o->descending = static_cast<uint8_t>(descending ? 1 : 0);
        // Appended at the tail of order_by, so ORDER BY arguments keep their written order.
        QpOrderItem **l = &select->order_by;
        while (*l)
            l = &(*l)->next;
        *l = o;
        if (!first)
            first = o;
    }
    return first;
}

QpGroupItem *qp_group_item(QpSelect *select, const char *argument) {
    if (!select || !argument)
        return nullptr;
    // The argument must match a visible, resolved, non-aggregate column item. Each item may appear
    // once in GROUP BY.
    QpColumn *c = qp_find_column(select, argument, 0, 0);
    if (!c) {
        qp_error("Unknown column '%s'", argument);
        return nullptr;
    }
    QpSelItem *hit = nullptr;
    for (QpSelItem *i = select->items; i && !hit; i = i->next)
        if ((i->flags & QPI_VISIBLE) && (i->flags & QPI_RESOLVED) && (i->flags & QPI_KIND) == QPI_COLUMN &&
            !(i->flags & QPI_AGGR) && i->column == c)
            hit = i;
    if (!hit) {
        qp_error("Illegal GROUP BY argument: %s", argument);
        return nullptr;
    }
    for (QpGroupItem *g = select->group_by; g; g = g->next) {
        if (g->item == hit) {
            qp_error("Duplicate entry '%s' in GROUP BY", argument);
            return nullptr;
        }
    }
    // Registers the plain aggregate entry of the column and sets QPI_GROUPID, which
    // qp_check_group_rules requires of every plain visible column.
    qp_aggregate_of(c->table, c, 0);
    hit->flags |= QPI_GROUPID;
    auto *g = qp_new<QpGroupItem>();
    if (!g)
        return nullptr;
    g->item = hit;
    QpGroupItem **l = &select->group_by;
    while (*l)
        l = &(*l)->next;
    *l = g;
    return g;
}

void qp_check_group_rules(QpSelect *select) {
    // Applies only to grouped selects. Every violation is reported and the check continues to the
    // end.
    if (!select || !(select->flags & QPS_GROUPED))
        return;
    // A select-level FOR UPDATE gives one message. Otherwise each FOR UPDATE table gives its own.
    if (select->flags & QPS_FOR_UPDATE) {
        qp_error("FOR UPDATE not allowed in GROUP BY query.");
    } else {
        for (QpTable *t = select->tables; t; t = t->next)
            if (t->flags & QPT_FOR_UPDATE)
                qp_error("FOR UPDATE (table %s) not allowed in GROUP BY query.", t->name);
    }
    for (QpSelItem *i = select->items; i; i = i->next) {
        if (!(i->flags & QPI_VISIBLE))
            continue;
        switch (i->flags & QPI_KIND) {
        case QPI_COLUMN:
            if ((i->flags & QPI_RESOLVED) && !(i->flags & QPI_AGGR) && !(i->flags & QPI_GROUPID))
                qp_error("Column '%s' is not used as group identifier", i->name ? i->name : "");
            break;
        case QPI_RECORD:
            qp_error("SELECT %s.* prohibited in GROUP BY query", i->name ? i->name : "");
            break;
        case QPI_ALL:
            qp_error("SELECT * prohibited in GROUP BY query");
            break;
        default:
            break;
        }
    }
}

void qp_having_column(QpOperand *result, QpSelect *select, int function, const char *name) {
    if (!select)
        return;
    // COUNT takes its table from the argument's part before any dot. If qp_add_table gives null,
    // the first table remains, and the operand refers to that table's shared COUNT entry.
    if (function == AG_COUNT) {
        QpTable *t = first_table(select);
        if (name) {
            std::string table = name;
            if (size_t dot = table.find('.'); dot != std::string::npos)
                table.resize(dot);
            if (QpTable *x = qp_add_table(select, table.c_str(), table.c_str(), 1, 0))
                t = x;
        }
        if (!t) {
            qp_error("Illegal column for HAVING: '%s'", name ? name : "*");
            return;
        }
        result->kind = QpcHaving;
        result->v.aggr = qp_aggregate_of(t, nullptr, AG_COUNT);
        return;
    }
    // Any other function needs a column that appears in the select list under some aggregate. For
    // example, HAVING SUM(x) > 0 is accepted when the list holds MAX(x), and the SUM entry is then
    // created.
    QpColumn *c = name ? qp_find_column(select, name, 0, 0) : nullptr;
    bool listed = false;
    for (QpSelItem *i = select->items; i && c && !listed; i = i->next)
        listed = (i->flags & QPI_AGGR) && i->column == c;
    if (!c || !listed) {
        qp_error("Illegal column for HAVING: '%s'", name ? name : "");
        return;
    }
    result->kind = QpcHaving;
    result->v.aggr = qp_aggregate_of(c->table, c, function);
}

// ---- Clauses ----

int qp_check_operand_clause(const QpOperand *operand) {
    // Passes when there is no parse context, no operand or an empty operand. A clause other than 1
    // or 2 is reported as illegal but still passes.
    if (!Qpc_top || !operand || !operand->kind)
        return 1;
    uint32_t clause = Qpc_top->clause;
    if (clause != 1 && clause != 2) {
        qp_illegal(kModule, __LINE__);
        return 1;
    }
    // Arithmetic is checked part by part: left, right, second index and size. Each present part is
    // checked even after a failure, so every bad operand is reported, and the result is 0 if any
    // fails.
    if (operand->kind == QpSubexpr && operand->v.arith) {
        const QpArith *a = operand->v.arith;
        int ok = 1;
        for (const QpOperand *o : {&a->left, &a->right, &a->index2, &a->size})
            if (o->kind)
                ok = qp_check_operand_clause(o) && ok;
        return ok;
    }
    bool allowed = clause == 1 ? qp_allowed_in_where(operand->kind) : qp_allowed_in_having(operand->kind);
    if (!allowed) {
        qp_error(clause == 1 ? "Operand %s not allowed in WHERE" : "Operand %s not allowed in HAVING",
                 qp_code_name(operand->kind));
        return 0;
    }
    return 1;
}

int qp_check_operator_clause(uint32_t oper) {
    // Follows the same rules as the operand check, applied to an operator code.
    if (!Qpc_top)
        return 1;
    uint32_t clause = Qpc_top->clause;
    if (clause != 1 && clause != 2) {
        qp_illegal(kModule, __LINE__);
        return 1;
    }
    bool allowed = clause == 1 ? qp_allowed_in_where(oper) : qp_allowed_in_having(oper);
    if (!allowed) {
        qp_error(clause == 1 ? "Operator %s not allowed in WHERE" : "Operator %s not allowed in HAVING",
                 qp_code_name(oper));
        return 0;
    }
    return 1;
}

// ---- Conditions ----

void qp_check_types(QpOperand *a, QpOperand *b, int *ok) {
    if (!a || !b || !a->kind || !b->kind)
        return;
    // Each side of arithmetic is checked against the other operand. The right side of ArIndex is a
    // subscript and is not compared.
    if (a->kind == QpSubexpr && a->v.arith) {
        qp_check_types(&a->v.arith->left, b, ok);
        if (a->v.arith->oper != ArIndex)
            qp_check_types(&a->v.arith->right, b, ok);
        return;
    }
    if (b->kind == QpSubexpr && b->v.arith) {
        qp_check_types(a, &b->v.arith->left, ok);
        if (b->v.arith->oper != ArIndex)
            qp_check_types(a, &b->v.arith->right, ok);
        return;
    }
    // Combined operands are compared only with combined operands, cell by cell up to the shorter
    // list. A difference in length is not reported here.
    if (is_combined(a) || is_combined(b)) {
        if (!is_combined(a) || !is_combined(b)) {
            qp_error("Type mismatch: combined and non-combined");
            *ok = 0;
            return;
        }
        QpCombCell *x = cells_of(a), *y = cells_of(b);
        for (; x && y; x = x->next, y = y->next)
            qp_check_types(&x->op, &y->op, ok);
        return;
    }
    int ca = qp_type_class(a), cb = qp_type_class(b);
    // An unknown side is accepted. A host variable of unknown class takes the other side's class,
    // so the first comparison settles its class.
    if (ca == QP_UNKNOWN || cb == QP_UNKNOWN) {
        if (a->kind == QpcHostvar && ca == QP_UNKNOWN && cb != QP_UNKNOWN && a->v.hv)
            a->v.hv->cls = static_cast<uint8_t>(cb);
        if (b->kind == QpcHostvar && cb == QP_UNKNOWN && ca != QP_UNKNOWN && b->v.hv)
            b->v.hv->cls = static_cast<uint8_t>(ca);
    } else if (ca != cb) {
        qp_error("Type incompatibility: %s and %s", qp_class_name(ca), qp_class_name(cb));
        *ok = 0;
        return;
    }
    // Enumeration constants against enumeration and set columns.
    for (int side = 0; side < 2; side++) {
        QpOperand *e = side ? b : a, *other = side ? a : b;
        if (e->kind != QpEnum || !e->v.en)
            continue;
        if (other->kind == QpcCol && other->v.col && other->v.col->dd &&
            (other->v.col->dd->type == DD_ENUM || other->v.col->dd->type == DD_SET)) {
            dd_domain *d = other->v.col->dd->domain;
            if (d != e->v.en->domain) {
                qp_error("Incompatible domains %s and %s (column %s)\n", d ? d->name : "",
                         e->v.en->domain ? e->v.en->domain->name : "", e->v.en->text);
                *ok = 0;
            }
        }
        int32_t v = e->v.en->value;
        e->kind = QpLong;
        e->v.l = v;
    }
}

void qp_check_condition(QpCond *cond) {
    if (!cond)
        return;
    // The sub-query operator check runs before everything else, even for company-number
    // conditions.
    if (cond->op2.kind == QpcSubquery && cond->op2.v.select)
        qp_check_subquery_op(cond->op2.v.select, cond->oper);
    // Company-number conditions are rewritten by qp_check_compnr and get no further type check.
    if (is_compnr_column(&cond->op1) || is_compnr_column(&cond->op2)) {
        qp_check_compnr(cond);
        return;
    }
    switch (cond->oper) {
    case OpLike:
    case OpNotLike:
    case OpBetween:
    case OpNotBetween:
    case OpInrange:
    case OpNotInrange:
        return;
    default:
        break;
    }
    // Sub-query operands skip the type check. The ok result is not used, because mismatches are
    // reported through qp_error.
    if (cond->op2.kind == QpcSubquery)
        return;
    int ok = 1;
    qp_check_types(&cond->op1, &cond->op2, &ok);
}

void qp_check_compnr(QpCond *cond) {
    if (!cond)
        return;
    bool left = is_compnr_column(&cond->op1), right = is_compnr_column(&cond->op2);
    if (!left && !right)
        return;
    // _compnr on both sides is rejected. Otherwise the _compnr column is moved to op1.
    if (left && right) {
        qp_error("Illegal usage of companynr specification");
        return;
    }
    if (right) {
        QpOperand t = cond->op1;
        cond->op1 = cond->op2;
        cond->op2 = t;
    }
    QpTable *table = cond->op1.v.col->table;
    // op1 becomes the table before the operator is checked, so it stays a table operand even when
    // the operator is then rejected.
    cond->op1.kind = QpcCompnrTbl;
    cond->op1.v.table = table;
    if (cond->oper != OpEq && cond->oper != OpIn) {
        qp_error("Illegal operator %s for companynr specification", qp_code_name(cond->oper));
        return;
    }
    if (is_combined(&cond->op2)) {
        qp_error("Illegal operand %s for companynr specification", "'combined'");
        return;
    }
    auto *term = qp_new<QpCompnrTerm>();
    if (!term)
        return;
    term->operand = cond->op2;
    term->kind = 2;
    term->cond = cond;
    // The first term creates the table's specification. Each further term marks the table
    // QPT_MULTI_COMPNR, and terms are kept in condition order.
    if (!table->compnr_spec) {
        table->compnr_spec = qp_new<QpCompnrSpec>();
        if (!table->compnr_spec)
            return;
        table->compnr_spec->kind = 2;
        table->flags |= QPT_COMPNR_SPEC;
    } else {
        table->flags |= QPT_MULTI_COMPNR;
    }
    QpCompnrTerm **l = &table->compnr_spec->terms;
    while (*l)
        l = &(*l)->next;
    *l = term;
    // The condition now reads OpCompnr between the table and the term, which is the form
    // gives_compnr recognises.
    cond->op2.kind = QpCompnrOper;
    cond->op2.v.term = term;
    cond->oper = OpCompnr;
}

void qp_check_subquery_op(QpSelect *sub, uint32_t oper) {
    if (!sub)
        return;
    // Comparisons and IN need exactly one column. A resolved column item counts 1 and any other
    // visible item counts 2, so SELECT a, b (2) and SELECT t.* (2) both fail.
    if ((oper >= OpEq && oper <= OpELe) || oper == OpIn || oper == OpNotIn) {
        int n = 0;
        for (QpSelItem *i = sub->items; i; i = i->next)
            if ((i->flags & QPI_RESOLVED) && (i->flags & QPI_KIND) == QPI_COLUMN)
                n++;
            else if (i->flags & QPI_VISIBLE)
                n += 2; // a table or all tables
        if (n != 1)
            qp_error("Subquery may return only one column for operator '%s'", qp_code_name(oper));
        return;
    }
    // EXISTS replaces the whole item list with one resolved EXISTS item over the count column of
    // the first table, a 4-byte long. The earlier items are unlinked.
    if (oper == OpExists || oper == OpNotExists) {
        QpTable *t = first_table(sub);
        QpSelItem *item = qp_new_item(nullptr, QPI_VISIBLE | QPI_COLUMN | QPI_RESOLVED | AG_EXISTS);
        if (!item)
            return;
        item->table = t;
        item->column = t ? qp_count_column(t) : nullptr;
        item->type = DD_LONG;
        item->size = 4;
        if (t)
            qp_aggregate_of(t, item->column, AG_EXISTS);
        sub->items = item;
        return;
    }
    qp_error("Invalid operator %d for subquery", static_cast<int>(oper));
}

QpExprNode *qp_connect(QpExprNode *tree1, QpExprNode *tree2, int connective) {
    if (!tree1 || !tree2)
        return nullptr;
    // A single node just takes the connective flag. A list already joined by that connective, and
    // not also by the other one, is used as it is. Any other list is wrapped in a new node whose
    // child is that list.
    auto as_list = [&](QpExprNode *t) -> QpExprNode * {
        uint8_t other = connective == QPN_AND ? QPN_OR : QPN_AND;
        if (!t->next) {
            t->flags = static_cast<uint8_t>((t->flags & ~(QPN_AND | QPN_OR)) | connective);
            return t;
        }
        if ((t->flags & connective) && !(t->flags & other))
            return t;
        QpExprNode *n = qp_new_node(0);
        if (!n)
            return nullptr;
        n->flags = static_cast<uint8_t>(connective);
        n->child.list = t;
        return n;
    };
    // The result is tree2's list followed by tree1's, the reverse of the argument order. A null
    // tree or a failed allocation gives null.
    QpExprNode *a = as_list(tree2), *b = as_list(tree1);
    if (!a || !b)
        return nullptr;
    QpExprNode *last = a;
    while (last->next)
        last = last->next;
    last->next = b;
    return a;
}

// ---- IN lists ----

void qp_set_element(QpCond *cond, int token, const char *text) {
    if (!cond || !text)
        return;
    QpOperand *left = &cond->op1;
    // The first element creates the set with one column typed from the left operand. A string
    // literal uses its length, long uses 4 and double uses 8. Other column types are stored as a
    // long with the column length, or 4 if that is 0. For example, a DD_STRING column of length 10
    // gives an RT_STRING of size 10.
    if (!cond->op2.kind) {
        rds_col col{};
        col.depth = 1;
        switch (left->kind) {
        case QpString:
            col.type = RT_STRING;
            col.size = static_cast<uint16_t>(strlen(left->v.s ? left->v.s : ""));
            break;
        case QpLong:
            col.type = RT_LONG;
            col.size = 4;
            break;
        case QpDouble:
            col.type = RT_DOUBLE;
            col.size = 8;
            break;
        case QpcCol: {
            const dd_column *d = left->v.col->dd;
            switch (d->type) {
            case DD_BYTE:
            case DD_INT:
            case DD_ENUM:
                col.type = RT_LONG;
                col.size = 4;
                break;
            case DD_FLOAT:
            case DD_DOUBLE:
                col.type = RT_DOUBLE;
                col.size = 8;
                break;
            case DD_STRING:
            case DD_MBSTRING:
                col.type = RT_STRING;
                col.size = d->length;
                break;
            default:
                col.type = RT_LONG;
                col.size = static_cast<uint16_t>(d->length ? d->length : 4);
                break;
            }
            break;
        }
        default:
            // An unsupported left operand leaves the set null, so every later element stops at the
            // null check below without another message.
            qp_error("Illegal operand (type %d) in set predicate", static_cast<int>(left->kind));
            cond->op2.kind = QpSet; // no further elements are tried
            cond->op2.v.set = nullptr;
            return;
        }
        // A size of zero becomes 1, so a set over an empty string literal still has a one-byte
        // column.
        if (col.size == 0)
            col.size = 1;
        rds *set =
            rds_create(col.size, col.size, 1, &col, Qpc_top ? Qpc_top->group : 0, RDS_PLAIN | RDS_KEEP);
        cond->op2.kind = QpSet;
        cond->op2.v.set = set;
    }
    rds *set = cond->op2.v.set;
    if (!set)
        return;
    const rds_col &c = set->cols[0];
    // Each element is built in a zeroed row of the set's row size and appended.
    std::vector<unsigned char> row(set->row_size, 0);
    int cls = qp_type_class(left);
    switch (token) {
    // A name must be an enumeration constant of exactly the left column's domain. A left operand
    // that is not a column has no domain, so names are always rejected there.
    case QT_NAME: {
        int32_t value = 0;
        dd_domain *d = dd_enum_constant(text, &value);
        if (!d) {
            qp_error("Invalid set element: '%s'", text);
            return;
        }
        const dd_domain *own = left->kind == QpcCol && left->v.col->dd ? left->v.col->dd->domain : nullptr;
        if (d != own) {
            qp_error("Invalid enum set elt: '%s'", text);
            return;
        }
        rds_put_long(&c, row.data(), value);
        break;
    }
    // The left operand must be of string class. The text is cut to the column size and padded with
    // blanks; for example, "AB" in a size-4 column becomes "AB  ".
    case QT_STRING: {
        if (cls != QP_STRING) {
            qp_error("Type incompatibility for %s (type %d expected [STRING])", "set",
                     get_qp_type_detail(left));
            return;
        }
        size_t n = std::min<size_t>(strlen(text), c.size);
        memset(row.data(), ' ', c.size);
        memcpy(row.data(), text, n);
        break;
    }
    // Any other token is numeric text, read with qk::strtodC. Long columns store the value
    // converted by qp_long_of_double.
    default: {
        if (cls != QP_NUMBER) {
            qp_error("Type incompatibility for %s (type %d expected [NUMBER])", "set",
                     get_qp_type_detail(left));
            return;
        }
        double v = qk::strtodC(text);
        if (c.type == RT_DOUBLE)
            rds_put_double(&c, row.data(), v);
        else
            rds_put_long(&c, row.data(), qp_long_of_double(v));
        break;
    }
    }
    rds_append(set, row.data());
}

// ---- Arithmetic ----

void make_sub_expr(QpOperand *result, const QpOperand *left, const QpOperand *right, int oper) {
    // Both operands are copied into a new node, whose class starts as the left operand's class.
    // The result becomes a sub-expression before any check, so it stays set even when an error is
    // reported.
    auto *a = qp_new<QpArith>();
    if (!a)
        return;
    a->oper = static_cast<uint8_t>(oper);
    a->left = *left;
    a->right = *right;
    int ca = qp_type_class(left), cb = qp_type_class(right);
    a->cls = static_cast<uint32_t>(ca);
    result->kind = QpSubexpr;
    result->v.arith = a;
    switch (oper) {
    case ArAdd:
    case ArSub:
    case ArMul:
    case ArDiv:
    case ArMod:
    case ArConcat: {
        // Both known classes must agree, and each known class must be NUMBER, or STRING for
        // concatenation.
        if (ca != QP_UNKNOWN && cb != QP_UNKNOWN && ca != cb) {
            qp_error("Type incompatibility: %s and %s", qp_class_name(ca), qp_class_name(cb));
            return;
        }
        int want = oper == ArConcat ? QP_STRING : QP_NUMBER;
        for (const QpOperand *o : {left, right}) {
            int c = qp_type_class(o);
            if (c != want && c != QP_UNKNOWN) {
                qp_error(want == QP_NUMBER ? "Type incompatibility for %s (type %d expected [NUMBER])"
                                           : "Type incompatibility for %s (type %d expected [STRING])",
                         want == QP_NUMBER ? "numeric operation" : "string operation", get_qp_type_detail(o));
                return;
            }
        }
        // An unknown left class takes the right one. For example, a host variable + 1 becomes a
        // number.
        if (ca == QP_UNKNOWN)
            a->cls = static_cast<uint32_t>(cb == QP_UNKNOWN ? QP_UNKNOWN : cb);
        return;
    }
    // Range, parenthesis and index nodes are not checked here and keep the left operand's class.
    case ArRange:
    case ArParen:
    case ArIndex:
        return;
    default:
        // An unknown operator is counted as an error directly, without a qp_error message.
        fprintf(stderr, "Undefined operator %d in make_sub_expr\n", oper);
        qp_error_count++;
        return;
    }
}

int qp_check_index(QpArith *a) {
    const QpOperand *o = &a->left;
    // A second index or a size makes this a substring; without them it is an array subscript.
    bool substring = a->index2.kind || a->size.kind;
    bool string_column = o->kind == QpcCol && o->v.col->dd &&
                         (o->v.col->dd->type == DD_STRING || o->v.col->dd->type == DD_MBSTRING);
    bool string = string_column || o->kind == QpString;
    // A plain subscript needs an array column. A substring needs a string column, a string literal
    // or an array column.
    if (!substring) {
        bool array = o->kind == QpcCol && o->v.col->dd && (o->v.col->dd->flags & DDC_ARRAY);
        if (!array) {
            qp_error("Subscript for non-array column (%s) not allowed",
                     o->kind == QpcCol ? column_name(o->v.col).c_str() : "-");
            return qp_type_class(o);
        }
    } else if (!string && !(o->kind == QpcCol && o->v.col->dd && (o->v.col->dd->flags & DDC_ARRAY))) {
        qp_error("Substring for non-string column not allowed (%s)",
                 o->kind == QpcCol ? column_name(o->v.col).c_str() : "-");
        return qp_type_class(o);
    }
    // Strings yield STRING and everything else yields the left operand's class. The error paths
    // return that class too.
    return string ? QP_STRING : qp_type_class(o);
}

void qp_combined_to_key(QpOperand *operand) {
    // Converts only when every cell is a column and all cells share one table. Otherwise the
    // operand is left unchanged.
    if (operand->kind != QpcCombined)
        return;
    QpTable *table = nullptr;
    std::vector<dd_column *> cols;
    for (QpCombCell *c = operand->v.cells; c; c = c->next) {
        if (c->op.kind != QpcCol || !c->op.v.col)
            return;
        if (table && c->op.v.col->table != table)
            return;
        table = c->op.v.col->table;
        cols.push_back(c->op.v.col->dd);
    }
    if (!table || cols.empty())
        return;
    uint8_t mode = 5, equal = 0;
    int16_t key = 1;
    qp_search_mode(table->dd, cols.data(), static_cast<int>(cols.size()), &mode, &equal, &key);
    // If qp_search_mode leaves the mode at its initial value, no index serves these columns and
    // the operand stays as it is.
    if (mode == 5)
        return;
    char field[16];
    // The index column is named after the key number; for example, key 2 gives "_index2".
    snprintf(field, sizeof field, "_index%d", key);
    dd_column *index = dd_column_in_table(table->dd, field);
    if (!index)
        return;
    auto *comb = qp_new<QpCombCol>();
    if (!comb)
        return;
    comb->column = column_operand(qp_column_of(table, index));
    // The original cells become the parts of a combined column over that index column.
    comb->parts = operand->v.cells;
    operand->kind = QpcCombCol;
    operand->v.comb = comb;
}

// ---- Host variables ----

QpHostVar *qp_host_var(QpQuery *query, const char *name) {
    if (!query || !name)
        return nullptr;
    // Each name has one entry per query. A new entry is pushed at the front with an unknown class,
    // which the first type check may set.
    for (QpHostVar *h = query->host_vars; h; h = h->next)
        if (strcmp(h->name, name) == 0)
            return h;
    auto *h = qp_new<QpHostVar>();
    if (!h)
        return nullptr;
    h->name = qp_strdup(name);
    h->cls = QP_UNKNOWN;
    h->next = query->host_vars;
    query->host_vars = h;
    return h;
}

// ---- REFERENCE predicates ----

namespace {

QpTable *block_table(QpSelect *s, const char *dd_name) {
    // Matches either the dictionary name or the FROM name (alias), and the first table listed
    // wins.
    for (QpTable *t = s->tables; t; t = t->next)
        if (strcmp(t->dd->name, dd_name) == 0 || strcmp(t->name, dd_name) == 0)
            return t;
    return nullptr;
}

// Sets the reference column of a table reached through a reference.
bool set_ref_column(QpTable *t, QpColumn *c) {
    if (qp_tracing(TT_PARSE))
        fprintf(stderr, "Refcol for '%s': '%s'\n", t->name, column_name(c).c_str());
    // A table may be reached through only one reference column. Setting the same column again is
    // accepted.
    if (t->ref_column && t->ref_column != c) {
        qp_error("Multiple reference not allowed (table '%s')", t->name);
        return false;
    }
    t->ref_column = c;
    t->flags |= QPT_REFERENCED;
    return true;
}

uint32_t action_of(const QpRefRequest *r, uint16_t mode, const char *from, const char *to) {
    // An explicit action wins, and REFERRED means equality. Otherwise the low two bits of the
    // dictionary mode choose; for example, mode 6 gives 6 & 3 = 2, which is OpRefClrunref. Bits 0
    // is reported and falls back to OpRefSetunref.
    if (r->action)
        return static_cast<uint32_t>(r->action);
    if (r->kind == QT_REFERRED)
        return OpEq;
    switch (mode & 3) {
    case 1:
        return OpRefSetunref;
    case 2:
        return OpRefClrunref;
    case 3:
        return OpRefClear;
    default:
        qp_error("Unknown refmode %d for reference from '%s' to '%s'", mode, from, to);
        return OpRefSetunref;
    }
}

QpExprNode *reference_leaf(QpOperand a, QpOperand b, uint32_t oper) {
    auto *c = qp_new<QpCond>();
    if (!c)
        return nullptr;
    c->op1 = a;
    c->op2 = b;
    c->oper = oper;
    return qp_leaf(c);
}

// The key-based form: the operand against a unique key (or a column served by one) of the target.
QpExprNode *key_reference(QpRefRequest *r, QpTable *target, const char *to_name) {
    // A column after the dot names the target column. Without a dot, the target's _index1 is used.
    const char *dot = strchr(to_name, '.');
    dd_column *col = nullptr;
    std::string shown;
    if (dot) {
        col = dd_column_in_table(target->dd, dot + 1);
        if (!col) {
            qp_error("Table '%s' has no column '%s'", std::string(to_name, dot - to_name).c_str(), dot + 1);
            return nullptr;
        }
        shown = to_name;
    } else {
        col = dd_column_in_table(target->dd, "_index1");
        shown = std::string(target->dd->name) + "._index1";
        if (!col) {
            qp_error("Unknown column '%s'", shown.c_str());
            return nullptr;
        }
    }
    // A composite column is compared leaf by leaf. A composite index column is passed to the
    // search as a single column.
    std::vector<dd_column *> leaves;
    if (col->type == DD_COMPOSITE)
        leaves = leaves_of(col);
    else
        leaves.push_back(col);
    uint8_t mode = 5, equal = 0;
    int16_t key = 0;
    qp_search_mode(target->dd, col->type == DD_COMPOSITE && (col->flags & DDC_INDEX) ? &col : leaves.data(),
                   col->type == DD_COMPOSITE && (col->flags & DDC_INDEX) ? 1
                                                                         : static_cast<int>(leaves.size()),
                   &mode, &equal, &key);
    // The search mode must be 1, so the column must be served by a unique key.
    if (mode != 1) {
        qp_error("REFERENCE allowed for (non-duplicate) index only");
        return nullptr;
    }
    // The operand needs one value per leaf; for example, (a, b) against a two-leaf key.
    if (degree(&r->operand) != static_cast<int>(leaves.size())) {
        qp_error("Degree mismatch in reference predicate ('%s')", shown.c_str());
        return nullptr;
    }
    QpOperand target_op{};
    QpColumn *tc = qp_column_of(target, col);
    if (col->type == DD_COMPOSITE)
        composite_operand(&target_op, tc);
    else
        target_op = column_operand(tc);
    // Type check element by element without messages of its own.
    int before = qp_error_count;
    int ok = 1;
    QpOperand left = r->operand;
    // When only one side is combined and the target is a one-leaf composite, that leaf's operand
    // is compared instead.
    if (is_combined(&left) != is_combined(&target_op)) {
        if (leaves.size() == 1 && is_combined(&target_op))
            target_op = cells_of(&target_op)->op;
    }
    uint32_t saved_mode = Qpc_top ? Qpc_top->mode : 0;
    if (Qpc_top)
        Qpc_top->mode |= SQL_MODE_QUIET;
    qp_check_types(&left, &target_op, &ok);
    if (Qpc_top)
        Qpc_top->mode = saved_mode;
    qp_error_count = before;
    if (!ok) {
        qp_error("Type incompatibility in REFERENCE");
        return nullptr;
    }
    // Unlike action_of, no dictionary mode is consulted here. Without an explicit action, REFERRED
    // gives equality and every other form gives OpRefSetunref.
    uint32_t oper =
        r->action ? static_cast<uint32_t>(r->action) : (r->kind == QT_REFERRED ? OpEq : OpRefSetunref);
    // The source table comes from a column operand or from the first cell of a combined one. The
    // dependency arguments are swapped between REFERRED and the other forms.
    QpTable *from = nullptr;
    if (left.kind == QpcCol)
        from = left.v.col->table;
    else if (cells_of(&left) && cells_of(&left)->op.kind == QpcCol)
        from = cells_of(&left)->op.v.col->table;
    if (from && from != target) {
        if (r->kind == QT_REFERRED)
            qp_add_dependency(Qpc_top->matrix, from, target, 3);
        else
            qp_add_dependency(Qpc_top->matrix, target, from, 3);
        // Outside REFERRED, a plain column operand becomes the target's only reference column.
        if (r->kind != QT_REFERRED && left.kind == QpcCol && !set_ref_column(target, left.v.col))
            return nullptr;
    }
    target->flags |= QPT_REFERENCED;
    return reference_leaf(left, target_op, oper);
}

} // namespace

QpExprNode *qp_reference(QpRefRequest *r) {
    QpSelect *s = qp_block;
    if (!s || !r->table)
        return nullptr;
    const char *dot = strchr(r->table, '.');
    // The target table is the part before any dot, so "t.col" and "t" both name table t.
    std::string to_table = dot ? std::string(r->table, dot - r->table) : std::string(r->table);
    // The dictionary path is used when a FROM part is given, or when no column is named and the
    // operand is a column, a table or a combined value whose first cell is a column. Anything else
    // takes the key-based form.
    bool dictionary = r->from != nullptr;
    if (!dictionary && !dot) {
        const QpOperand &o = r->operand;
        dictionary =
            o.kind == QpcCol || o.kind == QpcRefTable ||
            (o.kind == QpcCombCol && o.v.comb && o.v.comb->parts && o.v.comb->parts->op.kind == QpcCol) ||
            (o.kind == QpcCombined && o.v.cells && o.v.cells->op.kind == QpcCol);
    }
    QpTable *target = qp_add_table(s, to_table.c_str(), to_table.c_str(), 7, 0);
    if (!target)
        return nullptr;
    if (!dictionary)
        return key_reference(r, target, r->table);

    target->flags |= QPT_REFERENCED;
    // The start: the FROM part, or the operand.
    dd_column *start_col = nullptr;
    dd_table *start_table = nullptr;
    QpTable *start_qt = nullptr;
    // A dotted FROM names a dictionary column whose table is the start. Otherwise FROM names a
    // dictionary table. In both cases the block table may be absent, leaving start_qt null.
    if (r->from) {
        if (strchr(r->from, '.')) {
            start_col = dd_column_by_name(r->from);
            if (!start_col) {
                qp_error("Unknown column '%s'", r->from);
                return nullptr;
            }
            start_table = dd_table_of_column(start_col);
        } else {
            start_table = srdd(r->from);
            if (!start_table) {
                qp_error("Unknown table '%s'", r->from);
                return nullptr;
            }
        }
        start_qt = block_table(s, start_table->name);
    } else if (r->operand.kind == QpcRefTable) {
        start_qt = r->operand.v.table;
        start_table = start_qt->dd;
    } else {
        // The operand's column, or the first cell of a combined operand, must belong to a table of
        // this very block. A combined column starts from its own dictionary column rather than
        // from a leaf.
        const QpOperand *o = &r->operand;
        if (o->kind == QpcCombCol || o->kind == QpcCombined)
            o = &cells_of(o)->op;
        QpColumn *c = o->v.col;
        if (!c || !c->table || c->table->select != s) {
            qp_error("Unknown table '%s'", c && c->table ? c->table->name : "");
            return nullptr;
        }
        start_qt = c->table;
        start_table = c->table->dd;
        start_col = r->operand.kind == QpcCombCol ? r->operand.v.comb->column.v.col->dd : c->dd;
    }
    std::vector<dd_column *> path;
    for (int i = 0; i < r->npath; i++) {
        dd_column *p = dd_column_by_name(r->path[i]);
        if (!p) {
            qp_error("Unknown column '%s' in PATH option", r->path[i]);
            return nullptr;
        }
        path.push_back(p);
    }
    // PATH columns only make sense after a start column, since they are passed together with it to
    // the path search.
    if (!start_col && !path.empty()) {
        qp_error("Column required for PATH option");
        return nullptr;
    }
    dd_reference *chain[32] = {};
    std::vector<dd_column *> columns;
    if (start_col)
        columns.push_back(start_col);
    // The search receives the start column, then the PATH columns, ending with a null.
    columns.insert(columns.end(), path.begin(), path.end());
    columns.push_back(nullptr);
    dd_column *end = target->dd->primary;
    int n = end && start_table
                ? dd_reference_path(start_table, end, start_col ? columns.data() : nullptr, chain, 1, 8)
                : -1;
    std::string from_name = start_col ? start_col->name : (start_table ? start_table->name : "");
    // With no dictionary path, a FROM part or a missing start column is an error. A start column
    // falls back to the key-based form on the target.
    if (n <= 0) {
        if (qp_tracing(TT_PARSE))
            fprintf(stderr, "No DD reference from '%s' to '%s'\n", from_name.c_str(), target->dd->name);
        if (r->from || !start_col) {
            qp_error("Unknown reference from '%s' to '%s'", from_name.c_str(), target->dd->name);
            return nullptr;
        }
        return key_reference(r, target, r->table);
    }
    // The chain comes end first: taken from the start.
    for (int i = 0, j = n - 1; i < j; i++, j--)
        std::swap(chain[i], chain[j]);
    if (qp_tracing(TT_PARSE)) {
        fprintf(stderr, "Found reference from %s to %s in %d step(s)\n", from_name.c_str(), target->dd->name,
                n);
        for (int i = 0; i < n; i++)
            fprintf(stderr, "[%d] %s -> %s\n", i, chain[i]->column_name, chain[i]->parent_name);
    }
    // One leaf per step, chained in an AND list; intermediate tables get aliases of their own.
    QpExprNode *list = nullptr, *last = nullptr;
    QpTable *from_t = start_qt;
    // Each step joins a child column of the current table to a parent column. The last step's
    // parent is the target, and each earlier step adds a referenced table under a fresh alias.
    for (int i = 0; i < n; i++) {
        dd_reference *ref = chain[i];
        dd_column *child = dd_column_by_name(ref->column_name);
        dd_column *parent = dd_column_by_name(ref->parent_name);
        if (!child || !parent)
            return nullptr;
        // The first eight characters of the parent column name are used as the table name.
        std::string parent_table(ref->parent_name, 8);
        QpTable *to_t = nullptr;
        if (i == n - 1) {
            to_t = target;
        } else {
            char alias[32];
            snprintf(alias, sizeof alias, "%s#%d", parent_table.c_str(), ++g_alias_counter);
            to_t = qp_add_table(s, parent_table.c_str(), alias, 6, QPT_REFERENCED);
            if (!to_t)
                return nullptr;
        }
        // When the current table's dictionary name differs from the first eight characters of the
        // child column name, a block table of that name replaces it if one exists.
        if (!from_t || strncmp(from_t->dd->name, ref->column_name, 8) != 0) {
            QpTable *x = block_table(s, std::string(ref->column_name, 8).c_str());
            if (x)
                from_t = x;
        }
        if (!from_t)
            return nullptr;
        QpColumn *cc = qp_column_of(from_t, child), *pc = qp_column_of(to_t, parent);
        uint32_t oper = action_of(r, ref->mode, ref->column_name, ref->parent_name);
        // Each step records a dependency and fixes the reached table's reference column. Its leaf
        // is flagged as an AND leaf and appended, and the reached table becomes the next step's
        // source.
        qp_add_dependency(Qpc_top->matrix, to_t, from_t, 3);
        if (!set_ref_column(to_t, cc))
            return nullptr;
        QpExprNode *leaf = reference_leaf(column_operand(cc), column_operand(pc), oper);
        if (!leaf)
            return nullptr;
        leaf->flags = QPN_LEAF | QPN_AND;
        if (last)
            last->next = leaf;
        else
            list = leaf;
        last = leaf;
        from_t = to_t;
    }
    return list;
}

// Hands the select and the inclusive flag to qp_make_retry unchanged.
void qp_set_retry(QpSelect *select, int inclusive) { qp_make_retry(select, inclusive); }
