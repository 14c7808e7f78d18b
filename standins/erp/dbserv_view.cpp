// qkdbserv's database views: the view message (query block, parameters, inputs, fetch, break and
// close queues) with its expression encoding, the evaluation of a view over the tables' rows
// (joins, references, sub-queries, grouping, ordering, one run per input row), and the reply
// items with the rows in the sequential encoding.
#include "dbserv.h"

#include "yy_exp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <set>

namespace dbserv {

namespace {

// Item tags of the view message and its reply. The 170s and 180s mark parts of a query block, the
// 200s and 211-215 are items the client sends, and 220-229 are reply items. query(), selection()
// and sql_message() switch on them.
enum Tag {
    DBV_TABLES = 170,
    DBV_OUTCOLS = 171,
    DBV_INCOLS = 172,
    DBV_WHERE = 173,
    DBV_HAVING = 174,
    DBV_HOSTVAR = 175,
    DBV_ORDERBY = 176,
    DBV_GROUPBY = 177,
    DBV_END_QUERY = 178,
    DBV_QUERY_TBL = 179,
    DBV_MAP_IN_OUT = 181,
    DBV_SUBQ_VAR = 182,
    DBV_QID = 183,
    DBV_SEND_QUERY = 200,
    DBV_SEND_HVARS = 201,
    DBV_SEND_INCOLS = 202,
    DBV_SEND_FETCH = 203,
    DBV_SEND_BREAK = 204,
    DBV_SEND_CLOSE = 205,
    DBV_SEND_END_MSG = 206,
    DBV_SEND_COMPNR = 207,
    DBV_SEND_NR_ROWS = 208,
    DBV_SEND_PREPARED = 209,
    DBV_SEND_SUBQ_RESULT = 210,
    ALLOWED_COMPNRS = 211,
    DBV_SEND_TIMEOUT = 215,
    DBV_RCV_DD_MISSING = 220,
    DBV_RCV_FETCH_CONT = 221,
    DBV_RCV_FETCH_END = 222,
    DBV_RCV_ERROR = 229,
};

// Connective and marker bytes inside the expression encoding. AND and OR open a list in element(),
// EndExpr closes a condition array, and EndList closes a list. NOP and InCol also serve as operand
// codes in operand().
enum Word { OR_ = 160, AND_ = 161, NOP = 163, END_EXPR = 164, INCOL = 165, END_LIST = 166 };

// Limits on what a message or an evaluation may allocate: columns per list, bytes per transferred
// block, expression nesting, and joined tuples before a view fails.
constexpr uint32_t kMaxColumns = 1024;
constexpr uint32_t kMaxTransfer = 16u << 20;
constexpr int kMaxDepth = 200;
constexpr size_t kMaxTuples = 1000000;

// Error number carried by each ViewError thrown in this file, and by the error item for a fetch of
// an unknown view.
const uint32_t kEvalError = 304;

// Makes a name printable for the transcript: every byte outside 32-126 becomes '?', so the bytes
// A, B, 0x01 give "AB?".
std::string hex_name(const std::string &s) {
    std::string out;
    for (char c : s)
        out += (c >= 32 && c < 127) ? c : '?';
    return out;
}

// Reads a signed 32-bit big-endian integer: bytes 00 00 01 02 give 258, and FF FF FF FF gives -1.
int32_t be32(const unsigned char *p) {
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                                p[3]);
}

// One value in the bytes of a result-set column (rds types 1-7).
Value decode_scalar(const unsigned char *p, uint8_t type, uint16_t size) {
    // Types 1-3 are big-endian signed integers of 1, 2 and 4 bytes, widened to 32 bits. Types 4
    // and 5 copy their bytes as a native float or double. Every other type, 7 included, is text of
    // size bytes.
    switch (type) {
    case 1:
        return Value::of(static_cast<int32_t>(static_cast<signed char>(p[0])));
    case 2:
        return Value::of(static_cast<int32_t>(static_cast<int16_t>((p[0] << 8) | p[1])));
    case 3:
        return Value::of(be32(p));
    case 4: {
        float f;
        memcpy(&f, p, 4);
        return Value::of(static_cast<double>(f));
    }
    case 5: {
        double d;
        memcpy(&d, p, 8);
        return Value::of(d);
    }
    default:
        return Value::text(std::string(reinterpret_cast<const char *>(p), size));
    }
}

// Bytes one element of a type takes, in step with decode_scalar and cell_width: fixed for the
// numeric types, and the declared size for text and any other type.
size_t type_size(uint8_t type, uint16_t size) {
    switch (type) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
    case 4:
        return 4;
    case 5:
        return 8;
    default:
        return size;
    }
}

// Depth 0 or 1 gives one value, or null when the bytes are too short. A larger depth gives a list
// of up to depth elements that stops at the last whole element, so depth 3 of type 2 over 5 bytes
// yields two elements.
Value decode_value(const std::string &bytes, uint8_t type, uint16_t size, uint16_t depth) {
    size_t one = type_size(type, size);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    if (depth <= 1)
        return bytes.size() >= one ? decode_scalar(p, type, static_cast<uint16_t>(one)) : Value();
    Value v;
    v.kind = Value::List;
    for (uint16_t i = 0; i < depth && (i + 1) * one <= bytes.size(); i++)
        v.elems.push_back(decode_scalar(p + i * one, type, static_cast<uint16_t>(one)));
    return v;
}

// ---- Parsing ----

class Parser {
  public:
    // Reads a view message's items from the input stream and notes each one on the server's
    // transcript when one is attached. Each malformed item throws Drop.
    Parser(Server &srv, Input &in) : srv_(srv), in_(in) {}

    void note(const std::string &text) {
        if (srv_.transcript)
            srv_.transcript->line("  " + text);
    }

    // Reads one operand after its code byte, and the code decides the payload. It may be a literal
    // (33 text, 34 integer, 35 double with digits, 36 set), an index into the host or sub-query
    // slots (43, 52), or a table reference (40 field, 42 field with function, 46 table only). It
    // may also be nested operands, or a whole selection (48). Each nested read raises depth by
    // one, so nesting deeper than kMaxDepth throws Drop before the stack grows further.
    Operand operand(int code, int depth) {
        if (depth > kMaxDepth)
            throw Drop("expression nested too deeply");
        Operand o;
        o.kind = code;
        switch (code) {
        case NOP:
            break;
        case 33:
            o.literal = Value::text(in_.text(65536));
            break;
        case 34:
            o.literal = Value::of(static_cast<int32_t>(in_.u32()));
            break;
        case 35: {
            std::string b = in_.bytes(8);
            double d;
            memcpy(&d, b.data(), 8);
            uint8_t digits = in_.u8();
            // The rounding byte is read to keep the stream in step but is not stored.
            in_.u8(); // rounded
            o.literal = Value::of(d, digits);
            break;
        }
        case 36:
            o.literal = set_value();
            break;
        case 43:
        case 52:
            o.index = in_.u8();
            break;
        case 47:
            // Code 47 wraps exactly one operand; 50 is a list whose count byte allows up to 255.
            o.ops.push_back(operand(in_.u8(), depth + 1));
            break;
        case 50: {
            uint8_t n = in_.u8();
            for (int i = 0; i < n; i++)
                o.ops.push_back(operand(in_.u8(), depth + 1));
            break;
        }
        case 40:
            o.table = in_.u8();
            o.field = in_.text(16);
            break;
        case 42:
            o.table = in_.u8();
            o.field = in_.text(16);
            o.func = in_.u8();
            break;
        case INCOL:
            o.index = in_.u16();
            break;
        case 46:
            o.table = in_.u8();
            break;
        case 48:
            o.func = in_.u8();
            // Functions 7 and 10 need no column, because the evaluator only counts or tests the
            // found rows, so no table and field follow the function byte.
            if (o.func != 7 && o.func != 10) {
                o.table = in_.u8();
                o.field = in_.text(16);
            }
            o.sub = std::make_shared<Selection>();
            selection(*o.sub, depth + 1);
            break;
        // Codes 150-156 carry two operands. They go either to the arithmetic or, for 156, to
        // eval(), which reads them as a range's low and high bounds.
        case 150:
        case 151:
        case 152:
        case 153:
        case 154:
        case 155:
        case 156:
            o.ops.push_back(operand(in_.u8(), depth + 1));
            o.ops.push_back(operand(in_.u8(), depth + 1));
            break;
        case 157:
            o.ops.push_back(operand(in_.u8(), depth + 1));
            break;
        // Code 158 carries four operands for substring(): the value, the first and second start,
        // and the length.
        case 158:
            for (int i = 0; i < 4; i++)
                o.ops.push_back(operand(in_.u8(), depth + 1));
            break;
        default:
            throw Drop("unknown operand " + std::to_string(code));
        }
        return o;
    }

