// The ERP database server stand-in (qkdbserv): its connection, its dictionary of the tables that
// clients sent, its SQLite tables, and the database views it evaluates. Written from the
// protocol's tables on plain byte buffers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dbserv {

// Ends the connection: the peer broke the protocol or went away.
struct Drop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure of one view, reported to the client as DBV_RCV_ERROR.
struct ViewError : std::runtime_error {
    uint32_t number;
    ViewError(uint32_t n, const std::string &text) : std::runtime_error(text), number(n) {}
};

// Reads the client's bytes with bounds: texts, blocks and counts beyond reason drop the
// connection; so does a peer silent for the idle limit.
class Input {
  public:
    explicit Input(int fd) : fd_(fd) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    std::string text(size_t limit = 4096);
    std::string bytes(size_t n);
    // A count checked against a limit before anything is allocated for it.
    uint32_t count(uint32_t value, uint32_t limit, const char *what);

  private:
    void fill();
    int fd_;
    unsigned char buf_[8192];
    size_t at_ = 0, end_ = 0;
};

class Output {
  public:
    void u8(unsigned v) { b_ += static_cast<char>(v & 0xff); }
    void u16(unsigned v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v);
    }
    void text(const std::string &t) {
        b_ += t;
        b_ += '\0';
    }
    void raw(const std::string &s) { b_ += s; }
    std::string &data() { return b_; }
    size_t size() const { return b_.size(); }

  private:
    std::string b_;
};

// ---- Settings (ROOT/etc/qkdbserv.conf) ----
struct Permission {
    std::string table;
    int32_t group;
    uint16_t rule_class;
    uint16_t rule;
    std::string column; // "-" for the whole table
    std::string condition;
};

struct Config {
    uint32_t block_size = 32768;
    uint32_t session_limit = 8;
    std::string transcript; // below the root
    uint32_t att_server_retval = 0;
    int permission_marker = 65534;
    std::string permission_column; // an extra rule naming this column
    int reply_tag = 0;             // sent in place of the rows' tag
    uint32_t drop_after = 0;       // requests, 0 = never
    bool oversized = false;        // reply blocks longer than the client's area
    uint32_t update_retval = 0;    // EXE_UPDATE answers this retval (513 and 520 with their lists)
    bool evaluator_only = false;   // views are never run as SQLite statements (a cross-check)
    std::vector<Permission> permissions;
};
Config read_config(const std::string &root);

// ---- Dictionary that clients sent ----
struct Column {
    std::string field;
    uint16_t length = 0, offset = 0;
    uint8_t type = 0, flags = 0, depth = 1, digv = 0, diga = 0;
};

struct Key {
    uint8_t number = 0, du = 0, a = 0;
    std::vector<uint16_t> leaves;
};

struct TableDef {
    std::string name;     // as sent
    uint32_t version = 0; // a new number for every dictionary the server receives
    std::vector<Column> columns;
    std::map<std::string, std::vector<uint16_t>> composites;
    std::vector<Key> keys;
    std::map<uint16_t, uint16_t> data_company; // reading company -> company that holds the data
    const Column *column(const std::string &field) const;
};

// ---- Values ----
struct Value {
    enum Kind : uint8_t { Null, Long, Double, String, List } kind = Null;
    uint8_t digits = 255;
    int32_t l = 0;
    double d = 0;
    std::string s;
    std::vector<Value> elems; // a list, an array's elements or a combined value's components
    static Value of(int32_t v) {
        Value x;
        x.kind = Long;
        x.l = v;
        return x;
    }
    static Value of(double v, uint8_t digits = 255) {
        Value x;
        x.kind = Double;
        x.d = v;
        x.digits = digits;
        return x;
    }
    static Value text(const std::string &v) {
        Value x;
        x.kind = String;
        x.s = v;
        return x;
    }
    double number() const { return kind == Long ? l : kind == Double ? d : 0; }
};

