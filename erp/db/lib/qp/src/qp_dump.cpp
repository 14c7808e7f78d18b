// QP_DUMP: the query processor's diagnostic output on standard error: call headers, the dump of a
// compiled query with its expression trees and plan, the distribution plan, fetch times, fetched
// values and result data sets. The texts are fixed so that traces compare line by line; records
// are named by their numbers, never by addresses.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_isutl.h"
#include "dbc.h"
#include "tabledef.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <vector>

namespace {

// Module name passed to qp_illegal.
const char *const kModule = "QP_DUMP";

// Prints text indented by level. Because the text goes through %s, any percent signs in it are
// printed as they are.
void line(int level, const std::string &text) { qp_printf(level, "%s", text.c_str()); }

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Formats printf-style into a std::string. vsnprintf cuts off output longer than 2047 characters.
std::string format(const char *f, ...) {
    char buffer[2048];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buffer, sizeof buffer, f, ap);
    va_end(ap);
    return buffer;
}

std::string column_text(const QpColumn *c) {
    if (!c || !c->dd)
        return "<none>";
    return std::string(c->table ? c->table->name : "") + "." + qp_field_of(c->dd);
}

void dump_select(QpSelect *s, int level);
void dump_view(QpDbView *v, int level);

// The rest of an operand's line (the caller printed its label).
void operand_text(const QpOperand *o, int level) {
    // Each operand ends its own line. Nested parts (combined cells, sub-expressions, subqueries)
    // print further lines one level deeper through qp_printf, so the caller prints only the label.
    // A null operand or kind 0 prints " --".
    FILE *e = stderr;
    if (!o || !o->kind) {
        fprintf(e, " --\n");
        return;
    }
    switch (o->kind) {
    case QpString:
        fprintf(e, "'%s'\n", o->v.s ? o->v.s : "");
        break;
    case QpLong:
        fprintf(e, "'%d'\n", o->v.l);
        break;
    case QpDouble:
        if (o->v.d)
            fprintf(e, "'%f' (diga %d rnd %d)\n", o->v.d->value, o->v.d->digits, o->v.d->rounded);
        else
            fprintf(e, "'<nil>'\n");
        break;
    case QpSet:
        fprintf(e, "Set\n");
        if (o->v.set)
            rds_info(o->v.set);
        break;
    case QpNullValue:
        fprintf(e, "NULL (unref)\n");
        break;
    case QpcCol:
        fprintf(e, "Column %s\n", column_text(o->v.col).c_str());
        break;
    case QpcHaving:
        if (o->v.aggr)
            fprintf(e, "Having %s ( %s )\n",
                    o->v.aggr->function ? qp_aggregate_name(o->v.aggr->function) : "Group",
                    column_text(o->v.aggr->column).c_str());
        break;
    case QpcHostvar:
        fprintf(e, "Host var :%s\n", o->v.hv ? o->v.hv->name : "");
        break;
    case QpEnum:
        fprintf(e, "Enum %s (%d)\n", o->v.en ? o->v.en->text : "", o->v.en ? o->v.en->value : 0);
        break;
    case QpcRefTable:
        fprintf(e, "RefTable %s\n", o->v.table ? o->v.table->name : "");
        break;
    case QpcCompnrTbl:
        fprintf(e, "Compnr of %s\n", o->v.table ? o->v.table->name : "");
        break;
    case QpCompnrOper:
        fprintf(e, "CompnrSpec:");
        // A company-number operand prints only the operand of the term it points to; the next
        // pointers of that term are not followed.
        operand_text(o->v.term ? &o->v.term->operand : nullptr, level);
        break;
    case QpcSubquery:
        // A subquery is shown by its number in hex, followed by its full select dump one level
        // deeper.
        fprintf(e, "Sub Query: %x\n", o->v.select ? o->v.select->number : 0);
        if (o->v.select)
            dump_select(o->v.select, level + 1);
        break;
    case QpcSubqView:
        fprintf(e, "SubQuery View of %x\n", o->v.select ? o->v.select->number : 0);
        break;
    case QpcCombCol:
        fprintf(e, "CombColumn: ");
        if (o->v.comb) {
            operand_text(&o->v.comb->column, level);
            // The parts list is wrapped in a temporary QpcCombined operand so the Combined branch
            // prints it. qp_printf with empty text only indents the new line.
            QpOperand cells{};
            cells.kind = QpcCombined;
            cells.v.cells = o->v.comb->parts;
            qp_printf(level, "%s", "");
            operand_text(&cells, level);
        } else {
            fprintf(e, "\n");
        }
        break;
    case QpcCombined: {
        fprintf(e, "Combined {\n");
        int i = 0;
        for (QpCombCell *c = o->v.cells; c; c = c->next) {
            qp_printf(level + 1, "(%d) ", i++);
            operand_text(&c->op, level + 1);
        }
        qp_printf(level, "}\n");
        break;
    }
    case QpSubexpr: {
        const QpArith *a = o->v.arith;
        if (!a) {
            fprintf(e, "Sub expr: (type 0)\n");
            break;
        }
        fprintf(e, "Sub expr: (type %d)\n", static_cast<int>(a->cls));
        // An indexing node prints four operands: the operand, two indexes and a size, with no
        // operator line.
        if (a->oper == ArIndex) {
            qp_printf(level + 1, "Indexing\n");
            qp_printf(level + 1, " Operand1: ");
            operand_text(&a->left, level + 1);
            qp_printf(level + 1, "index1: ");
            operand_text(&a->right, level + 1);
            qp_printf(level + 1, "index2: ");
            operand_text(&a->index2, level + 1);
            qp_printf(level + 1, "size: ");
            operand_text(&a->size, level + 1);
            break;
        }
        qp_printf(level + 1, " Operand1: ");
        operand_text(&a->left, level + 1);
        // Codes outside ArAdd..ArIndex print "Unknown operator", and ArRange always prints "RNG"
        // in place of the name.
        const char *name =
            a->oper >= ArAdd && a->oper <= ArIndex ? qp_code_name(a->oper) : "Unknown operator";
        qp_printf(level + 1, " Operator: %s\n", a->oper == ArRange ? "RNG" : name);
        qp_printf(level + 1, " Operand2: ");
        operand_text(&a->right, level + 1);
        break;
    }
    case QpcDbView:
        fprintf(e, "Database View Id %d\n", o->v.view ? static_cast<int>(o->v.view->server_id) : 0);
        break;
    default:
        fprintf(e, "Undefined operand type %d\n", static_cast<int>(o->kind));
        break;
    }
}

