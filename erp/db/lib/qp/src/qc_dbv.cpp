// QC_DBV: database-view messages. A view's message carries, in one go, the queued breaks and
// closes of its session, its query block, its parameters, its inputs and the fetch; its reply
// brings rows, the end of rows, the dictionaries the server misses, or an error. Breaks and
// closes are queued per session-driver record and go out with the next message for that record.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_chkpnt.h"
#include "al_init.h"
#include "al_isutl.h"
#include "al_strm.h"
#include "dbc.h"
#include "tabledef.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Module name passed to qp_illegal, so internal errors raised in this file are tagged with it.
const char *const kModule = "QC_DBV";
// Size of the buffer an error reply's text is read into. A longer text is cut to 3071 characters
// plus the terminator, and the rest of it is still consumed.
constexpr int kErrorText = 3 * 1024;
// Number of bytes read_text will consume while looking for a NUL before it gives up. This keeps a
// reply with no terminator from being read without end.
constexpr int kTextLimit = 65536;

// True when message tracing is on. Every item writer below, and the reply reader, then echo each
// item to stderr as it goes.
bool traced() { return qp_tracing(TT_MESSAGES); }

// Decodes four bytes as a big-endian word. For example, bytes 00 00 01 02 give 258. It is used for
// reply words and for the rows of the company-number set.
uint32_t be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads a text up to its NUL, kept to the buffer; false when no NUL comes within the limit or the
// data ends first.
bool read_text(STRM *in, char *buffer, int size) {
    // n counts the characters kept. Characters past size-1 are still read and dropped, so the
    // stream stays aligned on the next item. Example with size 4 and text "abcdef": the buffer
    // gets "abc" and its NUL, 7 bytes are consumed, and the result is true.
    int n = 0;
    for (int i = 0; i < kTextLimit; i++) {
        int c = sgetc(in);
        if (c < 0)
            return false;
        if (c == 0) {
            buffer[n < size ? n : size - 1] = '\0';
            return true;
        }
        if (n < size - 1)
            buffer[n++] = static_cast<char>(c);
    }
    // kTextLimit bytes were read without a NUL.
    return false;
}

// Reads a 32-bit big-endian word. On a short read it returns false and leaves *value untouched.
bool read_u32(STRM *in, uint32_t *value) {
    unsigned char b[4];
    if (sread(b, 4, in) != 4)
        return false;
    *value = be32(b);
    return true;
}

// Writes the tag, the count and each id as 32-bit words, then empties the queue by zeroing the
// count. For example, ids {7, 9} go out as tag, 2, 7, 9, and the count becomes 0.
void send_queue(STRM *out, uint32_t tag, uint32_t *queue, int *count) {
    dbv_put_code(out, tag);
    dbv_put_u32(out, static_cast<uint32_t>(*count));
    for (int i = 0; i < *count; i++)
        dbv_put_u32(out, queue[i]);
    *count = 0;
}

// Sends a record's queues in a message of their own.
int flush(dbv_sdr *r) {
    // Without a server, a session or anything queued there is nothing to send, and the result is
    // 0.
    if (!r || !r->server || !r->session || (!r->nclose && !r->nbreak))
        return 0;
    // The id handed to the exchange is the first queued break if there is one, else the first
    // queued close.
    uint32_t id = r->nbreak ? r->break_queue[0] : r->close_queue[0];
    // Receives any missing-dictionary list the reply carries. flush discards it.
    dbv_missing area{};
    // The view passed is null, so a message written by dbv_write_message for this record holds
    // only the queues and the end tag.
    if (dbc_sql_message(r->server, r->session, nullptr, r, &id, &area) != 0) {
        // On failure both queues are dropped, so the same ids are not sent again with a later
        // message.
        r->nclose = r->nbreak = 0;
        return -1;
    }
    return 0;
}

