#include "esfixture.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace estest {

EnterpriseClientBinding &es() {
    // The lambda runs once; the binding is never destroyed, and the folder path gets a trailing
    // slash before it is bound.
    static EnterpriseClientBinding *binding = [] {
        auto *b = new EnterpriseClientBinding;
        b->setPath((qk::test::binDir() + "/").c_str());
        return b;
    }();
    return *binding;
}

std::string sampleReport() { return std::string(QK_PUBLISHER_DATA) + "/merged.rpt"; }

void EsTest::TearDown() {
    // Sessions are ended before the server stops, so the cleanup calls still reach a running
    // server.
    for (ESHANDLE h : sessions_)
        es().ESCleanupServer(h);
    server_.stop();
    RootFixture::TearDown();
}

void EsTest::startServer(const std::vector<std::string> &extra) {
    std::string accounts = writeFile("accounts.txt", "user admin s3cret words\n"
                                                     "group Administrators\n"
                                                     "member admin Administrators\n"
                                                     "user viewer view\n"
                                                     "group Viewers\n"
                                                     "member viewer Viewers\n"
                                                     "right Viewers 5\n"
                                                     "user loner alone\n"
                                                     "servergroup Night\n");
    // Port 0 lets the server choose, and readPort learns the result; the extra arguments come
    // after these defaults.
    std::vector<std::string> args = {"--root",     root(),   "--port",   "0",
                                     "--accounts", accounts, "--run-ms", "50"};
    args.insert(args.end(), extra.begin(), extra.end());
    // A failed ASSERT here only leaves startServer; the caller goes on with a fatal failure
    // recorded.
    ASSERT_TRUE(server_.start("qkentserv", args));
    port_ = server_.readPort();
    ASSERT_GT(port_, 0);
}

ESHANDLE EsTest::logon(const char *user, const char *password) {
    ESHANDLE h = 0;
    // EXPECT rather than ASSERT, so a failed logon returns 0 and only nonzero handles are recorded
    // for cleanup.
    EXPECT_EQ(es().ESInitServer(user, password, server().c_str(), "guardNative", &h), ES_SUCCESS) << user;
    if (h != 0)
        sessions_.push_back(h);
    return h;
}

std::string EsTest::errorText(ESHANDLE h, ESStatus code) {
    char buffer[512];
    es().ESGetErrorString(h, code, buffer, sizeof buffer);
    return buffer;
}

std::string EsTest::localFile(const std::string &name, const std::string &content) {
    return writeFile("local/" + name, content);
}

std::vector<std::string> EsTest::stateColumn(const std::string &sql) {
    std::vector<std::string> values;
    sqlite3 *db = nullptr;
    // Opened read-only so queries cannot change the server's state; the handle is closed even when
    // the open fails.
    if (sqlite3_open_v2(path("enterprise/state.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << "no state";
        sqlite3_close(db);
        return values;
    }
    // Waits up to 5 s when the server holds a lock, instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        ADD_FAILURE() << sqlite3_errmsg(db);
    // A failed prepare leaves s null and skips the loop; only column 0 is read, and SQL NULL
    // becomes "".
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
        auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        values.push_back(text ? text : "");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return values;
}

int32_t EsTest::waitForStatus(ESHANDLE h, int32_t instance, std::vector<int32_t> until,
                              std::vector<int32_t> *seen) {
    // Polls every 5 ms for at most 30 s. seen records only changes, so readings 9, 9, 0, 1 give
    // {9, 0, 1}. On timeout a failure is added and the last status is returned.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int32_t status = -1;
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(es().ESCheckReportStatus(h, instance, &status), ES_SUCCESS);
        if (seen != nullptr && (seen->empty() || seen->back() != status))
            seen->push_back(status);
        for (int32_t u : until)
            if (status == u)
                return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "instance " << instance << " still at " << status;
    return status;
}

int32_t EsTest::addSampleReport(ESHANDLE h, const char *title, int32_t *folder) {
    int32_t folderId = -1, id = -1;
    // Adding "Reports" again gives the existing folder, so several calls in one test share one
    // folder.
    EXPECT_EQ(es().ESAddFolder(h, "Reports", 0, &folderId), ES_SUCCESS);
    EXPECT_EQ(es().ESAddReport(h, title, sampleReport().c_str(), "sample", folderId, 1, &id), ES_SUCCESS);
    if (folder != nullptr)
        *folder = folderId;
    return id;
}

} // namespace estest