// Builds one select-list line: the part chosen by QPI_KIND, then the optional update, aggregate
// and extern-name parts, and a closing newline.
std::string item_text(const QpSelItem *i) {
    std::string s = "Name ";
    switch (i->flags & QPI_KIND) {
    case QPI_COLUMN:
        s += format("%s ", i->name ? i->name : "");
        if (i->column)
            s += format("Col %s.%s ", i->column->table ? i->column->table->name : "",
                        qp_field_of(i->column->dd));
        s += format("[type %d size %d] ", i->type, i->size);
        if (i->out_column)
            s += format("Outcol: size %d type %d", i->out_column->size, i->out_column->type);
        break;
    case QPI_RECORD:
        s += format("%s.*", i->name ? i->name : "");
        break;
    case QPI_ALL:
        s += "All Tables ";
        break;
    default:
        break;
    }
    if (i->flags & QPI_UPDATE)
        s += "(with update) ";
    if (i->flags & QPI_AGGR)
        s += format("%s() ", qp_aggregate_name(static_cast<int>(i->flags & QPI_AGGR)));
    if (i->extern_name)
        s += format("Extern %s ", i->extern_name);
    return s + "\n";
}

// Prints a select: its list, its tables with their columns, and then either its evaluation view or
// its order, group, where and having parts.
void dump_select(QpSelect *s, int level) {
    qp_dump_select_list(s, level);
    if (!s->tables) {
        qp_printf(level, "(NIL)\n");
    } else {
        qp_printf(level, "Table list\n");
        for (QpTable *t = s->tables; t; t = t->next) {
            qp_printf(level, "%s (dd: %s) flag %o cost %o\n", t->name, t->dd->name, t->flags,
                      static_cast<unsigned>(static_cast<uint16_t>(t->cost)));
            if (t->ref_column)
                qp_printf(level + 1, "RefCol: %s\n", column_text(t->ref_column).c_str());
            if (t->columns) {
                qp_printf(level + 1, "Columns\n");
                for (QpColumn *c = t->columns; c; c = c->next) {
                    std::string l = format("%s.%s", t->name, qp_field_of(c->dd));
                    // Key, mode and equal count are shown only for columns that have a search
                    // mode.
                    if (c->search_mode)
                        l += format(" [key %d mode %d eq %d]", c->key, c->search_mode, c->equal_count);
                    line(level + 2, l + "\n");
                }
            }
        }
    }
    if (!s->ev) {
        if (s->order_by) {
            qp_printf(level, "Order By\n");
            for (QpOrderItem *o = s->order_by; o; o = o->next)
                qp_printf(level + 1, "%s %s\n", o->item && o->item->name ? o->item->name : "",
                          o->descending ? "DESC" : "ASC");
        }
        if (s->group_by) {
            qp_printf(level, "Group By\n");
            for (QpGroupItem *g = s->group_by; g; g = g->next)
                qp_printf(level + 1, "%s\n", g->item && g->item->name ? g->item->name : "");
        }
        QpExprNode *where = s->where;
        // While the current query is in replan mode, the select's retry tree is dumped as the
        // where expression instead of the original tree.
        if (qp_current && (qp_current->mode & QPM_REPLAN) && s->retry.tree)
            where = s->retry.tree;
        if (where) {
            qp_printf(level, "Where Expression\n");
            qp_dump_expr(where, level + 1);
        }
        if (s->having) {
            qp_printf(level, "Having Expression\n");
            qp_dump_expr(s->having, level + 1);
        }
    } else {
        qp_printf(level, "Evaluation View\n");
        qp_dump_eval_view(s->ev, level + 1);
    }
}

