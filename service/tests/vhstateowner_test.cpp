// vh run by root in the state folder of the service's own user (as systemd
// hands it over) works with that user's rights and no more: the workers it
// starts, its event log and its service files. The test process stays root
// and touches the state in-process only while the state is still root's.
#include "qktest.h"
#include "qktestreg.h"
#include "vhclient.h"
#include "vhharness.h"
#include "vhquorvel.h"

#include "qkwin/process.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 61234; // no user of the system
const std::string kTlx = "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX";

enum class Stop;

class UsersState : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        state_ = path("state");
        workers_ = state_ + "/workers/";
        fs::create_directories(workers_);
        fs::create_directories(state_ + "/in");
        fs::create_directories(state_ + "/tmp");
        ASSERT_EQ(::chmod(root().c_str(), 0711), 0); // the user reaches its folder
        // The user's own worker program, in the folder its settings name.
        std::ofstream(workers_ + "qkjobrunner") << "#!/bin/sh\nid -u >\"$(dirname \"$0\")/uid\"\n";
        ASSERT_EQ(::chmod((workers_ + "qkjobrunner").c_str(), 0755), 0);
        port_ = vhtest::freePort();
        ::setenv("QK_ROOT", state_.c_str(), 1);
        qk::test::regSetString(HKEY_LOCAL_MACHINE, kTlx, "Load Path", workers_);
        RegStringSet(kVhQuorvelSubkey, "TempDir", (state_ + "/in").c_str());
        RegIntSet("ServerMain", "ListeningPort", -port_);
        std::string out;
        ASSERT_EQ(vhtest::runVh({"-install"}, env(), &out), 0) << out;
        ::setenv("QK_ROOT", root().c_str(), 1);
        for (const auto &e : fs::recursive_directory_iterator(state_))
            ASSERT_EQ(::lchown(e.path().c_str(), kUser, kUser), 0) << e.path();
        ASSERT_EQ(::chown(state_.c_str(), kUser, kUser), 0);
    }
    void TearDown() override {
        if (!state_.empty())
            vhtest::runVh({"-stop"}, env());
        RootFixture::TearDown();
    }

    std::vector<std::string> env() const {
        return {"QK_ROOT=" + state_, "TMPDIR=" + state_ + "/tmp", vhtest::VhService::kQuickCommands};
    }

    // A folder of root's in place of a folder of the state: its entries and their contents, to
    // compare before and after.
    std::map<std::string, std::string> rootsFolderFor(const std::string &sub) {
        std::string folder = path("roots-" + sub);
        fs::create_directories(folder);
        std::ofstream(folder + "/Application.log") << "root's log\n";
        std::ofstream(folder + "/vuvo kelm server.log") << "root's file\n";
        fs::remove_all(state_ + "/" + sub);
        fs::create_directory_symlink(folder, state_ + "/" + sub);
        return contents(folder);
    }
    static std::map<std::string, std::string> contents(const std::string &folder) {
        std::map<std::string, std::string> all;
        for (const auto &e : fs::directory_iterator(folder))
            all[e.path().filename()] = readFile(e.path());
        return all;
    }

    bool listening() const {
        vhtest::Client c(port_);
        return c.connected();
    }

    // Sends a ProcessXML once vh listens; whether the user's worker ran for it.
    bool servedOneRequest() const {
        if (!vhtest::waitUntil([&] { return listening(); }))
            return false;
        const std::string report = "<report/>";
        vhtest::dialogue(port_, "VHQuorvel", "ProcessXML", {"Standard", "jdoe", "NULL"}, &report);
        return vhtest::waitUntil([&] { return !readFile(workers_ + "uid").empty(); });
    }

    void nothingOutlives(Stop stop);
    std::string state_, workers_;
    int port_ = -1;
};

// The worker runs as the user; after the stop no record of vh or of its worker stays behind.
TEST_F(UsersState, TheUsersWorkerRunsAsThatUserNeverAsRoot) {
    std::string out;
    ASSERT_EQ(vhtest::runVh({"-start"}, env(), &out), 0) << out;
    ASSERT_TRUE(servedOneRequest());
    EXPECT_EQ(readFile(workers_ + "uid"), std::to_string(kUser) + "\n");
    ASSERT_EQ(vhtest::runVh({"-stop"}, env(), &out), 0) << out;
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(state_ + "/pids"))
        left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(UsersState, LinkedEventLogAndServiceFoldersChangeNothingOfRoots) {
    const std::map<std::string, std::string> eventlog = rootsFolderFor("eventlog");
    const std::map<std::string, std::string> services = rootsFolderFor("services");
    std::string out;
    vhtest::runVh({"-V"}, env(), &out);
    vhtest::runVh({"-start"}, env(), &out);
    vhtest::runVh({"-stop"}, env(), &out);
    EXPECT_EQ(contents(path("roots-eventlog")), eventlog);
    EXPECT_EQ(contents(path("roots-services")), services);
}

