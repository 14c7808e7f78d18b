// qkjobrunner: the job worker. Started by the job portal once per request
// with its standard input and output on two pipes, it reads one request,
// serves it, writes one reply and exits: 0 after success, else the worker
// status code modulo 256.
//
//   qkjobrunner --set-password admin|viewer|default
// reads one line from standard input (not echoed on a terminal) and stores it
// scrambled as the "Admin Password", "Viewer Password" or "Default Password"
// setting; 0 on success, 1 with a message on failure.
#include "cancel.h"
#include "cjobworker.h"
#include "scramblers.h"
#include "tempfiles.h"
#include "workerprocess.h"
#include "workersettings.h"
#include "workerstatus.h"

#include "qkwin/program.h"
#include "qkwin/registry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char *kUsage =
    "usage: qkjobrunner                  (serves one request on its standard handles)\n"
    "       qkjobrunner --set-password admin|viewer|default   (reads the password from standard input)\n"
    "  The job worker that the job portal starts for each request; --set-password stores the\n"
    "  \"Admin Password\", \"Viewer Password\" or \"Default Password\" setting scrambled.\n";

int usage() { return qk::program::usageError(kUsage); }

// One line of standard input without its line end; echo is off on a terminal.
bool readSecretLine(std::string &line) {
    bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (got && !line.empty() && line.back() == '\r')
        line.pop_back();
    return got;
}

int setPassword(const char *which) {
    const char *value = std::strcmp(which, "admin") == 0     ? "Admin Password"
                        : std::strcmp(which, "viewer") == 0  ? "Viewer Password"
                        : std::strcmp(which, "default") == 0 ? "Default Password"
                                                             : nullptr;
    if (value == nullptr)
        return usage();
    std::string password;
    if (!readSecretLine(password)) {
        std::fprintf(stderr, "qkjobrunner: no password on standard input\n");
        return 1;
    }
    unsigned char *scrambled = nullptr;
    size_t length = 0;
    bool ok = scramblePassword(reinterpret_cast<const unsigned char *>(password.c_str()), password.size() + 1,
                               &scrambled, &length);
    std::fill(password.begin(), password.end(), '\0');
    HKEY key = nullptr;
    ok = ok && RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAdminOptionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &key, nullptr) == ERROR_SUCCESS;
    ok = ok &&
         RegSetValueExA(key, value, 0, REG_BINARY, scrambled, static_cast<DWORD>(length)) == ERROR_SUCCESS;
    if (key != nullptr)
        RegCloseKey(key);
    std::free(scrambled);
    if (!ok) {
        std::fprintf(stderr, "qkjobrunner: the %s could not be stored\n", value);
        return 1;
    }
    return 0;
}

int serveOneRequest() {
    installCancelHandlers();
    // A file-size limit fails the write, which is reported, instead of
    // ending the process with a partial file.
    std::signal(SIGXFSZ, SIG_IGN);
    wk::startProcess();
    wk::removeLeftovers();
    int code;
    {
        CJobWorker worker;
        code = worker.takeStdHandles();
        if (code == WK_SUCCESS)
            code = worker.serve();
    } // logs both sessions off
    wk::dropTempRecord();
    wk::endProcess();
    return code;
}

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkjobrunner", kUsage))
        return 0;
    if (argc == 3 && std::strcmp(argv[1], "--set-password") == 0)
        return setPassword(argv[2]);
    if (argc != 1)
        return usage();
    int code;
    try {
        code = serveOneRequest();
    } catch (const std::bad_alloc &) {
        code = WK_NO_MEMORY;
    }
    return code == WK_SUCCESS ? 0 : code % 256;
}
