// Root's commands in the state folder of a service that runs as a user of its
// own (a systemd unit's dynamic user owns it): they work there as that user,
// with its rights and no more, and the service reads what root wrote. Every
// program here runs as a child: the test process itself stays root.
#include "qkwin/eventlog.h"

#include "qktest.h"

#include <chrono>
#include <dirent.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kService = 61234; // no user of the system
const char *const kSetpriv = "/usr/bin/setpriv";
const char *const kSettings = "HKLM\\SOFTWARE\\QkTest";

class ServiceState : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0)
            GTEST_SKIP() << "needs root and " << kSetpriv;
        state_ = path("state");
        ASSERT_EQ(::mkdir(state_.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(root().c_str(), 0711), 0); // the service's user reaches its folder
    }

    // Runs a program of ours on the service's state as root, or as the service's user.
    int run(bool asService, const std::string &program, const std::vector<std::string> &args,
            std::string &out) const {
        std::vector<std::string> env = {"QK_ROOT=" + state_};
        if (!asService) {
            // What root says of working as the folder's user is looked at where it is the point.
            int code = qk::test::runProgram(qk::test::binDir() + "/" + program, args, &out, env);
            out = qk::test::withoutOwnerNotice(out);
            return code;
        }
        std::string id = std::to_string(kService);
        std::vector<std::string> all = {"--reuid=" + id, "--regid=" + id, "--clear-groups",
                                        qk::test::binDir() + "/" + program};
        all.insert(all.end(), args.begin(), args.end());
        return qk::test::runProgram(kSetpriv, all, &out, env);
    }
    int asRoot(const std::vector<std::string> &args, std::string &out) const {
        return run(false, args.at(0), {args.begin() + 1, args.end()}, out);
    }

    // Work of the test process itself on the state while it is still root's.
    void beforeHandOver(const std::function<void()> &work) const {
        ::setenv("QK_ROOT", state_.c_str(), 1);
        work();
        ::setenv("QK_ROOT", root().c_str(), 1);
    }

    // The owner of everything in the folder, the folder too, as systemd hands it over.
    void handOver() const {
        for (const auto &[p, st] : entries())
            ASSERT_EQ(::lchown(p.c_str(), kService, kService), 0) << p;
    }

    std::map<std::string, struct stat> entries() const {
        std::map<std::string, struct stat> all;
        walk(state_, all);
        return all;
    }
    static void walk(const std::string &at, std::map<std::string, struct stat> &all) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return;
        all[at] = st;
        DIR *dir = S_ISDIR(st.st_mode) ? ::opendir(at.c_str()) : nullptr;
        while (dirent *e = dir != nullptr ? ::readdir(dir) : nullptr)
            if (std::string name = e->d_name; name != "." && name != "..")
                walk(at + "/" + name, all);
        if (dir != nullptr)
            ::closedir(dir);
    }

    std::string state_;
};

