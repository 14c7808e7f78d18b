// Shared by the process, pipe and lock tests: children of ours started with
// their standard input and output on pipes, read with a bound.
#pragma once

#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include "file_object.h"

#include <chrono>
#include <poll.h>
#include <string>

namespace qk::proctest {

inline std::string helperPath(const std::string &name) { return std::string(QK_TEST_HELPERS) + "/" + name; }

// A command line that runs one of the test helpers.
inline std::string helperCommand(const std::string &name, const std::string &args = "") {
    return "\"" + helperPath(name) + "\"" + (args.empty() ? "" : " " + args);
}

// Waits until a pipe handle has something to read (or its writer is gone).
inline bool readable(HANDLE h, std::chrono::milliseconds limit) {
    auto object = qk::detail::handleAs<qk::detail::FdObject>(h);
    if (!object)
        return false;
    pollfd p{object->fd(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

class PipedChild {
  public:
    PipedChild() = default;
    PipedChild(const PipedChild &) = delete;
    PipedChild &operator=(const PipedChild &) = delete;
    ~PipedChild() {
        if (pi.hProcess) {
            if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 10000);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        closeInput();
        if (out)
            CloseHandle(out);
    }

    // Starts the command line; standard error stays ours.
    bool start(const std::string &commandLine, DWORD flags = 0, const char *environment = nullptr,
               const char *folder = nullptr) {
        HANDLE childIn, childOut;
        if (!CreatePipe(&childIn, &in, nullptr, 0) || !CreatePipe(&out, &childOut, nullptr, 0))
            return false;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childIn;
        si.hStdOutput = childOut;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string line = commandLine;
        BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                                 const_cast<char *>(environment), folder, &si, &pi);
        DWORD error = GetLastError();
        CloseHandle(childIn); // the child holds its own copies now
        CloseHandle(childOut);
        SetLastError(error);
        return ok;
    }

    bool readLine(std::string &line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto nl = buffered_.find('\n');
            if (nl != std::string::npos) {
                line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable(out, left))
                return false;
            char buf[4096];
            DWORD n = 0;
            if (!ReadFile(out, buf, sizeof buf, &n, nullptr))
                return false;
            buffered_.append(buf, n);
        }
    }

    // Everything the child writes until it closes its output.
    std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::string all = buffered_;
        buffered_.clear();
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable(out, left))
                return all;
            char buf[65536];
            DWORD n = 0;
            if (!ReadFile(out, buf, sizeof buf, &n, nullptr))
                return all;
            all.append(buf, n);
        }
    }

    bool write(const std::string &text) {
        DWORD n = 0;
        return WriteFile(in, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    }

    void closeInput() {
        if (in)
            CloseHandle(in);
        in = nullptr;
    }

    // Waits for the end and returns the exit code; STILL_ACTIVE when it ran on.
    DWORD finish(DWORD ms = 20000) {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }

    PROCESS_INFORMATION pi{};
    HANDLE in = nullptr;  // our end of the child's standard input
    HANDLE out = nullptr; // our end of the child's standard output

  private:
    std::string buffered_;
};

// Sets an environment variable for one scope.
class EnvVar {
  public:
    EnvVar(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_, old_;
    bool had_ = false;
};

} // namespace qk::proctest
