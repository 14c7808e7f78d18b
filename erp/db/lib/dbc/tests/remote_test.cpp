// End to end against a remote installation, in the private environment that the connector
// makes (lib/tabledef6.1 naming the remote host, lib/user/r<user>, KSE_REM): the user, the
// porting-set mode and the dictionary come through the file server, the database server is
// started through the login daemon and the boot program.
#include "al_init.h"
#include "al_user.h"
#include "remote_fixture.h"

namespace {

class Remote : public RemoteFixture {
  protected:
    Remote() : RemoteFixture("transcript transcript.txt\nsession_limit 1\n") {}
};

TEST_F(Remote, LogonTablesSessionsAndDictionariesOnTheRemoteInstallation) {
    ASSERT_EQ(init_user(), 0) << "lib/user/utester comes from the remote installation";
    EXPECT_STREQ(user_package_comb(), "b61c");
    init_local_dd();
    ASSERT_EQ(kdb_logon("PWKNUsr"), 0);
    int t1 = kdb_trans_start("PWKNSes");
    ASSERT_EQ(t1, 1);

    // The dictionary through the file server.
    char cuno[8];
    kdb_column req[] = {{cuno, 8, 1, "tcmcs010.cuno", DD_STRING}};
    kdb_cursor *c = nullptr;
    ASSERT_EQ(kdb_open(&c, "tcmcs010", 100, req, 1, t1), 0);
    EXPECT_EQ(c->table->rowlen, 116);

    // The database server of the remote tabledef, started through the login daemon.
    driver_node *d = tabledef_read_driver("tcmcs010", 100);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->server->name, "127.0.0.1!kisam");
    dbc_session *s1;
    dbc_server *sv1;
    ASSERT_EQ(dbc_find_session(d, t1, &s1, &sv1, 0), 0);
    const unsigned char missing[] = {'t', 'c', 'm', 'c', 's', '0', '1', '0', 0, 100};
    EXPECT_EQ(dbc_send_missing_dds(s1, 1, missing, -1), 0);

    // The session limit of 1 makes the second transaction start a second server.
    int t2 = kdb_trans_start("PWKNSes");
    dbc_session *s2;
    dbc_server *sv2;
    ASSERT_EQ(dbc_find_session(d, t2, &s2, &sv2, 0), 0);
    EXPECT_NE(sv1, sv2);

    EXPECT_EQ(kdb_logon("PWKNUsr"), -1);
    EXPECT_EQ(kdb_errno, 502);
    EXPECT_EQ(kdb_logoff(), 0);
    std::string t = transcript();
    EXPECT_NE(t.find("ATT_SERVER type 73 fformat 2 user PWKNUsr"), std::string::npos) << t;
    EXPECT_NE(t.find("EXE_SYSTEM code 6 127.0.0.1!kisam db erp"), std::string::npos) << t;
    EXPECT_NE(t.find("DD_INFO_TABLE session 1 table tcmcs010 company 100 columns 17 keys 2"),
              std::string::npos)
        << t;
    size_t first = t.find("DET_SESSION 1");
    ASSERT_NE(first, std::string::npos) << t;
    EXPECT_NE(t.find("DET_SESSION 1", first + 1), std::string::npos) << "each server had session 1";
    size_t det = t.find("DET_SERVER");
    ASSERT_NE(det, std::string::npos);
    EXPECT_NE(t.find("DET_SERVER", det + 1), std::string::npos) << t;
}

} // namespace
