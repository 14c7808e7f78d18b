// QP_CONV: conversions between stored column values (row images, result-set rows) and the values
// of expressions, company numbers into sets, and the values of output columns.
#include "qp_int.h"
#include "qp_rds.h"

#include "al_isutl.h"
#include "al_number.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Reads four bytes as a big-endian unsigned 32-bit value, most significant byte first; for
// example, bytes 00 00 01 02 give 258.
uint32_t be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// When the caller passes a target it becomes the double slot; otherwise the slot comes from
// qp_run_alloc, and a null from there is handed back so make_number can fail.
QpDoubleVal *double_slot(void *target) {
    if (target)
        return static_cast<QpDoubleVal *>(target);
    return static_cast<QpDoubleVal *>(qp_run_alloc(sizeof(QpDoubleVal)));
}

// Builds a numeric operand from either the integer l or the double d, with integer telling which
// one holds the value. The result is a double when QpDouble is wanted, or when the source is a
// double and QpLong was not asked for; every other case gives a long. It returns -1 only when no
// double slot can be had.
int make_number(QpOperand *out, double d, int32_t l, bool integer, uint32_t wanted, int digits,
                void *target) {
    // With wanted 0, meaning no preference, an integer source stays a long and a double source
    // stays a double. Wanted QpLong on a double source goes through qp_long_of_double.
    if (wanted == QpDouble || (!integer && wanted != QpLong)) {
        QpDoubleVal *v = double_slot(target);
        if (!v)
            return -1;
        v->value = integer ? l : d;
        // A negative digits value, such as the -1 passed for a column without a domain, is stored
        // as 255 in the 8-bit field.
        v->digits = static_cast<uint8_t>(digits < 0 ? 255 : digits);
        v->rounded = 1;
        out->kind = QpDouble;
        out->v.d = v;
        return 0;
    }
    out->kind = QpLong;
    if (integer) {
        out->v.l = l;
    } else {
        // The value is truncated toward zero and clamped: 3.9 gives 3, -3.9 gives -3, and 1e12
        // gives INT32_MAX.
        out->v.l = qp_long_of_double(d);
    }
    return 0;
}

} // namespace

// Truncates toward zero. NaN gives 0, and values at or beyond the int32 limits clamp to INT32_MAX
// or INT32_MIN, so the cast only ever sees an in-range value.
int32_t qp_long_of_double(double d) {
    if (std::isnan(d))
        return 0;
    double t = std::trunc(d);
    return t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(t);
}

// Reads an operand as a long. A double goes through qp_long_of_double, and a double operand with a
// null value pointer counts as 0. Any other kind reports an error and returns -1, the same value a
// long operand holding -1 gives.
int32_t get_long_value(const QpOperand *o) {
    switch (o->kind) {
    case QpLong:
        return o->v.l;
    case QpDouble:
        return qp_long_of_double(o->v.d ? o->v.d->value : 0);
    default:
        qp_error("Illegal type %d for get_long_value", static_cast<int>(o->kind));
        return -1;
    }
}

// Reads an operand as a double and reports its precision through digits. Longs, missing double
// values and bad kinds all report 6. Other doubles report their stored digits, which may be 255
// (see make_number). Bad kinds also report an error and return -1.0.
double get_dbl_value(const QpOperand *o, int *digits) {
    switch (o->kind) {
    case QpLong:
        if (digits)
            *digits = 6;
        return o->v.l;
    case QpDouble:
        if (digits)
            *digits = o->v.d ? o->v.d->digits : 6;
        return o->v.d ? o->v.d->value : 0;
    default:
        qp_error("Illegal type %d for get_dbl_value", static_cast<int>(o->kind));
        if (digits)
            *digits = 6;
        return -1.0;
    }
}

// Compares the two values al_round gives for a and b at d places, returning 1, -1 or 0. digits
// outside 0..15, such as the 255 stored for unknown precision, falls back to 6; digits 2 stays 2.
int qp_cmp_rounded(int digits, double a, double b) {
    int d = digits < 0 || digits > 15 ? 6 : digits;
    double x = al_round(a, d, 1), y = al_round(b, d, 1);
    return x > y ? 1 : x < y ? -1 : 0;
}

