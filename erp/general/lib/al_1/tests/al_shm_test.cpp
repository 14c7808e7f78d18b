// Shared memory in one process: names, the key, attaching a segment laid out as the server lays
// it out, allocation bounds and the fallback when nothing is there.
#include "al_fixture.h"
#include "al_log.h"
#include "al_shm.h"
#include "al_testhooks_rt2.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Tests the shared-memory client in one process by building what the server would. createSegment
// makes the POSIX shared object, with its header words and three semaphores, under names that
// shm_posix_name derives from shm_param_path, and link_shm then attaches to it. The fixture resets
// the client's kept state and SHMTYPE before each test, and afterwards removes the object and
// semaphores, so each test starts with nothing there. log() reads what the client writes to
// log/shmt.log when something is missing or refused.
class AlShm : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        // Cleared first because the client keeps its link and type between calls.
        al_shm_reset_for_test();
        unsetenv("SHMTYPE");
        al_log_open("shmt", LOG_FILE);
    }
    void TearDown() override {
        al_shm_reset_for_test();
        std::string param = shm_param_path();
        // Index -1 names the segment and 0 to 2 the semaphores.
        shm_unlink(shm_posix_name(param.c_str(), -1).c_str());
        for (int n = 0; n < 3; n++)
            sem_unlink(shm_posix_name(param.c_str(), n).c_str());
        AlRootFixture::TearDown();
    }
    // Creates the segment and semaphores as the server does, for an address that is free here.
    uint32_t createSegment(uint32_t size) {
        std::string param = shm_param_path();
        int fd = shm_open(shm_posix_name(param.c_str(), -1).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, size), 0);
        uint32_t addr = 0;
        // Probes from 0x50000000 to 0xE0000000 in steps of 0x10000000 for a range that is free in
        // this process. link_shm is expected to map the segment at the address stored in its
        // header. MAP_FIXED_NOREPLACE fails rather than replace an existing mapping.
        for (uintptr_t at = 0x50000000; at < 0xF0000000 && !addr; at += 0x10000000) {
            void *p = mmap(reinterpret_cast<void *>(at), size, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p == reinterpret_cast<void *>(at))
                addr = static_cast<uint32_t>(at);
            // A mapping placed elsewhere is released too, but its address is not taken.
            if (p != MAP_FAILED)
                munmap(p, size);
        }
        void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        uint32_t *w = static_cast<uint32_t *>(view);
        // The first 4096 bytes are reserved, so the break starts 4096 past the base and the free
        // count is the rest.
        w[SHM_W_MAGIC] = SHM_MAGIC;
        w[SHM_W_BREAK] = addr + 4096;
        w[SHM_W_FREE] = size - 4096;
        w[SHM_W_SIZE] = size;
        w[SHM_W_ADDR] = addr;
        munmap(view, size);
        close(fd);
        // O_EXCL makes a semaphore left over from an earlier run fail the test instead of being
        // reused.
        unsigned values[3] = {1, 1, 0};
        for (int n = 0; n < 3; n++) {
            sem_t *s = sem_open(shm_posix_name(param.c_str(), n).c_str(), O_CREAT | O_EXCL, 0600, values[n]);
            EXPECT_NE(s, SEM_FAILED);
            sem_close(s);
        }
        return addr;
    }
    std::string log() const { return readFile(kse("log/shmt.log")); }
};

TEST_F(AlShm, KeyAndObjectNames) {
    EXPECT_EQ(shm_key("abc", 1), 19495);
    EXPECT_EQ(shm_key("ABC", 1), 19495);
    // A count of 0 gives -1.
    EXPECT_EQ(shm_key("abc", 0), -1);
    // Object names lower-case the path, turn both kinds of slash into underscores and append the
    // index.
    EXPECT_EQ(shm_object_name("C:/kelm/lib/shm_param", 0), "c:_kelm_lib_shm_param.0");
    EXPECT_EQ(shm_object_name("C:\\kelm/lib/shm_param", 2), "c:_kelm_lib_shm_param.2");
    std::string a = shm_posix_name("/x/lib/shm_param", 1);
    EXPECT_EQ(a[0], '/');
    // A POSIX name has one leading slash and no other.
    EXPECT_EQ(a.find('/', 1), std::string::npos);
    EXPECT_NE(a, shm_posix_name("/x/lib/shm_param", 2));
    // So even a long root still gives a name under the length limit.
    EXPECT_LT(shm_posix_name(std::string(400, 'p').c_str(), -1).size(), 252u);
}

