// The database server: detection, the database check through the server
// object stand-in, the requirement and conflict flags, and the free-space
// workaround of the desktop engine's setup.
#include "setuptest.h"

#include "actions.h"
#include "qksetupnames.h"
#include "sqlcheck.h"
#include "webserverstest.h"

#include "qkwin/com.h"

namespace {

using setuptest::json;

// Registry key of the default server instance; the tests write its CurrentVersion and LoginMode
// here to make a default instance appear, or to change its version.
const char kDefault[] = "Software\\Microsoft\\MSSQLServer\\MSSQLServer";

class SqlServer : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                  "ComputerName", "QKHOST");
    }
    // Writes a DWORD value under HKEY_LOCAL_MACHINE; used here for LoginMode.
    static void dword(const std::string &key, const char *name, DWORD value) {
        qk::test::regSetNumber(HKEY_LOCAL_MACHINE, key, name, value);
    }
    // Reads each named installer property into a map, so one EXPECT_EQ compares several properties
    // at once and a failure prints all of them side by side.
    std::map<std::string, std::string> properties(MSIHANDLE h, std::initializer_list<const char *> names) {
        std::map<std::string, std::string> out;
        for (const char *n : names)
            out[n] = property(h, n);
        return out;
    }
};

// At first only the named instance SQL2K exists. Its name, its service name MSSQL$SQL2K and its
// version are expected in properties, and its LoginMode 0 gives SQL_AUTHENTICATION_SELECTED 0.
TEST_F(SqlServer, NamedInstanceDefaultLoginModeAndASecondRun) {
    open(json::object());
    MSIHANDLE h = begin();
    std::string named = "Software\\Microsoft\\Microsoft SQL Server\\SQL2K\\MSSQLServer";
    setString(HKEY_LOCAL_MACHINE, named + "\\CurrentVersion", "CurrentVersion", "8.00.194");
    dword(named, "LoginMode", 0);
    setup::CheckSQLInstalled(h);
    using P = std::map<std::string, std::string>;
    EXPECT_EQ(properties(h, {"CURRENT_SQL_INSTANCE", "CURRENT_SQL_SERVICE", "SQL7SERVER_OR_HIGHER_FOUND",
                             "SQL_AUTHENTICATION_SELECTED", "MSSQL.FA9C56C5_472B_424D_AC12_101275AA8912"}),
              (P{{"CURRENT_SQL_INSTANCE", "QKHOST\\SQL2K"},
                 {"CURRENT_SQL_SERVICE", "MSSQL$SQL2K"},
                 {"SQL7SERVER_OR_HIGHER_FOUND", "1"},
                 {"SQL_AUTHENTICATION_SELECTED", "0"},
                 {"MSSQL.FA9C56C5_472B_424D_AC12_101275AA8912", "8.00.194"}}));
    // The default instance wins, its LoginMode 0 reads 2; a second run keeps the user's choice.
    setString(HKEY_LOCAL_MACHINE, std::string(kDefault) + "\\CurrentVersion", "CurrentVersion", "7.00.623");
    dword(kDefault, "LoginMode", 0);
    // Emptying SQL_CONFIGURE_ALREADY_GET before this run lets it pick the default instance over
    // the named one found by the first run.
    MsiSetPropertyA(h, "SQL_CONFIGURE_ALREADY_GET", "");
    setup::CheckSQLInstalled(h);
    EXPECT_EQ(property(h, "CURRENT_SQL_INSTANCE"), "(local)");
    EXPECT_EQ(property(h, "SQL_AUTHENTICATION_INSTALLED"), "2");
    // A selection made between runs, without emptying SQL_CONFIGURE_ALREADY_GET again, is expected
    // to survive the next check.
    MsiSetPropertyA(h, "SQL_AUTHENTICATION_SELECTED", "1");
    setup::CheckSQLInstalled(h);
    EXPECT_EQ(property(h, "SQL_AUTHENTICATION_SELECTED"), "1");
    // An older server, then client tools only.
    setString(HKEY_LOCAL_MACHINE, std::string(kDefault) + "\\CurrentVersion", "CurrentVersion", "6.50.201");
    // With the named instance removed, only the 6.50 default remains. That version is expected to
    // count as a 6.5 server and client, not as version 7 or higher.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Microsoft SQL Server\\SQL2K");
    setup::CheckSQLInstalled(h);
    EXPECT_EQ(
        properties(h, {"SQL7SERVER_OR_HIGHER_FOUND", "SQL65SERVER_FOUND", "SQL65CLIENT_FOUND"}),
        (P{{"SQL7SERVER_OR_HIGHER_FOUND", "0"}, {"SQL65SERVER_FOUND", "1"}, {"SQL65CLIENT_FOUND", "1"}}));
}