// Writes the DBV_SEND_QUERY block in a fixed order: tables, output columns, then the optional
// input columns and input-to-output map, the host-variable and sub-query counts, and the query id.
// dbv_selection then adds the conditions and the end tag. The result is dbv_selection's result.
int query_block(QpDbView *v, STRM *out) {
    dbv_put_code(out, DBV_SEND_QUERY);
    dbv_put_code(out, DBV_TABLES);
    dbv_put_u16(out, v->company);
    // The table count goes out as one byte, so only its low 8 bits are sent.
    dbv_put_u8(out, static_cast<unsigned>(v->ntables));
    for (int i = 0; i < v->ntables; i++) {
        // The name is copied into 8 zeroed bytes. A shorter name is NUL-padded; a name of 8 or
        // more characters is cut to 8 with no terminator.
        char name[8] = {};
        memcpy(name, v->tables[i]->dd->name, std::min<size_t>(8, strlen(v->tables[i]->dd->name)));
        dbv_put_bytes(out, name, 8);
        dbv_put_u8(out, static_cast<unsigned>(v->tables[i]->order) & 0xff); // its place in the join order
    }
    dbv_put_code(out, DBV_OUTCOLS);
    dbv_put_u16(out, static_cast<unsigned>(v->nout));
    for (int i = 0; i < v->nout; i++) {
        const QpOutCol &c = v->out[i];
        // The column's table is its own table, else the table of its source column. With neither,
        // the index sent is 0.
        QpTable *t = c.table ? c.table : c.column ? c.column->table : nullptr;
        int index = t ? qp_view_table_index(v, t) : 0;
        // A company-number column is sent as FN_COMPNR with the field name "_compnr" in place of
        // its function and field.
        dbv_put_u8(out, c.compnr ? FN_COMPNR : c.function);
        // A table that is not in the view yields a negative index, which is sent as 0.
        dbv_put_u8(out, static_cast<unsigned>(index < 0 ? 0 : index));
        dbv_put_text(out, c.compnr ? "_compnr" : c.column ? qp_field_of(c.column->dd) : "");
        dbv_put_u16(out, c.colnr);
        dbv_put_u8(out, c.type);
        dbv_put_u16(out, c.size);
        dbv_put_u16(out, c.depth);
    }
    if (v->in_groups) {
        dbv_put_code(out, DBV_INCOLS);
        // The count written is v->nin. The entries that follow are written group by group over
        // every input group.
        dbv_put_u16(out, static_cast<unsigned>(v->nin));
        for (QpInGroup *g = v->in_groups; g; g = g->next) {
            for (int i = 0; i < g->count; i++) {
                // colnr is 1-based into the input set's columns. Type, size and depth are taken
                // from that set, not from the source column.
                const rds_col &c = v->in_rds->cols[g->entries[i].colnr - 1];
                dbv_put_u16(out, g->entries[i].colnr);
                dbv_put_u8(out, static_cast<unsigned>(c.type));
                dbv_put_u16(out, c.size);
                dbv_put_u16(out, c.depth);
            }
        }
        // The groups are counted first because the map's count must come before its pairs.
        int groups = 0;
        for (QpInGroup *g = v->in_groups; g; g = g->next)
            groups++;
        dbv_put_code(out, DBV_MAP_IN_OUT);
        dbv_put_u16(out, static_cast<unsigned>(groups));
        for (QpInGroup *g = v->in_groups; g; g = g->next) {
            // Each input group adds one pair: its input position and its output position.
            dbv_put_u16(out, g->rds_in);
            dbv_put_u16(out, g->rds_out);
        }
    }
    // Only the number of host variables is sent here. Their values follow in DBV_SEND_HVARS.
    if (v->nhost) {
        dbv_put_code(out, DBV_HOSTVAR);
        dbv_put_u8(out, static_cast<unsigned>(v->nhost));
    }
    if (v->nsubq) {
        dbv_put_code(out, DBV_SUBQ_VAR);
        dbv_put_u8(out, static_cast<unsigned>(v->nsubq));
    }
    dbv_put_code(out, DBV_QID);
    // A view without a query sends id 0.
    dbv_put_u32(out, v->query ? v->query->qid : 0);
    // The main selection passes no query-table list. That list is filled only for sub-queries.
    return dbv_selection(v, v->expressions, v->nexpr, nullptr, v->group_by, v->ngroup, v->having, v->order_by,
                         v->norder, nullptr, 0, out);
}

// The output column of a GROUP BY or ORDER BY item: the same column and function.
int item_column(QpDbView *v, QpSelItem *item) {
    // The function is the aggregate's code only when the item aggregates and the view groups;
    // otherwise it is 0, meaning a plain column. The first output column with that function and,
    // except for COUNT, the same column wins; a COUNT matches any count column. No match is an
    // internal error and yields column 0.
    int function = (item->flags & QPI_AGGR) && (v->flags & QPW_GROUPS)
                       ? qp_aggr_function(static_cast<int>(item->flags & QPI_AGGR),
                                          item->column ? item->column->dd : nullptr)
                       : 0;
    for (int i = 0; i < v->nout; i++) {
        const QpOutCol &c = v->out[i];
        if (c.function == function && (function == FN_COUNT || c.column == item->column))
            return c.colnr;
    }
    qp_illegal(kModule, __LINE__);
    return 0;
}

} // namespace

// ---- Item writers, traced with bit 0x4000 ----

void dbv_put_code(STRM *out, uint32_t code) {
    // Each code is written as one byte. The trace shows the number and its name.
    sputc(static_cast<int>(code), out);
    if (traced())
        fprintf(stderr, "\n(t%d)%s ", static_cast<int>(code), qp_code_name(code));
}

// Only the low 8 bits are written.
void dbv_put_u8(STRM *out, unsigned v) {
    sputc(static_cast<int>(v & 0xff), out);
    if (traced())
        fprintf(stderr, "(bu1)%d ", static_cast<int>(v & 0xff));
}

// Only the low 16 bits are written, through sput_short.
void dbv_put_u16(STRM *out, unsigned v) {
    sput_short(out, v & 0xffff);
    if (traced())
        fprintf(stderr, "(bu2)%d ", static_cast<int>(v & 0xffff));
}

