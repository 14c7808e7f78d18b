/*
 * Checks the version query, the UTC clock and the process heap. The version is a fixed NT 6.1,
 * build 7601, with an empty service pack string, unless the machine registry key under the root
 * fixture holds other values, which GetVersionExA then reports. Failures are reported through the
 * last-error value.
 */
#include "qktest.h"
#include "qkwin/error.h"
#include "qkwin/heap.h"
#include "qkwin/registry.h"
#include "qkwin/sysinfo.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(Sysinfo, ReportsTheFixedNtVersionAndChecksTheStructureSize) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    // A stale byte shows that the call clears the service pack string rather than leaving it in
    // place.
    info.szCSDVersion[0] = 'x';
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 7601u);
    EXPECT_STREQ(info.szCSDVersion, "");

    info.dwOSVersionInfoSize = 156;
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(GetVersionExA(nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Sysinfo, SystemTimeIsUtcNow) {
    // Real clock readings bracket the call. The SYSTEMTIME, turned back into seconds with timegm,
    // which reads the fields as UTC, must fall between them, so a local-time answer would miss by
    // the zone offset.
    time_t before = qk::test::realTimeSeconds();
    SYSTEMTIME st{};
    GetSystemTime(&st);
    time_t after = qk::test::realTimeSeconds();
    tm parts{};
    parts.tm_year = st.wYear - 1900;
    parts.tm_mon = st.wMonth - 1;
    parts.tm_mday = st.wDay;
    parts.tm_hour = st.wHour;
    parts.tm_min = st.wMinute;
    parts.tm_sec = st.wSecond;
    time_t seen = ::timegm(&parts);
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, after);
    // timegm fills tm_wday from the date, so the weekday the call gave is checked against its own
    // date.
    EXPECT_EQ(st.wDayOfWeek, parts.tm_wday); // timegm normalised the weekday
    EXPECT_LT(st.wMilliseconds, 1000);
}

class SettableVersion : public qk::test::RootFixture {};

TEST_F(SettableVersion, TheMachineMaySetAnotherVersion) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", &key),
              ERROR_SUCCESS);
    // Values go in with their registry types: DWORD for major and minor, and strings whose NUL is
    // counted (5 bytes for "1381", 15 for the service pack). The build number is read back from
    // its string as 1381.
    DWORD major = 4, minor = 0;
    RegSetValueExA(key, "CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<BYTE *>(&major), 4);
    RegSetValueExA(key, "CurrentMinorVersionNumber", 0, REG_DWORD, reinterpret_cast<BYTE *>(&minor), 4);
    RegSetValueExA(key, "CurrentBuildNumber", 0, REG_SZ, reinterpret_cast<const BYTE *>("1381"), 5);
    RegSetValueExA(key, "CSDVersion", 0, REG_SZ, reinterpret_cast<const BYTE *>("Service Pack 6"), 15);
    RegCloseKey(key);
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwMajorVersion, 4u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, 1381u);
    EXPECT_STREQ(info.szCSDVersion, "Service Pack 6");
    EXPECT_EQ(info.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
}

TEST(Heap, BlocksOfTheProcessHeap) {
    HANDLE heap = GetProcessHeap();
    // The zeroing flag is checked at the first and last byte. Freeing NULL succeeds, and a handle
    // that is no heap makes HeapAlloc return NULL with ERROR_INVALID_HANDLE.
    auto *zeroed = static_cast<unsigned char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[0] | zeroed[63], 0);
    EXPECT_TRUE(HeapFree(heap, 0, zeroed));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    EXPECT_EQ(HeapAlloc(reinterpret_cast<HANDLE>(uintptr_t{8}), 0, 1), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

} // namespace
