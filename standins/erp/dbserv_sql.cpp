// qkdbserv's views as SQLite statements: the typed copies of the view's tables joined, filtered,
// grouped and sorted by SQLite, with strings in the ERP's order (the collation "erp") and numbers
// rounded to the decimals that a comparison uses. A view that SQL cannot state as the ERP means
// it (sub-queries, rows of several runs grouped or sorted together, a list inside a list, ...)
// is left to the evaluator.
#include "dbserv.h"

#include "yy_exp.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <tuple>

namespace dbserv {

namespace {

// Codes of the expression tree that this file names: OR_ and AND_ are nodes that combine their
// child conditions, NOP is an empty operand and INCOL reads a column of the view's input rows.
// Other codes appear as bare numbers below.
enum Word { OR_ = 160, AND_ = 161, NOP = 163, INCOL = 165 };

// one_run throws "too many rows" once the view holds more rows than this.
constexpr size_t kMaxRows = 1000000;
// member() refuses an IN set with more elements than this, so such a view is left to the
// evaluator.
constexpr size_t kMaxSetElements = 1000;

// ---- Functions registered with SQLite ----

int collate_erp(void *, int na, const void *a, int nb, const void *b) {
    // SQLite passes each string with its byte length and without a terminating zero, so the
    // lengths go on to erp_strcmp. Registered as "erp", this collation orders every string
    // comparison, GROUP BY key and ORDER BY key that the translator writes.
    return erp_strcmp(static_cast<const char *>(a), static_cast<size_t>(na), static_cast<const char *>(b),
                      static_cast<size_t>(nb));
}

// Reads an argument of a registered function as a Value. Integers are narrowed to int32_t. Text
// and blobs both take the default branch and are copied with their byte count, so zero bytes
// inside them are kept.
Value value_of(sqlite3_value *v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return Value::of(static_cast<int32_t>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
        return Value::of(sqlite3_value_double(v));
    case SQLITE_NULL:
        return Value();
    default:
        return Value::text(std::string(reinterpret_cast<const char *>(sqlite3_value_text(v)),
                                       static_cast<size_t>(sqlite3_value_bytes(v))));
    }
}

// Hands a Value back to SQLite as a function's result. Null, List and any other kind give SQL
// NULL. SQLITE_TRANSIENT makes SQLite copy the string before v goes away.
void result_of(sqlite3_context *ctx, const Value &v) {
    switch (v.kind) {
    case Value::Long:
        sqlite3_result_int64(ctx, v.l);
        break;
    case Value::Double:
        sqlite3_result_double(ctx, v.d);
        break;
    case Value::String:
        sqlite3_result_text(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    default:
        sqlite3_result_null(ctx);
        break;
    }
}

// erp_like(subject, pattern): 1 when the runtime's regular expression matches the whole value.
void fn_like(sqlite3_context *ctx, int, sqlite3_value **argv) {
    // A NULL argument is an error here rather than a false result. like() only emits erp_like for
    // operands that cannot be missing.
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_error(ctx, "LIKE needs strings", -1);
        return;
    }
    // The compiled pattern is cached in aux slot 1, tied to the pattern argument. While that
    // argument stays the same bound parameter, later rows of the statement reuse the code and skip
    // compiling.
    auto *code = static_cast<char *>(sqlite3_get_auxdata(ctx, 1));
    if (!code) {
        // A fixed 4096-byte buffer holds the compiled code. yy_re_compile gets its end, and a
        // result of zero or less counts as failure, so the buffer is freed before the error is
        // reported.
        constexpr size_t kCode = 4096;
        code = static_cast<char *>(sqlite3_malloc(kCode));
        if (!code) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
        code[0] = 0;
        if (yy_re_compile(reinterpret_cast<const char *>(sqlite3_value_text(argv[1])), code, code + kCode,
                          0) <= 0) {
            sqlite3_free(code);
            sqlite3_result_error(ctx, "Error for compile", -1);
            return;
        }
        // From here on SQLite owns the buffer and frees it with sqlite3_free, so it must not be
        // freed here.
        sqlite3_set_auxdata(ctx, 1, code, sqlite3_free);
    }
    // Gives 1 or 0. like() compares the result with 1 or with 0, depending on the node's op.
    sqlite3_result_int(ctx,
                       yy_re_match(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), code) != 0);
}

// erp_round(x, digits): half away from zero.
void fn_round(sqlite3_context *ctx, int, sqlite3_value **argv) {
    // NULL stays NULL, so a value from a missing partner row stays missing after rounding.
    // Otherwise round_to rounds to the digits given by the second argument.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_double(ctx, round_to(sqlite3_value_double(argv[0]), sqlite3_value_int(argv[1])));
}

// erp_arith(code, a, b): the expressions' arithmetic, its failures as the statement's error.
void fn_arith(sqlite3_context *ctx, int, sqlite3_value **argv) {
    try {
        // arithmetic() gets the operation code and both values. A ViewError becomes the
        // statement's error, so sqlite3_step fails and one_run rethrows it as ViewError 304 with
        // the same message.
        result_of(ctx, arithmetic(sqlite3_value_int(argv[0]), value_of(argv[1]), value_of(argv[2])));
    } catch (const ViewError &e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// erp_i32(x): an integer wrapped to 32 bits, as the client's sums wrap.
void fn_i32(sqlite3_context *ctx, int, sqlite3_value **argv) {
    // NULL passes through unchanged.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // Keeps the low 32 bits and reads them as signed. For example, 2147483648 gives -2147483648
    // and 4294967297 gives 1.
    sqlite3_result_int64(ctx, static_cast<int32_t>(static_cast<uint32_t>(sqlite3_value_int64(argv[0]))));
}

// ---- Translation ----

struct NotSql {
    // Thrown anywhere in translation. Runner::prepare catches it and hands the reason back, so the
    // view goes to the evaluator instead.
    std::string why;
};

[[noreturn]] void not_sql(const std::string &why) { throw NotSql{why}; }

// A value as SQL: a scalar's expression, or the elements of a list (an array, a combined value).
struct Expr {
    // Null is the kind for an empty operand or a null literal. A comparison with a Null side never
    // reaches SQL and gives truth(op == 2).
    enum Kind { Null, Long, Double, String, List } kind = Null;
    std::string sql;
    // Only Double values use digits. primitive() rounds both sides to the smaller digits and
    // treats more than 15 as 6, so this default of 255 ends up as 6.
    int digits = 255;
    std::string missing;        // holds when the value is missing: a partner row that is not there
    // Set by literal() only. order() skips such values, and company() needs both sides to have
    // one.
    std::optional<Value> known; // the value itself, when it is fixed while translating
    std::vector<Expr> elems;
    // copy and column are set only for a direct column of a copy, so that primitive() can ask the
    // store for an index on it.
    const Copy *copy = nullptr; // a copy's column as it is: its table and name
    std::string column;
};

// Where a statement's parameter takes its value from at each run.
struct Param {
    // Fixed binds the value in fixed. Input binds value number input of the run's input row,
    // either whole (element -1) or one element of it. RowNr binds the run's number: 0 without
    // input rows, otherwise the input row's position counted from 1.
    enum Source { Fixed, Input, RowNr } source = Fixed;
    Value fixed;
    // A parameter's place in Plan::params is its ?N number minus one.
    size_t input = 0;
    int element = -1;
};

// How an output column is read from the statement's result columns.
struct OutRead {
    // Indices of the result columns that hold the value. There is one index for a scalar and one
    // per element when list is set.
    std::vector<int> cols;
    bool list = false;
    // When the missing column reads 1, row() appends missing_state as the cell's state in place of
    // a value.
    int missing = -1; // a result column that is 1 when the table's partner row is missing
    uint8_t missing_state = 0;
    bool aggregate = false; // no value: state 4
};

// One plan per company. sql is prepared through the store, params are bound in order, and reads
// holds one entry per output column of the view.
struct Plan {
    std::string sql;
    std::vector<Param> params;
    std::vector<OutRead> reads;
    int count_col = -1, having_col = -1; // aggregates without GROUP BY: the rows, and HAVING
};

// Swaps the sides of a relation, so "a < b" means the same as "b > a". "=" and "<>" come back
// unchanged. range() uses this to test the upper bound.
std::string mirrored(const std::string &rel) {
    if (rel == "<")
        return ">";
    if (rel == ">")
        return "<";
    if (rel == "<=")
        return ">=";
    if (rel == ">=")
        return "<=";
    return rel;
}

std::string truth(bool b) { return b ? "1" : "0"; }

// ORs two missing-row conditions. An empty string means never missing, so one empty side gives the
// other side unchanged.
std::string either(const std::string &a, const std::string &b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + " OR " + b;
}

bool is_scalar(const Expr &e) { return e.kind != Expr::List && e.kind != Expr::Null; }

// Builds one company's Plan from the view. tables_, keys_, params_ and reads_ build up across the
// calls made by build(), and build() moves params_ and reads_ out, so each instance serves one
// build. having_ is set only while HAVING is translated, and it turns column operands into group
// keys.
class Translator {
  public:
    Translator(Server &srv, const View &v, uint16_t first_company)
        : srv_(srv), v_(v), first_company_(first_company) {}

    Plan build();

  private:
    // ---- Tables ----
    struct Table {
        const TableDef *def = nullptr;
        const Copy *copy = nullptr;
        uint16_t company = 0;
        bool nullable = false;
        uint8_t missing_state = 0;
    };

    const Table &table(int t) const {
        // A bad table index in the view becomes NotSql instead of an out-of-range read.
        if (t < 0 || static_cast<size_t>(t) >= tables_.size())
            not_sql("a table index outside the view");
        return tables_[static_cast<size_t>(t)];
    }

    // Tables are named t0, t1, ... in the view's order. Each copy's ord column is used to detect a
    // missing partner row and to keep the natural order.
    std::string alias(int t) const { return "t" + std::to_string(t); }

    Expr column_element(int t, size_t column, size_t element) {
        const Table &tb = table(t);
        const Column &c = tb.def->columns[column];
        Expr e;
        // Column types 6 and 14 read as strings, 4 and 5 as doubles, and all other types as
        // integers.
        e.kind = c.type == 6 || c.type == 14  ? Expr::String
                 : c.type == 4 || c.type == 5 ? Expr::Double
                                              : Expr::Long;
        e.digits = c.diga;
        // names[column][element] is the copy's SQL column for one element of the view column.
        e.sql = alias(t) + "." + tb.copy->names[column][element];
        e.copy = tb.copy;
        e.column = tb.copy->names[column][element];
        // A LEFT-joined table has a NULL ord when its partner row is absent, and that condition
        // travels with the value.
        if (tb.nullable)
            e.missing = alias(t) + ".ord IS NULL";
        return e;
    }

    Expr column_of(int t, size_t column) {
        const Table &tb = table(t);
        size_t n = tb.copy->names[column].size();
        // A column stored as a single SQL column is a scalar. A column with several elements
        // becomes a List with one scalar per element.
        if (n == 1)
            return column_element(t, column, 0);
        Expr list;
        list.kind = Expr::List;
        for (size_t k = 0; k < n; k++)
            list.elems.push_back(column_element(t, column, k));
        return list;
    }

    // A column of a view table by its field name: a composite gives the list of its leaves.
    Expr column(int t, const std::string &field) {
        const Table &tb = table(t);
        auto comp = tb.def->composites.find(field);
        // A composite field yields the list of its leaf columns. A leaf index beyond the table's
        // columns is skipped without an error.
        if (comp != tb.def->composites.end()) {
            Expr list;
            list.kind = Expr::List;
            for (uint16_t leaf : comp->second)
                if (leaf < tb.def->columns.size())
                    list.elems.push_back(column_of(t, leaf));
            return list;
        }
        // Otherwise the first column whose field matches is used.
        for (size_t i = 0; i < tb.def->columns.size(); i++)
            if (tb.def->columns[i].field == field)
                return column_of(t, i);
        not_sql("no column " + field);
    }

    // ---- Values ----
    std::string param(Param p) {
        // Parameters are numbered from 1 in the order they are made. The third one gives "?3", and
        // one_run binds it at position 3.
        params_.push_back(std::move(p));
        return "?" + std::to_string(params_.size());
    }

    // Every scalar literal becomes a Fixed parameter, so no value is written into the SQL text. A
    // null literal returns a Null Expr with empty sql and makes no parameter. Lists recurse
    // element by element, and each level keeps its value in known.
    Expr literal(const Value &v) {
        Expr e;
        e.known = v;
        switch (v.kind) {
        case Value::Null:
            return e;
        case Value::List:
            e.kind = Expr::List;
            for (const Value &x : v.elems)
                e.elems.push_back(literal(x));
            return e;
        case Value::Long:
            e.kind = Expr::Long;
            break;
        case Value::Double:
            e.kind = Expr::Double;
            e.digits = v.digits;
            break;
        case Value::String:
            e.kind = Expr::String;
            break;
        }
        e.sql = param({Param::Fixed, v, 0, -1});
        return e;
    }

    Expr input_column(uint16_t colnr) {
        // An input column needs input rows. The declared column's index i selects the value from
        // each run's input row.
        if (v_.in.empty())
            not_sql("an input column without input rows");
        for (size_t i = 0; i < v_.in.size(); i++) {
            const InCol &c = v_.in[i];
            if (c.colnr != colnr)
                continue;
            auto one = [&](int element) {
                Expr e;
                // Input types 1 to 3 read as integers, 4 and 5 as doubles, and the rest as
                // strings.
                e.kind = c.type >= 1 && c.type <= 3   ? Expr::Long
                         : c.type == 4 || c.type == 5 ? Expr::Double
                                                      : Expr::String;
                e.sql = param({Param::Input, Value(), i, element});
                return e;
            };
            // A depth above 1 makes one Input parameter per element, numbered 0 up to depth - 1.
            if (c.depth <= 1)
                return one(-1);
            Expr list;
            list.kind = Expr::List;
            for (int k = 0; k < c.depth; k++)
                list.elems.push_back(one(k));
            return list;
        }
        not_sql("an undeclared input column");
    }

    Expr arith(const Operand &o) {
        // ops.at throws std::out_of_range rather than NotSql when fewer than two operands are
        // present.
        Expr a = operand(o.ops.at(0)), b = operand(o.ops.at(1));
        if (a.kind == Expr::List || b.kind == Expr::List)
            not_sql("arithmetic on a list");
        Expr r;
        // Kind 155 is SQL string concatenation. It needs two strings that cannot be missing,
        // because the || of a NULL would not carry the missing condition.
        if (o.kind == 155) {
            if (a.kind != Expr::String || b.kind != Expr::String || !a.missing.empty() || !b.missing.empty())
                not_sql("a concatenation of other than strings");
            r.kind = Expr::String;
            r.sql = "(" + a.sql + " || " + b.sql + ")";
            return r;
        }
        // A Null operand gives a Null result, which compare() later turns into truth(op == 2).
        if (a.kind == Expr::Null || b.kind == Expr::Null)
            return r;
        if (a.kind == Expr::String || b.kind == Expr::String)
            not_sql("arithmetic on a string");
        // Two integers give an integer, except under kind 153, which always gives a Double. A
        // Double result keeps the smaller digits, counting an integer as 6: 2 digits combined with
        // an integer gives 2.
        if (a.kind == Expr::Long && b.kind == Expr::Long && o.kind != 153) {
            r.kind = Expr::Long;
        } else {
            r.kind = Expr::Double;
            r.digits = std::min(a.kind == Expr::Double ? a.digits : 6, b.kind == Expr::Double ? b.digits : 6);
        }
        r.sql = "erp_arith(" + std::to_string(o.kind) + ", " + a.sql + ", " + b.sql + ")";
        r.missing = either(a.missing, b.missing);
        return r;
    }

    // Maps an operand of the expression tree to an Expr. Any kind it cannot state in SQL throws
    // NotSql.
    Expr operand(const Operand &o) {
        switch (o.kind) {
        case NOP:
            return Expr();
        case 33:
        case 34:
        case 35:
        case 36:
            return literal(o.literal);
        case 43:
            // Host variables and sub-query results are already fixed values. An index beyond the
            // list reads as a null literal.
            return literal(o.index < v_.hostvars.size() ? v_.hostvars[o.index] : Value());
        case 52:
            return literal(o.index < v_.subq.size() ? v_.subq[o.index] : Value());
        case 47:
        case 157:
            return o.ops.empty() ? Expr() : operand(o.ops[0]);
        case 50: {
            Expr list;
            list.kind = Expr::List;
            for (const Operand &x : o.ops)
                list.elems.push_back(operand(x));
            return list;
        }
        case 40:
            // Inside HAVING a column must be a group key, so its expression is the key's own
            // expression.
            return having_ ? key_column(o.table, o.field) : column(o.table, o.field);
        case 42:
            if (!having_)
                not_sql("an aggregate outside a group");
            return aggregate(o.func, o.table, o.field);
        case INCOL:
            return input_column(o.index);
        case 46:
            // The table's company for this run, fixed while translating.
            return literal(Value::of(static_cast<int32_t>(table(o.table).company)));
        case 48:
            not_sql("a sub-query");
        case 150:
        case 151:
        case 152:
        case 153:
        case 154:
        case 155:
            return arith(o);
        default:
            not_sql("operand " + std::to_string(o.kind));
        }
    }

    // ---- Comparisons ----

    // "a rel b" of two scalars, by the ERP's order: strings by their sort values, numbers
    // rounded to the smaller number of decimals.
    std::string primitive(const Expr &a, const Expr &b, const std::string &rel) {
        // An equality between two non-Double values of the same kind asks the store to index each
        // side that is a copy's own column.
        if (rel == "=" && a.kind == b.kind && a.kind != Expr::Double)
            for (const Expr *side : {&a, &b})
                if (side->copy)
                    srv_.store.index(*side->copy, side->column);
        if (a.kind == Expr::String && b.kind == Expr::String)
            return "(" + a.sql + " " + rel + " " + b.sql + " COLLATE erp)";
        if (a.kind == Expr::String || b.kind == Expr::String)
            not_sql("a string compared with a number");
        if (a.kind == Expr::Long && b.kind == Expr::Long)
            return "(" + a.sql + " " + rel + " " + b.sql + ")";
        // Example: Doubles with 2 and 4 digits are compared at 2, and an integer against a Double
        // with 3 digits is compared at 3. Integers are never rounded.
        int digits = std::min(a.kind == Expr::Double ? a.digits : 6, b.kind == Expr::Double ? b.digits : 6);
        if (digits > 15)
            digits = 6;
        auto rounded = [&](const Expr &x) {
            return x.kind == Expr::Long ? x.sql : "erp_round(" + x.sql + ", " + std::to_string(digits) + ")";
        };
        return "(" + rounded(a) + " " + rel + " " + rounded(b) + ")";
    }

    // A condition on values that may be missing: a missing one satisfies only "<>".
    static std::string guarded(const std::string &missing, const std::string &pred, bool when_missing) {
        // Without the CASE, a NULL from a missing row would make the whole predicate NULL. With
        // it, the missing case gets a fixed 1 or 0.
        if (missing.empty())
            return pred;
        return "(CASE WHEN " + missing + " THEN " + truth(when_missing) + " ELSE " + pred + " END)";
    }

    // Combined values element by element: the comparison goes on while op_goes_on(op) holds and
    // the last element compared decides.
    std::string elementwise(const Expr &a, const Expr &b, int op, bool reversed, size_t i) {
        // Element i is compared with the "go" relation of op. While that relation holds, the
        // comparison moves on to element i + 1. Otherwise the "hold" relation on element i
        // decides. The last element both lists have decides alone. A Null element decides the
        // whole comparison as truth(op == 2).
        const Expr &x = a.elems[i], &y = b.elems[i];
        if (x.kind == Expr::Null || y.kind == Expr::Null)
            return truth(op == 2);
        if (!is_scalar(x) || !is_scalar(y) || !x.missing.empty() || !y.missing.empty())
            not_sql("a list inside a combined value");
        std::string hold = op_relation(op), go = op_goes_on(op);
        // reversed mirrors both relations so that the upper bound of a range reads the other way.
        if (reversed) {
            hold = mirrored(hold);
            go = mirrored(go);
        }
        std::string decided = primitive(x, y, hold);
        if (i + 1 == std::min(a.elems.size(), b.elems.size()))
            return decided;
        return "(CASE WHEN " + primitive(x, y, go) + " THEN " + elementwise(a, b, op, reversed, i + 1) +
               " ELSE " + decided + " END)";
    }

    std::string compare(Expr a, Expr b, int op, bool reversed) {
        // An op without a relation is not stated in SQL.
        const char *rel = op_relation(op);
        if (!rel)
            not_sql("operator " + std::to_string(op));
        if (a.kind == Expr::Null || b.kind == Expr::Null)
            return truth(op == 2);
        if (a.kind == Expr::List && b.kind == Expr::List) {
            // Two lists with no common element to compare: relation_holds(rel, 0) gives the answer
            // as a fixed 1 or 0.
            if (a.elems.empty() || b.elems.empty())
                return truth(relation_holds(rel, 0)); // no element compared
            return elementwise(a, b, op, reversed, 0);
        }
        // A list against a single value counts with its first element.
        for (Expr *side : {&a, &b}) {
            if (side->kind != Expr::List)
                continue;
            if (side->elems.empty() || !is_scalar(side->elems[0]))
                not_sql("an empty list compared");
            Expr first = side->elems[0];
            *side = first;
        }
        std::string r = reversed ? mirrored(rel) : rel;
        // When either side can be missing, a missing value satisfies the comparison only when op
        // is 2.
        return guarded(either(a.missing, b.missing), primitive(a, b, r), op == 2);
    }

    std::string range(const Node &n) {
        // The bounds come as an operand of kind 156 with at least two operands: low, then high.
        if (n.b.kind != 156 || n.b.ops.size() < 2)
            not_sql("a range without bounds");
        Expr a = operand(n.a), low = operand(n.b.ops[0]), high = operand(n.b.ops[1]);
        std::string first = compare(a, low, n.op, false), second = compare(a, high, n.op, true);
        // For ops 17 and 21 the value must meet both bounds (AND). For the other range ops,
        // failing either bound is enough (OR).
        bool positive = n.op == 17 || n.op == 21;
        return "(" + first + (positive ? " AND " : " OR ") + second + ")";
    }

    std::string member(const Node &n) {
        // The value must be a scalar that cannot be missing. Each non-null element adds an
        // equality through primitive(), so equalities may ask for indexes.
        Expr x = operand(n.a), set = operand(n.b);
        if (set.kind != Expr::List)
            not_sql("IN without a set");
        if (!is_scalar(x) || !x.missing.empty() || set.elems.size() > kMaxSetElements)
            not_sql("IN of this value");
        std::string any;
        for (const Expr &e : set.elems) {
            if (e.kind == Expr::Null)
                continue;
            if (!is_scalar(e))
                not_sql("a list in a set");
            any = any.empty() ? primitive(x, e, "=") : any + " OR " + primitive(x, e, "=");
        }
        // With no usable element the set matches nothing. Op 13 then gives false and the other op
        // gives true.
        if (any.empty())
            any = "0";
        return n.op == 13 ? "(" + any + ")" : "(NOT (" + any + "))";
    }

    std::string like(const Node &n) {
        Expr a = operand(n.a), b = operand(n.b);
        if (a.kind != Expr::String || b.kind != Expr::String || !a.missing.empty() || !b.missing.empty())
            not_sql("LIKE of other than strings");
        // Op 11 wants a match, and the other op wants no match.
        return "(erp_like(" + a.sql + ", " + b.sql + ") = " + (n.op == 11 ? "1)" : "0)");
    }

    std::string truthy(const Node &n) {
        Expr a = operand(n.a);
        // A Null or list value is always false here.
        if (a.kind == Expr::Null || a.kind == Expr::List)
            return "0";
        std::string pred =
            a.kind == Expr::String ? "(rtrim(" + a.sql + ", ' ') <> '')" : "(" + a.sql + " <> 0)";
        return guarded(a.missing, pred, false);
    }

    // A company against a company term: both are fixed while translating.
    std::string company(const Node &n) {
        Expr a = operand(n.a), b = operand(n.b);
        // Both sides must be fixed, so the check becomes a constant 1 or 0 through company_in.
        if (!a.known || !b.known)
            not_sql("a company check on row values");
        return truth(a.known->kind == Value::Long && company_in(a.known->l, *b.known));
    }

    std::string condition(const Node &n) {
        // The children are joined with AND or OR. An empty AND is "1" and an empty OR is "0".
        if (n.kind == AND_ || n.kind == OR_) {
            std::string out;
            for (const Node &e : n.elems)
                out += (out.empty() ? "" : n.kind == AND_ ? " AND " : " OR ") + condition(e);
            return out.empty() ? truth(n.kind == AND_) : "(" + out + ")";
        }
        switch (n.op) {
        case 11:
        case 12:
            return like(n);
        case 13:
        case 14:
            return member(n);
        case 15:
        case 16:
            not_sql("EXISTS");
        case 17:
        case 20:
        case 21:
        case 22:
            return range(n);
        case 18:
            return truthy(n);
        case 28:
        case 30:
            return company(n);
        default:
            return compare(operand(n.a), operand(n.b), n.op, false);
        }
    }

    // ---- Groups ----

    Expr aggregate(int func, int t, const std::string &field) {
        Expr e;
        // Function 7 counts the group's rows and ignores the field.
        if (func == 7) {
            e.kind = Expr::Long;
            e.sql = "count(*)";
            return e;
        }
        Expr x = column(t, field);
        if (!is_scalar(x))
            not_sql("an aggregate of a list");
        // Functions 3 and 5 over an integer column stay integral. The others, and these two over
        // doubles, give doubles.
        bool integral = x.kind == Expr::Long && (func == 3 || func == 5);
        switch (func) {
        case 1:
        case 2:
            e.kind = x.kind;
            e.digits = x.digits;
            e.sql = std::string(func == 1 ? "min(" : "max(") + x.sql + ")";
            break;
        case 3:
        case 4:
            e.kind = integral ? Expr::Long : Expr::Double;
            // A sum over no rows is 0, never NULL, so the missing condition stays empty. An
            // integral sum is wrapped to 32 bits.
            e.sql = integral ? "erp_i32(coalesce(sum(" + x.sql + "), 0))"
                             : "CAST(coalesce(sum(" + x.sql + "), 0) AS REAL)";
            return e;
        case 5:
        case 6:
            e.kind = integral ? Expr::Long : Expr::Double;
            // An integral average is the wrapped sum divided by the count in SQLite integer
            // division, so the values 1 and 2 give 1. With no non-null values it is NULL.
            e.sql = integral ? "(CASE WHEN count(" + x.sql + ") = 0 THEN NULL ELSE erp_i32(sum(" + x.sql +
                                   ")) / count(" + x.sql + ") END)"
                             : "avg(" + x.sql + ")";
            break;
        default:
            not_sql("aggregate " + std::to_string(func));
        }
        // min, max and average over a table that may be missing are missing when SQL gives NULL.
        e.missing = x.missing.empty() ? "" : e.sql + " IS NULL";
        return e;
    }

    // In a group, a column is one of the group's keys.
    Expr key_column(int t, const std::string &field) {
        // Group keys are matched by table and field only. Any other column in a group cannot be
        // stated.
        for (const auto &[key_table, key_field, expr] : keys_)
            if (key_table == t && key_field == field)
                return expr;
        not_sql("a column that is no group key");
    }

    // ---- Statement ----
    void tables();
    void conditions(std::string &from, std::string &where);
    void outputs(bool grouped, std::vector<std::string> &items);
    std::string order(bool grouped);

    Server &srv_;
    const View &v_;
    uint16_t first_company_;
    std::vector<Table> tables_;
    std::vector<std::tuple<int, std::string, Expr>> keys_; // group keys: table, field, expression
    std::vector<Param> params_;
    std::vector<OutRead> reads_;
    bool having_ = false;
};

// The first table reads the company of this plan's run, and the other tables read v_.company.
// data_company can redirect a company to the one whose copy holds the data; without an entry the
// company reads its own copy.
void Translator::tables() {
    for (size_t t = 0; t < v_.tables.size(); t++) {
        auto it = srv_.tables.find(v_.tables[t]);
        if (it == srv_.tables.end())
            not_sql("a table without its dictionary");
        Table tb;
        tb.def = &it->second;
        tb.company = t == 0 ? first_company_ : v_.company;
        auto m = tb.def->data_company.find(tb.company);
        tb.copy = &srv_.store.copy(*tb.def, m == tb.def->data_company.end() ? tb.company : m->second);
        tables_.push_back(tb);
    }
    if (tables_.empty())
        not_sql("a view without tables");
}

// The FROM clause and the WHERE conditions: each table joined in the view's order; the tables
// reached by a REFERENCE that keeps rows without a partner are joined LEFT, on that reference.
void Translator::conditions(std::string &from, std::string &where) {
    // Each WHERE node is filed under the highest table index it touches, counting columns,
    // aggregates and company operands. A top-level node with op 23 to 26 that touches a table
    // becomes a reference of that table. All other nodes are plain conditions. A sub-query
    // anywhere in a node stops translation.
    std::vector<std::vector<const Node *>> refs(tables_.size());
    std::vector<std::string> terms;
    std::vector<const Node *> plain;
    for (const Node &n : v_.sel.where) {
        std::set<int> used;
        std::function<void(const Operand &)> operand_tables = [&](const Operand &o) {
            if (o.kind == 40 || o.kind == 42 || o.kind == 46)
                used.insert(o.table);
            if (o.sub)
                not_sql("a sub-query");
            for (const Operand &x : o.ops)
                operand_tables(x);
        };
        std::function<void(const Node &)> node_tables = [&](const Node &x) {
            for (const Node &e : x.elems)
                node_tables(e);
            operand_tables(x.a);
            operand_tables(x.b);
        };
        node_tables(n);
        int pos = used.empty() ? -1 : *used.rbegin();
        if (pos >= static_cast<int>(tables_.size()))
            not_sql("a table index outside the view");
        if (n.kind == 0 && n.op >= 23 && n.op <= 26 && pos >= 0)
            refs[static_cast<size_t>(pos)].push_back(&n);
        else
            plain.push_back(&n);
    }
    // Mark the left-joined tables first: their columns may be missing in every condition.
    for (size_t k = 0; k < tables_.size(); k++) {
        // Only a table's first reference decides how it is joined. With op 23 it stays an inner
        // join. Otherwise it is LEFT-joined, with missing state 2 for op 24, 64 for op 25, and 66
        // for any other op.
        if (refs[k].empty() || refs[k][0]->op == 23)
            continue;
        // The first table heads the FROM clause, so it cannot be LEFT-joined.
        if (k == 0)
            not_sql("a reference on the first table");
        tables_[k].nullable = true;
        int op = refs[k][0]->op;
        tables_[k].missing_state = op == 24 ? 2 : op == 25 ? 64 : 66;
    }
    // This loop runs only after every nullable flag is set, so every condition translated from
    // here on carries the missing guards. A LEFT-joined table's references form its ON clause,
    // joined by AND. An inner table's references go into WHERE ahead of the plain conditions.
    for (size_t k = 0; k < tables_.size(); k++) {
        std::string name = tables_[k].copy->table + " AS " + alias(static_cast<int>(k));
        if (k == 0) {
            from = name;
        } else if (tables_[k].nullable) {
            std::string on;
            for (const Node *n : refs[k])
                on += (on.empty() ? "" : " AND ") + condition(*n);
            from += " LEFT JOIN " + name + " ON " + on;
        } else {
            from += " JOIN " + name;
        }
        if (!tables_[k].nullable)
            for (const Node *n : refs[k])
                terms.push_back(condition(*n));
    }
    for (const Node *n : plain)
        terms.push_back(condition(*n));
    for (const std::string &t : terms)
        where += (where.empty() ? "" : " AND ") + t;
}

// The result columns that give the output columns, in order.
void Translator::outputs(bool grouped, std::vector<std::string> &items) {
    // Returns the 0-based index of the new result column, which is the index sqlite3_column_*
    // reads.
    auto add = [&](const std::string &sql) {
        items.push_back(sql);
        return static_cast<int>(items.size()) - 1;
    };
    for (const OutCol &c : v_.out) {
        OutRead r;
        // Function 9 gives the run's number, and function 10 gives a constant 1 that only shows a
        // row exists.
        if (c.func == 9) {
            r.cols.push_back(add(param({Param::RowNr, Value(), 0, -1})));
        } else if (c.func == 10) {
            r.cols.push_back(add("1"));
        } else if (c.func >= 1 && c.func <= 7) {
            Expr e = aggregate(c.func, c.table, c.field);
            r.cols.push_back(add(e.sql));
            r.aggregate = true;
        } else {
            const Table &tb = table(c.table);
            // A column from a LEFT-joined table first gets an indicator result column for a
            // missing partner row. Grouped views refuse such columns.
            if (tb.nullable) {
                if (grouped)
                    not_sql("a group of rows without their partner");
                r.missing = add("(" + alias(c.table) + ".ord IS NULL)");
                r.missing_state = tb.missing_state;
            }
            // Function 8 and the _compnr field both give the table's company as a fixed value.
            Expr e = c.func == 8 || c.field == "_compnr"
                         ? literal(Value::of(static_cast<int32_t>(tb.company)))
                     : grouped ? key_column(c.table, c.field)
                               : column(c.table, c.field);
            // A list column puts each element in its own result column, and row() reads them back
            // into elems.
            if (e.kind == Expr::List) {
                r.list = true;
                for (const Expr &x : e.elems) {
                    if (!is_scalar(x))
                        not_sql("a list inside an output column");
                    r.cols.push_back(add(x.sql));
                }
            } else {
                r.cols.push_back(add(e.sql));
            }
        }
        reads_.push_back(r);
    }
}

std::string Translator::order(bool grouped) {
    std::string out;
    // Values known while translating are skipped, because they are the same in every row. A list
    // sorts by each of its elements in turn. Strings sort with the erp collation.
    auto by = [&](const Expr &e, bool desc) {
        if (e.known)
            return; // the same in every row
        std::vector<const Expr *> parts;
        if (e.kind == Expr::List) {
            for (const Expr &x : e.elems)
                parts.push_back(&x);
        } else {
            parts.push_back(&e);
        }
        for (const Expr *p : parts) {
            if (!is_scalar(*p))
                not_sql("an order by a list inside a list");
            out += (out.empty() ? "" : ", ") + p->sql + (p->kind == Expr::String ? " COLLATE erp" : "") +
                   (desc ? " DESC" : "");
        }
    };
    // ORDER BY names output columns by number. Row-number, EXISTS and company columns add no sort
    // key. A number that matches no output column is ignored.
    for (const auto &[colnr, desc] : v_.sel.orderby) {
        for (const OutCol &c : v_.out) {
            if (c.colnr != colnr)
                continue;
            if (c.func == 9 || c.func == 10)
                break;
            if (c.func >= 1 && c.func <= 7)
                by(aggregate(c.func, c.table, c.field), desc);
            else if (c.func != 8 && c.field != "_compnr")
                by(grouped ? key_column(c.table, c.field) : column(c.table, c.field), desc);
            break;
        }
    }
    // Rows equal in the order keep the order they would come in: groups by their keys, other
    // rows as the tables are joined, each in its natural order.
    if (grouped) {
        for (const auto &[t, field, expr] : keys_)
            by(expr, false);
    } else {
        // Ungrouped rows are finally ordered by each table's ord, in join order.
        for (size_t k = 0; k < tables_.size(); k++)
            out += (out.empty() ? "" : ", ") + alias(static_cast<int>(k)) + ".ord";
    }
    return out;
}

// The order of steps matters. The tables come first because every column needs its copy.
// conditions() sets the nullable flags before any other condition or column is translated. The
// group keys are filled before outputs and HAVING, which look columns up with key_column().
Plan Translator::build() {
    tables();
    // This grouped test is repeated in Runner::run and must stay the same.
    bool grouped = !v_.sel.groupby.empty() || v_.sel.has_having;
    for (const OutCol &c : v_.out)
        grouped = grouped || (c.func >= 1 && c.func <= 7);
    std::string from, where;
    conditions(from, where);
    for (uint16_t g : v_.sel.groupby) {
        for (const OutCol &c : v_.out) {
            if (c.colnr != g)
                continue;
            if (c.func == 8 || c.field == "_compnr")
                break; // one company in a run
            if (c.func != 0)
                not_sql("a group by an aggregate");
            Expr e = column(c.table, c.field);
            if (!is_scalar(e) || !e.missing.empty())
                not_sql("a group by a list or a missing row");
            keys_.emplace_back(c.table, c.field, e);
            break;
        }
    }
    std::vector<std::string> items;
    outputs(grouped, items);
    Plan p;
    std::string having;
    if (v_.sel.has_having) {
        having_ = true;
        for (const Node &n : v_.sel.having)
            having += (having.empty() ? "" : " AND ") + condition(n);
        having_ = false;
    }
    // Without GROUP BY, SQLite returns one row even when no row matches. count(*) lets one_run
    // recognise that empty group. HAVING is read as a result column so that one_run can skip the
    // row itself.
    if (grouped && v_.sel.groupby.empty()) {
        // One group of every row: its count tells whether there was one, HAVING is read apart.
        items.push_back("count(*)");
        p.count_col = static_cast<int>(items.size()) - 1;
        if (!having.empty()) {
            items.push_back(having);
            p.having_col = static_cast<int>(items.size()) - 1;
            having.clear();
        }
    }
    std::string sql = "SELECT ";
    for (size_t i = 0; i < items.size(); i++)
        sql += (i ? ", " : "") + items[i];
    // A view with no output columns still needs a result column to be valid SQL.
    if (items.empty())
        sql += "NULL";
    sql += " FROM " + from;
    if (!where.empty())
        sql += " WHERE " + where;
    if (!keys_.empty()) {
        sql += " GROUP BY ";
        for (size_t i = 0; i < keys_.size(); i++) {
            const Expr &e = std::get<2>(keys_[i]);
            sql += (i ? ", " : "") + e.sql + (e.kind == Expr::String ? " COLLATE erp" : "");
        }
    } else if (grouped && !v_.sel.groupby.empty()) {
        // When every GROUP BY column names the company, keys_ stays empty. GROUP BY NULL makes all
        // rows one group and gives no row when nothing matches.
        sql += " GROUP BY NULL"; // grouped by the run's company alone: one group of the run's rows
    }
    if (!having.empty())
        sql += " HAVING " + having;
    std::string ordered = order(grouped);
    if (!ordered.empty())
        sql += " ORDER BY " + ordered;
    bool exists = false;
    for (const OutCol &c : v_.out)
        exists = exists || c.func == 10;
    // A run never gives more rows than the view's limit; an EXISTS column needs one.
    if (exists && !grouped)
        sql += " LIMIT 1";
    else if (v_.row_limit)
        sql += " LIMIT " + std::to_string(v_.row_limit);
    p.sql = sql;
    p.params = std::move(params_);
    p.reads = std::move(reads_);
    return p;
}

// ---- Running ----

void read_value(sqlite3_stmt *st, int at, Value &into) {
    // Integers are narrowed to int32_t. A null text pointer is read as an empty string.
    switch (sqlite3_column_type(st, at)) {
    case SQLITE_INTEGER:
        into.kind = Value::Long;
        into.l = static_cast<int32_t>(sqlite3_column_int64(st, at));
        break;
    case SQLITE_FLOAT:
        into.kind = Value::Double;
        into.d = sqlite3_column_double(st, at);
        break;
    case SQLITE_NULL:
        into.kind = Value::Null;
        break;
    default: {
        into.kind = Value::String;
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, at));
        into.s.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, at)));
        break;
    }
    }
}

