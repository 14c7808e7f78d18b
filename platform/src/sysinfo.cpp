// The operating system's version and the system time.
#include "qkwin/sysinfo.h"

#include "qkwin/error.h"
#include "qkwin/registry.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// A process under a test harness without its own root reads the defaults.
bool mayReadRegistry() {
    // The registry is read when QK_ROOT is set and non-empty, or when QK_REQUIRE_ROOT is unset;
    // only a process that requires a root and lacks one keeps the built-in values.
    const char *root = std::getenv("QK_ROOT");
    return (root && *root) || !std::getenv("QK_REQUIRE_ROOT");
}

} // namespace

extern "C" {

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the exact base structure size is accepted, so a larger extended structure is refused as
    // well.
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Built-in numbers come first, so that any registry value that is missing or unreadable leaves
    // them in place.
    info->dwMajorVersion = QK_OS_MAJOR_VERSION;
    info->dwMinorVersion = QK_OS_MINOR_VERSION;
    info->dwBuildNumber = QK_OS_BUILD_NUMBER;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    HKEY key = nullptr;
    if (mayReadRegistry() &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
        // Copies a REG_SZ value, cut to room-1 characters and always terminated; other types or
        // failed reads leave out untouched and return false.
        auto text = [&](const char *name, char *out, DWORD room) {
            std::string value;
            DWORD type = 0;
            if (!qk::regReadString(key, name, value, &type) || type != REG_SZ)
                return false;
            std::strncpy(out, value.c_str(), room - 1);
            out[room - 1] = '\0';
            return true;
        };
        qk::regReadNumber(key, "CurrentMajorVersionNumber", info->dwMajorVersion);
        qk::regReadNumber(key, "CurrentMinorVersionNumber", info->dwMinorVersion);
        // The build number is stored as text and parsed in base 10: "19045" gives 19045, and text
        // that is not a number gives 0.
        char build[16];
        if (text("CurrentBuildNumber", build, sizeof build))
            info->dwBuildNumber = static_cast<DWORD>(std::strtoul(build, nullptr, 10));
        text("CSDVersion", info->szCSDVersion, sizeof info->szCSDVersion);
        RegCloseKey(key);
    }
    return TRUE;
}

void GetSystemTime(LPSYSTEMTIME st) {
    if (!st)
        return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    ::gmtime_r(&now.tv_sec, &parts);
    // tm counts years from 1900 and months from 0, while SYSTEMTIME uses the calendar year and
    // months 1 to 12; both number weekdays from Sunday as 0.
    st->wYear = static_cast<WORD>(parts.tm_year + 1900);
    st->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    st->wDay = static_cast<WORD>(parts.tm_mday);
    st->wHour = static_cast<WORD>(parts.tm_hour);
    st->wMinute = static_cast<WORD>(parts.tm_min);
    // A leap second (tm_sec 60) is clamped to 59, since SYSTEMTIME seconds run from 0 to 59.
    st->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    // Nanoseconds are truncated to milliseconds: 123456789 ns becomes 123.
    st->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

} // extern "C"
