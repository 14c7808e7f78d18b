/*
 * Keeps the package tables in an in-memory SQLite database and reads them through prepared
 * statements. Database owns the connection and is filled by createTable and then insertRow. A View
 * holds one statement plus a shared_ptr to its Database, so the connection outlives every view. A
 * view runs open, then execute, then fetch until ERROR_NO_MORE_ITEMS, and close readies it for
 * another execute. SQLite parameter or column i maps to record field i.
 */
#include "msidatabase.h"

#include <sqlite3.h>
#include <strings.h>

namespace qkmsi {
namespace {

// Wraps a name as an SQL identifier and doubles each inner quote so it cannot end the identifier
// early: a"b becomes "a""b".
std::string quoted(const std::string &name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Closes the handle even when create failed, since SQLite can hand back a connection along with
// its error.
Database::~Database() {
    if (db_)
        sqlite3_close_v2(db_);
}

std::shared_ptr<Database> Database::create(std::string &error) {
    std::shared_ptr<Database> db(new Database);
    if (sqlite3_open_v2(":memory:", &db->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
        SQLITE_OK) {
        error = "cannot make the package database";
        return nullptr;
    }
    return db;
}

// Each column is typed INTEGER or TEXT. SQLite's message is copied into error before its buffer is
// freed.
bool Database::createTable(const std::string &name, const std::vector<Column> &columns, std::string &error) {
    if (columns.empty()) {
        error = "table " + name + " has no columns";
        return false;
    }
    std::string sql = "CREATE TABLE " + quoted(name) + "(";
    for (size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", " : "") + quoted(columns[i].name) + (columns[i].integer ? " INTEGER" : " TEXT");
    sql += ")";
    char *message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        error = "table " + name + ": " + (message ? message : "cannot be made");
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Inserts one row by position with one ? per value. A value count unlike the table's column count
// fails in SQLite, and its message lands in error. Empty texts and monostate bind as null, so an
// empty text reads back as a null field.
bool Database::insertRow(const std::string &table, const std::vector<Field> &values, std::string &error) {
    std::string sql = "INSERT INTO " + quoted(table) + " VALUES(";
    for (size_t i = 0; i < values.size(); ++i)
        sql += i ? ", ?" : "?";
    sql += ")";
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        error = "table " + table + ": " + sqlite3_errmsg(db_);
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        int at = static_cast<int>(i + 1);
        if (auto *n = std::get_if<int>(&values[i]))
            sqlite3_bind_int(st, at, *n);
        else if (auto *s = std::get_if<std::string>(&values[i]); s && !s->empty())
            sqlite3_bind_text(st, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, at);
    }
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE)
        error = "table " + table + ": " + sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

bool Database::hasTable(const std::string &name) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &st,
                           nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

View::~View() {
    if (stmt_)
        sqlite3_finalize(stmt_);
}

// A null statement, as SQLite gives for an empty query, is refused too. The view takes the
// database only on success.
UINT View::open(std::shared_ptr<Database> database, const std::string &query, std::unique_ptr<View> &out) {
    std::unique_ptr<View> view(new View);
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(database->handle(), query.c_str(), static_cast<int>(query.size()), &view->stmt_,
                           &tail) != SQLITE_OK ||
        !view->stmt_)
        return ERROR_BAD_QUERY_SYNTAX;
    // Only blanks and semicolons may follow the first statement: "SELECT a FROM T;" passes, but
    // "SELECT a FROM T; DELETE FROM T" is refused.
    for (; tail && *tail; ++tail)
        if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';')
            return ERROR_BAD_QUERY_SYNTAX;
    view->database_ = std::move(database);
    out = std::move(view);
    return ERROR_SUCCESS;
}

UINT View::execute(const Record *parameters) {
    // Resetting and clearing lets a view be executed again. Without clear_bindings, a parameter
    // left null this time would keep the previous run's value.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    int count = sqlite3_bind_parameter_count(stmt_);
    for (int i = 1; i <= count; ++i) {
        // A missing record or a null field leaves the parameter as SQL NULL.
        if (!parameters || parameters->isNull(static_cast<unsigned>(i)))
            continue;
        const Field &f = parameters->field(static_cast<unsigned>(i));
        if (auto *n = std::get_if<int>(&f))
            sqlite3_bind_int(stmt_, i, *n);
        else if (auto *s = std::get_if<std::string>(&f))
            sqlite3_bind_text(stmt_, i, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    }
    executed_ = true;
    done_ = false;
    // Statements that change the tables run now; a query runs as it is fetched.
    if (!sqlite3_stmt_readonly(stmt_)) {
        int rc = sqlite3_step(stmt_);
        // done_ is set even when a changing statement returned a row, so fetch reports
        // ERROR_NO_MORE_ITEMS instead of stepping it again.
        done_ = true;
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
    }
    return ERROR_SUCCESS;
}

UINT View::fetch(std::unique_ptr<Record> &row) {
    if (!executed_)
        return ERROR_FUNCTION_FAILED;
    if (done_)
        return ERROR_NO_MORE_ITEMS;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        done_ = true;
        return ERROR_NO_MORE_ITEMS;
    }
    if (rc != SQLITE_ROW)
        return ERROR_FUNCTION_FAILED;
    int n = sqlite3_column_count(stmt_);
    auto record = std::make_unique<Record>(static_cast<unsigned>(n));
    // Columns are 0-based and fields 1-based. A null column leaves its field null, and floats and
    // blobs fall to the text case.
    for (int i = 0; i < n; ++i) {
        unsigned at = static_cast<unsigned>(i + 1);
        switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            record->setInteger(at, sqlite3_column_int(stmt_, i));
            break;
        case SQLITE_NULL:
            break;
        default: {
            // The text is fetched before its byte count, as SQLite requires after a type
            // conversion. The length keeps embedded zero bytes.
            const unsigned char *text = sqlite3_column_text(stmt_, i);
            int bytes = sqlite3_column_bytes(stmt_, i);
            record->setString(at, text ? std::string(reinterpret_cast<const char *>(text), bytes)
                                       : std::string());
        }
        }
    }
    row = std::move(record);
    return ERROR_SUCCESS;
}

// Short-circuiting keeps view from being used when open fails. A query with no row ends in
// ERROR_NO_MORE_ITEMS from fetch, and so in null.
std::unique_ptr<Record> firstRow(const std::shared_ptr<Database> &database, const std::string &query,
                                 const std::string &key) {
    std::unique_ptr<View> view;
    Record parameters(1);
    parameters.setString(1, key);
    std::unique_ptr<Record> row;
    if (View::open(database, query, view) != ERROR_SUCCESS || view->execute(&parameters) != ERROR_SUCCESS ||
        view->fetch(row) != ERROR_SUCCESS)
        return nullptr;
    return row;
}

// Resets the statement but keeps its bindings. fetch fails until execute is called again.
UINT View::close() {
    if (!executed_)
        return ERROR_FUNCTION_FAILED;
    sqlite3_reset(stmt_);
    executed_ = false;
    done_ = false;
    return ERROR_SUCCESS;
}

// Needs only the prepared statement, not execute. A declared INTEGER type gives "I4"; anything
// else, including an expression with no declared type, gives "S0".
UINT View::columnInfo(MSICOLINFO kind, std::unique_ptr<Record> &out) const {
    if (kind != MSICOLINFO_NAMES && kind != MSICOLINFO_TYPES)
        return ERROR_INVALID_PARAMETER;
    int n = sqlite3_column_count(stmt_);
    auto record = std::make_unique<Record>(static_cast<unsigned>(n));
    for (int i = 0; i < n; ++i) {
        unsigned at = static_cast<unsigned>(i + 1);
        if (kind == MSICOLINFO_NAMES) {
            const char *name = sqlite3_column_name(stmt_, i);
            record->setString(at, name ? name : "");
        } else {
            const char *type = sqlite3_column_decltype(stmt_, i);
            record->setString(at, type && ::strcasecmp(type, "INTEGER") == 0 ? "I4" : "S0");
        }
    }
    out = std::move(record);
    return ERROR_SUCCESS;
}

} // namespace qkmsi