// Runs CheckSqlDatabase against the registered server object. Its servers.ini gives (local) a
// Windows login, an sa login and database QE8, and gives QKHOST\NT no Windows login and no sa
// login.
TEST_F(SqlServer, DatabaseCheckMatrix) {
    webtest::registerSqlDmo();
    write(qk::stateDir("sqlserver") + "/servers.ini",
          "[(local)]\nwindows=1\nlogin.sa=s3cret\ndatabases=QE8\n[QKHOST\\NT]\nwindows=0\ndatabases=QE8\n");
    // ok is the expected return and text the expected message. A wrong sa password on (local)
    // still returns true, with the SQL-login message; database names match without case, and an
    // unknown database fails.
    struct Case {
        const char *server, *database, *login, *password;
        bool ok;
        const char *text;
    } cases[] = {
        {"(local)", "qe8", "sa", "s3cret", true, ""},
        {"(local)", "qe8", "sa", "wrong", true,
         "Couldn't connect to server using SQL login authentication [80044818]"},
        {"QKHOST\\NT", "qe8", "sa", "s3cret", false,
         "Couldn't connect to server using NT authentication [80044818]"},
        {"(local)", "other", "sa", "s3cret", false, "Database not found [80045510]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + c.database + " " + c.password);
        // Prefilled with "x", so the empty expected text shows that the call clears the buffer on
        // success.
        char text[260] = "x";
        HRESULT result = 0;
        EXPECT_EQ(CheckSqlDatabase(c.server, c.database, c.login, c.password, text, result), c.ok);
        EXPECT_STREQ(text, c.text);
    }
    // The sa password must not appear in connects.log in the server's state directory.
    EXPECT_EQ(read(qk::stateDir("sqlserver") + "/connects.log").find("s3cret"), std::string::npos);
    // Only a fresh initialisation of the thread lets the check run.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    char text[260] = "x";
    HRESULT result = 0;
    // On a thread the test has already initialised, the check is expected to give up, returning
    // false with an empty text.
    EXPECT_FALSE(CheckSqlDatabase("(local)", "qe8", "sa", "s3cret", text, result));
    EXPECT_STREQ(text, "");
    // CoInitialize returns S_FALSE on a thread that is already initialised, and the check hands
    // that value back in result.
    EXPECT_EQ(result, S_FALSE);
    // Balances the test's own CoInitialize, so the thread is uninitialised again before the next
    // check.
    CoUninitialize();
    // No server object registered.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID");
    // With HKEY_CLASSES_ROOT\CLSID deleted, the server object cannot be created, and the text
    // names the failed CoCreateInstance with its HRESULT in brackets.
    EXPECT_FALSE(CheckSqlDatabase("(local)", "qe8", "sa", "s3cret", text, result));
    EXPECT_STREQ(text, "CoCreateInstance on SQLDMOServer Failed [80040154]");
}

// Runs ValidateSQLRequirement for combinations of detected servers, database name, UI level and
// MSDE feature action. The four flags are read back as one string in the order given in the
// comment on flags.
TEST_F(SqlServer, RequirementsSilentAndFull) {
    webtest::registerSqlDmo();
    write(qk::stateDir("sqlserver") + "/servers.ini", "[(local)]\nwindows=1\ndatabases=QE8\n");
    struct Case {
        json properties;
        // The action state the MSDE feature is opened with; its installed state is fixed at 2. In
        // these cases the return 1603 appears only at UILevel 2, never at 5.
        int msde;
        UINT result;
        const char *flags; // SQL_SETTINGS, SQL_QE8_NONEXIST, SQL_VALIDATED, SQL_CONTINUE
    } cases[] = {
        {{{"SQL7SERVER_OR_HIGHER_FOUND", "1"}, {"DATABASEDSN", "QE8"}, {"UILevel", "2"}}, 2, 1603, "1000"},
        {{{"SQL7SERVER_OR_HIGHER_FOUND", "1"}, {"DATABASEDSN", "QE8"}, {"UILevel", "5"}}, 2, 0, "1000"},
        {{{"SQL7SERVER_OR_HIGHER_FOUND", "1"}, {"DATABASEDSN", "NONE"}, {"UILevel", "2"}}, 2, 0, "1111"},
        {{{"SQL2000CLIENT_FOUND", "1"}, {"UILevel", "2"}}, 3, 1603, "0100"},
        {{{"NtfsDisable8dot3NameCreation", "1"}, {"UILevel", "5"}}, 3, 0, "0100"},
        {{{"NtfsDisable8dot3NameCreation", "1"}, {"UILevel", "2"}}, 2, 0, "1111"},
        {{{"UILevel", "2"}}, 3, 0, "1111"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.properties.dump());
        // Every case gets the same instance, a password that must never reach the log, and an NT
        // user name.
        json props = c.properties;
        props["CURRENT_SQL_INSTANCE"] = "(local)";
        props["DATABASEPWD"] = "hidden-secret";
        props["NT_USER"] = "someone";
        open(json{{"properties", props},
                  {"features", {{QK_FEATURE_MSDE, {{"installed", 2}, {"action", c.msde}}}}}});
        MSIHANDLE h = begin();
        EXPECT_EQ(setup::ValidateSQLRequirement(h), c.result);
        std::string flags;
        for (const char *n : {"SQL_SETTINGS", "SQL_QE8_NONEXIST", "SQL_VALIDATED", "SQL_CONTINUE"})
            flags += property(h, n);
        EXPECT_EQ(flags, c.flags);
        // The log is checked after each case, so a leak in any one combination fails the test.
        EXPECT_EQ(read(logPath()).find("hidden-secret"), std::string::npos);
    }
    // A failed check clears the Windows account unless Windows authentication was chosen.
    EXPECT_EQ(property(begin(), "NT_USER"), "someone");
}

// Checks the two conflict properties that IsFennickZPSConflict sets, then whether
// UpdateFeatureForZPSConflict turns the MSDE feature on.
TEST_F(SqlServer, ConflictTruthTable) {
    const char *product = "{690AC108-CF40-4931-8BA9-2EDD31727A4E}";
    struct Case {
        // earlier means an earlier product is installed; msdeLocal gives its MSDE feature state 3,
        // otherwise 2; conflict sets SQL65CLIENT_FOUND. No earlier product gives ZPS 0, and a
        // version 7 server gives 3. Otherwise the values are 5, 4, 1 and 2: local with conflict,
        // local without, not local with, and not local without. MSDE conflict is 1 only where an
        // earlier product, a conflict and no version 7 server come together.
        bool earlier, sql7, msdeLocal, conflict;
        const char *zps, *msde;
    } cases[] = {
        {false, true, true, true, "0", "0"},  {true, true, false, false, "3", "0"},
        {true, false, true, true, "5", "1"},  {true, false, true, false, "4", "0"},
        {true, false, false, true, "1", "1"}, {true, false, false, false, "2", "0"},
    };
    for (const Case &c : cases) {
        // Each case's expected pair is distinct, so the pair names the case in the trace.
        SCOPED_TRACE(std::string(c.zps) + c.msde);
        json products = json::object();
        if (c.earlier)
            products[product] = {{"state", 5}, {"features", {{"ZPS", 3}, {"MSDE", c.msdeLocal ? 3 : 2}}}};
        open(json{{"properties",
                   {{"SQL7SERVER_OR_HIGHER_FOUND", c.sql7 ? "1" : "0"},
                    {"SQL65CLIENT_FOUND", c.conflict ? "1" : "0"},
                    {"UPGRADE_ZPS_MSDE_SELECTION2", "2"}}},
                  {"products", products},
                  {"features", {{QK_FEATURE_MSDE, {{"installed", 2}, {"action", -1}}}}}});
        MSIHANDLE h = begin();
        setup::IsFennickZPSConflict(h);
        EXPECT_EQ(property(h, "FENNICK_ZPS_CONFLICT"), c.zps);
        EXPECT_EQ(property(h, "FENNICK_MSDE_CONFLICT"), c.msde);
        setup::UpdateFeatureForZPSConflict(h);
        INSTALLSTATE installed, action;
        MsiGetFeatureStateA(h, QK_FEATURE_MSDE, &installed, &action);
        // Only ZPS values 2 and 4 (an earlier product, no version 7 server and no conflict) are
        // expected to set MSDE to install locally.
        bool wanted = std::string(c.zps) == "2" || std::string(c.zps) == "4";
        EXPECT_EQ(action, wanted ? INSTALLSTATE_LOCAL : INSTALLSTATE_UNKNOWN);
    }
}

// The cases trace the window in which needsFillerFile answers true. At least 2^32 bytes must be
// free, and the amount modulo 2^32 must run from 12884902 up to 75161927; 50000000 alone, below
// 2^32, gives false.
TEST_F(SqlServer, FreeSpaceWindowOfTheEngineSetup) {
    const uint64_t four = 1ull << 32;
    EXPECT_TRUE(setup::needsFillerFile(four + 50000000));
    EXPECT_FALSE(setup::needsFillerFile(four + 100000000));
    EXPECT_FALSE(setup::needsFillerFile(50000000));
    EXPECT_TRUE(setup::needsFillerFile(four + 12884902));
    EXPECT_FALSE(setup::needsFillerFile(four + 12884901));
    EXPECT_TRUE(setup::needsFillerFile(4 * four + 75161927));
    EXPECT_FALSE(setup::needsFillerFile(four + 75161928));
    // The drive's free space comes from this value. 2^32 + 50000000 lies in the window, and the
    // log shows it as high part 1 and low part 50000000.
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Platform", "DiskFreeBytes", std::to_string(four + 50000000));
    open(json::object());
    // A deferred run whose action data names a missing .iss file. InstallMSDE still returns 0,
    // logs a temporary name with fError [0], and logs that it could not get the command line.
    MSIHANDLE h = begin(QKMSI_DEFERRED, path("none.iss"));
    EXPECT_EQ(setup::InstallMSDE(h), 0u);
    std::vector<std::string> lines = info();
    auto name = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
        // rfind at position 0 tests only for the prefix.
        return l.rfind("InstallMSDE (info): TempName [", 0) == 0;
    });
    ASSERT_NE(name, lines.end()) << read(logPath());
    EXPECT_NE(name->find("] fError [0]"), std::string::npos);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Couldn't get command line from " + path("none.iss")),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "InstallMSDE (info): Drive (1-50000000), TempDir [" + temp_ + "]"),
              lines.end());
}

} // namespace
