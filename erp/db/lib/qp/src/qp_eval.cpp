// Expression evaluation: the conditions that no database view evaluates, HAVING on client-side
// groups, sub-query predicates and company-number steps, evaluated against the current rows. Holds
// the comparison of numbers (rounded to the decimals that count) and of strings (by the sort
// values of the character set), arithmetic with division and remainder by zero, sets and company
// texts.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_isutl.h"
#include "al_tss.h"
#include "tss_locale.h"
#include "yy_exp.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Module name passed to qp_illegal, and printed in the fallback message of eval_expression.
const char *const kModule = "QP_EVAL";

// Comparison traces go to stderr only while error tracing (TT_ERRORS) is on.
bool cmp_traced() { return qp_tracing(TT_ERRORS); }

// The next character of a TSS text: its sort value (0 at the end), and the text advanced.
uint32_t next_char(const unsigned char *&p, const unsigned char *end, const char *function) {
    // The end of the range and a NUL byte both end the text, so a field stops at its first NUL
    // even when its range is longer.
    if (p >= end || !*p)
        return 0;
    if (*p != TSS_ESCAPE) {
        return tss_sort_value(*p++);
    }
    // The escape byte is the first of the character's four bytes.
    if (end - p < 4 || !p[1] || !p[2] || !p[3]) {
        // A truncated escape sequence (fewer than four bytes left, or a NUL among them) is
        // reported and the rest of the text is skipped, so the caller sees the text end here.
        tss_error(function, 2, 40);
        p = end;
        return 0;
    }
    // The four bytes are joined most significant first into one code, and that code's sort value
    // is what gets compared.
    uint32_t code = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    p += 4;
    return tss_sort_value(code);
}

// True when everything from p up to end or the first NUL is a space; an empty range counts as
// blanks.
bool only_blanks(const unsigned char *p, const unsigned char *end) {
    for (; p < end && *p; p++)
        if (*p != ' ')
            return false;
    return true;
}

