// Table definitions: patterns, companies, user prefixes, driver expressions and classes, the read
// and common drivers, the specified server, and remote tabledefs read through the file server.
#include "erpdb_fixture.h"

#include "al_init.h"
#include "al_loopback.h"
#include "al_strm.h"
#include "al_testhooks_rfile.h"
#include "tabledef.h"

#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Each test starts from a freshly reset tabledef cache, so the lib/tabledef6.1 it writes is the
// one read, and runs with al_debug_level 0.
class Tabledef : public ErpDbFixture {
  protected:
    void SetUp() override {
        ErpDbFixture::SetUp();
        tabledef_reset_for_test();
        al_debug_level = 0;
    }
    // The attach hook is cleared before the resets, so the loopback seam that one test installs
    // never reaches a later test, whose file server is no longer running.
    void TearDown() override {
        rfile_set_attach(nullptr);
        tabledef_reset_for_test();
        ErpDbFixture::TearDown();
    }
    // "name[specs]" of each driver, alternatives joined by "|".
    static std::string describe(const driver_node *n) {
        std::string out;
        for (const driver_node *a = n; a; a = a->or_next) {
            if (!out.empty())
                out += "|";
            out += a->server->name;
            if (a->server->type & TD_PREFERRED)
                out += "+";
            if (a->server->specs && *a->server->specs) {
                std::string specs = a->server->specs;
                for (char &c : specs)
                    if (c == '\1')
                        c = ',';
                out += "(" + specs + ")";
            }
        }
        return out;
    }
    // Gives one string per and-term in d.nodes, or "error <kdb_errno>" when the lookup fails, so a
    // failure can be compared like any other result.
    static std::vector<std::string> drivers(const char *table, int company) {
        driver_list d;
        if (tabledef_drivers(table, company, &d) != 0)
            return {"error " + std::to_string(kdb_errno)};
        std::vector<std::string> out;
        for (int i = 0; i < d.count; i++)
            out.push_back(describe(d.nodes[i]));
        return out;
    }
    using V = std::vector<std::string>;
};

// Several rules show here. The {user} prefix picks a line only for the listed users, and a company
// list selects a line per company. "&" separates the drivers that are all used, and "|" separates
// alternatives. A trailing ":Y" appends audit, and \r\n endings and blank or "#" lines are
// accepted. Reading stops at "broken line", so tcmcs010 falls to "*:*:kisam".
TEST_F(Tabledef, LinesPatternsCompaniesAndDrivers) {
    writeKse("lib/tabledef6.1", "# drivers\r\n"
                                "\n"
                                "{other}*:*:oracle\n"
                                "{x,tester}tdsls040:*:informix\r\n"
                                "tdsls0:*:sybase\n"
                                "tdsls:100:kisam&audit\n"
                                "tdsls:200,300:ktam+|obase(db=a,'b,c')&db2\n"
                                "tdpur:*:kisam|ktam&oracle\n"
                                "tdinv:*:kisam&ktam|oracle:Y\n"
                                "*:*:kisam\n"
                                "broken line\n"
                                "tcmcs010:*:oracle\n");
    EXPECT_EQ(drivers("tdsls040", 500), V{"informix"});
    EXPECT_EQ(drivers("tdsls041", 100), (V{"kisam", "audit"}));
    EXPECT_EQ(drivers("tdsls041", 200), (V{"ktam+|obase(db=a,b,c)", "db2"}));
    EXPECT_EQ(drivers("tdsls041", 400), V{"kisam"});
    EXPECT_EQ(drivers("tdpur001", 1), (V{"kisam|ktam", "oracle"}));
    EXPECT_EQ(drivers("tdinv001", 1), (V{"kisam", "ktam|oracle", "audit"}));
    EXPECT_EQ(drivers("tcmcs010", 1), V{"kisam"}) << "the line after the broken one is never used";

    EXPECT_EQ(describe(tabledef_read_driver("tdsls041", 100)), "kisam");
    EXPECT_EQ(describe(tabledef_read_driver("tdsls041", 300)), "ktam+|obase(db=a,b,c)");
    // No common driver exists here: the table reads through kisam for company 100 but through ktam
    // for 200.
    EXPECT_EQ(tabledef_common_driver("tdsls041"), nullptr) << "kisam for 100, ktam for 200";
    EXPECT_EQ(describe(tabledef_common_driver("tcmcs010")), "kisam");

    db_server *kisam = tabledef_read_driver("tcmcs010", 1)->server;
    EXPECT_EQ(kisam, tabledef_read_driver("tdsls041", 100)->server) << "the same driver shares one server";
    EXPECT_TRUE(tabledef_serves("tdsls041", kisam));
    EXPECT_FALSE(tabledef_serves("tdsls040", kisam));
    driver_list d;
    ASSERT_EQ(tabledef_drivers("tdsls041", 200, &d), 0);
    // The or-alternative obase also counts as serving tdsls041, not only the first alternative of
    // a term.
    EXPECT_TRUE(tabledef_serves("tdsls041", d.nodes[0]->or_next->server));
    // tabledef_lists_differ compares the servers of two lists: the same list gives 0, and a list
    // against its own tail gives 1. Separate lists whose servers are all shared give 0.
    EXPECT_EQ(tabledef_lists_differ(d.nodes[0], d.nodes[0]), 0);
    EXPECT_EQ(tabledef_lists_differ(d.nodes[0], d.nodes[0]->or_next), 1);
    EXPECT_EQ(
        tabledef_lists_differ(tabledef_read_driver("tcmcs010", 1), tabledef_read_driver("tdsls041", 100)), 0);
}

