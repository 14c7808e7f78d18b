/*
 * Implements the worker test helpers: one-shot requests, scrambled password settings in the
 * registry, and the WorkerTest fixture. SetUp makes per-test work, lock and log folders and points
 * the worker's registry settings at them; startWorkerServer then starts the server, writes the
 * administrative and folder settings and by default makes the standard folders. The other helpers
 * inspect what a run leaves: worker logs, files, server state read through SQL with stateColumn,
 * and run tokens. The administrator session is made on first use and forgotten in TearDown.
 */
#include "workerfixture.h"

#include "scramblers.h"

#include <nlohmann/json.hpp>

#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wktest {

namespace fs = std::filesystem;

Reply runRequest(const Bytes &request, int *exit, const std::vector<std::string> &env) {
    WorkerProcess worker;
    // EXPECT rather than ASSERT, so a failed start still reaches wait and the reply comes back
    // with ok false.
    EXPECT_TRUE(worker.start(env));
    EXPECT_TRUE(worker.send(request));
    Reply r = worker.reply();
    // Closing input after the reply lets the worker end, so wait returns its exit code instead of
    // -1 after sixty seconds.
    worker.closeInput();
    int code = worker.wait();
    if (exit != nullptr)
        *exit = code;
    return r;
}

std::pair<int32_t, int32_t> resultIds(const std::string &result) {
    // "12,34" gives {12, 34}; std::stoi throws when a part is not a number.
    size_t comma = result.find(',');
    if (comma == std::string::npos)
        return {-1, -1};
    return {std::stoi(result.substr(0, comma)), std::stoi(result.substr(comma + 1))};
}

void setPassword(const char *name, const std::string &password) {
    unsigned char *scrambled = nullptr;
    size_t length = 0;
    // size() + 1 scrambles the NUL too, which storedPassword relies on when it builds text from
    // the unscrambled buffer.
    ASSERT_TRUE(scramblePassword(reinterpret_cast<const unsigned char *>(password.c_str()),
                                 password.size() + 1, &scrambled, &length));
    setBinary(kAdmin, name, scrambled, static_cast<DWORD>(length));
    std::free(scrambled);
}

std::string storedPassword(const char *name) {
    HKEY key = nullptr;
    unsigned char value[1024];
    DWORD size = sizeof value, type = 0;
    // Values over 1024 bytes fail the query and read as "<missing>".
    bool found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAdmin.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS &&
                 RegQueryValueExA(key, name, nullptr, &type, value, &size) == ERROR_SUCCESS;
    if (key != nullptr)
        RegCloseKey(key);
    if (!found)
        return "<missing>";
    unsigned char *clear = nullptr;
    size_t length = 0;
    if (!unscramblePassword(value, size, &clear, &length))
        return "<corrupt>";
    std::string text(reinterpret_cast<char *>(clear));
    std::free(clear);
    return text;
}

// WorkerTest

using estest::es;

void WorkerTest::SetUp() {
    EsTest::SetUp();
    // Each folder ends in "/" as the settings store it.
    temp_ = path("work/");
    locks_ = path("locks/");
    logs_ = path("logs/");
    for (const std::string &d : {temp_, locks_, logs_})
        fs::create_directories(d);
    setString(kTlx, "Load Path", qk::test::binDir() + "/");
    setString(kTlx, "Temp Path", temp_);
    setString(kTlx, "Lock Path", locks_);
    setString(kTlx, "Log Path", logs_);
    setDword(kTlx, "Logging Level", 1);
}

void WorkerTest::TearDown() {
    admin_ = 0; // logged off with the fixture's other sessions
    EsTest::TearDown();
}

