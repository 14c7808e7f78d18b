// The database client: logon and resources, transaction ids, cursors, company mapping, and the
// request protocol with the database-server stand-in started locally (sessions, renames, the
// session limit, the server's faults, the loss of a server).
#include "al_init.h"
#include "al_wutil.h"
#include "dbc.h"
#include "erpdb_fixture.h"
#include "ipc.h"
#include "ipc_testhooks.h"
#include "qp_rds.h"
#include "tabledef.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The variables are cleared around each test so neither the shell nor an earlier test can override
// the resource files.
class Dbc : public ErpDbFixture {
  protected:
    void SetUp() override {
        ErpDbFixture::SetUp();
        for (const char *v : {"KDB_DEBUG", "KDB_MAX_SERVER_SCHEDULE", "USR_DBC_RES", "KDB_DRIVER"})
            unsetenv(v);
        dbc_reset_for_test();
        tabledef_reset_for_test();
        ipc_reset_for_test();
    }
    void TearDown() override {
        dbc_reset_for_test();
        tabledef_reset_for_test();
        ipc_reset_for_test();
        for (const char *v : {"KDB_DEBUG", "KDB_MAX_SERVER_SCHEDULE", "USR_DBC_RES", "KDB_DRIVER"})
            unsetenv(v);
        ErpDbFixture::TearDown();
    }
};

// Logoff before logon fails with 508. USR_DBC_RES names a file relative to the fixture's
// directory, the environment's 7 overrides the schedule, "17" is read as octal 017 (15), and
// dbcinit's -1 default becomes 0.
TEST_F(Dbc, LogonStatesAndResources) {
    EXPECT_EQ(kdb_logoff(), -1);
    EXPECT_EQ(kdb_errno, 508);
    EXPECT_EQ(dbc_check_attached(), -1);
    setenv("KDB_MAX_SERVER_SCHEDULE", "7", 1);
    writeKse("own_resources", "rds_full: 12\ntt_sql_trace: 17\n");
    setenv("USR_DBC_RES", "own_resources", 1);
    ASSERT_EQ(kdb_logon("averylongname"), 0);
    EXPECT_STREQ(dbc_user_name(), "averylon");
    EXPECT_EQ(dbc_check_attached(), 0);
    EXPECT_EQ(dbc_resources()->kdb_max_server_schedule, 7) << "the environment wins over db_resource";
    EXPECT_EQ(dbc_resources()->rds_full, 12);
    EXPECT_EQ(dbc_resources()->tt_sql_trace, 017) << "octal";
    EXPECT_EQ(dbc_resources()->dbcinit, 0);
    EXPECT_EQ(kdb_logon("tester"), -1);
    EXPECT_EQ(kdb_errno, 502);
    EXPECT_EQ(kdb_logoff(), 0);
    EXPECT_EQ(kdb_logon("tester"), -1) << "the logged-on flag stays after logoff";
}

// Without this object the porting-set mode cannot be determined, so logon fails before the client
// is marked attached.
TEST_F(Dbc, LogonFailsWithoutThePortingSetObject) {
    unlink(kse("application/ttB40_c/ottiex/oiex1287").c_str());
    EXPECT_EQ(kdb_logon("tester"), -1);
    EXPECT_TRUE(logged("Could not determine portingset mode"));
    EXPECT_EQ(dbc_check_attached(), -1);
}

// With the table definitions file removed, the driver can only come from KDB_DRIVER, which logon
// passes to tabledef_set_server.
TEST_F(Dbc, TheDriverResourceReplacesTheTableDefinitions) {
    setenv("KDB_DRIVER", "ktam(db=x)", 1);
    unlink(kse("lib/tabledef6.1").c_str());
    ASSERT_EQ(kdb_logon("tester"), 0);
    driver_node *d = tabledef_read_driver("tcmcs010", 100);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->server->name, "ktam");
}