// One db_server is kept per distinct name, specs and preferred mark, so the three lines create two
// servers. Only the "+" sets tcccc apart.
TEST_F(Tabledef, ServersAreSharedByNameSpecsAndMark) {
    writeKse("lib/tabledef6.1", "taaaa:*:kisam(db=x)\ntbbbb:*:kisam(db=x)\ntcccc:*:kisam+(db=x)\n");
    db_server *a = tabledef_read_driver("taaaa001", 1)->server;
    EXPECT_EQ(tabledef_read_driver("tbbbb001", 1)->server, a);
    EXPECT_NE(tabledef_read_driver("tcccc001", 1)->server, a);
    int n = 0;
    for (db_server *s = db_server_list(); s; s = s->next)
        n++;
    EXPECT_EQ(n, 2);
}

// A base name followed by trailing digits, "-digits", ".x" or "_tp" keeps that base's class. Any
// other suffix, or an address, falls to 070, and a "host!" prefix gives 0200.
TEST_F(Tabledef, DriverClasses) {
    struct Case {
        const char *name;
        uint32_t type;
    } cases[] = {{"kisam", 011},       {"kisam2", 011},   {"kisam.x", 011}, {"kisamx", 070},
                 {"obase_tp", 031},    {"obase_x", 011},  {"obasex", 070},  {"db2", 022},
                 {"db2host", 070},     {"db2-1", 022},    {"audit", 060},   {"nssql", 072},
                 {"host!kisam", 0200}, {"127.0.0.1", 070}};
    for (const Case &c : cases)
        EXPECT_EQ(tabledef_driver_class(c.name), c.type) << c.name;
}

