// The administrator's guide in README.md, run as written: the blocks fenced
// "```sh guide" are taken from the README in order and run by /bin/sh from
// the repository's folder, in a fresh $QK_ROOT with build/bin on PATH, so a
// changed README is a changed test. They must end in a ProcessXML answered
// with a viewer URL of a run that read the report's rows; the README's
// minimal report must then publish as its three records. The "```sh
// guide-end" blocks stop what the guide started, and whatever is left of the
// guide's processes is ended and reaped. Both shells first run the "```sh
// guide-prelude" blocks.
#include "qktest.h"
#include "qkwin/process.h"
#include "vhharness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The lines of every README block whose opening fence is exactly fence, in
// order, each block's lines joined.
std::vector<std::string> readmeBlocks(const std::string &fence) {
    std::ifstream in(std::string(QK_REPOSITORY_DIR) + "/README.md");
    std::vector<std::string> blocks;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        if (!inside && line == fence) {
            inside = true;
            blocks.emplace_back();
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

std::string joined(const std::vector<std::string> &blocks) {
    std::string all;
    for (const std::string &b : blocks)
        all += b;
    return all;
}

// The text of the last reply qkerpsend printed: from its last "status:" line.
std::string lastReply(const std::string &output) {
    size_t at = output.rfind("\nstatus: ");
    return at == std::string::npos ? std::string() : output.substr(at + 1);
}

// The viewer URL of a reply "status: 0" with one element, else "".
std::string viewerUrl(const std::string &reply) {
    if (reply.rfind("status: 0\nelements: 1\nelement 0: ", 0) != 0)
        return "";
    size_t text = reply.find(" bytes: ");
    size_t end = reply.find('\n', text);
    return text == std::string::npos ? "" : reply.substr(text + 8, end - text - 8);
}

// Starts /bin/sh on file in a process group of its own, with our environment
// and env's "NAME=value" entries, standard input empty and both outputs to
// out; its pid, or -1.
pid_t spawnGroupLeader(const std::string &file, const std::string &out, const std::vector<std::string> &env) {
    std::vector<std::string> args{"/bin/sh", file}, entries;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e, name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &x : env)
            replaced |= x.substr(0, x.find('=')) == name;
        if (!replaced)
            entries.push_back(entry);
    }
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<char *> argv, envp;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

class AdminGuide : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // The service and the server outlive the shell that started them:
        // they come back to this process, which reaps them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    void TearDown() override {
        if (!stateRoot_.empty())
            stopGuide();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        RootFixture::TearDown();
    }

    // Runs script with /bin/sh from the repository's folder as the leader of
    // a process group of its own, output to a file; its exit status, or -1
    // when it did not end within limit (then its group is killed).
    int runShell(const std::string &name, const std::string &script, const std::vector<std::string> &env,
                 std::chrono::seconds limit) {
        std::string file = writeFile(name + ".sh", "cd '" + std::string(QK_REPOSITORY_DIR) + "'\n" + script);
        std::string out = path(name + ".out");
        pid_t pid = spawnGroupLeader(file, out, env);
        if (pid < 0)
            return -1;
        groups_.push_back(pid);
        int status = 0;
        bool ended = vhtest::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
        output_ = readFile(out);
        if (!ended) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The guide's blocks in a fresh state folder with vh on port; the exit status.
    // With owner, the state folder is that user's, as systemd hands it over, and root types the blocks;
    // plant (when given) then puts in it what that user might have put there first.
    int runGuide(const std::string &state, int port, uid_t owner = 0,
                 const std::function<void()> &plant = nullptr) {
        stateRoot_ = state;
        vhPort_ = port;
        EXPECT_EQ(::mkdir(state.c_str(), 0700), 0);
        EXPECT_EQ(::mkdir((state + "/tmp").c_str(), 0700), 0);
        if (owner != 0) {
            EXPECT_EQ(::chmod(root().c_str(), 0711), 0); // the user reaches its folder
            EXPECT_EQ(::chown((state + "/tmp").c_str(), owner, owner), 0);
            EXPECT_EQ(::chown(state.c_str(), owner, owner), 0);
        }
        if (plant)
            plant();
        std::vector<std::string> guide = readmeBlocks("```sh guide");
        EXPECT_GE(guide.size(), 2u) << "README.md has no blocks marked sh guide";
        return runShell("guide", "set -eu\n" + prelude() + joined(guide), environment("1"),
                        std::chrono::seconds(240));
    }

    static std::string prelude() { return joined(readmeBlocks("```sh guide-prelude")); }

    // The guide on a state handed to the service's user, with vh's port taken again where another
    // process took it first; the exit status.
    int runGuideOnHandedState(const std::string &name, const std::function<void()> &plant = nullptr) {
        int exit = -1;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            int port = vhtest::freePort();
            exit = runGuide(path(name + std::to_string(attempt)), port, kServiceUser, plant);
            if (exit == 0 ||
                output_.find("TCP bind() to port " + std::to_string(port) + " failed") == std::string::npos)
                break;
            stopGuide();
        }
        return exit;
    }

    std::vector<std::string> environment(const char *timeScale) const {
        return {"QK_ROOT=" + stateRoot_,
                "TMPDIR=" + stateRoot_ + "/tmp",
                std::string(kRootsOwn) + "=1",
                "PATH=" + qk::test::binDir() + ":" + std::getenv("PATH"),
                "VH_PORT=" + std::to_string(vhPort_),
                std::string("QK_TIME_SCALE=") + timeScale};
    }

    // The guide-end blocks, then the end of every process the guide left,
    // each reaped.
    void stopGuide() {
        std::string saved = output_;
        runShell("guide-end", prelude() + joined(readmeBlocks("```sh guide-end")), environment("0.01"),
                 std::chrono::seconds(60));
        endOf(stateRoot_ + "/services/vuvo kelm server.pid");
        endOf(stateRoot_ + "/qkentserv.pid"); // in a session of its own, out of the shells' groups
        for (pid_t group : groups_)
            ::kill(-group, SIGTERM);
        auto forceAt = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        vhtest::waitUntil(
            [&] {
                if (std::chrono::steady_clock::now() > forceAt)
                    for (pid_t group : groups_)
                        ::kill(-group, SIGKILL);
                while (::waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
            },
            std::chrono::seconds(20));
        groups_.clear();
        stateRoot_.clear();
        output_ = saved;
    }

    // What the run of a viewer URL read (the server stand-in's record of it); "" without one.
    std::string runOf(const std::string &url) const {
        size_t id = url.find("&id=");
        if (id == std::string::npos)
            return "";
        return readFile(stateRoot_ + "/enterprise/runs/" + std::to_string(std::atoi(url.c_str() + id + 4)) +
                        ".jsonl");
    }

    // Kills the process of a pid file that the service manager recorded, when it still runs.
    static void endOf(const std::string &pidFile) {
        std::ifstream in(pidFile);
        pid_t pid = -1;
        if (in >> pid && pid > 0 && qk::processRuns(pid))
            ::kill(pid, SIGKILL);
    }

    static constexpr uid_t kServiceUser = 61234;
    // A variable of root's shell, which no process of the service's user may see.
    static constexpr const char *kRootsOwn = "QK_TEST_ROOTS_OWN";
    std::string stateRoot_;
    int vhPort_ = -1;
    std::vector<pid_t> groups_;
    std::string output_;
};