// Ids are handed out from 1 in order; 0, 256 and -1 are all rejected with 518, and ending 7 twice
// fails the second time.
TEST_F(Dbc, TransactionIds) {
    ASSERT_EQ(kdb_logon("tester"), 0);
    for (int i = 1; i <= 255; i++)
        ASSERT_EQ(kdb_trans_start("PWKNSes"), i);
    EXPECT_EQ(kdb_trans_start("PWKNSes"), 0) << "the 256th";
    for (int id : {0, 256, -1}) {
        EXPECT_EQ(kdb_trans_end(id), -1) << id;
        EXPECT_EQ(kdb_errno, 518);
    }
    EXPECT_TRUE(logged("Invalid transaction id 256 specified."));
    EXPECT_EQ(kdb_trans_end(7), 0);
    EXPECT_EQ(kdb_trans_end(7), -1);
    // The lowest free id is 7 again, and the list still holds 255 records rather than 256.
    EXPECT_EQ(kdb_trans_start("a name longer than fifteen"), 7) << "the freed id, its record reused";
    int records = 0;
    for (dbc_transaction *t = dbc_transaction_list(); t; t = t->next, records++) {
        if (t->id == 7) {
            EXPECT_STREQ(t->name, "a name longer t");
        }
    }
    EXPECT_EQ(records, 255);
}

TEST_F(Dbc, CursorsOfKdbOpen) {
    ASSERT_EQ(kdb_logon("tester"), 0);
    int trans = kdb_trans_start("PWKNSes");
    char cuno[10], mtxt[40];
    int32_t compnr = 0, lval = 0;
    double crlm = 0;
    // cuno and mtxt ask for more than their columns hold, lval is an integer request on a long
    // column, and _compnr is the column placed after the row.
    kdb_column req[] = {
        {cuno, 10, 1, "tcmcs010.cuno", DD_STRING},   {mtxt, 40, 1, "tcmcs010.mtxt", DD_MBSTRING},
        {&lval, 4, 1, "tcmcs010.lval", DD_INT},      {&crlm, 8, 1, "tcmcs010.crlm", DD_FLOAT},
        {&compnr, 2, 1, "tcmcs010._compnr", DD_INT},
    };
    kdb_cursor *c = nullptr;
    ASSERT_EQ(kdb_open(&c, "tcmcs010", 100, req, 5, trans), 0);
    EXPECT_EQ(c->ncolumns, 5);
    // Requests of 10 and 40 bytes are cut to the string columns' lengths of 6 and 8, while the
    // integer keeps its 4 bytes.
    EXPECT_EQ(c->columns[0].size, 6) << "a string delivers at most its column's length";
    EXPECT_EQ(c->columns[1].size, 8);
    EXPECT_EQ(c->columns[2].size, 4);
    EXPECT_EQ(c->columns[3].digits, 2);
    EXPECT_EQ(c->compnr, &c->columns[4]);
    EXPECT_EQ(c->company, 100);
    EXPECT_EQ(dbc_find_transaction(trans)->cursors, c);

    // Each case sets one fault and names the kdb_errno it must produce.
    struct Case {
        const char *table;
        kdb_column r;
        int count, trans, error;
    } cases[] = {
        {"", {cuno, 6, 1, "tcmcs010.cuno", DD_STRING}, 1, trans, 215},
        {"tcmcs099", {cuno, 6, 1, "tcmcs099.cuno", DD_STRING}, 1, trans, 513},
        {"tcmcs010", {cuno, 6, 1, "tcmcs010.cuno", DD_STRING}, 1, 99, 518},
        {"tcmcs010", {cuno, 6, 1, "tcmcs010.none", DD_STRING}, 1, trans, 504},
        {"tcmcs010", {cuno, 6, 1, "tcmcs010.addr", DD_STRING}, 1, trans, 504}, // composite
        {"tcmcs010", {cuno, 6, 1, "tcmcs010.cuno", DD_LONG}, 1, trans, 504},   // string as a number
        {"tcmcs010", {cuno, 6, 1, "tcmcs010.cuno", DD_STRING}, 2, trans, 503}, // list ends early
    };
    for (Case &k : cases) {
        // The all-zero second entry has no destination, so the case with count 2 reaches it and
        // fails with 503.
        kdb_column list[2] = {k.r, {}};
        kdb_cursor *x = nullptr;
        EXPECT_EQ(kdb_open(&x, k.table, 100, list, k.count, k.trans), -1) << k.r.name;
        EXPECT_EQ(kdb_errno, k.error) << k.r.name;
    }
    EXPECT_TRUE(logged("No DD found for tcmcs099"));
    EXPECT_TRUE(logged("Invalid column 'tcmcs010.none'"));
    EXPECT_TRUE(logged("No table-name specified"));
    // Closing unlinks the cursor, leaving the transaction with none.
    EXPECT_EQ(kdb_close(c), 0);
    EXPECT_EQ(dbc_find_transaction(trans)->cursors, nullptr);
}