// Written through sput_long; traced as a signed number.
void dbv_put_u32(STRM *out, uint32_t v) {
    sput_long(out, v);
    if (traced())
        fprintf(stderr, "(bu4)%d ", static_cast<int>(v));
}

// The text is sent with its terminating NUL. A null text goes out as a single zero byte.
void dbv_put_text(STRM *out, const char *text) {
    const char *t = text ? text : "";
    swrite(t, static_cast<int>(strlen(t)) + 1, out);
    if (traced())
        fprintf(stderr, "(s)%s ", t);
}

// Raw bytes with no length prefix. The reader must know n. The trace prints them as characters.
void dbv_put_bytes(STRM *out, const void *bytes, int n) {
    if (n > 0)
        swrite(bytes, n, out);
    if (traced())
        fprintf(stderr, "(m%d)%.*s ", n, n, static_cast<const char *>(bytes));
}

// ---- Operand items ----

int dbv_value(const QpOperand *value, STRM *out) {
    // Writes the operand's kind code, then its payload. The payload is the text for a string, a
    // 32-bit word for a long, 8 stored bytes plus digits and rounding for a double, and a header
    // plus the rows for a set.
    switch (value->kind) {
    case QpString:
        dbv_put_code(out, QpString);
        dbv_put_text(out, value->v.s);
        return 0;
    case QpLong:
        dbv_put_code(out, QpLong);
        dbv_put_u32(out, static_cast<uint32_t>(value->v.l));
        return 0;
    case QpDouble: {
        dbv_put_code(out, QpDouble);
        unsigned char b[8];
        // A double with no value record is sent as 0.0 with digits 255 and rounded 1.
        al_store_double(value->v.d ? value->v.d->value : 0.0, b);
        dbv_put_bytes(out, b, 8);
        dbv_put_u8(out, value->v.d ? value->v.d->digits : 255);
        dbv_put_u8(out, value->v.d ? value->v.d->rounded : 1);
        return 0;
    }
    case QpSet: {
        rds *set = value->v.set;
        dbv_put_code(out, QpSet);
        // The type of the set's first column, or 0 when there is no set or it has no columns.
        dbv_put_u8(out, set && set->ncols ? static_cast<unsigned>(set->cols[0].type) : 0);
        dbv_put_u16(out, set ? set->row_size : 0);
        dbv_put_u32(out, set ? set->nentries : 0);
        // With no set, the zero header is followed by one zero word in place of the row transfer.
        if (!set) {
            dbv_put_u32(out, 0);
            return 0;
        }
        // The result is the status of the row transfer.
        return rds_write_transfer(set, out);
    }
    default:
        // Any other kind is an internal error. Only nothing is written, and the result is still 0.
        qp_illegal(kModule, __LINE__);
        return 0;
    }
}

// One byte of position, then the value. The position is a host-variable or sub-query index, so
// only its low 8 bits are sent.
int dbv_value_item(int index, const QpOperand *value, STRM *out) {
    dbv_put_u8(out, static_cast<unsigned>(index));
    return dbv_value(value, out);
}

// A column of a table outside the view is sent as WIncol with its position in the input set, so
// the server takes it from the inputs. Otherwise the code is QpcCol, or QpcHaving followed by the
// function byte when a function is given.
int dbv_column_item(QpDbView *v, QpColumn *column, int function, STRM *out) {
    int index = qp_view_table_index(v, column->table);
    if (index < 0) {
        dbv_put_code(out, WIncol);
        dbv_put_u16(out, static_cast<unsigned>(qp_input_position(v, column, nullptr)));
        return 0;
    }
    dbv_put_code(out, function ? QpcHaving : QpcCol);
    dbv_put_u8(out, static_cast<unsigned>(index));
    dbv_put_text(out, qp_field_of(column->dd));
    if (function)
        dbv_put_u8(out, static_cast<unsigned>(function));
    return 0;
}

// Same choice as dbv_column_item, for the company number of a table. An outside table goes by its
// input position; a view table goes by its index under QpcCompnrTbl.
int dbv_compnr_item(QpDbView *v, QpTable *table, STRM *out) {
    int index = qp_view_table_index(v, table);
    if (index < 0) {
        dbv_put_code(out, WIncol);
        dbv_put_u16(out, static_cast<unsigned>(qp_input_position(v, nullptr, table)));
        return 0;
    }
    dbv_put_code(out, QpcCompnrTbl);
    dbv_put_u8(out, static_cast<unsigned>(index));
    return 0;
}

