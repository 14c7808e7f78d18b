#include "al_fcntl.h"
#include "al_fixture.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class AlFcntlTest : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        file_ = writeFile("locked.dat", std::string(300, 'x'));
        fd_ = open(file_.c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0)
            al_close(fd_);
        AlRootFixture::TearDown();
    }
    int lock(int type, int start, int len, int whence = 0) {
        al_flock request = {static_cast<int16_t>(type), static_cast<int16_t>(whence), start, len};
        return al_fcntl(fd_, AL_F_SETLK, &request);
    }
    // What another process gets: 0 granted, 1 refused.
    int probe(int type, int start, int len) {
        std::string out;
        return qk::test::runProgram(std::string(QK_TEST_HELPERS) + "/al_lockprobe",
                                    {file_, std::to_string(type), std::to_string(start), std::to_string(len)},
                                    &out);
    }
    std::string file_;
    int fd_ = -1;
};

TEST_F(AlFcntlTest, ReadInsideWriteSplitsIt) {
    ASSERT_EQ(lock(AL_F_WRLCK, 0, 100), 0);
    ASSERT_EQ(lock(AL_F_RDLCK, 40, 20), 0);
    EXPECT_EQ(probe(AL_F_RDLCK, 40, 20), 0);
    EXPECT_EQ(probe(AL_F_RDLCK, 39, 1), 1);
    EXPECT_EQ(probe(AL_F_RDLCK, 60, 1), 1);
    EXPECT_EQ(probe(AL_F_WRLCK, 45, 5), 1);
    EXPECT_EQ(probe(AL_F_WRLCK, 100, 10), 0);
}

TEST_F(AlFcntlTest, UnlockInsideKeepsTheRestAndRelockMerges) {
    ASSERT_EQ(lock(AL_F_WRLCK, 0, 100), 0);
    ASSERT_EQ(lock(AL_F_UNLCK, 40, 20), 0);
    EXPECT_EQ(probe(AL_F_WRLCK, 40, 20), 0);
    EXPECT_EQ(probe(AL_F_RDLCK, 0, 1), 1);
    EXPECT_EQ(probe(AL_F_RDLCK, 99, 1), 1);
    // Filling the hole makes one range again: unlocking its two ends leaves the middle held.
    ASSERT_EQ(lock(AL_F_WRLCK, 40, 20), 0);
    ASSERT_EQ(lock(AL_F_UNLCK, 0, 45), 0);
    ASSERT_EQ(lock(AL_F_UNLCK, 55, 45), 0);
    EXPECT_EQ(probe(AL_F_RDLCK, 45, 10), 1);
    EXPECT_EQ(probe(AL_F_WRLCK, 0, 45), 0);
}

TEST_F(AlFcntlTest, NegativeLengthAndWholeFileFromEnd) {
    ASSERT_EQ(lock(AL_F_WRLCK, 100, -10), 0);
    EXPECT_EQ(probe(AL_F_RDLCK, 90, 10), 1);
    EXPECT_EQ(probe(AL_F_RDLCK, 89, 1), 0);
    EXPECT_EQ(probe(AL_F_RDLCK, 100, 1), 0);
    // Length 0 from the end (300) reaches beyond the end of the file.
    ASSERT_EQ(lock(AL_F_WRLCK, 0, 0, 2), 0);
    EXPECT_EQ(probe(AL_F_RDLCK, 299, 1), 0);
    EXPECT_EQ(probe(AL_F_RDLCK, 300, 1), 1);
    EXPECT_EQ(probe(AL_F_RDLCK, 100000, 1), 1);
}

TEST_F(AlFcntlTest, RefusedRequestLeavesEarlierLocksAsTheyWere) {
    // This process holds read [150, 160) and write [170, 180); the probe holds nothing that stays,
    // so a third process's range is simulated by a second open file description.
    ASSERT_EQ(lock(AL_F_RDLCK, 150, 10), 0);
    ASSERT_EQ(lock(AL_F_WRLCK, 170, 10), 0);
    int other = open(file_.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    al_flock held = {AL_F_RDLCK, 0, 200, 10};
    ASSERT_EQ(al_fcntl(other, AL_F_SETLK, &held), 0);

    errno = 0;
    EXPECT_EQ(lock(AL_F_WRLCK, 140, 100), -1);
    EXPECT_EQ(errno, EACCES);
    // Still read on [150, 160), write on [170, 180), nothing on [140, 150) or [160, 170).
    EXPECT_EQ(probe(AL_F_RDLCK, 150, 10), 0);
    EXPECT_EQ(probe(AL_F_WRLCK, 150, 10), 1);
    EXPECT_EQ(probe(AL_F_RDLCK, 170, 10), 1);
    EXPECT_EQ(probe(AL_F_WRLCK, 140, 10), 0);
    EXPECT_EQ(probe(AL_F_WRLCK, 160, 10), 0);
    al_close(other);
    EXPECT_EQ(probe(AL_F_WRLCK, 200, 10), 0);
}

TEST_F(AlFcntlTest, BadCommandOrTypeAndCloseReleases) {
    al_flock request = {AL_F_WRLCK, 0, 0, 10};
    errno = 0;
    EXPECT_EQ(al_fcntl(fd_, 5, &request), -1);
    EXPECT_EQ(errno, EINVAL);
    request.l_type = 3;
    errno = 0;
    EXPECT_EQ(al_fcntl(fd_, AL_F_SETLK, &request), -1);
    EXPECT_EQ(errno, EINVAL);

    ASSERT_EQ(lock(AL_F_WRLCK, 0, 0), 0);
    EXPECT_EQ(probe(AL_F_RDLCK, 5, 1), 1);
    EXPECT_EQ(al_close(fd_), 0);
    fd_ = -1;
    EXPECT_EQ(probe(AL_F_WRLCK, 0, 0), 0);
}

} // namespace
