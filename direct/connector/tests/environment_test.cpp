// The private ERP environment: the two files against hand-written golden
// files, read back by the runtime's own readers, their modes, the texts that
// are refused before anything is written, and the failures that leave no
// folder behind.
#include "al_user.h"
#include "connector_fixture.h"
#include "ipc.h"
#include "tabledef.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// Reads a golden file from tests/data under the source tree in binary mode, so that line ends
// compare byte for byte with what the connector wrote; a file that cannot be opened gives no text.
std::string golden(const std::string &name) {
    std::ifstream in(std::string(QK_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file with the scrambled password of every line (the fourth field) replaced by
// "<scrambled>" once it proved to be 32 printable characters.
std::string masked(const std::string &text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream words(line);
        std::string w;
        while (words >> w)
            f.push_back(w);
        // Only a line of exactly six whitespace-separated words can hold a password; any other
        // line gets at 0, which the test below reads as "nothing to mask", so the first word is
        // never masked. For example, "a b c <32 characters> e f" gives at 3.
        size_t at = f.size() == 6 ? 3 : 0;
        // Only a fourth word of exactly 32 characters is masked, so a password of another length
        // stays in the text and makes the comparison fail.
        if (at && f[at].size() == 32) {
            // The word is searched with a blank on each side, so that it matches as a whole word;
            // start + 1 steps over the leading blank to replace just the 32 characters.
            size_t start = line.find(" " + f[at] + " ");
            line.replace(start + 1, 32, "<scrambled>");
        }
        // getline drops the line end, so each line gets one back; both sides of a comparison go
        // through here alike.
        out += line + "\n";
    }
    return out;
}

// Returns only the permission bits (for example 0700 for a private folder), without the file type;
// -1 when stat fails, so a missing path never matches an expected mode.
int modeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class PrivateEnvironment : public ConnectorFixture {
  protected:
    // Path Temp points at a tmp folder that the .keep file brings into being, and profiles are
    // looked up under profiles; logon_ is the baseline logon record: no impersonated user, no
    // profile and port 7150, which the runtime's reader reports back below.
    void SetUp() override {
        ConnectorFixture::SetUp();
        writeFile("tmp/.keep", "");
        setSetting("Path Temp", path("tmp"));
        setSetting("Path Database Profiles", path("profiles"));
        logon_ = {"42b7", "erpserver", "/kelm/env", "tester", "secret12", nullptr, nullptr, 1, 7150};
    }
    // Reads a path relative to the private directory of the current connector, so it is only
    // meaningful after a successful makePrivateEnvironment.
    std::string file(const std::string &rel) {
        return readFile(connector().privateDirectory().c_str() + ("/" + rel));
    }
    // Lists Path Temp without the .keep file, so an empty list means that every private folder was
    // removed.
    std::vector<std::string> tempEntries() {
        std::vector<std::string> e = entries(path("tmp"));
        e.erase(std::remove(e.begin(), e.end(), ".keep"), e.end());
        return e;
    }
    KnLogonRecord logon_;
};

TEST_F(PrivateEnvironment, FilesWithoutProfileReadBackByTheRuntime) {
    ASSERT_EQ(connector().makePrivateEnvironment(logon_), 200u);
    std::string dir = connector().privateDirectory().c_str();
    // rfind(prefix, 0) == 0 is a starts-with test: the private directory must lie in Path Temp and
    // begin with "erp".
    EXPECT_EQ(dir.rfind(path("tmp/erp"), 0), 0u) << dir;
    EXPECT_EQ(file("lib/tabledef6.1"), golden("tabledef_plain"));
    // Both sides are masked, so the scrambled password only has to be 32 characters long, while
    // every other byte must match the golden file.
    EXPECT_EQ(masked(file("lib/user/rtester")), masked(golden("ruser_port")));
    // Folders are owner-only 0700 and files owner-only 0600.
    EXPECT_EQ(modeOf(dir), 0700);
    EXPECT_EQ(modeOf(dir + "/lib"), 0700);
    EXPECT_EQ(modeOf(dir + "/lib/user"), 0700);
    EXPECT_EQ(modeOf(dir + "/lib/tabledef6.1"), 0600);
    EXPECT_EQ(modeOf(dir + "/lib/user/rtester"), 0600);
    // makePrivateEnvironment also exports the private directory, the user and the server into this
    // process's environment.
    EXPECT_STREQ(getenv("KSE"), dir.c_str());
    EXPECT_STREQ(getenv("USER"), "tester");
    EXPECT_STREQ(getenv("KSE_REM"), "erpserver");

    // The runtime's readers take both files as written.
    snprintf(al_user()->user_name, sizeof al_user()->user_name, "tester");
    IpcRemoteEntry entry;
    ASSERT_EQ(ipc_read_remote_entry(&entry, "erpserver"), 0);
    EXPECT_STREQ(entry.remote_kse, "/kelm/env");
    EXPECT_STREQ(entry.login_port, "7150");
    EXPECT_EQ(entry.use_login_daemon, 1);
    EXPECT_STREQ(entry.password, "secret12") << "the scrambled password reads back";

    // Removal must delete the whole private folder, leaving Path Temp as the fixture made it.
    connector().removePrivateEnvironment();
    EXPECT_TRUE(tempEntries().empty());

    // A server that names a local driver, so that the table definitions resolve here.
    connector_.reset();
    logon_.srv = "kisam(db=erp)";
    ASSERT_EQ(connector().makePrivateEnvironment(logon_), 200u);
    // The table definition reader is reset before the read, so that it takes the new tabledef
    // file, and reset again afterwards, so that later tests do not see it.
    tabledef_reset_for_test();
    driver_node *d = tabledef_read_driver("tcmcs010", 100);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->server->name).rfind("kisam", 0), 0u) << d->server->name;
    tabledef_reset_for_test();
    connector().removePrivateEnvironment();
}