// Writes QpcSubquery, then a function byte from the first select item's aggregate (0 for a plain
// column). A table index and field name follow unless the function is COUNT or EXISTS. The
// selection follows, with the sub-query's own tables as the query-table list.
int dbv_subquery_item(QpDbView *v, QpSelect *sub, STRM *out) {
    dbv_put_code(out, QpcSubquery);
    QpSelItem *item = sub->items;
    int code = 0;
    if (item) {
        int aggr = static_cast<int>(item->flags & QPI_AGGR);
        const dd_column *c = item->column ? item->column->dd : nullptr;
        if (aggr) {
            code = qp_aggr_function(aggr, c);
            // AVG or SUM with no function code for the column is an internal error; the 0 code is
            // still sent.
            if ((aggr == AG_AVG || aggr == AG_SUM) && !code)
                qp_illegal(kModule, __LINE__);
        }
    }
    dbv_put_u8(out, static_cast<unsigned>(code));
    if (code != FN_COUNT && code != FN_EXISTS) {
        int index = item && item->column ? qp_view_table_index(v, item->column->table) : 0;
        dbv_put_u8(out, static_cast<unsigned>(index < 0 ? 0 : index));
        dbv_put_text(out, item && item->column ? qp_field_of(item->column->dd) : "");
    }
    // Inserting at the front reverses the list. For example, tables A→B→C are sent as C, B, A.
    std::vector<QpTable *> tables;
    for (QpTable *t = sub->tables; t; t = t->next)
        tables.insert(tables.begin(), t);
    // The conditions go to the encoder as a null-ended list.
    std::vector<QpExprNode *> where;
    for (QpExprNode *n = sub->where; n; n = n->next)
        where.push_back(n);
    int nwhere = static_cast<int>(where.size());
    where.push_back(nullptr);
    QpExprNode *tree = sub->where && sub->where->next == nullptr && !(sub->where->flags & QPN_LEAF) &&
                               sub->where->child.list && (sub->where->child.list->flags & QPN_OR)
                           ? sub->where
                           : nullptr;
    // With no conditions, a null list is passed and no WHERE section is written.
    return dbv_selection(v, nwhere ? where.data() : nullptr, nwhere, tree, nullptr, 0, nullptr, nullptr, 0,
                         tables.data(), static_cast<int>(tables.size()), out);
}

// Writes each selection section only when it is present: query tables, WHERE, GROUP BY, HAVING,
// ORDER BY. DBV_END_QUERY always closes it. A failed condition encoding returns -1 before the end
// tag is written.
int dbv_selection(QpDbView *v, QpExprNode **where, int nwhere, QpExprNode *, QpGroupItem **group, int ngroup,
                  QpExprNode *having, QpOrderItem **order, int norder, QpTable **query_tables, int nquery,
                  STRM *out) {
    // Query tables go out as byte indexes into the view's tables; a table not in the view is sent
    // as 0.
    if (nquery) {
        dbv_put_code(out, DBV_QUERY_TBL);
        dbv_put_u8(out, static_cast<unsigned>(nquery));
        for (int i = 0; i < nquery; i++) {
            int index = qp_view_table_index(v, query_tables[i]);
            dbv_put_u8(out, static_cast<unsigned>(index < 0 ? 0 : index));
        }
    }
    if (nwhere) {
        dbv_put_code(out, DBV_WHERE);
        // The list handed to the encoder is null-ended.
        if (qp_encode_conditions(v, where, out) != 0)
            return -1;
    }
    if (ngroup) {
        dbv_put_code(out, DBV_GROUPBY);
        dbv_put_u8(out, static_cast<unsigned>(ngroup));
        for (int i = 0; i < ngroup; i++)
            dbv_put_u16(out, static_cast<unsigned>(item_column(v, group[i]->item)));
    }
    // HAVING is sent only when the selection or the view groups; otherwise it is not written at
    // all.
    if (having && (ngroup || (v->flags & QPW_GROUPS))) {
        dbv_put_code(out, DBV_HAVING);
        std::vector<QpExprNode *> terms;
        // A single AND node is split into its children, so each conjunct becomes one list entry.
        // For example, HAVING a AND b gives [a, b, null]. Any other shape is sent as its sibling
        // list.
        if (!(having->flags & QPN_LEAF) && !having->next && having->child.list &&
            (having->child.list->flags & QPN_AND)) {
            for (QpExprNode *n = having->child.list; n; n = n->next)
                terms.push_back(n);
        } else {
            for (QpExprNode *n = having; n; n = n->next)
                terms.push_back(n);
        }
        terms.push_back(nullptr);
        if (qp_encode_conditions(v, terms.data(), out) != 0)
            return -1;
    }
    if (norder) {
        dbv_put_code(out, DBV_ORDERBY);
        dbv_put_u8(out, static_cast<unsigned>(norder));
        // Each ORDER BY entry is an output column number and a descending flag of 1 or 0.
        for (int i = 0; i < norder; i++) {
            dbv_put_u16(out, static_cast<unsigned>(item_column(v, order[i]->item)));
            dbv_put_u8(out, order[i]->descending ? 1 : 0);
        }
    }
    dbv_put_code(out, DBV_END_QUERY);
    return 0;
}

// ---- Messages ----

