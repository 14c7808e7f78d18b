// View execution: a planned block runs as a nested loop over its evaluation tree. DBView steps
// fetch the next row of their database views, conditions between them filter, and the
// end-of-query step yields a row; backtracking over an explicit stack of tree nodes resumes the
// innermost step that can produce more. Sub-query views and client-side groups and sorts are
// run here too.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_init.h"
#include "dbc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const char *const kModule = "QP_EXEC";
// Number of send rounds in which the server may report missing dictionaries; when they are still
// missing after the last round, the send fails with error 513.
constexpr int kMissingTries = 4;

// Counts the longest chain of nested lists: a non-leaf adds one level over its children, while
// siblings reached through next are compared, not added. Example: a list node whose child list
// holds two leaves has depth 2.
int tree_depth(const QpExprNode *n) {
    if (!n)
        return 0;
    int child = (n->flags & QPN_LEAF) ? 0 : tree_depth(n->child.list);
    return std::max(1 + child, tree_depth(n->next));
}

// A DBView step is a leaf whose condition has the OpDBView operator; only such steps are left on
// the stack by unwind and resumed by backtrack.
bool is_dbview(const QpExprNode *n) {
    return (n->flags & QPN_LEAF) && n->child.cond && n->child.cond->oper == OpDBView;
}

// Grows the stack in steps of 32 entries, the first allocation sized from the tree depth plus 32.
// When capacity + 32 no longer fits in int16_t, the cast yields a smaller value and a stack
// overflow is reported. Pushed entries are copied into the new allocation.
bool push(QpEvalView *ev, QpExprNode *n) {
    if (ev->top >= ev->capacity) {
        int16_t cap =
            static_cast<int16_t>(ev->capacity ? ev->capacity + 32 : std::max(tree_depth(ev->tree), 1) + 32);
        if (cap < ev->capacity) {
            qp_error("Stack overflow [QueryId = %d]", qp_current ? static_cast<int>(qp_current->qid) : 0);
            return false;
        }
        auto *stack = static_cast<QpExprNode **>(qp_run_alloc(static_cast<int>(sizeof(QpExprNode *)) * cap));
        if (!stack)
            return false;
        if (ev->top)
            memcpy(stack, ev->stack, sizeof(QpExprNode *) * ev->top);
        ev->stack = stack;
        ev->capacity = cap;
    }
    ev->stack[ev->top++] = n;
    return true;
}

// Whether a DBView step can still deliver rows.
bool can_deliver(const QpDbView *v) {
    // States 3 and 7 count as able to deliver. A view bound to several company databases also can
    // while the company spec of its first table is in state 3 and still has entries.
    if (v->fetch_state == 3 || v->fetch_state == 7)
        return true;
    if (v->flags & QPW_COMPNR_DEP) {
        const QpCompnrSpec *s = v->tables[0]->compnr_spec;
        return s && s->state == 3 && s->companies && s->companies->nentries;
    }
    return false;
}

// Copies the values of the views' output columns into the block's output row.
void copy_outputs(QpEvalView *ev) {
    // Without a result set or a row buffer there is nowhere to write, so the row is left as it is.
    if (!ev->result || !ev->row)
        return;
    // Maps the state reported by qp_outcol_value to a column state; a state outside 0..4 is
    // treated as 1, a plain value.
    static const uint8_t kStates[5] = {RS_VALUE, RS_VALUE, RS_NULL, RS_UNREF, RS_CLEAR};
    for (int i = 0; i < ev->nout; i++) {
        QpOutCol &c = ev->out[i];
        rds_col &to = ev->result->cols[c.colnr - 1];
        // An output column without a source is the COUNT column: each produced row stores 1 into
        // it.
        if (!c.from) {
            rds_put_long(&to, ev->row, 1); // COUNT: the group functions count
            to.state = RS_VALUE;
            continue;
        }
        int state = 1;
        const unsigned char *bytes = qp_outcol_value(c.from, &state);
        if (!bytes) {
            to.state = RS_NULL;
            continue;
        }
        // Both descriptors get offset 0 because the pointers passed already address the values
        // themselves: bytes for the source, and ev->row + to.offset for the target.
        rds_col from = c.from->set->cols[c.from->colnr - 1];
        from.offset = 0;
        rds_col at = to;
        at.offset = 0;
        rds_convert(&at, ev->row + to.offset, &from, bytes);
        to.state = kStates[state < 0 || state > 4 ? 1 : state];
    }
}

