// The ERP database server stand-in (qkdbserv): its connection, its dictionary of the tables that
// clients sent, its SQLite tables, and the database views it evaluates. Written from the
// protocol's tables on plain byte buffers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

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
    std::string name; // as sent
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

// The SQLite tables of the database of a connection.
class Store {
  public:
    ~Store();
    bool open(const std::string &root, const std::string &db);
    bool is_open() const { return db_ != nullptr; }
    // The rows of a table for a data company, in natural order (key 1).
    TableRows rows(const TableDef &def, uint16_t data_company, uint16_t delivered);

  private:
    sqlite3 *db_ = nullptr;
};

// Builds ROOT/dbdata/DB.sqlite from ROOT/dbdata/DB/<table>.tsv; 0, or an exit status.
int load_database(const std::string &root, const std::string &db);

int compare_values(const Value &a, const Value &b);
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

} // namespace dbserv