// Prints the driver's server line. When the database has several drivers or none is known, the
// driver depends on the company number, and only that note is printed.
void dump_driver(const qp_database *db, int level) {
    if (!db || db->several || !db->driver) {
        qp_printf(level, "Driver unknown (depends on compnr)\n");
        return;
    }
    const db_server *s = db->driver->server;
    std::string specs = s && s->specs ? s->specs : "";
    // Bytes of value 1 in the specs string separate entries and are shown as commas.
    for (char &c : specs)
        if (c == 1)
            c = ',';
    qp_printf(level, "dr_type '%s' specs '%s' (type 0%o addr %x)\n", s ? s->name : "", specs.c_str(),
              s ? s->type : 0, s ? s->number : 0);
}

// Prints a database view section by section. First come its drivers, its session and server
// numbers, its tables and its expressions. Then come the host variables, subquery results, order,
// group and input columns when present, the output columns, and the in and out result sets.
void dump_view(QpDbView *v, int level) {
    qp_printf(level, "Database View Id %d - Drivers:\n", static_cast<int>(v->server_id));
    dump_driver(v->database, level + 1);
    qp_printf(level + 1, "db_session %x db_server %x\n",
              v->sdr && v->sdr->session ? v->sdr->session->number : 0,
              v->sdr && v->sdr->server ? v->sdr->server->number : 0);
    qp_printf(level, "Database View - Tables:\n");
    for (int i = 0; i < v->ntables; i++) {
        QpTable *t = v->tables[i];
        qp_printf(level + 1, "%s (DD: %s)\n", t->name, t->dd->name);
        if (t->compnr_spec)
            qp_printf(level + 1, "Compnr Spec\n");
    }
    qp_printf(level, "Database View - Expression:\n");
    for (int i = 0; i < v->nexpr; i++)
        qp_dump_expr(v->expressions[i], level + 1);
    if (v->nhost) {
        qp_printf(level, "Database View - Host Variables:\n");
        for (int i = 0; i < v->nhost; i++)
            qp_printf(level + 1, "%s\n", v->host_vars[i]->name);
    }
    if (v->nsubq) {
        qp_printf(level, "Database View - SubQuery Results:\n");
        for (int i = 0; i < v->nsubq; i++)
            qp_printf(level + 1, "SubQuery %x\n",
                      v->subq_results[i]->v.select ? v->subq_results[i]->v.select->number : 0);
    }
    if (v->norder) {
        qp_printf(level, "Database View - Order By:\n");
        for (int i = 0; i < v->norder; i++)
            qp_printf(level + 1, "%s %s\n", v->order_by[i]->item->name ? v->order_by[i]->item->name : "",
                      v->order_by[i]->descending ? "DESC" : "ASC");
    }
    if (v->ngroup) {
        qp_printf(level, "Database View - Group By:\n");
        for (int i = 0; i < v->ngroup; i++)
            qp_printf(level + 1, "%s\n", v->group_by[i]->item->name ? v->group_by[i]->item->name : "");
    }
    if (v->in_groups) {
        qp_printf(level, "Database View - Input Columns:\n");
        for (QpInGroup *g = v->in_groups; g; g = g->next) {
            qp_printf(level + 1, "View Id %d RdsIn %d RdsOut %d\n", g->source ? g->source->number : 0,
                      g->rds_in, g->rds_out);
            for (int i = 0; i < g->count; i++)
                qp_printf(level + 2, "Flag %d RdsIdx %d %s\n", g->entries[i].table ? 8 : 0,
                          g->entries[i].colnr, column_text(g->entries[i].column).c_str());
        }
    }
    qp_printf(level, "Database View - Output Columns:\n");
    for (int i = 0; i < v->nout; i++) {
        const QpOutCol &c = v->out[i];
        // A function column prints the function name, plus the column when there is one. Other
        // columns print table._compnr for company-number columns, or table.field.
        if (c.function)
            qp_printf(level + 1, "%s()%s\n", qp_function_name(c.function),
                      c.column ? (" " + column_text(c.column)).c_str() : "");
        else
            qp_printf(level + 1, "%s\n",
                      c.compnr ? (std::string(c.table ? c.table->name : "") + "._compnr").c_str()
                               : column_text(c.column).c_str());
    }
    if (v->in_rds) {
        qp_printf(level, "Database View - RDS In:\n");
        rds_info(v->in_rds);
    }
    if (v->out_rds) {
        qp_printf(level, "Database View - RDS Out:\n");
        rds_info(v->out_rds);
    }
}