// Pops steps until a DBView step is on top, so that the next qp_eval_next resumes that view. With
// none left, the block is finished (state 4).
void unwind(QpEvalView *ev) {
    while (ev->top > 0) {
        QpExprNode *n = ev->stack[ev->top - 1];
        if (is_dbview(n))
            return;
        ev->top--;
    }
    ev->state = 4;
}

// Chooses how a row enters the result. Grouped sets merge it into its group, and IN sets keep
// unique values. Keyed sets insert in key order unless they are sorted after collection, other
// indexed sets add at the index end, and plain sets append. Returns 0 on success.
int collect_row(QpEvalView *ev) {
    rds *r = ev->result;
    if (!r)
        return 0;
    if (r->group_spec)
        return rds_add_grouped(r, ev->row, 0);
    if (r->flags & RDS_INDEXED) {
        if ((ev->flags & QPE_KIND) == QPE_IN)
            return rds_insert_unique(r, ev->row);
        // A sorted result is ordered once, after collection.
        if (r->keys && !(ev->flags & QPE_SORT))
            return rds_insert_sorted(r, ev->row);
        return rds_insert(r, ev->row, r->nentries, 0);
    }
    return rds_append(r, ev->row);
}

// Sorts the entries of an indexed set by its key list (the index is rewritten).
int sort_result(rds *set) {
    // Unindexed sets, sets without keys and sets with fewer than two entries need no ordering.
    if (!(set->flags & RDS_INDEXED) || !set->keys || set->nentries < 2)
        return 0;
    uint32_t size = static_cast<uint32_t>(rds_entry_size(set));
    // The stored entries in one read: the overflow file is read once, in order.
    std::vector<unsigned char> stored(static_cast<size_t>(set->total) + 1);
    if (set->total && rds_read_bytes(set, 0, stored.data(), set->total) != 0)
        return -1;
    auto entry = [&](uint32_t i) -> const unsigned char * {
        return stored.data() + static_cast<size_t>(static_cast<uint32_t>(set->index[i])) * size;
    };
    // Index values are entry numbers, and entry k occupies bytes k*size up to (k+1)*size, so a
    // value past total is rejected before any compare reads it. Example: with size 16 and total
    // 64, entry 3 ends at 64 and passes, while entry 4 ends at 80 and fails.
    for (uint32_t i = 0; i < set->nentries; i++)
        if ((static_cast<size_t>(static_cast<uint32_t>(set->index[i])) + 1) * size > set->total) {
            qp_illegal(kModule, __LINE__);
            return -1;
        }
    // Sorts positions, not entries, so only the index is rewritten; stable_sort keeps entries with
    // equal keys in collection order.
    std::vector<uint32_t> order(set->nentries);
    for (uint32_t i = 0; i < set->nentries; i++)
        order[i] = i;
    bool reduced = (set->flags & RDS_REDUCED) != 0;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const unsigned char *x = entry(a), *y = entry(b);
        // In a reduced set, the bytes of an entry after row_size are handed to the compare as
        // well.
        return rds_compare(set, x, reduced ? x + set->row_size : nullptr, y,
                           reduced ? y + set->row_size : nullptr, set->keys) < 0;
    });
    // The old index is copied because set->index is overwritten while it is still being read.
    std::vector<int32_t> index(set->index, set->index + set->nentries);
    for (uint32_t i = 0; i < set->nentries; i++)
        set->index[i] = index[order[i]];
    return 0;
}