int dbv_write_message(QpDbView *v, dbv_sdr *record, STRM *out) {
    // The record given wins; otherwise the view's own. With neither there are no queues to send.
    dbv_sdr *r = record ? record : v ? v->sdr : nullptr;
    bool done = false;
    // Queued breaks go first. If this view is itself broken (state 5), the message ends after
    // them.
    if (r && r->nbreak) {
        send_queue(out, DBV_SEND_BREAK, r->break_queue, &r->nbreak);
        done = v && v->send_state == 5;
    }
    // Closes come next. The message ends here when there is no view or the view itself is closed
    // (state 6).
    if (!done && r && r->nclose) {
        send_queue(out, DBV_SEND_CLOSE, r->close_queue, &r->nclose);
        done = !v || v->send_state == 6;
    }
    if (!done && v) {
        // A view new to the server gets every host variable; later runs only the changed ones.
        bool fresh = v->send_state == 1;
        if (v->send_state == 1) {
            if (query_block(v, out) != 0)
                return -1;
            QpQuery *q = v->query;
            // DBV_SEND_PREPARED goes only with a prepared top-level select of a query with exactly
            // one view.
            if (!v->select->outer && (v->select->flags & QPS_PREPARED) && q && q->nviews == 1)
                dbv_put_code(out, DBV_SEND_PREPARED);
            v->send_state = 2;
        }
        if (v->send_state == 2) {
            // The row limit is sent once. Its flag is cleared until row_limit or a view switch
            // sets it again.
            if (v->row_limit && (v->flags & QPW_SEND_LIMIT)) {
                dbv_put_code(out, DBV_SEND_NR_ROWS);
                dbv_put_u32(out, v->row_limit);
                v->flags &= ~static_cast<uint32_t>(QPW_SEND_LIMIT);
            }
            // The company number is sent once after SqlExec flags a change.
            if (v->flags & QPW_SEND_COMPNR) {
                dbv_put_code(out, DBV_SEND_COMPNR);
                dbv_put_u16(out, v->company);
                v->flags &= ~static_cast<uint32_t>(QPW_SEND_COMPNR);
            }
            // The count is worked out first because its byte precedes the values. On a fresh view
            // every variable counts.
            int changed = 0;
            for (int i = 0; i < v->nhost; i++)
                if (fresh || (v->host_vars[i]->flags & QPH_CHANGED))
                    changed++;
            if (changed) {
                dbv_put_code(out, DBV_SEND_HVARS);
                dbv_put_u8(out, static_cast<unsigned>(changed));
                for (int i = 0; i < v->nhost; i++)
                    if (fresh || (v->host_vars[i]->flags & QPH_CHANGED))
                        if (dbv_value_item(i, &v->host_vars[i]->value, out) != 0)
                            return -1;
            }
            v->send_state = 3;
        }
        if (v->send_state == 3) {
            QpQuery *q = v->query;
            if (q && q->deadline) {
                // Seconds left until the deadline, clamped at 0. For example, a deadline at 1000
                // and a time of 990 send 10; a time of 1005 sends 0.
                long left = q->deadline - static_cast<long>(time(nullptr));
                dbv_put_code(out, DBV_SEND_TIMEOUT);
                dbv_put_u32(out, static_cast<uint32_t>(left > 0 ? left : 0));
            }
            if (v->nsubq) {
                dbv_put_code(out, DBV_SEND_SUBQ_RESULT);
                dbv_put_u8(out, static_cast<unsigned>(v->nsubq));
                for (int i = 0; i < v->nsubq; i++) {
                    // The current value of each sub-query's evaluation. A sub-query without one,
                    // or with a null value, is sent as long 0.
                    QpSelect *s = v->subq_results[i]->v.select;
                    QpOperand value{};
                    value.kind = QpNullValue;
                    if (s && s->ev)
                        value = s->ev->value;
                    if (value.kind == QpNullValue) {
                        // No row: an empty value of the sub-query's kind.
                        value.kind = QpLong;
                        value.v.l = 0;
                    }
                    if (dbv_value_item(i, &value, out) != 0)
                        return -1;
                }
            }
            // Input rows are sent only when the view has both input groups and an input set.
            if (v->in_rds && v->in_groups) {
                dbv_put_code(out, DBV_SEND_INCOLS);
                if (rds_write_transfer(v->in_rds, out) != 0)
                    return -1;
            }
            if (v->flags & QPW_COMPNR_DEP) {
                // The allowed company list comes from the first table's spec, as filled by
                // dbv_eval_compnr_set. A missing spec is an internal error and sends nothing.
                QpCompnrSpec *spec = v->tables[0]->compnr_spec;
                if (!spec) {
                    qp_illegal(kModule, __LINE__);
                } else {
                    dbv_put_code(out, AllowedCompnrs);
                    dbv_put_u16(out, static_cast<unsigned>(spec->nallowed));
                    for (int i = 0; i < spec->nallowed; i++)
                        dbv_put_u16(out, spec->allowed[i]);
                }
            }
            v->send_state = 4;
        }
        // State 4 is kept, so each later message for this view carries only a fetch request.
        if (v->send_state == 4)
            dbv_put_code(out, DBV_SEND_FETCH);
    }
    // Every message ends with DBV_SEND_END_MSG, even one holding only queued breaks or closes.
    dbv_put_code(out, DBV_SEND_END_MSG);
    return 0;
}