    // Reads one condition whose first byte the caller has already read. AND or OR opens a list of
    // sub-conditions; 1-31 is an operator followed by two operands, each introduced by its own
    // code byte.
    Node element(int first, int depth) {
        if (depth > kMaxDepth)
            throw Drop("expression nested too deeply");
        Node n;
        if (first == OR_ || first == AND_) {
            n.kind = first;
            n.elems = list(first, depth + 1);
            return n;
        }
        if (first < 1 || first > 31)
            throw Drop("unknown operator " + std::to_string(first));
        n.op = first;
        n.a = operand(in_.u8(), depth + 1);
        n.b = operand(in_.u8(), depth + 1);
        return n;
    }

    // The elements of a list whose first connective was read: a connective equal to the list's
    // own announces another element; a last element is followed by EndList.
    std::vector<Node> list(int conn, int depth) {
        std::vector<Node> elems;
        elems.push_back(element(in_.u8(), depth));
        for (;;) {
            int b = in_.u8();
            if (b == conn) {
                elems.push_back(element(in_.u8(), depth));
            } else if (b == END_LIST) {
                return elems;
            } else {
                // Any other byte starts a final element, which must be followed by EndList. In an
                // AND list, the bytes cond AND cond 5 ... EndList give three elements.
                elems.push_back(element(b, depth));
                if (in_.u8() != END_LIST)
                    throw Drop("EndList expected");
                return elems;
            }
        }
    }

    // A view's condition array: one condition, or an AND list; EndExpr ends it.
    std::vector<Node> conditions(int depth) {
        // An immediate EndExpr gives an empty array, which the evaluator treats as no condition at
        // all.
        int b = in_.u8();
        std::vector<Node> out;
        if (b == END_EXPR)
            return out;
        if (b == AND_)
            out = list(AND_, depth);
        else
            out.push_back(element(b, depth));
        if (in_.u8() != END_EXPR)
            throw Drop("EndExpr expected");
        return out;
    }

    // Fills a selection from tagged items until EndQuery. Tags may come in any order and may
    // repeat: WHERE and HAVING replace their earlier arrays, while the table, GROUP BY and ORDER
    // BY lists append.
    void selection(Selection &sel, int depth) {
        for (;;) {
            int tag = in_.u8();
            switch (tag) {
            case DBV_QUERY_TBL: {
                uint8_t n = in_.u8();
                for (int i = 0; i < n; i++)
                    sel.query_tables.push_back(in_.u8());
                break;
            }
            case DBV_WHERE:
                sel.where = conditions(depth);
                sel.has_where = true;
                break;
            case DBV_GROUPBY: {
                uint8_t n = in_.u8();
                for (int i = 0; i < n; i++)
                    sel.groupby.push_back(in_.u16());
                break;
            }
            case DBV_HAVING:
                sel.having = conditions(depth);
                sel.has_having = true;
                break;
            case DBV_ORDERBY: {
                uint8_t n = in_.u8();
                for (int i = 0; i < n; i++) {
                    uint16_t col = in_.u16();
                    // Each ORDER BY entry is an output column number plus a descending flag, and
                    // any nonzero byte means descending.
                    sel.orderby.emplace_back(col, in_.u8() != 0);
                }
                break;
            }
            case DBV_END_QUERY:
                return;
            default:
                throw Drop("unexpected tag " + std::to_string(tag) + " in a selection");
            }
        }
    }

    // Reads a query block: table, column and count items in any order, then DBV_QID, whose
    // selection ends the block. Column lists replace earlier ones and are sorted by column number,
    // which is the order append_cell later writes the cells in.
    void query(View &v) {
        note("DBV_SEND_QUERY");
        for (;;) {
            int tag = in_.u8();
            switch (tag) {
            case DBV_TABLES: {
                v.company = in_.u16();
                uint8_t n = in_.u8();
                v.tables.clear();
                std::string names;
                for (int i = 0; i < n; i++) {
                    std::string name = in_.bytes(8);
                    // Names are eight bytes padded with NULs; strnlen cuts at the first NUL, so
                    // lookups in srv.tables use the bare name.
                    name.resize(strnlen(name.c_str(), 8));
                    unsigned order = in_.u8(); // the table's place in the client's join order
                    v.tables.push_back(name);
                    names += " " + hex_name(name) + " order " + std::to_string(order);
                }
                note("DBV_TABLES company " + std::to_string(v.company) + " tables" + names);
                break;
            }
            case DBV_OUTCOLS: {
                uint32_t n = in_.count(in_.u16(), kMaxColumns, "output columns");
                v.out.clear();
                for (uint32_t i = 0; i < n; i++) {
                    OutCol c;
                    c.func = in_.u8();
                    c.table = in_.u8();
                    c.field = in_.text(16);
                    c.colnr = in_.u16();
                    c.type = in_.u8();
                    // The size and depth pass through count() with the limits 30960 and 255.
                    c.size = static_cast<uint16_t>(in_.count(in_.u16(), 30960, "column size"));
                    c.depth = static_cast<uint16_t>(in_.count(in_.u16(), 255, "column depth"));
                    v.out.push_back(c);
                }
                std::sort(v.out.begin(), v.out.end(),
                          [](const OutCol &a, const OutCol &b) { return a.colnr < b.colnr; });
                note("DBV_OUTCOLS " + std::to_string(n));
                break;
            }
            case DBV_INCOLS: {
                uint32_t n = in_.count(in_.u16(), kMaxColumns, "input columns");
                v.in.clear();
                for (uint32_t i = 0; i < n; i++) {
                    InCol c;
                    c.colnr = in_.u16();
                    c.type = in_.u8();
                    c.size = static_cast<uint16_t>(in_.count(in_.u16(), 30960, "column size"));
                    c.depth = static_cast<uint16_t>(in_.count(in_.u16(), 255, "column depth"));
                    v.in.push_back(c);
                }
                std::sort(v.in.begin(), v.in.end(),
                          [](const InCol &a, const InCol &b) { return a.colnr < b.colnr; });
                note("DBV_INCOLS " + std::to_string(n));
                break;
            }
            // The input-to-output map is read and discarded; input columns are later matched by
            // their column number in the INCOL operand.
            case DBV_MAP_IN_OUT: {
                uint16_t n = in_.u16();
                for (int i = 0; i < n; i++) {
                    in_.u16();
                    in_.u16();
                }
                note("DBV_MAP_IN_OUT " + std::to_string(n));
                break;
            }
            case DBV_HOSTVAR:
                v.nhostvars = in_.u8();
                note("DBV_HOSTVAR " + std::to_string(v.nhostvars));
                break;
            case DBV_SUBQ_VAR:
                v.nsubq = in_.u8();
                note("DBV_SUBQ_VAR " + std::to_string(v.nsubq));
                break;
            // The selection follows DBV_QID directly, so the QID item always ends the query block.
            case DBV_QID:
                v.qid = in_.u32();
                note("DBV_QID " + std::to_string(v.qid));
                selection(v.sel, 0);
                note("DBV_END_QUERY");
                return;
            default:
                throw Drop("unexpected tag " + std::to_string(tag) + " in a query");
            }
        }
    }