// One row of a table as the views see it.
struct Row {
    const Value *cells = nullptr; // per column of the table's dictionary (by offset)
    size_t ncells = 0;
    uint8_t state = 1;    // 1 value, 2 clear, 64 unref (a REFERENCE without a partner)
    uint16_t company = 0; // the company it is delivered as
};

// The rows of a table for a data company; their cells are kept in blocks of many rows.
struct TableRows {
    std::deque<std::vector<Value>> cells;
    std::vector<Row> rows;
};

// A table's rows for one data company, copied once per connection and dictionary into a typed
// table of the connection's temporary database: "ord" (the natural order, key 1) is its rowid,
// a scalar column i is "c<i>", the elements of an array column "c<i>_<k>"; strings keep the
// column's width and compare by the sort values (collation "erp").
struct Copy {
    std::string table;                           // "temp.<name>"
    std::vector<std::vector<std::string>> names; // per dictionary column, its SQL columns
    mutable std::set<std::string> indexed;       // columns given an index, which goes with the table
};

// The SQLite tables of the database of a connection.
class Store {
  public:
    ~Store();
    bool open(const std::string &root, const std::string &db);
    bool is_open() const { return db_ != nullptr; }
    sqlite3 *handle() const { return db_; }
    // The typed copy of a table's rows for a data company (made on first use).
    const Copy &copy(const TableDef &def, uint16_t data_company);
    // The rows of a table for a data company, in natural order (key 1), read from its copy.
    TableRows rows(const TableDef &def, uint16_t data_company, uint16_t delivered);
    // A statement prepared once per text; null with the database's message in `error`.
    sqlite3_stmt *statement(const std::string &sql, std::string &error);
    // Drops the copies of a table whose dictionary was replaced.
    void forget(const std::string &table);
    // An index on a column of a copy (made once), so that a join finds its partner rows in order.
    void index(const Copy &copy, const std::string &column);

  private:
    void close();
    sqlite3 *db_ = nullptr;
    std::map<std::pair<uint32_t, uint16_t>, Copy> copies_; // by dictionary version and data company
    std::map<std::string, std::vector<std::pair<uint32_t, uint16_t>>> copies_of_;
    std::map<std::string, sqlite3_stmt *> statements_;
    uint32_t next_copy_ = 1;
};

// The collation "erp" and the functions that the views' statements use, on a connection.
void register_sql_functions(sqlite3 *db);

// Builds ROOT/dbdata/DB.sqlite from ROOT/dbdata/DB/<table>.tsv; 0, or an exit status.
int load_database(const std::string &root, const std::string &db);

// Texts in the ERP's order: by the sort values of their characters (a byte 155 starts a 4-byte
// character); a sort value 0 ends a text, and a text that ends equals a longer one whose rest is
// blanks. -1, 0 or 1. Written apart from the client's comparison on purpose, like the server's
// side of the view messages: the stand-in checks the client instead of repeating its faults.
int erp_strcmp(const char *a, size_t na, const char *b, size_t nb);
// Values as conditions compare them: strings by erp_strcmp, numbers rounded to the smaller number
// of decimals (an integer counts 6, a double without a number of decimals 6).
int compare_values(const Value &a, const Value &b);
// Values as sorts and groups order them: strings by erp_strcmp, numbers exactly; no value first.
int order_compare(const Value &a, const Value &b);
// A double rounded half away from zero to the decimals that a comparison uses (0 to 15).
double round_to(double v, int digits);
int comparison_digits(const Value &a, const Value &b);
// A comparison operator's relation to the comparison's result c ("=", "<>", "<", "<=", ">",
// ">="; null for an operator that compares nothing), the relation under which an element-wise
// comparison goes on to the next element, and whether "c rel 0" holds.
const char *op_relation(int op);
const char *op_goes_on(int op);
bool relation_holds(const std::string &rel, int c);
// Binds a value to a statement's parameter (no value: NULL).
void bind_value(sqlite3_stmt *st, int at, const Value &v);
// Membership in a set (a list; a single value as a set of one), a company in a company term (a
// text of three-digit numbers separated by commas, a number or a set), and LIKE with the
// runtime's regular expressions (a ViewError unless both are strings or the pattern compiles).
bool value_member(const Value &x, const Value &set);
bool company_in(int32_t company, const Value &term);
bool like_match(const Value &subject, const Value &pattern);
// The arithmetic of expressions (+ - * / \ &: operand codes 150-155) on two values; a ViewError
// for a division or remainder by 0 and for a concatenation of other than strings.
Value arithmetic(int code, const Value &a, const Value &b);
// Value bytes of a column in a result row (rds types 1-7) and their decoding.
void encode_value(std::string &out, const Value &v, uint8_t type, uint16_t size, uint16_t depth);

