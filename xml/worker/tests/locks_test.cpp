// Cross-process lock files, taken in this process and in helper processes.
#include "cjobworker.h"
#include "workerfixture.h"
#include "workerprocess.h"
#include "workerstatus.h"

#include "qktest.h"
#include "qkwin/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace wktest;
namespace fs = std::filesystem;

// Fixture that points the worker's temporary and lock folders at the fixture folders and sets a
// lock poll interval of 10. TearDown clears the folders so later tests do not inherit them.
class Locks : public WorkerTest {
  protected:
    void SetUp() override {
        WorkerTest::SetUp();
        wk::setFolders(temp_.c_str(), locks_.c_str());
        setDword(kAdmin, "Lock Poll Interval", 10);
    }
    void TearDown() override {
        wk::setFolders(nullptr, nullptr);
        WorkerTest::TearDown();
    }
    // acquireLock returns WK_SUCCESS even when the lock is held elsewhere; whether the lock was
    // taken is reported only through the flag.
    bool acquire(const char *name, int depth) {
        bool acquired = false;
        EXPECT_EQ(worker_.acquireLock(name, depth, &acquired), WK_SUCCESS) << name;
        return acquired;
    }
    // A lock file as another worker leaves it, written some seconds ago.
    std::string foreignLock(const std::string &name, const std::string &line, int ageSeconds = 0) {
        std::string file = locks_ + name;
        std::ofstream(file) << line;
        if (ageSeconds > 0) {
            timespec times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
            utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
        return file;
    }
    // The start time of a process, as /proc gives it.
    static std::string startTime(pid_t pid) {
        uint64_t start = 0;
        // Gives an empty string when the start time cannot be read.
        return qk::processStartTime(pid, start) ? std::to_string(start) : "";
    }
    static std::string host() {
        char h[256] = {};
        // Passing one byte less than the buffer keeps the zeroed last byte as a terminator, even
        // if the name is cut short.
        gethostname(h, sizeof h - 1);
        return h;
    }

    CJobWorker worker_;
};

// With "lock_a_b_c_d_e_f" held, a request at depth 1 for "lock_a_b_y_z_e_f" shares "a" and "b" and
// is refused, while "lock_a_c_c_d_e_f" differs in "b" and is granted. Depth -1 conflicts only with
// the same name.
TEST_F(Locks, DepthSelectsHowManyPartsOfTheNameExcludeOthers) {
    // A lock of depth k keeps out every name that shares its first k + 1 parts.
    struct Case {
        int depth;
        const char *other;
        bool held;
    } cases[] = {
        {-1, "lock_a_b_c_d_e_f", true}, {-1, "lock_a_b_c_d_e_g", false}, {0, "lock_a_x_y_z_e_f", true},
        {0, "lock_b_b_c_d_e_f", false}, {1, "lock_a_b_y_z_e_f", true},   {1, "lock_a_c_c_d_e_f", false},
        {2, "lock_a_b_c_z_q_r", true},  {2, "lock_a_b_x_d_e_f", false},  {3, "lock_a_b_c_d_q_r", true},
        {3, "lock_a_b_c_x_e_f", false},
    };
    for (const Case &c : cases) {
        // The lock folder is emptied for each case, so only the one held lock is present.
        fs::remove_all(locks_);
        fs::create_directories(locks_);
        ASSERT_TRUE(acquire("lock_a_b_c_d_e_f", -1));
        EXPECT_EQ(acquire(c.other, c.depth), !c.held) << c.depth << " " << c.other;
    }
    bool acquired = true;
    // "lock_a" has too few parts for depth 1. The request is an internal error, and the acquired
    // flag is cleared to false.
    EXPECT_EQ(worker_.acquireLock("lock_a", 1, &acquired), WK_INTERNAL_ERROR);
    EXPECT_FALSE(acquired);
    EXPECT_EQ(worker_.waitLock("lock_a", 1), WK_INTERNAL_ERROR);
}

// With the folders cleared, locks go to the fixture's tmp folder. "/" is written as "#FS" and ":"
// as "#CO" in the file name, and the file starts with the host name and process id.
TEST_F(Locks, NamesAreEscapedAndTheTemporaryFolderServesWithoutSettings) {
    wk::setFolders(nullptr, nullptr);
    ASSERT_TRUE(acquire("lock_a/b_c:d", -1));
    EXPECT_TRUE(fs::exists(path("tmp/lock_a#FSb_c#COd"))) << "the fixture's temporary folder";
    std::ifstream in(path("tmp/lock_a#FSb_c#COd"));
    std::string h;
    long pid = 0;
    in >> h >> pid;
    EXPECT_EQ(h, host());
    EXPECT_EQ(pid, getpid());
}

TEST_F(Locks, AWaiterRemovesDeadAndOldLocksAndKeepsLiveOnes) {
    setDword(kAdmin, "Lock Expire Interval", 60000);
    // A holder on this host that is gone: a child that has ended.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    std::string dead = foreignLock("lock_a_1_c_d_e_f", host() + " " + std::to_string(child) + " 1\n");
    EXPECT_EQ(worker_.waitLock("lock_a_1_c_d_e_f", -1), WK_SUCCESS);
    EXPECT_FALSE(fs::exists(dead));

    // Held elsewhere (or without a line) and older than the expire interval.
    std::string old = foreignLock("lock_a_2_c_d_e_f", "otherhost 1 1\n", 120);
    std::string empty = foreignLock("lock_a_2_x_d_e_f", "", 120);
    std::string young = foreignLock("lock_a_2_y_d_e_f", "otherhost 1 1\n");
    EXPECT_EQ(worker_.waitLock("lock_a_2_c_d_e_f", 1), WK_SUCCESS);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(young));

