/*
 * Tests events: a manual-reset event stays set and an auto-reset event lets one wait through. It
 * also covers handle errors, refused names, and waits that end on another thread's SetEvent or on
 * a timeout scaled by QK_TIME_SCALE.
 */
#include "qkwin/clock.h"
#include "qkwin/event.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include "proc_support.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using qk::proctest::EnvVar;

TEST(Event, ManualResetStaysSetAutoResetLetsOneThrough) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Created set, so the first zero wait succeeds and resets it.
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(manual);
    CloseHandle(automatic);
    // The handle was closed above, so SetEvent fails with an invalid-handle error.
    EXPECT_FALSE(SetEvent(manual));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // This named event is refused with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\named"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(Event, AWaitEndsWhenAnotherThreadSetsItOrItsScaledTimeRunsOut) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread setter([e] { SetEvent(e); });
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    setter.join();
    ResetEvent(e);
    // A scale of 0.01 makes the 3000 ms wait last about 30 ms, well inside the two-second bound
    // below.
    EnvVar scale("QK_TIME_SCALE", "0.01");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 3000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    CloseHandle(e);
}

} // namespace