    // Reads a set literal: element type, bytes per entry, an announced count that is skipped, then
    // the transfer size and, only when that is nonzero, the real entry count and the bytes. Each
    // entry is decoded as one value of rowsize bytes, so rowsize 4 with type 3 over 12 bytes gives
    // three integers. A zero rowsize, or entries reaching past the bytes, throws Drop.
    Value set_value() {
        uint8_t type = in_.u8();
        uint16_t rowsize = in_.u16();
        in_.u32(); // entries announced by the value
        Value v;
        v.kind = Value::List;
        uint32_t total = in_.count(in_.u32(), kMaxTransfer, "set bytes");
        if (!total)
            return v;
        uint32_t entries = in_.u32();
        std::string bytes = in_.bytes(total);
        if (!rowsize || static_cast<uint64_t>(entries) * rowsize > total)
            throw Drop("set entries beyond its bytes");
        for (uint32_t i = 0; i < entries; i++)
            v.elems.push_back(decode_value(bytes.substr(i * rowsize, rowsize), type, rowsize, 1));
        return v;
    }

    // A value item: u8 index, then a literal.
    std::pair<uint8_t, Value> value_item() {
        // Only the literal codes 33-36 are accepted, so a host variable or sub-query result is
        // always a constant; operand() reads its payload.
        uint8_t index = in_.u8();
        int tag = in_.u8();
        if (tag < 33 || tag > 36)
            throw Drop("unknown value tag " + std::to_string(tag));
        return {index, operand(tag, 0).literal};
    }

    // The input rows in transfer form, decoded with the view's input columns.
    void inputs(View &v) {
        uint32_t total = in_.count(in_.u32(), kMaxTransfer, "input bytes");
        v.inputs.clear();
        v.have_inputs = true;
        if (!total) {
            note("DBV_SEND_INCOLS rows 0");
            return;
        }
        uint32_t entries = in_.u32();
        std::string bytes = in_.bytes(total);
        size_t at = 0;
        auto need = [&](size_t n) {
            if (at + n > bytes.size())
                throw Drop("input rows beyond their bytes");
        };
        auto take16 = [&]() {
            need(2);
            uint16_t x = static_cast<uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                               static_cast<unsigned char>(bytes[at + 1]));
            at += 2;
            return x;
        };
        // Each row lists only the columns it sets, so prev carries every column forward: a column
        // absent from row 2 keeps its row-1 value.
        std::vector<Value> prev(v.in.size());
        // Rows stop at the announced count or at the end of the bytes, whichever comes first.
        for (uint32_t r = 0; r < entries && at < bytes.size(); r++) {
            need(4);
            // The four-byte row number is skipped; run() numbers input rows by their place in
            // v.inputs.
            at += 4; // row number
            uint16_t col = take16();
            for (;;) {
                size_t idx = v.in.size();
                for (size_t i = 0; i < v.in.size(); i++)
                    if (v.in[i].colnr == col)
                        idx = i;
                if (idx == v.in.size())
                    throw Drop("input column " + std::to_string(col) + " not declared");
                need(1);
                // Bit 1 of the state means a value follows. Without bit 1, any of bits 2, 4 and 64
                // makes the column null. Bit 16 marks the row's last column.
                uint8_t state = static_cast<uint8_t>(bytes[at++]);
                const InCol &c = v.in[idx];
                if (state & 1) {
                    // Type 7 text comes with a 16-bit length and is padded with blanks to the
                    // declared size, the reverse of the trailing-blank trim in rows_block.
                    if (c.type == 7) {
                        uint16_t len = take16();
                        need(len);
                        std::string s = bytes.substr(at, len);
                        at += len;
                        s.resize(c.size, ' ');
                        prev[idx] = Value::text(s);
                    } else {
                        // Other types take element size times depth bytes, with at least one
                        // element.
                        size_t n = type_size(c.type, c.size) * std::max<uint16_t>(c.depth, 1);
                        need(n);
                        prev[idx] = decode_value(bytes.substr(at, n), c.type, c.size, c.depth);
                        at += n;
                    }
                } else if (state & 70) {
                    prev[idx] = Value();
                }
                if (state & 16)
                    break;
                col = take16();
            }
            v.inputs.push_back(prev);
        }
        note("DBV_SEND_INCOLS rows " + std::to_string(v.inputs.size()));
    }

  private:
    Server &srv_;
    Input &in_;
};

// ---- Evaluation ----

// A joined row: the bound row of each view table, kept in the evaluator's arena from `at` on, and
// the number of its input row.
struct Tuple {
    // Offset in the arena of the first of bound_.size() row pointers.
    size_t at;
    // One-based input row, or 0 when the view has no input columns.
    int rownr;
};

// Evaluates one view over the stored rows by a nested-loop join. bind() walks the main tables in
// order and binds one row of each into bound_. It tests each condition as soon as its tables are
// bound and copies each complete binding into arena_ as a Tuple. run() then groups, filters, sorts
// and encodes those tuples.
class Evaluator {
  public:
    // An unknown table gets a null definition, so def() fails only when a condition or column
    // touches it. Every table listed as a query table of a sub-query in WHERE or HAVING, at any
    // depth, is left out of main_ and bound only by subquery().
    Evaluator(Server &srv, View &v) : srv_(srv), v_(v) {
        for (const std::string &name : v.tables) {
            auto it = srv.tables.find(name);
            defs_.push_back(it == srv.tables.end() ? nullptr : &it->second);
        }
        bound_.assign(v.tables.size(), nullptr);
        std::set<int> sub;
        collect_sub_tables(v.sel.where, sub);
        collect_sub_tables(v.sel.having, sub);
        for (size_t i = 0; i < v.tables.size(); i++)
            if (!sub.count(static_cast<int>(i)))
                main_.push_back(static_cast<int>(i));
    }

    // Computes the view's rows into its encoded result.
    void run();

  private:
    void collect_sub_tables(const std::vector<Node> &nodes, std::set<int> &out) {
        for (const Node &n : nodes) {
            collect_sub_tables(n.elems, out);
            for (const Operand *o : {&n.a, &n.b})
                collect_sub_operand(*o, out);
        }
    }
    void collect_sub_operand(const Operand &o, std::set<int> &out) {
        if (o.sub) {
            for (uint8_t t : o.sub->query_tables)
                out.insert(t);
            collect_sub_tables(o.sub->where, out);
        }
        for (const Operand &x : o.ops)
            collect_sub_operand(x, out);
    }

    // Collects the tables a condition reads through column, aggregate and company operands,
    // including those in a sub-query's WHERE. run() uses the set to place the condition at the
    // first join position where all of them are bound.
    void tables_of(const Node &n, std::set<int> &out) const {
        for (const Node &e : n.elems)
            tables_of(e, out);
        operand_tables(n.a, out);
        operand_tables(n.b, out);
    }
    void operand_tables(const Operand &o, std::set<int> &out) const {
        if (o.kind == 40 || o.kind == 42 || o.kind == 46)
            out.insert(o.table);
        for (const Operand &x : o.ops)
            operand_tables(x, out);
        if (o.sub)
            for (const Node &n : o.sub->where)
                tables_of(n, out);
    }

    // Copies the current binding into arena_, so a tuple is just an offset and a row number. The
    // rows pointed to must outlive the tuples, which is why cache_ only grows and pseudo rows live
    // in deques.
    Tuple keep_bound() {
        size_t at = arena_.size();
        arena_.insert(arena_.end(), bound_.begin(), bound_.end());
        return {at, row_number_};
    }
    // Restores a stored binding into bound_, so column_value and eval see that tuple's rows again.
    void bind_tuple(const Tuple &tp) {
        std::copy_n(arena_.begin() + static_cast<std::ptrdiff_t>(tp.at), bound_.size(), bound_.begin());
    }