    // A live holder of this host is waited for, one poll interval.
    std::string live = foreignLock("lock_a_3_c_d_e_f", host() + " " + std::to_string(getppid()) + " " +
                                                           startTime(getppid()) + "\n");
    EXPECT_EQ(worker_.waitLock("lock_a_3_c_d_e_f", 0), WK_SUCCESS);
    EXPECT_TRUE(fs::exists(live));
}

// A directory is put where the lock file would be and is made older than the expire interval; the
// waiter cannot remove it, and the wait ends with WK_FILE_WRITE_FAILED.
TEST_F(Locks, AnAbandonedLockThatCannotBeRemovedEndsTheWait) {
    setDword(kAdmin, "Lock Expire Interval", 1000);
    fs::create_directories(locks_ + "lock_a_b_c_d_e_f");
    timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    utimensat(AT_FDCWD, (locks_ + "lock_a_b_c_d_e_f").c_str(), times, 0);
    EXPECT_EQ(worker_.waitLock("lock_a_b_c_d_e_f", -1), WK_FILE_WRITE_FAILED);
}

TEST_F(Locks, ReleaseRemovesOnlyTheWorkersOwnLock) {
    bool acquired = false;
    ASSERT_EQ(worker_.acquireLock("lock_a_b_c_d_e_f", -1, &acquired), WK_SUCCESS);
    ASSERT_TRUE(acquired);
    // Another worker took it over as abandoned.
    foreignLock("lock_a_b_c_d_e_f", "otherhost 7 7\n");
    EXPECT_EQ(worker_.releaseLock("lock_a_b_c_d_e_f", &acquired), WK_SUCCESS);
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(fs::exists(locks_ + "lock_a_b_c_d_e_f"));

    ASSERT_EQ(worker_.acquireLock("lock_x_b_c_d_e_f", -1, &acquired), WK_SUCCESS);
    EXPECT_EQ(worker_.releaseLock("lock_x_b_c_d_e_f", &acquired), WK_SUCCESS);
    EXPECT_FALSE(fs::exists(locks_ + "lock_x_b_c_d_e_f"));
    // With the flag clear nothing is touched.
    foreignLock("lock_x_b_c_d_e_f", "");
    EXPECT_EQ(worker_.releaseLock("lock_x_b_c_d_e_f", &acquired), WK_SUCCESS);
    EXPECT_TRUE(fs::exists(locks_ + "lock_x_b_c_d_e_f"));
}

// Eight helper processes compete for the same name at depth -1. Each prints one line, "acquired"
// or "held", and must exit with status 0.
TEST_F(Locks, OfEightRacingProcessesOneAcquires) {
    std::vector<std::unique_ptr<qk::test::Child>> probes;
    for (int i = 0; i < 8; ++i) {
        probes.push_back(std::make_unique<qk::test::Child>());
        ASSERT_TRUE(probes.back()->start(std::string(QK_TEST_HELPERS) + "/wklockprobe",
                                         {locks_, "lock_r_b_c_d_e_f", "-1"}));
    }
    int acquired = 0, held = 0;
    for (auto &p : probes) {
        std::string line;
        ASSERT_TRUE(p->readLine(line));
        acquired += line == "acquired";
        held += line == "held";
        EXPECT_EQ(p->wait(), 0);
    }
    EXPECT_EQ(acquired, 1);
    EXPECT_EQ(held, 7);
}

} // namespace