void WorkerTest::startWorkerServer(const std::vector<std::string> &args, bool folders) {
    startServer(args);
    setString(kAdmin, "ZPS Name", server());
    setString(kAdmin, "Admin User", estest::kAdmin);
    setString(kAdmin, "Viewer User", "viewer");
    setPassword("Admin Password", estest::kAdminPassword);
    setPassword("Viewer Password", kViewerPassword);
    setPassword("Default Password", kDefaultPassword);
    setString(kAdmin, "TLX User Group", "TLX Users");
    setString(kAdmin, "TLX Viewer Group", "Viewers");
    setString(kAdmin, "Base Group", "Administrators");
    setString(kAdmin, "Admin Group", "Administrators");
    setString(kAdmin, "URL Template", "http://%s/viewer/view.csp");
    setString(kAdmin, "URL Web Server", "web1");
    setDword(kAdmin, "Poll Interval", 100);
    setDword(kAdmin, "Lock Poll Interval", 50);
    setString(kFolders, "Root Folder1", "Kelm");
    // For "Kelm TLX Report Folder" this writes the title "Reports" and "Kelm TLX Report Folder ID"
    // as 0.
    for (auto &s : kStandardFolders) {
        setString(kFolders, s[0], s[1]);
        setDword(kFolders, (std::string(s[0]) + " ID").c_str(), 0);
    }
    if (folders)
        makeStandardFolders();
}

void WorkerTest::makeStandardFolders() {
    int32_t root = -1;
    // A failing ASSERT returns only from this helper; the test itself goes on.
    ASSERT_EQ(es().ESAddFolder(admin(), "Kelm", 0, &root), ES_SUCCESS);
    for (auto &s : kStandardFolders) {
        int32_t id = -1;
        ASSERT_EQ(es().ESAddFolder(admin(), s[1], root, &id), ES_SUCCESS);
    }
}

uint32_t WorkerTest::admin() {
    // 0 means no session yet, so the first call logs on and later calls reuse it.
    if (admin_ == 0)
        admin_ = logon();
    return admin_;
}

std::string WorkerTest::workerLog(DWORD pid) const {
    fs::path newest;
    fs::file_time_type time{};
    // With pid 42 the prefix is "Worker_42_"; the trailing underscore keeps it from matching
    // "Worker_421_"; pid 0 matches any worker log.
    std::string prefix = pid == 0 ? "Worker_" : "Worker_" + std::to_string(pid) + "_";
    for (const auto &e : fs::directory_iterator(logs_))
        if (e.path().filename().string().rfind(prefix, 0) == 0 &&
            (newest.empty() || e.last_write_time() >= time)) {
            newest = e.path();
            time = e.last_write_time();
        }
    return newest.empty() ? "" : readFile(newest.string());
}

std::vector<std::string> WorkerTest::filesLike(const std::string &folder, const std::string &part) const {
    std::vector<std::string> found;
    // A missing folder yields an empty list instead of an iterator exception.
    if (!fs::exists(folder))
        return found;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().find(part) != std::string::npos)
            found.push_back(e.path().string());
    return found;
}

std::string WorkerTest::sampleReport(const std::string &id, const std::string &date) {
    std::string xml = readFile(QK_SAMPLE_REPORT);
    auto replace = [&](const std::string &from, const std::string &to) {
        size_t at = xml.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // A placeholder that is not found fails the test and leaves the XML unchanged.
        if (at != std::string::npos)
            xml.replace(at, from.size(), to);
    };
    replace("id=\"R100\"", "id=\"" + id + "\"");
    replace("date=\"2024-03-01 10:00:00 UTC\"", "date=\"" + date + "\"");
    // The counter is shared by every test in the process, so each call writes a new file:
    // report1.xml, report2.xml and so on.
    static int count = 0;
    return writeFile("xml/report" + std::to_string(++count) + ".xml", xml);
}

int32_t WorkerTest::addTemplate(const std::string &title) {
    int32_t root = -1, folder = -1, id = -1;
    // EXPECT, so a missing folder still goes on to ESAddReport with folder -1.
    EXPECT_EQ(es().ESFindFolderByTitle(admin(), "Kelm", 0, &root), ES_SUCCESS);
    EXPECT_EQ(es().ESFindFolderByTitle(admin(), "Templates", root, &folder), ES_SUCCESS);
    EXPECT_EQ(es().ESAddReport(admin(), title.c_str(), QK_SAMPLE_TEMPLATE, "a template", folder, 0, &id),
              ES_SUCCESS);
    return id;
}