    // Throws a view error for an index outside the view or for a table the server doesn't know.
    const TableDef &def(int t) const {
        if (t < 0 || static_cast<size_t>(t) >= defs_.size() || !defs_[t])
            throw ViewError(kEvalError, "table index " + std::to_string(t) + " outside the view");
        return *defs_[t];
    }

    // Loads a table's rows once per table and company and serves later calls from cache_. A table
    // listed in data_company reads another company's data while still passing the requested
    // company to the store.
    const std::vector<Row> &rows_of(int t, uint16_t company) {
        auto key = std::make_pair(t, static_cast<int>(company));
        auto it = cache_.find(key);
        if (it != cache_.end())
            return it->second.rows;
        const TableDef &d = def(t);
        auto m = d.data_company.find(company);
        uint16_t data = m == d.data_company.end() ? company : m->second;
        return (cache_[key] = srv_.store.rows(d, data, company)).rows;
    }

    // Reads a field of the row bound to table t. A row in any state other than 1 yields null for
    // every field. A composite field yields a list of its leaf cells, skipping leaves past the
    // row's cells. Composites are checked first, so one shadows a plain column of the same name.
    Value column_value(int t, const std::string &field) {
        const TableDef &d = def(t);
        const Row *row = bound_[t];
        if (!row)
            throw ViewError(kEvalError, "column " + field + " of a table without a row");
        if (row->state != 1)
            return Value();
        auto comp = d.composites.find(field);
        if (comp != d.composites.end()) {
            Value v;
            v.kind = Value::List;
            for (uint16_t leaf : comp->second)
                if (leaf < row->ncells)
                    v.elems.push_back(row->cells[leaf]);
            return v;
        }
        for (size_t i = 0; i < d.columns.size(); i++)
            if (d.columns[i].field == field)
                return row->cells[i];
        throw ViewError(kEvalError, "no column " + field + " in " + d.name);
    }

    // Folds a column over tuples by rebinding each one, then restores bound_. Function 7 returns
    // the tuple count, nulls included. 1 and 2 keep the least and greatest by order_compare. 5 and
    // 6 average and the rest sum, skipping nulls. Results are integral only for func 3 or 5 with
    // every value a Long, summed with 32-bit wrap, so Longs 7 and 8 give 15/2 = 7 under func 5 and
    // 7.5 under func 6.
    Value aggregate(int func, int t, const std::string &field, const std::vector<Tuple> &tuples) {
        if (func == 7)
            return Value::of(static_cast<int32_t>(tuples.size()));
        std::vector<const Row *> saved = bound_;
        Value acc;
        double sum = 0;
        uint32_t wrapped = 0; // integers add up wrapping at 32 bits
        int n = 0;
        bool integral = func == 3 || func == 5;
        for (const Tuple &tp : tuples) {
            bind_tuple(tp);
            Value x = column_value(t, field);
            if (x.kind == Value::Null)
                continue;
            n++;
            if (func == 1 || func == 2) {
                if (acc.kind == Value::Null ||
                    (func == 1 ? order_compare(x, acc) < 0 : order_compare(x, acc) > 0))
                    acc = x;
            } else {
                sum += x.number();
                wrapped += static_cast<uint32_t>(x.l);
                integral = integral && x.kind == Value::Long;
            }
        }
        bound_ = saved;
        if (func == 1 || func == 2)
            return acc;
        if (func == 5 || func == 6) {
            if (!n)
                return Value();
            // With no non-null value an average is null, while a sum stays 0.
            return integral ? Value::of(static_cast<int32_t>(wrapped) / n) : Value::of(sum / n);
        }
        return integral ? Value::of(static_cast<int32_t>(wrapped)) : Value::of(sum);
    }

    // Runs a sub-query as a nested loop over its query tables in the view's company, with the
    // outer rows still bound so its WHERE can refer to them. Function 10 stops at the first match
    // and answers 1 or 0. Function 0 lists the field once per match, and any other function
    // aggregates the matches. bound_ is restored, so the outer join continues unchanged.
    Value subquery(const Operand &o) {
        const Selection &sel = *o.sub;
        std::vector<const Row *> saved = bound_;
        Value list;
        list.kind = Value::List;
        std::vector<Tuple> found;
        std::function<void(size_t)> walk = [&](size_t k) {
            if (found.size() > kMaxTuples)
                throw ViewError(kEvalError, "too many rows in a sub-query");
            if (k == sel.query_tables.size()) {
                for (const Node &n : sel.where)
                    if (!eval(n))
                        return;
                found.push_back(keep_bound());
                return;
            }
            int t = sel.query_tables[k];
            for (const Row &r : rows_of(t, v_.company)) {
                bound_[t] = &r;
                walk(k + 1);
                if (o.func == 10 && !found.empty())
                    return;
            }
            bound_[t] = nullptr;
        };
        walk(0);
        bound_ = saved;
        switch (o.func) {
        case 0:
            for (const Tuple &tp : found) {
                bind_tuple(tp);
                list.elems.push_back(column_value(o.table, o.field));
            }
            bound_ = saved;
            return list;
        case 10:
            return Value::of(static_cast<int32_t>(!found.empty()));
        default:
            return aggregate(o.func, o.table, o.field, found);
        }
    }

    // Evaluates an operand against the current binding, input row and group. A missing host or
    // sub-query slot yields null rather than failing. An aggregate needs a group set by run(), and
    // an input column needs an input row.
    Value operand(const Operand &o) {
        switch (o.kind) {
        case NOP:
            return Value();
        case 33:
        case 34:
        case 35:
        case 36:
            return o.literal;
        case 43:
            return o.index < v_.hostvars.size() ? v_.hostvars[o.index] : Value();
        case 52:
            return o.index < v_.subq.size() ? v_.subq[o.index] : Value();
        case 47:
            return o.ops.empty() ? Value() : operand(o.ops[0]);
        case 50: {
            Value v;
            v.kind = Value::List;
            for (const Operand &x : o.ops)
                v.elems.push_back(operand(x));
            return v;
        }
        case 40:
            return column_value(o.table, o.field);
        case 42:
            if (!group_)
                throw ViewError(kEvalError, "an aggregate outside a group");
            return aggregate(o.func, o.table, o.field, *group_);
        case INCOL: {
            if (!input_)
                throw ViewError(kEvalError, "an input column without input rows");
            for (size_t i = 0; i < v_.in.size(); i++)
                if (v_.in[i].colnr == o.index)
                    return (*input_)[i];
            throw ViewError(kEvalError, "input column " + std::to_string(o.index) + " not declared");
        }
        case 46: {
            const Row *r = o.table < bound_.size() ? bound_[o.table] : nullptr;
            if (!r)
                throw ViewError(kEvalError, "the company of a table without a row");
            return Value::of(static_cast<int32_t>(r->company));
        }
        case 48:
            return subquery(o);
        default:
            return arithmetic(o);
        }
    }

    // Code 157 passes its one operand through and 158 is a substring. 156 is read only as a
    // range's bounds in eval() and fails here. Every other code goes to dbserv::arithmetic with
    // both operands evaluated.
    Value arithmetic(const Operand &o) {
        if (o.kind == 157)
            return operand(o.ops.at(0));
        if (o.kind == 158)
            return substring(o);
        if (o.kind == 156)
            throw ViewError(kEvalError, "a range is no value");
        return dbserv::arithmetic(o.kind, operand(o.ops.at(0)), operand(o.ops.at(1)));
    }