// Names the group function codes of a result set for the group-spec dump; unknown codes get a
// fixed text.
const char *rds_function_name(int f) {
    switch (f) {
    case RG_COUNT:
        return "COUNT";
    case RG_SUML:
        return "SUM(long)";
    case RG_AVGL:
        return "AVG(long)";
    case RG_SUMD:
        return "SUM(dbl)";
    case RG_AVGD:
        return "AVG(dbl)";
    case RG_REFCNTD:
        return "REFCNTD";
    case RG_REFCNTU:
        return "REFCNTU";
    case RG_MIN:
        return "MIN";
    case RG_MAX:
        return "MAX";
    default:
        return "Unknown RDS function";
    }
}

// Only sequential sets with entries are reported. The report compares total bytes with the row
// size and with the entry size over all entries; for example, total 600 with row_size 20 and 10
// entries prints 3.00. A zero size prints 0 instead of dividing by it.
void reduction(rds *set) {
    if ((set->flags & 14) != RDS_SEQ || !set->nentries)
        return;
    fprintf(stderr, "Reduction at entry %d, total used %d (row size %d, reduce size %d)\n",
            static_cast<int>(set->nentries), static_cast<int>(set->total), set->row_size, set->entry_size);
    fprintf(stderr, "Total unreduced: %2.2f\n",
            set->row_size
                ? static_cast<double>(set->total) / (static_cast<double>(set->row_size) * set->nentries)
                : 0);
    fprintf(stderr, "Without reduction: %2.2f\n",
            set->entry_size
                ? static_cast<double>(set->total) / (static_cast<double>(set->entry_size) * set->nentries)
                : 0);
}

// Prints every row decoded, one line per row, with <clear>, <null> and <unref> standing for those
// states. Reading rewinds the set, so the position, sequential offsets, work row and column states
// are saved first and restored afterwards, leaving the set as the caller had it.
void decoded_rows(rds *set) {
    uint32_t pos = set->pos, offset = set->seq_offset, seq_row = set->seq_row;
    // When the set has no work row the saved copy is empty, and nothing is copied back.
    std::string work(reinterpret_cast<const char *>(
                         set->work ? set->work : reinterpret_cast<unsigned char *>(const_cast<char *>(""))),
                     set->work ? set->row_size : 0);
    std::vector<uint8_t> states(set->ncols);
    for (int i = 0; i < set->ncols; i++)
        states[i] = set->cols[i].state;
    rds_rewind(set);
    std::vector<unsigned char> row(set->row_size + 1);
    while (rds_next(set, row.data()) == 0) {
        std::string l;
        for (int i = 0; i < set->ncols; i++) {
            const rds_col &c = set->cols[i];
            // Column states are read after each rds_next, so each row shows its own states.
            switch (c.state & RS_MASK) {
            case RS_CLEAR:
                l += "<clear> ";
                continue;
            case RS_NULL:
                l += "<null> ";
                continue;
            case RS_UNREF:
                l += "<unref> ";
                continue;
            default:
                break;
            }
            switch (c.type) {
            case RT_BYTE:
            case RT_SHORT:
            case RT_LONG:
                l += format("%d ", rds_get_long(&c, row.data()));
                break;
            case RT_FLOAT:
            case RT_DOUBLE:
                l += format("%f ", rds_get_double(&c, row.data()));
                break;
            default:
                l += format("%.*s ", rds_value_size(&c),
                            reinterpret_cast<const char *>(row.data() + c.offset));
                break;
            }
        }
        fprintf(stderr, "%s\n", l.c_str());
    }
    set->pos = pos;
    set->seq_offset = offset;
    set->seq_row = seq_row;
    if (set->work)
        memcpy(set->work, work.data(), set->row_size);
    for (int i = 0; i < set->ncols; i++)
        set->cols[i].state = states[i];
}

} // namespace