// Root types the same blocks on a state folder handed to the service's user: every program works as that
// user, and what the blocks make there is that user's, so the steps end as they do on root's own state.
TEST_F(AdminGuide, TheReadmesStepsHoldForRootOnAStateHandedToItsUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ASSERT_EQ(runGuideOnHandedState("handed"), 0) << output_;
    EXPECT_EQ(output_.find("cannot open the log file"), std::string::npos) << output_;
    std::string url = viewerUrl(lastReply(output_));
    EXPECT_EQ(url.rfind("http://localhost/viewer/view.csp?cmd=view&", 0), 0u) << output_;

    // The server that root's steps started as the user holds nothing of root's shell: it runs in a
    // session of its own (so root's terminal is none of its own) and without root's environment.
    std::istringstream recorded(readFile(stateRoot_ + "/qkentserv.pid"));
    pid_t server = 0;
    ASSERT_TRUE(recorded >> server) << output_;
    std::string environ = readFile("/proc/" + std::to_string(server) + "/environ");
    EXPECT_NE(environ.find("PATH="), std::string::npos);
    EXPECT_EQ(environ.find(kRootsOwn), std::string::npos);
    EXPECT_NE(::getsid(server), ::getsid(0));

    // The user writes the pid of a process of root's into the server's pid file: the steps that end the
    // server end no process of root's.
    pid_t decoy = ::fork();
    if (decoy == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(decoy, 0);
    const std::string pidFile = stateRoot_.substr(root().size() + 1) + "/qkentserv.pid";
    writeFile(pidFile, std::to_string(decoy) + "\n");
    ::kill(server, SIGKILL);
    runShell("guide-end", prelude() + joined(readmeBlocks("```sh guide-end")), environment("0.01"),
             std::chrono::seconds(60));
    EXPECT_EQ(::waitpid(decoy, nullptr, WNOHANG), 0) << "the guide's end killed a process of root's\n"
                                                     << output_;
    ::kill(decoy, SIGKILL);
    ::waitpid(decoy, nullptr, 0);
    writeFile(pidFile, std::to_string(server) + "\n");
}

// What the service's user put in its state folder before root types the blocks there: a link, in place
// of a file or folder that the blocks write, to a file or folder of root's. Root's shell neither writes
// through it nor gives what it leads to away; the steps may fail.
class PlantedLink : public AdminGuide, public ::testing::WithParamInterface<const char *> {};

TEST_P(PlantedLink, LeadsRootsStepsNowhere) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string name = GetParam();
    const bool folder = name == "log" || name == "work" || name == "received";
    const std::string target = path("roots-" + name);
    if (folder)
        ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    else
        writeFile("roots-" + name, "root's own\n");
    ASSERT_EQ(::chmod(target.c_str(), folder ? 0700 : 0600), 0);
    runGuideOnHandedState("planted", [&] {
        const std::string link = stateRoot_ + "/" + name;
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), kServiceUser, kServiceUser), 0);
    });
    std::string shown = output_;
    stopGuide();
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << shown;
    EXPECT_EQ(st.st_mode & 07777, folder ? 0700u : 0600u) << shown;
    if (folder) {
        DIR *d = ::opendir(target.c_str());
        ASSERT_NE(d, nullptr);
        int entries = 0;
        while (const dirent *e = ::readdir(d))
            entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        ::closedir(d);
        EXPECT_EQ(entries, 0) << shown;
    } else {
        EXPECT_EQ(readFile(target), "root's own\n") << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPathTheStepsWrite, PlantedLink,
                         ::testing::Values("accounts", "qkentserv.out", "qkentserv.log", "qkentserv.pid",
                                           "objects.ini", "log", "work", "received"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '.')
                                     c = '_';
                             return n;
                         });