    // (,,): an array's element (or a string's start) from 1, then the start inside the element,
    // ;n the length; empty or 0 outside the value.
    Value substring(const Operand &o) {
        Value v = operand(o.ops.at(0));
        auto index = [&](int i) {
            Value x = operand(o.ops.at(i));
            return x.kind == Value::Long ? x.l : x.kind == Value::Double ? static_cast<int32_t>(x.d) : 0;
        };
        int32_t first = index(1), second = index(2), length = index(3);
        // Starts count from 1, a start below 1 becomes 1, and a start past the end gives empty
        // text. A length of 0 or less keeps the rest, so "ABCDE" from 2 with length 3 gives "BCD".
        auto cut = [&](const Value &s, int32_t start) {
            if (s.kind != Value::String)
                return s;
            if (start < 1)
                start = 1;
            if (static_cast<size_t>(start) > s.s.size())
                return Value::text("");
            std::string part = s.s.substr(static_cast<size_t>(start - 1));
            if (length > 0)
                part = part.substr(0, static_cast<size_t>(length));
            return Value::text(part);
        };
        // A list first picks element number first, then cuts that element from second. An index
        // outside the list gives empty text for a text list and 0 otherwise.
        if (v.kind == Value::List) {
            if (first < 1 || static_cast<size_t>(first) > v.elems.size()) {
                bool text = !v.elems.empty() && v.elems[0].kind == Value::String;
                return text ? Value::text("") : Value::of(0);
            }
            return cut(v.elems[static_cast<size_t>(first - 1)], second);
        }
        if (v.kind == Value::String)
            return cut(v, first);
        // Any other value survives only an index of 1 or less.
        return first <= 1 ? v : Value::of(0);
    }

    // Looks up the operator's relation with op_relation and tests the comparison result against
    // it; an operator without a relation fails the view.
    static bool holds(int op, int c) {
        const char *rel = op_relation(op);
        if (!rel)
            throw ViewError(kEvalError, "operator " + std::to_string(op) + " is no comparison");
        return relation_holds(rel, c);
    }

    // Tells, by the relation op_goes_on gives for the operator, whether an element-by-element
    // comparison moves on past an element whose result is c.
    static bool goes_on(int op, int c) { return relation_holds(op_goes_on(op), c); }

    // 1 satisfied, 0 not: single values by their order, combined values element by element.
    bool compare(const Value &a, const Value &b, int op, bool reversed) {
        // A null on either side satisfies only operator 2.
        if (a.kind == Value::Null || b.kind == Value::Null)
            return op == 2;
        int c = 0;
        // Two lists compare element by element until goes_on says the result is settled or the
        // shorter list ends, and the last compared element decides. reversed negates each result,
        // which lets a range test its upper bound with the same operator as its lower bound.
        if (a.kind == Value::List && b.kind == Value::List) {
            for (size_t i = 0; i < a.elems.size() && i < b.elems.size(); i++) {
                if (a.elems[i].kind == Value::Null || b.elems[i].kind == Value::Null)
                    return op == 2;
                c = compare_values(a.elems[i], b.elems[i]);
                if (reversed)
                    c = -c;
                if (!goes_on(op, c))
                    break;
            }
        } else {
            c = compare_values(a, b);
            if (reversed)
                c = -c;
        }
        return holds(op, c);
    }

  public:
    // Decides a condition for the current binding. AND and OR short-circuit over their elements,
    // and the operator picks the test; any operator not listed compares both operands as single
    // values.
    bool eval(const Node &n) {
        if (n.kind == AND_) {
            for (const Node &e : n.elems)
                if (!eval(e))
                    return false;
            return true;
        }
        if (n.kind == OR_) {
            for (const Node &e : n.elems)
                if (eval(e))
                    return true;
            return false;
        }
        switch (n.op) {
        case 11:
        case 12:
            // 11 holds when like_match matches, and 12 when it doesn't.
            return like_match(operand(n.a), operand(n.b)) == (n.op == 11);
        case 13:
        case 14: {
            Value set = operand(n.b);
            if (set.kind != Value::List)
                throw ViewError(kEvalError, "Incorrect operand2 for IN operator");
            return value_member(operand(n.a), set) == (n.op == 13);
        }
        case 15:
        case 16: {
            Value found = operand(n.b);
            // 15 and 16 test whether a sub-query found something: a non-empty list or a nonzero
            // integer.
            bool exists = found.kind == Value::List ? !found.elems.empty() : found.l != 0;
            return exists == (n.op == 15);
        }
        case 17:
        case 20:
        case 21:
        case 22: {
            // Range operators need a 156 operand with the low and high bounds. For 17 and 21 a
            // failed low test fails at once; for 20 and 22 a passed low test passes at once.
            // Otherwise the high test, with results reversed, decides.
            if (n.b.kind != 156)
                throw ViewError(kEvalError, "Expected Subexpr entry");
            Value a = operand(n.a), low = operand(n.b.ops.at(0)), high = operand(n.b.ops.at(1));
            bool positive = n.op == 17 || n.op == 21;
            bool first = compare(a, low, n.op, false);
            if (positive != first)
                return !positive;
            return compare(a, high, n.op, true);
        }
        case 18: {
            Value a = operand(n.a);
            // 18 tests truth: text holds when it has a non-blank character, a number when it is
            // nonzero, and null never.
            if (a.kind == Value::String)
                return a.s.find_first_not_of(' ') != std::string::npos;
            return a.kind != Value::Null && a.number() != 0;
        }
        case 28:
        case 30: {
            Value company = operand(n.a);
            // 28 and 30 hold only for an integer company that company_in finds in the second
            // operand.
            return company.kind == Value::Long && company_in(company.l, operand(n.b));
        }
        default:
            return compare(scalar(n.a), scalar(n.b), n.op, false);
        }
    }

    // The value of an operand compared as one value: a sub-query gives its one row (none: no
    // value; more: an error).
    Value scalar(const Operand &o) {
        Value v = operand(o);
        if (o.kind != 48 || o.func != 0 || v.kind != Value::List)
            return v;
        if (v.elems.size() > 1)
            throw ViewError(kEvalError, "Subquery should return just 1 result");
        return v.elems.empty() ? Value() : v.elems[0];
    }

  private:
    // Binds main_[k] to each of its rows in turn and recurses; at the end of main_ the binding
    // becomes a tuple. Only position 0 runs over the allowed companies, when any are given.
    // Reference conditions (23-26) filter the rows first. If none passes and the operator isn't
    // 23, a pseudo row without values stands in, so the outer rows still yield tuples.
    void bind(size_t k, std::vector<Tuple> &tuples) {
        if (tuples.size() > kMaxTuples)
            throw ViewError(kEvalError, "too many rows");
        if (k == main_.size()) {
            tuples.push_back(keep_bound());
            return;
        }
        int t = main_[k];
        const uint16_t *companies = &v_.company;
        size_t ncompanies = 1;
        if (k == 0 && !v_.allowed.empty())
            companies = v_.allowed.data(), ncompanies = v_.allowed.size();
        for (size_t ci = 0; ci < ncompanies; ci++) {
            uint16_t company = companies[ci];
            bool matched = false;
            for (const Row &r : rows_of(t, company)) {
                bound_[t] = &r;
                bool ref_ok = true;
                for (const Node *n : refs_[k])
                    ref_ok = ref_ok && eval(*n);
                if (!ref_ok)
                    continue;
                matched = true;
                if (ready(k))
                    bind(k + 1, tuples);
                // When an output column only tests existence, one tuple is enough and the row loop
                // stops.
                if (exists_only_ && !tuples.empty())
                    break;
            }
            if (!refs_[k].empty() && !matched && refs_[k][0]->op != 23) {
                // The partner's row without values, kept as long as the tuples that hold it.
                Row &pseudo = pseudo_.emplace_back();
                // The pseudo row's state is 2 for operator 24, 64 for 25 and 66 otherwise.
                // column_value reads null for any state but 1, and out_value passes the state on
                // into the reply.
                pseudo.state = refs_[k][0]->op == 24 ? 2 : refs_[k][0]->op == 25 ? 64 : 66;
                pseudo.company = company;
                pseudo.ncells = def(t).columns.size();
                // One default value per column of the table, kept in its own deque so the pointer
                // stays valid while more pseudo rows are added.
                pseudo.cells = pseudo_cells_.emplace_back(pseudo.ncells).data();
                bound_[t] = &pseudo;
                if (ready(k))
                    bind(k + 1, tuples);
            }
        }
        bound_[t] = nullptr;
    }