// prepare() must succeed before run(). plans_ holds one Plan per company, and run() executes each
// plan once per input row.
class Runner {
  public:
    Runner(Server &srv, View &v) : srv_(srv), v_(v) {}

    // Translates and prepares the statement of every company the view's first table reads.
    bool prepare(std::string &why) {
        // Without an allowed list, only the view's own company runs. A company listed twice is
        // translated once.
        companies_ = v_.allowed.empty() ? std::vector<uint16_t>{v_.company} : v_.allowed;
        for (uint16_t company : companies_) {
            if (plans_.count(company))
                continue;
            // A NotSql reason or a prepare error comes back through why, and the caller leaves the
            // view to the evaluator.
            try {
                Translator t(srv_, v_, company);
                plans_[company] = t.build();
            } catch (const NotSql &n) {
                why = n.why;
                return false;
            }
            std::string error;
            if (!srv_.store.statement(plans_[company].sql, error)) {
                why = "sql: " + error;
                return false;
            }
            if (srv_.transcript)
                srv_.transcript->line("  sql " + plans_[company].sql);
        }
        return true;
    }

    void run() {
        grouped_ = !v_.sel.groupby.empty() || v_.sel.has_having;
        for (const OutCol &c : v_.out)
            grouped_ = grouped_ || (c.func >= 1 && c.func <= 7);
        exists_only_ = false;
        for (const OutCol &c : v_.out)
            exists_only_ = exists_only_ || c.func == 10;
        scratch_.assign(v_.out.size(), Value());
        // With no input rows declared there is one run. Otherwise there is one run per input row.
        // Zero input rows run nothing, but a grouped view of counts alone still gets one row of
        // zeros.
        size_t runs = v_.in.empty() ? 1 : v_.inputs.size();
        if (runs == 0 && grouped_ && only_counts(v_))
            zero_row();
        // Input rows are the outer loop and companies the inner loop. Both stop as soon as done()
        // holds.
        for (size_t r = 0; r < runs && !done(); r++)
            for (uint16_t company : companies_) {
                if (done())
                    break;
                one_run(plans_[company], static_cast<int>(v_.in.empty() ? 0 : r + 1),
                        v_.in.empty() ? nullptr : &v_.inputs[r]);
            }
    }

