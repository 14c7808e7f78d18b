// Sessions, status texts, tokens, scrambling and the output protocol.
#include "esfixture.h"

#include "qkwin/library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>

namespace {

using namespace estest;

// Runs every handle-taking entry with handle 0 and with an id that was never issued. Each must
// answer ES_INVALID_HANDLE and write only the outputs its row expects.
TEST(EsEntries, EveryEntryRefusesABadHandleWithItsOutputsAtTheirStartValues) {
    auto &b = es();
    // 5 is a sentinel that no entry writes on failure. An output still holding 5 proves the entry
    // left it alone, while -1, 0 or 3 prove the entry reset it.
    constexpr int32_t kUntouched = 5;
    for (ESHANDLE bad : {ESHANDLE{0}, ESHANDLE{987654}}) {
        int32_t id = kUntouched, status = kUntouched, count = kUntouched;
        int16_t shortCount = kUntouched;
        // The text and id-array outputs start null and must still be null after every row.
        char *a = nullptr, *c = nullptr, *d = nullptr, *e = nullptr, *f = nullptr;
        int32_t *ids = nullptr;
        // What the numeric outputs hold afterwards: id, count (16- or 32-bit), status.
        struct Row {
            const char *name;
            std::function<ESStatus()> call;
            int32_t id = kUntouched, count = kUntouched, status = kUntouched;
        };
        // The 36 rows each capture the bad handle and the shared outputs by reference.
        const std::vector<Row> rows = {
            {"ESCleanupServer", [&] { return b.ESCleanupServer(bad); }},
            {"ESGetLogonToken", [&] { return b.ESGetLogonToken(bad, 1, 1, &a); }},
            {"ESEncryptString", [&] { return b.ESEncryptString(bad, "x", &a); }},
            {"ESHasRight", [&] { return b.ESHasRight(bad, 1, &id); }, 0},
            {"ESSetPassword", [&] { return b.ESSetPassword(bad, "a", "b"); }},
            {"ESGetNumUserGroups", [&] { return b.ESGetNumUserGroups(bad, &count); }, kUntouched, 0},
            {"ESGetUserGroupIDs", [&] { return b.ESGetUserGroupIDs(bad, &count, &ids); }, kUntouched, 0},
            {"ESAddGroup", [&] { return b.ESAddGroup(bad, "g", "", &id); }, -1},
            {"ESFindGroup", [&] { return b.ESFindGroup(bad, "g", &id); }, -1},
            {"ESSetUserPassword", [&] { return b.ESSetUserPassword(bad, "u", "p"); }},
            {"ESAddUser", [&] { return b.ESAddUser(bad, "u", "p", "", "", &id); }, -1},
            {"ESFindUser", [&] { return b.ESFindUser(bad, "u", &id); }, -1},
            {"ESAddUserToGroup", [&] { return b.ESAddUserToGroup(bad, "u", "g"); }},
            {"ESFindUserInGroup", [&] { return b.ESFindUserInGroup(bad, "u", "g", &id); }, -1},
            {"ESSetObjectRole", [&] { return b.ESSetObjectRole(bad, 1, 1, "g"); }},
            {"ESSetObjectRight", [&] { return b.ESSetObjectRight(bad, 1, 1, 1, "g"); }},
            {"ESAddFolder", [&] { return b.ESAddFolder(bad, "f", 0, &id); }, -1},
            {"ESFindFolderByTitle", [&] { return b.ESFindFolderByTitle(bad, "f", 0, &id); }, -1},
            {"ESGetFolderTitle", [&] { return b.ESGetFolderTitle(bad, 1, &a); }},
            {"ESSetFolderTitle", [&] { return b.ESSetFolderTitle(bad, "t", 1); }},
            {"ESAddReport", [&] { return b.ESAddReport(bad, "t", "f", "d", 1, 0, &id); }, -1},
            {"ESUpdateReport", [&] { return b.ESUpdateReport(bad, nullptr, nullptr, nullptr, 1); }},
            {"ESRefreshReport", [&] { return b.ESRefreshReport(bad, 1); }},
            {"ESFindReportByTitle", [&] { return b.ESFindReportByTitle(bad, "t", 1, &id); }, -1},
            {"ESGetReportInfo", [&] { return b.ESGetReportInfo(bad, 1, &a, &c, &d, &e); }},
            {"ESGetReportTitlesFromFolder",
             [&] { return b.ESGetReportTitlesFromFolder(bad, 1, "\n", &shortCount, &a); }, kUntouched, 0},
            {"ESScheduleReportNow",
             [&] { return b.ESScheduleReportNow(bad, "", "u", nullptr, "", "", "", "", "", 1, &id); }, -1},
            {"ESCheckReportStatus", [&] { return b.ESCheckReportStatus(bad, 1, &status); }, kUntouched,
             kUntouched, 3},
            {"ESGetFRRootPath", [&] { return b.ESGetFRRootPath(bad, &a); }},
            {"ESGetFilePaths", [&] { return b.ESGetFilePaths(bad, "qfs://x/y", &a, &c, &d); }},
            {"ESGetFolderPath", [&] { return b.ESGetFolderPath(bad, "qfs://x/y", &a); }},
            {"ESGetFile", [&] { return b.ESGetFile(bad, "qfs://x/y", "/tmp/none"); }},
            {"ESPutFileUniqueNoCommit",
             [&] { return b.ESPutFileUniqueNoCommit(bad, "/tmp/none", "", "p", ".x", &a, &c, &d, &e, &f); }},
            {"ESOverwriteFile", [&] { return b.ESOverwriteFile(bad, "/tmp/none", "qfs://x/y"); }},
            {"ESPutFileCommit", [&] { return b.ESPutFileCommit(bad, "key"); }},
            {"ESRemoveFile", [&] { return b.ESRemoveFile(bad, "qfs://x/y"); }},
        };
        for (const Row &row : rows) {
            // Outputs are reset before each call because earlier rows may have set them to -1 or
            // 0. Text pointers are never reset, so a stray write would also fail every later row.
            id = status = count = kUntouched;
            shortCount = kUntouched;
            EXPECT_EQ(row.call(), ES_INVALID_HANDLE) << row.name;
            EXPECT_EQ(id, row.id) << row.name;
            // ESGetReportTitlesFromFolder writes a 16-bit count, so its row is checked against
            // shortCount instead of count.
            EXPECT_EQ(row.name == std::string("ESGetReportTitlesFromFolder") ? shortCount : count, row.count)
                << row.name;
            EXPECT_EQ(status, row.status) << row.name;
            EXPECT_TRUE(a == nullptr && c == nullptr && d == nullptr && e == nullptr && f == nullptr)
                << row.name;
            EXPECT_EQ(ids, nullptr) << row.name;
        }
        char text[64];
        // For an unknown handle, the text for code 683 is the fixed invalid-handle text.
        EXPECT_EQ(b.ESGetErrorString(bad, 683, text, sizeof text), 1);
        EXPECT_STREQ(text, "Invalid enterprise server handle!");
    }
}

// The library must export exactly the 41 names listed in the binding, and ESFreeString and
// ESFreeIDs must resolve to the same address.
TEST(EsEntries, ExportsExactlyItsFamilyWithOneBodyForBothFrees) {
    EXPECT_EQ(EnterpriseClientBinding::kEntryCount, 41u);
    std::string library = qk::test::binDir() + "/qkpublisher.so";
    std::string output;
    // nm lists the defined dynamic symbols, and awk keeps only the name column, one per line.
    ASSERT_EQ(qk::test::runProgram(
                  "/bin/sh", {"-c", "nm -D --defined-only '" + library + "' | awk '{print $3}'"}, &output),
              0);
    // Counting newlines counts the exported names.
    size_t names = 0;
    for (size_t at = 0; (at = output.find('\n', at)) != std::string::npos; ++at)
        ++names;
    EXPECT_EQ(names, 41u) << output;
    for (const char *name : EnterpriseClientBinding::kNames)
        EXPECT_NE(output.find(std::string(name) + "\n"), std::string::npos) << name;
    // RTLD_NOLOAD returns the copy already loaded in the process. Only if none is loaded is the
    // library loaded fresh.
    void *self = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (self == nullptr)
        self = dlopen(library.c_str(), RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(dlsym(self, "ESFreeString"), dlsym(self, "ESFreeIDs"));
}

// Both frees must accept a null text and a null argument without failing. ESFreeString must also
// take a block from std::malloc and null the caller's pointer.
TEST(EsEntries, FreeingClearsThePointer) {
    char *none = nullptr;
    es().ESFreeString(&none);
    es().ESFreeString(nullptr);
    char *text = static_cast<char *>(std::malloc(4));
    es().ESFreeString(&text);
    EXPECT_EQ(text, nullptr);
    int32_t *ids = nullptr;
    // Unlike ESFreeString, ESFreeIDs answers a status, and a null array is still a success.
    EXPECT_EQ(es().ESFreeIDs(&ids), ES_SUCCESS);
}

class EsSession : public EsTest {};

// h starts at 77 so the test can tell that a failed logon overwrites it with 0.
TEST_F(EsSession, WrongPasswordLeavesNoHandleAndNoText) {
    startServer();
    ESHANDLE h = 77;
    EXPECT_EQ(es().ESInitServer(kAdmin, "wrong", server().c_str(), "guardNative", &h), ES_LOGON_FAILED);
    EXPECT_EQ(h, 0u);
    // Handle 0 gives the fixed invalid-handle text whatever code is asked for.
    EXPECT_EQ(errorText(h, ES_LOGON_FAILED), "Invalid enterprise server handle!");
    // A running server still refuses an unknown authentication name. A null user is a parameter
    // error, and an unreachable address is a logon failure.
    EXPECT_EQ(es().ESInitServer(kAdmin, kAdminPassword, server().c_str(), "otherAuth", &h), ES_LOGON_FAILED);
    EXPECT_EQ(es().ESInitServer(nullptr, kAdminPassword, server().c_str(), "guardNative", &h),
              ES_INVALID_PARAMETER);
    EXPECT_EQ(es().ESInitServer(kAdmin, kAdminPassword, "127.0.0.1:1", "guardNative", &h), ES_LOGON_FAILED);
}

// Without startServer, the same unreachable address answers ES_COM_FAILED instead of
// ES_LOGON_FAILED.
TEST_F(EsSession, NoRegisteredClassOrNoComGivesTheirCodes) {
    ESHANDLE h = 0;
    // No server has registered the object model under this root.
    EXPECT_EQ(es().ESInitServer(kAdmin, kAdminPassword, "127.0.0.1:1", "guardNative", &h), ES_COM_FAILED);
    ::setenv("QK_COM_INIT_FAIL", "1", 1);
    // Setting QK_COM_INIT_FAIL turns both the password logon and the token logon into
    // ES_SYSTEM_ERROR.
    EXPECT_EQ(es().ESInitServer(kAdmin, kAdminPassword, "127.0.0.1:1", "guardNative", &h), ES_SYSTEM_ERROR);
    EXPECT_EQ(es().ESInitServerWithToken("127.0.0.1:1/00", &h), ES_SYSTEM_ERROR);
    ::unsetenv("QK_COM_INIT_FAIL");
    // None of the failed logons wrote a handle.
    EXPECT_EQ(h, 0u);
}

TEST_F(EsSession, ErrorTextsOfTheLastFailureAndTheFixedTexts) {
    startServer();
    ESHANDLE h = logon();
    int32_t id = 0;
    // Folder parent 999999 does not exist, so creation fails and id is set to -1.
    EXPECT_EQ(es().ESAddFolder(h, "Orphan", 999999, &id), ES_FOLDER_CREATE_FAILED);
    EXPECT_EQ(id, -1);
    // The code asked for is not looked at: the last failure's text comes.
    EXPECT_EQ(errorText(h, 683), "Failed to create new folder Orphan.");
    EXPECT_EQ(errorText(h, ES_SUCCESS), "No error.");
    EXPECT_EQ(errorText(h, ES_INVALID_HANDLE), "Invalid enterprise server handle!");
    char small[8];
    // An 8-byte buffer keeps the first 7 characters and the NUL.
    EXPECT_EQ(es().ESGetErrorString(h, 683, small, sizeof small), 1);
    EXPECT_STREQ(small, "Failed ");
    EXPECT_EQ(es().ESGetErrorString(h, ES_SUCCESS, small, sizeof small), 0);
    EXPECT_STREQ(small, "No erro");
    char exact[10]; // "No error." and its NUL fill it, which does not count as fitting
    EXPECT_EQ(es().ESGetErrorString(h, ES_SUCCESS, exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "No error.");
    // A buffer size of 0 is accepted and answers 0.
    EXPECT_EQ(es().ESGetErrorString(h, ES_SUCCESS, small, 0), 0);
    // The invalid-parameter failure replaces the folder failure as the last failure text.
    EXPECT_EQ(es().ESFindGroup(h, nullptr, &id), ES_INVALID_PARAMETER);
    EXPECT_EQ(errorText(h, ES_INVALID_PARAMETER), "Invalid input parameter to enterprise server.");
}

TEST_F(EsSession, LogonTokenOfOneLogonWorksOnce) {
    startServer();
    ESHANDLE h = logon();
    Text token;
    // The token is taken from an existing logon and opens a second session.
    ASSERT_EQ(es().ESGetLogonToken(h, 1, 1, &token.p), ES_SUCCESS);
    ESHANDLE other = 0;
    ASSERT_EQ(es().ESInitServerWithToken(token.p, &other), ES_SUCCESS);
    // The token session is added to sessions_ beside the fixture's own logons.
    sessions_.push_back(other);
    int32_t id = -1;
    EXPECT_EQ(es().ESFindUser(other, "viewer", &id), ES_SUCCESS);
    // The token session can act on the server; user ids here are 100 or above, as in the user
    // tests.
    EXPECT_GE(id, 100);
    ESHANDLE again = 0;
    // A token already used fails, and the output handle stays 0.
    EXPECT_EQ(es().ESInitServerWithToken(token.p, &again), ES_LOGON_FAILED);
    EXPECT_EQ(again, 0u);
    // With a first argument of 0, no token is made and the output text is reset to null.
    EXPECT_EQ(es().ESGetLogonToken(h, 0, 1, &token.p), ES_TOKEN_FAILED);
    EXPECT_EQ(token.p, nullptr);
    EXPECT_EQ(errorText(h, ES_TOKEN_FAILED), "Failed to create logon token on ZPS.");
}

// Scrambling needs no server connection: it still works after stopServer, while a server call on
// the same handle fails.
TEST_F(EsSession, ScramblesWithoutTheServer) {
    startServer();
    ESHANDLE h = logon();
    stopServer(); // the session's connection is gone
    Text scrambled;
    ASSERT_EQ(es().ESEncryptString(h, "Kelm", &scrambled.p), ES_SUCCESS);
    EXPECT_EQ(scrambled.str(), "z0004Y=fkc`00");
    // A text still held by the output is freed before the new one is stored.
    ASSERT_EQ(es().ESEncryptString(h, "", &scrambled.p), ES_SUCCESS);
    EXPECT_EQ(scrambled.str(), "");
    // A null input is refused and the output left null.
    EXPECT_EQ(es().ESEncryptString(h, nullptr, &scrambled.p), ES_INVALID_PARAMETER);
    EXPECT_EQ(scrambled.p, nullptr);
    // A 16 MiB input (1 << 24 bytes) is also refused.
    std::string huge(size_t{1} << 24, 'x');
    EXPECT_EQ(es().ESEncryptString(h, huge.c_str(), &scrambled.p), ES_INVALID_PARAMETER);
    EXPECT_EQ(scrambled.p, nullptr);
    // The lost server surfaces as a failure, not a hang.
    int32_t id = 0;
    EXPECT_EQ(es().ESFindGroup(h, "Viewers", &id), ES_COM_FAILED);
}

} // namespace