TEST_F(Dbc, CompanyMapping) {
    // Builds "tcdef:500:601,...,611", a group of eleven numbers.
    std::string eleven = "tcdef:500:";
    for (int i = 1; i <= 11; i++)
        eleven += (i > 1 ? "," : "") + std::to_string(600 + i);
    // Lines are given for a full table name and for shorter prefixes ("abcde", "ab", "kl",
    // "klmno"), including two klmno lines that map 100 and 200 onto each other.
    writeKse("lib/compnr6.1", "# mapping\n"
                              "abcde001:100:200,300\n"
                              "fghij:100:200,300\n"
                              "ab:700:710\n"
                              "abcde:100:150\n"
                              "kl:100:300\n"
                              "klmno:100:200\n"
                              "klmno:200:100\n" +
                                  eleven + "\n");
    struct Case {
        const char *table;
        int company, expected;
    } cases[] = {
        {"abcde001", 300, 100}, {"abcde001", 200, 100}, {"abcde001", 400, 400}, // a table's own line
        {"fghij007", 300, 100}, {"fghij007", 100, 100},                         // the module's line
        {"abcde002", 710, 700}, {"abcde001", 710, 700},                         // inherited from "ab"
        {"abcde002", 150, 100}, {"tcdef001", 611, 500},                         // the second group
        {"klmno001", 300, 200},                                                 // a circle ends
    };
    // Unlisted numbers come back unchanged (400 stays 400); the rest show table lines, prefix
    // lines and inheritance from shorter prefixes, and the klmno pair resolving 300 to 200 instead
    // of looping.
    for (const Case &c : cases)
        EXPECT_EQ(dbc_map_company(c.table, c.company), c.expected) << c.table << " " << c.company;
    std::vector<dbc_company_entry> list;
    ASSERT_EQ(dbc_company_list("tcdef001", list), 1);
    EXPECT_EQ(list[0].company, 500);
    EXPECT_EQ(list[0].numbers.size(), 11u);
    EXPECT_EQ(list[0].numbers.front(), 611) << "each group's numbers go to the head in their order";
    // abcde001 gets two groups, 700 inherited from "ab" ahead of 100, and 100's numbers include
    // 150 taken from the "abcde" line.
    ASSERT_EQ(dbc_company_list("abcde001", list), 2);
    EXPECT_EQ(list[0].company, 700) << "new companies come first";
    EXPECT_EQ(list[1].company, 100);
    EXPECT_EQ(list[1].numbers, (std::vector<uint16_t>{200, 300, 150})) << "150 inherited from the module";
}

// Without the file every number maps to itself and no table has groups.
TEST_F(Dbc, NoMappingFileMeansNoMapping) {
    unlink(kse("lib/compnr6.1").c_str());
    EXPECT_EQ(dbc_map_company("tcmcs010", 200), 200);
    std::vector<dbc_company_entry> list;
    EXPECT_EQ(dbc_company_list("tcmcs010", list), 0);
}

TEST_F(Dbc, SystemServices) {
    EXPECT_EQ(al_os_kind(), 1);

    // A null buffer returns a malloc'd copy, freed at the end of the test.
    char *whole = al_getcwd(nullptr, 0);
    ASSERT_NE(whole, nullptr);
    char here[1100];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_STREQ(whole, here);
    // Read once: a later change of directory is not seen.
    ASSERT_EQ(chdir("/"), 0);
    char again[1025];
    EXPECT_EQ(al_getcwd(again, sizeof again - 1), again);
    EXPECT_STREQ(again, whole);
    ASSERT_EQ(chdir(here), 0);
    // At most size characters and a NUL after them.
    char cut[8];
    memset(cut, 'x', sizeof cut);
    // With size 2, "xx..." becomes the path's first two characters, a NUL, and an untouched 'x'.
    EXPECT_EQ(al_getcwd(cut, 2), cut);
    EXPECT_EQ(std::string(cut, 4), std::string(whole, 2) + std::string("\0x", 2));
    // A negative size returns null.
    EXPECT_EQ(al_getcwd(cut, -1), nullptr);
    free(whole);

    // Bounds from the same clock: time() reads a coarse clock that may lag
    // behind a stamp taken just after a second began.
    al_time stamp{};
    timeval before{}, after{};
    gettimeofday(&before, nullptr);
    EXPECT_EQ(al_time_ms(&stamp), 0);
    gettimeofday(&after, nullptr);
    EXPECT_GE(stamp.sec, before.tv_sec);
    EXPECT_LE(stamp.sec, after.tv_sec);
    EXPECT_EQ(stamp.nsec % 1000000, 0) << "milliseconds";
    EXPECT_LT(stamp.nsec, 1000000000);
}

