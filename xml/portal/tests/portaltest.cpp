/*
 * Helpers for the portal tests: the children of this process read from /proc, checks on the sample
 * report's engine output, and the RoadTest fixture that sets up the real road. SetUp writes the
 * fixture's time scale into the environment before the base fixture's SetUp, and TearDown puts
 * back the earlier value only after the base fixture's TearDown. startRoad starts the server, then
 * imports the settings through qkreg, then stores the passwords through qkjobrunner, and last
 * makes the standard folders. workerShowing scans the log folder those settings name, and
 * processSample calls the bound portal.
 */
#include "portaltest.h"

#include "qkwin/process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kgtest {

namespace fs = std::filesystem;

namespace {

// A quoted text of the registry export format.
std::string regText(const std::string &text) {
    // A quote or backslash gets a backslash before it, so a"b\c becomes "a\"b\\c" with the outer
    // quotes added.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::vector<pid_t> ourChildren() {
    std::vector<pid_t> found;
    for (const auto &e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        // Only all-digit names under /proc are process ids, so entries such as "self" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The stat fields are read as the state, then the parent id. If either read fails, the
        // entry is not counted.
        std::istringstream fields(qk::processStatFields(static_cast<pid_t>(std::stol(name))));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent && parent == ::getpid())
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

void expectSampleRows(const std::string &out) {
    EXPECT_NE(out.find(R"(.orders_note":"First delivery")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"(.orders_ref":"A-17")"), std::string::npos) << out;
    // The output must report exactly one row and the end of the table.
    EXPECT_NE(out.find(R"("rows":1,"end":true)"), std::string::npos) << out;
}

void RoadTest::SetUp() {
    const char *scale = std::getenv("QK_TIME_SCALE");
    hadScale_ = scale != nullptr;
    // hadScale_ is kept apart from the saved text, so that TearDown can tell an unset variable
    // from an empty one.
    savedScale_ = hadScale_ ? scale : "";
    ::setenv("QK_TIME_SCALE", timeScale_.c_str(), 1);
    // The scale is already in the environment when the base SetUp runs.
    WorkerTest::SetUp();
}

void RoadTest::TearDown() {
    // The scale is restored only after the base fixture has torn down.
    WorkerTest::TearDown();
    if (hadScale_)
        ::setenv("QK_TIME_SCALE", savedScale_.c_str(), 1);
    else
        ::unsetenv("QK_TIME_SCALE");
}

void RoadTest::startRoad(const std::vector<std::string> &serverArgs) {
    // The server comes first because its name, server(), goes into the "ZPS Name" setting below.
    startServer(serverArgs);
    const std::string tlx = "[HKEY_LOCAL_MACHINE\\" + wktest::kTlx + "]\n";
    // The export starts with its header line. Each key section then holds lines of a quoted name,
    // a type and a value.
    std::string settings = "# qkreg export 1\n" + tlx;
    // The load path ends with a slash, as binDir() + "/".
    settings += "\"Load Path\" sz " + regText(qk::test::binDir() + "/") + "\n";
    settings += "\"Temp Path\" sz " + regText(temp_) + "\n";
    settings += "\"Lock Path\" sz " + regText(locks_) + "\n";
    settings += "\"Log Path\" sz " + regText(logs_) + "\n";
    settings += "\"Logging Level\" dword 1\n";
    settings += "[HKEY_LOCAL_MACHINE\\" + wktest::kAdmin + "]\n";
    const std::pair<const char *, std::string> options[] = {{"ZPS Name", server()},
                                                            {"Admin User", estest::kAdmin},
                                                            {"Viewer User", "viewer"},
                                                            {"TLX User Group", "TLX Users"},
                                                            {"TLX Viewer Group", "Viewers"},
                                                            {"Base Group", "Administrators"},
                                                            {"Admin Group", "Administrators"},
                                                            {"URL Template", "http://%s/viewer/view.csp"},
                                                            {"URL Web Server", "web1"}};
    for (const auto &[name, value] : options)
        settings += regText(name) + " sz " + regText(value) + "\n";
    // Short polls; a lock is never taken for abandoned by its age alone.
    settings += "\"Poll Interval\" dword 100\n\"Lock Poll Interval\" dword 50\n";
    settings += "\"Lock Expire Interval\" dword 100000000\n";
    // "Kelm" is the root folder's title, which the tests look up later.
    settings += "[HKEY_LOCAL_MACHINE\\" + wktest::kFolders + "]\n\"Root Folder1\" sz \"Kelm\"\n";
    // Each standard folder entry s gives a title line s[0] = s[1] and a dword "s[0] ID" set to 0.
    for (auto &s : wktest::kStandardFolders)
        settings +=
            regText(s[0]) + " sz " + regText(s[1]) + "\n" + regText(std::string(s[0]) + " ID") + " dword 0\n";
    std::string out;
    // A non-zero exit fails the test with the program's output. The fatal assertion also leaves
    // startRoad, skipping the steps below.
    ASSERT_EQ(qk::test::runProgram(qk::test::binDir() + "/qkreg",
                                   {"import", writeFile("settings.reg", settings)}, &out),
              0)
        << out;
    const std::pair<const char *, std::string> passwords[] = {{"admin", estest::kAdminPassword},
                                                              {"viewer", wktest::kViewerPassword},
                                                              {"default", wktest::kDefaultPassword}};
    // Each password goes to qkjobrunner on its standard input, ended by a newline, for the account
    // named by which.
    for (const auto &[which, password] : passwords)
        ASSERT_EQ(qk::test::runProgram(qk::test::binDir() + "/qkjobrunner", {"--set-password", which}, &out,
                                       {}, password + "\n"),
                  0)
            << out;
    // The folders are made only after the settings and passwords are stored.
    makeStandardFolders();
}

pid_t RoadTest::workerShowing(const std::string &text) {
    pid_t pid = 0;
    // within retries every 5 ms for up to 60 s. Each try rescans the whole log folder.
    within(std::chrono::seconds(60), [&] {
        for (const auto &e : fs::directory_iterator(logs_)) {
            std::string name = e.path().filename().string(); // Worker_<pid>_<time>.log
            if (name.rfind("Worker_", 0) == 0 &&
                readFile(e.path().string()).find(text) != std::string::npos) {
                // substr(7) skips "Worker_", and stol stops at the next underscore, so
                // Worker_4321_x.log gives 4321.
                pid = static_cast<pid_t>(std::stol(name.substr(7)));
                return true;
            }
        }
        return false;
    });
    // pid stays 0 when no log showed the text in time.
    return pid;
}

PortalStatus RoadTest::processSample(const std::string &xml, const char *templ, std::string &result) {
    char buffer[1024];
    // The result buffer holds 1024 bytes. The user is always "erpuser" and the fourth argument is
    // null.
    PortalStatus status = kg().KGProcessXML(xml.c_str(), templ, "erpuser", nullptr, buffer, sizeof buffer);
    result = buffer;
    return status;
}

} // namespace kgtest
