// Logical file names: options, alternatives, kinds through the definition files, lookup keys,
// company numbers, variables and the final messages.
#include "al_explode.h"
#include "al_fixture.h"
#include "al_log.h"
#include "al_user.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

class AlExplode : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        al_log_open("RODORev", LOG_FILE);
        writeKse("lib/user/utester", "pacc: pkg\ncompnr: 100\nlanguage: 2\n");
        ASSERT_EQ(init_user(), 0);
        writeKse("lib/fdpkg.6.1", "# file devices\n"
                                  "otc:/d1:C:/d2\n"
                                  "tccom1,tccom2:/forms\n"
                                  "dtc:/data/#\n"
                                  "{tester}otu:/mine\n"
                                  "{other}otu:/theirs\n"
                                  "otu:/all\n"
                                  "?ab:/q5\n"
                                  "oen:${NO_SUCH_VAR}/x\n"
                                  "s:${KSE}/src\n"
                                  "ore:host!\n");
        writeKse("lib/isamdef6.1", "tccom010:100:/t100\n*:*:/tall\nbad:12:/x\n");
        writeKse("lib/auditdef6.1", "*:*:/aud\n");
    }
    // Every candidate, each open failing with err.
    static std::vector<std::string> all(const char *name, int err = ENOENT) {
        std::vector<std::string> out;
        explode_state st = {};
        char path[256];
        for (int guard = 0; guard < 20; guard++) {
            errno = err;
            if (!_explode("sopen", name, path, 0, &st))
                break;
            out.push_back(path);
        }
        return out;
    }
    std::string log() const { return readFile(kse("log/RODORev.log")); }
};

using V = std::vector<std::string>;

TEST_F(AlExplode, CandidatesOfLogicalNames) {
    setenv("SOME_VAR", "/some", 1);
    struct Case {
        const char *name;
        V expected;
    } cases[] = {
        {"{nolog}C:/erp/log/x.log", {"C:/erp/log/x.log"}},
        {"lib/a;lib/b  ", {"lib/a", "lib/b"}},
        {"${SOME_VAR}/f;${UNSET_VAR}/g;h", {"/some/f", "h"}},
        {"host!${KSE}/x", {"host!${KSE}/x"}},
        {"${KSE}/lib/x", {kse_ + "/lib/x"}},
        {"F_OBJ:otccom0110", {"/d1/otccom/ocom0110", "C:/d2/otccom/ocom0110"}},
        {"F_OBJ:rtccom01103", {"/d1/otccom3/ocom01103", "C:/d2/otccom3/ocom01103"}},
        {"F_OBJ:xyz", {"xyz"}},
        {"F_OBJ:otumod", {"/mine/otumod/omod"}},
        {"F_OBJ:oabcdefg", {"/q5/oabcde/ocdefg"}},
        {"F_FORM:tccom1000m000003", {"/forms/tccom13/tom1000m000003"}},
        {"F_MENU:tccom2000", {"/forms/tccom22/tom20002"}},
        {"{cnum=5}F_BRDD:dtccom010.pd", {"/data/005/dtccom/dtccom010.pd"}},
        {"F_SRC:sfile", {kse_ + "/src/sfile/sle"}},
        {"F_SRC:ab/c", {"ab/c"}},
        {"F_TABL:tccom010", {"/t100/ttccom/tcom010100"}},
        {"{cnum=200}F_TABL:tccom010", {"/tall/ttccom/tcom010200"}},
        {"F_TABL:ttccom010", {"/t100/ttccom/tcom010100"}},
        {"F_AUD:tccom010", {"/aud/atccom/acom010100.inf"}},
        {"srv!F_AUD:tccom010", {"srv!{cnum=100}F_AUD:tccom010"}},
        {"F_OBJ:oremote1", {"host!{package=pkg}F_OBJ:oremote1"}},
        {"{package=other}F_OBJ:otccom0110", {}},
        {"{nofdlog}F_BRDD:zzz.pd", {}},
        {"F_OBJ:oenv", {}},
        {"F_OBJ:envx", {"envx"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(all(c.name), c.expected) << c.name;
}

TEST_F(AlExplode, StopEndsTheIteration) {
    explode_state st = {};
    char path[256];
    ASSERT_EQ(_explode("sopen", "lib/a;lib/b", path, 0, &st), 1);
    EXPECT_EQ(_explode("sopen", "lib/a;lib/b", path, 1, &st), 0);
}

TEST_F(AlExplode, FinalMessagesFollowErrnoAndOptions) {
    struct Case {
        const char *name;
        int err;
        const char *message; // null: nothing logged
    } cases[] = {
        {"F_BRDD:zzz.pd", ENOENT, "No definition in definition file for sopen(F_BRDD:zzz.pd, )"},
        {"{nofdlog}F_BRDD:zzz.pd", ENOENT, nullptr},
        {"lib/x", EACCES, "Error during sopen(lib/x, lib/x)"},
        {"{nosyslog}lib/y", EACCES, nullptr},
        {"{nolog}lib/z", EACCES, nullptr},
        {"lib/w", ENOENT, nullptr},
    };
    for (const Case &c : cases) {
        std::string before = log();
        all(c.name, c.err);
        std::string added = log().substr(before.size());
        if (c.message)
            EXPECT_NE(added.find(c.message), std::string::npos) << c.name << "\n" << added;
        else
            EXPECT_EQ(added, "") << c.name;
    }
}

TEST_F(AlExplode, MissingDefinitionFileIsReportedOnce) {
    EXPECT_EQ(all("{package=nopkg}F_OBJ:oa"), V{});
    EXPECT_NE(log().find("Can not open 'lib/fdnopkg.6.1' error 2"), std::string::npos);
    EXPECT_EQ(fd_table_for("nopkg"), nullptr);
    def_table *t = fd_table_for("");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->package, "pkg");
    EXPECT_EQ(t->count, 9) << "one entry per name, other users' lines skipped";
}

TEST_F(AlExplode, VariableExpansion) {
    char out[256];
    setenv("V1", "one", 1);
    struct Case {
        const char *text;
        int ok;
        std::string expected;
    } cases[] = {
        {"${V1}/a", 1, "one/a"},
        {"m!${V1}/a:${V1}", 1, "m!${V1}/a:one"},
        {"${KSE_TMP}", 1, kse_ + "/tmp"},
        {"${NOPE}", 0, ""},
        {"${V1", 0, ""},
        {"$V1", 1, "$V1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(al_expand_vars(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::string(out), c.expected) << c.text;
        }
    }
    std::string big(300, 'x');
    EXPECT_EQ(al_expand_vars(big.c_str(), out), 0) << "longer than the output";
    unsetenv("V1");
}

} // namespace