    // Tests the plain conditions whose last table sits at position k; one failure prunes every
    // deeper binding.
    bool ready(size_t k) {
        for (const Node *n : plain_[k])
            if (!eval(*n))
                return false;
        return true;
    }

    Server &srv_;
    View &v_;
    std::vector<const TableDef *> defs_;
    std::vector<int> main_;
    // Row bound to each view table by index; null while the table is unbound.
    std::vector<const Row *> bound_;
    std::vector<const Row *> arena_; // the tuples' rows
    // Loaded rows keyed by table index and company.
    std::map<std::pair<int, int>, TableRows> cache_;
    std::deque<Row> pseudo_;
    std::deque<std::vector<Value>> pseudo_cells_;
    std::vector<std::vector<const Node *>> refs_, plain_; // per join position
    // The current input row and group for operand(); each is null outside a run or a group.
    const std::vector<Value> *input_ = nullptr;
    const std::vector<Tuple> *group_ = nullptr;
    int row_number_ = 0;
    // Set when any output column has function 10; it stops the join and the encoding after the
    // first tuple.
    bool exists_only_ = false;
};

// Places each top-level WHERE condition at the last join position whose table it reads, then joins
// once per input row, or once without input, collecting tuples across all runs. Conditions reading
// no main table are tested once per run before the join. The tuples are then encoded either
// directly or through grouping, HAVING and ORDER BY, up to the row limit.
void Evaluator::run() {
    for (const OutCol &c : v_.out)
        exists_only_ = exists_only_ || c.func == 10;
    // Each top-level condition is tried as soon as its last table is bound.
    refs_.assign(main_.size() + 1, {});
    plain_.assign(main_.size() + 1, {});
    std::vector<const Node *> constant;
    for (const Node &n : v_.sel.where) {
        std::set<int> used;
        tables_of(n, used);
        int pos = -1;
        for (size_t k = 0; k < main_.size(); k++)
            if (used.count(main_[k]))
                pos = static_cast<int>(k);
        // Reference operators 23-26 given directly go to refs_, where bind() can fall back to a
        // pseudo row; those inside an AND or OR list count as plain conditions.
        bool ref = n.kind == 0 && n.op >= 23 && n.op <= 26;
        if (pos < 0)
            constant.push_back(&n);
        else
            (ref ? refs_ : plain_)[static_cast<size_t>(pos)].push_back(&n);
    }
    std::vector<Tuple> tuples;
    auto one_run = [&](int rownr, const std::vector<Value> *input) {
        input_ = input;
        row_number_ = rownr;
        for (const Node *n : constant)
            if (!eval(*n))
                return;
        bind(0, tuples);
    };
    // A view with input columns but no input rows makes no run and so returns no rows.
    if (!v_.in.empty()) {
        for (size_t r = 0; r < v_.inputs.size(); r++)
            one_run(static_cast<int>(r + 1), &v_.inputs[r]);
    } else {
        one_run(0, nullptr);
    }

    // Computes one output cell for a tuple and sets its state. Function 9 gives the input row
    // number and 10 gives 1. 1-7 aggregate over the group, or over the tuple alone, and a null
    // aggregate gives state 4. A row in any state but 1 passes that state with no value, and 8 or
    // _compnr gives the row's company.
    auto out_value = [&](const OutCol &c, const Tuple &tp, const std::vector<Tuple> *group,
                         uint8_t &state) -> Value {
        state = 1;
        bind_tuple(tp);
        row_number_ = tp.rownr;
        if (c.func == 9)
            return Value::of(static_cast<int32_t>(tp.rownr));
        if (c.func == 10)
            return Value::of(1);
        if (c.func >= 1 && c.func <= 7) {
            // Outside a group an aggregate covers only this tuple, so function 7 gives 1.
            Value v = aggregate(c.func, c.table, c.field, group ? *group : std::vector<Tuple>{tp});
            if (v.kind == Value::Null)
                state = 4;
            return v;
        }
        const Row *row = c.table < bound_.size() ? bound_[c.table] : nullptr;
        if (!row)
            throw ViewError(kEvalError, "output column of a table without a row");
        if (row->state != 1) {
            state = row->state;
            return Value();
        }
        if (c.func == 8 || c.field == "_compnr")
            return Value::of(static_cast<int32_t>(row->company));
        return column_value(c.table, c.field);
    };

    // Without groups or an order the rows are encoded as they come, each cell from its row.
    bool grouped = !v_.sel.groupby.empty() || v_.sel.has_having;
    for (const OutCol &c : v_.out)
        grouped = grouped || (c.func >= 1 && c.func <= 7);
    if (!grouped && v_.sel.orderby.empty()) {
        // Per output column the cell of a plain column, or -1 for one computed.
        std::vector<int> plain(v_.out.size(), -1);
        // Plain columns are found once here, so each row copies its cell straight from the bound
        // row instead of searching by name per row.
        for (size_t i = 0; i < v_.out.size(); i++) {
            const OutCol &c = v_.out[i];
            const TableDef *d = c.table < defs_.size() ? defs_[c.table] : nullptr;
            if (c.func != 0 || c.field == "_compnr" || !d || d->composites.count(c.field))
                continue;
            for (size_t k = 0; k < d->columns.size(); k++)
                if (d->columns[k].field == c.field)
                    plain[i] = static_cast<int>(k);
        }
        Value computed;
        for (const Tuple &tp : tuples) {
            // A nonzero row_limit caps v.nrows; zero means no limit.
            if (v_.row_limit && v_.nrows >= v_.row_limit)
                break;
            for (size_t i = 0; i < v_.out.size(); i++) {
                const OutCol &c = v_.out[i];
                // The tuple's row comes straight from arena_, without rebinding.
                const Row *row = c.table < bound_.size() ? arena_[tp.at + c.table] : nullptr;
                uint8_t st = 1;
                // Rows in another state, and composite or computed columns, fall back to
                // out_value.
                if (plain[i] >= 0 && row && row->state == 1 && static_cast<size_t>(plain[i]) < row->ncells) {
                    append_cell(v_, c, st, row->cells[static_cast<size_t>(plain[i])]);
                } else {
                    computed = out_value(c, tp, nullptr, st);
                    append_cell(v_, c, st, computed);
                }
            }
            v_.nrows++;
            if (exists_only_)
                break;
        }
        return;
    }
    // Grouped or ordered views first build every row as values with per-cell states, so they can
    // be sorted before encoding.
    std::vector<std::vector<Value>> rows_out;
    std::vector<std::vector<uint8_t>> states_out;
    if (grouped) {
        // The groups come in the order of their keys, as the client's own groups do.
        auto key_less = [](const std::vector<Value> &a, const std::vector<Value> &b) {
            for (size_t i = 0; i < a.size() && i < b.size(); i++)
                if (int c = order_compare(a[i], b[i]))
                    return c < 0;
            return a.size() < b.size();
        };
        std::map<std::vector<Value>, std::vector<Tuple>, decltype(key_less)> groups(key_less);
        for (const Tuple &tp : tuples) {
            std::vector<Value> key;
            for (uint16_t g : v_.sel.groupby)
                for (const OutCol &c : v_.out)
                    if (c.colnr == g) {
                        uint8_t st;
                        key.push_back(out_value(c, tp, nullptr, st));
                    }
            groups[key].push_back(tp);
        }
        if (groups.empty() && only_counts(v_)) {
            // Without a row only a view of nothing but COUNTs has one: its zeros.
            rows_out.emplace_back(v_.out.size(), Value::of(0));
            states_out.emplace_back(v_.out.size(), 1);
        }
        // Each group is judged by HAVING with group_ set, so aggregates there fold over the group;
        // the group's first tuple supplies its plain columns.
        for (const auto &[key, g] : groups) {
            const Tuple &first = g[0];
            group_ = &g;
            bind_tuple(first);
            bool keep = true;
            for (const Node &n : v_.sel.having)
                keep = keep && eval(n);
            // group_ is cleared again so an aggregate outside HAVING or out_value's group fails
            // instead of reading a stale group.
            group_ = nullptr;
            if (!keep)
                continue;
            std::vector<Value> row;
            std::vector<uint8_t> states;
            for (const OutCol &c : v_.out) {
                uint8_t st = 1;
                row.push_back(out_value(c, first, &g, st));
                states.push_back(st);
            }
            rows_out.push_back(std::move(row));
            states_out.push_back(std::move(states));
        }
    } else {
        rows_out.reserve(tuples.size());
        states_out.reserve(tuples.size());
        for (const Tuple &tp : tuples) {
            std::vector<Value> row;
            std::vector<uint8_t> states;
            row.reserve(v_.out.size());
            states.reserve(v_.out.size());
            for (const OutCol &c : v_.out) {
                uint8_t st = 1;
                row.push_back(out_value(c, tp, nullptr, st));
                states.push_back(st);
            }
            rows_out.push_back(std::move(row));
            states_out.push_back(std::move(states));
            if (exists_only_)
                break;
        }
    }
    // Rows are sorted through an index so the cell vectors stay in place, and stable_sort keeps
    // equal rows in group or join order.
    std::vector<size_t> order(rows_out.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    if (!v_.sel.orderby.empty()) {
        std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
            // Each ORDER BY entry compares the output column with that number; the first
            // difference decides, and a descending entry reverses it.
            for (const auto &[col, desc] : v_.sel.orderby) {
                for (size_t i = 0; i < v_.out.size(); i++) {
                    if (v_.out[i].colnr != col)
                        continue;
                    int c = order_compare(rows_out[x][i], rows_out[y][i]);
                    if (c)
                        return desc ? c > 0 : c < 0;
                }
            }
            return false;
        });
    }
    // Rows are appended to v.result through append_cell, in sorted order, until the row limit.
    for (size_t r : order) {
        if (v_.row_limit && v_.nrows >= v_.row_limit)
            break;
        for (size_t i = 0; i < v_.out.size(); i++)
            append_cell(v_, v_.out[i], states_out[r][i], rows_out[r][i]);
        v_.nrows++;
    }
}