// Prints format indented by three blanks per level. Indentation is capped at 129 blanks (level 43
// and above), and negative levels get none.
void qp_printf(int level, const char *format, ...) {
    int blanks = level * 3;
    if (blanks > 129)
        blanks = 129;
    if (blanks < 0)
        blanks = 0;
    // %* with an empty string prints exactly blanks spaces.
    fprintf(stderr, "%*s", blanks, "");
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

// Prints a rule line of '-' or '=', or of '*' for any other character.
void qp_separator(int c) {
    if (c == '-')
        fprintf(stderr, "------------------------------------------------\n");
    else if (c == '=')
        fprintf(stderr, "================================================\n");
    else
        fprintf(stderr, "************************************************\n");
}

// Prints a call header with the query id in hex, the QID and the status; a null query prints
// zeros. With TT_STAMP tracing the line starts with the local date and time to the millisecond;
// for example, tv_usec 123456 shows as .123.
void qp_call_header(const char *label, QpQuery *q) {
    char prefix[64] = "";
    if (qp_tracing(TT_STAMP)) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm tm;
        time_t t = tv.tv_sec;
        localtime_r(&t, &tm);
        snprintf(prefix, sizeof prefix, "Q:%04d-%02d-%02d[%02d:%02d:%02d.%03d]:", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 static_cast<int>(tv.tv_usec / 1000));
    }
    fprintf(stderr, "%s[%s] SqlId : %x - QID : %d - Status : %d\n", prefix, label, q ? q->id : 0,
            q ? static_cast<int>(q->qid) : 0, q ? static_cast<int>(q->status) : 0);
}

// Prints one header line with the select number in hex, then each item one level deeper.
void qp_dump_select_list(QpSelect *s, int level) {
    qp_printf(level, "Select list of %x:\n", s->number);
    for (QpSelItem *i = s->items; i; i = i->next)
        line(level + 1, item_text(i));
}

// Walks a chain of siblings. Each node prints its index, flags, cost and the indices of next_eval
// and next, with 0 when absent. A leaf shows its condition, and an inner node recurses one level
// deeper into its child list.
void qp_dump_expr(QpExprNode *node, int level) {
    for (QpExprNode *n = node; n; n = n->next) {
        qp_printf(level, "[%d] flag 0%o cost %o next_eval %d next %d\n", n->index, n->flags, n->cost,
                  n->next_eval ? n->next_eval->index : 0, n->next ? n->next->index : 0);
        if (n->flags & QPN_LEAF) {
            QpCond *c = n->child.cond;
            if (!c) {
                qp_illegal(kModule, __LINE__);
                // A leaf without a condition is reported and skipped, and the walk goes on with
                // the next sibling.
                continue;
            }
            if (c->oper == OpEndQ) {
                qp_printf(level, "[%d] End of Query\n", n->index);
                continue;
            }
            // A database-view condition prints the whole view instead of its two operands.
            if (c->oper == OpDBView && c->op1.kind == QpcDbView && c->op1.v.view) {
                qp_printf(level, "Operator: %s\n", qp_code_name(c->oper));
                dump_view(c->op1.v.view, level + 1);
                continue;
            }
            qp_printf(level, "Operand1: ");
            operand_text(&c->op1, level);
            qp_printf(level, "Operator: %s\n", qp_code_name(c->oper));
            qp_printf(level, "Operand2: ");
            operand_text(&c->op2, level);
            continue;
        }
        QpExprNode *child = n->child.list;
        // An inner node takes its label from its first child's flags: OR, AND, or UNION when
        // neither flag is set or there is no child.
        const char *name = child && (child->flags & QPN_OR)    ? "OR"
                           : child && (child->flags & QPN_AND) ? "AND"
                                                               : "UNION";
        qp_printf(level, "%s (0%o)\n", name, n->flags);
        qp_dump_expr(child, level + 1);
    }
}

// Prints one operand on its own line at level.
void qp_dump_operand(const QpOperand *operand, int level) {
    qp_printf(level, "%s", "");
    operand_text(operand, level);
}