// Three-way comparison by sort value, character by character. When one text ends, the other still
// counts as equal if only blanks remain. So "AB" against "AB  " gives 0, and "AB" against "ABC"
// gives -1.
int strcmp_range(const char *a, const char *b, size_t na, size_t nb, const char *function) {
    const auto *p = reinterpret_cast<const unsigned char *>(a),
               *q = reinterpret_cast<const unsigned char *>(b);
    const unsigned char *pe = p + na, *qe = q + nb;
    for (;;) {
        // The start of each character is saved before reading, so that only_blanks checks the
        // remainder from the character just read, including it.
        const unsigned char *ps = p, *qs = q;
        uint32_t x = next_char(p, pe, function), y = next_char(q, qe, function);
        if (!x || !y) {
            if (!x && !y)
                return 0;
            if (!x)
                return only_blanks(qs, qe) ? 0 : -1;
            return only_blanks(ps, pe) ? 0 : 1;
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
}

bool is_combined(const QpOperand *o) { return o->kind == QpcCombined || o->kind == QpcCombCol; }

// A QpcCombined operand holds its cells directly. A QpcCombCol operand reaches them through comb,
// and gives null when comb is missing.
QpCombCell *cells_of(const QpOperand *o) {
    if (o->kind == QpcCombined)
        return o->v.cells;
    return o->v.comb ? o->v.comb->parts : nullptr;
}

// Decides whether a part-by-part comparison moves on to the next part. The E-operators continue
// while each part still satisfies them; every other operator continues only while the parts are
// equal. The part where this is false decides the result.
bool goes_on(uint32_t oper, int c) {
    switch (oper) {
    case OpEGt:
        return c > 0;
    case OpEGe:
    case OpInrange:
    case OpNotInrange:
        return c >= 0;
    case OpELt:
        return c < 0;
    case OpELe:
        return c <= 0;
    default:
        return c == 0;
    }
}

// Maps a three-way result to 1 (holds) or 0 (fails). Between and Inrange use c >= 0 and their
// negations use c < 0, because eval_expression applies them to both bounds and negates c for the
// upper one. An unknown operator is reported and gives -1.
int result_of(uint32_t oper, int c) {
    switch (oper) {
    case OpEq:
    case OpRefSkip:
    case OpRefClear:
    case OpRefSetunref:
    case OpRefClrunref:
        return c == 0;
    case OpNe:
        return c != 0;
    case OpGt:
    case OpEGt:
        return c > 0;
    case OpGe:
    case OpEGe:
    case OpBetween:
    case OpInrange:
        return c >= 0;
    case OpLt:
    case OpELt:
    case OpNotBetween:
    case OpNotInrange:
        return c < 0;
    case OpLe:
    case OpELe:
        return c <= 0;
    default:
        qp_illegal(kModule, __LINE__);
        return -1;
    }
}

// True for a constant string or number, or a sub-expression built only from constants. A range is
// never constant, and a missing right operand (kind 0) is allowed.
bool literal(const QpOperand *o) {
    switch (o->kind) {
    case QpString:
    case QpLong:
    case QpDouble:
        return true;
    case QpSubexpr:
        return o->v.arith && o->v.arith->oper != ArRange && literal(&o->v.arith->left) &&
               (!o->v.arith->right.kind || literal(&o->v.arith->right));
    default:
        return false;
    }
}

// A copy of a value in the query's memory.
QpOperand *keep_value(const QpOperand *v) {
    // Text and double results point into the evaluation buffer that the caller reuses, so those
    // two kinds get their own storage here. A failed allocation gives null.
    auto *o = qp_new<QpOperand>();
    if (!o)
        return nullptr;
    *o = *v;
    if (v->kind == QpString)
        o->v.s = qp_strdup(v->v.s);
    else if (v->kind == QpDouble && v->v.d) {
        o->v.d = qp_new<QpDoubleVal>();
        if (o->v.d)
            *o->v.d = *v->v.d;
    }
    return o;
}

// The value of a sub-query run on the client.
int subquery_value(QpSelect *s, QpOperand *result) {
    // The sub-query is run again unless it is flagged to run once (QPE_ONCE) and has already run
    // (QPE_DONE); the value it stored is then handed back.
    QpEvalView *ev = s ? s->ev : nullptr;
    if (!ev) {
        qp_illegal(kModule, __LINE__);
        return -1;
    }
    if (!((ev->flags & QPE_ONCE) && (ev->flags & QPE_DONE))) {
        if (qp_subquery_run(ev) < 0)
            return -1;
    }
    *result = ev->value;
    return result->kind == QpNullValue && (ev->flags & QPE_KIND) == QPE_SCALAR ? 0 : 0;
}

// The company number of a table's current row.
int32_t table_company(QpTable *t) {
    // Takes the first output column of the table's view that is flagged compnr, belongs to this
    // table and has a present value (state 1). Its two bytes are read as a signed big-endian
    // number, so 0x01,0x2C gives 300. Otherwise the current query's company is used, or 0 when
    // there is no current query.
    if (t && t->view) {
        for (int i = 0; i < t->view->nout; i++) {
            const QpOutCol &c = t->view->out[i];
            if (c.compnr && c.table == t) {
                int state = 1;
                const unsigned char *b = qp_outcol_value(&c, &state);
                if (b && state == 1)
                    return static_cast<int16_t>((b[0] << 8) | b[1]);
            }
        }
    }
    return qp_current ? qp_current->company : 0;
}

} // namespace

// A null argument counts as empty text; both strings are compared up to their NULs.
int qp_strcmp(const char *a, const char *b) {
    const char *x = a ? a : "", *y = b ? b : "";
    return strcmp_range(x, y, strlen(x), strlen(y), "qp_strcmp");
}

// Both texts are limited to n bytes, and a NUL ends them sooner. A negative n gives empty ranges,
// which compare equal.
int qp_strcmp_len(const char *a, const char *b, int n) {
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    return strcmp_range(a ? a : "", b ? b : "", len, len, "qp_strcmp_len");
}

// Two strings are compared by sort value and two longs exactly. Any other pair of numbers is
// compared as doubles by qp_cmp_rounded, at the smaller of the two digit counts that get_dbl_value
// reports (6 when none is reported). Any other pairing is reported and counts as equal.
int do_compare(const QpOperand *a, const QpOperand *b) {
    if (a->kind == QpString && b->kind == QpString) {
        int r = qp_strcmp(a->v.s, b->v.s);
        if (cmp_traced())
            fprintf(stderr, "CmpStr '%s' and '%s' ret %d\n", a->v.s, b->v.s, r);
        return r;
    }
    if (a->kind == QpLong && b->kind == QpLong) {
        int r = a->v.l < b->v.l ? -1 : a->v.l > b->v.l ? 1 : 0;
        if (cmp_traced())
            fprintf(stderr, "CmpLng %d and %d ret %d\n", a->v.l, b->v.l, r);
        return r;
    }
    if ((a->kind == QpLong || a->kind == QpDouble) && (b->kind == QpLong || b->kind == QpDouble)) {
        int da = 6, db = 6;
        double x = get_dbl_value(a, &da), y = get_dbl_value(b, &db);
        int digits = std::min(da, db);
        int r = qp_cmp_rounded(digits, x, y);
        if (cmp_traced())
            fprintf(stderr, "CmpDbl %f and %f diga %d ret %d\n", x, y, digits, r);
        return r;
    }
    fprintf(stderr, "Illegal type in do_compare %d\n",
            static_cast<int>(a->kind == QpString ? b->kind : a->kind));
    return 0;
}

// Returns 1 when the comparison holds, 0 when it fails, and -1 when an operand cannot be
// evaluated. A nonzero reversed negates the three-way result; eval_expression uses this for a
// range's upper bound.
int qp_compare(QpOperand *a, QpOperand *b, uint32_t oper, int reversed) {
    int c = 0;
    if (is_combined(a)) {
        QpCombCell *x = cells_of(a);
        QpCombCell *y = is_combined(b) ? cells_of(b) : nullptr;
        // Example: (1,5) > (1,3). The first parts give 0, so the loop goes on; the second parts
        // give 1, which stops it, and result_of(OpGt, 1) is 1.
        for (; x && y; x = x->next, y = y->next) {
            QpValueBuf bx, by;
            QpOperand vx{}, vy{};
            if (qp_eval_operand(&vx, &x->op, &bx) < 0 || qp_eval_operand(&vy, &y->op, &by) < 0)
                return -1;
            // A NULL part makes every operator fail except OpNe, which holds.
            if (vx.kind == QpNullValue || vy.kind == QpNullValue)
                return oper == OpNe ? 1 : 0;
            c = do_compare(&vx, &vy);
            if (reversed)
                c = -c;
            if (!goes_on(oper, c))
                break;
        }
        return result_of(oper, c);
    }
    QpValueBuf ba, bb;
    QpOperand va{}, vb{};
    if (qp_eval_operand(&va, a, &ba) < 0 || qp_eval_operand(&vb, b, &bb) < 0)
        return -1;
    // A value of kind 0 is treated like NULL.
    if (va.kind == QpNullValue || vb.kind == QpNullValue || !va.kind || !vb.kind)
        return oper == OpNe ? 1 : 0;
    c = do_compare(&va, &vb);
    if (reversed)
        c = -c;
    return result_of(oper, c);
}

// Looks for the value in the set's first column and returns 1 when it is found, otherwise 0. A
// null set, or one without columns, gives 0. The read position is saved and restored at the end,
// so the scan does not disturb a caller that is walking the set.
int qp_set_member(rds *set, const QpOperand *value) {
    if (!set || !set->ncols)
        return 0;
    const rds_col &c = set->cols[0];
    std::vector<unsigned char> row(set->row_size + 1);
    uint32_t pos = set->pos;
    rds_rewind(set);
    int found = 0;
    int width = rds_value_size(&c);
    switch (value->kind) {
    case QpString: {
        size_t n = strlen(value->v.s ? value->v.s : "");
        // A text longer than the column cannot match. A column value matches when it starts with
        // the text and is blank after it: "AB" matches "AB  " in width 4 but not "ABC ". Bytes are
        // compared here, not sort values.
        if (static_cast<int>(n) > width)
            break;
        while (!found && rds_next(set, row.data()) == 0) {
            const unsigned char *e = row.data() + c.offset;
            if (memcmp(e, value->v.s, n) == 0 && only_blanks(e + n, e + width))
                found = 1;
        }
        break;
    }
    case QpLong:
        while (!found && rds_next(set, row.data()) == 0) {
            int32_t e = rds_get_long(&c, row.data());
            found = e == value->v.l;
            if (cmp_traced())
                fprintf(stderr, "CmpLongSet: %d %d ret %d\n", value->v.l, e, found);
        }
        break;
    case QpDouble: {
        // Doubles are compared at the searched value's own digit count, or 6 when it has none.
        int digits = value->v.d ? value->v.d->digits : 6;
        while (!found && rds_next(set, row.data()) == 0)
            found = qp_cmp_rounded(digits, rds_get_double(&c, row.data()),
                                   value->v.d ? value->v.d->value : 0) == 0;
        break;
    }
    default:
        fprintf(stderr, "Unexpected type %d in SET\n", static_cast<int>(value->kind));
        break;
    }
    set->pos = pos;
    return found;
}

// The text must be three-digit numbers separated by commas, as in "001,017,250". Returns 0 at the
// first match, 1 when none matches, and -1 with an error for a malformed entry. Entries after a
// match are never checked, so company 1 with "001,xx" gives 0, while null or empty text is an
// error.
int qp_compnr_in_text(int company, const char *text) {
    const char *s = text ? text : "";
    for (;;) {
        if (!(isdigit(static_cast<unsigned char>(s[0])) && isdigit(static_cast<unsigned char>(s[1])) &&
              isdigit(static_cast<unsigned char>(s[2]))) ||
            (s[3] != ',' && s[3] != '\0')) {
            qp_error("Incorrect format for companynr specification");
            return -1;
        }
        int c = (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
        if (cmp_traced())
            fprintf(stderr, "CmpComp %d and %d\n", company, c);
        if (c == company)
            return 0;
        if (!s[3])
            return 1;
        s += 4;
    }
}

// On first use a set with one 4-byte long column is created; later calls empty the existing set
// instead. qp_compnr_values then fills it from a copy of the term whose operand is this text and
// whose next link is cleared, so only this text is read.
int qp_parse_compnr_text(QpCompnrTerm *term, const char *text, int keep) {
    if (!term->set) {
        rds_col c{};
        c.type = RT_LONG;
        c.size = 4;
        c.depth = 1;
        term->set = rds_create(4, 4, 1, &c, qp_current ? qp_current->group : 0, RDS_PLAIN | RDS_KEEP);
        if (!term->set)
            return -1;
    } else {
        rds_reset(term->set, 1);
    }
    QpCompnrTerm one = *term;
    one.next = nullptr;
    one.operand.kind = QpString;
    one.operand.v.s = text;
    if (qp_compnr_values(term->set, &one) != 0)
        return -1;
    if (keep)
        term->keep = 1;
    return 0;
}

int qp_eval_subexpr(QpArith *a, QpOperand *result, QpValueBuf *buffer) {
    // A constant sub-expression that was evaluated before answers from its kept copy.
    if (a->cached) {
        *result = *a->cached;
        return 0;
    }
    switch (a->oper) {
    case ArParen:
        return qp_eval_operand(result, &a->left, buffer);
    case ArRange:
        fprintf(stderr, "Unimplemented operator type %d in subexpr\n", a->oper);
        return -1;
    case ArIndex:
        break;
    default:
        break;
    }
    // Text and double results point into the caller's buffer, so they stay valid only while that
    // buffer is neither dropped nor reused.
    QpValueBuf bl, br;
    QpOperand l{}, r{};
    if (a->oper == ArIndex) {
        // (,,): an array's element (or a string's start) from 1, then the start inside the element,
        // ;n the length; an empty text or 0 outside the value.
        auto index = [&](QpOperand *o) -> int32_t {
            // A missing index part, an evaluation failure or a non-numeric value all count as 0.
            if (!o->kind)
                return 0;
            QpValueBuf b;
            QpOperand v{};
            if (qp_eval_operand(&v, o, &b) < 0 || (v.kind != QpLong && v.kind != QpDouble))
                return 0;
            return get_long_value(&v);
        };
        int32_t first = index(&a->right), second = index(&a->index2), length = index(&a->size);
        const QpOperand *base = &a->left;
        const dd_column *d = base->kind == QpcCol && base->v.col ? base->v.col->dd : nullptr;
        // For an array column (depth > 1) each element is length/depth bytes. With length 30 and
        // depth 3, first = 2 selects bytes 10 to 19.
        if (d && d->depth > 1) {
            QpOutCol *out = base->v.col->table && base->v.col->table->view
                                ? qp_view_output(base->v.col->table->view, base->v.col, 0)
                                : nullptr;
            int state = 1;
            const unsigned char *bytes = out ? qp_outcol_value(out, &state) : nullptr;
            if (!bytes)
                return -1;
            int one = d->length / d->depth;
            bool text = d->type == DD_STRING || d->type == DD_MBSTRING;
            // An element outside 1..depth, or a column value that is not present, gives empty text
            // for a text column and 0 otherwise.
            if (first < 1 || first > d->depth || state != 1) {
                result->kind = text ? QpString : QpLong;
                if (text)
                    result->v.s = "";
                else
                    result->v.l = 0;
                return 0;
            }
            if (kdbcol_to_iqcol(bytes + (first - 1) * one, d->type, text ? one : -1,
                                text ? static_cast<void *>(buffer->text) : static_cast<void *>(&buffer->dbl),
                                0, &l) != 0)
                return -1;
            // Once an element is chosen, the second index becomes the start position inside that
            // element.
            first = second;
        } else if (qp_eval_operand(&l, &a->left, buffer) < 0) {
            return -1;
        }
        if (l.kind != QpString) {
            *result = l;
            // A value that is not a string is returned as it is, except that a long with a start
            // position beyond 1 becomes 0.
            if (first > 1 && l.kind == QpLong)
                result->v.l = 0;
            return 0;
        }
        size_t n = strlen(l.v.s);
        // Example: "ABCDE" with start 2 and length 3 gives "BCD". A start past the end gives empty
        // text, a length of 0 or less keeps the rest, and the result is cut to fit buffer->text.
        size_t start = first < 1 ? 0 : static_cast<size_t>(first - 1);
        std::string part = start < n ? std::string(l.v.s + start) : std::string();
        if (length > 0 && part.size() > static_cast<size_t>(length))
            part.resize(static_cast<size_t>(length));
        size_t k = std::min(part.size(), sizeof buffer->text - 1);
        // memmove lets the source text lie inside buffer->text itself.
        memmove(buffer->text, part.data(), k);
        buffer->text[k] = '\0';
        result->kind = QpString;
        result->v.s = buffer->text;
        return 0;
    }
    if (qp_eval_operand(&l, &a->left, &bl) < 0 || qp_eval_operand(&r, &a->right, &br) < 0)
        return -1;
    // A NULL on either side makes the result NULL.
    if (l.kind == QpNullValue || r.kind == QpNullValue) {
        result->kind = QpNullValue;
        return 0;
    }
    if (a->oper == ArConcat) {
        if (l.kind != QpString || r.kind != QpString) {
            fprintf(stderr, "Expected string type\n");
            return -1;
        }
        // The joined text is cut to the size of buffer->text.
        std::string s = std::string(l.v.s) + r.v.s;
        size_t k = std::min(s.size(), sizeof buffer->text - 1);
        memcpy(buffer->text, s.data(), k);
        buffer->text[k] = '\0';
        result->kind = QpString;
        result->v.s = buffer->text;
    } else if (l.kind == QpLong && r.kind == QpLong && a->oper != ArDiv) {
        // Long arithmetic other than division is done in unsigned 32 bits, so overflow wraps:
        // INT32_MAX + 1 gives INT32_MIN. Division always takes the double path below, so 7 / 2
        // gives 3.5.
        uint32_t x = static_cast<uint32_t>(l.v.l), y = static_cast<uint32_t>(r.v.l);
        result->kind = QpLong;
        switch (a->oper) {
        case ArAdd:
            result->v.l = static_cast<int32_t>(x + y);
            break;
        case ArSub:
            result->v.l = static_cast<int32_t>(x - y);
            break;
        case ArMul:
            result->v.l = static_cast<int32_t>(x * y);
            break;
        case ArMod:
            if (r.v.l == 0) {
                qp_error("Modulo 0 in expression");
                return -1;
            }
            // The smallest integer by -1 has no 32-bit quotient: its remainder is 0.
            result->v.l = l.v.l == INT32_MIN && r.v.l == -1 ? 0 : l.v.l % r.v.l;
            break;
        default:
            qp_illegal(kModule, __LINE__);
            return -1;
        }
    } else if ((l.kind == QpLong || l.kind == QpDouble) && (r.kind == QpLong || r.kind == QpDouble)) {
        int dl = 6, dr = 6;
        double x = get_dbl_value(&l, &dl), y = get_dbl_value(&r, &dr), v = 0;
        switch (a->oper) {
        case ArAdd:
            v = x + y;
            break;
        case ArSub:
            v = x - y;
            break;
        case ArMul:
            v = x * y;
            break;
        case ArDiv:
            if (y == 0) {
                qp_error("Divide by 0 in expression");
                return -1;
            }
            v = x / y;
            break;
        case ArMod: {
            // Both operands are truncated before the remainder is taken, so 7.9 mod 2.5 gives
            // fmod(7, 2) = 1.
            double xi = std::trunc(x), yi = std::trunc(y);
            if (yi == 0) {
                qp_error("Modulo 0 in expression");
                return -1;
            }
            v = std::fmod(xi, yi);
            break;
        }
        default:
            qp_illegal(kModule, __LINE__);
            return -1;
        }
        buffer->dbl.value = v;
        // The result keeps the smaller digit count of the two operands, so it is rounded like the
        // less precise one.
        buffer->dbl.digits = static_cast<uint8_t>(std::min(dl, dr));
        buffer->dbl.rounded = 1;
        result->kind = QpDouble;
        result->v.d = &buffer->dbl;
    } else {
        fprintf(stderr, "Illegal type in do_compare %d\n", static_cast<int>(l.kind));
        return -1;
    }
    // A sub-expression of literals is constant: its value is kept.
    if (literal(&a->left) && literal(&a->right))
        a->cached = keep_value(result);
    return 0;
}

// Returns 0 with a value, -1 on error, and 1 when a sub-query's value is NULL. Constants, sets and
// combined operands are copied as they are; qp_compare evaluates combined operands part by part.
// Text and double results may point into buffer.
int qp_eval_operand(QpOperand *result, QpOperand *o, QpValueBuf *buffer) {
    switch (o->kind) {
    case QpString:
    case QpLong:
    case QpDouble:
    case QpSet:
    case QpNullValue:
    case QpcCombined:
    case QpcCombCol:
        *result = *o;
        return 0;
    case QpEnum:
        result->kind = QpLong;
        // An enum operand becomes its numeric value, or 0 when it has none.
        result->v.l = o->v.en ? o->v.en->value : 0;
        return 0;
    case BindVar: {
        auto *slot = static_cast<QpRetrySlot *>(o->v.p);
        if (!slot)
            return -1;
        *result = slot->value;
        return 0;
    }
    case QpSubexpr:
        return o->v.arith ? qp_eval_subexpr(o->v.arith, result, buffer) : -1;
    case QpcCol: {
        QpColumn *c = o->v.col;
        QpOutCol *out = c && c->table && c->table->view ? qp_view_output(c->table->view, c, 0) : nullptr;
        if (!out) {
            qp_illegal(kModule, __LINE__);
            return -1;
        }
        return qp_outcol_operand(out, result, buffer);
    }
    case QpcHaving: {
        QpAggregate *a = o->v.aggr;
        if (!a || !a->output) {
            qp_illegal(kModule, __LINE__);
            return -1;
        }
        return qp_outcol_operand(a->output, result, buffer);
    }
    case QpcHostvar:
        // A host variable that is missing or has no value evaluates to NULL.
        if (!o->v.hv || !o->v.hv->value.kind) {
            result->kind = QpNullValue;
            return 0;
        }
        *result = o->v.hv->value;
        return 0;
    case QpcCompnrTbl:
        result->kind = QpLong;
        result->v.l = table_company(o->v.table);
        return 0;
    case QpCompnrOper:
        // A company-number term evaluates to its own operand.
        return o->v.term ? qp_eval_operand(result, &o->v.term->operand, buffer) : -1;
    case QpcSubquery:
    case QpcSubqView: {
        int r = subquery_value(o->v.select, result);
        if (r < 0)
            return -1;
        if (result->kind == QpNullValue)
            return 1;
        return 0;
    }
    default:
        fprintf(stderr, "Old->type %d not yet implemented\n", static_cast<int>(o->kind));
        return -1;
    }
}

// Returns 0 when the condition holds, 1 when it fails and -1 on error, which is the reverse of
// qp_compare's 1/0. Every branch below converts to this convention.
int eval_expression(QpExprNode *leaf) {
    QpCond *c = leaf->child.cond;
    if (!c)
        return -1;
    if (qp_tracing(TT_EVAL) && c->oper != OpDBView) {
        fprintf(stderr, "Eval condition [%d] %s\n", leaf->index, qp_code_name(c->oper));
    }
    switch (c->oper) {
    case OpEq:
    case OpNe:
    case OpGt:
    case OpGe:
    case OpLt:
    case OpLe:
    case OpEGt:
    case OpEGe:
    case OpELt:
    case OpELe:
    case OpRefSkip:
    case OpRefClear:
    case OpRefSetunref:
    case OpRefClrunref: {
        int r = qp_compare(&c->op1, &c->op2, c->oper, 0);
        return r < 0 ? -1 : r ? 0 : 1;
    }
    case OpLike:
    case OpNotLike: {
        QpValueBuf ba, bb;
        QpOperand a{}, b{};
        if (qp_eval_operand(&a, &c->op1, &ba) < 0 || qp_eval_operand(&b, &c->op2, &bb) < 0)
            return -1;
        // A NULL value fails LIKE and satisfies NOT LIKE.
        if (a.kind == QpNullValue)
            return c->oper == OpLike ? 1 : 0;
        if (a.kind != QpString || b.kind != QpString)
            return -1;
        char code[4096];
        code[0] = '\0';
        // The pattern is compiled into a 4096-byte local buffer on every evaluation. A result of
        // zero or less is an error.
        if (yy_re_compile(b.v.s, code, code + sizeof code, 0) <= 0) {
            fprintf(stderr, "Error for compile\n");
            return -1;
        }
        // The value keeps its full padded width, as the database server matches it.
        bool match = yy_re_match(a.v.s, code) != 0;
        // A match under LIKE, or no match under NOT LIKE, gives 0 (holds).
        return match == (c->oper == OpLike) ? 0 : 1;
    }
    case OpIn:
    case OpNotIn: {
        bool in = c->oper == OpIn;
        QpOperand set{};
        if (c->op2.kind == QpcSubquery || c->op2.kind == QpcSubqView) {
            QpValueBuf b;
            int r = qp_eval_operand(&set, &c->op2, &b);
            if (r < 0)
                return -1;
            // A sub-query whose value is NULL makes IN fail and NOT IN hold.
            if (r == 1)
                return in ? 1 : 0;
        } else {
            set = c->op2;
        }
        if (set.kind != QpSet) {
            qp_error("Incorrect operand2 for IN operator (%d)", static_cast<int>(c->op2.kind));
            return -1;
        }
        QpValueBuf b;
        QpOperand v{};
        if (qp_eval_operand(&v, &c->op1, &b) < 0)
            return -1;
        // A NULL value likewise fails IN and satisfies NOT IN.
        if (v.kind == QpNullValue)
            return in ? 1 : 0;
        bool member = qp_set_member(set.v.set, &v) != 0;
        return member == in ? 0 : 1;
    }
    case OpExists:
    case OpNotExists: {
        QpOperand v{};
        QpValueBuf b;
        int r = qp_eval_operand(&v, &c->op2, &b);
        if (r < 0)
            return -1;
        // A nonzero long from the sub-query means it found rows; NULL or any other kind counts as
        // not found.
        bool found = r == 0 && v.kind == QpLong && v.v.l != 0;
        return found == (c->oper == OpExists) ? 0 : 1;
    }
    case OpBetween:
    case OpNotBetween:
    case OpInrange:
    case OpNotInrange: {
        // op2 must be a range sub-expression whose left side is the low bound and whose right side
        // is the high bound.
        if (c->op2.kind != QpSubexpr || !c->op2.v.arith || c->op2.v.arith->oper != ArRange) {
            fprintf(stderr, "Expected Subexpr entry\n");
            return -1;
        }
        bool positive = c->oper == OpBetween || c->oper == OpInrange;
        // Example: BETWEEN 1 AND 9 with value 5. The low bound gives c = 1, which holds. The high
        // bound compares 5 with 9 for c = -1, and reversing it gives 1, so the range holds. For
        // NOT BETWEEN, a value below the low bound is decided here without checking the high
        // bound.
        int low = qp_compare(&c->op1, &c->op2.v.arith->left, c->oper, 0);
        if (low < 0)
            return -1;
        if (positive && !low)
            return 1;
        if (!positive && low)
            return 0;
        int high = qp_compare(&c->op1, &c->op2.v.arith->right, c->oper, 1);
        return high < 0 ? -1 : high ? 0 : 1;
    }
    case OpDBView: {
        int r = qp_view_fetch(c->op1.v.view);
        // The view fetch result is passed through unchanged when it is not negative.
        return r < 0 ? -1 : r;
    }
    case OpCompnr: {
        QpCompnrTerm *t = c->op2.kind == QpCompnrOper ? c->op2.v.term : nullptr;
        QpTable *table = c->op1.kind == QpcCompnrTbl ? c->op1.v.table : nullptr;
        if (!t || !table)
            return -1;
        // With a set, each call takes the entry at t->pos, advances t->pos and makes it the
        // table's company. The result is 1 once every entry has been used.
        if (t->set) {
            unsigned char row[4];
            if (t->pos >= t->set->nentries)
                return 1;
            t->set->pos = t->pos++;
            if (rds_next(t->set, row) != 0)
                return -1;
            // The company number is kept in 16 unsigned bits, so larger values are cut.
            table->company = static_cast<uint16_t>(rds_get_long(&t->set->cols[0], row));
            return 0;
        }
        QpValueBuf b;
        QpOperand v{};
        if (qp_eval_operand(&v, &t->operand, &b) < 0 || v.kind != QpLong)
            return -1;
        table->company = static_cast<uint16_t>(v.v.l);
        return 0;
    }
    case OpSubQueryExpr: {
        QpOperand v{};
        QpValueBuf b;
        int r = qp_eval_operand(&v, &c->op1, &b);
        // Errors, and the 1 that a NULL sub-query value gives, are passed on unchanged.
        if (r != 0)
            return r;
        return v.kind == QpNullValue ? 1 : 0;
    }
    case OpCompnrChk: {
        if (c->op2.kind != QpCompnrOper || !c->op2.v.term) {
            qp_illegal(kModule, __LINE__);
            return -1;
        }
        QpValueBuf b1, b2;
        QpOperand company{}, term{};
        if (qp_eval_operand(&company, &c->op1, &b1) < 0 ||
            qp_eval_operand(&term, &c->op2.v.term->operand, &b2) < 0)
            return -1;
        // A company value that is not a long is checked as 0. The term may be a text list, one
        // number or a set; any other kind fails.
        int32_t n = company.kind == QpLong ? company.v.l : 0;
        switch (term.kind) {
        case QpString: {
            int r = qp_compnr_in_text(n, term.v.s);
            return r == 0 ? 0 : 1;
        }
        case QpLong:
            return term.v.l == n ? 0 : 1;
        case QpSet:
            return qp_set_member(term.v.set, &company) ? 0 : 1;
        default:
            return 1;
        }
    }
    default:
        if (qp_tracing(~0u))
            fprintf(stderr, "Unimplemented operator %d in eval_expression\n", static_cast<int>(c->oper));
        fprintf(stderr, "Should not come here %s:%d operator %d\n", kModule, __LINE__,
                static_cast<int>(c->oper));
        return -1;
    }
}

int qp_eval_tree(QpExprNode *node) {
    if (!node)
        return 0;
    // The list is an AND list only when QPN_AND is set without QPN_OR; otherwise it is treated as
    // OR. Nodes are evaluated in order.
    bool all = (node->flags & QPN_AND) && !(node->flags & QPN_OR);
    for (QpExprNode *n = node; n; n = n->next) {
        int r = (n->flags & QPN_LEAF) ? eval_expression(n) : qp_eval_tree(n->child.list);
        // An AND list stops at the first result that is not 0, either a failure or an error. An OR
        // list stops at the first result that is not 1, either a pass or an error. So AND over
        // (0,1,0) gives 1 at the second node, and OR over (1,0) gives 0.
        if (all ? r != 0 : r != 1)
            return r;
    }
    // Without an early stop, AND gives 0 and OR gives 1; a null node gives 0.
    return all ? 0 : 1;
}
