// Remote files end to end on loopback: the runtime reads a file of another root through the file
// server that the boot program starts, after a remote start through the login daemon or through
// rexec, and a file server that dies mid-read ends the client.
#include "al_rfile.h"
#include "al_strm.h"
#include "al_util.h"
#include "ipc.h"
#include "ipc_fixture.h"

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class RemoteFiles : public IpcFixture {
  protected:
    // Each test gets a remote root holding a two-line table file at lib/tabledef6.1.
    void SetUp() override {
        IpcFixture::SetUp();
        remote_ = path("remote");
        writeFile("remote/lib/tabledef6.1", "table one\ntable two\n");
    }
    void TearDown() override {
        // Detaches every host before the base fixture tears down its root.
        host_node_detach_all();
        IpcFixture::TearDown();
    }

    // The lines of the remote table definitions, or "refused" when the file does not open.
    static std::string readTable(const std::string &host) {
        STRM *s = sopen((host + "!${KSE}/lib/tabledef6.1").c_str(), "r");
        if (!s)
            return "refused";
        std::string lines;
        char line[64];
        while (sgets(line, sizeof line, s))
            lines += std::string(line) + "|";
        sclose(s);
        return lines;
    }

    // Starts the rexec daemon on the remote root and lists it in the services file.
    void startRexecd(qk::test::Child &daemon) {
        writeFile("rexec.accounts", "tester goodpw\n");
        // Port "0" lets the daemon choose; readPort fetches it, and the services entry written
        // next is how the client finds rexec on that port.
        ASSERT_TRUE(daemon.start("qkrexecd", {remote_, "0", path("rexec.accounts")}));
        int port = daemon.readPort();
        ASSERT_GT(port, 0);
        writeFile("etc/services", "KelmRexec  " + std::to_string(port) + "/tcp\n");
    }

    std::string remote_;
};

TEST_F(RemoteFiles, ThroughTheLoginDaemon) {
    writeFile("logind.accounts", "tester:goodpw\n");
    qk::test::Child daemon;
    ASSERT_TRUE(
        daemon.start("qklogind", {"--root", remote_, "--port", "0", "--accounts", path("logind.accounts"),
                                  "--boot", qk::test::binDir() + "/qkipcboot"}));
    int port = daemon.readPort();
    ASSERT_GT(port, 0);
    std::string login = "KELM:" + std::to_string(port) + "!" + remote_;
    writeKse("lib/user/rtester", "127.0.0.1 " + login + " " + scrambled("goodpw") + "\n" + "localhost " +
                                     login + " " + scrambled("wrongpw") + "\n");

    EXPECT_EQ(readTable("127.0.0.1"), "table one|table two|");

    ipc_set_errno(0);
    EXPECT_EQ(readTable("localhost"), "refused");
    EXPECT_EQ(ipc_get_errno(), IPC_E_REFUSED);
    std::string log = logText();
    EXPECT_NE(log.find("Error 3 (Login incorrect) : kelmlogin failed host 'localhost' username 'tester'"),
              std::string::npos);
    // The log must name the failure and the user but never contain the plain wrong password.
    EXPECT_EQ(log.find("wrongpw"), std::string::npos);
}

TEST_F(RemoteFiles, ThroughRexec) {
    qk::test::Child daemon;
    startRexecd(daemon);
    // Here the entries give only the remote root, and the start goes through rexec on the port
    // startRexecd listed in the services file.
    writeKse("lib/user/rtester", "127.0.0.1 " + remote_ + " " + scrambled("goodpw") + "\n" + "localhost " +
                                     remote_ + " " + scrambled("wrongpw") + "\n");

    EXPECT_EQ(readTable("127.0.0.1"), "table one|table two|");

    ipc_set_errno(0);
    EXPECT_EQ(readTable("localhost"), "refused");
    EXPECT_EQ(ipc_get_errno(), IPC_E_REFUSED);
    std::string log = logText();
    EXPECT_NE(log.find("Login incorrect."), std::string::npos);
    EXPECT_NE(log.find("rexec failed host 'localhost'"), std::string::npos);
    EXPECT_EQ(log.find("wrongpw"), std::string::npos);
}

// The started children of a process that run the given program.
std::vector<pid_t> childrenRunning(pid_t parent, const std::string &program) {
    std::vector<pid_t> found;
    // Scans /proc for live children of parent whose command name equals program; non-numeric
    // entries give atoi 0 and are skipped.
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent *e = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name lies between the first '(' and the last ')' because it may itself hold
        // parentheses; state and parent pid follow the last ')', and zombies are left out.
        size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
            state != 'Z' && line.substr(open + 1, close - open - 1) == program)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

TEST_F(RemoteFiles, AFileServerDyingMidReadEndsTheClient) {
    qk::test::Child daemon;
    startRexecd(daemon);
    writeKse("lib/user/rtester", "127.0.0.1 " + remote_ + " " + scrambled("goodpw") + "\n");
    std::string big;
    // 20000 lines keep the reader mid-file when the server is killed.
    for (int i = 0; i < 20000; i++)
        big += "table " + std::to_string(i) + "\n";
    writeFile("remote/lib/tabledef6.1", big);

    // The read runs in a forked child so the test can see through the exit status whether the
    // client ended the process; 3, 4 and 5 mark setup failures or an unnoticed loss, and the
    // expected 1 must come from the client library.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        STRM *s = sopen("127.0.0.1!${KSE}/lib/tabledef6.1", "r");
        char line[64];
        if (!s || !sgets(line, sizeof line, s) || strcmp(line, "table 0") != 0)
            _exit(3);
        // Exactly one file server must be a child of the rexec daemon, or the kill target would be
        // ambiguous.
        std::vector<pid_t> servers = childrenRunning(daemon.pid(), "qkfileserv");
        if (servers.size() != 1)
            _exit(4);
        kill(servers[0], SIGKILL);
        while (sgets(line, sizeof line, s)) {
        }
        _exit(5); // the end of the file was reached: the loss went unnoticed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