// Prints the evaluation view's kind, flags, state, row count and limit, then its tree at the same
// level and its having tree one level deeper.
void qp_dump_eval_view(QpEvalView *ev, int level) {
    qp_printf(level, "Kind %d flag 0%o state %d rows %d limit %d\n", static_cast<int>(ev->flags & QPE_KIND),
              ev->flags, ev->state, ev->count, ev->limit);
    qp_dump_expr(ev->tree, level);
    if (ev->having) {
        qp_printf(level, "Having Expression\n");
        qp_dump_expr(ev->having, level + 1);
    }
}

// Dumps a query: its main select, its host variables (the value when set, otherwise the class
// name), and its retry tree. The query's own retry tree is preferred over the main select's.
void qp_dump_query(QpQuery *q, int level) {
    if (!q)
        return;
    QpSelect *main = q->selects;
    qp_printf(level, "Dump of Query - Id : %d - Flag 0%o\n", q->group, main ? main->flags : 0);
    if (main)
        dump_select(main, level);
    qp_printf(level, "Host variables:\n");
    for (QpHostVar *h = q->host_vars; h; h = h->next) {
        qp_printf(level + 1, "Host var: '%s' = ", h->name);
        if (h->value.kind)
            operand_text(&h->value, level + 1);
        else
            fprintf(stderr, "%s\n", qp_class_name(h->cls));
    }
    if (q->retry_tree || (main && main->retry.tree)) {
        qp_printf(level, "Retry Expression\n");
        qp_dump_expr(q->retry_tree ? q->retry_tree : main->retry.tree, level + 1);
    }
}

void qp_dump_plan(QpQuery *q) {
    fprintf(stderr, "Query Distribution Plan (QID : %d)\n", static_cast<int>(q->qid));
    fprintf(stderr, "Query: %s\n", q->text ? q->text : "");
    // Sub-views first: the query's list holds them in the order they were made.
    for (QpSelect *s = q->selects; s; s = s->next) {
        (void)s;
    }
    std::vector<QpDbView *> views;
    for (QpDbView *v = q->views; v; v = v->query_next)
        views.push_back(v);
    // Views are gathered from the query_next chain and printed in reverse, so the last one in the
    // chain prints first.
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        QpDbView *v = *it;
        fprintf(stderr, "Driver: ");
        if (!v->database)
            fprintf(stderr, "Not known at this stage\n");
        else
            dump_driver(v->database, 0);
        fprintf(stderr, "Tables:\n");
        for (int i = 0; i < v->ntables; i++)
            fprintf(stderr, "%s (DD: %s)\n", v->tables[i]->name, v->tables[i]->dd->name);
    }
}

// Prints fetch timing and then clears the statistics, so each call reports only what built up
// since the previous one. Values are divided by 1000 and printed as seconds. Nothing is printed
// when neither rows nor time are recorded.
void qp_print_fetch_times(QpQuery *q, const char *label) {
    QpFetchTimes *t = q ? q->stats : nullptr;
    if (!t || (!t->rows && !t->total))
        return;
    const char *name = nullptr;
    // The transaction name is looked up by id, and the last matching entry wins.
    for (dbc_transaction *x = dbc_transaction_list(); x; x = x->next)
        if (x->id == static_cast<int>(q->transaction))
            name = x->name;
    qp_separator('*');
    fprintf(stderr, "Fetch times of Query (QID : %d) Trans %d (%s) in %s :\n\n%s\n", static_cast<int>(q->qid),
            static_cast<int>(q->transaction), name ? name : "< unknown >", label,
            q->text ? q->text : "< unknown >");
    qp_separator('-');
    fprintf(stderr, "Nr Rows Fetched                 : %5d\n", static_cast<int>(t->rows));
    if (t->rows) {
        fprintf(stderr, "Fetch Time for 1st Row          : %6.3f sec\n", t->first / 1000.0);
        if (t->rows > 1) {
            fprintf(stderr, "Max Fetch Time                  : %6.3f sec\n", t->max / 1000.0);
            // For example, total 900, max 500 and 5 rows give an average of 0.180 sec, and 0.100
            // sec without the maximum.
            fprintf(stderr, "Average Fetch Time              : %6.3f sec\n", (t->total / t->rows) / 1000.0);
            fprintf(stderr, "Average Fetch Time (except Max) : %6.3f sec\n",
                    ((t->total - t->max) / (t->rows - 1)) / 1000.0);
        }
    }
    fprintf(stderr, "Total Time                      : %6.3f sec\n", t->total / 1000.0);
    qp_separator('*');
    // Clearing the statistics here starts the next report from zero.
    memset(t, 0, sizeof *t);
}

