// The platform test.
#include "splat.h"

#include "sassert_hook.h"

#include "qkwin/sysinfo.h"

// Takes the version from GetVersionExA; if that call fails, utilityAssert reports it and the
// answer is false.
bool SPlatform::isPlatform(DWORD platformId, double version) {
    OSVERSIONINFOA osinfo{};
    osinfo.dwOSVersionInfoSize = sizeof osinfo;
    if (!GetVersionExA(&osinfo)) {
        utilityAssert("splat", "GetVersionExA(&osinfo)");
        return false;
    }
    if (osinfo.dwPlatformId != platformId)
        return false;
    // A version of 0.0 matches any version of the platform.
    if (version == 0.0)
        return true;
    // The version is major plus minor times 0.01, so major 6 and minor 1 give 6 + 0.01; the double
    // is compared with == against the version passed in.
    return static_cast<double>(osinfo.dwMajorVersion) + static_cast<double>(osinfo.dwMinorVersion) * 0.01 ==
           version;
}

bool SPlatform::isWindowsNT(double version) { return isPlatform(VER_PLATFORM_WIN32_NT, version); }