  private:
    // Stops once the view's row limit is reached over all runs, or once an ungrouped view with an
    // EXISTS column has any row.
    bool done() const {
        return (v_.row_limit && v_.nrows >= v_.row_limit) || (exists_only_ && !grouped_ && v_.nrows > 0);
    }

    // A group over no rows: each output cell gets state 1 and the value 0.
    void zero_row() {
        for (const OutCol &c : v_.out)
            append_cell(v_, c, 1, Value::of(0));
        v_.nrows++;
    }

    void one_run(const Plan &p, int rownr, const std::vector<Value> *input) {
        std::string error;
        sqlite3_stmt *st = srv_.store.statement(p.sql, error);
        if (!st)
            throw ViewError(304, error);
        for (size_t i = 0; i < p.params.size(); i++) {
            const Param &pa = p.params[i];
            int at = static_cast<int>(i) + 1;
            if (pa.source == Param::RowNr) {
                bind_value(st, at, Value::of(rownr));
            } else if (pa.source == Param::Input) {
                // Without an input row, or when the value index is past the end of the row, the
                // parameter gets pa.fixed, which stays a null Value for Input parameters. An
                // element past the end binds null.
                const Value &x = input && pa.input < input->size() ? (*input)[pa.input] : pa.fixed;
                if (pa.element < 0)
                    bind_value(st, at, x);
                else
                    bind_value(st, at,
                               static_cast<size_t>(pa.element) < x.elems.size()
                                   ? x.elems[static_cast<size_t>(pa.element)]
                                   : Value());
            } else {
                bind_value(st, at, pa.fixed);
            }
        }
        int step = SQLITE_DONE;
        // done() is checked before each step, so rows stop at the limit. When the loop ends
        // through done(), step still holds SQLITE_ROW, and the !done() test below keeps that from
        // being taken for an error.
        while (!done() && (step = sqlite3_step(st)) == SQLITE_ROW) {
            // count(*) of 0 means the single group had no rows. Only a view of counts alone then
            // shows a row of zeros.
            if (p.count_col >= 0 && sqlite3_column_int64(st, p.count_col) == 0) {
                if (only_counts(v_))
                    zero_row();
                continue;
            }
            if (p.having_col >= 0 && sqlite3_column_int64(st, p.having_col) == 0)
                continue;
            row(p, st);
            // The check follows the append, so the row that passes kMaxRows is already in the view
            // when the error is thrown.
            if (v_.nrows > kMaxRows) {
                sqlite3_reset(st);
                throw ViewError(304, "too many rows");
            }
        }
        if (!done() && step != SQLITE_DONE) {
            std::string message = sqlite3_errmsg(srv_.store.handle());
            sqlite3_reset(st);
            throw ViewError(304, message);
        }
        // Resetting and clearing the bindings prepares the statement for the next run. Each throw
        // above also resets it first.
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }

