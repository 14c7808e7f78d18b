// The query processor's tests: the fixture installation's dictionary, the processor's state reset
// around each test, and the messages of the error callback collected.
#pragma once

#include "al_init.h"
#include "dbc.h"
#include "erpdb_fixture.h"
#include "qp_int.h"
#include "qp_rds.h"
#include "tabledef.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qptest {

inline std::vector<std::string> &messages() {
    static std::vector<std::string> m;
    return m;
}

inline void collect(int, const char *message) { messages().push_back(message); }

inline std::string joined(const std::vector<std::string> &list) {
    std::string s;
    for (const std::string &m : list)
        s += m + "\n";
    return s;
}

} // namespace qptest

class QpFixture : public ErpDbFixture {
  protected:
    void SetUp() override {
        ErpDbFixture::SetUp();
        for (const char *v : {"KDB_DEBUG", "TT_SQL_TRACE", "USR_DBC_RES", "KDB_DRIVER"})
            unsetenv(v);
        qp_reset_for_test();
        qp_databases_reset_for_test();
        rds_reset_for_test();
        dbc_reset_for_test();
        tabledef_reset_for_test();
        qptest::messages().clear();
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(qptest::collect));
    }
    void TearDown() override {
        qp_reset_for_test();
        qp_databases_reset_for_test();
        dbc_reset_for_test();
        tabledef_reset_for_test();
        for (const char *v : {"KDB_DEBUG", "TT_SQL_TRACE", "USR_DBC_RES", "KDB_DRIVER"})
            unsetenv(v);
        ErpDbFixture::TearDown();
    }
    // Parses a query; the messages it reported are left in messages().
    SqlId parse(const std::string &text, int mode = 0) {
        qptest::messages().clear();
        return SqlParse(text.c_str(), 0, mode);
    }
    QpQuery *query(SqlId id) { return qp_query_of(id); }
    const std::vector<std::string> &messages() const { return qptest::messages(); }
    // The query dump of a parsed query.
    std::string dump(SqlId id) {
        testing::internal::CaptureStderr();
        qp_dump_query(qp_query_of(id), 0);
        return testing::internal::GetCapturedStderr();
    }
};
