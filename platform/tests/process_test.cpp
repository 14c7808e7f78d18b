/*
 * Exercises the process layer from the caller's side: children started with CreateProcessA and
 * driven through PipedChild's pipes, their exit codes, waits and termination, reaping once their
 * handles close, the /proc state and start-time helpers, Windows command-line splitting and
 * quoting, program lookup, working folder, environment block and session setup, broken pipes and
 * process affinity. Ending a process through OpenProcess works only for processes recorded under
 * the state root's pids folder with a matching start time. Tests on the Process fixture get their
 * own state root; the rest use plain TEST.
 */
#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include "proc_support.h"
#include "qktest.h"

#include <csignal>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using qk::proctest::EnvVar;
using qk::proctest::helperCommand;
using qk::proctest::helperPath;
using qk::proctest::PipedChild;
// Every process test runs under its own state root (children inherit it).
class Process : public qk::test::RootFixture {};

// True while /proc knows the pid, zombies included.
bool processListed(DWORD pid) {
    struct stat st;
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

TEST_F(Process, ChildEchoesThroughTwoPipes) {
    PipedChild child;
    ASSERT_TRUE(child.start(helperCommand("proc_echo")));
    // More than a socket buffer holds, so both sides block and resume.
    std::string payload;
    for (int i = 0; payload.size() < 300000; ++i)
        payload += "line " + std::to_string(i) + "\n";
    // Writing from the test thread alone would deadlock, since the child blocks once its undrained
    // output fills. Closing input after the write gives the child end of file, so it finishes and
    // closes its output, which is what ends readAll.
    std::thread writer([&] {
        child.write(payload);
        child.closeInput();
    });
    std::string echoed = child.readAll();
    writer.join();
    EXPECT_EQ(echoed.size(), payload.size());
    EXPECT_TRUE(echoed == payload);
    EXPECT_EQ(child.finish(), 0u);
}

TEST_F(Process, OnlyTheStandardHandlesReachAChild) {
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    // Neither this pipe nor this file may reach the child, even though start lets it inherit
    // handles; the helper's fds report must list only 0, 1 and 2.
    HANDLE file = CreateFileA(path("open.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    PipedChild child;
    ASSERT_TRUE(child.start(helperCommand("proc_echo", "fds")));
    EXPECT_EQ(child.readAll(), "0 1 2\n");
    EXPECT_EQ(child.finish(), 0u);
    CloseHandle(r);
    CloseHandle(w);
    CloseHandle(file);
}

TEST_F(Process, ExitCodes) {
    struct Case {
        const char *args;
        DWORD code;
    } cases[] = {
        {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"signal 15", 128 + SIGTERM}, {"signal 9", 137}};
    for (const auto &c : cases) {
        PipedChild child;
        ASSERT_TRUE(child.start(helperCommand("proc_echo", c.args))) << c.args;
        EXPECT_EQ(child.finish(), c.code) << c.args;
        DWORD again = 0;
        EXPECT_TRUE(GetExitCodeProcess(child.pi.hProcess, &again));
        EXPECT_EQ(again, c.code) << "a waited child keeps its code: " << c.args;
        EXPECT_EQ(WaitForSingleObject(child.pi.hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    }
}

TEST_F(Process, WaitTimesOutAndTerminateSetsTheExitCode) {
    PipedChild child;
    ASSERT_TRUE(child.start(helperCommand("proc_echo", "sleep 20000")));
    // A 50 ms wait on a child sleeping 20 s must time out, and meanwhile its code reads
    // STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

    // A second handle from OpenProcess shares the child: ending it through
    // that handle is ending our own child.
    HANDLE other = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child.pi.dwProcessId);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(TerminateProcess(other, 77));
    EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(GetExitCodeProcess(child.pi.hProcess, &code));
    EXPECT_EQ(code, 77u);
    ASSERT_TRUE(GetExitCodeProcess(other, &code));
    EXPECT_EQ(code, 77u);

    // Terminating a process that has already ended is refused with ERROR_ACCESS_DENIED rather than
    // treated as success.
    EXPECT_FALSE(TerminateProcess(child.pi.hProcess, 1)) << "it has ended already";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(other);

    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x4242), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Process, ClosingTheHandlesOfARunningChildLeavesNoZombie) {
    DWORD pid;
    {
        PipedChild child;
        ASSERT_TRUE(child.start(helperCommand("proc_echo", "sleep 150")));
        pid = child.pi.dwProcessId;
        // Both handles are closed while the 150 ms sleep still runs, and pi is cleared so the
        // destructor neither terminates nor waits; reaping the child is then up to the layer
        // alone.
        CloseHandle(child.pi.hProcess);
        CloseHandle(child.pi.hThread);
        child.pi = {};
    }
    // Still listed right after the scope because the child sleeps 150 ms; it is then polled every
    // 20 ms for up to 10 s until it disappears.
    ASSERT_TRUE(processListed(pid));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (processListed(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(processListed(pid)) << "the child was not reaped";
}

TEST(StartTime, AProcessThatEndedHasNoneThoughStillListed) {
    uint64_t start = 0;
    // Our own start time must be readable, so the false result below comes from the zombie state
    // and not from the call failing for every pid.
    EXPECT_TRUE(qk::processStartTime(::getpid(), start));
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Not reaped yet: a zombie, still in /proc, but it runs no more.
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so it stays a zombie in /proc
    // until the waitpid at the end.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(qk::processState(child), 'Z');
    EXPECT_FALSE(qk::processStartTime(child, start));
    ::waitpid(child, nullptr, 0);
}

// A child that has ended but is not reaped is listed, yet no longer runs.
TEST(ProcessState, TellsARunningProcessFromAZombieAndAGoneOne) {
    EXPECT_EQ(qk::processState(::getpid()), 'R');
    EXPECT_TRUE(qk::processRuns(::getpid()));
    int go[2];
    // The pipe holds the child in its read until the parent closes the write end; the child closes
    // its own copy first, or its read would never see end of file.
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        char c;
        (void)!::read(go[0], &c, 1);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(qk::processRuns(child));
    ::close(go[1]); // the child reads the end and exits
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(qk::processState(child), 'Z');
    EXPECT_FALSE(qk::processRuns(child));
    EXPECT_FALSE(qk::processStatFields(child).empty());
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ::close(go[0]);
    // Once reaped the pid is gone: no state character and an empty stat field string.
    EXPECT_EQ(qk::processState(child), '\0');
    EXPECT_EQ(qk::processStatFields(child), "");
    EXPECT_FALSE(qk::processRuns(0));
}

TEST(CommandLine, SplitsByTheWindowsRules) {
    using V = std::vector<std::string>;
    struct Case {
        const char *line;
        V args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog \t a   b  ", {"prog", "a", "b"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog a\\\\b", {"prog", "a\\\\b"}},          // backslashes not before a quote are literal
        {"prog a\\\"b", {"prog", "a\"b"}},            // \" is a quote
        {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},      // \\\" is a backslash and a quote
        {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},   // \\" is a backslash, then the quote closes
        {"prog \"a\"\"b\" c", {"prog", "a\"b", "c"}}, // "" inside quotes is a quote
        {"\"C:\\Program Files\\x.exe\" -v", {"C:\\Program Files\\x.exe", "-v"}},
        {"C:\\dir\\prog.exe a\\", {"C:\\dir\\prog.exe", "a\\"}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qk::splitCommandLine(c.line), c.args) << c.line;

    PipedChild child;
    // Round trip through a real child that prints each argument in brackets: "a b" stays one
    // argument, c\"d becomes c"d, "" gives an empty argument, and e\\f keeps both backslashes
    // because no quote follows them.
    ASSERT_TRUE(child.start(helperCommand("proc_echo", "args \"a b\" c\\\"d \"\" e\\\\f")));
    EXPECT_EQ(child.readAll(), "[a b]\n[c\"d]\n[]\n[e\\\\f]\n");
    EXPECT_EQ(child.finish(), 0u);
}

TEST_F(Process, AMissingProgramFailsAndNothingRuns) {
    for (const char *line : {"qk_no_such_program arg", "/no/such/folder/prog.exe", "\"\""}) {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::string copy = line;
        // Cleared first, so ERROR_FILE_NOT_FOUND must be set by the failing call: a bare name not
        // on PATH, a path into a missing folder and an empty quoted program name all fail alike,
        // and no process handle is filled in.
        SetLastError(0);
        EXPECT_FALSE(
            CreateProcessA(nullptr, copy.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            << line;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << line;
        EXPECT_EQ(pi.hProcess, nullptr);
    }
}

TEST_F(Process, BareNamesAreFoundBesideTheProgramThenOnPath) {
    {
        // On PATH, with the ".exe" of a Windows command line dropped.
        EnvVar onPath("PATH", QK_TEST_HELPERS);
        PipedChild child;
        ASSERT_TRUE(child.start("proc_echo.exe exit 7"));
        EXPECT_EQ(child.finish(), 7u);
    }
    // Beside the calling program: a helper starts its sibling by bare name.
    EnvVar noPath("PATH", "/nonexistent");
    PipedChild child;
    ASSERT_TRUE(child.start(helperCommand("proc_echo", "spawn proc_echo.exe exit 9")));
    EXPECT_EQ(child.finish(), 9u) << child.readAll();
}

TEST_F(Process, WorkingFolderAndEnvironmentBlock) {
    std::string folder = path("work");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    {
        PipedChild child;
        ASSERT_TRUE(child.start(helperCommand("proc_echo", "cwd"), 0, nullptr, folder.c_str()));
        EXPECT_EQ(child.readAll(), folder + "\n");
    }
    {
        // Each entry ends in a null and the literal adds one more, so the block ends in two nulls;
        // QK_EMPTY checks an empty value, and HOME is left out of the block, so it must come back
        // as the HOME! line rather than as a value.
        const char block[] = "QK_A=1\0QK_B=x y\0QK_EMPTY=\0";
        PipedChild child;
        ASSERT_TRUE(child.start(helperCommand("proc_echo", "env QK_A QK_B QK_EMPTY HOME"), 0, block));
        EXPECT_EQ(child.readAll(), "QK_A=1\nQK_B=x y\nQK_EMPTY=\nHOME!\n");
    }
    PipedChild child;
    // The error survives start's closing of the child's pipe ends, because start saves it and sets
    // it again.
    EXPECT_FALSE(child.start(helperCommand("proc_echo", "cwd"), 0, nullptr, path("missing").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

// Every child, detached or not, leads a session of its own: none shares our controlling terminal.
TEST_F(Process, EveryChildLeadsItsOwnSession) {
    for (DWORD flags : {DWORD(0), DWORD(DETACHED_PROCESS), DWORD(CREATE_NEW_PROCESS_GROUP)}) {
        PipedChild child;
        ASSERT_TRUE(child.start(helperCommand("proc_echo", "sid"), flags));
        EXPECT_EQ(child.readAll(), "leader\n") << flags;
    }
}

TEST(Pipe, BrokenEndsAreErrorsNotSignals) {
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(w, "abc", 3, &n, nullptr));
    CloseHandle(w);
    char buf[8];
    // Data written before the writer closed is still delivered; only the read after it reports
    // ERROR_BROKEN_PIPE.
    ASSERT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "abc");
    // Set to 99 so the check below shows that a failed read resets the count to 0.
    n = 99;
    EXPECT_FALSE(ReadFile(r, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(n, 0u);
    CloseHandle(r);

    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    CloseHandle(r);
    // With SIGPIPE at its default this process would die here.
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    EXPECT_FALSE(WriteFile(w, "abc", 3, &n, nullptr));
    EXPECT_TRUE(GetLastError() == ERROR_NO_DATA || GetLastError() == ERROR_BROKEN_PIPE) << GetLastError();
    CloseHandle(w);
}

TEST_F(Process, OnlyRecordedProcessesAreEndedThroughOpenProcess) {
    qk::test::Child other; // started without the layer: not a child the layer knows
    ASSERT_TRUE(other.start(helperPath("proc_echo"), {"sleep", "20000"}));
    // Opening and querying a process that was not recorded works; only TerminateProcess is held
    // back.
    HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(other.pid()));
    ASSERT_NE(h, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(h, 20), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_FALSE(TerminateProcess(h, 5)) << "not recorded";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A record of an earlier process with the same pid does not count.
    writeFile("pids/" + std::to_string(other.pid()), "12345\n");
    EXPECT_FALSE(TerminateProcess(h, 5)) << "start time differs";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(qk::recordProcess(other.pid()));
    struct stat st;
    ASSERT_EQ(::stat(path("pids/" + std::to_string(other.pid())).c_str(), &st), 0);
    // The record file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(TerminateProcess(h, 5));
    EXPECT_EQ(WaitForSingleObject(h, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 5u);
    // The code 5 is seen only through the layer's handle; the process itself died of SIGKILL,
    // which its starter sees as 128 + 9 = 137.
    EXPECT_EQ(other.wait(std::chrono::seconds(10)), 128 + SIGKILL);
    CloseHandle(h);

    qk::forgetProcess(other.pid());
    EXPECT_NE(::stat(path("pids/" + std::to_string(other.pid())).c_str(), &st), 0);

    for (DWORD pid : {DWORD(0), DWORD(0x3FFFFFF0)}) {
        EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
}

} // namespace

namespace {

TEST(Affinity, EveryThreadTakesTheMaskAndBadMasksAreRefused) {
    DWORD_PTR original = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &original, &system));
    EXPECT_NE(original, 0u);
    EXPECT_EQ(original & ~system, 0u);
    // Keeps only the lowest set bit: for 0b1100, ~original + 1 ends in 0100, and the and leaves
    // 0b0100, a single CPU.
    DWORD_PTR lowest = original & (~original + 1);
    std::promise<void> release;
    // Started before the mask changes and parked on the future, so it is still alive to be
    // inspected and shows that the call reaches threads that already exist.
    std::thread early([done = release.get_future()]() mutable { done.wait(); });
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    DWORD_PTR now = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &now, &system));
    EXPECT_EQ(now, lowest);
    // A thread that ran before the call has the mask too.
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(pthread_getaffinity_np(early.native_handle(), sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    release.set_value();
    early.join();

    EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // ~system sets the bits of CPUs outside the system mask; when the system mask is all ones
    // there are none, and the check is skipped.
    if (~system != 0) {
        EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), ~system));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(GetProcessAffinityMask(reinterpret_cast<HANDLE>(0x10004), &now, &system));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Restores the starting mask so later tests in this process are not held to one CPU.
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), original));
}

TEST(CommandLine, QuotedArgumentsReadBackAsThemselves) {
    const std::vector<std::vector<std::string>> cases = {
        {"/opt/q/hhupd.exe", "/n:v", "/r:n"},
        {"/opt/Program Files/prog", "", "two words", "a\"quote", "tail\\", "back\\\\\"slash", "x\\y"},
        {"/usr/bin/wscript", "/root/map group.vbs", "//B", "/Groupname", "Quorvel \"NT\" Users"},
    };
    for (const auto &args : cases)
        EXPECT_EQ(qk::splitCommandLine(qk::quoteCommandLine(args)), args) << qk::quoteCommandLine(args);
    EXPECT_EQ(qk::quoteCommandLine({"/bin/prog", "plain", "with blank"}), "/bin/prog plain \"with blank\"");
}

} // namespace