// One block's rows into its result, then the groups finished.
int collect(QpEvalView *ev) {
    // Drains qp_eval_next, where 0 is a row, 1 is the end and a negative value is an error. Groups
    // are then finished and the set sorted, and the result is rewound for reading.
    for (;;) {
        int r = qp_eval_next(ev);
        if (r < 0)
            return -1;
        if (r == 1)
            break;
        if (collect_row(ev) != 0)
            return -1;
    }
    if (ev->flags & QPE_GROUP)
        if (qp_finish_groups(ev) != 0)
            return -1;
    if (ev->flags & QPE_SORT)
        if (sort_result(ev->result) != 0)
            return -1;
    // Lets qp_fetch_row skip collection on later calls.
    ev->collected = 1;
    rds_rewind(ev->result);
    return 0;
}

// Sends the view's message, with the dictionaries the server misses.
int send_view(QpDbView *v) {
    // Each round sends the view. When the server lists missing dictionaries, they are sent and the
    // view is sent again in the next round.
    for (int attempt = 0; attempt < kMissingTries; attempt++) {
        dbv_missing area{};
        if (dbv_send(v, &area) != 0) {
            // Falls back to 215 when the driver left no error number.
            qp_set_errno(kdb_errno ? kdb_errno : 215);
            return -1;
        }
        if (!area.count)
            return 0;
        if (dbc_send_missing_dds(v->sdr->session, static_cast<int>(area.count), area.entries, -1) != 0) {
            qp_set_errno(kdb_errno ? kdb_errno : 513);
            return -1;
        }
        // The server keeps a view it gave an id: then only the fetch is repeated.
        if (!v->server_id)
            v->send_state = 1;
    }
    qp_set_errno(513);
    return -1;
}

// State 8 is turned into 4 and reported as a failure. Otherwise, under message tracing, the
// received set is dumped.
int view_rows(QpDbView *v, const char *label) {
    if (v->fetch_state == 8) {
        v->fetch_state = 4;
        return -1;
    }
    if (qp_tracing(TT_MESSAGES)) {
        fprintf(stderr, "\n%s", label);
        rds_info(v->out_rds);
    }
    return 0;
}

} // namespace

// A new state starts at 1, so the first qp_eval_next pushes the path from the tree root. It is
// linked into the current query's list of sub-query states.
QpEvalView *qp_eval_view_new(int group) {
    auto *ev = static_cast<QpEvalView *>(qp_run_alloc(sizeof(QpEvalView)));
    (void)group;
    if (ev) {
        ev->state = 1;
        ev->value.kind = QpNullValue;
        if (qp_current) {
            ev->next = qp_current->subquery_states;
            qp_current->subquery_states = ev;
        }
    }
    return ev;
}

// Descends from node, pushing each non-leaf and following its child list. The first ordinary leaf
// is pushed and 0 is returned. At the end-of-query leaf, the outputs are copied, the stack unwound
// to the innermost DBView step and 1 returned. A DBView leaf has its view reset first, so it
// fetches from the start for the current outer rows. Returns -1 when the stack cannot grow.
int qp_push_path(QpEvalView *ev, QpExprNode *node) {
    for (QpExprNode *n = node;;) {
        if (!n) {
            // The path ended without the end-of-query step.
            qp_illegal(kModule, __LINE__);
            copy_outputs(ev);
            unwind(ev);
            return 1;
        }
        if (!(n->flags & QPN_LEAF)) {
            if (!push(ev, n))
                return -1;
            n = n->child.list;
            continue;
        }
        QpCond *c = n->child.cond;
        if (c && c->oper == OpEndQ) {
            copy_outputs(ev);
            unwind(ev);
            return 1;
        }
        if (c && c->oper == OpDBView)
            dbv_reset_view(c->op1.v.view);
        return push(ev, n) ? 0 : -1;
    }
}

// Pops to the innermost step that can produce another value; an alternative of an OR list is
// tried next. The result of a path pushed for an alternative (1: a row is complete).
int backtrack(QpEvalView *ev) {
    // A DBView step that can still deliver stays on top to be evaluated again. Other nodes are
    // popped, and a popped OR or restart node with a next sibling starts that sibling's path. An
    // emptied stack returns 0, and qp_eval_next then ends the block.
    while (ev->top > 0) {
        QpExprNode *n = ev->stack[ev->top - 1];
        if (is_dbview(n) && can_deliver(n->child.cond->op1.v.view))
            return 0;
        ev->top--;
        if ((n->flags & (QPN_OR | QPN_RESTART)) && n->next)
            return qp_push_path(ev, n->next);
    }
    return 0;
}

