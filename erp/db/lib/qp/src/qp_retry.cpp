// Retry points: the condition that resumes an ordered query behind the last row it delivered.
// The values of that row are kept in slots that the condition reads as bound values.
#include "qp_int.h"

namespace {

// Looks the item up among the select's retry slots and creates a slot at the head of the list when
// none exists, so each item has one slot however often ORDER BY names it. A string slot starts as
// an empty string and a double slot gets its own QpDoubleVal. Returns null when the slot cannot be
// allocated.
QpRetrySlot *slot_of(QpSelect *s, QpSelItem *item) {
    for (QpRetrySlot *r = s->retry.slots; r; r = r->next)
        if (r->item == item)
            return r;
    auto *r = qp_new<QpRetrySlot>();
    if (!r)
        return nullptr;
    r->item = item;
    r->value.kind = kdbtype_to_qpctype(item->type);
    if (r->value.kind == QpString)
        r->value.v.s = "";
    else if (r->value.kind == QpDouble)
        r->value.v.d = qp_new<QpDoubleVal>();
    r->next = s->retry.slots;
    s->retry.slots = r;
    return r;
}

// Builds the leaf "column oper slot". The slot is bound by pointer, so the condition compares
// against whatever row value the slot holds when it is evaluated. Returns null for an item that
// has no column.
QpExprNode *compare(QpSelItem *item, QpRetrySlot *slot, uint32_t oper) {
    auto *c = qp_new<QpCond>();
    if (!c || !item->column)
        return nullptr;
    c->op1.kind = QpcCol;
    c->op1.v.col = item->column;
    c->op2.kind = BindVar;
    c->op2.v.p = slot;
    c->oper = oper;
    return qp_leaf(c);
}

// Links node at the tail of the list's next chain and returns the head; an empty list becomes node
// itself.
QpExprNode *append(QpExprNode *list, QpExprNode *node) {
    if (!list)
        return node;
    QpExprNode *l = list;
    while (l->next)
        l = l->next;
    l->next = node;
    return list;
}

} // namespace

void qp_make_retry(QpSelect *s, int inclusive) {
    if (!s || !s->order_by)
        return;
    if (s->group_by) {
        qp_error("Generating RetryPoint Condition not yet implemented for GROUP BY");
        return;
    }
    s->flags |= QPS_RETRY;
    if (inclusive)
        s->flags |= QPS_RETRY_LAST;
    // One alternative per ORDER BY entry: that entry beyond its slot, the earlier ones equal.
    QpExprNode *alternatives = nullptr;
    int groups = 0;
    for (QpOrderItem *o = s->order_by; o; o = o->next) {
        QpRetrySlot *slot = slot_of(s, o->item);
        if (!slot)
            return;
        // For ORDER BY a, b DESC the loop builds a > A for the first entry and b < B AND a = A for
        // the second. Inclusive turns the strict operators into >= and <=.
        uint32_t oper = o->descending ? (inclusive ? OpLe : OpLt) : (inclusive ? OpGe : OpGt);
        QpExprNode *term = compare(o->item, slot, oper);
        if (!term)
            return;
        for (QpOrderItem *e = s->order_by; e != o; e = e->next) {
            QpExprNode *eq = compare(e->item, slot_of(s, e->item), OpEq);
            if (!eq)
                return;
            term = append(term, eq);
        }
        QpExprNode *alt = term;
        // A lone comparison is its own alternative; two or more become the child list of a new
        // node.
        if (term->next) {
            alt = qp_new_node(0);
            if (!alt)
                return;
            alt->child.list = term;
        }
        alt->flags = static_cast<uint8_t>((alt->flags & ~(QPN_AND | QPN_OR)) | QPN_OR);
        alternatives = append(alternatives, alt);
        groups++;
    }
    QpExprNode *top = alternatives;
    if (groups > 1) {
        top = qp_new_node(0);
        if (!top)
            return;
        top->child.list = alternatives;
    }
    top->flags = static_cast<uint8_t>((top->flags & ~(QPN_AND | QPN_OR)) | QPN_AND);
    // The block's own WHERE elements follow in the top-level AND list.
    QpExprNode *where = s->where;
    // A WHERE already marked AND is chained after the top node as it stands; any other WHERE is
    // wrapped first, so it joins the list as one element.
    if (where && (where->flags & QPN_AND)) {
        top->next = where;
    } else if (where) {
        QpExprNode *w = qp_wrap_node(where, 0);
        top->next = w;
    }
    s->retry.tree = top;
    if (Qpc_top && Qpc_top->selects == s)
        Qpc_top->retry_tree = top;
    if (qp_tracing(TT_ERRORS)) {
        fprintf(stderr, "After Generate...\n");
        fprintf(stderr, "1. Original part\n");
        qp_dump_expr(s->where, 1);
        fprintf(stderr, "2. Generated part\n");
        qp_dump_expr(top, 1);
    }
}
