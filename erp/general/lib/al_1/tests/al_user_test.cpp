// The user environment: the user record from defaults, resource files and the environment,
// init_user's checks, the temporary directory, files relative to the root and the registry.
#include "al_fixture.h"
#include "al_init.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_user.h"

#include <ctime>
#include <gtest/gtest.h>

namespace {

// Opening the log under the name RODORev supplies the program name: it selects
// lib/defaults/RODORev, and ProgramNameIsRequired shows init_user failing with 1 once the log
// state is reset.
class AlUser : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        al_log_open("RODORev", LOG_FILE);
    }
    std::string log() const { return readFile(kse("log/RODORev.log")); }
    // compauth is a bit set: company n is bit n % 8 of byte n / 8, so company 100 is bit 4 of byte
    // 12.
    static bool hasCompany(int n) { return (al_user()->compauth[n / 8] >> (n % 8)) & 1; }
    // hhmm of now plus minutes, wrapped over midnight.
    static int hhmmFromNow(int minutes) {
        time_t now = time(nullptr);
        struct tm tm = {};
        localtime_r(&now, &tm);
        // Adding 1440 before the second modulo keeps negative sums in range: 00:30 minus 60
        // minutes gives -30, then 1410, then 2330.
        int m = ((tm.tm_hour * 60 + tm.tm_min + minutes) % 1440 + 1440) % 1440;
        return m / 60 * 100 + m % 60;
    }
};

// Layers in order: lib/defaults/all, then the program's defaults file, then lib/user/u followed by
// the user name, and the environment last. company "All" gives way to "Prog", language comes only
// from "all", and KSE_LOCALE beats both files. Repeated vrc_path lines fill the array in order, an
// unknown key is ignored, and dateformat DDMMYY with datesep '-' yields DD-MM-YY, DDMMYYYY and
// DD-MM-YYYY.
TEST_F(AlUser, DefaultsFilesAndEnvironmentInLayers) {
    writeKse("lib/defaults/all",
             "language: 3\ncompany: All\ndateformat: DDMMYY\ndatesep: -\nlocale: ISO-8859-15\n");
    writeKse("lib/defaults/RODORev", "company: Prog\nexec_perms: 211\ncompauth: 001100999 12\n");
    writeKse("lib/user/utester", "pacc: pkgA\nn_vrc_path: 2\nvrc_path: /v1\nvrc_path: /v2\nextra_key: x\n");
    setenv("KSE_LOCALE", "UTF8", 1);
    ASSERT_EQ(init_user(), 0);
    const al_user_rec *u = al_user();
    EXPECT_EQ(u->language, '3');
    EXPECT_STREQ(u->company, "Prog");
    EXPECT_STREQ(u->locale, "UTF8") << "the environment wins over every file";
    EXPECT_EQ(u->exec_perms, 2 | 4 | 8);
    EXPECT_TRUE(hasCompany(1) && hasCompany(100) && hasCompany(999));
    EXPECT_FALSE(hasCompany(12)) << "only whole groups of three digits count";
    EXPECT_STREQ(user_package_comb(), "pkgA");
    ASSERT_NE(u->vrc_path, nullptr);
    EXPECT_STREQ(u->vrc_path[0], "/v1");
    EXPECT_STREQ(u->vrc_path[1], "/v2");
    EXPECT_STREQ(u->date2, "DD-MM-YY");
    EXPECT_STREQ(u->date4, "DDMMYYYY");
    EXPECT_STREQ(u->date4sep, "DD-MM-YYYY");
    EXPECT_STREQ(u->tty, "CON:");
    EXPECT_EQ(u->radixchar, ',') << "untouched defaults";
    EXPECT_STREQ(u->system_shell, "/bin/sh");
}

// KSE_USER wins over USER and is written back into USER in lower case and in full; user_name and
// the user file name, ulonguser, use only its first eight characters.
TEST_F(AlUser, UserNameFromKseUserInLowerCaseCutToEight) {
    setenv("USER", "other", 1);
    setenv("KSE_USER", "LongUserName", 1);
    writeKse("lib/user/ulonguser", "language: 5\n");
    ASSERT_EQ(init_user(), 0);
    EXPECT_STREQ(getenv("USER"), "longusername");
    EXPECT_STREQ(al_user()->user_name, "longuser");
    EXPECT_EQ(al_user()->language, '5');
}

// init_user keeps state between calls, so each case resets the runtime and reopens the log.
// Results: 2 when termauth lacks this terminal, CON:, unless the usertype is S; 3 outside the
// login window; 1 for a company number above 999. A start time after the end time is a window
// through midnight: now minus 60 minutes up to now minus 120 minutes covers now.
TEST_F(AlUser, LoginWindowTerminalAndCompanyChecks) {
    struct Case {
        std::string user_file;
        const char *compnr;
        int expected;
    } cases[] = {
        {"usertype: U\n", nullptr, 0},
        {"usertype: U\ntermauth: tty1 tty2\n", nullptr, 2},
        {"usertype: U\ntermauth: tty1  CON:\n", nullptr, 0},
        {"usertype: S\ntermauth: tty1\n", nullptr, 0},
        // a window across midnight that holds now, and one that does not
        {"usertype: U\nstarttime: " + std::to_string(hhmmFromNow(-60)) +
             "\nendtime: " + std::to_string(hhmmFromNow(-120)) + "\n",
         nullptr, 0},
        {"usertype: U\nstarttime: " + std::to_string(hhmmFromNow(60)) +
             "\nendtime: " + std::to_string(hhmmFromNow(120)) + "\n",
         nullptr, 3},
        {"", "999", 0},
        {"", "1000", 1},
    };
    for (const Case &c : cases) {
        resetRuntime();
        al_log_open("RODORev", LOG_FILE);
        writeKse("lib/user/utester", c.user_file);
        if (c.compnr)
            setenv("KSE_COMPNR", c.compnr, 1);
        else
            unsetenv("KSE_COMPNR");
        EXPECT_EQ(init_user(), c.expected) << c.user_file << (c.compnr ? c.compnr : "");
        if (c.expected == 0 && c.compnr) {
            EXPECT_EQ(al_user()->compnr, atoi(c.compnr));
        }
    }
    EXPECT_NE(log().find("Log_mesg: Invalid KSE_COMPNR = 1000"), std::string::npos);
}