void qp_backtrack(QpEvalView *ev) { backtrack(ev); }

int qp_eval_next(QpEvalView *ev) {
    // State 4 is finished; any state other than 3 (1 when new, 2 after a reset) starts again from
    // the root.
    if (ev->state == 4)
        return 1;
    if (ev->state != 3) {
        ev->top = 0;
        ev->state = 3;
        int r = qp_push_path(ev, ev->tree);
        if (r != 0)
            return r < 0 ? -1 : 0;
    }
    while (ev->top > 0) {
        QpExprNode *n = ev->stack[ev->top - 1];
        int r;
        // A leaf is evaluated. 0 means it holds, so its next_eval path is pushed; 1 means false or
        // exhausted, so the stack backtracks. Anything else is an error.
        if (n->flags & QPN_LEAF) {
            r = eval_expression(n);
            if (r == 0)
                r = qp_push_path(ev, n->next_eval);
            else if (r == 1)
                r = backtrack(ev);
            else
                return -1;
        } else {
            // A list node on top is popped and its path pushed again from it.
            ev->top--;
            r = qp_push_path(ev, n);
        }
        if (r < 0)
            return -1;
        // count is the number of rows delivered, which qp_fetch_row compares with the limit.
        if (r == 1) {
            ev->count++;
            return 0;
        }
    }
    ev->state = 4;
    return 1;
}

int qp_view_fetch(QpDbView *v) {
    // A session is opened only for a view that has none and is not bound to company databases.
    if (!v->sdr && !(v->flags & QPW_COMPNR_DEP) && dbv_view_session(v) != 0) {
        qp_set_errno(kdb_errno ? kdb_errno : 505);
        return -1;
    }
    // State 2 means a request must be sent. The cap of 1000 rounds ends a view that keeps
    // answering without rows with an illegal-state error.
    for (int round = 0; round < 1000; round++) {
        if (v->fetch_state == 2) {
            if (v->flags & QPW_COMPNR_DEP) {
                int r = dbv_eval_compnr_set(v);
                if (r != 0)
                    return r;
            }
            // Sub-queries feeding the view's message run first, except those already run and
            // marked to run once.
            for (int i = 0; i < v->nsubq; i++) {
                QpOperand value{};
                QpSelect *s = v->subq_results[i]->v.select;
                if (s && s->ev && !((s->ev->flags & QPE_ONCE) && (s->ev->flags & QPE_DONE)) &&
                    qp_subquery_run(s->ev) < 0)
                    return -1;
                (void)value;
            }
            if (v->in_groups && dbv_build_input(v) != 0)
                return -1;
            if (send_view(v) != 0 || view_rows(v, "After fetch(1)\n") != 0)
                return -1;
            if (v->fetch_state == 2)
                continue; // the answer held no rows yet
        }
        // Rows of the current answer are delivered one per call into out_row, with 0 meaning a
        // row.
        if (!rds_at_end(v->out_rds)) {
            int r = rds_next(v->out_rds, v->out_row);
            if (r != 0) {
                qp_set_errno(215);
                qp_error("Rows of view %d do not decode", v->number);
                return -1;
            }
            if (qp_tracing(TT_MESSAGES)) {
                fprintf(stderr, "Table %s stat %d\n", v->tables[0]->name, v->fetch_state);
            }
            return 0;
        }
        // After the last row of a state-7 answer, the view goes back to state 2. A multi-database
        // view that can still deliver sends for the next database; otherwise 1 reports no more
        // rows.
        if (v->fetch_state == 7) {
            v->fetch_state = 2;
            // A view over several databases goes on with the next one.
            if ((v->flags & QPW_COMPNR_DEP) && can_deliver(v))
                continue;
            return 1;
        }
        // Only state 3 asks for another block of the same answer.
        if (v->fetch_state != 3)
            return 1;
        // More rows: the next block.
        rds_reset(v->out_rds, 1);
        if (send_view(v) != 0 || view_rows(v, "After fetch(2)\n") != 0)
            return -1;
        // An empty block with nothing more to follow ends the view.
        if (rds_at_end(v->out_rds) && v->fetch_state != 7 && v->fetch_state != 3)
            return 1;
    }
    qp_illegal(kModule, __LINE__);
    return -1;
}

