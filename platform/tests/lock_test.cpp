/*
 * Tests byte-range locking through qk::lockRange and qk::unlockRange against a second process. The
 * fixture writes a 100-byte file and opens it, and startLocker launches the proc_locker helper on
 * a range and waits for its "locked" line before this process probes ranges. A conflict fails with
 * errno EAGAIN and ERROR_LOCK_VIOLATION, and a timeout argument makes lockRange wait. The helper
 * frees its range on a "release" line and answers "released".
 */
#include "qkwin/error.h"
#include "qkwin/lock.h"

#include "proc_support.h"
#include "qktest.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

using qk::proctest::helperCommand;
using qk::proctest::PipedChild;
using Steady = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

class Lock : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        file_ = writeFile("locked.dat", std::string(100, 'x'));
        // O_CLOEXEC keeps this descriptor from being inherited by the helper process.
        fd_ = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        ::close(fd_);
        RootFixture::TearDown();
    }

    // Starts proc_locker on [offset, offset + length) and waits until it holds the range.
    void startLocker(PipedChild &locker, const std::string &range) {
        // The file path is quoted so that the helper receives it as a single argument.
        ASSERT_TRUE(locker.start(helperCommand("proc_locker", "\"" + file_ + "\" " + range)));
        std::string line;
        // Blocking on the helper's reply ensures the range is held before any probe runs.
        ASSERT_TRUE(locker.readLine(line));
        ASSERT_EQ(line, "locked");
    }

    std::string file_;
    int fd_ = -1;
};

TEST_F(Lock, AnotherProcessHoldingARange) {
    PipedChild locker;
    startLocker(locker, "10 20"); // holds [10, 30)

    struct Case {
        uint64_t offset, length;
        bool exclusive, ok;
    } cases[] = {
        {15, 5, true, false}, {0, 11, true, false}, {29, 1, false, false}, {0, 0, false, false}, // overlaps
        {30, 10, true, true}, {0, 10, false, true},                                              // disjoint
    };
    for (const auto &c : cases) {
        // Both error channels are reset so that each failing case checks the values set by its own
        // call.
        errno = 0;
        SetLastError(0);
        EXPECT_EQ(qk::lockRange(fd_, c.offset, c.length, c.exclusive), c.ok) << c.offset << "+" << c.length;
        if (!c.ok) {
            EXPECT_EQ(errno, EAGAIN);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
        }
    }

    auto start = Steady::now();
    // While the range is still held, the 300 ms wait must fail after about that long. The lower
    // bound allows clock slack, and the upper bound catches a wait that ignores the timeout.
    EXPECT_FALSE(qk::lockRange(fd_, 20, 5, true, ms(300)));
    auto waited = std::chrono::duration_cast<ms>(Steady::now() - start).count();
    EXPECT_GE(waited, 280);
    EXPECT_LT(waited, 5000);

    // A bounded wait that the holder's release ends.
    ASSERT_TRUE(locker.write("release\n"));
    // The release is sent before this call, so the 10 s wait should end when the helper unlocks
    // and not by timing out.
    EXPECT_TRUE(qk::lockRange(fd_, 15, 5, true, ms(10000)));
    std::string line;
    EXPECT_TRUE(locker.readLine(line));
    EXPECT_EQ(line, "released");
    // Closing the helper's input lets it exit, and finish returns its exit status.
    locker.closeInput();
    EXPECT_EQ(locker.finish(), 0u);
}

TEST_F(Lock, SharedHoldersCoexistAndExcludeWriters) {
    PipedChild locker;
    // The helper holds [0,50) shared: a shared lock inside it succeeds, an exclusive lock crossing
    // 50 fails, and an exclusive lock at [50,60) succeeds.
    startLocker(locker, "0 50 shared");
    EXPECT_TRUE(qk::lockRange(fd_, 10, 10, false));
    EXPECT_FALSE(qk::lockRange(fd_, 40, 20, true));
    EXPECT_TRUE(qk::lockRange(fd_, 50, 10, true));
    // Our own ranges convert freely: unlocking ours leaves the other's intact.
    EXPECT_TRUE(qk::unlockRange(fd_, 0, 0));
    // Byte 0 still refuses an exclusive lock after our unlock, because the helper's shared lock
    // remains.
    EXPECT_FALSE(qk::lockRange(fd_, 0, 1, true));
}

} // namespace