int dbv_read_reply(QpDbView *v, dbv_missing *area, STRM *in) {
    // With no view, or with a broken or closed view, no reply is read and the result is 0.
    if (!v || v->send_state == 5 || v->send_state == 6)
        return 0;
    // One tag byte. The end of the stream gives -1.
    int tag = sgetc(in);
    if (tag < 0)
        return -1;
    if (traced())
        fprintf(stderr, "\n(T%d)%s ", tag, tag < QP_CODES ? qp_code_name(static_cast<uint32_t>(tag)) : "");
    switch (tag) {
    // A 32-bit count follows, then count entries of 10 bytes each; for example, count 3 means 30
    // bytes. A count above DBV_MISSING_MAX, or no area to fill, gives -1.
    case DBV_RCV_DD_MISSING: {
        uint32_t count;
        if (!read_u32(in, &count))
            return -1;
        if (traced())
            fprintf(stderr, "(Bu4)%d ", static_cast<int>(count));
        if (count > DBV_MISSING_MAX || !area)
            return -1;
        // The count is stored before the entries are read, so a short read returns -1 with
        // area->count already set.
        area->count = count;
        if (count && sread(area->entries, static_cast<int>(count * 10), in) != static_cast<int>(count * 10))
            return -1;
        return 0;
    }
    // The rows are read into the output set, which is rewound so reading starts at its first row.
    // fetch_state becomes 7 after the last batch, or 3 when more rows can be asked for.
    case DBV_RCV_FETCH_CONT:
    case DBV_RCV_FETCH_END:
        if (!v->out_rds || rds_read_transfer(v->out_rds, in) != 0)
            return -1;
        rds_rewind(v->out_rds);
        v->fetch_state = tag == DBV_RCV_FETCH_END ? 7 : 3;
        return 0;
    // A 32-bit error number and a NUL-ended text follow. They are stored on the view's query by
    // switching qp_current for the call and putting it back. qp_set_errno keeps only a query's
    // first number. fetch_state 8 marks the error.
    case DBV_RCV_ERROR: {
        uint32_t number;
        if (!read_u32(in, &number))
            return -1;
        std::vector<char> text(kErrorText);
        if (!read_text(in, text.data(), kErrorText))
            return -1;
        if (traced())
            fprintf(stderr, "(Bu4)%d (S)%s ", static_cast<int>(number), text.data());
        QpQuery *saved = qp_current;
        if (v->query)
            qp_current = v->query;
        qp_set_errno(static_cast<int>(number));
        qp_add_errmsg("%s", text.data());
        qp_current = saved;
        v->fetch_state = 8;
        return 0;
    }
    default:
        return 0; // an unknown tag: nothing more is read
    }
}

// Same result as dbv_write_message, for callers that hold the view and record as untyped pointers.
int dbv_write_message_io(void *view, void *sdr, STRM *out) {
    return dbv_write_message(static_cast<QpDbView *>(view), static_cast<dbv_sdr *>(sdr), out);
}

// Same result as dbv_read_reply, taking untyped pointers.
int dbv_read_reply_io(void *view, void *area, STRM *in) {
    return dbv_read_reply(static_cast<QpDbView *>(view), static_cast<dbv_missing *>(area), in);
}

// ---- Breaks and closes ----

namespace {

// Adds the view's server id to the record's break or close queue once; an id already queued is not
// added again. The state becomes 5 or 6. The queue is flushed when it reaches DBV_QUEUE entries,
// or at once when now is set; flush's result is returned.
int queue_view(QpDbView *v, dbv_sdr *r, bool close, int now) {
    // A view the server never saw has nothing to break or close there.
    if (!v->server_id || !r) {
        // A close still marks an unknown view as closed. A break leaves its state as it was.
        if (close)
            v->send_state = 6;
        return 0;
    }
    uint32_t *queue = close ? r->close_queue : r->break_queue;
    int *count = close ? &r->nclose : &r->nbreak;
    bool there = false;
    for (int i = 0; i < *count; i++)
        there = there || queue[i] == v->server_id;
    if (!there)
        queue[(*count)++] = v->server_id;
    v->send_state = close ? 6 : 5;
    if (*count >= DBV_QUEUE || (now && *count))
        return flush(r);
    return 0;
}

} // namespace

// A break always uses the view's own record.
int dbv_break_view(QpDbView *v, int now) { return queue_view(v, v->sdr, false, now); }

// A close may name another record, which is how dbv_forget_view closes a view on the record it is
// leaving.
int dbv_close_view(QpDbView *v, dbv_sdr *record, int now) {
    return queue_view(v, record ? record : v->sdr, true, now);
}