TEST_F(PrivateEnvironment, ProfileCompaniesPortsProtocolsAndImpersonation) {
    // A profile with CRLF line ends, an empty line, a line with two fields and a company list with
    // blanks, an empty item and non-numbers; the golden tabledef_profile fixes how each of these
    // must come out.
    writeFile("profiles/two.dbp", "srv1;/env/one;1, 20,,abc,*\r\n\r\nbroken;line\r\nsrv2;/env/two;100\r\n");
    // The profile is named without its .dbp extension.
    logon_.dbpName = "two";
    logon_.proto = 2;
    ASSERT_EQ(connector().makePrivateEnvironment(logon_), 200u);
    EXPECT_EQ(file("lib/tabledef6.1"), golden("tabledef_profile"));
    EXPECT_EQ(masked(file("lib/user/rtester")), masked(golden("ruser_proto2_profile")));
    connector().removePrivateEnvironment();

    connector_.reset();
    // Same server, but with an impersonated user and port -1, whose user file is expected to carry
    // no port.
    logon_ = {"42b7", "erpserver", "/kelm/env", "tester", "secret12", "Imp.User", nullptr, 1, -1};
    ASSERT_EQ(connector().makePrivateEnvironment(logon_), 200u);
    // Exactly one user file is written, named after the impersonated user and not after the logon
    // user.
    EXPECT_EQ(entries(connector().privateDirectory().c_str() + std::string("/lib/user")),
              std::vector<std::string>{"rimp.user"})
        << "named as the runtime names its files: lower case";
    EXPECT_EQ(masked(file("lib/user/rimp.user")), masked(golden("ruser_noport_impersonated")));
    // USER keeps the impersonated name in its original case, unlike the file name.
    EXPECT_STREQ(getenv("USER"), "Imp.User");
    connector().removePrivateEnvironment();
}

// Each case starts from a fresh connector; 31 against 32 characters marks the password limit, and
// a missing profile gives 513 while a malformed text gives 203.
TEST_F(PrivateEnvironment, FailuresLeaveNoFolder) {
    struct Case {
        const char *what;
        KnLogonRecord logon;
        uint32_t status;
    } cases[] = {
        {"password of 31",
         {"42b7", "s", "/e", "u", "1234567890123456789012345678901", nullptr, nullptr, 1, 1},
         200},
        {"password of 32",
         {"42b7", "s", "/e", "u", "12345678901234567890123456789012", nullptr, nullptr, 1, 1},
         207},
        {"server with ':'", {"42b7", "s:1", "/e", "u", "p", nullptr, nullptr, 1, 1}, 203},
        {"server with '!'", {"42b7", "h!s", "/e", "u", "p", nullptr, nullptr, 1, 1}, 203},
        {"blank in the server", {"42b7", "a b", "/e", "u", "p", nullptr, nullptr, 1, 1}, 203},
        {"blank in the environment", {"42b7", "s", "/e f", "u", "p", nullptr, nullptr, 1, 1}, 203},
        {"control character in the user", {"42b7", "s", "/e", "u\tx", "p", nullptr, nullptr, 1, 1}, 203},
        {"user with a separator", {"42b7", "s", "/e", "../u", "p", nullptr, nullptr, 1, 1}, 203},
        {"impersonated user ..", {"42b7", "s", "/e", "u", "p", "..", nullptr, 1, 1}, 203},
        {"empty user", {"42b7", "s", "/e", "", "p", nullptr, nullptr, 1, 1}, 203},
        {"empty server", {"42b7", nullptr, "/e", "u", "p", nullptr, nullptr, 1, 1}, 203},
        {"profile missing", {"42b7", "s", "/e", "u", "p", nullptr, "none", 1, 1}, 513},
        {"profile name with a separator", {"42b7", "s", "/e", "u", "p", nullptr, "../x", 1, 1}, 203},
    };
    // A new connector for every case, so that one case's state or last status cannot leak into the
    // next.
    for (const Case &c : cases) {
        connector_.reset();
        EXPECT_EQ(connector().makePrivateEnvironment(c.logon), c.status) << c.what;
        // For a failure, the same status must be kept as the last status, and neither a folder in
        // Path Temp nor a private directory may remain.
        if (c.status != 200) {
            EXPECT_EQ(lastStatus(), c.status) << c.what;
            EXPECT_TRUE(tempEntries().empty()) << c.what;
            EXPECT_TRUE(connector().privateDirectory().isEmpty()) << c.what;
        }
        // Called after failures too, so removing when there is no environment must be harmless;
        // after the 200 case it cleans up.
        connector().removePrivateEnvironment();
    }

    connector_.reset();
    // A regular file named afile makes afile/tmp impossible to create, so Path Temp cannot be
    // used.
    writeFile("afile", "");
    setSetting("Path Temp", path("afile/tmp"));
    EXPECT_EQ(connector().makePrivateEnvironment(logon_), 207u) << "an unusable Path Temp";
    // A read-only tmp (0500) tests a Path Temp that exists but cannot be written.
    chmod(path("tmp").c_str(), 0500);
    connector_.reset();
    setSetting("Path Temp", path("tmp"));
    // The check is skipped when access still reports tmp as writable, as it does for root.
    if (access(path("tmp").c_str(), W_OK) != 0) { // root writes anyway
        EXPECT_EQ(connector().makePrivateEnvironment(logon_), 207u) << "an unwritable Path Temp";
    }
    // Write permission is restored, so that the fixture can delete tmp afterwards.
    chmod(path("tmp").c_str(), 0700);
}

} // namespace