// GROUP BY and ORDER BY name output columns: any other number fails the view.
void check_result_columns(const View &v) {
    auto known = [&](uint16_t colnr) {
        for (const OutCol &c : v.out)
            if (c.colnr == colnr)
                return true;
        return false;
    };
    for (uint16_t g : v.sel.groupby)
        if (!known(g))
            throw ViewError(kEvalError, "GROUP BY column " + std::to_string(g) + " is no output column");
    for (const auto &[colnr, desc] : v.sel.orderby)
        if (!known(colnr))
            throw ViewError(kEvalError, "ORDER BY column " + std::to_string(colnr) + " is no output column");
}

// Computes a view's rows: by SQLite where it gives the ERP's result, else by the evaluator.
void compute(Server &srv, View &v) {
    // Checked before either path runs. run_in_sql reports in why when it declines the view, and
    // only then does the evaluator compute it.
    check_result_columns(v);
    std::string why;
    if (run_in_sql(srv, v, why))
        return;
    if (srv.transcript)
        srv.transcript->line("  evaluated: " + why);
    Evaluator e(srv, v);
    e.run();
}

// ---- Replies ----

void reset_run(View &v) {
    // Forgets a computed result, so the next fetch computes the view again and sends from the
    // first row. Every item that changes a view's inputs, parameters, limit or companies calls it.
    v.computed = v.ended = false;
    v.result.clear();
    v.nrows = 0;
    v.sent = 0;
}

// One block of rows: an independent sequential set of at most the block size.
void rows_block(Server &srv, View &v, Output &out) {
    // Encodes rows from v.sent onward in the sequential form. Each entry lists only the cells that
    // differ in state or bytes from the previous row in the block, so a block's first entry writes
    // every cell. A row equal to the one before writes column 1 with state 0x30.
    std::string bytes;
    uint32_t entries = 0;
    size_t n = v.out.size(), width = row_width(v);
    std::vector<size_t> offsets(n);
    // Each cell sits at a fixed offset: one state byte, then cell_width bytes. Widths 4 and 10
    // give offsets 0 and 5 in a row of 16 bytes.
    for (size_t i = 0, at = 0; i < n; i++) {
        offsets[i] = at;
        at += 1 + cell_width(v.out[i]);
    }
    const char *prev = nullptr;
    std::vector<size_t> written;
    written.reserve(n);
    Output r;
    while (v.sent < v.nrows) {
        const char *row = v.result.data() + v.sent * width;
        written.clear();
        for (size_t i = 0; i < n; i++) {
            uint8_t state = static_cast<uint8_t>(row[offsets[i]]);
            bool write = entries == 0;
            if (!write) {
                uint8_t before = static_cast<uint8_t>(prev[offsets[i]]);
                write = state != before || (state == 1 && memcmp(row + offsets[i] + 1, prev + offsets[i] + 1,
                                                                 cell_width(v.out[i])));
            }
            if (write)
                written.push_back(i);
        }
        r.data().clear();
        // Entries are numbered from 1 within the block.
        r.u32(entries + 1);
        if (written.empty() || v.out.empty()) {
            r.u16(1);
            r.u8(0x30);
        } else {
            r.u16(v.out[written[0]].colnr);
            for (size_t w = 0; w < written.size(); w++) {
                size_t i = written[w];
                bool last = w + 1 == written.size();
                uint8_t state = static_cast<uint8_t>(row[offsets[i]]);
                // Bit 16 marks the entry's last cell, and each other cell is followed by the next
                // cell's column number, the same layout Parser::inputs reads.
                r.u8(state | (last ? 16 : 0));
                if (state & 1) {
                    const char *cell = row + offsets[i] + 1;
                    size_t len = cell_width(v.out[i]);
                    // Text is sent without trailing blanks, preceded by its length.
                    if (v.out[i].type == 7) {
                        while (len && cell[len - 1] == ' ')
                            len--;
                        r.u16(static_cast<unsigned>(len));
                    }
                    r.data().append(cell, len);
                }
                if (!last)
                    r.u16(v.out[written[w + 1]].colnr);
            }
        }
        // A row that would push the block past block_size is left for the next fetch; the first
        // row always goes, however large it is.
        if (entries > 0 && bytes.size() + r.size() > srv.config.block_size)
            break;
        bytes += r.data();
        entries++;
        v.sent++;
        prev = row;
    }
    bool last = v.sent >= v.nrows;
    if (last)
        v.ended = true;
    // A configured reply_tag is written in place of the fetch tag, and nothing follows it.
    out.u8(srv.config.reply_tag ? srv.config.reply_tag : last ? DBV_RCV_FETCH_END : DBV_RCV_FETCH_CONT);
    if (srv.config.reply_tag)
        return;
    // An empty block writes only its size 0, with no entry count.
    out.u32(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) {
        out.u32(entries);
        out.raw(bytes);
    }
    if (srv.transcript)
        srv.transcript->line(std::string("  ") + (last ? "DBV_RCV_FETCH_END" : "DBV_RCV_FETCH_CONT") +
                             " rows " + std::to_string(entries));
}