// The user plants a FIFO as the event log: root's command, which writes an
// event there, fails to write it instead of waiting for a reader for ever.
TEST_F(UsersState, AnEventLogThatIsAFifoDoesNotHoldRootsCommand) {
    const std::string log = state_ + "/eventlog/Application.log";
    fs::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    ASSERT_EQ(::lchown(log.c_str(), kUser, kUser), 0);
    qk::test::Child vh;
    ASSERT_TRUE(vh.start(qk::test::binDir() + "/vh", {"-remove"}, env()));
    EXPECT_NE(vh.wait(std::chrono::seconds(10)), -1) << "vh -remove still waits on the FIFO";
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Root runs vh in the foreground as the unit runs it, from a terminal, with a token of its own in
// its environment: the user's worker has no controlling terminal (so no TIOCSTI into root's), no
// descriptor of root's terminal, and none of root's environment.
TEST_F(UsersState, TheUsersWorkerGetsNeitherRootsTerminalNorRootsEnvironment) {
    std::ofstream(workers_ + "qkjobrunner")
        << "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nenv >\"$d/env\"\n"
           "perl -e 'open(T, \"+<\", \"/dev/tty\") or die \"open: $!\\n\"; ioctl(T, 0x5412, \"e\") or die "
           "\"ioctl: $!\\n\"; print \"pushed\\n\"' >\"$d/tty\" 2>&1\n"
           "for fd in 0 1 2; do [ -t $fd ] && echo \"terminal $fd\" >>\"$d/tty\"; done\n"
           "id -u >\"$d/uid\"\n";
    int master = -1, terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    const std::string notify = path("notify");
    int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    notify.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::chmod(notify.c_str(), 0777), 0);
    int output = ::open(path("vh.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);

    std::vector<std::string> entries = env();
    entries.push_back("NOTIFY_SOCKET=" + notify);
    entries.push_back("ROOTS_TOKEN=root's secret");
    for (char **e = environ; *e; ++e)
        if (std::string entry = *e; entry.rfind("QK_ROOT=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0)
            entries.push_back(entry);
    std::vector<char *> envp;
    for (std::string &x : entries)
        envp.push_back(x.data());
    envp.push_back(nullptr);
    std::string program = qk::test::binDir() + "/vh";
    char *argv[] = {program.data(), nullptr};
    pid_t vh = ::fork();
    if (vh == 0) {
        // The terminal becomes vh's controlling terminal, as a shell's is for what it runs.
        ::setsid();
        ::ioctl(terminal, TIOCSCTTY, 0);
        ::dup2(terminal, 0);
        ::dup2(output, 1);
        ::dup2(terminal, 2);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ASSERT_GT(vh, 0);
    ::close(terminal);
    ::close(output);
    bool served = servedOneRequest();
    ::kill(vh, SIGTERM);
    int status = 0;
    EXPECT_TRUE(vhtest::waitUntil([&] { return ::waitpid(vh, &status, WNOHANG) == vh; }));
    std::string shown; // what vh wrote to the terminal, for a failure's message
    char buffer[4096];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    ::close(master);
    ::close(listener);
    ASSERT_TRUE(served) << readFile(path("vh.out")) << shown;
    EXPECT_EQ(readFile(workers_ + "uid"), std::to_string(kUser) + "\n");
    const std::string tty = readFile(workers_ + "tty");
    EXPECT_EQ(tty.rfind("open: ", 0), 0u) << tty; // no /dev/tty at all: no pushed input, no terminal
    EXPECT_EQ(tty.find("terminal"), std::string::npos) << tty;
    const std::string handedOn = readFile(workers_ + "env");
    EXPECT_EQ(handedOn.find("ROOTS_TOKEN"), std::string::npos) << handedOn;
    EXPECT_NE(handedOn.find("QK_ROOT=" + state_ + "\n"), std::string::npos) << handedOn;
}

// Root's vh -start that works as the folder's user says so on standard error and in the event log,
// naming (not showing) the variables it did not hand on.
TEST_F(UsersState, RootSaysWhenItWorksAsTheFoldersUser) {
    std::vector<std::string> entries = env();
    entries.push_back("PROXY_TOKEN=root's secret");
    std::string out;
    ASSERT_EQ(vhtest::runVh({"-start"}, entries, &out), 0) << out;
    const std::string notice =
        "working as uid 61234, the owner of the state folder " + state_ + "; not handed on: ";
    size_t at = out.find("vh: " + notice);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("PROXY_TOKEN"), std::string::npos) << line;
    EXPECT_EQ(out.find("root's secret"), std::string::npos) << out;
    const std::string events = readFile(state_ + "/eventlog/Application.log");
    EXPECT_NE(events.find("vh -start: " + notice), std::string::npos) << out << events;
}

// Root's vh with its output a pipe whose reader has gone (vh -start 2>&1 | true): each command does
// its work and says in the event log what it must; none dies of SIGPIPE at the notice.
TEST_F(UsersState, AClosedOutputEndsNoCommand) {
    auto runClosed = [this](const std::vector<std::string> &args) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int ends[2];
            if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0 || ::dup2(ends[1], 2) < 0)
                ::_exit(120);
            ::close(ends[0]); // the reader is gone before vh writes
            ::close(ends[1]);
            std::vector<std::string> words = {vhtest::vhProgram()};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            for (const std::string &e : env())
                ::putenv(::strdup(e.c_str()));
            ::signal(SIGPIPE, SIG_DFL);
            ::execv(argv[0], argv.data());
            ::_exit(121);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    for (const char *command : {"-remove", "-install", "-start", "-stop"}) {
        SCOPED_TRACE(command);
        int status = runClosed({command});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit " + std::to_string(WEXITSTATUS(status)));
        if (command == std::string("-start")) {
            EXPECT_TRUE(servedOneRequest());
            EXPECT_NE(readFile(state_ + "/eventlog/Application.log").find("vh -start: working as uid 61234"),
                      std::string::npos);
        }
    }
}

// A setting that names a variable which root's environment holds and the hand-over does not hand on
// is said at the start, which fails, not found out by every request.
TEST_F(UsersState, ASettingThatNamesAVariableNotHandedOnIsSaidAtTheStart) {
    std::string out;
    ASSERT_EQ(qk::test::runProgram("qkreg",
                                   {"set", "HKLM\\SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel", "TempDir",
                                    "expand", "%RECV_DIR%"},
                                   &out, env()),
              0)
        << out;
    std::vector<std::string> entries = env();
    entries.push_back("RECV_DIR=" + state_ + "/in");
    EXPECT_EQ(vhtest::runVh({"-start"}, entries, &out), 1) << out;
    EXPECT_NE(
        out.find(
            "Setting HKLM\\SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel\\TempDir names the "
            "variable RECV_DIR, which the environment of vh does not hold, and as written (%RECV_DIR%) it "
            "names no folder (set it where vh starts, or write its value into the setting; root working "
            "as the state folder's user hands on only the environment that the system reads): the "
            "service does not start"),
        std::string::npos)
        << out;
}

// A folder setting is read as typed: a %...% that names no variable stays as written, and the start
// fails only where the setting, so read, names no folder; one that expands to nothing (its variable
// set but empty) fails the start too, where requests would have used the folder vh was started in.
TEST_F(UsersState, AFolderSettingIsReadAsTyped) {
    ASSERT_EQ(::mkdir((state_ + "/in/rcv%20a%20b").c_str(), 0700), 0);
    ASSERT_EQ(::chown((state_ + "/in/rcv%20a%20b").c_str(), kUser, kUser), 0);
    const struct {
        const char *what, *value, *variable;
        int exit;
        const char *said;
    } cases[] = {
        {"a URL-encoded folder name", "/in/rcv%20a%20b", nullptr, 0, nullptr},
        {"a variable set but empty (one that the hand-over hands on)", "%QK_RECV_DIR%", "QK_RECV_DIR=", 1,
         "TempDir names the variable QK_RECV_DIR, which is empty in the environment of vh, so the setting "
         "names no folder"},
        {"a variable that is not set, in no folder", "/in/%NO_SUCH_VAR%", nullptr, 1,
         "TempDir names the variable NO_SUCH_VAR, which the environment of vh does not hold"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string value = c.value[0] == '/' ? state_ + c.value : c.value, out;
        ASSERT_EQ(qk::test::runProgram("qkreg",
                                       {"set", "HKLM\\SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel", "TempDir",
                                        "expand", value},
                                       &out, env()),
                  0)
            << out;
        std::vector<std::string> entries = env();
        if (c.variable)
            entries.push_back(c.variable);
        EXPECT_EQ(vhtest::runVh({"-start"}, entries, &out), c.exit) << out;
        if (c.said)
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
        else
            EXPECT_TRUE(servedOneRequest());
        vhtest::runVh({"-stop"}, env());
        ::unlink((workers_ + "uid").c_str());
    }
}

// A process of the test's own that waits for a signal, as root or as the service's user: it descends
// from no vh, so no stop may signal it. It is ended with the object, however the test ends.
struct Decoy {
    explicit Decoy(uid_t uid) : pid(::fork()) {
        if (pid == 0) {
            if (uid != 0 && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
                ::_exit(1);
            for (;;)
                ::pause();
        }
    }
    Decoy(const Decoy &) = delete;
    Decoy &operator=(const Decoy &) = delete;
    ~Decoy() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const pid_t pid;
};

enum class Stop { Command, Interrupt, GivenUp };

// Every way a worker's helper can leave its worker, with one kind of stop: root's vh -stop, SIGINT to a
// foreground run, or a worker given up after Worker Timeout (what still descends from it ends with it,
// the daemon it left goes at the stop): nothing a worker started outlives the stop, and no process that
// does not descend from vh (root's, the service user's own, pid 1) is signalled.
void UsersState::nothingOutlives(Stop stop) {
    const std::string lingerer = workers_ + "lingerer", pids = workers_ + "left",
                      script = workers_ + "qkjobrunner", ownSession = workers_ + "own-session";
    fs::copy_file(QK_LINGERER, lingerer);
    ASSERT_EQ(::lchown(lingerer.c_str(), kUser, kUser), 0);
    const Decoy rootsDecoy(0), usersDecoy(kUser);
    const std::string notify = path("notify");
    int notifySocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, notify.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(notifySocket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::chmod(notify.c_str(), 0777), 0);
    const struct {
        const char *way;
        size_t left;
    } ways[] = {{"group", 1},       {"doublefork", 1},  {"setsidfork", 1}, {"setsidstay", 2},
                {"setpgidfork", 1}, {"setsidchild", 1}, {"subreaper", 2}};
    using enum Stop;
    {
        std::string out;
        ASSERT_EQ(qk::test::runProgram(
                      "qkreg",
                      {"set", "HKLM\\" + kTlx, "Worker Timeout", "dword", stop == GivenUp ? "3000" : "0"},
                      &out, env()),
                  0)
            << out;
        for (const auto &w : ways) {
            SCOPED_TRACE(std::string(w.way) + (stop == Command     ? ", vh -stop"
                                               : stop == Interrupt ? ", SIGINT to the foreground run"
                                                                   : ", the worker given up, then vh -stop"));
            ::unlink(pids.c_str());
            // A worker given up also has a child in a session of its own when it is ended.
            ::unlink(ownSession.c_str());
            std::ofstream(script) << "#!/bin/sh\n"
                                  << (stop == GivenUp
                                          ? "setsid sleep 600 & echo $! >>\"" + ownSession + "\"\n"
                                          : "")
                                  << "\"" << lingerer << "\" " << w.way << " \"" << pids << "\"\n"
                                  << (stop == GivenUp ? "sleep 600\n" : "");
            ASSERT_EQ(::lchown(script.c_str(), kUser, kUser), 0);
            pid_t foreground = -1;
            // A foreground vh left by a failed step is killed, so it holds no output of the test's.
            std::unique_ptr<pid_t, void (*)(pid_t *)> reap(&foreground, [](pid_t *pid) {
                if (*pid > 0 && ::waitpid(*pid, nullptr, WNOHANG) == 0) {
                    ::kill(*pid, SIGKILL);
                    ::waitpid(*pid, nullptr, 0);
                }
            });
            if (stop == Interrupt) {
                foreground = ::fork();
                if (foreground == 0) {
                    for (const std::string &e : env())
                        ::putenv(::strdup(e.c_str()));
                    ::setenv("NOTIFY_SOCKET", notify.c_str(), 1);
                    ::execl(vhtest::vhProgram().c_str(), "vh", static_cast<char *>(nullptr));
                    ::_exit(127);
                }
            } else {
                ASSERT_EQ(vhtest::runVh({"-start"}, env(), &out), 0) << out;
            }
            ASSERT_TRUE(vhtest::waitUntil([&] { return listening(); }));
            const std::string report = "<report/>";
            vhtest::dialogue(port_, "VHQuorvel", "ProcessXML", {"Standard", "jdoe", "NULL"}, &report);
            // Every worker of the request (a failed one is diagnosed by a second) notes what it leaves.
            auto noted = [&pids] {
                std::vector<pid_t> all;
                std::ifstream in(pids);
                for (pid_t pid; in >> pid;)
                    all.push_back(pid);
                return all;
            };
            if (stop != GivenUp) {
                ASSERT_TRUE(vhtest::waitUntil([&] { return noted().size() >= w.left; }));
            } else {
                // The reply came once the worker was given up: what it made by then is noted (a give-up
                // that comes first, on a loaded machine, leaves less to note and nothing to outlive it).
                std::ifstream in(ownSession);
                for (pid_t child = 0; in >> child;)
                    EXPECT_TRUE(vhtest::waitUntil([child] { return !qk::processRuns(child); }))
                        << "the given-up worker's child in a session of its own runs on";
            }
            if (stop == Interrupt) {
                ::kill(foreground, SIGINT);
                int status = 0;
                EXPECT_TRUE(
                    vhtest::waitUntil([&] { return ::waitpid(foreground, &status, WNOHANG) == foreground; }));
                foreground = -1;
            } else {
                EXPECT_EQ(vhtest::runVh({"-stop"}, env(), &out), 0) << out;
            }
            const std::vector<pid_t> left = noted();
            for (pid_t pid : left)
                EXPECT_TRUE(vhtest::waitUntil([pid] { return !qk::processRuns(pid); }))
                    << "process " << pid << " runs on";
            for (pid_t pid : left)
                ::kill(pid, SIGKILL); // a fault of the stop's leaves nothing for the next case
        }
    }
    EXPECT_TRUE(qk::processRuns(rootsDecoy.pid) && qk::processRuns(usersDecoy.pid))
        << "a process that is no descendant of vh was ended";
    EXPECT_TRUE(qk::processRuns(1));
    ::close(notifySocket);
}

TEST_F(UsersState, NothingAWorkerStartedOutlivesVhStop) { nothingOutlives(Stop::Command); }
TEST_F(UsersState, NothingAWorkerStartedOutlivesSIGINTToAForegroundRun) { nothingOutlives(Stop::Interrupt); }
TEST_F(UsersState, NothingAGivenUpWorkerStartedOutlivesItOrTheStop) { nothingOutlives(Stop::GivenUp); }

// The stand-in server, run by root on the handed-over state, cannot read root's accounts file: it
// says why and gives the chown that mends it.
TEST_F(UsersState, TheServerNamesRootsAccountsFileWithItsMend) {
    const std::string accounts = path("accounts");
    std::ofstream(accounts) << "user Administrator pw\n";
    ASSERT_EQ(::chmod(accounts.c_str(), 0600), 0);
    std::string out;
    EXPECT_EQ(qk::test::runProgram("qkentserv", {"--root", state_, "--port", "0", "--accounts", accounts},
                                   &out, env()),
              1);
    EXPECT_NE(
        out.find("qkentserv: cannot read the accounts file " + accounts +
                 ": Permission denied; it is uid 0's, and this program runs as uid 61234: give it to this "
                 "user (chown 61234 " +
                 accounts + ")"),
        std::string::npos)
        << out;
}

// The user opens its folder to others and links the event log folder to one of root's: root's vh
// no longer counts the folder as handed over, and it touches nothing there, root's folder least of
// all, and says why.
TEST_F(UsersState, AFolderThatOthersMayWriteIsLeftAloneWithTheCause) {
    const std::map<std::string, std::string> eventlog = rootsFolderFor("eventlog");
    for (mode_t mode : {0770, 0777, 01777}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(state_.c_str(), mode), 0);
        std::string out;
        EXPECT_EQ(vhtest::runVh({"-V"}, env(), &out), 1);
        EXPECT_NE(out.find("vh: will not work in the state folder " + state_ + " as root: " + state_ +
                           ", a folder of uid 61234, may be written by others: remove it (rm -r " + state_ +
                           ") or name a state folder of root's in QK_ROOT\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(contents(path("roots-eventlog")), eventlog);
    }
}

} // namespace