    void row(const Plan &p, sqlite3_stmt *st) {
        for (size_t i = 0; i < v_.out.size(); i++) {
            const OutRead &r = p.reads[i];
            Value &x = scratch_[i];
            uint8_t state = 1;
            // A missing partner row gives its missing state instead of reading the value columns.
            if (r.missing >= 0 && sqlite3_column_int(st, r.missing)) {
                state = r.missing_state;
            } else if (r.list) {
                x.kind = Value::List;
                x.elems.resize(r.cols.size());
                for (size_t k = 0; k < r.cols.size(); k++)
                    read_value(st, r.cols[k], x.elems[k]);
            } else {
                read_value(st, r.cols[0], x);
                // An aggregate that gives NULL is appended with state 4.
                if (r.aggregate && x.kind == Value::Null)
                    state = 4;
            }
            append_cell(v_, v_.out[i], state, x);
        }
        v_.nrows++;
    }

    Server &srv_;
    View &v_;
    std::vector<uint16_t> companies_;
    std::map<uint16_t, Plan> plans_;
    std::vector<Value> scratch_;
    bool grouped_ = false, exists_only_ = false;
};

} // namespace

// Must run on the store's connection before any plan is prepared, because every plan's SQL names
// this collation and these functions. SQLITE_DETERMINISTIC marks them as giving the same result
// for the same arguments.
void register_sql_functions(sqlite3 *db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_collation_v2(db, "erp", SQLITE_UTF8, nullptr, collate_erp, nullptr);
    sqlite3_create_function_v2(db, "erp_like", 2, flags, nullptr, fn_like, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "erp_round", 2, flags, nullptr, fn_round, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "erp_arith", 3, flags, nullptr, fn_arith, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "erp_i32", 1, flags, nullptr, fn_i32, nullptr, nullptr, nullptr);
}