std::string WorkerTest::runToken(int32_t instance) {
    std::vector<std::string> logons =
        stateColumn("SELECT logons FROM instances WHERE id = " + std::to_string(instance));
    if (logons.empty())
        return "";
    auto parsed = nlohmann::json::parse(logons[0]);
    if (parsed.empty())
        return "";
    // "_DBUSR=;_ATOK=<token>;" with each ";" of the token written twice.
    std::string user = parsed.at(0)["user"], token;
    // Starts after the prefix, stops before the final ";", and skips the second of each doubled
    // ";": "_DBUSR=;_ATOK=a;;b;" gives "a;b".
    for (size_t i = std::string("_DBUSR=;_ATOK=").size(); i + 1 < user.size(); ++i) {
        token += user[i];
        if (user[i] == ';')
            ++i;
    }
    return token;
}

std::vector<std::string> WorkerTest::reportsUnder(const std::string &folder) {
    // Collects every folder (obtype 1) with that title and all folders below it, then the names of
    // reports (obtype 2) in any of them, sorted; the title is pasted into the SQL as it is.
    return stateColumn("WITH RECURSIVE below(id) AS (SELECT id FROM objects WHERE name = '" + folder +
                       "' AND obtype = 1 UNION SELECT o.id FROM objects o JOIN below b ON o.parent = b.id "
                       "WHERE o.obtype = 1) SELECT name FROM objects WHERE obtype = 2 AND parent IN "
                       "(SELECT id FROM below) ORDER BY name");
}

bool WorkerTest::canLogOn(const char *user, const char *password) {
    ESHANDLE h = 0;
    // A session of its own, separate from admin(), closed again at once.
    if (es().ESInitServer(user, password, server().c_str(), "guardNative", &h) != ES_SUCCESS)
        return false;
    es().ESCleanupServer(h);
    return true;
}

void WorkerTest::expectSampleRun(int32_t report, int32_t instance) {
    // The expected names follow the sample's default id and date: "t", the id, "_" and the date,
    // with "_Standard" added for the combined report.
    EXPECT_EQ(reportsUnder("Reports"), std::vector<std::string>{"tR100_2024-03-01 10:00:00 UTC"});
    EXPECT_EQ(reportsUnder("Combined"), std::vector<std::string>{"tR100_2024-03-01 10:00:00 UTC_Standard"});
    EXPECT_EQ(stateColumn("SELECT status FROM instances WHERE id = " + std::to_string(instance)),
              std::vector<std::string>{"1"});
    // The run must belong to the given report.
    EXPECT_EQ(stateColumn("SELECT parent FROM objects WHERE id = " + std::to_string(instance)),
              std::vector<std::string>{std::to_string(report)});
}

void WorkerTest::expectNothingLeft() {
    EXPECT_TRUE(filesLike(temp_, "PWKW").empty());
    // Temporary files contain "PWKW" and lock files "lock_".
    EXPECT_TRUE(filesLike(locks_, "lock_").empty());
    EXPECT_TRUE(stateColumn("SELECT path FROM repo_files WHERE path LIKE '%.sbx'").empty());
}

std::pair<uint16_t, std::string> WorkerTest::listTemplatesToStandardError() {
    std::string errors = path("stderr.txt");
    // CREATE_ALWAYS empties a file left by an earlier call.
    HANDLE file = CreateFileA(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    WorkerProcess worker;
    EXPECT_TRUE(worker.start({}, "", file));
    // Our handle is closed once the worker has been started with it as its standard error.
    CloseHandle(file);
    EXPECT_TRUE(worker.send(message(PIPE_LIST_TEMPLATES, {";"})));
    uint16_t code = worker.reply().header.code;
    worker.closeInput();
    // Waiting for the worker to end before reading the file, so all it wrote is there.
    worker.wait();
    return {code, readFile(errors)};
}

} // namespace wktest
