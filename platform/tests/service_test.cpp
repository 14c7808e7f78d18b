/*
 * Drives the service manager calls against the `proc_service` helper on a POSIX host, where
 * processes are checked with pid_t and `kill`. The Service fixture opens the manager in SetUp.
 * `install` creates services and records each handle. TearDown stops whatever still runs, then
 * closes the service handles before the manager handle. The tests start, stop, query and configure
 * services, then check the results in three places: the manager's return codes, the registry under
 * `SYSTEM\CurrentControlSet\Services`, and the files under `services/` that hold each service's
 * pid, status and log. The file names use the service name in lower case.
 */
#include "qkwin/eventlog.h"
#include "qkwin/process.h"
#include "qkwin/registry.h"
#include "qkwin/service.h"

#include "proc_support.h"
#include "qktest.h"
#include "qktestreg.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using qk::proctest::EnvVar;
using qk::proctest::helperPath;
using qk::proctest::PipedChild;

// Fixture that owns one manager handle and every service handle the tests obtain. A handle pushed
// into `services_` is stopped and closed by TearDown, so tests never close their own.
class Service : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // Both null arguments select the local machine and its default database. Every helper
        // below needs `manager_`, so a failure here ends the test in SetUp.
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        // TearDown waits only when the stop control was accepted. A service that already stopped,
        // or that refuses the stop, is closed without waiting the full 20 s.
        for (SC_HANDLE s : services_) {
            SERVICE_STATUS st;
            if (ControlService(s, SERVICE_CONTROL_STOP, &st))
                waitForState(s, SERVICE_STOPPED);
            CloseServiceHandle(s);
        }
        // The manager handle is closed last, after every service handle opened through it.
        CloseServiceHandle(manager_);
        RootFixture::TearDown();
    }

    // The display name equals the service name, and no account is given. The tests expect an
    // install without an account to be stored as LocalSystem. On failure it returns nullptr and
    // leaves GetLastError for the caller to check.
    SC_HANDLE install(const std::string &name, const std::string &commandLine,
                      DWORD startType = SERVICE_AUTO_START) {
        SC_HANDLE s =
            CreateServiceA(manager_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, startType,
                           SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, "", nullptr, nullptr);
        // Only successful installs are recorded, so TearDown never passes a null handle to
        // ControlService.
        if (s)
            services_.push_back(s);
        return s;
    }

    // Polls the status until it reaches the state or 20 s pass; the last state seen.
    static DWORD waitForState(SC_HANDLE s, DWORD state) {
        // The status is zero-initialised. If the very first query fails, the function returns 0,
        // which matches no wanted state, and callers report a failure.
        SERVICE_STATUS st{};
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The loop ends on a failed query, on the wanted state, or at the deadline, polling every
        // 5 ms. The returned state tells the caller which of these happened.
        while (QueryServiceStatus(s, &st) && st.dwCurrentState != state &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return st.dwCurrentState;
    }

    // Callers pass the lower-case name, because the helper's files are named that way (for example
    // `test svc` for the service `Test Svc`).
    std::string log(const std::string &name) { return readFile(path("services/" + name + ".log")); }

    // `atoi` yields 0 for empty or non-numeric text, and `alive` treats 0 as no process.
    static pid_t pidOf(const std::string &text) { return static_cast<pid_t>(std::atoi(text.c_str())); }

    SC_HANDLE manager_ = nullptr;
    std::vector<SC_HANDLE> services_;
};

// Signal 0 only tests whether the pid exists. The `pid > 0` guard matters because `kill` with 0 or
// a negative pid targets a process group instead of one process.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Waits until a process that is not our child has gone (at most 20 s).
bool gone(pid_t pid) {
    // This polls the pid rather than using `waitpid`, because the service process is the manager's
    // child, not this test's.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (alive(pid) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The pid is checked again after the loop, so a timeout returns false even if the process
    // ended between the last poll and the deadline.
    return !alive(pid);
}