int qp_subquery_fetch(QpEvalView *ev) {
    if (ev->state == 4)
        return 1;
    return qp_eval_next(ev);
}

// Runs a sub-query from the start and leaves its value in ev->value. EXISTS gives 1 when a row
// exists and 0 otherwise. IN collects a set, a grouped scalar collects and takes its single row,
// and a plain scalar takes the first row, failing if a second follows.
int qp_subquery_run(QpEvalView *ev) {
    qp_reset_view(ev);
    int kind = static_cast<int>(ev->flags & QPE_KIND);
    ev->value.kind = QpNullValue;
    if (ev->result)
        rds_reset(ev->result, 1);
    if (kind == QPE_EXISTS) {
        int r = qp_eval_next(ev);
        if (r < 0)
            return -1;
        ev->value.kind = QpLong;
        ev->value.v.l = r == 0 ? 1 : 0;
    } else if (kind == QPE_IN || (ev->flags & QPE_GROUP)) {
        if (collect(ev) != 0)
            return -1;
        if (kind == QPE_IN) {
            ev->value.kind = QpSet;
            ev->value.v.set = ev->result;
        } else {
            // Zero rows leave the value null.
            if (ev->result->nentries > 1) {
                qp_error("Subquery should return just 1 result");
                return -1;
            }
            if (ev->result->nentries == 1 && rds_next(ev->result, ev->row) == 0)
                qp_outcol_operand(&ev->out[0], &ev->value, nullptr);
        }
    } else {
        int r = qp_eval_next(ev);
        if (r < 0)
            return -1;
        if (r == 0) {
            QpValueBuf buffer;
            QpOperand v{};
            copy_outputs(ev);
            if (qp_outcol_operand(&ev->out[0], &v, &buffer) < 0)
                return -1;
            // The value outlives the buffer.
            if (v.kind == QpString) {
                size_t n = strlen(v.v.s);
                ev->text = static_cast<char *>(qp_run_alloc(static_cast<int>(n + 1)));
                if (!ev->text)
                    return -1;
                memcpy(ev->text, v.v.s, n + 1);
                v.v.s = ev->text;
            } else if (v.kind == QpDouble) {
                ev->dbl = *v.v.d;
                v.v.d = &ev->dbl;
            }
            ev->value = v;
            if (qp_eval_next(ev) == 0) {
                qp_error("Subquery should return just 1 result");
                return -1;
            }
        }
    }
    // A sub-query whose select is not QPS_OUTER is marked ONCE, so qp_view_fetch does not run it
    // again once it is DONE.
    ev->flags |= QPE_DONE;
    if (!(ev->select && (ev->select->flags & QPS_OUTER)))
        ev->flags |= QPE_ONCE;
    return 0;
}