// Writes an error item (tag, number and text) and notes it on the transcript.
void error_item(Server &srv, Output &out, uint32_t number, const std::string &text) {
    out.u8(DBV_RCV_ERROR);
    out.u32(number);
    out.text(text);
    if (srv.transcript)
        srv.transcript->line("  DBV_RCV_ERROR " + std::to_string(number) + " " + text);
}

} // namespace

// Bytes a cell's value takes in a result row: element size times depth, with at least one element,
// so type 3 at depth 5 takes 20 bytes.
size_t cell_width(const OutCol &c) {
    size_t one = c.type == 1                  ? 1
                 : c.type == 2                ? 2
                 : c.type == 3 || c.type == 4 ? 4
                 : c.type == 5                ? 8
                                              : c.size;
    return one * std::max<size_t>(c.depth, 1);
}

size_t row_width(const View &v) {
    size_t w = 0;
    for (const OutCol &c : v.out)
        w += 1 + cell_width(c);
    return w;
}

// Appends one cell: the state byte, then the encoded value only when the state is 1. The cell is
// padded or cut to exactly the cell width, so every row keeps row_width bytes.
void append_cell(View &v, const OutCol &c, uint8_t state, const Value &value) {
    std::string &res = v.result;
    res += static_cast<char>(state);
    size_t at = res.size(), width = cell_width(c);
    if (state == 1)
        encode_value(res, value, c.type, c.size, c.depth);
    res.resize(at + width, '\0');
}

// True only for a non-empty output list in which every column has function 7.
bool only_counts(const View &v) {
    if (v.out.empty())
        return false;
    for (const OutCol &c : v.out)
        if (c.func != 7)
            return false;
    return true;
}

// Handles one view message. Tagged items arrive until DBV_SEND_END_MSG, each applied to the view
// named by view_id or created by a query item, or to a scratch view when there is none. The reply
// starts with the view id. On a fetch it adds a missing-tables item, an error or the next block of
// rows, computing the view first when no result is kept.
void sql_message(Server &srv, Input &in, Output &out, uint32_t view_id, uint32_t session) {
    Parser p(srv, in);
    View scratch; // the target of items for a view that no longer exists
    View *v = nullptr;
    if (view_id) {
        auto it = srv.views.find(view_id);
        if (it != srv.views.end())
            v = &it->second;
    }
    bool fetch = false;
    auto ids = [&](const char *what) {
        // Break and close items carry a count of at most 65536 view ids, each noted on the
        // transcript.
        uint32_t n = in.count(in.u32(), 65536, "queued views");
        std::vector<uint32_t> list;
        std::string text;
        for (uint32_t i = 0; i < n; i++) {
            list.push_back(in.u32());
            text += " " + std::to_string(list.back());
        }
        p.note(std::string(what) + text);
        return list;
    };
    for (bool done = false; !done;) {
        int tag = in.u8();
        // Items for a closed or unknown view land in scratch and are thrown away with it.
        View &target = v ? *v : scratch;
        switch (tag) {
        case DBV_SEND_BREAK:
            // A break resets each listed view that exists, so its next fetch starts over.
            for (uint32_t id : ids("DBV_SEND_BREAK"))
                if (srv.views.count(id))
                    reset_run(srv.views[id]);
            break;
        case DBV_SEND_CLOSE:
            for (uint32_t id : ids("DBV_SEND_CLOSE")) {
                // Closing the current view sends later items to scratch and makes the reply carry
                // view_id.
                if (v && v->id == id)
                    v = nullptr;
                srv.views.erase(id);
            }
            break;
        case DBV_SEND_QUERY: {
            View fresh;
            p.query(fresh);
            // A new query keeps the current view's id, else the requested id, else takes the next
            // free one; next_view always stays above every id used.
            uint32_t id = v ? v->id : view_id ? view_id : srv.next_view++;
            if (id >= srv.next_view)
                srv.next_view = id + 1;
            fresh.id = id;
            fresh.session = session;
            fresh.have_query = true;
            srv.views[id] = std::move(fresh);
            v = &srv.views[id];
            break;
        }
        case DBV_SEND_PREPARED:
            p.note("DBV_SEND_PREPARED");
            break;
        case DBV_SEND_NR_ROWS:
            target.row_limit = in.u32();
            reset_run(target);
            p.note("DBV_SEND_NR_ROWS " + std::to_string(target.row_limit));
            break;
        case DBV_SEND_COMPNR:
            target.company = in.u16();
            reset_run(target);
            p.note("DBV_SEND_COMPNR " + std::to_string(target.company));
            break;
        case DBV_SEND_HVARS:
        case DBV_SEND_SUBQ_RESULT: {
            uint8_t n = in.u8();
            std::vector<Value> &slots = tag == DBV_SEND_HVARS ? target.hostvars : target.subq;
            for (int i = 0; i < n; i++) {
                auto [index, value] = p.value_item();
                // Slots grow to the highest index given; the slots between stay null, which
                // operand() reads like an absent slot.
                if (slots.size() <= index)
                    slots.resize(index + 1u);
                slots[index] = value;
            }
            reset_run(target);
            p.note(std::string(tag == DBV_SEND_HVARS ? "DBV_SEND_HVARS " : "DBV_SEND_SUBQ_RESULT ") +
                   std::to_string(n));
            break;
        }
        case DBV_SEND_TIMEOUT:
            p.note("DBV_SEND_TIMEOUT " + std::to_string(in.u32()));
            break;
        case DBV_SEND_INCOLS:
            p.inputs(target);
            reset_run(target);
            break;
        case ALLOWED_COMPNRS: {
            // At most 1000 companies; they apply only to the first join position in bind().
            uint32_t n = in.count(in.u16(), 1000, "companies");
            target.allowed.clear();
            for (uint32_t i = 0; i < n; i++)
                target.allowed.push_back(in.u16());
            reset_run(target);
            p.note("AllowedCompnrs " + std::to_string(n));
            break;
        }
        case DBV_SEND_FETCH:
            fetch = true;
            p.note("DBV_SEND_FETCH");
            break;
        case DBV_SEND_END_MSG:
            p.note("DBV_SEND_END_MSG");
            done = true;
            break;
        default:
            throw Drop("unknown view message tag " + std::to_string(tag));
        }
    }
    out.u32(v ? v->id : view_id);
    if (!fetch)
        return;
    // A fetch without a query, including one for a closed view, answers with an error item.
    if (!v || !v->have_query) {
        error_item(srv, out, kEvalError, "unknown view " + std::to_string(view_id));
        return;
    }
    // Tables the server doesn't know are reported once each, with the name padded to eight bytes
    // and the view's company, and nothing is computed.
    std::vector<std::string> missing;
    for (const std::string &t : v->tables)
        if (!srv.tables.count(t) && std::find(missing.begin(), missing.end(), t) == missing.end())
            missing.push_back(t);
    if (!missing.empty()) {
        out.u8(DBV_RCV_DD_MISSING);
        out.u32(static_cast<uint32_t>(missing.size()));
        std::string names;
        for (const std::string &t : missing) {
            std::string name = t;
            name.resize(8, '\0');
            out.raw(name);
            out.u16(v->company);
            names += " " + hex_name(t);
        }
        if (srv.transcript)
            srv.transcript->line("  DBV_RCV_DD_MISSING" + names);
        return;
    }
    if (v->ended)
        reset_run(*v); // the rows were all sent: a new fetch runs the view again
    // A ViewError discards any partial result and answers with its number and text instead of
    // rows.
    if (!v->computed) {
        try {
            compute(srv, *v);
            v->computed = true;
        } catch (const ViewError &err) {
            reset_run(*v);
            error_item(srv, out, err.number, err.what());
            return;
        }
    }
    // Each fetch sends one block, and the next fetch goes on from v.sent.
    rows_block(srv, *v, out);
}

} // namespace dbserv