TEST_F(ServiceState, RootsSettingsAreWrittenAsTheServiceAndTheServiceReadsThem) {
    handOver();
    std::string out;
    ASSERT_EQ(run(true, "qkreg", {"set", kSettings, "Value", "sz", "first"}, out), 0) << out;
    EXPECT_EQ(run(false, "qkreg", {"set", kSettings, "Value", "sz", "by root"}, out), 0) << out;
    EXPECT_EQ(run(false, "qkreg", {"set", kSettings, "Other", "sz", "too"}, out), 0) << out;
    for (const auto &[p, st] : entries()) {
        SCOPED_TRACE(p);
        EXPECT_EQ(st.st_uid, kService);
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    EXPECT_EQ(run(true, "qkreg", {"get", kSettings, "Value"}, out), 0) << out;
    EXPECT_EQ(out, "by root\n");
    EXPECT_EQ(run(false, "qkreg", {"get", kSettings, "Other"}, out), 0) << out;
    EXPECT_EQ(out, "too\n");
}

// Under a dynamic user systemd keeps the folder behind one that only root may
// enter: root's program opens the way down to it for itself alone, works there
// as the owner, and leaves no mount behind in anyone else's view.
TEST_F(ServiceState, AFolderBehindOneClosedToItsOwnerIsReachedThroughTheProgramsOwnView) {
    const std::string closed = path("private"), linked = path("qk");
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(::rename(state_.c_str(), (closed + "/qk").c_str()), 0);
    ASSERT_EQ(::symlink("private/qk", linked.c_str()), 0);
    state_ = closed + "/qk";
    handOver();
    state_ = linked;
    std::string out;
    ASSERT_EQ(asRoot({"qkreg", "set", kSettings, "Value", "sz", "by root"}, out), 0) << out;
    EXPECT_EQ(asRoot({"qkreg", "get", kSettings, "Value"}, out), 0) << out;
    EXPECT_EQ(out, "by root\n");
    struct stat st {};
    ASSERT_EQ(::stat((closed + "/qk/registry.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kService);
    EXPECT_EQ(readFile("/proc/self/mountinfo").find(closed), std::string::npos);
}

// A hard link in the folder to a file of root's (possible where the kernel
// does not protect hard links) lends root's file nothing.
TEST_F(ServiceState, AHardLinkToRootsFileChangesNothingOutside) {
    std::string out;
    ASSERT_EQ(asRoot({"qkreg", "set", kSettings, "Value", "sz", "first"}, out), 0) << out;
    handOver();
    const std::string secret = writeFile("secret", "root's own\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ::unlink((state_ + "/registry.db-wal").c_str());
    ASSERT_EQ(::link(secret.c_str(), (state_ + "/registry.db-wal").c_str()), 0);
    run(false, "qkreg", {"set", kSettings, "Value", "sz", "by root"}, out);
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_TRUE(readFile(secret) == "root's own\n"); // no dump of a database's bytes
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Each refusal of the registry says why and what mends it; a registry that
// root made before the hand-over among them.
TEST_F(ServiceState, ARefusedRegistryNamesItsCauseAndTheMend) {
    const std::string db = state_ + "/registry.db", id = std::to_string(kService);
    struct Case {
        const char *name;
        std::function<void()> make;
        std::string cause;
    } cases[] = {
        {"root's registry from before the hand-over", [&] { ASSERT_EQ(::lchown(db.c_str(), 0, 0), 0); },
         "owned by uid 0, not by this user (uid " + id + "): chown " + id + " " + db},
        {"a third user's", [&] { ASSERT_EQ(::lchown(db.c_str(), 61235, 61235), 0); },
         "owned by uid 61235, not by this user (uid " + id + "): chown " + id + " " + db},
        {"a pipe", [&] { ASSERT_EQ(::unlink(db.c_str()) == 0 && ::mkfifo(db.c_str(), 0600) == 0, true); },
         "not a regular file: remove it"},
        {"a hard link to a file of root's",
         [&] {
             const std::string wal = db + "-wal", secret = writeFile("secret", "root's own\n");
             ::unlink(wal.c_str());
             ASSERT_EQ(::link(secret.c_str(), wal.c_str()), 0);
         },
         "a hard link (2 names), so a file elsewhere too, which is never written through it: remove it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        for (const char *file : {"", "-wal", "-shm"})
            ::unlink((db + file).c_str());
        ASSERT_EQ(::chmod(state_.c_str(), 0700), 0);
        ASSERT_EQ(asRoot({"qkreg", "set", kSettings, "Value", "sz", "x"}, out), 0) << out;
        handOver();
        c.make();
        EXPECT_NE(asRoot({"qkreg", "get", kSettings, "Value"}, out), 0);
        const std::string file =
            std::string(c.name).find("hard link") != std::string::npos ? db + "-wal" : db;
        EXPECT_NE(out.find("Access is denied: " + file + ": Permission denied: " + c.cause + "."),
                  std::string::npos)
            << out;
        ::unlink((db + "-wal").c_str());
        ::unlink(db.c_str());
        ::lchown(state_.c_str(), 0, 0);
    }
}

// A user whose QK_ROOT names another user's state (root's here) is told whose it is and what to
// do, never to take that user's registry with a chown.
TEST_F(ServiceState, AnotherUsersStateIsNamedAsTheirsWithoutAChown) {
    std::string out;
    ASSERT_EQ(asRoot({"qkreg", "set", kSettings, "Value", "sz", "root's"}, out), 0) << out;
    ASSERT_EQ(::chmod(state_.c_str(), 0711), 0);
    EXPECT_NE(run(true, "qkreg", {"get", kSettings, "Value"}, out), 0);
    const std::string db = state_ + "/registry.db";
    EXPECT_NE(out.find(db + ": Permission denied: owned by uid 0 in " + state_ +
                       ", a folder of uid 0, not of this user (uid 61234): run the command as that user, or "
                       "set QK_ROOT to a state folder of this user's own."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("chown"), std::string::npos) << out;
}

// QK_ROOT names a path through the user's folder. Root decides once, on the folder that the path
// resolves to: a link there that the user may change leads root nowhere, wherever it points; a
// folder of the user's own is worked in as that user.
TEST_F(ServiceState, APathThroughTheUsersFolderNeverLeadsRootElsewhere) {
    handOver();
    const std::string sub = state_ + "/sub", roots = path("roots"), others = path("others");
    ASSERT_EQ(::mkdir(roots.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(others.c_str(), 0700), 0);
    ASSERT_EQ(::chown(others.c_str(), 61235, 61235), 0);
    for (const std::string &target : {roots, others}) {
        SCOPED_TRACE(target);
        ::unlink(sub.c_str());
        ASSERT_EQ(::symlink(target.c_str(), sub.c_str()), 0);
        ASSERT_EQ(::lchown(sub.c_str(), kService, kService), 0);
        std::string out;
        EXPECT_EQ(qk::test::runProgram(qk::test::binDir() + "/qkreg", {"set", kSettings, "Value", "sz", "x"},
                                       &out, {"QK_ROOT=" + sub}),
                  1);
        EXPECT_NE(out.find("qkreg: will not work in the state folder " + sub +
                           " as root: the way to it passes " + state_ + ", where someone other than root"),
                  std::string::npos)
            << out;
        EXPECT_EQ(::rmdir(target.c_str()), 0) << "something was made in " << target;
        ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
        ::chown(others.c_str(), 61235, 61235);
    }
    ::unlink(sub.c_str());
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(::chown(sub.c_str(), kService, kService), 0);
    std::string out;
    ASSERT_EQ(qk::test::runProgram(qk::test::binDir() + "/qkreg", {"set", kSettings, "Value", "sz", "x"},
                                   &out, {"QK_ROOT=" + sub}),
              0)
        << out;
    struct stat st {};
    ASSERT_EQ(::stat((sub + "/registry.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kService);
}

// The event texts' file named by the service's settings is a FIFO: refused at
// once, the events shown with their strings; a log file that is a link is
// named, never taken for an empty log.
TEST_F(ServiceState, QkeventsNeitherWaitsOnAFifoNorTakesALinkForAnEmptyLog) {
    ASSERT_EQ(::mkdir((state_ + "/lib").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((state_ + "/lib/msgs.qkres").c_str(), 0600), 0);
    std::string out;
    ASSERT_EQ(asRoot({"qkreg", "set", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Svc",
                      "EventMessageFile", "sz", state_ + "/lib/msgs.so"},
                     out),
              0)
        << out;
    beforeHandOver([] {
        HANDLE svc = RegisterEventSourceA(nullptr, "Svc");
        LPCSTR strings[] = {"disk", "memory"};
        ASSERT_TRUE(ReportEventA(svc, EVENTLOG_ERROR_TYPE, 0, 4099, nullptr, 2, 0, strings, nullptr));
        DeregisterEventSource(svc);
    });
    handOver();
    qk::test::Child events;
    ASSERT_TRUE(events.start(qk::test::binDir() + "/qkevents", {}, {"QK_ROOT=" + state_}));
    std::string line;
    ASSERT_TRUE(events.readLine(line, std::chrono::seconds(5)));
    EXPECT_NE(line.find(" error Svc: 0x1003 disk | memory"), std::string::npos) << line;
    EXPECT_EQ(events.wait(std::chrono::seconds(5)), 0);

    const std::string log = state_ + "/eventlog/Application.log";
    ASSERT_EQ(::rename(log.c_str(), (log + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink((log + ".moved").c_str(), log.c_str()), 0);
    EXPECT_EQ(asRoot({"qkevents"}, out), 1);
    EXPECT_EQ(out, "qkevents: cannot read the event log " + log +
                       ": it is a symbolic link, which the event log never follows; remove it (the log "
                       "starts again with the next event)\n");

    // The whole folder of the logs a link: named too, never taken for a state without events.
    const std::string folder = state_ + "/eventlog";
    ASSERT_EQ(::rename(folder.c_str(), (folder + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink((folder + ".moved").c_str(), folder.c_str()), 0);
    EXPECT_EQ(asRoot({"qkevents"}, out), 1);
    EXPECT_EQ(out,
              "qkevents: cannot read the event logs: " + folder +
                  " is a symbolic link, which the event log never follows; remove it (the folder is made "
                  "again with the next event)\n");
}

} // namespace