TEST_F(AlUser, EnvironmentFieldsAndTraceWord) {
    // 4000 is 0xfa0, which includes bit 0x800; PACKAGE_COMB beats the file's pacc and is cut to
    // eight characters, and KSE_LANG beats the file's language.
    setenv("DEBUG_LEVEL", "4000", 1);
    setenv("PACKAGE_COMB", "pkgEnvironment", 1);
    setenv("KSE_LANG", "4", 1);
    writeKse("lib/user/utester", "pacc: pkgFile\nlanguage: 3\n");
    ASSERT_EQ(init_user(), 0);
    EXPECT_EQ(al_debug_level & 0x800, 0x800u);
    EXPECT_STREQ(al_user()->pacc, "pkgEnvir");
    EXPECT_EQ(al_user()->language, '4');
}

TEST_F(AlUser, ProgramNameIsRequired) {
    al_init_reset_for_test();
    al_log_reset_for_test();
    EXPECT_EQ(init_user(), 1);
}

TEST_F(AlUser, TemporaryDirectoryFallsBackWithOneWarning) {
    // A KSE_TMP that does not exist gives $KSE/tmp and one logged warning; after a reset, an
    // existing directory is taken as it is.
    setenv("KSE_TMP", path("missing").c_str(), 1);
    EXPECT_EQ(std::string(kse_tmp_dir()), kse("tmp"));
    std::string text = log();
    EXPECT_NE(text.find(path("missing") + ": not accessable; defaulting to $KSE/tmp"), std::string::npos);
    EXPECT_NE(text.find("S T A R T of Warning message"), std::string::npos);

    resetRuntime();
    setenv("KSE_TMP", path("kse/log").c_str(), 1);
    EXPECT_EQ(std::string(kse_tmp_dir()), kse("log"));
}

TEST_F(AlUser, RootFormsAndReset) {
    // kse_root turns backslashes into slashes and keeps its first answer until kse_root_reset;
    // kse_root_raw keeps the value as given.
    setenv("KSE", "C:\\erp\\x", 1);
    kse_root_reset();
    EXPECT_STREQ(kse_root(), "C:/erp/x");
    EXPECT_STREQ(kse_root_raw(), "C:\\erp\\x");
    setenv("KSE", "/elsewhere", 1);
    EXPECT_STREQ(kse_root(), "C:/erp/x") << "cached";
    kse_root_reset();
    EXPECT_STREQ(kse_root(), "/elsewhere");
    EXPECT_STREQ(kse_name(), "Kse");
    EXPECT_STREQ(al_release_text(), "6.1");
}

TEST_F(AlUser, OpensRelativeToTheRootWithRemoteFallback) {
    writeKse("lib/b", "B\n");
    // Paths split at ';' are tried in order: lib/a is missing, so lib/b opens, and sopen_last_path
    // gives the full path of the opened file.
    STRM *s = sopen_kse("lib/a;lib/b");
    ASSERT_NE(s, nullptr);
    char line[16];
    ASSERT_NE(sgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "B");
    EXPECT_EQ(std::string(sopen_last_path()), kse("lib/b"));
    sclose(s);
    EXPECT_EQ(sopen_kse("lib/ipc_info"), nullptr);
}

TEST_F(AlUser, EnvironmentAndRegistryServices) {
    // With the third argument 0 an existing value is kept; 1 replaces it.
    EXPECT_EQ(al_setenv("AL_TEST_VAR", "one", 0), 0);
    EXPECT_EQ(al_setenv("AL_TEST_VAR", "two", 0), 0);
    EXPECT_STREQ(al_getenv("AL_TEST_VAR"), "one");
    EXPECT_EQ(al_setenv("AL_TEST_VAR", "two", 1), 0);
    EXPECT_STREQ(al_getenv("AL_TEST_VAR"), "two");
    unsetenv("AL_TEST_VAR");

    uint32_t v = 0;
    // A missing value reads as 0, and a successful set returns 1; a null first argument stores
    // "Top" under "Kse", where the query finds it as the text "3".
    EXPECT_EQ(kse_reg_get_dword("ProcessAffinity", "NoSuchProg", &v), 0);
    EXPECT_EQ(kse_reg_set_dword("ProcessAffinity", "NoSuchProg", 7), 1);
    EXPECT_EQ(kse_reg_get_dword("ProcessAffinity", "NoSuchProg", &v), 1);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(kse_reg_set_dword(nullptr, "Top", 3), 1);
    char text[32];
    EXPECT_EQ(kse_reg_query_value("Kse", nullptr, "Top", text, sizeof text), 1);
    EXPECT_STREQ(text, "3");
    EXPECT_EQ(kse_reg_query_value("Other", nullptr, "Top", text, sizeof text), 0);

    const al_date *d = al_getdate();
    ASSERT_NE(d, nullptr);
    EXPECT_GE(d->mon, 1);
    EXPECT_LE(d->mon, 12);
    EXPECT_GE(d->year, 120);
}

} // namespace