// Output rows are dropped unless fetch_state is 1 or 2. For a view with inputs, the input rows are
// cleared too. If a fetch was pending (state 4), a break is queued and the state drops to 3, so
// the next message carries the break and then resends the inputs and the fetch.
void dbv_reset_view(QpDbView *v) {
    if (v->fetch_state != 1 && v->fetch_state != 2) {
        v->fetch_state = 2;
        if (v->out_rds)
            rds_reset(v->out_rds, 1);
    }
    if (v->in_groups) {
        if (v->in_rds)
            rds_reset(v->in_rds, 1);
        if (v->send_state == 4) {
            dbv_break_view(v, 0);
            v->send_state = 3;
        }
    }
}

// A view that the server knows is closed in its own session and starts anew.
void dbv_forget_view(QpDbView *v) {
    // A view without a server id has nothing to close, and its record and states are left as they
    // are.
    if (!v->server_id)
        return;
    // The close is queued on the old record before the link is cut. The next message or flush for
    // that record sends it.
    dbv_close_view(v, v->sdr, 0);
    v->sdr = nullptr;
    v->server_id = 0;
    // State 1 makes the next send rebuild the full query block for a new server-side view.
    v->send_state = 1;
    v->fetch_state = 2;
}

// ---- Sessions ----

dbv_sdr *dbv_session_record(qp_database *db, dbc_session *session, dbc_server *server) {
    // There is one record per session and server pair. A new record is zeroed by calloc and pushed
    // at the head of the database's list. The result is null only when allocation fails.
    for (dbv_sdr *r = db->records; r; r = r->next)
        if (r->session == session && r->server == server)
            return r;
    auto *r = static_cast<dbv_sdr *>(calloc(1, sizeof(dbv_sdr)));
    if (!r)
        return nullptr;
    r->database = db;
    r->session = session;
    r->server = server;
    r->next = db->records;
    db->records = r;
    return r;
}

// Finds the session for the query's transaction (0 without a query) and its record. On success
// kdb_errno is put back, so a pending error survives. A failure leaves 505 unless an error number
// was already set.
int dbv_attach_session(QpDbView *v, qp_database *db) {
    if (!db || !db->driver) {
        if (!kdb_errno)
            kdb_errno = 505;
        return -1;
    }
    int saved = kdb_errno;
    kdb_errno = 0;
    dbc_session *session = nullptr;
    dbc_server *server = nullptr;
    int trans = v->query ? static_cast<int>(v->query->transaction) : 0;
    if (dbc_find_session(db->driver, trans, &session, &server, 0) != 0) {
        if (!kdb_errno)
            kdb_errno = 505;
        return -1;
    }
    kdb_errno = saved;
    v->sdr = dbv_session_record(db, session, server);
    v->database = db;
    return v->sdr ? 0 : -1;
}

// Uses the database of the view's first table. A view with no tables gives -1.
int dbv_view_session(QpDbView *v) {
    if (!v->ntables)
        return -1;
    return dbv_attach_session(v, v->tables[0]->database);
}

// The view's server id is passed by address and written back, so whatever id the exchange leaves
// becomes the view's id. A view without a record is an internal error.
int dbv_send(QpDbView *v, dbv_missing *missing) {
    if (!v->sdr) {
        qp_illegal(kModule, __LINE__);
        return -1;
    }
    uint32_t id = v->server_id;
    int r = dbc_sql_message(v->sdr->server, v->sdr->session, v, v->sdr, &id, missing);
    v->server_id = id;
    return r;
}

// The records of a session that is being destroyed send their queued closes and go; views that
// pointed at them start anew.
void dbv_session_ending(dbc_session *session) {
    // l walks the links by address, so a matching record can be unlinked even at the head of the
    // list.
    for (qp_database *db = qp_database_list(); db; db = db->next) {
        for (dbv_sdr **l = &db->records; *l;) {
            dbv_sdr *r = *l;
            if (r->session != session) {
                l = &r->next;
                continue;
            }
            // Breaks are dropped and only the queued closes go out with the flush. Every live view
            // on the record is then put back to state 1 with no record or id, and the record is
            // freed.
            r->nbreak = 0;
            flush(r);
            for (QpQuery *q = qp_live; q; q = q->next) {
                for (QpDbView *v = q->views; v; v = v->query_next) {
                    if (v->sdr == r) {
                        v->sdr = nullptr;
                        v->server_id = 0;
                        v->send_state = 1;
                        v->fetch_state = 2;
                    }
                }
            }
            *l = r->next;
            free(r);
        }
    }
}

// ---- Inputs and company numbers ----