TEST_F(Tabledef, FailuresAndTheirMessages) {
    // Builds one line of eleven "&" drivers, kisam1 to kisam11, one over the limit of ten the log
    // message names.
    std::string eleven = "x:*:kisam1";
    for (int i = 2; i <= 11; i++)
        eleven += "&kisam" + std::to_string(i);
    writeKse("lib/tabledef6.1", "tdsls:100:kisam&audit\n" + std::string("taudt:*:audit\n") + eleven + "\n");
    EXPECT_EQ(drivers("tdsls040", 200), V{"error 505"});
    EXPECT_TRUE(logged("no server defined for 'tdsls040200', cannot start driver"));
    EXPECT_EQ(drivers("x", 1), V{"error 505"});
    EXPECT_TRUE(logged("More than 10 servers defined for table x compnr 1"));
    // A line whose only driver is audit yields no read driver, and the lookup logs the miss.
    EXPECT_EQ(tabledef_read_driver("taudt001", 1), nullptr) << "an audit server is never read";
    EXPECT_TRUE(logged("No ReadDriver defined for 'taudt001001'"));

    // The reset drops the cached file, so the next lookup really tries to reread it after the
    // unlink.
    tabledef_reset_for_test();
    unlink(kse("lib/tabledef6.1").c_str());
    EXPECT_EQ(drivers("tdsls040", 1), V{"error 505"});
    EXPECT_TRUE(logged("could not read tabledef for ttdsls040001"));
}

// A server set in code stands for every table and company, even without a tabledef file. Only the
// first call counts, and the second is logged and ignored.
TEST_F(Tabledef, SpecifiedServerReplacesTheFile) {
    unlink(kse("lib/tabledef6.1").c_str());
    tabledef_set_server("kisam(db=erp)|oracle");
    tabledef_set_server("ktam");
    EXPECT_TRUE(logged("Can't redefine server ('ktam' ignored)"));
    EXPECT_EQ(drivers("tdsls040", 100), V{"kisam(db=erp)|oracle"});
    EXPECT_EQ(describe(tabledef_common_driver("tcmcs010")), "kisam(db=erp)|oracle");
    EXPECT_TRUE(tabledef_serves("tcmcs010", tabledef_read_driver("tcmcs010", 5)->server));
}

// The file server of the "other machine" on loopback, reached through the remote files' seam;
// the host "nohost" cannot be reached.
int g_port = -1;
// Simulates an unreachable machine by failing any "nohost!" server. Every other server is
// connected to the loopback file server on g_port.
int loopbackAttach(const char *server, STRM *streams[2]) {
    return strncmp(server, "nohost!", 7) == 0 ? -1 : loopbackStreams(g_port, streams);
}

// The local file only names hosts. Each reachable host's own tabledef, served from "far", chooses
// the drivers, which come back prefixed "erphost!". The unreachable alternative stays in the list,
// marked TD_UNREADABLE.
TEST_F(Tabledef, RemoteServersDecideThroughTheirOwnTabledef) {
    writeFile("far/lib/tabledef6.1", "tdsls:*:kisam(db=far)&audit\n*:*:ktam\n");
    qk::test::Child fileserv;
    // The file server serves the "far" directory, and readPort reports the port it listens on,
    // which the attach hook needs.
    ASSERT_TRUE(fileserv.start("qkfileserv", {path("far"), "0"}));
    g_port = fileserv.readPort();
    ASSERT_GT(g_port, 0);
    rfile_set_attach(loopbackAttach);
    writeKse("lib/tabledef6.1", "tdsls:*:nohost|erphost\n*:*:erphost\n");

    EXPECT_EQ(drivers("tdsls040", 100), (V{"erphost!kisam(db=far)", "erphost!audit"}));
    EXPECT_EQ(drivers("tcmcs010", 100), V{"erphost!ktam"});
    db_server *nohost = nullptr;
    for (db_server *s = db_server_list(); s; s = s->next)
        if (strcmp(s->name, "nohost") == 0)
            nohost = s;
    ASSERT_NE(nohost, nullptr);
    EXPECT_EQ(nohost->type, unsigned(TD_CLASS_REMOTE | TD_UNREADABLE));
    driver_node *r = tabledef_read_driver("tdsls040", 100);
    ASSERT_NE(r, nullptr);
    // The read driver for the remote table is the host's kisam, classed as ISAM and flagged as
    // coming from the other machine.
    EXPECT_EQ(r->server->type, unsigned(TD_CLASS_ISAM | TD_FROM_MACHINE));
    EXPECT_EQ(describe(tabledef_common_driver("tcmcs010")), "erphost!ktam");
    EXPECT_TRUE(tabledef_serves("tdsls040", r->server));
}

} // namespace