// Finishes a collected grouped set. A COUNT-only block with no rows gets one zero row. With AVG or
// HAVING, each entry is read back: AVG columns are divided by the COUNT column, entries failing
// HAVING are deleted, and the set is compacted.
int qp_finish_groups(QpEvalView *ev) {
    rds *set = ev->result;
    if (!set)
        return 0;
    const QpOutCol *count = nullptr;
    bool only_count = true, avg = false;
    for (int i = 0; i < ev->nout; i++) {
        const QpOutCol &c = ev->out[i];
        // The first COUNT column is the divisor for every AVG column.
        if (c.function == FN_COUNT && !count)
            count = &c;
        if (c.function != FN_COUNT)
            only_count = false;
        if (c.function == FN_AVGL || c.function == FN_AVGD)
            avg = true;
    }
    if (!set->nentries && only_count) {
        // COUNT of nothing is 0.
        memset(ev->row, 0, set->row_size);
        for (int i = 0; i < set->ncols; i++)
            set->cols[i].state = RS_VALUE;
        return rds_insert(set, ev->row, 0, 0);
    }
    if (!avg && !ev->having)
        return 0;
    rds_rewind(set);
    for (uint32_t i = 0; i < set->nentries; i++) {
        set->pos = i;
        if (rds_next(set, ev->row) != 0)
            return -1;
        // Example: a total of 10 over a count of 4 gives 2 for FN_AVGL (integer division) and 2.5
        // for FN_AVGD; a zero count gives 0.
        if (avg && count) {
            int32_t n = rds_get_long(&set->cols[count->colnr - 1], ev->row);
            for (int k = 0; k < ev->nout; k++) {
                const QpOutCol &c = ev->out[k];
                const rds_col *col = &set->cols[c.colnr - 1];
                if (c.function == FN_AVGL)
                    rds_put_long(col, ev->row, n ? rds_get_long(col, ev->row) / n : 0);
                else if (c.function == FN_AVGD)
                    rds_put_double(col, ev->row, n ? rds_get_double(col, ev->row) / n : 0);
                else if (c.function == FN_AVGL || c.function == FN_AVGD)
                    fprintf(stderr, "Illegal type %d for AVG\n", col->type);
            }
            // Stores the averaged row back at entry i.
            if (rds_insert(set, ev->row, i, 1) != 0)
                return -1;
        }
        if (ev->having) {
            int r = qp_eval_tree(ev->having);
            if (r < 0)
                return -1;
            // 1 from the HAVING tree means the condition is false, so the entry is marked and
            // later removed by rds_compact.
            if (r == 1)
                rds_mark_deleted(set, i);
        }
    }
    rds_compact(set);
    rds_rewind(set);
    return 0;
}

// State 2 makes the next qp_eval_next start again from the root. Unless QPE_KEEP_VIEWS is set,
// DBView steps among the root's direct children go back to state 2 with their output sets cleared.
void qp_reset_view(QpEvalView *ev) {
    ev->state = 2;
    ev->top = 0;
    ev->collected = 0;
    ev->count = 0;
    if (ev->flags & QPE_KEEP_VIEWS)
        return;
    for (QpExprNode *n = ev->tree ? ev->tree->child.list : nullptr; n; n = n->next)
        if (is_dbview(n)) {
            QpDbView *v = n->child.cond->op1.v.view;
            if (v->fetch_state != 2) {
                v->fetch_state = 2;
                if (v->out_rds)
                    rds_reset(v->out_rds, 1);
            }
        }
}

int qp_view_session(QpDbView *v) {
    if (v->flags & QPW_COMPNR_DEP)
        return 0;
    if (v->sdr)
        return 0;
    return dbv_view_session(v);
}

// Selects flagged QPS_NO_OUTER lose QPS_OUTER, so qp_subquery_run marks them to run once.
void qp_break_marks(QpQuery *q) {
    for (QpSelect *s = q->selects; s; s = s->next)
        if (s->flags & QPS_NO_OUTER)
            s->flags &= ~static_cast<uint32_t>(QPS_OUTER);
}

// A straight block yields rows as they are evaluated, limited by its row count. Other kinds are
// collected first and read from the result, limited by the read position. Returns 0 for a row, 1
// at the end and -1 on error.
int qp_fetch_row(QpQuery *q) {
    QpEvalView *ev = q->selects ? q->selects->ev : nullptr;
    if (!ev)
        return -1;
    if ((ev->flags & QPE_KIND) == QPE_STRAIGHT) {
        if (ev->limit && ev->count >= ev->limit)
            return 1;
        return qp_eval_next(ev);
    }
    if (!ev->collected && collect(ev) != 0)
        return -1;
    // The collected rows are counted as they are delivered.
    if (ev->limit && ev->result->pos >= static_cast<uint32_t>(ev->limit))
        return 1;
    int r = rds_next(ev->result, ev->row);
    return r < 0 ? -1 : r;
}
