// The shared-memory server with clients in separate processes: a table placed by one process is
// found by another; a client that cannot map the segment's address goes on privately.
#include "al_shm.h"
#include "qktest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

// Each test gets a kse tree with a log folder and one table source file; KSE and USER go to both
// the server and the probe.
class ShmServ : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        kse_ = path("kse");
        writeFile("kse/log/.keep", "");
        table_ = writeFile("kse/lib/tss_c", "table source");
        env_ = {"KSE=" + kse_, "USER=tester"};
    }
    // Runs the probe; its one result line.
    std::string probe(const std::vector<std::string> &args) {
        // Trailing newlines are stripped, so tests compare only the probe's result line.
        std::string out;
        qk::test::runProgram(QK_SHMPROBE, args, &out, env_);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    bool startServer(qk::test::Child &server, std::string &ready) {
        if (!server.start("qkshmserv", {kse_}, env_))
            return false;
        // Succeeds only when the server starts and its first line begins "port=0 ready
        // address=0x"; ready keeps that line for the failure message and for the address.
        return server.readLine(ready) && ready.rfind("port=0 ready address=0x", 0) == 0;
    }
    std::string kse_, table_;
    std::vector<std::string> env_;
};

TEST_F(ShmServ, TablePlacedByOneProcessIsFoundByAnother) {
    qk::test::Child server;
    std::string ready;
    ASSERT_TRUE(startServer(server, ready)) << ready;
    EXPECT_EQ(probe({"put", table_, "shared text"}), "put ok attaches=1");
    std::string line;
    // The server prints one "attached pid=" line per client attach, read in order after each
    // probe.
    ASSERT_TRUE(server.readLine(line));
    EXPECT_EQ(line.rfind("attached pid=", 0), 0u) << line;

    EXPECT_EQ(probe({"get", table_}), "get found shared text");
    ASSERT_TRUE(server.readLine(line));
    EXPECT_EQ(line.rfind("attached pid=", 0), 0u) << line;

    // A changed file makes the table stale; a file that was never placed is not found.
    std::string other = writeFile("kse/lib/other", "x");
    // A file that was never put is reported as "get none".
    EXPECT_EQ(probe({"get", other}), "get none");
    struct stat st = {};
    ASSERT_EQ(stat(table_.c_str(), &st), 0);
    // Access and modification times both become the old mtime plus 10 s, with zero nanoseconds, so
    // the stored table no longer matches the file.
    struct timespec times[2] = {{st.st_mtime + 10, 0}, {st.st_mtime + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, table_.c_str(), times, 0), 0);
    EXPECT_EQ(probe({"get", table_}), "get none");
}

TEST_F(ShmServ, ClientThatCannotMapTheAddressGoesOnPrivately) {
    qk::test::Child server;
    std::string ready;
    ASSERT_TRUE(startServer(server, ready)) << ready;
    // Takes "0x" and the eight characters after it from the ready line.
    std::string address = ready.substr(ready.find("0x"), 10);
    // With the server running, a client blocked from mapping that address reports link=1 and still
    // works privately.
    EXPECT_EQ(probe({"blocked", address}), "blocked link=1 private=1");
}

TEST_F(ShmServ, ClientWithoutServerGoesOnPrivately) {
    // No server is started here, so the link result is -1 and the client still goes on privately.
    EXPECT_EQ(probe({"blocked", "0x7000000"}), "blocked link=-1 private=1");
}

TEST_F(ShmServ, SegmentAndSemaphoresAreTheUsersOnly) {
    qk::test::Child server;
    std::string ready;
    ASSERT_TRUE(startServer(server, ready)) << ready;
    std::string param = kse_ + "/lib/shm_param";
    // n = -1 names the segment file under /dev/shm; n = 0..2 name the semaphores, which carry a
    // "sem." prefix; substr(1) drops the name's first character.
    for (int n = -1; n <= 2; n++) {
        std::string name = shm_posix_name(param.c_str(), n).substr(1);
        std::string file = "/dev/shm/" + (n < 0 ? name : "sem." + name);
        struct stat st = {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    // After the server stops, the segment's file must no longer exist.
    server.stop();
    struct stat st = {};
    EXPECT_NE(stat(("/dev/shm/" + shm_posix_name(param.c_str(), -1).substr(1)).c_str(), &st), 0);
}

} // namespace