// server_death ends the process with status 1.
TEST_F(Dbc, ServerLossEndsTheProcess) { EXPECT_EXIT(server_death(), testing::ExitedWithCode(1), ""); }

// ---- Against qkdbserv started locally ----

class LocalServer : public Dbc {
  protected:
    // qkdbserv must run once with --load over the fixture's directory; its output is shown if it
    // fails.
    void SetUp() override {
        Dbc::SetUp();
        std::string out;
        ASSERT_EQ(qk::test::runProgram("qkdbserv", {"--load", kse_, "erp"}, &out), 0) << out;
        useTransport('M');
    }
    // Points the kisam entry of ipc_info at the built qkdbserv with the given transport letter,
    // and resets ipc so the new line is read.
    void useTransport(char letter) {
        writeKse("lib/ipc_info", std::string("kisam ") + letter + " " + qk::test::binDir() + "/qkdbserv\n");
        ipc_reset_for_test();
    }
    // Every configuration turns on the server's transcript, which the tests search for the
    // requests it received.
    void settings(const std::string &text) {
        writeKse("etc/qkdbserv.conf", "transcript transcript.txt\n" + text);
    }
    // An empty string when the server wrote no transcript.
    std::string transcript() const {
        std::string p = kse("transcript.txt");
        return access(p.c_str(), F_OK) == 0 ? readFile(p) : "";
    }
    // Logs on, starts a transaction and finds its session on the fixture's server.
    bool session(int &trans, dbc_session *&s, dbc_server *&sv) {
        // Logs on only while no user is set, so a second call in the same run adds a transaction
        // instead of failing with 502.
        if (!dbc_user_name()[0] && kdb_logon("tester") != 0)
            return false;
        trans = kdb_trans_start("PWKNSes");
        driver_node *d = tabledef_read_driver("tdsls041", 100);
        return d && dbc_find_session(d, trans, &s, &sv, 0) == 0;
    }
};

// The same flow runs once over each transport letter, from a full reset each time.
TEST_F(LocalServer, SessionsRenamesAndLogoffOverPipeAndTcp) {
    for (char transport : {'M', 'S'}) {
        SCOPED_TRACE(transport);
        dbc_reset_for_test();
        tabledef_reset_for_test();
        useTransport(transport);
        unlink(kse("transcript.txt").c_str());
        settings("");
        int t1, t2;
        dbc_session *s1, *s2;
        dbc_server *sv1, *sv2;
        ASSERT_TRUE(session(t1, s1, sv1));
        ASSERT_TRUE(session(t2, s2, sv2));
        EXPECT_EQ(sv1, sv2) << "below the session limit one server serves both";
        EXPECT_NE(s1, s2);
        dbc_session *again;
        dbc_server *same;
        // The tcmcs010 driver list equals that of tdsls041, so t1's existing session is returned
        // instead of a new one.
        EXPECT_EQ(dbc_find_session(tabledef_read_driver("tcmcs010", 1), t1, &again, &same, 0), 0);
        EXPECT_EQ(again, s1) << "the transaction's session for an equal driver";
        // A reused id under another name renames its sessions; under the same name nothing goes.
        EXPECT_EQ(kdb_trans_end(t1), 0);
        // The name changes from "PWKNSes" to "Statement", so one rename goes out; the second start
        // under "Statement" sends none.
        EXPECT_EQ(kdb_trans_start("Statement"), t1);
        EXPECT_EQ(kdb_trans_end(t1), 0);
        EXPECT_EQ(kdb_trans_start("Statement"), t1);
        EXPECT_EQ(kdb_logoff(), 0);
        std::string t = transcript();
        EXPECT_NE(t.find("ATT_SERVER type 9 fformat 2 user tester"), std::string::npos) << t;
        EXPECT_NE(t.find("EXE_SYSTEM code 6 kisam db erp"), std::string::npos) << t;
        size_t rename = t.find("code 2 Statement");
        EXPECT_NE(rename, std::string::npos) << t;
        EXPECT_EQ(t.find("code 2 Statement", rename + 1), std::string::npos) << "sent once";
        EXPECT_NE(t.find("DET_SESSION 1"), std::string::npos) << t;
        EXPECT_NE(t.find("DET_SESSION 2"), std::string::npos) << t;
        EXPECT_NE(t.find("DET_SERVER"), std::string::npos) << t;
        EXPECT_EQ(dbc_server_list(), nullptr);
    }
}

