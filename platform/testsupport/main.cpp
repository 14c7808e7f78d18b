// Test main: no test may reach a real machine's state folder. In a sanitizer
// build it also collects the reports of the processes a test starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifdef QK_SANITIZE_REPORTS
namespace {

// The options of every sanitized process of a test: the test program's own
// (through the hooks below) and, in the environment, its children's. Any
// report ends the process; leaks are looked for at exit; the outside
// libraries' known reports are suppressed in one file, each with its reason.
const char kAsanOptions[] = "halt_on_error=1:detect_leaks=1:check_initialization_order=1";
const char kUbsanOptions[] = "halt_on_error=1:print_stacktrace=1";
const char kLsanOptions[] = "suppressions=" QK_SANITIZE_SUPPRESSIONS ":print_suppressions=0";
const char kTsanOptions[] = "halt_on_error=1:second_deadlock_stack=1";

// Children write their reports as files in a folder of this test process
// (log_path), which the sanitizer names "report.<pid>".
std::string childOptions(const char *options, const std::string &folder) {
    return std::string(options) + ":log_path=" + folder + "/report";
}

std::string makeReportFolder() {
    ::mkdir(QK_SANITIZE_REPORTS, 0755);
    std::string pattern = QK_SANITIZE_REPORTS "/XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp " QK_SANITIZE_REPORTS);
        std::exit(2);
    }
    ::setenv("ASAN_OPTIONS", childOptions(kAsanOptions, pattern).c_str(), 1);
    ::setenv("UBSAN_OPTIONS", childOptions(kUbsanOptions, pattern).c_str(), 1);
    ::setenv("LSAN_OPTIONS", kLsanOptions, 1);
    ::setenv("TSAN_OPTIONS", childOptions(kTsanOptions, pattern).c_str(), 1);
    return pattern;
}

// Prints every report a child left and counts them; the folder goes when empty.
int collectReports(const std::string &folder) {
    int count = 0;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::string path = folder + "/" + e->d_name;
            std::ifstream in(path);
            std::cerr << "Sanitizer report of a child process (" << path << "):\n" << in.rdbuf() << "\n";
            ++count;
        }
        ::closedir(dir);
    }
    if (count == 0)
        ::rmdir(folder.c_str());
    return count;
}

} // namespace

// Read by the sanitizer runtime when the program starts.
#define QK_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char *
QK_SANITIZER_HOOK __asan_default_options() { return kAsanOptions; }
QK_SANITIZER_HOOK __ubsan_default_options() { return kUbsanOptions; }
QK_SANITIZER_HOOK __lsan_default_options() { return kLsanOptions; }
QK_SANITIZER_HOOK __tsan_default_options() { return kTsanOptions; }
#endif

int main(int argc, char **argv) {
    ::unsetenv("QK_ROOT");
    ::setenv("QK_REQUIRE_ROOT", "1", 1);
#ifdef QK_SANITIZE_REPORTS
    std::string reports = makeReportFolder();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
#ifdef QK_SANITIZE_REPORTS
    if (int count = collectReports(reports)) {
        std::cerr << count << " sanitizer report(s) of child processes, kept in " << reports << "\n";
        result = 1;
    }
#endif
    return result;
}
