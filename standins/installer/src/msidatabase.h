// The package's tables: an SQLite database in memory, read through views.
// A view is one SQL statement with '?' parameters; a missing table or column
// fails when the view is opened. Texts that are empty are stored as null.
#pragma once

#include "msirecord.h"

#include "qkwin/msi.h"

#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qkmsi {

struct Column {
    std::string name;
    bool integer = false;
};

class Database {
  public:
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    static std::shared_ptr<Database> create(std::string &error);

    bool createTable(const std::string &name, const std::vector<Column> &columns, std::string &error);
    bool insertRow(const std::string &table, const std::vector<Field> &values, std::string &error);
    bool hasTable(const std::string &name);

    sqlite3 *handle() const { return db_; }

  private:
    Database() = default;
    sqlite3 *db_ = nullptr;
};

class View;

// The first row of a query with one text parameter; null when the query
// fails or has no row.
std::unique_ptr<Record> firstRow(const std::shared_ptr<Database> &database, const std::string &query,
                                 const std::string &key);

class View {
  public:
    ~View();
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    // ERROR_BAD_QUERY_SYNTAX for a statement SQLite refuses (a missing table
    // among them) or more than one statement.
    static UINT open(std::shared_ptr<Database> database, const std::string &query,
                     std::unique_ptr<View> &out);

    // Binds the record's fields 1..n to the parameters and starts the statement.
    UINT execute(const Record *parameters);
    // The next row (fields 1..n the columns); ERROR_NO_MORE_ITEMS after the last;
    // ERROR_FUNCTION_FAILED before execute.
    UINT fetch(std::unique_ptr<Record> &row);
    UINT close();
    UINT columnInfo(MSICOLINFO kind, std::unique_ptr<Record> &out) const;

  private:
    View() = default;
    std::shared_ptr<Database> database_;
    sqlite3_stmt *stmt_ = nullptr;
    bool executed_ = false;
    bool done_ = false;
};

} // namespace qkmsi