// ---- Database views ----
struct Selection;
struct Node;

struct OutCol {
    uint8_t func = 0, table = 0;
    std::string field;
    uint16_t colnr = 0;
    uint8_t type = 0;
    uint16_t size = 0, depth = 1;
};

struct InCol {
    uint16_t colnr = 0;
    uint8_t type = 0;
    uint16_t size = 0, depth = 1;
};

struct Operand;
struct Selection {
    std::vector<uint8_t> query_tables;
    std::vector<Node> where;
    std::vector<uint16_t> groupby;
    std::vector<Node> having;
    std::vector<std::pair<uint16_t, bool>> orderby;
    bool has_where = false, has_having = false;
};

struct Operand {
    int kind = 163;
    Value literal;
    uint8_t table = 0;
    std::string field;
    uint8_t func = 0;
    uint16_t index = 0;
    std::vector<Operand> ops;
    std::shared_ptr<Selection> sub;
};

struct Node {
    int kind = 0; // 0 a condition, 160 an OR list, 161 an AND list
    int op = 0;
    Operand a, b;
    std::vector<Node> elems;
};

struct View {
    uint32_t id = 0;
    uint32_t session = 0;
    bool have_query = false;
    uint16_t company = 0;
    std::vector<std::string> tables;
    std::vector<OutCol> out;
    std::vector<InCol> in;
    uint8_t nhostvars = 0, nsubq = 0;
    uint32_t qid = 0;
    Selection sel;
    uint32_t row_limit = 0;
    std::vector<Value> hostvars, subq;
    std::vector<std::vector<Value>> inputs; // decoded input rows
    bool have_inputs = false;
    std::vector<uint16_t> allowed;
    // The current run.
    bool computed = false, ended = false;
    std::string result; // per row and output column: the state byte, then the encoded value
    size_t nrows = 0, sent = 0;
};

class Transcript;

// The server's state of one connection.
struct Server {
    std::string root;
    Config config;
    Store store;
    std::string database;
    bool porting_61c = true;
    std::map<std::string, TableDef> tables; // by the name the client sent
    std::map<uint32_t, std::string> sessions;
    uint32_t next_session = 1;
    std::map<uint32_t, View> views;
    uint32_t next_view = 1;
    uint32_t next_dictionary = 1;
    Transcript *transcript = nullptr;
};

class Transcript {
  public:
    void open(const std::string &path);
    void line(const std::string &text);

  private:
    int fd_ = -1;
};

// Serves one connection (requests read from in_fd, replies written to out_fd) with the root's
// settings; the exit status.
int serve(int in_fd, int out_fd, const std::string &root);

// Reads one database-view message, acts on it, and writes the reply items.
void sql_message(Server &srv, Input &in, Output &out, uint32_t view_id, uint32_t session);

// The bytes of an output column's value as it travels, a result row's width, and one cell of a
// view's result (its state byte, then its bytes: zeros without a value).
size_t cell_width(const OutCol &c);
size_t row_width(const View &v);
void append_cell(View &v, const OutCol &c, uint8_t state, const Value &value);
// A view whose every output column is a COUNT: over no rows it still has one row, of zeros.
bool only_counts(const View &v);

// Runs a view as one SQLite statement per run (the joins, conditions, groups and sorts done by
// SQLite); false, with the reason in `why`, when the view needs the evaluator.
bool run_in_sql(Server &srv, View &v, std::string &why);

} // namespace dbserv