TEST_F(Service, InstallStartStopAndDelete) {
    // The variable is set in the starter's environment and is looked for later in the service's
    // log as `mark=from-the-starter`.
    EnvVar mark("QK_TEST_MARK", "from-the-starter");
    // The quotes keep the helper's path one token of the command line, even if it contains spaces.
    SC_HANDLE s = install("Test Svc", "\"" + helperPath("proc_service") + "\"");
    ASSERT_NE(s, nullptr);

    HKEY key;
    // The key is opened with a lower-case name for a service installed as "Test Svc", so the
    // lookup under Services must not depend on case.
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\test svc", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "Start", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size),
              ERROR_SUCCESS);
    // `Start` holds the start type that `install` passed (auto start by default).
    EXPECT_EQ(value, static_cast<DWORD>(SERVICE_AUTO_START));
    char account[64];
    size = sizeof account;
    EXPECT_EQ(RegQueryValueExA(key, "ObjectName", nullptr, &type, reinterpret_cast<BYTE *>(account), &size),
              ERROR_SUCCESS);
    // The `account` buffer of 64 bytes leaves room for `LocalSystem` and its terminator.
    EXPECT_STREQ(account, "LocalSystem");
    RegCloseKey(key);

    SERVICE_STATUS st{};
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    // The start returned once the service ran: its pid is written and recorded.
    pid_t pid = pidOf(readFile(path("services/test svc.pid")));
    // A pid of 0 from an empty or unreadable pid file fails here rather than later.
    ASSERT_TRUE(alive(pid));
    // The manager keeps a file named after each pid it started under `pids/`.
    EXPECT_TRUE(std::ifstream(path("pids/" + std::to_string(pid))).good());
    // StartServiceA may return while the service is still start-pending, so the test waits for
    // running before it checks the status fields.
    EXPECT_EQ(waitForState(s, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_EQ(st.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
    // The plain helper accepts the stop control and nothing else.
    EXPECT_EQ(st.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
    // A second start of a running service must fail and leave the running process alone.
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    // ControlService reports the status at the moment of the call, which may be pending or already
    // stopped.
    EXPECT_TRUE(st.dwCurrentState == SERVICE_STOP_PENDING || st.dwCurrentState == SERVICE_STOPPED);
    EXPECT_EQ(waitForState(s, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(gone(pid));
    // Once stopped, a further stop is refused as not active, not as an invalid control.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    // The starter's environment reached the program; the start mark did not reach the service.
    std::string out = log("test svc");
    EXPECT_NE(out.find("mark=from-the-starter\n"), std::string::npos) << out;
    EXPECT_NE(out.find("start-variable=unset\n"), std::string::npos) << out;

    // A second start runs a new process.
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    // A new start overwrites the pid file, so reading it again yields the new process.
    pid_t second = pidOf(readFile(path("services/test svc.pid")));
    EXPECT_NE(second, pid);
    EXPECT_EQ(waitForState(s, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(waitForState(s, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(gone(second));

    // DeleteService only marks the service. A second call on the same open handle reports the
    // mark, and a lookup by name already fails while `s` stays open until TearDown.
    ASSERT_TRUE(DeleteService(s));
    EXPECT_FALSE(DeleteService(s));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(OpenServiceA(manager_, "Test Svc", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(Service, ManagerErrors) {
    std::string program = helperPath("proc_service");
    ASSERT_NE(install("one", program), nullptr);
    // Service names compare case-insensitively, so "ONE" collides with "one".
    EXPECT_EQ(install("ONE", program), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    // A slash in the name is rejected with ERROR_INVALID_NAME, and nothing is installed.
    EXPECT_EQ(install("a/b", program), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    // The event log's key under Services is no service.
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", &key),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(OpenServiceA(manager_, "EventLog", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    // A disabled service can be installed but never started.
    SC_HANDLE disabled = install("off", program, SERVICE_DISABLED);
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(StartServiceA(disabled, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));

    // The install does not check the program path. Only the start reports the missing file.
    SC_HANDLE missing = install("missing", path("no-such-program"));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(StartServiceA(missing, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // The service is opened by a third spelling, "One". The handle is pushed into `services_` so
    // that TearDown closes it.
    SC_HANDLE one = OpenServiceA(manager_, "One", SERVICE_ALL_ACCESS);
    ASSERT_NE(one, nullptr);
    services_.push_back(one);
    SERVICE_STATUS st;
    // For the stopped service, interrogate is refused as not active, while pause is refused as an
    // invalid control even though the service is not running.
    EXPECT_FALSE(ControlService(one, SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_FALSE(ControlService(one, SERVICE_CONTROL_PAUSE, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    // A handle value that the manager never returned is rejected rather than closed.
    EXPECT_FALSE(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(0x12345)));
}

TEST_F(Service, AServiceThatRefusesTheStopKeepsRunning) {
    // The `nostop` argument makes the helper run without accepting the stop control.
    SC_HANDLE s = install("stubborn", "\"" + helperPath("proc_service") + "\" nostop");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    ASSERT_EQ(waitForState(s, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    pid_t pid = pidOf(readFile(path("services/stubborn.pid")));
    SERVICE_STATUS st;
    // The refused stop fails with CANNOT_ACCEPT_CTRL. Interrogate still answers, which shows that
    // the service kept running.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
    EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(alive(pid));
    ::kill(pid, SIGKILL); // recorded by the manager; the test ends it
    EXPECT_TRUE(gone(pid));
    // After the kill, the manager notices that the process ended and reports stopped, so TearDown
    // has nothing left to wait for.
    EXPECT_EQ(waitForState(s, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(Service, AStartFailsWhenTheServiceEndsBeforeItRuns) {
    // `mode` is the helper's argument. `error` is both the expected start error and the expected
    // `dwWin32ExitCode`, and `specific` is the expected service-specific exit code.
    struct Case {
        const char *mode;
        DWORD error;
        DWORD specific;
    } cases[] = {
        {"failstart", ERROR_SERVICE_SPECIFIC_ERROR, 7}, // reported stopped with its exit code
        {"crashstart", ERROR_PROCESS_ABORTED, 0},       // ended without a word
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        SC_HANDLE s = install(c.mode, "\"" + helperPath("proc_service") + "\" " + c.mode);
        ASSERT_NE(s, nullptr);
        // The start fails because the process ended before it reported running. The failure stays
        // visible in the status afterwards.
        EXPECT_FALSE(StartServiceA(s, 0, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        SERVICE_STATUS st{};
        ASSERT_TRUE(QueryServiceStatus(s, &st));
        EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(st.dwWin32ExitCode, c.error);
        EXPECT_EQ(st.dwServiceSpecificExitCode, c.specific);
    }
}

// A command line is text: an ImagePath of another type is not run as one.
TEST_F(Service, AnImagePathThatIsNoTextIsNeverRun) {
    SC_HANDLE s = install("binimage", "\"" + helperPath("proc_service") + "\" run");
    ASSERT_NE(s, nullptr);
    std::string marker = path("ran"), command = "/bin/sh -c \"touch " + marker + "\"";
    // The registry value is replaced by a REG_BINARY value whose bytes are a shell command that
    // would create `marker`. The size includes the terminating NUL.
    qk::test::regSet(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\binimage", "ImagePath",
                     REG_BINARY, command.c_str(), static_cast<DWORD>(command.size() + 1));
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    struct stat st {};
    // A non-zero `stat` result means the marker file does not exist, so the command was not run.
    EXPECT_NE(::stat(marker.c_str(), &st), 0) << "the binary value was run as a command line";
}

TEST_F(Service, StoppedIsSaidOnlyOnceTheProcessHasEnded) {
    SC_HANDLE s = install("Linger", "\"" + helperPath("proc_service") + "\" linger");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    pid_t first = pidOf(readFile(path("services/linger.pid")));
    ASSERT_EQ(waitForState(s, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    // It reported stopped, but its process still runs: stop-pending, with a wait hint for those who follow
    // it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This polls until the status file begins with `state=1 `, the value of SERVICE_STOPPED, which
    // means the service has reported stopped. `rfind` at position 0 is a prefix test.
    while (readFile(path("services/linger.status")).rfind("state=1 ", 0) != 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The first process must still be alive here, or the checks that follow would prove nothing
    // about stop-pending.
    ASSERT_TRUE(qk::processRuns(first));
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    // While stop-pending, the service accepts no controls.
    EXPECT_EQ(st.dwControlsAccepted, 0u);
    EXPECT_GT(st.dwWaitHint, 0u);
    // A start meanwhile waits for the process to end before it launches the next one.
    BOOL started = FALSE;
    // The start runs on its own thread because it blocks until the first process has ended.
    std::thread start([&] { started = StartServiceA(s, 0, nullptr); });
    // The test relies on the `release` file to let the lingering first process end, which in turn
    // unblocks the start.
    writeFile("release", "");
    start.join();
    EXPECT_TRUE(started);
    // By the time the start returns, the first process has ended.
    EXPECT_FALSE(qk::processRuns(first));
    pid_t second = pidOf(readFile(path("services/linger.pid")));
    EXPECT_NE(second, first);
    EXPECT_EQ(waitForState(s, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
}

// A service's process counts as running until it has ended, also once its dispatcher has returned:
// a start at once waits for it, and never launches a second process beside the first.
TEST_F(Service, AStartAfterTheDispatcherReturnedWaitsForTheProcessToEnd) {
    SC_HANDLE s = install("Slow", "\"" + helperPath("proc_service") + "\" slowexit");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    pid_t first = pidOf(readFile(path("services/slow.pid")));
    ASSERT_EQ(waitForState(s, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This waits for the helper's `returned` file, which it writes once its dispatcher has
    // returned.
    while (!std::filesystem::exists(path("returned")) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(qk::processRuns(first));
    // The pair captures whether the first process still ran at the very moment the start returned.
    auto start = std::async(std::launch::async, [&] {
        BOOL started = StartServiceA(s, 0, nullptr);
        return std::make_pair(started, qk::processRuns(first));
    });
    // Time for a start that does not wait to show itself; one that waits goes on once released.
    start.wait_for(std::chrono::seconds(1));
    writeFile("release", "");
    auto [started, firstRan] = start.get();
    EXPECT_TRUE(started) << GetLastError();
    // A true value would mean the start returned, having launched its process, while the first
    // process was still alive.
    EXPECT_FALSE(firstRan) << "the start launched a process while the first still ran";
    EXPECT_NE(pidOf(readFile(path("services/slow.pid"))), first);
}

TEST_F(Service, AServiceWhoseProcessEndedReadsStoppedAndStartsAgain) {
    SC_HANDLE s = install("Crashing", "\"" + helperPath("proc_service") + "\"");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    pid_t pid = pidOf(readFile(path("services/crashing.pid")));
    ::kill(pid, SIGKILL); // recorded by the manager; the test ends it
    ASSERT_TRUE(gone(pid));
    // The status is queried twice to show that the stopped state and ERROR_PROCESS_ABORTED persist
    // across queries. The System log check below also shows the unexpected end was logged once
    // despite both queries.
    for (int query = 0; query < 2; ++query) {
        SERVICE_STATUS st{};
        ASSERT_TRUE(QueryServiceStatus(s, &st));
        EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
        EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    }
    // The status file says so too, and the System log was told once.
    EXPECT_EQ(readFile(path("services/crashing.status")),
              "state=1 controls=0 exit=1067 specific=0 checkpoint=0 wait=0 pid=" + std::to_string(pid) +
                  "\n");
    std::vector<std::string> told;
    // Only records from the source "Service Control Manager" with event id 7034 and the error type
    // are collected. Exactly one is expected.
    for (const qk::EventRecord &r : qk::readEventLog("System"))
        if (r.source == "Service Control Manager" && r.eventId == 7034 && r.type == EVENTLOG_ERROR_TYPE)
            told.push_back(r.strings.at(0));
    EXPECT_EQ(told, std::vector<std::string>{"The Crashing service terminated unexpectedly."});
    // After the crash, a plain start succeeds again.
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    EXPECT_EQ(waitForState(s, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(Service, AProgramTheManagerDidNotStartGets1063) {
    // The helper is run directly, not through the manager, so its dispatcher must refuse to act as
    // a service.
    PipedChild child;
    ASSERT_TRUE(child.start("\"" + helperPath("proc_service") + "\""));
    // `mark=` is empty because QK_TEST_MARK is not set in this test.
    EXPECT_EQ(child.readAll(), "mark=\ndispatcher error 1063\n");
    // The helper exits with code 2 after the dispatcher error.
    EXPECT_EQ(child.finish(), 2u);
    // Nor does a start mark alone make it one: the manager's pid file must name it.
    EnvVar fake("QK_SERVICE_START", "one");
    EnvVar quick("QK_TIME_SCALE", "0.01");
    PipedChild marked;
    ASSERT_TRUE(marked.start("\"" + helperPath("proc_service") + "\""));
    EXPECT_EQ(marked.readAll(), "mark=\ndispatcher error 1063\n");
}

TEST_F(Service, AStartThatNeverReachesTheDispatcherTimesOut) {
    EnvVar quick("QK_TIME_SCALE", "0.01");
    SC_HANDLE s = install("slow", "\"" + helperPath("proc_service") + "\" nodispatch");
    ASSERT_NE(s, nullptr);
    // The `nodispatch` helper never reaches its dispatcher, so the start fails with a request
    // timeout.
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    // The pid file was written even though the start failed, and that process must end.
    EXPECT_TRUE(gone(pidOf(readFile(path("services/slow.pid")))));
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(Service, AStopReachesOnlyTheRecordedProcess) {
    SC_HANDLE s = install("forged", helperPath("proc_service"));
    ASSERT_NE(s, nullptr);
    // A status that names a process the manager never started.
    PipedChild bystander;
    // The bystander is a long-sleeping child of this test, unrelated to the service.
    ASSERT_TRUE(bystander.start("\"" + std::string(QK_TEST_HELPERS) + "/proc_echo\" sleep 20000"));
    // This hand-written status file claims the service is running, accepts the stop control, and
    // uses the bystander's pid.
    writeFile("services/forged.status", "state=4 controls=1 exit=0 specific=0 checkpoint=0 wait=0 pid=" +
                                            std::to_string(bystander.pi.dwProcessId) + "\n");
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    // The manager ignores the hand-written status, because it never started that pid, and reports
    // stopped.
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    // A zero-timeout wait returning WAIT_TIMEOUT shows that the bystander is still running.
    EXPECT_EQ(WaitForSingleObject(bystander.pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(Service, ConfigurationChangesOnlyWhatIsNamed) {
    SC_HANDLE s = install("Configured", "/opt/old/prog -a");
    ASSERT_NE(s, nullptr);
    // Only the binary path and the password are given. Every other field is SERVICE_NO_CHANGE or
    // nullptr and must stay as installed.
    ASSERT_TRUE(ChangeServiceConfigA(s, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     "\"/opt/new/prog\" -a -b", nullptr, nullptr, nullptr, nullptr, "secret",
                                     nullptr));
    SERVICE_DESCRIPTIONA description{const_cast<char *>("Does things")};
    ASSERT_TRUE(ChangeServiceConfig2A(s, SERVICE_CONFIG_DESCRIPTION, &description));
    // Info level 2 is refused with ERROR_INVALID_LEVEL, while SERVICE_CONFIG_DESCRIPTION is
    // accepted.
    EXPECT_FALSE(ChangeServiceConfig2A(s, 2, &description));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
    DWORD need = 0;
    // The size probe (null buffer, size 0) fails with ERROR_INSUFFICIENT_BUFFER and fills in
    // `need`.
    EXPECT_FALSE(QueryServiceConfigA(s, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // One buffer of `need` bytes holds the struct and the strings it points to.
    std::vector<char> buffer(need);
    auto *config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigA(s, config, need, &need));
    EXPECT_STREQ(config->lpBinaryPathName, "\"/opt/new/prog\" -a -b");
    // The start type is still the auto start chosen at install.
    EXPECT_EQ(config->dwStartType, DWORD(SERVICE_AUTO_START));
    EXPECT_STREQ(config->lpDisplayName, "Configured");
    EXPECT_STREQ(config->lpServiceStartName, "LocalSystem");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Configured", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char text[64];
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "Description", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "Does things");
    size = sizeof text;
    // The password is not stored as a registry value under the service key.
    EXPECT_EQ(RegQueryValueExA(key, "Password", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    ASSERT_TRUE(DeleteService(s));
    // After the delete, changing the configuration through the still-open handle fails with the
    // marked-for-delete error.
    EXPECT_FALSE(ChangeServiceConfigA(s, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, "x",
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
}

} // namespace