int dbv_build_input(QpDbView *v) {
    // Rebuilds the input set as exactly one row from the current values of the source output
    // columns. A missing value, or a size mismatch, is an internal error and returns -1.
    if (!v->in_rds)
        return 0;
    rds_reset(v->in_rds, 1);
    // The row buffer holds row_size+1 zero bytes; each input column's bytes are copied in at its
    // offset.
    std::vector<unsigned char> row(v->in_rds->row_size + 1, 0);
    for (QpInGroup *g = v->in_groups; g; g = g->next) {
        for (int i = 0; i < g->count; i++) {
            const QpInEntry &e = g->entries[i];
            rds_col &to = v->in_rds->cols[e.colnr - 1];
            int state = 1;
            const unsigned char *bytes = e.src ? qp_outcol_value(e.src, &state) : nullptr;
            // The value size must equal the source size times its depth, with depth at least 1.
            // For example, size 4 and depth 3 need 12 bytes.
            if (!bytes || rds_value_size(&to) != e.src->size * std::max<int>(e.src->depth, 1)) {
                qp_illegal(kModule, __LINE__);
                return -1;
            }
            memcpy(row.data() + to.offset, bytes, rds_value_size(&to));
            // States 0 and 1 map to a value, 2 to null, 3 to unreferenced and 4 to clear. Any
            // state outside 0–4 counts as a value.
            static const int kRowState[5] = {RS_VALUE, RS_VALUE, RS_NULL, RS_UNREF, RS_CLEAR};
            rds_set_state(v->in_rds, &to, kRowState[state < 0 || state > 4 ? 1 : state]);
        }
    }
    if (rds_append(v->in_rds, row.data()) != 0)
        return -1;
    // New inputs while a fetch is pending queue a break and step back to 3, so the next message
    // resends the inputs.
    if (v->send_state == 4) {
        dbv_break_view(v, 0);
        v->send_state = 3;
    }
    if (traced()) {
        fprintf(stderr, "RdsIn:\n");
        rds_info(v->in_rds);
    }
    return 0;
}

// Evaluates the company set once; state 3 means it is evaluated. The numbers sharing the first
// number's database become the allowed list, and the set keeps the rest for a later call. Example:
// companies 1, 2 and 5, where 1 and 5 are on database A: allowed is {1, 5}, the set keeps {2}, and
// the view moves to A. An empty set gives 1 and state 2.
int dbv_eval_compnr_set(QpDbView *v) {
    QpCompnrSpec *spec = v->ntables ? v->tables[0]->compnr_spec : nullptr;
    if (!spec) {
        qp_illegal(kModule, __LINE__);
        return -1;
    }
    if (spec->state != 3) {
        if (!spec->companies) {
            // The company set has one 4-byte long column, created in the query's run group.
            rds_col c{};
            c.type = RT_LONG;
            c.size = 4;
            c.depth = 1;
            spec->companies =
                rds_create(4, 4, 1, &c, v->query ? v->query->run_group : 0, RDS_PLAIN | RDS_KEEP);
            if (!spec->companies)
                return -1;
        } else {
            rds_reset(spec->companies, 1);
        }
        if (qp_compnr_values(spec->companies, spec->terms) != 0)
            return -1;
        if (qp_tracing(TT_EVAL)) {
            fprintf(stderr, "Evaluated CompnrSet for %s\n", v->tables[0]->name);
            rds_info(spec->companies);
        }
        spec->state = 3;
    }
    std::vector<int> companies;
    rds_rewind(spec->companies);
    unsigned char row[4];
    // Rows are stored big-endian and read back with be32.
    while (rds_next(spec->companies, row) == 0)
        companies.push_back(static_cast<int>(be32(row)));
    if (companies.empty()) {
        rds_reset(spec->companies, 1);
        spec->state = 2;
        spec->nallowed = 0;
        return 1;
    }
    qp_database *db = qp_database_of(v->tables[0], companies[0]);
    if (!db)
        return -1;
    std::vector<int> rest;
    std::vector<uint16_t> allowed;
    for (int c : companies) {
        // Each company's database is looked up and compared to the first one by pointer.
        qp_database *d = c == companies[0] ? db : qp_database_of(v->tables[0], c);
        if (d == db)
            allowed.push_back(static_cast<uint16_t>(c));
        else
            rest.push_back(c);
    }
    // The set is rewritten with only the remaining companies. Its state stays 3, so a later call
    // reads just those.
    rds_reset(spec->companies, 1);
    for (int c : rest) {
        unsigned char b[4] = {static_cast<unsigned char>(c >> 24), static_cast<unsigned char>(c >> 16),
                              static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
        rds_append(spec->companies, b);
    }
    // The allowed list lives in the run group and goes when that group is reset.
    spec->allowed =
        static_cast<uint16_t *>(qp_run_alloc(static_cast<int>(sizeof(uint16_t) * allowed.size())));
    if (!spec->allowed)
        return -1;
    memcpy(spec->allowed, allowed.data(), sizeof(uint16_t) * allowed.size());
    spec->nallowed = static_cast<int>(allowed.size());
    // When the view is on a record of another database, it is forgotten: its close is queued there
    // and it starts anew. Its row limit is flagged to go with the fresh query block, and then it
    // is attached to the new database's session.
    if (v->database != db || !v->sdr) {
        if (v->sdr && v->sdr->database != db) {
            dbv_forget_view(v);
            if (v->row_limit)
                v->flags |= QPW_SEND_LIMIT;
        }
        if (!v->sdr && dbv_attach_session(v, db) != 0)
            return -1;
        v->database = db;
    }
    return 0;
}
