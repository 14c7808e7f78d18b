// vh run by root in the state folder of the service's own user (as systemd
// hands it over) works with that user's rights and no more: the workers it
// starts, its event log and its service files. The test process stays root
// and touches the state in-process only while the state is still root's.
#include "qktest.h"
#include "qktestreg.h"
#include "vhclient.h"
#include "vhharness.h"
#include "vhquorvel.h"

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 61234; // no user of the system
const std::string kTlx = "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX";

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

    std::string state_, workers_;
    int port_ = -1;
};

TEST_F(UsersState, TheUsersWorkerRunsAsThatUserNeverAsRoot) {
    std::string out;
    ASSERT_EQ(vhtest::runVh({"-start"}, env(), &out), 0) << out;
    ASSERT_TRUE(vhtest::waitUntil([&] { return listening(); }));
    const std::string report = "<report/>";
    vhtest::dialogue(port_, "VHQuorvel", "ProcessXML", {"Standard", "jdoe", "NULL"}, &report);
    ASSERT_TRUE(vhtest::waitUntil([&] { return !readFile(workers_ + "uid").empty(); }));
    EXPECT_EQ(readFile(workers_ + "uid"), std::to_string(kUser) + "\n");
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

} // namespace