TEST_F(AlShm, NothingThereFallsBack) {
    // With no semaphore and no segment, link_shm returns -1 and the later calls fail without
    // stopping the process.
    EXPECT_EQ(link_shm(), -1);
    EXPECT_EQ(shm_brk(16), nullptr);
    EXPECT_EQ(shm_attach_count(), 0);
    EXPECT_EQ(shm_command(1, 5), -1);
    struct stat st = {};
    EXPECT_EQ(shm_find_table("/x/y", &st), 0u);
    EXPECT_EQ(shm_add_table("/x/y", &st, 0x1000), 0);
    std::string text = log();
    EXPECT_NE(text.find("OpenMutex( '" + shm_object_name(shm_param_path().c_str(), 0) + "' ) failed"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Failed to send command 1, arg 5 to SHMSERV"), std::string::npos);
    EXPECT_EQ(shm_hook_set(), 0);
    EXPECT_EQ(shm_alloc_set(), 0);
}

TEST_F(AlShm, MutexWithoutSegmentCannotLink) {
    std::string param = shm_param_path();
    sem_t *s = sem_open(shm_posix_name(param.c_str(), 0).c_str(), O_CREAT | O_EXCL, 0600, 1);
    ASSERT_NE(s, SEM_FAILED);
    sem_close(s);
    // A lone semaphore 0 lets the client get past the mutex, so link_shm returns 1 instead of -1
    // and logs that no segment exists.
    EXPECT_EQ(link_shm(), 1);
    EXPECT_NE(log().find("shmat: No shared memory segment has been created so far"), std::string::npos);
    EXPECT_NE(log().find("link_shm: Cannot link to shared memory"), std::string::npos);
}

TEST_F(AlShm, AttachAllocateAndBounds) {
    constexpr uint32_t size = 256 * 1024;
    uint32_t addr = createSegment(size);
    ASSERT_NE(addr, 0u);
    // link_shm maps at the address in the header, and the user area lies at a fixed offset from
    // it.
    EXPECT_EQ(link_shm(), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(shm_base()), addr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(shm_user_area), addr + SHM_USER_AREA);
    // The attach command was posted to the server.
    const uint32_t *w = static_cast<const uint32_t *>(shm_base());
    // The attach leaves command 1, with this process id as its argument, in the header words.
    EXPECT_EQ(w[SHM_W_CMD], 1u);
    EXPECT_EQ(w[SHM_W_ARG], static_cast<uint32_t>(getpid()));
    EXPECT_EQ(link_shm(), 0);
    // A second link_shm is counted again rather than refused.
    EXPECT_EQ(shm_attach_count(), 2);

    // Requests round up to multiples of 8: 1 takes 8 and 20 takes 24, so the break moves 32 bytes
    // and the free count drops by 32.
    char *a = static_cast<char *>(shm_brk(1));
    char *b = static_cast<char *>(shm_brk(20));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(w[SHM_W_BREAK], addr + 4096 + 8 + 24);
    EXPECT_EQ(w[SHM_W_FREE], size - 4096 - 32);
    errno = 0;
    // A request larger than the whole segment fails with errno set and a log message.
    EXPECT_EQ(shm_brk(size + 1), nullptr);
    EXPECT_EQ(errno, 33);
    EXPECT_NE(log().find("Requested size > buffersize"), std::string::npos);
    // Exhausted: no block, the process goes on.
    EXPECT_EQ(shm_brk(size - 4096), nullptr);
    // size - 4096 - 32 bytes are free, so asking for size - 4096 fails, but 64 bytes still fit.
    EXPECT_NE(shm_brk(64), nullptr);
}

TEST_F(AlShm, DirectoryAddressesOutsideTheSegmentAreNotFollowed) {
    uint32_t addr = createSegment(64 * 1024);
    ASSERT_NE(addr, 0u);
    ASSERT_EQ(link_shm(), 0);
    uint32_t *head = static_cast<uint32_t *>(shm_brk(4));
    *head = 0x1000; // outside
    // The word at head is the directory address that shm_find_table reads. It gives 0 both for an
    // address below the segment and for one whose entry would end past it.
    shm_set_directory(head);
    struct stat st = {};
    EXPECT_EQ(shm_find_table("/a/b", &st), 0u);
    *head = addr + 64 * 1024 - 8; // runs past the end
    EXPECT_EQ(shm_find_table("/a/b", &st), 0u);
}

TEST_F(AlShm, TypeFromTheEnvironment) {
    setenv("SHMTYPE", "static", 1);
    // static gives type 2, and the value is kept until al_shm_reset_for_test.
    EXPECT_EQ(shm_type(), 2);
    unsetenv("SHMTYPE");
    EXPECT_EQ(shm_type(), 2); // decided once
    al_shm_reset_for_test();
    EXPECT_EQ(shm_type(), 1);
}

} // namespace
