// A query end to end in the private environment that the connector makes: the dictionary and
// the table definitions of a remote installation, the database server started through the login
// daemon and the boot program.
#include "al_user.h"
#include "exec_fixture.h"
#include "remote_fixture.h"

namespace {

class RemoteQuery : public RemoteFixture {
  protected:
    RemoteQuery() : RemoteFixture("transcript transcript.txt\n") {}
    void resetMore() override {
        qp_reset_for_test();
        qp_databases_reset_for_test();
    }
    void SetUp() override {
        RemoteFixture::SetUp();
        qptest::bindings() = qptest::Bindings{};
        sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(qptest::crt));
        sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(qptest::put));
    }
};

TEST_F(RemoteQuery, RowsFromAServerStartedThroughTheLoginDaemon) {
    ASSERT_EQ(init_user(), 0);
    init_local_dd();
    ASSERT_EQ(kdb_logon("PWKNUsr"), 0);
    int trans = kdb_trans_start("PWKNSes");
    SqlId id = SqlParse("select tdsls041.orno, tdsls041.item from tdsls041 where qty = 5", trans, 0);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(SqlExec(id, 100), 0);
    std::vector<std::string> rows;
    while (SqlFetch(id) == 0)
        rows.push_back(qptest::bindings().row[qptest::bindings().row.size() - 2] + "|" +
                       qptest::bindings().row.back());
    EXPECT_EQ(rows, (std::vector<std::string>{"1|A1", "1|A1"}));
    EXPECT_EQ(kdb_errno, 110);
    EXPECT_EQ(SqlClose(id), 0);
    EXPECT_EQ(kdb_logoff(), 0);
    std::string t = transcript();
    EXPECT_NE(t.find("EXE_SYSTEM code 6 127.0.0.1!kisam db erp"), std::string::npos) << t;
    EXPECT_NE(t.find("DBV_SEND_CLOSE 1"), std::string::npos) << "the close went out at logoff\n" << t;
}

} // namespace
