// A child for the process tests. Without arguments it copies its standard
// input to its standard output; otherwise the first argument names what to do:
//   args A B ...   prints each argument as "[A]" on a line of its own
//   exit N         exits with N          signal N   raises signal N
//   sleep MS       sleeps MS real ms, then exits 0
//   cwd            prints the working folder
//   env NAME ...   prints NAME=value, or NAME! when it is not set
//   fds            prints the open descriptors, e.g. "0 1 2"
//   sid            prints "leader" when it leads its own session, else "member"
//   spawn CMD ...  starts the command line CMD ... and exits with its exit code
#include "qkwin/file.h"
#include "qkwin/process.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode.empty()) {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0)
            if (!WriteFile(out, buf, n, &n, nullptr))
                return 3;
        return GetLastError() == ERROR_BROKEN_PIPE || n == 0 ? 0 : 4;
    }
    if (mode == "args") {
        for (int i = 2; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
        return 0;
    }
    if (mode == "exit" && argc > 2)
        return std::atoi(argv[2]);
    if (mode == "signal" && argc > 2) {
        std::signal(std::atoi(argv[2]), SIG_DFL);
        std::raise(std::atoi(argv[2]));
        return 1;
    }
    if (mode == "sleep" && argc > 2) {
        ::usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
        return 0;
    }
    if (mode == "cwd") {
        char buf[4096];
        std::printf("%s\n", ::getcwd(buf, sizeof buf) ? buf : "?");
        return 0;
    }
    if (mode == "env") {
        for (int i = 2; i < argc; ++i) {
            const char *v = std::getenv(argv[i]);
            if (v)
                std::printf("%s=%s\n", argv[i], v);
            else
                std::printf("%s!\n", argv[i]);
        }
        return 0;
    }
    if (mode == "fds") {
        std::vector<int> fds;
        DIR *dir = ::opendir("/proc/self/fd");
        if (!dir)
            return 2;
        while (dirent *e = ::readdir(dir))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir))
                fds.push_back(std::atoi(e->d_name));
        ::closedir(dir);
        std::sort(fds.begin(), fds.end());
        for (size_t i = 0; i < fds.size(); ++i)
            std::printf(i ? " %d" : "%d", fds[i]);
        std::printf("\n");
        return 0;
    }
    if (mode == "sid") {
        std::printf("%s\n", ::getsid(0) == ::getpid() ? "leader" : "member");
        return 0;
    }
    if (mode == "spawn" && argc > 2) {
        std::string line;
        for (int i = 2; i < argc; ++i)
            line += (i > 2 ? " " : "") + std::string(argv[i]);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::fflush(stdout);
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            std::printf("start failed %u\n", GetLastError());
            return 200;
        }
        DWORD code = 201;
        if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &code);
        return static_cast<int>(code);
    }
    std::fprintf(stderr, "proc_echo: unknown mode %s\n", mode.c_str());
    return 100;
}
