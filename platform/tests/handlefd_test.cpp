/*
 * Tests qk::takeHandleDescriptor and qk::waitHandleReadable. The first turns a pipe handle into a
 * POSIX descriptor and closes the handle. The second waits until a pipe handle can be read or a
 * qk::clock::Deadline passes. Both report failure through GetLastError: ERROR_INVALID_HANDLE for a
 * handle that is not open, and WAIT_TIMEOUT when the deadline passes first.
 */
#include "qkwin/handlefd.h"

#include "qkwin/error.h"
#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

TEST(HandleFd, TakesThePipeDescriptorAndClosesTheHandle) {
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    int fd = qk::takeHandleDescriptor(w);
    // Descriptors 0 to 2 are the standard streams, so a newly made descriptor is at least 3.
    ASSERT_GE(fd, 3);
    EXPECT_FALSE(CloseHandle(w)); // the handle is gone
    // Bytes written through the descriptor come out of the read handle, which shows it is the same
    // pipe end.
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    char buf[4] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(r, buf, 3, &got, nullptr));
    EXPECT_EQ(got, 3u);
    EXPECT_STREQ(buf, "abc");
    ::close(fd);
    CloseHandle(r);
}

TEST(HandleFd, RefusesAnUnknownHandle) {
    EXPECT_EQ(qk::takeHandleDescriptor(reinterpret_cast<HANDLE>(0x7777)), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HandleFd, WaitsForAPipeToHaveSomethingToRead) {
    using namespace std::chrono_literals;
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    // Nothing written: the deadline passes.
    EXPECT_FALSE(qk::waitHandleReadable(r, qk::clock::Deadline(20ms)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(w, "x", 1, &n, nullptr));
    EXPECT_TRUE(qk::waitHandleReadable(r, qk::clock::Deadline(10s)));
    char c = 0;
    ASSERT_TRUE(ReadFile(r, &c, 1, &n, nullptr));
    // The writer gone: ready at once, and the read fails.
    CloseHandle(w);
    // With the writer closed, the handle counts as readable at once, so a waiter learns of the
    // broken pipe without sitting out the deadline.
    EXPECT_TRUE(qk::waitHandleReadable(r, qk::clock::Deadline(10s)));
    EXPECT_FALSE(ReadFile(r, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(r);
    EXPECT_FALSE(qk::waitHandleReadable(r, qk::clock::Deadline(10s)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
