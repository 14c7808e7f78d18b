// The ERP stand-ins for end-to-end tests of the connector and the host: a
// copy of the fixture installation under the test's root, the database
// server's tables loaded from it, and the login daemon with the account
// tester/secret12 on a port of its own. Needs QK_STANDIN_FIXTURES and SQLite.
#pragma once

#include "qktest.h"

#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <string>
#include <vector>

class ErpStandins {
  public:
    // Sets everything up below root; a failure fails the calling test.
    void start(const std::string &root) {
        remote_ = root + "/remote";
        std::filesystem::copy(QK_STANDIN_FIXTURES, remote_, std::filesystem::copy_options::recursive);
        std::string out;
        ASSERT_EQ(qk::test::runProgram("qkdbserv", {"--load", remote_, "erp"}, &out), 0) << out;
        std::ofstream(root + "/accounts") << "tester:secret12\nclerk:secret12\n";
        ASSERT_TRUE(
            daemon_.start("qklogind", {"--root", root, "--port", "0", "--accounts", root + "/accounts",
                                       "--boot", qk::test::binDir() + "/qkipcboot", "--kse", remote_}));
        port_ = daemon_.readPort();
        ASSERT_GT(port_, 0);
    }

    // The installation's folder on the "server" and the login daemon's port.
    const std::string &remote() const { return remote_; }
    int port() const { return port_; }

    // Rows of the database server's own SQLite database, cells as text
    // (blanks at the end dropped when asked for).
    std::vector<std::vector<std::string>> sqliteRows(const std::string &sql, bool trimEnd = false) const {
        sqlite3 *db = nullptr;
        std::vector<std::vector<std::string>> rows;
        EXPECT_EQ(
            sqlite3_open_v2((remote_ + "/dbdata/erp.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); i++) {
                const unsigned char *t = sqlite3_column_text(st, i);
                row.push_back(t ? reinterpret_cast<const char *>(t) : "");
                if (trimEnd)
                    row.back().erase(row.back().find_last_not_of(' ') + 1);
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

    // The orders of company 100 with their customers' names, as the query
    // "o.orno,c.nama" over tdsls040 and tcmcs010 linked by cuno, ordered by
    // orno, gives them: numbers in decimal, texts without trailing blanks.
    std::vector<std::vector<std::string>> ordersWithCustomerNames() const {
        auto rows = sqliteRows("SELECT o.orno, c.nama FROM tdsls040 o JOIN tcmcs010 c ON o.cuno = c.cuno "
                               "AND c._compnr = 100 WHERE o._compnr = 100 ORDER BY CAST(o.orno AS INTEGER)",
                               true);
        for (auto &row : rows)
            row[0] = std::to_string(std::stol(row[0]));
        return rows;
    }

  private:
    std::string remote_;
    int port_ = 0;
    qk::test::Child daemon_;
};
