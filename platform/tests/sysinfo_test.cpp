#include "qkwin/error.h"
#include "qkwin/sysinfo.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(Sysinfo, ReportsTheFixedNtVersionAndChecksTheStructureSize) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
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
    time_t before = ::time(nullptr);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    time_t after = ::time(nullptr);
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
    EXPECT_EQ(st.wDayOfWeek, parts.tm_wday); // timegm normalised the weekday
    EXPECT_LT(st.wMilliseconds, 1000);
}

} // namespace