// Traces one value. With a dictionary column, c_print formats it into a 4096-byte buffer.
// Otherwise the raw bytes are decoded by type, big-endian like kdbcol_to_iqcol, with strings
// limited to size bytes. Type 0 prints nothing.
void qp_trace_value(const dd_column *column, const void *value, int type, int size) {
    if (column) {
        char text[4096];
        char *at = text;
        const unsigned char *v = static_cast<const unsigned char *>(value);
        c_print(column, &v, &at, text + sizeof text);
        fprintf(stderr, "%s", text);
        return;
    }
    const auto *p = static_cast<const unsigned char *>(value);
    switch (type) {
    case DD_BYTE:
    case DD_ENUM:
        // p[0] is unsigned, so this prints 0..255, while kdbcol_to_iqcol reads the same byte as
        // signed.
        fprintf(stderr, "%3d ", p[0]);
        break;
    case DD_INT:
        fprintf(stderr, "%5d ", static_cast<int16_t>((p[0] << 8) | p[1]));
        break;
    case DD_LONG:
    case DD_DATE:
    case 8:
    case DD_UNSIGNED:
    case DD_VLONG:
    case DD_SET:
        fprintf(stderr, "%7d ",
                static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                                     p[3]));
        break;
    case DD_FLOAT:
        fprintf(stderr, "%-4.4f ", static_cast<double>(al_load_float(p)));
        break;
    case DD_DOUBLE:
        fprintf(stderr, "%-4.4f ", al_load_double(p));
        break;
    case DD_STRING:
    case DD_MBSTRING:
        fprintf(stderr, "'%.*s' ", size, reinterpret_cast<const char *>(p));
        break;
    case 0:
        break;
    default:
        fprintf(stderr, "Illegal type %d in put_extvar\n", type);
        break;
    }
}

// Prints a dependency matrix: a header numbering the columns 1..n, then one row per table. Each
// row shows the table's number, order, cost, level and its n cells, stored row-major with cell
// (i,j) at i*n+j.
void qp_dump_matrix(QpDepMatrix *m) {
    if (!m)
        return;
    std::string head = "Table      Nr Id Cst Dep |", rule = "---------- -- -- --- --- +";
    for (int j = 0; j < m->n; j++) {
        head += format(" %2d |", j + 1);
        rule += "----+";
    }
    fprintf(stderr, "%s\n%s\n", head.c_str(), rule.c_str());
    for (int i = 0; i < m->n; i++) {
        QpTable *t = m->entries[i].table;
        // When the table name differs from its dictionary name, the dictionary name is shown in
        // parentheses.
        std::string name =
            strcmp(t->name, t->dd->name) != 0 ? format("(%s)", t->dd->name) : std::string(t->name);
        std::string l = format("%-10s", name.c_str());
        l += format(" %2d %2d %3d %3d |", i + 1, t->order, t->cost, m->entries[i].level);
        for (int j = 0; j < m->n; j++)
            l += format(" %2d |", m->cells[i * m->n + j]);
        fprintf(stderr, "%s\n", l.c_str());
    }
}

// Names the QP function codes used in output-column dumps; unknown codes get a fixed text.
const char *qp_function_name(int f) {
    switch (f) {
    case FN_NONE:
        return "No Function";
    case FN_MIN:
        return "MIN";
    case FN_MAX:
        return "MAX";
    case FN_SUML:
        return "SUM(L)";
    case FN_SUMD:
        return "SUM(D)";
    case FN_AVGL:
        return "AVG(L)";
    case FN_AVGD:
        return "AVG(D)";
    case FN_COUNT:
        return "COUNT";
    case FN_ROWNR:
        return "RowNr";
    case FN_EXISTS:
        return "EXISTS";
    default:
        return "Unknown QP function";
    }
}

// ---- Result data sets ----

