/*
 * Tests the error layer: the last error kept per thread, FormatMessage texts with an optional
 * noted cause, the handle table, the temporary state root and plain names. A cause noted with a
 * code is kept apart from the code, so the tests check when it shows in the message text and when
 * it is dropped.
 */
#include "qkwin/error.h"
#include "qkwin/errorcause.h"
#include "qkwin/handle.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include "handles.h"
#include "qktest.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Root = qk::test::RootFixture;

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD other = 1;
    // A new thread starts with last error 0 and does not see this thread's value.
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(FormatMessage, SystemTextsEndInCrLfAndUnknownCodesFail) {
    char *text = nullptr;
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        ERROR_FILE_NOT_FOUND, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
    // The count excludes the terminating NUL.
    EXPECT_EQ(n, std::strlen(text));
    LocalFree(text);

    char small[8];
    // Eight bytes cannot hold the text, so the call gives 0 and ERROR_INSUFFICIENT_BUFFER instead
    // of a cut text.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, small,
                             sizeof small, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 987654, 0, small, sizeof small, nullptr),
              0u);
}

// The file and the system's reason noted with a code stand in its text until
// another failure replaces them; a buffer too short for them gets the code's
// own text.
TEST(FormatMessage, ANotedCauseIsAddedToItsCodesText) {
    // size can be smaller than the real 512-byte buffer, which lets the test try short buffers
    // safely.
    auto text = [](DWORD code, DWORD size = 512) {
        char buffer[512] = {};
        return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, size, nullptr) != 0
                   ? std::string(buffer)
                   : std::string("(failed)");
    };
    // EROFS maps to ERROR_ACCESS_DENIED, and the path with the errno text is noted as the cause.
    qk::setLastErrorFromErrno(EROFS, "/qk/registry.db");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(text(ERROR_ACCESS_DENIED), "Access is denied: /qk/registry.db: Read-only file system.\r\n");
    // The cause belongs to its own code only.
    EXPECT_EQ(text(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.\r\n");
    // "Access is denied.\r\n" is 19 characters, which with the NUL fills exactly 20 bytes.
    EXPECT_EQ(text(ERROR_ACCESS_DENIED, 20), "Access is denied.\r\n");
    SetLastError(ERROR_SUCCESS); // a later success keeps the cause readable
    // The cause itself carries no trailing period or line break.
    EXPECT_EQ(qk::errorCause(ERROR_ACCESS_DENIED), "/qk/registry.db: Read-only file system");
    qk::noteErrorCause(ERROR_REGISTRY_IO_FAILED, "/qk/registry.db", ENOTDIR);
    EXPECT_EQ(text(ERROR_REGISTRY_IO_FAILED),
              "An I/O operation initiated by the registry failed unrecoverably: /qk/registry.db: Not a "
              "directory.\r\n");
    SetLastError(ERROR_FILE_NOT_FOUND); // another failure without a cause
    EXPECT_EQ(text(ERROR_REGISTRY_IO_FAILED),
              "An I/O operation initiated by the registry failed unrecoverably.\r\n");
    // Once a different failure is set, the earlier cause is gone.
    EXPECT_EQ(qk::errorCause(ERROR_ACCESS_DENIED), "");
}

TEST(Handles, UnknownAndClosedHandlesAreErrorsNotCrashes) {
    struct Obj : qk::detail::HandleObject {};
    // The handle table takes a shared owner of the object and gives back a new handle.
    HANDLE h = qk::detail::addHandle(std::make_shared<Obj>());
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(qk::detail::handleAs<Obj>(h));
    EXPECT_TRUE(CloseHandle(h));
    // A second close fails, because the handle left the table on the first close.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (HANDLE bogus : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x12345)})
        EXPECT_FALSE(CloseHandle(bogus));
    // The current-process pseudo handle shares the value -1 and closes as a no-op.
    EXPECT_TRUE(CloseHandle(INVALID_HANDLE_VALUE));
}

// The fixture points the state root at its own directory and puts TMPDIR beneath it.
TEST_F(Root, FixtureGivesATemporaryRoot) {
    EXPECT_EQ(qk::stateRoot(), root());
    EXPECT_EQ(std::string(std::getenv("TMPDIR")), root() + "/tmp");
    EXPECT_EQ(qk::stateDir("eventlog"), root() + "/eventlog");
}

TEST(RootDeathTest, StateWithoutATemporaryRootAborts) {
    // The threadsafe style runs the death test in a fresh run of the binary, so threads from other
    // tests do not matter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(qk::stateRoot(), "QK_ROOT is not set");
}

TEST(Names, PlainNamesOnly) {
    // Refused: empty, dot entries, path separators and control characters including DEL and ESC.
    for (const char *bad : {"", ".", "..", "a/b", "a\\b", "../x", "a\nb", "a\r", "\tx", "a\x7f", "\x1b[0m"})
        EXPECT_FALSE(qk::isPlainName(bad)) << bad;
    // Bytes above 127, inner spaces and three dots are accepted.
    for (const char *good : {"a", "a.b", "...", "qk_1.ior", "Tabelle \xe4\xf6", "a b"})
        EXPECT_TRUE(qk::isPlainName(good)) << good;
}

} // namespace