// With one session per server, the second transaction needs a new server, numbered 3 after server
// 1 and session 2.
TEST_F(LocalServer, TheSessionLimitStartsAnotherServer) {
    settings("session_limit 1\n");
    int t1, t2;
    dbc_session *s1, *s2;
    dbc_server *sv1, *sv2;
    ASSERT_TRUE(session(t1, s1, sv1));
    ASSERT_TRUE(session(t2, s2, sv2));
    EXPECT_NE(sv1, sv2);
    EXPECT_EQ(dbc_server_list(), sv2) << "a new server goes to the head of the list";
    testing::internal::CaptureStderr();
    kdb_cursor *c = nullptr;
    kdb_column none[1] = {};
    // A count of 0 opens a cursor without columns, which is enough to show tdsls041 with company
    // 100 in the dump.
    ASSERT_EQ(kdb_open(&c, "tdsls041", 100, none, 0, t2), 0);
    dbc_dump_servers("attach server", 2);
    std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_NE(dump.find("***************** attach server 2 **************\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("--- server 0x3, type 9, sessions 1 ---\n{[2] tdsls041(100) }\n"), std::string::npos)
        << dump;
    EXPECT_EQ(kdb_logoff(), 0);
}

// The server's 777 comes back as kdb_errno, and no server stays in the list.
TEST_F(LocalServer, AServerThatRefusesTheAttach) {
    settings("fault_att_server_retval 777\n");
    int t;
    dbc_session *s;
    dbc_server *sv;
    EXPECT_FALSE(session(t, s, sv));
    EXPECT_EQ(kdb_errno, 777);
    EXPECT_EQ(dbc_server_list(), nullptr);
    EXPECT_NE(transcript().find("DET_SERVER"), std::string::npos) << "the connection is detached again";
}

// The server sends an oversized block and then a permission reply that cannot be read in step.
TEST_F(LocalServer, RepliesThatCannotBeReadInStep) {
    settings("fault_permission_marker 1234\nfault_oversized\n");
    int t;
    dbc_session *s;
    dbc_server *sv;
    ASSERT_TRUE(session(t, s, sv));
    const char *msg = "x";
    int len = 1;
    ASSERT_EQ(dbc_exe_session(s, 3, &msg, &len), 0);
    // The reply is cut to DBC_REPLY_SIZE bytes, here all 'x'.
    EXPECT_EQ(len, DBC_REPLY_SIZE) << "a longer block is read whole and cut to the area";
    EXPECT_EQ(std::string(msg, 4), "xxxx");
    // After this reply cannot be read in step, the server is marked broken.
    EXPECT_EQ(dbc_dd_info_table(s, srdd("tdsls041"), 100), -1);
    EXPECT_EQ(kdb_errno, 215);
    EXPECT_TRUE(sv->broken);
    msg = "y";
    len = 1;
    // The transcript shows that "y" never reached the server.
    EXPECT_EQ(dbc_exe_session(s, 3, &msg, &len), -1) << "later requests fail unsent";
    EXPECT_EQ(kdb_errno, 215);
    EXPECT_EQ(transcript().find("code 3 y"), std::string::npos);
}

// The permission refers to a column the table lacks.
TEST_F(LocalServer, PermissionOfAnUnknownColumn) {
    settings("fault_permission_column nope\npermission tdsls041 1 1 2 qty qty > 0\n");
    int t;
    dbc_session *s;
    dbc_server *sv;
    ASSERT_TRUE(session(t, s, sv));
    EXPECT_EQ(dbc_dd_info_table(s, srdd("tdsls041"), 100), -1);
    EXPECT_EQ(kdb_errno, 215);
    EXPECT_TRUE(logged("Permission for unknown column nope in table tdsls041"));
    EXPECT_EQ(dd_cached_entry("tdsls041")->permissions, nullptr) << "nothing of a failed reply is kept";
    // Unlike the broken case, the next request still works.
    EXPECT_FALSE(sv->broken) << "the reply was read to its end";
    const char *msg = "z";
    int len = 1;
    EXPECT_EQ(dbc_exe_session(s, 3, &msg, &len), 0);
}

TEST_F(LocalServer, MissingDictionariesByTheirNames) {
    settings("");
    int t;
    dbc_session *s;
    dbc_server *sv;
    ASSERT_TRUE(session(t, s, sv));
    // A capitalized table name, then a NUL and the byte 100.
    const unsigned char upper[] = {'T', 'd', 's', 'l', 's', '0', '4', '1', 0, 100};
    // No dictionary exists under that name, so the call fails with 513 and the dictionary mode
    // stays 1.
    EXPECT_EQ(dbc_send_missing_dds(s, 1, upper, -1), -1) << "no new dictionary of it";
    EXPECT_EQ(kdb_errno, 513);
    EXPECT_TRUE(logged("Tname 'Tdsls041' not found"));
    EXPECT_EQ(get_dd_mode(), 1);
    // Once a ".new" dictionary file for tdsls041 exists, the same capitalized name succeeds.
    writeTableFile("tdsls041", readFile(kse("dict/dtdsls/dtdsls041")), ".new");
    EXPECT_EQ(dbc_send_missing_dds(s, 1, upper, 200), 0);
    EXPECT_EQ(get_dd_mode(), 1);
    const unsigned char lower[] = {'t', 'c', 'm', 'c', 's', '0', '1', '0', 0, 100};
    EXPECT_EQ(dbc_send_missing_dds(s, 1, lower, -1), 0);
    std::string tr = transcript();
    // The transcript expects company 200 for the call given 200 and company 100 for the call given
    // -1.
    EXPECT_NE(tr.find("DD_INFO_TABLE session 1 table Tdsls041 company 200"), std::string::npos) << tr;
    EXPECT_NE(tr.find("DD_INFO_TABLE session 1 table tcmcs010 company 100 columns 17"), std::string::npos)
        << tr;
}

TEST_F(LocalServer, BufferedUpdatesGoWithTheirRows) {
    // Runs once with a server that accepts and once with one that refuses with 520.
    for (uint32_t retval : {0u, 520u}) {
        SCOPED_TRACE(retval);
        dbc_reset_for_test();
        tabledef_reset_for_test();
        unlink(kse("transcript.txt").c_str());
        settings(retval ? "fault_update_retval 520\n" : "");
        int t;
        dbc_session *s;
        dbc_server *sv;
        ASSERT_TRUE(session(t, s, sv));
        rds_col c{};
        c.type = RT_LONG;
        c.size = 4;
        c.depth = 1;
        // Two identical rows, each a single long of 7, make up the update.
        rds *rows = rds_create(4, 4, 1, &c, 0, RDS_PLAIN);
        unsigned char row[4] = {0, 0, 0, 7};
        rds_append(rows, row);
        rds_append(rows, row);
        dbc_update u{{'t', 'd', 's', 'l', 's', '0', '4', '1'}, 100, rows};
        EXPECT_EQ(dbc_exe_update(s, &u, 1), retval ? -1 : 0);
        EXPECT_EQ(kdb_errno, static_cast<int>(retval));
        // A refusal leaves its details in the request buffer: the error number, table, company and
        // text the server returned.
        if (retval) {
            dbc_request *r = dbc_request_buffer();
            EXPECT_EQ(r->update_errno, 100u);
            EXPECT_STREQ(r->update_table, "tdsls041");
            EXPECT_EQ(r->update_company, 100);
            EXPECT_STREQ(r->update_text, "update refused");
        }
        EXPECT_FALSE(sv->broken);
        rds_free(rows);
        EXPECT_EQ(kdb_logoff(), 0);
        // Both rows went to the server in one EXE_UPDATE, whether it accepted them or not.
        EXPECT_NE(transcript().find("EXE_UPDATE session 1 tables 1 rows 2"), std::string::npos)
            << transcript();
    }
}

// The server drops the connection after its fifth request, so the sixth request must end the
// client with status 1.
TEST_F(LocalServer, ALostServerEndsTheClientWithStatusOne) {
    settings("fault_drop_after 5\n");
    // The threadsafe style runs the child in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int t;
            dbc_session *s;
            dbc_server *sv;
            if (!session(t, s, sv)) // 4 requests: two identifications, ATT_SERVER, ATT_SESSION
                _exit(3);
            const char *msg = "a";
            int len = 1;
            dbc_exe_session(s, 3, &msg, &len); // the fifth
            dbc_exe_session(s, 3, &msg, &len); // dropped
            _exit(4);
        },
        testing::ExitedWithCode(1), "");
}

} // namespace