void rds_dump(rds *set) {
    // Full dump of a result set: header, reduction statistics, column layout, key and group specs,
    // the decoded rows, and then the stored encoding.
    fprintf(stderr, "Dump Vuvo on RDS:");
    fprintf(stderr, "MalId %d - Size %d %d - Flag %d\n", set->group, set->entry_size, set->row_size,
            static_cast<int>(set->flags));
    reduction(set);
    for (int i = 0; i < set->ncols; i++) {
        const rds_col &c = set->cols[i];
        fprintf(stderr, "[%2d] type %3d dept %3d size %3d offset %3d\n", i + 1, c.type, c.depth, c.size,
                c.offset);
    }
    if (set->keys) {
        fprintf(stderr, "Index:");
        // Key lists end at a zero entry.
        for (const int16_t *k = set->keys; *k; k++)
            fprintf(stderr, " %d", *k);
        fprintf(stderr, "\n");
    }
    if (set->group_spec) {
        fprintf(stderr, "Group Index:");
        for (const int16_t *k = set->group_spec->keys; k && *k; k++)
            fprintf(stderr, " %d", *k);
        fprintf(stderr, "\nGroup Func: ");
        for (int i = 0; i < set->group_spec->nfunc; i++)
            fprintf(stderr, " %d (%s)", set->group_spec->funcs[i].column,
                    rds_function_name(set->group_spec->funcs[i].function));
        fprintf(stderr, "\n");
    }
    decoded_rows(set);
    rds_dump_rows(set, 1);
}

// Short form of rds_dump: reduction statistics and decoded rows only.
void rds_info(rds *set) {
    fprintf(stderr, "Vuvo on RDS:\n");
    reduction(set);
    decoded_rows(set);
}

// The rows as stored: for sequential sets the encoding item by item.
void rds_dump_rows(rds *set, int encoded) {
    // Non-sequential sets, or a call with encoded 0, print the decoded rows instead.
    if (!encoded || (set->flags & 14) != RDS_SEQ) {
        decoded_rows(set);
        return;
    }
    // All stored bytes are read first and then walked. need is checked before every read, so a
    // short or inconsistent encoding ends the dump instead of reading past the copy.
    std::vector<unsigned char> bytes(set->total);
    // A failing read ends the dump without any output.
    if (set->total && rds_read_bytes(set, 0, bytes.data(), set->total) != 0)
        return;
    size_t at = 0;
    auto need = [&](size_t n) { return at + n <= bytes.size(); };
    // Each entry holds a 4-byte big-endian number (0 ends the set) and a 2-byte column number.
    // Then, for each column, come a state byte, a value when RS_VALUE is set, and the next 2-byte
    // column number unless RS_LAST is set. For example, bytes 00 00 00 07 00 02 print "[7] 2:".
    for (uint32_t r = 0; r < set->nentries && need(6); r++) {
        uint32_t number = (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
                          (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
        at += 4;
        if (!number) {
            fprintf(stderr, "End of RDS\n");
            return;
        }
        fprintf(stderr, "[%d]", static_cast<int>(number));
        int col = (bytes[at] << 8) | bytes[at + 1];
        at += 2;
        for (;;) {
            // A column number outside 1..ncols ends the entry.
            if (col < 1 || col > set->ncols || !need(1))
                break;
            const rds_col &c = set->cols[col - 1];
            int state = bytes[at++];
            fprintf(stderr, " %d:", col);
            if (state & RS_VALUE) {
                // RT_LSTRING values carry their own 2-byte length before the text; other types
                // take rds_value_size bytes.
                if (c.type == RT_LSTRING) {
                    if (!need(2))
                        break;
                    int n = (bytes[at] << 8) | bytes[at + 1];
                    at += 2;
                    if (!need(n))
                        break;
                    fprintf(stderr, "%d:%.*s", n, n, reinterpret_cast<const char *>(&bytes[at]));
                    at += n;
                } else {
                    int n = rds_value_size(&c);
                    if (!need(n))
                        break;
                    // The value lies at the current position rather than at the column's row
                    // offset, so a copy of the column with offset 0 lets rds_get_long and
                    // rds_get_double read it there.
                    rds_col at_zero = c;
                    at_zero.offset = 0;
                    // Types up to RT_LONG print as integers, types up to RT_DOUBLE as floating
                    // point, and the rest as text.
                    if (c.type <= RT_LONG)
                        fprintf(stderr, "%d", rds_get_long(&at_zero, &bytes[at]));
                    else if (c.type <= RT_DOUBLE)
                        fprintf(stderr, "%f", rds_get_double(&at_zero, &bytes[at]));
                    else
                        fprintf(stderr, "%.*s", n, reinterpret_cast<const char *>(&bytes[at]));
                    at += n;
                }
            } else if (state & RS_UNREF) {
                fprintf(stderr, "UNREF");
            } else if (state & RS_NULL) {
                fprintf(stderr, "NULL");
            } else if (state & RS_CLEAR) {
                fprintf(stderr, "CLEAR");
            }
            if (state & RS_LAST)
                break;
            if (!need(2))
                break;
            col = (bytes[at] << 8) | bytes[at + 1];
            at += 2;
        }
        fprintf(stderr, "\n");
    }
}