// Decodes one stored column p of database type type into out. wanted 0 accepts the type's natural
// kind; a nonzero wanted must suit the type, or an error is printed and -1 returned. size is the
// digits value for numbers and the byte length for strings. target, when given, receives the
// double or the string bytes instead of run allocation.
int kdbcol_to_iqcol(const unsigned char *p, int type, int size, void *target, uint32_t wanted,
                    QpOperand *out) {
    switch (type) {
    case DD_BYTE:
    case DD_ENUM:
        if (wanted && wanted != QpLong)
            break;
        out->kind = QpLong;
        // A single byte is read as signed, so 0xFF gives -1.
        out->v.l = static_cast<signed char>(p[0]);
        return 0;
    case DD_INT:
        if (wanted && wanted != QpLong && wanted != QpDouble)
            break;
        // Two big-endian bytes are read as a signed 16-bit value, so bytes FF FE give -2.
        return make_number(out, 0, static_cast<int16_t>((p[0] << 8) | p[1]), true, wanted, size, target);
    case DD_LONG:
    case DD_DATE:
    case 8:
    case DD_UNSIGNED:
    case DD_VLONG:
    case DD_SET:
        if (wanted && wanted != QpLong && wanted != QpDouble)
            break;
        // Four big-endian bytes are read as signed 32-bit for every type in this group, so bytes
        // FF FF FF FF give -1.
        return make_number(out, 0, static_cast<int32_t>(be32(p)), true, wanted, size, target);
    case DD_FLOAT:
    case DD_DOUBLE:
        if (wanted && wanted != QpLong && wanted != QpDouble)
            break;
        return make_number(out, type == DD_FLOAT ? al_load_float(p) : al_load_double(p), 0, false, wanted,
                           size, target);
    case DD_STRING:
    case DD_MBSTRING: {
        if (wanted && wanted != QpString)
            break;
        // A string needs a positive length, because the copy below writes size bytes and then a
        // terminator.
        if (size <= 0) {
            fprintf(stderr, "Size = 0 in kdbcol_to_iqcol\n");
            return -1;
        }
        // A caller's target must hold size+1 bytes. qp_outcol_operand only passes its buffer when
        // size is below the buffer's size.
        char *t = target ? static_cast<char *>(target) : static_cast<char *>(qp_run_alloc(size + 1));
        if (!t)
            return -1;
        memcpy(t, p, size);
        // The stored bytes are copied as they are and then terminated here.
        t[size] = '\0';
        out->kind = QpString;
        out->v.s = t;
        return 0;
    }
    default:
        break;
    }
    fprintf(stderr, "Converting dbs type %d to qp type %d not allowed\n", type, static_cast<int>(wanted));
    return -1;
}

// Reads column column of row, using the layout, into out. Integer types become a long, floating
// types a double with digits 255, and strings a terminated copy. When buffer is given it supplies
// the storage, so the next call that uses the same buffer overwrites the previous value.
int qp_row_value(QpOperand *out, rds *layout, int column, const unsigned char *row, QpValueBuf *buffer) {
    if (column < 0 || column >= layout->ncols) {
        qp_illegal("QP_CONV", __LINE__);
        return -1;
    }
    const rds_col &c = layout->cols[column];
    switch (c.type) {
    case RT_BYTE:
    case RT_SHORT:
    case RT_LONG:
        out->kind = QpLong;
        out->v.l = rds_get_long(&c, row);
        return 0;
    case RT_FLOAT:
    case RT_DOUBLE: {
        QpDoubleVal *d =
            buffer ? &buffer->dbl : static_cast<QpDoubleVal *>(qp_run_alloc(sizeof(QpDoubleVal)));
        if (!d)
            return -1;
        d->value = rds_get_double(&c, row);
        d->digits = 255;
        d->rounded = 1;
        out->kind = QpDouble;
        out->v.d = d;
        return 0;
    }
    case RT_STRING:
    case RT_LSTRING: {
        // buffer->text is used only when n is below its size, so the n bytes and the terminator
        // both fit; longer strings come from qp_run_alloc.
        int n = rds_value_size(&c);
        char *t = buffer && n < static_cast<int>(sizeof buffer->text)
                      ? buffer->text
                      : static_cast<char *>(qp_run_alloc(n + 1));
        if (!t)
            return -1;
        memcpy(t, row + c.offset, n);
        t[n] = '\0';
        out->kind = QpString;
        out->v.s = t;
        return 0;
    }
    default:
        qp_illegal("QP_CONV", __LINE__);
        return -1;
    }
}

// Finds where an output column's bytes lie in its current row, and reports through state what the
// row holds. The state is 1 for a value (also when colnr is out of range), 3 for unreferenced, 2
// for null and 4 for cleared, checked in that order. A missing column, set or row gives a null
// pointer and state 2.
const unsigned char *qp_outcol_value(const QpOutCol *c, int *state) {
    if (!c || !c->set || !c->row || !*c->row) {
        if (state)
            *state = 2;
        return nullptr;
    }
    // colnr is 1-based, so it indexes cols at colnr - 1.
    int s =
        c->colnr >= 1 && c->colnr <= c->set->ncols ? c->set->cols[c->colnr - 1].state & RS_MASK : RS_VALUE;
    if (state)
        *state = s == RS_VALUE ? 1 : (s & RS_UNREF) ? 3 : (s & RS_NULL) ? 2 : (s & RS_CLEAR) ? 4 : 1;
    return *c->row + c->offset;
}