TEST_F(AdminGuide, TheReadmesStepsEndInAViewerUrlOfARunThatReadTheReport) {
    std::vector<std::string> guide = readmeBlocks("```sh guide");
    ASSERT_FALSE(guide.empty());
    ASSERT_NE(guide.back().find("--function ProcessXML"), std::string::npos)
        << "the guide's last block is not a ProcessXML:\n"
        << guide.back();

    // vh's port is chosen here; another process may take it before vh binds it.
    int exit = -1;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        int port = vhtest::freePort();
        exit = runGuide(path("state" + std::to_string(attempt)), port);
        if (exit == 0 ||
            output_.find("TCP bind() to port " + std::to_string(port) + " failed") == std::string::npos)
            break;
        stopGuide();
    }
    ASSERT_EQ(exit, 0) << output_;

    std::string url = viewerUrl(lastReply(output_));
    ASSERT_EQ(url.rfind("http://localhost/viewer/view.csp?cmd=view&", 0), 0u) << output_;
    std::string run = runOf(url);
    EXPECT_NE(run.find("\"values\""), std::string::npos) << url << "\n" << run;

    // The minimal report of the README, published and run as its three records.
    std::vector<std::string> report = readmeBlocks("```xml minimal-report");
    ASSERT_EQ(report.size(), 1u);
    std::string file = writeFile("minimal.xml", report[0]);
    std::string sent;
    EXPECT_EQ(qk::test::runProgram("qkerpsend",
                                   {"--port", std::to_string(vhPort_), "--class", "VHQuorvel", "--function",
                                    "ProcessXML", "--param", "Standard", "--param", "jdoe", "--param", "NULL",
                                    "--file", file, "--timeout", "120"},
                                   &sent, environment("1")),
              0)
        << sent;
    run = runOf(viewerUrl(lastReply(sent)));
    size_t rows = 0;
    for (size_t at = run.find("\"values\""); at != std::string::npos; at = run.find("\"values\"", at + 1))
        ++rows;
    EXPECT_EQ(rows, 3u) << sent << run;
    // The README's reports are what the layout extractor expects: its logs hold no error.
    if (DIR *logs = ::opendir((stateRoot_ + "/log").c_str())) {
        while (dirent *e = ::readdir(logs)) {
            std::string name = e->d_name;
            if (name.rfind("qklayoutreader_", 0) != 0)
                continue;
            std::string text = readFile(stateRoot_ + "/log/" + name);
            EXPECT_EQ(text.find("** XML Error **"), std::string::npos) << name << ":\n" << text;
        }
        ::closedir(logs);
    }
}

} // namespace