// Returns false with a reason to leave the view to the evaluator. It returns true once the rows
// are appended to v. Errors during the runs are thrown as ViewError.
bool run_in_sql(Server &srv, View &v, std::string &why) {
    if (!srv.store.is_open() || srv.config.evaluator_only) {
        why = srv.config.evaluator_only ? "evaluator_only" : "no database";
        return false;
    }
    // One run per input row and allowed company. For example, 3 input rows and 2 companies give 6
    // statement executions.
    size_t runs = (v.in.empty() ? 1 : v.inputs.size()) * (v.allowed.empty() ? 1 : v.allowed.size());
    bool together = !v.sel.groupby.empty() || v.sel.has_having || !v.sel.orderby.empty();
    for (const OutCol &c : v.out)
        together = together || (c.func >= 1 && c.func <= 7);
    // Each run's statement groups and sorts only its own rows, so a view that must group or sort
    // rows of several runs together cannot be split into runs.
    if (runs > 1 && together) {
        why = "the rows of several runs are grouped or sorted together";
        return false;
    }
    bool exists = false;
    for (const OutCol &c : v.out)
        exists = exists || c.func == 10;
    // An EXISTS column stops after the first row, which cannot be combined with grouping or
    // sorting.
    if (exists && together) {
        why = "a group of the first row";
        return false;
    }
    Runner r(srv, v);
    if (!r.prepare(why))
        return false;
    r.run();
    return true;
}

} // namespace dbserv