// Turns an output column into an operand. A column without a value becomes QpNullValue and returns
// 0; a missing row returns -1. Plain dictionary columns, with no function, no company number and
// not composite, are decoded from their raw bytes by kdbcol_to_iqcol. All other columns are read
// through the result-set layout by qp_row_value.
int qp_outcol_operand(const QpOutCol *c, QpOperand *out, QpValueBuf *buffer) {
    int state = 1;
    const unsigned char *bytes = qp_outcol_value(c, &state);
    if (!bytes)
        return -1;
    if (state != 1) {
        out->kind = QpNullValue;
        out->v.p = nullptr;
        return 0;
    }
    const dd_column *d = c->column ? c->column->dd : nullptr;
    if (!c->function && !c->compnr && d && d->type != DD_COMPOSITE) {
        // A string's byte length is size times depth, with depth at least 1; for example, size 10
        // and depth 3 give 30. A number passes its domain's diga as digits, or -1 when there is no
        // domain, which make_number stores as 255.
        int size = d->type == DD_STRING || d->type == DD_MBSTRING ? c->size * std::max<int>(c->depth, 1)
                                                                  : (d->domain ? d->domain->diga : -1);
        void *target = nullptr;
        if (buffer)
            target = (d->type == DD_STRING || d->type == DD_MBSTRING) ? static_cast<void *>(buffer->text)
                                                                      : static_cast<void *>(&buffer->dbl);
        // A string too long for buffer->text plus its terminator gets a null target, so
        // kdbcol_to_iqcol allocates it instead.
        if ((d->type == DD_STRING || d->type == DD_MBSTRING) && size >= static_cast<int>(sizeof buffer->text))
            target = nullptr;
        return kdbcol_to_iqcol(bytes, d->type, size, target, 0, out);
    }
    return qp_row_value(out, c->set, c->colnr - 1, *c->row, buffer);
}

// Company numbers of company-number terms into a set of 4-byte numbers.
int qp_compnr_values(rds *set, QpCompnrTerm *terms) {
    // Appends a company number to set as four big-endian bytes, the same layout be32 reads back.
    // It returns rds_append's result, and a nonzero result makes the whole function return -1.
    auto add = [&](int32_t company) {
        unsigned char b[4] = {static_cast<unsigned char>(company >> 24),
                              static_cast<unsigned char>(company >> 16),
                              static_cast<unsigned char>(company >> 8), static_cast<unsigned char>(company)};
        return rds_append(set, b);
    };
    for (QpCompnrTerm *t = terms; t; t = t->next) {
        const QpOperand *o = &t->operand;
        // A host variable is replaced by its current value before its kind is checked.
        if (o->kind == QpcHostvar && o->v.hv)
            o = &o->v.hv->value;
        switch (o->kind) {
        case QpLong:
            if (add(o->v.l) != 0)
                return -1;
            break;
        case QpString: {
            // A null string counts as empty and therefore fails the format check below.
            const char *s = o->v.s ? o->v.s : "";
            for (;;) {
                // Each entry must be exactly three digits, with entries separated by commas; for
                // example, "001,012,100" appends 1, 12 and 100. Inputs such as "1,2" or "0012"
                // fail, and any numbers appended before the error stay in the set.
                if (!(s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9' && s[2] >= '0' &&
                      s[2] <= '9') ||
                    (s[3] != ',' && s[3] != '\0')) {
                    qp_error("Incorrect format for companynr specification");
                    return -1;
                }
                if (add((s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0')) != 0)
                    return -1;
                if (!s[3])
                    break;
                s += 4;
            }
            break;
        }
        case QpSet: {
            rds *from = o->v.set;
            // Only sets with a single column of an integer type (RT_LONG or below) are accepted.
            if (!from || from->ncols != 1 || from->cols[0].type > RT_LONG) {
                fprintf(stderr, "Expected SetOfLONG for compnr\n");
                return -1;
            }
            std::vector<unsigned char> row(from->row_size + 1);
            rds_rewind(from);
            // Every row of from is read, starting from the rewind, until rds_next returns nonzero.
            while (rds_next(from, row.data()) == 0)
                if (add(rds_get_long(&from->cols[0], row.data())) != 0)
                    return -1;
            break;
        }
        default:
            fprintf(stderr, "Expected LONG for compnr, found type %d\n", static_cast<int>(o->kind));
            return -1;
        }
    }
    return 0;
}
